// Calibration without Raven: the session file, the view, algorithm
// settings, class-wide parameters and transforms, the searches with scripted
// answers, the recording of trials, the final messages, the store's edge
// cases, the severity order and a trial scored on Raven's own output.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "error.hpp"
#include "services/app_state.hpp"
#include "services/calibration.hpp"
#include "services/calibration/accept.hpp"
#include "services/calibration/algorithm_settings.hpp"
#include "services/calibration/encoding.hpp"
#include "services/calibration/parameters.hpp"
#include "services/calibration/recording.hpp"
#include "services/calibration/searches.hpp"
#include "services/calibration/session_saves.hpp"
#include "services/calibration/session_task.hpp"
#include "services/calibration/severity.hpp"
#include "services/calibration/store.hpp"
#include "services/calibration/trial.hpp"
#include "services/project_store.hpp"
#include "test_support.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/runtime.hpp"

namespace qm::calibration {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using test::TempDir;
using test::write_text;

// Dereferences the parse result without a check, so it is for literals known to be valid RFC 3339,
// with a zone.
Timestamp at(const char* text) { return *parse_rfc3339(text); }

// The base record for most tests below, which copy it and change a few fields. Its values are
// picked to reach the writer's special cases: a NaN objective, an integer among floating values,
// and times with zero, three and nine fraction digits. Expected numbers elsewhere rest on it, such
// as progress 2 / 50 = 0.04, so a change here moves them.
calibration::CalibrationSession sample_session() {
  calibration::CalibrationSession s;
  s.calibration_id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  s.project_id = "p";
  s.status = "completed";
  s.algorithm = "DDS";
  s.algorithm_settings = {{"r", 0.2}};
  s.objective_function = "NSE";
  s.engine = "builtin";
  s.current_iteration = 2;
  s.max_iterations = 50;
  s.best_objective = 0.75;
  s.best_score = 0.75;
  // One value is a double and the other an integer on purpose: the round trip must keep the second
  // as 2 and not turn it into 2.0.
  s.best_parameters = {{"GR4J_X3", 20.0}, {"GR4J_X2", 2}};
  // Field order is name, lower, upper, initial, transform; no initial value is given here.
  s.parameters = {{"GR4J_X3", 10, 300, std::nullopt, "log"}};
  calibration::HistoryEntry h;
  h.iteration = 1;
  // JSON has no NaN, so the writer must turn this into null.
  h.objective_value = std::nan("");
  h.improved = true;
  h.parameters = {{"GR4J_X3", 20.0}};
  h.error = "boom";
  h.at = at("2025-03-04T05:06:07.120Z");
  s.history = {h};
  s.message = "Best NSE";
  s.baseline_objective = 0.5;
  s.created_at = at("2025-03-04T05:06:07Z");
  // 1500 nanoseconds after the second: too fine for milliseconds or microseconds, so the text
  // needs all nine fraction digits.
  s.updated_at = at("2025-03-04T05:06:07.000001500Z");
  return s;
}

// Pins the stored form as text first (compact, fixed key order, null for NaN, integers kept,
// fraction digits as needed), then reads it back and compares a second writing with the first.
TEST(CalibrationRecords, WrittenFileReadsBackTheSameValues) {
  calibration::CalibrationSession s = sample_session();
  const std::string text = calibration::write_calibration_session(s);
  // The first blank found must be the one after the four letters of "Best"; a space or newline
  // after an earlier comma or colon would be found sooner and give a smaller position.
  EXPECT_EQ(text.find_first_of(" \n"), text.find("Best NSE") + 4);  // no blank but inside the message
  EXPECT_TRUE(text.starts_with(R"({"calibration_id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","project_id":"p",)"));
  EXPECT_NE(text.find(R"("created_at":"2025-03-04T05:06:07Z","updated_at":"2025-03-04T05:06:07.000001500Z")"),
            std::string::npos);
  EXPECT_NE(text.find(R"("objective_value":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("GR4J_X2":2})"), std::string::npos);  // an integer member stays an integer
  EXPECT_NE(text.find(R"("at":"2025-03-04T05:06:07.120Z")"), std::string::npos);
  calibration::CalibrationSession back = calibration::read_calibration_session(text);
  // NaN went out as null and can't come back, so the original's value is emptied before the
  // comparison. Comparing the two written texts covers each field the writer puts out.
  s.history[0].objective_value.reset();
  EXPECT_EQ(calibration::write_calibration_session(back), calibration::write_calibration_session(s));
  // A record read from a file has this flag off; the Recording fixture below turns it on by hand
  // for a session whose first trial is to be the baseline.
  EXPECT_FALSE(back.start_is_baseline);
}

// Each case edits a fresh copy of one valid document and reads it again, so a refusal can come
// from that single edit alone.
TEST(CalibrationRecords, ReaderRefusesWhatDoesNotFit) {
  const Json base = json::parse(calibration::write_calibration_session(sample_session()));
  struct Case {
    std::function<void(Json&)> change;
    std::string expected;  // start of the message; empty: read
  };
  // The number rules differ by field: 3.0 is refused for a whole-number field although it has no
  // fraction, while the integer 1 is accepted for best_score, a floating field. An explicit null
  // is refused for best_parameters and metrics. `min` is another name for `lower`, so giving both
  // counts as a duplicate.
  const std::vector<Case> cases = {
      {[](Json& j) { j.erase("failed_evaluations"); }, "missing field `failed_evaluations`"},
      {[](Json& j) {
         // These three keys may be absent, unlike failed_evaluations in the case above, so a file
         // without them still loads.
         j.erase("best_metrics");
         j.erase("message");
         j.erase("parameter_modes");
       },
       ""},
      {[](Json& j) { j["status"] = nullptr; }, "status: invalid type: null, expected a string"},
      {[](Json& j) { j["best_parameters"] = nullptr; }, "best_parameters: invalid type: null"},
      {[](Json& j) { j["current_iteration"] = 3.0; }, "current_iteration: invalid type: floating point `3.0`"},
      {[](Json& j) { j["max_iterations"] = -1; }, "max_iterations: invalid value: integer `-1`, expected u32"},
      {[](Json& j) { j["engine"] = 1; }, "engine: invalid type: integer `1`"},
      {[](Json& j) { j["best_score"] = 1; }, ""},
      {[](Json& j) {
         // A key the record doesn't declare is ignored, whatever its value.
         j["note"] = {1, 2};
       },
       ""},
      {[](Json& j) { j["history"][0]["metrics"] = nullptr; }, "history[0].metrics: invalid type: null"},
      {[](Json& j) { j["history"][0]["iteration"] = 3.0; }, "history[0].iteration: invalid type"},
      {[](Json& j) { j["parameters"][0].erase("upper"); }, "parameters[0]: missing field `upper`"},
      {[](Json& j) { j["parameters"][0]["min"] = 1; }, "parameters[0]: duplicate field `lower`"},
      {[](Json& j) { j["created_at"] = "2025-01-02T03:04:05"; }, "created_at: input is not an RFC 3339"},
      {[](Json& j) {
         // An array in place of the object is measured by its length against the record's 24
         // fields, so two elements are too few.
         j = Json::array({1, 2});
       },
       "invalid length 2, expected struct CalibrationSession with 24 elements"},
  };
  for (const auto& c : cases) {
    Json j = base;
    c.change(j);
    try {
      calibration::read_calibration_session(json::dump(j));
      EXPECT_TRUE(c.expected.empty()) << "read, expected " << c.expected;
    } catch (const JsonError& e) {
      // A case that should be read fails here too if it throws, because its expected text is
      // empty. The message is compared by its start, since the position follows it.
      EXPECT_TRUE(!c.expected.empty() && e.text().starts_with(c.expected)) << e.text();
      // The dumped text is a single line, so the line number is fixed at 1; the column depends on
      // the edit and is left open.
      EXPECT_NE(e.text().find(" at line 1 column "), std::string::npos) << e.text();
    }
  }
  // A repeated declared key, an offset time and the parameter aliases.
  std::string text = json::dump(base);
  // The duplicate is spliced in as text, in place of the closing brace, because a Json object
  // can't hold one key twice.
  EXPECT_THROW(calibration::read_calibration_session(text.substr(0, text.size() - 1) + R"(,"status":"x"})"), JsonError);
  Json j = base;
  // The offset is converted when read: 03:04:05 at +02:00 is 01:04:05 UTC, and it is written back
  // with Z.
  j["created_at"] = "2025-01-02T03:04:05+02:00";
  // The aliases min_value and max_value fill lower and upper. The integers come back as 1.0 and
  // 2.0, and the absent initial and transform come back as null.
  j["parameters"][0] = json::parse(R"({"name":"A","min_value":1,"max_value":2})");
  calibration::CalibrationSession s = calibration::read_calibration_session(json::dump(j));
  EXPECT_EQ(format_rfc3339(s.created_at), "2025-01-02T01:04:05Z");
  EXPECT_EQ(json::dump(calibration::calib_param_json(s.parameters[0])),
            R"({"name":"A","lower":1.0,"upper":2.0,"initial":null,"transform":null})");
}

// Checks the JSON view of a session: its exact keys in order, then the values that are worked out
// from the record and not stored in it.
TEST(CalibrationView, KeysAndDerivedValues) {
  calibration::CalibrationSession s = sample_session();
  Json v = calibration::calibration_session_view_json(s);
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the comparison below pins their order as well as
  // their names. A new key in the view has to be added at the same place in this list.
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"type",
                                            "calibration_id",
                                            "id",
                                            "project_id",
                                            "status",
                                            "algorithm",
                                            "method",
                                            "algorithm_settings",
                                            "engine",
                                            "objective_function",
                                            "iteration",
                                            "current_iteration",
                                            "max_iterations",
                                            "progress",
                                            "best_objective",
                                            "best_parameters",
                                            "best_params",
                                            "best_metrics",
                                            "message",
                                            "rvp_file",
                                            "parameters_applied",
                                            "failed_evaluations",
                                            "baseline_objective",
                                            "baseline_metrics",
                                            "improved_over_baseline",
                                            "parameter_modes",
                                            "created_at",
                                            "updated_at"}));
  // A session started on a chosen pair names it, last.
  calibration::CalibrationSession paired = s;
  paired.calibration_pair = "pair-1";
  Json pv = calibration::calibration_session_view_json(paired);
  EXPECT_EQ(pv.size(), v.size() + 1);
  // One step back from end() is the last key, so the optional pair is appended after updated_at
  // and doesn't shift the fixed keys.
  EXPECT_EQ((--pv.end()).key(), "calibration_pair");
  EXPECT_EQ(pv["calibration_pair"], "pair-1");
  // Iteration 2 of 50 gives 0.04, a fraction from 0 to 1 and not a percentage.
  EXPECT_DOUBLE_EQ(v["progress"].get<double>(), 0.04);
  EXPECT_EQ(v["improved_over_baseline"], true);
  struct Case {
    const char* objective;
    std::optional<double> best, baseline;
    // Json and not bool, because the answer has three states: true, false and null.
    Json improved;
  };
  // The direction depends on the objective. RMSE improves downwards (1.5 against 2.0), PBIAS by
  // its distance from zero (8 against 12), and NSE upwards, where an equal 0.7 is no improvement.
  // Without a baseline the answer is null, not false.
  for (const Case& c : std::vector<Case>{{"RMSE", 1.5, 2.0, true},
                                         {"NSE", 0.7, 0.7, false},
                                         {"PBIAS", -8, 12, true},
                                         {"NSE", 0.7, std::nullopt, nullptr}}) {
    s.objective_function = c.objective;
    s.best_objective = c.best;
    s.baseline_objective = c.baseline;
    EXPECT_EQ(calibration::calibration_session_view_json(s)["improved_over_baseline"], c.improved) << c.objective;
  }
  // With no iterations allowed the progress is 0, where 2 / 0 would have no usable value.
  s.max_iterations = 0;
  s.best_parameters = Json::object();
  v = calibration::calibration_session_view_json(s);
  EXPECT_EQ(v["progress"], 0.0);
  // With no best values yet the two similar keys differ: best_parameters becomes null, while
  // best_params stays an empty object.
  EXPECT_TRUE(v["best_parameters"].is_null());
  EXPECT_EQ(v["best_params"], Json::object());
}

