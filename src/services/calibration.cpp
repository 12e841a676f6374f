#include "services/calibration.hpp"

namespace qm {

std::shared_ptr<CalibrationRegistry> new_calibration_registry() { return std::make_shared<CalibrationRegistry>(); }

void cancel_all_calibrations(CalibrationRegistry& registry) {
  for (auto& handle : registry.live.values()) handle->cancel();
}

}  // namespace qm
