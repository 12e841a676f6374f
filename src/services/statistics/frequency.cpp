// Peak extraction (annual maxima, declustered peaks over a threshold),
// frequency analysis with return levels and bootstrap intervals, and the
// empirical frequency of a series.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "services/frequency.hpp"
#include "services/statistics.hpp"
#include "util/text.hpp"

namespace qm::statistics {

namespace {

using frequency::FittedDistribution;

bool is_pot(std::string_view method) { return method.size() == 3 && text::iequals(method, "pot"); }

// Whether a label reads as a whole number (optional sign, within 32 bits).
std::optional<std::int64_t> label_year(const std::string& label) {
  std::string_view s = label;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Ten digits hold the largest 32-bit number, 2147483647, and can't overflow the 64-bit sum; the
  // range is checked after the sign is applied.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return v;
}

// Counts UTF-8 characters rather than bytes, so a cut doesn't split one. A sequence length of 0
// still advances by one byte, which keeps the loop moving.
std::string first_characters(const std::string& s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; i < s.size() && taken < count; ++taken) {
    const std::size_t len = text::utf8_sequence_length(s, i);
    i += len == 0 ? 1 : len;
  }
  return s.substr(0, i);
}

// The scale sets the decimals: 0.87654 with a scale of 1000 becomes 0.877.
double round_to(double v, double scale) { return std::round(v * scale) / scale; }

// Groups the finite values by year label, keeps each group's largest value with its date, then
// leaves out dated years whose coverage is below min_completeness. Years come out in the order
// they first appear.
PeaksResult annual_maxima(const PeaksRequest& r) {
  struct Year {
    std::string label;
    double max = 0;
    std::string date;
    std::unordered_set<std::int64_t> days;
    std::uint32_t months = 0;  // bit m − 1 for each month holding a value
    std::size_t values = 0;
  };
  std::vector<std::optional<double>> day_numbers;
  std::vector<Year> years;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < r.values.size(); ++i) {
    const double v = r.values[i];
    if (!std::isfinite(v)) continue;
    const std::string* date = i < r.dates.size() ? &r.dates[i] : nullptr;
    const std::string label = year_label(date, r.water_year);
    const std::string date_text = date ? *date : std::to_string(i);
    // The map gives a label's position in years. For a new label that position is the current
    // size, so the push must follow directly.
    auto [it, fresh] = index.emplace(label, years.size());
    // The maximum starts from the first value and not from 0, so a year of only negative values
    // keeps its true maximum.
    if (fresh) years.push_back({label, v, date_text, {}, 0});
    Year& y = years[it->second];
    ++y.values;
    // With equal maxima the first date stays.
    if (v > y.max) {
      y.max = v;
      y.date = date_text;
    }
    if (date)
      if (auto day = parse_day_number(*date)) {
        // A set of whole day numbers counts a day once, however many values it holds.
        y.days.insert(static_cast<std::int64_t>(std::floor(*day)));
        if (auto ym = parse_leading_date(*date)) y.months |= 1u << (ym->month - 1);
        day_numbers.push_back(day);
      }
  }
  // Monthly values: a year's coverage is its months with a value out of 12.
  const auto step = regular_step_days(day_numbers);
  const bool monthly = step && *step >= k_monthly_step_days && *step < k_yearly_step_days;
  // Values that are already one per year are the years' extremes.
  const bool one_per_year = std::all_of(years.begin(), years.end(), [](const Year& y) { return y.values <= 1; });
  PeaksResult out;
  for (const auto& y : years) {
    const auto number = label_year(y.label);
    // Coverage is tested only for labels that read as a year and have dated values. With daily
    // data, 300 of 365 days is 0.822, which a minimum of 0.9 rejects; with monthly data, 11 of 12
    // months is 0.917, which passes.
    if (!one_per_year && number && !y.days.empty()) {
      const double coverage = monthly ? static_cast<double>(std::popcount(y.months)) / 12
                                      : static_cast<double>(y.days.size()) / (is_leap_year(*number) ? 366.0 : 365.0);
      if (coverage < r.min_completeness) {
        out.skipped_years.push_back({y.label, round_to(coverage, 1000), y.days.size()});
        continue;
      }
    }
    out.peaks.push_back(y.max);
    out.years.push_back(y.label);
    out.peak_dates.push_back(y.date);
  }
  out.threshold = r.threshold;
  out.min_completeness = r.min_completeness;
  return out;
}

