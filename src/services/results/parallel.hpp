// Work items spread over a few threads, this one among them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "util/parallel.hpp"

namespace qm::results::detail {

// The threads a large read or answer uses at most: the server shares the
// machine with the interface and the runs.
inline std::size_t parallel_workers(std::size_t items, std::size_t at_most = 8) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({items, cores, at_most}));
}

// Calls f(item, worker) for item 0 .. items-1, each once, on up to `workers`
// threads of the blocking pool, this one among them (rt::for_each_index): no
// thread is made for it, so a read or an answer on a fresh server pays for
// no new thread's stack. Each worker number, 0 .. workers-1, is on one
// thread at a time; the items are taken in order as the threads come free.
// The first exception thrown is thrown again here once every thread has
// stopped.
template <class F>
void for_each_parallel(std::size_t items, std::size_t workers, F&& f) {
  std::atomic<std::size_t> next{0};
  workers = std::max<std::size_t>(1, std::min(workers, items));
  if (workers == 1) {
    for (std::size_t k = 0; k < items; ++k) f(k, 0);
    return;
  }
  rt::for_each_index(workers, workers - 1, [&](std::size_t worker) {
    try {
      for (std::size_t k; (k = next++) < items;) f(k, worker);
    } catch (...) {
      next = items;
      throw;
    }
  });
}

// The text cut at line ends into about `count` parts (fewer when it holds
// fewer lines), each of whole lines.
inline std::vector<std::string_view> cut_at_line_ends(std::string_view text, std::size_t count) {
  std::vector<std::string_view> cuts;
  std::size_t from = 0;
  for (std::size_t k = 1; k < count && from < text.size(); ++k) {
    const std::size_t aim = std::max(from, text.size() / count * k);
    const void* nl = std::memchr(text.data() + aim, '\n', text.size() - aim);
    if (!nl) break;
    const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    cuts.push_back(text.substr(from, cut - from));
    from = cut;
  }
  if (from < text.size()) cuts.push_back(text.substr(from));
  return cuts;
}

}  // namespace qm::results::detail
