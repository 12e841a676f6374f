// Flows a modeller downloads, imported through the wizard's API into
// Irondequoit and run with the real Raven 4.12: the written .rvt holds the
// file's days in m3/s (a hand conversion beside each case), the blanks where
// the file has gaps, and the run's pair scores as Raven's own diagnostics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "real_raven_support.hpp"

namespace qm {
namespace imported_flows_real {
namespace {

namespace fs = std::filesystem;
using namespace test::real;

// 1 ft3 = 0.3048^3 m3.
constexpr double k_cfs = 0.028316846592;
constexpr double k_blank = -1.2345;

std::string upload_form(const std::string& file_name, const std::string& bytes, const std::string& subbasin) {
  std::string b = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
                  "\"\r\nContent-Type: text/csv\r\n\r\n" + bytes + "\r\n";
  if (!subbasin.empty())
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"subbasin_id\"\r\n\r\n" + subbasin + "\r\n";
  return b + "--XyZ--\r\n";
}

test::HttpResponse import_file(const std::string& project, const std::string& name, const std::string& bytes,
                               const std::string& subbasin = {}) {
  test::HttpRequestOptions o;
  o.content_type = "multipart/form-data; boundary=XyZ";
  return api().request("POST", "/api/data/" + project + "/prepare-raven-input", upload_form(name, bytes, subbasin), o);
}

double metric(const Json& pair, const std::string& name) {
  for (const auto& m : pair["metrics"])
    if (m["name"] == name && m["value"].is_number()) return m["value"].get<double>();
  return NAN;
}

// The start line and the values of a written observation .rvt.
struct Observation {
  std::string header, start;
  std::vector<double> values;
};
Observation read_observation(const std::string& text) {
  Observation o;
  auto lines = text::split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string l(text::trim_white_space(lines[i]));
    if (i == 0)
      o.header = l;
    else if (i == 1)
      o.start = l;
    else if (!l.empty() && l[0] != ':')
      o.values.push_back(std::stod(l));
  }
  return o;
}

std::string fixed(double v, int digits) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string date_of(int day, char sep) {
  // Day 0 is 2000-01-01; 2000 is a leap year.
  static const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = 2000, m = 0, d = day;
  while (d >= (y == 2000 ? lengths[m] : (m == 1 ? 28 : lengths[m]))) {
    d -= y == 2000 ? lengths[m] : (m == 1 ? 28 : lengths[m]);
    if (++m == 12) m = 0, ++y;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%c%02d%c%02d", y, sep, m + 1, sep, d + 1);
  return buf;
}

// Irondequoit's own flows of 2000 (and 1 January 2001), m3/s.
std::vector<double> irondequoit_flows(const fs::path& dir) {
  std::vector<double> out;
  const std::string text = test::read_text(dir / "IrondequoitObserved.rvt");
  for (auto line : text::split_lines(text)) {
    const std::string l(text::trim_white_space(line));
    char* end = nullptr;
    const double v = std::strtod(l.c_str(), &end);
    if (!l.empty() && end == l.c_str() + l.size()) out.push_back(v);
    if (out.size() == 367) break;
  }
  return out;
}

// Days the downloads leave without a value (the first day has one, so the
// written series starts on 1 January).
bool is_gap(int day) { return day == 4 || day == 5 || day == 40 || day == 200 || day == 366; }

std::string utf16be(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, '\0') + c;
  return out;
}

struct Shape {
  std::string name, file;
  // The upload's bytes from the flows (m3/s); `want` gets each day's value
  // in m3/s as the file's own text gives it, converted by hand.
  std::function<std::string(const std::vector<double>&, std::vector<double>& want)> make;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"a USGS daily-values .rdb in cfs beside the gage height, gaps coded in the value's place",
       "usgs_dv_04232050.rdb",
       [](const std::vector<double>& flows, std::vector<double>& want) {
         std::string t =
             "# U.S. Geological Survey\n# Data provided for site 04232050\n"
             "#            TS   parameter     statistic     Description\n"
             "#        158466       00060     00003     Discharge, cubic feet per second (Mean)\n"
             "#        158467       00065     00003     Gage height, feet (Mean)\n#\n"
             "agency_cd\tsite_no\tdatetime\t158466_00060_00003\t158466_00060_00003_cd\t158467_00065_00003\t"
             "158467_00065_00003_cd\n5s\t15s\t20d\t14n\t10s\t14n\t10s\n";
         const char* const codes[] = {"Ice", "Eqp", "***"};
         for (int d = 0; d < static_cast<int>(flows.size()); ++d) {
           const std::string cfs = fixed(flows[d] / k_cfs, 1);
           t += "USGS\t04232050\t" + date_of(d, '-') + "\t" +
                (is_gap(d) ? std::string(codes[d % 3]) + "\t" : cfs + "\tA") + "\t" + fixed(2 + flows[d] / 10, 2) +
                "\tA\n";
           want.push_back(is_gap(d) ? k_blank : std::stod(cfs) * k_cfs);
         }
         return t;
       }},
      {"a CAMELS streamflow file, cfs with -999 days", "04232050_streamflow_qc.txt",
       [](const std::vector<double>& flows, std::vector<double>& want) {
         std::string t;
         for (int d = 0; d < static_cast<int>(flows.size()); ++d) {
           const std::string day = date_of(d, ' ');
           const std::string cfs = is_gap(d) ? "-999.00" : fixed(flows[d] / k_cfs, 2);
           t += "04232050 " + day + "   " + cfs + (is_gap(d) ? " M" : " A") + "\n";
           want.push_back(is_gap(d) ? k_blank : std::stod(cfs) * k_cfs);
         }
         return t;
       }},
      {"a GRDC daily file in m3/s, -999.000 declared missing", "grdc_4232050_Q_Day.Cmd.txt",
       [](const std::vector<double>& flows, std::vector<double>& want) {
         std::string t =
             "# Title:                 GRDC STATION DATA FILE\n# Format:                DOS-ASCII\n"
             "# Field delimiter:       ;\n# missing values are indicated by -999.000\n#\n"
             "# GRDC-No.:              4232050\n# River:                 IRONDEQUOIT CREEK\n"
             "# Unit of measure:                  m\xB3/s\n# DATA\nYYYY-MM-DD;hh:mm; Value\n";
         for (int d = 0; d < static_cast<int>(flows.size()); ++d) {
           const std::string v = is_gap(d) ? "-999.000" : fixed(flows[d], 3);
           t += date_of(d, '-') + ";--:--;   " + v + "\n";
           want.push_back(is_gap(d) ? k_blank : std::stod(v));
         }
         return t;
       }},
      {"a Water Survey export: two marks, a title line, levels after the flows", "Daily__Dec-20-2026.csv",
       [](const std::vector<double>& flows, std::vector<double>& want) {
         std::string t =
             "\xEF\xBB\xBF\xEF\xBB\xBF"
             "Daily Discharge (m3/s) (PARAM = 1) and Daily Water Level (m) (PARAM = 2)\n ID,PARAM,Date,Value,SYM\n";
         for (int d = 0; d < static_cast<int>(flows.size()); ++d) {
           const std::string v = is_gap(d) ? "" : fixed(flows[d], 3);
           t += "02HC999,1," + date_of(d, '/') + "," + v + (d % 50 == 7 ? ",B" : ",") + "\n";
           want.push_back(is_gap(d) ? k_blank : std::stod(v));
         }
         for (int d = 0; d < 30; ++d) t += "02HC999,2," + date_of(d, '/') + ",1.5" + std::to_string(d % 10) + ",\n";
         return t;
       }},
      {"UTF-16BE without a mark, a title row, Discharge (cfs)", "flow_utf16be.csv",
       [](const std::vector<double>& flows, std::vector<double>& want) {
         std::string t = "Irondequoit Creek at Blossom Road\r\nDate,Discharge (cfs)\r\n";
         for (int d = 0; d < static_cast<int>(flows.size()); ++d) {
           const std::string cfs = fixed(flows[d] / k_cfs, 0);
           t += date_of(d, '-') + "," + (is_gap(d) ? "" : cfs) + "\r\n";
           want.push_back(is_gap(d) ? k_blank : std::stod(cfs) * k_cfs);
         }
         return utf16be(t);
       }},
  };
  return all;
}

