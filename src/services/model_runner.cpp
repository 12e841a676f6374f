/*
 * Runs Raven as a child process and turns the way it ended into an outcome with an error text and
 * warnings. The public coroutine chooses a strand, and the body running there starts the child,
 * spawns a reader for each pipe, and waits for exit, cancellation or the time limit, whichever
 * comes first. It then drains the pipes before it judges the result, because the captured
 * statement lines feed the explanation and the readers use the body's local variables. The
 * explanation weighs the exit status, Raven_errors.txt, the hydrograph file and those lines. A
 * last function reads the simulated series back from the output folder.
 */
#include "services/model_runner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "error.hpp"
#include "platform/child_process.hpp"
#include "services/model_text.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/text_files.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace qm {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n' ||
                        s.front() == '\f' || s.front() == '\v'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.remove_suffix(1);
  return s;
}

std::string exit_signal_text(int sig) {
  return "Raven crashed (signal " + std::to_string(sig) + ", " + platform::signal_description(sig) + ").";
}

}  // namespace

// ---------------------------------------------------------------------------
// Small texts

std::string output_folder_argument(const fs::path& output_dir) {
  std::string text = text::to_valid_utf8(output_dir.string());
  // The text always ends in a separator, so "out" becomes "out/"; a trailing backslash is accepted
  // as it is.
  if (text.empty() || (text.back() != '/' && text.back() != '\\')) text.push_back('/');
  return text;
}

// From 60 seconds up the text counts in minutes, with one decimal unless the value is whole: 60
// gives "1 minute", 90 gives "1.5 minutes". Below that it counts in seconds, and the nanoseconds
// are left out.
std::string time_limit_message(std::uint64_t seconds, std::uint32_t nanos) {
  std::string unit;
  if (seconds >= 60) {
    double minutes = (static_cast<double>(nanos) / 1e9 + static_cast<double>(seconds)) / 60.0;
    char buf[64];
    if (std::fabs(minutes - std::round(minutes)) < 1e-9)
      std::snprintf(buf, sizeof buf, "%.0f", std::round(minutes));
    else
      std::snprintf(buf, sizeof buf, "%.1f", minutes);
    std::string n(buf);
    unit = n + " minute" + (n == "1" ? "" : "s");
  } else {
    unit = std::to_string(seconds) + " second" + (seconds == 1 ? "" : "s");
  }
  return "Stopped after " + unit + ": the run reached the time limit set in Settings \u2192 Simulation.";
}

std::vector<platform::EnvChange> raven_env_overrides() { return platform::child_env_overrides(); }

std::string failure_message_or_default(const std::optional<std::string>& error) {
  return error ? *error : std::string("Raven run failed");
}

std::optional<std::string> windows_status_text(std::int32_t status) {
  // The status arrives signed, while the Windows codes are written unsigned. The cast keeps the
  // bits, so -1073741819 matches 0xC0000005.
  switch (static_cast<std::uint32_t>(status)) {
    case 0xC0000005u:
      return "Raven crashed (access violation). Check the model files for an unsupported option.";
    case 0xC000007Bu:
      return "Raven was built for a different Windows architecture (32 vs 64-bit).";
    case 0xC00000FDu:
      return "Raven crashed (stack overflow). The model may be too large or recursive.";
    case 0xC0000135u:
      return "Windows could not find a library Raven needs. Reinstall Raven or the Microsoft Visual C++ runtime.";
    case 0xC000013Au:
      return "Raven was interrupted.";
    case 0xC0000142u:
      return "Windows could not start Raven (DLL initialization failed). This is usually temporary; try running "
             "again, and restart if it keeps happening.";
    case 0xC0000409u:
      return "Raven stopped itself after detecting an internal error.";
    default:
      return std::nullopt;
  }
}

bool rvi_suppresses_output(const fs::path& model_dir, std::string_view stem) {
  // Raven's command, letter for letter, wherever the .rvi (or a file it
  // redirects to) gives it.
  return model_text::read_rvi(model_dir, stem, model_dir)->rvi_commands.contains(":SuppressOutput");
}

