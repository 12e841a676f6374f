#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/encoding.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/internal.hpp"
#include "services/results/plain_decimal.hpp"
#include "services/results/tb0.hpp"
#include "services/tabular.hpp"
#include "test_support.hpp"

using namespace qm;
using namespace qm::results;

namespace {

std::vector<std::string> names(const SeriesList& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.variable);
  return out;
}

}  // namespace

TEST(HydrographCsv, RavenHeaderGivesForcingSimulatedAndObservedSeries) {
  auto list = parse_hydrograph_csv(
      "time,date,hour,precip [mm/day],Sub1 [m3/s],Sub1 (observed) [m3/s]\n"
      "0,2000-01-01,00:00:00.00,---,0,\n"
      "1,2000-01-02,00:00:00.00,1.5,2.5,3\n",
      "Hydrographs.csv");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].variable, "precip [mm/day]");
  EXPECT_EQ(list[0].role, "forcing");
  EXPECT_EQ(list[0].unit, "mm/d");
  EXPECT_EQ(list[1].role, "simulated");
  EXPECT_EQ(list[1].unit, "m\u00B3/s");
  EXPECT_EQ(list[2].role, "observed");
  EXPECT_EQ(list[2].source, "Hydrographs.csv");
  EXPECT_EQ(list[0].times(), (Timestamps{"2000-01-01", "2000-01-02"}));
  EXPECT_TRUE(std::isnan(list[0].values[0]));
  EXPECT_TRUE(std::isnan(list[2].values[0]));
  EXPECT_EQ(list[2].values[1], 3.0);
  // All series share the file's timestamps.
  EXPECT_EQ(list[0].timestamps.get(), list[2].timestamps.get());
  Json j = series_to_json(list[2]);
  EXPECT_EQ(json::dump(j),
            "{\"variable\":\"Sub1 (observed) [m3/s]\",\"unit\":\"m\u00B3/s\",\"role\":\"observed\",\"source\":"
            "\"Hydrographs.csv\",\"timestamps\":[\"2000-01-01\",\"2000-01-02\"],\"values\":[null,3.0]}");
}

TEST(HydrographCsv, DateColumnChoiceAndHours) {
  EXPECT_EQ(names(parse_hydrograph_csv("Timestamp,Date,q\n1,2,3\n", "x")), std::vector<std::string>{"q"});
  auto a = parse_hydrograph_csv("Timestamp,Date,q\nA,B,3\n", "x");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].times()[0], "B");
  auto b = parse_hydrograph_csv("Timestamp,Datetime,q\nA,B,3\n", "x");
  EXPECT_EQ(b[0].times()[0], "B");
  // No date column: column 0 gives the timestamps, hour is not appended and is no series.
  auto c = parse_hydrograph_csv("when,hour,q\n2000-01-01,06:00:00,3\n", "x");
  ASSERT_EQ(names(c), std::vector<std::string>{"q"});
  EXPECT_EQ(c[0].times()[0], "2000-01-01");
  auto d = parse_hydrograph_csv(
      "time,date,hour,q [m3/s]\n0,2000-01-01,00:00:00.00,1\n0.25,2000-01-01,06:00:00.00,2\n0.5,2000-01-01,0,3\n", "x");
  EXPECT_EQ(d[0].times(), (Timestamps{"2000-01-01", "2000-01-01 06:00:00", "2000-01-01"}));
}

TEST(HydrographCsv, CellsAndRaggedRows) {
  struct Case {
    const char* cell;
    std::optional<double> value;
  };
  const Case cases[] = {{"nan", {}},
                        {"inf", {}},
                        {"n/a", {}},
                        {"-", {}},
                        {"", {}},
                        {"1e3", 1000},
                        {"-0.5", -0.5},
                        {" 2.5 ", 2.5},
                        {"+4", 4},
                        {"---", {}},
                        {"1.", 1},
                        {".5", 0.5},
                        {"1e", {}},
                        {"0x10", {}},
                        {"\xC2\xA0"
                         "7",
                         7},
                        {"1e999", {}},
                        {"-infinity", {}}};
  for (const auto& c : cases) {
    auto list = parse_hydrograph_csv(std::string("date,q\n2000-01-01,") + c.cell + "\n", "x");
    ASSERT_EQ(list.size(), 1u) << c.cell;
    double v = list[0].values.at(0);
    if (c.value)
      EXPECT_EQ(v, *c.value) << c.cell;
    else
      EXPECT_TRUE(std::isnan(v)) << c.cell;
  }
  auto list = parse_hydrograph_csv("date,a,b\r\n2000-01-01,1\r\n# a comment,9,9\r\n\r\n,2,3,4\r", "x");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].times(), (Timestamps{"2000-01-01", ""}));
  EXPECT_TRUE(std::isnan(list[1].values[0]));
  EXPECT_EQ(list[1].values[1], 3.0);
}

// Every cell reads as the correctly rounded double of its text, the value
// from_chars gives, bit for bit: the numbers Raven writes and their edges.
TEST(HydrographCsv, CellsReadAsTheNearestDouble) {
  auto reference = [](const std::string& text) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(v) ? v : NAN;
  };
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; };
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "0.000",
                                    "1e-05",
                                    "6.69798e-05",
                                    "1e+",
                                    "1e-",
                                    "-.5",
                                    "-",
                                    "1.5e",
                                    "264.339",
                                    "9007199254740993",
                                    "123456789012345678",
                                    "0.1",
                                    "0.3",
                                    "1e22",
                                    "1e23",
                                    "4.35e-22",
                                    "1e-23",
                                    "999999999999999",
                                    "9999999999999999",
                                    "12.e3",
                                    "00012.5000",
                                    "7E2",
                                    "-1.7976931348623157e308"};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> mantissa(-1000.0, 1000.0);
  std::uniform_int_distribution<int> scale(-30, 30);
  const char* formats[] = {"%.6g", "%.9g", "%.15g", "%.17g", "%.3f", "%.8e"};
  char buf[64];
  for (int i = 0; i < 20000; ++i) {
    double x = mantissa(rng) * std::pow(10.0, scale(rng));
    std::snprintf(buf, sizeof buf, formats[i % 6], x);
    texts.emplace_back(buf);
  }
  for (const auto& t : texts) EXPECT_TRUE(same(parse_number_cell(t), reference(t))) << t;
}

