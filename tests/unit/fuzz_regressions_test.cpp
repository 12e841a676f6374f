// Inputs that once broke a reader of outside text, kept under
// tests/data/fuzz/<reader>/ (most found by the fuzz targets of bench/fuzz)
// and fed again to the same reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "fuzz_readers.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, SavedInputsReadCleanly) {
  const fs::path root = test::source_dir() / "tests/data/fuzz";
  std::size_t fed = 0;
  for (const auto& reader : fuzz::readers()) {
    std::vector<fs::path> inputs;
    std::error_code ec;
    for (fs::directory_iterator it(root / reader.name, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) inputs.push_back(it->path());
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
      SCOPED_TRACE(std::string(reader.name) + ": " + input.filename().string());
      const std::string bytes = test::read_text(input);
      try {
        reader.read(bytes);
      } catch (const ApiError&) {
      } catch (const JsonError&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      ++fed;
    }
  }
  EXPECT_GT(fed, 0u);
}

}  // namespace
}  // namespace qm
