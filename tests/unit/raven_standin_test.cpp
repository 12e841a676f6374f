// The Raven stand-in against what the real Raven 4.12 wrote for the same
// models (fixtures/raven): file layouts, messages of the recorded faults and
// the test modes the run, calibration and scenario tests rely on.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raven_standin.hpp"
#include "services/results.hpp"
#include "services/results/tb0.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace qm::test;

namespace {

// Reads in binary, so carriage returns and bytes such as 0xFF reach the comparisons unchanged. A
// file that cannot be opened gives an empty string, not an error, so a test that must tell a
// missing file from an empty one has to check fs::exists itself.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Drops every carriage return, so CRLF and LF files give the same lines: "a\r\nb" becomes {"a",
// "b"}. A final line feed adds no empty line, but a blank line before it counts: "a\n\n" becomes
// {"a", ""}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  // Keeps a last line that has no line feed, which matters to callers that look at back().
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Gives one field more than there are separators and knows nothing of quotes. A trailing comma
// therefore yields an empty last field: "0,---,0," has four fields, the last one "". The layout
// checks rely on this to notice a lost trailing column.
std::vector<std::string> split(const std::string& line, char sep = ',') {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// Changes the first match only. The text must match byte for byte, including runs of blanks, so an
// edit to a fixture can break a caller. A missing match fails the test and leaves the file alone,
// so a fault that was never planted shows up here. The ASSERT returns from this helper only; the
// calling test carries on.
void replace_in(const fs::path& p, const std::string& from, const std::string& to) {
  std::string t = slurp(p);
  auto pos = t.find(from);
  ASSERT_NE(pos, std::string::npos) << from << " not in " << p;
  t.replace(pos, from.size(), to);
  write_text(p, t);
}
// Adds no separator of its own. Callers begin their text with a line feed so that the new command
// gets its own line even if the file ends without one.
void append_to(const fs::path& p, const std::string& text) { write_text(p, slurp(p) + text); }

struct Outcome {
  // Stays -1 if waitpid fails. That value does not decode as a normal exit, so exited_ok() is then
  // false.
  int status = -1;  // waitpid status
  std::string out, err;
  // False for a death by signal as well as for a non-zero exit code; tests that care which signal
  // it was decode `status` themselves.
  bool exited_ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs the stand-in in `cwd` with stdin at /dev/null; stdout/stderr to files.
Outcome run(const fs::path& cwd, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // The child opens these paths after its chdir, so `cwd` has to be absolute for parent and child
  // to mean the same files. Using files rather than pipes lets the parent simply wait: a child
  // with much output cannot block on a full pipe.
  const fs::path so = cwd / ".stdout", se = cwd / ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    // Failures in the child leave through _exit, which skips the exit handlers and buffered output
    // copied from the test process. Code 127 makes exited_ok() false.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int o = open(so.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(se.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // `argv` holds pointers into these strings, so `all` must be complete before the pointers are
    // taken and must live until execv.
    std::vector<std::string> all = {raven_standin::program().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome r;
  // The output files are read only after the child has ended, when their content is complete.
  waitpid(pid, &r.status, 0);
  r.out = slurp(so);
  r.err = slurp(se);
  // Both capture files lie in the model folder and are removed, so that a later look at that
  // folder finds just what the model run left there.
  fs::remove(so);
  fs::remove(se);
  return r;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own temporary folder
// with fresh copies of both models. Tests may edit, break or delete model files freely; the
// recorded results are read from the fixtures folder through real() and must not be written to.
class RavenStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_NEEDS_SHARED();
    copy_fixture("raven/models/Irondequoit", tmp / "Irondequoit");
    copy_fixture("raven/models/Salmon_GR4J", tmp / "Salmon_GR4J");
  }
  fs::path iron() const { return tmp / "Irondequoit"; }
  fs::path salmon() const { return tmp / "Salmon_GR4J"; }
  static fs::path real(const std::string& rel) { return fixtures_dir() / "raven" / rel; }
  // Root of everything a test writes. iron(), salmon() and the folders of the fault cases all lie
  // under it.
  TempDir tmp;
};

// Column `k` of every line after the header.
std::vector<std::string> column(const std::string& csv, size_t k) {
  std::vector<std::string> out;
  auto ls = lines_of(csv);
  // Starts at 1 to skip the header, so entry 0 of the result is the file's first data row.
  for (size_t i = 1; i < ls.size(); ++i) {
    auto f = split(ls[i]);
    // A short row gets a marker instead of being skipped. Entries stay aligned with their rows,
    // and a missing field differs from one that is present but empty.
    out.push_back(k < f.size() ? f[k] : "<missing>");
  }
  return out;
}

// The same header, row count, field count per row, and identical time, date,
// hour, precipitation and observed columns.
void expect_same_layout(const std::string& mine, const std::string& theirs, std::vector<size_t> same_columns) {
  auto a = lines_of(mine), b = lines_of(theirs);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a[0], b[0]);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(split(a[i]).size(), split(b[i]).size()) << "line " << i << ": " << a[i];
  }
  for (size_t k : same_columns) EXPECT_EQ(column(mine, k), column(theirs, k)) << "column " << k;
}

// The precipitation column agrees to Raven's printed precision.
void expect_same_precip(const std::string& mine, const std::string& theirs) {
  // Field 3 is precipitation, after time, date and hour.
  auto a = column(mine, 3), b = column(theirs, 3);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // Row 0 holds "---" in place of a number, on which std::stod would throw, so such rows are
    // compared as text.
    if (a[i] == "---" || b[i] == "---") {
      EXPECT_EQ(a[i], b[i]);
      continue;
    }
    const double x = std::stod(a[i]), y = std::stod(b[i]);
    // The tolerance is absolute up to 1 and relative above it: 0.00002 for a recorded 0.5, 0.0008
    // for a recorded 40.
    ASSERT_NEAR(x, y, 2e-5 * std::max(1.0, std::fabs(y))) << "row " << i;
  }
}

