// Results and diagnostics: what a Raven run wrote, read and scored at each
// request, and the score stored with a finished run. Series reading is in
// services/results/hydrographs.hpp and the fit metrics with the shared
// scoring pairs in services/results/fit_metrics.hpp; the JSON form of the
// values is made in services/results/encoding.cpp.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <vector>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/results/fit_metrics.hpp"
#include "services/results/hydrographs.hpp"
#include "util/json.hpp"

namespace qm::results {

struct RavenMessage {
  std::string severity;  // "error", "warning", "advisory" or "unknown"
  std::string message;
};
// Summary of Raven_errors.txt text.
struct RavenErrorsSummary {
  std::string severity;  // "error", "warning" or "info"
  std::string message;   // "<file>: 1 error, 2 warnings"
  std::string file;
  std::vector<RavenMessage> preview;  // the first 5 messages
  std::vector<RavenMessage> entries;  // the first 1000
  std::size_t errors = 0, warnings = 0, advisories = 0, debug = 0;
};
// Nothing when the text holds no error, warning, advisory or other message
// line. "**[PREVIOUS WARNING REPEATED n TIMES]**" lines are not messages.
std::optional<RavenErrorsSummary> parse_raven_errors(std::string_view text, const std::string& file_label);
// {"severity", "source": "raven_errors", "message", "file", "preview",
// "entries", "counts"}.
Json to_json(const RavenErrorsSummary& summary);

// True when the text's last message line is "SIMULATION COMPLETE" (the run
// finished; Raven exits 0 on input errors too).
bool raven_errors_complete(std::string_view text);

}  // namespace qm::results

// Everything below reads a project's folders at each call.
namespace qm {
class ProjectStore;
class ExecutionService;
}  // namespace qm