// Covers three steps in turn: checking the settings given, filling in defaults for the built-in
// searches, and working out the settings for Ostrich.
TEST(CalibrationSettings, ChecksDefaultsAndEffectiveSettings) {
  struct Case {
    const char* given;  // JSON, or nullptr for none
    std::string refusal;
  };
  // Nothing given, a value that isn't an object, and a null member all count as not set. The
  // limits are inclusive: r = 1, a population of 200 and 20 complexes pass. Numbers in quotes are
  // refused, and so is 10.0 for a whole number. With two bad values the crossover is reported
  // before the population.
  const std::vector<Case> cases = {
      {nullptr, ""},
      {"5", ""},
      {R"({"r": null, "population_size": 200, "complexes": 20})", ""},
      {R"({"r": 1})", ""},
      {R"({"r": 0.005})", "Perturbation (r) must be a number from 0.01 to 1."},
      {R"({"r": "0.2"})", "Perturbation (r) must be a number from 0.01 to 1."},
      {R"({"crossover_rate": 1.5, "population_size": 2})", "Crossover must be a number from 0 to 1."},
      {R"({"mutation_rate": -0.1})", "Mutation must be a number from 0 to 1."},
      {R"({"population_size": 10.0})", "Population must be a whole number from 4 to 200."},
      {R"({"population_size": -4})", "Population must be a whole number from 4 to 200."},
      {R"({"complexes": 0})", "Complexes must be a whole number from 1 to 20."},
      {R"({"swarm_size": 3})", "Swarm size must be a whole number from 4 to 200."},
  };
  for (const auto& c : cases) {
    std::optional<Json> given;
    // A null pointer leaves the optional empty, which is a different input from the JSON text
    // null.
    if (c.given) given = json::parse(c.given);
    try {
      calibration::sanitize_algorithm_settings(given);
      EXPECT_TRUE(c.refusal.empty()) << c.given;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.text(), c.refusal);
    }
  }
  // Settings with nothing chosen, so the values below are the defaults.
  calibration::AlgorithmSettings d = calibration::sanitize_algorithm_settings(std::nullopt);
  // Just the setting that the algorithm uses is reported; the population and the rates are left
  // out for DDS.
  EXPECT_EQ(json::dump(calibration::builtin_algorithm_settings("DDS", d, 3)), R"({"r":0.2})");
  EXPECT_EQ(json::dump(calibration::builtin_algorithm_settings("GA", d, 1)),
            R"({"population_size":6,"crossover_rate":0.8,"mutation_rate":0.1})");
  // The default population grows with the number of dimensions: 6 for one, 10 for three and 16 for
  // seven.
  EXPECT_EQ(calibration::builtin_algorithm_settings("GA", d, 3)["population_size"], 10);
  EXPECT_EQ(calibration::builtin_algorithm_settings("GA", d, 7)["population_size"], 16);
  // The swarm settings are fitted to the budget of 50 evaluations: a first swarm of 10 and four
  // generations of 10 make 10 + 4 x 10 = 50.
  EXPECT_EQ(json::dump(qm::ostrich::ostrich_algorithm_settings(ostrich::OstrichAlgorithm::pso,
                                                               calibration::ostrich_settings_of(d), 50)),
            R"({"swarm_size":10,"generations":4})");
  // With no number of complexes chosen the key is still there, holding null.
  EXPECT_EQ(json::dump(qm::ostrich::ostrich_algorithm_settings(ostrich::OstrichAlgorithm::sce,
                                                               calibration::ostrich_settings_of(d), 50)),
            R"({"complexes":null})");
  EXPECT_EQ(calibration::ostrich_algorithm_code("ostrich-sceua"), ostrich::OstrichAlgorithm::sce);
  // A name without a matching Ostrich algorithm gives an empty result and does not throw.
  EXPECT_FALSE(calibration::ostrich_algorithm_code("OSTRICH-GA"));
  try {
    // B passes with log. A and C are refused together, so the user sees each parameter to correct
    // in one message; "SQRT" in capitals is refused like the lower-case name.
    calibration::check_ostrich_transforms(
        {{"A", 0, 1, std::nullopt, "SQRT"}, {"B", 0, 1, std::nullopt, "log"}, {"C", 0, 1, {}, "logit"}});
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "Ostrich supports only the log transform. Set the transform to None or Log for: A, C");
  }
}

