// The import wizard's road through the API, as a user takes it: agency
// files uploaded into copies of real models become Raven input linked from
// the model's main .rvt.
#include <gtest/gtest.h>

#include <sstream>

#include "services/project_store.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qm::data_pipeline_api_test {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;
using test::HttpRequestOptions;

ApiHarness& api() {
  static ApiHarness* h = new ApiHarness();
  return *h;
}

// A copy of a real model opened as a project.
struct ModelCopy {
  test::TempDir dir;
  fs::path folder;
  std::string id;
  explicit ModelCopy(const std::string& model) {
    folder = dir / model;
    test::copy_fixture("raven/models/" + model, folder);
    id = project_store::open_folder_as_project(*api().state().projects, folder.string()).id;
  }
  std::string url(const std::string& rest) const { return "/api/data/" + id + rest; }
  fs::path data(const std::string& name) const { return folder / "data" / name; }
};

std::string form(const std::string& file_name, const std::string& bytes,
                 const std::vector<std::pair<std::string, std::string>>& fields = {}) {
  std::string b = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
                  "\"\r\nContent-Type: text/csv\r\n\r\n" + bytes + "\r\n";
  for (const auto& [name, value] : fields)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  return b + "--XyZ--\r\n";
}

test::HttpResponse post(const std::string& url, const std::string& body) {
  HttpRequestOptions o;
  o.content_type = "multipart/form-data; boundary=XyZ";
  return api().request("POST", url, body, o);
}

std::string fixture(const std::string& relative) { return files::read_file(test::fixtures_dir() / "data" / relative); }

// Every file under a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = files::read_file(e.path());
  return out;
}

