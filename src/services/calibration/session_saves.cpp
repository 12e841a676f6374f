/*
 * Writes a live session's record either now or in a delayed step. Both functions coordinate
 * through flags guarded by the session's `mu`, while `save_mu` puts the writes themselves in
 * order.
 */
#include "services/calibration/session_saves.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "services/calibration.hpp"
#include "services/calibration/records.hpp"
#include "util/runtime.hpp"

namespace qm::calibration {

namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

void save_live_session(LiveSession& live, const project_store::ProjectStore& store, bool final) {
  // Held until the file is written, so an older copy can't overwrite a newer one. It is taken
  // before `mu`, which is released before the write so that trials don't wait for the disk.
  std::lock_guard order(live.save_mu);
  CalibrationSession copy;
  {
    std::lock_guard lock(live.mu);
    // Cleared as the copy is taken, so a change made during the write can ask for another save.
    live.save_scheduled = false;
    if (live.deleted || live.final_saved) return;
    live.last_save = Steady::now();
    live.final_saved = final;
    copy = live.record;
  }
  save_calibration_session(store, copy);
}

void schedule_session_save(std::shared_ptr<LiveSession> session,
                           std::shared_ptr<const project_store::ProjectStore> store,
                           std::chrono::milliseconds interval) {
  Steady::time_point due;
  {
    std::lock_guard lock(session->mu);
    if (session->save_scheduled || session->deleted || session->final_saved) return;
    session->save_scheduled = true;
    // With a 1000 ms interval and the last save 400 ms ago, the step waits about 600 ms.
    due = session->last_save + interval;
  }
  // The step holds its own shared pointers, which keep the session and the store alive while it
  // waits.
  rt::spawn(
      [session, store, due]() -> asio::awaitable<void> {
        if (Steady::now() < due) {
          asio::steady_timer wait(co_await asio::this_coro::executor, due);
          co_await wait.async_wait(asio::use_awaitable);
        }
        co_await rt::on_blocking([&] { save_live_session(*session, *store); });
      },
      "calibration session save");
}

}  // namespace qm::calibration