// Builds a context from text alone, with no model folder and no Raven. The name x.rvp matters to
// the tests because it appears in the "Not found in" messages.
calibration::TrialContext context_with(const std::string& rvp_text) {
  calibration::TrialContext ctx;
  ctx.rvp_file = "x.rvp";
  ctx.rvp = rvp_params::rvp_document_from_text("x.rvp", rvp_text);
  return ctx;
}

// Each column stands for one situation: HBV_BETA is all positive, ZEROS holds a zero, SAME has
// equal classes, PAIR has a class at the upper bound used below, SHIFTY holds a negative and
// NARROW spreads too far for its bounds. The expected ranges below are computed from these cells.
const char* k_class_rvp =
    ":SoilParameterList\n"
    " :Parameters, HBV_BETA, ZEROS, SAME\n"
    " :Units, none, none, none\n"
    " FOREST, 0.2, 0.0, 0.4\n"
    " GRASS, 0.5, 0.3, 0.4\n"
    " CROP, 1.0, 0.6, 0.4\n"
    ":EndSoilParameterList\n"
    ":LandUseParameterList\n"
    " :Parameters, PAIR, SHIFTY, NARROW\n"
    " :Units, none, none, none\n"
    " URBAN, 0.5, -1.0, 1.0\n"
    " LAKE, 2.0, 1.0, 4.0\n"
    ":EndLandUseParameterList\n"
    ":GlobalParameter RAINSNOW_TEMP 0.15\n";

// A parameter whose classes differ becomes one search dimension that moves them together: a factor
// when the values are positive, an offset when one is negative. One with equal classes, a single
// class or a global value is searched directly in its own units.
TEST(CalibrationParameters, ClassWideParametersBecomeOneFactorOrOffset) {
  calibration::TrialContext ctx = context_with(k_class_rvp);
  struct Case {
    calibration::CalibParam requested;
    std::optional<std::pair<double, double>> range;  // none: a direct dimension
    std::string description;
    Json one_way;
  };
  // A factor's range keeps the smallest class above lower and the largest below upper. HBV_BETA:
  // 0.1 / 0.2 = 0.5 to 2.0 / 1.0 = 2. PAIR: 0.1 / 0.5 = 0.2 to 2.0 / 2.0 = 1, so it can go down
  // but not up. SHIFTY, by offset: -5 - (-1) = -4 to 5 - 1 = 4. NARROW would need 3.9 / 1 = 3.9 to
  // 4 / 4 = 1, which is empty, so it gets 0.5 to 2.
  const std::vector<Case> cases = {
      {{"HBV_BETA", 0.1, 2.0, std::nullopt, "log"},
       std::pair(0.5, 2.0),
       "scales all 3 classes by one factor (0.500\u20132.000), keeping their ratios",
       nullptr},
      {{"pair", 0.1, 2.0},
       std::pair(0.2, 1.0),
       "scales all 2 classes by one factor (0.200\u20131.000), keeping their ratios. A class is already at Max, so "
       "the search can only lower values; raise Max to let them grow",
       "down"},
      {{"SHIFTY", -5, 5},
       std::pair(-4.0, 4.0),
       "shifts all 2 classes by one offset (-4.000 to 4.000), keeping their differences",
       nullptr},
      {{"NARROW", 3.9, 4.0},
       std::pair(0.5, 2.0),
       "scales all 2 classes by one factor (0.500\u20132.000), keeping their ratios",
       nullptr},
      {{"SAME", 0, 1}, std::nullopt, "", nullptr},
      {{"HBV_BETA::FOREST", 0, 1}, std::nullopt, "", nullptr},
      {{"RAINSNOW_TEMP", -1, 1}, std::nullopt, "", nullptr},
  };
  std::vector<calibration::CalibParam> requested;
  // The parameters are resolved in one call, and dimension i must belong to case i; the size is
  // asserted first because the loop indexes by it.
  for (const auto& c : cases) requested.push_back(c.requested);
  calibration::ResolvedParameters r = calibration::resolve_calibration_parameters(ctx, requested);
  ASSERT_EQ(r.dimensions.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& d = r.dimensions[i];
    SCOPED_TRACE(c.requested.name);
    // "pair" finds the column PAIR, but the dimension keeps the spelling that was asked for, and
    // parameter_modes is keyed by it.
    EXPECT_EQ(d.name, c.requested.name);
    // A direct dimension keeps the bounds asked for and has no entry in parameter_modes.
    if (!c.range) {
      EXPECT_EQ(d.lower, c.requested.lower);
      EXPECT_FALSE(r.parameter_modes.contains(c.requested.name));
      continue;
    }
    EXPECT_NEAR(d.lower, c.range->first, 1e-12);
    EXPECT_NEAR(d.upper, c.range->second, 1e-12);
    const Json& mode = r.parameter_modes[c.requested.name];
    EXPECT_EQ(mode["description"], c.description);
    EXPECT_EQ(mode["one_way"], c.one_way);
  }
  // A factor starts at 1 and an offset at 0, the values that leave the model as it is.
  EXPECT_EQ(r.dimensions[0].initial, 1.0);
  EXPECT_EQ(r.dimensions[2].initial, 0.0);
  // The log transform asked for now applies to the factor, which works because its range 0.5 to 2
  // lies above zero.
  EXPECT_EQ(calibration::parameter_transform(r.dimensions[0]), 1);
  // A zero class does not move.
  calibration::ResolvedParameters zeros = calibration::resolve_calibration_parameters(ctx, {{"ZEROS", 0, 1}});
  // All three classes are counted, but 0 times a factor stays 0, so two of them move. FOREST is
  // left out of the expanded values, and factor 2 gives 0.3 x 2 = 0.6 and 0.6 x 2 = 1.2.
  EXPECT_EQ(zeros.parameter_modes["ZEROS"]["classes"], 3);
  EXPECT_EQ(zeros.parameter_modes["ZEROS"]["moving_classes"], 2);
  EXPECT_EQ(json::dump(calibration::expand_parameter_values(ctx, zeros.dimensions, {2.0})),
            R"({"ZEROS::GRASS":0.6,"ZEROS::CROP":1.2})");
  // Expansion of the factor, and of a direct value; the starting point is the model.
  calibration::ResolvedParameters beta =
      calibration::resolve_calibration_parameters(ctx, {{"HBV_BETA", 0.1, 2.0}, {"RAINSNOW_TEMP", -1, 1}});
  // Factor 2 turns 0.2, 0.5 and 1.0 into 0.4, 1.0 and 2.0, each under NAME::CLASS. The direct
  // value 0.7 goes out unchanged under its plain name.
  EXPECT_EQ(json::dump(calibration::expand_parameter_values(ctx, beta.dimensions, {2.0, 0.7})),
            R"({"HBV_BETA::FOREST":0.4,"HBV_BETA::GRASS":1.0,"HBV_BETA::CROP":2.0,"RAINSNOW_TEMP":0.7})");
  // The factor starts at 1, while the global parameter starts at 0.15, the value in the file.
  EXPECT_EQ(calibration::initial_parameter_values(ctx, beta.dimensions), (std::vector<double>{1.0, 0.15}));
  try {
    // HBV_BETA is found and not mentioned; the two missing names are gathered into one message,
    // the NAME::CLASS form as it was written.
    calibration::check_parameters_in_rvp(ctx, {{"HBV_BETA", 0, 1}, {"NOPE", 0, 1}, {"nada::X", 0, 1}});
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "Not found in x.rvp: NOPE, nada::X");
  }
}