std::optional<std::string> raven_error_statement(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto pos = lines[i].find("Error Statement:");
    if (pos == std::string::npos) continue;
    // 16 is the length of "Error Statement:", so the text starts right after the colon.
    std::string statement(trim_ws(std::string_view(lines[i]).substr(pos + 16)));
    // Raven continues some statements on the next line ("... in .rvi file:" / "   this").
    if (statement.ends_with(':') && i + 1 < lines.size()) {
      auto next = trim_ws(lines[i + 1]);
      // A line that opens the next field or a ruler is not a continuation. With "in .rvi file:"
      // followed by "   this" the result ends in "in .rvi file: this".
      if (!next.empty() && !next.starts_with("Error Code") && !next.starts_with("---") && !next.starts_with("==="))
        statement += " " + std::string(next);
    }
    if (statement.empty()) continue;
    return statement;
  }
  return std::nullopt;
}

bool raven_reported_completion(const fs::path& output_dir) {
  auto text = files::try_read_file(output_dir / "Raven_errors.txt");
  return text && results::raven_errors_complete(*text);
}

// The causes are tried from the strongest to the weakest: a signal, a nonzero exit code, an error
// in Raven_errors.txt, then a missing hydrograph. The first that applies sets the error, so a
// crash is not hidden behind a message in the file. Warnings from the file are kept whatever the
// outcome.
RavenRunOutcome explain_raven_failure(const RavenExit& exit, const fs::path& output_dir,
                                      const std::vector<std::string>& captured_lines) {
  RavenRunOutcome out;
  std::optional<std::string> file_error;
  if (auto text = try_read_utf8_file(output_dir / "Raven_errors.txt")) {
    if (auto summary = results::parse_raven_errors(*text, "Raven_errors.txt")) {
      if (summary->severity == "error") {
        for (auto line : qm::text::split_lines(*text)) {
          auto t = trim_ws(line);
          if (t.empty()) continue;
          // The first line that starts with "ERROR", in any case, is quoted. When the file is
          // judged an error but has no such line, the general text below stands in.
          if (t.size() >= 5 && qm::text::upper_ascii(t.substr(0, 5)) == "ERROR") {
            file_error = "Raven reported a simulation error: " + std::string(t);
            break;
          }
        }
        if (!file_error) file_error = "Raven reported a simulation error";
      } else {
        out.warnings.push_back(summary->message);
      }
    }
  }
  out.exit_code = exit.code;
  if (exit.signal) {
    out.error = exit_signal_text(*exit.signal);
  } else if (exit.code != 0) {
    if (auto known = windows_status_text(exit.code)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", static_cast<std::uint32_t>(exit.code));
      out.error = *known + " (exit code 0x" + hex + ")";
    } else {
      out.error = "Raven exited with code " + std::to_string(exit.code);
    }
  } else if (file_error) {
    // Reached with exit code 0: Raven can end normally and still have written an error to its
    // file.
    out.error = file_error;
  } else if (!results::find_hydrograph_file(output_dir)) {
    if (raven_reported_completion(output_dir)) {
      // Raven says the simulation completed; models that write only .tb0
      // (:WriteEnsimFormat) have no CSV hydrograph.
      out.warnings.push_back(k_no_csv_hydrograph_warning);
    } else if (auto statement = raven_error_statement(captured_lines)) {
      out.error = "Raven stopped with an error: " + *statement;
    } else {
      out.error = k_no_hydrograph_error;
    }
  }
  out.success = !out.error.has_value();
  // Raven prints the same statement block for input it skips and then runs
  // on (a line of the .rvi it does not know): the run completes, and that
  // statement is the only mention of the skipped line.
  if (out.success)
    if (auto statement = raven_error_statement(captured_lines))
      out.warnings.push_back("Raven reported a problem and carried on: " + *statement);
  return out;
}

