// The data import rows under /api/data/{project_id}: the upload form, the
// routes that read or import an uploaded table, and those that preview and
// check the project's data files.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "api/project_data_form.hpp"
#include "api/routes.hpp"
#include "error.hpp"
#include "services/app_state.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/encoding.hpp"
#include "services/data_pipeline/import_lock.hpp"
#include "services/data_pipeline/readings.hpp"
#include "services/project_store.hpp"
#include "util/allocator.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::http {

UploadForm read_upload_form(Request& req) {
  std::vector<FormPart> parts;
  try {
    parts = take_multipart(req);
  } catch (const std::exception& e) {
    throw ApiError::bad_request(e.what());
  }
  UploadForm form;
  bool have_file = false;
  for (auto& part : parts) {
    if (part.name.empty()) continue;
    if (part.name == "file") {
      if (have_file) throw ApiError::bad_request("Select one file to import.");
      if (part.data.size() > k_max_upload_file) throw ApiError::payload_too_large("File exceeds 20 MB.");
      have_file = true;
      form.file_name = part.filename ? *part.filename : "upload.csv";
      form.bytes = std::move(part.data);
      continue;
    }
    // Text as the WHATWG decode reads it: the part's charset, else UTF-8;
    // a byte-order mark overrides both.
    std::string encoding = "utf-8";
    if (auto charset = header_param(part.content_type, "charset"))
      if (auto named = text::encoding_for_label(*charset)) encoding = *named;
    form.fields[part.name] = text::decode_with_bom_sniffing(part.data, encoding);
  }
  if (!have_file) throw ApiError::bad_request("Expected a file upload.");
  return form;
}

namespace {

std::optional<std::string> field(const std::map<std::string, std::string>& fields, const char* name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

std::string field_or(const std::map<std::string, std::string>& fields, const char* name, const char* fallback) {
  auto v = field(fields, name);
  return v && !v->empty() ? *v : fallback;
}

}  // namespace

tabular::ParseOptions parse_options_from_form(const std::map<std::string, std::string>& fields) {
  tabular::ParseOptions o;
  o.sheet_name = field(fields, "sheet_name");
  o.encoding = field(fields, "encoding");
  o.delimiter = field(fields, "delimiter");
  if (auto s = field(fields, "skiprows"); s && !s->empty()) {
    std::string_view digits = *s;
    if (digits.front() == '+') digits.remove_prefix(1);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), o.skiprows);
    if (digits.empty() || digits.front() == '-' || ec != std::errc() || p != digits.data() + digits.size())
      throw ApiError::bad_request("Invalid skiprows");
  }
  return o;
}

ColumnMapping column_mapping_from_form(const std::map<std::string, std::string>& fields) {
  ColumnMapping m;
  m.source_kind = field(fields, "source_kind");
  m.timestamp_col = field_or(fields, "timestamp_col", "timestamp");
  m.value_col = field_or(fields, "value_col", "value");
  m.semantic_type = field_or(fields, "semantic_type", "other");
  m.temperature_role = field(fields, "temperature_role");
  m.options = parse_options_from_form(fields);
  if (auto text = field(fields, "column_map_json"); text && !text->empty()) {
    try {
      auto parsed = json::parse_strict(*text);
      if (!parsed.value.is_object())
        throw JsonError("expected a JSON object, found " + json::describe_unexpected(parsed.value), 1, 1);
      for (auto it = parsed.value.begin(); it != parsed.value.end(); ++it) {
        if (!it.value().is_string())
          throw JsonError("expected a string for " + it.key() + ", found " + json::describe_unexpected(it.value()), 1,
                          1);
        m.column_map[it.key()] = it.value().get<std::string>();
      }
    } catch (const JsonError& e) {
      throw ApiError::bad_request("Invalid column_map_json: " + e.text());
    }
  }
  return m;
}

