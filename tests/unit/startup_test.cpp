#include <gtest/gtest.h>

#include "api/server.hpp"
#include "app/startup.hpp"
#include "test_support.hpp"
#include "util/runtime.hpp"

using namespace qm;

TEST(Startup, PortFallsBackWhenTaken) {
  auto first = http::bind_api_listener(0);
  ASSERT_TRUE(first);
  auto taken = first->port();
  auto second = http::bind_api_listener(taken);
  ASSERT_TRUE(second);
  EXPECT_NE(second->port(), taken);
  EXPECT_NE(second->port(), 0);
}

TEST(Startup, PortFromEnvironment) {
  struct Case {
    const char* value;
    std::uint16_t port;
  };
  for (auto c : {Case{"+8001", 8001}, Case{" 8001", 8000}, Case{"8001 ", 8000}, Case{"-1", 8000}, Case{"65536", 8000},
                 Case{"0x1F41", 8000}, Case{"", 8000}, Case{"00080", 80}, Case{"0", 0}}) {
    ::setenv("TARNLIGHT_API_PORT", c.value, 1);
    EXPECT_EQ(http::api_port_from_env(), c.port) << c.value;
  }
  ::unsetenv("TARNLIGHT_API_PORT");
  EXPECT_EQ(http::api_port_from_env(), 8000);
}

TEST(Startup, PageScriptNamesTheOriginAndToken) {
  app::Startup s;
  EXPECT_EQ(app::page_script(s), "");
  s.api_origin = "http://127.0.0.1:8000";
  EXPECT_EQ(app::page_script(s), "window.__TARNLIGHT_API_ORIGIN__ = \"http://127.0.0.1:8000\";");
  s.access_token = "abc";
  EXPECT_EQ(app::page_script(s),
            "window.__TARNLIGHT_API_ORIGIN__ = \"http://127.0.0.1:8000\";\nwindow.__TARNLIGHT_API_TOKEN__ = \"abc\";");
}

TEST(Startup, AccessTokenFileIsOwnerOnly) {
  test::TempDir d;
  auto token = app::create_access_token(d.path());
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(test::read_text(d / "api-token"), token);
  auto perms = std::filesystem::status(d / "api-token").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(app::create_access_token(d.path()), token);
}

TEST(Startup, StateCopiesShareServicesAndRunsIsEmptied) {
  test::TempDir d;
  std::filesystem::create_directories(d / "runs/aaaa/bbbb");
  test::write_text(d / "runs/keep.txt", "x");
  ::setenv("TARNLIGHT_PROJECT_STORE_DIR", d.path().c_str(), 1);
  ::setenv("TARNLIGHT_SETTINGS_FILE", (d / "settings.json").c_str(), 1);
  AppState a = app::build_app_state(d.path());
  AppState b = a;
  EXPECT_EQ(a.projects.get(), b.projects.get());
  EXPECT_EQ(a.settings.get(), b.settings.get());
  EXPECT_FALSE(std::filesystem::exists(d / "runs/aaaa"));
  EXPECT_TRUE(std::filesystem::exists(d / "runs/keep.txt"));
}
