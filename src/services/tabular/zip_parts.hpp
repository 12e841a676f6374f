// The parts of a workbook's zip archive, read whole or a block at a time as
// they unpack, within the reader's limit on unpacked bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct zip;
struct zip_stat;

namespace qm::tabular::detail {

class ZipArchive {
 public:
  // Throws std::runtime_error with libzip's reason. The bytes must outlive
  // the archive. With `bounded_ratio` (a workbook's archive), a part that
  // unpacks past a hundred times its packed size, and past 16 MB, is
  // refused as it unpacks: spreadsheet programs' parts unpack to some 5 to
  // 30 times their size, so such a part is a bomb of repeated bytes.
  explicit ZipArchive(std::string_view bytes, bool bounded_ratio = false);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // The whole of part `name`; nothing when the archive has no such part.
  std::optional<std::string> read(const std::string& name) const;
  // The size `name` declares it unpacks to (0 when it declares none); not
  // trusted for the limits, only as a hint.
  std::size_t declared_size(const std::string& name) const;
  // Unpacks `name` a block at a time: each block goes into the room
  // `room(size)` gives, and its length to `feed` (0 and last at the end).
  // False when the archive has no such part. The unpacked bytes are
  // counted as they come, whatever the part declares, and a part past
  // k_max_unpacked_bytes is refused (std::runtime_error naming it).
  //
  // A large part is unpacked ahead on the pool for blocking work, a few
  // blocks at most, while `feed` takes the blocks before; when no pool
  // thread is free the caller unpacks each block itself. `feed` sees the
  // same blocks in the same order either way, and a failure on either side
  // (a refusal, a broken part, an exception from `feed`) ends both before
  // this returns or throws.
  bool stream(const std::string& name, const std::function<char*(std::size_t)>& room,
              const std::function<void(std::size_t, bool)>& feed) const;

 private:
  // The most part `st` may unpack to.
  std::size_t unpack_limit(const struct ::zip_stat& st) const;
  zip* archive_ = nullptr;
  bool bounded_ratio_ = false;
};

}  // namespace qm::tabular::detail
