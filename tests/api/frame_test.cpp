// The API frame as a client sees it: health, guard, token, fallback, 405,
// documents, body limits, request targets, connection deadlines and bounds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <sstream>

#include "api/server.hpp"
#include "services/project_store.hpp"
#include "services/settings.hpp"
#include "test_support.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

extern char** environ;

using qm::test::ApiHarness;
using qm::test::HttpRequestOptions;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void serve_at_descriptor_limit(const char* port_file);

// One server for the whole file; torn down (with its data folder) at the end.
class FrameEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    harness = std::make_unique<ApiHarness>();
    // This program started again as the server of the descriptor-limit test.
    if (const char* port_file = std::getenv("QM_SERVE_AT_DESCRIPTOR_LIMIT")) serve_at_descriptor_limit(port_file);
  }
  void TearDown() override { harness.reset(); }
  static inline std::unique_ptr<ApiHarness> harness;
};
const auto* const k_env = ::testing::AddGlobalTestEnvironment(new FrameEnv);

ApiHarness& api() { return *FrameEnv::harness; }

// A plain client socket on 127.0.0.1, for what the HTTP client cannot send:
// raw targets, requests cut short, connections held idle.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect failed");
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // One response (header and Content-Length body), or "" when none arrived
  // within `bound`.
  std::string read_response(std::chrono::milliseconds bound = 30s) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
      auto end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        auto cl = buffer_.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) length = std::stoul(buffer_.substr(cl + 16));
        if (buffer_.size() >= end + 4 + length) {
          std::string out = buffer_.substr(0, end + 4 + length);
          buffer_.erase(0, end + 4 + length);
          return out;
        }
      }
      if (!read_some(deadline)) return "";
    }
  }
  // Whether the server closes the connection within `bound`.
  bool closed_by_server(std::chrono::milliseconds bound = 20s) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    // At least one look, also with no time left.
    do {
      if (!read_some(deadline)) return closed_;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // Whether the server has closed the connection already.
  bool closed_now() { return closed_by_server(0ms); }

 private:
  // Reads what arrives before `deadline`; false at the end of the stream or
  // the deadline.
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

int status_of(const std::string& response) { return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0; }

std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

std::string health_request(std::uint16_t port) {
  return "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// A second server over the file's state, with its own connection limits.
struct LimitedServer {
  explicit LimitedServer(qm::http::ConnectionLimits limits) {
    auto listener = qm::http::bind_api_listener(0);
    if (!listener) throw std::runtime_error("no listener");
    port = listener->port();
    qm::http::ServerOptions opts;
    opts.limits = limits;
    stop = qm::http::run_api_server(std::move(*listener), api().state(), std::move(opts));
  }
  ~LimitedServer() { stop(); }
  std::uint16_t port = 0;
  std::function<void()> stop;
};

// Raises the soft open-file limit to at least `wanted`; false when the hard
// limit is lower.
bool raise_open_files(rlim_t wanted) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur >= wanted) return true;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted) return false;
  lim.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

// The server side of AtTheDescriptorLimitFreshClientsAreStillAnswered, in a
// process of its own: a server bounded only by the open-file limit, which is
// set a few dozen descriptors above what the process holds. Serves until its
// standard input closes.
void serve_at_descriptor_limit(const char* port_file) {
  qm::http::ConnectionLimits limits;
  limits.max_connections = 100000;
  LimitedServer server(limits);
  // UBSan checks an object of a dynamic type it has not met before through
  // a pipe of its own, which cannot be made once the descriptors are gone,
  // and then takes the object for an invalid one. It meets here, while it
  // still can, the types the server uses there: those of a request, of a
  // connection that ends, of a warning and of a failed accept.
  {
    Client warm_up(server.port);
    warm_up.send(health_request(server.port));
    warm_up.read_response();
  }
  boost::system::error_code emfile(EMFILE, boost::system::system_category());
  qm::log::get("quillmoor_lib::api::server")
      ->warn("Serving on port {} at a low open-file limit ({}, {})", server.port, emfile.message(),
             emfile == boost::asio::error::no_descriptors || emfile == boost::asio::error::operation_aborted);
  std::this_thread::sleep_for(300ms);  // the server has seen the warm-up connection end
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = open_descriptors() + 40;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  qm::test::write_text(fs::path(std::string(port_file) + ".part"), std::to_string(server.port));
  fs::rename(std::string(port_file) + ".part", port_file);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  std::_Exit(0);
}