// Raven's blank marker -1.2345 in a class table means "no value": it takes
// no part in the mode, the range or the starting value, trials leave it as
// it is, and accepting the best values writes exactly what the trials wrote.
TEST(CalibrationParameters, BlankCellsAreNotValues) {
  // HBV_BETA has one blank, FLAT has two with equal values around them, and GONE has nothing but
  // blanks.
  const char* rvp =
      ":SoilParameterList\n"
      " :Parameters, HBV_BETA, FLAT, GONE\n"
      " FOREST, 0.5, -1.2345, -1.2345\n"
      " SAND, 1.0, 0.4, -1.2345\n"
      " CLAY, -1.2345, 0.4, -1.2345\n"
      " LOAM, 2.0, -1.2345, -1.2345\n"
      ":EndSoilParameterList\n";
  calibration::TrialContext ctx = context_with(rvp);
  // The bounds are wide enough that the factor can go both ways: 0.1 / 0.5 = 0.2 up to 4.0 / 2.0 =
  // 2.
  calibration::ResolvedParameters r =
      calibration::resolve_calibration_parameters(ctx, {{"HBV_BETA", 0.1, 4.0}, {"FLAT", 0.0, 1.0}});
  // Factors 0.1/0.5 .. 4/2 from the three real classes (a shift with a
  // one-way range if the blank counted as a negative value).
  const Json& beta = r.parameter_modes["HBV_BETA"];
  EXPECT_EQ(beta["mode"], "scale");
  // Four rows, three counted: CLAY holds the blank.
  EXPECT_EQ(beta["classes"], 3);
  EXPECT_EQ(beta["one_way"], nullptr);
  EXPECT_EQ(beta["description"], "scales all 3 classes by one factor (0.200\u20132.000), keeping their ratios");
  EXPECT_NEAR(r.dimensions[0].lower, 0.2, 1e-12);
  EXPECT_NEAR(r.dimensions[0].upper, 2.0, 1e-12);
  // The two real FLAT cells agree: one direct value starting from 0.4.
  EXPECT_FALSE(r.parameter_modes.contains("FLAT"));
  // One start per dimension, in the order requested: the factor 1 and FLAT's own 0.4.
  EXPECT_EQ(calibration::initial_parameter_values(ctx, r.dimensions), (std::vector<double>{1.0, 0.4}));
  // A parameter whose every cell is blank is not in the file.
  try {
    calibration::check_parameters_in_rvp(ctx, {{"GONE", 0, 1}});
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "Not found in x.rvp: GONE");
  }

  // What a trial writes for the point (2, 0.7) and what accept writes from
  // the expanded values are the same file, blanks untouched.
  Json best = calibration::expand_parameter_values(ctx, r.dimensions, {2.0, 0.7});
  // CLAY gets no HBV_BETA entry because its cell is blank. FLAT stands once under its plain name,
  // since a single value serves each of its real cells.
  EXPECT_EQ(json::dump(best), R"({"HBV_BETA::FOREST":1.0,"HBV_BETA::SAND":2.0,"HBV_BETA::LOAM":4.0,"FLAT":0.7})");
  rvp_params::RvpDocument trial = ctx.rvp;
  {
    // The editor changes `trial` itself, and the block ends it before the document is rendered.
    rvp_params::RvpEditor editor(trial);
    editor.scale("HBV_BETA", 2.0);
    editor.set("FLAT", 0.7);
  }
  rvp_params::RvpDocument accepted = ctx.rvp;
  // Five cells are written from four entries: three for HBV_BETA, and two for FLAT, whose one
  // entry reaches both SAND and CLAY.
  EXPECT_EQ(rvp_params::write_parameter_values(accepted, best), 5u);
  EXPECT_EQ(rvp_params::render_rvp_document(accepted), rvp_params::render_rvp_document(trial));
  // Lines count from 0, with the list's opening and its :Parameters line first, so FOREST is 2.
  // The product 0.5 x 2 is written as 1, without a decimal point, and the blanks keep their text.
  EXPECT_EQ(accepted.lines[2], " FOREST, 1, -1.2345, -1.2345");
  EXPECT_EQ(accepted.lines[4], " CLAY, -1.2345, 0.7, -1.2345");
  EXPECT_EQ(accepted.lines[5], " LOAM, 4, -1.2345, -1.2345");
}

// The codes are 0 for none, 1 for log, 2 for square root and 3 for logit. Names match in either
// case. A transform that can't work on its bounds falls back to 0: log with a lower bound of 0, or
// logit with an upper bound above 1. An unknown name does the same.
TEST(CalibrationParameters, TransformsAndTheirBounds) {
  struct Case {
    const char* transform;
    double lower, upper;
    int code;
  };
  for (const Case& c : std::vector<Case>{{"LOG", 0, 1, 0},
                                         {"Log10", 0.1, 1, 1},
                                         {"sqrt", 0, 4, 2},
                                         {"logit", 0, 1, 3},
                                         {"logit", 0, 1.5, 0},
                                         {"cube", 1, 2, 0}}) {
    calibration::CalibrationDimension d{"X", c.lower, c.upper, std::nullopt, c.transform};
    EXPECT_EQ(calibration::parameter_transform(d), c.code) << c.transform;
  }
  // For each code, going to the search scale and back must return the same value; 0.3 is valid for
  // all four.
  for (int code : {0, 1, 2, 3})
    EXPECT_NEAR(calibration::from_search_scale(code, calibration::to_search_scale(code, 0.3)), 0.3, 1e-12) << code;
  // On [0, 1] the logit scale is held 1e-3 inside the ends.
  auto [lo, hi] = calibration::search_scale_bounds(3, {"X", 0, 1, std::nullopt, "logit"});
  // The logit of 0 and of 1 is infinite, so the ends are taken at 0.001 and 0.999, which gives
  // about -6.907 and 6.907.
  EXPECT_NEAR(lo, std::log(1e-3 / (1 - 1e-3)), 1e-12);
  EXPECT_NEAR(hi, -lo, 1e-12);
  // A step past an end is reflected back inside: -0.3 becomes 0.3 and 1.2 becomes 0.8. If the
  // reflection overshoots the other end, as -1.5 does by landing on 1.5, the point goes to the end
  // it first crossed, here 0. A point already inside stays where it is.
  calibration::SearchDimension unit{0, 0, 1, 0, 1};
  for (auto [y, expected] : std::vector<std::pair<double, double>>{{-0.3, 0.3}, {1.2, 0.8}, {-1.5, 0.0}, {0.4, 0.4}})
    EXPECT_NEAR(calibration::move_coordinate(unit, y), expected, 1e-12) << y;
}

