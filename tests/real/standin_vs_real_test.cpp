// The Raven stand-in against the real Raven 4.12, run side by side on the same
// cases: the two shared models (also with evaluation metrics, periods and
// observation weights), each recorded fault F01-F23, the example model and
// the three starter templates. Both must write the same files with the same
// headers and layouts. The simulated numbers differ by design (the stand-in
// has its own small model), so numbers are compared as numbers, not values:
// - exit code, and stderr byte for byte;
// - stdout with every number masked;
// - the output folder's file names;
// - Raven_errors.txt: header and message lines (ADVISORY lines left out:
//   Raven's notes on unused parameters are not modelled);
// - CSV files: the header, the row count, the time, date and hour columns
//   and, cell by cell, which cells are numbers, blank or "---";
// - Diagnostics.csv also the series and file columns;
// - solution.rvc with every number masked.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "raven_standin.hpp"
#include "services/templates.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

namespace qm::standin_vs_real_test {
namespace {

namespace fs = std::filesystem;

// Dropping one trailing carriage return per line makes CRLF and LF output compare equal. Blank
// lines are kept, so a missing or extra one shows up as a difference.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto l : text::split_lines(text, text::EmptyLastLine::dropped)) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.emplace_back(l);
  }
  return out;
}

// Plain split at each comma, with no handling of quotes. A trailing comma yields one more, empty
// cell: "a,b," gives "a", "b" and "". Column counts depend on this, and an empty line still gives
// one cell.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// Numbers masked (each run of digits, points, exponents and signs around a
// digit becomes "N"), and the build date, which differs by build.
std::string masked(std::string_view text) {
  // The build date goes first, up to the end of its line, because words in it such as a month name
  // would survive the number masking below. The key itself stays in the text, so the next search
  // starts one character later to get past it.
  std::string t(text);
  for (const char* key : {"Build date: ", "BuildDate: "}) {
    for (auto at = t.find(key); at != std::string::npos; at = t.find(key, at + 1)) {
      auto end = t.find('\n', at);
      t.replace(at + std::strlen(key), (end == std::string::npos ? t.size() : end) - at - std::strlen(key), "<date>");
    }
  }
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    if (std::isdigit(static_cast<unsigned char>(t[i]))) {
      auto digit = [&](std::size_t k) { return k < t.size() && std::isdigit(static_cast<unsigned char>(t[k])); };
      // A minus sign already copied belongs to the number that follows, so "-0.5" and "0.5" both
      // become "N". The same rule eats the dashes of a date: "2000-01-01" becomes "NNN", not
      // "N-N-N".
      if (!out.empty() && out.back() == '-') out.pop_back();
      while (digit(i) || (i < t.size() && t[i] == '.')) ++i;
      // The "e" counts as an exponent only when a digit follows, directly or after a sign. So
      // "1.5e-07" becomes a single "N", while in "3em" the letters stay.
      if (i < t.size() && t[i] == 'e' && (digit(i + 1) || ((t[i + 1] == '-' || t[i + 1] == '+') && digit(i + 2)))) {
        i += digit(i + 1) ? 1 : 2;
        while (digit(i)) ++i;
      }
      out += 'N';
    } else {
      out += t[i++];
    }
  }
  return out;
}

// Reduces a cell to what has to agree between the two programs. The whole cell must mask to one
// "N" to count as a number, so "12.5" and "-3e-4" are both "number", but "2000-01-01" masks to
// "NNN" and comes back as its own text. Such text must then match exactly, apart from white space
// around it.
std::string cell_kind(std::string_view c) {
  c = text::trim_white_space(c);
  if (c.empty()) return "blank";
  if (c == "---") return "---";
  const std::string m = masked(c);
  if (m == "N" || m == "inf" || m == "-inf" || m == "nan" || m == "-nan") return "number";
  return std::string(c);
}

// Changes only the first occurrence, and the searched text must match the file exactly, spaces
// included. If a fixture changes so that the text is gone, the assertion fails the test, so a
// fault that was never made can't pass as a match. The ASSERT macro needs a function returning
// void.
void replace_in(const fs::path& p, const std::string& from, const std::string& to) {
  std::string t = test::read_text(p);
  auto pos = t.find(from);
  ASSERT_NE(pos, std::string::npos) << from << " not in " << p;
  t.replace(pos, from.size(), to);
  test::write_text(p, t);
}
// Adds no line break of its own, so callers start their text with one; otherwise the new command
// could run on from the file's last line.
void append_to(const fs::path& p, const std::string& text) { test::write_text(p, test::read_text(p) + text); }

