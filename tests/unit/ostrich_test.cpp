// Finding and testing Ostrich, the files written for it, the handshake files
// and the trial script.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "error.hpp"
#include "platform/process.hpp"
#include "services/ostrich.hpp"
#include "services/ostrich/encoding.hpp"
#include "services/settings.hpp"
#include "test_support.hpp"

namespace qm::ostrich_test {
namespace {

namespace fs = std::filesystem;
using calibration::Dimension;
using test::EnvGuard;

// Creates the folders above the path too, so a test can name a deep layout in one call. The owner
// gets execute permission, because without it the file could not be started as a program.
fs::path write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  test::write_text(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Leaving the transform out means no transform at all, which is a different input from the text
// "none"; the log-scale test below uses both.
calibration::Dimension dim(std::string name, double lower, double upper,
                           std::optional<std::string> transform = std::nullopt) {
  calibration::Dimension d;
  d.name = std::move(name);
  d.lower = lower;
  d.upper = upper;
  d.transform = std::move(transform);
  return d;
}

// ---------------------------------------------------------------------------
// Finding Ostrich

TEST(OstrichVersionOrder, KeysAndNewestFirst) {
  // Only the last path component counts, split at dots. A piece that isn't a whole number becomes
  // 0, so "release5.2" gives {0, 2} and not {5, 2}. In "+4..99999999999" the plus sign is
  // accepted, the empty middle piece is 0, and the last piece, too large for 32 bits, is 0 as
  // well.
  EXPECT_EQ(ostrich::file_name_version_key("x/17.12.19"), (std::vector<std::uint32_t>{17, 12, 19}));
  EXPECT_EQ(ostrich::file_name_version_key("release5.2"), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(ostrich::file_name_version_key("latest"), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(ostrich::file_name_version_key("+4..99999999999"), (std::vector<std::uint32_t>{4, 0, 0}));
  std::vector<fs::path> folders{"17.9", "latest", "1.2", "18", "17.12.19", "1.2.0"};
  // Keys compare as numbers, piece by piece: 17.12.19 is newer than 17.9 because 12 > 9, where
  // text order would say the opposite. When one key is the start of the other, the longer one is
  // newer, so 1.2.0 precedes 1.2. "latest" has key {0} and ends up last.
  std::stable_sort(folders.begin(), folders.end(), ostrich::newer_version_first);
  EXPECT_EQ(folders, (std::vector<fs::path>{"18", "17.12.19", "17.9", "1.2.0", "1.2", "latest"}));
}

// A fake machine: system folders, a home folder, PATH and Raven's folder.
class OstrichSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // All folders exist but are empty, so a test finds only what it places itself.
    for (const char* f : {"opt", "usr-local", "home", "raven", "path1", "path2"}) fs::create_directories(dir / f);
    // HOME and PATH both feed the search. Left alone, they would let an Ostrich installed on the
    // developer's machine into the results.
    env.set("HOME", (dir / "home").string());
    env.set("PATH", (dir / "path1").string() + ":" + (dir / "path2").string());
  }
  // The system folders are handed in as arguments, which keeps the real ones out of the test. The
  // Raven path names a file that these tests never write: the search needs only the folder it lies
  // in. With false, no Raven path is given and that place drops out.
  std::optional<ostrich::FoundOstrich> find(bool with_raven = true) {
    std::optional<std::string> raven;
    if (with_raven) raven = (dir / "raven" / "Raven").string();
    return ostrich::find_ostrich_executable(raven, {dir / "opt", dir / "usr-local"});
  }
  // The path is relative to the fake machine's root. The script's content doesn't matter here,
  // since the search goes by location and file name.
  fs::path place(const std::string& relative) { return write_script(dir / relative, "exit 0"); }
  // Members are destroyed in reverse order, so env goes before dir.
  test::TempDir dir;
  EnvGuard env;
};

// Files are never removed between rounds, so each round proves that the new place wins over all
// places filled before it. Adding a search place means adding a row at the position that matches
// its priority.
TEST_F(OstrichSearch, EachPlaceWinsOverTheLaterOnes) {
  // Filled from the last place to the first: each new copy is found instead.
  struct Case {
    std::string file;
    // True for copies found by looking through the home folder. A run refuses such a copy until
    // its path is saved in the settings.
    bool needs_saved_path;
  };
  // Read from the bottom up, this is the search order: Raven's folder, the system folders, the
  // home folders, then PATH in its own order. The rows also vary the spelling (Ostrich,
  // OSTRICH_17, ostrich), as folder names match in any letter case, and the place inside the
  // folder: top level, bin, or Linux/openmpi/<version>.
  const std::vector<Case> order = {
      {"path2/Ostrich", false},
      {"path1/Ostrich", false},
      {"home/opt/ostrich/Ostrich", true},
      {"home/bin/Ostrich-4/Ostrich", true},
      {"home/Documents/ostrich/Ostrich", true},
      {"home/Desktop/ostrich/bin/Ostrich", true},
      {"home/Downloads/OSTRICH_17/Linux/openmpi/4.1/Ostrich", true},
      {"home/OstrichDL/Ostrich", true},
      {"usr-local/ostrich/Ostrich", false},
      {"opt/Ostrich/Linux/openmpi/2.0/Ostrich", false},
      {"opt/Ostrich/bin/Ostrich", false},
      {"opt/Ostrich/Ostrich", false},
      {"raven/Ostrich", false},
  };
  // With every place still empty the result is no value, so the first hit in the loop must come
  // from the first file placed.
  EXPECT_FALSE(find());
  for (const auto& c : order) {
    place(c.file);
    auto found = find();
    ASSERT_TRUE(found) << c.file;
    EXPECT_EQ(found->path, (dir / c.file).string());
    EXPECT_EQ(found->needs_saved_path, c.needs_saved_path) << c.file;
  }
}

// The decoys are placed first and must all be passed over together. Only then are valid versions
// added beside them, which shows that decoys don't stop the search either.
TEST_F(OstrichSearch, PassesOverWhatIsNotOstrich) {
  fs::create_directories(dir / "opt" / "ostrich" / "Ostrich");  // a folder of that name
  place("opt/ostrich/ostrich");                                 // the name in other letters
  place("home/Downloads/ostric/Ostrich");                       // not an ostrich* folder
  // The name starts like an Ostrich folder, but it is a plain file and must not be entered as a
  // folder.
  test::write_text(dir / "home" / "Downloads" / "ostrich.zip", "zip");
  place("opt/ostrich/Windows/Ostrich");  // only Linux layouts are looked into
  // Linux alone isn't enough: the program has to lie in a version folder below Linux/openmpi.
  place("opt/ostrich/Linux/Ostrich");
  EXPECT_FALSE(find());
  place("opt/ostrich/Linux/openmpi/latest/Ostrich");
  place("opt/ostrich/Linux/openmpi/17.9/Ostrich");
  place("opt/ostrich/Linux/openmpi/18/Ostrich");
  place("opt/ostrich/Linux/openmpi/17.12.19/Ostrich");
  // 18 wins by number over 17.12.19 and 17.9. Sorting the names as text, highest first, would have
  // put "latest" in front.
  EXPECT_EQ(find()->path, (dir / "opt/ostrich/Linux/openmpi/18/Ostrich").string());
}

// A download may unpack into a folder that holds another Ostrich folder. That inner folder is
// looked into, but only after the outer one's own layouts: the outer 0.5 beats the inner 1.0, so
// the nesting is decided before the version.
TEST_F(OstrichSearch, TheUnpackedDownloadsOwnFolderComesLast) {
  place("usr-local/ostrich-21/Ostrich/Linux/openmpi/1.0/Ostrich");
  EXPECT_EQ(find()->path, (dir / "usr-local/ostrich-21/Ostrich/Linux/openmpi/1.0/Ostrich").string());
  place("usr-local/ostrich-21/Linux/openmpi/0.5/Ostrich");
  EXPECT_EQ(find()->path, (dir / "usr-local/ostrich-21/Linux/openmpi/0.5/Ostrich").string());
}

// The home search looks for ostrich* folders inside home/bin, not for a program directly in it.
// This copy is therefore found through PATH, and so it needs no saved path although it lies under
// home.
TEST_F(OstrichSearch, APathFolderUnderHomeIsTheUsersOwnChoice) {
  fs::create_directories(dir / "home" / "bin");
  env.set("PATH", (dir / "home" / "bin").string());
  place("home/bin/Ostrich");
  auto found = find(false);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, (dir / "home/bin/Ostrich").string());
  EXPECT_FALSE(found->needs_saved_path);
}

TEST_F(OstrichSearch, ARunRefusesAnOstrichFoundUnderHomeUntilItIsSaved) {
  // These variables could point to Ostrich, Raven or a settings file from outside. With them
  // unset, the result rests on the home folder and the fresh store.
  env.set("OSTRICH_EXECUTABLE", std::nullopt);
  env.set("RAVEN_EXECUTABLE", std::nullopt);
  env.set("RAVEN_EXECUTABLE_PATH", std::nullopt);
  env.set("TARNLIGHT_SETTINGS_FILE", std::nullopt);
  const fs::path ostrich = place("home/Downloads/Ostrich-v21/Ostrich");
  auto store = load_settings_store(dir / "data");
  // The same path is accepted here and refused by the next call: showing a found program and
  // running it follow different rules.
  EXPECT_EQ(resolve_ostrich_executable(*store), ostrich);  // Settings shows it
  test::expect_api_error([&] { resolve_ostrich_for_run(*store); }, 400,
                         "Ostrich was found at " + ostrich.string() + ", inside your home folder.");
  // Saving the very path that was found is what lifts the refusal. The file itself doesn't change.
  set_ostrich_executable_path(*store, ostrich.string());
  EXPECT_EQ(resolve_ostrich_for_run(*store), ostrich);
}

// ---------------------------------------------------------------------------
// Testing a program as Ostrich

TEST(OstrichProbe, AnswersByWhatTheProgramSays) {
  test::TempDir dir;
  EnvGuard env;
  // The probe makes its scratch folders below TMPDIR. Giving it a folder of its own lets the end
  // of the test check that nothing was left behind.
  env.set("TMPDIR", (dir / "tmp").string());
  fs::create_directories(dir / "tmp");
  // Begins with a space because the program's path is put in front of it.
  const std::string refusal =
      " ran but didn't answer like Ostrich. Choose the Ostrich program (Ostrich.exe on "
      "Windows), not IsoFit.";
  struct Case {
    std::string name;
    std::string body;  // empty: no program written
    bool success;
    std::string message;  // "{}" stands for the path
  };
  // A program passes when it names ostIn.txt as the file it looks for, on its output or in
  // OstErrors0.txt. The exit code isn't judged: one passing script ends with 3. "in-a-full-folder"
  // speaks only when its working folder is empty, so its success shows that the probe starts
  // programs in an empty folder. "isofit" complains in the same words about another file and is
  // refused.
  const std::vector<Case> cases = {
      {"on-stdout", "echo 'InitDataLine() : Couldn'\\''t open file |ostIn.txt|'", true,
       "Ostrich is ready for calibration"},
      {"only-in-error-file", "echo 'couldn'\\''t open |ostIn.txt|' > OstErrors0.txt; exit 3", true,
       "Ostrich is ready for calibration"},
      {"in-a-full-folder", "[ -z \"$(ls -A)\" ] || exit 0; echo '|ostIn.txt|'", true,
       "Ostrich is ready for calibration"},
      {"waits-for-input", "read line; echo \"|$line|\"", false, "{}" + refusal},
      {"isofit", "echo 'couldn'\\''t open |IsoFitIn.txt|'", false, "{}" + refusal},
      {"missing", "", false, "Ostrich executable not found at {}"},
  };
  for (const auto& c : cases) {
    const fs::path program = dir / c.name / "Ostrich";
    // For the empty body nothing is written, not even the folder, so the path leads nowhere.
    if (!c.body.empty()) write_script(program, c.body);
    Json r = ostrich::ostrich_check_json(ostrich::test_ostrich_executable(program.string()));
    std::string message = c.message;
    // The success messages have no "{}" and stay as they are. The others have it once, at the
    // start or at the end.
    if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, program.string());
    EXPECT_EQ(r["success"], c.success) << c.name << ": " << r.dump();
    EXPECT_EQ(r["message"], message) << c.name;
    EXPECT_EQ(r["path"], program.string()) << c.name;
  }
  // A path of blanks only counts as no path. The answer then has no "path" entry at all, and
  // comparing the dumped text checks that along with the order of the keys.
  EXPECT_EQ(ostrich::ostrich_check_json(ostrich::test_ostrich_executable("   ")).dump(),
            R"({"success":false,"message":"No Ostrich path provided"})");
  // Every test removed its scratch folder.
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// ---------------------------------------------------------------------------
// The input files

TEST(OstrichNumbers, ExponentAndCostForms) {
  // Only the digits needed are written, and the exponent has neither a plus sign nor padding: 100
  // is "1e2", not "1.0e+02". Negative zero keeps its sign.
  const std::vector<std::pair<double, std::string>> exponent = {
      {0.5, "5e-1"}, {100, "1e2"},     {1.5, "1.5e0"},     {0.00123, "1.23e-3"},
      {0, "0e0"},    {-2.5, "-2.5e0"}, {1e-300, "1e-300"}, {123456.789, "1.23456789e5"},
      {0.1, "1e-1"}, {-0.0, "-0e0"},   {1e21, "1e21"},
  };
  for (const auto& [v, text] : exponent) EXPECT_EQ(ostrich::ostrich_exponent_text(v), text) << v;
  // Unlike the form above, the cost has exactly 12 decimals, padded or rounded:
  // -1.23456789012345e-12 becomes -1.234567890123e-12. The name in front is the one that ostIn.txt
  // tells Ostrich to look for, so both must change together.
  const std::vector<std::pair<double, std::string>> cost = {
      {-0.75, "QuillmoorCost -7.500000000000e-1\n"},
      {1e10, "QuillmoorCost 1.000000000000e10\n"},
      {5, "QuillmoorCost 5.000000000000e0\n"},
      {0, "QuillmoorCost 0.000000000000e0\n"},
      {-1.23456789012345e-12, "QuillmoorCost -1.234567890123e-12\n"},
  };
  for (const auto& [v, text] : cost) EXPECT_EQ(ostrich::ostrich_cost_line(v), text) << v;
  // Numbers are padded to three digits and simply grow longer from 1000 on.
  EXPECT_EQ(ostrich::ostrich_placeholder(1), "qmp001");
  EXPECT_EQ(ostrich::ostrich_placeholder(999), "qmp999");
  EXPECT_EQ(ostrich::ostrich_placeholder(1000), "qmp1000");
}

// The inputs behind the expected text in k_ostin_middle. Changing a bound, a starting value, the
// seed or a transform here means changing that text too.
ostrich::OstrichInputs three_dimensions(ostrich::OstrichAlgorithm algorithm) {
  ostrich::OstrichInputs in;
  in.algorithm = algorithm;
  // The first and third dimensions ask for the log scale, but the third starts at 0, where a
  // logarithm doesn't exist, so its row expects "none". The real names don't reach the file; rows
  // use qmp001 to qmp003 by position.
  in.dimensions = {dim("GR4J_X1", 0.1, 10, "log"), dim("GR4J_X2", -5, 5), dim("RAINSNOW_TEMP", 0, 2, "LOG")};
  in.starting_point = {1, -0.25, 0.5};
  in.max_iterations = 50;
  in.seed = 123456789;
  return in;
}

const char* const k_ostin_head =
    "# Written by Quillmoor for one calibration. Ostrich chooses each parameter set;\n"
    "# Quillmoor runs Raven on it and writes the cost (smaller is better) to cost.txt.\n";
// The part that is the same for all algorithms. A test puts the ProgramType line before it and the
// algorithm's own block after it, which is why it ends with a blank line. The qmp001 row shows the
// number form at work: start 1 and bounds 0.1 to 10 become 1e0, 1e-1 and 1e1.
const char* const k_ostin_middle =
    "ObjectiveFunction    GCOP\n"
    "ModelExecutable      ./trial.sh\n"
    "NumDigitsOfPrecision 12\n"
    "RandomSeed           123456789\n"
    "\n"
    "BeginFilePairs\n"
    "params.tpl ; params.txt\n"
    "EndFilePairs\n"
    "\n"
    "BeginParams\n"
    "# name  initial  lower  upper  txIn  txOst  txOut  format\n"
    "qmp001  1e0  1e-1  1e1  none  log10  none  free\n"
    "qmp002  -2.5e-1  -5e0  5e0  none  none  none  free\n"
    "qmp003  5e-1  0e0  2e0  none  none  none  free\n"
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

TEST(OstrichInputFiles, WrittenForThreeDimensions) {
  test::TempDir dir;
  const fs::path work = dir / "run" / "ostrich";
  fs::create_directories(work);
  test::write_text(work / "cost.txt", "QuillmoorCost 1e0\n");  // left from an earlier calibration
  // A leftover request would look like a trial waiting for its answer, and a leftover cost like a
  // result. Writing the inputs must clear both away.
  test::write_text(work / "trial.request", "");
  ostrich::WatchedProcess watched{4242, "quillmoor-api"};
  ostrich::write_ostrich_inputs(work, three_dimensions(ostrich::OstrichAlgorithm::dds), watched);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before comparing. The
  // exact list also proves that the two old files are gone and no temporary file stays.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ostIn.txt", "params.tpl", "trial.sh"}));
  EXPECT_EQ(test::read_text(work / "params.tpl"), "qmp001\nqmp002\nqmp003\n");
  // The settings were left at their defaults, so the perturbation value 0.2 comes from the default
  // r.
  EXPECT_EQ(test::read_text(work / "ostIn.txt"), std::string(k_ostin_head) + "ProgramType          DDS\n" +
                                                     k_ostin_middle +
                                                     "BeginDDSAlg\n"
                                                     "PerturbationValue 0.2\n"
                                                     "MaxIterations 50\n"
                                                     "UseInitialParamValues\n"
                                                     "EndDDSAlg\n");
  const auto perms = fs::status(work / "trial.sh").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(test::read_text(work / "trial.sh"), ostrich::trial_script_text(watched, ostrich::ScriptPrograms::find()));
}

TEST(OstrichInputFiles, SearchBlocks) {
  struct Case {
    std::string name;
    ostrich::OstrichAlgorithm algorithm;
    std::uint64_t budget;
    // Filled in the order r, complexes, swarm size. A value that the chosen algorithm doesn't use
    // is ignored, as with r 0.2 in the SCE and PSO rows.
    ostrich::OstrichSettings settings;
    std::string program;
    std::string block;
    Json recorded;
  };
  // The starting point on a single line, in the order of the dimensions. The particle swarm block
  // has no switch for using the initial values, as the DDS and SCE blocks do, so it gets them this
  // way.
  const std::string init = "BeginInitParams\n1e0  -2.5e-1  5e-1\nEndInitParams\n";
  // For PSO the generations are budget / swarm - 1 in whole numbers, but at least 1. Budget 1000
  // with swarm 20 gives 50 - 1 = 49. Budget 100 with swarm 30 gives 3 - 1 = 2. With swarm 200 the
  // division gives 0, so the minimum of 1 applies. A swarm size left unset depends on the budget:
  // 20, 10 and 4 for budgets of 1000, 50 and 2.
  const std::vector<Case> cases = {
      {"dds r 0.05",
       ostrich::OstrichAlgorithm::dds,
       50,
       {0.05, std::nullopt, std::nullopt},
       "DDS",
       "BeginDDSAlg\nPerturbationValue 0.05\nMaxIterations 50\nUseInitialParamValues\nEndDDSAlg\n",
       Json::parse(R"({"r":0.05})")},
      {"dds r 1",
       ostrich::OstrichAlgorithm::dds,
       7,
       {1.0, std::nullopt, std::nullopt},
       "DDS",
       "BeginDDSAlg\nPerturbationValue 1\nMaxIterations 7\nUseInitialParamValues\nEndDDSAlg\n",
       Json::parse(R"({"r":1.0})")},
      {"sce without complexes",
       ostrich::OstrichAlgorithm::sce,
       200,
       {},
       "ShuffledComplexEvolution",
       "BeginSCEUA\nBudget 200\nUseInitialPoint yes\nEndSCEUA\n",
       Json::parse(R"({"complexes":null})")},
      {"sce with 5 complexes",
       ostrich::OstrichAlgorithm::sce,
       200,
       {0.2, 5u, std::nullopt},
       "ShuffledComplexEvolution",
       "BeginSCEUA\nBudget 200\nNumComplexes 5\nUseInitialPoint yes\nEndSCEUA\n",
       Json::parse(R"({"complexes":5})")},
      {"pso budget 1000",
       ostrich::OstrichAlgorithm::pso,
       1000,
       {},
       "ParticleSwarm",
       "BeginParticleSwarm\nSwarmSize 20\nNumGenerations 49\nEndParticleSwarm\n\n" + init,
       Json::parse(R"({"swarm_size":20,"generations":49})")},
      {"pso budget 50",
       ostrich::OstrichAlgorithm::pso,
       50,
       {},
       "ParticleSwarm",
       "BeginParticleSwarm\nSwarmSize 10\nNumGenerations 4\nEndParticleSwarm\n\n" + init,
       Json::parse(R"({"swarm_size":10,"generations":4})")},
      {"pso budget 2",
       ostrich::OstrichAlgorithm::pso,
       2,
       {},
       "ParticleSwarm",
       "BeginParticleSwarm\nSwarmSize 4\nNumGenerations 1\nEndParticleSwarm\n\n" + init,
       Json::parse(R"({"swarm_size":4,"generations":1})")},
      {"pso swarm 30",
       ostrich::OstrichAlgorithm::pso,
       100,
       {0.2, std::nullopt, 30u},
       "ParticleSwarm",
       "BeginParticleSwarm\nSwarmSize 30\nNumGenerations 2\nEndParticleSwarm\n\n" + init,
       Json::parse(R"({"swarm_size":30,"generations":2})")},
      {"pso swarm 200",
       ostrich::OstrichAlgorithm::pso,
       100,
       {0.2, std::nullopt, 200u},
       "ParticleSwarm",
       "BeginParticleSwarm\nSwarmSize 200\nNumGenerations 1\nEndParticleSwarm\n\n" + init,
       Json::parse(R"({"swarm_size":200,"generations":1})")},
  };
  for (const auto& c : cases) {
    ostrich::OstrichInputs in = three_dimensions(c.algorithm);
    in.max_iterations = c.budget;
    in.settings = c.settings;
    const std::string text = ostrich::ostrich_input_text(in);
    EXPECT_EQ(text, std::string(k_ostin_head) + "ProgramType          " + c.program + "\n" + k_ostin_middle + c.block)
        << c.name;
    // The recorded settings hold the values really used, so a swarm size chosen from the budget is
    // recorded as a number. An SCE run without complexes records null, which keeps "not set" apart
    // from a value.
    const Json recorded = ostrich::ostrich_algorithm_settings(c.algorithm, c.settings, c.budget);
    EXPECT_EQ(recorded.dump(), c.recorded.dump()) << c.name;
    // What the session records is what the next file is written from.
    const ostrich::OstrichSettings back = ostrich::ostrich_settings_from_json(recorded);
    in.settings.swarm_size = back.swarm_size;
    in.settings.complexes = back.complexes;
    // Only a DDS record contains r. For the other algorithms the value in the inputs is kept.
    if (c.algorithm == ostrich::OstrichAlgorithm::dds) in.settings.r = back.r;
    EXPECT_EQ(ostrich::ostrich_input_text(in), text) << c.name;
  }
}

TEST(OstrichInputFiles, OnlyLogOnPositiveBoundsIsSearchedOnTheLogScale) {
  struct Case {
    calibration::Dimension d;
    std::string transform;
  };
  // "log" and "log10" count in any letter case, but only when the lower bound is above 0. B stops
  // at exactly 0 and F goes below it, so both stay on the plain scale.
  const std::vector<Case> cases = {
      {dim("A", 0.001, 1, "LOG"), "log10"}, {dim("B", 0, 1, "log"), "none"},    {dim("C", 0.1, 1), "none"},
      {dim("D", 0.1, 1, "log10"), "log10"}, {dim("E", 0.1, 1, "none"), "none"}, {dim("F", -1, 1, "log"), "none"},
  };
  for (const auto& c : cases) {
    ostrich::OstrichInputs in;
    in.dimensions = {c.d};
    in.starting_point = {0.5};
    const std::string text = ostrich::ostrich_input_text(in);
    // The transform stands between two fixed "none" columns, so finding this piece of the row
    // checks the middle column and not one of its neighbours.
    const std::string expected = "  none  " + c.transform + "  none  free\n";
    EXPECT_NE(text.find(expected), std::string::npos) << c.d.name << "\n" << text;
  }
}

// Letter case doesn't matter and the "ostrich-" prefix may be left out. An unknown name gives no
// value and leaves the error to the caller.
TEST(OstrichRules, AlgorithmNames) {
  EXPECT_EQ(ostrich::parse_ostrich_algorithm("OSTRICH-DDS"), ostrich::OstrichAlgorithm::dds);
  EXPECT_EQ(ostrich::parse_ostrich_algorithm("ostrich-sce"), ostrich::OstrichAlgorithm::sce);
  EXPECT_EQ(ostrich::parse_ostrich_algorithm("PSO"), ostrich::OstrichAlgorithm::pso);
  EXPECT_EQ(ostrich::parse_ostrich_algorithm("GA"), std::nullopt);
}

// ---------------------------------------------------------------------------
// The handshake files

TEST(OstrichHandshakeFiles, ParametersOstrichWrote) {
  test::TempDir dir;
  // The bounds matter for the clamping case: 12, -1 and 11 become 2, 0 and 10.
  const std::vector<calibration::Dimension> three = {dim("A", 0, 2), dim("B", 0, 1), dim("C", -10, 10)};
  struct Case {
    std::string text;
    std::vector<double> values;  // empty: the error below
    std::string error;
  };
  // Values are separated by any white space and line breaks have no meaning, so three values may
  // share a line or not. A leading plus sign and either form of exponent are read. -inf counts as
  // a number and is clamped to the lower bound, while a wrong count is an error even when each
  // value is fine.
  const std::vector<Case> cases = {
      {"1.5 2e-3\n-4\n", {1.5, 2e-3, -4}, ""},
      {"  1.000000000000E+00\t5.0E-01\r\n+3 \n", {1, 0.5, 3}, ""},
      {"12 -1 11\n", {2, 0, 10}, ""},              // clamped into the bounds
      {"1.5\u00a00.5 -inf", {1.5, 0.5, -10}, ""},  // any Unicode white space separates
      {"1.5 abc 2\n", {}, "Ostrich wrote values that aren't numbers: 1.5 abc 2"},
      {"1 2\n", {}, "Ostrich wrote 2 values for 3 parameters."},
      {"", {}, "Ostrich wrote 0 values for 3 parameters."},
  };
  for (const auto& c : cases) {
    test::write_text(dir / "params.txt", c.text);
    if (c.values.empty()) {
      test::expect_api_error([&] { ostrich::read_ostrich_parameters(dir / "params.txt", three); }, 500, c.error);
      continue;
    }
    EXPECT_EQ(ostrich::read_ostrich_parameters(dir / "params.txt", three), c.values) << c.text;
  }
  test::expect_api_error([&] { ostrich::read_ostrich_parameters(dir / "none.txt", three); }, 500,
                         "Could not read the values Ostrich wrote (" + (dir / "none.txt").string() + "): ");
}

// The second cost must replace the first completely, since Ostrich reads this file again after
// each trial. No cost.tmp may stay beside it, and a folder that doesn't exist is an error, not
// something to create.
TEST(OstrichHandshakeFiles, CostReplacesTheOldOne) {
  test::TempDir dir;
  ostrich::write_ostrich_cost(dir.path(), 1e10);
  ostrich::write_ostrich_cost(dir.path(), -0.75);
  EXPECT_EQ(test::read_text(dir / "cost.txt"), "QuillmoorCost -7.500000000000e-1\n");
  EXPECT_FALSE(fs::exists(dir / "cost.tmp"));
  EXPECT_THROW(ostrich::write_ostrich_cost(dir / "gone", 1), ApiError);
}

TEST(OstrichHandshakeFiles, ErrorsAndVersionOstrichLeft) {
  test::TempDir dir;
  // Used for both files below; in the second list the first field holds the text of
  // OstOutput0.txt.
  struct Case {
    std::string errors;
    std::optional<std::string> expected;
  };
  // A message is what follows "error" in any letter case and a colon, with blanks allowed between
  // them. Empty messages are dropped and at most three are joined. The remarks about constraints
  // and the SCE-UA budget are left out because a normal run writes them too. Later colons belong
  // to the message, as in "ValueExtractor::CTOR(): ...".
  const std::vector<Case> cases = {
      {"WARNING: something\nError : file is missing\nerror:\n", "file is missing"},
      {"E1 ERROR : one\nE2 ERROR : two\nE3 ERROR : three\nE4 ERROR : four\nE5 ERROR : five\n", "one; two; three"},
      // The report of a normal end, and of an SCE-UA budget raised to 100.
      {"Ostrich Error Report for Processor 0 \nA total of 2 errors and/or warnings were reported\n"
       "FILE I/O ERROR             : No constraints specified. \n"
       "FILE I/O ERROR             : Invalid SCEUA budget. Defaulting to 100. \n",
       std::nullopt},
      {"Ostrich Error Report for Processor 0 \nA total of 2 errors and/or warnings were reported\n"
       "FILE I/O ERROR             : No constraints specified. \n"
       "FILE I/O ERROR             : ValueExtractor::CTOR(): couldn't open |cost.txt|\n \n",
       "ValueExtractor::CTOR(): couldn't open |cost.txt|"},
      {"no colon ERROR here\n", std::nullopt},
  };
  // No file at all is no error: it gives no value, just like a file without a message.
  EXPECT_EQ(ostrich::read_ostrich_errors(dir.path()), std::nullopt);
  for (const auto& c : cases) {
    test::write_text(dir / "OstErrors0.txt", c.errors);
    EXPECT_EQ(ostrich::read_ostrich_errors(dir.path()), c.expected) << c.errors;
  }

  // The version is the word after "OSTRICH version", in exactly these letters. A line that has
  // nothing after it is passed over and the search goes on, so the third text still gives
  // 17.12.19.
  const std::vector<Case> outputs = {
      {"----\n OSTRICH version 26.12.16 (Built Dec 16 2026 @ 00:43:51)\n", "26.12.16"},
      {"  OSTRICH version 1.2 (extra)\n", "1.2"},
      {"OSTRICH version\nOSTRICH version   17.12.19\n", "17.12.19"},
      {"OSTRICH version\n", std::nullopt},
      {"Ostrich version 1.0\n", std::nullopt},
  };
  EXPECT_EQ(ostrich::read_ostrich_output(dir.path()), std::nullopt);
  for (const auto& c : outputs) {
    test::write_text(dir / "OstOutput0.txt", c.errors);
    EXPECT_EQ(ostrich::read_ostrich_output(dir.path()), c.expected) << c.errors;
  }
}

// ---------------------------------------------------------------------------
// The trial script, run by sh as Ostrich runs it

// A process to watch, that the test can end.
struct Watched {
  pid_t pid = -1;
  // The child turns into a sleep of 60 seconds, longer than the 20 seconds a script may take. If
  // that fails it leaves through _exit, so the copy of the test program never goes on running
  // tests.
  Watched() {
    pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Waiting for the child after killing it removes its entry from the process table, so its id no
  // longer stands for a zombie. A second call does nothing, which lets the destructor follow an
  // explicit end.
  void end() {
    // Without this check, kill with -1 would signal every process the user may signal, and with 0
    // the test's whole process group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Watched() { end(); }
};

// Gives up after about 10 seconds (1000 looks, 10 ms apart), so a script that never starts fails
// the test instead of hanging it.
bool wait_for_file(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The script's process id, as it wrote it into trial.request (0 until then).
int script_id(const fs::path& request) {
  for (int i = 0; i < 1000; ++i) {
    std::string text = fs::exists(request) ? test::read_text(request) : std::string();
    // The shell creates the file before echo fills it, so it can be seen empty. The newline comes
    // last and shows that the whole number is there; stoi stops at it.
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// The test plays the application while a thread plays Ostrich. The script writes its request, the
// test answers or doesn't, and the exit code with the files left behind shows how the script took
// it.
TEST(OstrichTrialScript, AnswersOnCostAndGivesUpWhenTheApplicationIsGone) {
  // unwoken passes no group, so no signal is sent. wrong_group passes a group the script isn't in,
  // so the signal is held back. In both the script has to notice the answer by itself.
  enum class Answer { none, unwoken, woken, wrong_group };
  struct Case {
    std::string name;
    bool right_name;
    bool application_ends;  // after the request appeared
    Answer answer;
    int exit_code;
    bool cost_left;  // cost.txt there when the script ended
  };
  const std::vector<Case> cases = {
      {"answer found by the script's own look", true, false, Answer::unwoken, 0, true},
      {"answer with the wake-up", true, false, Answer::woken, 0, true},
      {"answer, wake-up refused: not Ostrich's group", true, false, Answer::wrong_group, 0, true},
      // The previous trial's cost.txt goes: Ostrich must find none.
      {"application gone", true, true, Answer::none, 1, false},
      {"same id, other program", false, false, Answer::none, 1, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Watched app;
    ASSERT_GT(app.pid, 0);
    // Right after the fork the child still carries the test program's command name. The script
    // compares names on its first look, so starting it too early would make a living process seem
    // to be another program.
    for (int i = 0; i < 500 && platform::process_command_name(app.pid) != "sleep"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ostrich::WatchedProcess watched{app.pid, c.right_name ? "sleep" : "quillmoor-api"};
    test::write_text(dir / "trial.sh", ostrich::trial_script_text(watched, ostrich::ScriptPrograms::find()));
    fs::permissions(dir / "trial.sh", fs::perms::owner_all);
    test::write_text(dir / "cost.txt", "QuillmoorCost 0e0\n");  // the previous trial's

    platform::CaptureResult run;
    // run_capture returns only when the script has ended, and the script waits for the answer, so
    // it needs a thread of its own. Its result is read only after join.
    std::thread ostrich([&] {
      platform::CaptureOptions opts;
      opts.cwd = dir.path();
      opts.timeout = std::chrono::seconds(20);
      // As Ostrich starts it: a shell below the group's leader.
      run = platform::run_capture("/bin/sh", {"-c", "./trial.sh > OstExeOut.txt 2>&1; exit $?"}, opts);
    });
    ASSERT_TRUE(wait_for_file(dir / "trial.request")) << c.name;
    // The request is there even when the watched name is wrong, because the script writes it
    // before its first check.
    const int script = script_id(dir / "trial.request");
    ASSERT_GT(script, 0) << c.name;
    // The script has already found the process alive by now or is about to look. It checks again
    // about once a second, so it notices the end without being told.
    if (c.application_ends) app.end();
    // The group run_capture gave sh, which the script shares.
    const int group = static_cast<int>(::getpgid(script));
    switch (c.answer) {
      case Answer::none:
        break;
      case Answer::unwoken:
        ostrich::answer_ostrich_trial(dir.path(), -0.5, 0);
        break;
      case Answer::woken:
        ostrich::answer_ostrich_trial(dir.path(), -0.5, group);
        break;
      case Answer::wrong_group:
        // The test's own group exists, but the script isn't a member of it. The cost must still
        // arrive, because the signal only shortens the wait.
        ostrich::answer_ostrich_trial(dir.path(), -0.5, static_cast<int>(::getpgrp()));
        break;
    }
    ostrich.join();
    EXPECT_FALSE(run.timed_out) << c.name;
    // A wake-up that killed the script would end it by SIGUSR1.
    EXPECT_EQ(run.exit_code, std::optional<int>(c.exit_code)) << c.name;
    EXPECT_EQ(run.signal, std::nullopt) << c.name;
    // On giving up, the script deletes the cost. Otherwise Ostrich would take the previous trial's
    // value for the new parameter set.
    EXPECT_EQ(fs::exists(dir / "cost.txt"), c.cost_left) << c.name;
    if (c.cost_left) EXPECT_EQ(test::read_text(dir / "cost.txt"), "QuillmoorCost -5.000000000000e-1\n") << c.name;
    // Only the answer removes the request.
    EXPECT_EQ(fs::exists(dir / "trial.request"), c.answer == Answer::none) << c.name;
    // Holds both the output and the error output of the script, so even a shell message about a
    // killed sleep would show up here.
    EXPECT_EQ(test::read_text(dir / "OstExeOut.txt"), "") << c.name;
  }
}

// A process id in a request may be out of date or wrong, so the signal goes out only when the
// process is in the given group and isn't its leader.
TEST(OstrichTrialScript, WakeUpsReachOnlyMembersOfTheGroup) {
  Watched other;  // in our own group
  ASSERT_GT(other.pid, 0);
  const int ours = static_cast<int>(::getpgrp());
  EXPECT_FALSE(platform::wake_group_member(other.pid, ours + 1)) << "another group";
  EXPECT_FALSE(platform::wake_group_member(ours, ours)) << "the group's leader";
  // To kill, process id 0 means the caller's whole group, and here that would include the test
  // itself. Group 0 stands for "no group" and is refused too.
  EXPECT_FALSE(platform::wake_group_member(0, ours));
  EXPECT_FALSE(platform::wake_group_member(other.pid, 0));
  // A member without a trap ends by the signal: it was sent.
  ASSERT_EQ(::getpgid(other.pid), ours);
  EXPECT_TRUE(platform::wake_group_member(other.pid, ours));
  int status = 0;
  // Collects the child here to read how it ended. The sleep has no handler, so SIGUSR1 ends it.
  ASSERT_EQ(::waitpid(other.pid, &status, 0), other.pid);
  // The child has been collected and its id may be given to a new process, so the destructor must
  // not signal it.
  other.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1);
}

// The order of the script's lines matters. The trap is set before the process id is written, since
// a SIGUSR1 arriving earlier would end the script. The sleep runs in the background because a
// trapped signal interrupts wait at once, while a sleep in the foreground would hold the trap back
// until it ended. n starts at 0, so the first check comes right away, and then after every 10
// rounds of 0.1 s.
TEST(OstrichTrialScript, Text) {
  // The apostrophe in the name is there to test quoting: it's-me has to become 'it'\''s-me'. In
  // the stat line the command name stands in parentheses and may itself contain blanks or a
  // parenthesis, so everything up to the last ") " is cut off. The next word is then the process
  // state, and Z, a zombie, counts as gone.
  EXPECT_EQ(ostrich::trial_script_text({4242, "it's-me"}, {"/usr/bin/rm", "/bin/sleep"}),
            "#!/bin/sh\n"
            "# Written by Quillmoor: asks Quillmoor to run Raven on params.txt, then waits for its answer.\n"
            "# Only shell built-ins and programs named by their full path: nothing is looked up on PATH.\n"
            "case $0 in */*) cd \"${0%/*}\" || exit 1 ;; esac\n"
            "# Quillmoor still runs when process 4242 lives and has its command name (ids are reused).\n"
            "quillmoor_alive() {\n"
            "  IFS= read -r name < /proc/4242/comm || return 1\n"
            "  [ \"$name\" = 'it'\\''s-me' ] || return 1\n"
            "  IFS= read -r stat < /proc/4242/stat || return 1\n"
            "  stat=${stat##*) }\n"
            "  [ \"${stat%% *}\" != Z ]\n"
            "}\n"
            "# Quillmoor answers by writing cost.txt and removing trial.request, which holds this script's\n"
            "# process id, and wakes the script with SIGUSR1. Without the signal the script looks every 0.1 s;\n"
            "# it checks the process once a second and, when Quillmoor is gone, leaves no cost for Ostrich.\n"
            "trap : USR1\n"
            "echo $$ > trial.request\n"
            "n=0\n"
            "while [ -f trial.request ]; do\n"
            "  if [ \"$n\" -le 0 ]; then\n"
            "    quillmoor_alive 2>/dev/null || { '/usr/bin/rm' -f cost.txt; exit 1; }\n"
            "    n=10\n"
            "  fi\n"
            "  n=$((n - 1))\n"
            "  '/bin/sleep' 0.1 &\n"
            "  wait $!\n"
            "  kill $! 2>/dev/null\n"
            "done\n"
            "exit 0\n");
}

TEST(OstrichTrialScript, CallsNothingThroughPath) {
  test::TempDir dir;
  EnvGuard env;
  // The folder doesn't exist, so any program the script called by its bare name would not be found
  // and the shell would complain.
  env.set("PATH", (dir / "nothing").string());
  // The test program itself is watched here. It lives as long as the test, so the script has no
  // reason to give up.
  ostrich::WatchedProcess watched = ostrich::WatchedProcess::current();
  test::write_text(dir / "trial.sh", ostrich::trial_script_text(watched, ostrich::ScriptPrograms::find()));
  fs::permissions(dir / "trial.sh", fs::perms::owner_all);
  platform::CaptureResult run;
  std::thread ostrich([&] {
    platform::CaptureOptions opts;
    opts.cwd = dir.path();
    opts.timeout = std::chrono::seconds(20);
    run = platform::run_capture("/bin/sh", {"-c", "./trial.sh"}, opts);
  });
  ASSERT_TRUE(wait_for_file(dir / "trial.request"));
  // Ten rounds of 0.1 s lie between two checks, so 1.2 s takes the script through the loop's
  // sleep, wait and kill many times and normally into a second check.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past one check of the application
  ostrich::answer_ostrich_trial(dir.path(), 1, 0);
  ostrich.join();
  EXPECT_EQ(run.exit_code, std::optional<int>(0)) << run.err;
  // Nothing is redirected here, so a "not found" message from the shell would end up in this text.
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace qm::ostrich_test
