// A project's model folder, output folder, primary .rvi and stem, and the
// model-file operations on the model folder.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "error.hpp"
#include "services/model_files.hpp"
#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "services/results_folder.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::project_store {

namespace fs = std::filesystem;

namespace {

using files::path_text;

// The length test comes first because size() - 4 would wrap around on a shorter name. Case is
// ignored, so "Basin.RVI" passes.
bool ends_with_rvi(const std::string& name) {
  return name.size() >= 4 && text::lower_ascii(name.substr(name.size() - 4)) == ".rvi";
}

// Expects the extension with its dot and already in lower case; ".RVI" would not match.
bool is_model_extension(const std::string& ext_lower) {
  static const char* exts[] = {".rvi", ".rvp", ".rvh", ".rvt", ".rvc", ".rve", ".rvd", ".rvm"};
  return std::find(std::begin(exts), std::end(exts), ext_lower) != std::end(exts);
}

// Loads the record and hands back its folder through `workspace`. A project without a folder is
// refused here, which is what lets callers pass the record on to model_dir_of.
Project load_with_workspace(const ProjectStore& store, const std::string& project_id, fs::path& workspace) {
  Project p = load_project(store, project_id);
  if (!p.workspace_path) throw ApiError::bad_request("Project has no workspace path");
  workspace = fs::path(*p.workspace_path);
  return p;
}

// Needs a record whose workspace_path is set, as load_with_workspace ensures. An unset
// managed_workspace counts as not managed.
fs::path model_dir_of(const Project& p) {
  return model_dir_for_workspace(fs::path(*p.workspace_path), p.managed_workspace == true);
}

// The extension of a name as the model-file answers write it.
std::string file_type_of(std::string_view name) {
  // Backslashes become slashes first so that the last name is found on systems where a backslash
  // is an ordinary character: "sub\A.RVI" gives "rvi". A name without an extension gives an empty
  // string.
  std::string n(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  fs::path p(n);
  std::string ext = p.filename().extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return text::lower_ascii(ext);
}

// The relative form of a name that resolve_model_file accepted.
std::string relative_name(const fs::path& model_dir, const fs::path& path) {
  // Forward slashes on each platform: "/m/sub/a.rvi" under "/m" gives "sub/a.rvi".
  return text::to_valid_utf8(path.lexically_relative(model_dir).generic_string());
}

// The file clock's epoch depends on the standard library, so the time is moved to the system clock
// before it is cast to nanoseconds.
Timestamp timestamp_of(const fs::file_time_type& t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(sys);
}

}  // namespace

fs::path project_workspace_dir(const ProjectStore& store, const std::string& project_id) {
  return locate_model(store, project_id).workspace;
}

// A managed workspace uses its "input" folder even while that is empty, so the first files written
// land there. In another folder "input" counts only when it directly holds an .rvi file; otherwise
// the model is taken to lie in the workspace itself. The result can therefore change when files
// are added or removed.
fs::path model_dir_for_workspace(const fs::path& workspace, bool managed) {
  fs::path input = workspace / "input";
  if (files::is_directory(input)) {
    if (managed) return input;
    if (!keep_rvi_names(list_model_input_files(input)).empty()) return input;
  }
  return workspace;
}

fs::path project_model_dir(const ProjectStore& store, const std::string& project_id) {
  return locate_model(store, project_id).model_dir;
}

fs::path project_output_dir(const ProjectStore& store, const std::string& project_id) {
  fs::path ws;
  // The record itself is not needed; the call checks the project and fills ws.
  load_with_workspace(store, project_id, ws);
  fs::path out = ws / "output";
  // Without an "output" folder the workspace itself serves, so the caller gets a folder in either
  // case.
  if (!files::is_directory(out)) return ws;
  // Read from by lists, reports and comparisons: never a folder away from the project.
  if (!files::is_inside(ws, out)) throw ApiError::bad_request("The project's output folder leads outside the project.");
  return out;
}

fs::path project_results_dir(const ProjectStore& store, const std::string& project_id) {
  fs::path out = project_output_dir(store, project_id);
  // The last name decides: a folder called "output" goes through results_folder, while another
  // name, as when the workspace was returned in its place, is used as it is.
  return out.filename() == "output" ? results_folder(out) : out;
}

std::optional<std::string> project_primary_rvi(const ProjectStore& store, const std::string& project_id) {
  return locate_model(store, project_id).primary_rvi;
}

std::string project_model_stem(const ProjectStore& store, const std::string& project_id) {
  return locate_model(store, project_id).require_stem();
}

// Looks at the top level of the folder only. A missing or unreadable folder gives an empty list
// and no error, so callers treat it like a folder without a model.
std::vector<std::string> list_model_input_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return names;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // Links are followed here: a link to a regular file is listed, a broken one is skipped.
    if (!it->is_regular_file(sec) || sec) continue;
    std::string name = it->path().filename().string();
    // A name that is not valid UTF-8 would be altered on its way into JSON, and the altered name
    // would no longer find the file.
    if (text::to_valid_utf8(name) != name) continue;
    fs::path p(name);
    // For fs::path a name such as ".rvi" is all stem and has no extension, so it is dropped here.
    if (!p.has_extension() || p.stem().empty()) continue;
    if (!is_model_extension(text::lower_ascii(p.extension().string()))) continue;
    names.push_back(std::move(name));
  }
  // The byte order makes the picks built on this list repeatable: the first .rvi in
  // default_rvi_file and the first .rvt in describe_project_model.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> keep_rvi_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (ends_with_rvi(n)) out.push_back(n);
  return out;
}

