// What was read from a file, kept while the file stays the same version
// (files::FileStamp): a later read of an unchanged file costs one stat.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/files.hpp"

namespace qm::files {

// Whether the stamp of the file at `path` is old enough to tell every later
// change: file times tick coarsely (seconds on some file systems, the
// kernel's clock tick of a few milliseconds on those that keep nanoseconds),
// so a file written again within the same tick, at the same size and in
// place, would keep its stamp. Once the newest of its times is ten ticks of
// the slowest kernel clock old (100 ms) on a file system that keeps
// nanoseconds (fine_file_times), and 2 s old elsewhere, any change gives it
// a newer change time.
inline bool stamp_settled(const fs::path& path, const FileStamp& stamp) {
  using namespace std::chrono;
  const auto now_ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const auto age = nanoseconds(now_ns - std::max(stamp.modified_ns, stamp.changed_ns));
  if (age > seconds(2)) return true;
  // ext2/3/4 made with small inodes keep whole seconds under the same magic
  // number: a change time with no part of a second is taken as such a file
  // system's (one in a billion on a fine one, which then waits the 2 s).
  const bool sub_second = stamp.changed_ns % 1'000'000'000 != 0;
  return age > milliseconds(100) && sub_second && fine_file_times(path, stamp.device);
}

// Files whose writer is known to be done (a run's output once Raven has
// exited), each with the stamp it had then: a file that still has that very
// stamp (inode, size, both times to the nanosecond) is the version the
// writer left, and may be kept before its stamp has settled. A few files,
// the oldest forgotten first.
class FinishedFiles {
 public:
  void mark(const fs::path& path, const FileStamp& stamp) {
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [&](const auto& e) { return e.first == path; });
    if (entries_.size() >= k_max_entries) entries_.erase(entries_.begin());
    entries_.emplace_back(path, stamp);
  }
  bool finished(const fs::path& path, const FileStamp& stamp) {
    std::lock_guard lock(mu_);
    for (const auto& [p, s] : entries_)
      if (p == path) return s == stamp;
    return false;
  }
  // Forgets the files in `dir` (a new writer is about to replace them).
  void forget_in(const fs::path& dir) {
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [&](const auto& e) { return e.first.parent_path() == dir; });
  }

 private:
  static constexpr std::size_t k_max_entries = 64;
  std::mutex mu_;
  std::vector<std::pair<fs::path, FileStamp>> entries_;  // the oldest first
};

inline FinishedFiles& finished_files() {
  static FinishedFiles files;
  return files;
}

// Whether what is read of the file at this stamp may be kept by the stamp.
inline bool stamp_keepable(const fs::path& path, const FileStamp& stamp) {
  return stamp_settled(path, stamp) || finished_files().finished(path, stamp);
}

// Values of type T read from files, by path and label (one file may be read
// in more than one way). Bounded by a count of entries and, when given a
// measure of a value's size, by the bytes the kept values take: the least
// recently used go first, and a value larger than the whole budget is never
// kept. A file is kept once its stamp has settled, or at once when its
// writer is known to be done (finished_files).
template <class T>
class StampedCache {
 public:
  using SizeOf = std::size_t (*)(const T&);
  explicit StampedCache(std::size_t max_entries, std::size_t max_bytes = 0, SizeOf size_of = nullptr)
      : max_entries_(max_entries), max_bytes_(max_bytes), size_of_(size_of) {}

  std::shared_ptr<const T> find(const fs::path& path, const std::string& label, const FileStamp& stamp) {
    std::lock_guard lock(mu_);
    auto it = entries_.find({path, label});
    if (it == entries_.end() || !(it->second.stamp == stamp)) return nullptr;
    it->second.used = ++clock_;
    return it->second.value;
  }
  void keep(const fs::path& path, const std::string& label, const FileStamp& stamp, std::shared_ptr<const T> value) {
    const std::size_t bytes = size_of_ && value ? size_of_(*value) : 0;
    std::lock_guard lock(mu_);
    const Key key{path, label};
    if (auto it = entries_.find(key); it != entries_.end()) {
      bytes_ -= it->second.bytes;
      entries_.erase(it);
    }
    if (size_of_ && bytes > max_bytes_) return;
    while (!entries_.empty() && (entries_.size() >= max_entries_ || (size_of_ && bytes_ + bytes > max_bytes_))) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      bytes_ -= oldest->second.bytes;
      entries_.erase(oldest);
    }
    entries_[key] = {stamp, std::move(value), bytes, ++clock_};
    bytes_ += bytes;
  }

  // The value of the file at `path`: kept when the file is unchanged, else
  // `read(path)` (a null result: it cannot be read). A file that changes
  // while it is read, or changed only just now, is read but not kept.
  template <class Read>
  std::shared_ptr<const T> get(const fs::path& path, const std::string& label, Read&& read) {
    auto before = file_stamp(path);
    if (before)
      if (auto kept = find(path, label, *before)) return kept;
    std::shared_ptr<const T> value = read(path);
    if (value && before && stamp_keepable(path, *before) && file_stamp(path) == before)
      keep(path, label, *before, value);
    return value;
  }

  // Drops what is kept of the files in `dir`.
  void forget_in(const fs::path& dir) {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();)
      if (it->first.first.parent_path() == dir) {
        bytes_ -= it->second.bytes;
        it = entries_.erase(it);
      } else {
        ++it;
      }
  }

  // The bytes the kept values take (0 without a measure).
  std::size_t kept_bytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  using Key = std::pair<fs::path, std::string>;
  struct Kept {
    FileStamp stamp;
    std::shared_ptr<const T> value;
    std::size_t bytes = 0;
    std::uint64_t used = 0;
  };
  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  const SizeOf size_of_;
  std::mutex mu_;
  std::map<Key, Kept> entries_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace qm::files