// Rows read in one pass and rows read field by field (a quoted first
// field sends a row there) give the same series.
TEST(HydrographCsv, EveryRowShapeReadsTheSameWithOrWithoutQuotes) {
  const std::vector<std::string> rows = {"0,2000-01-01,00:00:00.00,---,0,",
                                         "1,2000-01-02,00:00:00.00,0.5,1.89951,1.8689",
                                         "2,2000-01-02,06:00:00.00, 2.5 ,1e3,+4",
                                         "3,2000-01-03,0,,1e+,x",
                                         "4,2000-01-04",
                                         "5,2000-01-05,00:00:00.00,1,2,3,4,5",
                                         "6,2000-01-06,00:00:00.00,-0,6.69798e-05,123456789012345678",
                                         "7, 2000-01-07 ,00:00:00.00,1.,.5,1e"};
  const std::vector<std::string> ends = {"\n", "\r\n", "\r"};
  std::string plain = "time,date,hour,precip [mm/day],q [m3/s],q (observed) [m3/s]\n";
  std::string quoted = plain;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& end = ends[i % ends.size()];
    plain += rows[i] + end;
    const auto comma = rows[i].find(',');
    quoted += "\"" + rows[i].substr(0, comma) + "\"" + rows[i].substr(comma) + end;
  }
  plain += "8,2000-01-08,00:00:00.00,1,2,";
  quoted += "\"8\",2000-01-08,00:00:00.00,1,2,";
  auto a = parse_hydrograph_csv(plain, "x");
  auto b = parse_hydrograph_csv(quoted, "x");
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), a.size());
  EXPECT_EQ(a[0].times(), b[0].times());
  EXPECT_EQ(a[0].times().size(), rows.size() + 1);
  EXPECT_EQ(a[0].times()[2], "2000-01-02 06:00:00");
  EXPECT_EQ(a[0].times()[7], "2000-01-07");
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].values.size(), b[k].values.size()) << k;
    for (std::size_t r = 0; r < a[k].values.size(); ++r) {
      const double x = a[k].values[r], y = b[k].values[r];
      EXPECT_TRUE((std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0) << k << " " << r;
    }
  }
  EXPECT_EQ(a[1].values[2], 1000.0);
  EXPECT_EQ(a[2].values[2], 4.0);
  EXPECT_TRUE(std::isnan(a[1].values[4]));  // short row
}

TEST(HydrographCsv, EmptyHeaderOnlyQuotesAndBom) {
  EXPECT_TRUE(parse_hydrograph_csv("", "x").empty());
  EXPECT_TRUE(parse_hydrograph_csv("time,date,hour\n1,2,3\n", "x").empty());
  auto h = parse_hydrograph_csv("date,a,b\n", "x");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_TRUE(h[0].values.empty());
  EXPECT_TRUE(h[0].times().empty());
  auto q = parse_hydrograph_csv(
      "\xEF\xBB\xBF"
      "date,\"a, \"\"x\"\" [m3/s]\"\n\"2000-01-01\",\"5\"\n",
      "x");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].variable, "a, \"x\" [m3/s]");
  EXPECT_EQ(q[0].times()[0], "2000-01-01");
  EXPECT_EQ(q[0].values[0], 5.0);
}

TEST(HydrographCsv, RolesAndUnits) {
  struct Case {
    const char* header;
    const char* role;
    std::optional<std::string> unit;
  };
  const Case cases[] = {
      {"Sub36 (observed) [m3/s]", "observed", "m\u00B3/s"},
      {"precip [mm/day]", "forcing", "mm/d"},
      {"Temperature", "forcing", std::nullopt},
      {"Sub36 [m3/s]", "simulated", "m\u00B3/s"},
      {"obs_flow", "observed", std::nullopt},
      {"q_obs", "simulated", std::nullopt},
      {"PET [mm]", "forcing", "mm"},
      {"flow [ CMS ]", "simulated", "m\u00B3/s"},
      // Flow columns of subbasins whose names look like forcing.
      {"Temperance_R [m3/s]", "simulated", "m\u00B3/s"},
      {"Precip_Ck (observed) [m3/s]", "observed", "m\u00B3/s"},
      {"Lake (obs. res. inflow) [m3/s]", "observed", "m\u00B3/s"},
      {"Lake (res. inflow) [m3/s]", "simulated", "m\u00B3/s"},
      {"x []", "simulated", std::nullopt},
      {"x [mm", "simulated", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(series_role(c.header), c.role) << c.header;
    EXPECT_EQ(header_unit(c.header), c.unit) << c.header;
  }
}

TEST(HydrographCsv, RealRavenOutputs) {
  QM_NEEDS_SHARED();
  auto dir = test::fixtures_dir() / "raven" / "outputs";
  auto iron = read_hydrograph_csv(dir / "Irondequoit" / "run1_Hydrographs.csv");
  ASSERT_EQ(names(iron),
            (std::vector<std::string>{"precip [mm/day]", "Irondequoit [m3/s]", "Irondequoit (observed) [m3/s]"}));
  EXPECT_EQ(iron[0].source, "run1_Hydrographs.csv");
  EXPECT_EQ(iron[1].times().front(), "2000-01-01");
  EXPECT_EQ(iron[1].size(), 367u);
  EXPECT_EQ(iron[2].values[1], 1.8689);
  auto salmon = read_hydrograph_csv(dir / "Salmon_GR4J" / "Hydrographs.csv");
  ASSERT_EQ(salmon.size(), 3u);
  EXPECT_EQ(salmon[1].size(), 20820u);
  auto storage = read_hydrograph_csv(dir / "Salmon_GR4J" / "WatershedStorage.csv");
  EXPECT_FALSE(storage.empty());
  for (const auto& s : storage) EXPECT_EQ(s.size(), 20820u);
}

TEST(HydrographCsv, ReadFailuresAndLatin1Header) {
  test::TempDir tmp;
  try {
    read_hydrograph_csv(tmp / "missing.csv");
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::Io);
  }
  test::write_text(tmp / "Hydrographs.csv", "date,Rivi\xE8re [m3/s]\n2000-01-01,1\n");
  auto list = read_hydrograph_csv(tmp / "Hydrographs.csv");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].variable, "Rivi\u00E8re [m3/s]");
}

namespace {

// The same series: names, roles, units, sources, timestamps and the bits of
// every value (NaN as NaN).
void expect_same_series(const SeriesList& a, const SeriesList& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].variable, b[k].variable);
    EXPECT_EQ(a[k].role, b[k].role);
    EXPECT_EQ(a[k].unit, b[k].unit);
    EXPECT_EQ(a[k].source, b[k].source);
    ASSERT_EQ(a[k].times(), b[k].times()) << k;
    ASSERT_EQ(a[k].values.size(), b[k].values.size()) << k;
    for (std::size_t r = 0; r < a[k].values.size(); ++r) {
      const double x = a[k].values[r], y = b[k].values[r];
      ASSERT_TRUE((std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0) << k << " " << r;
    }
  }
}

}  // namespace

