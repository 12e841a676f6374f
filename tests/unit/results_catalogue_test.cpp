// The series catalogue's answer: kept while what it is made of stays the
// same, written afresh (as a cold read writes it) when any of it changes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "services/model_text.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/internal.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"

using namespace qm;
using namespace qm::results;

namespace {

// A file just written is taken as its writer left it, as a run's files are once Raven has exited.
void mark_finished(const fs::path& file) { files::finished_files().mark(file, *files::file_stamp(file)); }

// Until the model's files have settled, each read of the model is a new one.
void settle_catalogue_model(const ModelLocation& loc) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (model_text::read_model(loc.model_dir, loc.require_stem(), loc.workspace) !=
         model_text::read_model(loc.model_dir, loc.require_stem(), loc.workspace)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the model's reads are never kept";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

TEST(SeriesCatalogue, TheAnswerIsKeptWhileItsFilesAndPairingStayTheSame) {
  QM_NEEDS_SHARED();
  test::TempDir dir;
  auto store = project_store::open_project_store(dir / "data");
  const fs::path model = dir / "model";
  test::copy_fixture("raven/models/Salmon_GR4J", model);
  const fs::path csv = model / "Hydrographs.csv";
  fs::copy_file(test::fixtures_dir() / "raven/outputs/Salmon_GR4J/Hydrographs.csv", csv);
  const std::string id = project_store::open_folder_as_project(*store, model.string()).id;
  const ModelLocation loc = locate_model(*store, id);
  mark_finished(csv);
  settle_catalogue_model(loc);

  const PairOverrides none;
  auto built = series_catalog_answers_built();
  const auto first = series_catalog_answer(loc, none);
  EXPECT_EQ(series_catalog_answer(loc, none), first) << "the one kept copy is sent again";
  EXPECT_EQ(series_catalog_answers_built(), built + 1);
  EXPECT_EQ(*first, series_catalog_json_text(loc, none));
  EXPECT_NE(first->find("\"pairs\":[{"), std::string::npos);

  // Each change is answered as a cold read answers it, and that answer is then kept in turn.
  const PairOverrides other_column = {
      {"obs-sim-0", {"gr4j-salmon [m3/s]", std::string("gr4j-salmon (observed) [m3/s]")}}};
  struct Change {
    const char* what;
    PairOverrides overrides;
    std::function<void()> make;
  } changes[] = {
      {"other pair overrides", other_column, [] {}},
      {"back to none", none, [] {}},
      {"the run's file rewritten", none,
       [&] {
         std::string text = test::read_text(csv);
         text.replace(text.find("0.559366"), 8, "0.559367");
         test::write_text(csv, text);
         mark_finished(csv);
       }},
      {"a model file rewritten", none,
       [&] {
         const fs::path rvt = model / "raven-gr4j-salmon.rvt";
         test::write_text(rvt, test::read_text(rvt) + "\n# read again\n");
         settle_catalogue_model(loc);
       }},
      {"the run's answers forgotten", none, [&] { forget_run_answers(results::detail::run_output_dir(loc)); }},
  };
  std::shared_ptr<const std::string> before = first;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    built = series_catalog_answers_built();
    const auto now = series_catalog_answer(loc, c.overrides);
    EXPECT_NE(now, before) << "not the answer kept before";
    EXPECT_EQ(series_catalog_answers_built(), built + 1);
    EXPECT_EQ(series_catalog_answer(loc, c.overrides), now);
    EXPECT_EQ(*now, series_catalog_json_text(loc, c.overrides));
    before = now;
  }
  EXPECT_NE(before->find("0.559367"), std::string::npos);
}
