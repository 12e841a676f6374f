// The conformance cases of tests/data/model_text against the real Raven 4.12:
// each case's verdict is Raven's, and the pre-run check agrees with it (no
// error where Raven runs; an error with its file and line where Raven stops
// while reading; a warning on the file where Raven stops after reading).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "model_text_corpus.hpp"
#include "services/preflight.hpp"
#include "test_support.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

struct RavenVerdict {
  bool runs = false;
  std::string output;  // what Raven printed and wrote to Raven_errors.txt
};

// Runs the real Raven on <model_dir>/<stem>.rvi (at most a minute) with its
// output in `out`, made here: the shell's status, and in `output` what Raven
// printed and then wrote to Raven_errors.txt.
int run_raven_in(const fs::path& model_dir, const std::string& stem, const fs::path& out, std::string& output) {
  fs::create_directories(out);
  const std::string cmd = "cd " + shell_quote(model_dir.string()) + " && timeout 60 " +
                          shell_quote(test::real_raven().string()) + " " + shell_quote(stem) + " -o " +
                          shell_quote(out.string() + "/") + " > " + shell_quote((out / "console.txt").string()) +
                          " 2>&1";
  const int status = std::system(cmd.c_str());
  output.clear();
  for (const char* f : {"console.txt", "Raven_errors.txt"}) {
    std::ifstream in(out / f);
    std::stringstream ss;
    ss << in.rdbuf();
    output += ss.str();
  }
  return status;
}

RavenVerdict run_raven(const fs::path& model_dir, const std::string& stem, const fs::path& out) {
  RavenVerdict v;
  (void)run_raven_in(model_dir, stem, out, v.output);
  v.runs = v.output.find("Successful Simulation") != std::string::npos ||
           v.output.find("SIMULATION COMPLETE") != std::string::npos;
  return v;
}

RavenVerdict run_raven(const test::corpus::Case& c) { return run_raven(c.model_dir, c.stem, c.dir / "raven-output"); }

}  // namespace

class ModelTextRaven : public ::testing::TestWithParam<std::string> {};

