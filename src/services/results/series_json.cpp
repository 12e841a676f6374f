// The JSON text of series lists, written directly (long series as JSON
// values take dozens of times their text), and JSON text lists.
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "services/results/answer_buffers.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/internal.hpp"
#include "services/results/kept_dates.hpp"
#include "services/results/parallel.hpp"
#include "util/json.hpp"

namespace qm::results {

std::vector<std::string> json_str_array(const Json* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& v : *value)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

namespace {

// The elements of a timestamp list from `from` to `to`, comma-separated
// (a comma before the first when it is not the list's first).
void write_timestamps_json(const Timestamps& ts, std::size_t from, std::size_t to, std::string& out) {
  json::TextWriter w(out);
  for (std::size_t k = from; k < to; ++k) {
    if (k) out.push_back(',');
    w.string(ts[k]);
  }
}

std::size_t timestamps_json_room(const Timestamps& ts) {
  std::size_t size = 2;
  for (const auto& t : ts) size += t.size() + 3;
  return size;
}

}  // namespace

// Below this many values in all, the numbers are written on one thread.
constexpr std::size_t k_parallel_numbers = 20000;
// A long list is written in runs of this many elements, each a task of
// its own, so that a few long series spread over the threads.
constexpr std::size_t k_run_elements = 8192;

namespace {

// The texts of a series list's lists in runs of elements: the timestamp
// lists (each written once for the series that share it), then each series'
// numbers.
struct ListRuns {
  struct Run {
    std::size_t list = 0;  // a timestamp list below stamp_lists.size(), else a series
    std::size_t from = 0, to = 0;
    std::size_t worker = 0, at = 0, size = 0;  // where its text was written
  };
  std::vector<const Timestamps*> stamp_lists;
  std::vector<std::size_t> stamps_of;  // each series' timestamp list
  // The kept text of a list (kept_dates_json, kept_observed_json), by list
  // (as a run's `list`); none for a list written in runs.
  std::vector<std::shared_ptr<const std::string>> kept_texts;
  std::vector<Run> runs;
  // The runs of each list, as a range of `runs`.
  std::vector<std::pair<std::size_t, std::size_t>> runs_of;
  std::size_t values = 0;          // the series' values written in runs
  std::size_t room = 0;            // about the room the texts take
  std::vector<std::string> texts;  // each worker's

  explicit ListRuns(const SeriesList& list) : stamps_of(list.size()) {
    std::vector<std::shared_ptr<const std::string>> stamp_texts;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Timestamps* ts = &list[i].times();
      auto at = std::find(stamp_lists.begin(), stamp_lists.end(), ts);
      stamps_of[i] = static_cast<std::size_t>(at - stamp_lists.begin());
      if (at == stamp_lists.end()) {
        stamp_lists.push_back(ts);
        stamp_texts.push_back(detail::kept_dates_json(ts, [ts] {
          std::string text;
          text.reserve(timestamps_json_room(*ts));
          text.push_back('[');
          write_timestamps_json(*ts, 0, ts->size(), text);
          text.push_back(']');
          return text;
        }));
        if (!stamp_texts.back()) room += timestamps_json_room(*ts);
      }
    }
    kept_texts = std::move(stamp_texts);
    for (const auto& s : list) {
      std::shared_ptr<const std::string> kept;
      if (s.is("observed"))
        kept = detail::kept_observed_json(s.values, [&s] {
          std::string text;
          json::TextWriter(text).numbers(s.values);
          return text;
        });
      else
        kept = detail::kept_values_json(s);
      if (!kept) values += s.values.size();
      kept_texts.push_back(std::move(kept));
    }
    // Most numbers Raven writes take under 13 characters with their comma;
    // the writer asks for room for a block of the longest ones while it
    // writes.
    room += values * 13;
    for (std::size_t k = 0; k < kept_texts.size(); ++k)
      add_runs(k, kept_texts[k]            ? 0
                  : k < stamp_lists.size() ? stamp_lists[k]->size()
                                           : list[k - stamp_lists.size()].values.size());
  }

  void add_runs(std::size_t list_index, std::size_t elements) {
    const std::size_t first = runs.size();
    for (std::size_t from = 0; from < elements; from += k_run_elements)
      runs.push_back({list_index, from, std::min(elements, from + k_run_elements)});
    runs_of.emplace_back(first, runs.size());
  }

