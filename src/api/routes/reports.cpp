// Reports: the kinds, preview and generation, the report files (list,
// download, delete) and the quick text and Markdown summaries.
#include "api/routes.hpp"
#include "error.hpp"
#include "services/reporting.hpp"
#include "services/reporting/encoding.hpp"
#include "services/results.hpp"
#include "util/files.hpp"

namespace qm::http {

namespace {

// --- the preview and generation bodies: a body that does not fit throws
// JsonError (syntax = false) naming the key and the reason ---

// A required or optional text naming one of `accepted` (null refused).
template <class T>
std::optional<T> read_variant(json::RecordReader& r, std::string_view key,
                              const std::vector<std::pair<std::string_view, T>>& accepted, bool required) {
  // Kept as the caller wrote it, because the failure message at the end quotes it.
  std::optional<std::string> text;
  if (required) {
    // For a missing key required_string() still returns a text. Without the presence check that
    // text would go on to the comparison and be reported as an unknown variant instead of a
    // missing field.
    text = r.required_string(key);
    if (!r.present(key)) return std::nullopt;  // reported by finish()
  } else {
    // An absent key gives nullopt and the caller picks the default. A key present with null goes
    // on to string_or(), which refuses it, so null is not a way to ask for the default.
    if (!r.present(key)) return std::nullopt;
    text = r.string_or(key, "");
  }
  // The match is exact and case-sensitive: "pdf" is found, "PDF" is not. Several names may lead to
  // the same value.
  for (const auto& [name, value] : accepted)
    if (*text == name) return value;
  // Builds the list of choices for the message. For report_type "weekly" it ends as: unknown
  // variant "weekly", expected one of `technical`, `calibration`, `executive`. json::dump supplies
  // the quotes and escapes the caller's text.
  std::string expected;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i) expected += ", ";
    expected += "`" + std::string(accepted[i].first) + "`";
  }
  // fail() has to throw: no return follows it, so nothing may be added that lets control run past
  // this line.
  r.fail(key, "unknown variant " + json::dump(Json(*text)) + ", expected one of " + expected);
}

// Reads the nested options object with a reader of its own, while `outer` stays in charge of the
// body around it.
reporting::ReportOptions read_options(const json::Parsed& parsed, json::RecordReader& outer) {
  reporting::ReportOptions options;
  refuse_repeated_field(parsed, "options");
  const Json* value = outer.raw("options");
  // Null is treated like an absent key. Both give ReportOptions as it initialises itself, without
  // passing through the value_or defaults below.
  if (!value || value->is_null()) return options;
  if (!value->is_object()) outer.fail("options", json::RecordReader::invalid_type(*value, "struct ReportOptions"));
  try {
    // The inner reader gets the same parsed document plus the path "/options", which tells it
    // where in that document its object lies.
    json::RecordReader r(*value, "ReportOptions", &parsed, "/options");
    // A flag left out counts as true: {"include_charts": false} turns charts off and leaves tables
    // on.
    options.include_charts = r.optional_bool("include_charts").value_or(true);
    options.include_tables = r.optional_bool("include_tables").value_or(true);
    options.chart_colors = r.optional_string_list("chart_colors");
    // Inside the try block, so that what finish() reports also gets the "options." prefix.
    r.finish();
  } catch (const JsonError& e) {
    // The error is rebuilt to put the outer key in front: a message that starts with chart_colors
    // then starts with options.chart_colors. Line and column are carried over, so the position
    // still refers to the whole body.
    JsonError nested("options." + e.message(), e.line(), e.column());
    // The new object does not take this flag from `e`. It has to be set again so the error counts
    // as a body that does not fit, not as broken JSON.
    nested.syntax = false;
    throw nested;
  }
  return options;
}

reporting::ReportRequest read_request(const json::Parsed& parsed, bool with_format) {
  // Built once, on the first call, and shared by later ones. "markdown" and "md" both select
  // Markdown, and both appear in the list of choices when a format is refused.
  static const std::vector<std::pair<std::string_view, reporting::ReportFormat>> formats = {
      {"pdf", reporting::ReportFormat::Pdf},
      {"docx", reporting::ReportFormat::Docx},
      {"pptx", reporting::ReportFormat::Pptx},
      {"markdown", reporting::ReportFormat::Markdown},
      {"md", reporting::ReportFormat::Markdown}};
  static const std::vector<std::pair<std::string_view, reporting::ReportKind>> kinds = {
      {"technical", reporting::ReportKind::Technical},
      {"calibration", reporting::ReportKind::Calibration},
      {"executive", reporting::ReportKind::Executive}};

  json::RecordReader r(parsed.value, with_format ? "ReportRequest" : "PreviewRequest", &parsed);
  reporting::ReportRequest request;
  request.project_id = r.required_string("project_id");
  // A preview does not read this key and leaves request.format as ReportRequest initialises it.
  // For generation a missing format gives nullopt here, and finish() below then throws.
  if (with_format) request.format = read_variant(r, "format", formats, true);
  // Technical applies only when the key is absent; an unknown name has already thrown inside
  // read_variant.
  request.kind = read_variant(r, "report_type", kinds, false).value_or(reporting::ReportKind::Technical);
  request.sections = r.optional_string_list("sections");
  request.title = r.optional_string("title");
  request.options = read_options(parsed, r);
  refuse_repeated_field(parsed, "sensitivity");
  // Kept as raw JSON without checking its shape here. An explicit null is stored as a JSON null,
  // while an absent key leaves the field untouched.
  if (const Json* s = r.raw("sensitivity")) request.sensitivity = *s;
  // Must follow the reads above: this is where a missing project_id or format is reported, so a
  // half-filled request does not reach the caller.
  r.finish();
  return request;
}

