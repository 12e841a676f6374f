// Pre-run checks: required files, references, letter case, NetCDF and the
// period commands as Raven reads them.
#include <gtest/gtest.h>
#include <algorithm>

#include <chrono>
#include <thread>

#include "error.hpp"
#include "services/model_location.hpp"
#include "services/preflight.hpp"
#include "services/preflight/encoding.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
using test::write_text;

struct Model : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    write_text(dir / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 10\n");
    for (const char* ext : {"rvh", "rvp", "rvt", "rvc"}) write_text(dir / (std::string("m.") + ext), "");
  }
  preflight::PreflightReport check() { return preflight::run_preflight(dir.path(), "m", dir.path()); }
};

TEST_F(Model, CompleteModelPassesAndEmptyRvcIsFine) {
  auto r = check();
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.warnings.empty());
}

TEST_F(Model, MissingRvcIsOneErrorWithItsSuggestion) {
  fs::remove(dir / "m.rvc");
  auto r = check();
  ASSERT_EQ(r.errors.size(), 1u);
  Json j = preflight::preflight_issue_to_json(r.errors[0]);
  EXPECT_EQ(j["message"], "Raven needs m.rvc but it isn't in the model folder");
  EXPECT_EQ(j["file"], "m.rvc");
  EXPECT_TRUE(j["line"].is_null());
  EXPECT_EQ(j["suggestion"], "Add an initial conditions file. It may be empty apart from its header.");
  EXPECT_EQ(json::dump(j).substr(0, 12), R"({"severity":)");
}

TEST_F(Model, FilenameCommandsRedirectsAndLetterCase) {
  fs::create_directories(dir / "data");
  write_text(dir / "m.rvi", ":StartDate 2000-01-01 00:00:00\n\n\n\n\n\n:rvt_Filename data/Met.rvt\n:RVH_Filename\n");
  write_text(dir / "m.rvt", ":RedirectToFile Data/obs.rvt\n:RedirectToFile missing.rvt\n");
  write_text(dir / "data" / "obs.rvt", ":RedirectToFile data/sub.rvt # relative to the model folder\n");
  write_text(dir / "data" / "sub.rvt", ":GriddedForcing x\n:FileNameNC data/grid.nc\n");
  auto r = check();
  // data/Met.rvt is missing (named by the .rvi on line 7); missing.rvt and grid.nc too.
  std::vector<std::string> messages;
  for (const auto& e : r.errors) messages.push_back(e.message);
  ASSERT_EQ(r.errors.size(), 1u) << ::testing::PrintToString(messages);
  EXPECT_EQ(r.errors[0].message, "Raven needs data/Met.rvt but it isn't in the model folder");
  EXPECT_EQ(r.errors[0].file, "m.rvi");
  EXPECT_EQ(r.errors[0].line, 7u);

  // With the forcing file in place the scan goes on through the redirects.
  write_text(dir / "data" / "Met.rvt", ":RedirectToFile Data/obs.rvt\n:RedirectToFile missing.rvt\n");
  r = check();
  messages.clear();
  for (const auto& e : r.errors) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{":RedirectToFile missing.rvt \u2014 file not found",
                                                ":FileNameNC data/grid.nc \u2014 file not found"}));
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0].message,
            "Data/obs.rvt is named data on disk (letter case differs). This works here but fails on Linux.");
  EXPECT_EQ(r.warnings[1].category, "engine");
  EXPECT_EQ(r.warnings[1].file, "data/sub.rvt");
}

TEST_F(Model, ReferencesResolveAgainstTheModelFolderOnly) {
  fs::create_directories(dir / "data");
  write_text(dir / "m.rvt", ":RedirectToFile data/a.rvt\n");
  write_text(dir / "data" / "a.rvt", ":RedirectToFile b.rvt\n");  // Raven looks for <model>/b.rvt
  write_text(dir / "data" / "b.rvt", "");
  auto r = check();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, ":RedirectToFile b.rvt \u2014 file not found");
  EXPECT_EQ(r.errors[0].file, "data/a.rvt");
}

