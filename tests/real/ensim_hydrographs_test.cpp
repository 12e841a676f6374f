// A Hydrographs.tb0 written by the real Raven 4.12 (:WriteEnsimFormat) reads
// as the Hydrographs.csv of the same model run without it, and scores alike.
#include <gtest/gtest.h>

#include <cmath>

#include "real_raven_support.hpp"
#include "services/model_runner.hpp"
#include "services/results.hpp"
#include "services/results/tb0.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace qm::results;

// Two copies of one fixture differ by a single .rvi command, so a difference between the two
// series lists comes from the output format or its reader, not from the model. Values are compared
// exactly, with no tolerance.
TEST(RealRavenEnsim, Tb0ReadsAsItsCsvTwin) {
  QM_NEEDS_REAL_RAVEN();
  test::TempDir dir;
  const std::string stem = "raven-gr4j-salmon";
  const fs::path csv_model = dir / "csv", tb0_model = dir / "tb0";
  test::copy_fixture("raven/models/Salmon_GR4J", csv_model);
  test::copy_fixture("raven/models/Salmon_GR4J", tb0_model);
  const fs::path rvi = tb0_model / (stem + ".rvi");
  // The leading line break keeps the command on its own line even if the .rvi does not end with
  // one.
  test::write_text(rvi, test::read_text(rvi) + "\r\n:WriteEnsimFormat yes\r\n");
  ASSERT_TRUE(test::run_real_raven(csv_model, stem, dir / "csv_out"));
  ASSERT_TRUE(test::run_real_raven(tb0_model, stem, dir / "tb0_out"));
  // With no CSV in this folder, the lookup below cannot pick one up and compare CSV with CSV.
  ASSERT_FALSE(fs::exists(dir / "tb0_out" / "Hydrographs.csv"));

  auto csv_file = find_hydrograph_file(dir / "csv_out");
  auto tb0_file = find_hydrograph_file(dir / "tb0_out");
  ASSERT_TRUE(csv_file && tb0_file);
  EXPECT_EQ(tb0_file->filename(), "Hydrographs.tb0");
  // Only the tb0 read is given the model; the CSV is read from its file alone.
  const HydrographModel model = HydrographModel::read(tb0_model, stem);
  const SeriesList csv = read_hydrograph_file(*csv_file);
  const SeriesList tb0 = read_hydrograph_file(*tb0_file, &model);
  // Fatal on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(tb0.size(), csv.size());
  for (std::size_t i = 0; i < csv.size(); ++i) {
    SCOPED_TRACE(csv[i].variable);
    EXPECT_EQ(tb0[i].variable, csv[i].variable);
    EXPECT_EQ(tb0[i].role, csv[i].role);
    EXPECT_EQ(tb0[i].unit, csv[i].unit);
    EXPECT_EQ(tb0[i].times(), csv[i].times());
    ASSERT_EQ(tb0[i].values.size(), csv[i].values.size());
    std::size_t differing = 0;
    for (std::size_t k = 0; k < csv[i].values.size(); ++k) {
      double a = tb0[i].values[k], b = csv[i].values[k];
      // NaN never equals itself, so two NaNs at one step are let through here; NaN against 3.5
      // still counts as differing.
      if (!(std::isnan(a) && std::isnan(b)) && a != b) ++differing;
    }
    EXPECT_EQ(differing, 0u);
  }
  // The run is scored the same from either file.
  auto csv_score = score_run_hydrographs(dir / "csv_out", csv_model, stem);
  auto tb0_score = score_run_hydrographs(dir / "tb0_out", tb0_model, stem);
  ASSERT_TRUE(csv_score && tb0_score);
  EXPECT_EQ(tb0_score->paired, csv_score->paired);
  EXPECT_EQ(tb0_score->metrics, csv_score->metrics);
}

}  // namespace
}  // namespace qm