TEST(DataPipelineApi, EcccDailyIntoIrondequoitBlocksThenWritesAndLinksKeepingEveryByte) {
  QM_NEEDS_SHARED();
  ModelCopy m("Irondequoit");
  const std::string upload = fixture("eccc/en_climate_daily_BC_1163781_2018_P1D.csv");
  const std::string name = "en_climate_daily_BC_1163781_2018_P1D.csv";
  const std::string main_before = test::read_text(m.folder / "Irondequoit.rvt");
  const auto before = snapshot(m.folder);

  auto own = api().request("GET", m.url("/period-alignment")).json();
  EXPECT_EQ(own["status"], "aligned") << own.dump();
  EXPECT_EQ(own["forcing"]["file"], "IrondequoitGauge.rvt");
  EXPECT_EQ(own["forcing"]["records"], 4749);
  EXPECT_EQ(own["simulation"]["end"], "2001-01-01 00:00:00");

  auto detect = post(m.url("/detect-source"), form(name, upload));
  ASSERT_EQ(detect.status, 200) << detect.body;
  EXPECT_EQ(detect.json()["profile"]["source_kind"], "eccc_station");

  auto preview = post(m.url("/normalize-preview"), form(name, upload));
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json()["dataset"]["station"]["name"], "KAMLOOPS A");
  EXPECT_TRUE(preview.json()["continuity"]["blocking"].get<bool>());

  // Gaps and no infill: an answer, and nothing written anywhere.
  auto blocked = post(m.url("/prepare-raven-input"), form(name, upload, {{"apply_infill", "false"}}));
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  EXPECT_FALSE(blocked.json()["success"].get<bool>());
  EXPECT_EQ(snapshot(m.folder), before);

  // The gauge is written but stays out of the model as it stands, which
  // reads PET of every gauge (PET_DATA): the station gives none, and Raven
  // would stop with "USE_DATA is specified as the means of generating PET,
  // but no data is provided at gauge" (Gauge.cpp).
  auto no_pet = post(m.url("/prepare-raven-input"), form(name, upload));
  ASSERT_EQ(no_pet.status, 200) << no_pet.body;
  EXPECT_FALSE(no_pet.json()["linked"].get<bool>());
  EXPECT_EQ(no_pet.json()["message"],
            "Wrote KAMLOOPS_A_forcing.rvt but did not link it: the model's :Evaporation PET_DATA needs PET at every "
            "gauge, and the file gives none; add it to a :Gauge block that redirects to KAMLOOPS_A_forcing.rvt.");
  EXPECT_EQ(test::read_text(m.folder / "Irondequoit.rvt"), main_before);

  // With a PET method of temperatures alone: the file gives no elevation,
  // and the answer says what is missing.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string rvi = test::read_text(m.folder / "Irondequoit.rvi");
    ASSERT_NE(rvi.find(from), std::string::npos) << from;
    test::write_text(m.folder / "Irondequoit.rvi", rvi.replace(rvi.find(from), from.size(), to));
  };
  edit(":Evaporation         PET_DATA", ":Evaporation PET_HARGREAVES_1985");
  auto unlinked = post(m.url("/prepare-raven-input"), form(name, upload));
  ASSERT_EQ(unlinked.status, 200) << unlinked.body;
  EXPECT_FALSE(unlinked.json()["linked"].get<bool>());
  EXPECT_EQ(unlinked.json()["message"],
            "Wrote KAMLOOPS_A_forcing.rvt but did not link it: the file gives no station elevation; add a :Gauge "
            "block with them that redirects to KAMLOOPS_A_forcing.rvt. The earlier KAMLOOPS_A_forcing.rvt was backed "
            "up and replaced.");
  EXPECT_EQ(test::read_text(m.folder / "Irondequoit.rvt"), main_before);

  // Asked for it (KAMLOOPS A stands at 345.3 m, from ECCC's station list),
  // the data (2018) still miss the model's period (2000), and Raven stops
  // on a gauge whose forcing misses part of the simulation ("time series
  // forcing data not available at beginning of model simulation",
  // TimeSeries.cpp).
  auto outside = post(m.url("/prepare-raven-input"), form(name, upload, {{"station_elevation", "345.3"}}));
  ASSERT_EQ(outside.status, 200) << outside.body;
  EXPECT_FALSE(outside.json()["linked"].get<bool>());
  EXPECT_EQ(outside.json()["message"],
            "Wrote KAMLOOPS_A_forcing.rvt but did not link it: Raven needs a gauge's forcing over the model's whole "
            "period, which the data's period does not cover. The earlier KAMLOOPS_A_forcing.rvt was backed up and "
            "replaced.");
  EXPECT_EQ(outside.json()["period_warning"],
            "The data's period 2018-01-01 to 2018-12-31 lies outside the model's period 2000-01-01 00:00:00 to "
            "2001-01-01 00:00:00.");
  EXPECT_EQ(test::read_text(m.folder / "Irondequoit.rvt"), main_before);

  // Set to the 365 days of 2018, linked.
  edit(":StartDate           2000-01-01 00:00:00", ":StartDate 2018-01-01 00:00:00");
  edit(":Duration            366", ":Duration 365");
  auto r = post(m.url("/prepare-raven-input"), form(name, upload, {{"station_elevation", "345.3"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  ASSERT_TRUE(j["success"].get<bool>()) << r.body;
  EXPECT_TRUE(j["linked"].get<bool>());
  EXPECT_EQ(j["message"],
            "Wrote KAMLOOPS_A_forcing.rvt and linked it from Irondequoit.rvt. The earlier KAMLOOPS_A_forcing.rvt "
            "was backed up and replaced.");
  EXPECT_TRUE(j["rvt_updated"].get<bool>());
  EXPECT_EQ(j["artifacts"], Json::array({"KAMLOOPS_A_forcing.rvt", "Irondequoit.rvt"}));
  EXPECT_EQ(j["project_id"], m.id);
  EXPECT_EQ(j["infill_audit"].size(), 3u);
  // The old gauge, its redirect and the observations stay byte for byte; the
  // new gauge stands first, at the station, with the elevation given.
  EXPECT_EQ(test::read_text(m.folder / "Irondequoit.rvt"),
            ":Gauge KAMLOOPS_A\r\n  :Latitude 50.7\r\n  :Longitude -120.45\r\n  :Elevation 345.3\r\n"
            "  :RedirectToFile KAMLOOPS_A_forcing.rvt\r\n:EndGauge\r\n" +
                main_before);
  ASSERT_TRUE(j["backup_path"].is_string());
  EXPECT_EQ(test::read_text(j["backup_path"].get<std::string>()), main_before);
  EXPECT_NE(j["backup_path"].get<std::string>().find("Irondequoit.rvt."), std::string::npos);
  const std::string rvt = test::read_text(m.folder / "KAMLOOPS_A_forcing.rvt");
  EXPECT_TRUE(
      rvt.starts_with(":MultiData\n  2018-01-01 00:00:00 1.0 365\n  :Parameters TEMP_MAX TEMP_MIN PRECIP\n"
                      "  :Units deg_C deg_C mm/d\n-12.8 -19.4 0\n"))
      << rvt.substr(0, 200);
  EXPECT_EQ(rvt.find("-1.2345"), std::string::npos);
  EXPECT_TRUE(fs::exists(m.data("en_climate_daily_BC_1163781_2018_P1D.csv")));
  // The 365 days of 2018 are the model's period now.
  EXPECT_TRUE(j["period_warning"].is_null()) << r.body;
  auto provenance = json::parse(test::read_text(m.data("en_climate_daily_BC_1163781_2018_P1D.provenance.json")));
  EXPECT_EQ(provenance["raven_column"], "TEMP_MAX");
  EXPECT_EQ(provenance["file"], "data/en_climate_daily_BC_1163781_2018_P1D.csv");
  EXPECT_EQ(provenance["record_count"], 365);

  // The readiness check finds the record; the period is now the station's.
  auto ready = api().request("GET", m.url("/raven-readiness"));
  ASSERT_EQ(ready.status, 200) << ready.body;
  auto entries = ready.json()["pipeline_entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["file"], "en_climate_daily_BC_1163781_2018_P1D.csv");
  EXPECT_FALSE(entries[0]["continuity"]["blocking"].get<bool>());
  auto period = ready.json()["period_alignment"];
  EXPECT_EQ(period["forcing"]["file"], "KAMLOOPS_A_forcing.rvt");
  EXPECT_EQ(period["forcing"]["start"], "2018-01-01 00:00:00");
  EXPECT_EQ(period["status"], "aligned") << period.dump();

  auto catalog = api().request("GET", m.url("/catalog")).json();
  EXPECT_EQ(catalog["model_dir"], ".");
  ASSERT_EQ(catalog["files"].size(), 1u) << catalog.dump();
  EXPECT_EQ(catalog["files"][0]["name"], "en_climate_daily_BC_1163781_2018_P1D.csv");
  EXPECT_EQ(catalog["files"][0]["location"], "data");
  EXPECT_EQ(catalog["files"][0]["source"], "eccc");
  auto listing = api().request("GET", m.url("/provenance")).json();
  EXPECT_EQ(listing["count"], 1);
  EXPECT_EQ(listing["entries"][0]["relative_path"], "data/en_climate_daily_BC_1163781_2018_P1D.csv");

  // Again: the link is there, the earlier file is replaced after a backup.
  auto again = post(m.url("/prepare-raven-input"), form(name, upload, {{"station_elevation", "345.3"}}));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["message"],
            "Wrote KAMLOOPS_A_forcing.rvt (already linked from Irondequoit.rvt). The earlier "
            "KAMLOOPS_A_forcing.rvt was backed up and replaced.");
  EXPECT_FALSE(again.json()["rvt_updated"].get<bool>());
}

TEST(DataPipelineApi, WaterSurveyObservationsIntoSalmon) {
  QM_NEEDS_SHARED();
  ModelCopy m("Salmon_GR4J");
  const std::string upload = fixture("wsc/Chemanius_Riv_Flow.excerpt.csv");
  const auto before = snapshot(m.folder);
  auto refused = post(m.url("/prepare-raven-input"), form("flow.csv", upload, {{"subbasin_id", "7"}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["detail"], "Subbasin 7 is not in raven-gr4j-salmon.rvh.");
  EXPECT_EQ(snapshot(m.folder), before);

  const std::string main_before = test::read_text(m.folder / "raven-gr4j-salmon.rvt");
  auto r = post(m.url("/prepare-raven-input"), form("flow.csv", upload));
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["message"], "Wrote observed_hydrograph_1.rvt and linked it from raven-gr4j-salmon.rvt.");
  // The reader's note, the gauge already observed, and a period (2017)
  // outside the model's (1954 to 2011).
  EXPECT_EQ(j["warnings"], Json::array({"Skipped 1 lines above the header row.",
                                        "Only the HYDROGRAPH series was written; the file's STAGE series was left "
                                        "out.",
                                        "Subbasin 1 already has HYDROGRAPH observations in "
                                        "data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt.",
                                        "The data's period 2017-01-08 to 2017-03-31 lies outside the model's period "
                                        "1954-01-01 00:00:00 to 2011-01-01 00:00:00."}));
  EXPECT_EQ(test::read_text(m.folder / "raven-gr4j-salmon.rvt"),
            main_before + ":RedirectToFile observed_hydrograph_1.rvt\r\n");
  const std::string obs = test::read_text(m.folder / "observed_hydrograph_1.rvt");
  EXPECT_TRUE(obs.starts_with(":ObservationData HYDROGRAPH 1 m3/s\n  2017-01-08 00:00:00 1.0 83\n  6.15\n")) << obs;
  EXPECT_NE(obs.find("\n  146\n"), std::string::npos);
  EXPECT_TRUE(obs.ends_with(":EndObservationData\n"));

  // The model's own period and forcing, through the gauge's redirect.
  auto period = api().request("GET", m.url("/period-alignment"));
  ASSERT_EQ(period.status, 200) << period.body;
  auto p = period.json();
  EXPECT_EQ(p["status"], "aligned") << period.body;
  EXPECT_EQ(p["simulation"]["start"], "1954-01-01 00:00:00");
  EXPECT_EQ(p["forcing"]["file"], "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt");
  EXPECT_EQ(p["forcing"]["records"], 20819);
}

// The crafted CRLF model of tests/data/models/hbv-crlf in the input folder
// of a project, its subbasin 1 flows moved to the project's obs folder.
struct SubFolderModel {
  test::TempDir dir;
  fs::path workspace, model, outside;
  std::string id;
  SubFolderModel() {
    workspace = dir / "project";
    model = workspace / "input";
    outside = dir / "elsewhere";
    files::copy_tree(test::source_dir() / "tests/data/models/hbv-crlf", model);
    fs::create_directories(workspace / "obs");
    fs::create_directories(outside);
    fs::copy_file(model / "data_obs" / "flow_1.rvt", workspace / "obs" / "flow_1.rvt");
    fs::copy_file(model / "data_obs" / "flow_1.rvt", outside / "flow_1.rvt");
    fs::remove(model / "data_obs" / "flow_1.rvt");
    id = project_store::open_folder_as_project(*api().state().projects, workspace.string()).id;
  }
  std::string url(const std::string& rest) const { return "/api/data/" + id + rest; }
  // The main .rvt with its subbasin 1 flows redirected to `target`.
  void redirect_flows_to(const std::string& target) {
    std::string rvt = test::read_text(model / "model.rvt");
    const std::string from = ":RedirectToFile data_obs/flow_1.rvt";
    auto at = rvt.find(from);
    if (at == std::string::npos) at = rvt.find(":RedirectToFile ", rvt.find("flow_2.rvt"));
    rvt.replace(at, rvt.find('\r', at) - at, ":RedirectToFile " + target);
    rvt = rvt.substr(0, rvt.find(":RedirectToFile observed_"));
    test::write_text(model / "model.rvt", rvt);
  }
};

// The flows a model already observes are found behind any redirect that
// resolves inside the project ("../" out of the model's sub-folder, a link
// that stays inside) and never read behind one that leaves it.
TEST(DataPipelineApi, ObservedFlowsAreFoundBehindRedirectsInsideTheProjectOnly) {
  QM_NEEDS_SHARED();
  SubFolderModel m;
  fs::create_directory_symlink("../obs", m.model / "observed");
  fs::create_directory_symlink(m.outside, m.model / "linked");
  const std::string upload = fixture("wsc/Chemanius_Riv_Flow.excerpt.csv");
  struct Case {
    std::string target;
    bool found;
  };
  const Case cases[] = {
      {"../obs/flow_1.rvt", true},
      {"observed/flow_1.rvt", true},
      {"../../elsewhere/flow_1.rvt", false},
      {"linked/flow_1.rvt", false},
  };
  for (const auto& c : cases) {
    m.redirect_flows_to(c.target);
    auto r = post(m.url("/prepare-raven-input"), form("flow.csv", upload));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string holder = "Subbasin 1 already has HYDROGRAPH observations in " + c.target + ".";
    const Json j = r.json();
    bool found = false;
    for (const auto& w : j["warnings"]) found = found || w == holder;
    EXPECT_EQ(found, c.found) << c.target << ": " << r.body;
    EXPECT_TRUE(
        j["message"].get<std::string>().starts_with("Wrote observed_hydrograph_1.rvt and linked it from model.rvt."))
        << c.target << ": " << r.body;
  }
}

// A water level is an observation Raven takes only as the RESERVOIR_STAGE
// of a subbasin with a reservoir (hbv-crlf's subbasin 2, whose :Reservoir
// the .rvh redirects to). Raven 4.12 reads ":ObservationData STAGE" with
// "invalid tag (STAGE)used for specifying Observation type" and stage of a
// subbasin without one with "Stage observations supplied for non-existent
// reservoir in subbasin 1", and scores neither.
TEST(DataPipelineApi, WaterLevelsAreObservationsOfReservoirsOnly) {
  SubFolderModel m;
  const std::string upload = files::read_file(test::source_dir() / "tests/data/import/lake_level.csv");
  const std::vector<std::pair<std::string, std::string>> level = {{"semantic_type", "water_level"}};
  auto with = [&](const std::string& basin) {
    auto fields = level;
    fields.push_back({"subbasin_id", basin});
    return fields;
  };
  const auto before = snapshot(m.workspace);
  auto refused = post(m.url("/prepare-raven-input"), form("lake_level.csv", upload, with("1")));
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.json()["detail"],
            "Raven reads a water level as an observation only as the RESERVOIR_STAGE of a subbasin with a reservoir, "
            "and subbasin 1 has no :Reservoir in model.rvh: the level series cannot be linked to it.");
  EXPECT_EQ(snapshot(m.workspace), before);

  auto r = post(m.url("/prepare-raven-input"), form("lake_level.csv", upload, with("2")));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["message"], "Wrote observed_stage_2.rvt and linked it from model.rvt.");
  EXPECT_EQ(test::read_text(m.model / "observed_stage_2.rvt"),
            ":ObservationData RESERVOIR_STAGE 2 m\n  2000-01-01 00:00:00 1.0 3\n  101.25\n  101.3\n  101.28\n"
            ":EndObservationData\n");

  // The file kept in the project's data folder, written to the model again.
  auto attach = [&] {
    return api().request("POST", "/api/data/" + m.id + "/attach-to-model",
                         R"({"source_file":"lake_level.csv","role":"observation"})");
  };
  auto again = attach();
  EXPECT_EQ(again.status, 400) << again.body;
  EXPECT_NE(again.body.find("subbasin 1 has no :Reservoir in model.rvh"), std::string::npos) << again.body;

  // The .rvh in a sub-folder (":rvh_Filename hru/model.rvh"): Raven 4.12 still
  // finds its "res/lower_reservoir.rvh" from the model folder (the .rvt's),
  // not from the .rvh's; beside the .rvh it stops with "Cannot find file".
  fs::create_directories(m.model / "hru");
  fs::rename(m.model / "model.rvh", m.model / "hru" / "model.rvh");
  test::write_text(m.model / "model.rvi", ":rvh_Filename hru/model.rvh\r\n" + test::read_text(m.model / "model.rvi"));
  auto moved = post(m.url("/prepare-raven-input"), form("lake_level.csv", upload, with("2")));
  EXPECT_EQ(moved.status, 200) << moved.body;
}

// A gauge's daily data stand for whole days: data whose last day is the
// model's last day cover its period. Files of the model folder reached
// through links are read and written where the links lead inside the
// project, and never outside it.
TEST(DataPipelineApi, ForcingOfTheModelsDaysIsLinkedAndLinksStayInsideTheProject) {
  QM_NEEDS_SHARED();
  const std::string name = "fr_climate_daily_QC_7025251_2018_P1D.csv";
  const std::string upload = files::read_file(test::source_dir() / "tests/data/import" / name);
  // Irondequoit set to the file's three days (2018-01-01 to 03) and to a PET
  // method of temperatures alone.
  auto copy = [](int days) {
    auto m = std::make_unique<ModelCopy>("Irondequoit");
    std::string rvi = test::read_text(m->folder / "Irondequoit.rvi");
    for (auto [from, to] : {std::pair<std::string, std::string>{":StartDate           2000-01-01 00:00:00",
                                                                ":StartDate 2018-01-01 00:00:00"},
                            {":Duration            366", ":Duration " + std::to_string(days)},
                            {":Evaporation         PET_DATA", ":Evaporation PET_HARGREAVES_1985"}})
      rvi.replace(rvi.find(from), from.size(), to);
    test::write_text(m->folder / "Irondequoit.rvi", rvi);
    return m;
  };
  auto three = copy(3);
  auto r = post(three->url("/prepare-raven-input"), form(name, upload, {{"station_elevation", "36"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json()["linked"].get<bool>()) << r.body;
  EXPECT_TRUE(r.json()["period_warning"].is_null()) << r.body;
  EXPECT_TRUE(test::read_text(three->folder / "Irondequoit.rvt").starts_with(":Gauge MONTR\u00C9AL\r\n"));

  // A fourth day that the file lacks: written, not linked, and said.
  auto four = copy(4);
  const std::string main_before = test::read_text(four->folder / "Irondequoit.rvt");
  auto short_data = post(four->url("/prepare-raven-input"), form(name, upload, {{"station_elevation", "36"}}));
  ASSERT_EQ(short_data.status, 200) << short_data.body;
  EXPECT_FALSE(short_data.json()["linked"].get<bool>());
  EXPECT_EQ(short_data.json()["period_warning"],
            "The data's period 2018-01-01 to 2018-01-03 does not cover the model's period 2018-01-01 00:00:00 to "
            "2018-01-05 00:00:00.");
  EXPECT_EQ(test::read_text(four->folder / "Irondequoit.rvt"), main_before);

  // The main .rvt a link to a file elsewhere in the project: the gauge goes
  // into that file, and the link stays.
  auto linked = copy(3);
  fs::create_directories(linked->folder / "shared");
  fs::rename(linked->folder / "Irondequoit.rvt", linked->folder / "shared" / "Irondequoit.rvt");
  fs::create_symlink("shared/Irondequoit.rvt", linked->folder / "Irondequoit.rvt");
  auto through = post(linked->url("/prepare-raven-input"), form(name, upload, {{"station_elevation", "36"}}));
  ASSERT_EQ(through.status, 200) << through.body;
  EXPECT_TRUE(through.json()["linked"].get<bool>()) << through.body;
  EXPECT_TRUE(fs::is_symlink(linked->folder / "Irondequoit.rvt"));
  EXPECT_TRUE(test::read_text(linked->folder / "shared" / "Irondequoit.rvt").starts_with(":Gauge MONTR\u00C9AL\r\n"));

  // A link that leads outside the project: refused before anything is read
  // or written, the file behind it untouched.
  auto away = copy(3);
  test::TempDir elsewhere;
  fs::rename(away->folder / "Irondequoit.rvt", elsewhere / "Irondequoit.rvt");
  const std::string outside_text = test::read_text(elsewhere / "Irondequoit.rvt");
  fs::create_symlink(elsewhere / "Irondequoit.rvt", away->folder / "Irondequoit.rvt");
  const auto before = snapshot(away->folder);
  auto refused = post(away->url("/prepare-raven-input"), form(name, upload, {{"station_elevation", "36"}}));
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.json()["detail"], "Irondequoit.rvt in the model folder is a link that leads outside the project.");
  EXPECT_EQ(snapshot(away->folder), before);
  EXPECT_EQ(test::read_text(elsewhere / "Irondequoit.rvt"), outside_text);
  auto unread = api().request("GET", away->url("/period-alignment")).json();
  EXPECT_TRUE(unread["forcing"].is_null()) << unread.dump();
  EXPECT_EQ(unread["issues"][0], "Irondequoit.rvt in the model folder is a link that leads outside the project.");

  // Forcing that a redirect reaches outside the project, by ../ or through a
  // linked folder, is named and not read.
  auto redirected = copy(3);
  const std::string gauge = test::read_text(redirected->folder / "IrondequoitGauge.rvt");
  test::write_text(redirected->dir / "IrondequoitGauge.rvt", gauge);
  test::write_text(elsewhere / "IrondequoitGauge.rvt", gauge);
  fs::create_symlink(elsewhere.path(), redirected->folder / "linked");
  const std::string rvt = test::read_text(redirected->folder / "Irondequoit.rvt");
  for (const std::string target : {"../IrondequoitGauge.rvt", "linked/IrondequoitGauge.rvt"}) {
    std::string edited = rvt;
    const std::string was = ":RedirectToFile IrondequoitGauge.rvt";
    test::write_text(redirected->folder / "Irondequoit.rvt",
                     edited.replace(edited.find(was), was.size(), ":RedirectToFile " + target));
    auto p = api().request("GET", redirected->url("/period-alignment")).json();
    EXPECT_TRUE(p["forcing"].is_null()) << target << p.dump();
    EXPECT_EQ(p["issues"][0], target + " leads outside the project and was not read") << p.dump();
  }
  // The same file inside the project is read.
  test::write_text(redirected->folder / "Irondequoit.rvt", rvt);
  EXPECT_EQ(api().request("GET", redirected->url("/period-alignment")).json()["forcing"]["records"], 4749);
}

TEST(DataPipelineApi, RavenFilesAreCopiedUnderPlainNamesOnly) {
  QM_NEEDS_SHARED();
  ModelCopy m("Irondequoit");
  const std::string tb0 = fixture("tb0/CQD.tb0");
  auto r = post(m.url("/prepare-raven-input"), form("data/CQD.tb0", tb0));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["message"],
            "Copied CQD.tb0 into the model folder. Reference it with :EnsimTimeSeries inside a :Gauge block.");
  EXPECT_EQ(test::read_text(m.folder / "CQD.tb0"), tb0);

  // The gauge that reads it gives the period its span.
  test::write_text(m.folder / "Irondequoit.rvt", ":Gauge CQD\n  :EnsimTimeSeries CQD.tb0\n:EndGauge\n");
  auto period = api().request("GET", m.url("/period-alignment")).json();
  EXPECT_EQ(period["forcing"]["file"], "CQD.tb0");
  EXPECT_EQ(period["forcing"]["start"], "2019-10-01 00:00:00");
  EXPECT_EQ(period["forcing"]["records"], 3433);  // its rows after :EndHeader
  EXPECT_EQ(period["forcing"]["end"], "2020-02-21 01:00:00");
  // Redirects that come back to where they started end the search.
  test::write_text(m.folder / "Irondequoit.rvt", ":RedirectToFile a.rvt\n");
  test::write_text(m.folder / "a.rvt", ":RedirectToFile Irondequoit.rvt\n");
  auto cycle = api().request("GET", m.url("/period-alignment")).json();
  EXPECT_TRUE(cycle["forcing"].is_null());

  const auto before = snapshot(m.folder);
  struct Case {
    std::string name;
    int status;
  } cases[] = {{"Irondequoit.RVT", 409}, {"a:b.rvt", 400},         {"basin.rvt.", 400},
               {"basin.rvt.bak", 400},   {"bad\x01name.rvt", 400}, {std::string(101, 'a') + ".rvt", 400}};
  for (const auto& c : cases) {
    auto refused = post(m.url("/prepare-raven-input"), form(c.name, "x"));
    EXPECT_EQ(refused.status, c.status) << c.name << " " << refused.body;
  }
  EXPECT_EQ(snapshot(m.folder), before);
}

TEST(DataPipelineApi, UploadFieldsAreCheckedBeforeAnythingIsRead) {
  QM_NEEDS_SHARED();
  ModelCopy m("Irondequoit");
  const std::string csv = "date,rain\n2020-01-01,1\n2020-01-02,2\n";
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string detail;
  } cases[] = {
      {{{"subbasin_id", "3.0"}, {"skiprows", "x"}}, "Invalid subbasin_id"},
      {{{"subbasin_id", "9223372036854775808"}}, "Invalid subbasin_id"},
      {{{"apply_infill", "TRUE"}}, "Invalid apply_infill"},
      {{{"infill_methods_json", "{\"PRECIP\": 1}"}}, "Invalid infill_methods_json: "},
      {{{"source_kind", "Generic_CSV"}}, "Unknown source kind Generic_CSV"},
  };
  for (const auto& c : cases) {
    auto r = post(m.url("/prepare-raven-input"), form("rain.csv", csv, c.fields));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(r.json()["detail"].get<std::string>().starts_with(c.detail)) << r.body;
  }
  auto unknown = post("/api/data/00000000-0000-4000-8000-000000000000/prepare-raven-input", form("rain.csv", csv));
  EXPECT_EQ(unknown.status, 404);
}

}  // namespace
}  // namespace qm::data_pipeline_api_test

