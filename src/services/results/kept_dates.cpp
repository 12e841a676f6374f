/*
 * Keeps what would cost time to build again for the results: lists of row dates, observed flows
 * laid over those dates, the JSON texts of both, and the texts that go with shared series.
 * KeptDates finds a list by what it was made from and then hands out its text by the list's
 * address or its values. KeptValueTexts ties each text to the life of the series list it was
 * shared with. As such a list dies, its buffers go to Rooms, where take_values_room and
 * take_text_room find them for the next reading. Each cache has its own mutex, and the callbacks
 * that build lists and texts run with none of these held.
 */
#include "services/results/kept_dates.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace qm::results::detail {

namespace {

// A few lists, up to a bounded size in all (with their text): the tables of
// the models opened lately.
constexpr std::size_t k_kept_lists = 4;
constexpr std::size_t k_kept_observed = 8;
constexpr std::size_t k_kept_dates_bytes = std::size_t{48} << 20;

// Counts room rather than length, as that is what the allocation takes. A text longer than a
// string holds in itself has a heap block of its own, with one byte for the terminator: where 15
// characters fit inside, a capacity of 19 adds 20 bytes and a short text adds nothing.
std::size_t dates_list_bytes(const Timestamps& list) {
  std::size_t bytes = list.capacity() * sizeof(std::string);
  for (const auto& t : list)
    if (t.capacity() > std::string().capacity()) bytes += t.capacity() + 1;
  return bytes;
}

// Both kinds of entry share one mutex and one byte total. Lists and texts are handed out as shared
// pointers to const, so dropping an entry here never takes a list away from an answer still using
// it.
class KeptDates {
 public:
  std::shared_ptr<const Timestamps> list(const SteppedDates& dates, const std::function<Timestamps()>& make) {
    {
      // The lock covers the lookup alone and is let go before make() runs, so a slow build does
      // not hold up the other readers.
      std::lock_guard lock(mu_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->dates == dates) {
          std::rotate(it, it + 1, entries_.end());  // the latest last
          return entries_.back().list;
        }
    }
    // Two readers may both get here for the same dates. The second look under the lock below lets
    // the first one's list win, so that later callers share a single address, which json() and
    // list_bytes() search by.
    auto made = std::make_shared<const Timestamps>(make());
    const std::size_t bytes = dates_list_bytes(*made);
    // A list over 24 MiB, half the bound, goes to the caller alone; list_bytes() and json() then
    // find nothing for it.
    if (bytes > k_kept_dates_bytes / 2) return made;
    std::vector<Entry> gone;  // freed once the lock is let go
    std::lock_guard lock(mu_);
    for (const auto& e : entries_)
      if (e.dates == dates) return e.list;  // made meanwhile by another reader
    // The front is the entry used longest ago, since a hit moves its entry to the back. With four
    // lists kept, a fifth drops the front one first.
    while (!entries_.empty() && (entries_.size() >= k_kept_lists || total_ + bytes > k_kept_dates_bytes)) {
      total_ -= entries_.front().bytes;
      gone.push_back(std::move(entries_.front()));
      entries_.erase(entries_.begin());
    }
    // Both counts start as the list's size; the first grows when a JSON text is added, the second
    // stays.
    entries_.push_back({dates, made, nullptr, bytes, bytes});
    total_ += bytes;
    return made;
  }