// Runs the project to its end with Raven: Raven's diagnostics rows and our
// metrics answer, each with one entry a gauge.
void run_and_score(const std::string& project, std::size_t gauges, std::vector<DiagnosticsRow>& rows, Json& metrics) {
  const Json run = run_to_end(project);
  ASSERT_EQ(run.value("status", ""), "completed") << run.dump().substr(0, 800);
  const auto file = file_ending(output_dir(project), "Diagnostics.csv");
  ASSERT_TRUE(file) << "Raven scored no gauge";
  rows = diagnostics_rows(*file);
  ASSERT_EQ(rows.size(), gauges) << test::read_text(*file);
  metrics = api().get("/api/results/" + project + "/metrics").json();
  ASSERT_EQ(metrics["pair_metrics"].size(), gauges) << metrics.dump().substr(0, 800);
}

// The model with its own observations taken out (or kept, for the second
// series), scored by NSE and KGE.
fs::path irondequoit(const std::string& name, bool keep_own) {
  const fs::path dir = copy_model("Irondequoit", name);
  if (!keep_own) edit_file(dir / "Irondequoit.rvt", ":RedirectToFile IrondequoitObserved.rvt", "");
  test::write_text(dir / "Irondequoit.rvi",
                   test::read_text(dir / "Irondequoit.rvi") + "\n:EvaluationMetrics NASH_SUTCLIFFE RMSE KLING_GUPTA\n");
  return dir;
}

