// The water balance of a run (WatershedStorage.csv): its series, the chart
// form, the closure terms, kept while the file is unchanged.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <span>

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

namespace {

std::optional<fs::path> water_balance_file(const ModelLocation& model) {
  fs::path dir = run_output_dir(model);
  if (is_regular(dir / "WatershedStorage.csv")) return dir / "WatershedStorage.csv";
  std::vector<fs::path> kept;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_regular(it->path())) continue;
    if (lower_ascii(text::to_valid_utf8(it->path().filename().string())).ends_with("watershedstorage.csv"))
      kept.push_back(it->path());
  }
  std::sort(kept.begin(), kept.end());
  if (kept.empty()) return std::nullopt;
  return kept.front();
}

// The closure terms of a WatershedStorage.csv's series (`numbers[k]`: the
// values series k holds, missing cells left out); none when there is none.
std::optional<WaterBalanceClosure> water_balance_closure(const SeriesList& list,
                                                         const std::vector<std::span<const double>>& numbers) {
  WaterBalanceClosure closure;
  auto find = [&](std::string_view key) -> double* {
    for (auto& [k, v] : closure.terms)
      if (k == key) return &v;
    return nullptr;
  };
  // A key set again keeps its place and takes the new value.
  auto put = [&](const char* key, double value) {
    if (double* v = find(key))
      *v = value;
    else
      closure.terms.emplace_back(key, value);
  };
  std::vector<double> stored;
  std::size_t effective = 0;
  bool have_store = false;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::span<const double> nums = numbers[k];
    if (nums.empty()) continue;
    std::string l = lower_ascii(list[k].variable);
    auto set = [&](const char* key) { put(key, nums.back()); };
    bool cum = l.starts_with("cum");
    auto has = [&](const char* t) { return l.find(t) != std::string::npos; };
    if (has("mb error"))
      set("mb_error_final");
    else if (cum && has("input"))
      set("cum_inputs_final");
    else if (cum && has("outflow"))
      set("cum_outflow_final");
    else if (cum && (has("loss") || has("atmosphere")))
      set("cum_losses_final");
    else if (cum)
      ;
    else if (l.starts_with("total"))
      set("raven_total_final");
    else if (has("/d") || l.starts_with("rainfall") || l.starts_with("snowfall") ||
             (l.starts_with("atmos") && has("precip")))
      ;
    else if (l.starts_with("atmosphere"))
      set("cum_atmosphere_final");
    else if (!have_store) {
      stored.assign(nums.begin(), nums.end());
      effective = nums.size();
      have_store = true;
    } else {
      effective = std::min(effective, nums.size());
      for (std::size_t i = 0; i < effective; ++i) stored[i] += nums[i];
    }
  }
  if (have_store && effective >= 1) {
    put("storage_initial", stored[0]);
    put("storage_final", stored[effective - 1]);
    put("storage_delta", stored[effective - 1] - stored[0]);
  }
  if (!find("cum_losses_final"))
    if (const double* atmosphere = find("cum_atmosphere_final")) put("cum_losses_final", *atmosphere);
  if (closure.terms.empty()) return std::nullopt;
  return closure;
}

// The mean, least and greatest of numbers (statistics::summary_stats's).
struct NumberSummary {
  std::optional<double> mean, min, max;
};
NumberSummary summary_of(std::span<const double> values) {
  if (values.empty()) return {};
  auto finite = [](double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; };
  const statistics::MeanAndExtremes extent = statistics::mean_and_extremes(values);
  return {finite(extent.mean), finite(extent.min), finite(extent.max)};
}

