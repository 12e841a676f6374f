// Marks on the way of a Results answer (handler reached, model facts read,
// file read, rows parsed, answer written, ...), taken only while someone
// asks for them (a bench timing where a request's time goes); otherwise a
// mark costs one relaxed load.
#pragma once

#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

namespace qm::results::phase_marks {

using Mark = std::pair<const char*, std::chrono::steady_clock::time_point>;

namespace detail {
inline std::atomic<bool> taking{false};
void add(const char* name);
}  // namespace detail

// Starts taking marks (forgetting those taken so far), or stops.
void take_marks(bool on);
// Marks `name` (a literal) now, when marks are taken.
inline void mark(const char* name) {
  if (detail::taking.load(std::memory_order_relaxed)) detail::add(name);
}
// The marks taken since the last call, in the order they were taken.
std::vector<Mark> take_taken();

}  // namespace qm::results::phase_marks