// A file is read a block at a time: records that straddle the blocks
// (quoted line feeds, a quote inside a plain cell, comments with quotes, CR
// endings, one record longer than a block) and a Latin-1 byte far into the
// file read as the whole text does.
TEST(HydrographCsv, FileReadInBlocksMatchesTheWholeText) {
  std::mt19937 rng(3);
  std::string text = "time,date,hour,\"precip\n [mm/day]\",q [m3/s],\"q (observed) [m3/s]\"\n";
  const std::vector<std::string> odd = {"\"x\ny\",2000-01-02,01:00:00,1,2,3\n",
                                        "# \"a comment\n",
                                        "9,2000-01-03,ab\"c,4,5,6\r\n",
                                        "\n",
                                        "10,\"2000-01-04\",\"02:00:00\",\"7\",8,\"9\"\r",
                                        "11,2000-01-05,03:00:00,\"1\"\"2\",\"\n\",3\n"};
  long row = 0;
  auto add_rows = [&](std::size_t bytes) {
    const std::size_t stop = text.size() + bytes;
    while (text.size() < stop) {
      if (rng() % 50 == 0) {
        text += odd[rng() % odd.size()];
        continue;
      }
      char buf[96];
      std::snprintf(buf, sizeof buf, "%ld,2001-02-03,%02ld:00:00.00,%.4f,%.6g,%.5g\n", row, row % 24,
                    (rng() % 1000) / 7.0, (rng() % 100000) / 3.0, (rng() % 100000) / 9.0);
      text += buf;
      ++row;
    }
  };
  add_rows(1500000);
  text += "12,2000-01-06,04:00:00,1,\"" + std::string(1300000, 'z') + "\",2\n";  // longer than a block
  add_rows(1200000);
  test::TempDir tmp;
  const fs::path file = tmp / "Hydrographs.csv";
  test::write_text(file, "\xEF\xBB\xBF" + text + "13,2000-01-07,05:00:00,1,2,3");
  const SeriesList whole =
      parse_hydrograph_csv("\xEF\xBB\xBF" + text + "13,2000-01-07,05:00:00,1,2,3", "Hydrographs.csv");
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_GT(whole[0].size(), 50000u);
  EXPECT_EQ(whole[0].variable, "precip\n [mm/day]");
  expect_same_series(read_hydrograph_csv(file), whole);
  expect_same_series(detail::read_hydrograph_csv_in_blocks(file), whole);

  const std::string latin1 = text + "14,Ao\xFBt,06:00:00,1,2,3\n";
  test::write_text(file, latin1);
  const SeriesList as_latin1 = parse_hydrograph_csv(latin1_to_utf8(latin1), "Hydrographs.csv");
  EXPECT_EQ(as_latin1[0].times().back(), "Ao\u00FBt 06:00:00");
  expect_same_series(read_hydrograph_csv(file), as_latin1);
  expect_same_series(detail::read_hydrograph_csv_in_blocks(file), as_latin1);
}

// A long text without quotes has its rows read in parts on several threads;
// the same text with one quote (in a comment, which both skip) is read in
// one pass: both give the same series, whatever falls on a part's edge, and
// whichever line ends the text has (LF with some CR and CRLF, or CR only).
TEST(HydrographCsv, RowsReadInPartsMatchOnePass) {
  std::mt19937 rng(11);
  std::string text = "\xEF\xBB\xBFtime,date,hour,precip [mm/day],q [m3/s],q (observed) [m3/s]\n";
  const std::vector<std::string> odd = {"# a comment, with commas\n",
                                        "\n",
                                        "\r\n",
                                        "9,2000-01-03,02:00:00,4,5,6\r\n",
                                        "10,2000-01-04,03:00:00,1e400,abc, 7 \n",
                                        "11,2000-01-05\n",
                                        "12,2000-01-06,04:00:00,1,2,3,4,5\n",
                                        "13,2000-01-07,00:00:00,---,,+2\r",
                                        "14,\t2000-01-08 ,05:00:00.00,-0,0.5e-3,1E2\n"};
  long row = 0;
  while (text.size() < 3500000) {
    if (rng() % 40 == 0) {
      text += odd[rng() % odd.size()];
      continue;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%ld,2001-02-03,%02ld:00:00.00,%.4f,%.6g,%.5g\n", row, row % 24,
                  (rng() % 1000) / 7.0, (rng() % 100000) / 3.0, (rng() % 100000) / 9.0);
    text += buf;
    ++row;
  }
  text += "15,2000-01-09,06:00:00,1,2";  // no line end at the end
  std::string cr_only = text;
  std::replace(cr_only.begin(), cr_only.end(), '\n', '\r');
  for (const auto& [ends, lines] : {std::pair<std::string, const std::string&>{"LF", text}, {"CR", cr_only}}) {
    SCOPED_TRACE(ends);
    const SeriesList parts = parse_hydrograph_csv(lines, "Hydrographs.csv");
    const SeriesList one_pass = parse_hydrograph_csv(lines + "\n# \"\n", "Hydrographs.csv");
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_EQ(one_pass.size(), 3u);
    EXPECT_GT(parts[0].size(), 50000u);
    EXPECT_EQ(parts[0].times().back(), "2000-01-09 06:00:00");
    EXPECT_TRUE(std::isnan(parts[2].values.back()));
    expect_same_series(parts, one_pass);
    // Every series shares the one timestamp list, and the answer's text is
    // the dump of the series as with a short list.
    EXPECT_EQ(parts[0].timestamps, parts[2].timestamps);
    EXPECT_EQ(series_list_json_text(parts), json::dump(series_list_to_json(parts)));
    EXPECT_EQ(*detail::series_list_json_answer(parts), series_list_json_text(parts));
  }
}

// A large file without quotes has its rows and its UTF-8 check done in
// parts at once: a Latin-1 byte in the header, in a row of the middle, in a
// sequence cut short by a line end, or in the last row makes the whole file
// read as Latin-1, as its one-pass reading of the converted text gives.
TEST(HydrographCsv, AFileReadInPartsIsLatin1WhereverItsOddByteLies) {
  std::mt19937 rng(5);
  std::string rows;
  for (long row = 0; rows.size() < 3000000; ++row) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%ld,2001-02-03,%02ld:00:00.00,%.4f,%.6g\n", row, row % 24, (rng() % 1000) / 7.0,
                  (rng() % 100000) / 3.0);
    rows += buf;
  }
  const std::string header = "time,date,hour,precip [mm/day],q [m3/s]\n";
  const std::size_t middle = rows.find('\n', rows.size() / 2) + 1;
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"utf-8", header + rows},
      {"header", "time,date,hour,precip [mm/day],Rivi\xE8re [m3/s]\n" + rows},
      {"middle", header + rows.substr(0, middle) + "7,Ao\xFBt,01:00:00,1,2\n" + rows.substr(middle)},
      {"cut sequence", header + rows.substr(0, middle) + "7,x\xC3\n" + rows.substr(middle)},
      {"last row", header + rows + "8,2001-02-04,\xE9t\xE9,1,2\n"},
  };
  test::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = tmp / "Hydrographs.csv";
    test::write_text(file, c.text);
    const std::string utf8 = is_valid_utf8(c.text) ? c.text : latin1_to_utf8(c.text);
    // The one-pass reading: a quote in a comment at the end.
    const SeriesList expected = parse_hydrograph_csv(utf8 + "# \"\n", "Hydrographs.csv");
    const SeriesList read = read_hydrograph_csv(file);
    ASSERT_EQ(read.size(), expected.size());
    ASSERT_EQ(read.size(), 2u);
    expect_same_series(read, expected);
  }
  EXPECT_EQ(read_hydrograph_csv(tmp / "Hydrographs.csv")[0].times().back(), "2001-02-04 \u00E9t\u00E9");
}

