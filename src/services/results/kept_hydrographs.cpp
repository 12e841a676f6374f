// What is kept of a run's hydrograph file (its series, told by the file's
// stamp or, just after a run, by a digest of its bytes) and of a .tb0 read
// with the model's facts, and the Results page's answer text kept beside them.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "services/model_text.hpp"
#include "services/results.hpp"
#include "services/results/answer_buffers.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/internal.hpp"
#include "services/results/kept_dates.hpp"
#include "services/results/phase_marks.hpp"
#include "services/results/tb0.hpp"
#include "services/results/water_balance.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"

namespace qm::results {

namespace {

// The memory a series list holds: its values, its names and each distinct
// timestamp list once.
std::size_t series_list_bytes(const SeriesList& list) {
  std::size_t bytes = sizeof(SeriesList) + list.capacity() * sizeof(HydrographSeries);
  std::vector<const Timestamps*> counted;
  for (const auto& s : list) {
    bytes += s.values.capacity() * sizeof(double) + s.variable.capacity() + s.unit.capacity() + s.role.capacity() +
             s.source.capacity();
    if (!s.timestamps || std::find(counted.begin(), counted.end(), s.timestamps.get()) != counted.end()) continue;
    counted.push_back(s.timestamps.get());
    // A kept list of dates was counted as it was made.
    if (auto kept = detail::kept_dates_bytes(s.timestamps.get())) {
      bytes += *kept;
      continue;
    }
    bytes += s.timestamps->capacity() * sizeof(std::string);
    for (const auto& t : *s.timestamps)
      if (t.capacity() > std::string().capacity()) bytes += t.capacity() + 1;
  }
  return bytes;
}

// A run's hydrograph file and the user's observed CSV are read by every
// results request and by the scoring after each run: their series are kept
// while the file is unchanged (a new run writes the output again). A few
// files, a bounded size: what long hourly records take is read at each
// request instead.
}  // namespace

files::StampedCache<SeriesList>& detail::kept_series_files() {
  static files::StampedCache<SeriesList> cache(8, std::size_t{32} << 20, &series_list_bytes);
  return cache;
}

namespace {

files::StampedCache<SeriesList>& series_files() { return detail::kept_series_files(); }

// A digest of a file's bytes (four lanes of multiply and rotate over 8-byte
// words, then the tail and the length): tells whether the bytes read now are
// the ones read before, at several GB/s.
// `ascii`, when given, tells whether every byte is below 0x80 (looked at in
// the same pass).
std::uint64_t bytes_digest(std::string_view bytes, bool* ascii = nullptr) {
  constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ULL, k2 = 0xC2B2AE3D27D4EB4FULL;
  std::uint64_t h[4] = {k1, k2, k1 ^ k2, ~k1};
  std::uint64_t high = 0;  // the bytes' high bits, or-ed
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, p + i + 8 * k, 8);
      high |= w;
      h[k] = std::rotl(h[k] ^ (w * k2), 31) * k1;
    }
  std::uint64_t out = n * k1;
  for (int k = 0; k < 4; ++k) out = std::rotl(out ^ (h[k] * k2), 27) * k1;
  for (; i < n; ++i) {
    high |= static_cast<unsigned char>(p[i]);
    out = (out ^ static_cast<unsigned char>(p[i])) * k1;
  }
  if (ascii) *ascii = (high & 0x8080808080808080ULL) == 0;
  return out ^ (out >> 29);
}

// What was read of a hydrograph file written only just now (a run's output
// as the run ends), whose time cannot yet tell a later write in the same
// tick and so is not kept by its stamp alone: kept with a digest of its
// bytes, so that the next read of the file (the Results page's first
// request after the run) costs one plain read of the bytes instead of the
// parse, and the answer text built once serves until the file changes. A
// file is kept under the label of its reading (a .tb0's tells the model's
// facts it was read with).
struct FreshRead {
  files::FileStamp stamp;
  std::uint64_t digest = 0;
  std::shared_ptr<const SeriesList> series;
  std::shared_ptr<const std::string> answer;
};

