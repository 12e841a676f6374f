// The model-text layer: Raven's tokenizer and number reading, the reference
// rules, and every case of the conformance corpus (tests/data/model_text).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

#include "model_text_corpus.hpp"
#include "services/model_period.hpp"
#include "services/model_text.hpp"
#include "services/model_text/encoding.hpp"
#include "services/preflight.hpp"
#include "services/results/fit_metrics.hpp"
#include "services/scenarios/edits.hpp"
#include "test_support.hpp"

using namespace qm;
namespace mt = qm::model_text;
using Js = nlohmann::json;
namespace fs = std::filesystem;

TEST(ModelTextTokens, WordsAsRavenSplitsThem) {
  struct Row {
    std::string line;
    std::vector<std::string> words;
  };
  const std::vector<Row> rows = {
      {"  1,\tUpper,\t2, NONE,_AUTO,0\r", {"1", "Upper", "2", "NONE", "_AUTO", "0"}},
      {":GlobalParameter X 1.0 # note", {":GlobalParameter", "X", "1.0"}},
      {":RedirectToFile data obs/w.rvt", {":RedirectToFile", "data", "obs/w.rvt"}},
      {"a1#b c", {"a1#b", "c"}},  // a "#" inside a word is part of it
      {"# comment", {"# comment"}},
      {",,,", {}},
  };
  for (const auto& r : rows) {
    auto w = mt::words_of(r.line);
    std::vector<std::string> got(w.begin(), w.end());
    if (r.line == "# comment") {
      EXPECT_TRUE(mt::is_comment(w));
      continue;
    }
    EXPECT_EQ(got, r.words) << r.line;
  }
  EXPECT_TRUE(mt::is_comment(mt::words_of("* old style")));
  EXPECT_FALSE(mt::is_comment(mt::words_of(" :SubBasins")));
}

// Raven reads a line to its LF and takes a CR for a blank: a CR ends a line
// of its own (two lines Raven reads as one) only when a word follows it
// before the next LF.
TEST(ModelTextTokens, LoneCarriageReturnsAreThoseAWordFollows) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"a 1\r\nb 2\r\n", false}, {"a 1\r\r\nb 2\r\r\n", false},  // CRLF, and CRLF written again
      {"a 1\r \t,\nb 2", false}, {"a 1\nb 2\r", false},          // blanks after it; closing the text
      {"a 1\r", false},          {"", false},                    // one line
      {"a 1\rb 2\r", true},      {"a 1\nb 2\rc 3\n", true},      // old Mac ends; one inside an LF file
      {"a 1\r\r b 2\r\n", true},
  };
  for (const auto& [text, lone] : rows) EXPECT_EQ(mt::has_lone_cr_line_ends(text), lone) << Js(text).dump();
}