TEST(Frame, HealthPathsAnswerTheSameBody) {
  auto a = api().get("/api/health");
  auto b = api().get("/api/ready");
  auto c = api().get("/api/monitoring/health");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"status":"ok","service":"quillmoor-backend","version":"1.3.1"})");
  EXPECT_EQ(a.header("content-type"), "application/json");
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.body, c.body);
}

TEST(Frame, HealthIsAnsweredWhileEveryPoolThreadIsBusy) {
  api().get("/api/health");  // the harness is up
  // Every thread of the pool for blocking work held (more holds than threads).
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The counters outlive the test: holds still queued when it ends run later.
  auto held = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  constexpr int k_holds = 256;
  for (int i = 0; i < k_holds; ++i)
    boost::asio::post(qm::rt::pool(), [released, held, finished] {
      ++*held;
      released.wait();
      --*held;
      ++*finished;
    });
  while (held->load() == 0) std::this_thread::yield();
  auto health = std::async(std::launch::async, [] { return api().get("/api/health"); });
  auto logs = std::async(std::launch::async, [] { return api().get("/api/monitoring/logs"); });
  const bool health_answered = health.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // A row that may block waits for the pool.
  const bool logs_waited = logs.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
  release.set_value();
  EXPECT_TRUE(health_answered);
  EXPECT_TRUE(logs_waited);
  EXPECT_EQ(health.get().status, 200);
  EXPECT_EQ(logs.get().status, 200);
  while (finished->load() != k_holds) std::this_thread::yield();
}

TEST(Frame, HealthNeedsNoTokenButOtherRoutesDo) {
  HttpRequestOptions no_token;
  no_token.with_token = false;
  EXPECT_EQ(api().request("GET", "/api/health", "", no_token).status, 200);
  auto r = api().request("GET", "/api/monitoring/logs", "", no_token);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Quillmoor only accepts requests from its own app.");
  HttpRequestOptions wrong;
  wrong.with_token = false;
  wrong.headers = {{"X-Quillmoor-Token", std::string(64, 'a')}};
  EXPECT_EQ(api().request("GET", "/api/monitoring/logs", "", wrong).status, 403);
  EXPECT_EQ(api().get("/api/monitoring/logs?limit=8").body, R"({"logs":[]})");
}

TEST(Frame, ForeignOriginAndHostAreRefused) {
  struct Case {
    std::string host, origin;
    int status;
  };
  std::string port = std::to_string(api().port());
  std::vector<Case> cases = {
      {"127.0.0.1:" + port, "", 200},
      {"localhost:" + port, "http://localhost:" + port, 200},
      {"127.0.0.1:" + port, "quillmoor://localhost", 200},
      {"127.0.0.1:" + port, "http://evil.example", 403},
      {"127.0.0.1:" + port, "http://127.0.0.1:5180", 403},
      {"example.com", "", 403},
      {"0.0.0.0:" + port, "", 403},
      {"127.0.0.1:" + port, "null", 403},
      {"127.0.0.1:" + port, "HTTP://127.0.0.1:" + port, 403},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port + "\xC3\xA9", 403},
      {"127.0.0.1:" + port + "\xC3\xA9", "", 403},
  };
  for (const auto& c : cases) {
    HttpRequestOptions o;
    o.host = c.host;
    if (!c.origin.empty()) o.headers = {{"Origin", c.origin}};
    auto r = api().request("GET", "/api/utilities/list", "", o);
    EXPECT_EQ(r.status, c.status) << c.host << " " << c.origin;
  }
}

TEST(Frame, CrossOriginHeadersAndPreflight) {
  std::string origin = "http://127.0.0.1:" + std::to_string(api().port());
  HttpRequestOptions o;
  o.headers = {{"Origin", origin}};
  auto r = api().request("GET", "/api/utilities/list", "", o);
  EXPECT_EQ(r.header("access-control-allow-origin"), origin);
  HttpRequestOptions pre;
  pre.with_token = false;
  pre.headers = {{"Origin", origin},
                 {"Access-Control-Request-Method", "POST"},
                 {"Access-Control-Request-Headers", "x-quillmoor-token,content-type"}};
  auto p = api().request("OPTIONS", "/api/projects", "", pre);
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.header("access-control-allow-origin"), origin);
}

TEST(Frame, UnknownPathsGetTheJsonFallbackAndWrongMethods405) {
  auto r = api().get("/api/nothing-here?x=1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"detail":"No API route for /api/nothing-here"})");
  EXPECT_EQ(api().get("/").body, R"({"detail":"No API route for /"})");
  EXPECT_EQ(api().get("/api/health/").status, 404);
  EXPECT_EQ(api().get("/API/health").status, 404);
  auto m = api().request("POST", "/api/health", "{}");
  EXPECT_EQ(m.status, 405);
  EXPECT_EQ(m.body, "");
}

