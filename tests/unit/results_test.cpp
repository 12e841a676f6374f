#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "services/results.hpp"
#include "services/results/encoding.hpp"
#include "services/results/fit_metrics.hpp"
#include "services/results/hydrographs.hpp"
#include "services/statistics.hpp"
#include "services/statistics/encoding.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"

using namespace qm;
using namespace qm::results;

namespace {

// name -> value of a catalogue, in order.
std::vector<std::pair<std::string, double>> entries(const Json& catalogue) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& e : catalogue) {
    EXPECT_EQ(e["source"], "computed");
    out.emplace_back(e["name"].get<std::string>(), e["value"].get<double>());
  }
  return out;
}

double value_of(const Json& catalogue, const std::string& name) {
  for (const auto& e : catalogue)
    if (e["name"] == name) return e["value"].get<double>();
  return NAN;
}

}  // namespace

TEST(FitMetrics, SmallCases) {
  EXPECT_EQ(fit_metrics({}, {}), Json::array());
  using V = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(entries(fit_metrics({2}, {3})), (V{{"PBIAS", 50}, {"RMSE", 1}, {"PEAK_ERROR", 50}, {"VOLUME_ERROR", 50}}));
  EXPECT_EQ(entries(fit_metrics({1, 2, 3}, {1, 2, 3})), (V{{"NSE", 1},
                                                           {"KGE", 0.9999999999999998},
                                                           {"LOG_NSE", 1},
                                                           {"PBIAS", 0},
                                                           {"R2", 0.9999999999999996},
                                                           {"RMSE", 0},
                                                           {"PEAK_ERROR", 0},
                                                           {"VOLUME_ERROR", 0}}));
  auto m = fit_metrics({2, 4}, {3, 5});
  EXPECT_EQ(value_of(m, "NSE"), 0);
  EXPECT_EQ(value_of(m, "KGE"), 0.6666666666666667);
  EXPECT_NEAR(value_of(m, "LOG_NSE"), 0.1084, 1e-4);
  EXPECT_EQ(value_of(m, "PBIAS"), 33.333333333333336);
  EXPECT_EQ(value_of(m, "R2"), 0.9999999999999996);
  EXPECT_EQ(value_of(m, "RMSE"), 1);
  EXPECT_EQ(value_of(m, "PEAK_ERROR"), 25);
  EXPECT_EQ(value_of(m, "VOLUME_ERROR"), 33.333333333333336);
  EXPECT_EQ(m[0]["description"], "Nash\u2013Sutcliffe efficiency");
  EXPECT_EQ(m[6]["description"], "Peak flow error (%)");
}

TEST(FitMetrics, AbsentMetrics) {
  EXPECT_EQ(entries(fit_metrics({0, 0, 0}, {1, 2, 3})).size(), 1u);  // RMSE only
  EXPECT_EQ(fit_metrics({0, 0, 0}, {1, 2, 3})[0]["name"], "RMSE");
  auto constant_sim = fit_metrics({1, 2, 3}, {2, 2, 2});
  EXPECT_TRUE(std::isnan(value_of(constant_sim, "KGE")));
  EXPECT_TRUE(std::isnan(value_of(constant_sim, "R2")));
  EXPECT_FALSE(std::isnan(value_of(constant_sim, "NSE")));
  auto one_positive = fit_metrics({1, -2, 3}, {0, 2, 3});
  EXPECT_TRUE(std::isnan(value_of(one_positive, "LOG_NSE")));
  EXPECT_FALSE(std::isnan(value_of(one_positive, "NSE")));
  auto ragged = fit_metrics({1, 2, 10}, {1, 2});
  EXPECT_EQ(value_of(ragged, "PEAK_ERROR"), -80);
  EXPECT_EQ(value_of(ragged, "VOLUME_ERROR"), (3.0 - 13.0) * 100 / 13.0);
  EXPECT_EQ(value_of(ragged, "NSE"), 1);
  auto empty_sim = fit_metrics({1, 2}, {});
  EXPECT_TRUE(std::isnan(value_of(empty_sim, "PEAK_ERROR")));
  EXPECT_EQ(value_of(empty_sim, "VOLUME_ERROR"), -100);
}

