// A libFuzzer target for one reader of outside text; QM_FUZZ_READER names
// it (one executable per reader, see CMakeLists.txt and scripts/fuzz.sh).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_readers.hpp"

namespace {

const qm::fuzz::Reader& chosen() {
  static const qm::fuzz::Reader* reader = [] {
    for (const auto& r : qm::fuzz::readers())
      if (std::string_view(r.name) == QM_FUZZ_READER) return &r;
    std::fprintf(stderr, "no reader named %s\n", QM_FUZZ_READER);
    std::abort();
  }();
  return *reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    chosen().read(input);
  } catch (const qm::ApiError&) {
    // The reader's own refusal.
  } catch (const qm::JsonError&) {
  } catch (const qm::fuzz::ReaderFault& fault) {
    std::fprintf(stderr, "reader fault: %s\n", fault.what());
    std::abort();
  }
  return 0;
}
