// Each evaluated point of a search, folded into the live session: counters,
// best set, baseline, history entry and message; the save follows off the
// search's road (session_saves.hpp).
#pragma once

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/calibration/dimension.hpp"
#include "services/calibration/trial.hpp"
#include "services/calibration/trial_answer.hpp"

namespace qm::project_store {
class ProjectStore;
}  // namespace qm::project_store

namespace qm {
class CancelHandle;
}  // namespace qm

namespace qm::calibration {

struct LiveSession;

// Folds one finished trial into the session (under its lock). Returns the
// answer the search gets.
TrialAnswer fold_trial(LiveSession& session, const TrialContext& context,
                       const std::vector<CalibrationDimension>& dimensions, const std::vector<double>& values,
                       const TrialOutcome& outcome);

// Runs one trial of the point, folds it in and asks for a save of the
// record (schedule_session_save); a cancelled trial changes nothing.
boost::asio::awaitable<TrialAnswer> record_trial(const TrialContext& context, std::shared_ptr<LiveSession> session,
                                                 std::shared_ptr<const project_store::ProjectStore> store,
                                                 std::shared_ptr<CancelHandle> cancel,
                                                 const std::vector<CalibrationDimension>& dimensions,
                                                 std::vector<double> values);

}  // namespace qm::calibration
