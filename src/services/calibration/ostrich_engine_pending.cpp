// Stands in for the Ostrich engine until it is built.
#include "services/calibration/ostrich_engine.hpp"

#include "error.hpp"

namespace qm::calibration {

boost::asio::awaitable<void> run_ostrich_search(OstrichRun, EvaluatePoint) {
  throw ApiError::bad_request("Ostrich searches are not available yet.");
  co_return;
}

}  // namespace qm::calibration
