#include "services/model_period.hpp"

#include <gtest/gtest.h>

#include <map>

#include "test_support.hpp"

namespace qm {
namespace {

TEST(ModelPeriod, ReadsTheSimulationWindow) {
  struct Case {
    const char* rvi;
    const char* end;  // nullptr: no window at all
    double days;
    double step;
  } cases[] = {
      {":StartDate 2000-01-01 00:00:00\n:EndDate 2000-01-11 00:00:00\n", "2000-01-11 00:00:00", 10, 1},
      {":StartDate 2000-01-01 00:00:00\r\n:Duration 30\r\n", "2000-01-31 00:00:00", 30, 1},
      {":StartDate 2000-01-01\n", "2000-12-31 00:00:00", 365, 1},
      // An end not after the start gives way to the duration, then to 365 days.
      {":StartDate 2000-01-11\n:EndDate 2000-01-01\n:Duration 2.5\n", "2000-01-13 12:00:00", 2.5, 1},
      {":StartDate 2000-01-11\n:EndDate 2000-01-11\n", "2001-01-10 00:00:00", 365, 1},
      {":StartDate 2000-01-01\n:TimeStep 01:00:00\n", "2000-12-31 00:00:00", 365, 1.0 / 24},
      {":StartDate 2000-01-01\n:TimeStep 0.5\n", "2000-12-31 00:00:00", 365, 0.5},
      {":StartDate 2000-01-01\n:TimeStep abc\n", "2000-12-31 00:00:00", 365, 1},
      {":StartDate 2000-01-01\n:TimeStep 0.5\n:TimeStep\n", "2000-12-31 00:00:00", 365, 1},
      {"  :startDATE 2000-01-01 00:00:00 # first day\n:DURATION 1 # one\n", "2000-01-02 00:00:00", 1, 1},
      // The command is the whole first word; a later line replaces an earlier.
      {":StartDate 2000-01-01\n:StartDateX 1990-01-01\n:Duration 1\n:Duration 2\n", "2000-01-03 00:00:00", 2, 1},
      {":StartDate 2000-01-01\n# :StartDate 1990-01-01\n:Duration x\n", "2000-12-31 00:00:00", 365, 1},
      {"# :StartDate 2000-01-01\n:Duration 10\n", nullptr, 0, 0},
      {":StartDate 2000-01-01\n:StartDate garbage\n:EndDate 2001-01-01\n", nullptr, 0, 0},
      {":StartDate\n", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rvi);
    auto w = parse_rvi_timing(c.rvi);
    if (!c.end) {
      EXPECT_FALSE(w.has_value());
      continue;
    }
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(json::dump(*w).substr(0, 10), "{\"start\":\"");  // keys in order: start first
    EXPECT_EQ((*w)["end"], c.end);
    EXPECT_DOUBLE_EQ((*w)["duration_days"].get<double>(), c.days);
    EXPECT_DOUBLE_EQ((*w)["time_step"].get<double>(), c.step);
  }
  // Spans no date-time can hold leave the reader standing.
  auto huge = parse_rvi_timing(":StartDate 2000-01-01\n:Duration 1e9\n");
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE((*huge)["end"].is_null());
  EXPECT_EQ((*huge)["duration_days"], 1e9);
  auto inf = parse_rvi_timing(":StartDate 2000-01-01\n:Duration inf\n");
  ASSERT_TRUE(inf.has_value());
  EXPECT_TRUE((*inf)["end"].is_null());
  EXPECT_TRUE((*inf)["duration_days"].is_null());
}

TEST(ModelPeriod, FindsTheFirstForcingBlock) {
  const char* block_2001 = ":MultiData\n 2001-01-01 00:00:00 1.0 365\n :Parameters TEMP_AVE\n 1\n:EndMultiData\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // "main" is the text passed in
    const char* start;                         // nullptr: no block
    const char* end;
    std::uint64_t records;
    const char* file;  // nullptr: found in the text itself
  } cases[] = {
      {"multidata", {{"main", block_2001}}, "2001-01-01 00:00:00", "2002-01-01 00:00:00", 365, nullptr},
      {"observations first",
       {{"main",
         ":ObservationData HYDROGRAPH 1 m3/s\n1990-01-01 00:00:00 1 10\n:EndObservationData\n"
         ":Data RAINFALL mm/d\r\n  2005-03-01 12:00:00 0.5 48\r\n:EndData\r\n"}},
       "2005-03-01 12:00:00",
       "2005-03-25 12:00:00",
       48,
       nullptr},
      {"commented header skipped",
       {{"main", ":MultiData\n# 1990-01-01 00:00:00 1 1\n\n:Units mm\n2001-01-01 00:00:00 1 2 # two\n"}},
       "2001-01-01 00:00:00",
       "2001-01-03 00:00:00",
       2,
       nullptr},
      {"short header passed over",
       {{"main", ":Data\n2000-01-01 1\n:MultiData\n2001-01-01 00:00:00 1.0 365\n"}},
       "2001-01-01 00:00:00",
       "2002-01-01 00:00:00",
       365,
       nullptr},
      {"negative count", {{"main", ":Data X\n2001-01-01 00:00:00 1 -5\n"}}, nullptr, nullptr, 0, nullptr},
      {"exponent count", {{"main", ":Data X\n2001-01-01 00:00:00 1 1e3\n"}}, nullptr, nullptr, 0, nullptr},
      {"bad date ends the search",
       {{"main", ":Data X\nsoon 00:00:00 1 3\n:MultiData\n2001-01-01 00:00:00 1 3\n"}},
       nullptr,
       nullptr,
       0,
       nullptr},
      {"end beyond any date-time", {{"main", ":Data X\n2001-01-01 00:00:00 1e9 1000\n"}}, nullptr, nullptr, 0, nullptr},
      {"no header", {{"main", ":MultiData\n:EndMultiData\n"}}, nullptr, nullptr, 0, nullptr},
      {"redirect",
       {{"main", ":Gauge G\n  :RedirectToFile   forcing.rvt  # data\n:EndGauge\n:Data X\n1990-01-01 00:00:00 1 1\n"},
        {"forcing.rvt", block_2001}},
       "2001-01-01 00:00:00",
       "2002-01-01 00:00:00",
       365,
       "forcing.rvt"},
      {"unreadable redirect passed over",
       {{"main", ":RedirectToFile missing.rvt\n:RedirectToFile bad.rvt\n" + std::string(block_2001)},
        {"bad.rvt", "\xff\xfe:MultiData\n1990-01-01 00:00:00 1 1\n"}},
       "2001-01-01 00:00:00",
       "2002-01-01 00:00:00",
       365,
       nullptr},
      {"redirect without a name",
       {{"main", ":RedirectToFile\n" + std::string(block_2001)}},
       nullptr,
       nullptr,
       0,
       nullptr},
      // Nested targets resolve against the model folder, not the folder of
      // the file that names them; the outermost name is reported.
      {"nested redirect in a sub-folder",
       {{"main", ":RedirectToFile data/a.rvt\n"},
        {"data/a.rvt", ":RedirectToFile data/b.rvt\n"},
        {"data/b.rvt", block_2001},
        {"data/data/b.rvt", ":Data X\n1990-01-01 00:00:00 1 1\n"}},
       "2001-01-01 00:00:00",
       "2002-01-01 00:00:00",
       365,
       "data/a.rvt"},
      {"second redirect followed",
       {{"main", ":RedirectToFile a.rvt\n"}, {"a.rvt", ":RedirectToFile b.rvt\n"}, {"b.rvt", block_2001}},
       "2001-01-01 00:00:00",
       "2002-01-01 00:00:00",
       365,
       "a.rvt"},
      // Raven stops on a third level of redirects ("not allowed to be nested more than two levels").
      {"third redirect not followed",
       {{"main", ":RedirectToFile a.rvt\n"},
        {"a.rvt", ":RedirectToFile b.rvt\n"},
        {"b.rvt", ":RedirectToFile c.rvt\n"},
        {"c.rvt", block_2001}},
       nullptr,
       nullptr,
       0,
       nullptr},
      {"fourth redirect not followed",
       {{"main", ":RedirectToFile a.rvt\n"},
        {"a.rvt", ":RedirectToFile b.rvt\n"},
        {"b.rvt", ":RedirectToFile c.rvt\n"},
        {"c.rvt", ":RedirectToFile d.rvt\n"},
        {"d.rvt", block_2001}},
       nullptr,
       nullptr,
       0,
       nullptr},
      // An EnSim table named by the words after the command, read from the model folder.
      {"ensim table",
       {{"main", ":Gauge G\n  :EnsimTimeSeries met data/t.tb0\n:EndGauge\n" + std::string(block_2001)},
        {"met data/t.tb0",
         "# header\n:ColumnName RAINFALL\n:StartTime 1999-06-01 06:00:00.00\n:DeltaT 12:00:00.00\n:EndHeader\n"
         "1\n2\n\n3\n"}},
       "1999-06-01 06:00:00",
       "1999-06-02 18:00:00",
       3,
       "met data/t.tb0"},
      {"ensim table without its header passed over",
       {{"main", ":EnsimTimeSeries t.tb0\n" + std::string(block_2001)}, {"t.tb0", ":StartTime 1999-06-01\n1\n"}},
       "2001-01-01 00:00:00",
       "2002-01-01 00:00:00",
       365,
       nullptr},
      {"step as a time of day",
       {{"main", ":Data X\r\n2001-01-01 0:00:00 06:00:00 8\r\n"}},
       "2001-01-01 00:00:00",
       "2001-01-03 00:00:00",
       8,
       nullptr},
      // Raven reads nothing of the .rvt after ":End".
      {"nothing after :End", {{"main", ":End\n" + std::string(block_2001)}}, nullptr, nullptr, 0, nullptr},
      {"files that name each other",
       {{"main", ":RedirectToFile a.rvt\n"}, {"a.rvt", ":RedirectToFile a.rvt\n"}},
       nullptr,
       nullptr,
       0,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& [name, body] : c.files)
      if (name != "main") {
        std::filesystem::create_directories((dir.path() / name).parent_path());
        test::write_text(dir.path() / name, body);
      }
    std::vector<std::string> outside;
    auto span = first_forcing_block(c.files.at("main"), dir.path(), dir.path(), outside);
    EXPECT_TRUE(outside.empty());
    if (!c.start) {
      EXPECT_FALSE(span.has_value());
      continue;
    }
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->start, tabular::parse_cell_timestamp(c.start));
    EXPECT_EQ(span->end, tabular::parse_cell_timestamp(c.end));
    EXPECT_EQ(span->records, c.records);
    EXPECT_EQ(span->file.value_or("(none)"), c.file ? c.file : "(none)");
  }
}

