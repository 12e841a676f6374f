#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "small_disk.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/runtime.hpp"
#include "util/stamped_cache.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

using namespace qm;
namespace fs = std::filesystem;

TEST(Files, JoinInsideRefusesLeavingTheBase) {
  test::TempDir d;
  fs::create_directories(d / "model/data_obs");
  test::write_text(d / "outside.txt", "x");
  fs::create_symlink(d / "outside.txt", d / "model/link.rvt");
  auto base = d / "model";
  EXPECT_EQ(files::join_inside(base, "data_obs/flow.rvt"), base / "data_obs/flow.rvt");
  EXPECT_EQ(files::join_inside(base, "new.rvi"), base / "new.rvi");
  for (const char* bad : {"", "../outside.txt", "/etc/passwd", "a/../../x", "c:x", "link.rvt", "."})
    EXPECT_FALSE(files::join_inside(base, bad)) << bad;
  EXPECT_FALSE(files::join_inside(base, std::string("a\0b", 3)));
}

TEST(Files, RemoveTreeNeverFollowsLinks) {
  test::TempDir d;
  fs::create_directories(d / "keep");
  test::write_text(d / "keep/precious.txt", "x");
  fs::create_directories(d / "gone/sub");
  test::write_text(d / "gone/sub/a.txt", "a");
  fs::create_directory_symlink(d / "keep", d / "gone/link");
  EXPECT_TRUE(files::remove_tree(d / "gone"));
  EXPECT_FALSE(fs::exists(d / "gone"));
  EXPECT_TRUE(fs::exists(d / "keep/precious.txt"));
}

// Every kind of sync that keeps a file.
constexpr files::WriteSync k_kept_syncs[] = {files::WriteSync::Durable, files::WriteSync::Intact,
                                             files::WriteSync::DurableOneCommit, files::WriteSync::IntactSyncedLater};

// The number of descriptors this process holds open.
static std::size_t open_descriptors() {
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

// Returns once every task posted to the blocking pool before the call has
// ended: one task a pool thread, each waiting until all have begun (the pool
// takes its tasks in order), so no thread can still be in an earlier one.
static void settle_blocking_pool() {
  const unsigned threads = std::max(8u, std::thread::hardware_concurrency() * 2);
  auto all_began = std::make_shared<std::latch>(threads);
  auto all_ended = std::make_shared<std::latch>(threads);
  for (unsigned i = 0; i < threads; ++i)
    boost::asio::post(rt::pool(), [all_began, all_ended] {
      all_began->arrive_and_wait();
      all_ended->count_down();
    });
  all_ended->wait();
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  // Every kind of sync replaces the target whole, keeps its permissions,
  // leaves nothing beside it and (once a later sync is done) no descriptor
  // open.
  for (const auto sync : k_kept_syncs) {
    SCOPED_TRACE(static_cast<int>(sync));
    const std::size_t descriptors = open_descriptors();
    test::TempDir d;
    auto p = d / "metadata.json";
    files::write_file_atomically(p, "old", fs::perms::owner_read | fs::perms::owner_write, sync);
    files::write_file_atomically(p, "new content", std::nullopt, sync);
    EXPECT_EQ(files::read_file(p), "new content");
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::size_t count = 0;
    for (auto& e : fs::directory_iterator(d.path())) (void)e, ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_THROW(files::write_file_atomically(d / "missing/x.json", "y", std::nullopt, sync), fs::filesystem_error);
    count = 0;
    for (auto& e : fs::directory_iterator(d.path())) (void)e, ++count;
    EXPECT_EQ(count, 1u) << "a failed write leaves no temporary";
    // A sync on the blocking pool opens the file after the write returns and
    // closes it when it is done.
    settle_blocking_pool();
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

// The names in a folder, sorted.
static std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Files, StagedWriteIsWholeBesideTheTargetUntilItsCommit) {
  for (const auto sync : k_kept_syncs) {
    SCOPED_TRACE(static_cast<int>(sync));
    test::TempDir d;
    auto p = d / "marker";
    test::write_text(p, "old");
    {
      files::StagedWrite staged(p, "new", std::nullopt, sync);
      // Made: the target is as it was, the bytes whole in one of our temporaries.
      EXPECT_EQ(files::read_file(p), "old");
      auto names = names_in(d.path());
      ASSERT_EQ(names.size(), 2u);
      const std::string& tmp = names[0] == "marker" ? names[1] : names[0];
      EXPECT_EQ(files::temporary_writer(tmp), ::getpid()) << tmp;
      EXPECT_EQ(files::read_file(d / tmp), "new");
      staged.commit();
      EXPECT_EQ(files::read_file(p), "new");
      EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"marker"});
    }
    EXPECT_EQ(files::read_file(p), "new") << "a committed write stays";
    { files::StagedWrite dropped(p, "never", std::nullopt, sync); }
    EXPECT_EQ(files::read_file(p), "new");
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"marker"}) << "one never committed leaves nothing";
  }
}

