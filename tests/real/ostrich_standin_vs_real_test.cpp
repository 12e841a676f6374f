// The Ostrich stand-in against the real Ostrich, run side by side on the same
// folders: what each says without or with a broken ostIn.txt, the error
// report it leaves, how many sets each search asks for, the first set and
// the form of params.txt, the end when cost.txt is missing and the crash on
// a long model command. The searches' later sets differ by design.
#include <sys/wait.h>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "ostrich_standin.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

const char* const k_params_header =
    "ProgramType          {program}\n"
    "ObjectiveFunction    GCOP\n"
    "ModelExecutable      {exe}\n"
    "NumDigitsOfPrecision 12\n"
    "RandomSeed           4711\n"
    "\n"
    "BeginFilePairs\n"
    "params.tpl ; params.txt\n"
    "EndFilePairs\n"
    "\n"
    "BeginParams\n"
    "qmp001  1.23456789e0  1e-1  1e1  none  log10  none  free\n"
    "qmp002  3.333333333e-1  0e0  1e0  none  none  none  free\n"
    "EndParams\n"
    "\n"
    "BeginResponseVars\n"
    "Cost  cost.txt ; QuillmoorCost  0  2  ' '\n"
    "EndResponseVars\n"
    "\n"
    "BeginGCOP\n"
    "CostFunction Cost\n"
    "PenaltyFunction APM\n"
    "EndGCOP\n"
    "\n";

std::string replaced(std::string s, const std::string& key, const std::string& value) {
  for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
    s.replace(at, key.size(), value);
  return s;
}

struct Case {
  std::string name;
  std::string program;  // empty: no ostIn.txt
  std::string block;
  std::string exe = "./trial.sh";
  bool answers = true;  // trial.sh writes cost.txt
  std::optional<std::size_t> requests;
};

void prepare(const fs::path& folder, const Case& c) {
  fs::create_directories(folder);
  if (c.program.empty()) return;
  if (c.program == "broken") {
    test::write_text(folder / "ostIn.txt", "ProgramType DDS\n");
    return;
  }
  std::string in = replaced(replaced(k_params_header, "{program}", c.program), "{exe}", c.exe);
  test::write_text(folder / "ostIn.txt", in + c.block);
  test::write_text(folder / "params.tpl", "qmp001\nqmp002\n");
  std::string script = "#!/bin/sh\ncat params.txt >> seen.txt\necho --- >> seen.txt\n";
  // A cost that differs from set to set: equal costs make PSO stop early.
  if (c.answers)
    script +=
        "awk '{v[NR] = $1} END {printf \"QuillmoorCost %.12e\\n\", (v[1] - 2) ^ 2 + (v[2] - 0.3) ^ 2}' "
        "params.txt > cost.txt\n";
  test::write_text(folder / "trial.sh", script);
  fs::permissions(folder / "trial.sh", fs::perms::owner_all);
}

struct Outcome {
  platform::CaptureResult run;
  std::string errors;             // OstErrors0.txt, or "(none)"
  std::vector<std::string> sets;  // the params.txt texts, in order
  std::vector<std::string> files;
  std::string version_line;  // line 2 of OstOutput0.txt
};

Outcome run_in(const fs::path& program, const fs::path& folder) {
  Outcome o;
  platform::CaptureOptions opts;
  opts.cwd = folder;
  opts.timeout = std::chrono::seconds(120);
  o.run = platform::run_capture(program, {}, opts);
  o.errors = files::try_read_file(folder / "OstErrors0.txt").value_or("(none)");
  std::string seen = files::try_read_file(folder / "seen.txt").value_or("");
  for (std::size_t at = 0, end; (end = seen.find("---\n", at)) != std::string::npos; at = end + 4)
    o.sets.push_back(seen.substr(at, end - at));
  for (const auto& e : fs::directory_iterator(folder)) o.files.push_back(e.path().filename().string());
  std::sort(o.files.begin(), o.files.end());
  auto output = files::try_read_file(folder / "OstOutput0.txt").value_or("");
  auto lines = text::split_lines(output);
  if (lines.size() > 1) o.version_line = std::string(lines[1]);
  return o;
}

