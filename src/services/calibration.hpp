// Calibration sessions: the registry of live sessions, each with its record
// behind a lock and its cancel handle. The rest of calibration lives in
// services/calibration/: records, parameters, trial workspace and runs,
// recording, searches, the session task, the store, starting and accepting.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "services/calibration/records.hpp"
#include "util/cancel.hpp"
#include "util/concurrent_map.hpp"

namespace qm {

// The live record of one session. Every reader and writer holds `mu`.
struct LiveSession {
  std::mutex mu;
  calibration::CalibrationSession record;
  // Set when the session was deleted while it ran: nothing saves it again.
  bool deleted = false;
  // The record's saves (calibration/session_saves.hpp), under `mu`: a save
  // step is waiting; when the last save took its copy; the final record is
  // saved, and no later step writes again.
  bool save_scheduled = false;
  std::chrono::steady_clock::time_point last_save{};
  bool final_saved = false;
  // Held across one save's copy and write, on the blocking pool only, so
  // that saves reach the file in the order their copies were taken.
  std::mutex save_mu;
};

struct LiveCalibration {
  std::shared_ptr<LiveSession> session;
  std::shared_ptr<CancelHandle> cancel;
};

class CalibrationRegistry {
 public:
  // Live sessions by calibration id.
  ConcurrentMap<std::shared_ptr<LiveCalibration>> live;
  // True while a live session of the project is running, starting or stopping.
  bool project_has_active_calibration(const std::string& project_id) const;
};

std::shared_ptr<CalibrationRegistry> new_calibration_registry();
// Sets every live calibration's cancel flag and wakes its waiters; removes nothing.
void cancel_all_calibrations(CalibrationRegistry& registry);

}  // namespace qm
