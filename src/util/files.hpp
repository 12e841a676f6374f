// File primitives used for every record, setting and model file we write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm::files {

namespace fs = std::filesystem;

// The longest name, in bytes, that a client may give a file or folder we
// make: room is left under the system's 255-byte limit for the suffixes we
// add (".rvt", ".provenance.json") and for our temporaries' names.
inline constexpr std::size_t k_max_name_bytes = 200;

// What a power cut may take back of an atomic write (a killed process takes
// nothing back either way; the replace is atomic in every case). `Durable`:
// nothing, the file and then the folder are synced. `Intact`: the rename
// itself, left to the system's next flush, so that the target may come back
// with its old content, but never torn; for versions that a later durable
// write supersedes, and for files whose older content after a power cut harms
// nothing (a run's log). `Scratch`: no sync at all, for files of a scratch
// folder that no crash needs to find again (a run copy of a model).
// `DurableOneCommit`: as Durable, with one commit of the file system's
// journal rather than two: the bytes are written out to the device (not yet
// flushed from its cache) before the rename, so that no commit can hold the
// new name before them, and the file's sync after the rename commits the
// rename and the bytes together (the commit flushes the device first); the
// folder is not synced apart. For a file whose write a user waits for at
// the end of a task (a run's final record). `IntactSyncedLater`: as Intact,
// where the file system writes a renamed file's data before the rename
// (rename_orders_data) without the wait: the file is renamed unsynced and
// synced on the blocking pool after (only a power cut in those few
// milliseconds can take the new content back); elsewhere as Intact.
enum class WriteSync { Durable, Intact, Scratch, DurableOneCommit, IntactSyncedLater };

// Writes `bytes` to a temporary file in the same folder, syncs it as `sync`
// asks (WriteSync), renames it over `path` and (when Durable) syncs the folder. The
// target is either the old content or the new, never a torn mix. The file
// gets `perms` when given, else keeps an existing target's permissions (a
// new one gets 0644 less the umask). Throws std::filesystem::filesystem_error.
void write_file_atomically(const fs::path& path, std::string_view bytes, std::optional<fs::perms> perms = std::nullopt,
                           WriteSync sync = WriteSync::Durable);

// Copies the file `from` to `to` as write_file_atomically (Durable) writes,
// with `from`'s permissions: `to` is whole or not there, never a cut copy (a
// backup that a full disk or a kill cut short would be worse than none). The
// bytes go through a buffer of k_copy_chunk_bytes, whatever the file's size.
// Throws std::filesystem::filesystem_error.
inline constexpr std::size_t k_copy_chunk_bytes = 1 << 20;
void copy_file_atomically(const fs::path& from, const fs::path& to);

// write_file_atomically in two steps, for a writer with other work between
// them: made, the bytes are whole (and synced or written out as `sync`
// asks) in a temporary beside `path`; commit() renames it over `path` (and
// syncs the folder or the file as `sync` asks). One never committed removes
// its temporary. Throws std::filesystem::filesystem_error (commit() with
// DurableOneCommit also when the file's sync after the rename fails: the
// new content is in place, but not yet sure to outlast a power cut).
class StagedWrite {
 public:
  StagedWrite(const fs::path& path, std::string_view bytes, std::optional<fs::perms> perms = std::nullopt,
              WriteSync sync = WriteSync::Durable);
  // The same with the bytes that `fill` writes to the temporary's open
  // descriptor (a copy of another file, say); what it throws drops the
  // temporary and goes on.
  using Filler = std::function<void(int fd, const fs::path& temporary)>;
  StagedWrite(const fs::path& path, const Filler& fill, std::optional<fs::perms> perms = std::nullopt,
              WriteSync sync = WriteSync::Durable);
  ~StagedWrite();
  StagedWrite(const StagedWrite&) = delete;
  StagedWrite& operator=(const StagedWrite&) = delete;
  void commit();

 private:
  fs::path path_;
  fs::path tmp_;
  WriteSync sync_;
  // The temporary, held open until commit() when it syncs it after the
  // rename (DurableOneCommit); else -1.
  int fd_ = -1;
  bool sync_later_ = false;
  bool committed_ = false;
};

