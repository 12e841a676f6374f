// The report model's pure parts: number text, chart thinning and colours,
// chart colours of a request, table rows, the document's JSON and Markdown.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "services/reporting.hpp"
#include "services/reporting/encoding.hpp"
#include "services/reporting/internal.hpp"
#include "util/downsample.hpp"

using namespace qm;
using namespace qm::reporting;

namespace {

// Feeds hand-built inputs to the reporting functions and compares the exact text, indices, colours
// and rows that come back, so a change of one character or one index fails a test. No test reads a
// file or depends on another. The two helpers here serve the thinning test: a series whose value
// equals its index makes the first point of a bucket its minimum and the last its maximum, so
// expected indices can be worked out by hand. A long dash is the common text for a number that is
// absent or not finite, whichever table it lands in.
std::vector<std::optional<double>> rising(std::size_t n) {
  std::vector<std::optional<double>> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<double>(i));
  return v;
}

// Collects addresses of the caller's series, so the loop must bind by reference: a copy per turn
// would leave dangling pointers. The result holds only indices and outlives them.
std::vector<std::size_t> thin(std::size_t n, const std::vector<std::vector<std::optional<double>>>& series,
                              std::size_t budget = k_chart_max_points) {
  std::vector<const std::vector<std::optional<double>>*> ptrs;
  for (const auto& s : series) ptrs.push_back(&s);
  return downsample_minmax_indices(n, ptrs, budget);
}

}  // namespace

// The form is chosen from the unrounded magnitude: three decimals from 0.001 up to 100, one
// decimal up to 100000, an exponent outside that, with zero kept plain. Hence 99.9996 reads
// 100.000 while 100 reads 100.0. 0.0625 is an exact tie and goes to the even digit, 0.062;
// 999999.6 rounds its mantissa up to 10, which carries into the exponent as 1.000e6.
TEST(ReportNumbers, FormatNumberCases) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {std::nan(""), "\u2014"},
      {inf, "\u2014"},
      {-inf, "\u2014"},
      {0.0, "0.000"},
      {-0.0, "-0.000"},
      {0.001, "0.001"},
      {0.000999, "9.990e-4"},
      {0.00042, "4.200e-4"},
      {0.5, "0.500"},
      {12.34567, "12.346"},
      {0.0625, "0.062"},
      {99.9996, "100.000"},
      {100, "100.0"},
      {-100, "-100.0"},
      {1234.56, "1234.6"},
      {99999.94, "99999.9"},
      {100000, "1.000e5"},
      {-100000, "-1.000e5"},
      {123456, "1.235e5"},
      {-2500000, "-2.500e6"},
      {999999.6, "1.000e6"},
      {1e-300, "1.000e-300"},
      {std::numeric_limits<double>::max(), "1.798e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.value;
}

