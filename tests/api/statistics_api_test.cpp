// The statistics routes through the real route table: the body reader's
// refusals, each route's own 400 texts, and the calibration-history routes
// over a stored session.
#include <gtest/gtest.h>

#include "services/project_store.hpp"
#include "test_support.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

using namespace qm;
using namespace qm::test;

namespace {

// Posts bodies to the statistics routes on one ApiHarness, built before the first test and deleted
// after the last, so server state carries over between tests. Two kinds of refusal are kept apart:
// a body that cannot be read into the route's fields gets plain text, while a body that reads but
// asks for something impossible gets a JSON object with a detail text. The remaining tests compare
// answers with hand-worked numbers, or with the answer to an equivalent request. The calibration
// test also writes session files straight into the harness's registry, which the routes then read
// back by id.
class StatisticsApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { api = new ApiHarness(); }
  static void TearDownTestSuite() {
    delete api;
    api = nullptr;
  }
  static HttpResponse post(const std::string& route, const std::string& body, HttpRequestOptions opts = {}) {
    return api->request("POST", "/api/statistics/" + route, body, opts);
  }
  static inline ApiHarness* api = nullptr;
};

}  // namespace

// 400 is for text that cannot be parsed, 422 for JSON of the wrong shape. 1e400 falls under 400
// although its syntax is valid, because it does not fit a double. Alternative names count as one
// field: values with data, or dates with timestamps, is a duplicate even when one list is empty,
// and the message gives one fixed name for the pair.
TEST_F(StatisticsApi, BodyReaderRefusals) {
  struct Case {
    const char* route;
    std::string body;
    int status;
    const char* part;  // in the plain-text refusal
  };
  const Case cases[] = {
      {"descriptive", "{", 400, "Failed to parse the request body as JSON"},
      {"descriptive", "{}", 422, "missing field `values`"},
      {"descriptive", R"({"values":[1,null]})", 422, "values: invalid type: null, expected f64"},
      {"descriptive", R"({"values":[1,"2"]})", 422, "invalid type: string \"2\", expected f64"},
      {"descriptive", R"({"values":[1],"values":[2]})", 422, "duplicate field `values`"},
      {"descriptive-stats", R"({"values":[1],"data":[2]})", 422, "duplicate field `values`"},
      {"descriptive-stats", R"({"dates":["a"],"timestamps":[]})", 422, "duplicate field `timestamps`"},
      {"trend-analysis", R"("text")", 422, "expected struct TrendBody"},
      {"trend-analysis", R"({"tests":[1]})", 422, "tests: invalid type: integer `1`, expected a string"},
      {"trend-analysis", R"({"values":null})", 422, "values: invalid type: null, expected a sequence"},
      {"uncertainty/bootstrap", R"({"values":[1,2],"block_length":-1})", 422,
       "block_length: invalid value: integer `-1`, expected u64"},
      {"uncertainty/bootstrap", R"({"values":[1,2],"n_bootstrap":2.5})", 422,
       "n_bootstrap: invalid type: floating point `2.5`, expected u64"},
      {"uncertainty/bootstrap", R"({"values":[1,2],"include_samples":null})", 422, "include_samples"},
      {"uncertainty/model-bootstrap", R"({"observed":[1,2]})", 422, "missing field `simulated`"},
      {"extract-peaks", R"({"values":[1],"water_year":null})", 422, "water_year"},
      {"ensemble", R"({"members":[[1],[null]]})", 422, "members: invalid type: null, expected f64"},
      {"descriptive", "[[1],[2]]", 422, "invalid length 2, expected struct ValuesBody with 1 elements"},
      {"descriptive", "1e400", 400, "number out of range"},
  };
  for (const auto& c : cases) {
    const auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, c.status) << c.route << " " << c.body;
    EXPECT_NE(r.body.find(c.part), std::string::npos) << c.body << " -> " << r.body;
    // rfind with position 0 matches at the start alone, so this is a prefix test that lets a
    // charset follow the type.
    EXPECT_EQ(r.header("content-type").rfind("text/plain", 0), 0u) << c.body;
  }
  HttpRequestOptions text;
  text.content_type = "text/plain";
  EXPECT_EQ(post("descriptive", R"({"values":[1]})", text).status, 415);
  // The body ends as valid JSON, so size is what gets it refused. It starts at 11 bytes and grows
  // by 4 until it reaches 2,100,000 or more, which gives 2,100,003, and the closing text makes it
  // 2,100,006.
  std::string big = R"({"values":[)";
  while (big.size() < 2'100'000) big += "1.5,";
  big += "1]}";
  EXPECT_EQ(post("descriptive", big).status, 413);
}

