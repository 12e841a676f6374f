// Calibration sessions: the registry of live sessions and their cancel
// handles, and the process-wide map of running sensitivity analyses.
#pragma once

#include <memory>
#include <string>

#include "util/cancel.hpp"
#include "util/concurrent_map.hpp"

namespace qm {

struct LiveCalibration {
  std::string project_id;
  std::shared_ptr<CancelHandle> cancel;
};

class CalibrationRegistry {
 public:
  // Live sessions by calibration id.
  ConcurrentMap<std::shared_ptr<LiveCalibration>> live;
  bool project_has_running_calibration(const std::string& project_id) const;
};

std::shared_ptr<CalibrationRegistry> new_calibration_registry();
// Sets every live calibration's cancel flag and wakes its waiters; removes nothing.
void cancel_all_calibrations(CalibrationRegistry& registry);

// Running sensitivity analyses, keyed by project id (one per project).
ConcurrentMap<std::shared_ptr<CancelHandle>>& running_sensitivity();
bool project_has_running_sensitivity(const std::string& project_id);

}  // namespace qm
