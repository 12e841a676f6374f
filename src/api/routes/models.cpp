// Model-file rows: list, read, save, upload, validate and delete the files of
// a project's model folder, and the repair of legacy parameter files.
#include <cstdio>
#include <mutex>
#include <string_view>

#include <openssl/evp.h>

#include "api/routes.hpp"
#include "error.hpp"
#include "services/model_files.hpp"
#include "services/model_location.hpp"
#include "services/model_text/encoding.hpp"
#include "services/preflight.hpp"
#include "services/preflight/encoding.hpp"
#include "services/project_store.hpp"
#include "services/project_store/encoding.hpp"
#include "services/rvp_params.hpp"
#include "services/rvp_params/encoding.hpp"
#include "services/text_files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qm::http {

namespace {

Response api_list_model_files(AppState& state, Request& req) {
  return Response::json(project_store::workspace_files_json(
      project_store::list_workspace_files(*state.projects, req.param("project_id"))));
}

// A model file's version as its read answers it (the ETag header): of its
// text, so that two windows, or a window and another program, that changed
// it are told apart from one that only saved it again unchanged. The digest
// is the text's SHA-256, the same in every build, so that an editor left
// open across a restart onto a newer build keeps its version.
std::string model_file_version(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw ApiError::internal("The version of the model file could not be computed.");
  char size[24];
  std::snprintf(size, sizeof size, "%zx", content.size());
  std::string out = "\"" + std::string(size) + "-";
  constexpr char k_hex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    out += k_hex[digest[i] >> 4];
    out += k_hex[digest[i] & 0xF];
  }
  return out + "\"";
}

Response api_read_model_file(AppState& state, Request& req) {
  project_store::ModelFile file =
      project_store::read_model_file(*state.projects, req.param("project_id"), req.param("filename"));
  Response resp = Response::bytes(200, "application/json", project_store::model_file_json_text(file));
  resp.set_header("ETag", model_file_version(file.content));
  return resp;
}

// A save that names the version it was made on (If-Match, the version its
// read answered) is refused when the file changed since, or is gone: the
// change made elsewhere is kept, never silently overwritten. A save without
// it replaces the file whatever it holds.
void require_unchanged_since_read(const project_store::ProjectStore& store, const Request& req) {
  const auto expected = req.header("if-match");
  if (!expected || text::trim_white_space(*expected) == "*") return;
  const std::string& name = req.param("filename");
  project_store::load_project(store, req.param("project_id"));  // a removed project is not found
  std::optional<std::string> current;
  try {
    current = model_file_version(project_store::read_model_file(store, req.param("project_id"), name).content);
  } catch (const ApiError& e) {
    if (e.kind() != ApiError::Kind::NotFound) throw;
  }
  if (current && *current == text::trim_white_space(*expected)) return;
  // The interface keeps the refused text as a draft and offers these two choices beside it.
  const std::string what = current ? " was changed" : " was removed";
  const std::string choice =
      current ? " Your edit is kept as a draft: reload the text on disk, or overwrite the file with your draft."
              : " Your edit is kept as a draft.";
  throw ApiError::conflict(name + what +
                           " since you opened it (in another window, or by another program), so your save was "
                           "refused and that change is kept." +
                           choice);
}

Response api_save_model_file(AppState& state, Request& req) {
  std::string content = read_json_record(req, [](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, "SaveFileBody", &parsed);
    std::string c = r.required_string("content");
    r.finish();
    return c;
  });
  require_model_text_size(req.param("filename"), content.size());
  std::lock_guard lock(state.model_file_lock->mutex);
  require_unchanged_since_read(*state.projects, req);
  project_store::ModelFile saved =
      project_store::write_model_file(*state.projects, req.param("project_id"), req.param("filename"), content);
  Response resp = Response::json(project_store::model_file_json(saved));
  resp.set_header("ETag", model_file_version(saved.content));
  return resp;
}

Response api_delete_model_file(AppState& state, Request& req) {
  std::lock_guard lock(state.model_file_lock->mutex);
  project_store::delete_model_file(*state.projects, req.param("project_id"), req.param("filename"));
  return Response::empty(204);
}

// What one upload part replaces, kept to undo the upload when a later part
// cannot be written.
struct UploadTarget {
  std::string name;
  std::filesystem::path path;
  std::string relative;                            // as the project record names model files
  bool first = true;                               // the first part naming this file
  std::optional<std::string> previous;             // its bytes before; none: a new file
  std::vector<std::filesystem::path> new_folders;  // folders the write creates, outermost first
};

// Checks that a part can be written where its name points, without writing
// anything: BadRequest for names the model folder cannot take.
UploadTarget check_upload_target(const std::filesystem::path& model_dir, const std::string& name) {
  namespace fs = std::filesystem;
  UploadTarget t;
  t.name = name;
  t.path = project_store::resolve_model_file(model_dir, name);  // BadRequest "Invalid filename"
  t.relative = text::to_valid_utf8(t.path.lexically_relative(model_dir).generic_string());
  std::error_code ec;
  auto st = fs::status(t.path, ec);
  if (st.type() == fs::file_type::directory)
    throw ApiError::bad_request("Cannot upload " + name + ": a folder of that name is in the model folder");
  for (fs::path parent = t.path.parent_path(); parent != model_dir && parent.has_relative_path();
       parent = parent.parent_path()) {
    auto pst = fs::status(parent, ec);
    if (pst.type() == fs::file_type::not_found) {
      t.new_folders.insert(t.new_folders.begin(), parent);
    } else if (pst.type() != fs::file_type::directory) {
      throw ApiError::bad_request("Cannot upload " + name + ": " +
                                  text::to_valid_utf8(parent.lexically_relative(model_dir).generic_string()) +
                                  " is not a folder");
    }
  }
  if (st.type() != fs::file_type::not_found) t.previous = read_file_or_io_error(t.path);
  return t;
}