class FreshReads {
 public:
  std::optional<FreshRead> find(const fs::path& path, const std::string& label) {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_)
      if (e.path == path && e.label == label) return e.read;
    return std::nullopt;
  }
  void keep(const fs::path& path, const std::string& label, FreshRead read) {
    if (series_list_bytes(*read.series) > k_max_bytes) return;
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path && e.label == label; });
    if (entries_.size() >= k_max_entries) entries_.erase(entries_.begin());
    entries_.push_back({path, label, std::move(read)});
  }
  // Forgets what was kept of the file's other versions: a file never comes
  // back to an earlier stamp, and their series and answer text, let go, give
  // their room to the reading of this one.
  void forget_other_versions(const fs::path& path, const std::string& label, const files::FileStamp& stamp) {
    std::vector<Entry> gone;  // freed once the lock is let go
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();)
      if (it->path == path && it->label == label && !(it->read.stamp == stamp)) {
        gone.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
  }
  // The answer text of the kept series, when they are still the ones kept.
  void keep_answer(const fs::path& path, const std::string& label, const SeriesList* series,
                   std::shared_ptr<const std::string> answer) {
    std::lock_guard lock(mu_);
    for (auto& e : entries_)
      if (e.path == path && e.label == label && e.read.series.get() == series) e.read.answer = std::move(answer);
  }

 private:
  struct Entry {
    fs::path path;
    std::string label;
    FreshRead read;
  };
  static constexpr std::size_t k_max_entries = 2;
  static constexpr std::size_t k_max_bytes = std::size_t{32} << 20;
  std::mutex mu_;
  std::vector<Entry> entries_;  // the oldest first
};

FreshReads& fresh_reads() {
  static FreshReads reads;
  return reads;
}

// How a hydrograph file of one kind is read and kept: the cache of its
// series by stamp and the label they are kept under there, the parse of the
// file's bytes (UTF-8 or taken as Latin-1) and the reading of the whole file,
// both with the model's facts (a .tb0's; none for a CSV). Plain functions:
// a reading is made at every request, and costs no allocation.
struct Reading {
  files::StampedCache<SeriesList>& kept;
  const std::string& label;
  std::shared_ptr<const SeriesList> (*parse)(std::string_view utf8, const fs::path& path, const HydrographModel* model);
  std::shared_ptr<const SeriesList> (*read_whole)(const fs::path& path, const HydrographModel* model);
  const HydrographModel* model = nullptr;
};

// The series of the file read by its bytes: those kept with the same stamp
// and digest, else parsed from the bytes (and kept while the file stood
// still during the read). Nothing when the file cannot be read or changed
// while it was read.
std::shared_ptr<const SeriesList> read_by_digest(const Reading& how, const fs::path& path,
                                                 const files::FileStamp& stamp) {
  buffers::Scratch read(static_cast<std::size_t>(stamp.size) + 1);
  if (!buffers::read_file_into(path, read.text) || files::file_stamp(path) != stamp) return nullptr;
  phase_marks::mark("file read");
  const std::string* bytes = &read.text;
  bool ascii = false;
  const std::uint64_t digest = bytes_digest(*bytes, &ascii);
  phase_marks::mark("digest");
  if (auto kept = fresh_reads().find(path, how.label); kept && kept->stamp == stamp && kept->digest == digest) {
    // Once the stamp tells every later change, the series are kept by it.
    if (files::stamp_keepable(path, stamp)) how.kept.keep(path, how.label, stamp, kept->series);
    return kept->series;
  }
  std::string latin1;
  // ASCII alone is UTF-8 as it stands.
  if (!ascii && !is_valid_utf8(*bytes)) bytes = &(latin1 = latin1_to_utf8(*bytes));
  auto series = how.parse(*bytes, path, how.model);
  phase_marks::mark("parsed and shared");
  if (files::file_stamp(path) == stamp) fresh_reads().keep(path, how.label, {stamp, digest, series, nullptr});
  return series;
}

// The reads of hydrograph files under way, by file, label and stamp: a
// second reader of the same version waits for the first one's series
// instead of reading the file again (as a run ends, its scoring and the
// building of its answers ask for the file at the same moment).
class ReadsUnderWay {
 public:
  template <class Read>
  std::shared_ptr<const SeriesList> read_once(const fs::path& path, const std::string& label,
                                              const files::FileStamp& stamp, Read&& read) {
    std::promise<std::shared_ptr<const SeriesList>> mine;
    {
      std::unique_lock lock(mu_);
      for (const auto& r : reads_)
        if (r.path == path && r.label == label && r.stamp == stamp) {
          auto theirs = r.series;
          lock.unlock();
          // Their failure is read again here, and reported by this reader.
          try {
            if (auto series = theirs.get()) return series;
          } catch (...) {
          }
          return read();
        }
      reads_.push_back({path, label, stamp, mine.get_future().share()});
    }
    struct Done {
      ReadsUnderWay& self;
      const fs::path& path;
      const std::string& label;
      const files::FileStamp& stamp;
      ~Done() {
        std::lock_guard lock(self.mu_);
        std::erase_if(self.reads_,
                      [&](const Under& r) { return r.path == path && r.label == label && r.stamp == stamp; });
      }
    } done{*this, path, label, stamp};
    try {
      auto series = read();
      mine.set_value(series);
      return series;
    } catch (...) {
      mine.set_exception(std::current_exception());
      throw;
    }
  }

