// The names of the report formats and kinds, and the chart colours a request may name.
#include "services/reporting.hpp"
#include "util/text.hpp"

namespace qm::reporting {

std::string_view extension_of(ReportFormat format) {
  switch (format) {
    case ReportFormat::Pdf:
      return "pdf";
    case ReportFormat::Docx:
      return "docx";
    case ReportFormat::Pptx:
      return "pptx";
    case ReportFormat::Markdown:
      return "md";
  }
  // Reached when the value matches no case, such as an integer cast to the enum; Markdown is the
  // fallback.
  return "md";
}

std::string_view kind_key(ReportKind kind) {
  switch (kind) {
    case ReportKind::Technical:
      return "technical";
    case ReportKind::Calibration:
      return "calibration";
    case ReportKind::Executive:
      return "executive";
  }
  return "technical";
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Accepts six hex digits in either case, with surrounding white space and leading '#' signs
// removed first; the three-digit short form and anything else give nothing.
std::optional<Rgb> parse_hex_color(std::string_view text) {
  text = qm::text::trim_white_space(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint8_t parts[3];
  for (int i = 0; i < 3; ++i) {
    // Digits 2i and 2i+1 form one channel. In "#1E90FF" the first pair is 1 and 14, so red is 1 *
    // 16 + 14 = 30; the largest pair, FF, gives 255 and still fits the byte.
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgb{parts[0], parts[1], parts[2]};
}

}  // namespace qm::reporting
