#include "services/model_runner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <fstream>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "error.hpp"
#include "platform/child_process.hpp"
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
  if (text.empty() || (text.back() != '/' && text.back() != '\\')) text.push_back('/');
  return text;
}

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
  auto text = try_read_utf8_file(model_dir / (std::string(stem) + ".rvi"));
  if (!text) return false;
  for (auto line : qm::text::split_lines(*text)) {
    auto t = qm::text::trim_white_space(line);
    if (qm::text::first_word(t.substr(0, t.find('#'))) == ":SuppressOutput") return true;
  }
  return false;
}

std::optional<std::string> raven_error_statement(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto pos = lines[i].find("Error Statement:");
    if (pos == std::string::npos) continue;
    std::string statement(trim_ws(std::string_view(lines[i]).substr(pos + 16)));
    // Raven continues some statements on the next line ("... in .rvi file:" / "   this").
    if (statement.ends_with(':') && i + 1 < lines.size()) {
      auto next = trim_ws(lines[i + 1]);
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

asio::awaitable<RavenRunOutcome> run_on_strand(std::string exe, fs::path model_dir, std::string stem,
                                               fs::path output_dir, std::shared_ptr<CancelHandle> cancel,
                                               std::optional<std::uint64_t> limit,
                                               std::function<void(const std::string&)> on_line, RunnerHooks hooks) {
  auto ex = co_await asio::this_coro::executor;
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) throw ApiError::io(ec);

  platform::ChildSpec spec;
  spec.program = exe;
  spec.args = {stem, "-o", output_folder_argument(output_dir)};
  spec.working_dir = model_dir;
  spec.env_changes = raven_env_overrides();

  std::unique_ptr<platform::AsyncChild> child;
  try {
    child = platform::AsyncChild::start(ex, spec);
  } catch (const std::system_error& e) {
    throw ApiError::internal("Failed to start Raven (" + exe + "): " + platform::system_error_text(e.code().value()));
  }
  if (hooks.on_started) hooks.on_started();

  // The lines Raven prints before its model exists carry the only
  // explanation of an early stop, or of input it skipped ("Error
  // Statement: ..."): keep those.
  std::vector<std::string> statement_lines;
  bool keep_next = false;
  auto handle_line = [&](std::string&& raw) {
    std::string line = text::is_valid_utf8(raw) ? std::move(raw) : text::to_valid_utf8(raw);
    if (keep_next) {
      statement_lines.push_back(line);
      keep_next = false;
    }
    if (statement_lines.size() < 8 && line.find("Error Statement:") != std::string::npos) {
      statement_lines.push_back(line);
      keep_next = true;
    }
    if (on_line) on_line(line);
  };

  DoneChannel readers_done(ex, 2);
  int readers_left = 2;
  for (auto* pipe : {&child->stdout_pipe(), &child->stderr_pipe()}) {
    asio::co_spawn(ex, platform::read_pipe_lines(*pipe, handle_line),
                   [&readers_done](std::exception_ptr) { readers_done.try_send(boost::system::error_code{}); });
  }
  if (hooks.on_process) {
    const int pid = child->pid();
    auto note = [&hooks, pid] {
      try {
        hooks.on_process(pid);
      } catch (...) {
      }
    };
    auto note_task = rt::on_blocking(note);
    co_await std::move(note_task);
  }

  bool cancelled = false;
  bool timed_out = false;
  std::optional<platform::ChildExit> end;
  std::exception_ptr wait_error;
  try {
    asio::steady_timer limit_timer(ex);
    if (limit && *limit > 0)
      limit_timer.expires_after(std::chrono::seconds(static_cast<std::int64_t>(
          std::min<std::uint64_t>(*limit, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())))));
    else
      limit_timer.expires_at(asio::steady_timer::time_point::max());
    auto first = co_await (child->wait_exit() || cancel->wait() || limit_timer.async_wait(asio::use_awaitable));
    if (first.index() == 0) {
      end = std::get<0>(first);
    } else if (child->has_exited()) {
      // The process had already ended: its end wins over a stop that came
      // at the same moment.
      end = co_await child->wait_exit();
    } else {
      if (first.index() == 1) cancelled = true;
      else timed_out = true;
      end = co_await child->terminate_group(k_raven_kill_grace);
    }
  } catch (...) {
    wait_error = std::current_exception();
  }
  if (hooks.on_exited) hooks.on_exited();

  // Read both pipes to their end, within a bound: a helper Raven started can
  // keep them open.
  {
    asio::steady_timer bound(ex, k_pipe_drain_bound);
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
    out.exit_code = end->signaled ? -end->signal : end->code;
    co_return out;
  }
  if (timed_out) {
    out.error = time_limit_message(*limit);
    out.exit_code = end->signaled ? -end->signal : end->code;
    co_return out;
  }
  RavenExit status;
  status.code = end->signaled ? 0 : end->code;
  if (end->signaled) status.signal = end->signal;
  out = explain_raven_failure(status, output_dir, statement_lines);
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
  if (!cancel) cancel = CancelHandle::create();
  // The runner, its two pipe readers and the line handler share one strand:
  // lines reach the handler one at a time.
  auto strand = asio::make_strand(rt::io());
  auto body = run_on_strand(std::move(raven_executable), std::move(model_dir), std::move(model_stem),
                            std::move(output_dir), std::move(cancel), time_limit_secs, std::move(on_line),
                            std::move(hooks));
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
  }
  return std::nullopt;
}

