// The project store: the data folder, the register of projects and their
// records, managed project folders, the workspace file
// tarnlight-project.json, the model-folder operations every subsystem uses
// and the per-project preferences file.
//
// The store keeps no cache: every operation reads what it needs from disk
// afresh and writes whole files (temporary file + rename). Each change of a
// project's record (load, change, save) runs under that project's record
// lock, so two changes of one project never lose one another. Errors are
// thrown as ApiError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/json.hpp"
#include "util/time.hpp"

namespace qm::project_store {

// Holds one project's record against every other change of it.
class ProjectRecordLock {
 public:
  explicit ProjectRecordLock(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)), lock_(*mutex_) {}

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

class ProjectStore {
 public:
  explicit ProjectStore(std::filesystem::path root);
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& registry() const { return registry_; }
  const std::filesystem::path& projects() const { return projects_; }
  // Waits for and takes the record lock of one project (any id text). Held
  // only around disk work on the blocking pool, never across a run.
  [[nodiscard]] ProjectRecordLock lock_record(const std::string& project_id) const;

 private:
  struct RecordLocks {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<std::mutex>> by_id;
  };
  std::filesystem::path root_;
  std::filesystem::path registry_;
  std::filesystem::path projects_;
  std::shared_ptr<RecordLocks> record_locks_ = std::make_shared<RecordLocks>();
};

// ---------------------------------------------------------------------------
// The Project record (metadata.json). Fields in their written order.

struct Project {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string model_type = "custom";
  Timestamp created_at{};
  Timestamp updated_at{};
  std::string status = "idle";
  std::optional<std::string> workspace_path;
  std::optional<bool> managed_workspace;
  std::optional<std::string> primary_rvi;
  std::optional<std::vector<std::string>> open_warnings;
};

// "idle": the status of a record that leaves it out.
std::string default_project_status();
// "custom": the model type of a ProjectCreate body that leaves it out.
std::string default_model_type();

// Its written form is the store's (services/project_store/record.hpp); the
// answers give it through project_json (services/project_store/encoding.hpp).
// Reads metadata.json's bytes. Throws JsonError with the reader's message.
Project project_from_json(std::string_view bytes);
// Reads a record from an already parsed value (the same rules).
Project project_from_value(const Json& value, const json::Parsed* parsed = nullptr);
// Lenient reader of the two project timestamps: RFC 3339, then
// "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S%.f",
// "%Y-%m-%dT%H:%M:%S" (taken as UTC). Throws JsonError
// "unrecognized datetime: <text>".
Timestamp parse_timestamp(std::string_view text);
// Same, without throwing.
std::optional<Timestamp> try_parse_timestamp(std::string_view text);

// ---------------------------------------------------------------------------
// Request records of the project routes.

struct ProjectCreate {
  std::string name;
  std::optional<std::string> description;
  std::string model_type = "custom";
  std::optional<std::string> workspace_path;
};
// Throws JsonError (a fit error) as the body reader reports it.
ProjectCreate project_create_from_json(const json::Parsed& parsed);

// ---------------------------------------------------------------------------
// Data folder.

// TARNLIGHT_PROJECT_STORE_DIR when set (even empty), else the per-user data
// folder's ".quillmoor" (or the legacy ".tarnlight" when only that exists).
std::filesystem::path resolve_store_root();
// Creates registry/ and projects/ (failures ignored).
std::shared_ptr<ProjectStore> open_project_store(const std::filesystem::path& root);
// Removes every folder directly inside root/runs; plain files stay, failures ignored.
void clear_run_folders(const ProjectStore& store);
// root/runs/h(first)/h(second); creates nothing.
std::filesystem::path run_folder_path(const ProjectStore& store, std::string_view first, std::string_view second);
// Eight lower-case hex digits naming a scratch run folder for `text`.
std::string run_folder_hash(std::string_view text);

// A caller-given project id may name a record folder only when it is a
// canonical UUID v4 text.
bool is_valid_project_id(std::string_view id);

// ---------------------------------------------------------------------------
// Records.

// Throws NotFound "Project not found", Io, Json.
Project load_project(const ProjectStore& store, const std::string& project_id);
// Writes metadata.json and (managed, or already present) tarnlight-project.json.
// The two stay in step: when the workspace file cannot be written,
// metadata.json is put back as it was and the error is thrown. Callers that
// changed a loaded record hold its record lock (see change_project).
void save_project(const ProjectStore& store, const Project& project);
// Loads the record, lets `change` edit it and saves it, all under the
// project's record lock. `change` returns false to leave the record as it is
// on disk; an exception from it saves nothing. Answers the record as it now
// stands.
Project change_project(const ProjectStore& store, const std::string& project_id,
                       const std::function<bool(Project&)>& change);
// Every readable record, newest updated_at first (stable). Unreadable
// entries are skipped with the warning "skip project {}: {}".
std::vector<Project> list_projects(const ProjectStore& store);
// A row of the project list: the record and whether its folder is a copy
// the store made under projects/.
struct ProjectListEntry {
  Project project;
  bool app_copy = false;
};
// The rows of `projects`, in their order.
std::vector<ProjectListEntry> project_list(const ProjectStore& store, const std::vector<Project>& projects);
// The first project whose folder (canonical when possible) is `folder`.
std::optional<Project> find_project_by_workspace(const std::vector<Project>& projects,
                                                 const std::filesystem::path& folder);
// The folder is the name's slug (cut to fit a file name) and the id's first
// eight characters. BadRequest "Project name is too long: ..." past 1,000
// bytes, "Chosen folder must be an absolute
// path: ...", "Chosen folder is not a directory or does not exist",
// "Cannot create the project folder in <chosen>: <reason>".
Project create_managed_project(const ProjectStore& store, const ProjectCreate& request);
Project update_project(const ProjectStore& store, const std::string& project_id, const ProjectCreate& request);
// Returns files_deleted.
bool delete_project(const ProjectStore& store, const std::string& project_id, bool delete_files);
Project set_project_status(const ProjectStore& store, const std::string& project_id, const std::string& status);
Project set_primary_rvi(const ProjectStore& store, const std::string& project_id, const std::string& primary_rvi);
// True when the project's folder is a copy the store made under projects/.
bool is_managed_workspace(const ProjectStore& store, const Project& project);
// registry/<id>, created when missing (the project must exist).
std::filesystem::path project_data_dir(const ProjectStore& store, const std::string& project_id);
// The same for a record already read: no second read of it.
std::filesystem::path project_data_dir(const ProjectStore& store, const Project& project);
// registry/<id> for reading: never created (the project must exist).
std::filesystem::path project_data_path(const ProjectStore& store, const std::string& project_id);

// The slug used in managed project folder names ("Élan Straße" -> "elan-strasse").
std::string project_slug(std::string_view name);

// Opens an existing model folder as a project (or returns to the project
// already registered for it). The id in the folder's tarnlight-project.json
// is taken unless it is registered to another folder that still exists (the
// folder is a copy): then the folder gets a new id. Throws BadRequest "Path
// must be an absolute path: ...", "Path is not a directory", "No Raven model
// (.rvi file) found in ...".
Project open_folder_as_project(const ProjectStore& store, const std::string& path);

// ---------------------------------------------------------------------------
// Model folder and workspace files.

// The record's workspace_path; BadRequest "Project has no workspace path".
std::filesystem::path project_workspace_dir(const ProjectStore& store, const std::string& project_id);
// The model folder: workspace/input or the workspace itself.
std::filesystem::path project_model_dir(const ProjectStore& store, const std::string& project_id);
// workspace/input when managed and it exists, or when it holds a .rvi; else the workspace.
std::filesystem::path model_dir_for_workspace(const std::filesystem::path& workspace, bool managed);
// workspace/output when it exists, else the workspace.
std::filesystem::path project_output_dir(const ProjectStore& store, const std::string& project_id);
// The primary .rvi's name without its last extension; BadRequest
// "No .rvi file found for this project".
std::string project_model_stem(const ProjectStore& store, const std::string& project_id);
// The record's primary_rvi, else the default .rvi of the model folder, or none.
std::optional<std::string> project_primary_rvi(const ProjectStore& store, const std::string& project_id);

// Names of the model input files (.rvi .rvp .rvh .rvt .rvc .rve .rvd .rvm,
// any case) directly inside `folder`, sorted by bytes. Empty when missing.
std::vector<std::string> list_model_input_files(const std::filesystem::path& folder);
// The names ending in ".rvi" (any case), order kept.
std::vector<std::string> keep_rvi_names(const std::vector<std::string>& names);
// "model.rvi" in any case, else the smallest .rvi name, else none.
std::optional<std::string> default_rvi_file(const std::filesystem::path& folder);

// Where a project's model lives. Paths are UTF-8 texts (invalid bytes
// replaced).
struct ModelPathView {
  std::string workspace_path;
  std::string model_dir;
  // The model folder relative to the workspace; empty when it is the workspace.
  std::string model_dir_relative;
  std::optional<std::string> primary_rvi;
  std::vector<std::string> rvi_files;  // the model folder's .rvi names, sorted by bytes
};
ModelPathView describe_model_path(const ProjectStore& store, const std::string& project_id);

// One model input file directly in the model folder.
struct ModelInventoryFile {
  std::string filename;
  std::uintmax_t size = 0;  // 0 when it cannot be read
  std::string path;
};
// What the model folder already holds, for the import view.
struct ProjectModelInventory {
  std::vector<ModelInventoryFile> files;  // list_model_input_files of the model folder
  std::vector<std::string> warnings;      // none so far
  std::optional<std::string> primary_rvi;
  std::optional<std::string> primary_rvt;   // the first .rvt name (any case)
  std::optional<std::string> project_stem;  // primary_rvi without trailing ".rvi" / ".RVI"
  std::vector<std::string> rvi_files;
  bool has_existing_model = false;  // any model input file at all
};
ProjectModelInventory describe_project_model(const ProjectStore& store, const std::string& project_id);

// One file of the model folder or its sub-folders.
struct WorkspaceFile {
  std::string file_type;  // the extension in lower case, without its point
  std::string filename;   // relative to the model folder, "/" between names
  std::uintmax_t size = 0;
  std::optional<Timestamp> modified_at;  // none when it cannot be read
};
// The files of the model folder and its sub-folders (list_model_tree_files).
std::vector<WorkspaceFile> list_workspace_files(const ProjectStore& store, const std::string& project_id);

// The path of a model file named from outside: a relative path inside the
// model folder ("basin.rvh", "data_obs/flow.rvt"). Absolute paths, ".."
// components, NUL, ":" and anything resolving outside the folder are
// refused with BadRequest "Invalid filename".
std::filesystem::path resolve_model_file(const std::filesystem::path& model_dir, std::string_view filename);

// A model file read whole.
struct ModelFile {
  std::string file_type;  // as WorkspaceFile's
  std::string filename;   // as the caller named it
  std::string content;
};
// BadRequest "Invalid filename", NotFound "File not found: <name>", Io.
ModelFile read_model_file(const ProjectStore& store, const std::string& project_id, const std::string& filename);
// Its content alone, from a model folder already located (the same errors).
std::string read_model_file_text(const std::filesystem::path& model_dir, const std::string& filename);
// Writes the file atomically (no backup); sets primary_rvi when the project
// has none and this is a .rvi. Answers read_model_file of the written file.
ModelFile write_model_file(const ProjectStore& store, const std::string& project_id, const std::string& filename,
                           std::string_view bytes);
// A missing file counts as deleted.
void delete_model_file(const ProjectStore& store, const std::string& project_id, const std::string& filename);

// Copies the tree of `source` into the project's workspace, then sets
// primary_rvi to the model folder's default .rvi and saves the record.
void copy_model_into_workspace(const ProjectStore& store, const std::filesystem::path& source, const Project& project);
// Folder names left out of scratch copies of a model (compared in ASCII
// lower case, at any depth below the source).
inline const std::vector<std::string>& scratch_copy_skipped_folders() {
  static const std::vector<std::string> names = {".git", ".runs", "output", "backups", ".backups", "node_modules"};
  return names;
}
// Copies a model folder's tree into `target` (created): folders and regular
// files at the same relative paths; symbolic links are neither followed nor
// copied; folders named in `skip_folders` (ASCII lower case) are left out
// with everything below them; unreadable entries are skipped. Throws Io at
// the first failure, leaving what was copied.
void copy_model_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                     const std::vector<std::string>& skip_folders = {});

// ---------------------------------------------------------------------------
// Per-project preferences (registry/<id>/preferences.json).

// A project's stored preference overrides. The overrides are the user's
// own open object, kept as JSON.
struct ProjectPreferences {
  Json preferences = Json::object();    // {} when none are stored
  bool uses_project_overrides = false;  // a preferences file is stored
};
ProjectPreferences get_project_preferences(const ProjectStore& store, const std::string& project_id);

// A change of the overrides: `clear` removes the file (and wins); else
// `preferences`, when given, is stored (anything but an object is refused
// with BadRequest "preferences must be a JSON object"); else nothing changes.
struct ProjectPreferencesUpdate {
  bool clear = false;
  std::optional<Json> preferences;
};
// Answers the new state.
ProjectPreferences set_project_preferences(const ProjectStore& store, const std::string& project_id,
                                           const ProjectPreferencesUpdate& update);

}  // namespace qm::project_store