// A copy larger than the chunk it goes through: byte for byte, with the
// source's permissions, and nothing beside it; a source that cannot be read
// leaves the target as it was.
TEST(Files, CopyAtomicallyCopiesAFileLargerThanItsChunkWhole) {
  test::TempDir d;
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < 2 * files::k_copy_chunk_bytes + 12345; ++i)
    bytes += std::to_string(i * 7919 % 100003) + (i % 17 == 0 ? '\0' : '\n');
  test::write_text(d / "forcing.rvt", bytes);
  fs::permissions(d / "forcing.rvt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directories(d / "backups");
  test::write_text(d / "backups/forcing.rvt", "the older backup");
  files::copy_file_atomically(d / "forcing.rvt", d / "backups/forcing.rvt");
  EXPECT_EQ(files::read_file(d / "backups/forcing.rvt"), bytes);
  EXPECT_EQ(fs::status(d / "backups/forcing.rvt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in(d / "backups"), std::vector<std::string>{"forcing.rvt"});
  // An empty file copies as an empty file.
  test::write_text(d / "empty.rvt", "");
  files::copy_file_atomically(d / "empty.rvt", d / "backups/empty.rvt");
  EXPECT_EQ(files::read_file(d / "backups/empty.rvt"), "");

  for (const fs::path& unreadable : {d / "missing.rvt", d / "backups"}) {
    SCOPED_TRACE(unreadable);
    EXPECT_THROW(files::copy_file_atomically(unreadable, d / "backups/forcing.rvt"), fs::filesystem_error);
    EXPECT_EQ(files::read_file(d / "backups/forcing.rvt"), bytes);
    EXPECT_EQ(names_in(d / "backups"), (std::vector<std::string>{"empty.rvt", "forcing.rvt"}));
  }
}

// A copy that the disk has no room for stops at the full disk: the target
// keeps its old bytes and no temporary is left; with room it goes.
TEST(Files, CopyAtomicallyOntoAFullDiskLeavesTheTargetAndNothingElse) {
  test::TempDir d;
  test::SmallDisk disk(d / "disk", "1m");
  QM_NEEDS_SMALL_DISK(disk);
  const std::string big(3 * files::k_copy_chunk_bytes + 17, 'q');
  test::write_text(d / "big.rvt", big);
  test::write_text(d / "disk/big.rvt", "the older backup");
  try {
    files::copy_file_atomically(d / "big.rvt", d / "disk/big.rvt");
    ADD_FAILURE() << "a copy larger than the disk was made";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.what();
  }
  EXPECT_EQ(files::read_file(d / "disk/big.rvt"), "the older backup");
  EXPECT_EQ(names_in(d / "disk"), std::vector<std::string>{"big.rvt"});
  const std::string fits(files::k_copy_chunk_bytes / 2 + 3, 'f');
  test::write_text(d / "fits.rvt", fits);
  files::copy_file_atomically(d / "fits.rvt", d / "disk/big.rvt");
  EXPECT_EQ(files::read_file(d / "disk/big.rvt"), fits);
  EXPECT_EQ(names_in(d / "disk"), std::vector<std::string>{"big.rvt"});
}

// On a file system that keeps nanoseconds, a stamp settles 100 ms after the
// file's last change, and from then on a rewrite in place at the same size
// (the change a stamp could miss within one tick) gives a new stamp.
TEST(Files, AStampSettlesOnceAnyChangeWouldGiveANewOne) {
  test::TempDir d;
  const auto p = d / "forcing.rvt";
  test::write_text(p, "0123456789");
  auto first = files::file_stamp(p);
  ASSERT_TRUE(first);
  if (!files::fine_file_times(p, first->device)) GTEST_SKIP() << "the temporary folder keeps coarse file times";
  EXPECT_FALSE(files::stamp_settled(p, *first)) << "just written";
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(files::stamp_settled(p, *first));
  // The same stamp in whole seconds, as ext2/3/4 with small inodes keep it
  // under the same magic number: it waits the 2 s.
  auto coarse = *first;
  coarse.modified_ns -= coarse.modified_ns % 1'000'000'000;
  coarse.changed_ns -= coarse.changed_ns % 1'000'000'000;
  EXPECT_FALSE(files::stamp_settled(p, coarse)) << "whole seconds";
  {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << "9876543210";
  }
  auto second = files::file_stamp(p);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->inode, first->inode);
  EXPECT_EQ(second->size, first->size);
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(files::stamp_settled(p, *second));
}

TEST(Files, TemporaryNamesCarryTheirWriterAndFitTheNameLimit) {
  const long me = ::getpid();
  const std::string targets[] = {"metadata.json", "Salmon.rvi", std::string(300, 'a'),
                                 std::string(150, 'a') + "\xC3\xA9" + std::string(150, 'b')};
  for (const auto& target : targets) {
    std::string name = files::temporary_name_for(target);
    EXPECT_LE(name.size(), 255u) << target;
    EXPECT_EQ(files::temporary_writer(name), me) << name;
    EXPECT_TRUE(text::is_valid_utf8(name)) << name;
  }
  EXPECT_EQ(files::temporary_writer(".a.qm-12-0123abcd.tmp"), 12);
  for (const char* other : {"metadata.json", ".metadata.json.tmp", ".metadata.json.0123abcd.tmp", ".qm-12-0123abcd.tmp",
                            ".a.qm--0123abcd.tmp", ".a.qm-12-0123ABCD.tmp", ".a.qm-0-0123abcd.tmp",
                            "a.qm-12-0123abcd.tmp", ".a.qm-1x-0123abcd.tmp", ".a.qm-12-0123abc.tmp"})
    EXPECT_FALSE(files::temporary_writer(other)) << other;
}

TEST(Files, CopyTreeCopiesLinksAsLinks) {
  test::TempDir d;
  test::write_text(d / "real.rvt", "data");
  fs::create_directories(d / "big");
  test::write_text(d / "big/huge.nc", "many bytes");
  test::write_text(d / "model/sub/a.rvt", "a");
  fs::create_symlink(d / "real.rvt", d / "model/forcing.rvt");
  fs::create_directory_symlink(d / "big", d / "model/sub/grids");
  fs::create_symlink("a.rvt", d / "model/sub/alias.rvt");
  fs::create_symlink("../../real.rvt", d / "model/sub/up.rvt");  // relative, leaving the folder
  files::copy_tree(d / "model", d / "copy");
  EXPECT_EQ(fs::read_symlink(d / "copy/sub/up.rvt"), d / "real.rvt");
  EXPECT_EQ(files::read_file(d / "copy/sub/up.rvt"), "data");
  EXPECT_EQ(fs::read_symlink(d / "copy/forcing.rvt"), d / "real.rvt");
  EXPECT_EQ(fs::read_symlink(d / "copy/sub/grids"), d / "big");
  EXPECT_EQ(fs::read_symlink(d / "copy/sub/alias.rvt"), "a.rvt");
  EXPECT_EQ(files::read_file(d / "copy/sub/a.rvt"), "a");
}

TEST(Time, Rfc3339FractionsAndZones) {
  auto t = parse_rfc3339("2024-03-05T14:07:09.250Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(format_rfc3339(*t, ZoneStyle::Offset), "2024-03-05T14:07:09.250+00:00");
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2024-03-05T14:07:09+02:00")), "2024-03-05T12:07:09Z");
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2024-03-05t14:07:09.1234567z")), "2024-03-05T14:07:09.123456700Z");
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2024-03-05 14:07:09.000001Z")), "2024-03-05T14:07:09.000001Z");
  for (const char* bad : {"2024-03-05", "2024-03-05T14:07:09", "2024-02-30T00:00:00Z", "05/03/2024 14:07"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Time, Rfc3339RefusesInstantsATimestampCannotHold) {
  // A timestamp counts nanoseconds since 1970 in 64 bits: 2^63 - 1 ns is
  // 9,223,372,036 s and 854,775,807 ns, i.e. 106,751 days 23:47:16.854775807
  // after 1970-01-01, which is 2262-04-11T23:47:16.854775807Z; -2^63 ns is
  // 1677-09-21T00:12:43.145224192Z (same count of days back, 00:12:43.145224192
  // into the day: 86400 s - 23:47:16.854775808).
  struct Case {
    const char* text;
    const char* written;  // nullptr = refused
  };
  const Case cases[] = {
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807Z"},
      {"2262-04-11T23:47:16.854775808Z", nullptr},
      {"2262-04-11T23:47:17Z", nullptr},
      {"2262-04-12T01:47:16+02:00", "2262-04-11T23:47:16Z"},
      {"2262-04-11T23:47:16-00:01", nullptr},
      {"4048-01-01T00:00:00Z", nullptr},
      {"9999-12-31T23:59:60Z", nullptr},
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192Z"},
      {"1677-09-21T00:12:43.145224191Z", nullptr},
      {"1677-09-21T00:12:43Z", nullptr},
      {"1677-09-21T00:12:43+00:01", nullptr},
      {"0000-01-01T00:00:00Z", nullptr},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    if (!c.written) {
      EXPECT_FALSE(t) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(format_rfc3339(*t), c.written);
    }
  }
  EXPECT_EQ(*parse_rfc3339("2262-04-11T23:47:16.854775807Z"), Timestamp::max());
  EXPECT_EQ(*parse_rfc3339("1677-09-21T00:12:43.145224192Z"), Timestamp::min());
}

// Where a renamed, unsynced file may replace a record: tmpfs (nothing survives
// a power cut) yes; a kernel file system or a folder that is not there, no.
TEST(Files, ARenameOrdersItsDataOnlyWhereTheFileSystemIsKnownToDoSo) {
  if (fs::is_directory("/dev/shm")) EXPECT_TRUE(files::rename_orders_data("/dev/shm"));
  EXPECT_FALSE(files::rename_orders_data("/proc"));
  EXPECT_FALSE(files::rename_orders_data("/no/such/folder"));
  // On ext4, the answer of its line in this process's mount table.
  test::TempDir d;
  struct statfs kind {};
  struct stat st {};
  ASSERT_EQ(::statfs(d.path().c_str(), &kind), 0);
  ASSERT_EQ(::stat(d.path().c_str(), &st), 0);
  if (kind.f_type == EXT4_SUPER_MAGIC)
    EXPECT_EQ(
        files::rename_orders_data(d.path()),
        files::ext4_mount_orders_rename(files::read_file("/proc/self/mountinfo"), major(st.st_dev), minor(st.st_dev))
            .value_or(false));
}

// An ext4 mount orders a renamed file's data before the rename only with its
// default auto_da_alloc and a data mode that orders data at all; the line of
// the device asked about decides, by its mount's options or its file
// system's.
TEST(Files, AnExt4MountOrdersARenamesDataOnlyWithItsDefaultOptions) {
  struct Case {
    const char* line;
    std::optional<bool> orders;
  };
  const Case cases[] = {
      {"28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw,errors=remount-ro", true},
      {"28 1 8:1 / / rw,relatime shared:1 master:2 - ext4 /dev/sda1 rw,data=ordered", true},
      {"28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw,data=journal", true},
      {"28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw,nodelalloc", true},
      {"28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw,noauto_da_alloc", false},
      {"28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw,errors=remount-ro,noauto_da_alloc,data=ordered", false},
      {"28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw,auto_da_alloc=0", false},
      {"28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw,data=writeback", false},
      {"28 1 8:1 / / rw,noauto_da_alloc - ext4 /dev/sda1 rw", false},
      {"28 1 8:1 /srv /mnt/with\\040space rw shared:5 - ext4 /dev/sda1 rw,noauto_da_alloc", false},
      // Another device's options, or a line cut short, say nothing of this one.
      {"28 1 8:2 / /data rw - ext4 /dev/sda2 rw,noauto_da_alloc", std::nullopt},
      {"28 1 18:1 / /data rw - ext4 /dev/sdb1 rw", std::nullopt},
      {"28 1 8:1 / /", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::ext4_mount_orders_rename(c.line, 8, 1), c.orders) << c.line;
    // The same line among others of other devices, each a line of its own.
    const std::string table = std::string("22 28 0:21 / /proc rw,relatime - proc proc rw\n") + c.line +
                              "\n31 26 8:3 / /home rw - ext4 /dev/sda3 rw,noauto_da_alloc\n";
    EXPECT_EQ(files::ext4_mount_orders_rename(table, 8, 1), c.orders) << c.line;
  }
}