TEST_P(ModelTextRaven, PreRunCheckAgreesWithRaven) {
  QM_NEEDS_REAL_RAVEN();
  test::TempDir tmp;
  auto c = test::corpus::open_case(GetParam(), tmp.path());
  auto verdict = run_raven(c);
  const bool runs = c.meta["raven"] == "runs";
  ASSERT_EQ(verdict.runs, runs) << c.name << ": Raven said\n" << verdict.output;
  if (c.meta.contains("raven_message"))
    EXPECT_NE(verdict.output.find(c.meta["raven_message"].get<std::string>()), std::string::npos)
        << c.name << ": Raven said\n"
        << verdict.output;

  auto report = preflight::run_preflight(c.model_dir, c.stem, c.model_dir);
  std::string errors;
  for (const auto& e : report.errors)
    errors += "\n  " + e.file.value_or("-") + ":" + std::to_string(e.line.value_or(0)) + " " + e.message;
  if (runs) {
    EXPECT_TRUE(report.errors.empty()) << c.name << ": Raven runs, yet the check finds" << errors;
  } else if (c.meta.value("raven_stops", "") == "after_reading") {
    EXPECT_TRUE(report.errors.empty()) << c.name << errors;
    EXPECT_FALSE(report.warnings.empty()) << c.name << ": Raven stops on a value, and the check says nothing";
  } else {
    bool located = std::any_of(report.errors.begin(), report.errors.end(),
                               [](const auto& e) { return e.file && e.line && *e.line > 0; });
    EXPECT_TRUE(located) << c.name << ": Raven stops while reading, yet the check has no error with file and line"
                         << errors << "\nRaven said\n"
                         << verdict.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelTextRaven, ::testing::ValuesIn(test::corpus::case_names()), [](const auto& info) {
  std::string n = info.param;
  for (auto& ch : n)
    if (ch == '-') ch = '_';
  return n;
});

// Time steps that do not divide a day, on Salmon: Raven takes the nearest
// 1/n of a day (FixTimestep), runs with it when it is within a tenth and stops
// otherwise; the pre-run check refuses exactly where Raven stops and warns
// where it runs with another step. Raven's rows show the step it used.
TEST(ModelTextRavenTimeSteps, TheCheckRefusesAndWarnsWhereRavenDoes) {
  QM_NEEDS_REAL_RAVEN();
  QM_NEEDS_SHARED();
  struct Row {
    const char* step;
    bool runs;
    const char* second_row;  // Raven's second hydrograph time ("" when it stops)
    const char* warning;     // part of the check's warning ("" for none)
  } rows[] = {
      {"1.0", true, "1954-01-02,00:00:00.00", ""},
      {"0:07:00", true, "1954-01-01,00:06:59.42", "rounds it to 1/206 of a day (00:06:59.42)"},
      {"0.35", true, "1954-01-01,08:00:00.00", "rounds it to 1/3 of a day (08:00:00.00)"},
      {"0:25:00", true, "1954-01-01,00:24:49.66", "rounds it to 1/58 of a day (00:24:49.66)"},
      {"0.3", false, "", ""},
      {"0.4", false, "", ""},
      {"2.0", false, "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.step);
    test::TempDir tmp;
    const fs::path dir = tmp / "salmon";
    test::copy_fixture("raven/models/Salmon_GR4J", dir);
    const fs::path rvi = dir / "raven-gr4j-salmon.rvi";
    std::string text = test::read_text(rvi);
    const auto step_at = text.find(":TimeStep"), duration_at = text.find(":Duration");
    ASSERT_NE(step_at, std::string::npos);
    ASSERT_NE(duration_at, std::string::npos);
    text.replace(step_at, text.find('\n', step_at) - step_at, std::string(":TimeStep ") + r.step);
    text.replace(duration_at, text.find('\n', duration_at) - duration_at, ":Duration 3");
    test::write_text(rvi, text);

    const auto verdict = run_raven(dir, "raven-gr4j-salmon", tmp / "out");
    ASSERT_EQ(verdict.runs, r.runs) << verdict.output;
    auto report = preflight::run_preflight(dir, "raven-gr4j-salmon", dir);
    auto step_issue = [&](const std::vector<preflight::PreflightIssue>& list) -> const preflight::PreflightIssue* {
      for (const auto& i : list)
        if (i.message.find("does not evenly divide into one day") != std::string::npos) return &i;
      return nullptr;
    };
    if (r.runs) {
      EXPECT_TRUE(report.errors.empty()) << report.errors.front().message;
      const std::string rows_text = test::read_text(tmp / "out" / "Hydrographs.csv");
      EXPECT_NE(rows_text.find(r.second_row), std::string::npos) << rows_text.substr(0, 300);
      const auto* w = step_issue(report.warnings);
      if (*r.warning) {
        ASSERT_NE(w, nullptr);
        EXPECT_NE(w->message.find(r.warning), std::string::npos) << w->message;
      } else {
        EXPECT_EQ(w, nullptr) << w->message;
      }
    } else {
      EXPECT_NE(verdict.output.find("timesteps and time intervals must evenly divide into one day"), std::string::npos)
          << verdict.output;
      const auto* e = step_issue(report.errors);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->file, "raven-gr4j-salmon.rvi");
      EXPECT_EQ(e->line, 14u);
    }
  }
}

namespace {

// Raven run on a folder: whether it ran, stopped with a message, or crashed
// (ended by a signal), and what it printed.
struct RavenEnd {
  enum class How { runs, stops, crashes } how = How::stops;
  std::string output;
};

RavenEnd run_raven_to_end(const fs::path& dir, const std::string& stem, const fs::path& out) {
  RavenEnd end;
  const int status = run_raven_in(dir, stem, out, end.output);
  // The shell gives 128 + the signal for a program a signal ended.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  if (end.output.find("Successful Simulation") != std::string::npos)
    end.how = RavenEnd::How::runs;
  else if (code > 128 && code != 124)
    end.how = RavenEnd::How::crashes;
  return end;
}

// An observation block of `n` days for subbasin 2 of the base case, its
// lines ended by `eol`.
std::string observation_text(int n, const std::string& eol) {
  std::string t = ":ObservationData HYDROGRAPH 2 m3/s" + eol + "2000-01-01 00:00:00 1.0 " + std::to_string(n) + eol;
  for (int i = 0; i < n; ++i) t += std::to_string(1.0 + (i % 7) * 0.5).substr(0, 5) + eol;
  return t + ":EndObservationData" + eol;
}

std::string with_cr_ends(std::string text) {
  for (auto& ch : text)
    if (ch == '\n') ch = '\r';
  return text;
}

}  // namespace

// The lines of an .rvt Raven meets outside a block's rows, files whose
// lines end in lone CRs and lines too long for Raven, on the base case:
// where Raven stops, the check has an error on its line; where it runs,
// none; where it runs on without a file's lines, an error that says so (not
// one that says it stops).
TEST(ModelTextRavenRvtLines, TheCheckStopsWhereRavenDoesAndSaysWhatItReads) {
  QM_NEEDS_REAL_RAVEN();
  using How = RavenEnd::How;
  struct Row {
    const char* name;
    std::string append;                        // to model.rvt
    std::map<std::string, std::string> files;  // written beside it
    std::pair<std::string, std::string> edit;  // a text of model.rvt replaced ("" for none)
    How raven;
    std::string raven_says;  // part of Raven's output ("" for nothing to look for)
    std::string file;        // the check's error: its file ("" for no error)
    std::size_t line = 0;
    std::string says = "";  // part of its message
    bool stops = true;      // the error says Raven stops
    // The forcing block moved to a file of this name, its lines ended by
    // CRs after a long comment ("" to keep it); model.rvt's own lines ended
    // by CRs.
    std::string forcing_to = "";
    bool rvt_cr = false;
    std::string rvh_append = "";  // to model.rvh
  };
  const std::string cr_ends = "The file ends its lines with carriage returns only";
  const std::string stray = "Raven stops here: a line of an .rvt that is not the row of a data block";
  const std::vector<Row> rows = {
      {"a word after the blocks",
       "hello there\n",
       {},
       {},
       How::stops,
       "|hello| file: model.rvt line: 22",
       "model.rvt",
       22,
       stray},
      {"a line in a :Gauge",
       "",
       {},
       {"  :Elevation 750.0\n", "  :Elevation 750.0\n  G1 750\n"},
       How::stops,
       "|G1| file: model.rvt line: 5",
       "model.rvt",
       5,
       stray},
      {"the rows of a command Raven does not know",
       ":GaugeDataTable\n 1 2 3\n:EndGaugeDataTable\n",
       {},
       {},
       How::stops,
       "|1| file: model.rvt line: 23",
       "model.rvt",
       23,
       stray},
      {"an :ObservationData of two words, whose rows Raven does not read",
       ":ObservationData HYDROGRAPH\n2000-01-01 00:00:00 1.0 3\n1.0\n2.0\n3.0\n:EndObservationData\n",
       {},
       {},
       How::stops,
       "|2000-01-01| file: model.rvt line: 23",
       "model.rvt",
       23,
       stray},
      {"a file redirected twice, a row after a comment and a blank",
       ":RedirectToFile extra.rvt\n",
       {{"extra.rvt", ":RedirectToFile deeper.rvt\n"}, {"deeper.rvt", "\n# note\n7 8\nmore\n"}},
       {},
       How::stops,
       "|7| file: deeper.rvt line: 3",
       "deeper.rvt",
       3,
       stray},
      {"comments, blanks, separators and unknown commands",
       "# c\n* star\n\n   \n  # indented\n,,,\n:\n:Foo bar\n",
       {},
       {},
       How::runs,
       "IGNORING unrecognized command: |:Foo|",
       ""},
      {"lines after :End", ":End\nhello\n", {}, {}, How::runs, "", ""},
      {"the rows of an inflow for a subbasin the model lacks",
       ":BasinInflowHydrograph 99\n2000-01-01 00:00:00 1.0 3\n1.0\n2.0\n3.0\n:EndBasinInflowHydrograph\n",
       {},
       {},
       How::runs,
       "Subbasin 99 not in model",
       ""},
      {"the lines for another run mode", ":IfModeEquals Z\nhello\n:EndIfModeEquals\n", {}, {}, How::runs, "", ""},
      {"short observations with CR ends",
       ":RedirectToFile obs.rvt\n",
       {{"obs.rvt", with_cr_ends(observation_text(11, "\n"))}},
       {},
       How::crashes,
       "",
       "obs.rvt",
       1,
       "that block's rows are then missing, and Raven crashes"},
      {"long observations with CR ends",
       ":RedirectToFile obs.rvt\n",
       {{"obs.rvt", with_cr_ends(observation_text(3000, "\n"))}},
       {},
       How::runs,
       "",
       "obs.rvt",
       1,
       "Raven reads nothing of it",
       false},
      {"notes with CR ends",
       ":RedirectToFile notes.rvt\n",
       {{"notes.rvt", "# note one\r# note two\r"}},
       {},
       How::runs,
       "",
       ""},
      {"the main .rvt with CR ends",
       "",
       {},
       {},
       How::stops,
       "no gauges present",
       "model.rvt",
       1,
       "it cannot run the model from it and stops or crashes",
       true,
       "",
       true},
      {"the main .rvc with CR ends",
       "",
       {{"model.rvc", ":UniformInitialConditions SOIL[0] 5.0\r:UniformInitialConditions SOIL[1] 5.0\r"}},
       {},
       How::runs,
       "",
       "model.rvc",
       1,
       "it does not stop on this file",
       false},
      {"subbasins redirected from the .rvh with CR ends",
       "",
       {{"more.rvh", ":SubBasins\r 3, Extra, -1, NONE, _AUTO, 0\r:EndSubBasins\r"}},
       {},
       How::runs,
       "",
       "more.rvh",
       1,
       "it does not stop on this file",
       false,
       "",
       false,
       ":RedirectToFile more.rvh\n"},
      {"a comment line of 9,999 characters",
       "",
       {},
       {":Gauge G1\n", "#" + std::string(9998, 'x') + "\n:Gauge G1\n"},
       How::runs,
       "",
       ""},
      {"a comment line of 10,000 characters",
       "",
       {},
       {":Gauge G1\n", "#" + std::string(9999, 'x') + "\n:Gauge G1\n"},
       How::stops,
       "Must have at least one meteorological gauge",
       "model.rvt",
       1,
       "Line 1 has 10000 characters, and Raven takes a line of 10000 characters or more for the end of the file",
       false},
      {"observations after a long comment line",
       ":RedirectToFile obs.rvt\n",
       {{"obs.rvt", "#" + std::string(12000, 'x') + "\n" + observation_text(11, "\n")}},
       {},
       How::runs,
       "",
       "obs.rvt",
       1,
       "it reads nothing of the file from this line on, and does not stop here",
       false},
      {"a long forcing file with CR ends",
       "",
       {},
       {},
       How::stops,
       "no data is provided at gauge G1",
       "forc.rvt",
       1,
       "it does not stop on this file, but goes on without what those lines give",
       false,
       "forc.rvt"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test::TempDir tmp;
    auto c = test::corpus::open_case("base", tmp.path());
    const fs::path rvt = c.model_dir / "model.rvt";
    std::string text = test::read_text(rvt);
    if (!r.edit.first.empty()) {
      const auto at = text.find(r.edit.first);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, r.edit.first.size(), r.edit.second);
    }
    if (!r.forcing_to.empty()) {
      const auto from = text.find(":MultiData"), to = text.find(":EndMultiData\n");
      ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
      const std::string block = text.substr(from, to + 14 - from);
      text.replace(from, block.size(), ":RedirectToFile " + r.forcing_to + "\n");
      test::write_text(c.model_dir / r.forcing_to, with_cr_ends("#" + std::string(10500, 'x') + "\n" + block));
    }
    text += r.append;
    test::write_text(rvt, r.rvt_cr ? with_cr_ends(text) : text);
    for (const auto& [name, body] : r.files) test::write_text(c.model_dir / name, body);
    if (!r.rvh_append.empty())
      test::write_text(c.model_dir / "model.rvh", test::read_text(c.model_dir / "model.rvh") + r.rvh_append);

    const auto end = run_raven_to_end(c.model_dir, c.stem, tmp / "out");
    EXPECT_EQ(end.how, r.raven) << end.output;
    if (!r.raven_says.empty()) EXPECT_NE(end.output.find(r.raven_says), std::string::npos) << end.output;
    if (r.raven == How::runs && !r.file.empty()) {
      // Raven ran without the file's observations.
      EXPECT_EQ(test::read_text(tmp / "out" / "Hydrographs.csv").find("observed"), std::string::npos);
    }

    const auto report = preflight::run_preflight(c.model_dir, c.stem, c.model_dir);
    std::string errors;
    for (const auto& e : report.errors)
      errors += "\n  " + e.file.value_or("-") + ":" + std::to_string(e.line.value_or(0)) + " " + e.message;
    if (r.file.empty()) {
      EXPECT_TRUE(report.errors.empty()) << errors;
      continue;
    }
    ASSERT_EQ(report.errors.size(), 1u) << errors;
    const auto& e = report.errors[0];
    EXPECT_EQ(e.file, r.file);
    EXPECT_EQ(e.line, r.line);
    EXPECT_NE(e.message.find(r.says), std::string::npos) << e.message;
    if (r.says != stray && r.says.find("characters or more") == std::string::npos &&
        r.says.find("from this line on") == std::string::npos)
      EXPECT_NE(e.message.find(cr_ends), std::string::npos) << e.message;
    EXPECT_EQ(e.raven_stops, r.stops);
  }
}
