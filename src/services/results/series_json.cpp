// The JSON text of series lists, written directly (long series as JSON
// values take dozens of times their text), and JSON text lists.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "services/results/answer_buffers.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/internal.hpp"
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

// The JSON array of a timestamp list, written once for every series that shares it.
void write_timestamps_json(const Timestamps& ts, std::string& out) {
  json::TextWriter w(out);
  out.push_back('[');
  for (std::size_t k = 0; k < ts.size(); ++k) {
    if (k) out.push_back(',');
    w.string(ts[k]);
  }
  out.push_back(']');
}

std::size_t timestamps_json_room(const Timestamps& ts) {
  std::size_t size = 2;
  for (const auto& t : ts) size += t.size() + 3;
  return size;
}

}  // namespace

// Below this many values in all, the numbers are written on one thread.
constexpr std::size_t k_parallel_numbers = 20000;

namespace {

// The text of series_list_json_text written into `out`. The texts of the
// timestamp lists (each written once for the series that share it) and of
// each series' numbers are written first, on a few threads at once, each
// thread into a buffer of its own kept across answers; then put in place.
void write_series_list_json(const SeriesList& list, std::string& out, bool pooled) {
  std::vector<const Timestamps*> stamp_lists;
  std::vector<std::size_t> stamps_of(list.size());
  std::size_t total = 0, room = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Timestamps* ts = &list[i].times();
    auto at = std::find(stamp_lists.begin(), stamp_lists.end(), ts);
    stamps_of[i] = static_cast<std::size_t>(at - stamp_lists.begin());
    if (at == stamp_lists.end()) {
      stamp_lists.push_back(ts);
      room += timestamps_json_room(*ts);
    }
    total += list[i].values.size();
  }
  // Most numbers Raven writes take under 13 characters with their comma;
  // the writer asks for room for a block of the longest ones while it
  // writes.
  room += total * 13;
  const std::size_t items = stamp_lists.size() + list.size();
  const std::size_t workers = total >= k_parallel_numbers ? detail::parallel_workers(items) : 1;
  struct Piece {
    std::size_t worker = 0, at = 0, size = 0;
  };
  std::vector<Piece> pieces(items);
  std::vector<std::string> texts(workers);
  struct GiveBack {
    std::vector<std::string>& texts;
    ~GiveBack() {
      for (auto& t : texts) buffers::give_back(std::move(t));
    }
  } give_back{texts};
  for (auto& t : texts) t = buffers::take(room * 5 / (4 * workers) + 4096 * 32 + 64);
  detail::for_each_parallel(items, workers, [&](std::size_t k, std::size_t worker) {
    std::string& text = texts[worker];
    Piece& piece = pieces[k];
    piece.worker = worker;
    piece.at = text.size();
    if (k < stamp_lists.size())
      write_timestamps_json(*stamp_lists[k], text);
    else
      json::TextWriter(text).numbers(list[k - stamp_lists.size()].values);
    piece.size = text.size() - piece.at;
  });
  auto piece_text = [&](std::size_t k) {
    const Piece& p = pieces[k];
    return std::string_view(texts[p.worker]).substr(p.at, p.size);
  };
  std::size_t size = 2;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const HydrographSeries& s = list[i];
    size += 160 + s.variable.size() * 2 + s.unit.size() * 2 + s.role.size() + s.source.size() * 2 +
            (s.file ? s.file->size() * 2 : 0) + pieces[stamps_of[i]].size + pieces[stamp_lists.size() + i].size;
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
    w.raw(",").key("timestamps").raw(piece_text(stamps_of[i]));
    w.raw(",").key("values").raw(piece_text(stamp_lists.size() + i));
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
