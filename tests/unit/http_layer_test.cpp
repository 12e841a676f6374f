// The pure functions of the HTTP layer: origin policy, query decoding and
// records, request targets, the router's matching rules.
#include <gtest/gtest.h>

#include "api/http.hpp"
#include "api/origin.hpp"
#include "api/router.hpp"
#include "api/routes.hpp"

using namespace qm;
using namespace qm::http;

TEST(OriginPolicyRules, LocalHosts) {
  for (const char* h :
       {"127.0.0.1:8000", "localhost:8000", "LOCALHOST", "[::1]:8000", "127.8.9.10", "[0:0:0:0:0:0:0:1]"})
    EXPECT_TRUE(is_local_host(h)) << h;
  for (const char* h : {"example.com", "0.0.0.0:8000", "192.168.1.5:8000", "::1", "127.0.0.01", "localhost.evil"})
    EXPECT_FALSE(is_local_host(h)) << h;
}

TEST(OriginPolicyRules, Origins) {
  OriginPolicy p{8000, true, false};
  for (const char* o :
       {"http://127.0.0.1:8000", "http://localhost:8000", "https://[::1]:8000", "quillmoor://localhost"})
    EXPECT_TRUE(is_allowed_origin(o, p)) << o;
  // An origin without a port means 80 or 443, not the policy's 8000, so it is refused. The scheme
  // must be in lower case, and ws fails even on the right address and port.
  for (const char* o : {"http://127.0.0.1:5180", "http://localhost", "https://localhost", "HTTP://127.0.0.1:8000",
                        "null", "ws://127.0.0.1:8000", "http://evil.example:8000"})
    EXPECT_FALSE(is_allowed_origin(o, p)) << o;
  // Only the last flag differs from p. It lets the local origin on port 5180 through, which p
  // refuses, but does not open that port to other hosts.
  OriginPolicy dev{8000, true, true};
  EXPECT_TRUE(is_allowed_origin("http://127.0.0.1:5180", dev));
  EXPECT_FALSE(is_allowed_origin("http://evil.example:5180", dev));
  // Same host as the Host header is accepted by the guard but not named by CORS.
  EXPECT_TRUE(check_request_origin("localhost:9000", "http://localhost:9000", p));
  EXPECT_FALSE(cors_allow_origin("http://localhost:9000", p));
  // A request with neither header passes. An Origin without a Host has nothing to be matched with,
  // so the policy alone decides, and port 9000 is not 8000.
  EXPECT_TRUE(check_request_origin(std::nullopt, std::nullopt, p));
  EXPECT_FALSE(check_request_origin(std::nullopt, "http://localhost:9000", p));
}

// The result is an optional, so a parsed 0 is a value and differs from refused text. A plus sign
// and leading zeros are taken, but the range ends at 65535 and the whole text must be the number.
TEST(OriginPolicyRules, PortParsing) {
  EXPECT_EQ(parse_u16("+8001"), 8001);
  EXPECT_EQ(parse_u16("00080"), 80);
  EXPECT_EQ(parse_u16("0"), 0);
  for (const char* bad : {" 8001", "8001 ", "-1", "65536", "0x1F41", "", "+"}) EXPECT_FALSE(parse_u16(bad)) << bad;
}