// --- the searches with scripted answers -----------------------------------------------

struct Script {
  // Each point the search asked for, in order; its size is the number of evaluations made.
  std::vector<std::vector<double>> points;
  std::function<calibration::TrialAnswer(std::size_t n, const std::vector<double>& p)> answer;
};

// Takes the point by value, so the coroutine has its own copy however long it runs. The script is
// held by pointer and must outlive the search.
asio::awaitable<calibration::TrialAnswer> scripted(Script* s, std::vector<double> p) {
  // The point is stored before the answer is made, so n counts from 1 and the starting point is
  // trial 1.
  s->points.push_back(p);
  co_return s->answer(s->points.size(), p);
}

// One dimension without a transform, one with log and one with logit, so a search has to convert
// to and from each of these scales.
std::vector<calibration::CalibrationDimension> three_dimensions() {
  return {{"A", 0, 10, std::nullopt, std::nullopt},
          {"B", 0.1, 100, std::nullopt, "log"},
          {"C", 0, 1, std::nullopt, "logit"}};
}

// Runs a search to its end; the error text, or empty.
std::string run_search(bool genetic, Script& script, std::uint64_t max_iterations,
                       calibration::AlgorithmSettings settings = {},
                       std::shared_ptr<CancelHandle> cancel = CancelHandle::create()) {
  calibration::SearchInputs in;
  in.dimensions = three_dimensions();
  // One start value per dimension, in the order of the dimensions and inside their bounds.
  in.start = {5, 1, 0.5};
  in.max_iterations = max_iterations;
  in.cancel = cancel;
  // Captures the script by reference, which holds because io.run() below finishes the search
  // before this function returns.
  in.evaluate = [&script](const std::vector<double>& p) { return scripted(&script, p); };
  // Fixed text in place of a real failure; the refusal of a failed starting point must end with
  // it.
  in.last_error = [] { return std::string("Raven said no"); };
  asio::io_context io;
  // Fixed seeds make a run repeatable, so a failing case fails again in the same way.
  std::string error;
  auto search = genetic ? calibration::run_genetic_search(in, settings, RandomGenerator::from_seed(11))
                        : calibration::run_dds_search(in, settings.r, RandomGenerator::from_seed(11));
  // An exception in the search arrives here as a pointer and not as a throw from run(); a normal
  // end passes null and leaves the text empty.
  asio::co_spawn(io, std::move(search), [&](std::exception_ptr e) {
    if (e) error = to_api_error(e).text();
  });
  // Blocks until the search has ended, since nothing else is queued on this context.
  io.run();
  return error;
}

TEST(CalibrationSearches, EvaluationBudgetsAndEnds) {
  // Each answer scores higher than the one before, so the search sees steady improvement.
  auto rising = [](std::size_t n, const std::vector<double>&) {
    return calibration::TrialAnswer::scored(static_cast<double>(n));
  };
  struct Case {
    bool genetic;
    std::uint64_t max_iterations;
    std::optional<std::uint32_t> population;
    std::size_t evaluations;
  };
  // The number of evaluations equals the maximum, except that DDS makes two even when allowed one.
  // The genetic search stops inside its first generation when the population is larger than the
  // budget (20 evaluations for a population of 50) and runs over several when it is smaller.
  const std::vector<Case> cases = {
      {false, 1, {}, 2}, {false, 2, {}, 2},  {false, 10, {}, 10}, {true, 5, {}, 5},
      {true, 1, {}, 1},  {true, 20, 50, 20}, {true, 30, 4, 30},
  };
  for (const auto& c : cases) {
    Script s{{}, rising};
    calibration::AlgorithmSettings settings;
    settings.population_size = c.population;
    EXPECT_EQ(run_search(c.genetic, s, c.max_iterations, settings), "");
    EXPECT_EQ(s.points.size(), c.evaluations) << (c.genetic ? "GA " : "DDS ") << c.max_iterations;
    // The first trial must be the model's own point, exactly and in real units, because the
    // baseline comes from it.
    EXPECT_EQ(s.points.front(), (std::vector<double>{5, 1, 0.5}));
    for (const auto& p : s.points) {
      // Points reach the trials in real units, so the bounds are checked there and not on the
      // search scale.
      EXPECT_TRUE(p[0] >= 0 && p[0] <= 10 && p[1] >= 0.1 && p[1] <= 100 && p[2] >= 0 && p[2] <= 1);
    }
  }
}

// Runs the same scripts through both searches. A failure matters at the first trial, where it ends
// the search with an error; later failures are passed over.
TEST(CalibrationSearches, FailuresCancelsAndUnorderedScores) {
  const std::string refusal =
      "The model failed with its starting parameters, so calibration can't begin: Raven said no";
  for (bool genetic : {false, true}) {
    SCOPED_TRACE(genetic ? "GA" : "DDS");
    Script fails{{}, [](std::size_t, const auto&) { return calibration::TrialAnswer::no_score(); }};
    EXPECT_EQ(run_search(genetic, fails, 10), refusal);
    // No second point is tried after the starting point fails, although the budget is 10.
    EXPECT_EQ(fails.points.size(), 1u);
    // A cancelled trial ends the search at once.
    Script cancels{{}, [](std::size_t n, const auto&) {
                     // The third trial reports the cancel. The search then ends without an error
                     // and without a fourth trial.
                     return n == 3 ? calibration::TrialAnswer::cancelled() : calibration::TrialAnswer::scored(1);
                   }};
    EXPECT_EQ(run_search(genetic, cancels, 10), "");
    EXPECT_EQ(cancels.points.size(), 3u);
    // Failed and NaN scores later on never end a search.
    Script odd{{}, [](std::size_t n, const auto&) {
                 if (n == 1) return calibration::TrialAnswer::scored(0.5);
                 if (n % 3 == 0) return calibration::TrialAnswer::no_score();
                 return calibration::TrialAnswer::scored(n % 2 ? std::nan("") : static_cast<double>(n));
               }};
    EXPECT_EQ(run_search(genetic, odd, 40), "");
    EXPECT_EQ(odd.points.size(), 40u);
  }
  // A search asked to stop before it starts makes only its current evaluation.
  Script s{{}, [](std::size_t, const auto&) { return calibration::TrialAnswer::scored(1); }};
  // The cancel is set before the search starts. The starting point is still evaluated, and the
  // remaining nine evaluations are not.
  auto cancel = CancelHandle::create();
  cancel->cancel();
  EXPECT_EQ(run_search(false, s, 10, {}, cancel), "");
  EXPECT_EQ(s.points.size(), 1u);
}

// --- recording and the final record --------------------------------------------------

