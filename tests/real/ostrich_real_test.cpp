// The real Ostrich, smoke test only: started in an empty folder it names the
// input file it misses, writes OstErrors0.txt and exits 0; the Settings test
// of an Ostrich executable accepts it and refuses Raven.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "services/ostrich.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

bool has_line(const std::string& text, std::string_view wanted) {
  for (auto line : text::split_lines(text))
    if (text::trim_white_space(line) == wanted) return true;
  return false;
}

TEST(OstrichReal, EmptyFolderGivesItsMissingInputErrors) {
  QM_NEEDS_OSTRICH();
  test::TempDir tmp;
  const fs::path folder = tmp / "empty";
  fs::create_directory(folder);
  platform::CaptureOptions opts;
  opts.cwd = folder;
  opts.timeout = std::chrono::seconds(30);
  auto run = platform::run_capture(test::real_ostrich(), {}, opts);
  ASSERT_FALSE(run.start_error) << run.start_error.message();
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, std::optional<int>(0));
  EXPECT_TRUE(has_line(run.out, "InitDataLine() : Couldn't open file |ostIn.txt|")) << run.out;
  EXPECT_TRUE(has_line(run.out, "FILE I/O ERROR             : GetInFileName()(): couldn't open |ostIn.txt|"))
      << run.out;

  // The error report is the only file it leaves.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"OstErrors0.txt"});
  const std::string report = test::read_text(folder / "OstErrors0.txt");
  EXPECT_TRUE(has_line(report, "Ostrich Error Report for Processor 0")) << report;
  EXPECT_TRUE(has_line(report, "A total of 1 errors and/or warnings were reported")) << report;
  EXPECT_TRUE(has_line(report, "FILE I/O ERROR             : GetInFileName()(): couldn't open |ostIn.txt|"))
      << report;
}

// The Settings test of an Ostrich executable with the real programs.
TEST(OstrichReal, SettingsTestAcceptsOstrichAndRefusesRaven) {
  QM_NEEDS_OSTRICH();
  Json ok = test_ostrich_executable(test::real_ostrich().string());
  EXPECT_EQ(ok["success"], true) << ok.dump();
  EXPECT_EQ(ok["message"], "Ostrich is ready for calibration");
  if (test::real_raven_missing_reason().empty()) {
    Json raven = test_ostrich_executable(test::real_raven().string());
    EXPECT_EQ(raven["success"], false) << raven.dump();
    EXPECT_NE(raven["message"].get<std::string>().find("didn't answer like Ostrich"), std::string::npos);
  }
}

}  // namespace
}  // namespace qm