 private:
  struct Under {
    fs::path path;
    std::string label;
    files::FileStamp stamp;
    std::shared_future<std::shared_ptr<const SeriesList>> series;
  };
  std::mutex mu_;
  std::vector<Under> reads_;
};

ReadsUnderWay& reads_under_way() {
  static ReadsUnderWay reads;
  return reads;
}

std::shared_ptr<const SeriesList> read_kept(const Reading& how, const fs::path& path,
                                            const std::optional<files::FileStamp>& stamp) {
  if (stamp) {
    // A file that has just changed, or was read while it had: its bytes tell.
    if (!files::stamp_keepable(path, *stamp)) {
      if (auto series = read_by_digest(how, path, *stamp)) return series;
    } else if (auto fresh = fresh_reads().find(path, how.label); fresh && fresh->stamp == *stamp) {
      if (auto series = read_by_digest(how, path, *stamp)) return series;
    }
  }
  return how.kept.get(path, how.label, [&](const fs::path& file) { return how.read_whole(file, how.model); });
}

// The series of the file as `how` reads it: kept by the file's stamp, else
// read once however many ask at the same moment.
std::shared_ptr<const SeriesList> kept_series(const Reading& how, const fs::path& path) {
  const auto stamp = files::file_stamp(path);
  if (!stamp) return read_kept(how, path, stamp);
  fresh_reads().forget_other_versions(path, how.label, *stamp);
  if (auto kept = how.kept.find(path, how.label, *stamp)) return kept;
  return reads_under_way().read_once(path, how.label, *stamp, [&] { return read_kept(how, path, stamp); });
}

const std::string k_csv_label = "hydrographs";

}  // namespace

std::shared_ptr<const SeriesList> kept_hydrograph_csv(const fs::path& path) {
  static const Reading csv{
      series_files(), k_csv_label,
      [](std::string_view text, const fs::path& file, const HydrographModel*) {
        return std::make_shared<const SeriesList>(parse_hydrograph_csv(text, detail::csv_source_label(file)));
      },
      [](const fs::path& file, const HydrographModel*) {
        return std::make_shared<const SeriesList>(read_hydrograph_csv(file));
      }};
  return kept_series(csv, path);
}

namespace {

// The series of a Hydrographs.tb0 read with the model's facts, kept while
// the file is unchanged and the facts are the same (told by their digest).
files::StampedCache<SeriesList>& tb0_files() {
  static files::StampedCache<SeriesList> cache(4, std::size_t{32} << 20, &series_list_bytes);
  return cache;
}

std::string facts_label(const HydrographModel* model) {
  if (!model) return "tb0";
  std::string key;
  auto add = [&](std::string_view text) {
    key += std::to_string(text.size());
    key += ':';
    key += text;
  };
  for (const auto& s : model->subbasins) {
    add(s.id);
    add(s.name);
    key += s.gauged ? 'g' : 'u';
  }
  std::uint64_t values = 0;
  for (const auto& [id, flow] : model->observations) {
    add(id);
    key += std::to_string(flow.start.time_since_epoch().count());
    key += ',';
    key += std::to_string(flow.interval_days);
    values = std::rotl(values, 7) ^ bytes_digest(std::string_view(reinterpret_cast<const char*>(flow.values.data()),
                                                                  flow.values.size() * sizeof(double)));
  }
  return "tb0:" + std::to_string(bytes_digest(key)) + ":" + std::to_string(values);
}

// The series of a .tb0's reading, shared, with the texts of their values
// kept beside them for the answer.
std::shared_ptr<const SeriesList> shared_tb0(Tb0Reading reading) {
  return detail::share_with_values_json(std::move(reading.series), std::move(reading.texts));
}

// The series of the .tb0 read with the facts whose label is `facts`.
std::shared_ptr<const SeriesList> kept_tb0_with(const fs::path& path, const HydrographModel* model,
                                                const std::string& facts) {
  const Reading tb0{tb0_files(), facts,
                    [](std::string_view text, const fs::path& file, const HydrographModel* facts_read) {
                      return shared_tb0(read_tb0(text, file.filename().string(), facts_read, true));
                    },
                    [](const fs::path& file, const HydrographModel* facts_read) {
                      return shared_tb0(read_tb0(read_csv_text(file), file.filename().string(), facts_read, true));
                    },
                    model};
  return kept_series(tb0, path);
}

}  // namespace