TEST(HydrographCsv, ObservedCsvOfAFolder) {
  test::TempDir tmp;
  test::write_text(tmp / "obs_b.csv", "date,flow\n2000-01-01,9\n");
  test::write_text(tmp / "Observed_a.csv", "date,precip,flow\n2000-01-01,1,5\n2000-01-02,1,6\n2000-01-02,1,7\n");
  test::write_text(tmp / "notes.csv", "date,flow\n");
  auto found = read_observed_csv(tmp.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second, "Observed_a.csv");
  EXPECT_EQ(found->first.variable, "flow");  // first series that is not forcing

  // On a Raven time base a row takes the observation of its step's start.
  auto target = std::make_shared<const Timestamps>(Timestamps{"2000-01-01", "2000-01-02", "2000-01-03", "2000-01-04"});
  auto placed = observed_flow_series(tmp.path(), target);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->role, "observed");
  EXPECT_EQ(placed->source, "project_input");
  EXPECT_EQ(placed->file, "Observed_a.csv");
  ASSERT_EQ(placed->values.size(), 4u);
  EXPECT_TRUE(std::isnan(placed->values[0]));
  EXPECT_EQ(placed->values[1], 5.0);
  EXPECT_EQ(placed->values[2], 7.0);  // the later of two rows wins
  EXPECT_TRUE(std::isnan(placed->values[3]));
  EXPECT_FALSE(observed_flow_series(tmp.path(), std::make_shared<const Timestamps>(Timestamps{"1990-01-01"})));

  // An unreadable first candidate gives nothing, even with another candidate.
  fs::remove(tmp / "Observed_a.csv");
  fs::create_directory(tmp / "Observed_a.csv");
  EXPECT_FALSE(read_observed_csv(tmp.path()));
  EXPECT_FALSE(read_observed_csv(tmp / "nope"));
}

TEST(HydrographCsv, AlignAndJsonTextList) {
  HydrographSeries a, b;
  b.timestamps = std::make_shared<const Timestamps>(Timestamps{"t0", "t1", "t2"});
  a.values = {1, NAN, 3};
  b.values = {2, 5, NAN};
  auto al = align_series_pair(a, b);
  ASSERT_EQ(al.size(), 1u);
  EXPECT_EQ(al.timestamp(0), "t0");
  EXPECT_EQ(al.first[0], 1.0);
  EXPECT_EQ(al.second[0], 2.0);
  Json arr = Json::parse(R"(["a", 1, "b"])");
  EXPECT_EQ(json_str_array(&arr), (std::vector<std::string>{"a", "b"}));
  Json obj = Json::object();
  EXPECT_TRUE(json_str_array(&obj).empty());
  EXPECT_TRUE(json_str_array(nullptr).empty());
}

TEST(CellTimestamp, Forms) {
  using tabular::format_timestamp;
  using tabular::parse_cell_timestamp;
  struct Case {
    const char* text;
    const char* formatted;  // nullptr: not readable
  };
  const Case cases[] = {{"2000-01-02", "2000-01-02"},
                        {" \"2000-01-02T06:30:00Z\" ", "2000-01-02 06:30:00"},
                        {"2000-01-02 06:30:00.25", "2000-01-02 06:30:00"},
                        {"2000/1/2 6:30", "2000-01-02 06:30:00"},
                        {"01/02/2000", "2000-01-02"},
                        {"20000102", "2000-01-02"},
                        {"02-Jan-2000", "2000-01-02"},
                        {"2001-02-30", nullptr},
                        // Beyond the years a timestamp holds.
                        {"3908-01-01 00:00:00", nullptr},
                        {"1600-01-01", nullptr},
                        {"2262-04-10 23:59:59", "2262-04-10 23:59:59"},
                        {"2000-01-02 25:00", nullptr},
                        {"yesterday", nullptr}};
  for (const auto& c : cases) {
    auto t = parse_cell_timestamp(c.text);
    if (!c.formatted) {
      EXPECT_FALSE(t) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(format_timestamp(*t), c.formatted) << c.text;
    }
  }
}

// --- EnSim tables (.tb0) ---------------------------------------------------------

namespace {

// Names, kinds, units, dates and values of a reading (NaN compared as equal).
void expect_same_reading(const SeriesList& got, const SeriesList& want) {
  ASSERT_EQ(names(got), names(want));
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].variable);
    EXPECT_EQ(got[i].role, want[i].role);
    EXPECT_EQ(got[i].unit, want[i].unit);
    EXPECT_EQ(got[i].times(), want[i].times());
    ASSERT_EQ(got[i].values.size(), want[i].values.size());
    for (std::size_t k = 0; k < want[i].values.size(); ++k) {
      if (std::isnan(want[i].values[k]))
        EXPECT_TRUE(std::isnan(got[i].values[k])) << "row " << k;
      else
        EXPECT_EQ(got[i].values[k], want[i].values[k]) << "row " << k;
    }
  }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto p = text.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

// The text without its first line after ":EndHeader" (a run without its start row).
std::string without_start_row(std::string text) {
  auto p = text.find(":EndHeader\n") + 11;
  return text.erase(p, text.find('\n', p) + 1 - p);
}

}  // namespace

