// The API frame as a client sees it: health, guard, token, fallback, 405,
// documents, body limits.
#include <gtest/gtest.h>

#include "test_support.hpp"

using qm::test::ApiHarness;
using qm::test::HttpRequestOptions;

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

}  // namespace