std::shared_ptr<const SeriesList> kept_tb0(const fs::path& path, const HydrographModel* model, std::string* label) {
  std::string facts = facts_label(model);
  if (label) *label = facts;
  return kept_tb0_with(path, model, facts);
}

std::shared_ptr<const SeriesList> kept_tb0(const fs::path& path, const KeptHydrographModel& model) {
  return kept_tb0_with(path, model.facts.get(), model.label);
}

namespace {

// The facts of the models read lately, each with the read it was made of:
// while read_model gives that very read again (the model's files are
// unchanged), its facts and their label serve without being made again.
class KeptFacts {
 public:
  KeptHydrographModel of(const std::shared_ptr<const model_text::Model>& read) {
    {
      std::lock_guard lock(mu_);
      for (const auto& e : entries_)
        if (e.read.lock() == read) return e.kept;
    }
    auto facts = std::make_shared<const HydrographModel>(HydrographModel::of(*read));
    KeptHydrographModel kept{facts, facts_label(facts.get())};
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [](const Entry& e) { return e.read.expired(); });
    if (entries_.size() >= k_max_entries) entries_.erase(entries_.begin());
    entries_.push_back({read, kept});
    return kept;
  }

 private:
  struct Entry {
    std::weak_ptr<const model_text::Model> read;
    KeptHydrographModel kept;
  };
  static constexpr std::size_t k_max_entries = 8;
  std::mutex mu_;
  std::vector<Entry> entries_;  // the oldest first
};

KeptFacts& kept_facts() {
  static KeptFacts facts;
  return facts;
}

}  // namespace

KeptHydrographModel kept_hydrograph_model(const fs::path& model_dir, std::string_view stem, const fs::path& root) {
  static const KeptHydrographModel none = [] {
    auto facts = std::make_shared<const HydrographModel>();
    return KeptHydrographModel{facts, facts_label(facts.get())};
  }();
  if (stem.empty()) return none;
  return kept_facts().of(model_text::read_model(model_dir, stem, root.empty() ? model_dir : root));
}

namespace {

// The Results page's answer for a kept hydrograph file (its series' JSON
// text, over twice the file's size), kept while the file is unchanged: each
// request sends the one copy.
files::StampedCache<std::string>& answer_texts() {
  static files::StampedCache<std::string> cache(4, std::size_t{64} << 20,
                                                [](const std::string& text) { return text.capacity(); });
  return cache;
}

std::atomic<std::uint64_t> answers_built{0};

std::shared_ptr<const std::string> answer_text(const SeriesList& list) {
  answers_built.fetch_add(1, std::memory_order_relaxed);
  phase_marks::mark("answer start");
  auto answer = detail::series_list_json_answer(list);
  phase_marks::mark("answer written");
  return answer;
}

// The answers of a run's output being built once the run has ended, by the
// folder read: a request for that folder's answers waits for them instead of
// building its own copy. The last work of each folder is held here, so that
// the server's end waits for work still under way.
class WarmUps {
 public:
  void start(const fs::path& dir, const char* answer, std::function<void()> work) {
    std::shared_future<void> earlier;
    {
      std::lock_guard lock(mu_);
      auto& slot = in_flight_[{dir, answer}];
      earlier = std::move(slot);
      slot = std::async(std::launch::async, [work = std::move(work)] {
               warming = true;
               work();
             }).share();
    }
    // An earlier warm-up of the folder still under way ends before it goes.
  }
  void join(const fs::path& dir, const char* answer) {
    if (warming) return;
    std::shared_future<void> work;
    {
      std::lock_guard lock(mu_);
      auto it = in_flight_.find({dir, answer});
      if (it == in_flight_.end()) return;
      work = it->second;
    }
    if (work.valid()) work.wait();
  }

