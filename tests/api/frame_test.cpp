// The API frame as a client sees it: health, guard, token, fallback, 405,
// documents, body limits, request targets.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "services/settings.hpp"
#include "test_support.hpp"

using qm::test::ApiHarness;
using qm::test::HttpRequestOptions;
using namespace std::chrono_literals;

namespace {

// One server for the whole file; torn down (with its data folder) at the end.
class FrameEnv : public ::testing::Environment {
 public:
  void SetUp() override { harness = std::make_unique<ApiHarness>(); }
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
    while (std::chrono::steady_clock::now() < deadline)
      if (!read_some(deadline)) return closed_;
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

int status_of(const std::string& response) {
  return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
}

std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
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
  pre.headers = {{"Origin", origin}, {"Access-Control-Request-Method", "POST"},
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

TEST(Frame, MonitoringStatusNamesTheDataFolder) {
  auto j = api().get("/api/monitoring/status").json();
  EXPECT_EQ(j["health"], "ok");
  EXPECT_EQ(j["projects_root"], api().data_dir().string());
  EXPECT_TRUE(j.contains("raven"));
  auto u = api().get("/api/utilities/list");
  EXPECT_EQ(u.body,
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

}  // namespace