TEST_F(RavenStandin, WritesIrondequoitOutputsInRavenLayouts) {
  auto r = run(iron(), {"Irondequoit", "-o", "out"});
  EXPECT_TRUE(r.exited_ok());
  const fs::path out = iron() / "out";
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
  // The whole set is compared, so an unexpected extra file fails the test just as a missing one
  // does. A set also makes the order of the directory listing irrelevant.
  EXPECT_EQ(names, (std::set<std::string>{"Raven_errors.txt", "run1_Hydrographs.csv", "run1_WatershedStorage.csv",
                                          "run1_solution.rvc"}));
  EXPECT_EQ(slurp(out / "Raven_errors.txt"), slurp(real("outputs/Irondequoit/Raven_errors.txt")));
  EXPECT_EQ(r.err, slurp(real("outputs/Irondequoit/stderr.txt")));
  // Fields 0, 1, 2 and 5 are time, date, hour and observed flow. Field 4, the simulated flow, is
  // left out because it need not equal the recorded one.
  expect_same_layout(slurp(out / "run1_Hydrographs.csv"), slurp(real("outputs/Irondequoit/run1_Hydrographs.csv")),
                     {0, 1, 2, 5});
  expect_same_precip(slurp(out / "run1_Hydrographs.csv"), slurp(real("outputs/Irondequoit/run1_Hydrographs.csv")));
  expect_same_layout(slurp(out / "run1_WatershedStorage.csv"),
                     slurp(real("outputs/Irondequoit/run1_WatershedStorage.csv")), {0, 1, 2});
  // The real stdout's lines other than timings and folders come out the same.
  auto mine = lines_of(r.out), theirs = lines_of(slurp(real("outputs/Irondequoit/stdout.txt")));
  // at() throws if either output has fewer than 26 lines, which fails the test instead of reading
  // past the end.
  for (size_t i = 0; i < 26; ++i) EXPECT_EQ(mine.at(i), theirs.at(i));
  EXPECT_NE(r.out.find("...Raven Simulation Complete: run1\n"), std::string::npos);
  EXPECT_NE(mine.back().find(" HRU-time steps/second"), std::string::npos);
  // Row 0 as Raven writes it.
  EXPECT_EQ(lines_of(slurp(out / "run1_Hydrographs.csv")).at(1), "0,2000-01-01,00:00:00.00,---,0,");
}

TEST_F(RavenStandin, WritesSalmonOutputsDiagnosticsAndSilentStdout) {
  auto r = run(salmon(), {"raven-gr4j-salmon", "-o", "out"});
  EXPECT_TRUE(r.exited_ok());
  const fs::path out = salmon() / "out";
  EXPECT_EQ(slurp(out / "Raven_errors.txt"), slurp(real("outputs/Salmon_GR4J/Raven_errors.txt")));
  EXPECT_EQ(r.err, slurp(real("outputs/Salmon_GR4J/stderr.txt")));
  // The Salmon files carry no run name prefix, unlike the "run1_" of Irondequoit.
  expect_same_layout(slurp(out / "Hydrographs.csv"), slurp(real("outputs/Salmon_GR4J/Hydrographs.csv")), {0, 1, 2, 5});
  expect_same_precip(slurp(out / "Hydrographs.csv"), slurp(real("outputs/Salmon_GR4J/Hydrographs.csv")));
  expect_same_layout(slurp(out / "WatershedStorage.csv"), slurp(real("outputs/Salmon_GR4J/WatershedStorage.csv")),
                     {0, 1, 2});
  expect_same_layout(slurp(out / "ForcingFunctions.csv"), slurp(real("outputs/Salmon_GR4J/ForcingFunctions.csv")),
                     {0, 1, 2});
  auto diag = lines_of(slurp(out / "Diagnostics.csv"));
  auto real_diag = lines_of(slurp(real("outputs/Salmon_GR4J/Diagnostics.csv")));
  ASSERT_EQ(diag.size(), real_diag.size());
  EXPECT_EQ(diag[0], real_diag[0]);
  // Only the first two fields must equal the recording. The scores depend on the simulated flow
  // and are checked against the hydrograph in the next test. The empty last field shows that the
  // row ends in a comma.
  auto f = split(diag[1]), rf = split(real_diag[1]);
  ASSERT_EQ(f.size(), rf.size());
  EXPECT_EQ(f[0], rf[0]);
  EXPECT_EQ(f[1], rf[1]);
  EXPECT_EQ(f.back(), "");
  // :SilentMode: the banner and the speed line only.
  auto so = lines_of(r.out), rso = lines_of(slurp(real("outputs/Salmon_GR4J/stdout.txt")));
  ASSERT_EQ(so.size(), rso.size());
  // Stops before the last line, the speed, which differs from run to run. Writing the bound as i +
  // 1 also keeps it right for an empty list, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < so.size(); ++i) EXPECT_EQ(so[i], rso[i]);
}