// Prefers "model.rvi" in any letter case, then the first name by bytes. Capitals sort before small
// letters, so "B.rvi" and "a.rvi" give "B.rvi", while "a.rvi" and "Model.rvi" give "Model.rvi".
std::optional<std::string> default_rvi_file(const fs::path& folder) {
  auto rvi = keep_rvi_names(list_model_input_files(folder));
  for (const auto& n : rvi)
    if (text::lower_ascii(n) == "model.rvi") return n;
  if (rvi.empty()) return std::nullopt;
  return rvi.front();  // the list is sorted by bytes
}

ModelPathView describe_model_path(const ProjectStore& store, const std::string& project_id) {
  fs::path ws;
  Project p = load_with_workspace(store, project_id, ws);
  fs::path model = model_dir_of(p);
  ModelPathView view;
  if (model != ws) {
    auto rel = model.lexically_relative(ws);
    // For a model folder "input" this gives "input". A path that starts with ".." is not reported,
    // and when the model folder is the workspace the field keeps its initial value.
    if (!rel.empty() && *rel.begin() != "..") view.model_dir_relative = text::to_valid_utf8(rel.generic_string());
  }
  view.workspace_path = path_text(ws);
  view.model_dir = path_text(model);
  // Taken from the record without a look at the disk, so the name may be missing from rvi_files.
  view.primary_rvi = p.primary_rvi;
  view.rvi_files = keep_rvi_names(list_model_input_files(model));
  return view;
}

