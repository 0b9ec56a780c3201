#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "engine/console_report.h"
#include "engine/link.h"
#include "engine/move.h"
#include "engine/run_state.h"
#include "engine/transfer.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::ConsoleCapture;
using testing::read_file;
using testing::ScopedTempDir;
using testing::snapshot;
using testing::write_file;

dev_t device_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_dev;
}

struct timespec access_time(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_atim;
}

void set_times(const fs::path& p, long long atime_sec, long atime_nsec, long long mtime_sec,
               long mtime_nsec) {
  const struct timespec times[2] = {{static_cast<time_t>(atime_sec), atime_nsec},
                                    {static_cast<time_t>(mtime_sec), mtime_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Two folders on two different file systems: the source side under /dev/shm
// (tmpfs) and the other under the temporary folder; swapped on request.
class CrossVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm on this machine";
    shm_.emplace(fs::path("/dev/shm"));
    tmp_.emplace();
    if (device_of(shm_->path()) == device_of(tmp_->path()))
      GTEST_SKIP() << "/dev/shm and " << tmp_->str() << " are one file system here; nothing to cross";
  }
  const fs::path& shm() const { return shm_->path(); }
  const fs::path& disk() const { return tmp_->path(); }

 private:
  std::optional<ScopedTempDir> shm_;
  std::optional<ScopedTempDir> tmp_;
};

void make_rich_game(const fs::path& root) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "data" / "levels" / "empty");
  fs::create_directories(root / "locked");
  write_file(root / "bin" / "game", "#!/bin/sh\necho play\n");
  fs::permissions(root / "bin" / "game", fs::perms(0755));
  write_file(root / "data" / "config.ini", "[video]\nwidth=1920\n");
  fs::permissions(root / "data" / "config.ini", fs::perms(0640));
  write_file(root / "data" / "readonly.txt", "do not touch");
  fs::permissions(root / "data" / "readonly.txt", fs::perms(0444));
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
  write_file(root / "data" / "levels" / "big.pak", big);
  write_file(root / "data" / "levels" / "empty.dat", "");
  write_file(root / "locked" / "save", "slot");
  fs::create_symlink("data/levels/big.pak", root / "current.pak");
  fs::create_symlink("/no/such/target", root / "dangling");
  fs::create_directory_symlink("../data", root / "bin" / "data");
  set_times(root / "data" / "config.ini", 1500000000, 123456789, 1600000000, 987654321);
  set_times(root / "data" / "levels" / "empty", 1400000000, 5, 1400000001, 7);
  fs::permissions(root / "data" / "levels" / "empty", fs::perms(0750));
  fs::permissions(root / "locked", fs::perms(0711));
  set_times(root / "data", 1300000000, 11, 1300000002, 13);
  set_times(root / "locked", 1300000000, 11, 1300000003, 17);
}

TEST_F(CrossVolume, CopiesTheTreeThenRemovesTheSource) {
  const fs::path from = shm() / "Foo";
  const fs::path to = disk() / "Foo";
  fs::create_directory(from);
  make_rich_game(from);
  set_times(from, 1200000000, 1, 1200000000, 2);
  const auto before = snapshot(from);
  const struct timespec config_atime = access_time(from / "data" / "config.ini");
  const struct timespec folder_atime = access_time(from / "data" / "levels" / "empty");

  move_tree(from.string(), to.string());

  // Read before the snapshot, whose reading of the files moves access times.
  const struct timespec copied_atime = access_time(to / "data" / "config.ini");
  const struct timespec copied_folder_atime = access_time(to / "data" / "levels" / "empty");
  EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
  const auto after = snapshot(to);
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [name, entry] : before) {
    auto it = after.find(name);
    ASSERT_NE(it, after.end()) << name << " missing at the new place";
    EXPECT_EQ(it->second, entry) << name;
  }
  EXPECT_TRUE(fs::is_symlink(to / "current.pak"));
  EXPECT_TRUE(fs::is_symlink(to / "bin" / "data"));
  EXPECT_TRUE(fs::is_directory(to / "data" / "levels" / "empty"));
  EXPECT_TRUE(fs::is_empty(to / "data" / "levels" / "empty"));
  EXPECT_EQ(copied_atime.tv_sec, config_atime.tv_sec);
  EXPECT_EQ(copied_atime.tv_nsec, config_atime.tv_nsec);
  EXPECT_EQ(copied_folder_atime.tv_sec, folder_atime.tv_sec);
  EXPECT_EQ(copied_folder_atime.tv_nsec, folder_atime.tv_nsec);
}

