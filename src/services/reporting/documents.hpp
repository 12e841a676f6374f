// The report document: the one format-neutral value that every report path
// passes through (preview, and each of the writers). Sections hold blocks;
// every text in it is final, so writers print texts as they are and never
// reformat numbers themselves (only chart captions and axis labels format
// numbers, with format_number below). The writers are in
// services/reporting/documents/; reports are built and written through
// services/reporting.hpp, which includes this header.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::reporting {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Fact {
  std::string label;
  std::string value;
};

// One line of a chart; an absent value is a gap in the line.
struct ChartSeries {
  std::string label;
  std::vector<std::optional<double>> values;
};

// A line chart. Built only by the figure builder of the report model, which
// guarantees: at least 2 points, at most 5 series, every series has exactly
// x.size() values, and colors has one entry per series.
struct ReportChart {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<std::string> x;  // one label per point
  std::vector<ChartSeries> series;
  std::vector<Rgb> colors;  // one per series
};

// The five block kinds.
struct TextBlock {  // a paragraph of running text
  std::string text;
};
struct NoteBlock {  // a remark set apart from the running text
  std::string text;
};
struct FactsBlock {  // label and value pairs
  std::vector<Fact> items;
};
struct TableBlock {  // rows need not have as many cells as there are columns
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};
struct ChartBlock {
  ReportChart chart;
};
using ReportBlock = std::variant<TextBlock, NoteBlock, FactsBlock, TableBlock, ChartBlock>;

struct ReportSection {
  std::string_view id;  // the catalogue's identifier (static text); writers ignore it
  std::string heading;
  std::vector<ReportBlock> blocks;  // may be empty: the heading is printed alone
};

struct ReportDocument {
  std::string title;
  std::string subtitle;  // may be empty
  std::vector<ReportSection> sections;
  // A summary meant for one page: the PDF draws it on one page, with
  // smaller charts and, when it is still longer, scaled to fit; Word gets
  // smaller pictures. The other writers ignore it.
  bool one_page = false;
};

// The one text form of every number a report shows. Non-finite: the em dash
// "—". Non-zero values with |v| >= 100000 or |v| < 0.001: exponent form with
// three decimals and a bare exponent (1.235e5, 4.200e-4). |v| >= 100: one
// decimal. Otherwise (zero included) three decimals. The size tests use the
// unrounded value; rounding is to nearest of the exact double, ties to even;
// -0 gives -0.000.
inline std::string format_number(double value) {
  if (!std::isfinite(value)) return "\u2014";
  char buffer[64];
  const double magnitude = std::fabs(value);
  if (value != 0.0 && (magnitude >= 100000.0 || magnitude < 0.001)) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 3);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const auto e = text.find('e');
    int exponent = 0;
    std::string_view digits = text.substr(e + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    std::string out(text.substr(0, e));
    out += 'e';
    out += std::to_string(exponent);
    return out;
  }
  const int decimals = magnitude >= 100.0 ? 1 : 3;
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, end);
}

// Writers. Each throws ApiError (Internal, with the drawing or packaging
// library's own text) on failure and leaves no partial file behind.

// The PDF file's bytes (A4 pages, vector charts).
std::string write_pdf_document(const ReportDocument& document);

// One chart as an 8-bit RGBA PNG image of 960 × 440 pixels.
std::string render_chart_png(const ReportChart& chart);

// The .docx package's bytes; writes no file.
std::string write_docx_document(const ReportDocument& document);

// Writes the .pptx deck to `output`. Chart images are staged beside `output`
// and removed on every path.
void write_pptx_document(const ReportDocument& document, const std::filesystem::path& output);

}  // namespace qm::reporting
