// What the files of the data pipeline share.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/data_pipeline.hpp"

namespace qm::data_pipeline {

// "%Y-%m-%d<separator>%H:%M:%S", the fraction of a second dropped.
std::string format_full_time(CellTimestamp ts, char separator = ' ');
// The points in time order with repeated times made one (the later wins);
// `duplicates` gets the number of points dropped.
std::vector<DatedValue> collapse_points(const std::vector<DatedValue>& values, std::size_t* duplicates);
// From the earliest to the latest point of any forcing series.
std::optional<std::pair<CellTimestamp, CellTimestamp>> forcing_span(const NormalizedDataset& dataset);

// Whole seconds from `a` to `b` (the fractions dropped), safe for spans a
// nanosecond count cannot hold.
long long seconds_between(CellTimestamp a, CellTimestamp b);
// Whether `t` lies a whole number of `step_s` steps from `first`.
bool on_grid(CellTimestamp first, CellTimestamp t, long long step_s);

// A number in the shortest form that reads back the same, never with an
// exponent ("0", "45.5", "-75").
std::string plain_number(double value);

// The text of a file, empty when it does not exist; ApiError::io otherwise.
std::string read_text_or_empty(const fs::path& path);
// write_file_atomically with its failure as ApiError::io.
void write_atomically(const fs::path& path, std::string_view bytes);

// Where a file of the model folder is read and written: the file itself,
// or, when it is a link, the file behind it, which must lie inside one of
// `roots` (the project's folders); BadRequest when it leads outside. A
// write then keeps the link instead of replacing it with a file.
fs::path model_file_target(const fs::path& path, const std::vector<fs::path>& roots);

// The observation type Raven reads a water level as: the stage of a
// reservoir (Raven takes no plain "STAGE" observation).
inline constexpr const char* k_reservoir_stage = "RESERVOIR_STAGE";
// Why observations cannot be written for subbasin `basin`: the model's
// .rvh, read as Raven reads it, lists subbasins and `basin` is not one.
std::optional<std::string> missing_subbasin_refusal(const fs::path& model_dir, const std::string& main_rvt,
                                                    long long basin, const std::vector<fs::path>& roots);
// Why a water-level series cannot be an observation of subbasin `basin`:
// the model's .rvh (or a file it redirects to, read only where it resolves
// inside `roots`) gives the subbasin no :Reservoir. Nothing when it can.
std::optional<std::string> reservoir_stage_refusal(const fs::path& model_dir, const std::string& main_rvt,
                                                   long long basin, const std::vector<fs::path>& roots);

// The name of the project's main .rvt: its model's stem with ".rvt", or
// "model.rvt" when the project has no model.
std::string main_rvt_name(const project_store::ProjectStore& store, const std::string& project_id);

// The last component of a file name ("/" or "\\" separated).
std::string last_component(std::string_view name);
// The name's last component without its last extension; a leading dot begins
// no extension.
std::string stem_of(std::string_view name);

// "\r\n" when the text's first line break is one, else "\n".
std::string line_ending_of(std::string_view text);
// The part of a line before '#', trimmed.
std::string_view strip_comment(std::string_view line);

}  // namespace qm::data_pipeline