RavenRunOutcome explain_raven_failure(std::int32_t exit_code, const fs::path& output_dir) {
  return explain_raven_failure(RavenExit{exit_code, std::nullopt}, output_dir, {});
}

// ---------------------------------------------------------------------------
// The runner

namespace {

using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The parameters are taken by value because the coroutine outlives the call that creates it. The
// readers, the line handler and this body share local variables without a lock, which holds only
// while they all run on one strand.
asio::awaitable<RavenRunOutcome> run_on_strand(std::string exe, fs::path model_dir, std::string stem,
                                               fs::path output_dir, std::shared_ptr<CancelHandle> cancel,
                                               std::optional<std::uint64_t> limit,
                                               std::function<void(const std::string&)> on_line, RunnerHooks hooks) {
  auto ex = co_await asio::this_coro::executor;
  platform::ChildSpec spec;
  spec.program = exe;
  spec.args = {stem, "-o", output_folder_argument(output_dir)};
  spec.working_dir = model_dir;
  spec.env_changes = raven_env_overrides();

  std::unique_ptr<platform::AsyncChild> child;
  // The output folder has to exist before Raven starts. Failures of either step are thrown as
  // ApiError, so they reach the caller as exceptions and not as an outcome.
  auto start = [&] {
    std::error_code ec;
    fs::create_directories(output_dir, ec);
    if (ec) throw ApiError::io(ec);
    try {
      child = platform::AsyncChild::start(ex, spec);
    } catch (const std::system_error& e) {
      throw ApiError::internal("Failed to start Raven (" + exe + "): " + platform::system_error_text(e.code().value()));
    }
  };
  if (hooks.prepare) {
    // The caller's preparation and Raven's start in one task on the pool.
    bool go = false;
    // The task uses this frame's variables by reference, which is sound because it is awaited
    // before any of them is read or goes away.
    auto prepare_and_start = rt::on_blocking([&] {
      go = hooks.prepare();
      if (go) start();
    });
    co_await std::move(prepare_and_start);
    if (!go) {
      RavenRunOutcome not_started;
      not_started.error = "Raven was not started";
      co_return not_started;
    }
  } else {
    start();
  }
  if (hooks.on_started) hooks.on_started();

  // The lines Raven prints before its model exists carry the only
  // explanation of an early stop, or of input it skipped ("Error
  // Statement: ..."): keep those.
  std::vector<std::string> statement_lines;
  bool keep_next = false;
  auto handle_line = [&](std::string&& raw) {
    std::string line = text::is_valid_utf8(raw) ? std::move(raw) : text::to_valid_utf8(raw);
    // The line after a statement is stored too, since raven_error_statement may join it to a
    // statement that ends in a colon.
    if (keep_next) {
      statement_lines.push_back(line);
      keep_next = false;
    }
    // The cap bounds memory when Raven repeats itself. It is tested for statements only, so the
    // line that follows the last one can bring the list to nine.
    if (statement_lines.size() < 8 && line.find("Error Statement:") != std::string::npos) {
      statement_lines.push_back(line);
      keep_next = true;
    }
    if (on_line) on_line(line);
  };

  // There is room for one signal from each reader, so try_send succeeds even while nobody is
  // receiving.
  DoneChannel readers_done(ex, 2);
  int readers_left = 2;
  for (auto* pipe : {&child->stdout_pipe(), &child->stderr_pipe()}) {
    // The completion handler signals whether the reader finished or threw. Without that, the drain
    // loops below would wait for a reader that is already gone.
    asio::co_spawn(ex, platform::read_pipe_lines(*pipe, handle_line),
                   [&readers_done](std::exception_ptr) { readers_done.try_send(boost::system::error_code{}); });
  }
  if (hooks.on_process) {
    const int pid = child->pid();
    auto note = [&hooks, pid] {
      try {
        hooks.on_process(pid);
      } catch (...) {
        // The caller's note of the process id must never stop the run.
      }
    };
    // The note runs on the pool so that a slow hook does not hold up the strand, and the pipe
    // readers keep going meanwhile. It is awaited here because it refers to the hooks by
    // reference.
    auto note_task = rt::on_blocking(note);
    co_await std::move(note_task);
  }

  bool cancelled = false;
  bool timed_out = false;
  std::optional<platform::ChildExit> end;
  std::exception_ptr wait_error;
  try {
    asio::steady_timer limit_timer(ex);
    // A limit that is absent or zero means no limit, and the timer is set to the end of time so
    // that the wait below keeps its three branches. A huge limit is cut to the largest 32-bit
    // value, which keeps the conversion to the clock's unit from overflowing.
    if (limit && *limit > 0)
      limit_timer.expires_after(std::chrono::seconds(static_cast<std::int64_t>(
          std::min<std::uint64_t>(*limit, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())))));
    else
      limit_timer.expires_at(asio::steady_timer::time_point::max());
    // The first wait to finish cancels the other two, and the index tells which it was: 0 for
    // exit, 1 for cancellation, 2 for the time limit.
    auto first = co_await (child->wait_exit() || cancel->wait() || limit_timer.async_wait(asio::use_awaitable));
    if (first.index() == 0) {
      end = std::get<0>(first);
    } else if (child->has_exited()) {
      // The process had already ended: its end wins over a stop that came
      // at the same moment.
      end = co_await child->wait_exit();
    } else {
      if (first.index() == 1)
        cancelled = true;
      else
        timed_out = true;
      end = co_await child->terminate_group(k_raven_kill_grace);
    }
  } catch (...) {
    // The exception is held back until the pipes are drained. Leaving now would destroy variables
    // that the readers still use.
    wait_error = std::current_exception();
  }
  // Called after a failed wait as well, so the hook does not prove that the process ended
  // normally.
  if (hooks.on_exited) hooks.on_exited();