struct Recording : ::testing::Test {
  // Declared before the store, so the folder exists when the store is opened in it, and is removed
  // after the fixture has let go of the store.
  TempDir dir;
  std::shared_ptr<project_store::ProjectStore> store = project_store::open_project_store(dir / "data");
  calibration::TrialContext ctx = context_with(":GlobalParameter X 1.0\n");
  std::vector<calibration::CalibrationDimension> dims = {{"X", 0, 10, std::nullopt, std::nullopt}};
  calibration::LiveSession live;
  // Turns the finished sample into a session without trials. An empty best score lets the first
  // scored trial become the best, and start_is_baseline makes it the baseline as well.
  void SetUp() override {
    live.record = sample_session();
    live.record.history.clear();
    live.record.current_iteration = 0;
    live.record.max_iterations = 10;
    live.record.best_objective.reset();
    live.record.best_score.reset();
    live.record.best_parameters = Json::object();
    live.record.baseline_objective.reset();
    live.record.start_is_baseline = true;
  }
  // Records one trial outcome as if Raven had run, with `x` as the trial's single parameter value,
  // and returns the answer the search would get. Without an objective the metrics stay empty.
  calibration::TrialAnswer fold(std::optional<double> objective, std::optional<std::string> error = std::nullopt,
                                double x = 1.0) {
    calibration::TrialOutcome o;
    o.objective_value = objective;
    if (objective) o.metrics = {{"NSE", *objective}};
    o.error = error;
    return calibration::fold_trial(live, ctx, dims, {x}, o);
  }
};

TEST_F(Recording, FirstTrialIsTheBaselineAndTiesKeepTheEarlierBest) {
  EXPECT_EQ(fold(0.42).score, 0.42);
  // A reference, so the checks below see each later fold without fetching the record again.
  const auto& s = live.record;
  EXPECT_EQ(s.baseline_objective, 0.42);
  EXPECT_EQ(s.best_objective, 0.42);
  EXPECT_EQ(s.message, "Evaluation 1 of 10 \u00b7 best NSE 0.4200");
  EXPECT_TRUE(s.history[0].improved);
  EXPECT_EQ(fold(std::nullopt, "Raven said no").kind, calibration::TrialAnswer::Kind::no_score);
  EXPECT_EQ(s.message, "Evaluation 2 failed: Raven said no");
  // A failed trial counts as failed and as an evaluation; the current iteration below reaches 3
  // with it.
  EXPECT_EQ(s.failed_evaluations, 1u);
  // Same score at X = 3: a tie isn't an improvement, so the best values stay at X = 1 from the
  // first trial.
  fold(0.42, std::nullopt, 3.0);
  EXPECT_FALSE(s.history[2].improved);
  EXPECT_EQ(s.best_parameters["X"], 1.0);
  EXPECT_EQ(s.baseline_objective, 0.42);
  EXPECT_EQ(s.current_iteration, 3u);
  // PBIAS: 5 scores -5; -3 improves; +3 ties.
  live.record.objective_function = "PBIAS";
  // The old best is an NSE score, which can't be compared with a PBIAS score, so it is cleared
  // before the objective changes hands.
  live.record.best_score.reset();
  // The score is minus the distance from zero, so higher is better here too: 5 scores -5 and -3
  // scores -3, while +3 also scores -3 and ties. History entries 3 to 5 are these, after the three
  // NSE trials.
  EXPECT_EQ(fold(5).score, -5);
  fold(-3);
  fold(3);
  EXPECT_EQ(s.history[3].improved, true);
  EXPECT_EQ(s.history[4].improved, true);
  EXPECT_EQ(s.history[5].improved, false);
  // The best objective keeps its sign, as Raven's value, and isn't the score.
  EXPECT_EQ(s.best_objective, -3);
}

TEST_F(Recording, AFailedFirstTrialLeavesNoBaseline) {
  fold(std::nullopt, "Raven said no");
  EXPECT_FALSE(live.record.baseline_objective);
  // The baseline metrics are an empty object and not null.
  EXPECT_EQ(live.record.baseline_metrics, Json::object());
  EXPECT_EQ(live.record.message, "Evaluation 1 failed: Raven said no");
}

TEST_F(Recording, ATrialEndingAfterAStopKeepsTheStopsMessage) {
  // The state a stop leaves behind while the trial under way is still running.
  live.record.status = "stopping";
  live.record.message = calibration::k_stopping_message;
  fold(0.42);
  fold(std::nullopt, "Raven said no");
  EXPECT_EQ(live.record.message, std::string(calibration::k_stopping_message));
  EXPECT_EQ(live.record.status, "stopping");
  // The late trials are still recorded: the count goes up and the 0.42 becomes the best. The
  // message and the status are what stay untouched, for the failed trial too.
  EXPECT_EQ(live.record.current_iteration, 2u);
  EXPECT_EQ(live.record.best_objective, 0.42);
}

TEST(CalibrationFinish, StatusAndMessage) {
  struct Case {
    std::string objective;
    std::optional<double> best, baseline;
    std::uint32_t iterations, failed;
    std::optional<std::string> error;
    bool cancelled;
    std::string status, message;
  };
  // An error outranks a cancel, as the last case shows, and its text becomes the message. A cancel
  // gives "stopped". With no best value the session has failed. Otherwise it is completed, and the
  // message depends on whether the baseline was beaten, judged for PBIAS by distance from zero (8
  // against 12). Failed runs are mentioned when there were some.
  const std::vector<Case> cases = {
      {"NSE", 0.81234, std::nullopt, 50, 0, {}, false, "completed", "Best NSE 0.8123 after 50 evaluations."},
      {"NSE",
       0.7,
       0.7,
       50,
       0,
       {},
       false,
       "completed",
       "No improvement on the current model (NSE 0.7000); the best found was 0.7000. Keep your current parameters."},
      {"PBIAS",
       -8,
       12,
       40,
       0,
       {},
       false,
       "completed",
       "Best PBIAS -8.0000 after 40 evaluations (current model 12.0000)."},
      {"NSE",
       0.9,
       0.5,
       20,
       3,
       {},
       false,
       "completed",
       "Best NSE 0.9000 after 20 evaluations (current model 0.5000) (3 failed Raven runs skipped)."},
      {"NSE", std::nullopt, 0.5, 5, 5, {}, false, "failed", "No Raven run succeeded, so there is nothing to apply."},
      {"NSE", 0.9, 0.5, 11, 0, {}, true, "stopped", "Stopped after 11 evaluation(s). Best parameters so far are kept."},
      {"NSE", 0.9, 0.5, 11, 0, "Ostrich quit", true, "failed", "Ostrich quit"},
  };
  for (const auto& c : cases) {
    calibration::CalibrationSession s = sample_session();
    s.objective_function = c.objective;
    s.best_objective = c.best;
    s.baseline_objective = c.baseline;
    s.current_iteration = c.iterations;
    s.failed_evaluations = c.failed;
    // The sample brings best values with it; they have to go for the case in which no run
    // succeeded.
    if (!c.best) s.best_parameters = Json::object();
    calibration::finish_session_record(s, c.error, c.cancelled);
    EXPECT_EQ(s.status, c.status) << c.message;
    EXPECT_EQ(s.message, c.message);
  }
}

// --- the store --------------------------------------------------------------------------