// The line Raven reads with its CRs as one, and what it loses there: the
// words after its CRs, unless they are blanks and comments; all of it and
// what follows when the line reaches Raven's 10,000 characters.
TEST(ModelTextTokens, WhatRavenLosesOfALineWithLoneCarriageReturns) {
  const std::string pad(mt::k_raven_line_limit, 'x');
  struct Row {
    std::string text;
    std::size_t line;
    bool too_long, loses;
    std::string first;
  } rows[] = {
      {":Gauge G1\r:Latitude 5\r", 1, false, true, ":Gauge"},
      {"# head\r:Gauge G1\r", 1, false, true, "#"},
      {":Gauge G1\r# note\r  \r*\r", 1, false, false, ":Gauge"},  // only comments after it
      {"a 1\nb 2\n:Gauge G1\r:Latitude 5\nc 3\n", 3, false, true, ":Gauge"},
      {"#" + pad + "\r# more\r", 1, true, false, "#" + pad},              // all comment, long as it is
      {"#" + pad + "\r# more\r\n:Gauge G1\n", 1, true, true, "#" + pad},  // lost: the line after it
      {":Gauge G1\r" + pad, 1, true, true, ":Gauge"},
      {"a 1\r\nb 2\n", 0, false, false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(Js(r.text.substr(0, 40)).dump());
    const auto got = mt::lone_cr_line(r.text);
    EXPECT_EQ(got.line, r.line);
    EXPECT_EQ(got.too_long, r.too_long);
    EXPECT_EQ(got.loses_words, r.loses);
    EXPECT_EQ(got.first_word, r.first);
  }
}

TEST(ModelTextTokens, NumbersAsAtofReadsThem) {
  // Values by hand from C's strtod: the longest prefix that is a number.
  struct Row {
    std::string word;
    double value;
    bool whole, glued;
  };
  const std::vector<Row> rows = {
      {"1.5", 1.5, true, false},
      {"abc", 0, false, false},
      {"1.5e", 1.5, false, false},
      {"-3.396", -3.396, true, false},
      {"2.19E-012.190001E-01", 2.19e-12, false, true},  // the exponent takes "012"
      {"1.2.3", 1.2, false, true},
      {"_AUTO", 0, false, false},
  };
  for (const auto& r : rows) {
    auto n = mt::read_number(r.word);
    EXPECT_DOUBLE_EQ(n.value, r.value) << r.word;
    EXPECT_EQ(n.whole, r.whole) << r.word;
    EXPECT_EQ(mt::is_glued_number(r.word), r.glued) << r.word;
  }
  EXPECT_TRUE(mt::read_flag("1"));
  EXPECT_FALSE(mt::read_flag("0.5"));  // (int)atof
}

TEST(ModelTextTokens, SeriesHeadersAsRavenReadsThem) {
  // Raven's CTimeSeries::Parse: four words at least; a date word of ten
  // characters with "-" or "/" at its fifth and eighth; a step with ":" at
  // its second or third place is a time of day; the count as atoi reads it.
  struct Row {
    std::string line;
    bool header, dated, step_read, count_whole;
    double step;
    long long count;
  };
  const std::vector<Row> rows = {
      {" 2000-01-01  0:00:00   1  11\r", true, true, true, true, 1, 11},
      {"2000/01/11 00:00:00 0.25 20", true, true, true, true, 0.25, 20},
      {"2000-01-01 00:00:00 06:00:00 8", true, true, true, true, 0.25, 8},
      {"2000-01-01 00:00:00 1:00:00 24 mm/d", true, true, true, true, 1.0 / 24, 24},
      {"2000-1-1 00:00:00 1 3", true, false, true, true, 1, 3},  // Raven reads this as a Julian header
      {"2000-01-01 00:00:00 1 1e3", true, true, true, false, 1, 1},
      {"2000-01-01 00:00:00 1.5e 3", true, true, false, true, 1.5, 3},
      {"2000-01-01 00:00:00 1", false, false, false, false, 0, 0},
  };
  for (const auto& r : rows) {
    auto h = mt::read_series_header(mt::words_of(r.line));
    ASSERT_EQ(h.has_value(), r.header) << r.line;
    if (!h) continue;
    EXPECT_EQ(h->dated, r.dated) << r.line;
    EXPECT_EQ(h->step_read, r.step_read) << r.line;
    EXPECT_EQ(h->count_whole, r.count_whole) << r.line;
    EXPECT_DOUBLE_EQ(h->step_days, r.step) << r.line;
    EXPECT_EQ(h->count, r.count) << r.line;
  }
}

// One request, one read: inside a scope the same model is read from its
// files once, files just written included (which the cache of reads does
// not keep), and again only when the request itself changes a file.
TEST(ModelTextReading, OneReadPerScope) {
  test::TempDir tmp;
  test::write_files(tmp.path(), {{"m.rvi", ":StartDate 2000-01-01\n"},
                                 {"m.rvh", ":SubBasins\n 1, A, -1, NONE, _AUTO, 1\n:EndSubBasins\n"},
                                 {"m.rvt", ""}});
  const std::size_t before = mt::reads_on_this_thread();
  {
    mt::OneReadScope scope;
    auto a = mt::read_model(tmp.path(), "m", tmp.path());
    auto b = mt::read_model(tmp.path(), "m", tmp.path());
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(mt::reads_on_this_thread() - before, 1u);
    test::write_text(tmp.path() / "m.rvh",
                     ":SubBasins\n 1, A, -1, NONE, _AUTO, 1\n 2, B, 1, NONE, _AUTO, 1\n:EndSubBasins\n");
    auto c = mt::read_model(tmp.path(), "m", tmp.path());
    EXPECT_EQ(c->subbasins.size(), 2u);
    EXPECT_EQ(mt::reads_on_this_thread() - before, 2u);
  }
}

// A scope's reads carried to another thread (a run's checks to its
// scoring): the scope there answers from them without reading the files,
// until a file changes.
TEST(ModelTextReading, CarriedReadsServeAScopeOnAnotherThread) {
  test::TempDir tmp;
  test::write_files(tmp.path(), {{"m.rvi", ":StartDate 2000-01-01\n"},
                                 {"m.rvh", ":SubBasins\n 1, A, -1, NONE, _AUTO, 1\n:EndSubBasins\n"},
                                 {"m.rvt", ""}});
  EXPECT_EQ(mt::OneReadScope::carry(), nullptr);  // no scope open here
  std::shared_ptr<const mt::ScopeReads> carried;
  std::shared_ptr<const mt::Model> first;
  {
    mt::OneReadScope scope;
    first = mt::read_model(tmp.path(), "m", tmp.path());
    carried = mt::OneReadScope::carry();
  }
  ASSERT_NE(carried, nullptr);
  struct Seen {
    std::shared_ptr<const mt::Model> model;
    std::size_t reads = 0;
  };
  // On a thread of its own, as the run's job is.
  auto on_thread = [&](std::shared_ptr<const mt::ScopeReads> with) {
    Seen seen;
    std::thread([&] {
      const std::size_t before = mt::reads_on_this_thread();
      mt::OneReadScope scope(with);
      seen.model = mt::read_model(tmp.path(), "m", tmp.path());
      seen.reads = mt::reads_on_this_thread() - before;
    }).join();
    return seen;
  };
  const Seen same = on_thread(carried);
  EXPECT_EQ(same.model.get(), first.get());
  EXPECT_EQ(same.reads, 0u);
  test::write_text(tmp.path() / "m.rvh",
                   ":SubBasins\n 1, A, -1, NONE, _AUTO, 1\n 2, B, 1, NONE, _AUTO, 1\n:EndSubBasins\n");
  const Seen changed = on_thread(carried);
  EXPECT_EQ(changed.reads, 1u);
  EXPECT_EQ(changed.model->subbasins.size(), 2u);
}

TEST(ModelTextReferences, RelativeToTheMainFileAsRavenTakesThem) {
  EXPECT_EQ(mt::raven_relative_path("met.rvt", "model.rvt"), "met.rvt");
  EXPECT_EQ(mt::raven_relative_path("met.rvt", "input/forcing.rvt"), "input//met.rvt");
  // A name that already holds the folder, in any letter case, is taken as written.
  EXPECT_EQ(mt::raven_relative_path("Input/met.rvt", "input/forcing.rvt"), "Input/met.rvt");
  EXPECT_EQ(mt::raven_relative_path("/data/met.rvt", "input/forcing.rvt"), "/data/met.rvt");
}

namespace {

std::string str(const Js& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

void check_issues(const test::corpus::Case& c, const Js& want, const std::vector<preflight::PreflightIssue>& got,
                  const char* what) {
  for (const auto& w : want) {
    bool found = false;
    for (const auto& g : got) {
      if (w.contains("file") && (!g.file || c.case_path(*g.file) != w["file"].get<std::string>())) continue;
      if (w.contains("line") && (!g.line || *g.line != w["line"].get<std::size_t>())) continue;
      if (w.contains("contains") && g.message.find(w["contains"].get<std::string>()) == std::string::npos) continue;
      found = true;
    }
    std::string all;
    for (const auto& g : got)
      all += "\n  " + g.file.value_or("-") + ":" + std::to_string(g.line.value_or(0)) + " " + g.message;
    EXPECT_TRUE(found) << c.name << ": no " << what << " like " << w.dump() << "; got:" << all;
  }
}

}  // namespace

class ModelTextCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ModelTextCorpus, ReaderFindsWhatTheCaseSays) {
  test::TempDir tmp;
  auto c = test::corpus::open_case(GetParam(), tmp.path());
  auto m = mt::read_model(c.model_dir, c.stem, c.model_dir);
  // The facts' text is the dump of their value tree, byte for byte.
  EXPECT_EQ(mt::model_facts_text(*m), json::dump(mt::model_facts_json(*m)));
  const Js& e = c.meta["expect"];
  if (e.contains("subbasins")) {
    if (e["subbasins"].is_number())
      EXPECT_EQ(m->subbasins.size(), e["subbasins"].get<std::size_t>());
    else {
      std::vector<std::string> ids, want;
      for (const auto& s : m->subbasins) ids.push_back(s.id);
      for (const auto& v : e["subbasins"]) want.push_back(str(v));
      EXPECT_EQ(ids, want) << c.name;
    }
  }
  const Js names = e.value("subbasin_names", Js::object());
  for (const auto& [id, name] : names.items()) {
    auto it = std::find_if(m->subbasins.begin(), m->subbasins.end(), [&](const auto& s) { return s.id == id; });
    ASSERT_NE(it, m->subbasins.end()) << c.name << " subbasin " << id;
    EXPECT_EQ(it->name, name.get<std::string>()) << c.name;
  }
  if (e.contains("hrus")) EXPECT_EQ(m->hrus.size(), e["hrus"].get<std::size_t>()) << c.name;
  const Js latlon = e.value("hru_latlon", Js::object());
  for (const auto& [id, ll] : latlon.items()) {
    auto it = std::find_if(m->hrus.begin(), m->hrus.end(), [&](const auto& h) { return h.id == id; });
    ASSERT_NE(it, m->hrus.end()) << c.name << " HRU " << id;
    EXPECT_DOUBLE_EQ(it->latitude, ll[0].get<double>()) << c.name;
    EXPECT_DOUBLE_EQ(it->longitude, ll[1].get<double>()) << c.name;
  }
  if (e.contains("gauges")) EXPECT_EQ(m->gauged_names(), e["gauges"].get<std::vector<std::string>>()) << c.name;
  if (e.contains("reservoirs")) EXPECT_EQ(m->reservoirs.size(), e["reservoirs"].get<std::size_t>()) << c.name;
  if (e.contains("hru_groups")) {
    std::vector<std::string> names;
    for (const auto& g : m->hru_groups) names.push_back(g.name);
    EXPECT_EQ(names, e["hru_groups"].get<std::vector<std::string>>()) << c.name;
  }
  for (const auto& p : e.value("processes", Js::array())) {
    auto it = std::find_if(m->processes.begin(), m->processes.end(),
                           [&](const auto& x) { return x.process == p["process"] && x.algorithm == p["algorithm"]; });
    ASSERT_NE(it, m->processes.end()) << c.name << " " << p.dump();
    EXPECT_EQ(it->from, p["from"].get<std::vector<std::string>>()) << c.name << " " << p.dump();
    EXPECT_EQ(it->to, p["to"].get<std::vector<std::string>>()) << c.name << " " << p.dump();
  }
  for (const auto& r : e.value("redirects", Js::array())) {
    bool found = false;
    std::string all;
    for (const auto& x : m->references) {
      if (x.command != ":RedirectToFile") continue;
      const std::string resolved = x.resolved.empty() ? "" : c.case_path(x.resolved.string());
      all += "\n  " + c.case_path(x.from) + ":" + std::to_string(x.line) + " " + x.target + " -> " + resolved + " " +
             mt::status_name(x.status);
      if (c.case_path(x.from) == r["from"] && x.line == r["line"] && x.target == r["target"] &&
          mt::status_name(x.status) == r["status"].get<std::string>() &&
          (!r.contains("resolved") || resolved == r["resolved"]))
        found = true;
    }
    EXPECT_TRUE(found) << c.name << ": no redirect " << r.dump() << all;
  }
  // The forcing period's reader: the first forcing series in Raven's
  // reading order, and the files it could not read before it.
  if (e.contains("forcing") || e.contains("forcing_not_read")) {
    std::vector<std::string> not_read;
    auto span = first_forcing_block(*m, not_read);
    if (e.contains("forcing")) {
      const Js& f = e["forcing"];
      if (f.is_null()) {
        EXPECT_FALSE(span.has_value()) << c.name;
      } else {
        EXPECT_TRUE(span.has_value()) << c.name;
        if (span) {
          EXPECT_EQ(span->start, tabular::parse_cell_timestamp(f["start"].get<std::string>())) << c.name;
          EXPECT_EQ(span->end, tabular::parse_cell_timestamp(f["end"].get<std::string>())) << c.name;
          EXPECT_EQ(span->records, f["records"].get<std::uint64_t>()) << c.name;
          EXPECT_EQ(span->file.value_or("(none)"), f["file"].is_null() ? "(none)" : f["file"].get<std::string>())
              << c.name;
        }
      }
    }
    if (e.contains("forcing_not_read")) {
      EXPECT_EQ(not_read, e["forcing_not_read"].get<std::vector<std::string>>()) << c.name;
    }
  }
  if (e.contains("observation_weights")) {
    Js got = Js::array();
    for (const auto& w : m->observation_weights)
      got.push_back({{"subbasin", std::stoi(w.subbasin_id)},
                     {"variable", w.variable},
                     {"file", c.case_path(w.at.file)},
                     {"line", w.at.line}});
    EXPECT_EQ(got, e["observation_weights"]) << c.name;
  }
  // The scenario inputs' readers, which read the model through the layer.
  const std::string rvi = c.stem + ".rvi";
  if (e.contains("temperature_normals"))
    EXPECT_EQ(scenarios::has_monthly_temperature_normals(c.model_dir, rvi), e["temperature_normals"].get<bool>())
        << c.name;
  if (e.contains("tb0_forcing"))
    EXPECT_EQ(scenarios::has_tb0_forcing(c.model_dir, rvi), e["tb0_forcing"].get<bool>()) << c.name;
  if (e.contains("land_use_kinds")) {
    Js got = Js::object();
    for (const auto& [name, kind] : scenarios::land_use_class_kinds(c.model_dir, rvi)) got[name] = kind;
    EXPECT_EQ(got, e["land_use_kinds"]) << c.name;
  }
  if (e.contains("interpolation_file")) {
    const auto files = scenarios::list_forcing_files(c.model_dir, rvi);
    const auto& want = e["interpolation_file"];
    const std::string name = m->interpolation_file ? m->interpolation_file->target : std::string();
    EXPECT_EQ(name, want.is_null() ? "" : want.get<std::string>()) << c.name;
    if (!want.is_null())
      EXPECT_NE(std::find(files.begin(), files.end(), want.get<std::string>()), files.end()) << c.name;
  }
  if (e.contains("forcing_variables")) {
    EXPECT_EQ(scenarios::forcing_variable_names(*m), e["forcing_variables"].get<std::vector<std::string>>()) << c.name;
  }
  // The pre-run check, which reads the model through the same layer.
  auto report = preflight::run_preflight(c.model_dir, c.stem, c.model_dir);
  if (e.contains("check_errors")) {
    if (e["check_errors"].empty()) {
      std::string all;
      for (const auto& g : report.errors)
        all += "\n  " + g.file.value_or("-") + ":" + std::to_string(g.line.value_or(0)) + " " + g.message;
      EXPECT_TRUE(report.errors.empty()) << c.name << all;
    }
    check_issues(c, e["check_errors"], report.errors, "error");
  }
  if (e.contains("check_warnings")) {
    if (e["check_warnings"].empty()) {
      std::string all;
      for (const auto& g : report.warnings) all += "\n  " + g.file.value_or("-") + " " + g.message;
      EXPECT_TRUE(report.warnings.empty()) << c.name << all;
    }
    check_issues(c, e["check_warnings"], report.warnings, "warning");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelTextCorpus, ::testing::ValuesIn(test::corpus::case_names()), [](const auto& info) {
  std::string n = info.param;
  for (auto& ch : n)
    if (ch == '-') ch = '_';
  return n;
});

// The facts' text, written without a value tree, is byte for byte the dump
// of the tree: empty lists, strings needing escapes or not UTF-8, numbers of
// every form (whole, tiny, huge, not finite), missing coordinates, and every
// kind of reference not read.
TEST(ModelTextFacts, TextIsTheDumpOfTheTree) {
  mt::Model empty;
  EXPECT_EQ(mt::model_facts_text(empty), json::dump(mt::model_facts_json(empty)));
  mt::Model m;
  m.stem = "m \"q\"\\";
  const std::string odd = std::string("a\tb\x01\xff\xc3\xa9\u00e9\xe2\x80\xa8/") + '\0' + "z";
  m.subbasins = {{"1", odd, "-1", "NONE", true, {"m.rvh", 3}}, {"2", "", "", "", false, {"", 0}}};
  m.hrus = {{"1", 12.0, 45.5, -73.25, "1", "U", "V", "S", {"m.rvh", 9}},
            {"2", 1e-300, 1.7976931348623157e308, -0.0, "2", odd, "", "", {"x", 10}},
            {"3", std::nan(""), INFINITY, -INFINITY, "", "", "", "", {"y", 11}}};
  m.reservoirs = {{"Lake \"A\"", "1", {"Lakes.rvh", 2}}};
  m.gauges = {{"G1", 45.0, std::nullopt, {"m.rvt", 1}}, {"G2", std::nullopt, 0.1, {"m.rvt", 5}}};
  m.hru_groups = {{"All", {"1", "2", odd}, {"m.rvh", 20}}, {"None", {}, {"m.rvh", 21}}};
  m.processes = {{":SnowAlbedoEvolve", "SNOALB_UBCWM", {}, {}, {"m.rvi", 4}},
                 {":Flush", "RAVEN_DEFAULT", {"MULTIPLE"}, {"MULTIPLE", "SOIL[0]"}, {"m.rvi", 5}}};
  m.read = {"m.rvi", odd};
  mt::DataBlock named;
  named.variable = "HYDROGRAPH";
  named.subbasin_id = odd;
  named.station = odd;
  named.at = {"obs.rvt", 2};
  m.observations = {named};
  mt::Reference ok, outside, missing, deep;
  ok.target = "fine.rvt";
  outside.target = "../x.rvt";
  outside.from = "m.rvt";
  outside.line = 7;
  outside.status = mt::RefStatus::outside;
  missing.target = odd;
  missing.status = mt::RefStatus::missing;
  deep.target = "d.rvh";
  deep.from = odd;
  deep.line = 1;
  deep.status = mt::RefStatus::too_deep;
  m.references = {ok, outside, missing, deep};
  EXPECT_EQ(mt::model_facts_text(m), json::dump(mt::model_facts_json(m)));
}

// The facts name the station a hydrograph observation block's first line
// gives after "#", from the main .rvt and the files it redirects to: the
// comment trimmed, with or without a blank after "#"; not a "#" inside a
// word, not a block of another variable nor a weights block, not a block
// that names none. A name a Windows editor wrote in its code page reads as
// written, one in UTF-8 as it is.
TEST(ModelTextFacts, StationsTheObservationLinesName) {
  test::TempDir tmp;
  test::write_files(
      tmp.path(),
      {{"m.rvi", ":StartDate 2000-01-01\n"},
       {"m.rvh", ":SubBasins\n 1, A, -1, NONE, _AUTO, 1\n 2, B, 1, NONE, _AUTO, 1\n:EndSubBasins\n"},
       {"m.rvt",
        ":ObservationData HYDROGRAPH 1 m3/s   #  Outlet at the bridge \r\n2000-01-01 00:00:00 1.0 1\n1.0\n"
        ":EndObservationData\n:RedirectToFile obs/more.rvt\n"},
       {"obs/more.rvt",
        ":ObservationData HYDROGRAPH 2 m3/s #Upper 流域 # gauge\n2000-01-01 1.0 1\n2.0\n:EndObservationData\n"
        ":ObservationWeights HYDROGRAPH 2 # weights\n2000-01-01 1.0 1\n1\n:EndObservationWeights\n"
        ":ObservationData RESERVOIR_STAGE 2 m # stage\n2000-01-01 1.0 1\n2.0\n:EndObservationData\n"
        ":ObservationData HYDROGRAPH 3 m3/s#x\n2000-01-01 1.0 1\n2.0\n:EndObservationData\n"
        ":ObservationData HYDROGRAPH 4 m3/s\n2000-01-01 1.0 1\n2.0\n:EndObservationData\n"
        ":ObservationData HYDROGRAPH 5 m3/s # Cr\xE9pieux \x96 l'\xE9"
        "cluse\n2000-01-01 1.0 1\n2.0\n"
        ":EndObservationData\n"
        ":Gauge Pont-\xE0-Mousson\n:EndGauge\n:Gauge \xC3\xA9t\xC3\xA9\n:EndGauge\n"
        ":Gauge Lower Irondequoit Creek # at the mouth\n:EndGauge\n:Gauge # unnamed\n:EndGauge\n:Gauge\n:EndGauge\n"}});
  auto m = mt::read_model(tmp.path(), "m", tmp.path());
  const Js facts = mt::model_facts_json(*m);
  EXPECT_EQ(facts["observation_stations"],
            Js::parse(R"([{"subbasin_id":"1","name":"Outlet at the bridge","file":"m.rvt","line":1},
                          {"subbasin_id":"2","name":"Upper 流域 # gauge","file":"obs/more.rvt","line":1},
                          {"subbasin_id":"5","name":"Crépieux – l'écluse","file":"obs/more.rvt","line":21}])"));
  // A gauge's name written in Windows-1252 reads as written; one in UTF-8 is kept.
  // Raven's names of the others: the first word after :Gauge, else "Gauge"
  // and the gauge's place.
  ASSERT_EQ(facts["gauges"].size(), 5u);
  const std::vector<std::string> names = {"Pont-à-Mousson", "été", "Lower", "Gauge4", "Gauge5"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(facts["gauges"][i]["name"], names[i]);
  EXPECT_EQ(mt::model_facts_text(*m), json::dump(mt::model_facts_json(*m)));
}

// The .rvt lines Raven stops on: the first line, outside the rows of a
// block, that is neither a command nor a comment, in the main .rvt or a file
// it redirects to; nothing for the rows of blocks Raven reads itself (a
// block of rows it reads only for a known subbasin included), lines for
// another run mode, or lines after :End.
TEST(ModelTextRvtLines, TheFirstLineRavenStopsOnIsReported) {
  const std::string header = ":Gauge G\n:Latitude 1\n:Longitude 2\n:EndGauge\n";
  struct Row {
    const char* name;
    std::map<std::string, std::string> files;  // besides m.rvi; m.rvt gets `header` first
    std::string at;                            // "file:line" of the one error ("" for none)
    std::string says = "Raven stops here";
  };
  const std::vector<Row> rows = {
      {"two stray lines", {{"m.rvt", "1 2\nhello\n"}}, "m.rvt:5"},
      {"a row past a block's end", {{"m.rvt", ":Data RAINFALL\n2000-01-01 00:00:00 1 1\n1\n:EndData\n2\n"}}, "m.rvt:9"},
      {"rows of a block ended by :End, then a stray",
       {{"m.rvt", ":BasinInflowHydrograph 1\n2000-01-01 00:00:00 1.0 1\n1.0\n:End\nhello\n"}},
       "m.rvt:9"},
      {"a stray in a redirected file, after the redirect's line",
       {{"m.rvt", ":RedirectToFile in/x.rvt\n:Foo\n"}, {"in/x.rvt", "# x\n\n:Bar\nrow 1\n"}},
       "in/x.rvt:4"},
      {"a redirected EnSim table",
       {{"m.rvt", ":RedirectToFile t.tb0\n"}, {"t.tb0", ":ColumnMetaData\n1 2\n"}},
       "t.tb0:2",
       "An EnSim .tb0 table is read by :EnsimTimeSeries"},
      {"a byte-order mark, reported as such", {{"m.rvt", "\xEF\xBB\xBF:Gauge G2\n:EndGauge\n"}}, ""},
      {"comments, blanks, unknown commands", {{"m.rvt", "# a\n* b\n\n ,\t,\n:\n:Unknown 1 2\n"}}, ""},
      {"rows of demands, inflows and weights",
       {{"m.rvt",
         ":ReservoirDemand 9\n2000-01-01 00:00:00 1.0 1\n1.0\n:EndReservoirDemand\n"
         ":GridWeights\n:NumberHRUs 1\n1 0 1.0\n:EndGridWeights\n"
         ":IrregularObservations HYDROGRAPH 1 1\n2000-01-01 00:00:00 1.0\n:EndIrregularObservations\n"}},
       ""},
      {"a :Data block whose header Raven cannot read", {{"m.rvt", ":Data RAINFALL\n2000-01-01 1\n1\n:EndData\n"}}, ""},
      {"lines for another mode, lines after :End",
       {{"m.rvt", ":IfModeEquals Z\nrow\n:EndIfModeEquals\n:End\nrow\n"}},
       ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test::TempDir tmp;
    auto files = r.files;
    files["m.rvi"] = ":StartDate 2000-01-01\n";
    if (!files["m.rvt"].starts_with("\xEF")) files["m.rvt"] = header + files["m.rvt"];
    test::write_files(tmp.path(), files);
    auto m = mt::read_model(tmp.path(), "m", tmp.path());
    std::vector<std::string> at;
    std::string all;
    for (const auto& e : m->errors) {
      if (e.message.find("byte-order mark") != std::string::npos) continue;
      at.push_back(e.at.file + ":" + std::to_string(e.at.line));
      all += "\n  " + at.back() + " " + e.message;
    }
    if (r.at.empty()) {
      EXPECT_TRUE(at.empty()) << all;
      continue;
    }
    ASSERT_EQ(at, std::vector<std::string>{r.at}) << all;
    EXPECT_NE(m->errors.back().message.find(r.says), std::string::npos) << all;
  }
}

// A file of lone CR line ends says what Raven does with it: a main file
// stops it, a table's series are not found, a block's rows missing crash it,
// and elsewhere it runs on without the lines (no longer said to stop it); a
// file whose lost lines are comments only is no error. So for a line too
// long for Raven, where its reading of the file ends.
TEST(ModelTextLineEnds, TheErrorSaysWhatRavenDoes) {
  const std::string obs = ":ObservationData HYDROGRAPH 1 m3/s\r2000-01-01 00:00:00 1.0 1\r1.0\r:EndObservationData\r";
  const std::string long_note = "#" + std::string(mt::k_raven_line_limit, 'n') + "\r:Gauge G\r";
  struct Row {
    const char* name;
    std::map<std::string, std::string> files;
    std::string file;  // where the error is ("" for none)
    std::size_t line = 1;
    std::string says = "";
    bool stops = true;
  };
  const std::vector<Row> rows = {
      {"the main .rvt", {{"m.rvt", ":Gauge G\r:Latitude 1\r"}}, "m.rvt", 1, "stops or crashes"},
      {"the main .rvc",
       {{"m.rvc", ":UniformInitialConditions SOIL[0] 1\r:Foo 2\r"}},
       "m.rvc",
       1,
       "does not stop on this file",
       false},
      {"observations redirected",
       {{"m.rvt", ":RedirectToFile o.rvt\n"}, {"o.rvt", obs}},
       "o.rvt",
       1,
       ":ObservationData, takes the words of the lines its CRs end; that block's rows are then missing, and Raven "
       "crashes"},
      {"observations after a long note",
       {{"m.rvt", ":RedirectToFile o.rvt\n"}, {"o.rvt", long_note + obs}},
       "o.rvt",
       1,
       "Raven reads nothing of it, for it takes a line of 10000 characters or more (this one has 10096",
       false},
      {"a comment first, hiding a gauge",
       {{"m.rvt", ":RedirectToFile g.rvt\n"}, {"g.rvt", "# g\r:Gauge G\r"}},
       "g.rvt",
       1,
       "as one line, a comment, and so none of the lines its CRs end",
       false},
      {"one line of an LF file",
       {{"m.rvt", ":RedirectToFile g.rvt\n"}, {"g.rvt", "# g\n\n:Gauge G\r:Latitude 1\n"}},
       "g.rvt",
       3,
       "Raven reads line 3, CRs and all, as one line: its first command, :Gauge,",
       false},
      {"notes only", {{"m.rvt", ":RedirectToFile n.rvt\n"}, {"n.rvt", "# one\r# two\r\r"}}, ""},
      // Without lone CRs, a line too long for Raven ends its reading there.
      {"a long line of LF ends",
       {{"m.rvt", ":RedirectToFile g.rvt\n"}, {"g.rvt", "# g\r\n#" + std::string(9999, 'n') + "\r\n:Gauge G\r\n"}},
       "g.rvt",
       2,
       "Line 2 has 10001 characters, and Raven takes a line of 10000 characters or more",
       false},
      {"the longest line Raven reads", {{"m.rvt", "#" + std::string(9998, 'n') + "\n:Gauge G\n:EndGauge\n"}}, ""},
      {"a long comment last", {{"m.rvt", ":Gauge G\n:EndGauge\n#" + std::string(20000, 'n') + "\n\n# end\n"}}, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test::TempDir tmp;
    auto files = r.files;
    files["m.rvi"] = ":StartDate 2000-01-01\n";
    test::write_files(tmp.path(), files);
    auto m = mt::read_model(tmp.path(), "m", tmp.path());
    const mt::Issue* e = nullptr;
    for (const auto& x : m->errors)
      if (x.message.find("carriage returns only") != std::string::npos ||
          x.message.find("for the end of the file") != std::string::npos)
        e = &x;
    if (r.file.empty()) {
      EXPECT_EQ(e, nullptr) << e->message;
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->at.file, r.file);
    EXPECT_EQ(e->at.line, r.line);
    EXPECT_NE(e->message.find(r.says), std::string::npos) << e->message;
    EXPECT_EQ(e->raven_stops, r.stops);
  }
}

// Through a linked folder the facts name the link's path, as Raven opens
// it; ".." after a linked folder is taken from where it leads, as the
// system takes it; and a link that leads out of the project is not read.
TEST(ModelTextReferences, LinkedFoldersAreNamedAsRavenOpensThem) {
  test::TempDir tmp;
  const fs::path project = tmp / "project", outside = tmp / "outside";
  test::write_files(project,
                    {{"m.rvi", ":StartDate 2000-01-01\n"},
                     {"m.rvh", ""},
                     {"m.rvp", ""},
                     {"m.rvc", ""},
                     {"data/real/obs.rvt",
                      ":ObservationData HYDROGRAPH 1 m3/s # Outlet\n2000-01-01 1.0 1\n1.0\n:EndObservationData\n"},
                     {"data/up.rvt", ":Gauge Up\n:EndGauge\n"},
                     {"m.rvt",
                      ":RedirectToFile linked/obs.rvt\n:RedirectToFile linked/../up.rvt\n"
                      ":RedirectToFile away/x.rvt\n"}});
  test::write_files(outside, {{"x.rvt", "stray line\n"}});
  fs::create_directory_symlink(project / "data" / "real", project / "linked");
  fs::create_directory_symlink(outside, project / "away");
  auto m = mt::read_model(project, "m", project);
  EXPECT_EQ(m->read,
            (std::vector<std::string>{"m.rvi", "m.rvp", "m.rvh", "m.rvt", "linked/obs.rvt", "data/up.rvt", "m.rvc"}));
  const Js facts = mt::model_facts_json(*m);
  ASSERT_EQ(facts["observation_stations"].size(), 1u);
  EXPECT_EQ(facts["observation_stations"][0]["file"], "linked/obs.rvt");
  ASSERT_EQ(facts["gauges"].size(), 1u);
  EXPECT_EQ(facts["gauges"][0]["name"], "Up");
  EXPECT_EQ(facts["not_read"], Js::parse(R"([{"target":"away/x.rvt","from":"m.rvt","line":3,"reason":"outside"}])"));
  EXPECT_TRUE(m->errors.empty()) << m->errors.front().message;
}

// The scorer reads the same facts: names by position under an :Attributes
// line that names the id column (not the downstream id "-1"), weights behind
// a folder name with a space, and a weights file outside the project named
// as not read rather than silently left out.
TEST(ModelTextScoring, ScoringFactsAreTheLayersFacts) {
  test::TempDir tmp;
  auto named = test::corpus::open_case("attributes-id-header", tmp.path());
  auto ctx = results::ScoringContext::read(named.model_dir, named.stem, named.model_dir);
  ASSERT_EQ(ctx.subbasins.size(), 2u);
  EXPECT_EQ(ctx.subbasins[1].name, "Lower");
  EXPECT_EQ(ctx.subbasin_id("Lower [m3/s]"), "2");
  EXPECT_TRUE(ctx.subbasins[1].gauged);
  EXPECT_FALSE(ctx.subbasins[0].gauged);

  auto spaced = test::corpus::open_case("redirect-path-with-space", tmp.path());
  ctx = results::ScoringContext::read(spaced.model_dir, spaced.stem, spaced.model_dir);
  ASSERT_EQ(ctx.flow_weights.count("2"), 1u);
  // The case's weights: 1 for the first five days, then 0 (written in the case's file).
  EXPECT_EQ(ctx.flow_weights["2"].weights, (std::vector<double>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(ctx.unread_rvt.empty());

  auto outside = test::corpus::open_case("redirect-parent-folder", tmp.path());
  ctx = results::ScoringContext::read(outside.model_dir, outside.stem, outside.model_dir);
  EXPECT_TRUE(ctx.flow_weights.empty());
  EXPECT_EQ(ctx.unread_rvt, (std::vector<std::string>{"../shared/obs.rvt", "../shared/weights.rvt"}));
}
