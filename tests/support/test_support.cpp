/*
 * Runs the application's API server inside the test process and gives tests the folders, model
 * projects, clients and process checks they use against it. An ApiHarness points the environment
 * at its temporary folder, lets the test write files there, builds the state, then serves on a
 * loopback port; requests and web sockets go through real connections carrying its token. Folders
 * of living TempDirs sit in one process-wide set, so that an exit handler can remove what
 * destructors did not. EnvGuard and PoolHeld are scope guards that change the environment or
 * occupy the thread pool and undo it when destroyed.
 */
#include "test_support.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>
#include <zip.h>

#include <thread>

#include "api/server.hpp"
#include "app/startup.hpp"
#include "error.hpp"
#include "raven_standin.hpp"
#include "services/project_store.hpp"
#include "test_paths.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

// The leak checker of the sanitizer builds: fontconfig keeps its font
// caches for the life of the process (pango reaches it whenever a PDF
// report is drawn), which the checker would report at exit; cairo's font
// subsetter drops one buffer when it embeds a CJK (CFF) font.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libcairo.so\n"; }

namespace qm::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Folders of TempDirs still alive at exit (for example those of a harness a
// test file keeps for its whole run) are removed then, by the test process
// only: a forked child whose exec fails leaves through exit() and runs the
// handler too, and must not take the folders of a running test with it.
std::mutex g_live_mu;
pid_t g_live_owner = 0;
std::set<fs::path>& live_dirs() {
  // Allocated once and never destroyed, so the set can still be used by the exit handler and by
  // destructors of static objects, whatever order they run in.
  static auto* s = new std::set<fs::path>();
  return *s;
}
void remove_live_dirs() {
  if (::getpid() != g_live_owner) return;
  std::lock_guard lock(g_live_mu);
  for (const auto& p : live_dirs()) files::remove_tree(p);
  live_dirs().clear();
}
}  // namespace

TempDir::TempDir() {
  static std::mt19937_64 rng{std::random_device{}()};
  path_ = fs::temp_directory_path() / ("qm-test-" + std::to_string(rng()));
  fs::create_directories(path_);
  std::lock_guard lock(g_live_mu);
  // The static initializer runs for the first TempDir only: it records the pid of this process and
  // registers the exit handler once. A forked child inherits the recorded pid but has another of
  // its own, which is how the handler tells them apart.
  static const bool registered = (g_live_owner = ::getpid(), std::atexit(remove_live_dirs), true);
  (void)registered;
  live_dirs().insert(path_);
}

TempDir::~TempDir() {
  files::remove_tree(path_);
  std::lock_guard lock(g_live_mu);
  live_dirs().erase(path_);
}

namespace {
// An unset or empty QM_SHARED_DIR falls back to the parent of the compiled-in fixtures folder:
// /a/shared/fixtures gives /a/shared, to which fixtures_dir() adds "fixtures" again.
fs::path shared_root() {
  if (const char* dir = std::getenv("QM_SHARED_DIR"); dir && *dir) return fs::path(dir);
  return fs::path(build_paths::fixtures_dir).parent_path();
}

fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return v ? fs::path(v) : fs::path();
}

// An empty result means the program can be used; otherwise the text is the reason to report. A
// variable set to an empty string counts as not set, because env_path then gives an empty path.
std::string program_missing_reason(const char* variable, const char* what) {
  fs::path p = env_path(variable);
  if (p.empty())
    return std::string("needs the real ") + what + ": " + variable +
           " is not set (scripts/build-engines.sh builds it from ../shared)";
  // The error_code overload turns a path that cannot be examined into "not an executable" instead
  // of an exception.
  std::error_code ec;
  if (!fs::is_regular_file(p, ec) || ::access(p.c_str(), X_OK) != 0)
    return std::string("needs the real ") + what + ": " + variable + "=" + p.string() + " is not an executable";
  return {};
}
}  // namespace

fs::path fixtures_dir() { return shared_root() / "fixtures"; }

std::string shared_missing_reason() {
  std::error_code ec;
  if (!fs::is_directory(fixtures_dir() / "raven", ec))
    return "needs ../shared beside the clone: " + fixtures_dir().string() + " is absent";
  return {};
}

// The shared folder is checked first, so when both are absent the reason names the folder and not
// the program.
std::string real_raven_missing_reason() {
  auto r = shared_missing_reason();
  return r.empty() ? program_missing_reason("QM_REAL_RAVEN", "Raven 4.12") : r;
}

std::string real_ostrich_missing_reason() { return program_missing_reason("QM_REAL_OSTRICH", "Ostrich"); }