// Walks the values once, collecting exceedances into events and keeping each event's largest
// value, then works out how much time the record covers. Without a threshold the limit is
// infinite, so no value exceeds it.
PeaksResult peaks_over_threshold(const PeaksRequest& r) {
  const double threshold = r.threshold ? *r.threshold : std::numeric_limits<double>::infinity();
  const double separation =
      std::isfinite(r.min_separation_days) && r.min_separation_days > 0 ? r.min_separation_days : 0;
  std::vector<std::optional<double>> day(std::min(r.values.size(), r.dates.size()));
  for (std::size_t i = 0; i < day.size(); ++i) day[i] = parse_day_number(r.dates[i]);
  // Positions without a readable date use their index as the time.
  auto time_of = [&](std::size_t i) { return i < day.size() && day[i] ? *day[i] : static_cast<double>(i); };
  // Neighbouring positions further apart than one and a half steps have a
  // gap in the data between them. Undated values are one step apart. Monthly
  // and coarser values are each their own period, so they form no runs.
  const double step = regular_step_days(day).value_or(1);
  const bool runs = step < k_monthly_step_days;
  std::vector<std::size_t> events;
  // peak is the position of the open event's largest value and last that of the latest exceedance.
  // Both are set by the first exceedance, so a joining value can rely on peak.
  std::optional<std::size_t> peak, last;
  std::size_t exceedances = 0;
  for (std::size_t i = 0; i < r.values.size(); ++i) {
    const double v = r.values[i];
    if (!(std::isfinite(v) && v > threshold)) continue;
    ++exceedances;
    // An exceedance right after the last one, with no gap in the data, is the
    // same run above the threshold. After a drop, or across a gap in the data,
    // it joins the open event while less than the separation has passed.
    bool joins = false;
    if (last) {
      // The gap runs from the last exceedance, not from the event's peak. With a separation of 7
      // days, exceedances on days 0, 5 and 10 form one event, though the first and last are 10
      // days apart.
      const double gap = time_of(i) - time_of(*last);
      joins = (runs && i == *last + 1 && gap <= 1.5 * step) || gap < separation;
    }
    if (joins) {
      if (v > r.values[*peak]) peak = i;
    } else {
      // A value that doesn't join closes the open event and starts the next one.
      if (peak) events.push_back(*peak);
      peak = i;
    }
    last = i;
  }
  // The last event is still open when the values end.
  if (peak) events.push_back(*peak);

  PeaksResult out;
  out.over_threshold = true;
  for (std::size_t e : events) {
    const std::string* date = e < r.dates.size() ? &r.dates[e] : nullptr;
    out.peaks.push_back(r.values[e]);
    out.peak_dates.push_back(date ? *date : std::to_string(e));
    out.years.push_back(year_label(date, r.water_year));
  }
  // The record is the time that holds a value, not the span of the dates:
  // the days holding one, or for monthly and yearly values the months or
  // years holding one.
  std::unordered_set<std::int64_t> periods;
  const bool yearly = step >= k_yearly_step_days, monthly = step >= k_monthly_step_days;
  for (std::size_t i = 0; i < day.size(); ++i) {
    if (!std::isfinite(r.values[i]) || !day[i]) continue;
    // Months are numbered through the years so that they stay distinct: December 2020 is 24252 and
    // January 2021 is 24253.
    if (monthly) {
      if (auto ym = parse_leading_date(r.dates[i]))
        periods.insert(yearly ? ym->year : static_cast<std::int64_t>(ym->year) * 12 + ym->month);
    } else {
      periods.insert(static_cast<std::int64_t>(std::floor(*day[i])));
    }
  }
  // Converts periods to days on a 365.25-day year: 240 months with values are 240 · 30.4375 = 7305
  // days, or 20 years.
  const double period_days = yearly ? 365.25 : monthly ? 365.25 / 12 : 1;
  // Without any dated value, each value counts as one day.
  const double record_days =
      periods.empty() ? static_cast<double>(r.values.size()) : static_cast<double>(periods.size()) * period_days;

  out.threshold = r.threshold;
  out.exceedances = exceedances;
  out.record_years = record_days / 365.25;
  out.min_separation_days = r.min_separation_days;
  out.declustering_rule = "A new event starts once flow has dropped to the threshold or below and at least " +
                          plain_number(r.min_separation_days) +
                          " days have passed since the last exceedance; each event keeps its peak.";
  return out;
}

