// Data-file names, the search through a project's folders, and the dated
// values read from a data file.
#include <gtest/gtest.h>

#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/project_store.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

using test::TempDir;
using test::write_text;
namespace fs = std::filesystem;

// The check judges the text of a name alone. A leading dot, inner spaces and letters beyond ASCII
// pass; separators, a drive colon, two dots in a row, a trailing dot or space, control characters
// and broken UTF-8 do not.
TEST(DataFileNames, OnlyOnePlainComponentIsAccepted) {
  struct Case {
    std::string name;
    bool plain;
  };
  // The limit is 100 characters, not bytes: 96 + 4 = 100 passes, 97 + 1 + 2 = 100 passes although
  // it takes 101 bytes, and 97 + 4 = 101 fails.
  const Case cases[] = {
      {"a.b.csv", true},
      {"Bow River.csv", true},
      {"Zürich_2018.csv", true},
      {".hidden.csv", true},
      {std::string(96, 'x') + ".csv", true},
      {std::string(97, 'x') + "é.c", true},  // 100 characters, 101 bytes
      {std::string(97, 'x') + ".csv", false},
      {"", false},
      {"../x.csv", false},
      {"..", false},
      {"a/b.csv", false},
      {"a\\b.csv", false},
      {"a..b.csv", false},
      {"C:x.csv", false},
      {"x.csv.", false},
      {"x.csv ", false},
      {"x.csv\xC2\xA0", false},  // no-break space
      {"a\tb.csv", false},
      {"a\nb.csv", false},
      {std::string("a\0b.csv", 7), false},
      {"a\x7F.csv", false},
      {"a\xC2\x85.csv", false},  // next line, a C1 control
      {"a\xFF.csv", false},
  };
  for (const auto& c : cases) EXPECT_EQ(data_pipeline::is_plain_file_name(c.name), c.plain) << "name: " << c.name;
}

// Members are built in this order and destroyed in reverse, so dir must stay above store, which is
// opened inside that folder. GoogleTest makes a new fixture for each test.
struct DataFileSearch : ::testing::Test {
  TempDir dir;
  std::shared_ptr<project_store::ProjectStore> store = project_store::open_project_store(dir.path() / "store");
  std::string id;
  fs::path workspace, model_dir;
  void SetUp() override {
    project_store::ProjectCreate c;
    c.name = "Search";
    id = project_store::create_managed_project(*store, c).id;
    workspace = project_store::project_workspace_dir(*store, id);
    fs::create_directories(workspace / "data");
    fs::create_directories(workspace / "input");
    model_dir = project_store::project_model_dir(*store, id);
  }
  fs::path resolve(std::string_view name) { return data_pipeline::resolve_data_file(*store, id, name); }
};

TEST_F(DataFileSearch, DataFolderFirstThenModelFolderThenWorkspace) {
  ASSERT_EQ(model_dir, workspace / "input");
  // both.csv lies in two folders at once, so the answer shows which is searched first; the other
  // two names lie in one folder each and show that the search goes on after a miss.
  write_text(workspace / "data" / "both.csv", "x");
  write_text(model_dir / "both.csv", "x");
  write_text(model_dir / "model_only.csv", "x");
  write_text(workspace / "top.csv", "x");
  EXPECT_EQ(resolve("both.csv"), workspace / "data" / "both.csv");
  EXPECT_EQ(resolve("model_only.csv"), model_dir / "model_only.csv");
  EXPECT_EQ(resolve("top.csv"), workspace / "top.csv");

  // A folder of that name does not count.
  fs::create_directories(workspace / "data" / "shadow.csv");
  // The search has to ask for a file and not merely for an existing path, or it would stop at the
  // folder in data.
  write_text(workspace / "shadow.csv", "x");
  EXPECT_EQ(resolve("shadow.csv"), workspace / "shadow.csv");
}

TEST_F(DataFileSearch, RefusalsNameTheProblem) {
  // This file exists, so ../secret.csv taken from data would reach it: the 400 has to come from
  // the name and not from a failed search.
  write_text(workspace / "secret.csv", "x");
  for (std::string name : {"", "../secret.csv", "data/../secret.csv", "x:y.csv", "secret.csv."})
    test::expect_api_error([&] { resolve(name); }, 400, "Invalid filename: directory components are not allowed.");
  test::expect_api_error([&] { resolve("absent.csv"); }, 404, "Data file absent.csv not found");
  test::expect_api_error(
      [&] { data_pipeline::resolve_data_file(*store, "00000000-0000-4000-8000-000000000000", "a.csv"); }, 404,
      "Project not found");
}