namespace {

// The upload frame's check on the header: a multipart form, for a project
// that exists. The record is only checked, not kept.
Response check_upload(AppState& state, Request& req) {
  if (!is_multipart_with_boundary(req))
    throw ApiError::refused(400, "Invalid `boundary` for `multipart/form-data` request");
  (void)project_store::load_project(*state.projects, req.param("project_id"));
  return Response::empty(200);
}

// The bytes of the rows a preview shows (names and texts): a table of a
// few cells that repeat one long text stays a small answer.
constexpr std::size_t k_max_preview_bytes = 8 * 1024 * 1024;

// `s` cut to at most `limit` bytes at a character's start, "…" marking the cut.
std::string cut_text(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "\u2026";
}

// One sample cell: null when missing or blank, a number when it reads as one,
// a text cut past `limit` bytes.
Json sample_value(const tabular::TableRows::Row& row, std::size_t i, std::size_t limit) {
  if (i >= row.size()) return nullptr;
  auto t = text::trim_white_space(row[i]);
  if (t.empty()) return nullptr;
  if (t.size() <= 1024)
    if (auto v = tabular::parse_cell_number(t)) return *v;
  return cut_text(t, limit);
}

// Declared first in a route that reads an upload, so that it runs last: the
// memory the upload and its table took goes back to the system once the
// answer is made, instead of staying with the process.
struct ReturnMemoryAfter {
  ReturnMemoryAfter() = default;
  ReturnMemoryAfter(const ReturnMemoryAfter&) = delete;
  ReturnMemoryAfter& operator=(const ReturnMemoryAfter&) = delete;
  ~ReturnMemoryAfter() { return_freed_memory(); }
};

// One row as an object keyed by the headers, built in linear time: the
// ordered object's own insertion searches its keys, which made wide tables
// quadratic. A header named twice keeps its last cell, as assignment would.
Json row_object(const std::vector<std::string>& headers, const tabular::TableRows::Row& row, bool unique,
                std::size_t limit) {
  Json out = Json::object();
  auto& fields = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  fields.reserve(headers.size());
  for (std::size_t c = 0; c < headers.size(); ++c) {
    if (unique)
      fields.emplace_back(headers[c], sample_value(row, c, limit));
    else
      out[headers[c]] = sample_value(row, c, limit);
  }
  return out;
}

bool unique_names(const std::vector<std::string>& headers) {
  std::unordered_set<std::string_view> seen;
  for (const auto& h : headers)
    if (!seen.insert(h).second) return false;
  return true;
}

// The first `wanted` rows as objects keyed by the headers, within
// k_max_preview_bytes: each text is cut to its share of the answer (at
// least 64 bytes), and the rows stop once the next would pass the bound,
// the first row always shown. `warnings` gets a note of what was left out.
Json sample_rows(const tabular::DataTable& t, std::size_t wanted, std::vector<std::string>* warnings) {
  const std::size_t rows = std::min(wanted, t.rows.size());
  std::size_t names = 0;
  for (const auto& h : t.headers) names += h.size() + 8;
  // Each row's share of the bound, less its names, split over its cells
  // (less the mark of a cut).
  const std::size_t per_row = k_max_preview_bytes / std::max<std::size_t>(rows, 1);
  const std::size_t share = (per_row > names ? per_row - names : 0) / std::max<std::size_t>(t.headers.size(), 1);
  const std::size_t limit = std::clamp<std::size_t>(share > 3 ? share - 3 : 0, 64, tabular::k_max_cell_chars);
  const bool unique = unique_names(t.headers);
  Json out = Json::array();
  std::size_t used = 0;
  bool cut = false;
  for (std::size_t r = 0; r < rows; ++r) {
    const tabular::TableRows::Row row = t.rows[r];
    std::size_t cost = names;
    for (std::size_t c = 0; c < row.size() && c < t.headers.size(); ++c) {
      cost += std::min(row[c].size(), limit + 3);
      cut = cut || text::trim_white_space(row[c]).size() > limit;
    }
    if (r > 0 && used + cost > k_max_preview_bytes) {
      if (warnings)
        warnings->push_back("The preview shows the first " + std::to_string(r) +
                            " rows: the others would pass the preview's limit of 8 MB.");
      break;
    }
    used += cost;
    out.push_back(row_object(t.headers, row, unique, limit));
  }
  if (cut && warnings)
    warnings->push_back("Texts longer than " + std::to_string(limit) + " bytes are cut short in the preview.");
  return out;
}

// Names a client gives the files we make are capped in bytes, so that the
// names made from them fit the system's limit.
void require_short_name(const std::optional<std::string>& name, const char* what) {
  if (name && name->size() > files::k_max_name_bytes)
    throw ApiError::bad_request(std::string(what) + " is too long: " + std::to_string(name->size()) +
                                " bytes, more than the limit of " + std::to_string(files::k_max_name_bytes) + ".");
}

Response api_import_data_file(AppState& state, Request& req) {
  ReturnMemoryAfter release;
  UploadForm form = read_upload_form(req);
  require_short_name(form.file_name, "The file name");
  ColumnMapping m = column_mapping_from_form(form.fields);
  data_pipeline::ImportMapping mapping{m.timestamp_col, m.value_col, m.semantic_type, m.temperature_role, m.options};
  // The upload is read without the model file lock; its writes hold it, so
  // imports never overlap each other or the other writers.
  std::mutex* write_lock = state.model_file_lock ? &state.model_file_lock->mutex : nullptr;
  return Response::json(data_pipeline::import_result_json(data_pipeline::import_table_to_project(
      *state.projects, req.param("project_id"), form.file_name, form.bytes, mapping, write_lock)));
}

Response api_parse_data_preview(AppState& state, Request& req) {
  ReturnMemoryAfter release;
  UploadForm form = read_upload_form(req);
  tabular::ParseOptions options = parse_options_from_form(form.fields);
  data_pipeline::UploadTable upload = data_pipeline::read_upload_table(std::move(form.bytes), form.file_name, options);
  tabular::ParsedTable& t = upload.table;
  auto ts = tabular::find_timestamp_column(t.headers);
  if (!ts)
    if (auto found = tabular::find_date_source(t); found && found->column) ts = t.headers[*found->column];
  std::optional<std::string> value;
  if (auto c = data_pipeline::default_value_column(
          t, ts ? tabular::find_column(t.headers, *ts) : std::optional<std::size_t>()))
    value = t.headers[*c];
  Json out = Json::object();
  out["columns"] = t.headers;
  out["sample_rows"] = sample_rows(t, 50, &t.warnings);
  out["row_count"] = t.rows.size();
  out["detected_encoding"] = t.encoding;
  out["detected_delimiter"] = t.delimiter ? Json(*t.delimiter) : Json(nullptr);
  out["sheet_names"] = t.sheet_names ? Json(*t.sheet_names) : Json(nullptr);
  out["active_sheet"] = t.active_sheet ? Json(*t.active_sheet) : Json(nullptr);
  out["suggested_timestamp_col"] = ts ? Json(*ts) : Json(nullptr);
  out["suggested_value_col"] = value ? Json(*value) : Json(nullptr);
  out["warnings"] = t.warnings;
  return Response::json(out);
}

Response api_preview_data_file(AppState& state, Request& req) {
  QueryReader q(req);
  std::string file_name = q.required_string("file_name");
  auto rows = q.optional_unsigned("rows");
  q.finish();
  std::uint64_t n = std::clamp<std::uint64_t>(rows.value_or(10), 1, 100);
  auto path = data_pipeline::resolve_data_file(*state.projects, req.param("project_id"), file_name);
  tabular::DataTable t = tabular::read_table_file(path);
  return Response::json(sample_rows(t, n, nullptr));
}

data_pipeline::SeriesRequest series_query(const Request& req) {
  QueryReader q(req);
  data_pipeline::SeriesRequest s;
  s.file_name = q.required_string("file_name");
  if (auto v = q.optional_string("timestamp_col")) s.timestamp_col = *v;
  if (auto v = q.optional_string("value_col")) s.value_col = *v;
  q.finish();
  return s;
}

Response api_get_data_timeseries(AppState& state, Request& req) {
  data_pipeline::SeriesRequest s = series_query(req);
  return Response::json(data_pipeline::data_file_timeseries_json(
      data_pipeline::data_file_timeseries(*state.projects, req.param("project_id"), s)));
}

Response api_get_quality_metrics(AppState& state, Request& req) {
  data_pipeline::SeriesRequest s = series_query(req);
  return Response::json(data_pipeline::series_quality_metrics_json(
      data_pipeline::series_quality_metrics(*state.projects, req.param("project_id"), s)));
}

data_pipeline::SeriesRequest read_quality_check_request(const json::Parsed& parsed) {
  json::RecordReader r(parsed.value, "QualityCheckRequest", &parsed);
  data_pipeline::SeriesRequest b;
  b.file_name = r.required_string("data_file");
  b.timestamp_col = r.string_or("timestamp_col", "timestamp");
  b.value_col = r.string_or("value_col", "value");
  r.finish();
  return b;
}

Response api_run_quality_check(AppState& state, Request& req) {
  data_pipeline::SeriesRequest s = read_json_record(req, read_quality_check_request);
  return Response::json(data_pipeline::quality_check_report_json(
      data_pipeline::quality_check_report(*state.projects, req.param("project_id"), s)));
}

Response api_detect_data_source(AppState&, Request& req) {
  ReturnMemoryAfter release;
  UploadForm form = read_upload_form(req);
  tabular::ParseOptions options = parse_options_from_form(form.fields);
  return Response::json(data_pipeline::detect_source_json(
      req.param("project_id"), data_pipeline::detect_source(form.bytes, form.file_name, options)));
}

Response api_normalize_data_preview(AppState&, Request& req) {
  ReturnMemoryAfter release;
  UploadForm form = read_upload_form(req);
  ColumnMapping mapping = column_mapping_from_form(form.fields);
  auto n = data_pipeline::normalize_upload(form.bytes, form.file_name, mapping);
  return Response::json(
      data_pipeline::normalize_preview_json(req.param("project_id"), n, data_pipeline::continuity_report(n.dataset)));
}

// The fields only prepare-raven-input reads, in the order it reads them.
struct PrepareFields {
  data_pipeline::PrepareOptions options;
  // The station's elevation in metres and its latitude and longitude in
  // degrees, asked of the user when the file gives none (a new gauge needs
  // all three).
  std::optional<double> station_elevation, station_latitude, station_longitude;
};

PrepareFields prepare_fields(const std::map<std::string, std::string>& fields) {
  PrepareFields f;
  if (auto text = field(fields, "infill_methods_json"); text && !text->empty()) {
    try {
      auto parsed = json::parse_strict(*text);
      if (!parsed.value.is_object())
        throw JsonError("expected a JSON object, found " + json::describe_unexpected(parsed.value), 1, 1);
      for (auto it = parsed.value.begin(); it != parsed.value.end(); ++it) {
        if (!it.value().is_string())
          throw JsonError("expected a string for " + it.key() + ", found " + json::describe_unexpected(it.value()), 1,
                          1);
        f.options.infill_methods[it.key()] = it.value().get<std::string>();
      }
    } catch (const JsonError& e) {
      throw ApiError::bad_request("Invalid infill_methods_json: " + e.text());
    }
  }
  if (auto s = field(fields, "subbasin_id"); s && !s->empty()) {
    std::string_view digits = *s;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    unsigned long long magnitude = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    const unsigned long long limit = negative ? 9'223'372'036'854'775'808ULL : 9'223'372'036'854'775'807ULL;
    if (digits.empty() || digits.front() == '+' || digits.front() == '-' || ec != std::errc() ||
        p != digits.data() + digits.size() || magnitude > limit)
      throw ApiError::bad_request("Invalid subbasin_id");
    f.options.subbasin_id = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  }
  if (auto s = field(fields, "station_elevation"); s && !s->empty()) {
    f.station_elevation = tabular::parse_cell_number(*s, tabular::DecimalMark::point);
    if (!f.station_elevation) throw ApiError::bad_request("Invalid station_elevation");
  }
  auto degrees = [&](const char* name, double limit, std::optional<double>& out) {
    auto s = field(fields, name);
    if (!s || s->empty()) return;
    out = tabular::parse_cell_number(*s, tabular::DecimalMark::point);
    if (!out || std::fabs(*out) > limit)
      throw ApiError::bad_request(std::string("Invalid ") + name + ": give degrees from -" +
                                  std::to_string(static_cast<int>(limit)) + " to " +
                                  std::to_string(static_cast<int>(limit)));
  };
  degrees("station_latitude", 90, f.station_latitude);
  degrees("station_longitude", 180, f.station_longitude);
  if (auto s = field(fields, "apply_infill"); s && !s->empty()) {
    if (*s == "false")
      f.options.apply_infill = false;
    else if (*s != "true")
      throw ApiError::bad_request("Invalid apply_infill");
  }
  return f;
}

Response api_prepare_raven_input(AppState& state, Request& req) {
  ReturnMemoryAfter release;
  UploadForm form = read_upload_form(req);
  require_short_name(form.file_name, "The file name");
  PrepareFields f = prepare_fields(form.fields);
  ColumnMapping mapping = column_mapping_from_form(form.fields);
  auto n = data_pipeline::normalize_upload(form.bytes, form.file_name, mapping);
  // A forcing table that names no station becomes a gauge of its own, named
  // after the file, where the user placed it.
  bool placed = f.station_elevation || f.station_latitude || f.station_longitude;
  if (placed && !n.dataset.station && data_pipeline::primary_role(n.dataset) == "forcing") {
    std::string_view name = form.file_name;
    name = name.substr(name.find_last_of("/\\") == std::string_view::npos ? 0 : name.find_last_of("/\\") + 1);
    n.dataset.station = data_pipeline::Station{data_pipeline::raven_word(name.substr(0, name.rfind('.'))), std::nullopt,
                                               std::nullopt, std::nullopt, std::nullopt};
  }
  if (auto& station = n.dataset.station) {
    if (f.station_elevation && !station->elevation) station->elevation = f.station_elevation;
    if (f.station_latitude && !station->latitude) station->latitude = f.station_latitude;
    if (f.station_longitude && !station->longitude) station->longitude = f.station_longitude;
  }
  const std::string& id = req.param("project_id");
  data_pipeline::PrepareResult result;
  {
    std::lock_guard lock(state.model_file_lock->mutex);
    result = data_pipeline::prepare_raven_input(*state.projects, id, std::move(n.dataset), form.bytes, f.options);
  }
  return Response::json(data_pipeline::prepare_result_json(result, id));
}

// The text fields of a JSON request record, given as an object or as an
// array of its values in order; `required` names the first, which must be
// present.
std::vector<std::optional<std::string>> text_fields(const json::Parsed& parsed, const std::vector<const char*>& keys) {
  const Json& v = parsed.value;
  std::vector<std::optional<std::string>> out(keys.size());
  auto take = [&](std::size_t i, const Json& value) {
    if (value.is_null() && i > 0) return;
    if (!value.is_string())
      throw JsonError(
          std::string(keys[i]) + ": invalid type: " + json::describe_unexpected(value) + ", expected a string", 1, 1);
    out[i] = value.get<std::string>();
  };
  if (v.is_object()) {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (v.contains(keys[i])) take(i, v[keys[i]]);
  } else if (v.is_array()) {
    if (v.size() != keys.size())
      throw JsonError(
          "invalid length " + std::to_string(v.size()) + ", expected " + std::to_string(keys.size()) + " elements", 1,
          1);
    for (std::size_t i = 0; i < keys.size(); ++i) take(i, v[i]);
  } else {
    throw JsonError("invalid type: " + json::describe_unexpected(v) + ", expected a map", 1, 1);
  }
  if (!out[0]) throw JsonError(std::string("missing field `") + keys[0] + "`", 1, 1);
  return out;
}

data_pipeline::AttachRequest read_attach_request(const json::Parsed& parsed) {
  auto f = text_fields(parsed, {"source_file", "role", "target_name"});
  return {*f[0], f[1].value_or("forcing"), f[2]};
}

data_pipeline::MergeRequest read_merge_request(const json::Parsed& parsed) {
  auto f = text_fields(parsed, {"precip_file", "temp_max_file", "temp_min_file", "target_name"});
  return {*f[0], f[1], f[2], f[3]};
}

Response api_attach_data_to_model(AppState& state, Request& req) {
  data_pipeline::AttachRequest body = read_json_record(req, read_attach_request);
  require_short_name(body.target_name, "target_name");
  std::lock_guard lock(state.model_file_lock->mutex);
  return Response::json(data_pipeline::attach_result_json(
      data_pipeline::attach_to_model(*state.projects, req.param("project_id"), body)));
}

Response api_merge_forcing_files(AppState& state, Request& req) {
  data_pipeline::MergeRequest body = read_json_record(req, read_merge_request);
  require_short_name(body.target_name, "target_name");
  std::lock_guard lock(state.model_file_lock->mutex);
  return Response::json(data_pipeline::merge_result_json(
      data_pipeline::merge_forcing_files(*state.projects, req.param("project_id"), body)));
}

// The read routes resolve the project themselves.
Response api_get_data_catalog(AppState& state, Request& req) {
  return Response::json(
      data_pipeline::data_catalog_json(data_pipeline::data_catalog(*state.projects, req.param("project_id"))));
}

Response api_list_data_files(AppState& state, Request& req) {
  return Response::json(
      data_pipeline::data_files_json(data_pipeline::data_files(*state.projects, req.param("project_id"))));
}

Response api_check_period_alignment(AppState& state, Request& req) {
  return Response::json(
      data_pipeline::period_alignment_json(data_pipeline::period_alignment(*state.projects, req.param("project_id"))));
}

Response api_check_raven_readiness(AppState& state, Request& req) {
  return Response::json(
      data_pipeline::raven_readiness_json(data_pipeline::raven_readiness(*state.projects, req.param("project_id"))));
}

Response api_get_data_provenance(AppState& state, Request& req) {
  return Response::json(data_pipeline::provenance_listing_json(
      data_pipeline::provenance_listing(*state.projects, req.param("project_id"))));
}

// A route that reads or writes the project's data holds its folders to the
// rule first: none of them leads outside the project.
template <Response (*Handler)(AppState&, Request&)>
Response inside_project(AppState& state, Request& req) {
  data_pipeline::require_data_folders_inside(*state.projects, req.param("project_id"));
  return Handler(state, req);
}

}  // namespace

