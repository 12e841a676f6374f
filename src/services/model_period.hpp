// Which period a Raven model simulates and which period its forcing covers,
// read from the model text without running Raven. Both readers are pure:
// they read the text they are given (and, for the forcing span, the files
// that its `:RedirectToFile` lines name) and never write or fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/tabular.hpp"
#include "util/json.hpp"

namespace qm {

namespace model_text {
struct Model;
struct SeriesHeader;
}  // namespace model_text

// The simulation window of a .rvi text as {"start", "end", "duration_days",
// "time_step"}: start and end as "%Y-%m-%d %H:%M:%S", the span and the time
// step in days. The span is `:EndDate` - `:StartDate` (whole seconds) when
// the end is later, else `:Duration`, else 365 days. `:TimeStep` is days or
// hh:mm:ss (anything else counts as 1 day). Commands are matched without
// ASCII case, text after "#" is ignored, a later line replaces an earlier.
// Nothing without a readable `:StartDate`. A span that is not finite is
// written as null, and so is an end that no date-time can hold.
std::optional<Json> parse_rvi_timing(std::string_view rvi_text);

// The first forcing data block of a .rvt text.
struct ForcingSpan {
  std::uint64_t records = 0;
  tabular::CellTimestamp start{};
  // start + records x interval: the moment after the last record.
  tabular::CellTimestamp end{};
  // The target as written on the redirect line of the given text through
  // which the block was reached; none for a block in that text itself.
  std::optional<std::string> file;
};

// The first `:MultiData` / `:Data` block or `:EnsimTimeSeries` table in
// Raven's reading order, observation blocks passed over, read by the
// model-text layer: redirects are followed where they stand, resolved as
// Raven resolves them (from the folder of the model's .rvt, here
// `model_dir`), two levels deep at most, and reading stops at `:End`.
// Only files that resolve (links followed) inside `root` are read: a
// redirect target or table read before the block that leads outside it is
// not read, and its name as written is added to `outside`.
// Nothing when there is no block, when the first block's header cannot be
// read (date, time, step in days or hh:mm:ss, whole record count), when its
// end lies beyond what a date-time can hold, or when a redirect line before
// it names no file.
std::optional<ForcingSpan> first_forcing_block(std::string_view rvt_text, const std::filesystem::path& model_dir,
                                               const std::filesystem::path& root, std::vector<std::string>& outside);
// The span of one series header: its records from its date and time, one
// step apart; nothing when the header is not dated, its step or count do not
// read whole, or its end lies beyond what a date-time can hold.
std::optional<ForcingSpan> series_span(const model_text::SeriesHeader& header);
// The same from a model the layer has read.
std::optional<ForcingSpan> first_forcing_block(const model_text::Model& model, std::vector<std::string>& outside);

}  // namespace qm
