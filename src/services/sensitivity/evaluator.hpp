// What the analysis asks of its trials: one objective value per point, NaN
// when the trial produced none, with the counts of started and failed
// trials. After a cancel every point answers NaN at once, without a trial
// and without counting. The Raven trials (trial.hpp) and the pure functions
// of the tests and benchmarks implement run().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "services/sensitivity/designs.hpp"

namespace qm {
class CancelHandle;
}

namespace qm::sensitivity {

class TrialEvaluator {
 public:
  explicit TrialEvaluator(std::shared_ptr<CancelHandle> cancel) : cancel_(std::move(cancel)) {}
  virtual ~TrialEvaluator() = default;
  TrialEvaluator(const TrialEvaluator&) = delete;
  TrialEvaluator& operator=(const TrialEvaluator&) = delete;

  boost::asio::awaitable<double> evaluate(DesignPoint point);

  // A counter raised once per finished trial (the analysis' progress).
  void count_finished_into(std::atomic<std::uint64_t>* counter) { finished_ = counter; }
  std::uint32_t trials_started() const { return started_; }
  std::uint32_t trials_failed() const { return failed_; }
  const std::shared_ptr<CancelHandle>& cancel() const { return cancel_; }

 protected:
  // One trial; none when it produced no objective (also when cancelled).
  virtual boost::asio::awaitable<std::optional<double>> run(const DesignPoint& point) = 0;

 private:
  std::shared_ptr<CancelHandle> cancel_;
  std::uint32_t started_ = 0;
  std::uint32_t failed_ = 0;
  std::atomic<std::uint64_t>* finished_ = nullptr;
};

}  // namespace qm::sensitivity
