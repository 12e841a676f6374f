// Scenario edits on copies of the real models (Irondequoit: CRLF files and
// `:Parameters,PRECIP,...`; Salmon_GR4J: forcing in data_obs/ behind a
// gauge redirect) and on a starter template that ends in `:End`: each edit
// changes only its own cells, and the copy runs in the Raven stand-in with
// the effect the edit asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>

#include "error.hpp"
#include "raven_standin.hpp"
#include "services/scenarios/edits.hpp"
#include "services/templates.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

namespace qm::scenarios {
namespace {

namespace fs = std::filesystem;

// One real model as a test parameter. The stem is both the argument the program is started with
// and the base name of the .rvi, .rvp and .rvt files, while the output file and flow column differ
// per model and so are spelled out.
struct Model {
  const char* folder;
  const char* stem;
  const char* hydrographs;  // output file
  const char* flow_column;  // header of the simulated flow
};
const Model k_iron{"Irondequoit", "Irondequoit", "run1_Hydrographs.csv", "Irondequoit [m3/s]"};
const Model k_salmon{"Salmon_GR4J", "raven-gr4j-salmon", "Hydrographs.csv", "gr4j-salmon [m3/s]"};

fs::path copy_model(const test::TempDir& tmp, const std::string& folder) {
  fs::path dir = tmp.path() / folder;
  test::copy_fixture("raven/models/" + folder, dir);
  // A read-only fixture can leave its copy read-only, and the scenario edits write into this
  // folder, so the owner's write bit is added to each entry, folders included.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  return dir;
}

// Runs `program` on the model in `dir` with the output in <dir>.out beside
// it (so the model folder holds model files only); the text of
// Raven_errors.txt, or of the program's own output when there is none.
fs::path out_dir(const fs::path& dir) { return dir.string() + ".out"; }
std::string run_model(const fs::path& program, const fs::path& dir, const std::string& stem) {
  const fs::path out = out_dir(dir);
  // A test runs the same folder more than once. Without the removal, a run that wrote nothing
  // would be judged by the previous run's Raven_errors.txt and CSV files.
  fs::remove_all(out);
  // The program starts inside the model folder, because the stem is a relative name. The log goes
  // to <dir>.out.log beside the output folder, so the shell can open it even though that folder
  // was just removed.
  const std::string cmd = "cd '" + dir.string() + "' && '" + program.string() + "' " + stem + " -o '" + out.string() +
                          "' </dev/null >'" + out.string() + ".log' 2>&1";
  // A non-fatal check: the function returns a string, so it can't use ASSERT, and the caller still
  // gets the run's text to print.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  if (!fs::exists(out / "Raven_errors.txt")) return test::read_text(out.string() + ".log");
  return test::read_text(out / "Raven_errors.txt");
}

// One column of a CSV output, by its header, rows after the header.
std::vector<double> csv_column(const fs::path& file, const std::string& header) {
  const std::string text = test::read_text(file);
  auto lines = text::split_lines(text, text::EmptyLastLine::dropped);
  auto head = text::split_at(lines.at(0), ',');
  // A header that is not found leaves k equal to head.size(), which the check below reports. The
  // loop then gives NaN for a row without that cell instead of reading past its end.
  std::size_t k = std::find(head.begin(), head.end(), header) - head.begin();
  EXPECT_LT(k, head.size()) << header << " not in " << file;
  std::vector<double> out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto cells = text::split_at(lines[i], ',');
    // An empty or absent cell becomes NaN rather than being skipped, so index i stays the same
    // time step in two runs. One NaN also makes a sum NaN, which fails a greater-than or less-than
    // check.
    out.push_back(k < cells.size() && !cells[k].empty() ? std::strtod(std::string(cells[k]).c_str(), nullptr)
                                                        : std::nan(""));
  }
  return out;
}

// Starts at index 1 by default, because row 0 of the output is the start row and not a simulated
// day.
double sum(const std::vector<double>& v, std::size_t from = 1) {
  double s = 0;
  for (std::size_t i = from; i < v.size(); ++i) s += v[i];
  return s;
}

// The lines of a file with each value field replaced by "#": two files with
// equal skeletons differ only in their values.
std::vector<std::string> skeleton(const std::string& text) {
  // The sign and the exponent belong to the number, so -1.2e-3 becomes a single "#". Digits inside
  // names are replaced as well: GR4J_X3 reads GR#J_X#, so a skeleton can't tell X2 from X3.
  static const std::regex number(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
  std::vector<std::string> out;
  for (auto line : text::split_lines(text, text::EmptyLastLine::dropped))
    out.push_back(std::regex_replace(std::string(line), number, "#"));
  return out;
}

// What changed between two texts, line by line: the indexes of lines that differ.
std::vector<std::size_t> changed_lines(const std::string& a, const std::string& b) {
  auto la = text::split_lines(a, text::EmptyLastLine::dropped), lb = text::split_lines(b, text::EmptyLastLine::dropped);
  std::vector<std::size_t> out;
  // Runs to the longer of the two texts, so added or removed lines at the end count as changed.
  // Lines are compared by position: an insertion in the middle also marks the lines it shifts.
  for (std::size_t i = 0; i < std::max(la.size(), lb.size()); ++i)
    if (i >= la.size() || i >= lb.size() || la[i] != lb[i]) out.push_back(i);
  return out;
}

// The file as it was, with a final line ending of its own kind: what an
// edit that changed nothing in it would write.
std::string ended(std::string text) {
  // One CRLF anywhere makes the text count as CRLF. A text that already ends in either kind of
  // line ending comes back unchanged.
  const std::string nl = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  if (!text.ends_with("\n")) text += nl;
  return text;
}

// Each test gets its own fixture object and so its own temporary folder. Edits go to `dir`, while
// `original` stays untouched as the reference for before() and changed_model_files.
class ScenarioOnRealModels : public ::testing::TestWithParam<Model> {
 protected:
  void SetUp() override {
    QM_NEEDS_SHARED();
    dir = copy_model(tmp, GetParam().folder);
    original = tmp.path() / "original";
    // Copied from `dir` before any edit, so the two trees start out equal and a later difference
    // comes from the edit.
    fs::copy(dir, original, fs::copy_options::recursive);
  }
  // Runs the model as it stands on disk. A test calls it once before apply() for the base flow and
  // again afterwards, and since each run clears the output folder, the base must be kept in a
  // variable.
  std::vector<double> run_flow() {
    const std::string errors = run_model(test::raven_standin::program(), dir, GetParam().stem);
    EXPECT_NE(errors.find("SIMULATION COMPLETE :)"), std::string::npos) << errors;
    return csv_column(out_dir(dir) / GetParam().hydrographs, GetParam().flow_column);
  }
  std::string now(const std::string& rel) { return test::read_text(dir / rel); }
  std::string before(const std::string& rel) { return test::read_text(original / rel); }
  // The path is relative to the model folder, so it serves both for reading either tree and for
  // comparing with the entries of changed_model_files.
  fs::path forcing_file() const {
    return GetParam().stem == std::string("Irondequoit")
               ? fs::path("IrondequoitGauge.rvt")
               : fs::path("data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt");
  }
  // Edits the files in `dir` in place and returns the summary sentence, which the tests compare
  // with the exact wording.
  std::string apply(const Json& params, const char* type = "custom") {
    return scenarios::apply_scenario_changes(dir, std::string(GetParam().stem) + ".rvi", type, params, std::nullopt);
  }
  test::TempDir tmp;
  fs::path dir, original;
};

TEST_P(ScenarioOnRealModels, ClimateChangesOnlyTheForcingValues) {
  const auto base = run_flow();
  const std::string summary = apply(Json{{"temperature_delta", 2.0}, {"precipitation_factor", 1.1}});
  EXPECT_TRUE(std::regex_match(summary, std::regex(R"(\d+ forcing values adjusted)"))) << summary;

  const std::string rel = forcing_file().string();
  const std::string was = before(rel), is = now(rel);
  // Equal skeletons mean the same lines, separators and count of numbers per line, so the edit
  // can't have dropped a value or reformatted a row.
  EXPECT_EQ(skeleton(is), skeleton(was)) << "only values may change";
  EXPECT_EQ(is.find("\r\n") != std::string::npos, was.find("\r\n") != std::string::npos);
  EXPECT_TRUE(is.ends_with("\n"));
  // Every other file of the model is as it was, byte for byte.
  auto changed = scenarios::changed_model_files(original, dir);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0], forcing_file());

