// Files the data pipeline writes, read by the real Raven: ECCC daily and
// hourly stations and Water Survey flows imported into a copy of Irondequoit
// set to their period.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "real_raven_support.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"

namespace qm::test::real {
namespace {

std::string form(const std::string& file_name, const std::string& bytes,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string b;
  for (const auto& [name, value] : fields)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  return b + "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
         "\"\r\nContent-Type: text/csv\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
}

std::string form(const std::string& file_name, const std::string& bytes, const std::string& elevation = {}) {
  std::string extra;
  if (!elevation.empty())
    extra = "--XyZ\r\nContent-Disposition: form-data; name=\"station_elevation\"\r\n\r\n" + elevation + "\r\n";
  return extra + "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
         "\"\r\nContent-Type: text/csv\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
}

// POST /api/data/<id>/prepare-raven-input with a multipart body made by form().
HttpResponse prepare_raven_input(const std::string& id, const std::string& body) {
  HttpRequestOptions o;
  o.content_type = "multipart/form-data; boundary=XyZ";
  return api().request("POST", "/api/data/" + id + "/prepare-raven-input", body, o);
}

// The import's answer says it wrote the file and linked it from the model.
void expect_written_and_linked(const HttpResponse& r, const std::string& what) {
  ASSERT_EQ(r.status, 200) << what << ": " << r.body;
  ASSERT_TRUE(r.json()["success"].get<bool>()) << what << ": " << r.body;
  EXPECT_TRUE(r.json()["linked"].get<bool>()) << what << ": " << r.body;
}

// The modeller's Irondequoit for `days` days from 1 January 2018, with a PET
// method that needs only temperatures, and without the gauge whose data end
// in 2013, opened as a project: its folder and the project's id.
std::pair<fs::path, std::string> irondequoit_2018(const std::string& name, int days) {
  fs::path model = copy_model("Irondequoit", name);
  edit_file(model / "Irondequoit.rvi", ":StartDate           2000-01-01 00:00:00", ":StartDate 2018-01-01 00:00:00");
  edit_file(model / "Irondequoit.rvi", ":Duration            366", ":Duration " + std::to_string(days));
  edit_file(model / "Irondequoit.rvi", ":Evaporation         PET_DATA", ":Evaporation PET_HARGREAVES_1985");
  edit_file(model / "Irondequoit.rvt", ":RedirectToFile IrondequoitGauge.rvt", "");
  std::string id = project_store::open_folder_as_project(*api().state().projects, model.string()).id;
  return {model, id};
}

// Runs the real Raven on the model folder's Irondequoit files into out/;
// what it wrote to Raven_errors.txt.
std::string run_raven(const fs::path& model) {
  fs::path out = model / "out";
  fs::create_directories(out);
  std::string cmd = "cd '" + model.string() + "' && '" + real_raven().string() +
                    "' Irondequoit -o out/ </dev/null >out/stdout.txt 2>out/stderr.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return files::try_read_file(out / "Raven_errors.txt").value_or("");
}

TEST(DataPipelineRealRaven, ImportedStationsAndFlowsRunInIrondequoit) {
  QM_NEEDS_REAL_RAVEN();
  const auto [model, id] = irondequoit_2018("pipeline", 30);
  // The CSVs give no elevation: the user's answer, from ECCC's station list
  // (KAMLOOPS A 345.3 m, BRANDON A 409.3 m).
  const std::vector<std::pair<const char*, const char*>> uploads = {
      {"eccc/en_climate_daily_BC_1163781_2018_P1D.csv", "345.3"},
      {"eccc/en_climate_hourly_MB_5010481_001-2018_P1H.csv", "409.3"},
      {"wsc/Chemanius_Riv_Flow.excerpt.csv", ""}};
  for (const auto& [file, elevation] : uploads) {
    fs::path path = fixtures_dir() / "data" / file;
    auto r = prepare_raven_input(id, form(path.filename().string(), files::read_file(path), elevation));
    ASSERT_NO_FATAL_FAILURE(expect_written_and_linked(r, file));
  }
  fs::path out = model / "out";
  std::string errors = run_raven(model);
  EXPECT_NE(errors.find("SIMULATION COMPLETE"), std::string::npos)
      << errors << files::try_read_file(out / "stderr.txt").value_or("");
  EXPECT_EQ(errors.find("ERROR"), std::string::npos) << errors;
  // The two stations' gauges lead the main .rvt; the flows are observed.
  std::string rvt = read_text(model / "Irondequoit.rvt");
  EXPECT_TRUE(rvt.starts_with(":Gauge BRANDON_A\r\n  :Latitude 49.91\r\n  :Longitude -99.95\r\n")) << rvt;
  EXPECT_NE(rvt.find(":Gauge KAMLOOPS_A\r\n"), std::string::npos);
  EXPECT_NE(rvt.find(":RedirectToFile observed_hydrograph_1.rvt\r\n"), std::string::npos);
  EXPECT_FALSE(read_text(out / "run1_Hydrographs.csv").empty());
}

// A station linked only where Raven can read it: each model below runs to
// the end after the import, whether the gauge was linked or not.
TEST(DataPipelineRealRaven, AGaugeIsLinkedOnlyWhereRavenThenRuns) {
  QM_NEEDS_REAL_RAVEN();
  const std::string name = "fr_climate_daily_QC_7025251_2000_P1D.csv";
  const std::string upload = files::read_file(source_dir() / "tests/data/import" / name);
  struct Case {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> rvi_edits;
    bool linked;
  };
  const std::string pet = ":Evaporation         PET_DATA";
  const std::string hargreaves = ":Evaporation PET_HARGREAVES_1985";
  const std::vector<Case> cases = {
      // The station's file has no PET, which PET_DATA reads at every gauge.
      {"pet-data", {}, false},
      // Weights read from a file that knows one gauge, in the short spelling.
      {"weights", {{pet, hargreaves + "\r\n:Interpolation FROM_FILE weights.txt"}}, false},
      // A fourth day that the file does not hold.
      {"short", {{pet, hargreaves}, {":Duration            3", ":Duration 4"}}, false},
      {"linked", {{pet, hargreaves}}, true},
  };
  for (const auto& c : cases) {
    fs::path model = copy_model("Irondequoit", "gauge-" + c.tag);
    edit_file(model / "Irondequoit.rvi", ":Duration            366", ":Duration            3");
    for (const auto& [from, to] : c.rvi_edits) edit_file(model / "Irondequoit.rvi", from, to);
    write_text(model / "weights.txt", ":GaugeWeightTable\n  1 1\n  1.0\n:EndGaugeWeightTable\n");
    std::string id = open_folder_as_project(*api().state().projects, model.string()).id;
    auto r = prepare_raven_input(id, form(name, upload, "36"));
    ASSERT_EQ(r.status, 200) << c.tag << ": " << r.body;
    EXPECT_EQ(r.json()["linked"].get<bool>(), c.linked) << c.tag << ": " << r.body;
    std::string errors = run_raven(model);
    EXPECT_NE(errors.find("SIMULATION COMPLETE"), std::string::npos) << c.tag << ": " << errors;
    EXPECT_EQ(errors.find("ERROR"), std::string::npos) << c.tag << ": " << errors;
  }
}

// A Daymet pixel as the one gauge and GRDC flows, whose declared -999.000
// days are blanks, imported into Irondequoit for ten days of January 2018:
// Raven runs them and reads the observations as given, the blanks as none.
TEST(DataPipelineRealRaven, DaymetForcingAndGrdcFlowsWithMissingDaysRun) {
  QM_NEEDS_REAL_RAVEN();
  const auto [model, id] = irondequoit_2018("daymet-grdc", 10);
  for (const char* name : {"daymet_single_pixel.csv", "grdc_4127800_Q_Day.Cmd.txt"}) {
    auto r = prepare_raven_input(id, form(name, files::read_file(source_dir() / "tests/data/import" / name)));
    ASSERT_NO_FATAL_FAILURE(expect_written_and_linked(r, name));
  }
  std::string errors = run_raven(model);
  EXPECT_NE(errors.find("SIMULATION COMPLETE"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("ERROR"), std::string::npos) << errors;
  // The outlet's observed column that the import added (the model's own
  // comes first): the GRDC days, blank where the file said -999.000. Raven
  // writes a day's mean flow, and the day's observation beside it, on the
  // row of the day's end: the row of 2 January holds 1 January's 1290.
  std::string csv = read_text(model / "out" / "run1_Hydrographs.csv");
  std::istringstream in(csv);
  std::string header;
  std::getline(in, header);
  std::vector<std::string> names;
  {
    std::istringstream h(header);
    for (std::string f; std::getline(h, f, ',');) names.push_back(f);
  }
  auto observed = std::find_if(names.rbegin(), names.rend(),
                               [](const std::string& n) { return n.find("(observed)") != std::string::npos; });
  ASSERT_NE(observed, names.rend()) << header;
  const auto column = static_cast<std::size_t>(names.rend() - observed - 1);
  std::map<std::string, std::string> by_date;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream l(line);
    for (std::string x; std::getline(l, x, ',');) f.push_back(x);
    if (f.size() > 2) by_date[f[1]] = column < f.size() ? f[column] : "";
  }
  auto number = [](const std::string& t) {
    return t.find_first_not_of(" ") == std::string::npos ? -1.0 : std::stod(t);
  };
  const std::vector<std::pair<const char*, double>> rows = {
      {"2018-01-02", 1290},    {"2018-01-03", 1310.5}, {"2018-01-04", -1},     {"2018-01-05", -1},  {"2018-01-06", -1},
      {"2018-01-07", 1402.25}, {"2018-01-08", 1398},   {"2018-01-09", 1375.5}, {"2018-01-10", 1350}};
  for (const auto& [date, want] : rows) EXPECT_DOUBLE_EQ(number(by_date[date]), want) << date << ": " << csv;
}

// The same ten days of one basin in the station downloads modellers bring:
// ECCC's two older layouts (station facts and a legend above the header,
// ISO-8859-1; English, and French with decimal commas), GHCN-Daily (tenths
// of mm), a Daymet pixel and a CAMELS forcing file, each imported as
// Irondequoit's one gauge: Raven reads each day where it is. Its
// Hydrographs.csv gives each step's precipitation on the row of the step's
// end, so the row of 2 January holds 1 January's.
TEST(DataPipelineRealRaven, StationDownloadsAreReadByRavenDayByDay) {
  QM_NEEDS_REAL_RAVEN();
  struct Case {
    fs::path file;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<double> precip;  // the file's precipitation of the ten days, by hand
  };
  const fs::path crafted = source_dir() / "tests" / "data" / "import";
  // Day 4 is blank (ECCC, flagged M) or failed a check (GHCN, "I"): filled by zero.
  const std::vector<double> filled = {0.0, 3.5, 12.2, 0.0, 1.0, 0.0, 0.0, 4.5, 2.0, 0.0};
  const std::vector<double> whole = {0.0, 3.5, 12.25, 0.0, 1.0, 0.0, 0.0, 4.5, 2.0, 0.0};
  const std::vector<Case> cases = {
      {crafted / "eng-daily-01012018-01102018.csv", {}, filled},
      {crafted / "fra-daily-01012018-01102018.csv", {}, filled},
      {crafted / "USC00306314.dly",
       {{"station_latitude", "43.15"}, {"station_longitude", "-77.52"}, {"station_elevation", "150"}},
       filled},
      {crafted / "daymet_single_pixel.csv", {}, whole},
      {crafted / "04231600_lump_cida_forcing_leap.txt", {{"station_longitude", "-77.52"}}, whole},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const auto [model, id] = irondequoit_2018("older-eccc-" + std::to_string(k++), 10);
    auto r = prepare_raven_input(id, form(c.file.filename().string(), files::read_file(c.file), c.fields));
    ASSERT_NO_FATAL_FAILURE(expect_written_and_linked(r, c.file.filename().string()));
    std::string errors = run_raven(model);
    EXPECT_NE(errors.find("SIMULATION COMPLETE"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("ERROR"), std::string::npos) << errors;

    const std::string csv = read_text(model / "out" / "run1_Hydrographs.csv");
    const auto lines = text::split_lines(csv);
    ASSERT_GE(lines.size(), 12u) << csv;
    ASSERT_EQ(csv_fields(lines[0])[3], "precip [mm/day]") << lines[0];
    for (std::size_t d = 0; d < c.precip.size(); ++d) {
      const auto row = csv_fields(lines[d + 2]);
      // Raven's 6 digits differ from the day's depth by some 1e-4 mm; a day
      // out of place by millimetres.
      EXPECT_NEAR(std::stod(row[3]), c.precip[d], 1e-3) << "day " << d + 1 << ": " << lines[d + 2];
    }
  }
}

}  // namespace
}  // namespace qm::test::real
