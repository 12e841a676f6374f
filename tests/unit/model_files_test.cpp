// Model files larger than the model-file limit are refused with 413 (the
// limit in the text) before any of them is read, by every operation that
// reads a model file whole.
#include <gtest/gtest.h>

#include "services/model_files.hpp"
#include "services/output_options.hpp"
#include "services/output_options/encoding.hpp"
#include "services/project_store.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(ModelFileLimit, FilesOverTheLimitAreRefusedUnread) {
  test::TempDir dir;
  auto store = project_store::open_project_store(dir.path() / "data");
  fs::path folder = dir / "model";
  fs::create_directories(folder);
  const std::string rvi = ":StartDate 2000-01-01 00:00:00\n:HydrologicProcesses\n:EndHydrologicProcesses\n";
  test::write_text(folder / "m.rvi", rvi);
  const std::string id = project_store::open_folder_as_project(*store, folder.string()).id;

  // At the limit a file is read; one byte more and it is not (the files are
  // sparse: nothing is written to disk).
  test::write_text(folder / "big.rvt", "");
  fs::resize_file(folder / "big.rvt", k_model_file_limit);
  EXPECT_EQ(project_store::read_model_file(*store, id, "big.rvt").content.size(), k_model_file_limit);
  fs::resize_file(folder / "big.rvt", k_model_file_limit + 1);
  const std::string limit = std::to_string(k_model_file_limit);
  test::expect_api_error([&] { project_store::read_model_file(*store, id, "big.rvt"); }, 413, limit);
  test::expect_api_error([&] { project_store::read_model_file(*store, id, "big.rvt"); }, 413, "67108865");

  // The .rvi behind the output presets.
  fs::resize_file(folder / "m.rvi", k_model_file_limit + 1);
  test::expect_api_error([&] { output_options::apply_output_preset(*store, id, "snowpack_storage", true); }, 413,
                         limit);
  EXPECT_EQ(fs::file_size(folder / "m.rvi"), k_model_file_limit + 1);
  // Reading the options takes such a file for unreadable.
  Json options = output_options::project_output_options_json(output_options::project_output_options(*store, id));
  EXPECT_EQ(options["capabilities"]["processes"], Json::array());
}

}  // namespace
}  // namespace qm