struct Store : ::testing::Test {
  TempDir dir;
  std::shared_ptr<project_store::ProjectStore> store;
  calibration::CalibrationRegistry registry;
  std::string project_a, project_b;
  // Opens two projects in one store, so that a test can put one project's session into the other's
  // folder.
  void SetUp() override {
    store = project_store::open_project_store(dir / "data");
    for (auto* id : {&project_a, &project_b}) {
      // The comparison gives 1 for project A and 0 for project B, so A's model folder is model1,
      // the name the apply test below relies on.
      fs::path model = dir / ("model" + std::to_string(id == &project_a));
      write_text(model / "m.rvi", "");
      *id = project_store::open_folder_as_project(*store, model.string()).id;
    }
  }
  // Mirrors the store's layout on disk, so tests can read, plant and look for session files
  // without going through the calibration code.
  fs::path file_of(const std::string& project, const std::string& id) {
    return store->registry() / project / "calibrations" / (id + ".json");
  }
  // The sample under another id, project, status and creation time. The id must match the file
  // name it is saved or written under.
  calibration::CalibrationSession session_of(const std::string& project, const std::string& id,
                                             const char* status = "completed",
                                             const char* created = "2025-01-01T00:00:00Z") {
    calibration::CalibrationSession s = sample_session();
    s.calibration_id = id;
    s.project_id = project;
    s.status = status;
    s.created_at = at(created);
    return s;
  }
};