  // Works as list() does, but the key also holds the observations themselves, so changed
  // observations over the same dates make a new entry.
  std::shared_ptr<const std::vector<double>> observed(const SteppedDates& dates, bool start_row,
                                                      const ObservedFlow& flow,
                                                      const std::function<std::vector<double>()>& make) {
    // The values are compared last, so a difference in the dates or the start settles the matter
    // without going through them.
    auto same = [&](const Observed& o) {
      return o.dates == dates && o.start_row == start_row && o.flow.start == flow.start &&
             same_bits(o.flow.interval_days, flow.interval_days) && same_values(o.flow.values, flow.values);
    };
    {
      std::lock_guard lock(mu_);
      for (auto it = observed_.begin(); it != observed_.end(); ++it)
        if (same(*it)) {
          std::rotate(it, it + 1, observed_.end());  // the latest last
          return observed_.back().values;
        }
    }
    auto made = std::make_shared<const std::vector<double>>(make());
    // The entry holds a copy of the observations as part of its key, so they count too: 1000 rows
    // and 500 observations without spare room make 12,000 bytes.
    const std::size_t bytes = (made->capacity() + flow.values.capacity()) * sizeof(double);
    if (bytes > k_kept_dates_bytes / 4) return made;
    // Copied before the lock is taken, so that other readers do not wait for the copying of the
    // observations.
    Observed kept{dates, start_row, flow, made, nullptr, bytes};
    std::vector<Observed> gone;  // freed once the lock is let go
    std::lock_guard lock(mu_);
    for (const auto& o : observed_)
      if (same(o)) return o.values;  // made meanwhile by another reader
    while (!observed_.empty() && (observed_.size() >= k_kept_observed || total_ + bytes > k_kept_dates_bytes)) {
      total_ -= observed_.front().bytes;
      gone.push_back(std::move(observed_.front()));
      observed_.erase(observed_.begin());
    }
    observed_.push_back(std::move(kept));
    total_ += bytes;
    return made;
  }

  // The caller has only the numbers, so the entry is found by comparing them in full. Returns null
  // without calling `write` when no kept list has these values.
  std::shared_ptr<const std::string> observed_json(std::span<const double> values,
                                                   const std::function<std::string()>& write) {
    auto same = [&](const Observed& o) { return same_values(*o.values, values); };
    std::shared_ptr<const std::vector<double>> list;
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(observed_.begin(), observed_.end(), same);
      if (it == observed_.end()) return nullptr;
      if (it->json) return it->json;
      // Holding the list keeps its address from being used again while the text is written, so the
      // search by pointer below can only meet this same list.
      list = it->values;
    }
    auto text = std::make_shared<const std::string>(write());
    std::lock_guard lock(mu_);
    auto it = std::find_if(observed_.begin(), observed_.end(), [&](const Observed& o) { return o.values == list; });
    // The entry was dropped while the text was written: the text is still right for the caller,
    // but there is nothing to keep it beside.
    if (it == observed_.end()) return text;
    if (it->json) return it->json;
    return keep_text(*it, std::move(text));
  }

  std::optional<std::size_t> list_bytes(const Timestamps* list) {
    std::lock_guard lock(mu_);
    auto it = find(list);
    if (it == entries_.end()) return std::nullopt;
    return it->list_bytes;
  }

  // Null means the list is not kept here and `write` was not called. Two first callers may both
  // write the text; the one kept first is returned to both.
  std::shared_ptr<const std::string> json(const Timestamps* list, const std::function<std::string()>& write) {
    {
      std::lock_guard lock(mu_);
      auto it = find(list);
      if (it == entries_.end()) return nullptr;
      if (it->json) return it->json;
    }
    auto text = std::make_shared<const std::string>(write());
    std::lock_guard lock(mu_);
    auto it = find(list);
    if (it == entries_.end()) return text;
    if (it->json) return it->json;
    return keep_text(*it, std::move(text));
  }

 private:
  struct Entry {
    SteppedDates dates;
    std::shared_ptr<const Timestamps> list;
    std::shared_ptr<const std::string> json;
    // The list and its text together: what total_ goes down by when the entry is dropped.
    std::size_t bytes = 0;
    std::size_t list_bytes = 0;  // the list's alone
  };
  struct Observed {
    SteppedDates dates;
    bool start_row = false;
    ObservedFlow flow;
    std::shared_ptr<const std::vector<double>> values;
    std::shared_ptr<const std::string> json;
    std::size_t bytes = 0;
  };
  // Equal to the bit (a NaN the same as itself).
  static bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  // An empty list may have a null data pointer, which memcmp must not be given. Zeros of opposite
  // sign count as different, which costs another build but never gives the text of other values.
  static bool same_values(std::span<const double> a, std::span<const double> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
  }
  // Keeps `text` as the JSON of `kept` (an Entry or an Observed) while the
  // bound of all that is kept allows; returns it either way. Called with mu_ held.
  template <class Kept>
  std::shared_ptr<const std::string> keep_text(Kept& kept, std::shared_ptr<const std::string> text) {
    const std::size_t bytes = text->capacity();
    // Nothing is dropped to make room for a text. One that does not fit is returned unkept, and
    // the next call writes it again.
    if (total_ + bytes > k_kept_dates_bytes) return text;
    kept.json = text;
    kept.bytes += bytes;
    total_ += bytes;
    return text;
  }
  // A kept list is held here, so no other list can have its address.
  std::vector<Entry>::iterator find(const Timestamps* list) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.list.get() == list; });
  }
  std::mutex mu_;
  std::vector<Entry> entries_;      // the latest last
  std::vector<Observed> observed_;  // the latest last
  // The sum of `bytes` over entries_ and observed_; whatever changes an entry's count must change
  // this by the same amount.
  std::size_t total_ = 0;
};

