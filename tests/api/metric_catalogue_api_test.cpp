/*
 * Checks that the metric catalogue served over HTTP equals both the one built in this process and
 * the copy saved with the test data, and that a scenario comparison answers 400, listing the names
 * to choose from, when one of its metrics is not in the catalogue.
 */
#include <gtest/gtest.h>

#include "services/results/encoding.hpp"
#include "services/results/metric_catalogue.hpp"
#include "test_support.hpp"
#include "util/ids.hpp"

using namespace qm;
using namespace qm::test;

namespace {

TEST(MetricCatalogueApi, TheInterfaceReadsTheCatalogueAndUnknownNamesAreRefused) {
  ApiHarness api;
  auto served = api.get("/api/results/metric-catalog");
  ASSERT_EQ(served.status, 200) << served.body;
  EXPECT_EQ(served.json(), results::metric_catalogue_json());
  // The interface's tests read the same answer from this file.
  EXPECT_EQ(served.json(), json::parse(read_text(source_dir() / "tests/data/metric-catalog.json")));

  // A comparison of an unknown metric is refused before any scenario is read.
  struct Case {
    std::string query;
    int status;
    std::string answer;
  };
  const std::string id = new_uuid_v4();
  // The id is new and belongs to no scenario, so the 200 row passes on its metric names alone; an
  // empty `answer` means that the body is not compared.
  const std::vector<Case> cases = {
      {"scenario_ids[]=" + id + "&metrics[]=NSE&metrics[]=nash", 400,
       R"({"detail":"metrics: unknown metric \"nash\". Choose one of )" + results::metric_names(false) + R"(."})"},
      {"scenario_ids[]=" + id + "&metrics[]=nse&metrics[]=mae", 200, ""},
  };
  for (const auto& c : cases) {
    auto r = api.request("POST", "/api/scenarios/compare?" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query << " " << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
  }
}

}  // namespace