TEST(FitMetrics, HistoryEntryScore) {
  Json e = Json::parse(R"({"metrics": {"RMSE": 2.5, "PBIAS": -12}, "score": 0.5, "parameters": {"a": 1}})");
  EXPECT_EQ(history_entry_score("RMSE", e)->first, -2.5);
  EXPECT_EQ(history_entry_score("PBIAS", e)->first, -12);
  EXPECT_EQ(history_entry_score("PBIAS", e)->second, Json::parse(R"({"a": 1})"));
  EXPECT_FALSE(history_entry_score("NSE", e));
  Json f = Json::parse(R"({"objective_value": 3, "score": 0.5, "params": [1]})");
  EXPECT_EQ(history_entry_score(std::nullopt, f)->first, 0.5);
  EXPECT_EQ(history_entry_score(std::nullopt, f)->second, Json::parse("[1]"));
  EXPECT_EQ(history_entry_score(std::nullopt, Json::parse(R"({"objective": 1})"))->second, Json::object());
  EXPECT_FALSE(history_entry_score(std::nullopt, Json::parse(R"({"score": "x"})")));
}

// Our scores of Salmon_GR4J agree with what Raven wrote in its Diagnostics.csv
// (NSE 0.511214, RMSE 32.8827) to the digits it printed.
TEST(FitMetrics, AgreesWithRavenOnSalmon) {
  QM_NEEDS_SHARED();
  auto dir = test::fixtures_dir() / "raven";
  auto list = read_hydrograph_csv(dir / "outputs" / "Salmon_GR4J" / "Hydrographs.csv");
  ASSERT_EQ(list.size(), 3u);
  auto ctx = ScoringContext::read(dir / "models" / "Salmon_GR4J", "raven-gr4j-salmon");
  ASSERT_EQ(ctx.subbasins.size(), 1u);
  EXPECT_EQ(ctx.subbasin_id("gr4j-salmon (observed) [m3/s]"), std::optional<std::string>("1"));
  auto pairs = scoring_pairs(list[2], list[1], &ctx);
  auto m = fit_metrics(pairs.first, pairs.second);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value_of(m, "NSE"));
  EXPECT_STREQ(buf, "0.511214");
  std::snprintf(buf, sizeof buf, "%g", value_of(m, "RMSE"));
  EXPECT_STREQ(buf, "32.8827");
}

// Raven's pairing of weights with the observation series of a subbasin:
// each series, in reading order, takes the weights of its count that no
// earlier series took, the last of them when several fit; "(observed #2)"
// scores with the second series' weights.
TEST(ScoringPairs, EachSeriesTakesTheWeightsRavenPairsWithIt) {
  struct Case {
    std::string name;
    std::vector<std::size_t> observed;                    // counts, in reading order
    std::vector<std::pair<std::size_t, double>> weights;  // count and value, in reading order
    std::vector<std::optional<double>> taken;             // the value each series scores with
  };
  const std::vector<Case> cases = {
      {"the second's count", {5, 3}, {{3, 0.5}}, {std::nullopt, 0.5}},
      {"each its own, read the other way", {5, 3}, {{3, 0.5}, {5, 2}}, {2.0, 0.5}},
      {"one of both counts goes to the first", {4, 4}, {{4, 0.5}}, {0.5, std::nullopt}},
      {"two of both counts: the first takes the last", {4, 4}, {{4, 0.5}, {4, 2}}, {2.0, std::nullopt}},
      {"a count no series has", {4, 3}, {{6, 0.5}}, {std::nullopt, std::nullopt}},
      {"a third series", {2, 3, 4}, {{4, 0.5}, {2, 2}}, {2.0, std::nullopt, 0.5}},
  };
  const auto block = [](const std::string& kind, std::size_t count, double value) {
    std::string t = kind + " HYDROGRAPH 5" + (kind == ":ObservationData" ? " m3/s" : "") +
                    "\n2000-01-01 00:00:00 1.0 " + std::to_string(count) + "\n";
    for (std::size_t i = 0; i < count; ++i) t += std::to_string(value) + "\n";
    return t + ":End" + kind.substr(1) + "\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    test::write_text(tmp / "m.rvh", ":SubBasins\n  5, Creek, -1, NONE, _AUTO, 1\n:EndSubBasins\n");
    std::string rvt;
    for (std::size_t n : c.observed) rvt += block(":ObservationData", n, 1.0);
    for (const auto& [n, v] : c.weights) rvt += block(":ObservationWeights", n, v);
    test::write_text(tmp / "m.rvt", rvt);
    const auto ctx = ScoringContext::read(tmp.path(), "m");
    for (std::size_t k = 0; k < c.taken.size(); ++k) {
      const std::string column =
          k == 0 ? "Creek (observed) [m3/s]" : "Creek (observed #" + std::to_string(k + 1) + ") [m3/s]";
      const WeightSeries* w = ctx.weights_for(column);
      ASSERT_EQ(w != nullptr, c.taken[k].has_value()) << column;
      if (w) EXPECT_EQ(w->weights.front(), *c.taken[k]) << column;
    }
  }
}

