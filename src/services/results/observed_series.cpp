// The user's observed-flow CSV of a folder, its series placed on a run's
// time base, and the rows where two series both have a value.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "error.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/internal.hpp"
#include "services/tabular.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"

namespace qm::results {

namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

}  // namespace

// Collects the folder's CSV files that look like observations by name, takes the first by path and
// picks one series from it. An unreadable folder, no matching file, a file that does not parse and
// a file without a usable series all give nothing.
std::optional<std::pair<HydrographSeries, std::string>> read_observed_csv(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    std::string lower = text::lower_ascii(name);
    // The test runs on the lower-cased name: "Obs_flow.csv" and "station_observed.csv" pass,
    // "flow.csv" does not.
    if (lower.size() >= 4 && lower.ends_with(".csv") && (contains(lower, "observed") || starts_with(lower, "obs")))
      candidates.push_back(it->path());
  }
  if (candidates.empty()) return std::nullopt;
  // Directory iteration has no defined order; sorting makes the same folder give the same file
  // each time.
  std::sort(candidates.begin(), candidates.end());
  const fs::path& chosen = candidates.front();
  // The parsed list comes through the shared series cache under the label "observed", so the
  // parsing below belongs to the loader and not to each call.
  auto kept = detail::kept_series_files().get(
      chosen, "observed", [](const fs::path& file) -> std::shared_ptr<const SeriesList> {
        auto text = files::try_read_file(file);
        if (!text || !is_valid_utf8(*text)) return nullptr;
        try {
          return std::make_shared<const SeriesList>(parse_hydrograph_csv(*text, "project_input"));
        } catch (const ApiError&) {
          // A file that cannot be parsed is treated like a missing one. Only ApiError is turned
          // into null here; other exceptions pass through.
          return nullptr;
        }
      });
  if (!kept) return std::nullopt;
  const SeriesList& list = *kept;
  // Two passes: the first series marked observed wins wherever it stands; only without one does
  // the first series that is not a forcing serve.
  const HydrographSeries* pick = nullptr;
  for (const auto& s : list)
    if (s.role == "observed") {
      pick = &s;
      break;
    }
  if (!pick)
    for (const auto& s : list)
      if (s.role != "forcing") {
        pick = &s;
        break;
      }
  if (!pick) return std::nullopt;
  std::string file_name = chosen.filename().string();
  // The series is copied because the list it sits in is shared and constant.
  return std::make_pair(*pick, std::move(file_name));
}

HydrographSeries observed_series_object(const HydrographSeries& series, const std::string& file_name,
                                        std::shared_ptr<const Timestamps> timestamps, std::vector<double> values) {
  HydrographSeries out;
  out.variable = series.variable.empty() ? "Observed [m3/s]" : series.variable;
  out.unit = series.unit.empty() ? "m\u00B3/s" : series.unit;
  out.role = "observed";
  out.source = "project_input";
  out.file = file_name;
  out.timestamps = std::move(timestamps);
  out.values = std::move(values);
  return out;
}

std::optional<HydrographSeries> observed_input_series(const fs::path& folder) {
  auto found = read_observed_csv(folder);
  if (!found) return std::nullopt;
  const auto& [series, name] = *found;
  // A file whose cells are all missing counts as no observations.
  bool any = std::any_of(series.values.begin(), series.values.end(), [](double v) { return !std::isnan(v); });
  if (!any) return std::nullopt;
  auto ts = series.timestamps ? series.timestamps : std::make_shared<const Timestamps>();
  return observed_series_object(series, name, ts, series.values);
}

namespace {
// A lookup key for a timestamp text: the instant when it reads as a date,
// else the text itself (prefixed so the two kinds never collide).
std::string time_key(const std::string& text) {
  // Two spellings of the same instant get the same key, so the observed file and the run may write
  // their dates differently.
  if (auto t = tabular::parse_cell_timestamp(text)) return "t" + std::to_string(t->time_since_epoch().count());
  return "s" + text;
}
}  // namespace

std::optional<HydrographSeries> observed_flow_series(const fs::path& folder, std::shared_ptr<const Timestamps> target) {
  auto found = read_observed_csv(folder);
  if (!found || !target) return std::nullopt;
  const auto& [series, name] = *found;
  const Timestamps& own = series.times();
  std::unordered_map<std::string, double> lookup;
  // Times and values may differ in length; only rows that have both are used.
  std::size_t n = std::min(own.size(), series.values.size());
  lookup.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Gaps are left out of the lookup, so a later empty row cannot wipe an earlier value at the
    // same time. Of several real values at one time the last wins.
    if (std::isnan(series.values[i])) continue;
    lookup[time_key(own[i])] = series.values[i];
  }
  std::vector<double> values(target->size(), k_nan);
  bool any = false;
  // Row i averages the step that starts at row i-1's time.
  std::string prev_key;
  // With target times Jan 1, 2, 3 and observations 5 on Jan 1 and 7 on Jan 2, the result is NaN,
  // 5, 7. Row 0 has no step before it and stays NaN.
  for (std::size_t i = 0; i < target->size(); ++i) {
    std::string key = time_key((*target)[i]);
    if (i > 0) {
      auto it = lookup.find(prev_key);
      if (it != lookup.end()) {
        values[i] = it->second;
        any = true;
      }
    }
    prev_key = std::move(key);
  }
  // When no observation falls on the run's times, the caller gets nothing instead of a column of
  // NaN.
  if (!any) return std::nullopt;
  return observed_series_object(series, name, target, std::move(values));
}

AlignedSeries align_series_pair(const HydrographSeries& first, const HydrographSeries& second) {
  AlignedSeries out;
  out.timestamps = second.timestamps ? second.timestamps : std::make_shared<const Timestamps>();
  // Rows are matched by position and not by time, so both series must already be on the same time
  // base. Anything past the shortest of the three lists is dropped.
  std::size_t n = std::min({out.timestamps->size(), first.values.size(), second.values.size()});
  out.rows.reserve(n);
  out.first.reserve(n);
  out.second.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double a = first.values[i], b = second.values[i];
    if (std::isnan(a) || std::isnan(b)) continue;
    // rows keeps the original index of each pair: first {1, NaN, 3} and second {4, 5, 6} give rows
    // {0, 2}, first {1, 3} and second {4, 6}.
    out.rows.push_back(i);
    out.first.push_back(a);
    out.second.push_back(b);
  }
  return out;
}

}  // namespace qm::results
