#pragma once

// What the move's POSIX tests share: two folders on two file systems.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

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

}  // namespace dirlane::testing