// One run of both programs. The change in make is applied to a fresh copy of the model for each
// program, never to the fixture itself. When args has more than two entries, run_program takes the
// third as the output folder, so keep the order stem, "-o", folder.
struct Case {
  std::string name;
  std::string model;  // fixture folder, "example" or "template:<id>"
  std::function<void(const fs::path&)> make;
  std::vector<std::string> args;  // "<stem>" stands for the model's stem
};

std::string salmon_weights() {
  // The count in this header must stay equal to the number of values the loop writes.
  std::string w = "\n:ObservationWeights HYDROGRAPH 1\n 1954-01-01  0:00:00   1  20819\n";
  // The first 365 weights are 0 and the rest 1. At one value per day from 1954-01-01, this leaves
  // out the whole of 1954 and ends on 2010-12-31: 57 years of 365 days plus 14 leap days make
  // 20819.
  for (int i = 0; i < 20819; ++i) w += i < 365 ? "0\n" : "1\n";
  return w + ":EndObservationWeights\n";
}

std::vector<Case> cases() {
  // The lambdas that use these names capture them by value, because the cases are returned and
  // their make functions run after these locals are gone.
  const std::string rvi = "Irondequoit.rvi", rvp = "Irondequoit.rvp", rvh = "Irondequoit.rvh";
  const std::vector<std::string> std_args = {"<stem>", "-o", "out"};
  auto none = [](const fs::path&) {};
  std::vector<Case> c = {
      {"Irondequoit", "Irondequoit", none, std_args},
      {"Salmon_GR4J", "Salmon_GR4J", none, std_args},
      {"Irondequoit metrics and periods", "Irondequoit",
       [=](const fs::path& d) {
         append_to(d / rvi,
                   "\r\n:EvaluationMetrics NASH_SUTCLIFFE RMSE PCT_BIAS\r\n"
                   ":EvaluationPeriod SPRING 2000-03-01 2000-06-01\r\n"
                   ":EvaluationPeriod LATE 2000-10-01 2001-01-01 IS_GREATER_THAN 0.5\r\n");
       },
       std_args},
      {"Salmon_GR4J weights and periods", "Salmon_GR4J",
       [](const fs::path& d) {
         append_to(d / "raven-gr4j-salmon.rvt", salmon_weights());
         replace_in(d / "raven-gr4j-salmon.rvi", ":EvaluationMetrics NASH_SUTCLIFFE RMSE",
                    ":EvaluationMetrics NASH_SUTCLIFFE RMSE KLING_GUPTA R2\n"
                    ":EvaluationPeriod CALIBRATION 1954-01-01 1985-12-31\n"
                    ":EvaluationPeriod LOW 1960-01-01 1990-12-31 IS_LESS_THAN 0.25\n");
       },
       std_args},
      {"Salmon_GR4J weights unlike the observations", "Salmon_GR4J",
       [](const fs::path& d) {
         // A block of two weights only, against the 20819 that salmon_weights() writes for the
         // same series.
         append_to(d / "raven-gr4j-salmon.rvt",
                   "\n:ObservationWeights HYDROGRAPH 1\n1954-01-01 00:00:00 1 2\n0 0\n"
                   ":EndObservationWeights\n");
       },
       std_args},
      {"example model", "example", none, std_args},
      {"template hbv_ec", "template:hbv_ec", none, std_args},
      {"template gr4j", "template:gr4j", none, std_args},
      {"template hmets", "template:hmets", none, std_args},
      // The recorded faults, made again on a copy of Irondequoit.
      {"F01_rvi_unknown_command", "Irondequoit", [=](auto& d) { append_to(d / rvi, "\n:NotARealCommand 1\n"); },
       std_args},
      {"F02_rvi_bad_enum", "Irondequoit", [=](auto& d) { replace_in(d / rvi, "ROUTE_NONE", "ROUTE_NOT_A_METHOD"); },
       std_args},
      {"F03_rvi_bad_date", "Irondequoit",
       [=](auto& d) { replace_in(d / rvi, "2000-01-01 00:00:00", "2000-13-45 00:00:00"); }, std_args},
      {"F04_rvi_missing_end_block", "Irondequoit",
       [=](auto& d) { replace_in(d / rvi, ":EndHydrologicProcesses", "#"); }, std_args},
      {"F05_rvi_bad_process_alg", "Irondequoit", [=](auto& d) { replace_in(d / rvi, "INF_GR4J", "INF_NOT_REAL"); },
       std_args},
      // A stray word before :SoilModel (no model yet) and after it.
      {"F06_rvi_garbage_line", "Irondequoit",
       [=](auto& d) { replace_in(d / rvi, ":SoilModel", "this line is garbage\r\n:SoilModel"); }, std_args},
      {"F06_rvi_garbage_line after the model", "Irondequoit",
       [=](auto& d) { append_to(d / rvi, "\nthis line is garbage\n"); }, std_args},
      {"F07_rvi_bad_number", "Irondequoit",
       [=](auto& d) { replace_in(d / rvi, ":Duration            366", ":Duration  x366"); }, std_args},
      {"F08_rvt_missing", "Irondequoit", [](auto& d) { fs::remove(d / "Irondequoit.rvt"); }, std_args},
      {"F09_rvt_redirect_target_missing", "Irondequoit", [](auto& d) { fs::remove(d / "IrondequoitGauge.rvt"); },
       std_args},
      {"F10_rvt_obs_missing", "Irondequoit", [](auto& d) { fs::remove(d / "IrondequoitObserved.rvt"); }, std_args},
      {"F11_rvp_missing_param_GR4J_X4", "Irondequoit",
       [=](auto& d) {
         // The column name and its value have to go together. With 2.09 removed as well, the
         // remaining 7.73 lines up with MELT_FACTOR, so the only fault left is the missing
         // GR4J_X4.
         replace_in(d / rvp, ":Parameters, GR4J_X4, MELT_FACTOR", ":Parameters, MELT_FACTOR");
         replace_in(d / rvp, "[DEFAULT],    2.09,        7.73", "[DEFAULT],    7.73");
       },
       std_args},
      {"F12_rvp_missing_file", "Irondequoit", [=](auto& d) { fs::remove(d / rvp); }, std_args},
      {"F13_rvh_missing_file", "Irondequoit", [=](auto& d) { fs::remove(d / rvh); }, std_args},
      {"F14_rvc_missing_file", "Irondequoit", [](auto& d) { fs::remove(d / "Irondequoit.rvc"); }, std_args},
      {"F15_rvp_bad_number", "Irondequoit", [=](auto& d) { replace_in(d / rvp, "19.7", "19.7q"); }, std_args},
      {"F16_rvh_bad_soilprofile", "Irondequoit", [=](auto& d) { replace_in(d / rvh, "DEFAULT_P", "NO_SUCH_PROFILE"); },
       std_args},
      {"F17_rvh_bad_basin_id", "Irondequoit",
       [=](auto& d) { replace_in(d / rvh, "-81.0,        1,", "-81.0,        7,"); }, std_args},
      {"F18_forcing_too_short", "Irondequoit",
       [=](auto& d) { replace_in(d / rvi, ":Duration            366", ":Duration 6000"); }, std_args},
      {"F19_rvi_wrong_stem", "Irondequoit", none, {"NoSuchModel", "-o", "out"}},
      {"F20_no_arguments", "Irondequoit", none, {}},
      {"F21_outdir_parent_missing", "Irondequoit", none, {"<stem>", "-o", "missing/out"}},
      {"F22_rvp_unknown_param", "Irondequoit", [=](auto& d) { replace_in(d / rvp, "MELT_FACTOR", "MELT_FACTORZ"); },
       std_args},
      {"F23_endpause_blocks_on_stdin", "Irondequoit", [=](auto& d) { append_to(d / rvi, "\n:EndPause\n"); }, std_args},
  };
  return c;
}

