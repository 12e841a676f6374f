// The diagnosis of a run after it ends: what its output and the model say
// about why it fits or fails.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/answer_buffers.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "services/results/encoding.hpp"
#include "services/results/internal.hpp"
#include "services/results/parallel.hpp"
#include "services/results/water_balance.hpp"
#include "services/statistics.hpp"
#include "services/tabular.hpp"
#include "util/downsample.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"
#include "util/time.hpp"

namespace qm::results {

using namespace detail;

// Builds one RunDiagnosis from the files a run left behind, and throws only where a step outside
// its try blocks does, such as resolving the output folder. Raven's error log is read first, then
// the hydrograph series, the raw CSV cells, the watershed storage and last the fit. Each stage
// appends to the same errors, warnings and info lists, so their order is the order of the stages.
// The Diagnostics.csv path is looked up at the start because it serves twice: it decides how
// absent hydrographs are reported, and it supplies scores when no pair could be scored.
RunDiagnosis run_diagnosis(const ModelLocation& model, const PairOverrides& overrides) {
  fs::path out_dir = run_output_dir(model);
  const fs::path& model_dir = model.model_dir;
  RunDiagnosis out;
  auto& errors = out.errors;
  auto& warnings = out.warnings;
  auto& info = out.info;
  auto diag = find_diagnostics_file(out_dir);

  if (auto text = try_read_utf8_file(out_dir / "Raven_errors.txt")) {
    if (auto s = parse_raven_errors(*text, "Raven_errors.txt")) {
      // Keeps just the first line that starts with ERROR in any letter case; later lines fall
      // through the early return.
      std::optional<std::string> first_error;
      for_each_line(*text, [&](std::string_view raw) {
        if (first_error) return;
        std::string_view line = text::trim_white_space(raw);
        if (upper_ascii(line.substr(0, 5)) == "ERROR") first_error = std::string(line);
      });
      if (first_error) errors.push_back("Raven: " + *first_error);
      // The general message is added only when no ERROR line was found, so one stop is not
      // reported twice.
      if (!raven_errors_complete(*text) && !first_error)
        errors.push_back("Raven stopped before the end of the simulation.");
      // first_error is moved from here, so this has to stay after both tests that read it.
      out.raven_log = RavenLogSummary{s->message, s->errors, s->warnings, s->advisories, std::move(first_error)};
    }
  }

  // These references alias fields of the result, so an assignment below is already stored in what
  // is returned.
  bool& neg = out.has_negative_flows;
  bool& nan_vals = out.has_nan_values;
  std::optional<double>& extreme = out.extreme_ratio;
  std::optional<std::uint64_t>& zero_days = out.zero_flow_days;
  std::uint64_t& constant = out.constant_flow_periods;
  auto hfile = find_hydrograph_file(out_dir);
  // Kept apart from hfile so that a file that exists but cannot be read is handled like no file at
  // all.
  bool read_ok = false;
  if (hfile) {
    try {
      SeriesList list = read_hydrograph_file(*hfile);
      read_ok = true;
      for (const auto& s : list) {
        if (s.role == "forcing") continue;
        const std::string& label = s.variable;
        bool simulated = s.role == "simulated";
        std::size_t missing = 0;
        // Starts at 1 because a gap in the first step is tolerated: NaN, 2, NaN, 3 counts one
        // missing value.
        for (std::size_t i = 1; i < s.values.size(); ++i)
          if (std::isnan(s.values[i])) ++missing;
        std::vector<double> nums = numbers_of(s);
        if (simulated && missing > 0) {
          errors.push_back(label + ": " + std::to_string(missing) + " missing/NaN values after the first step");
          nan_vals = true;
        }
        const std::size_t n = nums.size();
        // A series without numbers has to stop here, since the minimum, median and peak below need
        // at least one element.
        if (n == 0) continue;
        double mn = *std::min_element(nums.begin(), nums.end());
        // The small tolerance lets rounding noise such as -1e-10 pass, while -0.001 is reported.
        if (simulated && mn < -1e-9) {
          errors.push_back(label + ": negative flow (minimum " + fixed(mn, 4) + ")");
          neg = true;
        }
        // Every step the file holds counts, the first one too, so that the
        // count and the "of n steps" are of the same steps.
        std::uint64_t zeros = static_cast<std::uint64_t>(std::count(nums.begin(), nums.end(), 0.0));
        if (simulated && zeros > 0) {
          // Holds the largest count of one simulated series, not a sum over them, and is set even
          // below the warning limit: 21 zeros in 100 steps warn, 20 do not.
          zero_days = std::max(zero_days.value_or(0), zeros);
          if (static_cast<double>(zeros) > 0.2 * static_cast<double>(n))
            warnings.push_back(label + ": zero flow on " + std::to_string(zeros) + " of " + std::to_string(n) +
                               " steps");
        }
        if (n >= 3) {
          double sum = 0;
          for (double v : nums) sum += v;
          double mean = sum / static_cast<double>(n);
          // Tests every value against the mean with an absolute tolerance, for observed series as
          // well as simulated ones.
          if (std::all_of(nums.begin(), nums.end(), [&](double v) { return std::fabs(v - mean) < 1e-12; })) {
            warnings.push_back(label + ": constant flow for the whole run");
            ++constant;
          }
        }
        std::vector<double> sorted = nums;
        std::sort(sorted.begin(), sorted.end());
        // For an even count this takes the upper of the two middle values: 1, 2, 3, 10 gives
        // median 3, peak 10 and a ratio of about 3.3.
        double median = sorted[n / 2], peak = sorted.back();
        // A median of zero or less has no usable ratio, so such a series leaves extreme_ratio as
        // it was.
        if (median > 0) {
          double ratio = peak / median;
          if (simulated && ratio > 1000)
            warnings.push_back(label + ": peak is " + fixed(ratio, 0) + "\u00D7 the median flow");
          extreme = std::max(extreme.value_or(ratio), ratio);
        }
      }
    } catch (...) {
      read_ok = false;
    }
  }
  if (!read_ok) {
    if (!diag)
      errors.push_back("No hydrograph output was found. Run the model first.");
    else
      info.push_back("No hydrographs: hydrograph output is turned off, so scores come from Raven's Diagnostics.csv.");
  }

  bool& non_finite = out.has_non_finite_values;
  auto storage_file = find_watershed_storage_file(out_dir);
  for (const auto& f : {hfile, storage_file}) {
    // The cell scan is for CSV text only, so a .tb0 hydrograph file is passed over.
    if (!f || lower_ascii(f->extension().string()) != ".csv") continue;
    for (auto& e : scan_non_finite_cells(*f)) {
      errors.push_back(std::move(e));
      non_finite = true;
    }
  }

  if (storage_file) {
    std::vector<std::string> exchange;
    try {
      if (auto rvi = try_read_utf8_file(model_dir / (model.require_stem() + ".rvi")))
        exchange = gr4j_exchange_stores(*rvi);
    } catch (...) {
      // Without the .rvi no GR4J exchange store is told apart; the rest of the storage still reads.
    }
    if (auto scan = scan_watershed_storage(*storage_file, exchange)) {
      for (auto& w : scan->warnings) warnings.push_back(std::move(w));
      out.has_negative_storage = scan->has_negative_storage;
      out.balance_error = scan->balance_error;
      out.storage = scan->storage_summary;
    }
  }

  // Fit of the default pair, as the results views score it; else Raven's own scores.
  auto& perf_metrics = out.performance_metrics;
  // Replaces the value of a name already held, so each name appears once and keeps its first
  // position.
  auto set_metric = [&](const std::string& name, double value) {
    auto same = std::find_if(perf_metrics.begin(), perf_metrics.end(), [&](const auto& e) { return e.first == name; });
    if (same != perf_metrics.end())
      same->second = value;
    else
      perf_metrics.emplace_back(name, value);
  };
  try {
    PerformanceReport perf = performance_report(model, overrides, std::nullopt);
    // A report that rests on Raven's diagnostics is treated as having no pair, which leaves the
    // metrics empty for the fallback below.
    if (const PairPerformance* def = perf.raven_diagnostics ? nullptr : perf.default_pair())
      for (const auto& m : def->metrics) set_metric(std::string(m.name), m.value);
  } catch (...) {
    // No fit to report: Raven's own diagnostics are used below when there are any.
  }
  if (perf_metrics.empty() && diag) {
    if (auto text = try_read_utf8_file(*diag)) {
      Json rows = parse_diagnostics_csv(*text);
      // Picks a row in three passes: the first HYDROGRAPH row for period ALL, then the first row
      // for period ALL, then the first row. The pointer refers into rows, which must not change
      // while it is used.
      const Json* row = nullptr;
      for (const auto& r : rows)
        if (!row && r["period"] == "ALL" && r["kind"] == "HYDROGRAPH") row = &r;
      for (const auto& r : rows)
        if (!row && r["period"] == "ALL") row = &r;
      if (!row && !rows.empty()) row = &rows[0];
      if (row && (*row)["metrics"].is_array())
        for (const auto& m : (*row)["metrics"])
          if (m["name"].is_string() && m.contains("value") && m["value"].is_number())
            set_metric(m["name"].get<std::string>(), m["value"].get<double>());
    }
  }

  return out;
}

}  // namespace qm::results