TEST(ReportFigures, DownsampleMinmaxIndices) {
  // Short series are not thinned.
  auto all = thin(600, {rising(600)});
  // The default budget leaves 600 points whole and thins 601. The size is asserted first because
  // back() on an empty list is undefined.
  ASSERT_EQ(all.size(), 600u);
  EXPECT_EQ(all.back(), 599u);

  // 601 rising points: 200 buckets allowed, size 4, 151 walked.
  auto idx = thin(601, {rising(601)});
  // 150 full buckets give two indices each and the last bucket holds index 600 alone: 300 + 1.
  ASSERT_EQ(idx.size(), 301u);
  EXPECT_EQ((std::vector<std::size_t>(idx.begin(), idx.begin() + 6)), (std::vector<std::size_t>{0, 3, 4, 7, 8, 11}));
  EXPECT_EQ((std::vector<std::size_t>(idx.end() - 3, idx.end())), (std::vector<std::size_t>{596, 599, 600}));

  // 1,000 rising points: 200 buckets of 5, first and last of each.
  idx = thin(1000, {rising(1000)});
  // Index 999 is already the maximum of the last bucket, so keeping the end point adds no
  // duplicate: 200 x 2.
  ASSERT_EQ(idx.size(), 400u);
  EXPECT_EQ(idx[1], 4u);
  EXPECT_EQ(idx.back(), 999u);

  // Extremes: the earliest of equal values; NaN and infinities never chosen;
  // a bucket without finite values gives its first index alone.
  std::vector<std::optional<double>> odd(20, 1.0);
  // Both odd values sit in the first bucket, 0 to 4. The rest of it is 1.0, so index 0 is minimum
  // and maximum at once and appears a single time.
  odd[2] = std::nan("");
  odd[3] = std::numeric_limits<double>::infinity();
  odd[7] = 0.5;  // minimum of the second bucket
  odd[8] = 0.5;
  // Empties the third bucket, 10 to 14, entirely.
  for (std::size_t i = 10; i < 15; ++i) odd[i] = std::nullopt;
  odd[16] = 9.0;
  // A budget of 12 for one series allows four buckets of 5. They give 0; 5 and 7; 10; 15 and 16.
  // Index 19 is no extreme but is kept as the last point, so the curve reaches its end.
  EXPECT_EQ(thin(20, {odd}, 12), (std::vector<std::size_t>{0, 5, 7, 10, 15, 16, 19}));

  // A shorter series is read only as far as it goes; the budget counts it.
  std::vector<std::optional<double>> shorter = {5.0, 1.0};
  idx = thin(1000, {rising(1000), shorter});
  EXPECT_EQ(idx.front(), 0u);
  EXPECT_EQ(idx.back(), 999u);
  // Two series cost up to five indices a bucket, the first plus a minimum and a maximum for each,
  // so 600 / 5 = 120 buckets; the 1 is the end point.
  EXPECT_LE(idx.size(), 120u * 5 + 1);
  EXPECT_TRUE(std::is_sorted(idx.begin(), idx.end()));
}

TEST(ReportFigures, ReportChartRefusalsSeriesAndColours) {
  auto labels = [](std::size_t n) {
    std::vector<std::string> l;
    for (std::size_t i = 0; i < n; ++i) l.push_back(std::to_string(i));
    return l;
  };
  // Refused for want of any series; the next call is refused because one label cannot span an
  // axis.
  EXPECT_FALSE(report_chart("t", "x", "y", labels(5), {}));
  EXPECT_FALSE(report_chart("t", "x", "y", labels(1), {{"a", {1.0, 2.0}}}));
  // Values of different series do not add up: each has just one here, though the chart holds two.
  EXPECT_FALSE(report_chart("t", "x", "y", labels(3),
                            {{"a", {1.0, std::nullopt, std::nullopt}}, {"b", {std::nullopt, 2.0, std::nullopt}}}));

  std::vector<ChartSeries> seven;
  // The capitals check that the observed series is recognised whatever its case.
  for (int i = 0; i < 7; ++i) seven.push_back({i == 1 ? "Gauge OBSERVED" : "S" + std::to_string(i), {1.0, 2.0, 3.0}});
  auto chart = report_chart("t", "x", "y", labels(3), seven);
  ASSERT_TRUE(chart);
  // Only the first five of the seven series are kept.
  ASSERT_EQ(chart->series.size(), 5u);
  const auto& p = default_series_palette();
  // An observed series does not use up a palette entry, so S2 takes p[1] rather than p[2].
  EXPECT_EQ(chart->colors, (std::vector<Rgb>{p[0], k_observed_series_color, p[1], p[2], p[3]}));

  // A series shorter than the labels gets gaps past its end.
  chart = report_chart("t", "x", "y", labels(3), {{"long", {1.0, 2.0, 3.0}}, {"obs", {4.0}}});
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->series[1].values, (std::vector<std::optional<double>>{4.0, std::nullopt, std::nullopt}));

  // "Obs." is not the word.
  EXPECT_EQ(assign_series_colors({{"Obs.", {}}, {"Observed flow", {}}}, {{1, 2, 3}}),
            (std::vector<Rgb>{{1, 2, 3}, k_observed_series_color}));
}