// Makes the case's model folder; returns the model's stem.
std::string make_model(const Case& c, const fs::path& dir) {
  // Tests for the prefix at position 0; the 9 below is its length, so "template:gr4j" gives the id
  // "gr4j".
  if (c.model.rfind("template:", 0) == 0) {
    templates::create_model_from_template(c.model.substr(9), dir, std::nullopt);
  } else {
    const fs::path from = c.model == "example" ? test::source_dir() / "resources/examples/simple_lumped_hbv/input"
                                               : test::fixtures_dir() / "raven/models" / c.model;
    fs::create_directories(dir);
    fs::copy(from, dir, fs::copy_options::recursive);
    // Copied files take over the permissions of their source. If the source tree is read-only, the
    // edits made by the case would fail without this.
    for (auto& e : fs::recursive_directory_iterator(dir))
      fs::permissions(e.path(), fs::perms::owner_write | fs::perms::owner_read, fs::perm_options::add);
    // The folder itself must be writable too, as cases delete files in it and the programs create
    // their output there.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  }
  // The change comes before the search for the stem, so the stem is that of the folder as the
  // program will see it. The first .rvi file found wins, and directory order is not specified, so
  // a model folder should hold just one.
  c.make(dir);
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".rvi") return e.path().stem().string();
  return "";
}

struct Outcome {
  platform::CaptureResult run;
  fs::path dir, out_dir;
};

// Builds a separate model copy for the one program and runs it inside that copy, so the relative
// "out" lands in dir/out. A literal first argument, as in F19, is passed on unchanged. With no
// arguments, as in F20, the model folder itself counts as the output folder.
Outcome run_program(const fs::path& program, const Case& c, const fs::path& dir) {
  const std::string stem = make_model(c, dir);
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(a == "<stem>" ? stem : a);
  platform::CaptureOptions opts;
  opts.cwd = dir;
  opts.timeout = std::chrono::seconds(120);
  Outcome o{platform::run_capture(program, args, opts), dir, args.size() > 2 ? dir / args[2] : dir};
  return o;
}