ProjectModelInventory describe_project_model(const ProjectStore& store, const std::string& project_id) {
  fs::path ws;
  Project p = load_with_workspace(store, project_id, ws);
  fs::path model = model_dir_of(p);
  auto names = list_model_input_files(model);
  ProjectModelInventory inv;
  for (const auto& n : names) {
    std::error_code ec;
    auto size = fs::file_size(model / n, ec);
    // A size that cannot be read is given as 0, so one such file does not fail the whole
    // inventory.
    inv.files.push_back({n, ec ? 0 : size, path_text(model / n)});
    if (!inv.primary_rvt && n.size() >= 4 && text::lower_ascii(n.substr(n.size() - 4)) == ".rvt") inv.primary_rvt = n;
  }
  if (p.primary_rvi) {
    std::string s = *p.primary_rvi;
    auto strip = [&](std::string_view suffix) {
      // Removes the suffix as often as it repeats: "basin.rvi.rvi" gives "basin". The comparison
      // is exact in letter case, hence one call for each spelling.
      while (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
        s.erase(s.size() - suffix.size());
    };
    strip(".rvi");
    strip(".RVI");
    inv.project_stem = s;
  }
  inv.primary_rvi = p.primary_rvi;
  inv.rvi_files = keep_rvi_names(names);
  inv.has_existing_model = !names.empty();
  return inv;
}

std::vector<WorkspaceFile> list_workspace_files(const ProjectStore& store, const std::string& project_id) {
  fs::path ws;
  Project p = load_with_workspace(store, project_id, ws);
  fs::path model = model_dir_of(p);
  std::vector<WorkspaceFile> list;
  for (const auto& n : list_model_tree_files(model)) {
    fs::path path = model / n;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // Unlike the inventory, this list fails as a whole when a size cannot be read, for example
    // when a file vanishes after it was listed.
    if (ec) throw ApiError::io(ec);
    WorkspaceFile f;
    f.file_type = file_type_of(n);
    f.filename = n;
    f.size = size;
    auto mtime = fs::last_write_time(path, ec);
    // A missing time is tolerated; the field stays unset.
    if (!ec) f.modified_at = timestamp_of(mtime);
    list.push_back(std::move(f));
  }
  return list;
}

namespace {
// A client that names a folder where a model file is meant.
ApiError folder_not_model_file(const fs::path& model, const fs::path& path) {
  return ApiError::bad_request(relative_name(model, path) + " is a folder, not a model file.");
}
}  // namespace

// Reading, writing and deleting a model file go through this function, so a client's name is
// judged in one place. Backslashes are treated as separators before the join, and a name that
// join_inside turns down becomes a bad request.
fs::path resolve_model_file(const fs::path& model_dir, std::string_view filename) {
  std::string name(filename);
  std::replace(name.begin(), name.end(), '\\', '/');
  auto joined = files::join_inside(model_dir, name);
  if (!joined) throw ApiError::bad_request("Invalid filename");
  return *joined;
}

// The answer repeats `filename` as it was passed in, which is why write_model_file calls this with
// the normalised name.
ModelFile read_model_file(const ProjectStore& store, const std::string& project_id, const std::string& filename) {
  std::string text = read_model_file_text(locate_model(store, project_id).model_dir, filename);
  return {file_type_of(filename), filename, std::move(text)};
}

std::string read_model_file_text(const fs::path& model, const std::string& filename) {
  fs::path path = resolve_model_file(model, filename);
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || st.type() == fs::file_type::not_found)
    throw ApiError::not_found("File not found: " + relative_name(model, path));
  if (st.type() == fs::file_type::directory) throw folder_not_model_file(model, path);
  // The size is checked before the file is read into memory.
  require_model_file_size(path);
  std::string text = read_file_or_io_error(path);
  require_utf8(text);
  return text;
}

