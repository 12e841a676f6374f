/*
 * Turns the marks a run has reached into a JSON timeline, and reads the environment switch for
 * serving it. Slots still at zero are left out, the rest are sorted by time, and one pass over
 * them then gives both the thread numbers and the count of thread changes, so that pass relies on
 * the sort.
 */
#include "services/execution/run_marks.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "util/env_names.hpp"

namespace qm::execution {

Json RunMarks::to_json() const {
  struct Reached {
    RunMark mark;
    std::int64_t ns;
    std::size_t thread;
    std::int64_t cpu_ns;
  };
  std::vector<Reached> reached;
  for (std::size_t i = 0; i < k_run_mark_count; ++i) {
    const std::int64_t ns = slots_[i].at.load(std::memory_order_acquire);
    if (ns != 0)
      reached.push_back({static_cast<RunMark>(i), ns, slots_[i].thread.load(std::memory_order_acquire),
                         slots_[i].cpu_ns.load(std::memory_order_acquire)});
  }
  // Slots were gathered in enum order, so marks with equal times keep that order.
  std::stable_sort(reached.begin(), reached.end(), [](const Reached& a, const Reached& b) { return a.ns < b.ns; });
  // Without a request mark, times count from the earliest mark reached.
  const std::int64_t origin = at(RunMark::Requested) ? at(RunMark::Requested)->time_since_epoch().count()
                              : reached.empty()      ? 0
                                                     : reached.front().ns;
  const std::int64_t cpu_origin = slots_[static_cast<std::size_t>(RunMark::Requested)].cpu_ns.load();
  std::vector<std::size_t> threads;
  Json phases = Json::array();
  std::size_t changes = 0;
  std::optional<std::size_t> last;
  for (const auto& r : reached) {
    auto it = std::find(threads.begin(), threads.end(), r.thread);
    // Taken before push_back, which may invalidate the iterator; for a new thread it equals the
    // old size, its place to be. Marks on threads A, B, A give 0, 1, 0 and two changes.
    const std::size_t index = static_cast<std::size_t>(it - threads.begin());
    if (it == threads.end()) threads.push_back(r.thread);
    if (last && *last != index) ++changes;
    last = index;
    phases.push_back({{"phase", std::string(run_mark_name(r.mark))},
                      {"ms", static_cast<double>(r.ns - origin) / 1e6},
                      {"cpu_ms", static_cast<double>(r.cpu_ns - cpu_origin) / 1e6},
                      {"thread", index}});
  }
  Json out = Json::object();
  out["phases"] = std::move(phases);
  out["thread_changes"] = changes;
  return out;
}

bool run_marks_asked_for() {
  // Unset or any other text, such as "true", means no.
  const char* v = env::get(env::k_run_marks);
  return v && std::string_view(v) == "1";
}

}  // namespace qm::execution
