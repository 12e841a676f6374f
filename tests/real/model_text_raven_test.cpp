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

RavenVerdict run_raven(const fs::path& model_dir, const std::string& stem, const fs::path& out) {
  fs::create_directories(out);
  const std::string cmd = "cd " + shell_quote(model_dir.string()) + " && timeout 60 " +
                          shell_quote(test::real_raven().string()) + " " + shell_quote(stem) + " -o " +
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

RavenVerdict run_raven(const test::corpus::Case& c) { return run_raven(c.model_dir, c.stem, c.dir / "raven-output"); }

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

// Time steps that do not divide a day, on Salmon: Raven takes the nearest
// 1/n of a day (FixTimestep), runs with it when it is within a tenth and stops
// otherwise; the pre-run check refuses exactly where Raven stops and warns
// where it runs with another step. Raven's rows show the step it used.
TEST(ModelTextRavenTimeSteps, TheCheckRefusesAndWarnsWhereRavenDoes) {
  QM_NEEDS_REAL_RAVEN();
  QM_NEEDS_SHARED();
  struct Row {
    const char* step;
    bool runs;
    const char* second_row;  // Raven's second hydrograph time ("" when it stops)
    const char* warning;     // part of the check's warning ("" for none)
  } rows[] = {
      {"1.0", true, "1954-01-02,00:00:00.00", ""},
      {"0:07:00", true, "1954-01-01,00:06:59.42", "rounds it to 1/206 of a day (00:06:59.42)"},
      {"0.35", true, "1954-01-01,08:00:00.00", "rounds it to 1/3 of a day (08:00:00.00)"},
      {"0:25:00", true, "1954-01-01,00:24:49.66", "rounds it to 1/58 of a day (00:24:49.66)"},
      {"0.3", false, "", ""},
      {"0.4", false, "", ""},
      {"2.0", false, "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.step);
    test::TempDir tmp;
    const fs::path dir = tmp / "salmon";
    test::copy_fixture("raven/models/Salmon_GR4J", dir);
    const fs::path rvi = dir / "raven-gr4j-salmon.rvi";
    std::string text = test::read_text(rvi);
    const auto step_at = text.find(":TimeStep"), duration_at = text.find(":Duration");
    ASSERT_NE(step_at, std::string::npos);
    ASSERT_NE(duration_at, std::string::npos);
    text.replace(step_at, text.find('\n', step_at) - step_at, std::string(":TimeStep ") + r.step);
    text.replace(duration_at, text.find('\n', duration_at) - duration_at, ":Duration 3");
    test::write_text(rvi, text);

    const auto verdict = run_raven(dir, "raven-gr4j-salmon", tmp / "out");
    ASSERT_EQ(verdict.runs, r.runs) << verdict.output;
    auto report = preflight::run_preflight(dir, "raven-gr4j-salmon", dir);
    auto step_issue = [&](const std::vector<preflight::PreflightIssue>& list) -> const preflight::PreflightIssue* {
      for (const auto& i : list)
        if (i.message.find("does not evenly divide into one day") != std::string::npos) return &i;
      return nullptr;
    };
    if (r.runs) {
      EXPECT_TRUE(report.errors.empty()) << report.errors.front().message;
      const std::string rows_text = test::read_text(tmp / "out" / "Hydrographs.csv");
      EXPECT_NE(rows_text.find(r.second_row), std::string::npos) << rows_text.substr(0, 300);
      const auto* w = step_issue(report.warnings);
      if (*r.warning) {
        ASSERT_NE(w, nullptr);
        EXPECT_NE(w->message.find(r.warning), std::string::npos) << w->message;
      } else {
        EXPECT_EQ(w, nullptr) << w->message;
      }
    } else {
      EXPECT_NE(verdict.output.find("timesteps and time intervals must evenly divide into one day"), std::string::npos)
          << verdict.output;
      const auto* e = step_issue(report.errors);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->file, "raven-gr4j-salmon.rvi");
      EXPECT_EQ(e->line, 14u);
    }
  }
}