TEST(Frame, LegalDocuments) {
  auto n = api().get("/legal/NOTICE");
  EXPECT_EQ(n.status, 200);
  EXPECT_EQ(n.header("content-type"), "text/plain; charset=utf-8");
  auto pdf = api().get("/legal/Quillmoor-User-Manual.pdf");
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header("content-type"), "application/pdf");
  EXPECT_EQ(pdf.body.substr(0, 5), "%PDF-");
  EXPECT_EQ(api().get("/legal/notice").status, 404);
  EXPECT_EQ(api().get("/legal/notice").body, "");
  EXPECT_EQ(api().get("/legal/NOTICE.txt").status, 404);
  EXPECT_EQ(api().request("POST", "/legal/NOTICE").status, 405);
  EXPECT_EQ(api().get("/legal/%zz").status, 400);
}

TEST(Frame, BodyOverTheLimitIs413) {
  std::string big(2'097'153, ' ');
  auto r = api().request("POST", "/api/health", big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
}

// A body is read as it was sent however it is cut: what came with the
// header, pieces across the server's 1 MB reading steps, and the end in
// one send with the next request, which is answered in its turn.
TEST(Frame, ABodySentInPiecesIsReadWholeAndTheNextRequestAfterIt) {
  qm::test::TempDir dir;
  fs::create_directories(dir / "model");
  qm::test::write_text(dir / "model" / "m.rvi", ":StartDate 2020-01-01 00:00:00\n");
  const std::string target =
      "/api/data/" + qm::project_store::open_folder_as_project(*api().state().projects, (dir / "model").string()).id +
      "/parse-preview";
  // 150,000 rows of 16 or 17 bytes: about 2.4 MB, three reading steps.
  std::string csv = "date,flow\n";
  for (int i = 0; i < 150'000; ++i) csv += "2020-01-01," + std::to_string(i) + ".5\n";
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.csv\"\r\n\r\n" + csv + "\r\n--XyZ--\r\n";
  HttpRequestOptions form;
  form.content_type = "multipart/form-data; boundary=XyZ";
  const auto whole = api().request("POST", target, body, form);
  ASSERT_EQ(whole.status, 200) << whole.body;
  ASSERT_EQ(whole.json()["row_count"], 150'000);

  Client client(api().port());
  const std::string head =
      "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api().port()) +
      "\r\nX-Quillmoor-Token: " + api().token() +
      "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  const std::size_t cuts[] = {100, 700'000, 700'001, 1'900'000};
  std::size_t from = 0;
  ASSERT_TRUE(client.send(head + body.substr(0, cuts[0])));
  for (std::size_t i = 0; i < std::size(cuts); from = cuts[i++]) {
    if (i > 0) ASSERT_TRUE(client.send(std::string_view(body).substr(from, cuts[i] - from)));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(client.send(body.substr(from) + health_request(api().port())));
  const std::string answer = client.read_response();
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_EQ(body_of(answer), whole.body);
  EXPECT_EQ(status_of(client.read_response()), 200);
}

TEST(Frame, MonitoringStatusNamesTheDataFolder) {
  auto j = api().get("/api/monitoring/status").json();
  EXPECT_EQ(j["health"], "ok");
  EXPECT_EQ(j["projects_root"], api().data_dir().string());
  EXPECT_TRUE(j.contains("raven"));
  auto u = api().get("/api/utilities/list");
  EXPECT_EQ(
      u.body,
      R"({"utilities":[{"id":"hydrograph_extract","label":"Hydrograph extract"},{"id":"statistics","label":"Statistics"}]})");
}

TEST(Frame, TargetsThatAreNotAbsolutePathsAreRefusedBeforeTheGuard) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api().port()) + "\r\n";
  const std::string token = "X-Quillmoor-Token: " + api().token() + "\r\n";
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const auto probes_before = qm::probe_runs_started();
  struct Case {
    std::string request_line, extra;
  };
  const Case cases[] = {
      {"GET api/settings/export HTTP/1.1", ""},
      {"GET api/settings/export HTTP/1.1", token},
      {"POST api/settings/raven/test?path=/bin/true HTTP/1.1", "Content-Length: 0\r\n"},
      {"GET api/execution/ws/00000000-0000-4000-8000-000000000000 HTTP/1.1", upgrade},
      {"GET api/health HTTP/1.1", ""},
      {"OPTIONS * HTTP/1.1", ""},
      {"GET 127.0.0.1:8000 HTTP/1.1", ""},
      {"GET HTTP://127.0.0.1/api/settings/export HTTP/1.1", ""},
  };
  for (const auto& c : cases) {
    Client client(api().port());
    client.send(c.request_line + "\r\n" + host + c.extra + "\r\n");
    auto response = client.read_response();
    EXPECT_EQ(status_of(response), 400) << c.request_line;
    EXPECT_EQ(body_of(response), R"({"detail":"The request target must be an absolute path starting with \"/\"."})")
        << c.request_line;
  }
  EXPECT_EQ(qm::probe_runs_started(), probes_before) << "a refused target ran a program";
  // An absolute URL names its path: the guard sees it as the router does.
  Client absolute(api().port());
  absolute.send("GET http://127.0.0.1/api/settings/export HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(status_of(absolute.read_response()), 403);
}

// The token in the query is taken on the WebSocket routes alone and never
// written to the log; a request with two Host headers is refused.
TEST(Frame, QueryTokenOnlyOnWebSocketRoutesNeverLoggedAndOneHost) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api().port()) + "\r\n";
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  std::ostringstream logged;
  auto trace = qm::log::get("http::trace");
  const auto level = trace->level();
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  trace->sinks().push_back(sink);
  trace->set_level(spdlog::level::debug);
  struct Case {
    std::string target;
    int status;
  };
  const std::string t = "?token=" + api().token();
  const Case cases[] = {
      {"/api/settings/export" + t, 403},
      {"/api/projects" + t + "&x=1", 403},
      {"/api/execution/ws/00000000-0000-4000-8000-000000000000" + t, 101},  // upgraded
  };
  for (const auto& c : cases) {
    Client client(api().port());
    client.send("GET " + c.target + " HTTP/1.1\r\n" + host + upgrade + "\r\n");
    EXPECT_EQ(status_of(client.read_response()), c.status) << c.target;
  }
  trace->flush();
  trace->set_level(level);
  trace->sinks().pop_back();
  EXPECT_EQ(logged.str().find(api().token()), std::string::npos) << logged.str();
  EXPECT_NE(logged.str().find("token=[hidden]"), std::string::npos) << logged.str();

  Client twice(api().port());
  twice.send("GET /api/health HTTP/1.1\r\n" + host + "Host: example.com\r\n\r\n");
  const std::string response = twice.read_response();
  EXPECT_EQ(status_of(response), 400);
  EXPECT_EQ(body_of(response), R"({"detail":"A request carries one Host header."})");
}