TEST(ScoringPairs, ObservationWeightsDropZeroSteps) {
  test::TempDir tmp;
  test::write_text(tmp / "m.rvh",
                   ":SubBasins\r\n  :Attributes, NAME, DOWNSTREAM_ID\r\n  :Units, none, none\r\n"
                   "  36, Temperance_R, -1\r\n  12, Other, 36\r\n:EndSubBasins\r\n");
  test::write_text(tmp / "m.rvt", ":RedirectToFile obs/w.rvt\n");
  fs::create_directory(tmp / "obs");
  test::write_text(tmp / "obs" / "w.rvt",
                   ":ObservationData HYDROGRAPH 36 m3/s\n 2000-01-01 00:00:00 1.0 4\n1 9 3 4\n:EndObservationData\n"
                   ":ObservationWeights HYDROGRAPH 36\n 2000-01-01 00:00:00 1.0 4\n1\n0\n1 1\n"
                   ":EndObservationWeights\n");
  auto ctx = ScoringContext::read(tmp.path(), "m");
  EXPECT_EQ(ctx.subbasin_id("Temperance_R [m3/s]"), std::optional<std::string>("36"));
  EXPECT_EQ(ctx.subbasin_id("Other (observed) [m3/s]"), std::optional<std::string>("12"));
  EXPECT_EQ(ctx.subbasin_id("Sub7 [m3/s]"), std::optional<std::string>("7"));
  EXPECT_FALSE(ctx.subbasin_id("Nowhere [m3/s]"));
  ASSERT_EQ(ctx.flow_weights.count("36"), 1u);

  auto list = parse_hydrograph_csv(
      "time,date,hour,Temperance_R [m3/s],Temperance_R (observed) [m3/s],Other [m3/s],Other (observed) [m3/s]\n"
      "0,2000-01-01,00:00:00.00,0,,0,\n"
      "1,2000-01-02,00:00:00.00,1,1,1,1\n"  // the row dated 2000-01-02 has weight 0
      "2,2000-01-03,00:00:00.00,2,9,2,9\n"
      "3,2000-01-04,00:00:00.00,3,3,3,3\n",
      "Hydrographs.csv");
  auto weighted = scoring_pairs(list[1], list[0], &ctx);
  EXPECT_EQ(weighted.rows, (std::vector<std::size_t>{2, 3}));
  auto other = scoring_pairs(list[3], list[2], &ctx);
  EXPECT_EQ(other.rows, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(scoring_pairs(list[1], list[0], nullptr).size(), 3u);
}

// Which rows a weighted pair is scored on, by Raven's rule: a row takes the
// weight dated at its own time (the observation it shows is dated one step
// earlier), the row after the last weight keeps the last one, and weights
// whose count differs from the observations' are not used.
TEST(ScoringPairs, WeightsFollowRavensRule) {
  struct Case {
    const char* name;
    const char* weights_header;  // start, interval, count
    const char* weights;
    std::vector<std::size_t> rows;
  };
  const Case cases[] = {
      {"own row time", "2000-01-01 00:00:00 1.0 4", "1 0 1 1", {2, 3, 4}},
      {"zeros first", "2000-01-01 00:00:00 1.0 4", "0 0 1 1", {2, 3, 4}},
      {"last weight reaches the row after", "2000-01-01 00:00:00 1.0 4", "1 1 1 0", {1, 2}},
      {"later start", "2000-01-03 00:00:00 1.0 4", "0 1 1 1", {1, 3, 4}},
      {"two-day interval", "2000-01-01 00:00:00 2.0 4", "1 0 1 1", {1, 4}},
      {"count unlike the observations'", "2000-01-01 00:00:00 1.0 3", "0 0 0", {1, 2, 3, 4}},
  };
  const std::string csv =
      "time,date,hour,precip [mm/day],A [m3/s],A (observed) [m3/s]\n"
      "0,2000-01-01,00:00:00.00,---,0,\n"
      "1,2000-01-02,00:00:00.00,0,1,1.5\n"
      "2,2000-01-03,00:00:00.00,0,2,2.5\n"
      "3,2000-01-04,00:00:00.00,0,3,3.5\n"
      "4,2000-01-05,00:00:00.00,0,4,4.5\n";
  auto list = parse_hydrograph_csv(csv, "Hydrographs.csv");
  ASSERT_EQ(list.size(), 3u);
  for (const auto& k : cases) {
    test::TempDir tmp;
    test::write_text(tmp / "m.rvh", ":SubBasins\n  :Attributes, NAME, DOWNSTREAM_ID\n  1, A, -1\n:EndSubBasins\n");
    test::write_text(tmp / "m.rvt",
                     std::string(":ObservationData HYDROGRAPH 1 m3/s\n2000-01-01 00:00:00 1.0 4\n1.5\n2.5\n3.5\n4.5\n"
                                 ":EndObservationData\n:ObservationWeights HYDROGRAPH 1\n") +
                         k.weights_header + "\n" + k.weights + "\n:EndObservationWeights\n");
    auto ctx = ScoringContext::read(tmp.path(), "m");
    EXPECT_EQ(scoring_pairs(list[2], list[1], &ctx).rows, k.rows) << k.name;
  }
}

// How often a file of `folder` named `name` was opened while it was watched.
class OpenCount {
 public:
  explicit OpenCount(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0) ADD_FAILURE() << "cannot watch " << folder;
  }
  ~OpenCount() { ::close(fd_); }
  std::size_t of(const std::string& name) {
    alignas(inotify_event) char buf[8192];
    for (ssize_t len; (len = ::read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + len;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len && name == e->name) ++opens_;
        p += sizeof(inotify_event) + e->len;
      }
    return opens_;
  }

 private:
  int fd_;
  std::size_t opens_ = 0;
};

