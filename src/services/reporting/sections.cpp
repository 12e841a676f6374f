// The report model: what each of the eight sections says for a project.
// Every section states facts and scores, never interprets them; a failing
// service makes only its own section unavailable, with the error's text or
// a sentence that names what to do first.
#include <algorithm>
#include <charconv>

#include "services/calibration.hpp"
#include "services/data_pipeline.hpp"
#include "services/reporting/internal.hpp"
#include "services/results.hpp"
#include "services/scenarios.hpp"
#include "services/tabular.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::reporting {

// Gives the model or throws the stored reason it is missing, so a section's catch block can show
// that reason as its text. Whoever fills the context must set model_error whenever model is empty,
// since rethrowing a null exception pointer is undefined.
const ModelLocation& ReportContext::require_model() const {
  if (!model) std::rethrow_exception(model_error);
  return *model;
}

namespace {

// --- Model files ----------------------------------------------------------------

// One line of a model file as the report reads it: comment cut, trimmed.
struct ModelLine {
  // Both this view and the tokens point into the source string handed to model_lines, so that
  // string must outlive the lines.
  std::string_view text;
  std::vector<std::string_view> tokens;  // split at white space
  // The command word of a line, or an empty view for a blank or comment-only line, so callers can
  // compare it without checking for tokens first.
  std::string_view first() const { return tokens.empty() ? std::string_view() : tokens.front(); }
};

// Splits a model file into lines without copying its text. Blank and comment-only lines are kept
// as entries with no tokens, so readers have to skip them themselves.
std::vector<ModelLine> model_lines(std::string_view source) {
  std::vector<ModelLine> lines;
  qm::text::for_each_line(source, [&](std::string_view line) {
    // The comment is cut before trimming, so white space left in front of the '#' goes too:
    // ":TimeStep 1.0  # daily" becomes ":TimeStep 1.0".
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = qm::text::trim_white_space(line);
    lines.push_back({line, qm::text::split_words(line, qm::text::Separators::white_space)});
  });
  return lines;
}

// The model file <stem>.<extension> of the model folder, or nothing.
std::optional<std::string> read_model_source(const ReportContext& context, std::string_view extension) {
  // Tests the optional directly instead of calling require_model, so a missing model means "no
  // file" here and does not throw.
  if (!context.model || !context.model->stem) return std::nullopt;
  auto text = files::try_read_file(context.model->model_dir / (*context.model->stem + "." + std::string(extension)));
  // Text that is not valid UTF-8 is treated like an unreadable file, which keeps broken bytes out
  // of the report's text.
  if (!text || !qm::text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

// Counts the data rows between a start and an end command, ignoring case. Blank lines and lines
// that begin with ':' inside the block, such as :Attributes and :Units, are not rows. Several
// blocks of the same name add up, and a block without its end command runs to the end of the file.
std::size_t block_line_count(const std::vector<ModelLine>& lines, std::string_view start, std::string_view end) {
  bool inside = false;
  std::size_t count = 0;
  for (const auto& line : lines) {
    if (qm::text::iequals(line.first(), start)) {
      inside = true;
    } else if (qm::text::iequals(line.first(), end)) {
      inside = false;
    } else if (inside && !line.text.empty() && line.text.front() != ':') {
      ++count;
    }
  }
  return count;
}

// Joins the tokens from index from onwards with single spaces, whatever spacing the file had; a
// start past the end gives an empty string.
std::string joined(const std::vector<std::string_view>& tokens, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (i > from) out += ' ';
    out += tokens[i];
  }
  return out;
}

// Reads a number only if it takes up the whole text: "0.25" passes, while "1.0d" and "01:00:00"
// give nothing. std::from_chars ignores the locale, so the decimal point is read the same way on
// all machines.
std::optional<double> read_decimal(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Words a time step given in days. A value of 0.25 becomes 0.25 * 24 = 6 hours and exactly 1
// becomes "1 day"; a value that is not a plain number, such as "01:00:00", is shown as written.
std::string time_step_text(const std::string& value) {
  auto x = read_decimal(value);
  if (!x) return value;
  if (*x == 1.0) return "1 day";
  if (*x < 1.0) return format_number(*x * 24) + " hours";
  return format_number(*x) + " days";
}

// The forcing period check of the data pipeline, as the request made it;
// throws its error.
data_pipeline::PeriodAlignment period_alignment(const ReportContext& context) {
  // A stored result or a stored error is used before the check is run again, so the sections that
  // need the alignment agree with each other and a known failure is not retried.
  if (context.period_alignment) return *context.period_alignment;
  if (context.period_alignment_error) std::rethrow_exception(context.period_alignment_error);
  return data_pipeline::period_alignment(context.sources->projects, context.project_id);
}

// "YYYY-MM-DD" of a forcing file's time.
std::string forcing_date(tabular::CellTimestamp time) {
  return date_part(tabular::format_date(tabular::calendar_date(time)));
}

struct ModelSetting {
  const char* command;
  const char* label;
};
// The order of this table is the order in which the settings appear among the overview's facts,
// whatever order the model file has them in.
constexpr ModelSetting k_model_settings[] = {
    {":TimeStep", "Time step"},
    {":Calendar", "Calendar"},
    {":Routing", "Channel routing"},
    {":CatchmentRoute", "Catchment routing"},
    {":Evaporation", "Evapotranspiration"},
    {":RainSnowFraction", "Rain/snow split"},
    {":SoilModel", "Soil model"},
};

}  // namespace

std::optional<std::string> model_kind_of_rvi(std::string_view rvi) {
  // Raven's emulated models and the word their algorithm names carry.
  static constexpr std::pair<std::string_view, std::string_view> k_models[] = {
      {"GR4J", "GR4J"},     {"HBV", "HBV-EC"},        {"HMETS", "HMETS"},
      {"MOHYSE", "MOHYSE"}, {"SACSMA", "SAC-SMA"},    {"UBC", "UBCWM"},
      {"HYPR", "HYPR"},     {"AWBM", "AWBM"},         {"CANSHIELD", "Canadian Shield"},
      {"GAWSER", "GAWSER"}, {"TOPMODEL", "TOPMODEL"}, {"PRMS", "PRMS"},
      {"VIC", "VIC"},
  };
  // One counter for each entry of k_models, at the same index.
  std::vector<std::size_t> count(std::size(k_models), 0);
  for (const auto& line : model_lines(rvi)) {
    // Only commands with at least one argument are looked at, and the loop below starts at token
    // 1, so the command's own name does not count as a vote.
    if (line.tokens.size() < 2 || !line.first().starts_with(':')) continue;
    for (std::size_t t = 1; t < line.tokens.size(); ++t) {
      const std::string word = qm::text::upper_ascii(line.tokens[t]);
      for (std::size_t m = 0; m < std::size(k_models); ++m) {
        const std::string_view key = k_models[m].first;
        // The model's name as one part of an algorithm's name (INF_GR4J, SOILEVAP_HBV).
        for (std::size_t at = word.find(key); at != std::string::npos; at = word.find(key, at + 1)) {
          // The name must begin the word or follow an underscore, and must end at the word's end,
          // an underscore or a digit. INF_VIC_ARNO therefore counts for VIC, while a longer word
          // that merely contains those letters does not. A failed match moves the search on by one
          // character.
          const bool starts = at == 0 || word[at - 1] == '_';
          const std::size_t end = at + key.size();
          const bool ends =
              end == word.size() || word[end] == '_' || std::isdigit(static_cast<unsigned char>(word[end]));
          if (starts && ends) {
            ++count[m];
            // One token gives a model at most one vote, even if the name occurs in it twice.
            break;
          }
        }
      }
    }
  }
  // std::max_element returns the first of equal maxima, so on a tie the model listed earlier in
  // k_models wins.
  const auto best = std::max_element(count.begin(), count.end());
  // No algorithm name mentioned a known model, so there is nothing to go by.
  if (*best == 0) return std::nullopt;
  return std::string(k_models[static_cast<std::size_t>(best - count.begin())].second);
}

// The type stored with the project wins unless it is empty or "custom" in any case. Then the
// algorithm names of the .rvi file decide, and if they say nothing the stored word is returned as
// spelled, or "custom" when it was empty.
std::string model_kind(const ReportContext& context) {
  const std::string& own = context.project.model_type;
  if (!own.empty() && !qm::text::iequals(own, "custom")) return own;
  if (auto rvi = read_model_source(context, "rvi"))
    if (auto kind = model_kind_of_rvi(*rvi)) return *kind;
  return own.empty() ? std::string("custom") : own;
}

// Gathers the overview from sources that may each be missing: a model file that cannot be read or
// a failed alignment leaves out its own facts, and the project's name and the model kind are still
// shown.
SectionContent overview_section(const ReportContext& context) {
  const project_store::Project& project = context.project;
  SectionContent out;
  const auto rvi = read_model_source(context, "rvi");
  const auto rvh = read_model_source(context, "rvh");
  std::optional<data_pipeline::PeriodAlignment> alignment;
  try {
    alignment = period_alignment(context);
  } catch (...) {
    // Without the period alignment the overview shows the model's own dates only.
  }

  if (project.description && !qm::text::trim_white_space(*project.description).empty())
    out.blocks.push_back(TextBlock{*project.description});

  FactsBlock facts;
  facts.items.push_back({"Project", project.name});
  facts.items.push_back({"Model", model_kind(context)});
  if (project.primary_rvi) facts.items.push_back({"Main input file", *project.primary_rvi});
  if (alignment && alignment->simulation) {
    const Json& simulation = *alignment->simulation;
    // The optional may hold a JSON null, which also means that no simulation period is known.
    if (!simulation.is_null()) {
      auto start = text_at(simulation, "start");
      auto end = text_at(simulation, "end");
      // The period needs both ends, and the duration is shown only along with it.
      if (start && end) {
        facts.items.push_back({"Simulation period", date_part(*start) + " to " + date_part(*end)});
        if (auto days = number_at(simulation, "duration_days")) {
          std::string text = format_number(*days);
          // Drops a fraction of zeros, so "365.000" becomes "365" while "365.250" stays. The size
          // test keeps at least one character in front of the removed four.
          if (text.size() > 4 && text.ends_with(".000")) text.resize(text.size() - 4);
          facts.items.push_back({"Duration", text + " days"});
        }
      }
    }
  }
  // Declared outside the branch because the process table further down reads the same lines. They
  // are views into rvi, which lives to the end of the function.
  std::vector<ModelLine> rvi_lines;
  if (rvi) {
    rvi_lines = model_lines(*rvi);
    for (const auto& setting : k_model_settings) {
      for (const auto& line : rvi_lines) {
        // The first line that carries the command with a value is taken and the search stops
        // there, so a repeated command does not give a second fact. A command without a value is
        // passed over.
        if (line.tokens.size() < 2 || !qm::text::iequals(line.first(), setting.command)) continue;
        std::string value = joined(line.tokens, 1);
        if (std::string_view(setting.command) == ":TimeStep") value = time_step_text(value);
        facts.items.push_back({setting.label, std::move(value)});
        break;
      }
    }
  }
  if (rvh) {
    const auto rvh_lines = model_lines(*rvh);
    // A count of zero leaves the fact out, so a file without the block does not show "0".
    if (auto n = block_line_count(rvh_lines, ":SubBasins", ":EndSubBasins"))
      facts.items.push_back({"Subbasins", std::to_string(n)});
    if (auto n = block_line_count(rvh_lines, ":HRUs", ":EndHRUs")) facts.items.push_back({"HRUs", std::to_string(n)});
  }
  out.blocks.push_back(std::move(facts));

  if (context.include_tables && rvi) {
    TableBlock table{{"Process", "Algorithm", "From", "To"}, {}};
    bool inside = false;
    for (const auto& line : rvi_lines) {
      const std::string_view first = line.first();
      // The end command stops the scan altogether, so lines after the process block are never read
      // as processes.
      if (qm::text::iequals(first, ":EndHydrologicProcesses")) break;
      if (qm::text::iequals(first, ":HydrologicProcesses")) {
        inside = true;
        continue;
      }
      if (!inside || line.text.empty()) continue;
      // Rows come from lines starting with ':' alone; those starting with ":-->" are left out, as
      // are the group markers tested next, so the table lists just the processes themselves.
      if (!first.starts_with(":") || first.starts_with(":-->")) continue;
      if (qm::text::iequals(first, ":EndProcessGroup") || qm::text::iequals(first, ":ProcessGroup")) continue;
      std::string_view name = first;
      while (name.starts_with(":")) name.remove_prefix(1);
      // A missing argument becomes an empty cell, so each row has the four cells the header
      // promises. Arguments after the third are not shown.
      auto token = [&](std::size_t i) { return i < line.tokens.size() ? std::string(line.tokens[i]) : std::string(); };
      table.rows.push_back({std::string(name), token(1), token(2), token(3)});
    }
    if (!table.rows.empty()) out.blocks.push_back(std::move(table));
  }
  return out;
}

// The two sources differ in weight: a failed period alignment makes the whole section unavailable
// with its error, while failed observation pairs cost just their table.
SectionContent data_section(const ReportContext& context) {
  SectionContent out;
  data_pipeline::PeriodAlignment alignment;
  try {
    alignment = period_alignment(context);
  } catch (...) {
    return SectionContent::unavailable(current_error_text());
  }
  std::optional<calibration::ObservationPairs> pairs;
  try {
    pairs = calibration::observation_pairs(context.sources->projects, context.project_id);
  } catch (...) {
    // Without pairs the data section leaves out its table of observed series.
  }

  if (const auto& forcing = alignment.forcing) {
    out.blocks.push_back(FactsBlock{{
        {"Forcing file", forcing->file},
        {"Forcing period", forcing_date(forcing->start) + " to " + forcing_date(forcing->end)},
        {"Forcing records", std::to_string(forcing->records)},
    }});
  }
  if (pairs) {
    TableBlock table{{"Observed series", "Subbasin", "Records", "Simulated match"}, {}};
    for (const auto& pair : pairs->pairs) table.rows.push_back(observation_pair_row(pair));
    if (!table.rows.empty()) out.blocks.push_back(std::move(table));
  }
  // Issues are added before the emptiness test, so a model with no forcing or observed data but
  // with reported issues still gets a section that shows them.
  for (const auto& issue : alignment.issues) out.blocks.push_back(NoteBlock{issue});
  if (out.blocks.empty()) return SectionContent::unavailable("No forcing or observed data was found for this model.");
  return out;
}

namespace {

// Returns the first series with the role and, if a variable is given, that exact name;
// std::nullopt accepts any name. The pointer leads into the list and is valid as long as the list
// is unchanged.
const results::HydrographSeries* find_series(const results::SeriesList& list, std::string_view role,
                                             const std::optional<std::string>& variable) {
  for (const auto& s : list)
    if (s.role == role && (!variable || s.variable == *variable)) return &s;
  return nullptr;
}

// A missing value becomes an empty entry and is not dropped, so each value keeps its position and
// stays beside its date on the chart.
std::vector<std::optional<double>> present_values(const std::vector<double>& values) {
  std::vector<std::optional<double>> out;
  out.reserve(values.size());
  for (double v : values) out.push_back(results::is_missing(v) ? std::nullopt : std::optional<double>(v));
  return out;
}

std::optional<ReportChart> hydrograph_chart(const ReportContext& context, const results::PairPerformance& first_pair) {
  const auto& list = context.hydrographs;
  // Looks for the column that was scored for this pair first and falls back to the first simulated
  // series. The observed series below is found the same way.
  const auto* simulated = find_series(list, "simulated", first_pair.simulated_column);
  if (!simulated) simulated = find_series(list, "simulated", std::nullopt);
  // The simulated series supplies the date axis, so without it or its timestamps there is no
  // chart. An observed series is optional.
  if (!simulated || !simulated->timestamps) return std::nullopt;
  const auto* observed = find_series(list, "observed", first_pair.observed_label);
  if (!observed) observed = find_series(list, "observed", std::nullopt);

  // Raven names its observed columns "<name> (observed) [units]": a role the
  // name already states is not said twice.
  auto label = [](const std::string& variable, const std::string& fallback, std::string_view role) {
    const std::string name = variable.empty() ? fallback : variable;
    // "(observed #2)": the second observed column of a gauge.
    const std::string lower = qm::text::lower_ascii(name), said = "(" + std::string(role);
    // A name such as "Sub1 (observed) [m3/s]" is returned as it is, while plain "Sub1" becomes
    // "Sub1 (observed)". The comparison is on lower-case text, but the name keeps its own
    // spelling.
    if (lower.find(said + ")") != std::string::npos || lower.find(said + " #") != std::string::npos) return name;
    return name + " (" + std::string(role) + ")";
  };
  std::vector<ChartSeries> series;
  if (observed) series.push_back({label(observed->variable, "Observed", "observed"), present_values(observed->values)});
  series.push_back({label(simulated->variable, "Simulated", "simulated"), present_values(simulated->values)});
  // The labels are the simulated times, and observed values are set against them by position.
  return report_chart("Hydrograph", "Date", "Flow (m\u00B3/s)", date_labels(simulated->times()), std::move(series));
}

// A flow-duration curve read at exceedance probability p, between its own
// neighbouring points (the curve's first flow above its first probability).
std::optional<double> flow_at_exceedance(const results::FlowDurationPoints& curve, double p) {
  const auto& prob = curve.exceedance_prob;
  // The two lists are read by a shared index, so an empty curve or lists of unequal length give no
  // value.
  if (prob.empty() || prob.size() != curve.flows.size()) return std::nullopt;
  // The binary search needs the probabilities in ascending order. The small tolerance lets a p
  // that rounding put just above a stored probability still find that point.
  auto above = std::lower_bound(prob.begin(), prob.end(), p - 1e-12);
  if (above == prob.begin()) return curve.flows.front();
  // Past the last probability the curve is held at its last flow, not extended.
  if (above == prob.end()) return curve.flows.back();
  const auto k = static_cast<std::size_t>(above - prob.begin());
  // Here prob[k - 1] lies below p and prob[k] does not lie below the searched value, so the
  // divisor is above zero. With points 0.25 and 0.50, flows 10 and 6 and p = 0.30, t is 0.05 /
  // 0.25 = 0.2 and the flow is 10 + 0.2 * (6 - 10) = 9.2. The clamp catches a t slightly over 1
  // that the tolerance allows.
  const double t = (p - prob[k - 1]) / (prob[k] - prob[k - 1]);
  return curve.flows[k - 1] + std::clamp(t, 0.0, 1.0) * (curve.flows[k] - curve.flows[k - 1]);
}

// Each curve of the results service, with its own probabilities, read on one
// grid of whole percentages from 0 % (the largest flow) to 100 % (the
// smallest): every label once, and both curves end at 100 % whatever gaps
// the observations have.
std::optional<ReportChart> flow_duration_chart(const ReportContext& context) {
  results::FlowDurationCurve curve;
  try {
    curve = results::flow_duration_curve(context.hydrographs, context.require_model(), context.overrides);
  } catch (...) {
    // A missing model or a failed calculation costs this chart alone; the scores of the section
    // remain.
    return std::nullopt;
  }
  constexpr int k_steps = 100;
  std::vector<std::string> labels;
  // Both ends are included, so there are 101 labels, and on_grid produces 101 values to match
  // them.
  for (int i = 0; i <= k_steps; ++i) labels.push_back(std::to_string(i) + "%");
  auto on_grid = [&](const results::FlowDurationPoints& points) {
    std::vector<std::optional<double>> values;
    values.reserve(k_steps + 1);
    // The cast makes this a floating-point division; in integers each step below 100 would give 0.
    for (int i = 0; i <= k_steps; ++i) values.push_back(flow_at_exceedance(points, static_cast<double>(i) / k_steps));
    return values;
  };
  std::vector<ChartSeries> series;
  const bool both = curve.observed && curve.simulated;
  if (curve.observed) series.push_back({"Observed", on_grid(*curve.observed)});
  // A curve that stands alone is named "Flow", since there is no observed curve to tell it apart
  // from.
  if (curve.simulated) series.push_back({both ? "Simulated" : "Flow", on_grid(*curve.simulated)});
  if (series.empty()) return std::nullopt;
  return report_chart("Flow duration", "Exceedance", "Flow (m\u00B3/s)", std::move(labels), std::move(series));
}

}  // namespace

SectionContent performance_section(const ReportContext& context) {
  // A run scored by Raven's Diagnostics.csv alone has no pairs.
  if (!context.performance || context.performance->pairs.empty())
    return SectionContent::unavailable("Run the model with observed flow to compute scores.");
  const std::vector<results::PairPerformance>& pairs = context.performance->pairs;
  SectionContent out;
  out.blocks.push_back(
      TextBlock{"Fit of simulated to observed flow for each gauged subbasin, over all dates in the run."});
  out.blocks.push_back(
      TableBlock{{"Subbasin", "Observed", "NSE", "KGE", "PBIAS", "R\u00B2", "n"}, pair_metric_rows(pairs)});

  results::EvaluationPeriodList periods;
  try {
    periods = results::evaluation_periods(context.project_id, context.model);
  } catch (...) {
    // Without evaluation periods the table of periods is left out.
  }
  std::vector<Row> period_rows;
  // A period for which period_score_row gives no row is skipped, and if none is left the heading
  // note goes with the table.
  for (const auto& period : periods.periods)
    if (auto row = period_score_row(context, period)) period_rows.push_back(std::move(*row));
  if (!period_rows.empty()) {
    out.blocks.push_back(NoteBlock{"Scores for the evaluation periods defined in the model:"});
    out.blocks.push_back(TableBlock{{"Period", "Dates", "NSE", "KGE", "PBIAS"}, std::move(period_rows)});
  }

  // Charts are the optional part of this section; the score tables above are added whatever the
  // context asks for.
  if (!context.include_charts) return out;
  // The hydrograph shows the first pair alone. front() is valid because an empty list of pairs
  // returned at the top.
  if (auto chart = hydrograph_chart(context, pairs.front())) out.blocks.push_back(ChartBlock{std::move(*chart)});
  if (auto chart = flow_duration_chart(context)) out.blocks.push_back(ChartBlock{std::move(*chart)});
  return out;
}

// Each stage that can come up short has its own answer: an error's text, no output found, output
// without the storage needed for the closure, and a closure without a single known term.
SectionContent water_balance_section(const ReportContext& context) {
  results::WaterBalanceSummary summary;
  try {
    summary = results::water_balance_summary(context.require_model());
  } catch (...) {
    return SectionContent::unavailable(current_error_text());
  }
  if (!summary.output_found) return SectionContent::unavailable(results::k_no_water_balance_message);
  if (!summary.closure)
    return SectionContent::unavailable("Add WatershedStorage output to the run to report the water balance.");
  const results::WaterBalanceClosure& closure = *summary.closure;
  static const std::pair<const char*, const char*> terms[] = {
      {"cum_inputs_final", "Cumulative inputs"},
      {"cum_outflow_final", "Cumulative outflow"},
      {"cum_losses_final", "Cumulative losses to atmosphere (ET)"},
      {"storage_initial", "Water stored at start"},
      {"storage_final", "Water stored at end"},
      {"storage_delta", "Change in storage"},
      {"mb_error_final", "Mass-balance error"},
  };
  FactsBlock facts;
  // Terms are listed in the order of the table, and one the closure does not have is left out
  // instead of being shown as zero.
  for (const auto& [key, label] : terms)
    if (auto value = closure.term(key)) facts.items.push_back({label, format_number(*value) + " mm"});
  if (facts.items.empty()) return SectionContent::unavailable("The water-balance output had no closure terms.");
  SectionContent out;
  out.blocks.push_back(TextBlock{
      "Totals over the run from Raven's watershed storage output. Stored water is the sum of the basin's stores; "
      "Raven's own Total column also includes cumulative evapotranspiration, so it is not used here."});
  out.blocks.push_back(std::move(facts));
  return out;
}

// Works in two steps: the list of sessions is used to choose one, and that one is then loaded by
// its id for its parameters and run history.
SectionContent calibration_section(const ReportContext& context) {
  const ReportSources& sources = *context.sources;
  std::vector<calibration::CalibrationSession> sessions;
  try {
    // Thrown inside the try so that a missing record store ends in the same catch as a failed
    // listing and shows its text in the section.
    if (!sources.calibrations) throw ApiError::internal("Calibration records are not available");
    sessions = calibration::list_calibration_sessions(*sources.calibrations, sources.projects, context.project_id);
  } catch (...) {
    return SectionContent::unavailable(current_error_text());
  }
  // Points into sessions, which must stay unchanged while chosen is in use; it is read again for
  // the best objective after the load.
  const calibration::CalibrationSession* chosen = nullptr;
  for (const auto& s : sessions) {
    if (!is_finished_calibration(s)) continue;
    if (!chosen) chosen = &s;
    // The first completed session ends the search. Until one turns up, the first finished session
    // of another status is kept as a fallback, so a completed session is preferred even if it
    // comes later in the list.
    if (s.status == "completed") {
      chosen = &s;
      break;
    }
  }
  if (!chosen) return SectionContent::unavailable("No finished calibration yet.");
  calibration::CalibrationSession session;
  try {
    session = calibration::load_calibration_session(*sources.calibrations, sources.projects, chosen->calibration_id);
  } catch (...) {
    return SectionContent::unavailable(current_error_text());
  }

  std::string status = session.status;
  // Capitalises the first letter for display, "completed" to "Completed". The test for an empty
  // string comes first because status[0] is changed in place.
  if (!status.empty() && status[0] >= 'a' && status[0] <= 'z') status[0] = static_cast<char>(status[0] - 'a' + 'A');
  // Taken from the listed session, not from the loaded one.
  const std::optional<double> best = chosen->best_objective;
  SectionContent out;
  out.blocks.push_back(FactsBlock{{
      {"Algorithm", session.algorithm},
      {"Objective", session.objective_function},
      {"Status", status},
      {"Model runs", std::to_string(session.current_iteration) + " of " + std::to_string(session.max_iterations)},
      {"Baseline objective", session.baseline_objective ? format_number(*session.baseline_objective) : "\u2014"},
      {"Best objective", best ? format_number(*best) : "\u2014"},
      {"Started", format_utc(session.created_at, "%Y-%m-%d %H:%M UTC")},
      {"Applied to the model", session.parameters_applied ? "Yes" : "No"},
  }});
  if (context.include_tables && !session.parameters.empty()) {
    // The first model run starts from the model's own values when the
    // session has a baseline: those are the initial values not given.
    const Json start_values =
        session.baseline_objective && !session.history.empty() ? session.history.front().parameters : Json::object();
    // start_values is an empty object when there is no baseline or no history, so the rows then
    // have no first-run values to fall back on.
    out.blocks.push_back(
        TableBlock{{"Parameter", "Lower", "Upper", "Initial", "Best"},
                   calibration_parameter_rows(session.parameters, session.best_parameters, start_values)});
  }
  if (context.include_charts) {
    std::vector<std::string> labels;
    ChartSeries best_so_far{"Best so far", {}}, each_run{"Each run", {}};
    // Each history entry adds one label and one value to both series, which keeps the three lists
    // equal in length.
    for (const auto& entry : session.history) {
      labels.push_back(std::to_string(entry.iteration));
      best_so_far.values.push_back(entry.best_objective);
      each_run.values.push_back(entry.objective_value);
    }
    std::vector<ChartSeries> series;
    series.push_back(std::move(best_so_far));
    series.push_back(std::move(each_run));
    // report_chart may return nothing, in which case the section goes without the chart.
    if (auto chart =
            report_chart("Convergence", "Model run", session.objective_function, std::move(labels), std::move(series)))
      out.blocks.push_back(ChartBlock{std::move(*chart)});
  }
  return out;
}

// Reads the stored analysis as loose JSON: each member is looked up and its type tested before
// use. Without a non-empty object of rankings there is nothing to show and the section is
// unavailable.
SectionContent sensitivity_section(const ReportContext& context) {
  if (!context.sensitivity) return SectionContent::unavailable("Run a sensitivity analysis first.");
  const Json& analysis = *context.sensitivity;
  const Json* results_value = member(analysis, "results");
  // A JSON null that stands in for absent results. It must live as long as the results reference
  // below, which may be bound to it.
  const Json none;
  const Json& results = results_value ? *results_value : none;
  const Json* rankings = member(results, "rankings");
  if (!rankings || !rankings->is_object() || rankings->empty())
    return SectionContent::unavailable("The last sensitivity analysis has no rankings.");

  const auto method = text_at(results, "method");
  const std::string lower = qm::text::lower_ascii(method.value_or(""));
  // The method decides which index is shown, ignoring case: Sobol uses ST, Morris uses mu_star,
  // and another or absent method keeps the objective swing.
  std::string_view index_key = "absolute_swing", column = "Objective swing";
  if (method && lower == "sobol") index_key = "ST", column = "Total index";
  if (method && lower == "morris") index_key = "mu_star", column = "\u03BC*";

  std::vector<std::string> names;
  if (const Json* list = member(results, "parameter_names"); list && list->is_array())
    for (const auto& n : *list)
      if (n.is_string()) names.push_back(n.get<std::string>());
  // The entries hold pointers into the rankings, so the analysis must not change until the rows
  // are built. JSON objects are iterated by key, not by rank, hence the explicit ordering
  // afterwards.
  std::vector<RankedEntry> ranked;
  for (auto it = rankings->begin(); it != rankings->end(); ++it)
    ranked.push_back({it.key(), &it.value(), ranking_rank(it.value())});
  order_by_rank(ranked);

  SectionContent out;
  out.blocks.push_back(FactsBlock{{
      {"Analysis", text_at(analysis, "summary").value_or(method.value_or(""))},
      {"Model runs", json_text(member(results, "n_samples"))},
  }});
  out.blocks.push_back(
      TableBlock{{"Rank", "Parameter", std::string(column)}, sensitivity_rows(ranked, names, results, index_key)});
  return out;
}

// A context without a scenario service, a store that fails and a project without scenarios all
// leave views empty and give the same message.
SectionContent scenarios_section(const ReportContext& context) {
  const scenarios::ScenarioService* service = context.sources->scenarios;
  std::vector<scenarios::ScenarioView> views;
  try {
    if (service) views = service->list_scenarios(context.project_id, std::nullopt);
  } catch (...) {
    // An unreadable scenario store reads as no scenarios.
  }
  if (views.empty()) return SectionContent::unavailable("No scenarios yet.");
  SectionContent out;
  out.blocks.push_back(TableBlock{{"Scenario", "Type", "Last run"}, scenario_rows(views)});
  std::vector<scenarios::Batch> batches;
  try {
    // The service cannot be null here: views is filled only through it, and an empty list has
    // already returned.
    batches = service->list_batches(context.project_id, std::nullopt);
  } catch (...) {
    // An unreadable batch list leaves the batch line out.
  }
  if (!batches.empty()) {
    // The front of the list is reported as the latest batch, so this relies on list_batches
    // putting the newest first.
    const scenarios::Batch& latest = batches.front();
    // The counts are set against the number of jobs in the batch, so jobs still waiting show as
    // the gap: 3 completed and 1 failed of 5 leaves one without a result.
    const scenarios::BatchJobCounts counts = scenarios::batch_job_counts(latest);
    out.blocks.push_back(FactsBlock{{
        {"Latest batch", latest.name},
        {"Status", latest.status},
        {"Scenarios run", std::to_string(counts.completed) + " of " + std::to_string(latest.jobs.size()) + " (" +
                              std::to_string(counts.failed) + " failed)"},
    }});
  }
  return out;
}

// Tells a model that has not been run from a run without messages: the folder and its files are
// checked first, and only then does an absent error summary mean that Raven reported nothing.
SectionContent warnings_section(const ReportContext& context) {
  results::OutputIntegrity integrity;
  try {
    // The series read for the request; when they could not be read, the
    // check reads them itself and answers that failure.
    const ModelLocation& model = context.require_model();
    integrity = context.hydrographs_error ? results::output_integrity(model)
                                          : results::output_integrity(model, context.hydrographs);
  } catch (...) {
    return SectionContent::unavailable(current_error_text());
  }
  if (!integrity.output_dir_exists) return SectionContent::unavailable("Run the model first.");
  // An output folder holding neither Raven's error file nor any output is
  // one that no run has written to yet.
  if (!integrity.raven_errors_file && !integrity.hydrographs_file && !integrity.diagnostics_file)
    return SectionContent::unavailable("Run the model first.");
  SectionContent out;
  if (!integrity.raven_errors) {
    out.blocks.push_back(TextBlock{"Raven reported no errors, warnings or advisories on the last run."});
    return out;
  }
  const results::RavenErrorsSummary& issue = *integrity.raven_errors;
  out.blocks.push_back(FactsBlock{{
      {"Errors", std::to_string(issue.errors)},
      {"Warnings", std::to_string(issue.warnings)},
      {"Advisories", std::to_string(issue.advisories)},
  }});
  // Pointers into integrity, so sorting and cutting the list moves no messages; integrity has to
  // outlive them.
  std::vector<const results::RavenMessage*> entries;
  // Debug messages are dropped before anything is counted, so they neither take up rows nor add to
  // the number not listed.
  for (const auto& e : issue.entries)
    if (e.severity != "debug") entries.push_back(&e);
  // With nothing but debug messages the section consists of the three counts.
  if (entries.empty()) return out;
  // Must come before the cut below, so that the severity order decides which messages stay and not
  // their order in the file.
  order_issues_by_severity(entries);
  constexpr std::size_t k_listed = 40;
  // Taken before the resize because the closing note needs the full number: with 45 messages, 40
  // are listed and the note says 5 more.
  const std::size_t n = entries.size();
  if (n > k_listed) entries.resize(k_listed);
  out.blocks.push_back(TableBlock{{"Level", "Message"}, issue_rows(entries)});
  if (n > k_listed)
    out.blocks.push_back(NoteBlock{std::to_string(n - k_listed) + " more not listed. See Raven_errors.txt."});
  return out;
}

// Maps a section id to its builder and turns whatever the builder throws into an unavailable
// section, so one failure does not stop the rest of the report. An id matches by exact spelling,
// and a new section needs a line here.
SectionContent build_section(const ReportContext& context, std::string_view id) {
  try {
    if (id == "overview") return overview_section(context);
    if (id == "data") return data_section(context);
    if (id == "performance") return performance_section(context);
    if (id == "water_balance") return water_balance_section(context);
    if (id == "calibration") return calibration_section(context);
    if (id == "sensitivity") return sensitivity_section(context);
    if (id == "scenarios") return scenarios_section(context);
    if (id == "warnings") return warnings_section(context);
  } catch (...) {
    return SectionContent::unavailable(current_error_text());
  }
  // An unknown id is answered like a failed section, with its name in the text, and does not
  // throw.
  return SectionContent::unavailable("Unknown section " + std::string(id) + ".");
}

}  // namespace qm::reporting