// These two fix the with_format flag, which gives read_json_record a function that takes the
// parsed body alone.
reporting::ReportRequest read_preview_request(const json::Parsed& parsed) { return read_request(parsed, false); }
reporting::ReportRequest read_report_request(const json::Parsed& parsed) { return read_request(parsed, true); }

// The sources own nothing: they borrow from `state`, which must outlive the report call. The
// calibration and scenario pointers may be null, whereas state.projects is dereferenced and must
// be set.
reporting::ReportSources report_sources(const AppState& state) {
  return {*state.projects, state.calibrations.get(), state.scenarios.get()};
}

Response api_list_report_templates(AppState&, Request&) {
  return Response::json(reporting::report_templates_json(reporting::report_templates()));
}

Response api_preview_report(AppState& state, Request& req) {
  auto request = read_json_record(req, read_preview_request);
  return Response::json(reporting::preview_report_json(reporting::preview_report(report_sources(state), request)));
}

Response api_generate_report(AppState& state, Request& req) {
  auto request = read_json_record(req, read_report_request);
  return Response::json(reporting::generated_report_json(reporting::generate_report(report_sources(state), request)));
}

Response api_list_reports(AppState& state, Request& req) {
  QueryReader q(req);
  // The filter is optional; when it is absent, an empty optional goes to list_report_files.
  auto project_id = q.optional_string("project_id");
  q.finish();
  return Response::json(reporting::report_files_json(reporting::list_report_files(*state.projects, project_id)));
}

Response api_download_report(AppState& state, Request& req) {
  const std::string& filename = req.param("filename");
  // The name from the URL is turned into a path by resolve_report_file alone. Nothing here joins
  // it to a folder, and reading starts only once that call has returned.
  auto file = reporting::resolve_report_file(*state.projects, filename);
  std::string bytes;
  try {
    bytes = files::read_file(file.path);
  } catch (const std::filesystem::filesystem_error& e) {
    // Passes the system's error code on as an ApiError. Only filesystem_error is translated; other
    // exceptions leave the handler unchanged.
    throw ApiError::io(e.code());
  }
  // The whole file is held in memory and moved into the response, so `bytes` must not be used
  // after this line.
  Response r = Response::bytes(200, std::string(reporting::content_type_of(file.format)), std::move(bytes));
  r.set_header("Content-Disposition", results::content_disposition(filename));
  return r;
}

Response api_delete_report(AppState& state, Request& req) {
  const std::string& filename = req.param("filename");
  reporting::delete_report_file(*state.projects, filename);
  return Response::json(reporting::deleted_report_json(filename));
}

Response api_export_text_report(AppState& state, Request& req) {
  return Response::json(reporting::text_report_json(reporting::text_report(*state.projects, req.param("project_id"))));
}

Response api_export_markdown_report(AppState& state, Request& req) {
  return Response::json(
      reporting::markdown_report_json(reporting::markdown_report(*state.projects, req.param("project_id"))));
}

}  // namespace

void register_reports(Router& r) {
  // The templates handler is the only one here that takes nothing from AppState or the request,
  // which is why it alone can use this registration. A handler that works on projects or files
  // belongs with the plain calls below.
  r.get_never_blocking("/api/reporting/templates", api_list_report_templates);
  r.post("/api/reporting/preview", api_preview_report);
  r.post("/api/reporting/generate", api_generate_report);
  r.get("/api/reporting/list", api_list_reports);
  r.get("/api/reporting/download/{filename}", api_download_report);
  r.del("/api/reporting/delete/{filename}", api_delete_report);
  r.post("/api/reporting/{project_id}/text", api_export_text_report);
  r.post("/api/reporting/{project_id}/markdown", api_export_markdown_report);
}

}  // namespace qm::http