TEST(Frame, IdleSlowAndStalledConnectionsAreClosed) {
  qm::http::ConnectionLimits limits;
  limits.idle_timeout = 300ms;
  limits.header_timeout = 300ms;
  limits.body_timeout = 300ms;
  LimitedServer server(limits);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n";
  struct Case {
    const char* name;
    std::string sent;
    bool answered_first;
  };
  const Case cases[] = {
      {"silent from the start", "", false},
      {"header cut short", "GET /api/health HTTP/1.1\r\n" + host, false},
      {"body cut short", "POST /api/health HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nabc", false},
      {"kept alive after an answer", health_request(server.port), true},
  };
  for (const auto& c : cases) {
    Client client(server.port);
    client.send(c.sent);
    if (c.answered_first) {
      EXPECT_EQ(status_of(client.read_response()), 200) << c.name;
    }
    EXPECT_TRUE(client.closed_by_server()) << c.name;
  }
  // The header deadline holds for the whole header, however steadily it
  // trickles in.
  Client trickle(server.port);
  const std::string slow = "GET /api/health HTTP/1.1\r\n" + host + "X-Padding: " + std::string(200, 'a');
  bool refused = false;
  for (char ch : slow) {
    if (!trickle.send(std::string(1, ch)) || trickle.closed_now()) {
      refused = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(refused || trickle.closed_by_server());
}

TEST(Frame, StoppingTheServerEndsItsConnectionsBeforeItReturns) {
  LimitedServer server({});
  const auto port = server.port;
  Client kept_alive(port);
  ASSERT_TRUE(kept_alive.send(health_request(port)));
  ASSERT_EQ(status_of(kept_alive.read_response()), 200);
  Client header_arriving(port);
  ASSERT_TRUE(header_arriving.send("GET /api/health HTTP/1.1\r\nHost: 127."));
  Client body_arriving(port);
  ASSERT_TRUE(body_arriving.send("PUT /api/settings/preferences HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"));
  // Those two have been accepted once a later connection has been answered.
  Client probe(port);
  ASSERT_TRUE(probe.send(health_request(port)));
  ASSERT_EQ(status_of(probe.read_response()), 200);

  server.stop();
  // Without the stop these would stay open for the idle, header and body
  // time-outs (60 s, 15 s, 60 s).
  EXPECT_TRUE(kept_alive.closed_by_server(5s));
  EXPECT_TRUE(header_arriving.closed_by_server(5s));
  EXPECT_TRUE(body_arriving.closed_by_server(5s));
  EXPECT_TRUE(probe.closed_by_server(5s));
  EXPECT_THROW(Client late(port), std::runtime_error);
}

TEST(Frame, FreshClientIsAnsweredWhileAThousandIdleConnectionsAreHeld) {
  if (!raise_open_files(8192)) GTEST_SKIP() << "the open-file limit is below 8,192";
  LimitedServer server{qm::http::ConnectionLimits{}};
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<Client>(server.port));
    // Half of them kept alive after an answer, half silent from the start.
    if (i % 2 == 0) {
      idle.back()->send(health_request(server.port));
      ASSERT_EQ(status_of(idle.back()->read_response()), 200) << i;
    }
  }
  Client fresh(server.port);
  fresh.send(health_request(server.port));
  EXPECT_EQ(status_of(fresh.read_response()), 200);
  std::size_t closed = 0;
  for (auto& c : idle) closed += c->closed_now();
  EXPECT_EQ(closed, 0u);
}

