// Starting a sensitivity analysis (start_sensitivity_analysis, declared in
// services/sensitivity.hpp): the request's checks in order, the scratch copy
// of the model, and the analysis run as a task of its own that the start
// request awaits; the run counts of the methods.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/sensitivity.hpp"
#include "services/sensitivity/designs.hpp"

namespace qm::sensitivity {

// "nominal_range" for none and the aliases oat, nominal and one_at_a_time;
// otherwise the method in lower case.
std::string sensitivity_method_key(const std::optional<std::string>& method);
// The Raven runs the method's design makes for k parameters, the figure the
// run limit checks; none for an unknown method.
std::optional<std::uint64_t> sensitivity_run_count(const std::string& method_key, const SensitivityRequest& request,
                                                   std::size_t k);

// The same count as the progress' planned runs; 0 for an unknown method.
std::uint64_t sensitivity_trial_count(const std::string& method_key, const SensitivityRequest& request, std::size_t k);

}  // namespace qm::sensitivity