TEST_F(StatisticsApi, RegularSeriesByFirstDateAndStep) {
  // Eleven years of hours, 96,551 values: the dates as a list pass the size
  // limit, the first date and step do not.
  std::string values = "[";
  // One value in 500 stands at 99.125, above the threshold of 50 used below; the others stay under
  // it, so the expected events can be counted by hand.
  for (int i = 0; i < 96'551; ++i) values += (i % 500 == 250 ? "99.125," : "12.3456,");
  // Overwrites the last comma with the closing bracket, since JSON allows no trailing comma.
  values.back() = ']';
  auto r = post("extract-peaks",
                R"({"values":)" + values +
                    R"(,"method":"pot","threshold":50,"time_start":"2000-01-01 00:00:00","time_step_seconds":3600})");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  // The peaks are 500 hours, about 20.8 days, apart, so a count of 193 also shows that
  // declustering merged none of them.
  EXPECT_EQ(r.json()["n_events"], 193);  // every 500th hour from hour 250: ⌊(96551 − 251) / 500⌋ + 1
  // Hours 250 and 750 after the start (Python's datetime, once).
  EXPECT_EQ(r.json()["peak_dates"][0], "2000-01-11 10:00:00");
  // Hour 750 is 31 days and 6 hours after 1 January, which lands on 1 February at 06:00; hour 250
  // is 10 days and 10 hours.
  EXPECT_EQ(r.json()["peak_dates"][1], "2000-02-01 06:00:00");
  // The same answer as with the dates listed.
  const std::string listed =
      R"({"data":[3,1,4,1,5],"dates":["2000-02-28 23:00:00","2000-02-29 00:00:00","2000-02-29 01:00:00","2000-02-29 02:00:00","2000-02-29 03:00:00"],"aggregation":"none"})";
  const std::string stepped =
      R"({"data":[3,1,4,1,5],"time_start":"2000-02-28 23:00:00","time_step_seconds":3600,"aggregation":"none"})";
  // The five hours run from 23:00 on 28 February 2000 to 03:00 on the 29th, so the stepped dates
  // must honour the leap day. Whole bodies are compared, so a difference in one date or digit
  // fails.
  EXPECT_EQ(post("trend-analysis", stepped).body, post("trend-analysis", listed).body);
  // A step of 0 would give every value the same date, so it is refused with the same text that
  // covers a bad start.
  EXPECT_EQ(
      post("trend-analysis", R"({"data":[1,2,3],"time_start":"2000-01-01","time_step_seconds":0})").json()["detail"],
      "time_start must be a date such as 2010-01-01 00:00:00, and time_step_seconds above 0.");
  // A date list and a start with a step are two ways to say the same thing, and giving both is
  // refused.
  EXPECT_EQ(post("trend-analysis",
                 R"({"data":[1,2,3],"dates":["2000-01-01"],"time_start":"2000-01-01","time_step_seconds":60})")
                .status,
            400);
  // A grid with gaps: the hours 2000-02-29 00:00 and 02:00 are missing.
  const std::string gappy_listed =
      R"({"data":[3,1,4],"dates":["2000-02-28 23:00:00","2000-02-29 01:00:00","2000-02-29 03:00:00"],"aggregation":"none"})";
  // time_gaps is a flat list of pairs: how many values come before the gap, counted from the start
  // of the series, then how many steps are missing. Here 1,1 skips 00:00 after the first value and
  // 2,1 skips 02:00 after the second, which leaves 23:00, 01:00 and 03:00.
  const std::string gappy =
      R"({"data":[3,1,4],"time_start":"2000-02-28 23:00:00","time_step_seconds":3600,"time_gaps":[1,1,2,1],"aggregation":"none"})";
  EXPECT_EQ(post("trend-analysis", gappy).body, post("trend-analysis", gappy_listed).body);
  // In order: a pair cut in half, a gap after the last of three values, a gap of no steps,
  // positions that go backwards, and a fractional step count.
  for (const char* gaps : {"[1]", "[3,1]", "[1,0]", "[2,1,1,1]", "[1,1.5]"})
    EXPECT_EQ(post("trend-analysis",
                   std::string(R"({"data":[1,2,3],"time_start":"2000-01-01","time_step_seconds":60,"time_gaps":)") +
                       gaps + "}")
                  .status,
              400)
        << gaps;
  // Eleven years of hours with a day missing every 30 days, as the
  // interface sends them, pass the size limit on every analysis that takes dates.
  std::string hourly = "[";
  std::string gap_list = "[";
  // 96,432 hours are 4,018 days, the length of 2000 to 2010 with three leap days. i counts
  // calendar hours and kept counts the values written; they drift apart by 24 at each missing day.
  for (int i = 0, kept = 0; i < 96'432; ++i) {
    // Drops day 29 of each block of 30, counted from 0. That is 133 days, which leaves 93,240
    // values.
    if ((i / 24) % 30 == 29) continue;
    // The pair is written on the first hour after the gap, so a value always follows it. The first
    // pair is 696,24: 29 days of 24 values, then 24 missing hours.
    if (i % 24 == 0 && (i / 24) % 30 == 0 && i > 0) gap_list += std::to_string(kept) + ",24,";
    hourly += (i % 500 == 250 ? "99.125," : "12.3456,");
    ++kept;
  }
  hourly.back() = ']';
  // Relies on at least one pair having been written; with none, this would overwrite the opening
  // bracket instead of a comma.
  gap_list.back() = ']';
  const std::string time = R"("time_start":"2000-01-01 00:00:00","time_step_seconds":3600,"time_gaps":)" + gap_list;
  // Each body supplies its own braces around the shared time fragment. extract-peaks is sent
  // values and the others data.
  for (const auto& [route, body] :
       {std::pair{"descriptive-stats", R"({"data":)" + hourly + "," + time + "}"},
        std::pair{"trend-analysis", R"({"data":)" + hourly + "," + time + "}"},
        std::pair{"extract-peaks", R"({"values":)" + hourly + R"(,"method":"pot","threshold":50,)" + time + "}"},
        std::pair{"uncertainty/bootstrap", R"({"data":)" + hourly + R"(,"n_bootstrap":20,)" + time + "}"}}) {
    const auto a = post(route, body);
    EXPECT_EQ(a.status, 200) << route << ": " << a.body.substr(0, 300);
  }
}

TEST_F(StatisticsApi, ArrayFormsNullsAndAnswers) {
  // Fields by position; null in an optional field is absent.
  auto r = post("trend-analysis", R"([[1,2,3,4],[],["mann_kendall"],null,"none"])");
  ASSERT_EQ(r.status, 200) << r.body;
  // Four rising values form 4 × 3 / 2 = 6 pairs, each an increase, so the Mann-Kendall statistic
  // is 6.
  EXPECT_EQ(r.json()["mann_kendall"]["statistic"], 6);
  EXPECT_EQ(r.json()["series"]["aggregation"], "none");
  r = post("descriptive-stats", R"({"data":[1,2,3,4],"dates":["x"]})");
  // The text is cut before kurtosis, which is compared with a tolerance below because its last
  // digits may vary. std divides by n − 1, the square root of 5/3, and q25 interpolates: position
  // 0.25 × 3 = 0.75 gives 1.75. The single unreadable date does not stop the answer.
  EXPECT_EQ(
      r.body.substr(0, r.body.find(",\"kurtosis\"")),
      R"({"count":4,"mean":2.5,"median":2.5,"std":1.2909944487358056,"min":1.0,"max":4.0,"q25":1.75,"q75":3.25,"skew":0.0)");
  EXPECT_NEAR(r.json()["kurtosis"].get<double>(), -1.2, 1e-12);
  EXPECT_EQ(post("descriptive", R"({"values":[]})").body,
            R"({"count":0,"mean":null,"min":null,"max":null,"stdev":null})");
  EXPECT_EQ(post("frequency", R"([[2,9,2,2]])").json()["percentiles"][5]["value"], 9.0);
  EXPECT_EQ(post("ensemble", R"({"members":[]})").body, R"({"mean":[],"q05":[],"q95":[],"member_count":0})");
  // The method name is matched without regard to case, a null threshold counts as absent, and a
  // negative separation is replaced by 7 days rather than refused.
  r = post("extract-peaks", R"({"values":[1,5],"method":"Pot","threshold":null,"min_separation_days":-3})");
  EXPECT_EQ(r.json()["method"], "pot");
  EXPECT_EQ(r.json()["declustering"]["min_separation_days"], 7.0);
  // An out-of-range completeness is likewise brought to 1.0 instead of being refused, even with no
  // values.
  r = post("extract-peaks", R"({"values":[],"min_completeness":150})");
  EXPECT_EQ(r.json()["min_completeness"], 1.0);
  r = post("frequency-analysis", R"({"values":[]})");
  EXPECT_EQ(r.json()["note"],
            "Levels are read from the record (Weibull plotting positions); no distribution was fitted.");
  r = post("uncertainty/bootstrap", R"({"data":[1,2,3,4,5,6,7,8],"n_bootstrap":null})");
  EXPECT_EQ(r.json()["block_length"], 2);  // no block asked, no dates: the cube root of 8
  r = post("uncertainty/bootstrap",
           R"({"data":[1,2,3,4,5,6,7,8],"statistic":"Median","timestamps":["2001-01-01","2002-01-01"]})");
  // Two dates a year apart are enough to mark the series as annual, although there are eight
  // values, so the block is 1 instead of the cube root's 2.
  EXPECT_EQ(r.json()["block_length"], 1);
  // The middle of eight values is the mean of 4 and 5.
  EXPECT_EQ(r.json()["point_estimate"], 4.5);
  EXPECT_EQ(r.json()["note"], "The values are one a year, so each was resampled on its own.");
}

TEST_F(StatisticsApi, RouteRefusals) {
  struct Case {
    const char* route;
    const char* body;
    const char* detail;
  };
  // Some rows break two rules and so fix the order of checks: the value count comes before the
  // bootstrap method, and the ensemble source before the pair count. The method is echoed in lower
  // case, the metric as sent. The monthly dates are 31, 28 and 31 days apart, and the text says
  // 31, not their mean of 30. Confidence levels exclude both 0 and 1.
  const Case cases[] = {
      {"performance-summary", R"({"observed":[1],"simulated":[1,2,3]})",
       "Need at least 2 observed and simulated values."},
      {"performance-summary", "{}", "Need at least 2 observed and simulated values."},
      {"uncertainty/bootstrap", R"({"values":[1],"method":"basic"})", "Need at least 2 values for a bootstrap."},
      {"uncertainty/bootstrap", R"({"values":[1,2],"method":"Basic"})",
       "Unknown bootstrap method \"basic\". Use percentile or bca."},
      {"trend-analysis",
       R"({"values":[1,2,3,4],"dates":["2001-01-01","2001-02-01","2001-03-01","2001-04-01"],"aggregation":"annual_min7"})",
       "The annual 7-day low flow needs daily or finer values, and these are about 31 days apart. Choose another "
       "aggregation."},
      {"uncertainty/bootstrap", R"({"values":[1,2],"statistic":"mode"})",
       "Unknown statistic \"mode\". Use mean, median or std."},
      {"uncertainty/model-bootstrap", R"({"observed":[1],"simulated":[1,2,3]})",
       "Need at least 2 paired values for a metric bootstrap."},
      {"uncertainty/model-bootstrap", R"({"observed":[1,2],"simulated":[1,2],"metric":"R2"})",
       "Unknown metric \"R2\". Use NSE, KGE, PBIAS or RMSE."},
      {"uncertainty/ensemble-prediction-intervals", R"({"observed":[1],"simulated":[1],"source":"Calibration"})",
       "Scenario and calibration ensembles are not stored. Use bootstrap, or Auto."},
      {"uncertainty/ensemble-prediction-intervals", R"({"observed":[1,2,3,4],"simulated":[1,2,3,4,5]})",
       "Need at least 5 paired values for a prediction interval."},
      {"uncertainty/ensemble-prediction-intervals",
       R"({"observed":[1,2,3,4,5],"simulated":[1,2,3,4,5],"confidence_levels":[0.9,1]})",
       "Confidence levels must be between 0 and 1."},
      {"uncertainty/ensemble-prediction-intervals",
       R"({"observed":[1,2,3,4,5],"simulated":[1,2,3,4,5],"confidence_levels":[0]})",
       "Confidence levels must be between 0 and 1."},
  };
  for (const auto& c : cases) {
    const auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, 400) << c.route << " " << c.body;
    EXPECT_EQ(r.body, json::dump(Json{{"detail", c.detail}})) << c.body;
  }
  // The metric is matched without regard to case, so kge passes where R2 does not.
  EXPECT_EQ(post("uncertainty/model-bootstrap", R"({"observed":[1,2,3],"simulated":[1,2,4],"metric":"kge"})").status,
            200);
}