// Makes the model folder, resolves and checks the name, writes the bytes, and may then record the
// file as the primary .rvi. The answer is read back from disk.
ModelFile write_model_file(const ProjectStore& store, const std::string& project_id, const std::string& filename,
                           std::string_view bytes) {
  fs::path ws;
  Project p = load_with_workspace(store, project_id, ws);
  fs::path model = model_dir_of(p);
  std::error_code ec;
  fs::create_directories(model, ec);
  if (ec) throw ApiError::io(ec);
  fs::path path = resolve_model_file(model, filename);
  // The normalised name: "sub\a.rvi" becomes "sub/a.rvi". The top-level test below relies on the
  // forward slash.
  std::string stored = relative_name(model, path);
  // The limit holds for each component and not for the whole path. It is tested before the parent
  // folders are made, so a refused name leaves no new subfolders.
  for (const auto& part : path.lexically_relative(model))
    if (part.native().size() > files::k_max_name_bytes)
      throw ApiError::bad_request("File name is too long: at most " + std::to_string(files::k_max_name_bytes) +
                                  " bytes for each name in the path.");
  if (fs::is_directory(path, ec)) throw folder_not_model_file(model, path);
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw ApiError::io(ec);
  // Write through a link that stays inside the model folder rather than
  // replacing the link itself.
  fs::path target = fs::weakly_canonical(path, ec);
  if (ec) target = path;
  write_file_or_io_error(target, bytes);
  bool top_level = stored.find('/') == std::string::npos;
  if (top_level && ends_with_rvi(stored)) {
    // The record is read afresh under its lock, because `p` was loaded before the write and may be
    // out of date. A primary that is already set is kept, and returning false then skips the save
    // and leaves updated_at alone.
    change_project(store, project_id, [&](Project& fresh) {
      if (fresh.primary_rvi) return false;
      fresh.primary_rvi = stored;
      fresh.updated_at = now();
      return true;
    });
  }
  return read_model_file(store, project_id, stored);
}

void delete_model_file(const ProjectStore& store, const std::string& project_id, const std::string& filename) {
  fs::path ws;
  Project p = load_with_workspace(store, project_id, ws);
  fs::path model = model_dir_of(p);
  fs::path path = resolve_model_file(model, filename);
  std::error_code ec;
  // Does not follow links: a link to a folder is removed as a link instead of being refused as a
  // folder.
  auto st = fs::symlink_status(path, ec);
  // A file that is already gone counts as deleted, so a repeated request succeeds.
  if (ec || st.type() == fs::file_type::not_found) return;
  if (st.type() == fs::file_type::directory) throw folder_not_model_file(model, path);
  fs::remove(path, ec);
  if (ec) throw ApiError::io(ec);
}

// Merges `source` into `target`: files with the same relative path are overwritten and other files
// in the target stay. `skip_folders` has to be in lower case, since folder names are lowered
// before the comparison, and it applies at any depth.
void copy_model_tree(const fs::path& source, const fs::path& target, const std::vector<std::string>& skip_folders) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) throw ApiError::io(ec);
  fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      break;
    }
    const fs::path& src = it->path();
    std::error_code sec;
    auto type = it->symlink_status(sec).type();
    if (sec) continue;
    fs::path dst = target / src.lexically_relative(source);
    if (type == fs::file_type::directory) {
      std::string lower = text::lower_ascii(src.filename().string());
      if (std::find(skip_folders.begin(), skip_folders.end(), lower) != skip_folders.end()) {
        // Has to be called before the next increment, which would otherwise step into the skipped
        // folder.
        it.disable_recursion_pending();
        continue;
      }
      fs::create_directories(dst, ec);
      if (ec) throw ApiError::io(ec);
    } else if (type == fs::file_type::regular) {
      fs::create_directories(dst.parent_path(), ec);
      if (ec) throw ApiError::io(ec);
      fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
      if (ec) throw ApiError::io(ec);
    }
    // Links and special files are neither followed nor copied.
  }
}

void copy_model_into_workspace(const ProjectStore& store, const fs::path& source, const Project& project) {
  if (!project.workspace_path) throw ApiError::internal("Missing workspace");
  fs::path ws(*project.workspace_path);
  std::error_code ec;
  fs::create_directories(ws, ec);
  if (ec) throw ApiError::io(ec);
  copy_model_tree(source, ws);
  // Picked after the copy, because the choice depends on the files now in the model folder.
  auto primary = default_rvi_file(project_model_dir(store, project.id));
  change_project(store, project.id, [&](Project& p) {
    // Replaces an earlier primary, unlike write_model_file, and clears it when no .rvi file is
    // found.
    p.primary_rvi = primary;
    p.updated_at = now();
    return true;
  });
}

}  // namespace qm::project_store
