// The document's Markdown form.
#include <algorithm>
#include <string_view>

#include "services/reporting.hpp"

namespace qm::reporting {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Text as Markdown shows it literally where HTML would act: "&", "<" and
// ">" as character references, so a name such as <script> stays text.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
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
