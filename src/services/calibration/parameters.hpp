// Requested parameters turned into search dimensions (a class-wide
// parameter becomes one factor or offset), their transforms, the starting
// point, and points turned back into concrete .rvp values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/calibration/dimension.hpp"
#include "services/calibration/records.hpp"
#include "services/calibration/workspace.hpp"
#include "util/json.hpp"

namespace qm {
class ProjectStore;
}

namespace qm::calibration {

// The numeric (class, value) cells of a key without Raven's blank marker,
// which stands for "no value" in class tables.
std::vector<std::pair<std::optional<std::string>, double>> present_values(const RvpEditor& editor,
                                                                          std::string_view key);

// Throws ApiError::bad_request "Not found in <rvp_file>: a, b" naming the
// requested parameters without a numeric cell (other than blanks) in the
// copied .rvp.
void check_parameters_in_rvp(const TrialContext& context, const std::vector<CalibParam>& requested);

struct ResolvedParameters {
  std::vector<CalibrationDimension> dimensions;  // in request order
  Json parameter_modes = Json::object();
};
// Fills context.class_expansions for the class-wide parameters.
ResolvedParameters resolve_calibration_parameters(TrialContext& context, const std::vector<CalibParam>& requested);

// Initial value, else the .rvp's value, else the middle; clamped.
std::vector<double> initial_parameter_values(const TrialContext& context,
                                             const std::vector<CalibrationDimension>& dimensions);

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

// The calibratable parameter groups of a project's .rvp.
Json list_calibration_parameters(const ProjectStore& store, const std::string& project_id);

}  // namespace qm::calibration