  const auto flow = run_flow();
  ASSERT_EQ(flow.size(), base.size());
  // The 2 degrees of warming are part of the same edit, so the check is on the combined effect and
  // asks for a rise of more than 2 %, not the full 10 %.
  EXPECT_GT(sum(flow), sum(base) * 1.02) << "10 % more precipitation raises the flow";
}

TEST_P(ScenarioOnRealModels, PeriodShiftRunsTheNewWindow) {
  const bool iron = GetParam().stem == std::string("Irondequoit");
  const Json params = iron ? Json{{"period_start", "2000-03-01"}, {"period_end", "2000-05-31"}}
                           : Json{{"period_start", "1960-01-01"}, {"period_end", "1961-12-31"}};
  EXPECT_EQ(apply(params), iron ? "period 2000-03-01 to 2000-05-31" : "period 1960-01-01 to 1961-12-31");
  const std::string rvi = std::string(GetParam().stem) + ".rvi";
  // Only the two timing lines differ.
  const auto lines = changed_lines(ended(before(rvi)), now(rvi));
  EXPECT_EQ(lines.size(), 2u);
  const auto flow = run_flow();
  // March to May 2000 has 31 + 30 + 31 = 92 days, plus the start row 93. 1960 is a leap year, so
  // the other window has 366 + 365 = 731 days, plus one 732.
  EXPECT_EQ(flow.size(), iron ? 93u : 732u);  // one row per day plus the start row

  // A period the forcing does not cover is refused before anything is written.
  const std::string written = now(rvi);
  try {
    apply(Json{{"period_start", iron ? "2000-01-01" : "1954-01-01"}, {"period_end", "2020-12-31"}});
    FAIL() << "period beyond the forcing accepted";
  } catch (const ApiError& e) {
    EXPECT_NE(e.text().find("can't run. Pick dates inside it, or replace the forcing file."), std::string::npos)
        << e.text();
  }
  EXPECT_EQ(now(rvi), written);
}

