// Helpers shared by the results implementation files.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "services/model_location.hpp"
#include "services/results/fit_metrics.hpp"
#include "services/results/hydrographs.hpp"
#include "services/text_files.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace qm::project_store {
class ProjectStore;
}

namespace qm::files {
template <class T>
class StampedCache;
}

namespace qm::results {

// Files larger than this are not returned inside the JSON preview.
inline constexpr std::uintmax_t k_preview_limit = 64ull * 1024 * 1024;

struct PairPerformance;
// "<observed> vs <simulated>", the label of a scored pair.
std::string pair_label(const PairPerformance& pair);

// Fixed-point text ("%.Nf") of a number.
std::string fixed(double value, int digits);

// Exceedance probabilities and the flows sorted from the largest.
std::pair<std::vector<double>, std::vector<double>> flow_duration_points(std::vector<double> values);

}  // namespace qm::results

namespace qm::results::detail {

using qm::text::lower_ascii;
using qm::text::upper_ascii;

// Calls f(line) for each line ("\n" ends a line; a "\r" before it is dropped;
// a text ending in "\n" has no empty last line).
template <class F>
void for_each_line(std::string_view text, F&& f) {
  qm::text::for_each_line(text, std::forward<F>(f), qm::text::EmptyLastLine::dropped);
}

inline Json num_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
inline Json opt_num(const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(nullptr); }

// Text of a file name, invalid UTF-8 replaced.
std::string name_text(const std::filesystem::path& p);
bool is_regular(const std::filesystem::path& p);
// The entries of a folder (none when it cannot be read).
std::vector<std::filesystem::path> list_names(const std::filesystem::path& dir);

// Model facts for scoring (subbasins, observation weights); empty when the
// project has no readable model.
ScoringContext project_scoring_context(const ModelLocation& model);

// The folder a run's output is read from: the output folder when it exists,
// else the workspace.
std::filesystem::path run_output_dir(const ModelLocation& model);

// The series project_hydrographs gives, shared with the kept series of an
// unchanged hydrograph file (no copy).
// When the run's file is a .tb0, `tb0_label` gets the label its series are
// kept under (kept_tb0).
std::shared_ptr<const SeriesList> project_series(const ModelLocation& model, std::string* tb0_label = nullptr);
// The same read from `output_dir` (the model's run_output_dir); `file` gets
// the hydrograph file read (none when there is none).
std::shared_ptr<const SeriesList> project_series_in(const ModelLocation& model, const std::filesystem::path& output_dir,
                                                    std::string* tb0_label, std::optional<std::filesystem::path>* file);

// The file read a block at a time (its text never held whole), as
// read_hydrograph_csv reads files too large to hold.
SeriesList read_hydrograph_csv_in_blocks(const std::filesystem::path& path);
// The text of series_list_json_text(list), shared, in a buffer given back
// for later answers when its last holder drops it.
std::shared_ptr<const std::string> series_list_json_answer(const SeriesList& list);

// The output folder a client lists or reads from: the run's output folder,
// links followed, when it lies inside the workspace (else BadRequest).
std::filesystem::path served_output_dir(const ModelLocation& model);
// An entry of the output folder that the output routes show: a regular file
// (links followed) that lies inside the folder, so a link to a file elsewhere
// is never listed, previewed or downloaded.
bool is_served_output_entry(const std::filesystem::path& dir, const std::filesystem::directory_entry& entry);

// The source label of a CSV read from `path`: its file name, or
// "Hydrographs.csv" when it has none that is UTF-8.
std::string csv_source_label(const std::filesystem::path& path);
// The series kept of the run's hydrograph files and of the observed CSVs
// read, by file stamp.
files::StampedCache<SeriesList>& kept_series_files();
// Waits for the answers of the run output in `dir` while they are being
// built (warm_run_answers).
void join_run_warm_up(const std::filesystem::path& dir);
// Waits for the water balance answer of the run output in `dir` while it is
// being built (warm_run_answers, beside the hydrographs answer).
void join_water_balance_warm_up(const std::filesystem::path& dir);
// Drops the water balance read and answers kept of the files in `dir`.
void forget_water_balance_in(const std::filesystem::path& dir);
// Drops the series catalogue answers kept of the files in `dir`.
void forget_series_catalogues_in(const std::filesystem::path& dir);

// Numbers of a series (missing values dropped).
std::vector<double> numbers_of(const HydrographSeries& s, std::size_t skip_first_rows = 0);

}  // namespace qm::results::detail