namespace qm::data_pipeline_api_test {
namespace {

struct SmallModel {
  test::TempDir dir;
  std::string id;
  SmallModel() {
    std::filesystem::create_directories(dir / "model" / "data");
    test::write_text(dir / "model" / "m.rvi", ":StartDate 2020-01-01 00:00:00\n:Duration 3\n");
    id = project_store::open_folder_as_project(*api().state().projects, (dir / "model").string()).id;
  }
  std::filesystem::path folder() const { return dir / "model"; }
  test::HttpResponse post_json(const std::string& route, const Json& body) const {
    HttpRequestOptions o;
    o.content_type = "application/json";
    return api().request("POST", "/api/data/" + id + route, body.dump(), o);
  }
};

TEST(DataPipelineApi, AttachAndMergeBringFilesToDaysAndRefuseMissingDays) {
  SmallModel m;
  test::write_text(m.folder() / "data" / "rain.csv", "timestamp,value\n2020-01-01,1\n2020-01-02,2\n2020-01-04,4\n");
  std::string hourly = "timestamp,value\n";
  for (int d = 1; d <= 3; ++d)
    for (int h = 0; h < 24; h += 6)
      hourly += "2020-01-0" + std::to_string(d) + " " + std::to_string(h) + ":00," + std::to_string(d * 10 + h) + "\n";
  test::write_text(m.folder() / "data" / "tmax.csv", hourly);

  auto gappy = m.post_json("/attach-to-model", {{"source_file", "rain.csv"}});
  EXPECT_EQ(gappy.status, 400);
  EXPECT_EQ(gappy.json()["detail"],
            "Forcing must be continuous for Raven, but these have missing days: PRECIP (1). Re-import them with "
            "infill turned on.");
  // Observations may miss days.
  auto obs = m.post_json("/attach-to-model", {{"source_file", "rain.csv"}, {"role", "observation"}});
  ASSERT_EQ(obs.status, 200) << obs.body;
  EXPECT_EQ(obs.json()["target_filename"], "observed_rain.rvt");
  // The file is one of subbasin 1: a model whose only subbasin is 43 is
  // told so, and nothing is written.
  test::write_text(m.folder() / "m.rvh",
                   ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
                   "  :Units none none none km none\n  43 Canning -1 NONE _AUTO 1\n:EndSubBasins\n");
  auto elsewhere = m.post_json("/attach-to-model", Json::array({"rain.csv", "observation", "flows"}));
  EXPECT_EQ(elsewhere.status, 400) << elsewhere.body;
  EXPECT_EQ(elsewhere.json()["detail"],
            "Subbasin 1 is not in m.rvh. Import the file with the import wizard to choose its subbasin.");
  EXPECT_FALSE(fs::exists(m.folder() / "flows.rvt"));
  fs::remove(m.folder() / "m.rvh");

  auto t = m.post_json("/attach-to-model", Json::array({"tmax.csv", "forcing", "Max T"}));
  ASSERT_EQ(t.status, 200) << t.body;
  EXPECT_EQ(t.json()["target_filename"], "Max_T.rvt");
  // Six-hourly values became one value a day, summed: without provenance the
  // file is read as PRECIP.
  EXPECT_EQ(
      test::read_text(m.folder() / "Max_T.rvt"),
      ":MultiData\n  2020-01-01 00:00:00 1.0 3\n  :Parameters PRECIP\n  :Units mm/d\n76\n116\n156\n:EndMultiData\n");

  auto merged = m.post_json("/merge-forcing", {{"precip_file", "tmax.csv"}, {"temp_max_file", "tmax.csv"}});
  ASSERT_EQ(merged.status, 200) << merged.body;
  EXPECT_EQ(merged.json()["message"], "Built forcing_data.rvt with 2 variable(s) and 3 daily steps.");
  EXPECT_EQ(merged.json()["start"], "2020-01-01 00:00:00");
  // Summed for PRECIP, the maximum for TEMP_MAX.
  EXPECT_NE(test::read_text(m.folder() / "forcing_data.rvt").find("\n76 28\n"), std::string::npos);

  auto refused = m.post_json("/merge-forcing", {{"precip_file", "rain.csv"}, {"temp_max_file", "tmax.csv"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["detail"],
            "Forcing must be continuous for Raven, but these have missing days: PRECIP (1). Re-import them with "
            "infill turned on.");
  auto clash = m.post_json("/merge-forcing", {{"precip_file", "tmax.csv"}, {"target_name", "M.rvt"}});
  EXPECT_EQ(clash.status, 409);
  auto outside = m.post_json("/attach-to-model", {{"source_file", "../rain.csv"}});
  EXPECT_EQ(outside.status, 400);
}

TEST(DataPipelineApi, UploadsKeepTheirVariableAndRefuseCenturiesOfGrid) {
  SmallModel m;
  HttpRequestOptions o;
  o.content_type = "multipart/form-data; boundary=XyZ";
  auto mean = api().request(
      "POST", "/api/data/" + m.id + "/prepare-raven-input",
      form("mean.csv", "Date,Mean Temp (C)\n2020-01-01,1.5\n2020-01-02,2.5\n", {{"source_kind", "eccc_station"}}), o);
  ASSERT_EQ(mean.status, 200) << mean.body;
  // No position anywhere: written, not linked.
  EXPECT_EQ(mean.json()["message"],
            "Wrote mean_forcing.rvt but did not link it: the file gives no station latitude, longitude and elevation; "
            "add a :Gauge block with them that redirects to mean_forcing.rvt.");
  EXPECT_FALSE(fs::exists(m.folder() / "m.rvt"));
  auto record = json::parse(test::read_text(m.folder() / "data" / "mean.provenance.json"));
  EXPECT_EQ(record["raven_column"], "TEMP_AVE");

  auto wide = api().request("POST", "/api/data/" + m.id + "/normalize-preview",
                            form("wide.csv", "date,rain\n1700-01-01,1\n2100-01-01,2\n"), o);
  EXPECT_EQ(wide.status, 400);
  EXPECT_EQ(wide.json()["detail"], "The data span more than 300 years.");
}

// --- downloads of other agencies, written into Irondequoit and read back day by day ----------------

std::string crafted(const std::string& name) {
  return files::read_file(test::source_dir() / "tests/data/import" / name);
}

// The values of a written .rvt, one row per time step: the lines below its
// start-time line that are no keywords.
std::vector<std::vector<double>> rvt_rows(const std::string& text) {
  std::vector<std::vector<double>> out;
  bool started = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == ':') continue;
    if (!started) {  // "  2018-01-01 00:00:00 1.0 12"
      started = true;
      continue;
    }
    std::istringstream words(line);
    std::vector<double> row;
    for (double v; words >> v;) row.push_back(v);
    out.push_back(row);
  }
  return out;
}

// The column of a written :MultiData block, by its parameter.
std::vector<double> rvt_column(const std::string& text, const std::string& variable) {
  auto at = text.find(":Parameters");
  std::istringstream names(text.substr(at + 11, text.find('\n', at) - at - 11));
  std::size_t index = 0;
  for (std::string n; names >> n; ++index)
    if (n == variable) break;
  std::vector<double> out;
  for (const auto& row : rvt_rows(text)) out.push_back(index < row.size() ? row[index] : -1e300);
  return out;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << ", day " << i + 1;
}

// The model set to the first `days` days of January 2018, with a PET of
// temperatures alone.
void set_january_2018(const ModelCopy& m, int days) {
  std::string rvi = test::read_text(m.folder / "Irondequoit.rvi");
  for (auto [from, to] : std::initializer_list<std::pair<std::string, std::string>>{
           {":StartDate           2000-01-01 00:00:00", ":StartDate 2018-01-01 00:00:00"},
           {":Duration            366", ":Duration " + std::to_string(days)},
           {":Evaporation         PET_DATA", ":Evaporation PET_HARGREAVES_1985"}}) {
    ASSERT_NE(rvi.find(from), std::string::npos) << from;
    rvi.replace(rvi.find(from), from.size(), to);
  }
  test::write_text(m.folder / "Irondequoit.rvi", rvi);
}

std::string written_rvt(const ModelCopy& m, const Json& answer) {
  return test::read_text(m.folder / answer["artifacts"][0].get<std::string>());
}

TEST(DataPipelineApi, MissingMarkersAreBlanksCountedBeforeWriting) {
  QM_NEEDS_SHARED();
  ModelCopy m("Irondequoit");
  // GRDC's daily layout (the GRDC station file format: '#' lines, then
  // "YYYY-MM-DD;hh:mm; Value"), whose header declares -999.000 missing.
  const std::string name = "grdc_4127800_Q_Day.Cmd.txt";
  auto detect = post(m.url("/detect-source"), form(name, crafted(name)));
  ASSERT_EQ(detect.status, 200) << detect.body;
  EXPECT_EQ(detect.json()["profile"]["suggested_role"], "observation");
  auto preview = post(m.url("/normalize-preview"), form(name, crafted(name)));
  ASSERT_EQ(preview.status, 200) << preview.body;
  auto report = preview.json()["continuity"]["series_reports"][0];
  EXPECT_EQ(report["variable"], "HYDROGRAPH");
  EXPECT_EQ(report["null_values"], 3);
  EXPECT_NE(preview.body.find("3 cells of Value hold the missing-value marker -999.000 (the file declares -999.000) "
                              "and are read as missing"),
            std::string::npos)
      << preview.body;
  auto r = post(m.url("/prepare-raven-input"), form(name, crafted(name)));
  ASSERT_EQ(r.status, 200) << r.body;
  expect_near_all(rvt_column(":Parameters X\n" + written_rvt(m, r.json()), "X"),
                  {1290, 1310.5, -1.2345, -1.2345, -1.2345, 1402.25, 1398, 1375.5, 1350, 1333, 1320, 1301}, name);

  // Flags glued to values keep the value; -9999, "M" and a blank are missing.
  auto glued = post(m.url("/prepare-raven-input"), form("glued_flags.csv", crafted("glued_flags.csv")));
  ASSERT_EQ(glued.status, 200) << glued.body;
  expect_near_all(rvt_column(":Parameters X\n" + written_rvt(m, glued.json()), "X"),
                  {12.3, 1.5, -1.2345, -1.2345, -1.2345, 7.0, 8.25}, "glued flags");
  auto glued_preview = post(m.url("/normalize-preview"), form("glued_flags.csv", crafted("glued_flags.csv")));
  for (const char* said :
       {"1 cell of Flow (m3/s) hold the missing-value marker -9999", "1 cell of Flow (m3/s) hold a flag and no value",
        "3 values of Flow (m3/s) carry a flag after the number"})
    EXPECT_NE(glued_preview.body.find(said), std::string::npos) << said << "\n" << glued_preview.body;
}

TEST(DataPipelineApi, UnitsAreConvertedWithANoteOrRefused) {
  QM_NEEDS_SHARED();
  ModelCopy m("Irondequoit");
  // NOAA NCEI daily summaries in standard units: inches and degrees F.
  const std::string name = "ncei_daily_summaries_in_degf.csv";
  const auto before = snapshot(m.folder);
  // Day lengths or degrees are no precipitation: refused, nothing written.
  auto wrong = post(m.url("/prepare-raven-input"),
                    form(name, crafted(name), {{"value_col", "TMAX (degF)"}, {"semantic_type", "precipitation"}}));
  ASSERT_EQ(wrong.status, 400) << wrong.body;
  EXPECT_EQ(wrong.json()["detail"],
            "The column TMAX (degF) is in \u00B0F, which is not a depth of precipitation (mm, cm, in): choose the "
            "column that holds PRECIP or the type its values are. Nothing was written.");
  EXPECT_EQ(snapshot(m.folder), before);
  struct Case {
    std::string column, semantic, role, variable;
    std::vector<double> want;  // by hand: in x 25.4; (F - 32) x 5 / 9
  };
  const std::vector<Case> cases = {
      {"PRCP (in)", "precipitation", "", "PRECIP", {0, 59.182, 3.048, 0, 12.7}},
      {"TMAX (degF)", "temperature", "max", "TEMP_MAX", {10, 0, 5, -5, 15}},
      {"TMIN (degF)", "temperature", "min", "TEMP_MIN", {-10, -15, 0, -20, 5}},
  };
  for (const auto& c : cases) {
    auto r = post(m.url("/prepare-raven-input"),
                  form(name, crafted(name),
                       {{"value_col", c.column}, {"semantic_type", c.semantic}, {"temperature_role", c.role}}));
    ASSERT_EQ(r.status, 200) << r.body;
    expect_near_all(rvt_column(written_rvt(m, r.json()), c.variable), c.want, c.column);
    EXPECT_NE(r.body.find("Converted " + c.column + " from "), std::string::npos) << r.body;
    auto record = json::parse(test::read_text(m.data("ncei_daily_summaries_in_degf.provenance.json")));
    ASSERT_EQ(record["unit_conversions"].size(), 1u) << record.dump();
    EXPECT_EQ(record["unit_conversions"][0]["column"], c.column);
  }
}

TEST(DataPipelineApi, LayoutsOfTheAgenciesAreReadDayByDay) {
  QM_NEEDS_SHARED();
  // One basin's first ten days of 2018 in four layouts: the same numbers.
  const std::vector<double> precip = {0.0, 3.5, 12.25, 0.0, 1.0, 0.0, 0.0, 4.5, 2.0, 0.0};
  const std::vector<double> tmax = {-2.5, -1.0, 1.5, 0.0, -4.0, -6.5, -3.0, 2.0, 3.5, 1.0};
  const std::vector<double> tmin = {-10.0, -8.5, -3.0, -6.0, -12.0, -15.5, -11.0, -4.0, -2.5, -5.0};
  struct Case {
    std::string file;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string gauge;
    std::vector<double> precip;
  };
  std::vector<double> precip_filled = precip;
  precip_filled[2] = 12.2;  // GHCN holds tenths of mm
  precip_filled[3] = 0;     // GHCN's day 4 failed a check ("I"): missing, filled by zero
  const std::vector<Case> cases = {
      // Daymet single-pixel CSV: facts lines, then year,yday,...
      {"daymet_single_pixel.csv",
       {},
       ":Gauge daymet_single_pixel\r\n  :Latitude 43.15\r\n  :Longitude -77.52\r\n  :Elevation 150\r\n",
       precip},
      // CAMELS basin forcing: latitude, elevation, area, then Year Mnth Day Hr ...
      {"04231600_lump_cida_forcing_leap.txt",
       {{"station_longitude", "-77.52"}},
       ":Gauge 04231600_lump_cida_forcing_leap\r\n  :Latitude 43.15\r\n  :Longitude -77.52\r\n  :Elevation 150\r\n",
       precip},
      // GHCN-Daily .dly: fixed width, tenths of mm and of degrees C.
      {"USC00306314.dly",
       {{"station_latitude", "43.15"}, {"station_longitude", "-77.52"}, {"station_elevation", "150"}},
       ":Gauge USC00306314\r\n  :Latitude 43.15\r\n  :Longitude -77.52\r\n  :Elevation 150\r\n",
       precip_filled},
      // ECCC's older French daily download: ISO-8859-1, station facts with
      // decimal commas and a legend above the header, one decimal, a day
      // flagged missing (filled by zero).
      {"fra-daily-01012018-01102018.csv",
       {},
       ":Gauge CH\u00C2TEAUGUAY\r\n  :Latitude 45.38\r\n  :Longitude -73.75\r\n  :Elevation 29\r\n",
       precip_filled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ModelCopy m("Irondequoit");
    set_january_2018(m, 10);
    auto detect = post(m.url("/detect-source"), form(c.file, crafted(c.file)));
    ASSERT_EQ(detect.status, 200) << detect.body;
    EXPECT_EQ(detect.json()["profile"]["suggested_role"], "forcing");
    auto r = post(m.url("/prepare-raven-input"), form(c.file, crafted(c.file), c.fields));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json()["linked"].get<bool>()) << r.body;
    EXPECT_TRUE(test::read_text(m.folder / "Irondequoit.rvt").starts_with(c.gauge))
        << test::read_text(m.folder / "Irondequoit.rvt").substr(0, 300);
    const std::string rvt = written_rvt(m, r.json());
    expect_near_all(rvt_column(rvt, "PRECIP"), c.precip, "PRECIP");
    expect_near_all(rvt_column(rvt, "TEMP_MAX"), tmax, "TEMP_MAX");
    expect_near_all(rvt_column(rvt, "TEMP_MIN"), tmin, "TEMP_MIN");
  }

  ModelCopy m("Irondequoit");
  // A Year,Month,Day table with a day length first: the value is the
  // precipitation, never a date part or the day length.
  auto ymd = post(m.url("/parse-preview"), form("ymd_dayl.csv", crafted("ymd_dayl.csv")));
  ASSERT_EQ(ymd.status, 200) << ymd.body;
  EXPECT_EQ(ymd.json()["suggested_value_col"], "prcp(mm/day)");
  auto ymd_written = post(m.url("/prepare-raven-input"), form("ymd_dayl.csv", crafted("ymd_dayl.csv")));
  ASSERT_EQ(ymd_written.status, 200) << ymd_written.body;
  expect_near_all(rvt_column(written_rvt(m, ymd_written.json()), "PRECIP"), precip, "ymd_dayl.csv");

  // A generic table placed by the user becomes a gauge of its own, linked.
  ModelCopy placed("Irondequoit");
  set_january_2018(placed, 10);
  auto gauge =
      post(placed.url("/prepare-raven-input"),
           form("ymd_dayl.csv", crafted("ymd_dayl.csv"),
                {{"station_latitude", "43.15"}, {"station_longitude", "-77.52"}, {"station_elevation", "150"}}));
  ASSERT_EQ(gauge.status, 200) << gauge.body;
  EXPECT_TRUE(gauge.json()["linked"].get<bool>()) << gauge.body;
  EXPECT_TRUE(test::read_text(placed.folder / "Irondequoit.rvt")
                  .starts_with(":Gauge ymd_dayl\r\n  :Latitude 43.15\r\n  :Longitude -77.52\r\n  :Elevation 150\r\n"))
      << test::read_text(placed.folder / "Irondequoit.rvt").substr(0, 200);
  auto bad = post(placed.url("/prepare-raven-input"),
                  form("ymd_dayl.csv", crafted("ymd_dayl.csv"), {{"station_latitude", "143.15"}}));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["detail"], "Invalid station_latitude: give degrees from -90 to 90");

