// What the project's data folders hold: the data catalogue, the provenance
// records, and the pipeline records that the readiness check gathers.
#include <algorithm>
#include <chrono>
#include <map>

#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/internal.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qm::data_pipeline {

namespace {

// Gives nothing both for a file that cannot be read and for text that does not parse, so callers
// cannot tell the two apart. Valid JSON of another kind, such as an array, is passed on, which is
// why callers test is_object themselves.
std::optional<Json> read_json_file(const fs::path& path) {
  auto text = files::try_read_file(path);
  if (!text) return std::nullopt;
  try {
    return json::parse(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The regular files of a folder with names that are valid text, in
// listing order; nothing for a folder that cannot be listed.
std::vector<fs::directory_entry> folder_files(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  // The error code overloads keep a bad folder from throwing. An error in the middle of the
  // listing ends the loop, and the entries gathered so far are still returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (!it->is_regular_file(fe) || !files::is_inside(folder, it->path())) continue;
    if (!text::is_valid_utf8(it->path().filename().string())) continue;
    out.push_back(*it);
  }
  return out;
}

std::string slash_text(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

// Looks in data first, then in input. A sidecar that cannot be read still gets an entry, with an
// empty object as its metadata and a path worked out from its own name.
ProvenanceListing provenance_listing(const project_store::ProjectStore& store, const std::string& project_id) {
  fs::path workspace = project_store::project_workspace_dir(store, project_id);
  ProvenanceListing out;
  out.project_id = project_id;
  for (const char* sub : {"data", "input"}) {
    for (const auto& e : folder_files(workspace / sub)) {
      std::string name = e.path().filename().string();
      // 16 is the length of ".provenance.json", the same number that is cut off below.
      if (name.size() < 16 || !name.ends_with(".provenance.json")) continue;
      Json record = read_json_file(e.path()).value_or(Json::object());
      // A "file" string in the record wins. Without one, "data/flow.provenance.json" gives
      // "data/flow", with no extension because the sidecar's name does not carry it.
      std::string data_path = record.is_object() && record.contains("file") && record["file"].is_string()
                                  ? record["file"].get<std::string>()
                                  : std::string(sub) + "/" + name.substr(0, name.size() - 16);
      std::string relative = slash_text(data_path);
      auto cut = relative.find_last_of('/');
      std::string last = cut == std::string::npos ? relative : relative.substr(cut + 1);
      ProvenanceEntry entry;
      // The last part is empty when the path ends in a slash, as for a sidecar named just
      // ".provenance.json", which gives "data/". The entry then has no file name.
      if (!last.empty()) entry.file = last;
      entry.relative_path = relative;
      entry.provenance_path = std::string(sub) + "/" + name;
      entry.metadata = std::move(record);
      out.entries.push_back(std::move(entry));
    }
  }
  return out;
}

// Finds the sidecar by the stem alone, so "flow.csv" and "flow.txt" share "flow.provenance.json".
// The folders are tried in the order data, input, workspace, and the first one that holds a JSON
// object wins.
std::optional<ProvenanceSummary> provenance_summary(const fs::path& workspace, const std::string& data_file_name) {
  std::string stem = fs::path(data_file_name).stem().string();
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  std::optional<Json> sidecar;
  for (const fs::path& dir : {workspace / "data", workspace / "input", workspace}) {
    sidecar = read_json_file(dir / (stem + ".provenance.json"));
    if (sidecar && sidecar->is_object()) break;
    // Drops a record that is not an object. Otherwise one from the last folder would pass the test
    // after the loop.
    sidecar.reset();
  }
  if (!sidecar) return std::nullopt;
  const Json& s = *sidecar;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (s.contains(key) && s[key].is_string()) return s[key].get<std::string>();
    return std::nullopt;
  };
  std::optional<std::string> semantic_text;
  // The presence of the key decides, not its type: when "semantic_type" is there but is not text,
  // "parameter" is not consulted.
  if (s.contains("semantic_type"))
    semantic_text = text_of("semantic_type");
  else
    semantic_text = text_of("parameter");
  std::string semantic =
      semantic_type_for_column(semantic_text ? std::optional<std::string_view>(*semantic_text) : std::nullopt);
  // A column named in the sidecar wins over the one derived from the semantic type, and any type
  // without a case of its own becomes PRECIP.
  std::string column = text_of("raven_column")
                           .value_or(semantic == "flow"          ? "HYDROGRAPH"
                                     : semantic == "temperature" ? "TEMP_MAX"
                                     : semantic == "water_level" ? "STAGE"
                                                                 : "PRECIP");
  // The default role follows the column, not the semantic type. For example, "flow" leads to
  // HYDROGRAPH and so to observation, while "temperature" leads to TEMP_MAX and so to forcing.
  std::string role =
      text_of("attach_role").value_or(column == "STAGE" || column == "HYDROGRAPH" ? "observation" : "forcing");
  ProvenanceSummary out;
  out.semantic_type = semantic;
  out.raven_column = column;
  out.attach_role = role;
  out.source = s.contains("source") ? s["source"] : Json(nullptr);
  if (s.contains("raven_columns") && s["raven_columns"].is_array()) out.raven_columns = s["raven_columns"];
  return out;
}

DataCatalog data_catalog(const project_store::ProjectStore& store, const std::string& project_id) {
  fs::path workspace = project_store::project_workspace_dir(store, project_id);
  fs::path model_dir = project_store::project_model_dir(store, project_id);
  // Stays "." when the model folder is the workspace itself or does not lie inside it.
  std::string location = ".";
  if (files::is_inside(workspace, model_dir)) {
    std::string rel = slash_text(text::to_valid_utf8(fs::relative(model_dir, workspace).string()));
    if (!rel.empty() && rel != ".") location = rel;
  }
  std::map<std::string, CatalogFile> by_name;
  auto add = [&](const fs::path& folder, bool in_model) {
    for (const auto& e : folder_files(folder)) {
      std::string name = e.path().filename().string();
      std::string ext = text::lower_ascii(e.path().extension().string());
      if (ext != ".csv" && ext != ".txt" && ext != ".dat" && ext != ".tsv" && ext != ".tb0" && ext != ".xlsx") continue;
      std::error_code ec;
      auto size = e.file_size(ec);
      auto stamp = files::file_stamp(e.path());
      CatalogFile o;
      o.name = name;
      o.location = in_model ? location : std::string("data");
      o.in_model_dir = in_model;
      // A size that cannot be read is listed as 0 and a missing stamp leaves the time unset; the
      // file stays in the catalogue either way.
      o.size = ec ? 0 : size;
      if (stamp)
        o.modified_at = format_rfc3339(Timestamp(std::chrono::nanoseconds(stamp->modified_ns)), ZoneStyle::Offset);
      o.provenance = provenance_summary(workspace, name);
      by_name[name] = std::move(o);
    }
  };
  // The order matters: entries are keyed by name, so a file in the model folder replaces one of
  // the same name from data. When both are the same folder, one scan is enough and its files count
  // as model files.
  if (workspace / "data" != model_dir) add(workspace / "data", false);
  add(model_dir, true);
  DataCatalog out;
  out.project_id = project_id;
  out.model_dir = location;
  // The map hands the files over sorted by name.
  for (auto& [name, o] : by_name) out.files.push_back(std::move(o));
  return out;
}

// Builds the whole catalogue, sidecars included, so the names have the same filter and order as
// there.
std::vector<std::string> data_files(const project_store::ProjectStore& store, const std::string& project_id) {
  std::vector<std::string> names;
  for (const auto& f : data_catalog(store, project_id).files) names.push_back(f.name);
  return names;
}

}  // namespace qm::data_pipeline