TEST_F(CrossVolume, MovesALinkAsALink) {
  const fs::path from = shm() / "Foo";
  const fs::path to = disk() / "Foo";
  fs::create_directory(shm() / "RealFoo");
  write_file(shm() / "RealFoo" / "file", "content");
  fs::create_directory_symlink(shm() / "RealFoo", from);

  move_tree(from.string(), to.string());

  EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
  ASSERT_TRUE(fs::is_symlink(to));
  EXPECT_EQ(fs::read_symlink(to), shm() / "RealFoo");
  EXPECT_EQ(read_file(shm() / "RealFoo" / "file"), "content");
}

TEST_F(CrossVolume, MovesAPlainFile) {
  const fs::path from = shm() / "save.dat";
  const fs::path to = disk() / "save.dat";
  write_file(from, "saved game");
  fs::permissions(from, fs::perms(0600));
  const auto before = snapshot(from);
  set_times(from, 1000000000, 100, 1000000001, 200);

  move_tree(from.string(), to.string());

  EXPECT_EQ(access_time(to).tv_sec, 1000000000);
  EXPECT_EQ(access_time(to).tv_nsec, 100);
  EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
  auto after = snapshot(to);
  EXPECT_EQ(after.at(".").data, before.at(".").data);
  EXPECT_EQ(after.at(".").perms, before.at(".").perms);
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000001);
  EXPECT_EQ(st.st_mtim.tv_nsec, 200);
}

// Entries that even root cannot copy as files: a FIFO and a socket.
void add_uncopyable_entries(const fs::path& root) {
  ASSERT_EQ(::mkfifo((root / "data" / "pipe").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  const std::string path = (root / "bin" / "sock").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
}

TEST_F(CrossVolume, EntriesThatCannotBeCopiedLeaveTheSourceWhole) {
  const fs::path from = shm() / "Foo";
  const fs::path to = disk() / "Foo";
  fs::create_directory(from);
  make_rich_game(from);
  add_uncopyable_entries(from);
  const auto before = snapshot(from);

  try {
    move_tree(from.string(), to.string());
    ADD_FAILURE() << "the move did not fail";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("2 entries could not be copied"), std::string::npos) << message;
    EXPECT_NE(message.find("the source is left whole and the partial copy was removed"), std::string::npos)
        << message;
    EXPECT_NE(message.find((from / "data" / "pipe").string()), std::string::npos) << message;
    EXPECT_NE(message.find((from / "bin" / "sock").string()), std::string::npos) << message;
  }

  EXPECT_EQ(snapshot(from), before);
  // A failed copy leaves no partial copy.
  EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
}

TEST_F(CrossVolume, OperationWithAnUncopyableEntryLinksNothing) {
  set_console_palette();
  set_banner_set();
  set_initial_run_state();
  set_move_pause_sleeper([](std::chrono::milliseconds) {});
  bool link_ran = false;
  set_link_command_builder([&](const std::string& link, const std::string& target) {
    link_ran = true;
    return platform::Command{{"ln", "-s", "-T", "--", target, link}, ""};
  });
  const fs::path from = shm() / "Foo";
  const fs::path to = disk() / "Foo";
  fs::create_directory(from);
  make_rich_game(from);
  add_uncopyable_entries(from);
  const auto before = snapshot(from);

  ConsoleCapture console;
  metafora_fakelou(from.string(), to.string(), from.string());

  set_link_command_builder(nullptr);
  set_move_pause_sleeper(nullptr);
  EXPECT_FALSE(link_ran);
  EXPECT_EQ(snapshot(from), before);
  EXPECT_FALSE(fs::is_symlink(from));
  EXPECT_NE(console.text().find("I Changed Nothing !"), std::string::npos) << console.text();
  EXPECT_TRUE(run_state.thread_done);
  EXPECT_TRUE(run_state.pressed_create_link_button_again);
  EXPECT_EQ(run_state.progress, 100.0);
}

// The source lies on a disk file system where an immutable folder can be
// made, and that folder's entries cannot be removed: the old place is never
// half-emptied.
TEST_F(CrossVolume, ASourceThatCannotBeRemovedIsLeftWholeAndNothingCopied) {
  const fs::path from = disk() / "Foo";
  const fs::path to = shm() / "Foo";
  fs::create_directory(from);
  make_rich_game(from);
  fs::permissions(from / "locked", fs::perms(0700));
  const auto before = snapshot(from);
  const fs::path locked = from / "locked";
  int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    ::close(fd);
    GTEST_SKIP() << "this file system keeps no inode flags";
  }
  int locked_flags = flags | FS_IMMUTABLE_FL;
  if (::ioctl(fd, FS_IOC_SETFLAGS, &locked_flags) != 0) {
    ::close(fd);
    GTEST_SKIP() << "cannot make a folder immutable here: " << std::strerror(errno);
  }

  std::string message;
  try {
    move_tree(from.string(), to.string());
  } catch (const std::exception& e) {
    message = e.what();
  }
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);

  EXPECT_NE(message.find("the source cannot be wholly removed"), std::string::npos) << message;
  EXPECT_NE(message.find(locked.string() + " (immutable)"), std::string::npos) << message;
  EXPECT_EQ(snapshot(from), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
}

