// What the report model's files share: the inputs of one request, the answer
// for one section, and the row builders of the report tables.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "services/calibration.hpp"
#include "services/data_pipeline.hpp"
#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "services/reporting.hpp"
#include "services/results.hpp"
#include "services/scenarios.hpp"

namespace qm::reporting {

// The inputs that all sections of one request share, read once.
struct ReportContext {
  const ReportSources* sources = nullptr;
  std::string project_id;
  project_store::Project project;
  // Where the model lives; when it cannot be located, the error that every
  // service needing it would answer.
  std::optional<ModelLocation> model;
  std::exception_ptr model_error;
  results::SeriesList hydrographs;                        // empty when they could not be read
  std::exception_ptr hydrographs_error;                   // why they could not be read
  results::PairOverrides overrides;                       // the project's chosen pairs (none when unreadable)
  std::optional<results::PerformanceReport> performance;  // whole-run fit; none when it failed
  // The request's own analysis or the stored one, as the client or the
  // store gave it: an object, or none.
  std::optional<Json> sensitivity;
  // The forcing period check, made once for the overview and the data
  // section; when it failed, the error it threw.
  std::optional<data_pipeline::PeriodAlignment> period_alignment;
  std::exception_ptr period_alignment_error;
  bool include_charts = true;
  bool include_tables = true;

  // The model's location, or throws the error that locating it gave.
  const ModelLocation& require_model() const;
};

// Blocks, or the reason the section cannot be shown.
struct SectionContent {
  std::vector<ReportBlock> blocks;
  std::optional<std::string> reason;
  static SectionContent unavailable(std::string reason) { return {{}, std::move(reason)}; }
};

// The content of one section (identifier compared exactly). Never throws.
SectionContent build_section(const ReportContext& context, std::string_view id);

SectionContent overview_section(const ReportContext& context);
// The kind of model the report names: the project's own type, or, for a
// "custom" project, the model whose process algorithms its .rvi lists most
// (INF_GR4J, PERC_GR4J... GR4J); "custom" when neither says.
std::string model_kind(const ReportContext& context);
// The same from the text of a .rvi alone (nothing when it names none).
std::optional<std::string> model_kind_of_rvi(std::string_view rvi);
SectionContent data_section(const ReportContext& context);
SectionContent performance_section(const ReportContext& context);
SectionContent water_balance_section(const ReportContext& context);
SectionContent calibration_section(const ReportContext& context);
SectionContent sensitivity_section(const ReportContext& context);
SectionContent scenarios_section(const ReportContext& context);
SectionContent warnings_section(const ReportContext& context);

// A part of a report file name cut to at most k_name_part_max_bytes bytes,
// between whole characters and, where the cut falls inside a word, before
// that word; the rest of the text stays whole inside the report. Two parts,
// the unique part and the extension stay well inside the 255 bytes a file
// name may have.
inline constexpr std::size_t k_name_part_max_bytes = 100;
std::string capped_name_part(std::string_view part);

// The display text of the error being handled.
std::string current_error_text();

// --- Reading open JSON (stored documents, the .rvi timing, Diagnostics.csv rows) --

// The value under `key` when `value` is an object holding it, else nullptr.
const Json* member(const Json& value, std::string_view key);
// The text under `key`, or nothing when it is missing or not a text.
std::optional<std::string> text_at(const Json& value, std::string_view key);
// The number under `key` (any JSON number), or nothing.
std::optional<double> number_at(const Json& value, std::string_view key);
// A value as compact JSON; "null" when missing.
std::string json_text(const Json* value);
// The date part of a date-time text (its first 10 bytes when longer and
// byte 10 begins a character), else the text whole.
std::string date_part(std::string_view text);

// --- Row builders ---------------------------------------------------------------

using Row = std::vector<std::string>;

// The value of the first metric named `wanted` (names normalised: ASCII
// upper case, "²" as 2, blanks and hyphens as "_"), else of the first whose
// name contains it; "—" when none has a number. Of the fit metrics, or of
// {"name", "value"} rows (Raven's Diagnostics.csv scores).
std::string metric_value_text(const std::vector<results::FitMetric>& metrics, std::string_view wanted);
std::string metric_value_text(const Json& rows, std::string_view wanted);
// Subbasin, Observed, NSE, KGE, PBIAS, R², n.
std::vector<Row> pair_metric_rows(const std::vector<results::PairPerformance>& pairs);
// Period, Dates, NSE, KGE, PBIAS; none when scoring fails.
std::optional<Row> period_score_row(const ReportContext& context, const results::EvaluationPeriod& period);
// Observed series, Subbasin, Records, Simulated match.
Row observation_pair_row(const calibration::ObservationPair& pair);
// Level, Message of Raven's messages.
std::vector<Row> issue_rows(const std::vector<const results::RavenMessage*>& entries);
// Stable: "error", then "warning", then every other severity.
void order_issues_by_severity(std::vector<const results::RavenMessage*>& entries);
struct RankedEntry {
  std::string name;
  const Json* value = nullptr;
  long long rank = 0;
};
// The integer rank of a ranking value (a JSON integer fitting 64 bits, else
// the largest 64-bit integer), and a stable sort by it.
long long ranking_rank(const Json& value);
void order_by_rank(std::vector<RankedEntry>& entries);
// Rank, Parameter, the index value.
std::vector<Row> sensitivity_rows(const std::vector<RankedEntry>& ranked, const std::vector<std::string>& names,
                                  const Json& results, std::string_view index_key);
// Scenario, Type, Last run.
std::vector<Row> scenario_rows(const std::vector<scenarios::ScenarioView>& views);
bool is_finished_calibration(const calibration::CalibrationSession& session);
// format_number of each value ("—" for none); two different values that
// would read alike are written with as many significant digits as it takes
// to tell them apart.
std::vector<std::string> distinct_number_texts(const std::vector<std::optional<double>>& values);
// Parameter, Lower, Upper, Initial, Best. The initial value is the one the
// session was given, else the one of `start_values` (the parameters of its
// first model run when that run was the model as it stood).
std::vector<Row> calibration_parameter_rows(const std::vector<calibration::CalibParam>& parameters,
                                            const Json& best_parameters, const Json& start_values = Json::object());
std::vector<std::string> date_labels(const results::Timestamps& timestamps);

}  // namespace qm::reporting
