/*
 * Answers whether a project still has an active session and cancels every session, in both cases
 * by walking the registry's live entries.
 */
#include "services/calibration.hpp"

namespace qm::calibration {

std::shared_ptr<CalibrationRegistry> new_calibration_registry() { return std::make_shared<CalibrationRegistry>(); }

bool CalibrationRegistry::project_has_active_calibration(const std::string& project_id) const {
  for (const auto& c : live.values()) {
    // The status may change meanwhile, so each record is read under its own lock.
    std::lock_guard lock(c->session->mu);
    if (c->session->record.project_id == project_id && is_active_calibration_status(c->session->record.status))
      return true;
  }
  return false;
}

void cancel_all_calibrations(CalibrationRegistry& registry) {
  for (auto& c : registry.live.values()) c->cancel->cancel();
}

}  // namespace qm::calibration
