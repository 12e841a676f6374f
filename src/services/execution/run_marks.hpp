// The moments a model run passes on its way from the request to its final
// record, each with the thread it was reached on: where a run's own time
// goes, and how often it changes threads (each change a wake-up of another
// thread, which a busy machine makes wait). Written from any thread, without
// a lock; with each, the CPU time this whole process has used by then (its
// threads' work while Raven runs slows Raven on a busy machine); read while the run is live (GET
// /api/execution/{id}/timings when TARNLIGHT_RUN_MARKS=1).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include <time.h>

#include "util/json.hpp"

namespace qm::execution {

// In the order a completed run reaches them.
enum class RunMark : std::uint8_t {
  Requested,        // the run request's handler begins
  QueuedStored,     // the queued record is on the disk: the request answers
  JobStarted,       // the run's job begins on its strand
  Prepared,         // output folder ready, previous output moved aside
  RavenStarted,     // Raven's process exists
  ProcessStored,    // the running record with Raven's process is stored
  RavenExited,      // Raven's end is seen
  OutputDrained,    // both pipes read to their end, the exit explained
  FinishStarted,    // the end of the run begins on the blocking pool
  OutputChecked,    // the output files are checked complete
  Scored,           // the run's scores are computed
  RecordChanged,    // the live record holds the final status (GET sees it)
  RecordStored,     // the final record is durable
  RecordPublished,  // the final record is handed to the run's feed
  LogWritten,       // the run log is written
  JobEnded,         // the project's status is saved; the job lingers
};
inline constexpr std::size_t k_run_mark_count = static_cast<std::size_t>(RunMark::JobEnded) + 1;

constexpr std::string_view run_mark_name(RunMark m) {
  constexpr std::array<std::string_view, k_run_mark_count> names{
      "requested",     "queued_stored",    "job_started",    "prepared",       "raven_started", "process_stored",
      "raven_exited",  "output_drained",   "finish_started", "output_checked", "scored",        "record_changed",
      "record_stored", "record_published", "log_written",    "job_ended"};
  return names[static_cast<std::size_t>(m)];
}

class RunMarks {
 public:
  using Clock = std::chrono::steady_clock;

  // The first time the run reaches `m` counts; later ones are ignored.
  void mark(RunMark m, Clock::time_point when = Clock::now()) {
    Slot& s = slots_[static_cast<std::size_t>(m)];
    std::int64_t expected = 0;
    const std::int64_t ns = when.time_since_epoch().count();
    if (s.at.compare_exchange_strong(expected, ns == 0 ? 1 : ns, std::memory_order_acq_rel)) {
      s.thread.store(std::hash<std::thread::id>{}(std::this_thread::get_id()), std::memory_order_release);
      timespec cpu{};
      if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0)
        s.cpu_ns.store(static_cast<std::int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec, std::memory_order_release);
    }
  }
  std::optional<Clock::time_point> at(RunMark m) const {
    const std::int64_t ns = slots_[static_cast<std::size_t>(m)].at.load(std::memory_order_acquire);
    if (ns == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(ns));
  }

  // {"phases": [{"phase", "ms" (since the request), "cpu_ms" (this
  // process's CPU time since the request), "thread" (0 for the request's,
  // then 1, 2... as each new one appears)}], "thread_changes"}: the moments
  // reached, in time order.
  Json to_json() const;

 private:
  struct Slot {
    std::atomic<std::int64_t> at{0};
    std::atomic<std::size_t> thread{0};
    std::atomic<std::int64_t> cpu_ns{0};
  };
  std::array<Slot, k_run_mark_count> slots_{};
};

// Whether the environment asks for runs' moments to be served
// (TARNLIGHT_RUN_MARKS=1).
bool run_marks_asked_for();

}  // namespace qm::execution