// A running session's saves: each trial asks, a step writes the newest
// record, later asks wait for the interval, the final record is the last
// write, and a deleted session is never written again.
TEST_F(Store, SavesOfARunningSessionFollowItsTrialsAndEndWithTheFinalRecord) {
  // Scheduled saves run in the background, so the runtime is started before the first one is asked
  // for.
  rt::start();
  const std::string id = new_uuid_v4();
  auto live = std::make_shared<calibration::LiveSession>();
  live->record = session_of(project_a, id, "running");
  // Reads the file itself and not the live record; empty when there is no file. A half-written
  // file would make the reader throw and fail the test.
  auto stored = [&]() -> std::optional<calibration::CalibrationSession> {
    auto bytes = files::try_read_file(file_of(project_a, id));
    if (!bytes) return std::nullopt;
    return calibration::read_calibration_session(*bytes);
  };
  // Polls for up to about ten seconds (1000 waits of 10 ms), since a scheduled save lands at a
  // time the test can't know.
  auto stored_iteration = [&](std::uint32_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (auto s = stored(); s && s->current_iteration == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  auto trial = [&](std::uint32_t n, std::chrono::milliseconds interval) {
    {
      // The record changes under the session's lock, because a background save may be reading it
      // at the same moment.
      std::lock_guard lock(live->mu);
      live->record.current_iteration = n;
    }
    calibration::schedule_session_save(live, store, interval);
  };

  // Twenty quick trials: the file ends with the last one's record.
  for (std::uint32_t n = 1; n <= 20; ++n) trial(n, std::chrono::milliseconds(20));
  // Which of the twenty records reach the disk on the way is left open; the last one has to.
  EXPECT_TRUE(stored_iteration(20));

  // Just saved: the next ask waits for its interval (an hour here), and asks
  // meanwhile add no second step.
  for (int i = 0; i < 1000; ++i) {
    {
      // The file can show iteration 20 a moment before the step has cleared its flag. Going on too
      // early would let the next ask join the old step and not start one of its own.
      std::lock_guard lock(live->mu);
      if (!live->save_scheduled) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Saves at once, so the hour asked for next is counted from now.
  calibration::save_live_session(*live, *store);
  trial(21, std::chrono::hours(1));
  {
    std::lock_guard lock(live->mu);
    EXPECT_TRUE(live->save_scheduled);
  }
  trial(22, std::chrono::hours(1));
  // Iterations 21 and 22 exist in memory alone; the pending step won't write them for an hour.
  EXPECT_EQ(stored()->current_iteration, 20u);

  // The final record is written at once and is the last write.
  {
    std::lock_guard lock(live->mu);
    live->record.status = "completed";
  }
  // The last argument marks this save as the final one, after which the file is closed to further
  // writes.
  calibration::save_live_session(*live, *store, true);
  EXPECT_EQ(stored()->status, "completed");
  // The final save writes the whole current record, so it also brings in iteration 22, which the
  // waiting step hadn't written.
  EXPECT_EQ(stored()->current_iteration, 22u);
  // Even an ask with no interval, and the direct save after it, must leave the final record in
  // place.
  trial(23, std::chrono::milliseconds(0));
  calibration::save_live_session(*live, *store);
  EXPECT_EQ(stored()->current_iteration, 22u);

  // Deleted while running: no step writes the file back.
  const std::string other = new_uuid_v4();
  auto gone = std::make_shared<calibration::LiveSession>();
  gone->record = session_of(project_a, other, "running");
  // Set before the first save, so neither the scheduled nor the direct one may create the file.
  gone->deleted = true;
  calibration::schedule_session_save(gone, store, std::chrono::milliseconds(0));
  calibration::save_live_session(*gone, *store);
  {
    std::lock_guard lock(gone->mu);
    EXPECT_FALSE(gone->save_scheduled);
  }
  EXPECT_FALSE(fs::exists(file_of(project_a, other)));
}

// An apply and a delete of one session at once: once both have answered, the
// session is gone (the apply never saves back a record it loaded before the
// delete).
TEST_F(Store, AnApplyRacingADeleteNeverBringsTheSessionBack) {
  ModelFileLock lock;
  // model1 is project A's folder, so the apply has a parameter file to look at.
  write_text(dir / "model1" / "m.rvp", ":GlobalParameter RAINSNOW_TEMP 0.0\n");
  // Which side wins differs from run to run, so the race is repeated with a fresh session each
  // time.
  for (int round = 0; round < 40; ++round) {
    const std::string id = new_uuid_v4();
    calibration::save_calibration_session(*store, session_of(project_a, id));
    // The launch policy forces a second thread; a deferred call would run inside get(), after the
    // delete, and there would be no race.
    auto apply = std::async(std::launch::async, [&] {
      try {
        calibration::apply_best_parameters(registry, *store, lock, id);
      } catch (const ApiError&) {
        // Not found once the delete came first.
      }
    });
    calibration::delete_calibration_session(registry, *store, id);
    // Waits for the apply before looking at the file, and rethrows an exception other than
    // ApiError.
    apply.get();
    EXPECT_FALSE(fs::exists(file_of(project_a, id))) << "round " << round;
  }
}

// Fills one project's folder with good, damaged, misplaced and wrongly named files, then checks
// what loading, listing, stopping and deleting make of them.
TEST_F(Store, LoadsListsAndDeletesByTheRules) {
  const std::string running = "11111111-1111-4111-8111-111111111111";
  const std::string corrupt = "22222222-2222-4222-8222-222222222222";
  const std::string strayed = "33333333-3333-4333-8333-333333333333";
  const std::string older = "44444444-4444-4444-8444-444444444444";
  const std::string same_time = "55555555-5555-4555-8555-555555555555";
  // Stored as running but absent from the registry, as after a restart of the program.
  calibration::save_calibration_session(*store, session_of(project_a, running, "running", "2025-02-01T00:00:00Z"));
  calibration::save_calibration_session(*store, session_of(project_a, older, "completed", "2024-01-01T00:00:00Z"));
  calibration::save_calibration_session(*store, session_of(project_a, same_time, "failed", "2025-02-01T00:00:00Z"));
  // JSON that is cut off: loading it by id is an error, while the list below leaves it out.
  write_text(file_of(project_a, corrupt), "{\"calibration_id\":");
  // A session of project B whose file lies in project A's folder.
  write_text(file_of(project_a, strayed), calibration::write_calibration_session(session_of(project_b, strayed)));
  // Names that are not sessions.
  write_text(file_of(project_a, "not-a-uuid"),
             calibration::write_calibration_session(session_of(project_a, "not-a-uuid")));
  // The extension has to be exactly .json in lower case, and a leftover temporary file isn't a
  // session, even with a valid id in its name.
  write_text(store->registry() / project_a / "calibrations" / (older + ".JSON"), "{}");
  write_text(store->registry() / project_a / "calibrations" / (older + ".json.tmp"), "{}");

  calibration::CalibrationSession loaded = calibration::load_calibration_session(registry, *store, running);
  EXPECT_EQ(loaded.status, "interrupted");
  EXPECT_EQ(loaded.message, calibration::k_interrupted_message);
  // "interrupted" is given to the returned record; the file still says running, so loading doesn't
  // write.
  EXPECT_NE(test::read_text(file_of(project_a, running)).find("\"running\""), std::string::npos);
  EXPECT_FALSE(registry.project_has_active_calibration(project_a));
  test::expect_api_error([&] { calibration::load_calibration_session(registry, *store, corrupt); }, 500,
                         "Corrupt calibration session: ");
  // A session whose record names another project, an id that isn't a UUID, a path and an empty id
  // all get the same answer as an unknown id.
  for (const std::string id : {strayed, std::string("not-a-uuid"), std::string("../x"), std::string()})
    test::expect_api_error([&] { calibration::load_calibration_session(registry, *store, id); }, 404,
                           "Calibration not found");

  Json list = calibration::calibration_sessions_json(
      calibration::list_calibration_sessions(registry, *store, project_a))["sessions"];
  std::vector<std::string> ids;
  for (const auto& v : list) ids.push_back(v["calibration_id"]);
  // Newest first; equal times keep the folder's order, whichever that is.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[2], older);
  EXPECT_EQ(list[0]["history_length"], 1);
  // The strayed session names project B but lies in A's folder, so it shows up in neither list.
  EXPECT_EQ(calibration::calibration_sessions_json(
                calibration::list_calibration_sessions(registry, *store, project_b))["sessions"],
            Json::array());

  // A live session is read from the registry, and stopping it changes only memory.
  auto live = std::make_shared<calibration::LiveSession>();
  live->record = session_of(project_a, running, "running");
  auto cancel = CancelHandle::create();
  // The registry entry holds the record and the cancel handle together, so a stop can change the
  // status and signal the search.
  registry.live.insert(running,
                       std::make_shared<calibration::LiveCalibration>(calibration::LiveCalibration{live, cancel}));
  EXPECT_TRUE(registry.project_has_active_calibration(project_a));
  Json stopped = calibration::calibration_session_view_json(calibration::stop_calibration(registry, *store, running));
  EXPECT_EQ(stopped["status"], "stopping");
  EXPECT_TRUE(cancel->is_cancelled());
  // The live record wins over the file, which would have given "interrupted".
  EXPECT_EQ(calibration::load_calibration_session(registry, *store, running).status, "stopping");
  // Deleting it removes the entry, marks it deleted and removes its file.
  calibration::delete_calibration_session(registry, *store, running);
  EXPECT_FALSE(registry.live.contains(running));
  // Whoever still holds the record sees this mark, which keeps a late save from writing the file
  // again.
  EXPECT_TRUE(live->deleted);
  EXPECT_FALSE(fs::exists(file_of(project_a, running)));
  calibration::delete_calibration_session(registry, *store, older);
  EXPECT_FALSE(fs::exists(file_of(project_a, older)));
  // A second delete is refused as not found and doesn't pass as done.
  test::expect_api_error([&] { calibration::delete_calibration_session(registry, *store, older); }, 404,
                         "Calibration not found");
  // Times in the history keep their three fraction digits, .120 and not .12.
  EXPECT_EQ(json::dump(calibration::calibration_history_json(
                calibration::calibration_history(registry, *store, same_time))["history"][0]["at"]),
            R"("2025-03-04T05:06:07.120Z")");
}

// The comparison knows "error" and "warning" and ranks everything else as equal and last. That
// includes "Error" with a capital and a value that isn't an object, which must not throw.
TEST(CalibrationSeverity, ErrorsThenWarningsThenTheRest) {
  std::vector<Json> findings = {{{"severity", "warning"}, {"n", 1}}, {{"severity", "info"}},  {{"severity", "error"}},
                                {{"severity", "warning"}, {"n", 2}}, {{"severity", "Error"}}, Json(3)};
  // The sort has to be stable: the two warnings stay in the order 1, 2, and the three unranked
  // findings keep their places among themselves.
  std::stable_sort(findings.begin(), findings.end(), calibration::compare_by_severity);
  EXPECT_EQ(findings[0]["severity"], "error");
  EXPECT_EQ(findings[1]["n"], 1);
  EXPECT_EQ(findings[2]["n"], 2);
  EXPECT_EQ(findings[3]["severity"], "info");
  EXPECT_EQ(findings[4]["severity"], "Error");
  EXPECT_EQ(findings[5], 3);
}

// A trial of Salmon_GR4J scores Raven's own Nash-Sutcliffe efficiency.
TEST(CalibrationTrial, ScoreOfRavensOutputIsRavensOwnNse) {
  // Has to stand in the test body itself, since skipping works by returning from the function it
  // is in.
  QM_NEEDS_SHARED();
  calibration::TrialContext ctx;
  // The scoring reads files that are already there; no Raven is started. The context needs the two
  // folders, the file stem and the objective.
  ctx.model_dir = test::fixtures_dir() / "raven/models/Salmon_GR4J";
  ctx.output_dir = test::fixtures_dir() / "raven/outputs/Salmon_GR4J";
  ctx.model_stem = "raven-gr4j-salmon";
  ctx.objective = "NSE";
  calibration::TrialOutcome o = calibration::score_trial_output(ctx);
  ASSERT_TRUE(o.objective_value) << o.error.value_or("");
  // The tolerances are half a unit in the last digit given: six decimals for the efficiency and
  // four for the RMSE.
  EXPECT_NEAR(*o.objective_value, 0.511214, 5e-7);
  EXPECT_NEAR(o.metrics["RMSE"].get<double>(), 32.8827, 5e-5);
  results::RunScore score;
  // MULTI is the mean of the two: (0.6 + 0.5) / 2 = 0.55. With KGE removed below it has no value
  // and doesn't fall back to NSE alone.
  score.metrics = {{"NSE", 0.6, ""}, {"KGE", 0.5, ""}};
  EXPECT_EQ(objective_value("MULTI", score), 0.55);
  EXPECT_EQ(objective_value("KGE", score), 0.5);
  score.metrics.pop_back();
  EXPECT_FALSE(objective_value("MULTI", score));
  // Objective names are matched exactly, so lower case finds nothing.
  EXPECT_FALSE(objective_value("nse", score));
  // An objective that can't be computed comes back as error text in the outcome and not as an
  // exception.
  ctx.objective = "WHATEVER";
  EXPECT_EQ(calibration::score_trial_output(ctx).error, "WHATEVER could not be computed for this run");
  // Points the output folder at the model's own files. The objective is still the unknown one, so
  // this also shows that the missing overlap is reported ahead of it.
  ctx.output_dir = test::fixtures_dir() / "raven/models/Salmon_GR4J";
  EXPECT_EQ(calibration::score_trial_output(ctx).error, calibration::k_no_overlap_error);
}

}  // namespace
}  // namespace qm::calibration