  // Read both pipes to their end, within a bound: a helper Raven started can
  // keep them open.
  {
    // One timer covers both readers, so the bound is for the whole drain and not for each pipe.
    asio::steady_timer bound(ex, k_pipe_drain_bound);
    // Readers that have ended already are counted without a wait (and the
    // hop through the strand that a wait costs).
    while (readers_left > 0 && readers_done.try_receive([](boost::system::error_code) {})) --readers_left;
    while (readers_left > 0) {
      boost::system::error_code rec;
      auto r = co_await (readers_done.async_receive(asio::redirect_error(asio::use_awaitable, rec)) ||
                         bound.async_wait(asio::use_awaitable));
      if (r.index() == 1) break;
      --readers_left;
    }
    if (readers_left > 0) {
      // Whatever still holds the pipes belongs to Raven's group: stop it,
      // and let its end close the pipes (briefly) before we close them.
      child->kill_group();
      asio::steady_timer after_kill(ex, std::chrono::milliseconds(1000));
      while (readers_left > 0) {
        boost::system::error_code rec;
        auto r = co_await (readers_done.async_receive(asio::redirect_error(asio::use_awaitable, rec)) ||
                           after_kill.async_wait(asio::use_awaitable));
        if (r.index() == 1) break;
        --readers_left;
      }
    }
    if (readers_left > 0) {
      boost::system::error_code ignore;
      child->stdout_pipe().close(ignore);
      child->stderr_pipe().close(ignore);
      // This wait has no bound. Closing the pipes makes the pending reads finish, and both readers
      // must have signalled before this frame and the channel in it go away.
      while (readers_left > 0) {
        boost::system::error_code rec;
        co_await readers_done.async_receive(asio::redirect_error(asio::use_awaitable, rec));
        --readers_left;
      }
    }
  }

  if (wait_error || !end) {
    std::string what = "unknown error";
    try {
      if (wait_error) std::rethrow_exception(wait_error);
    } catch (const std::exception& e) {
      what = e.what();
    }
    throw ApiError::internal("Raven wait failed: " + what);
  }

