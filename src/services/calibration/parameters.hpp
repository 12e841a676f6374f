// Requested parameters turned into search dimensions (a class-wide
// parameter becomes one factor or offset; the checks, the resolution and the
// starting point are declared in services/calibration.hpp), their
// transforms, and points turned back into concrete .rvp values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/calibration.hpp"
#include "util/json.hpp"

namespace qm::calibration {

// The numeric (class, value) cells of a key without Raven's blank marker,
// which stands for "no value" in class tables.
std::vector<std::pair<std::optional<std::string>, double>> present_values(const rvp_params::RvpEditor& editor,
                                                                          std::string_view key);

// 0 none, 1 log, 2 square root, 3 logit.
int parameter_transform(const CalibrationDimension& dimension);
double to_search_scale(int code, double x);
double from_search_scale(int code, double y);
// A dimension's bounds on its search scale (logit bounds held 1e-3 inside
// (0, 1)).
std::pair<double, double> search_scale_bounds(int code, const CalibrationDimension& dimension);

// Concrete .rvp key -> value (null when not finite), in order.
Json expand_parameter_values(const TrialContext& context, const std::vector<CalibrationDimension>& dimensions,
                             const std::vector<double>& values);

}  // namespace qm::calibration
