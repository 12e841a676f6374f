// Gauge and subbasin names as the real Raven 4.12 reads and writes them:
// the first word after :Gauge (the others are not read), "Gauge<n>" for a
// gauge without a name, names in UTF-8 kept byte for byte, and a station's
// accented name kept by the import. Raven's own name of a gauge is the
// header of the interpolation weights it writes (:WriteInterpolationWeights).
#include <gtest/gtest.h>

#include "real_raven_support.hpp"

namespace qm {
namespace gauge_names_real {
namespace {

namespace fs = std::filesystem;
using namespace test::real;

// The gauges Raven names in <run>_InterpolationWeights.csv (the header of
// its first table: "HRU index (k), HRU ID,<gauge>,...").
std::vector<std::string> ravens_gauges(const fs::path& out) {
  const auto file = file_ending(out, "InterpolationWeights.csv");
  if (!file) return {};
  const std::string text = test::read_text(*file);
  const auto lines = text::split_lines(text);
  if (lines.size() < 2) return {};
  auto fields = csv_fields(lines[1]);
  return std::vector<std::string>(fields.begin() + std::min<std::size_t>(2, fields.size()), fields.end());
}

std::vector<std::string> our_gauges(const std::string& project) {
  const Json facts = api().get("/api/models/" + project + "/facts").json();
  std::vector<std::string> out;
  for (const auto& g : facts["gauges"]) out.push_back(g["name"]);
  return out;
}

fs::path weighted_copy(const std::string& name) {
  const fs::path dir = copy_model("Irondequoit", name);
  edit_file(dir / "Irondequoit.rvi", ":BenchmarkingMode", ":BenchmarkingMode\r\n:WriteInterpolationWeights");
  return dir;
}

TEST(GaugeNamesWithRealRaven, OurFactsNameTheGaugesAndSubbasinsAsRavenWritesThem) {
  QM_NEEDS_REAL_RAVEN();
  struct Case {
    std::string tag, gauge_line, subbasin, station, gauge;
  };
  const std::vector<Case> cases = {
      {"words", ":Gauge Lower Irondequoit Creek # at the mouth", "Irondequoit", "Irondequoit Outlet", "Lower"},
      {"unnamed", ":Gauge", "Irondequoit", "Irondequoit Outlet", "Gauge1"},
      {"utf-8", ":Gauge CH\u00C2TEAUGUAY_\u00C9t\u00E9 2", "Rivi\u00E8re_Ch\u00E2teauguay",
       "CH\u00C2TEAUGUAY \u00E0 Huntingdon", "CH\u00C2TEAUGUAY_\u00C9t\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const fs::path dir = weighted_copy("gauge-name-" + c.tag);
    edit_file(dir / "Irondequoit.rvt", ":Gauge", c.gauge_line);
    edit_file(dir / "Irondequoit.rvh", "   Irondequoit,", "   " + c.subbasin + ",");
    edit_file(dir / "IrondequoitObserved.rvt", "# Irondequoit Outlet", "# " + c.station);
    test::write_text(dir / "Irondequoit.rvi",
                     test::read_text(dir / "Irondequoit.rvi") + "\r\n:EvaluationMetrics NASH_SUTCLIFFE\r\n");
    const std::string project = open_folder(dir);
    const Json run = run_to_end(project);
    ASSERT_EQ(run.value("status", ""), "completed") << run.dump().substr(0, 800);
    const fs::path out = output_dir(project);
    EXPECT_EQ(ravens_gauges(out), std::vector<std::string>{c.gauge});
    EXPECT_EQ(our_gauges(project), std::vector<std::string>{c.gauge});
    // Raven writes the subbasin's name as it reads it; so do the pairs.
    const std::string csv = test::read_text(out / "run1_Hydrographs.csv");
    EXPECT_NE(csv.find("," + c.subbasin + " [m3/s]," + c.subbasin + " (observed) [m3/s]"), std::string::npos)
        << csv.substr(0, 200);
    const Json metrics = api().get("/api/results/" + project + "/metrics").json();
    ASSERT_EQ(metrics["pair_metrics"].size(), 1u) << metrics.dump().substr(0, 600);
    EXPECT_EQ(metrics["pair_metrics"][0]["observed_label"], c.subbasin + " (observed) [m3/s]");
    EXPECT_EQ(metrics["pair_metrics"][0]["simulated_column"], c.subbasin + " [m3/s]");
    const Json facts = api().get("/api/models/" + project + "/facts").json();
    ASSERT_EQ(facts["observation_stations"].size(), 1u) << facts.dump().substr(0, 600);
    EXPECT_EQ(facts["observation_stations"][0]["name"], c.station);
  }
}

std::string upload_form(const std::string& file_name, const std::string& bytes) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"station_elevation\"\r\n\r\n36\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         file_name + "\"\r\nContent-Type: text/csv\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
}

// An ECCC station named with an accent (MONTRÉAL), imported for the model's
// three days: its gauge keeps the name, and Raven reads and writes it so.
TEST(GaugeNamesWithRealRaven, AnImportedStationKeepsItsAccentsThroughRaven) {
  QM_NEEDS_REAL_RAVEN();
  const fs::path dir = weighted_copy("gauge-name-import");
  edit_file(dir / "Irondequoit.rvi", ":Duration            366", ":Duration            3");
  edit_file(dir / "Irondequoit.rvi", ":Evaporation         PET_DATA", ":Evaporation PET_HARGREAVES_1985");
  const std::string name = "fr_climate_daily_QC_7025251_2000_P1D.csv";
  const std::string project = open_folder(dir);
  test::HttpRequestOptions o;
  o.content_type = "multipart/form-data; boundary=XyZ";
  auto r = api().request("POST", "/api/data/" + project + "/prepare-raven-input",
                         upload_form(name, files::read_file(test::source_dir() / "tests/data/import" / name)), o);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(r.json()["linked"].get<bool>()) << r.body;
  // The file's name stays ASCII; the gauge is the station's own name.
  EXPECT_TRUE(test::read_text(dir / "Irondequoit.rvt").starts_with(":Gauge MONTR\u00C9AL\r\n"))
      << test::read_text(dir / "Irondequoit.rvt").substr(0, 200);
  EXPECT_TRUE(fs::exists(dir / "MONTR_AL_forcing.rvt"));
  const Json run = run_to_end(project);
  ASSERT_EQ(run.value("status", ""), "completed") << run.dump().substr(0, 800);
  const std::vector<std::string> both = {"MONTR\u00C9AL", "Gauge2"};
  EXPECT_EQ(ravens_gauges(output_dir(project)), both);
  EXPECT_EQ(our_gauges(project), both);
}

}  // namespace
}  // namespace gauge_names_real
}  // namespace qm