// The rooms of lists let go, for the next lists: a few, of a bounded size
// in all, each taken for a size it holds without holding much more.
template <class Room>
class Rooms {
 public:
  // Picks the smallest room that fits and is not far too large: for 1,000,000 numbers, a capacity
  // from 1,000,000 to 2,004,096. As no room under 64 KiB is kept, a request for fewer than 2048
  // doubles always gets a new one.
  Room take(std::size_t size) {
    Room room;
    {
      std::lock_guard lock(mu_);
      auto best = kept_.end();
      for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->capacity() >= size && it->capacity() <= 2 * size + k_slack &&
            (best == kept_.end() || it->capacity() < best->capacity()))
          best = it;
      if (best != kept_.end()) {
        // Counted before the move, which leaves the kept room without its capacity.
        bytes_ -= bytes_of(*best);
        room = std::move(*best);
        kept_.erase(best);
      }
    }
    room.clear();
    // Does nothing for a room that was found; allocates when none fitted.
    room.reserve(size);
    return room;
  }
  void give_back(Room&& room) {
    const std::size_t bytes = bytes_of(room);
    // A room outside these sizes is not moved from, so it stays with the caller and is freed
    // there.
    if (bytes < k_smallest || bytes > k_largest) return;
    Room keep = std::move(room);
    keep.clear();
    std::lock_guard lock(mu_);
    if (kept_.size() >= k_max_rooms) {
      bytes_ -= bytes_of(kept_.front());
      kept_.erase(kept_.begin());  // the oldest
    }
    // The newcomer is refused when the bytes run out: after a room of 16 MiB, 8 MiB are left.
    // `keep` was declared before the lock, so a refused room is freed after it is released.
    if (bytes_ + bytes > k_max_bytes) return;
    bytes_ += bytes;
    kept_.push_back(std::move(keep));
  }

 private:
  static std::size_t bytes_of(const Room& room) { return room.capacity() * sizeof(typename Room::value_type); }
  static constexpr std::size_t k_slack = 4096;
  static constexpr std::size_t k_smallest = std::size_t{64} << 10;
  static constexpr std::size_t k_largest = std::size_t{16} << 20;
  static constexpr std::size_t k_max_rooms = 12;
  static constexpr std::size_t k_max_bytes = std::size_t{24} << 20;
  std::mutex mu_;
  std::vector<Room> kept_;  // the oldest first
  std::size_t bytes_ = 0;
};

Rooms<std::vector<double>>& values_rooms() {
  static auto* rooms = new Rooms<std::vector<double>>();  // never destroyed: lists may outlive static teardown
  return *rooms;
}

Rooms<std::string>& text_rooms() {
  static auto* rooms = new Rooms<std::string>();  // never destroyed, as values_rooms()
  return *rooms;
}