// The model's folder opened as a project, and the GRDC export of its own
// flows imported into it: the project's id and the import's answer.
std::pair<std::string, test::HttpResponse> open_and_import_grdc(const fs::path& dir) {
  const Shape& grdc = shapes()[2];
  std::vector<double> want;
  const std::string bytes = grdc.make(irondequoit_flows(dir), want);
  const std::string project = open_folder(dir);
  return {project, import_file(project, grdc.file, bytes)};
}

TEST(ImportedFlowsWithRealRaven, EachDownloadIsWrittenLinkedAndScoredAsRaven) {
  QM_NEEDS_REAL_RAVEN();
  int k = 0;
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const fs::path dir = irondequoit("imported-flows-" + std::to_string(k++), false);
    std::vector<double> want;
    const std::string bytes = shape.make(irondequoit_flows(dir), want);
    ASSERT_EQ(want.size(), 367u);
    const std::string project = open_folder(dir);
    auto r = import_file(project, shape.file, bytes);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json answer = r.json();
    ASSERT_TRUE(answer["success"].get<bool>()) << r.body;
    EXPECT_TRUE(answer["linked"].get<bool>()) << r.body;
    EXPECT_EQ(answer["message"], "Wrote observed_hydrograph_1.rvt and linked it from Irondequoit.rvt.") << r.body;

    // The file as Raven reads :ObservationData: type, subbasin, units; the
    // first day at midnight, a daily step and the count of the days; one
    // value a day, Raven's blank for a gap. The last day is a gap, so the
    // series ends on 31 December.
    const Observation o = read_observation(test::read_text(dir / "observed_hydrograph_1.rvt"));
    EXPECT_EQ(o.header, ":ObservationData HYDROGRAPH 1 m3/s");
    EXPECT_EQ(o.start, "2000-01-01 00:00:00 1.0 366");
    ASSERT_EQ(o.values.size(), 366u);
    for (std::size_t d = 0; d < o.values.size(); ++d)
      EXPECT_NEAR(o.values[d], want[d], std::fabs(want[d]) * 1e-9) << "day " << d;

    std::vector<DiagnosticsRow> rows;
    Json metrics;
    ASSERT_NO_FATAL_FAILURE(run_and_score(project, 1, rows, metrics));
    EXPECT_EQ(rows[0].series, "HYDROGRAPH_ALL[1]");
    EXPECT_EQ(fs::path(rows[0].file).filename(), "observed_hydrograph_1.rvt");

    // Raven pairs each day's observation with the flow of the step that
    // day is: 1 January to 31 December, the gaps left out.
    std::size_t pairs = 0;
    for (int d = 0; d <= 365; ++d) pairs += is_gap(d) ? 0 : 1;
    const Json& pair = metrics["pair_metrics"][0];
    EXPECT_EQ(pair["subbasin_id"], "1");
    EXPECT_EQ(pair["aligned_count"], pairs);
    EXPECT_EQ(pair["observed_label"], "Irondequoit (observed) [m3/s]");
    expect_raven_value(metric(pair, "NSE"), rows[0].values.at("DIAG_NASH_SUTCLIFFE"), "NSE");
    expect_raven_value(metric(pair, "RMSE"), rows[0].values.at("DIAG_RMSE"), "RMSE");
    expect_raven_value(metric(pair, "KGE"), rows[0].values.at("DIAG_KLING_GUPTA"), "KGE");
  }
}