// Reads `text` written as a data file.
std::vector<data_pipeline::DatedValue> dated(const std::string& text, const std::string& name = "series.csv") {
  TempDir dir;
  write_text(dir / name, text);
  return data_pipeline::read_dated_values(dir / name);
}

// Makes one line to compare, such as "2020-01-01=1.0 2020-01-02=-", where "-" is a missing value.
// The time of day appears only when it is not midnight.
std::string show(const std::vector<data_pipeline::DatedValue>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ' ';
    out += tabular::format_timestamp(v.timestamp) + '=' + (v.value ? json::format_number(*v.value) : "-");
  }
  return out;
}

TEST(DatedValues, ColumnsAndRowsAsAUserWritesThem) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // One cell can settle a whole column: 13/01/2020 can only be day first, so 05/01/2020 is 5
  // January, and the comma after the point in 1.234,5 makes 0,123 mean 0.123 and not 123. The
  // value -1.2345 is the mark that forcing_rvt_text writes for a blank.
  const Case cases[] = {
      {"named columns win over detection", "date,value,timestamp\n2020-01-01,1,2021-05-05\n", "2021-05-05=1.0"},
      {"names with other case", "Flow,TIMESTAMP,Value\n9,2020-01-02,2\n", "2020-01-02=2.0"},
      {"detected date, first numeric column passing identifiers",
       "ID,PARAM,Date,Flow,SYM\n02GB001,1,2020/01/01,12.5,E\n02GB001,1,2020/01/02,13,\n",
       "2020-01-01=12.5 2020-01-02=13.0"},
      {"sorted by time, equal times keep file order", "timestamp,value\n2020-01-03,3\n2020-01-01,1\n2020-01-03,4\n",
       "2020-01-01=1.0 2020-01-03=3.0 2020-01-03=4.0"},
      {"empty, non-number and blank-value cells are missing values",
       "timestamp,value\n2020-01-01,\n2020-01-02,n/a\n2020-01-03,-1.2345\n2020-01-04,5\n",
       "2020-01-01=- 2020-01-02=- 2020-01-03=- 2020-01-04=5.0"},
      {"rows without a readable date are dropped", "timestamp,value\n2020-01-01,1\nnot a date,2\n,3\n",
       "2020-01-01=1.0"},
      {"slash dates day first when a first field exceeds 12", "Date,Precip\n05/01/2020,1\n13/01/2020,2\n",
       "2020-01-05=1.0 2020-01-13=2.0"},
      {"a decimal comma read for the whole column", "timestamp;value\n2020-01-01;0,123\n2020-01-02;1.234,5\n",
       "2020-01-01=0.123 2020-01-02=1234.5"},
      {"dates from Year, Month and Day", "Year,Month,Day,Rain\n2019,12,31,0.5\n2020,1,1,2\n",
       "2019-12-31=0.5 2020-01-01=2.0"},
      {"date-times to the second", "timestamp,value\n2020-01-01T06:30:00Z,1\n", "2020-01-01 06:30:00=1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(dated(c.text)), c.expected) << c.what;
}

TEST(DatedValues, RefusedFiles) {
  TempDir dir;
  // Undated rows are dropped one by one, but a file where no row has a readable date is refused by
  // name, not returned as an empty series.
  write_text(dir / "nodates.csv", "timestamp,value\nsoon,1\nlater,2\n");
  test::expect_api_error([&] { data_pipeline::read_dated_values(dir / "nodates.csv"); }, 400,
                         "nodates.csv has no rows with a readable date");
  test::expect_api_error([&] { data_pipeline::read_dated_values(dir / "missing.csv"); }, 500, "");
}

TEST(DatedValues, RealDownloads) {
  QM_NEEDS_SHARED();
  fs::path data = test::fixtures_dir() / "data";
  auto wsc = data_pipeline::read_dated_values(data / "wsc" / "Daily__Oct-1-2020_08_20_52PM.csv");
  // Both ends counted, 8 July 1913 to 21 January 1914 is 198 days, which fits one value a day.
  // ASSERT also keeps front and back from being called on an empty vector.
  ASSERT_EQ(wsc.size(), 198u);
  EXPECT_EQ(show({wsc.front(), wsc.back()}), "1913-07-08=15.3 1914-01-21=18.7");
}

}  // namespace
}  // namespace qm