// Puts the model folder back as it was before the parts in `targets` were
// written; a step that fails is logged and the others still run.
void undo_upload(const project_store::ProjectStore& store, const std::string& project_id,
                 const std::vector<UploadTarget>& targets) {
  auto logger = log::get("quillmoor_lib::api::models");
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    if (!it->first) continue;
    try {
      if (it->previous)
        project_store::write_model_file(store, project_id, it->name, *it->previous);
      else
        project_store::delete_model_file(store, project_id, it->name);
      for (auto f = it->new_folders.rbegin(); f != it->new_folders.rend(); ++f) {
        std::error_code ec;
        std::filesystem::remove(*f, ec);  // only when empty
      }
    } catch (const std::exception& e) {
      logger->warn("could not undo the upload of {}: {}", it->name, e.what());
    }
  }
}

// Every part is checked before any is written, so a refused upload changes
// nothing in the model folder; a write that still fails midway is undone, so
// the upload lands whole or not at all.
Response api_upload_model_files(AppState& state, Request& req) {
  if (!is_multipart_with_boundary(req))
    throw ApiError::refused(400, "Invalid `boundary` for `multipart/form-data` request");
  std::vector<FormPart> parts;
  try {
    parts = parse_multipart(req);
  } catch (const std::exception&) {
    throw ApiError::bad_request("Error parsing `multipart/form-data` request");
  }
  if (parts.empty()) throw ApiError::bad_request("No files found in upload");

  const project_store::ProjectStore& store = *state.projects;
  const std::string& project_id = req.param("project_id");
  std::filesystem::path model_dir = project_store::project_model_dir(store, project_id);
  std::vector<UploadTarget> targets;
  for (const auto& part : parts) {
    std::string name = part.filename && !part.filename->empty() ? *part.filename : "upload.bin";
    UploadTarget t = check_upload_target(model_dir, name);
    require_model_text(name, part.data);
    for (const auto& earlier : targets)
      if (earlier.path == t.path) t.first = false;
    targets.push_back(std::move(t));
  }
  std::lock_guard lock(state.model_file_lock->mutex);
  const bool had_primary = project_store::load_project(store, project_id).primary_rvi.has_value();
  std::vector<project_store::ModelFile> files;
  std::size_t i = 0;
  try {
    for (; i < parts.size(); ++i)
      files.push_back(project_store::write_model_file(store, project_id, targets[i].name, parts[i].data));
  } catch (...) {
    std::vector<UploadTarget> touched(std::make_move_iterator(targets.begin()),
                                      std::make_move_iterator(targets.begin() + static_cast<std::ptrdiff_t>(i + 1)));
    undo_upload(store, project_id, touched);
    if (!had_primary) {
      // A .rvi of this upload may have become the primary one: it is gone again.
      try {
        project_store::change_project(store, project_id, [&](project_store::Project& p) {
          if (!p.primary_rvi) return false;
          for (const auto& t : touched)
            if (!t.previous && t.relative == *p.primary_rvi) {
              p.primary_rvi.reset();
              return true;
            }
          return false;
        });
      } catch (const std::exception& e) {
        log::get("quillmoor_lib::api::models")->warn("could not undo the primary .rvi of an upload: {}", e.what());
      }
    }
    throw;
  }
  return Response::json(project_store::model_upload_json(files));
}

Response api_validate_model_file(AppState& state, Request& req) {
  const std::string& filename = req.param("filename");
  project_store::ModelFile file = project_store::read_model_file(*state.projects, req.param("project_id"), filename);
  return Response::json(preflight::model_file_check_json(preflight::validate_model_file_text(filename, file.content)));
}

// The model's facts as Raven reads its files: the .rvi's own .rvh (the
// stem's, or the one :rvh_Filename names) and every .rvh it redirects to,
// and what could not be read.
Response api_model_facts(AppState& state, Request& req) {
  ModelLocation location = locate_model(*state.projects, req.param("project_id"));
  if (!location.stem) throw ApiError::not_found("The project has no primary .rvi");
  auto model = model_text::read_model(location.model_dir, *location.stem, location.workspace);
  return Response::bytes(200, "application/json", model_text::model_facts_text(*model));
}

Response api_repair_rvp_visual_format(AppState& state, Request& req) {
  std::lock_guard lock(state.model_file_lock->mutex);
  return Response::json(rvp_params::rvp_visual_repair_json(
      rvp_params::repair_rvp_visual_format(*state.projects, req.param("project_id"))));
}

}  // namespace

void register_models(Router& r) {
  r.get("/api/models/{project_id}/files", api_list_model_files);
  r.get("/api/models/{project_id}/files/{filename}", api_read_model_file);
  // A file the editor can open can be saved: the body carries up to the read limit of text, escaped.
  r.post("/api/models/{project_id}/files/{filename}", api_save_model_file, k_model_file_save_body_limit);
  r.del("/api/models/{project_id}/files/{filename}", api_delete_model_file);
  r.post("/api/models/{project_id}/upload", api_upload_model_files);
  r.post("/api/models/{project_id}/validate/{filename}", api_validate_model_file);
  r.get("/api/models/{project_id}/facts", api_model_facts);
  r.post("/api/models/{project_id}/repair-rvp-visual-format", api_repair_rvp_visual_format);
}
}  // namespace qm::http
