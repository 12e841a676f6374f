// The Ostrich engine of a calibration session: Ostrich chooses the points,
// the session evaluates each one through the same recording as the built-in
// searches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/calibration/dimension.hpp"
#include "services/calibration/trial_answer.hpp"
#include "util/cancel.hpp"
#include "util/json.hpp"

namespace qm::calibration {

struct OstrichRun {                    // what the loop needs from the session task
  std::filesystem::path work_folder;   // recreated by the loop
  std::string algorithm;               // the Ostrich algorithm name chosen
  std::vector<Dimension> dimensions;   // name, lower, upper, transform
  std::vector<double> starting_point;  // model units, clamped
  std::uint64_t max_iterations;
  Json algorithm_settings;  // effective settings
  std::string ostrich_executable;
  std::shared_ptr<CancelHandle> cancel;
  // the loop writes "seed" and "ostrich_version" into the session's algorithm_settings through this
  std::function<void(const std::string& key, Json value)> set_setting;
};

boost::asio::awaitable<void> run_ostrich_search(OstrichRun run, EvaluatePoint evaluate);  // throws ApiError

}  // namespace qm::calibration
