// The Results page's hydrograph series follow the run's CSV and the model
// folder's observed CSV, and its water balance the run's storage file, also
// once their answers are kept between requests.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "services/project_store.hpp"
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