// NSE and RMSE of Diagnostics.csv agree with the hydrograph columns, and
// weights of 0 drop steps.
TEST_F(RavenStandin, DiagnosticsScoreTheHydrographAndHonourWeights) {
  auto score = [&](const fs::path& out, const std::vector<double>* weights) {
    auto ls = lines_of(slurp(out / "Hydrographs.csv"));
    double so = 0, n = 0;
    std::vector<std::pair<double, double>> pairs;
    for (size_t i = 2; i < ls.size(); ++i) {
      auto f = split(ls[i]);
      // An empty observed field is a gap in the observations. It has to be skipped before
      // std::stod, which throws on an empty string.
      if (f[5].empty()) continue;
      // Row i - 1 takes the weight dated at its own time (Raven's rule); the
      // row after the last weight keeps the last one.
      if (weights && (*weights)[std::min(i - 1, weights->size() - 1)] == 0) continue;
      // Pairs are stored as observed, then simulated.
      pairs.emplace_back(std::stod(f[5]), std::stod(f[4]));
      so += pairs.back().first;
      n += 1;
    }
    // NSE is 1 - sse / sst and RMSE is sqrt(sse / n). Observed 1, 2, 3 against simulated 1, 2, 4
    // gives a mean of 2, sse 1 and sst 2, so NSE is 0.5 and RMSE about 0.577. The mean covers the
    // kept steps only, so it has to be taken after the filtering.
    double mo = so / n, sse = 0, sst = 0;
    for (auto& [o, s] : pairs) {
      sse += (s - o) * (s - o);
      sst += (o - mo) * (o - mo);
    }
    return std::pair{1 - sse / sst, std::sqrt(sse / n)};
  };
  auto diag = [&](const fs::path& out) {
    // Fields 2 and 3 of the first data row are NSE and RMSE, in the order in which score() returns
    // them.
    auto f = split(lines_of(slurp(out / "Diagnostics.csv")).at(1));
    return std::pair{std::stod(f.at(2)), std::stod(f.at(3))};
  };
  run(salmon(), {"raven-gr4j-salmon", "-o", "out"});
  auto [nse, rmse] = score(salmon() / "out", nullptr);
  auto [dn, dr] = diag(salmon() / "out");
  // The files hold rounded numbers, so exact equality is out of reach. NSE gets an absolute
  // margin, RMSE one relative to its size because it carries the unit of flow.
  EXPECT_NEAR(dn, nse, 1e-4);
  EXPECT_NEAR(dr, rmse, 1e-3 * rmse);

  // Weights: 0 for the first 10,000 days, 1 after.
  std::string w = ":ObservationWeights HYDROGRAPH 1\n 1954-01-01  0:00:00   1  20819\n";
  std::vector<double> weights;
  // The file text and the vector are built in the same loop so that they cannot drift apart. The
  // count of 20819 here must equal the one in the block's second line.
  for (int i = 0; i < 20819; ++i) {
    weights.push_back(i < 10000 ? 0 : 1);
    w += i < 10000 ? "0\n" : "1\n";
  }
  w += ":EndObservationWeights\n";
  append_to(salmon() / "raven-gr4j-salmon.rvt", "\n" + w);
  run(salmon(), {"raven-gr4j-salmon", "-o", "out2"});
  auto [wn, wr] = score(salmon() / "out2", &weights);
  auto [dwn, dwr] = diag(salmon() / "out2");
  EXPECT_NEAR(dwn, wn, 1e-4);
  EXPECT_NEAR(dwr, wr, 1e-3 * wr);
  // Guards against a test that passes because the weights were ignored: the score must move
  // noticeably once the first 10,000 days are dropped.
  EXPECT_GT(std::fabs(dwn - dn), 1e-3);
}

TEST_F(RavenStandin, ParameterChangesChangeTheFit) {
  // Three runs into separate folders: "a" with the original parameter, "b" and "c" with the
  // changed one. a against b shows that the parameter matters, b against c that nothing else
  // varies between runs.
  run(salmon(), {"raven-gr4j-salmon", "-o", "a"});
  replace_in(salmon() / "raven-gr4j-salmon.rvp", "407.29", "150.0");
  run(salmon(), {"raven-gr4j-salmon", "-o", "b"});
  auto nse = [&](const char* d) { return split(lines_of(slurp(salmon() / d / "Diagnostics.csv")).at(1)).at(2); };
  // The scores are compared as printed text, so the change must be large enough to show in the
  // digits written.
  EXPECT_NE(nse("a"), nse("b"));
  EXPECT_NE(slurp(salmon() / "a" / "Hydrographs.csv"), slurp(salmon() / "b" / "Hydrographs.csv"));
  // Deterministic.
  run(salmon(), {"raven-gr4j-salmon", "-o", "c"});
  EXPECT_EQ(slurp(salmon() / "b" / "Hydrographs.csv"), slurp(salmon() / "c" / "Hydrographs.csv"));
}