TEST(Frame, ConnectionsBeyondTheBoundTakeThePlaceOfTheLongestIdle) {
  qm::http::ConnectionLimits limits;
  limits.max_connections = 8;
  {
    LimitedServer server(limits);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 8; ++i) {
      idle.push_back(std::make_unique<Client>(server.port));
      idle.back()->send(health_request(server.port));
      ASSERT_EQ(status_of(idle.back()->read_response()), 200);
    }
    std::vector<std::unique_ptr<Client>> fresh;
    for (int i = 0; i < 2; ++i) {
      fresh.push_back(std::make_unique<Client>(server.port));
      fresh.back()->send(health_request(server.port));
      EXPECT_EQ(status_of(fresh.back()->read_response()), 200);
      EXPECT_TRUE(idle[i]->closed_by_server()) << i;
    }
    for (int i = 2; i < 8; ++i) EXPECT_FALSE(idle[i]->closed_now()) << i;
  }
  // Every connection busy (each in the middle of its body): the next one is
  // told so at once.
  LimitedServer server(limits);
  const std::string busy_request = "POST /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                                   "\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n";
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 8; ++i) {
    busy.push_back(std::make_unique<Client>(server.port));
    busy.back()->send(busy_request);
    ASSERT_EQ(status_of(busy.back()->read_response()), 100);
  }
  Client refused(server.port);
  refused.send(health_request(server.port));
  auto answer = refused.read_response();
  EXPECT_EQ(status_of(answer), 503);
  EXPECT_EQ(body_of(answer), R"({"detail":"Quillmoor has too many open connections; try again in a moment."})");
  // One of them done and idle again: its place goes to the next client
  // (once the server has seen it go idle, a moment after its answer).
  busy[0]->send("{}");
  EXPECT_EQ(status_of(busy[0]->read_response()), 405);
  int status = 0;
  for (int attempt = 0; attempt < 200 && status != 200; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(10ms);
    Client next(server.port);
    next.send(health_request(server.port));
    status = status_of(next.read_response());
  }
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(busy[0]->closed_by_server());
}

TEST(Frame, AtTheDescriptorLimitFreshClientsAreStillAnswered) {
  // The server runs in a process of its own whose open-file limit is a few
  // dozen above what it holds (serve_at_descriptor_limit).
  qm::test::TempDir dir;
  const fs::path port_file = dir / "port";
  int to_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("QM_SERVE_AT_DESCRIPTOR_LIMIT=" + port_file.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=Frame.HealthPathsAnswerTheSameBody";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  for (int i = 0; i < 1200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(port_file)) << "the server did not start";
  const auto port = static_cast<std::uint16_t>(std::stoi(qm::test::read_text(port_file)));

  {
    // Far more idle connections than the server has descriptors left.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 120; ++i) idle.push_back(std::make_unique<Client>(port));
    for (int round = 0; round < 3; ++round) {
      Client fresh(port);
      fresh.send(health_request(port));
      EXPECT_EQ(status_of(fresh.read_response()), 200) << round;
    }
  }
  ::close(to_child[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