// Only the project's files are read: a target outside it (after `../` or a
// link) is named, not read, and the search goes on past it.
TEST(ModelPeriod, ReadsTheForcingInsideTheProjectOnly) {
  test::TempDir dir;
  const auto project = dir.path() / "project";
  std::filesystem::create_directories(project / "data");
  std::filesystem::create_directories(dir.path() / "shared");
  test::write_text(dir.path() / "shared/a.rvt", ":Data X\n1990-01-01 00:00:00 1 5\n:EndData\n");
  test::write_text(project / "data/b.rvt", ":Data X\n2001-01-01 00:00:00 1 5\n:EndData\n");
  std::filesystem::create_directory_symlink(dir.path() / "shared", project / "linked");
  struct Case {
    const char* name;
    const char* main;
    std::vector<std::string> outside;
    const char* file;  // nullptr: no span
  } cases[] = {
      {"parent folder",
       ":RedirectToFile ../shared/a.rvt\n:RedirectToFile data/b.rvt\n",
       {"../shared/a.rvt"},
       "data/b.rvt"},
      {"linked folder", ":RedirectToFile linked/a.rvt\n:RedirectToFile data/b.rvt\n", {"linked/a.rvt"}, "data/b.rvt"},
      {"only outside", ":RedirectToFile ../shared/a.rvt\n", {"../shared/a.rvt"}, nullptr},
      {"table outside", ":EnsimTimeSeries ../shared/t.tb0\n", {"../shared/t.tb0"}, nullptr},
  };
  test::write_text(dir.path() / "shared/t.tb0", ":StartTime 1990-01-01 00:00:00\n:DeltaT 24:00:00\n:EndHeader\n1\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> outside;
    auto span = first_forcing_block(c.main, project, project, outside);
    EXPECT_EQ(outside, c.outside);
    if (!c.file) {
      EXPECT_FALSE(span.has_value());
      continue;
    }
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->start, tabular::parse_cell_timestamp("2001-01-01 00:00:00"));
    EXPECT_EQ(span->file.value_or("(none)"), c.file);
  }
}

}  // namespace
}  // namespace qm