// A .tb0 reads as its Hydrographs.csv twin of the same Raven run, in each
// layout Raven writes (start row or not, period ending or not), and with
// ungauged subbasins named in the header but absent from the rows.
TEST(Tb0, ReadsAsItsCsvTwin) {
  const fs::path dir = test::source_dir() / "tests/data/tb0/salmon";
  const std::string tb0 = test::read_text(dir / "Hydrographs.tb0");
  const HydrographModel model = HydrographModel::read(dir, "raven-gr4j-salmon");
  const SeriesList csv = read_hydrograph_csv(dir / "Hydrographs.csv");
  ASSERT_EQ(names(csv),
            (std::vector<std::string>{"precip [mm/day]", "gr4j-salmon [m3/s]", "gr4j-salmon (observed) [m3/s]"}));
  // The CSV of a run with :SuppressOutputICs lacks the start row.
  std::string csv_late = test::read_text(dir / "Hydrographs.csv");
  const std::size_t row0 = csv_late.find('\n') + 1;
  csv_late.erase(row0, csv_late.find('\n', row0) + 1 - row0);
  const SeriesList csv_no_start = parse_hydrograph_csv(csv_late, "Hydrographs.csv");

  HydrographModel two = model;
  two.subbasins.push_back({"7", "ungauged", false});
  const std::string late = replaced(tb0, "1954-01-01 00:00:00.00", "1954-01-02 00:00:00.00");
  struct Case {
    const char* label;
    std::string text;
    const HydrographModel* model;
    const SeriesList* want;
  } cases[] = {
      {":WriteEnsimFormat yes", tb0, &model, &csv},
      {":WriteEnsimFormat PERIODENDING", replaced(late, ":ColumnFormat 1 1", ":ColumnFormat -1 -1"), &model, &csv},
      {":SuppressOutputICs", without_start_row(late), &model, &csv_no_start},
      {"both", without_start_row(replaced(late, ":ColumnFormat 1 1", ":ColumnFormat -1 -1")), &model, &csv_no_start},
      {"ungauged subbasin",
       replaced(replaced(tb0, ":ColumnName precip Q_1", ":ColumnName precip Q_7 Q_1"), ":ColumnUnits mm/d m3/s",
                ":ColumnUnits mm/d m3/s m3/s"),
       &two, &csv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_same_reading(parse_tb0(c.text, "Hydrographs.tb0", c.model), *c.want);
  }
  // Without the model the table's own names stay and nothing is observed.
  SeriesList bare = parse_tb0(tb0, "Hydrographs.tb0", nullptr);
  EXPECT_EQ(names(bare), (std::vector<std::string>{"precip [mm/day]", "Q_1 [m3/s]"}));
  EXPECT_EQ(bare[1].role, "simulated");
  EXPECT_EQ(bare[1].times(), csv[1].times());
  // The file reader takes the model the same way.
  test::TempDir out;
  test::write_text(out / "Hydrographs.tb0", tb0);
  expect_same_reading(read_hydrograph_file(out / "Hydrographs.tb0", &model), csv);
}

// What readings of tables share (the rows' dates of a start, step and
// length, the observed flow over them, their JSON text) never gives a
// reading another's: tables of other observations, of other lengths and
// the first again, read in turn, each read as its CSV twin, and the answer
// text of each is the dump of its own values.
TEST(Tb0, ReadingsInTurnKeepTheirOwnDatesAndObservations) {
  const fs::path dir = test::source_dir() / "tests/data/tb0/salmon";
  const std::string tb0 = test::read_text(dir / "Hydrographs.tb0");
  const std::string csv_text = test::read_text(dir / "Hydrographs.csv");
  const HydrographModel model = HydrographModel::read(dir, "raven-gr4j-salmon");
  const SeriesList csv = parse_hydrograph_csv(csv_text, "Hydrographs.csv");
  ASSERT_EQ(csv.size(), 3u);
  ASSERT_EQ(csv[2].role, "observed");
  // Observations twice as large: an observed column twice as large.
  HydrographModel doubled = model;
  for (double& v : doubled.observations.at("1").values) v *= 2;
  SeriesList csv_doubled = csv;
  for (double& v : csv_doubled[2].values) v *= 2;
  // A table a row shorter, as its CSV.
  auto without_last_row = [](std::string text) { return text.erase(text.rfind('\n', text.size() - 2) + 1); };
  const SeriesList csv_short = parse_hydrograph_csv(without_last_row(csv_text), "Hydrographs.csv");
  const std::string tb0_short = without_last_row(tb0);
  struct Case {
    const char* label;
    const std::string* text;
    const HydrographModel* model;
    const SeriesList* want;
  } cases[] = {
      {"the model's", &tb0, &model, &csv},
      {"other observations", &tb0, &doubled, &csv_doubled},
      {"the model's again", &tb0, &model, &csv},
      {"a row shorter", &tb0_short, &model, &csv_short},
      {"other observations again", &tb0, &doubled, &csv_doubled},
      {"shorter, other observations", &tb0_short, &doubled, nullptr},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (round ? ", second round" : ""));
      const SeriesList got = parse_tb0(*c.text, "Hydrographs.tb0", c.model);
      if (c.want) expect_same_reading(got, *c.want);
      EXPECT_EQ(series_list_json_text(got), json::dump(series_list_to_json(got)));
    }
  const SeriesList short_doubled = parse_tb0(tb0_short, "Hydrographs.tb0", &doubled);
  ASSERT_EQ(short_doubled.size(), 3u);
  ASSERT_EQ(short_doubled[2].values.size(), csv_short[2].values.size());
  for (std::size_t r = 0; r < csv_short[2].values.size(); ++r)
    if (!std::isnan(csv_short[2].values[r])) EXPECT_EQ(short_doubled[2].values[r], 2 * csv_short[2].values[r]);
}

// Header lines without words (blank cells of a spreadsheet export) are skipped.
TEST(Tb0, HeaderLinesWithoutWords) {
  for (const char* line : {",,,", " , \t,", "\"\""}) {
    SCOPED_TRACE(line);
    std::string text =
        std::string(":ColumnName precip Q_1\n") + line + "\n:StartTime 2000-01-01 00:00:00\n:EndHeader\n 0.0 0\n 1 2\n";
    SeriesList list = parse_tb0(text, "Hydrographs.tb0", nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].times(), (Timestamps{"2000-01-01", "2000-01-02"}));
  }
}

// Rows of every shape read the same whether a line is read the short way
// (only number characters, blanks and commas) or the long way (here made
// to by a no-break space at its ends, which the reading trims): separators
// of each kind at either end, signs and exponents, extra and missing words,
// quotes, other blanks, words that are no number, lines of no word.
TEST(Tb0, RowsReadTheSameTheShortWayAndTheLongWay) {
  const std::vector<std::string> rows = {
      " 0.0 0",    "1,2",      "\t3\t4\t", "5e-1 +6E+02", "7 8 9",   "10",       ",,11,,12,,", "\v13 14\f",
      "\"15\" 16", "1.5.2 17", " , ,",     "-0 -18.25",   "1e400 2", "\r19\r20", "21 x22",
  };
  const std::string header = ":ColumnName precip Q_1\n:StartTime 2000-01-01 00:00:00\n:EndHeader\n";
  std::string short_way = header, long_way = header;
  for (const auto& r : rows) {
    short_way += r + "\n";
    long_way += "\xC2\xA0" + r + "\xC2\xA0\n";
  }
  const SeriesList got = parse_tb0(short_way, "Hydrographs.tb0", nullptr);
  const SeriesList want = parse_tb0(long_way, "Hydrographs.tb0", nullptr);
  expect_same_reading(got, want);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[1].values.size(), rows.size() - 1);  // " , ," is no row
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> flow = {0, 2, 4, 600, 8, nan, 12, 14, 16, 17, -18.25, 2, 20, nan};
  for (std::size_t r = 0; r < flow.size(); ++r) {
    SCOPED_TRACE(rows[r < 10 ? r : r + 1]);
    if (std::isnan(flow[r]))
      EXPECT_TRUE(std::isnan(got[1].values[r]));
    else
      EXPECT_EQ(got[1].values[r], flow[r]);
  }
  EXPECT_EQ(got[0].values[3], 0.5);
  EXPECT_TRUE(std::isnan(got[0].values[9]));     // "1.5.2"
  EXPECT_TRUE(std::signbit(got[0].values[10]));  // "-0"
}

