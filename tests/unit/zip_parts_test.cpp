// A workbook's zip parts streamed as they unpack: the blocks arrive whole
// and in order whether the pool's helper unpacks ahead or the reader alone,
// the unpacked bytes are counted against the limit whatever the part
// declares, and a failure on either side ends both.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include <zip.h>

#include "error.hpp"
#include "services/tabular.hpp"
#include "services/tabular/zip_parts.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

using tabular::detail::ZipArchive;

// A part of `size` blanks made as libzip asks for it, so that a part of
// hundreds of megabytes never stands in memory.
struct Blanks {
  std::uint64_t size = 0, at = 0;
};

zip_int64_t blanks_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* b = static_cast<Blanks*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      b->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t n = std::min<zip_uint64_t>(len, b->size - b->at);
      std::memset(data, ' ', n);
      b->at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = b->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      std::memset(data, 0, 2 * sizeof(int));
      return 2 * sizeof(int);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

// A deflated archive of the given parts, and of `blanks` blanks under the
// name "blanks" when asked for.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& parts, Blanks* blanks = nullptr) {
  if (!blanks) return test::zip_of(parts);
  return test::zip_of(parts, [&](zip_t* z) {
    const auto i = zip_file_add(z, "blanks", zip_source_function(z, blanks_source, blanks), ZIP_FL_OVERWRITE);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
  });
}

// Sets the unpacked size that part `name` declares, in its local header
// (offset 22) and its central directory entry (offset 24).
void declare_size(std::string& archive, const std::string& name, std::uint32_t size) {
  auto put = [&](std::size_t at) {
    for (int k = 0; k < 4; ++k) archive[at + static_cast<std::size_t>(k)] = static_cast<char>(size >> (8 * k) & 0xFF);
  };
  int found = 0;
  for (std::size_t at = 0; (at = archive.find("PK", at)) != std::string::npos; ++at) {
    if (archive.compare(at, 4, "PK\x03\x04") == 0 && archive.compare(at + 30, name.size(), name) == 0) {
      put(at + 22);
      ++found;
    } else if (archive.compare(at, 4, "PK\x01\x02") == 0 && archive.compare(at + 46, name.size(), name) == 0) {
      put(at + 24);
      ++found;
    }
  }
  ASSERT_EQ(found, 2);
}

// Every line different: a block lost, repeated or out of place shows.
std::string numbered_lines(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) out += "line " + std::to_string(i) + "\n";
  out.resize(bytes);
  return out;
}

// What a stream gave: its bytes, the blocks and whether the last call said so.
struct Taken {
  std::string bytes;
  std::size_t blocks = 0, ends = 0;
};

Taken take(const ZipArchive& zip, const std::string& name, std::size_t fail_after_blocks = SIZE_MAX) {
  Taken t;
  std::string room;
  zip.stream(
      name,
      [&](std::size_t size) {
        room.resize(size);
        return room.data();
      },
      [&](std::size_t got, bool last) {
        if (t.blocks == fail_after_blocks) throw std::runtime_error("the reader stops");
        t.bytes.append(room.data(), got);
        ++t.blocks;
        t.ends += last;
        EXPECT_EQ(last, got == 0);
      });
  return t;
}

TEST(ZipParts, StreamedPartsArriveWholeAndInOrder) {
  // Below one block, one block exactly, and parts large enough to be
  // unpacked ahead on the pool (1 MB and more).
  const std::vector<std::size_t> sizes = {0, 1, 1000, 256 * 1024, 1024 * 1024, 5'000'000};
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t s : sizes) parts.emplace_back("p" + std::to_string(s), numbered_lines(s));
  const std::string bytes = archive_of(parts);
  const ZipArchive zip(bytes);
  for (int round = 0; round < 3; ++round)
    for (const auto& [name, data] : parts) {
      SCOPED_TRACE(name);
      const Taken t = take(zip, name);
      EXPECT_EQ(t.bytes.size(), data.size());
      EXPECT_TRUE(t.bytes == data);
      EXPECT_EQ(t.ends, 1u);
      // 256 KB blocks, then the empty last one.
      EXPECT_EQ(t.blocks, (data.size() + 256 * 1024 - 1) / (256 * 1024) + 1);
    }
  EXPECT_FALSE(zip.stream(
      "missing", [](std::size_t) -> char* { return nullptr; }, [](std::size_t, bool) {}));
}

// With every thread of the pool held, the helper cannot start: the reader
// unpacks every block itself instead of waiting for it.
TEST(ZipParts, ABusyPoolLeavesTheReaderToUnpackAlone) {
  const std::string data = numbered_lines(3'000'000);
  const std::string bytes = archive_of({{"p", data}});
  const ZipArchive zip(bytes);
  const Taken t = [&] {
    const test::PoolHeld held;
    return take(zip, "p");
  }();
  EXPECT_TRUE(t.bytes == data);
  EXPECT_EQ(t.ends, 1u);
}

// The limit counts the bytes as they unpack: a part that declares its true
// size over the limit is refused before any block, one that declares a
// small size is refused once 256 MB have come.
TEST(ZipParts, UnpackedBytesAreCountedWhateverThePartDeclares) {
  Blanks blanks{300'000'000};
  std::string bytes = archive_of({}, &blanks);
  const std::string message = "blanks unpacks to more than 256 MB (the limit)";
  {
    const ZipArchive zip(bytes);
    std::size_t fed = 0;
    try {
      zip.stream(
          "blanks", [](std::size_t) -> char* { return nullptr; }, [&](std::size_t, bool) { ++fed; });
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(fed, 0u);
  }
  declare_size(bytes, "blanks", 1000);
  const ZipArchive zip(bytes);
  EXPECT_EQ(zip.declared_size("blanks"), 1000u);
  std::string room(256 * 1024, '\0');
  std::size_t fed = 0;
  try {
    zip.stream(
        "blanks", [&](std::size_t) { return room.data(); }, [&](std::size_t got, bool) { fed += got; });
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
  EXPECT_EQ(fed, tabular::k_max_unpacked_bytes);
}

// A reader that stops, or a part broken halfway, ends the stream on both
// sides: the archive reads again at once, and the sanitizers see no use of
// the closed part.
TEST(ZipParts, AFailureOnEitherSideEndsBoth) {
  const std::string data = numbered_lines(4'000'000);
  std::string bytes = archive_of({{"p", data}, {"q", "after"}});
  {
    const ZipArchive zip(bytes);
    for (std::size_t stop_at : {0u, 1u, 3u, 15u}) {
      try {
        take(zip, "p", stop_at);
        ADD_FAILURE() << "read";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the reader stops");
      }
      EXPECT_EQ(take(zip, "q").bytes, "after");
    }
    EXPECT_TRUE(take(zip, "p").bytes == data);
  }
  // Broken deflate data past the first megabyte of the part's bytes: the
  // blocks before come, then the failure.
  const std::size_t at = bytes.find("PK\x03\x04") + 30 + 1 + 200'000;
  for (std::size_t k = 0; k < 64; ++k) bytes[at + k] = static_cast<char>(0xFF - bytes[at + k]);
  const ZipArchive zip(bytes);
  std::size_t blocks = 0;
  try {
    zip.stream(
        "p",
        [&](std::size_t size) {
          static std::string room;
          room.resize(size);
          return room.data();
        },
        [&](std::size_t, bool) { ++blocks; });
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read p");
  }
  EXPECT_GT(blocks, 0u);
  EXPECT_EQ(take(zip, "q").bytes, "after");
}

}  // namespace
}  // namespace qm
