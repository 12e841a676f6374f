// Per-project preference overrides: registry/<id>/preferences.json.
#include <system_error>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"

namespace qm::project_store {

namespace fs = std::filesystem;

namespace {

// Does not check the id. Callers run load_project first, which refuses an id that is not valid
// before it becomes part of a path.
fs::path preferences_path(const ProjectStore& store, const std::string& project_id) {
  return store.registry() / project_id / "preferences.json";
}

}  // namespace

ProjectPreferences get_project_preferences(const ProjectStore& store, const std::string& project_id) {
  // Called for its checks; the record is not used.
  load_project(store, project_id);
  fs::path path = preferences_path(store, project_id);
  std::error_code ec;
  auto st = fs::status(path, ec);
  // No file means no overrides: an empty object with the flag false, and no error.
  if (ec || st.type() == fs::file_type::not_found) return {Json::object(), false};
  std::string text = read_file_or_io_error(path);
  require_utf8(text);
  Json value;
  try {
    value = json::parse(text);
  } catch (const JsonError& e) {
    throw ApiError::json(e);
  }
  if (!value.is_object()) {
    JsonError e("invalid type: " + json::describe_unexpected(value) + ", expected a map");
    // The text parsed, so the error is marked as a wrong type and not as bad syntax.
    e.syntax = false;
    throw ApiError::json(e);
  }
  return {std::move(value), true};
}

// `clear` wins when `preferences` is given as well, and an update with neither just returns what
// is stored. The lock key has its own prefix, so this does not wait for change_project on the same
// project.
ProjectPreferences set_project_preferences(const ProjectStore& store, const std::string& project_id,
                                           const ProjectPreferencesUpdate& update) {
  // The write and the answer read back from it are one step: a second
  // change never slips between them.
  auto record_lock = store.lock_record("preferences/" + project_id);
  load_project(store, project_id);
  if (update.clear) {
    std::error_code ec;
    // fs::remove does not treat a missing file as an error, so clearing twice works.
    fs::remove(preferences_path(store, project_id), ec);
  } else if (update.preferences) {
    // Only an object can be read back; anything else is refused up front.
    if (!update.preferences->is_object()) throw ApiError::bad_request("preferences must be a JSON object");
    fs::path dir = store.registry() / project_id;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw ApiError::io(ec);
    write_file_or_io_error(preferences_path(store, project_id), json::dump_pretty(*update.preferences));
  }
  return get_project_preferences(store, project_id);
}

}  // namespace qm::project_store