// An observation file is parsed once per version: scoring again reads it
// only when its stamp changed.
TEST(ScoringContext, ObservationFilesAreReadAgainOnlyWhenChanged) {
  test::TempDir tmp;
  test::write_text(tmp / "m.rvh", ":SubBasins\n  :Attributes, NAME, DOWNSTREAM_ID\n  7, G, -1\n:EndSubBasins\n");
  test::write_text(tmp / "m.rvt", ":RedirectToFile obs/g.rvt\n");
  fs::create_directory(tmp / "obs");
  auto gauge = [](const char* weights) {
    return std::string(
               ":ObservationData HYDROGRAPH 7 m3/s\n2000-01-01 00:00:00 1.0 3\n2.5 -1.2345 4\n"
               ":EndObservationData\n:ObservationWeights HYDROGRAPH 7\n2000-01-01 00:00:00 1.0 3\n") +
           weights + "\n:EndObservationWeights\n";
  };
  test::write_text(tmp / "obs" / "g.rvt", gauge("1 0 1"));
  // A file changed only just now is not kept: its time may not yet tell a
  // change made within the same tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ScoringContext::read(tmp.path(), "m");
  OpenCount opens(tmp / "obs");
  for (int i = 0; i < 3; ++i) {
    auto ctx = ScoringContext::read(tmp.path(), "m");
    ASSERT_EQ(ctx.flow_weights.count("7"), 1u);
    EXPECT_EQ(ctx.flow_weights.at("7").weights, (std::vector<double>{1, 0, 1}));
    auto flows = read_flow_observations(tmp.path(), "m");
    ASSERT_EQ(flows.count("7"), 1u);
    EXPECT_EQ(flows.at("7").values[0], 2.5);
    EXPECT_TRUE(std::isnan(flows.at("7").values[1]));  // Raven's blank
  }
  // Not once: the scan was kept when the run before read it.
  EXPECT_EQ(opens.of("g.rvt"), 0u);

  // A new version (other weights, same size) is read again.
  test::write_text(tmp / "obs" / "g.rvt", gauge("0 1 1"));
  const std::size_t before = opens.of("g.rvt");
  auto ctx = ScoringContext::read(tmp.path(), "m");
  EXPECT_EQ(ctx.flow_weights.at("7").weights, (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(opens.of("g.rvt"), before + 1);
}

// The stamped cache keeps what was used last within its count and its bytes.
TEST(StampedCache, KeepsTheRecentlyUsedWithinItsBudget) {
  files::StampedCache<std::string> cache(
      3, 10, +[](const std::string& v) { return v.size(); });
  auto stamp = [](std::uint64_t n) { return files::FileStamp{1, n, 4, 100, 100}; };
  auto keep = [&](const char* name, std::uint64_t n, std::string v) {
    cache.keep(name, "", stamp(n), std::make_shared<const std::string>(std::move(v)));
  };
  auto kept = [&](const char* name, std::uint64_t n) {
    auto v = cache.find(name, "", stamp(n));
    return v ? *v : std::string("-");
  };
  keep("a", 1, "aaaa");
  keep("b", 2, "bbbb");
  EXPECT_EQ(kept("a", 1), "aaaa");  // a is now used after b
  EXPECT_EQ(kept("a", 9), "-");     // another version of a
  keep("c", 3, "cccc");             // 12 bytes: b, the least recently used, goes
  EXPECT_EQ(kept("b", 2), "-");
  EXPECT_EQ(kept("a", 1), "aaaa");
  EXPECT_EQ(kept("c", 3), "cccc");
  EXPECT_EQ(cache.kept_bytes(), 8u);
  keep("d", 4, "ddddddddddd");  // larger than the whole budget: never kept
  EXPECT_EQ(kept("d", 4), "-");
  EXPECT_EQ(cache.kept_bytes(), 8u);
  keep("c", 5, "cc");  // a new version replaces the old one
  EXPECT_EQ(kept("c", 3), "-");
  EXPECT_EQ(cache.kept_bytes(), 6u);
  keep("e", 6, "e");
  keep("f", 7, "f");  // a fourth entry: a, used before c and e, goes
  EXPECT_EQ(kept("a", 1), "-");
  EXPECT_EQ(kept("c", 5), "cc");
  EXPECT_EQ(kept("e", 6), "e");
  EXPECT_EQ(kept("f", 7), "f");
  EXPECT_EQ(cache.kept_bytes(), 4u);
}

// A run's hydrograph file and the user's observed CSV are parsed once per
// version: an unchanged file is not opened again; one rewritten in place at
// the same size, or replaced by another, is read again, and read at every
// call until its time can tell a later change.
TEST(SeriesFiles, AreReadAgainOnlyWhenChanged) {
  struct Reader {
    std::string folder;  // one per reader: the observed CSV is found by its folder
    std::string name;
    std::function<double(const fs::path&)> second_value;  // of the file's flow column
  };
  auto flow_value = [](const SeriesList& list) {
    for (const auto& s : list)
      if (s.variable == "Sub1 [m3/s]") return s.values.at(1);
    return -1.0;
  };
  const std::vector<Reader> readers = {
      {"out", "Hydrographs.csv", [&](const fs::path& f) { return flow_value(read_hydrograph_file(f)); }},
      {"model", "observed.csv",
       [](const fs::path& f) {
         auto s = observed_input_series(f.parent_path());
         return s ? s->values.at(1) : -1.0;
       }},
  };
  auto csv = [](const char* second) {
    return std::string(
               "time,date,hour,precip [mm/day],Sub1 [m3/s]\n0,2000-01-01,00:00:00,---,1.5\n1,2000-01-02,00:00:00,2,") +
           second + "\n";
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    test::TempDir tmp;
    const fs::path file = tmp / r.folder / r.name;
    test::write_text(file, csv("2.5"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    OpenCount opens(tmp / r.folder);
    // The opens of the file by each of `calls` reads (counted after each:
    // inotify merges repeated events that were not yet read).
    auto opened_by = [&](int calls, double expected) {
      std::vector<std::size_t> out;
      for (int i = 0; i < calls; ++i) {
        const std::size_t before = opens.of(r.name);
        EXPECT_EQ(r.second_value(file), expected);
        out.push_back(opens.of(r.name) - before);
      }
      return out;
    };
    using Opens = std::vector<std::size_t>;
    EXPECT_EQ(opened_by(3, 2.5), (Opens{1, 0, 0}));

    test::write_text(file, csv("3.5"));           // in place, same size
    EXPECT_EQ(opened_by(2, 3.5), (Opens{1, 1}));  // just written: read at each call
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(opened_by(2, 3.5), (Opens{1, 0}));

    files::write_file_atomically(file, csv("12.25"));  // another file, another size
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(opened_by(2, 12.25), (Opens{1, 0}));
  }
}

TEST(Statistics, SummaryStats) {
  EXPECT_EQ(json::dump(statistics::summary_stats_json(statistics::summary_stats({}))),
            R"({"count":0,"mean":null,"min":null,"max":null,"stdev":null})");
  EXPECT_EQ(json::dump(statistics::summary_stats_json(statistics::summary_stats({2}))),
            R"({"count":1,"mean":2.0,"min":2.0,"max":2.0,"stdev":null})");
  auto s = statistics::summary_stats({1, 2, 3, 4});
  EXPECT_EQ(s.count, 4u);
  EXPECT_EQ(s.mean, 2.5);
  EXPECT_EQ(s.min, 1.0);
  EXPECT_EQ(s.max, 4.0);
  ASSERT_TRUE(s.stdev);
  EXPECT_NEAR(*s.stdev, 1.2909944487358056, 1e-15);
}

TEST(Statistics, PairSumsAndEfficiencies) {
  const std::vector<double> o{1, 2, 3, 4}, s{2, 2, 4, 4, 99};
  auto m = statistics::pair_moments(o, s, 4);
  EXPECT_EQ(m.mean_observed, 2.5);
  EXPECT_EQ(m.mean_simulated, 3.0);
  EXPECT_EQ(m.cross, 4.0);
  EXPECT_EQ(m.squares_observed, 5.0);
  EXPECT_EQ(m.squares_simulated, 4.0);
  EXPECT_NEAR(*statistics::correlation(m), 4.0 / (std::sqrt(5.0) * 2.0), 1e-15);
  auto e = statistics::error_sums(o, s, 4);
  EXPECT_EQ(e.squared_errors, 2.0);
  EXPECT_EQ(e.squared_deviations, 5.0);
  EXPECT_NEAR(*statistics::nash_sutcliffe(o, s, 4), 0.6, 1e-15);
  // No pairs, or no spread on one side: nothing.
  EXPECT_FALSE(statistics::nash_sutcliffe(o, s, 0));
  EXPECT_FALSE(statistics::nash_sutcliffe({3, 3}, {1, 2}, 2));
  EXPECT_FALSE(statistics::correlation(statistics::pair_moments({1, 2}, {5, 5}, 2)));
  EXPECT_FALSE(statistics::correlation(statistics::pair_moments(o, s, 0)));
}

namespace {
// The summary in its JSON form.
std::optional<Json> raven_errors_json(std::string_view text, const std::string& file_label) {
  auto summary = parse_raven_errors(text, file_label);
  if (!summary) return std::nullopt;
  return to_json(*summary);
}
}  // namespace

TEST(RavenErrors, Classification) {
  EXPECT_FALSE(raven_errors_json("", "Raven_errors.txt"));
  EXPECT_FALSE(raven_errors_json(" Raven v4.12 w/ netCDF Build date\n-----\n * = - \nSIMULATION COMPLETE :)\n\n",
                                 "Raven_errors.txt"));
  EXPECT_FALSE(raven_errors_json("DEBUG: a\r\nDEBUG b", "Raven_errors.txt"));
  auto s = raven_errors_json(
      " \twarning: text  \nERRORS found\nsomething ERROR here\n==== RESULTS ====\nDEBUG x\n"
      "**[PREVIOUS WARNING REPEATED 12 TIMES]**\n",
      "f.txt");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["severity"], "error");
  EXPECT_EQ((*s)["source"], "raven_errors");
  EXPECT_EQ((*s)["message"], "f.txt: 1 error, 1 warning, 2 messages");
  EXPECT_EQ((*s)["file"], "f.txt");
  EXPECT_EQ((*s)["preview"][0], Json::parse(R"({"severity":"warning","message":"warning: text"})"));
  EXPECT_EQ((*s)["preview"][2]["severity"], "unknown");
  EXPECT_EQ((*s)["preview"].size(), 4u);
  EXPECT_EQ(json::dump((*s)["counts"]), R"({"error":1,"warning":1,"advisory":0,"debug":1})");
  auto info = raven_errors_json("ADVISORY : a\nx\ny\n", "R");
  EXPECT_EQ((*info)["severity"], "info");
  EXPECT_EQ((*info)["message"], "R: 1 advisory, 2 messages");
}

// Two warnings alternating, as Raven writes them: each line again after the
// other one. Two warnings, not five; a debug line written twice counts once too.
TEST(RavenErrors, AMessageWrittenAgainCountsOnce) {
  auto s = raven_errors_json(
      "WARNING  : A\nWARNING  : B\nWARNING  : A\n  WARNING  : B  \nWARNING  : A\nDEBUG d\nDEBUG d\n"
      "ERROR : e\nERROR : e\nmystery\nmystery\n",
      "Raven_errors.txt");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["message"], "Raven_errors.txt: 1 error, 2 warnings, 1 message");
  EXPECT_EQ(json::dump((*s)["counts"]), R"({"error":1,"warning":2,"advisory":0,"debug":1})");
  std::vector<std::string> listed;
  for (const auto& e : (*s)["entries"]) listed.push_back(e["message"].get<std::string>());
  EXPECT_EQ(listed, (std::vector<std::string>{"WARNING  : A", "WARNING  : B", "ERROR : e", "mystery"}));
  // Different texts stay apart, however alike.
  EXPECT_EQ((*raven_errors_json("WARNING : a at 2000-01-01\nWARNING : a at 2000-01-02\n", "f"))["message"],
            "f: 2 warnings");
}

TEST(RavenErrors, CapsAndRealFiles) {
  QM_NEEDS_SHARED();
  std::string many;
  for (int i = 0; i < 1500; ++i) many += "WARNING : w" + std::to_string(i) + "\n";
  many += "ERROR : late\n";
  auto s = raven_errors_json(many, "Raven_errors.txt");
  EXPECT_EQ((*s)["preview"].size(), 5u);
  EXPECT_EQ((*s)["entries"].size(), 1000u);
  EXPECT_EQ((*s)["counts"]["warning"], 1500);
  EXPECT_EQ((*s)["preview"][0]["message"], "WARNING : w0");
  EXPECT_EQ((*s)["message"], "Raven_errors.txt: 1 error, 1500 warnings");

  auto salmon = test::read_text(test::fixtures_dir() / "raven" / "outputs" / "Salmon_GR4J" / "Raven_errors.txt");
  auto r = raven_errors_json(salmon, "Raven_errors.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["severity"], "warning");
  EXPECT_EQ((*r)["counts"]["advisory"], 5);
  EXPECT_TRUE(raven_errors_complete(salmon));
  auto failed = test::read_text(test::fixtures_dir() / "raven" / "failures" / "F02_rvi_bad_enum" / "Raven_errors.txt");
  EXPECT_FALSE(raven_errors_complete(failed));
  EXPECT_EQ((*raven_errors_json(failed, "Raven_errors.txt"))["counts"]["error"], 4);
  EXPECT_FALSE(raven_errors_complete(""));
}