 private:
  static thread_local bool warming;
  std::mutex mu_;
  std::map<std::pair<fs::path, std::string>, std::shared_future<void>> in_flight_;
};

thread_local bool WarmUps::warming = false;

WarmUps& warm_ups() {
  // The caches the work fills are made first, so that they outlive it.
  series_files();
  tb0_files();
  answer_texts();
  fresh_reads();
  static WarmUps ups;
  return ups;
}

}  // namespace

void detail::join_run_warm_up(const fs::path& dir) { warm_ups().join(dir, "hydrographs"); }

void detail::join_water_balance_warm_up(const fs::path& dir) { warm_ups().join(dir, "water-balance"); }

std::uint64_t hydrograph_answers_built() { return answers_built.load(std::memory_order_relaxed); }

void warm_run_answers(const ModelLocation& model) {
  fs::path dir;
  try {
    dir = detail::run_output_dir(model);
    // Raven has exited: every file it left is final as it stands now.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (auto stamp = files::file_stamp(it->path()); stamp && detail::is_regular(it->path()))
        files::finished_files().mark(it->path(), *stamp);
  } catch (...) {
    return;  // no output folder to read
  }
  // Each answer on a thread of its own, and waited for alone. What cannot
  // be read now is read, and reported, by the request.
  warm_ups().start(dir, "hydrographs", [model] {
    try {
      project_hydrographs_answer(model);
    } catch (...) {
    }
  });
  warm_ups().start(dir, "water-balance", [model] {
    try {
      water_balance_answer(model, std::nullopt);
    } catch (...) {
    }
  });
}

void forget_run_answers(const fs::path& output_dir) {
  files::finished_files().forget_in(output_dir);
  series_files().forget_in(output_dir);
  tb0_files().forget_in(output_dir);
  answer_texts().forget_in(output_dir);
  detail::forget_water_balance_in(output_dir);
  detail::forget_series_catalogues_in(output_dir);
}

namespace {}  // namespace

std::shared_ptr<const std::string> project_hydrographs_answer(const ModelLocation& model) {
  const fs::path dir = detail::run_output_dir(model);
  detail::join_run_warm_up(dir);
  phase_marks::mark("warm-up joined");
  std::string tb0_label;
  std::optional<fs::path> file;
  auto series = detail::project_series_in(model, dir, &tb0_label, &file);
  phase_marks::mark("series");
  if (!file) return answer_text(*series);
  auto stamp = files::file_stamp(*file);
  if (!stamp) return answer_text(*series);
  // A .tb0's series are kept for the file as it stands and the facts of the
  // model read with it; its answer beside them, under the same facts.
  const bool ensim = text::lower_ascii(file->extension().string()) == ".tb0";
  if (ensim && tb0_label.empty()) return answer_text(*series);
  files::StampedCache<SeriesList>& kept_files = ensim ? tb0_files() : series_files();
  const std::string& series_label = ensim ? tb0_label : k_csv_label;
  const std::string label = ensim ? "answer:" + tb0_label : std::string("answer");
  // An answer kept for the file's earlier version is never sent again: its
  // buffer serves the new one.
  if (!answer_texts().find(*file, label, *stamp)) answer_texts().keep(*file, label, *stamp, nullptr);
  // The answer is kept only when it is the text of the file's kept series as
  // the file stands now: not of a list with the observed CSV in front, nor of
  // a file too large to keep, nor of one that has just changed (whose series
  // were told by their bytes: then it is kept beside them).
  if (kept_files.find(*file, series_label, *stamp) != series) {
    auto fresh = fresh_reads().find(*file, series_label);
    if (!fresh || fresh->series != series || fresh->stamp != *stamp) return answer_text(*series);
    if (fresh->answer) return fresh->answer;
    auto answer = answer_text(*series);
    fresh_reads().keep_answer(*file, series_label, series.get(), answer);
    return answer;
  }
  if (auto kept = answer_texts().find(*file, label, *stamp)) return kept;
  // The text built while the file was fresh serves on.
  if (auto fresh = fresh_reads().find(*file, series_label); fresh && fresh->series == series && fresh->answer) {
    answer_texts().keep(*file, label, *stamp, fresh->answer);
    return fresh->answer;
  }
  // Kept as built: cutting its room to its size would copy the whole text
  // again, and most of the room past the text is never touched (the cache
  // counts the room all the same).
  auto answer = answer_text(*series);
  answer_texts().keep(*file, label, *stamp, answer);
  return answer;
}

}  // namespace qm::results
