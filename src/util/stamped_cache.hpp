// What was read from a file, kept while the file stays the same version
// (files::FileStamp): a later read of an unchanged file costs one stat.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "util/files.hpp"

namespace qm::files {

// Whether the stamp is old enough to tell every later change: file times
// tick coarsely (a few milliseconds; seconds on some file systems), so a
// file written again within the same tick, at the same size and in place,
// would keep its stamp.
inline bool stamp_settled(const FileStamp& stamp) {
  using namespace std::chrono;
  const auto now_ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return now_ns - std::max(stamp.modified_ns, stamp.changed_ns) > duration_cast<nanoseconds>(seconds(2)).count();
}

// Values of type T read from files, by path and label (one file may be read
// in more than one way). Bounded; emptied when full.
template <class T>
class StampedCache {
 public:
  explicit StampedCache(std::size_t max_entries) : max_entries_(max_entries) {}

  std::shared_ptr<const T> find(const fs::path& path, const std::string& label, const FileStamp& stamp) {
    std::lock_guard lock(mu_);
    auto it = entries_.find({path, label});
    if (it == entries_.end() || !(it->second.stamp == stamp)) return nullptr;
    return it->second.value;
  }
  void keep(const fs::path& path, const std::string& label, const FileStamp& stamp, std::shared_ptr<const T> value) {
    std::lock_guard lock(mu_);
    if (entries_.size() >= max_entries_) entries_.clear();
    entries_[{path, label}] = {stamp, std::move(value)};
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
    if (value && before && stamp_settled(*before) && file_stamp(path) == before) keep(path, label, *before, value);
    return value;
  }

 private:
  struct Kept {
    FileStamp stamp;
    std::shared_ptr<const T> value;
  };
  const std::size_t max_entries_;
  std::mutex mu_;
  std::map<std::pair<fs::path, std::string>, Kept> entries_;
};

}  // namespace qm::files
