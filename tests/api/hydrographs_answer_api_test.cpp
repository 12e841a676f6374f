// The Results page's hydrograph series follow the run's CSV and the model
// folder's observed CSV, and its water balance the run's storage file, also
// once their answers are kept between requests; a run's EnSim table gives
// the answers saved for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "test_support.hpp"

using namespace qm;
using namespace qm::test;

namespace {

// A Raven hydrograph file of two daily rows; `second` is the second flow.
std::string hydrographs_csv(const char* second) {
  return std::string(
             "time,date,hour,precip [mm/day],Sub1 [m3/s]\n0,2000-01-01,00:00:00,---,1.5\n1,2000-01-02,00:00:00,2,") +
         second + "\n";
}

// Files are kept only once their time can tell a later change.
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

}  // namespace

TEST(HydrographsAnswer, FollowsTheFilesWhenKept) {
  ApiHarness api;
  TempDir ws;
  write_text(ws / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n");
  const fs::path csv = ws / "output" / "Hydrographs.csv";
  write_text(csv, hydrographs_csv("2.5"));
  let_settle();
  const std::string url = "/api/results/" +
                          project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id +
                          "/hydrographs";
  // The roles and second values of the answer's series, in order.
  auto answer = [&] {
    auto r = api.get(url);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    std::vector<std::pair<std::string, double>> out;
    for (const auto& s : r.json()) out.emplace_back(s["role"].get<std::string>(), s["values"][1].get<double>());
    return out;
  };
  using Series = std::vector<std::pair<std::string, double>>;
  const Series first = {{"forcing", 2.0}, {"simulated", 2.5}};
  EXPECT_EQ(answer(), first);
  EXPECT_EQ(answer(), first);  // the kept answer

  // A new run's file: just written (read again by its bytes, a file of the
  // same size written over it at once included), then settled.
  write_text(csv, hydrographs_csv("3.5"));
  const Series second = {{"forcing", 2.0}, {"simulated", 3.5}};
  EXPECT_EQ(answer(), second);
  EXPECT_EQ(answer(), second);
  write_text(csv, hydrographs_csv("4.5"));
  EXPECT_EQ(answer(), (Series{{"forcing", 2.0}, {"simulated", 4.5}}));
  write_text(csv, hydrographs_csv("3.5"));
  EXPECT_EQ(answer(), second);
  let_settle();
  EXPECT_EQ(answer(), second);
  EXPECT_EQ(answer(), second);

  // The user's observed CSV goes in front while it is there. A Raven row
  // averages the step that ends at its date: the second row takes the
  // observation dated at the first row's time (1.5).
  write_text(ws / "observed.csv", hydrographs_csv("4.5"));
  const Series observed = {{"observed", 1.5}, {"forcing", 2.0}, {"simulated", 3.5}};
  EXPECT_EQ(answer(), observed);
  fs::remove(ws / "observed.csv");
  EXPECT_EQ(answer(), second);
}

// The water balance's answers are kept too, and follow the file.
TEST(WaterBalanceAnswer, FollowsTheFileWhenKept) {
  ApiHarness api;
  TempDir ws;
  write_text(ws / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n");
  const fs::path file = ws / "output" / "WatershedStorage.csv";
  auto storage = [](const char* last) {
    return std::string("time [d],date,hour,Soil Water[0] [mm]\n0,2000-01-01,00:00:00,10\n1,2000-01-02,00:00:00,") +
           last + "\n";
  };
  write_text(file, storage("12"));
  const std::string url = "/api/results/" +
                          project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id +
                          "/water-balance";
  // The final soil water of the whole answer and of the chart's.
  auto finals = [&] {
    std::vector<double> out;
    for (const std::string& t : {url, url + "?width=400"}) {
      auto r = api.get(t);
      EXPECT_EQ(r.status, 200) << r.body;
      out.push_back(r.json()["components"]["Soil Water[0] [mm]"]["final"].get<double>());
    }
    return out;
  };
  EXPECT_EQ(finals(), (std::vector<double>{12, 12}));
  let_settle();
  EXPECT_EQ(finals(), (std::vector<double>{12, 12}));
  EXPECT_EQ(finals(), (std::vector<double>{12, 12}));  // kept
  write_text(file, storage("14"));
  EXPECT_EQ(finals(), (std::vector<double>{14, 14}));
  let_settle();
  EXPECT_EQ(finals(), (std::vector<double>{14, 14}));
  EXPECT_EQ(finals(), (std::vector<double>{14, 14}));
}

namespace {

// A one-gauge model (the Salmon subbasin, with an ungauged one above it when
// asked) and its run's EnSim table of `rows` rows written as Raven writes it,
// the numbers made from the row's number.
struct EnsimRun {
  const char* label;
  const char* delta;      // :DeltaT
  const char* format;     // :ColumnFormat
  const char* eol;        // line ends of the whole table
  bool ungauged = false;  // an ungauged subbasin named in the header only
  int rows = 0;
  double obs_days = 1.0;  // the observations' interval
};

std::string ensim_rvh(bool ungauged) {
  std::string rvh = read_text(source_dir() / "tests/data/tb0/salmon/raven-gr4j-salmon.rvh");
  if (ungauged) {
    const std::string row = "            1,   gr4j-salmon,            -1,";
    rvh.replace(rvh.find(row), row.size(),
                "            7,         upper,             1,   NONE,       _AUTO,     0\n" + row);
  }
  return rvh;
}

std::string ensim_rvt(const EnsimRun& run) {
  char buf[96];
  std::snprintf(buf, sizeof buf, ":ObservationData HYDROGRAPH 1 m3/s\n 1954-01-01 00:00:00 %.10g %d\n", run.obs_days,
                run.rows - 20);
  std::string rvt = buf;
  for (int i = 0; i < run.rows - 20; ++i) {
    if (i % 17 == 5) {
      rvt += "-1.2345\n";  // Raven's blank
      continue;
    }
    std::snprintf(buf, sizeof buf, "%.4g\n", 3.0 + (i * 131 % 997) / 50.0);
    rvt += buf;
  }
  return rvt + ":EndObservationData\n";
}

std::string ensim_table(const EnsimRun& run) {
  std::string t =
      "#########################################################################\n"
      ":FileType tb0 ASCII EnSim 1.0\n#\n:Application   Raven\n#\n:RunName       \n#\n"
      ":Format         PeriodEnding\n:StartTime 1954-01-01 00:00:00.00\n";
  t += std::string(":DeltaT ") + run.delta + "\n#\n:ColumnMetaData\n";
  t += run.ungauged ? "  :ColumnName precip Q_7 Q_1\n  :ColumnUnits mm/d m3/s m3/s\n  :ColumnType float float float\n"
                    : "  :ColumnName precip Q_1\n  :ColumnUnits mm/d m3/s\n  :ColumnType float float\n";
  t += std::string("  :ColumnFormat ") + run.format + "\n:EndColumnMetaData\n:EndHeader\n";
  char buf[64];
  for (int r = 0; r < run.rows; ++r) {
    if (r == 0)
      std::snprintf(buf, sizeof buf, " 0.0 0\n");
    else
      std::snprintf(buf, sizeof buf, " %g %.6g\n", r % 3 ? 0.0 : (r * 37 % 113) / 10.0,
                    0.1 + (r * 7919 % 10007) / 97.0);
    t += buf;
  }
  std::string out;
  for (char c : t) {
    if (c == '\n')
      out += run.eol;
    else
      out += c;
  }
  return out;
}

}  // namespace

// The answers of every Results route that reads a run's EnSim table are the
// ones saved beside its test data (tests/data/tb0/answers), in each layout
// (daily, CRLF, hourly, an ungauged subbasin in a period-ending table) and
// each state of the file: just written, written again with other bytes (a
// comment), at a run's end and kept. QM_SAVE_TB0_ANSWERS=1 writes them anew.
TEST(HydrographsAnswer, EnsimAnswersAreTheSavedOnes) {
  const EnsimRun runs[] = {
      {"daily", "24:00:00.00", "1 1", "\n", false, 150, 1.0},
      {"crlf", "24:00:00.00", "1 1", "\r\n", false, 150, 1.0},
      {"hourly", "1:00:00.00", "1 1", "\n", false, 200, 1.0 / 24},
      {"ungauged", "24:00:00.00", "-1 -1 -1", "\n", true, 150, 1.0},
  };
  const char* routes[] = {"hydrographs", "metrics", "flow-duration", "residuals", "monthly-bias", "series-catalog"};
  const bool save = std::getenv("QM_SAVE_TB0_ANSWERS") != nullptr;
  const fs::path saved = source_dir() / "tests/data/tb0/answers";
  ApiHarness api;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.label);
    TempDir ws;
    write_text(ws / "raven-gr4j-salmon.rvh", ensim_rvh(run.ungauged));
    write_text(ws / "raven-gr4j-salmon.rvt", ensim_rvt(run));
    write_text(ws / "raven-gr4j-salmon.rvi", ":StartDate 1954-01-01 00:00:00\n:Duration 400\n");
    const fs::path file = ws / "output" / "Hydrographs.tb0";
    const std::string table = ensim_table(run);
    write_text(file, table);
    const std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
    const ModelLocation location = locate_model(*api.state().projects, id);
    auto check = [&](const char* state) {
      SCOPED_TRACE(state);
      for (const char* route : routes) {
        SCOPED_TRACE(route);
        auto r = api.get("/api/results/" + id + "/" + route);
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        // The project's id, which differs from run to run, as a word.
        std::string body = r.body;
        for (auto at = body.find(id); at != std::string::npos; at = body.find(id)) body.replace(at, id.size(), "ID");
        const fs::path answer = saved / (std::string(run.label) + "-" + route + ".json");
        if (save && std::string(state) == "just written") write_text(answer, body);
        const std::string want = read_text(answer);
        auto [at, _] = std::mismatch(body.begin(), body.end(), want.begin(), want.end());
        EXPECT_TRUE(body == want) << body.size() << " bytes, not " << want.size() << "; from byte " << at - body.begin()
                                  << ": " << std::string(at, body.end()).substr(0, 200);
      }
    };
    check("just written");
    write_text(file, table + "# again" + run.eol);
    check("written again");
    write_text(file, table);
    results::warm_run_answers(location);
    check("at a run's end");
    check("kept");
  }
}
