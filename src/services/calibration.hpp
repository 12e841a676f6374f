// Calibration sessions: the registry of live sessions and their cancel handles.
#pragma once

#include <memory>
#include <string>

#include "util/cancel.hpp"
#include "util/concurrent_map.hpp"

namespace qm {

class CalibrationRegistry {
 public:
  // Live sessions by calibration id.
  ConcurrentMap<std::shared_ptr<CancelHandle>> live;
};

std::shared_ptr<CalibrationRegistry> new_calibration_registry();
// Sets every live calibration's cancel flag and wakes its waiters; removes nothing.
void cancel_all_calibrations(CalibrationRegistry& registry);

}  // namespace qm