// Flows imported for the outlet, which the model already observes: the
// answer names the file that holds the first series, and the run scores
// both, each as Raven does in its diagnostics row of that file.
TEST(ImportedFlowsWithRealRaven, ASecondSeriesOfAnObservedSubbasinIsToldAndScoredBeside) {
  QM_NEEDS_REAL_RAVEN();
  const fs::path dir = irondequoit("imported-second-series", true);
  const auto [project, r] = open_and_import_grdc(dir);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json answer = r.json();
  EXPECT_TRUE(answer["linked"].get<bool>()) << r.body;
  const auto& warnings = answer["warnings"];
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "Subbasin 1 already has HYDROGRAPH observations in IrondequoitObserved.rvt."),
            warnings.end())
      << r.body;

  std::vector<DiagnosticsRow> rows;
  Json metrics;
  ASSERT_NO_FATAL_FAILURE(run_and_score(project, 2, rows, metrics));
  // The model's own series has every day; the import misses four of 2000.
  const std::vector<std::pair<std::string, std::size_t>> series = {{"IrondequoitObserved.rvt", 366},
                                                                   {"observed_hydrograph_1.rvt", 362}};
  for (std::size_t i = 0; i < series.size(); ++i) {
    SCOPED_TRACE(series[i].first);
    EXPECT_EQ(rows[i].series, "HYDROGRAPH_ALL[1]");
    EXPECT_EQ(fs::path(rows[i].file).filename(), series[i].first);
    const Json& pair = metrics["pair_metrics"][i];
    EXPECT_EQ(pair["subbasin_id"], "1");
    // Raven names both observed columns alike; the second is told apart.
    EXPECT_EQ(pair["observed_label"], i == 0 ? "Irondequoit (observed) [m3/s]" : "Irondequoit (observed #2) [m3/s]");
    EXPECT_EQ(pair["aligned_count"], series[i].second);
    expect_raven_value(metric(pair, "NSE"), rows[i].values.at("DIAG_NASH_SUTCLIFFE"), "NSE");
    expect_raven_value(metric(pair, "KGE"), rows[i].values.at("DIAG_KLING_GUPTA"), "KGE");
  }
  // The two series differ, so that a score of the wrong one shows.
  EXPECT_GT(std::fabs(rows[0].values.at("DIAG_NASH_SUTCLIFFE") - rows[1].values.at("DIAG_NASH_SUTCLIFFE")), 1e-3);
  // The summary's line of each series: the second's gauge is told apart.
  const auto report = api().request("POST", "/api/reporting/" + project + "/text");
  ASSERT_EQ(report.status, 200) << report.body;
  const std::string content = report.json()["content"];
  EXPECT_NE(content.find("\n  Irondequoit (subbasin 1): NSE "), std::string::npos) << content;
  EXPECT_NE(content.find("\n  Irondequoit #2 (subbasin 1): NSE "), std::string::npos) << content;
}

