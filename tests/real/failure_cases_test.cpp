// The recorded failure cases of the real Raven (fixtures raven/failures):
// Irondequoit with one fault each, run through the API. Each run ends as
// Raven's recorded run ended, and its explanation quotes Raven's own line.
//
// Two recorded cases cannot happen through the API and are left out:
// F20 (Raven started without arguments: every run passes the model stem) and
// F21 (the output folder's parent missing: the run creates its output folder
// before it starts Raven).
#include "real_raven_support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace test::real;

struct Edit {
  const char* file;
  const char* from;
  const char* to;  // nullptr: the file is removed
};

struct FailureCase {
  const char* name;  // the recorded case's folder
  bool checked;      // the pre-run checks stop it before Raven starts
  std::vector<Edit> edits;
  const char* primary_rvi = nullptr;  // set before the run when given
};

const char* const k_rvi = "Irondequoit.rvi";
const char* const k_rvp = "Irondequoit.rvp";
const char* const k_rvh = "Irondequoit.rvh";

std::vector<FailureCase> failure_cases() {
  return {
      {"F01_rvi_unknown_command", false, {{k_rvi, ":Method ", ":NotARealCommand\r\n:Method "}}},
      {"F02_rvi_bad_enum", false, {{k_rvi, "ROUTE_NONE ", "ROUTE_NOT_REAL "}}},
      {"F03_rvi_bad_date", true, {{k_rvi, "2000-01-01 00:00:00", "2000-13-45 00:00:00"}}},
      {"F04_rvi_missing_end_block", false, {{k_rvi, ":EndHydrologicProcesses", ""}}},
      {"F05_rvi_bad_process_alg", false, {{k_rvi, "INF_GR4J ", "INF_NOT_REAL "}}},
      {"F06_rvi_garbage_line", false, {{k_rvi, ":Method ", "this is not a command\r\n:Method "}}},
      {"F07_rvi_bad_number", true, {{k_rvi, ":Duration            366", ":Duration            abc"}}},
      {"F08_rvt_missing", true, {{"Irondequoit.rvt", nullptr, nullptr}}},
      {"F09_rvt_redirect_target_missing", true, {{"IrondequoitGauge.rvt", nullptr, nullptr}}},
      {"F10_rvt_obs_missing", true, {{"IrondequoitObserved.rvt", nullptr, nullptr}}},
      {"F11_rvp_missing_param_GR4J_X4",
       false,
       {{k_rvp, " :Parameters, GR4J_X4, MELT_FACTOR", " :Parameters, MELT_FACTOR"},
        {k_rvp, " :Units     ,       d,      mm/d/C", " :Units     ,      mm/d/C"},
        {k_rvp, "   [DEFAULT],    2.09,        7.73", "   [DEFAULT],        7.73"}}},
      {"F12_rvp_missing_file", true, {{k_rvp, nullptr, nullptr}}},
      {"F13_rvh_missing_file", true, {{k_rvh, nullptr, nullptr}}},
      {"F14_rvc_missing_file", true, {{"Irondequoit.rvc", nullptr, nullptr}}},
      {"F15_rvp_bad_number", false, {{k_rvp, "7.73", "abc"}}},
      {"F16_rvh_bad_soilprofile", true, {{k_rvh, "DEFAULT_P", "NO_SUCH_PROFILE"}}},
      {"F17_rvh_bad_basin_id", false, {{k_rvh, "-81.0,        1,", "-81.0,        7,"}}},
      {"F18_forcing_too_short", false, {{k_rvi, ":Duration            366 ", ":Duration            6000"}}},
      {"F19_rvi_wrong_stem", true, {}, "NoSuchModel.rvi"},
      {"F22_rvp_unknown_param", false, {{k_rvp, "MELT_FACTOR ", "MELT_FACTORZ"}}},
      {"F23_endpause_blocks_on_stdin", false, {{k_rvi, ":BenchmarkingMode", ":BenchmarkingMode\r\n:EndPause"}}},
  };
}

