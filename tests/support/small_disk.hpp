// A small file system of a test's own (a tmpfs mounted on a folder), to see
// what a full or read-only disk does. Mounting needs privileges: a test that
// cannot mount one skips with QM_NEEDS_SMALL_DISK, saying why.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace qm::test {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, const std::string& size) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  bool make_read_only() { return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
  bool make_writable() { return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT, nullptr) == 0; }
  std::uintmax_t free_bytes() const {
    struct statvfs st {};
    if (::statvfs(at_.c_str(), &st) != 0) return 0;
    return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
  }
  // Fills the disk with the file .filler/filler (a folder of its own, so that
  // it is no file of the folder the disk holds) until only `keep` bytes
  // (rounded to whole blocks) are free.
  void fill(std::uintmax_t keep = 0) {
    std::filesystem::create_directories(at_ / ".filler");
    std::ofstream f(at_ / ".filler" / "filler", std::ios::binary | std::ios::app);
    std::string block(4096, 'x');
    while (free_bytes() > keep + block.size() && f.write(block.data(), static_cast<std::streamsize>(block.size())))
      f.flush();
    if (keep == 0)
      while (f.write(block.data(), static_cast<std::streamsize>(block.size())) && f.flush()) {
      }
  }
  void empty_filler() { std::filesystem::remove_all(at_ / ".filler"); }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

#define QM_NEEDS_SMALL_DISK(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << "this test mounts a small tmpfs and may not mount one here (not root)"

}  // namespace qm::test