double metric_direction(std::string_view metric) {
  std::string n = qm::text::upper_ascii(metric);
  if (n == "MAE" || n == "RMSE" || n == "PBIAS" || n == "PEAK_ERROR" || n == "VOLUME_ERROR") return -1.0;
  return 1.0;
}

double objective_score(std::string_view metric, double value) {
  std::string n = qm::text::upper_ascii(metric);
  if (n == "PBIAS" || n == "PEAK_ERROR" || n == "VOLUME_ERROR") return -std::fabs(value);
  return value * metric_direction(n);
}

// ---------------------------------------------------------------------------
// Scratch run folders

bool is_run_copy_skipped_folder(const fs::path& name) {
  const std::string n = text::lower_ascii(name.string());
  return n == ".git" || n == ".runs" || n == "output" || n == "backups" || n == ".backups" || n == "node_modules";
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// A token of a model-file line: a run of characters that are neither blank
// nor a comma (as Raven splits its lines). Returns [start, end) from `from`.
std::pair<std::size_t, std::size_t> next_token(std::string_view line, std::size_t from) {
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; };
  std::size_t a = from;
  while (a < line.size() && sep(line[a])) ++a;
  std::size_t b = a;
  while (b < line.size() && !sep(line[b])) ++b;
  return {a, b};
}

// The span of the file name a line refers to: the target of :RedirectToFile
// and :FileNameNC, and of ":Interpolation INTERP_FROM_FILE".
std::optional<std::pair<std::size_t, std::size_t>> referenced_file(std::string_view line) {
  auto [a, b] = next_token(line, 0);
  if (a >= line.size() || line[a] != ':') return std::nullopt;
  std::string_view command(line.data() + a, b - a);
  if (text::iequals(command, ":RedirectToFile") || text::iequals(command, ":FileNameNC")) {
    auto t = next_token(line, b);
    if (t.first < t.second) return t;
    return std::nullopt;
  }
  if (text::iequals(command, ":Interpolation")) {
    auto m = next_token(line, b);
    if (!text::iequals(std::string_view(line.data() + m.first, m.second - m.first), "INTERP_FROM_FILE"))
      return std::nullopt;
    auto t = next_token(line, m.second);
    if (t.first < t.second) return t;
  }
  return std::nullopt;
}

bool is_model_file(const fs::path& p) {
  std::string ext = text::lower_ascii(p.extension().string());
  return ext == ".rvi" || ext == ".rvh" || ext == ".rvp" || ext == ".rvt" || ext == ".rvc" || ext == ".rvm" ||
         ext == ".rve";
}

// A model file as the copy holds it. Raven reads a relative file name from
// the model folder; in the copy a name that leaves it (../data/forcing.rvt)
// would point away from the original's files, so there it names them by
// absolute path. Every file name a line refers to that stays inside the
// model folder is added to `inputs` (relative to the folder, normalised).
// Nothing when the copy's text is the original's.
std::optional<std::string> copy_text_of_model_file(const std::string& bytes, const fs::path& base,
                                                   std::set<fs::path>& inputs) {
  std::string out;
  bool changed = false;
  std::size_t pos = 0, kept = 0;  // bytes[kept, pos) not yet in `out`
  const std::string_view all(bytes);
  while (pos < all.size()) {
    std::size_t nl = all.find('\n', pos);
    const std::size_t end_of_line = nl == std::string_view::npos ? all.size() : nl + 1;
    const std::string_view line = all.substr(pos, end_of_line - pos);
    if (auto span = referenced_file(line)) {
      const fs::path target(std::string(line.substr(span->first, span->second - span->first)));
      const fs::path normal = target.lexically_normal();
      if (target.is_relative() && !normal.empty() && *normal.begin() == "..") {
        out.append(all.substr(kept, pos + span->first - kept));
        out += (base / target).lexically_normal().string();
        kept = pos + span->second;
        changed = true;
      } else if (target.is_relative() && !normal.empty()) {
        inputs.insert(normal);
      }
    }
    pos = end_of_line;
  }
  if (!changed) return std::nullopt;
  out.append(all.substr(kept));
  return out;
}