std::set<std::string> output_names(const Outcome& o) {
  std::set<std::string> names;
  std::error_code ec;
  // A run that fails early may leave no output folder. That gives an empty set instead of an
  // exception, and two such runs agree.
  if (!fs::is_directory(o.out_dir, ec)) return names;
  for (auto& e : fs::directory_iterator(o.out_dir)) {
    // Without -o the output goes to the model folder: only Raven's files count.
    if (o.out_dir == o.dir && e.path().filename() != "Raven_errors.txt") continue;
    names.insert(e.path().filename().string());
  }
  return names;
}

// Messages are compared in order, so the same messages in another sequence fail. Numbers inside
// them are masked first.
void expect_same_errors_file(const std::string& real, const std::string& standin) {
  auto messages = [](const std::string& text) {
    std::vector<std::string> out;
    for (auto& l : lines_of(masked(text)))
      if (l.rfind("ADVISORY", 0) != 0) out.push_back(l);
    return out;
  };
  EXPECT_EQ(messages(real), messages(standin));
}

void expect_same_csv_layout(const std::string& name, const std::string& real, const std::string& standin) {
  auto a = lines_of(real), b = lines_of(standin);
  ASSERT_FALSE(a.empty()) << name;
  ASSERT_FALSE(b.empty()) << name;
  EXPECT_EQ(a[0], b[0]) << name << " header";
  // The row counts must be equal before the loop, which uses the same index for both files. An
  // ASSERT here leaves only this helper, so the caller goes on to the next file.
  ASSERT_EQ(a.size(), b.size()) << name << " rows";
  const bool diagnostics = name.find("Diagnostics") != std::string::npos;
  int reported = 0;
  // Stops after five differences per file, so that one shifted column in a long series doesn't
  // flood the log.
  for (std::size_t i = 1; i < a.size() && reported < 5; ++i) {
    auto x = cells(a[i]), y = cells(b[i]);
    if (x.size() != y.size()) {
      ADD_FAILURE() << name << " line " << i << ": " << x.size() << " vs " << y.size() << " cells";
      ++reported;
      continue;
    }
    for (std::size_t k = 0; k < x.size(); ++k) {
      // The leading columns must match character for character, two in the diagnostics file and
      // three elsewhere. Later cells are compared by kind: "0.5" against "1.7" passes, an empty
      // cell against "0" fails.
      const bool exact = diagnostics ? k < 2 : k < 3;
      if (exact ? x[k] != y[k] : cell_kind(x[k]) != cell_kind(y[k])) {
        ADD_FAILURE() << name << " line " << i << " column " << k << ": real '" << x[k] << "', stand-in '" << y[k]
                      << "'";
        if (++reported >= 5) break;
      }
    }
  }
}

// Runs all cases in one test, each program in its own folder. The EXPECT checks let the remaining
// cases run after a difference, but a program that doesn't start or times out ends the whole test,
// since its exit code and output would mean nothing.
TEST(StandinVsRealRaven, SameFilesHeadersAndLayouts) {
  QM_NEEDS_REAL_RAVEN();
  test::TempDir tmp;
  int index = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Folders are numbered because case names contain spaces and are meant for the trace message
    // only.
    const std::string slot = "case" + std::to_string(index++);
    Outcome real = run_program(test::real_raven(), c, tmp / slot / "real");
    Outcome standin = run_program(test::raven_standin::program(), c, tmp / slot / "standin");
    ASSERT_TRUE(real.run.started() && standin.run.started());
    ASSERT_FALSE(real.run.timed_out || standin.run.timed_out);
    EXPECT_EQ(real.run.exit_code, standin.run.exit_code);
    // Not masked, so a message that contained the run folder's path would differ between "real"
    // and "standin".
    EXPECT_EQ(real.run.err, standin.run.err);
    EXPECT_EQ(lines_of(masked(real.run.out)), lines_of(masked(standin.run.out)));

    const auto names = output_names(real);
    EXPECT_EQ(names, output_names(standin));
    for (const auto& name : names) {
      if (!fs::exists(standin.out_dir / name)) continue;
      const std::string a = test::read_text(real.out_dir / name), b = test::read_text(standin.out_dir / name);
      if (name == "Raven_errors.txt")
        expect_same_errors_file(a, b);
      else if (name.ends_with(".csv"))
        expect_same_csv_layout(name, a, b);
      else
        EXPECT_EQ(masked(a), masked(b)) << name;
    }
  }
}

}  // namespace
}  // namespace qm::standin_vs_real_test
