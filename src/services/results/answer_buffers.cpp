#include "services/results/answer_buffers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace qm::results::buffers {

namespace {

// Below this a buffer is not worth keeping (the allocator's own caches
// serve it); above the largest one kept, it is freed.
constexpr std::size_t k_smallest_kept = std::size_t{1} << 20;
constexpr std::size_t k_largest_kept = std::size_t{64} << 20;
constexpr std::size_t k_max_buffers = 16;
constexpr std::size_t k_max_bytes = std::size_t{128} << 20;

class Pool {
 public:
  std::string take(std::size_t bytes) {
    std::string out;
    {
      std::lock_guard lock(mu_);
      // The smallest kept buffer that is large enough.
      auto best = kept_.end();
      for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->capacity() >= bytes && (best == kept_.end() || it->capacity() < best->capacity())) best = it;
      if (best != kept_.end()) {
        bytes_ -= best->capacity();
        out = std::move(*best);
        kept_.erase(best);
      }
    }
    out.clear();
    out.reserve(bytes);
    return out;
  }

  void give_back(std::string&& text) {
    const std::size_t room = text.capacity();
    if (room < k_smallest_kept || room > k_largest_kept) return;
    std::string keep = std::move(text);
    keep.clear();
    std::lock_guard lock(mu_);
    // The smallest go first when room is short: the large answers are the
    // ones whose pages cost most to clear.
    while (!kept_.empty() && (kept_.size() >= k_max_buffers || bytes_ + room > k_max_bytes)) {
      auto smallest = std::min_element(kept_.begin(), kept_.end(), [](const std::string& a, const std::string& b) {
        return a.capacity() < b.capacity();
      });
      if (smallest->capacity() > room) return;
      bytes_ -= smallest->capacity();
      kept_.erase(smallest);
    }
    bytes_ += room;
    kept_.push_back(std::move(keep));
  }

  std::size_t kept_bytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> kept_;
  std::size_t bytes_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: answers may outlive static teardown
  return *p;
}

}  // namespace

std::string take(std::size_t bytes) { return pool().take(bytes); }

void give_back(std::string&& text) { pool().give_back(std::move(text)); }

std::shared_ptr<const std::string> share(std::string text) {
  auto* held = new std::string(std::move(text));
  return std::shared_ptr<const std::string>(held, [](const std::string* s) {
    auto* own = const_cast<std::string*>(s);
    give_back(std::move(*own));
    delete own;
  });
}

bool read_file_into(const std::filesystem::path& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  // The room `out` has serves when it is enough.
  if (out.capacity() < size + 1) {
    give_back(std::move(out));
    out = take(size + 1);
  }
  bool ok = true;
  for (;;) {
    // Room for what the size tells, and more when the file grew. Only the
    // bytes a read may fill are made part of the text (and so cleared
    // first), not the whole of a kept buffer's room.
    if (out.size() == out.capacity()) out.reserve(out.capacity() * 2 + 65536);
    const std::size_t at = out.size();
    const std::size_t want = at < size ? size - at + 1 : 65536;
    out.resize(std::min(out.capacity(), at + want));
    const ssize_t n = ::read(fd, out.data() + at, out.size() - at);
    if (n < 0) {
      out.resize(at);
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    out.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

std::size_t kept_bytes() { return pool().kept_bytes(); }

}  // namespace qm::results::buffers