void write_new_file(const fs::path& path, const std::string& bytes, fs::perms perms) {
  std::error_code ec;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw ApiError::io("Could not prepare the scratch copy: can't write " + text::to_valid_utf8(path.string()));
  }
  fs::permissions(path, perms, ec);
}

struct CopyWalk {
  const fs::path& model_dir;
  std::vector<fs::path> model_files;  // relative
  std::vector<fs::path> data_files;   // relative
};

// Folders and links made, regular files listed.
void make_folders_and_links(CopyWalk& walk, const fs::path& from, const fs::path& to, const fs::path& rel) {
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    const fs::path name = it->path().filename();
    auto status = it->symlink_status(e2);
    if (e2) continue;  // an unreadable entry
    if (fs::is_symlink(status)) {
      try {
        files::copy_link(walk.model_dir, it->path(), to / name, is_run_copy_skipped_folder);
      } catch (const fs::filesystem_error& e) {
        throw ApiError::io(e.code());
      }
    } else if (fs::is_directory(status)) {
      if (is_run_copy_skipped_folder(name)) continue;
      fs::create_directories(to / name, e2);
      if (e2) throw ApiError::io(e2);
      make_folders_and_links(walk, it->path(), to / name, rel / name);
    } else if (fs::is_regular_file(status)) {
      (is_model_file(name) ? walk.model_files : walk.data_files).push_back(rel / name);
    }
  }
}

// A file the copy keeps as it is: a hard link of the original when allowed
// and possible, else a copy.
void copy_unchanged(const fs::path& from, const fs::path& to, bool link) {
  std::error_code ec;
  if (link) {
    fs::create_hard_link(from, to, ec);
    if (!ec) return;
  }
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw ApiError::io(ec);
}

}  // namespace

std::pair<fs::path, fs::path> prepare_run_folder(const fs::path& model_dir, const fs::path& run_folder,
                                                 RunCopyOptions options) {
  fs::path model = run_folder / "model";
  fs::path output = run_folder / "output";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(run_folder, ec))) {
    if (!files::remove_tree(run_folder)) throw ApiError::io("Could not remove the old run folder " + run_folder.string());
  }
  fs::create_directories(model, ec);
  if (ec) throw ApiError::io(ec);
  fs::create_directories(output, ec);
  if (ec) throw ApiError::io(ec);
  CopyWalk walk{model_dir, {}, {}};
  make_folders_and_links(walk, model_dir, model, {});

  // The model files first: their references name the inputs that may be linked.
  const fs::path base = fs::absolute(model_dir).lexically_normal();
  std::set<fs::path> inputs;
  std::vector<std::pair<fs::path, std::optional<std::string>>> model_copies;
  for (const auto& rel : walk.model_files) {
    auto bytes = files::try_read_file(model_dir / rel);
    if (!bytes) throw ApiError::io("Could not read " + text::to_valid_utf8((model_dir / rel).string()));
    model_copies.emplace_back(rel, copy_text_of_model_file(*bytes, base, inputs));
  }
  for (auto& [rel, changed] : model_copies) {
    if (changed) {
      std::error_code perm_ec;
      const auto perms = fs::status(model_dir / rel, perm_ec).permissions();
      write_new_file(model / rel, *changed, perm_ec ? fs::perms::owner_read | fs::perms::owner_write : perms);
    } else {
      copy_unchanged(model_dir / rel, model / rel, options.link_inputs && inputs.count(rel.lexically_normal()) > 0);
    }
  }
  for (const auto& rel : walk.data_files)
    copy_unchanged(model_dir / rel, model / rel, options.link_inputs && inputs.count(rel.lexically_normal()) > 0);
  return {model, output};
}

}  // namespace qm