  RavenRunOutcome out;
  if (cancelled) {
    out.error = "Cancelled";
    out.cancelled = true;
    // A signal is reported as a negative code, so an end by signal 9 gives -9. Cancelled and
    // timed-out runs return here without being explained, because the stop itself caused that end.
    out.exit_code = end->signaled ? -end->signal : end->code;
    co_return out;
  }
  if (timed_out) {
    out.error = time_limit_message(*limit);
    out.exit_code = end->signaled ? -end->signal : end->code;
    co_return out;
  }
  RavenExit status;
  // With a signal the code is set to 0 and the signal field carries the cause, which the
  // explanation tests first.
  status.code = end->signaled ? 0 : end->code;
  if (end->signaled) status.signal = end->signal;
  out = explain_raven_failure(status, output_dir, statement_lines);
  // A missing hydrograph is expected when the model turns output off, so this one error becomes a
  // success with a warning. It is set only when no error statement was captured, so no message
  // from Raven is lost. The .rvi is read only once the error matches.
  if (out.error && *out.error == k_no_hydrograph_error && rvi_suppresses_output(model_dir, stem)) {
    out.error.reset();
    out.success = true;
    out.warnings.push_back(k_suppressed_output_warning);
  }
  co_return out;
}

}  // namespace

asio::awaitable<RavenRunOutcome> run_raven_child(std::string raven_executable, fs::path model_dir,
                                                 std::string model_stem, fs::path output_dir,
                                                 std::shared_ptr<CancelHandle> cancel,
                                                 std::optional<std::uint64_t> time_limit_secs,
                                                 std::function<void(const std::string&)> on_line, RunnerHooks hooks) {
  // The body waits on the handle without testing it, so a caller that passes none gets a fresh
  // one.
  if (!cancel) cancel = CancelHandle::create();
  // The runner, its two pipe readers and the line handler share one strand:
  // lines reach the handler one at a time. A caller on a strand of the
  // runtime may lend it its own (RunnerHooks::on_callers_strand).
  auto caller = co_await asio::this_coro::executor;
  // The caller's executor is used only when it really is a strand of the runtime's type. On
  // anything else the handlers could run at the same time, so a new strand is made. The flag is
  // read before the hooks are moved into the body.
  if (hooks.on_callers_strand && caller.target<asio::strand<asio::io_context::executor_type>>()) {
    auto inline_body =
        run_on_strand(std::move(raven_executable), std::move(model_dir), std::move(model_stem), std::move(output_dir),
                      std::move(cancel), time_limit_secs, std::move(on_line), std::move(hooks));
    RavenRunOutcome outcome = co_await std::move(inline_body);
    co_return outcome;
  }
  auto strand = asio::make_strand(rt::io());
  auto body =
      run_on_strand(std::move(raven_executable), std::move(model_dir), std::move(model_stem), std::move(output_dir),
                    std::move(cancel), time_limit_secs, std::move(on_line), std::move(hooks));
  auto task = asio::co_spawn(strand, std::move(body), asio::use_awaitable);
  RavenRunOutcome outcome = co_await std::move(task);
  co_return outcome;
}

// ---------------------------------------------------------------------------
// Simulated series

std::optional<SimulatedSeries> read_simulated_series(const fs::path& output_dir) {
  try {
    auto file = results::find_hydrograph_file(output_dir);
    if (!file) return std::nullopt;
    results::SeriesList list = results::read_hydrograph_file(*file);
    for (const auto& s : list) {
      if (s.role != "simulated") continue;
      SimulatedSeries out;
      out.timestamps = s.times();
      out.values.reserve(s.values.size());
      for (double v : s.values) out.values.push_back(std::isnan(v) ? std::nullopt : std::optional<double>(v));
      return out;
    }
  } catch (...) {
    // An unreadable observation file gives no observed series; the run's own series still show.
  }
  return std::nullopt;
}

}  // namespace qm
