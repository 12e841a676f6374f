// What a search gets back for one point it hands over: the trial was
// stopped by the calibration's cancel (nothing recorded), it failed (recorded
// as failed, no score), or it scored (larger is better). The built-in
// searches and the Ostrich loop evaluate every point through one of these.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <limits>
#include <vector>

namespace qm::calibration {

struct TrialAnswer {
  enum class Kind { cancelled, no_score, score };
  Kind kind = Kind::no_score;
  double score = std::numeric_limits<double>::quiet_NaN();

  static TrialAnswer cancelled() { return {Kind::cancelled}; }
  static TrialAnswer no_score() { return {Kind::no_score}; }
  static TrialAnswer scored(double s) { return {Kind::score, s}; }
};

// Runs, records and scores one point given in model units, one value per
// dimension in dimension order.
using EvaluatePoint = std::function<boost::asio::awaitable<TrialAnswer>(const std::vector<double>& point)>;

}  // namespace qm::calibration
