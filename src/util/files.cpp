/*
 * Reads, writes, copies and removes files, and checks that paths stay inside a folder. Writes go
 * through a staged temporary file beside the target: the constructor fills it, commit renames it
 * into place, and the destructor removes it if no commit took place. The sync mode decides which
 * syncs run before and after the rename, and for one mode the file system and its mount options
 * are consulted, with the answers cached per device. Tree copying and removal treat symbolic links
 * as links and do not walk through them.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace qm::files {

namespace {
// Takes the error from errno, so nothing that could change errno may run between the failed call
// and this one.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& p) {
  throw fs::filesystem_error(what, p, std::error_code(errno, std::generic_category()));
}

// One write may take only part of the bytes, so the loop advances by what was accepted; a call
// interrupted by a signal is repeated.
void write_all(int fd, std::string_view bytes, const fs::path& p) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write", p);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Writes the file's data out to the device and waits for it (no flush of
// the device's cache, no metadata): fdatasync where the system cannot.
void write_out(int fd, const fs::path& p) {
  constexpr unsigned k_flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  // Offset 0 with length 0 means the whole file. An error is thrown only when the fallback fails
  // too.
  if (::sync_file_range(fd, 0, 0, k_flags) != 0 && ::fdatasync(fd) != 0) throw_errno("sync", p);
}

// Syncs the file at `path` on the blocking pool: a file renamed into place
// unsynced then holds against a power cut too (a later write may have
// replaced it by then, which synced its own; never harmful). It is opened
// there by its name rather than held open until then, so that a file
// replaced meanwhile is freed at once, not at the sync.
void sync_on_pool(const fs::path& path) {
  boost::asio::post(rt::pool(), [path] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fsync(fd) != 0) {
      // Saved first, because the logging calls may change errno. The commit has already returned,
      // so the log is the only place left to report this.
      const int err = errno;
      log::get("quillmoor_lib::files")
          ->warn("{} could not be synced: {}", path_text(path), std::generic_category().message(err));
    }
    ::close(fd);
  });
}
}  // namespace

std::string temporary_name_for(std::string_view target_name) {
  return temporary_name_for(target_name, new_uuid_v4().substr(0, 8));
}

// For target "model.rvi", process 4321 and mark "0a1b2c3d" the name is
// ".model.rvi.qm-4321-0a1b2c3d.tmp". The suffix takes 21 bytes there, which leaves 255 - 1 - 21 =
// 233 for the target's name; a longer one is cut. temporary_writer parses this layout, so the two
// must change together.
std::string temporary_name_for(std::string_view target_name, std::string_view mark) {
  std::string suffix = ".qm-" + std::to_string(::getpid()) + "-" + std::string(mark) + ".tmp";
  constexpr std::size_t k_name_max = 255;
  std::size_t room = k_name_max - 1 - suffix.size();
  if (target_name.size() > room) {
    target_name = target_name.substr(0, room);
    // Never end inside a UTF-8 sequence.
    while (!target_name.empty() && (static_cast<unsigned char>(target_name.back()) & 0xC0) == 0x80)
      target_name.remove_suffix(1);
    // With the continuation bytes gone, the lead byte they belonged to goes as well. A last
    // character that fitted completely is dropped too, which only shortens the name.
    if (!target_name.empty() && static_cast<unsigned char>(target_name.back()) >= 0xC0) target_name.remove_suffix(1);
  }
  return "." + std::string(target_name) + suffix;
}

// Takes the name apart from its end: ".tmp", eight lowercase hex digits, a hyphen, then the
// process id back to ".qm-". Any deviation gives nothing, so ordinary hidden files are not taken
// for temporary ones.
std::optional<long> temporary_writer(std::string_view name) {
  constexpr std::string_view k_end = ".tmp", k_mark = ".qm-";
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(k_end)) return std::nullopt;
  name.remove_suffix(k_end.size());
  if (name.size() < 9) return std::nullopt;
  for (char c : name.substr(name.size() - 8))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  name.remove_suffix(8);
  if (name.back() != '-') return std::nullopt;
  name.remove_suffix(1);
  // Searched from the end, since the target's own name may contain the same mark. A position below
  // 2 would leave no target name after the leading dot.
  auto mark = name.rfind(k_mark);
  if (mark == std::string_view::npos || mark < 2) return std::nullopt;
  auto digits = name.substr(mark + k_mark.size());
  // Nine digits at most keep the sum below within a long, even one of 32 bits.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

// stat follows links, so the stamp describes the file a link points to. Times are joined into
// nanoseconds: 5 s and 7 ns give 5000000007.
std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp f;
  f.device = static_cast<std::uint64_t>(st.st_dev);
  f.inode = static_cast<std::uint64_t>(st.st_ino);
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  f.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return f;
}

// The filler holds only a view of the bytes; that is enough because it runs before this
// constructor returns.
StagedWrite::StagedWrite(const fs::path& path, std::string_view bytes, std::optional<fs::perms> perms, WriteSync sync)
    : StagedWrite(
          path, [bytes](int fd, const fs::path& tmp) { write_all(fd, bytes, tmp); }, perms, sync) {}

StagedWrite::StagedWrite(const fs::path& path, const Filler& fill, std::optional<fs::perms> perms, WriteSync sync)
    : path_(path), sync_(sync) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // Staged in the target's own folder because a rename cannot cross file systems.
  tmp_ = dir / temporary_name_for(path.filename().string());
  // O_EXCL refuses a name that already exists. When permissions are requested the file starts as
  // owner-only, so it is not more widely readable before fchmod sets them.
  int fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms ? 0600 : 0644);
  if (fd < 0) throw_errno("open", tmp_);
  try {
    struct stat st;
    if (perms) {
      // fchmod is used because the mode given to open is reduced by the process's umask.
      if (::fchmod(fd, static_cast<mode_t>(*perms) & 07777) != 0) throw_errno("chmod", tmp_);
    } else if (::stat(path.c_str(), &st) == 0) {
      // Keep the permissions of an existing target.
      ::fchmod(fd, st.st_mode & 07777);
    }
    fill(fd, tmp_);
    switch (sync) {
      case WriteSync::Durable:
      case WriteSync::Intact:
        if (::fsync(fd) != 0) throw_errno("fsync", tmp_);
        break;
      case WriteSync::Scratch:
        break;
      case WriteSync::DurableOneCommit:
        // Only the data goes out now; the descriptor stays open so that commit can run its fsync
        // after the rename.
        write_out(fd, tmp_);
        fd_ = fd;
        break;
      case WriteSync::IntactSyncedLater:
        // The sync may wait only where the file system writes the data before the rename takes
        // effect; elsewhere it happens here, before commit can rename.
        sync_later_ = rename_orders_data(dir);
        if (!sync_later_ && ::fsync(fd) != 0) throw_errno("fsync", tmp_);
        break;
    }
  } catch (...) {
    ::close(fd);
    ::unlink(tmp_.c_str());
    // The destructor does not run for a constructor that throws, so the descriptor and the
    // temporary file are released above.
    throw;
  }
  if (fd_ < 0) ::close(fd);
}

// Without a commit the target stays untouched and the temporary file goes.
StagedWrite::~StagedWrite() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(tmp_.c_str());
}

void StagedWrite::commit() {
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    // unlink may overwrite errno, and the error to report is the rename's.
    int saved = errno;
    ::unlink(tmp_.c_str());
    committed_ = true;
    errno = saved;
    throw_errno("rename", path_);
  }
  // From here the temporary name no longer exists. An fsync failure further down still throws,
  // although the target has already been replaced.
  committed_ = true;
  if (sync_later_) {
    sync_on_pool(path_);
    return;
  }
  if (fd_ >= 0) {
    // Cleared before closing so that the destructor does not close the descriptor a second time.
    const int fd = std::exchange(fd_, -1);
    const int failed = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (failed != 0) {
      errno = failed;
      throw_errno("fsync", path_);
    }
    return;
  }
  // Durable also syncs the folder, because the rename is a change to the folder's entries and not
  // to the file.
  if (sync_ != WriteSync::Durable) return;
  fs::path dir = path_.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// The copy takes the source's mode, even over an existing target with another one. Reading happens
// while the temporary file is filled, so a read error leaves `to` as it was.
void copy_file_atomically(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw_errno("open", from);
  try {
    struct stat st;
    if (::fstat(in, &st) != 0) throw_errno("stat", from);
    const auto perms = static_cast<fs::perms>(st.st_mode & 07777);
    // One reused buffer keeps memory use independent of the file's size.
    std::string chunk(k_copy_chunk_bytes, '\0');
    auto copy = [&](int out, const fs::path& tmp) {
      for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          throw_errno("read", from);
        }
        if (n == 0) return;
        write_all(out, std::string_view(chunk.data(), static_cast<std::size_t>(n)), tmp);
      }
    };
    StagedWrite(to, copy, perms, WriteSync::Durable).commit();
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

namespace {

// The kind of file system (statfs's magic number) of `path`, on `device`:
// looked up once per device; nullopt when it cannot be told.
std::optional<unsigned long> file_system_kind(const fs::path& path, std::uint64_t device) {
  static std::mutex mu;
  static std::map<std::uint64_t, std::optional<unsigned long>> known;
  {
    std::lock_guard lock(mu);
    if (auto it = known.find(device); it != known.end()) return it->second;
  }
  struct statfs fsinfo {};
  struct stat st {};
  // The device is compared again because the path may lead elsewhere than when the caller looked.
  // Such a miss is not cached, so the next call tries again.
  if (::statfs(path.c_str(), &fsinfo) != 0 || ::stat(path.c_str(), &st) != 0 ||
      static_cast<std::uint64_t>(st.st_dev) != device)
    return std::nullopt;
  const auto kind = static_cast<unsigned long>(fsinfo.f_type);
  // The lock was not held during the system calls; two threads may both look a device up, and the
  // second simply stores its answer again.
  std::lock_guard lock(mu);
  known[device] = kind;
  return kind;
}

}  // namespace

bool fine_file_times(const fs::path& path, std::uint64_t device) {
  switch (file_system_kind(path, device).value_or(0)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// For device 8:2 the line "29 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,data=writeback"
// matches by its third field. Neither "rw" nor "relatime" turns the ordering off, but
// "data=writeback", three fields after the hyphen, does, so the answer is false.
std::optional<bool> ext4_mount_orders_rename(std::string_view mountinfo, unsigned major, unsigned minor) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  auto fields_of = [](std::string_view line) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      if (end > at) out.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  // Whether a comma-separated list of options turns the ordering off.
  auto turns_off = [](std::string_view options) {
    for (std::size_t at = 0; at <= options.size();) {
      const std::size_t end = std::min(options.find(',', at), options.size());
      const std::string_view o = options.substr(at, end - at);
      if (o == "noauto_da_alloc" || o == "auto_da_alloc=0" || o == "data=writeback") return true;
      at = end + 1;
    }
    return false;
  };
  for (std::size_t at = 0; at < mountinfo.size();) {
    const std::size_t end = std::min(mountinfo.find('\n', at), mountinfo.size());
    const auto fields = fields_of(mountinfo.substr(at, end - at));
    at = end + 1;
    // "<id> <parent> <major:minor> <root> <mount point> <options> [<tags>...] - <type> <source> <its options>"
    if (fields.size() < 6 || fields[2] != device) continue;
    // The number of tags varies, so the hyphen has to be searched for; the size check above makes
    // the start at the seventh field valid.
    const auto dash = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    const std::string_view super_options = dash != fields.end() && fields.end() - dash >= 4 ? *(dash + 3) : "";
    // The first line for the device decides; later mounts of it are not looked at.
    return !turns_off(fields[5]) && !turns_off(super_options);
  }
  return std::nullopt;
}

namespace {

// ext4_mount_orders_rename for the mount of `device`, from this process's
// mount table: read once per device; false when it cannot be told.
bool ext4_orders_rename(std::uint64_t device) {
  static std::mutex mu;
  static std::map<std::uint64_t, bool> known;
  {
    std::lock_guard lock(mu);
    if (auto it = known.find(device); it != known.end()) return it->second;
  }
  const auto table = try_read_file("/proc/self/mountinfo");
  // An unreadable table is not cached, whereas a device absent from a table that was read is
  // stored as false.
  if (!table) return false;
  const auto dev = static_cast<dev_t>(device);
  const bool orders = ext4_mount_orders_rename(*table, ::major(dev), ::minor(dev)).value_or(false);
  std::lock_guard lock(mu);
  known[device] = orders;
  return orders;
}

}  // namespace

// False is the cautious answer: the staged write then syncs before its rename. A failed stat, an
// unknown file system and XFS all end there.
bool rename_orders_data(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  const auto device = static_cast<std::uint64_t>(st.st_dev);
  switch (file_system_kind(dir, device).value_or(0)) {
    case EXT4_SUPER_MAGIC:  // also ext3, whose ordered mode does the same
      return ext4_orders_rename(device);
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

void write_file_atomically(const fs::path& path, std::string_view bytes, std::optional<fs::perms> perms,
                           WriteSync sync) {
  StagedWrite(path, bytes, perms, sync).commit();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The stream may fail without setting errno; ENOENT then stands in, so the exception does not
    // carry a success code.
    std::error_code ec(errno ? errno : ENOENT, std::generic_category());
    throw fs::filesystem_error("open", path, ec);
  }
  std::string out;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size > 0) {
    out.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(out.data(), size);
    // The file may have become shorter since its size was taken; only the bytes really read are
    // kept.
    out.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    // Files under /proc, such as the mount table read above, give no usable size. The failed seek
    // is cleared and the content read until it ends; an empty file also comes this way.
    in.clear();
    in.seekg(0);
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

std::optional<std::string> try_read_file(const fs::path& path) {
  try {
    return read_file(path);
  } catch (...) {
    return std::nullopt;
  }
}

bool is_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Linux file names can hold arbitrary bytes, so they are made valid UTF-8 before being shown or
// logged.
std::string path_text(const fs::path& path) { return text::to_valid_utf8(path.string()); }

// Compares whole components after resolving links, so "/a/bc" is not inside "/a/b", while a folder
// does count as inside itself. A path that cannot be resolved counts as outside.
bool is_inside(const fs::path& base, const fs::path& path) {
  std::error_code ec;
  fs::path b = fs::weakly_canonical(base, ec);
  if (ec) return false;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto bi = b.begin(), pi = p.begin();
  for (; bi != b.end(); ++bi, ++pi) {
    if (bi->empty()) continue;  // trailing separator
    if (pi == p.end() || *bi != *pi) return false;
  }
  return true;
}

// "sub/./a.rvt" gives base/sub/a.rvt. "a/../b" is refused although it would stay inside, and "."
// is refused because it names nothing below the base.
std::optional<fs::path> join_inside(const fs::path& base, std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos) return std::nullopt;
  fs::path rel(name);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  fs::path joined = base;
  bool any = false;
  for (const auto& part : rel) {
    auto s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") return std::nullopt;
    joined /= part;
    any = true;
  }
  if (!any) return std::nullopt;
  // The component checks see only the text; this one also catches a link below the base that leads
  // out of it.
  if (!is_inside(base, joined)) return std::nullopt;
  return joined;
}

bool remove_tree(const fs::path& path) {
  std::error_code ignored;
  return remove_tree(path, ignored);
}

namespace {
bool remove_below(const fs::path& path, std::error_code& error) {
  auto failed = [&](const std::error_code& ec) {
    // Only the first error is kept, so a parent's later "not empty" failure does not hide the
    // child's error that caused it.
    if (!error) error = ec;
    return false;
  };
  std::error_code ec;
  // Looks at the link itself, so a link to a folder is removed below and the folder's content
  // stays.
  auto st = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return failed(ec);
  if (ec || st.type() == fs::file_type::not_found) return true;
  if (st.type() == fs::file_type::directory) {
    bool ok = true;
    fs::directory_iterator it(path, ec), end;
    if (ec) return failed(ec);
    for (; it != end; it.increment(ec)) {
      if (ec) return failed(ec);
      // A child that fails does not stop its siblings from being removed.
      if (!remove_below(it->path(), error)) ok = false;
    }
    if (!fs::remove(path, ec) || ec) {
      if (ec) failed(ec);
      ok = false;
    }
    return ok;
  }
  fs::remove(path, ec);  // a file or a link (the link itself)
  return ec ? failed(ec) : true;
}
}  // namespace

bool remove_tree(const fs::path& path, std::error_code& error) {
  // Needed because the first error recorded is the one kept; an old value would mask a new
  // failure.
  error.clear();
  return remove_below(path, error);
}

// With root /p, the link /p/a/l with text "../b/x" leads to /p/b/x, inside the root, and keeps its
// text, so the copy points into the copied tree. Text "../../q" leads to /q and is written as that
// absolute path. The same happens when `left_out` names a component of the target's path, since
// the copy will not contain it.
void copy_link(const fs::path& root, const fs::path& link, const fs::path& to,
               const std::function<bool(const fs::path&)>& left_out) {
  std::error_code ec;
  const fs::path text = fs::read_symlink(link, ec);
  if (ec) return;
  const fs::path lexical = (link.parent_path() / text).lexically_normal();
  const fs::path rel = lexical.lexically_relative(root.lexically_normal());
  bool keeps_text = text.is_relative() && !rel.empty() && *rel.begin() != "..";
  if (keeps_text && left_out)
    for (const auto& part : rel)
      if (left_out(part)) keeps_text = false;
  const fs::path target = keeps_text ? text : fs::absolute(lexical, ec).lexically_normal();
  fs::create_symlink(target, to);
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  // Depth first, with the folder's own root for the link rule.
  std::function<void(const fs::path&, const fs::path&)> copy_folder = [&](const fs::path& src_dir,
                                                                          const fs::path& dst_dir) {
    for (const auto& entry : fs::directory_iterator(src_dir)) {
      const fs::path src = entry.path();
      const fs::path dst = dst_dir / src.filename();
      std::error_code ec;
      auto st = entry.symlink_status(ec);
      if (ec) continue;
      if (st.type() == fs::file_type::symlink) {
        // The top folder is passed, not the current one, so links between subfolders still count
        // as inside.
        copy_link(from, src, dst);
      } else if (st.type() == fs::file_type::directory) {
        fs::create_directories(dst);
        copy_folder(src, dst);
      } else if (st.type() == fs::file_type::regular) {
        // Files already there are replaced, while a link whose destination name is taken makes
        // copy_link throw. Sockets, pipes and devices match no branch and are skipped.
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
      }
    }
  };
  copy_folder(from, to);
}

}  // namespace qm::files