// A literal plus turns into a space, but one that comes out of %2B stays a plus. A cut or non-hex
// escape is kept as typed. Decoded bytes must form UTF-8: %C3%A9 is a whole character, while a
// lone %E9 becomes the replacement character, EF BF BD.
TEST(QueryDecoding, Components) {
  EXPECT_EQ(decode_query_component("a+b%20c"), "a b c");
  EXPECT_EQ(decode_query_component("%2B1"), "+1");
  EXPECT_EQ(decode_query_component("100%"), "100%");
  EXPECT_EQ(decode_query_component("%4"), "%4");
  EXPECT_EQ(decode_query_component("%zz"), "%zz");
  EXPECT_EQ(decode_query_component("%41%42"), "AB");
  EXPECT_EQ(decode_query_component("%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(decode_query_component("%E9"), "\xEF\xBF\xBD");
}

TEST(QueryDecoding, Records) {
  QueryReader ok("delete_files=true&x=1");
  EXPECT_EQ(ok.optional_bool("delete_files"), true);
  try {
    QueryReader bad("delete_files=1");
    bad.optional_bool("delete_files");
    ADD_FAILURE();
  } catch (const ApiError& r) {
    EXPECT_EQ(r.status(), 400);
    EXPECT_EQ(r.text(), "Failed to deserialize query string: provided string was not `true` or `false`");
  }
  try {
    QueryReader missing("");
    missing.required_string("path");
    missing.finish();
    ADD_FAILURE();
  } catch (const ApiError& r) {
    EXPECT_EQ(r.text(), "Failed to deserialize query string: missing field `path`");
  }
  // A repeated key is an error once it is read, so neither value silently wins.
  QueryReader dup("path=a&path=b");
  EXPECT_THROW(dup.optional_string("path"), ApiError);
}

TEST(RequestTargets, OnlyAbsolutePathsHaveAPath) {
  struct Case {
    const char* target;
    std::optional<std::string> path;
  };
  // nullopt and "/" are different answers: a full URL without a path means the root, while a
  // target that starts with neither a slash nor a lower-case http or https scheme has no path. A
  // slash inside the query does not count.
  const Case cases[] = {
      {"/api/health", "/api/health"},
      {"/api/settings/export?x=1", "/api/settings/export"},
      {"/", "/"},
      {"http://127.0.0.1:8000/api/health?x=1", "/api/health"},
      {"https://localhost/legal/NOTICE", "/legal/NOTICE"},
      {"http://127.0.0.1:8000", "/"},
      {"http://127.0.0.1:8000?x=1", "/"},
      {"api/settings/export", std::nullopt},
      {"api/health?x=/", std::nullopt},
      {"*", std::nullopt},
      {"127.0.0.1:8000", std::nullopt},
      {"HTTP://127.0.0.1/api/health", std::nullopt},
      {"?/api/health", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(request_target_path(c.target), c.path) << c.target;
}

TEST(RouterRules, LiteralsWinAndMethodsAnswer405) {
  Router r;
  // The handlers are never called here. The lambda keeps just the pointer, which is enough because
  // the tags are string literals.
  auto h = [](const char* tag) { return [tag](AppState&, Request&) { return Response::text(200, tag); }; };
  r.get("/api/scenarios/{scenario_id}", h("scenario"));
  r.del("/api/scenarios/{scenario_id}", h("delete"));
  r.get("/api/scenarios/list", h("list"));
  r.get("/api/templates/{template_id}", h("template"));
  r.get("/api/templates/list", h("templates"));
  r.post("/api/diagnostics/validate", h("validate"));
  r.get("/api/diagnostics/{project_id}", h("diag"));
  Router sub;
  sub.get("/catalog", h("catalog"));
  r.mount("/api/data/{project_id}", sub);

  // The literal route was added after the {scenario_id} pattern and still wins, so the order of
  // registration does not decide.
  auto m = r.match("GET", "/api/scenarios/list");
  ASSERT_EQ(m.kind, Match::Kind::Found);
  EXPECT_EQ(m.route->pattern, "/api/scenarios/list");
  m = r.match("GET", "/api/scenarios/abc%20d");
  ASSERT_EQ(m.kind, Match::Kind::Found);
  EXPECT_EQ(m.params["scenario_id"], "abc d");
  // Once a literal path fits, its own methods decide: GET on validate is 405 although GET
  // {project_id} would fit, and DELETE on list does not fall through to {scenario_id}.
  EXPECT_EQ(r.match("GET", "/api/diagnostics/validate").kind, Match::Kind::MethodNotAllowed);
  EXPECT_EQ(r.match("DELETE", "/api/scenarios/list").kind, Match::Kind::MethodNotAllowed);
  EXPECT_EQ(r.match("GET", "/api/scenarios/list/").kind, Match::Kind::NotFound);
  EXPECT_EQ(r.match("GET", "/API/scenarios/list").kind, Match::Kind::NotFound);
  EXPECT_EQ(r.match("GET", "api/scenarios/list").kind, Match::Kind::NotFound);
  // The mount prefix alone is no route; the sub-router's path must follow it.
  EXPECT_EQ(r.match("GET", "/api/data/p1").kind, Match::Kind::NotFound);
  m = r.match("GET", "/api/data/p1/catalog");
  ASSERT_EQ(m.kind, Match::Kind::Found);
  EXPECT_EQ(m.params["project_id"], "p1");
  // Unlike a query value, a path parameter with a broken escape is refused instead of being kept
  // as typed.
  EXPECT_EQ(r.match("GET", "/api/scenarios/%zz").kind, Match::Kind::BadPath);
  EXPECT_THROW(r.get("/api/scenarios/list", h("again")), std::logic_error);
}

TEST(JsonBodies, ContentTypeAndRefusals) {
  Request req;
  req.body = "{}";
  EXPECT_THROW(parse_json_body(req), ApiError);
  req.headers.push_back({"Content-Type", "text/plain"});
  try {
    parse_json_body(req);
  } catch (const ApiError& r) {
    EXPECT_EQ(r.status(), 415);
    EXPECT_EQ(r.text(), "Expected request with `Content-Type: application/json`");
  }
  // Parameters after the type and a +json suffix are accepted, and the header name is found in
  // lower case too.
  for (const char* ct : {"application/json", "application/json; charset=utf-8", "application/vnd.api+json"}) {
    Request j;
    j.headers.push_back({"content-type", ct});
    j.body = "{}";
    EXPECT_NO_THROW(parse_json_body(j)) << ct;
  }
  Request bad;
  bad.headers.push_back({"Content-Type", "application/json"});
  bad.body = "{\"a\":";
  try {
    parse_json_body(bad);
  } catch (const ApiError& r) {
    EXPECT_EQ(r.status(), 400);
    // rfind at position 0 is a prefix test; the parser's own words after it are left open.
    EXPECT_EQ(r.text().rfind("Failed to parse the request body as JSON: ", 0), 0u);
  }
}

TEST(ApiErrors, StatusAndAnswerOfEachKind) {
  struct Case {
    ApiError error;
    int status;
    const char* content_type;
    const char* payload;
  };
  // In these rows refused() alone answers in plain text, with the status it is given; the others
  // wrap their text under detail. detail() takes a JSON value and nests it as it is, with 409.
  const Case cases[] = {
      {ApiError::bad_request("b"), 400, "application/json", R"({"detail":"b"})"},
      {ApiError::not_found("n"), 404, "application/json", R"({"detail":"n"})"},
      {ApiError::conflict("c"), 409, "application/json", R"({"detail":"c"})"},
      {ApiError::payload_too_large("p"), 413, "application/json", R"({"detail":"p"})"},
      {ApiError::detail(json::parse(R"({"errors":[1]})")), 409, "application/json", R"({"detail":{"errors":[1]}})"},
      {ApiError::internal("i"), 500, "application/json", R"({"detail":"i"})"},
      {ApiError::io("disk"), 500, "application/json", R"({"detail":"disk"})"},
      {ApiError::other("o"), 500, "application/json", R"({"detail":"o"})"},
      {ApiError::refused(403, "Go away."), 403, "text/plain; charset=utf-8", "Go away."},
      {ApiError::refused(415, "Expected JSON"), 415, "text/plain; charset=utf-8", "Expected JSON"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.status(), c.status) << c.payload;
    EXPECT_STREQ(c.error.content_type(), c.content_type) << c.payload;
    EXPECT_EQ(c.error.payload(), c.payload);
  }
  EXPECT_EQ(ApiError::refused(422, "x").kind(), ApiError::Kind::Refused);
}

TEST(RouteTable, EveryAreaIsInTheTable) {
  Router table = build_api_router();
  const std::pair<const char*, const char*> rows[] = {
      {"GET", "/api/health"},
      {"GET", "/api/projects"},
      {"GET", "/api/projects/p1/output-options"},
      {"GET", "/api/models/p1/files"},
      {"GET", "/api/templates/list"},
      {"GET", "/api/settings"},
      {"GET", "/api/execution/queue/status"},
      {"GET", "/api/results/p1/metrics"},
      {"GET", "/api/utilities/list"},
      {"POST", "/api/diagnostics/diagnose"},
      {"GET", "/legal/NOTICE"},
  };
  for (const auto& [method, path] : rows) EXPECT_EQ(table.match(method, path).kind, Match::Kind::Found) << path;
  // These two pin the ends of the table, so a route placed before /api/ready or after
  // /legal/{name} fails here.
  EXPECT_EQ(table.routes().front().pattern, "/api/ready");
  EXPECT_EQ(table.routes().back().pattern, "/legal/{name}");
}
