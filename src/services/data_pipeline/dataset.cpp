// The normalised dataset: its preview, the continuity report over the grid
// of its time step, gap filling and the reduction of sub-daily series to
// days.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "services/data_pipeline.hpp"
#include "services/data_pipeline/internal.hpp"

namespace qm::data_pipeline {

using namespace std::chrono;

// Only the first letter counts: "H" or "hourly" gives an hour, and everything else, an empty text
// included, gives a day.
long long step_seconds(std::string_view timestep) {
  return !timestep.empty() && (timestep[0] == 'H' || timestep[0] == 'h') ? 3'600 : 86'400;
}

// Counts from a to b, so the result is negative when b is earlier. Both are cut down to whole
// seconds first, and on_grid compares the fractions that this drops.
long long seconds_between(CellTimestamp a, CellTimestamp b) {
  return floor<seconds>(b).time_since_epoch().count() - floor<seconds>(a).time_since_epoch().count();
}

// A point is on the grid when it lies a whole number of steps from the first and has the same
// fraction of a second. With hourly steps from 00:00, 02:00 is 7200 s away and fits, while 02:30
// is 9000 s away, leaves 1800 and does not.
bool on_grid(CellTimestamp first, CellTimestamp t, long long step_s) {
  return seconds_between(first, t) % step_s == 0 && (t - floor<seconds>(t)) == (first - floor<seconds>(first));
}

// One forcing series is enough to make the whole dataset forcing; a dataset without series counts
// as observation.
std::string primary_role(const NormalizedDataset& dataset) {
  for (const auto& s : dataset.series)
    if (s.role == "forcing") return "forcing";
  return "observation";
}

std::string format_full_time(CellTimestamp ts, char separator) {
  // Rounding down, not towards zero, keeps the time of day from going negative for dates before
  // 1970.
  auto day = floor<days>(ts);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> hms(ts - day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%c%02d:%02d:%02d", tabular::format_date(ymd).c_str(), separator,
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// ---------------------------------------------------------------------------
// Continuity

std::vector<DatedValue> collapse_points(const std::vector<DatedValue>& values, std::size_t* duplicates) {
  // Points that are already in order are read in place; only unsorted input pays for a copy.
  const std::vector<DatedValue>* in = &values;
  std::vector<DatedValue> sorted;
  if (!std::is_sorted(values.begin(), values.end(),
                      [](const DatedValue& a, const DatedValue& b) { return a.timestamp < b.timestamp; })) {
    sorted = values;
    // The sort must be stable: points with equal times keep their input order, and the rule that
    // the later one wins depends on it.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const DatedValue& a, const DatedValue& b) { return a.timestamp < b.timestamp; });
    in = &sorted;
  }
  // The later point wins even when it is blank, so it can erase an earlier value.
  std::vector<DatedValue> out;
  out.reserve(in->size());
  for (const auto& p : *in) {
    if (!out.empty() && out.back().timestamp == p.timestamp)
      out.back().value = p.value;  // the later point wins
    else
      out.push_back(p);
  }
  // Counts the surplus points, not the times concerned: three points at one time give 2.
  if (duplicates) *duplicates = in->size() - out.size();
  return out;
}

namespace {

// What the grid from `first` to `last` holds of a collapsed series.
struct GridScan {
  std::size_t expected = 0;     // grid positions
  std::size_t present = 0;      // positions with a point
  std::size_t nulls = 0;        // positions whose point has no value
  std::size_t off_grid = 0;     // points between the steps
  std::size_t longest_gap = 0;  // longest run of positions without a value
};

// Needs points that are sorted and free of duplicates, as collapse_points returns them, because
// each one on the grid is counted as a position of its own and the gaps are measured from one to
// the next.
GridScan scan_grid(const std::vector<DatedValue>& points, CellTimestamp first, CellTimestamp last, long long step_s) {
  GridScan g;
  if (last < first) return g;
  // Both ends count: daily steps from the 1st to the 5th are 4 steps apart and make 5 positions.
  g.expected = static_cast<std::size_t>(seconds_between(first, last) / step_s) + 1;
  // Index of the last position with a value, as a signed number (-1: none).
  long long last_valued = -1;
  for (const auto& p : points) {
    if (p.timestamp < first || p.timestamp > last) continue;
    if (!on_grid(first, p.timestamp, step_s)) {
      ++g.off_grid;
      continue;
    }
    long long index = seconds_between(first, p.timestamp) / step_s;
    ++g.present;
    // A blank point does not move last_valued, so blank and absent positions next to each other
    // add up to one gap.
    if (!p.value) {
      ++g.nulls;
      continue;
    }
    // Values at positions 2 and 6 enclose 6 - 2 - 1 = 3 empty ones. The starting -1 makes this
    // work for a gap at the front too: a first value at position 3 gives 3 - (-1) - 1 = 3.
    g.longest_gap = std::max<std::size_t>(g.longest_gap, static_cast<std::size_t>(index - last_valued - 1));
    last_valued = index;
  }
  // The gap after the last value: with 10 positions and the last value at 7, two are left. If
  // there was no value at all, the whole grid is the gap.
  g.longest_gap = std::max<std::size_t>(g.longest_gap,
                                        static_cast<std::size_t>(static_cast<long long>(g.expected) - last_valued - 1));
  return g;
}

std::string recommended_method(const std::string& variable) { return variable.starts_with("TEMP") ? "linear" : "zero"; }

}  // namespace

// Measures the series between the given ends, or between its own first and last points where none
// are given. Given ends make a late start or an early stop show up as missing steps. An empty
// series keeps all counts at zero and so does not block.
SeriesContinuity series_continuity_report(const DatasetSeries& series, std::string_view timestep,
                                          std::optional<CellTimestamp> first, std::optional<CellTimestamp> last) {
  std::size_t duplicates = 0;
  auto points = collapse_points(series.values, &duplicates);
  GridScan g;
  if (!points.empty()) {
    CellTimestamp from = first ? *first : points.front().timestamp;
    CellTimestamp to = last ? *last : points.back().timestamp;
    g = scan_grid(points, from, to, step_seconds(timestep));
  }
  // Cannot drop below zero, since the points present sit at different positions of the same grid.
  // A point off the grid is not present, so the step it stands near still counts as missing.
  std::size_t missing = g.expected - g.present;
  SeriesContinuity r;
  std::vector<std::string>& warnings = r.warnings;
  std::vector<std::string>& methods = r.recommended_methods;
  const std::string method = recommended_method(series.variable);
  if (g.nulls > 0) {
    warnings.push_back(std::to_string(g.nulls) + " null values in " + series.variable);
    methods.push_back(method);
  }
  if (missing > 0) {
    warnings.push_back(std::to_string(missing) + " missing timestamps in " + series.variable);
    // Blank and missing steps call for the same method, so it is listed once.
    if (methods.empty()) methods.push_back(method);
  }
  if (duplicates > 0)
    warnings.push_back(std::to_string(duplicates) + " dates appear more than once: several stations or parameters?");
  if (g.off_grid > 0)
    warnings.push_back(std::to_string(g.off_grid) + " points of " + series.variable +
                       " fall between the time steps and are not written");
  // Turns the limit in days into steps, 24 a day for hourly data. fill_series_gaps works out its
  // own limit in the same way, and the two must agree for the warning to hold.
  const std::size_t max_fill = static_cast<std::size_t>(k_max_filled_gap_days * 86'400 / step_seconds(timestep));
  if (g.longest_gap > max_fill)
    warnings.push_back("The longest gap in " + series.variable + " is " + std::to_string(g.longest_gap) +
                       " time steps; gaps over " + std::to_string(k_max_filled_gap_days) + " days are not filled");
  r.variable = series.variable;
  r.role = series.role;
  r.null_values = g.nulls;
  r.missing_timestamps = missing;
  r.duplicate_timestamps = duplicates;
  r.total_expected = g.expected;
  r.total_actual = g.present;
  r.longest_gap = g.longest_gap;
  // Duplicates, points off the grid and long gaps give warnings but do not block by themselves;
  // only blank or missing steps of a forcing series do.
  r.blocking = series.role == "forcing" && (missing > 0 || g.nulls > 0);
  return r;
}

// The widest span: from the earliest to the latest point of the forcing series, blank points
// included. It searches for the ends, so the values need not be sorted. fill_dataset_gaps uses the
// narrower span that the series share.
std::optional<std::pair<CellTimestamp, CellTimestamp>> forcing_span(const NormalizedDataset& dataset) {
  std::optional<std::pair<CellTimestamp, CellTimestamp>> span;
  for (const auto& s : dataset.series) {
    if (s.role != "forcing" || s.values.empty()) continue;
    auto [lo, hi] = std::minmax_element(s.values.begin(), s.values.end(), [](const DatedValue& a, const DatedValue& b) {
      return a.timestamp < b.timestamp;
    });
    if (!span)
      span = std::make_pair(lo->timestamp, hi->timestamp);
    else
      span = std::make_pair(std::min(span->first, lo->timestamp), std::max(span->second, hi->timestamp));
  }
  return span;
}

// Holds each forcing series that has points against the span of them all, so that uneven ends are
// seen: with daily PRECIP from the 1st to the 10th and TEMP_MAX from the 3rd to the 10th, TEMP_MAX
// is 2 steps short. Other series are measured between their own ends.
ContinuityReport continuity_report(const NormalizedDataset& dataset) {
  ContinuityReport out;
  out.role = primary_role(dataset);
  auto span = forcing_span(dataset);
  for (const auto& s : dataset.series) {
    SeriesContinuity r = s.role == "forcing" && span && !s.values.empty()
                             ? series_continuity_report(s, dataset.timestep, span->first, span->second)
                             : series_continuity_report(s, dataset.timestep);
    if (r.null_values > 0 || r.missing_timestamps > 0) out.needs_transform = true;
    if (r.blocking) {
      if (out.role == "forcing") out.blocking = true;
      out.blocking_reasons.insert(out.blocking_reasons.end(), r.warnings.begin(), r.warnings.end());
    }
    // Must come after the warnings are copied above, since the report is moved away here.
    out.series_reports.push_back(std::move(r));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Gap filling

namespace {

// A value that was given, with its index in the grid, so distances between two of them are counted
// in steps.
struct Known {
  std::size_t position;
  double value;
};

}  // namespace

// Replaces the series with a full grid from `first` to `last`, one point a step, and fills the
// short runs without a value. Where no ends are given, the first and last values are the ends, so
// blank rows outside them fall away.
InfillAuditEntry fill_series_gaps(DatasetSeries& series, const std::string& method, std::string_view timestep,
                                  std::optional<CellTimestamp> first, std::optional<CellTimestamp> last) {
  auto points = collapse_points(series.values, nullptr);
  std::size_t original_nulls = 0;
  for (const auto& p : points)
    if (!p.value) ++original_nulls;
  InfillAuditEntry entry;
  entry.variable = series.variable;
  entry.method = method;
  entry.original_nulls = original_nulls;
  auto first_valued =
      std::find_if(points.begin(), points.end(), [](const DatedValue& p) { return p.value.has_value(); });
  // With no value to start from, the series is left exactly as it was, and its blank points are
  // reported as still blank.
  if (first_valued == points.end()) {
    entry.missing_timestamps_filled = 0;
    entry.final_nulls = points.size();
    return entry;
  }
  auto last_valued =
      std::find_if(points.rbegin(), points.rend(), [](const DatedValue& p) { return p.value.has_value(); });
  CellTimestamp from = first ? *first : first_valued->timestamp;
  CellTimestamp to = last ? *last : last_valued->timestamp;
  const long long step_s = step_seconds(timestep);
  std::vector<DatedValue> grid;
  // Ends in the wrong order leave the grid empty, and the series then ends up empty too.
  if (to >= from) grid.resize(static_cast<std::size_t>(seconds_between(from, to) / step_s) + 1);
  CellTimestamp t = from;
  for (std::size_t i = 0; i < grid.size(); ++i, t += seconds(step_s)) grid[i].timestamp = t;
  for (const auto& p : points) {
    if (p.timestamp < from || p.timestamp > to) {
      // Only the blank points outside the span are counted as left out.
      if (!p.value) ++entry.left_out;
      continue;
    }
    // The division below rounds down, so without this test a point at 02:30 would land on the
    // position of 02:00 and overwrite it.
    if (!on_grid(from, p.timestamp, step_s)) continue;
    grid[static_cast<std::size_t>(seconds_between(from, p.timestamp) / step_s)].value = p.value;
  }
  // Filled in grid order; the walk over the runs relies on the positions rising.
  std::vector<Known> known;
  double sum = 0;
  for (std::size_t i = 0; i < grid.size(); ++i)
    if (grid[i].value) {
      known.push_back({i, *grid[i].value});
      sum += *grid[i].value;
    }
  // Taken from the given values before anything is filled, so filled values do not shift it.
  const double mean = known.empty() ? 0.0 : sum / static_cast<double>(known.size());
  const std::size_t max_run = static_cast<std::size_t>(k_max_filled_gap_days * 86'400 / step_s);
  // Covers all positions without a value, also those in runs that stay blank. It becomes
  // missing_timestamps_filled, while `filled` counts the positions that really got a value.
  std::size_t unfilled_before = grid.size() - known.size();
  // Walk the runs of positions without a value between known points.
  std::size_t k = 0;  // index into known of the next known point
  std::size_t i = 0;
  while (i < grid.size()) {
    if (grid[i].value) {
      ++i;
      continue;
    }
    std::size_t run_start = i;
    while (i < grid.size() && !grid[i].value) ++i;
    std::size_t run_end = i;  // exclusive
    // A run over the limit stays blank as a whole, not filled in part. k may lag behind after
    // this, but the loop below catches up at the next run.
    if (run_end - run_start > max_run) continue;
    while (k < known.size() && known[k].position < run_start) ++k;
    // No given value lies inside a run, so these two are its direct neighbours. Either is null
    // where the run touches an end of the grid.
    const Known* prev = k > 0 ? &known[k - 1] : nullptr;
    const Known* next = k < known.size() ? &known[k] : nullptr;
    for (std::size_t j = run_start; j < run_end; ++j) {
      std::optional<double> v;
      // "zero" and "mean" need no neighbour. The other methods use the one neighbour there is at
      // the ends of the grid, and leave the position blank if there is none.
      if (method == "zero") {
        v = 0.0;
      } else if (method == "mean") {
        v = mean;
      } else if (method == "nearest") {
        // A tie goes to the earlier value: between positions 2 and 6, position 4 is 2 steps from
        // both and takes the one at 2, while position 5 takes the one at 6.
        if (prev && next)
          v = (next->position - j) < (j - prev->position) ? next->value : prev->value;
        else if (prev)
          v = prev->value;
        else if (next)
          v = next->value;
      } else if (method == "ffill") {
        v = prev ? std::optional(prev->value) : next ? std::optional(next->value) : std::nullopt;
      } else if (method == "bfill") {
        v = next ? std::optional(next->value) : prev ? std::optional(prev->value) : std::nullopt;
      } else if (prev && next) {
        // Also reached by any method name not handled above. With 10 at position 2 and 18 at
        // position 6, position 3 has t = 1/4 and gets 10 + 8/4 = 12.
        double t = static_cast<double>(j - prev->position) / static_cast<double>(next->position - prev->position);
        v = prev->value + t * (next->value - prev->value);
      } else if (prev) {
        v = prev->value;
      } else if (next) {
        v = next->value;
      }
      // The value goes into the grid and not into `known`, so the rest of the run is still worked
      // out from given values.
      grid[j].value = v;
      if (v) ++entry.filled;
    }
  }
  std::size_t final_nulls = 0;
  for (const auto& p : grid)
    if (!p.value) ++final_nulls;
  series.values = std::move(grid);
  entry.missing_timestamps_filled = unfilled_before;
  entry.final_nulls = final_nulls;
  return entry;
}

// Fills each series in place and returns one audit entry a series, in the same order. `methods` is
// keyed by variable, and a variable that is not in it gets "linear".
std::vector<InfillAuditEntry> fill_dataset_gaps(NormalizedDataset& dataset,
                                                const std::map<std::string, std::string>& methods) {
  // The span where every forcing series that has values has them.
  std::optional<std::pair<CellTimestamp, CellTimestamp>> common;
  // Takes the latest first value and the earliest last value: PRECIP with values from the 1st to
  // the 10th and TEMP_MAX from the 3rd to the 12th share the 3rd to the 10th. Forcing series
  // without values are passed over, so they do not narrow the span.
  for (const auto& s : dataset.series) {
    if (s.role != "forcing") continue;
    std::optional<CellTimestamp> lo, hi;
    for (const auto& p : s.values)
      if (p.value) {
        if (!lo || p.timestamp < *lo) lo = p.timestamp;
        if (!hi || p.timestamp > *hi) hi = p.timestamp;
      }
    if (!lo) continue;
    if (!common)
      common = std::make_pair(*lo, *hi);
    else
      common = std::make_pair(std::max(common->first, *lo), std::min(common->second, *hi));
  }
  std::vector<InfillAuditEntry> audit;
  for (auto& s : dataset.series) {
    auto it = methods.find(s.variable);
    std::string method = it != methods.end() ? it->second : "linear";
    // PRECIP is not interpolated, whether "linear" was asked for or is the default: a straight
    // line between two wet days would put rain on the days between.
    if (s.variable == "PRECIP" && method == "linear") method = "zero";
    bool has_value =
        std::any_of(s.values.begin(), s.values.end(), [](const DatedValue& p) { return p.value.has_value(); });
    std::optional<CellTimestamp> was_first, was_last;
    // Has to be read before the filling, which replaces the values.
    if (!s.values.empty()) was_first = s.values.front().timestamp, was_last = s.values.back().timestamp;
    if (s.role == "forcing" && common && has_value)
      audit.push_back(fill_series_gaps(s, method, dataset.timestep, common->first, common->second));
    else
      audit.push_back(fill_series_gaps(s, method, dataset.timestep));
    // The span is cut to the values: say what was cut, and from where.
    if (!was_first || s.values.empty()) continue;
    auto text_of = [&](CellTimestamp t) { return tabular::format_timestamp(t); };
    if (s.values.front().timestamp > *was_first)
      dataset.warnings.push_back(s.variable + ": the blank rows from " + text_of(*was_first) + " to before " +
                                 text_of(s.values.front().timestamp) + " were left out.");
    if (s.values.back().timestamp < *was_last)
      dataset.warnings.push_back(s.variable + ": the blank rows after " + text_of(s.values.back().timestamp) + " to " +
                                 text_of(*was_last) + " were left out.");
  }
  return audit;
}

// ---------------------------------------------------------------------------
// Days

bool is_sub_daily(const NormalizedDataset& dataset) {
  std::vector<long long> deltas;
  for (const auto& s : dataset.series) {
    if (s.values.size() < 2) continue;
    deltas.clear();
    deltas.reserve(s.values.size() - 1);
    for (std::size_t i = 1; i < s.values.size(); ++i)
      deltas.push_back(seconds_between(s.values[i - 1].timestamp, s.values[i].timestamp));
    auto mid = deltas.begin() + static_cast<std::ptrdiff_t>(deltas.size() / 2);
    std::nth_element(deltas.begin(), mid, deltas.end());
    // 82800 s is 23 hours, so a day cut short by a clock change still counts as daily.
    if (*mid < 82'800) return true;
  }
  return false;
}

// Turns each series into one point a day, by the rule for its variable. The points must be in time
// order, because a day is closed as soon as the date changes and a date that came back would get a
// second point.
void aggregate_to_days(NormalizedDataset& dataset) {
  for (auto& s : dataset.series) {
    // A day is made only from all of its readings: 8 hours of 24 would give
    // a wrong sum or extreme, so such a day is left blank and said.
    std::vector<long long> steps;
    for (std::size_t i = 1; i < s.values.size(); ++i)
      if (long long d = seconds_between(s.values[i - 1].timestamp, s.values[i].timestamp); d > 0) steps.push_back(d);
    // Stays 1 when the step is unknown or does not divide a day evenly; one reading is then enough
    // for a day.
    std::size_t expected = 1;
    if (!steps.empty()) {
      std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
      long long median = steps[steps.size() / 2];
      // Hourly steps give 86400 / 3600 = 24 readings and 6-hour steps give 4. Steps of 5 hours
      // leave a remainder, so the 1 stands.
      if (median > 0 && median < 86400 && 86400 % median == 0) expected = static_cast<std::size_t>(86400 / median);
    }
    std::size_t short_days = 0;
    std::optional<CellTimestamp> first_short;
    enum class Rule {
      sum,
      max,
      min,
      mean
    } rule = s.variable == "PRECIP"     ? Rule::sum
             : s.variable == "TEMP_MAX" ? Rule::max
             : s.variable == "TEMP_MIN" ? Rule::min
                                        : Rule::mean;
    std::vector<DatedValue> out;
    std::size_t count = 0;
    double acc = 0;
    // Finishes the newest day in `out`. A day with some readings but too few is counted as short
    // and blanked; one with no readings is blank without being counted. `acc` already holds the
    // sum, maximum or minimum, so only the mean still needs a division.
    auto close = [&]() {
      if (out.empty()) return;
      if (count > 0 && count < expected) {
        ++short_days;
        if (!first_short) first_short = out.back().timestamp;
        count = 0;
      }
      if (count == 0)
        out.back().value.reset();
      else
        out.back().value = rule == Rule::mean ? acc / static_cast<double>(count) : acc;
    };
    for (const auto& p : s.values) {
      auto day = floor<days>(p.timestamp);
      if (out.empty() || out.back().timestamp != CellTimestamp(day)) {
        // Must run before the next day is added, because it writes to the last entry of `out`.
        close();
        out.push_back({CellTimestamp(day), std::nullopt});
        count = 0;
        acc = 0;
      }
      // A blank reading opens its day but does not count, so an hourly day with 23 values comes
      // out blank.
      if (!p.value) continue;
      double v = *p.value;
      // Starting from the first reading and not from 0 keeps the maximum right when all readings
      // are below zero.
      if (count == 0)
        acc = v;
      else if (rule == Rule::max)
        acc = std::max(acc, v);
      else if (rule == Rule::min)
        acc = std::min(acc, v);
      else
        acc += v;
      ++count;
    }
    // No later date follows to close the last day.
    close();
    s.values = std::move(out);
    if (short_days > 0)
      dataset.warnings.push_back(std::to_string(short_days) + " day" + (short_days == 1 ? "" : "s") + " of " +
                                 s.variable + " had fewer than " + std::to_string(expected) + " readings and " +
                                 (short_days == 1 ? "was" : "were") + " left blank (the first " +
                                 tabular::format_date(tabular::calendar_date(*first_short)) + ").");
  }
  // From here on step_seconds takes the series as daily.
  dataset.timestep = "D";
}

}  // namespace qm::data_pipeline
