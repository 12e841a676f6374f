// The document's Markdown form.
#include <algorithm>
#include <string_view>

#include "services/reporting.hpp"
#include "util/overloaded.hpp"

namespace qm::reporting {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the "&" at `at` begins a character reference (&amp; &#38; &#x26;).
bool starts_reference(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    while (i < text.size() && (is_ascii_digit(text[i]) || (hex && std::isxdigit(static_cast<unsigned char>(text[i])))))
      ++i;
    return i > digits && i < text.size() && text[i] == ';';
  }
  const std::size_t name = i;
  while (i < text.size() && (is_ascii_letter(text[i]) || is_ascii_digit(text[i]))) ++i;
  return i > name && is_ascii_letter(text[name]) && i < text.size() && text[i] == ';';
}

// Text as Markdown shows it literally, written as it reads wherever it
// cannot act as HTML: only a "<" that opens a tag, comment or declaration
// ("<script", "</", "<!", "<?"), an "&" that begins a character reference
// and a ">" at the start of a line (a quote) become character references,
// so "Q <= 0" or "A & B" stay as written while a name such as <script>
// stays text.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '<' && (is_ascii_letter(next) || next == '/' || next == '!' || next == '?'))
      out += "&lt;";
    else if (c == '&' && starts_reference(text, i))
      out += "&amp;";
    else if (c == '>' && (i == 0 || text[i - 1] == '\n'))
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// A table cell: HTML escaped, and a bar with a backslash before it.
std::string escape_cell(const std::string& text) {
  std::string out;
  const std::string html = escape_html(text);
  out.reserve(html.size());
  for (char c : html) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Characters, for padding a column (a byte that does not begin one, such
// as a continuation byte, does not count).
std::size_t width_of(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

void append_table_line(std::string& out, const std::vector<std::string>& cells,
                       const std::vector<std::size_t>& widths) {
  out += "| ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += " | ";
    out += cells[i];
    // The last cell of a line is padded too, so that the closing bars line up.
    if (i < widths.size()) out.append(widths[i] - std::min(widths[i], width_of(cells[i])), ' ');
  }
  out += " |\n";
}

void append_table(std::string& out, const TableBlock& table) {
  auto escaped = [](const std::vector<std::string>& cells) {
    std::vector<std::string> out;
    out.reserve(cells.size());
    for (const auto& c : cells) out.push_back(escape_cell(c));
    return out;
  };
  const auto columns = escaped(table.columns);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(table.rows.size());
  for (const auto& r : table.rows) rows.push_back(escaped(r));
  // Every column at least as wide as its rule of three dashes.
  std::vector<std::size_t> widths(columns.size(), 3);
  for (std::size_t i = 0; i < columns.size(); ++i) widths[i] = std::max(widths[i], width_of(columns[i]));
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], width_of(r[i]));
  append_table_line(out, columns, widths);
  out += "|";
  for (std::size_t w : widths) out += " " + std::string(w, '-') + " |";
  out += "\n";
  for (const auto& r : rows) append_table_line(out, r, widths);
  out += "\n";
}

}  // namespace

std::string render_markdown(const ReportDocument& document) {
  std::string out = "# " + escape_html(document.title) + "\n\n";
  if (!document.subtitle.empty()) out += "_" + escape_html(document.subtitle) + "_\n\n";
  for (const auto& section : document.sections) {
    out += "## " + escape_html(section.heading) + "\n\n";
    for (const auto& block : section.blocks) {
      std::visit(Overloaded{
                     [&](const TextBlock& b) { out += escape_html(b.text) + "\n\n"; },
                     [&](const NoteBlock& b) { out += "> " + escape_html(b.text) + "\n\n"; },
                     [&](const FactsBlock& b) {
                       for (const auto& f : b.items)
                         out += "- **" + escape_html(f.label) + ":** " + escape_html(f.value) + "\n";
                       out += "\n";
                     },
                     [&](const TableBlock& b) { append_table(out, b); },
                     [&](const ChartBlock& b) {
                       std::string labels;
                       for (std::size_t i = 0; i < b.chart.series.size(); ++i) {
                         if (i) labels += ", ";
                         labels += b.chart.series[i].label;
                       }
                       out += "_Chart: " + escape_html(b.chart.title) + " (" + escape_html(b.chart.y_label) + " vs " +
                              escape_html(b.chart.x_label) + "; " + escape_html(labels) +
                              "). Charts are drawn in the PDF, Word and PowerPoint versions._\n\n";
                     },
                 },
                 block);
    }
  }
  return out;
}

}  // namespace qm::reporting