const std::vector<double> k_default_periods{2, 5, 10, 25, 50, 100};
// The extra periods that give the fitted curve its shape between and beyond the requested ones.
const std::vector<double> k_standard_periods{1.05, 1.11, 1.25, 1.5, 2, 3, 5, 10, 20, 50, 100, 200, 500, 1000};
constexpr std::size_t k_fewest_for_fit = 10;
constexpr std::size_t k_bootstrap_samples = 1000;

// Names the fitting method for the note, so it has to agree with how the candidates are fitted.
std::string fitted_words(const FittedDistribution& d) {
  return d.family == frequency::Family::lp3 ? "by the moments of log flows with the station skew" : "by L-moments";
}

}  // namespace

// With water_year set, 2019-10-05 is labelled 2020, otherwise 2019. Text that doesn't parse as a
// date falls back to its first four characters.
std::string year_label(const std::string* date, bool water_year) {
  if (!date) return "unknown";
  if (auto ym = parse_leading_date(*date))
    return std::to_string(static_cast<std::int64_t>(ym->year) + (water_year && ym->month >= 10 ? 1 : 0));
  return first_characters(*date, 4);
}

// Any method other than "pot", in upper or lower case, means annual maxima.
PeaksResult extract_peaks(const PeaksRequest& request) {
  return is_pot(request.method) ? peaks_over_threshold(request) : annual_maxima(request);
}