// Raven 4.12 follows redirects of the .rvt two levels deep and stops on a
// third (its ParseTimeSeriesFile): so does the check, at the line of the third.
TEST_F(Model, RedirectsNestTwoLevelsDeepAsRavenReadsThem) {
  const char* chain[] = {"m.rvt", "a.rvt", "b.rvt", "c.rvt", "d.rvt", "e.rvt"};
  for (int i = 0; i + 1 < 6; ++i) write_text(dir / chain[i], std::string(":RedirectToFile ") + chain[i + 1] + "\n");
  auto r = check();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].file, "b.rvt");
  EXPECT_EQ(r.errors[0].line, 1u);
  EXPECT_NE(r.errors[0].message.find("no more than two levels deep"), std::string::npos) << r.errors[0].message;
  write_text(dir / "b.rvt", ":Duration 3\n");  // two levels: read, and Raven runs
  EXPECT_TRUE(check().errors.empty());
  write_text(dir / "a.rvt", ":RedirectToFile m.rvt\n");  // a loop goes on until it is too deep
  r = check();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].file, "m.rvt");
}

TEST_F(Model, AForcingFileIsReadAgainWhenItChanges) {
  // Scans are kept for files that last changed more than two seconds ago, as
  // a forcing file usually has: these are left to settle first.
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto write_old = [&](const fs::path& p, const std::string& text) {
    write_text(p, text);
    fs::last_write_time(p, hour_ago);
  };
  write_old(dir / "m.rvt", ":RedirectToFile forcing.rvt\n");
  write_old(dir / "forcing.rvt", ":RedirectToFile a.rvt\n");
  write_text(dir / "a.rvt", "");
  write_text(dir / "b.rvt", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto targets = [&] {
    std::vector<std::string> messages;
    for (const auto& e : check().errors) messages.push_back(e.message);
    return messages;
  };
  EXPECT_TRUE(targets().empty());
  EXPECT_TRUE(targets().empty());  // the kept scan; the target is still looked for on disk
  fs::remove(dir / "a.rvt");
  EXPECT_EQ(targets(), (std::vector<std::string>{":RedirectToFile a.rvt \u2014 file not found"}));
  // Rewritten in place at the same size and with the same time: a new
  // change time still tells the versions apart.
  write_old(dir / "forcing.rvt", ":RedirectToFile b.rvt\n");
  EXPECT_TRUE(targets().empty());
  // Replaced by an atomic write (a new file), and a different size.
  fs::remove(dir / "forcing.rvt");
  write_old(dir / "forcing.rvt", ":RedirectToFile missing-one.rvt\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{":RedirectToFile missing-one.rvt \u2014 file not found"}));
}

// Each reference looked up entry by entry: exact names directly, a case
// variant only where the exact name is missing, in a folder crowded with
// other files.
TEST_F(Model, ReferencesFoundExactlyOrByTheirCaseVariant) {
  fs::create_directories(dir / "Forcing" / "daily");
  fs::create_directories(dir / "obs");
  for (int i = 0; i < 300; ++i) write_text(dir / ("other-" + std::to_string(i) + ".txt"), "");
  write_text(dir / "Forcing" / "daily" / "Met.rvt", "");
  write_text(dir / "obs" / "123.rvt", "");
  write_text(dir / "obs" / "\xE6\xB5\x81\xE9\x87\x8F.rvt", "");  // 流量.rvt
  write_text(dir / "obs" / "Gauge.rvt", "");
  write_text(dir / "obs" / "gauge.RVT", "");  // two names that differ in case only
  fs::create_symlink("nowhere.rvt", dir / "obs" / "dangling.rvt");
  fs::create_symlink("obs", dir / "linked");
  using Kind = preflight::ReferenceLookup::Kind;
  struct Case {
    const char* reference;
    Kind kind;
    const char* path;  // below the model folder
    const char* on_disk;
  };
  const Case cases[] = {
      {"Forcing/daily/Met.rvt", Kind::Found, "Forcing/daily/Met.rvt", ""},
      {"./Forcing//daily/./Met.rvt", Kind::Found, "Forcing/daily/Met.rvt", ""},
      {"Forcing\\daily\\Met.rvt", Kind::Found, "Forcing/daily/Met.rvt", ""},
      {"forcing/daily/Met.rvt", Kind::CaseMismatch, "Forcing/daily/Met.rvt", "Forcing"},
      {"Forcing/DAILY/met.rvt", Kind::CaseMismatch, "Forcing/daily/Met.rvt", "Met.rvt"},
      {"obs/123.rvt", Kind::Found, "obs/123.rvt", ""},
      {"obs/\xE6\xB5\x81\xE9\x87\x8F.rvt", Kind::Found, "obs/\xE6\xB5\x81\xE9\x87\x8F.rvt", ""},
      {"obs/Gauge.rvt", Kind::Found, "obs/Gauge.rvt", ""},
      {"obs/gauge.RVT", Kind::Found, "obs/gauge.RVT", ""},
      {"linked/123.rvt", Kind::Found, "linked/123.rvt", ""},
      {"Forcing/../obs/123.rvt", Kind::Found, "obs/123.rvt", ""},
      {"obs/dangling.rvt", Kind::NotFound, "", ""},
      {"obs/missing.rvt", Kind::NotFound, "", ""},
      {"nofolder/Met.rvt", Kind::NotFound, "", ""},
      {"obs/123.rvt/x", Kind::NotFound, "", ""},
  };
  for (const auto& c : cases) {
    auto found = preflight::resolve_model_reference(dir.path(), c.reference);
    EXPECT_EQ(found.kind, c.kind) << c.reference;
    if (c.kind == Kind::NotFound) continue;
    EXPECT_EQ(found.path.lexically_normal(), (dir.path() / c.path).lexically_normal()) << c.reference;
    if (c.kind == Kind::CaseMismatch) EXPECT_EQ(found.on_disk_name, c.on_disk) << c.reference;
  }
}

std::vector<std::string> messages_of(const std::vector<preflight::PreflightIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.message);
  return out;
}

// The weights file of gauge interpolation from a file, as Raven reads the
// command: either spelling, the method in capitals only, the last line
// winning, a name of several words. With the file missing, Raven 4.12 stops
// with "GenerateGaugeWeights:: Cannot find gauge weighting file weights.txt"
// (and "... file " with no name given); with the method in lower case it
// stops on "Unrecognized interpolation method" without looking for a file.
TEST_F(Model, TheGaugeWeightsFileMustBeThere) {
  fs::create_directories(dir / "data");
  write_text(dir / "gauge weights.txt", "");
  write_text(dir / "data" / "w.txt", "");
  const std::string head = ":StartDate 2000-01-01 00:00:00\r\n:Duration 10\r\n";
  struct Case {
    std::string rvi;  // after the head
    std::vector<std::string> errors;
    std::size_t warnings = 0;
  };
  const std::vector<Case> cases = {
      {":Interpolation FROM_FILE weights.txt\r\n", {":Interpolation FROM_FILE weights.txt \u2014 file not found"}},
      {":Interpolation FROM_FILE DATA/w.txt\r\n", {}, 1},  // found by its case variant
      {":InterpolationMethod INTERP_FROM_FILE missing.txt\r\n",
       {":InterpolationMethod INTERP_FROM_FILE missing.txt \u2014 file not found"}},
      {":Interpolation INTERP_FROM_FILE data/x.txt # a comment\r\n",
       {":Interpolation INTERP_FROM_FILE data/x.txt \u2014 file not found"}},
      {":Interpolation INTERP_FROM_FILE\r\n", {":Interpolation INTERP_FROM_FILE names no gauge weights file"}},
      {":InterpolationMethod INTERP_FROM_FILE gauge weights.txt\r\n", {}},
      {":Interpolation FROM_FILE data/w.txt\r\n", {}},
      {":Interpolation FROM_FILE missing.txt\r\n:Interpolation INTERP_NEAREST_NEIGHBOR\r\n", {}},
      {":Interpolation INTERP_NEAREST_NEIGHBOR\r\n:InterpolationMethod FROM_FILE missing.txt\r\n",
       {":InterpolationMethod FROM_FILE missing.txt \u2014 file not found"}},
      {":Interpolation from_file missing.txt\r\n", {}},
  };
  for (const auto& c : cases) {
    write_text(dir / "m.rvi", head + c.rvi);
    auto r = check();
    EXPECT_EQ(messages_of(r.errors), c.errors) << c.rvi;
    EXPECT_EQ(r.warnings.size(), c.warnings) << c.rvi;
    for (const auto& e : r.errors) {
      EXPECT_EQ(e.file, "m.rvi");
      EXPECT_EQ(e.category, "files");
    }
  }
  write_text(dir / "m.rvi", head + "\r\n:Interpolation FROM_FILE weights.txt\r\n");
  auto r = check();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].line, 4u);
}

