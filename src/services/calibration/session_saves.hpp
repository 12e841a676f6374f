// The saves of a running session's record, kept off its trials' road: a
// trial changes the record in memory and asks for a save; one step on the
// runtime writes the record at most once every k_session_save_interval (the
// file holds every evaluation, a megabyte after a few thousand). The final
// record is always written, after any step in flight. Every write is atomic,
// so after a crash the file is the last saved state, at most one interval
// behind; a session found still running reads as interrupted.
#pragma once

#include <chrono>
#include <memory>

namespace qm::project_store {
class ProjectStore;
}  // namespace qm::project_store

namespace qm::calibration {

struct LiveSession;

inline constexpr std::chrono::milliseconds k_session_save_interval{1000};

// Asks for a save of the record: none when one is waiting already; else a
// step on the runtime that waits until the interval since the last save has
// passed, then writes on the blocking pool. Never blocks; call without the
// session's lock.
void schedule_session_save(std::shared_ptr<LiveSession> session,
                           std::shared_ptr<const project_store::ProjectStore> store,
                           std::chrono::milliseconds interval = k_session_save_interval);

// Writes the record now (blocking: on the pool, without the session's lock).
// `final` marks the record as the last: later steps write nothing. Nothing
// is written for a deleted session or once the final record is saved.
void save_live_session(LiveSession& session, const project_store::ProjectStore& store, bool final = false);

}  // namespace qm::calibration