// A model written like the application's starter files (two-layer soil, linear
// percolation and baseflow, inline forcing): runs, and its baseflow coefficient matters.
TEST_F(RavenStandin, RunsAStarterStyleModelWhoseParametersMatter) {
  const fs::path m = tmp / "starter";
  write_text(m / "model.rvi",
             ":FileType          rvi ASCII Raven 3.7\n:SoilModel         SOIL_TWO_LAYER\n:Evaporation       PET_OUDIN\n"
             ":Routing           ROUTE_NONE\n:CatchmentRoute    ROUTE_DUMP\n:RainSnowFraction  RAINSNOW_HBV\n"
             ":PotentialMeltMethod POTMELT_DEGREE_DAY\n:Method           ORDERED_SERIES\n:Calendar          GREGORIAN\n"
             ":RunName           model_run\n:EvaluationMetrics NASH_SUTCLIFFE RMSE\n:SilentMode\n"
             ":StartDate         2000-01-01 00:00:00\n:Duration          10\n:TimeStep          1.0\n"
             ":HydrologicProcesses\n  :Precipitation   PRECIP_RAVEN      ATMOS_PRECIP    MULTIPLE\n"
             "  :SnowBalance     SNOBAL_SIMPLE_MELT SNOW            PONDED_WATER\n"
             "  :Infiltration    INF_HBV           PONDED_WATER    MULTIPLE\n"
             "  :Percolation     PERC_LINEAR       SOIL[0]         SOIL[1]\n"
             "  :Baseflow        BASE_LINEAR       SOIL[1]         SURFACE_WATER\n"
             "  :Overflow        OVERFLOW_RAVEN    SOIL[0]         SURFACE_WATER\n:EndHydrologicProcesses\n\n:End\n");
  write_text(
      m / "model.rvp",
      ":SoilClasses\n  :Attributes,\n  :Units,\n  TOPSOIL,\n  SUBSOIL,\n:EndSoilClasses\n:SoilParameterList\n"
      "  :Parameters,        POROSITY,  FIELD_CAPACITY,  SAT_WILT,  HBV_BETA,  MAX_PERC_RATE,  PERC_COEFF,  "
      "BASEFLOW_COEFF\n  :Units, none, none, none, none, mm/d, 1/d, 1/d\n"
      "  TOPSOIL,           0.45,       0.35,            0.15,      2.0,       5.0,            0.05,        -\n"
      "  SUBSOIL,           0.40,       0.30,            0.10,      -,         -,              0.02,        0.05\n"
      ":EndSoilParameterList\n:SoilProfiles\n  DEFAULT_P, 2, TOPSOIL, 0.5, SUBSOIL, 2.0\n:EndSoilProfiles\n"
      ":VegetationClasses\n  :Attributes, MAX_HT, MAX_LAI, MAX_LEAF_COND\n  :Units, m, none, mm_per_s\n"
      "  FOREST, 25, 5.0, 5.3\n:EndVegetationClasses\n:VegetationParameterList\n"
      "  :Parameters, RAIN_ICEPT_PCT, SNOW_ICEPT_PCT\n  :Units, none, none\n  FOREST, 0.10, 0.10\n"
      ":EndVegetationParameterList\n:LandUseClasses\n  :Attributes, IMPERM, FOREST_COV\n  :Units, frac, frac\n"
      "  FOREST, 0.00, 1.00\n:EndLandUseClasses\n:LandUseParameterList\n  :Parameters, MELT_FACTOR\n"
      "  :Units, mm/d/K\n  [DEFAULT], 3.0\n:EndLandUseParameterList\n:GlobalParameter RAINSNOW_TEMP 0.0\n:End\n");
  write_text(
      m / "model.rvh",
      ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n  :Units none none none km none\n"
      "  1, Sub1, -1, DEFAULT, 50.0, 1\n:EndSubBasins\n:HRUs\n  :Attributes AREA ELEVATION LATITUDE LONGITUDE "
      "BASIN_ID LAND_USE_CLASS VEG_CLASS SOIL_PROFILE AQUIFER_PROFILE TERRAIN_CLASS SLOPE ASPECT\n"
      "  :Units km2 m deg deg none none none none none none deg deg\n"
      "  1, 100.0, 500.0, 45.0, -75.0, 1, FOREST, FOREST, DEFAULT_P, [NONE], [NONE], 5.0, 0.0\n"
      "  2, 50.0, 550.0, 45.1, -74.9, 1, FOREST, FOREST, DEFAULT_P, [NONE], [NONE], 10.0, 90.0\n:EndHRUs\n:End\n");
  // The forcing block announces 10 daily records from 2000-01-01, matching the model's :Duration
  // of 10 and :TimeStep of 1.0. Changing one of these means changing the loops below too.
  std::string rvt =
      ":Gauge\n  :Latitude 45.0\n  :Longitude -75.0\n  :Elevation 500.0\n  :MultiData\n"
      "    2000-01-01 00:00:00 1.0 10\n    :Parameters PRECIP TEMP_MAX TEMP_MIN\n    :Units mm/d deg_C deg_C\n";
  // Precipitation cycles through 3, 4 and 5 mm/d, so there is water in the soil for percolation
  // and baseflow to move.
  for (int i = 0; i < 10; ++i) rvt += "    " + std::to_string(3 + i % 3) + ".0 6.0 -0.5\n";
  rvt += "  :EndMultiData\n:EndGauge\n:ObservationData HYDROGRAPH 1 m3/s\n2000-01-01 00:00:00 1.0 10\n";
  // Observed flows rise from 1.0 to 1.9 in ten steps. They vary because NSE divides by their
  // spread about the mean, which would be zero for a constant series.
  for (int i = 0; i < 10; ++i) rvt += std::to_string(1.0 + 0.1 * i) + "\n";
  rvt += ":EndObservationData\n:End\n";
  write_text(m / "model.rvt", rvt);
  write_text(m / "model.rvc",
             ":UniformInitialConditions SOIL[0] 50.0\n:UniformInitialConditions SOIL[1] 100.0\n:End\n");

  auto r = run(m, {"model", "-o", "out"});
  auto errors = lines_of(slurp(m / "out" / "Raven_errors.txt"));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "SIMULATION COMPLETE :)");
  // No warnings but the two the real Raven gives for :Calendar GREGORIAN with observations.
  for (auto& l : errors)
    if (l.rfind("WARNING", 0) == 0) EXPECT_NE(l.find("if a non-standard calendar is used"), std::string::npos) << l;
  // The loop above accepts any number of warnings of the known kind; this pins the number at two,
  // so a lost warning is noticed too.
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(), [](auto& l) { return l.rfind("WARNING", 0) == 0; }), 2);
  auto h = lines_of(slurp(m / "out" / "model_run_Hydrographs.csv"));
  // Header, the row at time zero and one row for each of the 10 days.
  ASSERT_EQ(h.size(), 12u);
  EXPECT_EQ(h[0], "time,date,hour,precip [mm/day],Sub1 [m3/s],Sub1 (observed) [m3/s]");
  EXPECT_TRUE(fs::exists(m / "out" / "model_run_Diagnostics.csv"));
  // Must be read before the second run, which writes to the same folder.
  const std::string before = slurp(m / "out" / "model_run_Hydrographs.csv");
  // The blanks in the pattern pick out the SUBSOIL row, where PERC_COEFF 0.02 stands before
  // BASEFLOW_COEFF 0.05. SUBSOIL is SOIL[1], the layer that BASE_LINEAR drains to the river, so
  // the change must reach the hydrograph.
  replace_in(m / "model.rvp", "0.02,        0.05", "0.02,        0.30");
  run(m, {"model", "-o", "out"});
  EXPECT_NE(slurp(m / "out" / "model_run_Hydrographs.csv"), before);
}