// ---- killed in the middle ---------------------------------------------------

// The source: `folders` folders of `per_folder` files, each file's contents
// unique to it.
std::map<std::string, std::string> make_many_files(const fs::path& root, int folders, int per_folder) {
  std::map<std::string, std::string> manifest;
  fs::create_directory(root);
  for (int d = 0; d < folders; ++d) {
    const std::string folder = "dir" + std::to_string(d);
    fs::create_directory(root / folder);
    for (int f = 0; f < per_folder; ++f) {
      const std::string name = folder + "/file" + std::to_string(f);
      std::string content;
      while (content.size() < 6000 + static_cast<size_t>(f) * 10) content += name + ";";
      write_file(root / name, content);
      manifest[name] = content;
    }
  }
  return manifest;
}

size_t entry_count(const fs::path& folder) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

enum class Moment { kEarlyInCopy, kLateInCopy, kDuringRemoval };

// Runs the move in a child process and kills it with SIGKILL at `moment`,
// seen from the folder counts on disk. Returns false when the child ended
// before the moment came.
bool move_and_kill(const fs::path& from, const fs::path& to, int folders, Moment moment) {
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      move_tree(from.string(), to.string());
      ::_exit(0);
    } catch (...) {
      ::_exit(1);
    }
  }
  if (pid < 0) return false;
  for (;;) {
    bool now = false;
    switch (moment) {
      case Moment::kEarlyInCopy:
        now = entry_count(to) >= static_cast<size_t>(folders) / 10;
        break;
      case Moment::kLateInCopy:
        now = entry_count(to) >= static_cast<size_t>(folders) * 9 / 10;
        break;
      case Moment::kDuringRemoval:
        now = entry_count(from) <= static_cast<size_t>(folders) * 3 / 4;
        break;
    }
    if (now) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      return WIFSIGNALED(status);
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
  }
}

TEST_F(CrossVolume, KilledMoveLosesNoFile) {
  const Moment moments[] = {Moment::kEarlyInCopy, Moment::kLateInCopy, Moment::kDuringRemoval};
  const char* names[] = {"early in the copy", "late in the copy", "during the removal"};
  for (int m = 0; m < 3; ++m) {
    bool killed = false;
    for (int folders = 200; !killed && folders <= 1600; folders *= 2) {
      SCOPED_TRACE(std::string(names[m]) + ", " + std::to_string(folders) + " folders");
      const fs::path from = disk() / ("Foo" + std::to_string(m) + "_" + std::to_string(folders));
      const fs::path to = shm() / from.filename();
      const auto manifest = make_many_files(from, folders, 20);

      killed = move_and_kill(from, to, folders, moments[m]);

      size_t at_new_place = 0;
      for (const auto& [name, content] : manifest) {
        const bool old_whole = fs::exists(from / name) && read_file(from / name) == content;
        const bool new_whole = fs::exists(to / name) && read_file(to / name) == content;
        EXPECT_TRUE(old_whole || new_whole) << name << " is whole at neither place";
        if (new_whole) ++at_new_place;
      }
      // Removal starts only after a complete copy.
      if (killed && moments[m] == Moment::kDuringRemoval) {
        EXPECT_EQ(at_new_place, manifest.size());
      }
      if (!killed) std::cout << "the move ended before the moment " << names[m] << "; again, larger\n";
    }
    EXPECT_TRUE(killed) << "never caught the move " << names[m];
  }
}

}  // namespace
}  // namespace dirlane
