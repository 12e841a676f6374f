// The model's :EvaluationPeriod lines.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/model_location.hpp"

namespace qm::results {

struct EvaluationPeriod {
  std::string name;
  std::chrono::year_month_day start;
  std::chrono::year_month_day end;
  // Optional condition on the observed value: IS_GREATER_THAN / IS_LESS_THAN
  // a threshold that, as in Raven, is a fraction (0..1, clamped) of the
  // period's observations sorted by size, not a flow.
  std::optional<std::string> condition;
  double threshold = 0;
  // Raven's rule: start 00:00 < time <= end 00:00.
  bool contains_time(std::chrono::sys_time<std::chrono::nanoseconds> t) const;
  // The flow the condition compares with, from every observation inside the
  // period (also those the weights leave out): Raven's sorted value at
  // floor(threshold * n), one place lower for IS_LESS_THAN; 0 with fewer than
  // two observations.
  double condition_flow(std::vector<double> observed_in_period) const;
  // Whether an observation passes the condition: IS_GREATER_THAN keeps flows
  // at or above `flow`, IS_LESS_THAN flows at or below it.
  bool accepts_observed(double value, double flow) const;
};
std::optional<EvaluationPeriod> parse_evaluation_period(std::string_view line);
// The periods of the primary .rvi (none without one).
std::vector<EvaluationPeriod> read_evaluation_periods(const ModelLocation& model);

}  // namespace qm::results