TEST_P(ScenarioOnRealModels, ParameterScaleChangesOneCell) {
  const auto base = run_flow();
  EXPECT_EQ(apply(Json{{"parameter_changes", {{"GR4J_X3", 1.5}}}, {"parameter_mode", "multiplier"}}),
            "1 parameter value changed");
  const std::string rvp = std::string(GetParam().stem) + ".rvp";
  const auto lines = changed_lines(ended(before(rvp)), now(rvp));
  ASSERT_EQ(lines.size(), 1u);
  // The changed line differs in a number only: the parameter names, commas and count of cells are
  // the same as before.
  EXPECT_EQ(skeleton(now(rvp)), skeleton(ended(before(rvp))));
  const auto flow = run_flow();
  EXPECT_NE(sum(flow), sum(base));
}

TEST_P(ScenarioOnRealModels, WithdrawalLowersTheFlowAndWritesDemands) {
  const auto base = run_flow();
  EXPECT_EQ(apply(Json{{"withdrawals", {{{"subbasin", 1}, {"value", 0.5}}}}}), "1 withdrawal added");
  const std::string rvt = std::string(GetParam().stem) + ".rvt";
  // The model .rvt gains the redirect, in its own line ending; nothing else changes.
  const std::string nl = before(rvt).find("\r\n") != std::string::npos ? "\r\n" : "\n";
  EXPECT_EQ(now(rvt), ended(before(rvt)) + "# Water-use scenario" + nl + ":RedirectToFile scenario_water_use.rvt" + nl);
  const auto flow = run_flow();
  ASSERT_EQ(flow.size(), base.size());
  std::size_t lowered = 0;
  for (std::size_t i = 1; i < flow.size(); ++i) {
    // Taking water may never raise the flow, and may lower it by at most the 0.5 asked for. The
    // slack grows with the flow: for a base of 20 it is 0.002, so the lower bound is 19.498.
    EXPECT_LE(flow[i], base[i] + 1e-9);
    EXPECT_GE(flow[i], base[i] - 0.5 - 1e-4 * std::max(1.0, base[i]));
    // The comparison adds 0 or 1, so this counts the days with a real drop. More than half must
    // show one, otherwise a withdrawal without effect would pass the two bounds above.
    lowered += flow[i] < base[i] - 1e-9;
  }
  EXPECT_GT(lowered, flow.size() / 2);
  auto results = scenarios::water_use_results(out_dir(dir));
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ((*results)["demands"][0]["name"], "D1a");
  EXPECT_GT((*results)["total"]["mean_demand"].get<double>(), 0.45);
  EXPECT_GT((*results)["total"]["mean_delivered"].get<double>(), 0.0);
}