// A long table, read in parts on several threads, reads as its CSV twin:
// the same rows written as Raven writes its Hydrographs.csv (dates by the
// calendar, the observed column from the model's observations), in the
// layouts a table's lines come in: Raven's own, line ends of CRLF, comment
// and blank lines between the rows with a short row among them, and a row
// with wide spaces around it (read the long way).
TEST(Tb0, ALongTableReadsAsItsCsvTwin) {
  const fs::path dir = test::source_dir() / "tests/data/tb0/salmon";
  const HydrographModel model = HydrographModel::read(dir, "raven-gr4j-salmon");
  const std::vector<double>& observed = model.observations.at("1").values;
  const std::string head = test::read_text(dir / "Hydrographs.tb0");
  const std::string header = head.substr(0, head.find(":EndHeader\n") + 11);
  const int rows = 40000;  // some 700 kB of rows
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> flow(0.0, 500.0);
  std::vector<std::pair<std::string, std::string>> cells;  // precipitation and flow as written
  char buf[64];
  for (int r = 0; r < rows; ++r) {
    std::snprintf(buf, sizeof buf, "%.6g", flow(rng) / 50);
    std::string precip = r == 0 ? "0.0" : buf;
    std::snprintf(buf, sizeof buf, "%.6g", r == 0 ? 0.0 : flow(rng));
    cells.emplace_back(precip, buf);
  }
  using namespace std::chrono;
  std::string csv = "time,date,hour,precip [mm/day],gr4j-salmon [m3/s],gr4j-salmon (observed) [m3/s]\n";
  for (int r = 0; r < rows; ++r) {
    const year_month_day day(sys_days(1954y / 1 / 1) + days(r));
    std::snprintf(buf, sizeof buf, "%d,%04d-%02u-%02u,00:00:00.00,", r, static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    csv += buf;
    csv += (r == 0 ? std::string("---") : cells[r].first) + "," + cells[r].second + ",";
    if (r >= 1 && r - 1 < static_cast<int>(observed.size())) {
      std::snprintf(buf, sizeof buf, "%.17g", observed[r - 1]);
      csv += buf;
    }
    csv += "\n";
  }
  const std::size_t short_row = rows / 2;
  std::string csv_short = csv;
  {
    // The short row's flow is missing.
    std::size_t at = 0;
    for (std::size_t line = 0; line < short_row + 1; ++line) at = csv_short.find('\n', at) + 1;
    const std::size_t end = csv_short.find('\n', at);
    const std::size_t cut = csv_short.rfind(',', end - 1);
    const std::size_t flow_at = csv_short.rfind(',', cut - 1) + 1;
    csv_short.erase(flow_at, cut - flow_at);
  }
  auto table = [&](const char* eol, bool notes, const char* wide) {
    std::string text = header;
    for (int r = 0; r < rows; ++r) {
      if (notes && r % 1000 == 7) text += std::string("# part ") + std::to_string(r) + eol + "   " + eol;
      const bool is_short = notes && static_cast<std::size_t>(r) == short_row;
      if (wide && r == rows / 3) text += wide;
      text += " " + cells[r].first + (is_short ? std::string() : " " + cells[r].second);
      if (wide && r == rows / 3) text += wide;
      text += eol;
    }
    return text;
  };
  const SeriesList want = parse_hydrograph_csv(csv, "Hydrographs.csv");
  const SeriesList want_short = parse_hydrograph_csv(csv_short, "Hydrographs.csv");
  // The rows with other separators, and without the last line end.
  auto rows_changed = [&](std::string text, const std::string& blank, bool final_newline) {
    for (std::size_t at = text.find(' ', header.size()); at != std::string::npos;
         at = text.find(' ', at + blank.size()))
      text.replace(at, 1, blank);
    if (!final_newline) text.pop_back();
    return text;
  };
  struct Case {
    const char* label;
    std::string text;
    const SeriesList* want;
  } cases[] = {
      {"as Raven writes it", table("\n", false, nullptr), &want},
      {"CRLF", table("\r\n", false, nullptr), &want},
      {"comments, blank lines and a short row", table("\n", true, nullptr), &want_short},
      {"no-break spaces around a row", table("\r\n", false, "\xC2\xA0"), &want},
      {"CR CR LF", table("\r\r\n", false, nullptr), &want},
      {"no final newline", rows_changed(table("\n", false, nullptr), " ", false), &want},
      {"tabs and commas, CRLF and no final newline", rows_changed(table("\r\n", false, nullptr), "\t, ", false), &want},
  };
  test::TempDir out;
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_GT(c.text.size(), std::size_t{600} << 10);
    expect_same_reading(parse_tb0(c.text, "Hydrographs.tb0", &model), *c.want);
    // Read from its file and kept, with the text of its numbers written as
    // its parts were read: the answer text is the dump of the values, and
    // a changed copy of the series is written from its own values.
    const fs::path path = out / ("Hydrographs" + std::to_string(++file) + ".tb0");
    test::write_text(path, c.text);
    const auto kept = kept_tb0(path, &model);
    expect_same_reading(*kept, *c.want);
    EXPECT_EQ(series_list_json_text(*kept), json::dump(series_list_to_json(*kept)));
    SeriesList changed = *kept;
    changed[0].values[1] += 1;
    changed[1].values.back() += 1;
    EXPECT_EQ(series_list_json_text(changed), json::dump(series_list_to_json(changed)));
    EXPECT_NE(series_list_json_text(changed), series_list_json_text(*kept));
  }
}

// A table written anew, again and again at one path (longer, shorter, in
// parts and in one), reads as its new text each time, its series and their
// texts written into the room its earlier readings held once they were let
// go; a reading still held keeps its own numbers and text meanwhile.
TEST(Tb0, ATableWrittenAnewReadsAsItsNewText) {
  const fs::path dir = test::source_dir() / "tests/data/tb0/salmon";
  const HydrographModel model = HydrographModel::read(dir, "raven-gr4j-salmon");
  const std::string head = test::read_text(dir / "Hydrographs.tb0");
  const std::string header = head.substr(0, head.find(":EndHeader\n") + 11);
  auto table = [&](int rows, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> flow(0.0, 500.0);
    std::string text = header;
    char buf[64];
    for (int r = 0; r < rows; ++r) {
      std::snprintf(buf, sizeof buf, " %.6g %.6g\n", r == 0 ? 0.0 : flow(rng) / 50, flow(rng));
      text += buf;
    }
    return text;
  };
  test::TempDir out;
  const fs::path path = out / "Hydrographs.tb0";
  struct Held {
    std::shared_ptr<const SeriesList> series;
    std::string text;
  };
  std::vector<Held> held;
  const std::pair<int, unsigned> versions[] = {{40000, 1}, {3000, 2}, {40000, 3}, {20000, 4}, {40000, 5}, {3000, 6}};
  for (std::size_t v = 0; v < std::size(versions); ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    const std::string text = table(versions[v].first, versions[v].second);
    test::write_text(path, text);
    auto kept = kept_tb0(path, &model);
    expect_same_reading(*kept, parse_tb0(text, "Hydrographs.tb0", &model));
    const std::string json_text = series_list_json_text(*kept);
    EXPECT_EQ(json_text, json::dump(series_list_to_json(*kept)));
    // Every other version is let go at once, its room given to the next.
    if (v % 2 == 0) held.push_back({std::move(kept), json_text});
  }
  for (const auto& h : held) {
    EXPECT_EQ(series_list_json_text(*h.series), h.text);
    EXPECT_EQ(series_list_json_text(*h.series), json::dump(series_list_to_json(*h.series)));
  }
}

