// Results and diagnostics: what a Raven run wrote, read and scored at each
// request. Series reading is in services/hydrograph_csv.hpp and the fit
// metrics with the shared scoring pairs in services/fit_metrics.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace qm::results {

// Summary of Raven_errors.txt text: {"severity", "source": "raven_errors",
// "message", "file", "preview" (5), "entries" (1000), "counts"}. Nothing when
// the text holds no error, warning, advisory or other message line.
// "**[PREVIOUS WARNING REPEATED n TIMES]**" lines are not messages.
std::optional<Json> parse_raven_errors(std::string_view text, const std::string& file_label);

// True when the text's last message line is "SIMULATION COMPLETE" (the run
// finished; Raven exits 0 on input errors too).
bool raven_errors_complete(std::string_view text);

}  // namespace qm::results