// GoogleTest accepts only letters and digits in these name suffixes, so the stem raven-gr4j-salmon
// with its hyphens can't be used as it is.
INSTANTIATE_TEST_SUITE_P(Models, ScenarioOnRealModels, ::testing::Values(k_iron, k_salmon), [](const auto& info) {
  return std::string(info.param.stem == std::string("Irondequoit") ? "Irondequoit" : "Salmon");
});

TEST(ScenarioOnTemplate, WaterUseGoesBeforeTheClosingEnd) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "m";
  templates::create_model_from_template("gr4j", dir, std::nullopt);
  const std::string program = test::raven_standin::program().string();
  auto flow_of = [&] {
    const std::string errors = run_model(program, dir, "model");
    EXPECT_NE(errors.find("SIMULATION COMPLETE :)"), std::string::npos) << errors;
    fs::path file;
    // The output file is found by its ending, so a run name in front of it doesn't matter.
    for (auto& e : fs::directory_iterator(out_dir(dir)))
      if (e.path().filename().string().ends_with("Hydrographs.csv")) file = e.path();
    return csv_column(file, "Sub1 [m3/s]");
  };
  const auto base = flow_of();
  const Json params{{"withdrawals", {{{"subbasin", "1"}, {"value", 0.2}}}},
                    {"minimum_flows", {{{"subbasin", "1"}, {"value", 0.05}}}}};
  EXPECT_EQ(scenarios::apply_scenario_changes(dir, std::string("model.rvi"), "water_use", params, std::nullopt),
            "1 withdrawal and 1 minimum flow added");
  for (const char* f : {"model.rvt", "model.rvi"}) {
    const std::string text = test::read_text(dir / f);
    EXPECT_TRUE(text.ends_with("\n:End\n")) << f;
    // A command that was not written gives npos, the largest value, so the check fails for a
    // missing command as well as for one placed after the closing :End.
    EXPECT_LT(text.find(f == std::string("model.rvt") ? ":RedirectToFile scenario_water_use.rvt" : ":WriteDemandFile"),
              text.rfind(":End"))
        << f;
  }
  const auto flow = flow_of();
  EXPECT_LT(sum(flow), sum(base));
  auto results = scenarios::water_use_results(out_dir(dir));
  ASSERT_TRUE(results.has_value()) << "no demand file";
  // The minimum flow is not a demand: of the two entries applied, only the withdrawal is reported
  // here.
  EXPECT_EQ((*results)["demands"].size(), 1u);

  // Applied again, the file is added to and the redirect stays single.
  scenarios::apply_scenario_changes(dir, std::string("model.rvi"), "water_use",
                                    Json{{"withdrawals", {{{"subbasin", "1"}, {"value", 0.1}}}}}, std::nullopt);
  const std::string rvt = test::read_text(dir / "model.rvt");
  // The first and the last occurrence are at the same place, so the second edit didn't add another
  // redirect.
  EXPECT_EQ(rvt.find(":RedirectToFile scenario_water_use.rvt"), rvt.rfind(":RedirectToFile scenario_water_use.rvt"));
  const std::string water = test::read_text(dir / "scenario_water_use.rvt");
  std::size_t blocks = 0;
  for (std::size_t at = water.find(":IrrigationDemand "); at != std::string::npos;
       at = water.find(":IrrigationDemand ", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 2u);
  // The minimum flow came from the first edit only, so finding it shows that the second one added
  // to the file instead of replacing it.
  EXPECT_NE(water.find(":EnvironmentalMinFlow 1"), std::string::npos);
  // The flow itself is not needed, but the run is: water_use_results reads the output folder,
  // which still holds the previous run until then.
  flow_of();
  results = scenarios::water_use_results(out_dir(dir));
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ((*results)["demands"].size(), 2u);
}

