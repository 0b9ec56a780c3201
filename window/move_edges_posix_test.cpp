// A move press through the real window, at the edges of the move: a link
// typed with a trailing "/", a source that cannot be wholly removed, a
// destination disk that fills up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/console_report.h"
#include "engine/run_state.h"
#include "engine/transfer.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"
#include "tests/window_test_support.h"
#include "window/create_handler.h"
#include "window/main_window.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::ConsoleCapture;
using testing::ScopedTempDir;
using testing::snapshot;
using testing::strip_sgr;

// Adds an optional tmpfs mount to the window press fixture; mounted_ records whether TearDown must
// detach it.
class MoveEdgesPress : public testing::WindowPressTest {
 protected:
  void TearDown() override {
    // The base teardown runs first. MNT_DETACH then unmounts lazily, so a mount that is still busy
    // does not make the unmount fail.
    WindowPressTest::TearDown();
    if (mounted_) ::umount2(mount_->path().c_str(), MNT_DETACH);
  }

  // A tmpfs of `size` on a fresh folder; false when this process may not mount.
  bool mount_tmpfs(const char* size) {
    mount_ = std::make_unique<ScopedTempDir>();
    // Only the size= option limits the tmpfs, so the test can make the destination fill up at a
    // chosen figure.
    mounted_ = ::mount("dirlane-test", mount_->path().c_str(), "tmpfs", 0,
                       (std::string("size=") + size).c_str()) == 0;
    return mounted_;
  }

  // Presses Create in move mode and runs passes until the move reports.
  void press_move(const std::string& source, const std::string& destination) {
    window_->set_input_text("arxiko_folder", source);
    window_->set_input_text("teliko_folder", destination);
    window_->invoke("create_link");
    // One pass with a 0 argument takes the Create press. At most 600 further passes then wait
    // until the move ends or loses its rights. A last pass lets the mirror write the result into
    // -result-.
    ASSERT_TRUE(run_pass(*window_, 0));
    for (int i = 0; i < 600 && !run_state.thread_done && run_state.admin_rights; ++i)
      ASSERT_TRUE(run_pass(*window_, 100));
    ASSERT_TRUE(run_pass(*window_, 0));
  }

  // The text the run-state mirror last wrote for the user.
  std::string result() { return window_->element_state("-result-").text; }

  std::unique_ptr<ScopedTempDir> mount_;
  bool mounted_ = false;
};

// The source is a directory symlink, and its text ends in "/". The move must take the link itself:
// the destination gets a link to the same target, the old place is still a link that resolves to
// the real folder, and the real folder's contents are unchanged.
TEST_F(MoveEdgesPress, ALinkTypedWithATrailingSlashMovesAsALink) {
  // The source tree sits under /dev/shm and the destination in an ordinary temp folder, so the two
  // usually lie on different file systems.
  ScopedTempDir shm(fs::path("/dev/shm"));
  ScopedTempDir disk;
  const fs::path real = shm.path() / "Real";
  fs::create_directories(real / "data");
  testing::write_file(real / "game.exe", std::string(3000, 'g'));
  const auto game = snapshot(real);
  fs::create_directory(shm.path() / "Games");
  fs::create_directory_symlink(real, shm.path() / "Games" / "L");

  ConsoleCapture console;
  press_move((shm.path() / "Games" / "L").string() + "/", disk.str());

  EXPECT_EQ(result(), "Success, Game Moved & Dirlane Created!") << strip_sgr(console.text());
  ASSERT_TRUE(fs::is_symlink(disk.path() / "L"));
  EXPECT_EQ(fs::read_symlink(disk.path() / "L"), real);
  ASSERT_TRUE(fs::is_symlink(shm.path() / "Games" / "L"));
  EXPECT_EQ(fs::canonical(shm.path() / "Games" / "L"), fs::canonical(real));
  EXPECT_EQ(snapshot(real), game) << "the folder the link points to changed";
}

// One subfolder is made immutable, so the source cannot be deleted after copying. The press must
// refuse up front, report the locked path, and leave both sides as they were.
TEST_F(MoveEdgesPress, ASourceThatCannotBeWhollyRemovedChangesNothing) {
  ScopedTempDir disk;
  ScopedTempDir shm(fs::path("/dev/shm"));
  const fs::path source = disk.path() / "Games" / "Foo";
  fs::create_directories(source / "saves");
  testing::write_file(source / "game.exe", std::string(3000, 'g'));
  testing::write_file(source / "saves" / "slot1", "progress");
  const fs::path locked = source / "saves";
  // The flags ioctls need a descriptor, so the directory is opened read-only. The test skips when
  // the process may not set FS_IMMUTABLE_FL.
  int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int flags = 0, locked_flags = 0;
  // The comma expression sets locked_flags and then calls SETFLAGS, and it is evaluated only when
  // GETFLAGS has succeeded.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
      (locked_flags = flags | FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &locked_flags) != 0)) {
    ::close(fd);
    GTEST_SKIP() << "cannot make a folder immutable here: " << std::strerror(errno);
  }
  const auto before = snapshot(disk.path());

  ConsoleCapture console;
  press_move(source.string(), shm.str());
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);

  const std::string out = strip_sgr(console.text());
  // A refused move ends in the mirror's "Same Settings" text, not in the failure text.
  EXPECT_EQ(result(), "Dirlane Button Pressed With Same Settings!") << out;
  EXPECT_NE(out.find("I Changed Nothing !"), std::string::npos) << out;
  EXPECT_NE(out.find("the source cannot be wholly removed"), std::string::npos) << out;
  EXPECT_NE(out.find(locked.string() + " (immutable)"), std::string::npos) << out;
  EXPECT_EQ(snapshot(disk.path()), before);
  EXPECT_TRUE(fs::is_empty(shm.path()));
}