TEST_F(RavenStandin, RunNameOutputSwitchesAndVersion) {
  // -r overrides :RunName.
  run(iron(), {"Irondequoit", "-o", "out", "-r", "other"});
  EXPECT_TRUE(fs::exists(iron() / "out" / "other_Hydrographs.csv"));
  EXPECT_FALSE(fs::exists(iron() / "out" / "run1_Hydrographs.csv"));

  // :WriteEnsimFormat: hydrographs as .tb0 only.
  append_to(iron() / "Irondequoit.rvi", "\n:WriteEnsimFormat\n");
  // Run without -r, so the name falls back to the run1 of the model file. The command appended
  // above stays in the .rvi for the rest of this test.
  run(iron(), {"Irondequoit", "-o", "ensim"});
  EXPECT_TRUE(fs::exists(iron() / "ensim" / "run1_Hydrographs.tb0"));
  EXPECT_FALSE(fs::exists(iron() / "ensim" / "run1_Hydrographs.csv"));
  EXPECT_NE(slurp(iron() / "ensim" / "run1_Hydrographs.tb0").find(":EndHeader"), std::string::npos);
  {
    // The table reads as the CSV of the same run, as the real Raven's does.
    auto model = qm::results::HydrographModel::read(iron(), "Irondequoit");
    // The model is passed for the .tb0 but not for the CSV. Both files come from the same
    // unchanged parameters, so the series must agree in order, name, role, times and values.
    auto tb0 = qm::results::read_hydrograph_file(iron() / "ensim" / "run1_Hydrographs.tb0", &model);
    auto csv = qm::results::read_hydrograph_file(iron() / "out" / "other_Hydrographs.csv");
    ASSERT_EQ(tb0.size(), csv.size());
    for (std::size_t i = 0; i < csv.size(); ++i) {
      EXPECT_EQ(tb0[i].variable, csv[i].variable);
      EXPECT_EQ(tb0[i].role, csv[i].role);
      EXPECT_EQ(tb0[i].times(), csv[i].times());
      ASSERT_EQ(tb0[i].values.size(), csv[i].values.size());
      // NaN compares unequal even to itself, so steps that are NaN in the CSV are skipped rather
      // than compared.
      for (std::size_t k = 0; k < csv[i].values.size(); ++k)
        if (!std::isnan(csv[i].values[k])) EXPECT_EQ(tb0[i].values[k], csv[i].values[k]) << csv[i].variable << k;
    }
  }

  // :SuppressOutput: no hydrographs, Diagnostics.csv still written.
  append_to(salmon() / "raven-gr4j-salmon.rvi", "\n:SuppressOutput\n");
  run(salmon(), {"raven-gr4j-salmon", "-o", "quiet"});
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(salmon() / "quiet")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"Raven_errors.txt", "Diagnostics.csv"}));

  for (const char* flag : {"-v", "--version"}) {
    auto v = run(iron(), {flag});
    EXPECT_EQ(v.out, "4.12\n");
    EXPECT_TRUE(v.exited_ok());
  }
  // The reported version can be set through the environment, which lets a test pose as a Raven
  // build with other features.
  EXPECT_EQ(run(iron(), {"-v"}, {{raven_standin::kVersionEnv, "4.12 w/ netCDF"}}).out, "4.12 w/ netCDF\n");
}