TEST(ScenarioOnTemplate, UngaugedSubbasinHasNoDemandColumns) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "m";
  templates::create_model_from_template("gr4j", dir, std::nullopt);
  // The subbasin's GAUGED flag, 1 in the template, set to 0.
  std::string rvh = test::read_text(dir / "model.rvh");
  const std::string gauged = "50.0,        1\n";
  // Must stop the test here: replace() with npos as its position would throw.
  ASSERT_NE(rvh.find(gauged), std::string::npos);
  rvh.replace(rvh.find(gauged), gauged.size(), "50.0,        0\n");
  test::write_text(dir / "model.rvh", rvh);
  const auto subbasins = scenarios::list_model_subbasins(dir, std::string_view("model.rvi"), dir);
  ASSERT_EQ(subbasins.size(), 1u);
  EXPECT_FALSE(subbasins[0].gauged);

  scenarios::apply_scenario_changes(dir, std::string("model.rvi"), "water_use",
                                    Json{{"withdrawals", {{{"subbasin", "1"}, {"value", 0.2}}}}}, std::nullopt);
  // `rvh` holds the text with the flag already set to 0, so this fails if the edit turns the gauge
  // back on to get its demand columns.
  EXPECT_EQ(test::read_text(dir / "model.rvh"), rvh) << "the copy's flags stay as they are";
  const std::string errors = run_model(test::raven_standin::program(), dir, "model");
  EXPECT_NE(errors.find("SIMULATION COMPLETE :)"), std::string::npos) << errors;
  fs::path demands;
  for (auto& e : fs::directory_iterator(out_dir(dir)))
    if (e.path().filename().string().ends_with("Demands.csv")) demands = e.path();
  ASSERT_FALSE(demands.empty());
  // Compares the header line with its line break, so a demand column after "hour" would fail. The
  // file is still written, with the time columns alone.
  EXPECT_EQ(test::read_text(demands).substr(0, test::read_text(demands).find('\n') + 1), "time,date,hour\n");
  auto results = scenarios::water_use_results(out_dir(dir), subbasins, {"1"});
  ASSERT_TRUE(results.has_value());
  // No columns gives an empty list, not a missing result, and the one note goes with the
  // withdrawal subbasin passed in.
  EXPECT_EQ((*results)["demands"], Json::array());
  EXPECT_EQ((*results)["notes"].size(), 1u);
}

}  // namespace
}  // namespace qm::scenarios