// The probe's test file fits, the game does not: the move is refused before
// anything is copied, with both figures.
TEST_F(MoveEdgesPress, AFullDestinationKeepsNoPartialCopy) {
  // 4m is 4194304 bytes. The source holds 3000 + (6 << 20) = 6294456 bytes, more than the whole
  // mount.
  if (!mount_tmpfs("4m")) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  ScopedTempDir disk;
  const fs::path source = disk.path() / "Games" / "Foo";
  fs::create_directories(source / "data");
  testing::write_file(source / "game.exe", std::string(3000, 'g'));
  testing::write_file(source / "data" / "big.pak", std::string(6 << 20, 'b'));
  const auto before = snapshot(disk.path());

  ConsoleCapture console;
  press_move(source.string(), mount_->str());

  const std::string out = strip_sgr(console.text());
  EXPECT_EQ(result(), "Dirlane Button Pressed With Same Settings!") << out;
  EXPECT_NE(out.find("I Changed Nothing !"), std::string::npos) << out;
  // The number is computed the same way as the file sizes, so the report must give the exact byte
  // count of the source.
  EXPECT_NE(out.find("the source holds " + std::to_string(3000 + (6 << 20)) + " bytes, but only "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" bytes are free at " + mount_->str() + "; nothing was copied"), std::string::npos)
      << out;
  EXPECT_EQ(snapshot(disk.path()), before);
  // Nothing may reach the mount, not even a partial folder.
  EXPECT_TRUE(fs::is_empty(mount_->path()));
}

// An earlier press killed during its copy left a partial copy beside the
// new place: this press removes it, says so, and moves the game.
TEST_F(MoveEdgesPress, APartialCopyLeftByAKilledMoveGoesAndTheGameMoves) {
  ScopedTempDir shm(fs::path("/dev/shm"));
  ScopedTempDir disk;
  const fs::path source = shm.path() / "Games" / "Foo";
  fs::create_directories(source / "data");
  testing::write_file(source / "game.exe", std::string(3000, 'g'));
  testing::write_file(source / "data" / "level", std::string(9000, 'l'));
  const auto game = snapshot(source);
  // A leftover named ".Foo.dirlane-partial" in the destination stands for the copy a killed press
  // would have left there.
  const fs::path leftover = disk.path() / ".Foo.dirlane-partial";
  fs::create_directories(leftover / "data");
  testing::write_file(leftover / "data" / "lev", "half");

  ConsoleCapture console;
  press_move(source.string(), disk.str());

  const std::string out = strip_sgr(console.text());
  EXPECT_EQ(result(), "Success, Game Moved & Dirlane Created!") << out;
  EXPECT_NE(out.find("Removed the partial copy an interrupted move left: " + leftover.string()),
            std::string::npos)
      << out;
  // symlink_status is used, so even a dangling link at that name counts as left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
  EXPECT_EQ(snapshot(disk.path() / "Foo"), game);
  // After a full move the old place becomes the link.
  EXPECT_TRUE(fs::is_symlink(source));
}

// A game that goes on writing a new save file every few milliseconds while
// it moves: what kept changing stays at the old place, the console names it
// and where the game now is, and no Dirlane is made over it.
TEST_F(MoveEdgesPress, WhatKeepsChangingStaysAndNoDirlaneIsMade) {
  ScopedTempDir shm(fs::path("/dev/shm"));
  ScopedTempDir disk;
  const fs::path source = disk.path() / "Games" / "Foo";
  fs::create_directories(source / "saves");
  // 400 files of 8000 bytes make the copy last long enough for the writer to add save files during
  // the move.
  for (int i = 0; i < 400; ++i)
    testing::write_file(source / ("pack" + std::to_string(i)), std::string(8000, 'p'));
  // The child creates a new slot file about every 3 ms, up to 5000 files. It stops as soon as a
  // create fails, for example once the saves folder is gone. _exit keeps the child from running
  // the parent's exit handlers.
  const pid_t writer = ::fork();
  if (writer == 0) {
    for (int i = 0; i < 5000; ++i) {
      const std::string name = (source / "saves" / ("slot" + std::to_string(i))).string();
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) ::_exit(0);
      ::close(fd);
      ::usleep(3000);
    }
    ::_exit(0);
  }

  ConsoleCapture console;
  press_move(source.string(), shm.str());
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);

  const std::string out = strip_sgr(console.text());
  EXPECT_EQ(result(), "Dirlane Button Pressed With Same Settings!") << out;
  EXPECT_NE(out.find("Game Folder moved only in part, so no Dirlane was created!"), std::string::npos) << out;
  // Part of the game did move, so the "Changed Nothing" text must not appear.
  EXPECT_EQ(out.find("I Changed Nothing"), std::string::npos) << out;
  EXPECT_NE(out.find("the game is now at " + (shm.path() / "Foo").string()), std::string::npos) << out;
  EXPECT_NE(out.find("stayed at the old place " + source.string()), std::string::npos) << out;
  EXPECT_FALSE(fs::is_symlink(source));
  EXPECT_TRUE(fs::is_directory(source / "saves"));
  // pack0 is gone from the old place and pack399 exists at the new one; only the saves folder
  // stays behind.
  EXPECT_FALSE(fs::exists(source / "pack0"));
  EXPECT_TRUE(fs::exists(shm.path() / "Foo" / "pack399"));
}

}  // namespace
}  // namespace dirlane
