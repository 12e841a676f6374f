// The preview and generation bodies, and the chart colours they may name.
#include "services/reporting.hpp"
#include "util/text.hpp"

namespace qm::reports {

std::string_view extension_of(ReportFormat format) {
  switch (format) {
    case ReportFormat::Pdf: return "pdf";
    case ReportFormat::Docx: return "docx";
    case ReportFormat::Pptx: return "pptx";
    case ReportFormat::Markdown: return "md";
  }
  return "md";
}

std::string_view kind_key(ReportKind kind) {
  switch (kind) {
    case ReportKind::Technical: return "technical";
    case ReportKind::Calibration: return "calibration";
    case ReportKind::Executive: return "executive";
  }
  return "technical";
}

namespace {

// A required or optional text naming one of `accepted` (null refused).
template <class T>
std::optional<T> read_variant(json::RecordReader& r, std::string_view key,
                              const std::vector<std::pair<std::string_view, T>>& accepted, bool required) {
  std::optional<std::string> text;
  if (required) {
    text = r.required_string(key);
    if (!r.present(key)) return std::nullopt;  // reported by finish()
  } else {
    if (!r.present(key)) return std::nullopt;
    text = r.string_or(key, "");
  }
  for (const auto& [name, value] : accepted)
    if (*text == name) return value;
  std::string expected;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i) expected += ", ";
    expected += "`" + std::string(accepted[i].first) + "`";
  }
  r.fail(key, "unknown variant " + json::dump(Json(*text)) + ", expected one of " + expected);
}

void refuse_repeated(const json::Parsed& parsed, const char* key) {
  if (!parsed.has_duplicate("", key)) return;
  JsonError e(std::string("duplicate field `") + key + "`", parsed.end_line, parsed.end_column);
  e.syntax = false;
  throw e;
}

ReportOptions read_options(const json::Parsed& parsed, json::RecordReader& outer) {
  ReportOptions options;
  refuse_repeated(parsed, "options");
  const Json* value = outer.raw("options");
  if (!value || value->is_null()) return options;
  if (!value->is_object()) outer.fail("options", json::RecordReader::invalid_type(*value, "struct ReportOptions"));
  try {
    json::RecordReader r(*value, "ReportOptions", &parsed, "/options");
    options.include_charts = r.optional_bool("include_charts").value_or(true);
    options.include_tables = r.optional_bool("include_tables").value_or(true);
    options.chart_colors = r.optional_string_list("chart_colors");
    r.finish();
  } catch (const JsonError& e) {
    JsonError nested("options." + e.message(), e.line(), e.column());
    nested.syntax = false;
    throw nested;
  }
  return options;
}

ReportRequest read_request(const json::Parsed& parsed, bool with_format) {
  static const std::vector<std::pair<std::string_view, ReportFormat>> formats = {
      {"pdf", ReportFormat::Pdf},
      {"docx", ReportFormat::Docx},
      {"pptx", ReportFormat::Pptx},
      {"markdown", ReportFormat::Markdown},
      {"md", ReportFormat::Markdown}};
  static const std::vector<std::pair<std::string_view, ReportKind>> kinds = {
      {"technical", ReportKind::Technical}, {"calibration", ReportKind::Calibration}, {"executive", ReportKind::Executive}};

  json::RecordReader r(parsed.value, with_format ? "ReportRequest" : "PreviewRequest", &parsed);
  ReportRequest request;
  request.project_id = r.required_string("project_id");
  if (with_format) request.format = read_variant(r, "format", formats, true);
  request.kind = read_variant(r, "report_type", kinds, false).value_or(ReportKind::Technical);
  request.sections = r.optional_string_list("sections");
  request.title = r.optional_string("title");
  request.options = read_options(parsed, r);
  refuse_repeated(parsed, "sensitivity");
  if (const Json* s = r.raw("sensitivity")) request.sensitivity = *s;
  r.finish();
  return request;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ReportRequest read_preview_request(const json::Parsed& parsed) { return read_request(parsed, false); }
ReportRequest read_report_request(const json::Parsed& parsed) { return read_request(parsed, true); }

std::optional<Rgb> parse_hex_color(std::string_view text) {
  text = qm::text::trim_white_space(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint8_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgb{parts[0], parts[1], parts[2]};
}

}  // namespace qm::reports
