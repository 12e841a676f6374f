// The conformance cases of tests/data/model_text against the real Raven 4.12:
// each case's verdict is Raven's, and the pre-run check agrees with it (no
// error where Raven runs; an error with its file and line where Raven stops
// while reading; a warning on the file where Raven stops after reading).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "model_text_corpus.hpp"
#include "services/preflight.hpp"
#include "test_support.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

struct RavenVerdict {
  bool runs = false;
  std::string output;  // what Raven printed and wrote to Raven_errors.txt
};

RavenVerdict run_raven(const test::corpus::Case& c) {
  const fs::path out = c.dir / "raven-output";
  fs::create_directories(out);
  const std::string cmd = "cd " + shell_quote(c.model_dir.string()) + " && timeout 60 " +
                          shell_quote(test::real_raven().string()) + " " + shell_quote(c.stem) + " -o " +
                          shell_quote(out.string() + "/") + " > " + shell_quote((out / "console.txt").string()) +
                          " 2>&1";
  (void)std::system(cmd.c_str());
  RavenVerdict v;
  for (const char* f : {"console.txt", "Raven_errors.txt"}) {
    std::ifstream in(out / f);
    std::stringstream ss;
    ss << in.rdbuf();
    v.output += ss.str();
  }
  v.runs = v.output.find("Successful Simulation") != std::string::npos ||
           v.output.find("SIMULATION COMPLETE") != std::string::npos;
  return v;
}

}  // namespace

class ModelTextRaven : public ::testing::TestWithParam<std::string> {};

TEST_P(ModelTextRaven, PreRunCheckAgreesWithRaven) {
  QM_NEEDS_REAL_RAVEN();
  test::TempDir tmp;
  auto c = test::corpus::open_case(GetParam(), tmp.path());
  auto verdict = run_raven(c);
  const bool runs = c.meta["raven"] == "runs";
  ASSERT_EQ(verdict.runs, runs) << c.name << ": Raven said\n" << verdict.output;
  if (c.meta.contains("raven_message"))
    EXPECT_NE(verdict.output.find(c.meta["raven_message"].get<std::string>()), std::string::npos)
        << c.name << ": Raven said\n"
        << verdict.output;

  auto report = preflight::run_preflight(c.model_dir, c.stem, c.model_dir);
  std::string errors;
  for (const auto& e : report.errors)
    errors += "\n  " + e.file.value_or("-") + ":" + std::to_string(e.line.value_or(0)) + " " + e.message;
  if (runs) {
    EXPECT_TRUE(report.errors.empty()) << c.name << ": Raven runs, yet the check finds" << errors;
  } else if (c.meta.value("raven_stops", "") == "after_reading") {
    EXPECT_TRUE(report.errors.empty()) << c.name << errors;
    EXPECT_FALSE(report.warnings.empty()) << c.name << ": Raven stops on a value, and the check says nothing";
  } else {
    bool located = std::any_of(report.errors.begin(), report.errors.end(),
                               [](const auto& e) { return e.file && e.line && *e.line > 0; });
    EXPECT_TRUE(located) << c.name << ": Raven stops while reading, yet the check has no error with file and line"
                         << errors << "\nRaven said\n"
                         << verdict.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelTextRaven, ::testing::ValuesIn(test::corpus::case_names()), [](const auto& info) {
  std::string n = info.param;
  for (auto& ch : n)
    if (ch == '-') ch = '_';
  return n;
});