// Exactly "1" switches this on; "0", "true" or an empty value do not.
bool shared_required() {
  const char* v = std::getenv("QM_REQUIRE_SHARED");
  return v && std::string(v) == "1";
}

fs::path real_raven() { return env_path("QM_REAL_RAVEN"); }
fs::path real_ostrich() { return env_path("QM_REAL_OSTRICH"); }
fs::path source_dir() { return fs::path(build_paths::source_dir); }
fs::path standin_dir() { return fs::path(build_paths::standin_dir); }
fs::path api_binary() { return fs::path(build_paths::api_binary); }

void copy_fixture(const std::string& relative, const fs::path& to) { files::copy_tree(fixtures_dir() / relative, to); }

// Makes the parent folders as needed and replaces a file that already exists. Binary mode keeps
// line endings as given.
void write_text(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& path) { return files::read_file(path); }

// Only an ApiError is caught; another exception type passes on to the caller. An empty part
// matches whatever text the error has, so then only the status is checked.
void expect_api_error(const std::function<void()>& fn, int status, const std::string& part) {
  try {
    fn();
    ADD_FAILURE() << "no error; expected " << status << " " << part;
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), status) << e.text();
    EXPECT_NE(e.text().find(part), std::string::npos) << e.text();
  }
}

// An empty string stands for "not refused", so it cannot be told from an ApiError whose text is
// empty.
std::string api_refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ApiError& e) {
    return e.text();
  }
  return "";
}

void write_files(const fs::path& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) write_text(dir / name, text);
}

// Adds subbasin 2, which drains into subbasin 1, with one HRU and an observed flow series of its
// own. The rows go in just before the end markers; a missing marker makes insert throw
// std::out_of_range.
void add_second_irondequoit_gauge(const fs::path& dir) {
  std::string rvh = read_text(dir / "Irondequoit.rvh");
  auto at = rvh.find(":EndSubBasins");
  rvh.insert(at, "            2,   Upstream,              1,   NONE,       _AUTO,     1\n");
  // Searched only after the first insertion, which may have shifted the position of this marker.
  at = rvh.find(":EndHRUs");
  rvh.insert(at, "            2, 100.0, 172, 43.0, -81.0, 2, LU_ALL, VEG_ALL, DEFAULT_P, [NONE], [NONE], 0, 0\n");
  write_text(dir / "Irondequoit.rvh", rvh);
  std::string obs = read_text(dir / "IrondequoitObserved.rvt");
  // The 4749 in the header is the number of values that follow and has to match the loop below.
  // The values alternate in blocks of 15 days: i = 0 to 14 give 0.5, 15 to 29 give 9.0, and 30
  // starts again with 0.5.
  std::string second = ":ObservationData HYDROGRAPH 2 m3/s\n2000-01-01 00:00:00 1.0 4749\n";
  for (int i = 0; i < 4749; ++i) second += (i % 30 < 15 ? "0.5\n" : "9.0\n");
  second += ":EndObservationData\n";
  write_text(dir / "IrondequoitObserved.rvt", obs + "\n" + second);
}

bool wait_until(const std::function<bool()>& condition, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline catches a condition that came true during the final sleep;
  // with seconds = 0 it is the only check.
  return condition();
}

std::function<void(const fs::path&)> standin_settings(int max_parallel_runs, Json extra) {
  return [max_parallel_runs, extra = std::move(extra)](const fs::path& data) {
    Json settings = Json::object();
    settings["raven"] = {{"executable_path", raven_standin::program().string()}};
    settings["preferences"] = {{"simulation", {{"max_parallel_runs", max_parallel_runs}}}};
    // Keys of extra replace whole top-level entries and are not merged: an extra "preferences"
    // drops the max_parallel_runs set above unless it repeats it.
    for (auto it = extra.begin(); it != extra.end(); ++it) settings[it.key()] = it.value();
    write_text(data / "settings.json", json::dump_pretty(settings));
  };
}

// The control file is written before prepare runs, so prepare can still change or remove it, and
// both come before the folder is opened as a project. An empty control writes no file.
CopiedModel copy_model_as_project(ApiHarness& api, const std::string& fixture, const std::string& name,
                                  const Json& control, const std::function<void(const fs::path&)>& prepare) {
  CopiedModel m;
  m.dir = api.data_dir() / "models" / name;
  copy_fixture("raven/models/" + fixture, m.dir);
  // A copy can keep the modes of read-only fixtures; without owner write permission the files
  // could not be changed by the steps that follow.
  for (const auto& e : fs::recursive_directory_iterator(m.dir))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  if (!control.empty()) write_text(m.dir / raven_standin::kControlFile, json::dump(control));
  if (prepare) prepare(m.dir);
  m.project_id = project_store::open_folder_as_project(*api.state().projects, m.dir.string()).id;
  return m;
}