// A model in the project's input folder (CRLF files) whose forcing and
// observations are redirected: a target inside the project is read however
// it is named ("../", an absolute name, a link that stays inside); one that
// resolves outside ("../" past the project, a linked forcing folder or file
// whose target lies outside) is named in a warning and never read, and the
// run is not held back for it (Raven reads it). Each target file redirects
// on to a missing file, which the checks report only when they read it.
TEST(PreflightConfinement, RedirectsAreReadOnlyInsideTheProject) {
  TempDir d;
  const fs::path ws = d / "project", model = ws / "input", outside = d / "elsewhere";
  fs::create_directories(model);
  fs::create_directories(outside);
  write_text(model / "m.rvi", ":StartDate 2000-01-01 00:00:00\r\n:Duration 10\r\n");
  for (const char* ext : {"rvh", "rvp", "rvc"}) write_text(model / (std::string("m.") + ext), "");
  write_text(ws / "obs" / "flows.rvt", ":RedirectToFile missing.rvt\r\n");
  write_text(outside / "met.rvt", ":RedirectToFile missing.rvt\r\n");
  fs::create_directory_symlink(outside, model / "forcing");
  fs::create_directory_symlink("../obs", model / "observed");
  fs::create_symlink(outside / "met.rvt", ws / "escape.rvt");
  const std::string read = ":RedirectToFile missing.rvt \u2014 file not found";
  auto left = [](const std::string& target) {
    return ":RedirectToFile " + target + " \u2014 leads outside the project and was not read";
  };
  auto outside_warnings = [](const std::vector<preflight::PreflightIssue>& warnings) {
    std::vector<preflight::PreflightIssue> out;
    for (const auto& w : warnings)
      if (w.message.find("leads outside") != std::string::npos) out.push_back(w);
    return out;
  };
  struct Case {
    std::string target;
    std::vector<std::string> errors, outside;
  };
  const std::vector<Case> cases = {
      {"../obs/flows.rvt", {read}, {}},
      {"observed/flows.rvt", {read}, {}},
      {(ws / "obs" / "flows.rvt").string(), {read}, {}},
      {"./../input/../obs/flows.rvt", {read}, {}},
      {"../../elsewhere/met.rvt", {}, {left("../../elsewhere/met.rvt")}},
      {"forcing/met.rvt", {}, {left("forcing/met.rvt")}},
      {"../escape.rvt", {}, {left("../escape.rvt")}},
      {(outside / "met.rvt").string(), {}, {left((outside / "met.rvt").string())}},
  };
  for (const auto& c : cases) {
    write_text(model / "m.rvt", "# forcing\r\n:RedirectToFile " + c.target + "\r\n");
    auto r = preflight::run_preflight(model, "m", ws);
    EXPECT_EQ(messages_of(r.errors), c.errors) << c.target;
    auto w = outside_warnings(r.warnings);
    EXPECT_EQ(messages_of(w), c.outside) << c.target;
    if (w.empty()) continue;
    EXPECT_EQ(w[0].severity, "warning");
    EXPECT_EQ(w[0].category, "files");
    EXPECT_EQ(w[0].file, "m.rvt");
    EXPECT_EQ(w[0].line, 2u);
  }
}

