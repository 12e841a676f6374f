// The background task of one calibration session: the baseline, the
// search, the final record, then the clean-up of its workspace and its
// registry entry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/calibration/algorithm_settings.hpp"
#include "services/calibration/dimension.hpp"
#include "services/calibration/workspace.hpp"

namespace qm::project_store {
class ProjectStore;
}  // namespace qm::project_store

namespace qm {
class CancelHandle;
}  // namespace qm

namespace qm::calibration {

class CalibrationRegistry;
struct LiveSession;

struct SessionHandOver {
  std::string calibration_id;
  std::shared_ptr<LiveSession> session;
  std::shared_ptr<CancelHandle> cancel;
  std::shared_ptr<CalibrationRegistry> registry;
  std::shared_ptr<project_store::ProjectStore> projects;
  std::shared_ptr<TrialContext> context;
  std::vector<CalibrationDimension> dimensions;
  std::vector<double> start;
  std::string algorithm;  // as stored: "DDS", "GA", "OSTRICH-..."
  std::optional<ostrich::OstrichAlgorithm> ostrich_algorithm;
  std::optional<std::string> ostrich_executable;
  AlgorithmSettings settings;
  std::uint32_t max_iterations = 0;
  bool start_is_baseline = false;
};

boost::asio::awaitable<void> run_calibration_session(SessionHandOver h);

// The final status and message of a session whose engine ended (with
// `engine_error` when it failed), written into the record.
void finish_session_record(CalibrationSession& session, const std::optional<std::string>& engine_error, bool cancelled);

}  // namespace qm::calibration
