// A workbook's zip parts, with libzip: whole, or streamed a block at a time
// with the unpacking done ahead on the pool for blocking work.
#include "services/tabular/zip_parts.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <zip.h>

#include "services/tabular/internal.hpp"
#include "util/runtime.hpp"

namespace qm::tabular::detail {

namespace {

constexpr std::size_t k_block = 256 * 1024;
// Parts declaring less than this are unpacked by the reader alone.
constexpr std::size_t k_read_ahead_from = 4 * k_block;

[[noreturn]] void refuse_unpacked(const std::string& name) {
  throw std::runtime_error(name + " unpacks to more than " + grouped(k_max_unpacked_bytes / (1024 * 1024)) +
                           " MB (the limit)");
}

// The ratio of unpacked to packed size past which a bounded archive's part is
// refused, once it passes the floor (small parts never count).
constexpr std::size_t k_max_unpack_ratio = 100;
constexpr std::size_t k_ratio_floor = 16 * 1024 * 1024;

std::size_t ratio_limit(const zip_stat_t& st) {
  if (!(st.valid & ZIP_STAT_COMP_SIZE)) return k_max_unpacked_bytes;
  const std::uint64_t packed = std::min<std::uint64_t>(st.comp_size, k_max_unpacked_bytes);
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      k_max_unpacked_bytes, std::max<std::uint64_t>(k_ratio_floor, packed * k_max_unpack_ratio)));
}

[[noreturn]] void refuse_ratio(const std::string& name, std::size_t limit) {
  throw std::runtime_error(name + " unpacks to more than " + grouped(k_max_unpack_ratio) +
                           " times its packed size (past " + grouped(limit / (1024 * 1024)) +
                           " MB): it is not a part a spreadsheet program writes");
}

// One part being unpacked, by whichever side holds the turn to read: the
// helper on the pool fills a ring of a few blocks ahead of the reader, and
// the reader unpacks the next block itself when the ring is empty and the
// helper is not reading (it has not started, or the pool is busy). Only the
// holder of the turn touches the zip file, and blocks enter the ring in the
// order they are read, so the reader gets the part's bytes in order.
class PartStream {
 public:
  PartStream(zip_file_t* file, std::string name, std::size_t limit)
      : file_(file), name_(std::move(name)), limit_(limit) {}

  // The helper's loop: reads ahead until the part ends, fails, or the reader
  // stops it. Nothing escapes it: a failure is the reader's to throw.
  void read_ahead() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopped_ || ended_ || (!reading_ && filled_ < ring_.size()); });
      if (stopped_ || ended_) return;
      const std::size_t slot = (head_ + filled_) % ring_.size();
      reading_ = true;
      lock.unlock();
      std::exception_ptr failure;
      std::size_t got = 0;
      try {
        if (!ring_[slot].data) ring_[slot].data = std::make_unique_for_overwrite<char[]>(k_block);
        got = read_block(ring_[slot].data.get());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      reading_ = false;
      if (failure) {
        failure_ = failure;
        ended_ = true;
      } else if (got == 0) {
        ended_ = true;
      } else {
        ring_[slot].size = got;
        ++filled_;
      }
      changed_.notify_all();
    }
  }

  // The next block, put into room(size): its length, 0 at the end.
  std::size_t next(const std::function<char*(std::size_t)>& room) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (filled_ > 0) {
        // The helper fills only free slots: this one stays as it is until
        // it is given back.
        const Block& block = ring_[head_];
        lock.unlock();
        std::memcpy(room(block.size), block.data.get(), block.size);
        const std::size_t got = block.size;
        lock.lock();
        head_ = (head_ + 1) % ring_.size();
        --filled_;
        changed_.notify_all();
        return got;
      }
      if (ended_) {
        if (failure_) std::rethrow_exception(failure_);
        return 0;
      }
      if (!reading_) {
        reading_ = true;
        lock.unlock();
        std::size_t got = 0;
        try {
          got = read_block(room(k_block));
        } catch (...) {
          lock.lock();
          reading_ = false;
          ended_ = true;
          failure_ = std::current_exception();
          changed_.notify_all();
          throw;
        }
        lock.lock();
        reading_ = false;
        ended_ = got == 0;
        changed_.notify_all();
        return got;
      }
      changed_.wait(lock);
    }
  }

  // Ends the helper's part: once this returns it no longer touches the file.
  void stop() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !reading_; });
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };

  // Called by the holder of the turn only.
  std::size_t read_block(char* into) {
    const zip_int64_t got = zip_fread(file_, into, k_block);
    if (got < 0) throw std::runtime_error("cannot read " + name_);
    total_ += static_cast<std::size_t>(got);
    // The size the archive declares is not trusted: the count is.
    if (total_ > k_max_unpacked_bytes) refuse_unpacked(name_);
    if (total_ > limit_) refuse_ratio(name_, limit_);
    return static_cast<std::size_t>(got);
  }

  zip_file_t* const file_;
  const std::string name_;
  const std::size_t limit_;
  std::size_t total_ = 0;  // by the holder of the turn
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Block, 4> ring_;
  std::size_t head_ = 0, filled_ = 0;
  bool reading_ = false;  // someone holds the turn
  bool ended_ = false;    // the part's end or failure is read: no more blocks
  bool stopped_ = false;  // the reader is done with the part
  std::exception_ptr failure_;
};

}  // namespace

