/*
 * Turns structs the store has already filled into JSON values; nothing here reads the disk or
 * checks the data. Project records go through serialize_project, so an answer and the stored
 * record keep one shape. Optional values outside the record go through json::or_null, which keeps
 * their keys in the answer. A model file has two encoders, a JSON tree and a direct text writer,
 * and a change to the fields of one has to be made in the other too.
 */
#include "services/project_store/encoding.hpp"

#include "services/project_store/record.hpp"

namespace qm::project_store {

namespace {

// The list starts as an array, so an empty vector gives [] and not null.
Json names_json(const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const auto& n : names) list.push_back(n);
  return list;
}

}  // namespace

Json project_json(const Project& project) { return serialize_project(project); }

Json project_list_json(const std::vector<ProjectListEntry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) {
    Json o = serialize_project(e.project);
    // Added after serialization, so the flag is part of this answer and not of the stored record.
    o["app_copy"] = e.app_copy;
    list.push_back(std::move(o));
  }
  return list;
}

Json project_removed_json(bool files_deleted, const std::optional<std::string>& folder) {
  Json o = Json::object();
  o["removed"] = true;
  o["files_deleted"] = files_deleted;
  o["folder"] = json::or_null(folder);
  return o;
}

Json model_path_json(const ModelPathView& view) {
  Json o = Json::object();
  o["workspace_path"] = view.workspace_path;
  o["model_dir"] = view.model_dir;
  o["model_dir_relative"] = view.model_dir_relative;
  o["primary_rvi"] = json::or_null(view.primary_rvi);
  o["rvi_files"] = names_json(view.rvi_files);
  return o;
}

Json project_model_inventory_json(const ProjectModelInventory& inventory) {
  Json files = Json::array();
  for (const auto& file : inventory.files) {
    Json f = Json::object();
    f["filename"] = file.filename;
    f["size"] = file.size;
    f["path"] = file.path;
    files.push_back(std::move(f));
  }
  Json o = Json::object();
  o["files"] = std::move(files);
  o["warnings"] = names_json(inventory.warnings);
  o["primary_rvi"] = json::or_null(inventory.primary_rvi);
  o["primary_rvt"] = json::or_null(inventory.primary_rvt);
  o["project_stem"] = json::or_null(inventory.project_stem);
  o["rvi_files"] = names_json(inventory.rvi_files);
  o["has_existing_model"] = inventory.has_existing_model;
  return o;
}

Json workspace_files_json(const std::vector<WorkspaceFile>& files) {
  Json list = Json::array();
  for (const auto& file : files) {
    Json f = Json::object();
    f["file_type"] = file.file_type;
    f["filename"] = file.filename;
    f["size"] = file.size;
    // The listing leaves modified_at unset when the time could not be read; the client then gets
    // null.
    f["modified_at"] = file.modified_at ? Json(format_rfc3339(*file.modified_at, ZoneStyle::Offset)) : Json(nullptr);
    list.push_back(std::move(f));
  }
  return list;
}

Json model_file_json(const ModelFile& file) {
  Json o = Json::object();
  o["file_type"] = file.file_type;
  o["filename"] = file.filename;
  o["content"] = file.content;
  // Counts bytes, not characters: an "é" in UTF-8 adds 2.
  o["size"] = file.content.size();
  return o;
}

std::string model_file_json_text(const ModelFile& file) {
  std::string out;
  // A first guess that avoids most regrowth: one sixteenth extra for escapes and 96 bytes for keys
  // and punctuation. Content of 1600 bytes with a 9-byte name reserves 1600 + 100 + 9 + 96 = 1805;
  // text with more escapes still fits, as the string grows.
  out.reserve(file.content.size() + file.content.size() / 16 + file.filename.size() + 96);
  json::TextWriter w(out);
  w.raw("{").key("file_type").string(file.file_type);
  w.raw(",").key("filename").string(file.filename);
  w.raw(",").key("content").string(file.content);
  // Written raw, without quotes, so that size stays a JSON number.
  w.raw(",").key("size").raw(std::to_string(file.content.size()));
  w.raw("}");
  return out;
}

Json model_upload_json(const std::vector<ModelFile>& files) {
  Json list = Json::array();
  for (const auto& f : files) list.push_back(model_file_json(f));
  Json o = Json::object();
  o["uploaded"] = files.size();
  o["files"] = std::move(list);
  return o;
}

Json project_preferences_json(const ProjectPreferences& preferences) {
  Json o = Json::object();
  o["preferences"] = preferences.preferences;
  o["uses_project_overrides"] = preferences.uses_project_overrides;
  // Holds the same object as "preferences"; with no stored overrides both are {}.
  o["effective_preferences"] = preferences.preferences;
  return o;
}

}  // namespace qm::project_store