// The JSON text of a plain decimal written from its own digits is the
// text the writer makes of its value, for the decimals of every shape a
// table holds (Raven's six digits, fixed decimals with trailing zeros,
// integers, exponents, signs, zeros) and for longer ones up to the 17
// digits of a full round trip, near powers of two and at the ends of the
// range the reader takes; where the digits cannot be taken as they are,
// nothing is written. Most of Raven's are taken.
TEST(Tb0, DecimalTextsAreTheWritersText) {
  auto writer = [](double v) {
    std::string out;
    json::TextWriter(out).number(v);
    return out;
  };
  std::size_t read = 0, taken = 0, raven = 0, raven_taken = 0;
  auto check = [&](const std::string& word, bool from_raven) {
    double v = 0;
    detail::DecimalParts parts;
    const char* stop = nullptr;
    if (!detail::read_leading_decimal(word.data(), word.data() + word.size(), stop, v, parts) ||
        stop != word.data() + word.size())
      return;
    ++read;
    raven += from_raven;
    char buf[40];
    const char* end = detail::decimal_json_text(buf, parts, v, word);
    if (!end) return;
    ++taken;
    raven_taken += from_raven;
    ASSERT_EQ(std::string(static_cast<const char*>(buf), end), writer(v)) << word;
  };
  for (const char* word : {"0.0",
                           "-0",
                           "-0.0",
                           "0",
                           "000.000",
                           "1",
                           "12",
                           "120",
                           "1e+06",
                           "1.5e+15",
                           "1e+15",
                           "1e+16",
                           "123456789012345",
                           "1234567890123456",
                           "0.1",
                           "0.0001",
                           "0.00001",
                           "1e-05",
                           "6.69798e-05",
                           "0.00336989",
                           "-1.2345",
                           "4.390000",
                           "10.520000",
                           "0.5",
                           "0.25",
                           "1024",
                           "1048576",
                           "4503599627370496",
                           "9007199254740992",
                           "2.220446049250313e-16",
                           "1e-22",
                           "1e22",
                           "9.999999999999999e22",
                           "0.30000000000000004",
                           "5e-324",
                           "1.7976931348623157e308",
                           "+5",
                           "1.",
                           ".5",
                           "00012.3400",
                           "1.0",
                           "10.0",
                           "100",
                           "1.50",
                           "01.5",
                           "0.50",
                           "0.0005",
                           "0.00012",
                           "1e5",
                           "1E+05",
                           "1.0e-05",
                           "1e-005",
                           "1e-5",
                           "0.5e-5",
                           "12e-6",
                           "1.5e+1",
                           "1e+100",
                           "1.5e-100",
                           "123456789012345.0",
                           "1234567890123456.0",
                           "-12.0",
                           "-0.001",
                           "-1e-05",
                           "7.e2",
                           "9.99999e+14",
                           "1e+14",
                           "1e+15",
                           "1.25e+15",
                           "-6.69798e-05",
                           "1e-100",
                           "1.234e-10"})
    check(word, false);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> scale(-20, 20);
  char buf[64];
  for (int i = 0; i < 200000; ++i) {
    const double x = (unit(rng) < 0.5 ? -1 : 1) * unit(rng) * std::pow(10.0, scale(rng));
    std::snprintf(buf, sizeof buf, "%g", x);  // Raven's
    check(buf, true);
    std::snprintf(buf, sizeof buf, "%.6f", x);
    check(buf, false);
    std::snprintf(buf, sizeof buf, "%.*g", 7 + i % 11, x);
    check(buf, false);
    // Near a power of two, and the decimals a unit either side of the
    // shortest of numbers a few units from it.
    const double two = std::ldexp(1.0, scale(rng) * 3);
    for (int step = -3; step <= 3; ++step) {
      const double near = step < 0 ? std::nextafter(two, 0.0) - (-step - 1) * std::numeric_limits<double>::denorm_min()
                          : step > 0 ? std::nextafter(two, 2 * two)
                                     : two;
      std::snprintf(buf, sizeof buf, "%.17g", near);
      check(buf, false);
      std::snprintf(buf, sizeof buf, "%.15g", near);
      check(buf, false);
    }
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x);
    std::string shortest(buf, p);
    check(shortest, false);
    if (shortest.find('e') == std::string::npos && shortest.size() > 3) {
      std::string up = shortest, down = shortest;
      if (up.back() < '9') ++up.back();
      if (down.back() > '0') --down.back();
      check(up, false);
      check(down, false);
    }
  }
  EXPECT_GT(taken, read / 2);
  EXPECT_GT(raven_taken, raven * 97 / 100);
}

// Tables of the shapes Raven and other tools write give, kept, the answer
// text the writer makes of their values: a real gauge's table (fixed
// decimals with trailing zeros and a blank at each line's end), its rows
// with CRLF, no final newline, tabs, Raven's -1.2345 blanks, numbers the
// writer lays out anew (integers, exponents, long decimals) and hourly
// rows over ten years, read on several threads.
TEST(Tb0, KeptAnswersOfRealShapesAreTheWritersText) {
  QM_NEEDS_SHARED();
  const std::string cqd = test::read_text(test::fixtures_dir() / "data/tb0/CQD.tb0");
  const std::string header = ":ColumnName precip Q_1\n:StartTime 2000-01-01 00:00:00\n:DeltaT 1:00:00\n:EndHeader\n";
  std::string mixed = header, hourly = header;
  const char* words[] = {"0.0",         "-1.2345",
                         "12",          "1e+06",
                         "6.69798e-05", "0.30000000000000004",
                         "-0",          "1.5e-320",
                         "123.457",     "9007199254740993",
                         "0.000012",    "4.390000",
                         "x",           "1e400"};
  for (std::size_t r = 0; r < 400; ++r)
    mixed += std::string(" ") + words[r % std::size(words)] + "\t" + words[(r * 7 + 3) % std::size(words)] + "\n";
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> flow(0.0, 500.0);
  char buf[64];
  for (int r = 0; r < 87600; ++r) {
    std::snprintf(buf, sizeof buf, " %g %g\n", flow(rng) / 50, flow(rng));
    hourly += buf;
  }
  auto crlf = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"a gauge's table", cqd},
      {"its rows with CRLF", crlf(cqd)},
      {"without the last line end", cqd.substr(0, cqd.size() - 1)},
      {"numbers of every layout", mixed},
      {"numbers of every layout with CRLF and no final newline", crlf(mixed).substr(0, crlf(mixed).size() - 2)},
      {"hourly rows of ten years", hourly},
  };
  test::TempDir out;
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = out / ("Hydrographs" + std::to_string(++file) + ".tb0");
    test::write_text(path, c.text);
    const auto kept = kept_tb0(path, nullptr);
    ASSERT_FALSE(kept->empty());
    EXPECT_GT(kept->front().values.size(), 100u);
    expect_same_reading(*kept, parse_tb0(c.text, "Hydrographs.tb0", nullptr));
    EXPECT_EQ(series_list_json_text(*kept), json::dump(series_list_to_json(*kept)));
  }
}