// What Raven's recorded run of the case says.
struct Recorded {
  bool completed = false;
  std::vector<std::string> warnings;       // WARNING lines of Raven_errors.txt
  std::optional<std::string> first_error;  // the first ERROR line, after "ERROR    : "
  std::optional<std::string> statement;    // the console's "Error Statement:" text
};

Recorded recorded(const std::string& name) {
  fs::path dir = test::fixtures_dir() / "raven" / "failures" / name;
  Recorded r;
  std::string last;
  if (fs::exists(dir / "Raven_errors.txt")) {
    const std::string content = test::read_text(dir / "Raven_errors.txt");
    for (auto raw : text::split_lines(content)) {
      std::string line(text::trim_white_space(raw));
      if (line.empty()) continue;
      last = line;
      if (line.starts_with("WARNING")) r.warnings.push_back(line);
      if (line.starts_with("ERROR") && !r.first_error) r.first_error = line.substr(line.find(':') + 2);
    }
  }
  r.completed = last.starts_with("SIMULATION COMPLETE");
  const std::string err = test::read_text(dir / "stderr.txt");
  const auto lines = text::split_lines(err);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto at = lines[i].find("Error Statement: ");
    if (at == std::string_view::npos) continue;
    r.statement = std::string(lines[i].substr(at + 17));
    // Raven continues "... in .rvi file:" on the next line.
    if (r.statement->ends_with(':') && i + 1 < lines.size())
      *r.statement += " " + std::string(text::trim_white_space(lines[i + 1]));
    break;
  }
  return r;
}

bool contains(const Json& list, const std::string& part) {
  if (!list.is_array()) return false;
  for (const auto& s : list)
    if (s.is_string() && s.get<std::string>().find(part) != std::string::npos) return true;
  return false;
}

TEST(RealRavenFailures, EachRecordedCaseEndsAsRavenRecordedIt) {
  QM_NEEDS_REAL_RAVEN();
  for (const auto& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    const Recorded want = recorded(c.name);
    fs::path dir = copy_model("Irondequoit", c.name);
    for (const auto& e : c.edits) {
      if (e.from)
        edit_file(dir / e.file, e.from, e.to);
      else
        fs::remove(dir / e.file);
    }
    std::string id = open_folder(dir);
    if (c.primary_rvi) {
      auto set = api().put_json("/api/projects/" + id + "/primary-rvi", Json{{"primary_rvi", c.primary_rvi}});
      ASSERT_EQ(set.status, 200) << set.body;
    }

    // The pre-run checks stop some faults before Raven sees them; run
    // anyway to see what Raven says.
    auto started = start_run(id);
    EXPECT_EQ(started.status != 200, c.checked) << started.body;
    if (started.status != 200) {
      EXPECT_EQ(started.json()["detail"]["code"], "preflight_failed") << started.body;
      started = start_run(id, true);
    }
    ASSERT_EQ(started.status, 200) << started.body;
    Json end = wait_for_end(started.json()["execution_id"]);

    if (want.completed) {
      EXPECT_EQ(end["status"], "completed") << end.dump();
      EXPECT_EQ(end["error"], nullptr);
      // Raven's warnings reach the run's health summary word for word.
      Json health = api().get("/api/diagnostics/health-check/" + id).json();
      for (const auto& w : want.warnings) EXPECT_TRUE(contains(health["main_issues"], w)) << w << "\n" << health.dump();
      // A statement Raven printed and went on after stays with the run.
      if (want.statement) EXPECT_TRUE(contains(end["diagnostics_warnings"], *want.statement)) << end.dump();
      continue;
    }
    EXPECT_EQ(end["status"], "failed") << end.dump();
    EXPECT_EQ(end["message"], "Raven run failed");
    ASSERT_TRUE(end["error"].is_string()) << end.dump();
    const std::string error = end["error"];
    const std::optional<std::string>& quote = want.first_error ? want.first_error : want.statement;
    ASSERT_TRUE(quote) << "the recorded case has no error line";
    EXPECT_NE(error.find(*quote), std::string::npos) << "error: " << error << "\nRaven: " << *quote;
  }
}

}  // namespace
}  // namespace qm
