// The environment variables' names: the prefix rule, and the former names
// still read.
#include "util/env_names.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

TEST(EnvNames, OursTakeThePrefixAndRenamedOnesKeepTheirFormerName) {
  // The list is kept by hand, so a new name is checked only once it is added here.
  const env::Name ours[] = {env::k_api_port,          env::k_project_store_dir,   env::k_settings_file,
                            env::k_allow_dev_origins, env::k_resource_dir,        env::k_devtools,
                            env::k_selftest,          env::k_selftest_screenshot, env::k_start_marks,
                            env::k_run_marks};
  for (const auto& n : ours) EXPECT_TRUE(std::string_view(n.name).starts_with(env::k_prefix)) << n.name;
  // Spelled out as literals, so changing a former name by accident fails here.
  EXPECT_STREQ(env::k_resource_dir.former, "QUILLMOOR_RESOURCE_DIR");
  EXPECT_STREQ(env::k_selftest.former, "QUILLMOOR_SELFTEST");
}

TEST(EnvNames, TheNameWinsOverTheFormerOne) {
  const env::Name n{"TARNLIGHT_TEST_ENV_NAME", "QUILLMOOR_TEST_ENV_NAME"};
  struct Case {
    std::optional<std::string> now, former;
    std::optional<std::string> read;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"new", std::nullopt, "new"},
      {std::nullopt, "old", "old"},
      {"new", "old", "new"},
      {"", "old", ""},  // set but empty still counts as set
  };
  // nullopt removes the variable while "" sets it to empty; the 1 lets setenv replace a value left
  // by an earlier case.
  auto put = [](const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  };
  for (const auto& c : cases) {
    // Both variables are written every round, so the "new" of the second case is gone before the
    // third expects "old".
    put(n.name, c.now);
    put(n.former, c.former);
    const char* v = env::get(n);
    // A null result becomes nullopt first, as a std::string must not be built from null.
    EXPECT_EQ(v ? std::optional<std::string>(v) : std::nullopt, c.read);
  }
  // The environment belongs to the whole process, and the last check needs this name unset.
  put(n.name, std::nullopt);
  put(n.former, std::nullopt);
  EXPECT_EQ(env::get(env::Name{"TARNLIGHT_TEST_ENV_NAME"}), nullptr);
}

}  // namespace
}  // namespace qm