// The model's own files behind links: read when the link stays inside the
// project, named in a warning and not read when it leads out. The file
// outside holds a line the checks would report.
TEST(PreflightConfinement, ModelFilesBehindLinksAreReadOnlyInsideTheProject) {
  TempDir d;
  const fs::path ws = d / "project", model = ws / "input", outside = d / "elsewhere";
  fs::create_directories(model);
  write_text(model / "m.rvi", ":StartDate 2000-01-01 00:00:00\r\n:Duration 10\r\n:RVP_Filename ../params/m.rvp\r\n");
  for (const char* ext : {"rvh", "rvt", "rvc"})
    write_text(ws / "shared" / (std::string("m.") + ext), ":Duration 0\r\n");
  write_text(ws / "params" / "m.rvp", "");
  write_text(outside / "m.rvh", ":Duration 0\r\n");
  fs::create_symlink(outside / "m.rvh", model / "m.rvh");
  fs::create_symlink("../shared/m.rvt", model / "m.rvt");
  write_text(model / "m.rvc", "");
  auto r = preflight::run_preflight(model, "m", ws);
  EXPECT_EQ(messages_of(r.errors), (std::vector<std::string>{":Duration \"0\" is not a positive number of days"}));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].file, "m.rvt");  // a link is named by its own path, as Raven opens it
  const std::string rvh_left = "Raven needs m.rvh, which leads outside the project and was not read";
  auto has = [](const std::vector<preflight::PreflightIssue>& issues, const std::string& message) {
    return std::any_of(issues.begin(), issues.end(), [&](const auto& i) { return i.message == message; });
  };
  EXPECT_TRUE(has(r.warnings, rvh_left));
  // The .rvi itself behind a link that leads out: nothing it names is taken.
  fs::rename(model / "m.rvi", outside / "m.rvi");
  fs::create_symlink(outside / "m.rvi", model / "m.rvi");
  r = preflight::run_preflight(model, "m", ws);
  EXPECT_TRUE(has(r.warnings, "Raven needs m.rvi, which leads outside the project and was not read"));
  EXPECT_FALSE(has(r.errors, "Raven needs m.rvi, which leads outside the project and was not read"));
}

