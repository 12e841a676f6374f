/*
 * Finds, lists, stops and deletes calibration sessions, which may exist as a live record in the
 * registry, as a JSON file in a project's folder, or as both. The live copy wins, because the file
 * can lag behind the running task. A stored record that still claims to be active while no live
 * entry exists is reported as interrupted. Live records are read and changed only under their
 * session's mutex, and callers get copies.
 */
#include "services/calibration/store.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "error.hpp"
#include "services/calibration.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qm::calibration {

namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("quillmoor_lib::services::calibration"); }

ApiError not_found() { return ApiError::not_found("Calibration not found"); }

// Called only after live_copy found nothing. It changes the returned copy and leaves the file as
// it is, so the repair is repeated at each read. A finished status is kept.
void repair_interrupted(CalibrationSession& s) {
  if (!is_active_calibration_status(s.status)) return;
  s.status = "interrupted";
  s.message = k_interrupted_message;
}

// What a session file in one project's folder holds: nothing when the file
// cannot be read or belongs to another project.
std::optional<CalibrationSession> read_session_file(const fs::path& file, const std::string& folder_project_id) {
  // An unreadable or absent file is an ordinary miss, which lets locate try one project folder
  // after another. Content that doesn't parse throws instead.
  auto bytes = files::try_read_file(file);
  if (!bytes) return std::nullopt;
  CalibrationSession s;
  try {
    s = read_calibration_session(*bytes);
  } catch (const JsonError& e) {
    throw ApiError::internal("Corrupt calibration session: " + e.text());
  }
  if (s.project_id != folder_project_id) return std::nullopt;
  repair_interrupted(s);
  return s;
}

// The entry is a shared pointer, so the session stays alive during the copy even if another thread
// removes it from the registry.
std::optional<CalibrationSession> live_copy(const CalibrationRegistry& registry, const std::string& id) {
  auto entry = registry.live.get(id);
  if (!entry) return std::nullopt;
  std::lock_guard lock((*entry)->session->mu);
  return (*entry)->session->record;
}

struct Located {
  CalibrationSession session;
  std::optional<fs::path> file;  // where the stored file lies (not for live ones)
};

Located locate(const CalibrationRegistry& registry, const project_store::ProjectStore& store, const std::string& id) {
  // Checked before the id becomes part of a file name. A malformed id gets the same answer as an
  // unknown one.
  if (!is_canonical_uuid_v4(id)) throw not_found();
  if (auto live = live_copy(registry, id)) return {std::move(*live), std::nullopt};
  const std::string name = id + ".json";
  std::error_code ec;
  // The id doesn't tell its project, so each project folder is tried. The folder's name serves as
  // the project id that the record must carry.
  fs::directory_iterator it(store.registry(), ec);
  if (ec) throw ApiError::io(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string project_id = it->path().filename().string();
    fs::path file = it->path() / "calibrations" / name;
    if (auto s = read_session_file(file, project_id)) return {std::move(*s), file};
  }
  throw not_found();
}

}  // namespace

std::string four_decimals(double value) { return fmt::format("{:.4f}", value); }

// Creating a folder that already exists is no error, so listing a project without calibrations
// gives an empty list.
fs::path calibration_sessions_folder(const project_store::ProjectStore& store, const std::string& project_id) {
  fs::path dir = project_store::project_data_dir(store, project_id) / "calibrations";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ApiError::io(ec);
  return dir;
}

LiveCalibrationView live_calibration_view(const CalibrationRegistry& registry, const std::string& calibration_id) {
  LiveCalibrationView view;
  view.calibration_id = calibration_id;
  // When the session isn't live, the view carries the id and no session.
  if (auto entry = registry.live.get(calibration_id)) {
    std::lock_guard lock((*entry)->session->mu);
    view.session = (*entry)->session->record;
  }
  return view;
}

CalibrationSession load_calibration_session(const CalibrationRegistry& registry,
                                            const project_store::ProjectStore& store,
                                            const std::string& calibration_id) {
  return locate(registry, store, calibration_id).session;
}

std::vector<CalibrationSession> list_calibration_sessions(const CalibrationRegistry& registry,
                                                          const project_store::ProjectStore& store,
                                                          const std::string& project_id) {
  fs::path folder = calibration_sessions_folder(store, project_id);
  std::vector<CalibrationSession> sessions;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw ApiError::io(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& file = it->path();
    if (file.extension().string() != ".json") continue;
    const std::string id = file.stem().string();
    if (!is_canonical_uuid_v4(id)) continue;
    // Looked up before the file is read, so a running session shows its current progress and isn't
    // taken for an interrupted one.
    if (auto live = live_copy(registry, id)) {
      sessions.push_back(std::move(*live));
      continue;
    }
    try {
      if (auto s = read_session_file(file, project_id)) sessions.push_back(std::move(*s));
    } catch (const ApiError& e) {
      // One corrupt file costs only its own entry in the list. A direct load of that session still
      // throws.
      logger()->warn("Left calibration session {} out of the list: {}", file.string(), e.text());
    }
  }
  // A failed step ends the walk, and the sessions read up to then are still returned.
  if (ec) logger()->warn("Could not list all of {}: {}", folder.string(), ec.message());
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return sessions;
}

CalibrationSession stop_calibration(const CalibrationRegistry& registry, const project_store::ProjectStore& store,
                                    const std::string& calibration_id) {
  // A malformed id skips the registry and falls through to the load, which throws not found. A
  // session that has already ended is returned as stored, so stopping twice does no harm.
  auto entry = is_canonical_uuid_v4(calibration_id) ? registry.live.get(calibration_id) : std::nullopt;
  if (!entry) return load_calibration_session(registry, store, calibration_id);
  LiveSession& live = *(*entry)->session;
  {
    std::lock_guard lock(live.mu);
    // A session that ended in the meantime keeps its final status.
    if (is_active_calibration_status(live.record.status)) {
      live.record.status = "stopping";
      live.record.message = k_stopping_message;
    }
  }
  (*entry)->cancel->cancel();
  // Locked anew after the cancel, so the returned copy may already show a later status than
  // "stopping".
  std::lock_guard lock(live.mu);
  return live.record;
}

void delete_calibration_session(CalibrationRegistry& registry, const project_store::ProjectStore& store,
                                const std::string& calibration_id) {
  auto record_lock = store.lock_record(calibration_record_lock_key(calibration_id));
  // Located before the registry entry is removed: an unknown id throws with nothing changed, and a
  // live session still supplies the project id needed for the paths below.
  Located found = locate(registry, store, calibration_id);
  if (auto entry = registry.live.remove(calibration_id)) {
    {
      // The deleted mark is set before the cancel, so it is already in place when the cancelled
      // task winds down.
      std::lock_guard lock((*entry)->session->mu);
      (*entry)->session->deleted = true;
    }
    (*entry)->cancel->cancel();
  }
  // A live session was found without a file path, so the path is built from its project id.
  fs::path file = found.file
                      ? *found.file
                      : calibration_sessions_folder(store, found.session.project_id) / (calibration_id + ".json");
  std::error_code ec;
  fs::remove(file, ec);
  files::remove_tree(project_store::run_folder_path(store, found.session.project_id, calibration_id));
}

std::vector<HistoryEntry> calibration_history(const CalibrationRegistry& registry,
                                              const project_store::ProjectStore& store,
                                              const std::string& calibration_id) {
  return load_calibration_session(registry, store, calibration_id).history;
}

}  // namespace qm::calibration