void register_project_data(Router& router) {
  Router data;
  data.post_checked("/import", inside_project<api_import_data_file>, k_upload_body_limit, check_upload,
                    "Upload exceeds 20 MB.");
  data.post_checked("/parse-preview", api_parse_data_preview, k_upload_body_limit, check_upload,
                    "Upload exceeds 20 MB.");
  data.post_checked("/detect-source", api_detect_data_source, k_upload_body_limit, check_upload,
                    "Upload exceeds 20 MB.");
  data.post_checked("/normalize-preview", api_normalize_data_preview, k_upload_body_limit, check_upload,
                    "Upload exceeds 20 MB.");
  data.post_checked("/prepare-raven-input", inside_project<api_prepare_raven_input>, k_upload_body_limit, check_upload,
                    "Upload exceeds 20 MB.");
  data.get("/catalog", inside_project<api_get_data_catalog>);
  data.get("/files", inside_project<api_list_data_files>);
  data.get("/period-alignment", inside_project<api_check_period_alignment>);
  data.get("/raven-readiness", inside_project<api_check_raven_readiness>);
  data.get("/provenance", inside_project<api_get_data_provenance>);
  data.post("/attach-to-model", inside_project<api_attach_data_to_model>);
  data.post("/merge-forcing", inside_project<api_merge_forcing_files>);
  data.get("/preview", inside_project<api_preview_data_file>);
  data.get("/timeseries", inside_project<api_get_data_timeseries>);
  data.get("/quality/metrics", inside_project<api_get_quality_metrics>);
  data.post("/quality-check", inside_project<api_run_quality_check>);
  router.mount("/api/data/{project_id}", data);
}

}  // namespace qm::http