// Blanks and leading # signs are dropped, then exactly six hex digits of either case must remain.
// The three accented letters take six bytes in UTF-8, so a length check alone would let them
// through.
TEST(ReportRequests, ParseHexColor) {
  const struct {
    const char* text;
    std::optional<Rgb> color;
  } cases[] = {
      {"#2A78D6", Rgb{42, 120, 214}},
      {"2a78d6", Rgb{42, 120, 214}},
      {"  ##2A78D6 ", Rgb{42, 120, 214}},
      {"#12345", std::nullopt},
      {"1234567", std::nullopt},
      {"#ggg000", std::nullopt},
      {"bad", std::nullopt},
      {"#\u00E9\u00E9\u00E9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.color) << c.text;
}

TEST(ReportTables, MetricValuesAndIssueRows) {
  // LOG_NSE stands before NSE on purpose: a search that took the first name containing NSE would
  // answer 0.100.
  Json metrics = json::parse(R"([{"name":"LOG_NSE","value":0.1},{"name":"NSE","value":0.5},
                                 {"name":"R\u00B2","value":0.25},{"name":"pbias","value":-3},{"name":"KGE","value":null}])");
  EXPECT_EQ(metric_value_text(metrics, "NSE"), "0.500");
  EXPECT_EQ(metric_value_text(metrics, "R2"), "0.250");
  EXPECT_EQ(metric_value_text(metrics, "PBIAS"), "-3.000");
  EXPECT_EQ(metric_value_text(metrics, "KGE"), "\u2014");
  // With no exact name in the list, a name that contains the wanted one is accepted.
  EXPECT_EQ(metric_value_text(json::parse(R"([{"name":"Log NSE","value":0.1}])"), "NSE"), "0.100");
  EXPECT_EQ(metric_value_text(Json::object(), "NSE"), "\u2014");

  const std::vector<results::RavenMessage> entries = {{"warning", "WARNING : A"}, {"advisory", "B"},
                                                      {"error", "Raven: C"},      {"Error", "ERROR 12: D"},
                                                      {"error", "  :  E "},       {"", "F"}};
  std::vector<const results::RavenMessage*> list;
  // The list points into entries, which must stay unchanged while the list is in use; sorting
  // moves only the pointers.
  for (const auto& e : entries) list.push_back(&e);
  order_issues_by_severity(list);
  // Severity is matched in lower case only, so "Error" ranks after advisory with the unknown
  // levels, which keep their order. A level word is cut from the message only when a colon follows
  // it: "WARNING : A" becomes A, while "ERROR 12: D" stays whole.
  EXPECT_EQ(issue_rows(list), (std::vector<Row>{{"Error", "Raven: C"},
                                                {"Error", "E"},
                                                {"Warning", "A"},
                                                {"Advisory", "B"},
                                                {"Error", "ERROR 12: D"},
                                                {"", "F"}}));
}

TEST(ReportTables, SensitivityRanking) {
  // The 7 is no name, so positions count only a, b and c: c takes the third value, 2.0, although
  // it is fourth in the array.
  Json results = json::parse(R"({"parameter_names":["a","b",7,"c"],"indices":{"mu_star":[0.5,null,2.0]}})");
  Json rankings = json::parse(R"({"b":2,"a":1,"c":2,"d":1.5})");
  std::vector<RankedEntry> ranked;
  // Each entry keeps a pointer to its value inside rankings, so rankings must outlive ranked. The
  // 1.5 of d is not a whole rank and becomes the largest 64-bit integer, which sorts it last.
  for (auto it = rankings.begin(); it != rankings.end(); ++it)
    ranked.push_back({it.key(), &it.value(), ranking_rank(it.value())});
  order_by_rank(ranked);
  EXPECT_EQ(
      sensitivity_rows(ranked, {"a", "b", "c"}, results, "mu_star"),
      (std::vector<Row>{
          {"1", "a", "0.500"}, {"2", "b", "\u2014"}, {"2", "c", "2.000"}, {"9223372036854775807", "d", "\u2014"}}));
}

TEST(ReportDocumentForms, JsonAndMarkdown) {
  ReportDocument doc;
  doc.title = "Rivi\u00E8re (Nord) & <Sud> \"x\" \\ \u2014 \u03BC \u2026 \u20AC";
  doc.sections.push_back({"overview", "A | B", {}});
  // This reference is valid only until another section is added, since growing the vector may move
  // its elements; all blocks are therefore pushed first.
  auto& blocks = doc.sections.back().blocks;
  blocks.push_back(TextBlock{"*kept* | as is"});
  blocks.push_back(NoteBlock{"two\nlines\x01"});
  blocks.push_back(FactsBlock{{{"Model", "Lumped"}}});
  blocks.push_back(FactsBlock{});
  // One row is shorter than the header and one longer: rows are neither filled up nor cut.
  blocks.push_back(TableBlock{{"a|b", "c"}, {{"1|2"}, {"3", "4", "5"}}});
  blocks.push_back(TableBlock{});
  ReportChart chart{
      "Hydrograph",          "Date", "Flow", {"d1", "d2"}, {{"Obs", {1.0, std::nullopt}}, {"Sim", {std::nan(""), 2.0}}},
      {{1, 2, 3}, {4, 5, 6}}};
  blocks.push_back(ChartBlock{chart});
  // The block already pushed has its own copy, so it still names Obs and Sim in the expected text.
  chart.series.clear();
  blocks.push_back(ChartBlock{chart});
  doc.sections.push_back({"warnings", "Empty", {}});

  EXPECT_EQ(
      render_markdown(doc),
      // Only what HTML would act on becomes a character reference: a <script>
      // in a name stays text in every Markdown viewer, "&" and "<=" stay as written.
      "# Rivi\u00E8re (Nord) & &lt;Sud> \"x\" \\ \u2014 \u03BC \u2026 \u20AC\n\n"
      "## A | B\n\n"
      "*kept* | as is\n\n"
      "> two\nlines\x01\n\n"
      "- **Model:** Lumped\n\n"
      "\n"
      // Columns padded to their widest cell (at least the 3 dashes of the
      // rule); a cell beyond the columns is written unpadded.
      "| a\\|b | c   |\n| ---- | --- |\n| 1\\|2 |\n| 3    | 4   | 5 |\n\n"
      "|  |\n|\n\n"
      "_Chart: Hydrograph (Flow vs Date; Obs, Sim). Charts are drawn in the PDF, Word and PowerPoint versions._\n\n"
      "_Chart: Hydrograph (Flow vs Date; ). Charts are drawn in the PDF, Word and PowerPoint versions._\n\n"
      "## Empty\n\n");
  // A subtitle of blanks counts as given and is written; only an empty one leaves its line out.
  doc.subtitle = "  ";
  EXPECT_EQ(render_markdown(ReportDocument{"Demo", "  ", {}}), "# Demo\n\n_  _\n\n");

  Json j = document_to_json(doc);
  // Block 6 is the first chart. A missing value and a NaN both become null.
  EXPECT_EQ(json::dump(j["sections"][0]["blocks"][6]),
            R"({"type":"chart","chart":{"title":"Hydrograph","x_label":"Date","y_label":"Flow","x":["d1","d2"],)"
            R"("series":[{"label":"Obs","values":[1.0,null]},{"label":"Sim","values":[null,2.0]}]}})");
  EXPECT_EQ(json::dump(j["sections"][1]), R"({"id":"warnings","heading":"Empty","blocks":[]})");
  EXPECT_EQ(json::dump(j["sections"][0]["blocks"][3]), R"({"type":"facts","items":[]})");
  EXPECT_EQ(j["subtitle"], "  ");
}

// Raven's messages in the warnings table read as Raven wrote them; only a
// "<" that opens a tag and an "&" that begins a reference are escaped.
TEST(ReportModel, MarkdownWarningsReadAsWritten) {
  ReportDocument doc{"T", "", {}};
  doc.sections.push_back(
      {"warnings",
       "Model warnings",
       {TableBlock{{"Level", "Message"}, {{"Warning", "Q <= 0 & x > 1 at <2 m; <b>bold</b> &amp; &#38; AT&T;"}}},
        TextBlock{"> not a quote"}}});
  const std::string md = render_markdown(doc);
  // "<2" opens no tag and "& x" begins no reference, so both stay, whereas "&T;" has the shape of
  // a reference and is escaped.
  EXPECT_NE(md.find("| Warning | Q <= 0 & x > 1 at <2 m; &lt;b>bold&lt;/b> &amp;amp; &amp;#38; AT&amp;T; |"),
            std::string::npos)
      << md;
  // A ">" is escaped only at the start of a text, where Markdown would read a quote.
  EXPECT_NE(md.find("\n&gt; not a quote\n"), std::string::npos) << md;
}

TEST(ReportModel, UnknownSectionsAndDateParts) {
  ReportContext context;
  EXPECT_EQ(build_section(context, "foo").reason, "Unknown section foo.");
  // Section ids are case-sensitive.
  EXPECT_EQ(build_section(context, "Overview").reason, "Unknown section Overview.");
  EXPECT_EQ(date_part("2001-01-01T00:00:00Z"), "2001-01-01");
  EXPECT_EQ(date_part("2001-01-01"), "2001-01-01");
  EXPECT_EQ(date_part("1/1/2001"), "1/1/2001");
}

// Bounds and best values that format_number would print alike get the
// decimals that tell them apart; the others keep their form.
TEST(ReportTables, CalibrationNumbersThatWouldReadAlike) {
  // Each case is one table row whose numbers are compared with each other; texts come back in the
  // same positions, with a dash for a missing value. Equal values are no clash: both 1.0 entries
  // gain a decimal only because of 1.0004.
  struct Case {
    std::vector<std::optional<double>> values;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {{0.1, 2000.0, 700.0, std::nullopt}, {"0.100", "2000.0", "700.0", "\u2014"}},
      // 0.1009 and 0.1005 both read 0.101; 0.1001 reads 0.100 and keeps it.
      {{0.1001, 0.1009, std::nullopt, 0.1005}, {"0.100", "0.1009", "\u2014", "0.1005"}},
      // 1.0004 and 1 agree to 3 decimals: 4 are needed; 2 keeps its form.
      {{1.0, 2.0, 1.0004, 1.0}, {"1.0000", "2.000", "1.0004", "1.0000"}},
      {{250.04, 250.01, 250.04, std::nan("")}, {"250.04", "250.01", "250.04", "\u2014"}},
      // Exponent form: both read 1.234e-4 with three decimals.
      {{1.23441e-4, 1.23448e-4, std::nullopt, std::nullopt}, {"1.2344e-4", "1.2345e-4", "\u2014", "\u2014"}},
  };
  for (const auto& c : cases) EXPECT_EQ(distinct_number_texts(c.values), c.texts);
  calibration::CalibParam p{"K", 0.1001, 0.1009, std::nullopt, std::nullopt};
  // The best value is looked up by the parameter's name and joins the comparison with the bounds,
  // giving the texts of the second case above.
  EXPECT_EQ(calibration_parameter_rows({p}, Json{{"K", 0.1005}}),
            (std::vector<Row>{{"K", "0.100", "0.1009", "\u2014", "0.1005"}}));
}