// A log that does not exist reads as an empty list, the same as no invocations.
std::vector<Json> read_standin_invocations(const fs::path& log) {
  std::vector<Json> out;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

bool process_alive_now(int pid) {
  auto stat = files::try_read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  // The program name stands in parentheses and may itself hold spaces or ")", so the last ")" is
  // the one that ends it. The state letter comes two characters later: in "42 (a) b) S 1" it is S.
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  char state = (*stat)[close + 2];
  // A zombie has ended and only waits to be reaped by its parent, so it counts as not alive.
  return state != 'Z' && state != 'X';
}

// Gives a process up to 5 seconds to go away, since a signalled process does not vanish at once.
// False comes back as soon as it is gone; true means it outlived the wait, so asking about a
// running process takes the full 5 seconds.
bool process_alive(int pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (process_alive_now(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

HttpResponse raw_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  // set() replaces an earlier field of the same name, so the last entry in headers wins.
  // ApiHarness::request relies on this to let a test's own headers override its defaults.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Sets Content-Length from the body. POST and PUT get it even when the body is empty, as
  // "Content-Length: 0".
  if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
  bhttp::write(sock, req);
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> parser;
  // Raises the limit to 4 GiB, because Beast's default for a response body is only 8 MB and larger
  // downloads would fail.
  parser.body_limit(1ull << 32);
  bhttp::read(sock, buf, parser);
  auto& res = parser.get();
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    // Names are stored in lower case, so tests look up "content-type" whatever case the server
    // sent. Of repeated fields the last value stays.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[name] = std::string(f.value());
  }
  out.body = res.body();
  beast::error_code ec;
  // The response is already complete, so an error here, such as the server having closed first, is
  // ignored.
  sock.shutdown(tcp::socket::shutdown_both, ec);
  return out;
}

// io is declared before ws because the stream is built on it and must be destroyed before it.
struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::optional<int> close_code;
  std::size_t pongs = 0;
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() {
  try {
    close();
  } catch (...) {
  }
}

// Returns one message, or nullopt on a timeout, a close or another error; after a close frame from
// the server, close_code() holds its code.
std::optional<std::string> WsClient::read(int timeout_ms) {
  beast::flat_buffer buf;
  beast::error_code ec;
  bool done = false;
  impl_->ws.async_read(buf, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  // An io_context that has run out of work stays stopped, and would run nothing on the next read
  // without a restart.
  impl_->io.restart();
  impl_->io.run_for(std::chrono::milliseconds(timeout_ms));
  if (!done) {
    // The pending handler refers to the local variables of this call. Cancelling and then running
    // until it has finished keeps it from writing to them after the return.
    beast::get_lowest_layer(impl_->ws).cancel();
    impl_->io.restart();
    impl_->io.run();
    return std::nullopt;
  }
  if (ec) {
    if (ec == websocket::error::closed) impl_->close_code = impl_->ws.reason().code;
    return std::nullopt;
  }
  return beast::buffers_to_string(buf.data());
}

std::optional<int> WsClient::close_code() const { return impl_->close_code; }

void WsClient::ping() { impl_->ws.ping({}); }

// Beast handles control frames while a read is in progress, so a pong is counted only once read()
// has been called after the ping.
std::size_t WsClient::pongs() const { return impl_->pongs; }

void WsClient::close() {
  if (impl_ && impl_->ws.is_open()) {
    beast::error_code ec;
    impl_->ws.close(websocket::close_code::normal, ec);
  }
}

ApiHarness::ApiHarness(std::function<void(const fs::path&)> before_state) {
  static bool logged = false;
  if (!logged) {
    const char* lvl = std::getenv("SPDLOG_LEVEL");
    log::init_with_filter(lvl ? lvl : "warn");
    logged = true;
  }
  ::setenv("TARNLIGHT_PROJECT_STORE_DIR", data_.path().c_str(), 1);
  ::setenv("TARNLIGHT_SETTINGS_FILE", (data_.path() / "settings.json").c_str(), 1);
  // Runs after the variables are set and before the state is built, so files such as settings.json
  // are in place by then.
  if (before_state) before_state(data_.path());
  rt::start();
  state_ = app::build_app_state(fs::path(build_paths::source_dir) / "resources");
  // Port 0 lets the system choose a free port, so harnesses of parallel test processes do not
  // collide; the real number is read back below.
  auto listener = http::bind_api_listener(0);
  if (!listener) throw std::runtime_error("could not bind a test listener");
  port_ = listener->port();
  token_ = app::create_access_token(data_.path());
  http::ServerOptions opts;
  opts.access_token = token_;
  stop_ = http::run_api_server(std::move(*listener), state_, std::move(opts));
}

ApiHarness::~ApiHarness() {
  // The destructor body runs before the members are destroyed, so stop_ is called while the state
  // and the data folder still exist.
  if (stop_) stop_();
}

HttpResponse ApiHarness::request(const std::string& method, const std::string& target, const std::string& body,
                                 const HttpRequestOptions& opts) {
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("Host", opts.host.value_or("127.0.0.1:" + std::to_string(port_)));
  if (opts.with_token) headers.emplace_back("X-Quillmoor-Token", token_);
  if (opts.content_type)
    headers.emplace_back("Content-Type", *opts.content_type);
  else if (!body.empty())
    headers.emplace_back("Content-Type", "application/json");
  for (const auto& h : opts.headers) headers.push_back(h);
  return raw_request(port_, method, target, headers, body);
}

std::unique_ptr<WsClient> ApiHarness::websocket(const std::string& path) {
  auto impl = std::make_unique<WsClient::Impl>();
  impl->ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
  // The token travels in the query string here: "/ws" becomes "/ws?token=..." and "/ws?a=1"
  // becomes "/ws?a=1&token=...".
  std::string target = path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_;
  impl->ws.handshake("127.0.0.1:" + std::to_string(port_), target);
  // The callback holds a plain pointer to the Impl, which stays valid because moving the
  // unique_ptr into the WsClient does not move the object.
  impl->ws.control_callback([counts = impl.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ++counts->pongs;
  });
  return std::make_unique<WsClient>(std::move(impl));
}

EnvGuard::~EnvGuard() {
  // Newest first, so a variable set twice gets its value from before the first.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    const auto& [name, value] = *it;
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts,
                   const std::function<void(::zip*)>& more) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the source; this extra one keeps the buffer
  // alive to be read back, until zip_source_free below.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  // The buffers are not copied and libzip reads them only in zip_close, so parts has to stay
  // unchanged until then. A repeated name replaces the earlier entry.
  for (const auto& [name, data] : parts)
    zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_OVERWRITE);
  if (more) more(z);
  zip_close(z);
  zip_source_open(src);
  // Seeking to the end gives the size of the finished archive, then the position goes back to the
  // start for the read.
  zip_source_seek(src, 0, SEEK_END);
  std::string out(static_cast<std::size_t>(zip_source_tell(src)), '\0');
  zip_source_seek(src, 0, SEEK_SET);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&error);
  return out;
}