TEST(PreflightSyntax, PeriodCommandsAsRavenReadsThem) {
  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {":Duration 365", true},
      {":Duration 1e3", true},
      {":Duration 10 # ten days", true},
      {":Duration 0", false},
      {":Duration -5", false},
      {":Duration abc", false},
      {":Duration", false},
      {":TimeStep 01:00:00", true},
      {":TimeStep 0:30:00.0", true},
      {":TimeStep 0.5", true},
      {"  :TIMESTEP  1.0", true},
      {":TimeStep 1:00", false},
      {":TimeStep 1::00", false},
      {":StartDate 2001-01-01 00:00:00", true},
      {":StartDate 2001/01/01 00:00:00", true},
      {":EndDate 2010-12-31 23:59:59.5", true},
      {":StartDate 2001-01-01", true},
      {":StartDate 2001-1-1 0:0:0", false},
      {":StartDate 2001-02-30 00:00:00", false},
      {":StartDate 2000-13-45 00:00:00", false},
      {":StartDate 01/01/2001", false},
      {":StartDate 2001-01-01T00:00:00", false},
      {":StartDate 2001-01-01 000:00", false},
      {":StartDate", false},
      // Commas separate words, as for Raven.
      {":StartDate 2001-01-01,00:00:00", true},
      {":TimeStep,1.0", true},
      {":EndDate,2010-12-31\t,23:00:00", true},
      {":Duration,abc", false},
  };
  for (const auto& c : cases) {
    std::vector<preflight::PreflightIssue> errors;
    preflight::check_rvi_syntax("m.rvi", c.line, errors);
    EXPECT_EQ(errors.empty(), c.ok) << c.line;
    if (!errors.empty()) {
      EXPECT_EQ(errors[0].category, "syntax");
      EXPECT_EQ(errors[0].line, 1u);
    }
  }
  std::vector<preflight::PreflightIssue> errors;
  preflight::check_rvi_syntax("m.rvi", ":StartDate 01/01/2001", errors);
  EXPECT_EQ(errors[0].message,
            ":StartDate \"01/01/2001\" is not a date (expected YYYY-MM-DD, optionally with hh:mm:ss)");
}

TEST(PreflightSyntax, CommandReading) {
  auto c = preflight::parse_rvi_command("  :RedirectToFile \"data/x.rvt\", # note");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first, "RedirectToFile");
  EXPECT_EQ(c->second, "data/x.rvt");
  EXPECT_FALSE(preflight::parse_rvi_command("# :Duration 3"));
  EXPECT_FALSE(preflight::parse_rvi_command("Duration 3"));
}