  // CAMELS streamflow: no header; gauge, year, month, day, cfs, flag; -999
  // missing. 1000 cfs = 1000 x 0.3048^3 m3/s.
  auto flow =
      post(m.url("/prepare-raven-input"), form("04231600_streamflow_qc.txt", crafted("04231600_streamflow_qc.txt")));
  ASSERT_EQ(flow.status, 200) << flow.body;
  const double cf = 0.028316846592;
  expect_near_all(rvt_column(":Parameters X\n" + written_rvt(m, flow.json()), "X"),
                  {1000 * cf, 1100 * cf, -1.2345, 1250 * cf, 1200 * cf}, "CAMELS streamflow");
}

TEST(DataPipelineApi, Utf16TablesAreReadDayByDay) {
  QM_NEEDS_SHARED();
  struct Case {
    std::string file, encoding;
    std::vector<std::string> columns;  // as the file names them
    std::vector<std::pair<std::string, std::string>> fields;
    std::string start, variable;  // the written file's first line; "X" for an observation's values
    std::vector<double> want;     // the file's values, by day (-999 is missing)
  };
  const std::vector<Case> cases = {
      // Excel's "Unicode Text" export: UTF-16LE with a mark, tab-separated, CRLF.
      {"excel_unicode_text_utf16le.txt",
       "utf-16le",
       {"Date/Time", "Total Precip (mm)", "Max Temp (\u00B0C)", "Min Temp (\u00B0C)"},
       {{"value_col", "Max Temp (\u00B0C)"}, {"semantic_type", "temperature"}, {"temperature_role", "max"}},
       ":MultiData",
       "TEMP_MAX",
       {-2.5, -1.0, 1.5, 0.0, -4.0}},
      // UTF-16BE with a mark; a French flow header, an observation.
      {"debit_utf16be_bom.csv",
       "utf-16be",
       {"Date", "D\u00E9bit (m\u00B3/s)"},
       {},
       ":ObservationData HYDROGRAPH",
       "X",
       {12.5, 13.25, -1.2345, 11.75, 10.5}},
      // UTF-16LE without a mark, told by its zero bytes.
      {"precip_utf16le_unmarked.csv",
       "utf-16le",
       {"Date", "Precip (mm)"},
       {},
       ":MultiData",
       "PRECIP",
       {0, 3.5, 12.25, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ModelCopy m("Irondequoit");
    auto preview = post(m.url("/parse-preview"), form(c.file, crafted(c.file)));
    ASSERT_EQ(preview.status, 200) << preview.body;
    EXPECT_EQ(preview.json()["detected_encoding"], c.encoding);
    EXPECT_EQ(preview.json()["columns"].get<std::vector<std::string>>(), c.columns);
    EXPECT_EQ(preview.json()["row_count"], 5);
    auto r = post(m.url("/prepare-raven-input"), form(c.file, crafted(c.file), c.fields));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string rvt = written_rvt(m, r.json());
    EXPECT_TRUE(rvt.starts_with(c.start)) << rvt.substr(0, 200);
    EXPECT_NE(rvt.find("2018-01-01"), std::string::npos) << rvt.substr(0, 200);
    expect_near_all(rvt_column(c.variable == "X" ? ":Parameters X\n" + rvt : rvt, c.variable), c.want, c.file);
  }
}

TEST(DataPipelineApi, FlowsByTheirNamesUnitsAndPreamblesAreObservations) {
  QM_NEEDS_SHARED();
  ModelCopy m("Irondequoit");
  auto r = post(m.url("/prepare-raven-input"), form("usgs_qdaily.csv", crafted("usgs_qdaily.csv")));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string rvt = written_rvt(m, r.json());
  EXPECT_TRUE(rvt.starts_with(":ObservationData HYDROGRAPH 1 m3/s\n")) << rvt;
  expect_near_all(rvt_column(":Parameters X\n" + rvt, "X"), {350, 362, 371, 355, 340}, "Qdaily");
}

TEST(DataPipelineApi, GapFillingSaysWhatItFilledAndWhatItLeftOut) {
  QM_NEEDS_SHARED();
  ModelCopy m("Irondequoit");
  auto r = post(m.url("/prepare-raven-input"), form("trailing_blanks.csv", crafted("trailing_blanks.csv")));
  ASSERT_EQ(r.status, 200) << r.body;
  auto audit = r.json()["infill_audit"];
  ASSERT_EQ(audit.size(), 1u) << r.body;
  EXPECT_EQ(audit[0]["method"], "zero");
  EXPECT_EQ(audit[0]["filled"], 1) << audit.dump();
  EXPECT_EQ(audit[0]["left_out"], 5) << audit.dump();
  EXPECT_EQ(audit[0]["final_nulls"], 0) << audit.dump();
  expect_near_all(rvt_column(written_rvt(m, r.json()), "PRECIP"), {1, 2, 0, 4, 5}, "trailing blanks");
}

}  // namespace
}  // namespace qm::data_pipeline_api_test