TEST_F(StatisticsApi, CalibrationHistoryRoutes) {
  TempDir ws;
  write_text(ws / "model.rvi", ":SimulationDuration 1\n");
  const project_store::Project project =
      project_store::open_folder_as_project(*api->state().projects, ws.path().string());
  // Sessions are looked up under the project's registry entry, not in the workspace folder, so the
  // files must be written here for the routes to find them.
  const fs::path folder = api->state().projects->registry() / project.id / "calibrations";
  fs::create_directories(folder);
  // Writes the text unchecked, which lets the same helper store broken JSON.
  auto store = [&](const std::string& id, const std::string& text) { write_text(folder / (id + ".json"), text); };
  Json history = Json::array();
  // Ten runs score 0.0 to 0.9 and hold NSE as their sole metric, so the best run is known and a
  // request for another metric must fail.
  for (int i = 0; i < 10; ++i)
    history.push_back({{"iteration", i},
                       {"score", i / 10.0},
                       {"objective_value", i / 10.0},
                       {"metrics", {{"NSE", i / 10.0}}},
                       {"parameters", {{"x1", i}, {"x2", 2 * i}}}});
  const std::string good = new_uuid_v4(), one = new_uuid_v4(), corrupt = new_uuid_v4();
  store(good, json::dump(Json{{"calibration_id", good}, {"project_id", project.id}, {"history", history}}));
  // A session with a single run: it is found, but is too small to analyse, so it gives 400 rather
  // than 404.
  store(one, json::dump(Json{{"calibration_id", one}, {"history", Json::array({history[0]})}}));
  store(corrupt, R"({"calibration_id": "x", "history": [)");
  // A stored file whose name is not a canonical id is never looked up.
  store("session-7", json::dump(Json{{"calibration_id", good}, {"history", history}}));

  const std::string body = json::dump(Json{{"calibration_id", good}, {"keep_fraction", 0.1}});
  const auto glue = post("uncertainty/glue", body);
  ASSERT_EQ(glue.status, 200) << glue.body;
  // A tenth of ten runs is one run.
  EXPECT_EQ(glue.json()["n_behavioral"], 1);
  EXPECT_EQ(glue.body, post("uncertainty/glue-from-calibration", body).body);
  // keep_fraction 5 is accepted here, while the glue route below refuses 1.5.
  const auto spread =
      post("uncertainty/parameter-uncertainty", json::dump(Json{{"calibration_id", good}, {"keep_fraction", 5}}));
  EXPECT_EQ(spread.status, 200);
  EXPECT_EQ(spread.json()["parameter_names"], Json::array({"x1", "x2"}));

  struct Case {
    Json body;
    int status;
    const char* detail;
  };
  // Ids that are not canonical lower-case UUIDs get the same 404 as a well-formed id with no file,
  // so the answer does not tell them apart. That covers a path step before a real id and a real id
  // in capitals.
  const Case cases[] = {
      {{{"calibration_id", "../" + good}}, 404, "Calibration not found"},
      {{{"calibration_id", "session-7"}}, 404, "Calibration not found"},
      {{{"calibration_id", text::upper_ascii(good)}}, 404, "Calibration not found"},
      {{{"calibration_id", new_uuid_v4()}}, 404, "Calibration not found"},
      {{{"calibration_id", one}}, 400, "This calibration does not have enough saved parameter samples."},
      {{{"calibration_id", good}, {"metric", "kge"}},
       400,
       "This calibration's runs have no kge score. Choose NSE, KGE, RMSE or PBIAS."},
      {{{"calibration_id", good}, {"keep_fraction", 0}},
       400,
       "The share of runs to keep must be above 0 and at most 1."},
      {{{"calibration_id", good}, {"keep_fraction", 1.5}},
       400,
       "The share of runs to keep must be above 0 and at most 1."},
  };
  for (const auto& c : cases) {
    const auto r = post("uncertainty/glue", json::dump(c.body));
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.json()["detail"], c.detail) << c.body;
  }
  const auto broken = post("uncertainty/glue", json::dump(Json{{"calibration_id", corrupt}}));
  EXPECT_EQ(broken.status, 500);
  // Only the start of the text is fixed; what follows the colon is left open.
  EXPECT_EQ(broken.json()["detail"].get<std::string>().rfind("Corrupt calibration session: ", 0), 0u);
  EXPECT_EQ(post("uncertainty/glue", json::dump(Json{{"calibration_id", good}, {"metric", "nse"}})).json()["metric"],
            "NSE");
}