TEST(PreflightSyntax, UnevenRowsAndGluedNumbers) {
  // A cleared cell that let the next value slide in, and a retyped value glued to the old one.
  const std::string rvh =
      ":SubBasins\r\n  :Attributes, NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED\r\n"
      "  1, upper, 2, NONE, _AUTO, 0\r\n  2, lower, -1, NONE, 1\r\n:EndSubBasins\r\n"
      ":HRUs\r\n  :Attributes, AREA, LATITUDE\r\n  1, 12.5, 49.723\r\n:EndHRUs\r\n";
  std::vector<preflight::PreflightIssue> errors;
  preflight::check_rvi_syntax("m.rvh", rvh, errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Row 2 of :SubBasins has 4 values but its :Attributes line names 5");
  EXPECT_EQ(errors[0].file, "m.rvh");
  EXPECT_EQ(errors[0].line, 4u);

  const std::string rvp =
      ":GlobalParameter SNOW_SWI 0.05\n:GlobalParameter PRECIP_LAPSE 1.716506E+011.716507E+01\n"
      ":SoilClasses\n  :Attributes,\n  TOPSOIL, 1.0, 0.0, 0\n:EndSoilClasses\n"
      ":LandUseParameterList\n  :Parameters, MELT_FACTOR, MIN_MELT_FACTOR\n"
      "  [DEFAULT], 1.716506E+011.716507E+01, 2.2\n  FOREST, _DEFAULT, 1.2.3\n:EndLandUseParameterList\n";
  errors.clear();
  preflight::check_rvi_syntax("m.rvp", rvp, errors);
  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& e : errors) got.emplace_back(e.message, e.line.value_or(0));
  // The blank :Attributes of a class table is not a column header Raven reads: its rows pass.
  const std::vector<std::pair<std::string, std::size_t>> want = {
      {":GlobalParameter \"1.716506E+011.716507E+01\" is not a number", 2},
      {"\"1.716506E+011.716507E+01\" in row [DEFAULT] of :LandUseParameterList is not a number", 9},
      {"\"1.2.3\" in row FOREST of :LandUseParameterList is not a number", 10},
  };
  EXPECT_EQ(got, want);

  // Negative numbers, exponents, blank markers and names are values.
  errors.clear();
  preflight::check_rvi_syntax("m.rvc",
                              ":HRUStateVariableTable\n :Attributes SOIL[0] SNOW\n 1 -1.2345 1e-3\n 2 .5 "
                              "+4.\n:EndHRUStateVariableTable\n:Latitude 49.72349724\n",
                              errors);
  EXPECT_TRUE(errors.empty());
}

TEST(PreflightFixtures, RealShapedModelPasses) {
  const fs::path model = test::source_dir() / "tests/data/models/hbv-crlf";
  auto r = preflight::run_preflight(model, "model", model);
  std::vector<std::string> messages;
  for (const auto& e : r.errors) messages.push_back(e.message);
  EXPECT_TRUE(r.errors.empty()) << ::testing::PrintToString(messages);
}

TEST(PreflightFixtures, RealModelsPass) {
  QM_NEEDS_SHARED();
  for (auto [folder, stem] : {std::pair{"raven/models/Irondequoit", "Irondequoit"},
                              std::pair{"raven/models/Salmon_GR4J", "raven-gr4j-salmon"}}) {
    auto r = preflight::run_preflight(test::fixtures_dir() / folder, stem, test::fixtures_dir() / folder);
    std::vector<std::string> messages;
    for (const auto& e : r.errors) messages.push_back(e.message);
    EXPECT_TRUE(r.errors.empty()) << folder << ": " << ::testing::PrintToString(messages);
  }
}

// The refusal of a run says what its errors do: stop Raven, or let it run
// without part of the model (observations it reads nothing of), or both.
TEST(PreflightRefusal, TheSummarySaysWhetherRavenStopsOrRunsWithoutPartOfTheModel) {
  TempDir d;
  const std::string long_note = "#" + std::string(10000, 'n') + "\r";
  test::write_files(d.path(), {{"m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 10\n"},
                               {"m.rvh", ""},
                               {"m.rvp", ""},
                               {"m.rvc", ""},
                               {"m.rvt", ":RedirectToFile obs.rvt\n"},
                               {"obs.rvt", long_note + ":ObservationData HYDROGRAPH 1 m3/s\r2000-01-01 1.0 1\r1.0\r"}});
  ModelLocation at;
  at.workspace = at.model_dir = d.path();
  at.stem = "m";
  Json detail;
  auto summary = [&] {
    try {
      preflight::refuse_run_on_preflight_errors(at);
    } catch (const ApiError& e) {
      detail = e.body()["detail"];
      return detail["message"].get<std::string>();
    }
    return std::string("(no refusal)");
  };
  EXPECT_EQ(summary(),
            "Preflight found 1 problem with which Raven would run without part of the model. Fix it or send force: "
            "true to run anyway.");
  EXPECT_EQ(detail["errors"][0]["raven_stops"], false);
  write_text(d / "m.rvt", ":RedirectToFile obs.rvt\nhello\n");
  EXPECT_EQ(summary(),
            "Preflight found 2 problems that would stop Raven or leave part of the model unread. Fix them or send "
            "force: true to run anyway.");
  ASSERT_EQ(detail["errors"].size(), 2u);
  EXPECT_FALSE(detail["errors"][1].contains("raven_stops")) << detail.dump();  // the stray line stops Raven
}

}  // namespace
}  // namespace qm
