// Fit metrics of a simulated flow series against an observed one, and the
// pairing of the two that every scorer shares (results views, run scoring,
// calibration): both values present and the model's :ObservationWeights
// applied (a step with weight 0 is left out).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/results/hydrographs.hpp"
#include "services/results/metric_catalogue.hpp"
#include "services/tabular.hpp"
#include "util/json.hpp"

namespace qm::model_text {
struct Model;
}

namespace qm::results {

// One computed fit metric of the catalogue.
struct FitMetric {
  std::string_view name;
  double value = 0;  // finite
  std::string_view description;
  friend bool operator==(const FitMetric&, const FitMetric&) = default;
};
// The per-run metrics of the metric catalogue, in its order, with its labels;
// absent and non-finite metrics left out.
// With `weights` (one a pair, as AlignedSeries holds them), each metric
// scores as Raven scores weighted observations.
std::vector<FitMetric> compute_fit_metrics(const std::vector<double>& observed, const std::vector<double>& simulated,
                                           const std::vector<double>& weights = {});

// Score and parameter set of one calibration history entry (nothing when the
// entry has no usable score).
std::optional<std::pair<double, Json>> history_entry_score(const std::optional<std::string>& metric, const Json& entry);

// Nash–Sutcliffe and RMSE as the pair entries carry them (nothing when not defined).
struct NseRmse {
  std::optional<double> nse;
  std::optional<double> rmse;
};
NseRmse nse_rmse(const std::vector<double>& observed, const std::vector<double>& simulated,
                 const std::vector<double>& weights = {});

// --- Model facts used for scoring -------------------------------------------

struct Subbasin {
  std::string id;
  std::string name;
  bool gauged = true;  // the GAUGED attribute, when the table has one
};

// One :ObservationWeights series: weights[j] is listed for start + j * interval.
//
// Raven moves a hydrograph observation one step later (an observation dated
// at a step's start is the flow over that step, written on the row at its
// end) but reads weights as they are dated, so a hydrograph row takes the
// weight listed for its own time, not the one of the observation it shows.
struct WeightSeries {
  tabular::CellTimestamp start{};
  double interval_days = 1.0;
  std::vector<double> weights;
  // Weight of the hydrograph row at `row_time`: the value whose interval holds
  // that time; the row just after the last interval keeps the last value;
  // Raven's blank, -1.2345, elsewhere (before the series, or further out),
  // which Raven weighs an observation by as it weighs by any other.
  double at(tabular::CellTimestamp row_time) const;
};

struct ScoringContext {
  std::vector<Subbasin> subbasins;  // the :SubBasins table of the .rvh
  // HYDROGRAPH weights by subbasin id: those of the subbasin's first flow
  // observation series (its "(observed)" column).
  std::map<std::string, WeightSeries> flow_weights;
  // Those of a subbasin's second and later series, by subbasin id and the
  // series' number among the subbasin's (2 for "(observed #2)").
  std::map<std::string, std::map<int, WeightSeries>> later_flow_weights;
  // The .rvt files named by the model that lead outside the project and
  // were not read (as written): weights there are Raven's, not ours, and a
  // score made without them says so.
  std::vector<std::string> unread_rvt;
  // Where the facts were read: the model folder, its stem and the folder
  // every file read lies inside (all empty when nothing was read). The other
  // facts of the same model (its flow observations) are read there too.
  fs::path model_dir;
  std::string stem;
  fs::path root;

  // Reads the model's .rvh and .rvt (and what they redirect to) through the
  // model-text layer, reading only files inside `root` (the project folder;
  // the model folder when empty). Never fails: what cannot be read is left
  // empty. Like Raven, each flow observation series, in reading order, takes
  // the last weight series not yet taken of its subbasin and of its count of
  // values; a weight series that no observation takes is not used.
  static ScoringContext read(const fs::path& model_dir, std::string_view stem, const fs::path& root = {});
  // The same facts of a model already read, so that one request that also
  // runs the pre-run checks reads the model once.
  static ScoringContext of(const model_text::Model& model);

  // The subbasin a hydrograph column belongs to: the name before " (" or
  // " [" looked up in the table, or the digits of a "Sub<id>" name.
  std::optional<std::string> subbasin_id(std::string_view column) const;
  const WeightSeries* weights_for(std::string_view column) const;
};

// The subbasin name part of a hydrograph column header.
std::string column_subbasin_name(std::string_view column);

// The points a pair is scored on: positions where both series have a value
// (matched by index, timestamps of the simulated series), less the rows the
// observation weights of the observed column's series set to 0 (see
// WeightSeries::at). Any other weight counts the row in full.
AlignedSeries scoring_pairs(const HydrographSeries& observed, const HydrographSeries& simulated,
                            const ScoringContext* context);

// Reads the :SubBasins table from .rvh text.
std::vector<Subbasin> parse_subbasins(std::string_view rvh_text);
// The :SubBasins table of a model already read.
std::vector<Subbasin> subbasins_of(const model_text::Model& model);
// Reads the HYDROGRAPH :ObservationWeights blocks of .rvt text, by subbasin id.
std::map<std::string, WeightSeries> parse_flow_weights(std::string_view rvt_text);
// The value counts of the HYDROGRAPH :ObservationData blocks of .rvt text, by subbasin id.
std::map<std::string, std::size_t> parse_flow_observation_counts(std::string_view rvt_text);

// One HYDROGRAPH :ObservationData series: values[j] is the flow observed
// over the step that starts at start + j * interval; Raven's blank value
// (-1.2345) reads as NaN.
struct ObservedFlow {
  tabular::CellTimestamp start{};
  double interval_days = 1.0;
  std::vector<double> values;
  // The value of the step [step_start, step_start + step_days) (NaN when the
  // series has none there): the observation starting at step_start when
  // the steps are equal, else the time-weighted mean of the observations
  // covering the step (NaN when any of them is blank).
  double over(tabular::CellTimestamp step_start, double step_days) const;
};
// Reads the HYDROGRAPH :ObservationData blocks of .rvt text, by subbasin id.
std::map<std::string, ObservedFlow> parse_flow_observations(std::string_view rvt_text);
// The HYDROGRAPH observations of a model already read, by subbasin id.
std::map<std::string, ObservedFlow> flow_observations_of(const model_text::Model& model);
// The flow observations of <stem>.rvt in the model folder and of the files it
// names with :RedirectToFile. Never fails: what cannot be read is left out.
std::map<std::string, ObservedFlow> read_flow_observations(const fs::path& model_dir, std::string_view stem,
                                                           const fs::path& root = {});

}  // namespace qm::results