std::size_t ZipArchive::unpack_limit(const zip_stat_t& st) const {
  return bounded_ratio_ ? ratio_limit(st) : k_max_unpacked_bytes;
}

ZipArchive::ZipArchive(std::string_view bytes, bool bounded_ratio) : bounded_ratio_(bounded_ratio) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (src) {
    archive_ = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!archive_) zip_source_free(src);
  }
  if (!archive_) {
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(why);
  }
  zip_error_fini(&error);
}

ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

std::optional<std::string> ZipArchive::read(const std::string& name) const {
  zip_stat_t st;
  if (zip_stat(archive_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  if (st.size > k_max_unpacked_bytes) refuse_unpacked(name);
  if (st.size > unpack_limit(st)) refuse_ratio(name, unpack_limit(st));
  zip_file_t* f = zip_fopen(archive_, name.c_str(), 0);
  if (!f) throw std::runtime_error("cannot open " + name);
  std::string out(st.size, '\0');
  zip_int64_t got = zip_fread(f, out.data(), out.size());
  zip_fclose(f);
  if (got < 0 || static_cast<std::uint64_t>(got) != st.size) throw std::runtime_error("cannot read " + name);
  return out;
}

std::size_t ZipArchive::declared_size(const std::string& name) const {
  zip_stat_t st;
  if (zip_stat(archive_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(st.size, k_max_unpacked_bytes));
}

bool ZipArchive::stream(const std::string& name, const std::function<char*(std::size_t)>& room,
                        const std::function<void(std::size_t, bool)>& feed) const {
  zip_stat_t st;
  if (zip_stat(archive_, name.c_str(), 0, &st) != 0) return false;
  const bool sized = (st.valid & ZIP_STAT_SIZE) != 0;
  if (sized && st.size > k_max_unpacked_bytes) refuse_unpacked(name);
  zip_file_t* f = zip_fopen(archive_, name.c_str(), 0);
  if (!f) throw std::runtime_error("cannot open " + name);
  auto part = std::make_shared<PartStream>(f, name, unpack_limit(st));
  // However this ends, the helper is out of the file before it closes.
  struct End {
    PartStream& part;
    zip_file_t* f;
    ~End() {
      part.stop();
      zip_fclose(f);
    }
  } end{*part, f};
  if (sized && st.size >= k_read_ahead_from) boost::asio::post(rt::pool(), [part] { part->read_ahead(); });
  for (;;) {
    const std::size_t got = part->next(room);
    feed(got, got == 0);
    if (got == 0) break;
  }
  return true;
}

}  // namespace qm::tabular::detail