// Each fault of fixtures/raven/failures, made again on a copy of Irondequoit.
struct FaultCase {
  // Serves twice: as the folder of the recording under failures/ and as the name of the working
  // copy, so it must match the fixture folder exactly.
  const char* name;
  // Plants the fault in the case's own copy of the model; it is empty where the fault lies in the
  // arguments.
  std::function<void(const fs::path&)> make;
  // When there are more than two, the third is taken as the output folder, so "-o" has to stay in
  // second place.
  std::vector<std::string> args;
  // True where the recorded run got through to its results despite the fault. Both CSV files are
  // then expected, otherwise neither.
  bool writes_csv;
};

TEST_F(RavenStandin, ReproducesEveryRecordedFault) {
  const std::string rvi = "Irondequoit.rvi", rvp = "Irondequoit.rvp", rvh = "Irondequoit.rvh";
  const std::vector<std::string> std_args = {"Irondequoit", "-o", "out"};
  std::vector<FaultCase> cases = {
      {"F01_rvi_unknown_command", [&](auto& d) { append_to(d / rvi, "\n:NotARealCommand 1\n"); }, std_args, true},
      {"F02_rvi_bad_enum", [&](auto& d) { replace_in(d / rvi, "ROUTE_NONE", "ROUTE_NOT_A_METHOD"); }, std_args, false},
      {"F03_rvi_bad_date", [&](auto& d) { replace_in(d / rvi, "2000-01-01 00:00:00", "2000-13-45 00:00:00"); },
       std_args, false},
      {"F04_rvi_missing_end_block", [&](auto& d) { replace_in(d / rvi, ":EndHydrologicProcesses", "#"); }, std_args,
       true},
      {"F05_rvi_bad_process_alg", [&](auto& d) { replace_in(d / rvi, "INF_GR4J", "INF_NOT_REAL"); }, std_args, false},
      // A stray word before :SoilModel: Raven has no model yet, reports it on stderr and carries on.
      {"F06_rvi_garbage_line",
       [&](auto& d) { replace_in(d / rvi, ":SoilModel", "this line is garbage\r\n:SoilModel"); }, std_args, true},
      {"F07_rvi_bad_number", [&](auto& d) { replace_in(d / rvi, ":Duration            366", ":Duration  x366"); },
       std_args, false},
      {"F08_rvt_missing", [&](auto& d) { fs::remove(d / "Irondequoit.rvt"); }, std_args, false},
      {"F09_rvt_redirect_target_missing", [&](auto& d) { fs::remove(d / "IrondequoitGauge.rvt"); }, std_args, false},
      {"F10_rvt_obs_missing", [&](auto& d) { fs::remove(d / "IrondequoitObserved.rvt"); }, std_args, false},
      {"F11_rvp_missing_param_GR4J_X4",
       [&](auto& d) {
         // The name and its value have to go together. Removing GR4J_X4 from the header alone
         // would leave two values for one parameter and plant a different fault; afterwards 7.73
         // still belongs to MELT_FACTOR.
         replace_in(d / rvp, ":Parameters, GR4J_X4, MELT_FACTOR", ":Parameters, MELT_FACTOR");
         replace_in(d / rvp, "[DEFAULT],    2.09,        7.73", "[DEFAULT],    7.73");
       },
       std_args, false},
      {"F12_rvp_missing_file", [&](auto& d) { fs::remove(d / rvp); }, std_args, false},
      {"F13_rvh_missing_file", [&](auto& d) { fs::remove(d / rvh); }, std_args, false},
      {"F14_rvc_missing_file", [&](auto& d) { fs::remove(d / "Irondequoit.rvc"); }, std_args, false},
      {"F15_rvp_bad_number", [&](auto& d) { replace_in(d / rvp, "19.7", "19.7q"); }, std_args, true},
      {"F16_rvh_bad_soilprofile", [&](auto& d) { replace_in(d / rvh, "DEFAULT_P", "NO_SUCH_PROFILE"); }, std_args,
       false},
      {"F17_rvh_bad_basin_id", [&](auto& d) { replace_in(d / rvh, "-81.0,        1,", "-81.0,        7,"); }, std_args,
       false},
      {"F18_forcing_too_short", [&](auto& d) { replace_in(d / rvi, ":Duration            366", ":Duration 6000"); },
       std_args, false},
      {"F19_rvi_wrong_stem", [](auto&) {}, {"NoSuchModel", "-o", "out"}, false},
      {"F20_no_arguments", [](auto&) {}, {}, false},
      {"F21_outdir_parent_missing", [](auto&) {}, {"Irondequoit", "-o", "missing/out"}, false},
      {"F22_rvp_unknown_param", [&](auto& d) { replace_in(d / rvp, "MELT_FACTOR", "MELT_FACTORZ"); }, std_args, true},
      {"F23_endpause_blocks_on_stdin", [&](auto& d) { append_to(d / rvi, "\n:EndPause\n"); }, std_args, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = tmp / c.name;
    // A new copy for each case, so that faults do not pile up from one case to the next.
    copy_fixture("raven/models/Irondequoit", d);
    c.make(d);
    auto r = run(d, c.args);
    // Even the fatal faults end with exit code 0, so the exit code says nothing about success.
    // Callers have to judge a run by Raven_errors.txt and the files it wrote.
    EXPECT_TRUE(r.exited_ok());
    const fs::path expect = real(std::string("failures/") + c.name);
    EXPECT_EQ(r.err, slurp(expect / "stderr.txt"));
    // Without -o, as in the case with no arguments, Raven_errors.txt is looked for in the model
    // folder itself.
    const fs::path errors_file = (c.args.size() > 2 ? d / c.args[2] : d) / "Raven_errors.txt";
    // Where the recording has no Raven_errors.txt there is nothing to compare. For the missing
    // parent folder the test instead checks that the run did not create it.
    if (fs::exists(expect / "Raven_errors.txt")) {
      EXPECT_EQ(slurp(errors_file), slurp(expect / "Raven_errors.txt"));
    } else if (std::string(c.name) == "F21_outdir_parent_missing") {
      EXPECT_FALSE(fs::exists(d / "missing"));
    }
    EXPECT_EQ(fs::exists(d / "out" / "run1_Hydrographs.csv"), c.writes_csv);
    EXPECT_EQ(fs::exists(d / "out" / "run1_WatershedStorage.csv"), c.writes_csv);
    // The last stdout line, where it is not a timing.
    auto want = lines_of(slurp(expect / "stdout.txt"));
    auto got = lines_of(r.out);
    ASSERT_FALSE(got.empty());
    // A speed line differs from run to run, so only its presence is checked; any other last line
    // must match word for word. An empty recorded stdout asks for no more than some output.
    if (!want.empty() && want.back().find("HRU-time steps/second") == std::string::npos) {
      EXPECT_EQ(got.back(), want.back());
    } else if (!want.empty()) {
      EXPECT_NE(got.back().find("HRU-time steps/second"), std::string::npos);
    }
  }
}

// A second run into the same folder replaces Raven_errors.txt but leaves the older hydrograph in
// place. The presence of a CSV therefore does not prove that the latest run succeeded.
TEST_F(RavenStandin, FailedRunLeavesEarlierOutputsAlone) {
  run(iron(), {"Irondequoit", "-o", "out"});
  const std::string before = slurp(iron() / "out" / "run1_Hydrographs.csv");
  fs::remove(iron() / "Irondequoit.rvc");
  run(iron(), {"Irondequoit", "-o", "out"});
  EXPECT_EQ(slurp(iron() / "out" / "run1_Hydrographs.csv"), before);
  EXPECT_EQ(lines_of(slurp(iron() / "out" / "Raven_errors.txt")).back(), "ERROR    : Cannot find or read .rvc file");
}

// ------------------------------------------------------------------ modes

TEST_F(RavenStandin, ErrorModesFromEnvironmentAndControlFile) {
  // The message given in the environment must come out in both places where a real fault would:
  // the last line of Raven_errors.txt and the block on stderr.
  auto r = run(iron(), {"Irondequoit", "-o", "out"},
               {{raven_standin::kModeEnv, raven_standin::mode::kModelError}, {raven_standin::kErrorEnv, "boom"}});
  EXPECT_TRUE(r.exited_ok());
  EXPECT_EQ(lines_of(slurp(iron() / "out" / "Raven_errors.txt")).back(), "ERROR    : boom");
  EXPECT_NE(r.err.find("Exiting Gracefully: boom\nError Type: Bad input data\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(iron() / "out" / "run1_Hydrographs.csv"));

  // The control file wins over the environment.
  write_text(iron() / raven_standin::kControlFile, R"({"mode": "early_exit"})");
  // The environment still asks for a model error. An early exit, with the same stderr as a wrong
  // model name, shows that the control file in the working folder was the one obeyed.
  r = run(iron(), {"Irondequoit", "-o", "out2"}, {{raven_standin::kModeEnv, raven_standin::mode::kModelError}});
  EXPECT_EQ(r.err, slurp(real("failures/F19_rvi_wrong_stem/stderr.txt")));
  EXPECT_EQ(lines_of(slurp(iron() / "out2" / "Raven_errors.txt")).size(), 2u);
}

TEST_F(RavenStandin, NoisyModesKeepTheRunGoing) {
  // Modes can be combined with commas. These two add output to a run that still completes, which
  // is why the last line of Raven_errors.txt must report success.
  auto r = run(iron(), {"Irondequoit", "-o", "out"},
               {{raven_standin::kModeEnv, "many_lines,non_utf8"}, {raven_standin::kLinesEnv, "3000"}});
  EXPECT_NE(r.out.find("stand-in output line 3000 of 3000\n"), std::string::npos);
  // The byte 0xFF cannot occur in valid UTF-8, so finding it shows that the raw bytes came through
  // on both streams.
  EXPECT_NE(r.out.find('\xff'), std::string::npos);
  EXPECT_NE(r.err.find('\xff'), std::string::npos);
  EXPECT_EQ(lines_of(slurp(iron() / "out" / "Raven_errors.txt")).back(), "SIMULATION COMPLETE :)");

  r = run(
      iron(), {"Irondequoit", "-o", "out"},
      {{raven_standin::kModeEnv, "slow_lines"}, {raven_standin::kLinesEnv, "3"}, {raven_standin::kLineDelayEnv, "1"}});
  EXPECT_NE(r.out.find("stand-in slow line 3 of 3\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(iron() / "out" / "run1_Hydrographs.csv"));
}

TEST_F(RavenStandin, DiesBySignal) {
  // With no signal named, the mode falls back to SIGSEGV; the second run names SIGABRT by number.
  // The raw wait status is needed here because exited_ok() cannot tell one signal from another.
  auto r = run(iron(), {"Irondequoit", "-o", "out"}, {{raven_standin::kModeEnv, "signal"}});
  ASSERT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
  r = run(iron(), {"Irondequoit", "-o", "out"},
          {{raven_standin::kModeEnv, "signal"}, {raven_standin::kSignalEnv, std::to_string(SIGABRT)}});
  ASSERT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
}

// Starts the stand-in with stdout on a pipe; returns the pid and the read end.
std::pair<pid_t, int> spawn_piped(const fs::path& cwd, const std::vector<std::pair<std::string, std::string>>& env) {
  int fds[2];
  // Returns without waiting for the child, so the caller must reap the pid and close the
  // descriptor. A failed pipe or fork gives a pid of -1, which callers check before they use or
  // signal it.
  if (pipe(fds) != 0) return {-1, -1};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // Both output streams share one pipe, so the reader sees them as a single text.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    // The originals are closed once they are duplicated. Otherwise the program would keep extra
    // copies of the pipe open, and its end of file would not depend on stdout and stderr alone.
    close(fds[0]);
    close(fds[1]);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::string prog = raven_standin::program().string();
    // The argument list is variadic, so the terminating null needs the cast to be passed as a
    // pointer.
    execl(prog.c_str(), prog.c_str(), "Irondequoit", "-o", "out", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its copy of the write end, or read_until would never reach end of
  // file, even after every other holder has gone.
  close(fds[1]);
  return {pid, fds[0]};
}

std::string read_until(int fd, const std::string& marker) {
  std::string got;
  char buf[4096];
  // Searches all text so far, so a marker split over two reads is still found. The result may run
  // on past the marker. There is no time limit: the call blocks until the marker, end of file or
  // an error.
  while (got.find(marker) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST_F(RavenStandin, HangsUntilKilledAndLogsInvocations) {
  const std::string log = (tmp / "invocations.jsonl").string();
  run(iron(), {"Irondequoit", "-o", "out"}, {{raven_standin::kLogEnv, log}});

  auto [pid, fd] = spawn_piped(iron(), {{raven_standin::kModeEnv, "hang"}, {raven_standin::kLogEnv, log}});
  ASSERT_GT(pid, 0);
  // Waiting for this line shows that the child is well into its run, so the check for a live
  // process below does not race with its start.
  EXPECT_NE(read_until(fd, "Generating Master Parameter List...\n").find("Generating"), std::string::npos);
  int status = 0;
  // With WNOHANG a return of 0 means that the child exists and has not ended; a finished child
  // would return its pid.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still running
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  close(fd);
  EXPECT_TRUE(WIFSIGNALED(status));

  auto lines = lines_of(slurp(log));
  // One JSON line per invocation, appended to the same file: the completed run first, then the one
  // that was killed.
  ASSERT_EQ(lines.size(), 2u);
  auto first = qm::json::parse(lines[0]), second = qm::json::parse(lines[1]);
  EXPECT_EQ(first["args"], qm::json::parse(R"(["Irondequoit","-o","out"])"));
  // Canonical because the temporary folder may be reached through a symbolic link, while a process
  // sees its working folder resolved.
  EXPECT_EQ(first["cwd"].get<std::string>(), fs::canonical(iron()).string());
  EXPECT_LE(first["start_ms"].get<long long>(), first["end_ms"].get<long long>());
  EXPECT_EQ(first["outcome"], "success");
  EXPECT_EQ(second["pid"].get<long>(), pid);
  // The entry of a killed run is there although it never finished: the pid is known, the end time
  // is null. This is how a reader of the log tells it from a completed run.
  EXPECT_TRUE(second["end_ms"].is_null());
  EXPECT_EQ(second["outcome"], "hang");
}

TEST_F(RavenStandin, GrandchildHoldsThePipesAfterTheRunEnds) {
  const std::string log = (tmp / "invocations.jsonl").string();
  auto [pid, fd] = spawn_piped(
      iron(),
      {{raven_standin::kModeEnv, "grandchild"}, {raven_standin::kHoldSecondsEnv, "60"}, {raven_standin::kLogEnv, log}});
  ASSERT_GT(pid, 0);
  int status = 0;
  // Returns as soon as the run itself ends, though the pipe is still open. That gap between
  // process end and end of file is what this mode exists to produce.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto entry = qm::json::parse(lines_of(slurp(log)).at(0));
  const pid_t grandchild = static_cast<pid_t>(entry["grandchild_pid"].get<long>());
  // Must hold before any kill below: a pid of 0 or less addresses whole process groups, including
  // the test's own, instead of one process.
  ASSERT_GT(grandchild, 0);
  // Signal 0 delivers nothing and only asks whether the process exists.
  EXPECT_EQ(kill(grandchild, 0), 0);  // alive, holding the write end
  // Has to come before the read, which would otherwise block for as long as the grandchild holds
  // the pipe, here set to 60 seconds. The test cannot wait for a process that is not its own
  // child, so end of file on the pipe stands in for that.
  kill(grandchild, SIGKILL);
  std::string all = read_until(fd, "\x01never");  // returns at end of file once the grandchild is gone
  close(fd);
  EXPECT_NE(all.find("HRU-time steps/second"), std::string::npos);  // the run itself completed
  EXPECT_TRUE(fs::exists(iron() / "out" / "run1_Hydrographs.csv"));
}

}  // namespace