// The rows kept when the chart is `width` pixels wide: in every stretch of
// rows one pixel wide, its first row and the rows of the lowest and highest
// mass-balance error (the series the view draws; every series when the file
// has none).
std::vector<std::size_t> water_balance_rows(const SeriesList& list, std::size_t n, std::optional<std::size_t> width) {
  std::vector<std::size_t> rows;
  if (!width) {
    rows.resize(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = i;
    return rows;
  }
  std::vector<std::vector<std::optional<double>>> drawn;
  auto keep = [&](const HydrographSeries& s) {
    auto& v = drawn.emplace_back(s.values.size());
    for (std::size_t i = 0; i < s.values.size(); ++i)
      if (!std::isnan(s.values[i])) v[i] = s.values[i];
  };
  for (const auto& s : list)
    if (lower_ascii(s.variable).find("mb error") != std::string::npos) keep(s);
  if (drawn.empty())
    for (const auto& s : list) keep(s);
  std::vector<const std::vector<std::optional<double>>*> series;
  for (const auto& v : drawn) series.push_back(&v);
  return downsample_minmax_indices(n, series, (2 * series.size() + 1) * *width);
}

// A WatershedStorage.csv as the water balance reads it: its series, each
// series' numbers and the closure.
struct StorageRead {
  SeriesList list;
  std::vector<std::span<const double>> numbers;  // into list or owned
  std::vector<std::vector<double>> owned;        // a series' numbers when it misses values
  std::vector<NumberSummary> summaries;          // of each series' numbers
  StorageRead() = default;
  StorageRead(const StorageRead&) = delete;  // `numbers` looks into this read's own lists
  StorageRead& operator=(const StorageRead&) = delete;
  std::optional<WaterBalanceClosure> closure;
};

std::size_t storage_read_bytes(const StorageRead& r) {
  std::size_t bytes = sizeof r;
  for (const auto& s : r.list) bytes += s.values.capacity() * sizeof(double) + s.variable.capacity();
  for (const auto& n : r.owned) bytes += n.capacity() * sizeof(double);
  bytes += r.numbers.capacity() * sizeof(std::span<const double>) + r.summaries.capacity() * sizeof(NumberSummary);
  if (!r.list.empty() && r.list[0].timestamps)
    for (const auto& t : *r.list[0].timestamps) bytes += sizeof t + (t.capacity() > 15 ? t.capacity() + 1 : 0);
  return bytes;
}

// Every view of the water balance (the whole series, the chart's thinning,
// the report's closure) reads the same file: what it reads is kept while the
// file is unchanged, and so are the answers' texts.
files::StampedCache<StorageRead>& storage_reads() {
  static files::StampedCache<StorageRead> cache(4, std::size_t{256} << 20, &storage_read_bytes);
  return cache;
}

files::StampedCache<std::string>& storage_answers() {
  static files::StampedCache<std::string> cache(8, std::size_t{128} << 20,
                                                [](const std::string& text) { return text.capacity(); });
  return cache;
}

// Below this many values in all, the numbers of the series are found on one thread.
constexpr std::size_t k_parallel_values = 100000;

// The numbers of each series (missing values left out: the series' own
// values when it misses none, else a copy kept in `owned`) and their
// summaries, a series at a time on a few threads when they are long.
void find_numbers(StorageRead& r) {
  const std::size_t n = r.list.size();
  std::size_t values = 0;
  for (const auto& s : r.list) values += s.values.size();
  r.numbers.resize(n);
  r.owned.resize(n);
  r.summaries.resize(n);
  const std::size_t workers = values >= k_parallel_values ? detail::parallel_workers(n) : 1;
  detail::for_each_parallel(n, workers, [&](std::size_t k, std::size_t) {
    const HydrographSeries& s = r.list[k];
    if (std::none_of(s.values.begin(), s.values.end(), [](double v) { return std::isnan(v); })) {
      r.numbers[k] = s.values;
    } else {
      r.owned[k] = numbers_of(s);
      r.numbers[k] = r.owned[k];
    }
    r.summaries[k] = summary_of(r.numbers[k]);
  });
}

std::shared_ptr<const StorageRead> read_storage(const fs::path& file) {
  return storage_reads().get(file, "water-balance", [](const fs::path& path) {
    auto r = std::make_shared<StorageRead>();
    r->list = read_hydrograph_csv(path);
    find_numbers(*r);
    r->closure = water_balance_closure(r->list, r->numbers);
    return std::shared_ptr<const StorageRead>(std::move(r));
  });
}

std::string water_balance_text(const StorageRead& read, std::optional<std::size_t> width);

}  // namespace

void detail::forget_water_balance_in(const fs::path& dir) {
  storage_reads().forget_in(dir);
  storage_answers().forget_in(dir);
}

std::shared_ptr<const std::string> water_balance_answer(const ModelLocation& model, std::optional<std::size_t> width) {
  std::optional<fs::path> file = water_balance_file(model);
  if (!file) return std::make_shared<const std::string>(json::dump(to_json(WaterBalanceSummary{})));
  detail::join_water_balance_warm_up(file->parent_path());
  const std::string label = width ? "chart:" + std::to_string(*width) : std::string("whole");
  return storage_answers().get(*file, label, [&](const fs::path& path) {
    return buffers::share(water_balance_text(*read_storage(path), width));
  });
}

std::string water_balance_json_text(const ModelLocation& model, std::optional<std::size_t> width) {
  return *water_balance_answer(model, width);
}

