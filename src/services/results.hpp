// Results and diagnostics: what a Raven run wrote, read and scored at each
// request, and the score stored with a finished run. Series reading is in
// services/results/hydrographs.hpp and the fit metrics with the shared
// scoring pairs in services/results/fit_metrics.hpp; the JSON form of the
// values is made in services/results/encoding.hpp. What only the results
// files share (pairing, EnSim tables, evaluation periods, Diagnostics.csv,
// storage scans, workbook cells) is declared in services/results/.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/model_location.hpp"
#include "services/results/evaluation_periods.hpp"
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
// line. "**[PREVIOUS WARNING REPEATED n TIMES]**" lines are not messages, and
// a message line written again is the same message: counted and listed once.
std::optional<RavenErrorsSummary> parse_raven_errors(std::string_view text, const std::string& file_label);

// True when the text's last message line is "SIMULATION COMPLETE" (the run
// finished; Raven exits 0 on input errors too).
bool raven_errors_complete(std::string_view text);

}  // namespace qm::results

// Everything below reads the model's folders at each call; what was read of
// an unchanged file may come from memory (files::StampedCache).
namespace qm::project_store {
class ProjectStore;
}  // namespace qm::project_store

namespace qm::results {

// --- Series of the latest run -------------------------------------------------

// Hydrographs.csv (and its usual variants), else the first *hydrograph*.csv,
// preferring names ending in "hydrographs.csv"; else an EnSim *Hydrographs.tb0.
std::optional<fs::path> find_hydrograph_file(const fs::path& output_dir);
struct HydrographModel;  // services/results/tb0.hpp
// Reads a hydrograph file, CSV or EnSim .tb0 (read with the model when given).
// The series of a CSV file are kept while the file is unchanged.
SeriesList read_hydrograph_file(const fs::path& path, const HydrographModel* model = nullptr);
// The series of a run's hydrograph file as the Results page reads them for
// `model`: a .tb0's columns take the names, and its observed columns the
// observations, of the model's facts as Raven reads them within the project.
// Without a model, or with one that cannot be read, a .tb0's columns keep
// the table's own names. Kept while the file (and the model) are unchanged.
std::shared_ptr<const SeriesList> read_run_hydrograph_file(const fs::path& path, const ModelLocation* model,
                                                           std::string* tb0_label = nullptr);
// Series of the run, with the model folder's observed CSV in front when the
// output has no observed column.
SeriesList project_hydrographs(const ModelLocation& model);
// The JSON text of project_hydrographs, shared: kept while the run's hydrograph CSV is unchanged,
// unless the model folder's observed CSV joins its series.
std::shared_ptr<const std::string> project_hydrographs_answer(const ModelLocation& model);
// Once a run has ended well (Raven has exited, its files are final): its
// files are kept by their stamps at once, and the hydrographs and water
// balance answers are built on a thread of their own; a request meanwhile
// waits for them.
void warm_run_answers(const ModelLocation& model);
// Before a run replaces the files of `output_dir`: what was kept of them and
// the knowledge that they were final are dropped.
void forget_run_answers(const std::filesystem::path& output_dir);
// How many hydrographs answer texts have been built (a kept one is sent as
// it is).
std::uint64_t hydrograph_answers_built();

// --- Evaluation periods ---------------------------------------------------------

struct EvaluationPeriodList {
  std::string project_id;
  std::vector<EvaluationPeriod> periods;  // in the .rvi's order
};
// No periods without a model (a project without a workspace).
EvaluationPeriodList evaluation_periods(const std::string& project_id, const std::optional<ModelLocation>& model);

// --- Pair overrides ---------------------------------------------------------------

struct PairOverride {
  std::string simulated_column;
  std::optional<std::string> observed_label;  // absent in older files
};
using PairOverrides = std::map<std::string, PairOverride>;

// A corrupt file is read as no overrides (logged).
PairOverrides load_pair_overrides(const project_store::ProjectStore& store, const std::string& project_id);
// The same from the project's record folder (registry/<id>) already found.
PairOverrides load_pair_overrides_in(const std::filesystem::path& record_dir);
// The same, with an unreadable file (or project) read as no overrides: for the
// views that fall back to the default pairing instead of failing.
PairOverrides load_pair_overrides_or_none(const project_store::ProjectStore& store, const std::string& project_id);
struct PerformanceReport;
// Saves the change and answers the report for the period.
PerformanceReport save_pair_overrides(const project_store::ProjectStore& store, const std::string& project_id,
                                      const std::string& pair_id, const std::optional<std::string>& simulated_column,
                                      const std::optional<std::string>& period, std::mutex* rewrite_lock = nullptr);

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
// With `pair_ordinal`, the pair of that observed series (counted from 0 in
// file order, as the pair list numbers them) is scored instead. `context`,
// when given, stands for the model's scoring facts (read once by a caller
// that scores many runs of one model); the subbasins and flow observations
// an EnSim .tb0 output leaves to the model are then read where it was read
// (within the same folder), else from the model folder alone.
std::optional<RunScore> score_run_hydrographs(const fs::path& output_dir, const fs::path& model_dir,
                                              std::string_view model_stem, const PairOverrides& overrides = {},
                                              std::optional<std::size_t> pair_ordinal = std::nullopt,
                                              const ScoringContext* context = nullptr);

// --- Performance, residuals, monthly bias, flow duration, catalogue ---------------

// The fit of each observed series with its simulated one over the period
// (all steps when none or "all").
struct PairPerformance {
  std::string pair_id;
  std::string observed_label;
  std::string simulated_column;
  std::string subbasin_id;
  std::string pairing_source;      // "override" or "auto"
  std::vector<FitMetric> metrics;  // of the scored steps
  std::size_t aligned_count = 0;   // scored steps; none: not available
  NseRmse fit;
  bool available() const { return aligned_count > 0; }
};
struct UnpairedObservation {
  std::string observed_label;
  std::string pair_id;
};
// The scores of Raven's Diagnostics.csv for one period; the rows' values
// are passed on as read (parse_diagnostics_csv).
struct RavenDiagnosticsScores {
  std::string file;          // the file's name
  Json metrics;              // the metrics of the period's first row, HYDROGRAPH rows first
  std::vector<Json> series;  // diagnostics_series_entry of each row of the period
  // The "value" of the first metric named `name`; nullptr when no metric
  // has that name or that metric has no value.
  const Json* metric_value(std::string_view name) const;
};
struct PerformanceReport {
  std::vector<PairPerformance> pairs;
  std::vector<UnpairedObservation> unpaired;
  std::vector<std::string> simulated_options;
  PairOverrides overrides;
  bool has_series = false;
  bool has_observed = false;
  // A run without hydrograph output scored by Raven's Diagnostics.csv (no
  // pairs then).
  std::optional<RavenDiagnosticsScores> raven_diagnostics;
  // The model's .rvt files that lead outside the project and were not read:
  // the scores leave out any observation weights they hold, and say so.
  std::vector<std::string> unread_rvt;
  // The first pair with scored steps.
  const PairPerformance* default_pair() const;
};
PerformanceReport performance_report(const ModelLocation& model, const PairOverrides& overrides,
                                     const std::optional<std::string>& period);
// The same from hydrograph series already read for the model.
PerformanceReport performance_report(const SeriesList& list, const ModelLocation& model, const PairOverrides& overrides,
                                     const std::optional<std::string>& period);
// Simulated minus observed at each scored step of the default pair.
struct Residuals {
  std::vector<double> residuals;
  std::vector<std::string> timestamps;
};
// Of one pair when `pair_id` names one (NotFound when it names no pair with a
// simulated series), else of the default pair.
Residuals project_residuals(const ModelLocation& model, const PairOverrides& overrides,
                            const std::optional<std::string>& pair_id = std::nullopt);
// The means of one calendar month over the scored steps of a pair.
struct MonthBias {
  unsigned month = 1;  // 1..12
  double observed_mean = 0;
  double simulated_mean = 0;
  std::optional<double> pbias;  // none when the observed mean is zero
  std::size_t n = 0;
};
struct MonthlyBias {
  // The pair shown; none when no pair (the named one, else the default one)
  // has scored steps with both of its series.
  std::optional<std::string> pair_id;
  std::string observed_label;
  std::vector<MonthBias> months;                 // months without steps left out
  std::vector<PairPerformance> available_pairs;  // the pairs with scored steps
};
// `pair_id` as for the residuals, but a name of no pair gives no pair.
MonthlyBias monthly_bias(const ModelLocation& model, const PairOverrides& overrides,
                         const std::optional<std::string>& pair_id);
// Flows of the default pair (else the first observed and simulated series)
// sorted from the largest, each curve with its own exceedance probabilities:
// the i-th of n flows is exceeded with probability (i + 1) / n, so every curve
// that has values ends at 1 whatever gaps the other one has.
struct FlowDurationPoints {
  std::vector<double> exceedance_prob;
  std::vector<double> flows;
};
struct FlowDurationCurve {
  std::optional<FlowDurationPoints> observed;   // none without an observed series
  std::optional<FlowDurationPoints> simulated;  // none without a simulated series
};
// `pair_id` as for the residuals.
FlowDurationCurve flow_duration_curve(const ModelLocation& model, const PairOverrides& overrides,
                                      const std::optional<std::string>& pair_id = std::nullopt);
// The same from hydrograph series already read for the model.
FlowDurationCurve flow_duration_curve(const SeriesList& list, const ModelLocation& model,
                                      const PairOverrides& overrides,
                                      const std::optional<std::string>& pair_id = std::nullopt);
// The series catalogue as JSON text, written directly (its series and pairs
// as JSON values would take dozens of times the hydrograph file).
std::string series_catalog_json_text(const ModelLocation& model, const PairOverrides& overrides);
// The same text, shared: kept while it is made of the same things, the run's
// hydrograph file as it stands (its kept series), the same read of the
// model's files (the scoring facts) and the same pair overrides; each
// request sends the one copy.
std::shared_ptr<const std::string> series_catalog_answer(const ModelLocation& model, const PairOverrides& overrides);
// How many series catalogue texts have been written.
std::uint64_t series_catalog_answers_built();

// --- Output files, integrity, health, diagnosis, water balance ----------------------

struct OutputFile {
  std::string filename;  // invalid UTF-8 replaced
  std::uint64_t size = 0;
  std::optional<std::string> modified;  // RFC 3339, when known
  std::string path;
};
// The files of an output folder served to the client, by name (none when the
// folder is missing).
std::vector<OutputFile> list_output_files(const fs::path& output_dir);
// An output file with its text for the preview.
struct OutputFileContent {
  std::string filename;  // invalid UTF-8 replaced
  std::string content;   // empty when not a regular file or not text
  std::uint64_t size = 0;
  std::optional<std::string> modified;  // RFC 3339, when known
};
// BadRequest when the file is over the preview limit, else as output_file_path.
OutputFileContent read_output_file(const ModelLocation& model, const std::string& filename);
// The path of an output file for download (BadRequest / NotFound as for reading).
fs::path output_file_path(const ModelLocation& model, const std::string& filename);
// Content-Disposition for a download: quotes and control characters removed
// from filename=, plus filename*=UTF-8''<percent-encoded>.
std::string content_disposition(std::string_view filename);

// What the output folder holds and whether it is a finished run.
struct OutputIntegrity {
  std::string project_id;
  bool output_dir_exists = false;
  std::string output_dir;                       // invalid UTF-8 replaced
  std::optional<std::string> hydrographs_file;  // the first *hydrograph*.csv
  std::size_t hydrograph_series_count = 0;
  std::optional<std::string> diagnostics_file;
  std::optional<std::string> raven_errors_file;    // the first *error*.txt
  std::optional<bool> simulation_complete;         // known with the error file
  std::vector<std::string> output_files;           // by name
  std::optional<RavenErrorsSummary> raven_errors;  // the error file's messages
  std::vector<std::string> warnings;
  bool ready = false;
};
// In output/.previous after a run that did not succeed: the files there are
// that run's (the output folder holds the run before it again).
inline constexpr const char* k_unsuccessful_run_marker = ".unsuccessful-run";
OutputIntegrity output_integrity(const ModelLocation& model);
// The same with the run's hydrograph series already read.
OutputIntegrity output_integrity(const ModelLocation& model, const SeriesList& list);

// The health of the last run in brief.
struct HealthCheck {
  std::string status;                                      // "ok", "warning" or "unknown"
  std::uint64_t errors = 0, warnings = 0, advisories = 0;  // Raven's messages
  std::vector<std::string> main_issues;                    // at most 8
  std::optional<std::string> raven_errors_file;            // when the output has one
};
HealthCheck health_check(const ModelLocation& model);

// What Raven_errors.txt says, for the diagnosis.
struct RavenLogSummary {
  std::string message;
  std::size_t errors = 0, warnings = 0, advisories = 0;
  std::optional<std::string> first_error;  // the first line starting with "ERROR"
};
// The post-run diagnosis: Raven's log, the hydrograph and storage output
// checked for signs of a broken run, and the fit.
struct RunDiagnosis {
  std::vector<std::string> errors, warnings, info;
  std::optional<RavenLogSummary> raven_log;  // none without a readable Raven_errors.txt with messages
  bool has_negative_flows = false;
  bool has_nan_values = false;
  std::optional<double> extreme_ratio;  // the largest peak-to-median flow ratio
  std::optional<std::uint64_t> zero_flow_days;
  std::uint64_t constant_flow_periods = 0;
  bool has_negative_storage = false;
  std::optional<double> balance_error;  // the largest mass-balance error
  bool has_non_finite_values = false;
  // Metric name -> value, each name where it first comes.
  std::vector<std::pair<std::string, double>> performance_metrics;
  std::optional<std::array<double, 3>> storage;  // min, max and mean of Raven's total storage
};
RunDiagnosis run_diagnosis(const ModelLocation& model, const PairOverrides& overrides);

// The closure of a run's water balance: the final cumulative terms and the
// change in storage, each under its key ("mb_error_final",
// "cum_inputs_final", "cum_outflow_final", "cum_losses_final",
// "raven_total_final", "cum_atmosphere_final", "storage_initial",
// "storage_final", "storage_delta") in the order the columns gave them.
struct WaterBalanceClosure {
  std::vector<std::pair<std::string, double>> terms;  // a value that is not finite is shown as none
  // The finite value under `key`, or nothing.
  std::optional<double> term(std::string_view key) const;
};
// The water balance of the run's WatershedStorage.csv.
struct WaterBalanceSummary {
  bool output_found = false;                   // the run wrote a WatershedStorage.csv
  std::optional<WaterBalanceClosure> closure;  // none when the file gave no terms
};
inline constexpr const char* k_no_water_balance_message = "No watershed water-balance output was found.";
WaterBalanceSummary water_balance_summary(const ModelLocation& model);
// The same with the per-step series, as JSON text written directly:
// "timestamps", and per column "values" with its "final", "min", "max" and
// "mean". With `width` (the chart's width in pixels) only the rows the chart
// draws are sent: per pixel, the first row and those of the lowest and
// highest mass-balance error. The figures and the closure always come
// from every row.
std::string water_balance_json_text(const ModelLocation& model, std::optional<std::size_t> width = std::nullopt);

}  // namespace qm::results