// The facts a .tb0 is read with are the model's as Raven reads them: the
// .rvt's redirects named from its folder (here through ../ into a folder
// beside it) and read when they lie inside the folder given as the
// boundary, links followed; never what a link leads to outside it. Kept,
// they are the facts of the model's files as they stand.
TEST(Tb0, TheModelsFactsAreReadWithinTheProject) {
  const fs::path data = test::source_dir() / "tests/data/tb0/salmon";
  test::TempDir ws, elsewhere;
  const fs::path model_dir = ws / "input";
  fs::create_directories(model_dir);
  fs::create_directories(ws / "obs");
  fs::copy_file(data / "raven-gr4j-salmon.rvh", model_dir / "raven-gr4j-salmon.rvh");
  const std::string observations = test::read_text(data / "raven-gr4j-salmon.rvt");
  test::write_text(ws / "obs" / "flow.rvt", observations);
  // A link inside the project to a file outside it (observations of "2").
  std::string other = observations;
  other.replace(other.find("HYDROGRAPH\t1"), 12, "HYDROGRAPH\t2");
  test::write_text(elsewhere / "flow2.rvt", other);
  fs::create_symlink(elsewhere / "flow2.rvt", ws / "obs" / "linked.rvt");
  test::write_text(model_dir / "raven-gr4j-salmon.rvt",
                   ":RedirectToFile ../obs/flow.rvt\n:RedirectToFile ../obs/linked.rvt\n");

  auto ids = [](const HydrographModel& m) {
    std::vector<std::string> out;
    for (const auto& [id, flow] : m.observations) out.push_back(id);
    return out;
  };
  struct Case {
    const char* label;
    fs::path root;
    std::vector<std::string> observed;
  } cases[] = {
      {"the project", ws.path(), {"1"}},
      {"the model folder", model_dir, {}},
      {"no boundary given: the model folder", fs::path(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HydrographModel read = HydrographModel::read(model_dir, "raven-gr4j-salmon", c.root);
    EXPECT_EQ(ids(read), c.observed);
    ASSERT_EQ(read.subbasins.size(), 1u);
    EXPECT_EQ(read.subbasins[0].name, "gr4j-salmon");
    const KeptHydrographModel kept = kept_hydrograph_model(model_dir, "raven-gr4j-salmon", c.root);
    ASSERT_TRUE(kept.facts);
    EXPECT_EQ(ids(*kept.facts), c.observed);
  }
  const KeptHydrographModel before = kept_hydrograph_model(model_dir, "raven-gr4j-salmon", ws.path());
  EXPECT_EQ(before.facts->observations.at("1").values.at(0), 5.78);
  // Other observations in the file beside the model: other facts, another label.
  std::string changed = observations;
  changed.replace(changed.find("5.78"), 4, "6.78");
  test::write_text(ws / "obs" / "flow.rvt", changed);
  const KeptHydrographModel after = kept_hydrograph_model(model_dir, "raven-gr4j-salmon", ws.path());
  EXPECT_EQ(after.facts->observations.at("1").values.at(0), 6.78);
  EXPECT_NE(after.label, before.label);
  // No model: no facts, and the label of none.
  const KeptHydrographModel none = kept_hydrograph_model(model_dir, "", ws.path());
  ASSERT_TRUE(none.facts);
  EXPECT_TRUE(none.facts->subbasins.empty());
  EXPECT_TRUE(none.facts->observations.empty());
  EXPECT_NE(none.label, after.label);
}

// The JSON text written directly is the text dump() gives for the values.
TEST(HydrographCsv, SeriesJsonTextIsTheDumpOfTheValues) {
  SeriesList list = parse_hydrograph_csv(
      "date,precip [mm/day],\"Sub \"\"1\"\" \xC3\xA9 [m3/s]\",obs \xFF\n"
      "2000-01-01,---,0,1e300\n2000-01-02 06:00,0.1,-2.5e-7,\n2000-01-03\t,1e-320,12345678901234567890,3\n",
      "Hydrographs.csv");
  ASSERT_EQ(list.size(), 3u);
  list[2].file = "obs\tfile.csv";
  EXPECT_EQ(series_list_json_text(list), json::dump(series_list_to_json(list)));
  EXPECT_EQ(series_list_json_text({}), "[]");
  // Long series, written in runs on several threads: the same text. Runs
  // end inside the lists and at their ends; a series may be empty.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  auto times = std::make_shared<Timestamps>();
  for (int i = 0; i < 3 * 8192 + 5; ++i) times->push_back("t" + std::to_string(i));
  SeriesList long_list(3);
  for (std::size_t k = 0; k < long_list.size(); ++k) {
    long_list[k].variable = "s" + std::to_string(k);
    long_list[k].timestamps = times;
    const std::size_t n = k == 1 ? 0 : k == 0 ? times->size() : 2 * 8192;
    for (std::size_t i = 0; i < n; ++i)
      long_list[k].values.push_back(i % 7 == 3 ? std::numeric_limits<double>::quiet_NaN() : value(rng));
  }
  EXPECT_EQ(series_list_json_text(long_list), json::dump(series_list_to_json(long_list)));
}

// Series on two time bases (the run's and an observed file's own): each
// series carries its own timestamps, written once per list and repeated
// for each series that shares it.
TEST(HydrographCsv, SeriesJsonTextKeepsEachSeriesOnItsOwnTimestamps) {
  SeriesList run = parse_hydrograph_csv(
      "time,date,hour,A [m3/s],B [m3/s]\r\n0,2000-01-01,00:00:00.00,1,2\r\n1,2000-01-02,06:00:00.00,1.5,---\r\n",
      "Hydrographs.csv");
  SeriesList own = parse_hydrograph_csv("Date,Flow obs\n1999-12-31,7\n2000-01-01,8\n2000-01-02,9", "project_input");
  ASSERT_EQ(run.size(), 2u);
  ASSERT_EQ(own.size(), 1u);
  SeriesList list = {own[0], run[0], run[1]};
  list[0].file = "obs.csv";
  const std::string text = series_list_json_text(list);
  EXPECT_EQ(text, json::dump(series_list_to_json(list)));
  Json parsed = json::parse(text);
  EXPECT_EQ(parsed[0]["timestamps"], Json::parse(R"(["1999-12-31","2000-01-01","2000-01-02"])"));
  EXPECT_EQ(parsed[1]["timestamps"], Json::parse(R"(["2000-01-01","2000-01-02 06:00:00"])"));
  EXPECT_EQ(parsed[2]["timestamps"], parsed[1]["timestamps"]);
  EXPECT_EQ(parsed[2]["values"], Json::parse("[2.0,null]"));
}

TEST(HydrographCsv, SeriesCatalogueTextOfARealRun) {
  QM_NEEDS_SHARED();
  test::TempDir dir;
  auto store = project_store::open_project_store(dir / "data");
  test::copy_fixture("raven/models/Salmon_GR4J", dir / "model");
  for (const char* f : {"Hydrographs.csv", "Diagnostics.csv"})
    fs::copy_file(test::fixtures_dir() / "raven/outputs/Salmon_GR4J" / f, dir / "model" / f);
  const std::string id = project_store::open_folder_as_project(*store, (dir / "model").string()).id;
  const std::string text = series_catalog_json_text(locate_model(*store, id), {});
  Json catalog = json::parse(text);
  EXPECT_EQ(json::dump(catalog), text);
  ASSERT_EQ(catalog["series"].size(), 3u);
  EXPECT_EQ(catalog["series"][2]["role"], "observed");
  EXPECT_EQ(catalog["series"][1]["timestamps"].size(), 20820u);
  ASSERT_EQ(catalog["pairs"].size(), 1u);
  EXPECT_EQ(catalog["pairs"][0]["id"], "pair:hydro-2:hydro-1");
  EXPECT_EQ(catalog["pairs"][0]["aligned_count"], catalog["pairs"][0]["timestamps"].size());
  EXPECT_EQ(catalog["groups"]["hydrology"], Json::parse(R"(["hydro-1","hydro-2"])"));
  EXPECT_EQ(catalog["groups"]["other"], Json::parse(R"(["hydro-0"])"));
}
