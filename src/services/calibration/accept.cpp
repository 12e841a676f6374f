/*
 * Copies a finished session's best parameters into the project's .rvp file and marks the session
 * as applied. The record lock spans the whole operation, while the model-file lock is taken inside
 * it just for the read, backup and write of the .rvp. The session is updated after that, first in
 * the registry when it is live and then on disk, so a failed model write leaves it unmarked.
 */
#include "services/calibration/accept.hpp"

#include <system_error>

#include "error.hpp"
#include "services/app_state.hpp"
#include "services/calibration/store.hpp"
#include "services/project_store.hpp"
#include "services/rvp_params.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::calibration {

namespace fs = std::filesystem;

fs::path backup_file_path(const fs::path& folder, const std::string& name) {
  const Timestamp t = now();
  std::string stamp = format_utc(t, "%Y%m%d-%H%M%S");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // Pads the milliseconds to three digits so that names sort by time: 7 becomes "007" and 42
  // becomes "042".
  stamp += "-" + std::string(ms < 100 ? (ms < 10 ? "00" : "0") : "") + std::to_string(ms);
  fs::path candidate = folder / (name + "." + stamp + ".bak");
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a taken name.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = folder / (name + "." + stamp + "-" + std::to_string(n) + ".bak");
  return candidate;
}

AppliedParameters apply_best_parameters(CalibrationRegistry& registry, const project_store::ProjectStore& store,
                                        ModelFileLock& lock, const std::string& calibration_id) {
  // Load, change and save as one step against a delete or a second apply.
  auto record_lock = store.lock_record(calibration_record_lock_key(calibration_id));
  CalibrationSession session = load_calibration_session(registry, store, calibration_id);
  // The whole record is written back below, which would overwrite whatever a running search had
  // added since it was loaded.
  if (is_active_calibration_status(session.status))
    throw ApiError::bad_request("Wait for the calibration to finish or stop it before applying parameters.");
  if (session.best_parameters.empty()) throw ApiError::bad_request("No best parameters available to apply");
  fs::path model_dir = project_store::project_model_dir(store, session.project_id);
  project_store::Project project = project_store::load_project(store, session.project_id);
  auto rvp = project.primary_rvi ? rvp_params::find_rvp_file(model_dir, std::string_view(*project.primary_rvi))
                                 : rvp_params::find_rvp_file(model_dir);
  if (!rvp) throw ApiError::not_found("No .rvp file found for this project");
  const std::string file_name = rvp->filename().string();
  // A name that is not valid UTF-8 cannot go into the message or the backup's name, so "rvp" and
  // "model.rvp" stand in for it.
  const bool utf8 = !file_name.empty() && text::is_valid_utf8(file_name);
  const std::string label = utf8 ? file_name : "rvp";

  std::size_t changed = 0;
  std::optional<fs::path> backup;
  {
    std::lock_guard guard(lock.mutex);
    rvp_params::RvpDocument doc = rvp_params::load_rvp_document(*rvp);
    changed = rvp_params::write_parameter_values(doc, session.best_parameters);
    // When nothing changed, neither a backup nor a new .rvp is written, yet the session is still
    // marked as applied.
    if (changed > 0) {
      fs::path backups = project_store::project_data_dir(store, session.project_id) / "backups";
      std::error_code ec;
      fs::create_directories(backups, ec);
      if (ec) throw ApiError::io(ec);
      backup = backup_file_path(backups, utf8 ? file_name : "model.rvp");
      // The backup must come before the save: if the copy throws, the project's .rvp is still
      // untouched.
      files::copy_file_atomically(*rvp, *backup);
      rvp_params::save_rvp_document(doc);
    }
  }

  session.parameters_applied = true;
  session.updated_at = now();
  session.rvp_file = text::to_valid_utf8(file_name);
  // Loading prefers the live copy to the stored file, so without this later reads would miss the
  // applied flag.
  if (auto entry = registry.live.get(calibration_id)) {
    std::lock_guard g((*entry)->session->mu);
    (*entry)->session->record = session;
  }
  save_calibration_session(store, session);

  AppliedParameters out;
  out.path = text::to_valid_utf8(rvp->string());
  if (backup) out.backup_path = text::to_valid_utf8(backup->string());
  out.values_changed = changed;
  out.message = changed > 0 ? "Updated " + std::to_string(changed) + " value(s) in " + label + ". Backup saved."
                            : "No changes: " + label + " already has these values.";
  return out;
}

}  // namespace qm::calibration