// The temporary files of write_file_atomically are named
// ".<target name>.qm-<writer's process id>-<8 hex digits>.tmp" (the target
// name shortened when the whole would pass the file-name limit). A kill
// between the write and the rename leaves one behind.
std::string temporary_name_for(std::string_view target_name);
// The same with the 8 hex digits chosen by the writer (`mark`), for a
// temporary the writer names again later to remove it. Every temporary we
// write is named by one of the two, so that the start-up sweep knows it.
std::string temporary_name_for(std::string_view target_name, std::string_view mark);
// The writer's process id when `name` is such a temporary's name.
std::optional<long> temporary_writer(std::string_view name);

// What tells one version of a file from another without reading it: the
// file itself (device and inode: an atomic write makes a new one), its size
// and its modification and change times. Nothing when it cannot be seen.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const fs::path& path);
// Whether the file system of `path` (on `device`, its stamp's) keeps file
// times to the nanosecond, stamped from the kernel's clock tick (ext2/3/4,
// XFS, Btrfs, tmpfs): there any change made a tick after a file's newest
// time gives it a newer one. Looked up once per device; false when it cannot
// be told.
bool fine_file_times(const fs::path& path, std::uint64_t device);
// Whether replacing a file in the folder `dir` by renaming an unsynced new
// one over it cannot leave it empty or torn after a power cut: file systems
// that write the new file's data before they commit such a rename (ext4 by
// default, Btrfs), or that keep nothing through one (tmpfs). Elsewhere (XFS
// and others, and ext4 mounted without that ordering: see
// ext4_mount_orders_rename) the new file must be synced before its rename.
// Looked up once per device; false when it cannot be told.
bool rename_orders_data(const fs::path& dir);
// Whether the ext4 (or ext3) file system on the device `major`:`minor`, as
// the text of /proc/self/mountinfo describes its mount, writes a renamed
// file's data before it commits the rename: it does with its default
// `auto_da_alloc` in its `ordered` or `journal` data mode, not when mounted
// `noauto_da_alloc` (or `auto_da_alloc=0`) or `data=writeback`. Nothing when
// no line names the device.
std::optional<bool> ext4_mount_orders_rename(std::string_view mountinfo, unsigned major, unsigned minor);

// Reads the whole file. Throws std::filesystem::filesystem_error.
std::string read_file(const fs::path& path);
// Reads the whole file, or nullopt when it does not exist / cannot be read.
std::optional<std::string> try_read_file(const fs::path& path);

// Joins a relative name to `base`, refusing anything that would leave it:
// empty names, absolute paths, ".." components, NUL and ':' characters, and
// (when the target or any parent exists) a path that resolves, links
// followed, outside `base`. Returns nullopt when refused.
std::optional<fs::path> join_inside(const fs::path& base, std::string_view name);

// True when `path` (links resolved as far as it exists) lies inside `base`.
bool is_inside(const fs::path& base, const fs::path& path);

// True when `path` is a folder (links followed); false also when it cannot be
// seen.
bool is_directory(const fs::path& path);

// The path as UTF-8 text, for messages, logs and answers: bytes that are not
// UTF-8 are replaced as text::to_valid_utf8 does.
std::string path_text(const fs::path& path);

// Removes `path` and everything below it without following symbolic links:
// a link is removed as a link, never its target. Returns false on failure
// (nothing thrown); a missing path counts as removed.
bool remove_tree(const fs::path& path);
// The same, keeping in `error` the first failure's code (cleared when all went).
bool remove_tree(const fs::path& path, std::error_code& error);

// Makes `to` again as the link `link` found below the folder `root`, never
// following or reading it: a relative link whose target stays below `root`
// (and out of every folder whose name `left_out` accepts) keeps its text, so
// a copy of the folder names its own file; any other link names the
// original's target by absolute path. A link that cannot be read is passed
// over. Throws fs::filesystem_error when the new link cannot be made.
void copy_link(const fs::path& root, const fs::path& link, const fs::path& to,
               const std::function<bool(const fs::path&)>& left_out = {});

// Copies the folder `from` into `to` (created), recursively. Symbolic links
// are made again by copy_link's rule, never followed.
void copy_tree(const fs::path& from, const fs::path& to);

}  // namespace qm::files
