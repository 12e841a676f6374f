/*
 * Runs one trial through run() and folds a missing or NaN objective into a NaN answer plus a
 * failure count.
 */
#include "services/sensitivity/evaluator.hpp"

#include <cmath>
#include <limits>

#include "util/cancel.hpp"

namespace qm::sensitivity {

boost::asio::awaitable<double> TrialEvaluator::evaluate(DesignPoint point) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (cancel_ && cancel_->is_cancelled()) co_return nan;
  ++started_;
  auto trial = run(point);
  std::optional<double> value = co_await std::move(trial);
  // Counts failed trials too, so progress moves on whatever the outcome.
  if (finished_) ++*finished_;
  if (!value || std::isnan(*value)) {
    ++failed_;
    co_return nan;
  }
  co_return *value;
}

}  // namespace qm::sensitivity
