// A small map keyed by job id, guarded by its own mutex. Values are usually
// shared_ptrs so that callers work on them outside the lock.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

template <class V, class K = std::string>
class ConcurrentMap {
 public:
  void insert(const K& k, V v) {
    std::lock_guard lock(mu_);
    map_.insert_or_assign(k, std::move(v));
  }
  // Inserts only when absent; returns whether it inserted.
  bool try_insert(const K& k, V v) {
    std::lock_guard lock(mu_);
    return map_.try_emplace(k, std::move(v)).second;
  }
  std::optional<V> get(const K& k) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(k);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const K& k) const {
    std::lock_guard lock(mu_);
    return map_.count(k) > 0;
  }
  std::optional<V> remove(const K& k) {
    std::lock_guard lock(mu_);
    auto it = map_.find(k);
    if (it == map_.end()) return std::nullopt;
    V v = std::move(it->second);
    map_.erase(it);
    return v;
  }
  std::vector<V> values() const {
    std::lock_guard lock(mu_);
    std::vector<V> out;
    out.reserve(map_.size());
    for (const auto& [k, v] : map_) out.push_back(v);
    return out;
  }
  std::vector<std::pair<K, V>> entries() const {
    std::lock_guard lock(mu_);
    return {map_.begin(), map_.end()};
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return map_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<K, V> map_;
};

}  // namespace qm
