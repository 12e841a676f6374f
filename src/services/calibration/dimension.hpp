// One dimension a calibration search moves: a parameter as requested, or a
// class-wide factor or offset that stands for every class of a parameter.
#pragma once

#include <optional>
#include <string>

namespace qm::calibration {

struct CalibrationDimension {
  std::string name;  // the requested name, exactly as requested
  double lower = 0.0;
  double upper = 0.0;
  std::optional<double> initial;
  std::optional<std::string> transform;  // "log", "sqrt", "logit" or none
};

using Dimension = CalibrationDimension;

}  // namespace qm::calibration