struct PoolHeld::State {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int held = 0;
};

PoolHeld::PoolHeld() : state_(std::make_shared<State>()) {
  // The pool has twice the processors' threads, at least 8.
  const int tasks = 4 * static_cast<int>(std::max(8u, std::thread::hardware_concurrency() * 2));
  // More tasks than threads are posted, so a thread finishing other work finds another blocking
  // task in the queue. With 2 processors the count is 4 * max(8, 4) = 32; with 8 it is 4 * 16 =
  // 64.
  for (int i = 0; i < tasks; ++i)
    boost::asio::post(rt::pool(), [s = state_] {
      std::unique_lock lock(s->m);
      ++s->held;
      s->cv.notify_all();
      // The wait gives up the mutex, so other tasks can enter and be counted while this thread
      // stays occupied.
      s->cv.wait(lock, [&] { return s->release; });
      --s->held;
      s->cv.notify_all();
    });
  std::unique_lock lock(state_->m);
  // Returns once at least one task is blocking a thread; the others may still be queued.
  state_->cv.wait(lock, [&] { return state_->held > 0; });
}

PoolHeld::~PoolHeld() {
  std::unique_lock lock(state_->m);
  state_->release = true;
  state_->cv.notify_all();
  // Waits for the tasks that have started to leave. Those still queued find release already true
  // and pass straight through, perhaps after this object is gone, which is why they share
  // ownership of the state.
  state_->cv.wait(lock, [&] { return state_->held == 0; });
}

void EnvGuard::set(const std::string& name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  // The old value is copied before the change, since the pointer from getenv may not survive
  // setenv. nullopt records that the variable was unset, and the destructor then unsets it again.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace qm::test
