#pragma once

// What the move's POSIX tests share: two folders on two file systems.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/console_report.h"
#include "engine/link.h"
#include "engine/run_state.h"
#include "engine/transfer.h"
#include "platform/process.h"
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

// Readies the move-then-link operation for a test: palette, banners, a
// fresh run state, no pause before the link, and a link step that runs
// `ln -s` and sets `*link_ran` (when given). end_operation() undoes it.
inline void prepare_operation(bool* link_ran = nullptr) {
  set_console_palette();
  set_banner_set();
  set_initial_run_state();
  set_move_pause_sleeper([](std::chrono::milliseconds) {});
  set_link_command_builder([link_ran](const std::string& link, const std::string& target) {
    if (link_ran) *link_ran = true;
    return platform::Command{{"ln", "-s", "-T", "--", target, link}, ""};
  });
}
inline void end_operation() {
  set_link_command_builder(nullptr);
  set_move_pause_sleeper(nullptr);
}

}  // namespace dirlane::testing