// Every line of a params.txt is one value with 13 significant digits, as
// printf's "%.12E" writes it: 1.234567890000E+00.
bool thirteen_digit_lines(std::string_view text) {
  auto lines = text::split_lines(text, text::EmptyLastLine::dropped);
  if (lines.empty()) return false;
  for (auto l : lines) {
    if (!l.empty() && l.front() == '-') l.remove_prefix(1);
    if (l.size() != 18 || l[1] != '.' || l[14] != 'E' || (l[15] != '+' && l[15] != '-')) return false;
    for (std::size_t i : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17})
      if (!std::isdigit(static_cast<unsigned char>(l[i]))) return false;
  }
  return true;
}

bool says(const platform::CaptureResult& r, std::string_view what) {
  return r.out.find(what) != std::string::npos || r.err.find(what) != std::string::npos;
}

TEST(OstrichStandinVsReal, SameAnswersToTheSameFolders) {
  QM_NEEDS_OSTRICH();
  const std::string dds = "BeginDDSAlg\nPerturbationValue 0.2\nMaxIterations 10\nUseInitialParamValues\nEndDDSAlg\n";
  const std::string long_exe = "/" + std::string(200, 'l') + "/" + std::string(120, 'm') + "/trial.sh";
  const std::vector<Case> cases = {
      {"no ostIn.txt", "", "", "./trial.sh", true, std::nullopt},
      {"broken ostIn.txt", "broken", "", "./trial.sh", true, std::nullopt},
      {"DDS", "DDS", dds, "./trial.sh", true, 11},
      {"DDS without a cost", "DDS", dds, "./trial.sh", false, 1},
      {"PSO", "ParticleSwarm",
       "BeginParticleSwarm\nSwarmSize 4\nNumGenerations 3\nEndParticleSwarm\n\nBeginInitParams\n"
       "1.23456789e0  3.333333333e-1\nEndInitParams\n",
       "./trial.sh", true, 17},
      {"SCE-UA", "ShuffledComplexEvolution", "BeginSCEUA\nBudget 50\nUseInitialPoint yes\nEndSCEUA\n", "./trial.sh",
       true, std::nullopt},
      {"long model command", "DDS", dds, long_exe, true, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    prepare(dir / "real", c);
    prepare(dir / "standin", c);
    const Outcome real = run_in(test::real_ostrich(), dir / "real");
    const Outcome standin = run_in(test::ostrich_standin::program(), dir / "standin");
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(real.run.timed_out);
    ASSERT_FALSE(standin.run.timed_out);
    EXPECT_EQ(standin.run.exit_code, real.run.exit_code);
    EXPECT_EQ(standin.run.signal, real.run.signal);
    EXPECT_EQ(standin.errors, real.errors);
    EXPECT_EQ(says(standin.run, "|ostIn.txt|"), says(real.run, "|ostIn.txt|"));
    EXPECT_EQ(says(standin.run, "Missing token BeginFilePairs"), says(real.run, "Missing token BeginFilePairs"));
    if (c.requests) {
      EXPECT_EQ(real.sets.size(), *c.requests);
      EXPECT_EQ(standin.sets.size(), *c.requests);
    }
    if (!real.sets.empty() && !standin.sets.empty()) {
      EXPECT_EQ(standin.sets.front(), real.sets.front());  // exact, or near the start as the real one is
      EXPECT_TRUE(thirteen_digit_lines(standin.sets.back())) << standin.sets.back();
      EXPECT_TRUE(thirteen_digit_lines(real.sets.back())) << real.sets.back();
      // Each search ends by asking for its best set once more.
      if (c.answers) {
        EXPECT_NE(std::find(standin.sets.begin(), standin.sets.end() - 1, standin.sets.back()), standin.sets.end() - 1);
      }
    }
    if (c.program.empty() || c.program == "broken" || c.exe != "./trial.sh") {
      EXPECT_EQ(standin.files, real.files);
    }
    EXPECT_EQ(standin.version_line.substr(0, 17), real.version_line.substr(0, 17));
  }
}

}  // namespace
}  // namespace qm