  // Writes every run's text, on a few threads at once, each thread into a
  // buffer of its own kept across answers (given back by give_back()).
  void write(const SeriesList& list) {
    const std::size_t workers = values >= k_parallel_numbers ? detail::parallel_workers(runs.size()) : 1;
    texts.resize(workers);
    // At least a buffer the pool keeps: its pages stay touched for the next
    // answer.
    for (auto& t : texts) t = buffers::take(std::max(room * 5 / (4 * workers) + 4096 * 32 + 64, std::size_t{1} << 20));
    detail::for_each_parallel(runs.size(), workers, [&](std::size_t k, std::size_t worker) {
      std::string& text = texts[worker];
      Run& run = runs[k];
      run.worker = worker;
      run.at = text.size();
      if (run.list < stamp_lists.size()) {
        write_timestamps_json(*stamp_lists[run.list], run.from, run.to, text);
      } else {
        // The numbers of the run as TextWriter::numbers writes them, less
        // its brackets, with the comma that leads from the run before.
        const std::vector<double>& values = list[run.list - stamp_lists.size()].values;
        const std::size_t open = text.size();
        json::TextWriter(text).numbers(std::span<const double>(values).subspan(run.from, run.to - run.from));
        text.pop_back();
        if (run.from)
          text[open] = ',';
        else
          run.at = open + 1;
      }
      run.size = text.size() - run.at;
    });
  }

  void give_back() {
    for (auto& t : texts) buffers::give_back(std::move(t));
    texts.clear();
  }
  ~ListRuns() { give_back(); }

  // The size of a list's text: its runs within brackets.
  std::size_t list_size(std::size_t list_index) const {
    if (kept_texts[list_index]) return kept_texts[list_index]->size();
    std::size_t size = 2;
    for (std::size_t k = runs_of[list_index].first; k < runs_of[list_index].second; ++k) size += runs[k].size;
    return size;
  }
  void write_list(json::TextWriter& w, std::size_t list_index) const {
    if (kept_texts[list_index]) {
      w.raw(*kept_texts[list_index]);
      return;
    }
    w.raw("[");
    for (std::size_t k = runs_of[list_index].first; k < runs_of[list_index].second; ++k)
      w.raw(std::string_view(texts[runs[k].worker]).substr(runs[k].at, runs[k].size));
    w.raw("]");
  }
  std::size_t series_list(std::size_t series) const { return stamp_lists.size() + series; }
};

// The text of series_list_json_text written into `out`: the lists' texts
// first (ListRuns), then put in place.
void write_series_list_json(const SeriesList& list, std::string& out, bool pooled) {
  ListRuns runs(list);
  runs.write(list);
  std::size_t size = 2;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const HydrographSeries& s = list[i];
    size += 160 + s.variable.size() * 2 + s.unit.size() * 2 + s.role.size() + s.source.size() * 2 +
            (s.file ? s.file->size() * 2 : 0) + runs.list_size(runs.stamps_of[i]) + runs.list_size(runs.series_list(i));
  }
  if (pooled)
    out = buffers::take(size);
  else
    out.clear();
  out.reserve(size);
  json::TextWriter w(out);
  w.raw("[");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const HydrographSeries& s = list[i];
    if (i) w.raw(",");
    w.raw("{").key("variable").string(s.variable);
    w.raw(",").key("unit").string(s.unit);
    w.raw(",").key("role").string(s.role);
    w.raw(",").key("source").string(s.source);
    if (s.file) w.raw(",").key("file").string(*s.file);
    w.raw(",").key("timestamps");
    runs.write_list(w, runs.stamps_of[i]);
    w.raw(",").key("values");
    runs.write_list(w, runs.series_list(i));
    w.raw("}");
  }
  w.raw("]");
}

}  // namespace

std::string series_list_json_text(const SeriesList& list) {
  std::string out;
  write_series_list_json(list, out, false);
  return out;
}

std::shared_ptr<const std::string> detail::series_list_json_answer(const SeriesList& list) {
  std::string out;
  write_series_list_json(list, out, true);
  return buffers::share(std::move(out));
}

}  // namespace qm::results