// The series lists shared with their texts lately, by the address of
// each series' values.
class KeptValueTexts {
 public:
  std::shared_ptr<const SeriesList> share(SeriesList series, std::vector<std::string> texts) {
    // Its values and texts give their room back as the list goes.
    struct Held {
      SeriesList series;
      std::vector<std::string> texts;
      Held(SeriesList s, std::vector<std::string> t) : series(std::move(s)), texts(std::move(t)) {}
      Held(const Held&) = delete;
      Held& operator=(const Held&) = delete;
      // Runs when the last holder of the list or of one of its texts lets go, on whichever thread
      // that is.
      ~Held() {
        for (auto& s : series) values_rooms().give_back(std::move(s.values));
        for (auto& t : texts) text_rooms().give_back(std::move(t));
      }
    };
    auto held = std::make_shared<const Held>(std::move(series), std::move(texts));
    // Points at the series but shares ownership of the whole Held, so the texts live as long as
    // any copy of this pointer.
    std::shared_ptr<const SeriesList> list(held, &held->series);
    std::vector<Entry> added;
    for (std::size_t i = 0; i < held->texts.size() && i < list->size(); ++i) {
      const auto& values = (*list)[i].values;
      if (held->texts[i].empty() || values.empty()) continue;
      added.push_back({list, i, values.data(), values.size(), &held->texts[i]});
    }
    if (added.empty()) return list;
    std::lock_guard lock(mu_);
    // Entries hold their lists weakly, so dead ones stay until the next share() that has texts to
    // add. They keep no values alive meanwhile.
    std::erase_if(entries_, [](const Entry& e) { return e.owner.expired(); });
    for (auto& e : added) entries_.push_back(std::move(e));
    // Counts series, not lists: 14 live entries and 4 new ones make 18, and the 2 oldest go. Their
    // texts live on with their lists, but find() no longer gives them.
    if (entries_.size() > k_kept_texts)
      entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - k_kept_texts));
    return list;
  }

  std::shared_ptr<const std::string> find(const HydrographSeries& series) {
    if (series.values.empty()) return nullptr;
    std::lock_guard lock(mu_);
    for (const auto& e : entries_) {
      if (e.data != series.values.data() || e.size != series.values.size()) continue;
      // The address is that of the list's own values only while it lives.
      auto owner = e.owner.lock();
      if (owner && e.index < owner->size() && (*owner)[e.index].values.data() == e.data)
        return std::shared_ptr<const std::string>(owner, e.text);
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::weak_ptr<const SeriesList> owner;
    std::size_t index = 0;
    const double* data = nullptr;
    std::size_t size = 0;
    const std::string* text = nullptr;  // held with the list
  };
  static constexpr std::size_t k_kept_texts = 16;
  std::mutex mu_;
  std::vector<Entry> entries_;  // the oldest first
};

KeptValueTexts& kept_value_texts() {
  static KeptValueTexts* kept = new KeptValueTexts();  // never destroyed, as kept_dates()
  return *kept;
}

KeptDates& kept_dates() {
  static KeptDates* kept = new KeptDates();  // never destroyed: answers may outlive static teardown
  return *kept;
}

}  // namespace

std::shared_ptr<const std::vector<double>> kept_observed_over(const SteppedDates& dates, bool start_row,
                                                              const ObservedFlow& flow,
                                                              const std::function<std::vector<double>()>& make) {
  return kept_dates().observed(dates, start_row, flow, make);
}

std::shared_ptr<const std::string> kept_observed_json(std::span<const double> values,
                                                      const std::function<std::string()>& write) {
  return kept_dates().observed_json(values, write);
}

std::shared_ptr<const SeriesList> share_with_values_json(SeriesList series, std::vector<std::string> texts) {
  return kept_value_texts().share(std::move(series), std::move(texts));
}

std::vector<double> take_values_room(std::size_t size) { return values_rooms().take(size); }

std::string take_text_room(std::size_t size) { return text_rooms().take(size); }

std::shared_ptr<const std::string> kept_values_json(const HydrographSeries& series) {
  return kept_value_texts().find(series);
}

std::shared_ptr<const Timestamps> kept_stepped_dates(const SteppedDates& dates,
                                                     const std::function<Timestamps()>& make) {
  return kept_dates().list(dates, make);
}

// Gives the count taken when the list was made, so series_list_bytes need not go through every
// date's text again.
std::optional<std::size_t> kept_dates_bytes(const Timestamps* list) { return kept_dates().list_bytes(list); }

std::shared_ptr<const std::string> kept_dates_json(const Timestamps* list, const std::function<std::string()>& write) {
  return kept_dates().json(list, write);
}

}  // namespace qm::results::detail
