#pragma once

// What the move's POSIX tests share: two folders on two file systems.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/test_support.h"

namespace dirlane::testing {

inline dev_t device_of(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_dev;
}

// Two folders on two different file systems: one under /dev/shm (tmpfs), the
// other under the temporary folder; each test picks which is the source.
class TwoFileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm on this machine";
    shm_.emplace(std::filesystem::path("/dev/shm"));
    tmp_.emplace();
    if (device_of(shm_->path()) == device_of(tmp_->path()))
      GTEST_SKIP() << "/dev/shm and " << tmp_->str() << " are one file system here; nothing to cross";
  }
  const std::filesystem::path& shm() const { return shm_->path(); }
  const std::filesystem::path& disk() const { return tmp_->path(); }

 private:
  std::optional<ScopedTempDir> shm_;
  std::optional<ScopedTempDir> tmp_;
};

// A tmpfs of `size` mounted on a fresh folder: another volume, and a full
// disk once `size` is written. Empty when this process may not mount.
class Tmpfs {
 public:
  explicit Tmpfs(const char* size) {
    const std::string options = std::string("size=") + size + ",mode=0777";
    if (::mount("dirlane-test", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  ScopedTempDir dir_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace dirlane::testing