namespace qm::results {

// --- Series of the latest run -------------------------------------------------

// Hydrographs.csv (and its usual variants), else the first *hydrograph*.csv,
// preferring names ending in "hydrographs.csv"; else an EnSim *Hydrographs.tb0.
std::optional<fs::path> find_hydrograph_file(const fs::path& output_dir);
// What a run's EnSim table leaves out and its model says: the subbasins of
// the .rvh (names, gauged flags) and the flow observations of the .rvt.
struct HydrographModel {
  std::vector<Subbasin> subbasins;
  std::map<std::string, ObservedFlow> observations;
  // Reads <stem>.rvh and <stem>.rvt (with their redirects); never fails.
  static HydrographModel read(const fs::path& model_dir, std::string_view stem);
};
// Parses the text of a Hydrographs.tb0 into the series its Hydrographs.csv
// twin gives: same names, kinds, dates and values when the model is given
// (without it the columns keep the table's names and no observed series is
// added). The source label is `source`.
SeriesList parse_tb0(std::string_view text, const std::string& source, const HydrographModel* model);
// Reads a hydrograph file, CSV or EnSim .tb0 (read with the model when given).
SeriesList read_hydrograph_file(const fs::path& path, const HydrographModel* model = nullptr);
// Series of the run, with the model folder's observed CSV in front when the
// output has no observed column.
SeriesList project_hydrographs(const ProjectStore& store, const std::string& project_id);

// --- Pairing --------------------------------------------------------------------

std::string pairing_key(std::string_view column);
std::vector<std::string> list_simulated_columns(const SeriesList& list);

struct PairOverride {
  std::string simulated_column;
  std::optional<std::string> observed_label;  // absent in older files
};
using PairOverrides = std::map<std::string, PairOverride>;

struct PairChoice {
  std::size_t ordinal = 0;
  std::string pair_id;
  const HydrographSeries* observed = nullptr;
  const HydrographSeries* simulated = nullptr;  // null: unpaired
  std::string source = "auto";                  // "override" or "auto"
};
// One choice per observed series. An override applies only while its
// observed name (when stored) still names this pair's observed series.
std::vector<PairChoice> pair_observed_series(const SeriesList& list, const PairOverrides& overrides);
// The first pair with at least one scoring point (null pair when none).
std::optional<PairChoice> default_pair(const SeriesList& list, const PairOverrides& overrides,
                                       const ScoringContext* context);

std::optional<fs::path> find_diagnostics_file(const fs::path& output_dir);
bool is_diagnostics_csv_name(const fs::path& path);

// --- Raven's Diagnostics.csv ----------------------------------------------------

Json parse_diagnostics_csv(std::string_view text);
std::string diagnostics_series_label(const Json& row);
Json diagnostics_series_entry(const Json& row);

// --- Evaluation periods ---------------------------------------------------------

struct EvaluationPeriod {
  std::string name;
  std::chrono::year_month_day start;
  std::chrono::year_month_day end;
  // Optional condition on the observed value: IS_GREATER_THAN / IS_LESS_THAN
  // a threshold that, as in Raven, is a fraction (0..1, clamped) of the
  // period's observations sorted by size, not a flow.
  std::optional<std::string> condition;
  double threshold = 0;
  Json to_json() const;
  // Raven's rule: start 00:00 < time <= end 00:00.
  bool contains_time(std::chrono::sys_time<std::chrono::nanoseconds> t) const;
  // The flow the condition compares with, from every observation inside the
  // period (also those the weights leave out): Raven's sorted value at
  // floor(threshold * n), one place lower for IS_LESS_THAN; 0 with fewer than
  // two observations.
  double condition_flow(std::vector<double> observed_in_period) const;
  // Whether an observation passes the condition: IS_GREATER_THAN keeps flows
  // at or above `flow`, IS_LESS_THAN flows at or below it.
  bool accepts_observed(double value, double flow) const;
};
std::optional<EvaluationPeriod> parse_evaluation_period(std::string_view line);
std::vector<EvaluationPeriod> read_evaluation_periods(const ProjectStore& store, const std::string& project_id);
Json evaluation_periods(const ProjectStore& store, const std::string& project_id);

// --- Pair overrides ---------------------------------------------------------------

inline constexpr const char* k_overrides_file = "performance-pair-overrides.json";
// A corrupt file is read as no overrides (logged).
PairOverrides load_pair_overrides(const ProjectStore& store, const std::string& project_id);
std::string serialize_pair_overrides(const PairOverrides& overrides);
Json pair_overrides_json(const PairOverrides& overrides);  // pair id -> simulated column

// Validates and writes one override change; the lock guards only the rewrite.
void write_pair_override(const ProjectStore& store, const std::string& project_id, const std::string& pair_id,
                         const std::optional<std::string>& simulated_column, std::mutex* rewrite_lock);
Json save_pair_overrides(const ProjectStore& store, const std::string& project_id, const std::string& pair_id,
                         const std::optional<std::string>& simulated_column, const std::optional<std::string>& period,
                         std::mutex* rewrite_lock = nullptr);

// --- The score of a finished run ------------------------------------------------

struct RunScore {
  std::vector<FitMetric> metrics;  // catalogue order
  std::size_t paired = 0;
  std::optional<double> value(std::string_view name) const;
};
// Scores a finished run of the model `model_stem` in `model_dir`: the default
// pair of the results metrics (the first observed series paired with a
// simulated one, the project's pair overrides applied) of its hydrograph
// output, whose observed flow comes from the same file or else from the
// observations of the model folder; the model's :ObservationWeights apply.
// Nothing when it cannot be scored (no file, no pair, under 2 scored steps).
std::optional<RunScore> score_run_hydrographs(const fs::path& output_dir, const fs::path& model_dir,
                                              std::string_view model_stem, const PairOverrides& overrides = {});
// Metric name -> value, in catalogue order.
Json metrics_map(const RunScore& score);

// --- Performance, residuals, monthly bias, flow duration, catalogue ---------------

Json project_performance_metrics(const ProjectStore& store, const std::string& project_id,
                                 const std::optional<std::string>& period);
Json project_residuals(const ProjectStore& store, const std::string& project_id);
Json monthly_bias(const ProjectStore& store, const std::string& project_id, const std::optional<std::string>& pair_id);
std::pair<std::vector<double>, std::vector<double>> flow_duration_points(std::vector<double> values);
Json flow_duration_curve(const ProjectStore& store, const std::string& project_id);
// The series catalogue as JSON text, written directly (its series and pairs
// as JSON values would take dozens of times the hydrograph file).
std::string series_catalog_json_text(const ProjectStore& store, const std::string& project_id);

// --- Output files, integrity, health, diagnosis, water balance ----------------------

// Files larger than this are not returned inside the JSON preview.
inline constexpr std::uintmax_t k_preview_limit = 64ull * 1024 * 1024;
struct OutputFile {
  std::string filename;                 // invalid UTF-8 replaced
  std::uint64_t size = 0;
  std::optional<std::string> modified;  // RFC 3339, when known
  std::string path;
};
// The files of an output folder served to the client, by name (none when the
// folder is missing).
std::vector<OutputFile> list_output_files(const fs::path& output_dir);
Json to_json(const std::vector<OutputFile>& files);
Json read_output_file(const ProjectStore& store, const std::string& project_id, const std::string& filename);
// The path of an output file for download (BadRequest / NotFound as for reading).
fs::path output_file_path(const ProjectStore& store, const std::string& project_id, const std::string& filename);
// Content-Disposition for a download: quotes and control characters removed
// from filename=, plus filename*=UTF-8''<percent-encoded>.
std::string content_disposition(std::string_view filename);

Json output_integrity(const ProjectStore& store, const std::string& project_id);
Json health_check_summary(const ProjectStore& store, const std::string& project_id);
Json project_diagnostics(const ProjectStore& store, const std::string& project_id);
Json diagnose_run(const ProjectStore& store, const std::string& project_id);
Json water_balance_summary(const ProjectStore& store, const std::string& project_id);

std::optional<fs::path> find_watershed_storage_file(const fs::path& output_dir);
std::vector<std::string> scan_non_finite_cells(const fs::path& file);
struct StorageScan {
  std::vector<std::string> warnings;
  bool has_negative_storage = false;
  std::optional<double> balance_error;
  std::optional<std::array<double, 3>> storage_summary;  // min, max, mean
};
// `may_go_negative`: store headers (lower case) the model lets go below zero
// (the GR4J exchange store, found from the .rvi by gr4j_exchange_stores).
std::optional<StorageScan> scan_watershed_storage(const fs::path& file,
                                                  const std::vector<std::string>& may_go_negative = {});
bool is_store_column(std::string_view header, double minimum);
// Storage headers ("soil water[3] [mm]") of the stores PERC_GR4JEXCH* fill.
std::vector<std::string> gr4j_exchange_stores(std::string_view rvi_text);

// --- Workbook cells -------------------------------------------------------------------

struct WorkbookCell {
  enum class Kind { Empty, Integer, Float, Text, Bool, DateTime, Display } kind = Kind::Empty;
  std::int64_t integer = 0;
  double number = 0;
  std::string text;  // Text, or the display text (Display, unconvertible DateTime)
  bool boolean = false;
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> when;
};
std::string workbook_cell_text(const WorkbookCell& cell);

// Fixed-point text ("%.Nf") of a number.
std::string fixed(double value, int digits);

}  // namespace qm::results