namespace {

std::string water_balance_text(const StorageRead& read, std::optional<std::size_t> width) {
  const SeriesList& list = read.list;
  const std::vector<std::span<const double>>& numbers = read.numbers;
  const Json closure = to_json(read.closure);
  static const Timestamps k_none;
  const Timestamps& times = list.empty() ? k_none : list[0].times();
  const std::vector<std::size_t> rows = water_balance_rows(list, times.size(), width);
  // A component per column name, where the name first comes, with the
  // values of its last column.
  std::vector<std::pair<std::string_view, std::size_t>> named;
  for (std::size_t k = 0; k < list.size(); ++k) {
    auto same = std::find_if(named.begin(), named.end(), [&](const auto& e) { return e.first == list[k].variable; });
    if (same == named.end())
      named.emplace_back(list[k].variable, k);
    else
      same->second = k;
  }

  // The timestamps and each component's values and summary, written on a
  // few threads at once when they are long, each thread into a buffer of
  // its own kept across answers; then put in place. The lists of every row
  // are written in stretches of rows, so that the threads share the work
  // evenly: a stretch's text is its list's text between the brackets, and
  // the stretches joined by commas are the list.
  const std::size_t columns = named.size() + 1;
  const std::size_t workers = rows.size() * named.size() >= 100000 ? detail::parallel_workers(columns) : 1;
  const std::size_t stretches = !width && workers > 1 ? 8 : 1;
  const std::size_t items = columns * stretches;
  std::vector<std::string> texts(workers);
  struct GiveBack {
    std::vector<std::string>& texts;
    ~GiveBack() {
      for (auto& t : texts) buffers::give_back(std::move(t));
    }
  } give_back{texts};
  const std::size_t room = rows.size() * (24 + named.size() * 13) + named.size() * 160;
  for (auto& t : texts) t = buffers::take(room * 5 / (4 * workers) + 4096 * 32 * stretches + 256);
  struct Piece {
    std::size_t worker = 0, at = 0, size = 0;
  };
  std::vector<Piece> pieces(items);
  detail::for_each_parallel(items, workers, [&](std::size_t item, std::size_t worker) {
    std::string& out = texts[worker];
    const std::size_t column = item / stretches, stretch = item % stretches;
    const std::size_t from = rows.size() * stretch / stretches, to = rows.size() * (stretch + 1) / stretches;
    json::TextWriter w(out);
    if (column == 0) {
      pieces[item] = {worker, out.size(), 0};
      for (std::size_t i = from; i < to; ++i) {
        if (i > from) w.raw(",");
        w.string(times[rows[i]]);
      }
      pieces[item].size = out.size() - pieces[item].at;
      return;
    }
    const std::size_t k = named[column - 1].second;
    const HydrographSeries& s = list[k];
    const std::size_t at = out.size();
    if (width) {
      std::vector<double> picked(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i)
        picked[i] = rows[i] < s.values.size() ? s.values[rows[i]] : std::numeric_limits<double>::quiet_NaN();
      w.numbers(picked);
    } else {
      // Every row, the series ending where its column ends.
      const std::size_t end = std::min(to, s.values.size());
      w.numbers(std::span<const double>(s.values.data() + std::min(from, end), end - std::min(from, end)));
    }
    // Between the brackets.
    pieces[item] = {worker, at + 1, out.size() - at - 2};
  });
  auto piece_text = [&](std::size_t item) {
    const Piece& p = pieces[item];
    return std::string_view(texts[p.worker]).substr(p.at, p.size);
  };
  // The list of a column: its stretches' texts joined.
  auto write_list = [&](json::TextWriter& w, std::size_t column) {
    w.raw("[");
    bool any = false;
    for (std::size_t j = 0; j < stretches; ++j) {
      const std::string_view text = piece_text(column * stretches + j);
      if (text.empty()) continue;
      if (any) w.raw(",");
      w.raw(text);
      any = true;
    }
    w.raw("]");
  };
  std::size_t size = 64 + named.size() * 200;
  for (const auto& p : pieces) size += p.size + 1;
  for (const auto& [name, k] : named) size += name.size() * 2;
  const std::string closure_text = json::dump(closure);
  size += closure_text.size();
  std::string out = buffers::take(size);
  json::TextWriter w(out);
  w.raw("{").key("timestamps");
  write_list(w, 0);
  w.raw(",").key("components").raw("{");
  auto stat = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  for (std::size_t column = 1; column < columns; ++column) {
    const auto& [name, k] = named[column - 1];
    const std::span<const double> nums = numbers[k];
    const NumberSummary& summary = read.summaries[k];
    if (column > 1) w.raw(",");
    w.key(name).raw("{").key("values");
    write_list(w, column);
    w.raw(",").key("mean").value(stat(summary.mean));
    w.raw(",").key("min").value(stat(summary.min));
    w.raw(",").key("max").value(stat(summary.max));
    w.raw(",").key("final");
    if (nums.empty())
      w.raw("null");
    else
      w.number(nums.back());
    w.raw("}");
  }
  w.raw("},").key("closure").raw(closure_text);
  w.raw("}");
  return out;
}

}  // namespace

std::optional<double> WaterBalanceClosure::term(std::string_view key) const {
  for (const auto& [k, v] : terms)
    if (k == key) return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  return std::nullopt;
}

WaterBalanceSummary water_balance_summary(const ModelLocation& model) {
  std::optional<fs::path> file = water_balance_file(model);
  if (!file) return {};
  return {true, read_storage(*file)->closure};
}

}  // namespace qm::results
