/*
 * Collects timestamped marks from any thread in one mutex-guarded list, which takes no more than
 * 4096 until it is emptied.
 */
#include "services/results/phase_marks.hpp"

#include <mutex>

namespace qm::results::phase_marks {

namespace {

std::mutex& marks_mutex() {
  static std::mutex mu;
  return mu;
}

std::vector<Mark>& marks() {
  static std::vector<Mark> taken;
  return taken;
}

}  // namespace

void detail::add(const char* name) {
  // Read before the lock, so that waiting for it doesn't delay the recorded time.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(marks_mutex());
  if (marks().size() < 4096) marks().emplace_back(name, now);
}

void take_marks(bool on) {
  std::lock_guard lock(marks_mutex());
  if (on) marks().clear();
  detail::taking.store(on, std::memory_order_relaxed);
}

std::vector<Mark> take_taken() {
  std::lock_guard lock(marks_mutex());
  std::vector<Mark> out;
  out.swap(marks());
  return out;
}

}  // namespace qm::results::phase_marks
