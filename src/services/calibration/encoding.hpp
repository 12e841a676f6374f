// The JSON of the calibration area's answers: the one place that turns the
// typed calibration answers into what clients read (the stored form of a
// session file is the records').
#pragma once

#include <string>
#include <vector>

#include "services/calibration.hpp"
#include "util/json.hpp"

namespace qm::calibration {

// The view of one record: 28 keys in a fixed order (the status answer, and
// each message of the live status channel).
Json calibration_session_view_json(const CalibrationSession& session);
// The live session's view, or {"calibration_id", "status": "starting"}.
Json live_calibration_view_json(const LiveCalibrationView& view);
// {"sessions": [view + "history_length"]}.
Json calibration_sessions_json(const std::vector<CalibrationSession>& sessions);
// {"history": [...]}.
Json calibration_history_json(const std::vector<HistoryEntry>& history);
// {"applied", "path", "backup_path", "values_changed", "message"}.
Json applied_parameters_json(const AppliedParameters& applied);
// {"pairs", "default_pair_id", "unpaired_observations", "message"}.
Json observation_pairs_json(const ObservationPairs& pairs);
// The default pair's summary, or {"available": false, "count": 0, "message"}.
Json observed_data_preview_json(const ObservedDataPreview& preview);
// [{name, table, current_value, ...}...] of the calibratable parameters.
Json calibration_parameters_json(const std::vector<rvp_params::ParameterGroupEntry>& entries);
// The live status channel's message for an unknown session.
Json calibration_not_found_json();

}  // namespace qm::calibration