// Extracts the peaks, fits and scores candidates, chooses one or falls back to the record, then
// derives levels, curve, plotted points and note from that choice. The steps build on each other:
// the intervals need the choice and the sorted grid, and the note needs the periods found beyond
// the record.
FrequencyAnalysis frequency_analysis(const FrequencyRequest& request) {
  FrequencyAnalysis out;
  out.peaks = extract_peaks(request.peaks);
  // r and x refer into out, so out.peaks must stay unchanged until the end.
  const PeaksResult& r = out.peaks;
  const std::vector<double>& x = r.peaks;
  const std::size_t n = x.size();
  // Set only for peaks over a threshold, where the record length comes from its coverage; for
  // annual maxima, each peak stands for one year.
  std::optional<double> y_r;
  if (r.over_threshold) y_r = r.record_years;
  double y_years = y_r ? *y_r : static_cast<double>(n);
  // The lower bound keeps the division below finite for an empty record, and the negated test also
  // catches NaN.
  if (!(y_years >= 1e-9)) y_years = 1e-9;
  const bool pot = r.over_threshold;
  // The mean number of peaks per year: 45 events in 30 years give 1.5, while annual maxima give 1.
  const double lambda = static_cast<double>(n) / y_years;

  std::vector<double> periods;
  if (request.return_periods.empty()) {
    periods = k_default_periods;
  } else {
    for (double t : request.return_periods)
      if (std::isfinite(t) && t > 1) periods.push_back(t);
    // The ascending order is relied on below, where back() is taken as the longest period.
    std::sort(periods.begin(), periods.end());
    periods.erase(std::unique(periods.begin(), periods.end()), periods.end());
  }

  std::vector<frequency::CandidateFit> candidates;
  if (n >= k_fewest_for_fit)
    candidates = frequency::score_candidates(frequency::fit_candidates(x, pot, request.peaks.threshold), x);
  std::optional<FittedDistribution> best;
  {
    // The lowest AIC wins and a tie keeps the earlier candidate. If no candidate has an AIC, the
    // first one is used.
    std::optional<double> best_aic;
    for (const auto& c : candidates)
      if (c.aic && (!best_aic || *c.aic < *best_aic)) {
        best_aic = c.aic;
        best = c.distribution;
      }
    if (!best && !candidates.empty()) best = candidates.front().distribution;
  }
  std::optional<FittedDistribution> chosen;
  bool automatic = false;
  const std::string asked = text::lower_ascii(request.distribution);
  // "empirical" leaves chosen empty. A named distribution is used if it is among the candidates;
  // "auto" and names not found there take the best one and are marked automatic.
  if (asked != "empirical") {
    if (asked != "auto")
      for (const auto& c : candidates)
        if (frequency::distribution_id(c.distribution) == asked) {
          chosen = c.distribution;
          break;
        }
    if (!chosen && best) {
      chosen = best;
      automatic = true;
    }
  }

  // The curve reaches at least 200 years, and further if a longer period is requested: with 500 as
  // the longest, the standard periods up to 500 are added.
  const double ceiling = !periods.empty() && periods.back() > 200 ? periods.back() : 200;
  // Starting from the requested periods ensures that each one is found exactly in the grid when
  // its interval is looked up.
  std::vector<double> grid = periods;
  for (double t : k_standard_periods)
    if (t <= ceiling) grid.push_back(t);
  std::sort(grid.begin(), grid.end());
  grid.erase(std::unique(grid.begin(), grid.end()), grid.end());

  // Runs parallel to grid, and stays without values when no distribution is chosen.
  std::vector<std::optional<std::pair<double, double>>> intervals(grid.size());
  if (chosen)
    intervals = frequency::bootstrap_return_level_intervals(*chosen, pot, lambda, n, grid, 0.9, k_bootstrap_samples,
                                                            frequency::sample_seed(x));

  std::vector<double> desc = x;
  std::sort(desc.begin(), desc.end(), std::greater<>());
  // Reads a level from the ranked peaks at the Weibull rank m = (years + 1) / T. With 20 annual
  // maxima and T = 10, m is 2.1, a tenth of the way from the second to the third largest. With T =
  // 30, m is 0.7, above the largest peak's position, so there is no value.
  auto empirical = [&](double t) -> std::optional<double> {
    if (n == 0 || !(t > 1)) return std::nullopt;
    const double m = (y_r ? *y_r + 1 : static_cast<double>(n) + 1) * (1 / t);
    // The small tolerances let a rank of exactly 1 or n pass despite rounding. Over a threshold, a
    // rank past the last event has no peak to read.
    if (m < 0.999999999 || (y_r && m > static_cast<double>(n) + 1e-9)) return std::nullopt;
    if (m <= 1) return desc.front();
    if (m >= static_cast<double>(n)) return desc.back();
    // Here 1 < m < n, so k is at least 1 and desc[k] stays within the record.
    const auto k = static_cast<std::size_t>(std::floor(m));
    return desc[k - 1] + (m - static_cast<double>(k)) * (desc[k] - desc[k - 1]);
  };
  // Reads chosen, so call it only when a distribution was picked. Over a threshold, the T-year
  // level is exceeded once in lambda · T events: with 1.5 events a year and T = 10, that is one in
  // 15, a probability of 1 − 1/15 ≈ 0.933.
  auto level = [&](double t) -> std::optional<double> {
    const double b = pot ? lambda * t : t;
    if (!(t > 1) || !(b > 1)) return std::nullopt;
    const double q = frequency::distribution_quantile(*chosen, 1 - 1 / b);
    if (!std::isfinite(q)) return std::nullopt;
    return q;
  };
  const std::string code = chosen ? frequency::distribution_id(*chosen) : "empirical";

  std::vector<double>& beyond = out.beyond_record;
  for (double t : periods) {
    const auto e = empirical(t);
    std::optional<double> value;
    std::optional<std::pair<double, double>> interval;
    if (chosen) {
      value = level(t);
      const auto at = std::lower_bound(grid.begin(), grid.end(), t) - grid.begin();
      interval = intervals[static_cast<std::size_t>(at)];
    } else {
      value = e;
    }
    // A period without a level gets no row and is named in the note instead, unless there are no
    // peaks at all.
    if (!value) {
      if (n > 0) beyond.push_back(t);
      continue;
    }
    ReturnLevelRow row;
    row.period = t;
    row.value = *value;
    row.empirical = e;
    row.interval_90 = interval;
    // Over a threshold this is the Poisson chance of at least one exceedance in a year: T = 2
    // gives 1 − e^−0.5 ≈ 0.39, against 0.5 for annual maxima.
    row.exceedance_prob = pot ? 1 - std::exp(-1 / t) : 1 / t;
    row.extrapolated = chosen && t > 2 * y_years;
    row.method = code;
    out.return_periods.push_back(std::move(row));
  }

  if (chosen)
    for (std::size_t i = 0; i < grid.size(); ++i) {
      const auto v = level(grid[i]);
      if (!v) continue;
      CurvePoint point{grid[i], *v, std::nullopt, std::nullopt};
      if (intervals[i]) {
        point.lower = intervals[i]->first;
        point.upper = intervals[i]->second;
      }
      out.curve.push_back(point);
    }
  for (std::size_t k = 0; k < n; ++k) {
    // The inverse of the rank used in empirical: the largest of 20 annual maxima is plotted at 21
    // years, the second at 10.5.
    const double period = (y_years + 1) / static_cast<double>(k + 1);
    if (!(period > 1)) continue;
    out.observed_points.push_back({period, desc[k]});
  }

  std::string note;
  // The 9 is one less than k_fewest_for_fit and has to change with it.
  if (!chosen && n >= 1 && n <= 9) {
    note = "Only " + std::to_string(n) + " extremes, fewer than the " + std::to_string(k_fewest_for_fit) +
           " needed to fit a distribution, so levels are read from the record (Weibull plotting positions).";
  } else if (!chosen) {
    note = "Levels are read from the record (Weibull plotting positions); no distribution was fitted.";
  } else {
    std::string comparison;
    const auto others = frequency::other_candidate_names(candidates, *chosen);
    if (automatic && !others.empty()) {
      std::string names;
      for (const auto& o : others) names += (names.empty() ? "" : " and ") + o;
      comparison = " It fits better than " + names + " (lowest AIC).";
    }
    note = frequency::distribution_label(*chosen) + " distribution fitted " + fitted_words(*chosen) + "." + comparison +
           " The 90 % intervals come from " + std::to_string(k_bootstrap_samples) +
           " samples drawn from the fit and refitted.";
    if (std::any_of(periods.begin(), periods.end(), [&](double t) { return t > 2 * y_years; }))
      note += " Periods longer than twice the record (" + whole_number(2 * y_years) +
              " years) are extrapolations; treat them with care.";
  }
  if (pot) note += " Annual chance is the chance of at least one exceedance in a year.";
  if (!beyond.empty()) {
    std::string list;
    for (double t : beyond) list += (list.empty() ? "" : ", ") + plain_number(t);
    note += " The " + list + "-year level(s) need a longer record than " + whole_number(y_years) +
            " years, so they aren't estimated.";
  }
  if (const std::size_t skipped = r.over_threshold ? 0 : r.skipped_years.size(); skipped > 0) {
    // The step is worked out again from the request, to say whether coverage was counted in months
    // or in days.
    const auto step = regular_step_of_dates(request.peaks.dates, request.peaks.values.size());
    const bool monthly = step && *step >= k_monthly_step_days && *step < k_yearly_step_days;
    note += " " + std::to_string(skipped) + " incomplete year(s) (under " +
            whole_number(100 * request.peaks.min_completeness) + (monthly ? " % of months" : " % of days") +
            ") were left out.";
  }
  if (r.over_threshold)
    note += " " + std::to_string(r.exceedances) + " values above the threshold form " + std::to_string(n) +
            " independent events (at least " + plain_number(request.peaks.min_separation_days) + " days apart).";

  out.distribution = code;
  out.distribution_label = chosen ? frequency::distribution_label(*chosen) : "Empirical";
  out.auto_selected = chosen && automatic;
  out.note = note;
  out.statistics = descriptive_stats(x);
  out.fits = frequency::compare_fits(candidates, chosen, best);
  out.record_years = y_years;
  if (chosen) {
    FittedDistributionSummary fit;
    fit.name = frequency::distribution_label(*chosen);
    fit.distribution = *chosen;
    // chosen is a copy of one candidate's distribution, so equality finds the scores that belong
    // to it.
    for (const auto& c : candidates)
      if (c.distribution == *chosen) {
        fit.aic = c.aic;
        fit.ks_distance = c.ks_distance;
        break;
      }
    out.fitted_distribution = std::move(fit);
  }
  return out;
}

// Takes the nearest ranked value without interpolating: for 12 values and p = 0.25 the rank is 11
// · 0.25 = 2.75, rounded to 3, the fourth smallest. Empty input keeps the percentiles but leaves
// their values unset.
EmpiricalFrequency empirical_frequency(const std::vector<double>& values) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  EmpiricalFrequency out;
  for (double p : {0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95}) {
    EmpiricalPercentile e{p, std::nullopt};
    if (n > 0) {
      const double rank = std::min(std::round(static_cast<double>(n - 1) * p), static_cast<double>(n - 1));
      e.value = sorted[static_cast<std::size_t>(rank)];
    }
    out.percentiles.push_back(e);
  }
  out.descriptive = summary_stats(values);
  return out;
}

}  // namespace qm::statistics