// Irondequoit split in three gauged subbasins (West 1 and East 2 drain to
// Outlet 3), observed nowhere: a Water Survey export imported for East and
// a CAMELS file for Outlet are each written for the subbasin chosen, and
// the run scores each as Raven scores that subbasin.
TEST(ImportedFlowsWithRealRaven, FlowsAreLinkedToTheSubbasinChosen) {
  QM_NEEDS_REAL_RAVEN();
  const fs::path dir = irondequoit("imported-for-subbasins", false);
  const fs::path shape = test::source_dir() / "tests" / "data" / "shapes" / "three-weighted-gauges";
  fs::copy_file(shape / "Irondequoit.rvh", dir / "Irondequoit.rvh", fs::copy_options::overwrite_existing);
  test::write_text(dir / "Irondequoit.rvp", test::read_text(dir / "Irondequoit.rvp") + "\r\n:AvgAnnualRunoff 300\r\n");
  const std::vector<double> flows = irondequoit_flows(dir);
  struct Import {
    const Shape& shape;
    std::string subbasin, name;
    double scale;
  };
  const std::vector<Import> imports = {{shapes()[3], "2", "East", 0.3}, {shapes()[1], "3", "Outlet", 1.6}};
  const std::string project = open_folder(dir);
  for (const auto& i : imports) {
    SCOPED_TRACE(i.name);
    std::vector<double> scaled = flows, want;
    for (double& f : scaled) f *= i.scale;
    auto r = import_file(project, i.shape.file, i.shape.make(scaled, want), i.subbasin);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string file = "observed_hydrograph_" + i.subbasin + ".rvt";
    EXPECT_EQ(r.json()["message"], "Wrote " + file + " and linked it from Irondequoit.rvt.") << r.body;
    const Observation o = read_observation(test::read_text(dir / file));
    EXPECT_EQ(o.header, ":ObservationData HYDROGRAPH " + i.subbasin + " m3/s");
    ASSERT_EQ(o.values.size(), 366u);
    for (std::size_t d = 0; d < o.values.size(); ++d)
      EXPECT_NEAR(o.values[d], want[d], std::fabs(want[d]) * 1e-9) << "day " << d;
  }
  // A subbasin the model does not have is refused, and nothing is written.
  std::vector<double> unused;
  auto refused = import_file(project, shapes()[2].file, shapes()[2].make(flows, unused), "4");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.json()["detail"], "Subbasin 4 is not in Irondequoit.rvh.");
  EXPECT_FALSE(fs::exists(dir / "observed_hydrograph_4.rvt"));

  std::vector<DiagnosticsRow> rows;
  Json metrics;
  ASSERT_NO_FATAL_FAILURE(run_and_score(project, 2, rows, metrics));
  for (const auto& i : imports) {
    SCOPED_TRACE(i.name);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const DiagnosticsRow& d) {
      return d.series == "HYDROGRAPH_ALL[" + i.subbasin + "]";
    });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(fs::path(row->file).filename(), "observed_hydrograph_" + i.subbasin + ".rvt");
    const Json* pair = nullptr;
    for (const auto& p : metrics["pair_metrics"])
      if (p["subbasin_id"] == i.subbasin) pair = &p;
    ASSERT_NE(pair, nullptr) << metrics.dump().substr(0, 800);
    EXPECT_EQ((*pair)["observed_label"], i.name + " (observed) [m3/s]");
    EXPECT_EQ((*pair)["simulated_column"], i.name + " [m3/s]");
    EXPECT_EQ((*pair)["aligned_count"], 362);
    expect_raven_value(metric(*pair, "NSE"), row->values.at("DIAG_NASH_SUTCLIFFE"), "NSE");
    expect_raven_value(metric(*pair, "KGE"), row->values.at("DIAG_KLING_GUPTA"), "KGE");
  }
}

// Daily flows imported into the model run on an hourly step: Raven holds
// each day's observation over its 24 steps and scores them so, and so do we.
TEST(ImportedFlowsWithRealRaven, DailyFlowsInAnHourlyModelScoreAsRaven) {
  QM_NEEDS_REAL_RAVEN();
  const fs::path dir = irondequoit("imported-into-hourly", false);
  edit_file(dir / "Irondequoit.rvi", ":TimeStep            1.0", ":TimeStep 01:00:00");
  const auto [project, r] = open_and_import_grdc(dir);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json()["linked"].get<bool>()) << r.body;
  EXPECT_TRUE(test::read_text(dir / "observed_hydrograph_1.rvt")
                  .starts_with(":ObservationData HYDROGRAPH 1 m3/s\n  2000-01-01 00:00:00 1.0 366\n"));
  std::vector<DiagnosticsRow> rows;
  Json metrics;
  ASSERT_NO_FATAL_FAILURE(run_and_score(project, 1, rows, metrics));
  const Json& pair = metrics["pair_metrics"][0];
  EXPECT_EQ(pair["aligned_count"], 362 * 24);
  expect_raven_value(metric(pair, "NSE"), rows[0].values.at("DIAG_NASH_SUTCLIFFE"), "NSE");
  expect_raven_value(metric(pair, "RMSE"), rows[0].values.at("DIAG_RMSE"), "RMSE");
  expect_raven_value(metric(pair, "KGE"), rows[0].values.at("DIAG_KLING_GUPTA"), "KGE");
}

}  // namespace
}  // namespace imported_flows_real
}  // namespace qm
