/*
 * Tests move_tree between two file systems of the TwoFileSystems fixture, a tmpfs (shm) and a
 * disk. They check that a whole tree arrives with its modes, nanosecond times, links and empty
 * folders, and that the source is then gone. Entries no copy can re-make, and a source that cannot
 * be removed, must make the move fail before anything is copied or removed. Further tests kill the
 * move in a forked child: either at moments seen from entry counts on disk, or at chosen system
 * calls seen through ptrace. Afterwards every file must be whole at one of the two places, with
 * the unfinished copy kept under a hidden partial name beside the destination.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "engine/console_report.h"
#include "engine/link.h"
#include "engine/move.h"
#include "engine/move_test_support_posix.h"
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

// lstat is used so that a link's own time is read, not its target's. A missing path leaves the
// zeroed struct, which reads as 0.
struct timespec access_time(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_atim;
}

void set_times(const fs::path& p, long long atime_sec, long atime_nsec, long long mtime_sec,
               long mtime_nsec) {
  const struct timespec times[2] = {{static_cast<time_t>(atime_sec), atime_nsec},
                                    {static_cast<time_t>(mtime_sec), mtime_nsec}};
  // AT_SYMLINK_NOFOLLOW lets links themselves be stamped. Nonzero nanoseconds show whether the
  // move keeps sub-second precision.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

using CrossVolume = testing::TwoFileSystems;

// The tree holds an executable, a read-only file, a 0640 file, a file of 3 MiB + 17 bytes that is
// not a whole number of blocks, an empty file, an empty folder, and relative, dangling and folder
// links. Folder times are set last, because creating entries inside a folder moves its
// modification time.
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
  // Each byte depends on its position, so a block written in the wrong place changes the content.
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
  // With 0711 only the owner may list or change `locked`; others may only pass through it.
  fs::permissions(root / "locked", fs::perms(0711));
  set_times(root / "data", 1300000000, 11, 1300000002, 13);
  set_times(root / "locked", 1300000000, 11, 1300000003, 17);
}

TEST_F(CrossVolume, CopiesTheTreeThenRemovesTheSource) {
  const fs::path from = shm() / "Foo";
  const fs::path to = disk() / "Foo";
  fs::create_directory(from);
  make_rich_game(from);
  // The root's times are set only after make_rich_game, since adding its children moved them.
  set_times(from, 1200000000, 1, 1200000000, 2);
  const auto before = snapshot(from);
  // The access times are taken before the move, so that they are the values the move has to carry
  // over.
  const struct timespec config_atime = access_time(from / "data" / "config.ini");
  const struct timespec folder_atime = access_time(from / "data" / "levels" / "empty");

  move_tree(from.string(), to.string());

  // Read before the snapshot, whose reading of the files moves access times.
  const struct timespec copied_atime = access_time(to / "data" / "config.ini");
  const struct timespec copied_folder_atime = access_time(to / "data" / "levels" / "empty");
  EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
  const auto after = snapshot(to);
  // Sizes and then each entry are compared, so a missing entry is reported by its name rather than
  // as one unequal map.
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

// The root itself is a link. It must arrive as a link with the same absolute target, and the
// folder it points to must stay untouched.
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
  // The snapshot is taken before set_times, so only its data and permissions are compared. The
  // times are checked directly below.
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
  // ASSERT in this void helper returns only from the helper. The test goes on with whatever was
  // made.
  ASSERT_EQ(::mkfifo((root / "data" / "pipe").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  const std::string path = (root / "bin" / "sock").string();
  // The path and its terminating NUL must fit in sun_path, hence the strict less-than.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
}

// Each kind of entry no copy can re-make is refused by the check before the
// copy, named with its kind: nothing is copied and the source stays whole.
TEST_F(CrossVolume, EntriesThatCannotBeCopiedAreRefusedBeforeTheCopy) {
  // `make` returns false instead of asserting. A kind that cannot be made here, such as a device
  // node without the needed privilege, is then reported and skipped while the other kinds still
  // run.
  struct Case {
    const char* kind;
    const char* entry;
    bool (*make)(const fs::path& entry);
  };
  const Case cases[] = {
      {"a FIFO (named pipe)", "data/pipe", [](const fs::path& e) { return ::mkfifo(e.c_str(), 0644) == 0; }},
      {"a socket", "bin/sock",
       [](const fs::path& e) {
         int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
         struct sockaddr_un addr {};
         addr.sun_family = AF_UNIX;
         if (sock < 0 || e.string().size() >= sizeof addr.sun_path) return false;
         std::memcpy(addr.sun_path, e.c_str(), e.string().size() + 1);
         const bool bound = ::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
         ::close(sock);
         return bound;
       }},
      {"a character device", "data/null",
       [](const fs::path& e) { return ::mknod(e.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0; }},
      {"a block device", "data/loop",
       [](const fs::path& e) { return ::mknod(e.c_str(), S_IFBLK | 0600, ::makedev(7, 200)) == 0; }},
  };
  // Each case builds a fresh source and removes it at the end, so no case sees another's entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path from = shm() / "Foo";
    const fs::path to = disk() / "Foo";
    fs::create_directory(from);
    make_rich_game(from);
    if (!c.make(from / c.entry)) {
      ADD_FAILURE() << "cannot make " << c.kind << " here: " << std::strerror(errno);
      fs::remove_all(from);
      continue;
    }
    const auto before = snapshot(from);

    std::string message;
    try {
      move_tree(from.string(), to.string());
      ADD_FAILURE() << "the move did not fail";
    } catch (const std::exception& e) {
      message = e.what();
    }
    // The whole message is compared. For the FIFO it reads "move <from> -> <to>: <from>/data/pipe
    // is a FIFO (named pipe), which no copy can re-make; nothing was copied".
    EXPECT_EQ(message, "move " + from.string() + " -> " + to.string() + ": " + (from / c.entry).string() +
                           " is " + c.kind + ", which no copy can re-make; nothing was copied");
    EXPECT_EQ(snapshot(from), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
    fs::remove_all(from);
  }
}

TEST_F(CrossVolume, OperationWithAnUncopyableEntryLinksNothing) {
  bool link_ran = false;
  // The flag's address is handed over. `link_ran` staying false shows that the link step was never
  // reached.
  testing::prepare_operation(&link_ran);
  const fs::path from = shm() / "Foo";
  const fs::path to = disk() / "Foo";
  fs::create_directory(from);
  make_rich_game(from);
  add_uncopyable_entries(from);
  const auto before = snapshot(from);

  ConsoleCapture console;
  // The third argument is the source path again. The console capture collects what the operation
  // prints.
  metafora_fakelou(from.string(), to.string(), from.string());

  testing::end_operation();
  EXPECT_FALSE(link_ran);
  EXPECT_EQ(snapshot(from), before);
  EXPECT_FALSE(fs::is_symlink(from));
  EXPECT_NE(console.text().find("I Changed Nothing !"), std::string::npos) << console.text();
  EXPECT_TRUE(run_state.thread_done);
  EXPECT_TRUE(run_state.pressed_create_link_button_again);
  // Even a refused operation must leave the run state finished, with progress at 100.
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
  // The current flags are read first, so that only the immutable bit is added. The same value is
  // written back after the move.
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
  // A move that does not throw leaves `message` empty, and both finds below then fail.
  try {
    move_tree(from.string(), to.string());
  } catch (const std::exception& e) {
    message = e.what();
  }
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);

  EXPECT_NE(message.find("the source cannot be wholly removed"), std::string::npos) << message;
  // The message must name the folder that blocks the removal, together with the reason in
  // parentheses.
  EXPECT_NE(message.find(locked.string() + " (immutable)"), std::string::npos) << message;
  EXPECT_EQ(snapshot(from), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
}

// ---- killed in the middle ---------------------------------------------------

// The source: `folders` folders of `per_folder` files, each file's contents
// unique to it.
std::map<std::string, std::string> make_many_files(const fs::path& root, int folders, int per_folder) {
  // Each file's content repeats its own name and a semicolon until it reaches at least 6000 + 10·f
  // bytes. For example, "dir0/file0;" is 11 bytes, so 546 repeats give 6006 bytes. No two files
  // are alike, so a file moved to the wrong name is caught.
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
  // Errors end the count quietly. A folder that does not exist yet counts as 0, so polling can
  // start before the partial copy appears.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

enum class Moment { kEarlyInCopy, kLateInCopy, kDuringRemoval };

// Where the copy is made until it is complete.
fs::path partial_of(const fs::path& to) {
  // For example, /x/Foo maps to /x/.Foo.dirlane-partial, which sits in the same folder as the
  // destination.
  return to.parent_path() / ("." + to.filename().string() + ".dirlane-partial");
}

// Runs the move in a child process and kills it with SIGKILL at `moment`,
// seen from the folder counts on disk. Returns false when the child ended
// before the moment came.
bool move_and_kill(const fs::path& from, const fs::path& to, int folders, Moment moment) {
  // The child leaves through _exit, so no gtest teardown or atexit handler runs twice.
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
        // The thresholds count top-level folders. For 200 folders, "early" means at least 20 in
        // the partial copy, "late" at least 180, and "during removal" at most 150 left at the
        // source.
        now = entry_count(partial_of(to)) >= static_cast<size_t>(folders) / 10;
        break;
      case Moment::kLateInCopy:
        now = entry_count(partial_of(to)) >= static_cast<size_t>(folders) * 9 / 10;
        break;
      case Moment::kDuringRemoval:
        now = entry_count(from) <= static_cast<size_t>(folders) * 3 / 4;
        break;
    }
    if (now) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      // The result is true only when the child died by the signal. A child that exited on its own
      // just before the kill returns false.
      return WIFSIGNALED(status);
    }
    int status = 0;
    // The loop polls without sleeping, so a fast move is still caught. A child that ended first
    // makes the caller retry with a larger tree.
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
  }
}

struct WholeFiles {
  size_t at_old_place = 0;
  size_t at_new_place = 0;
};

// Every file whole at one of the two places; counts how many are whole at
// each.
WholeFiles expect_every_file_whole(const std::map<std::string, std::string>& manifest, const fs::path& from,
                                   const fs::path& to) {
  // A file copied but not yet removed is whole at both places, so the two counts can add up to
  // more than the manifest.
  WholeFiles whole;
  for (const auto& [name, content] : manifest) {
    const bool old_whole = fs::exists(from / name) && read_file(from / name) == content;
    const bool new_whole = fs::exists(to / name) && read_file(to / name) == content;
    EXPECT_TRUE(old_whole || new_whole) << name << " is whole at neither place";
    if (old_whole) ++whole.at_old_place;
    if (new_whole) ++whole.at_new_place;
  }
  return whole;
}

TEST_F(CrossVolume, KilledMoveLosesNoFile) {
  const Moment moments[] = {Moment::kEarlyInCopy, Moment::kLateInCopy, Moment::kDuringRemoval};
  const char* names[] = {"early in the copy", "late in the copy", "during the removal"};
  for (int m = 0; m < 3; ++m) {
    bool killed = false;
    // The tree doubles from 200 to 1600 folders of 20 files each. It stops at the first size where
    // the kill landed.
    for (int folders = 200; !killed && folders <= 1600; folders *= 2) {
      SCOPED_TRACE(std::string(names[m]) + ", " + std::to_string(folders) + " folders");
      const fs::path from = disk() / ("Foo" + std::to_string(m) + "_" + std::to_string(folders));
      const fs::path to = shm() / from.filename();
      const auto manifest = make_many_files(from, folders, 20);

      killed = move_and_kill(from, to, folders, moments[m]);

      const size_t at_new_place = expect_every_file_whole(manifest, from, to).at_new_place;
      // Removal starts only after a complete copy.
      if (killed && moments[m] == Moment::kDuringRemoval) {
        EXPECT_EQ(at_new_place, manifest.size());
      }
      // Killed during the copy: the partial copy never took the new place's
      // name, and the next move removes it and moves the game.
      if (killed && moments[m] != Moment::kDuringRemoval) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
        EXPECT_TRUE(fs::exists(partial_of(to)));
        // The second move must clear the partial copy left by the killed one and finish the whole
        // move.
        move_tree(from.string(), to.string());
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial_of(to))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
        EXPECT_EQ(expect_every_file_whole(manifest, from, to).at_new_place, manifest.size());
      }
      if (!killed) std::cout << "the move ended before the moment " << names[m] << "; again, larger\n";
    }
    EXPECT_TRUE(killed) << "never caught the move " << names[m];
  }
}

// ---- stopped at a chosen system call -----------------------------------------

enum class AtCall { kGoOn, kKill };

// Runs the move in a traced child and calls `at_call` with the number of
// each system call the child enters, while the child waits; `at_call` may
// change the disk then, or have the child killed there. Returns the move's
// error text ("" on success), or nothing when the child was killed.
std::optional<std::string> move_traced(const fs::path& from, const fs::path& to,
                                       const std::function<AtCall(long call)>& at_call) {
  // The pipe carries the child's error text back, since the child's exceptions cannot reach the
  // parent.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  // The child stops itself right after PTRACE_TRACEME, so the parent can set its options before
  // the move makes a single call.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    std::string message;
    try {
      move_tree(from.string(), to.string());
    } catch (const std::exception& e) {
      message = e.what();
    }
    if (::write(pipe_fds[1], message.data(), message.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Every thread of the move is traced: its copy and removal run on a pool.
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE);
  // Syscall stops come in entry/exit pairs that look alike, so each thread's next stop is tracked
  // here. A new thread starts at an entry.
  std::map<pid_t, bool> entering{{pid, true}};
  ::ptrace(PTRACE_SYSCALL, pid, nullptr, 0);
  for (;;) {
    // __WALL also reaps the cloned threads, not just the main child.
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) break;
      entering.erase(tid);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int signal_to_pass = 0;
    // With TRACESYSGOOD, syscall stops report SIGTRAP|0x80, which sets them apart from real
    // SIGTRAPs.
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      bool& at_entry = entering.try_emplace(tid, true).first->second;
      if (at_entry) {
        struct user_regs_struct regs {};
        ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
        // On x86-64, orig_rax holds the number of the call being entered. The callback runs while
        // that thread waits.
        if (at_call(static_cast<long>(regs.orig_rax)) == AtCall::kKill) {
          ::kill(pid, SIGKILL);
          // Every thread is reaped until no child is left, so none stays behind after the kill.
          while (::waitpid(-1, &status, __WALL) >= 0) {
          }
          ::close(pipe_fds[0]);
          return std::nullopt;
        }
      }
      at_entry = !at_entry;
    } else if (WSTOPSIG(status) == SIGTRAP && (status >> 16) == PTRACE_EVENT_CLONE) {
      // The parent's report of a new thread; the thread reports itself.
    } else if (WSTOPSIG(status) == SIGSTOP && !entering.contains(tid)) {
      entering[tid] = true;  // a new thread's first stop
    } else {
      // Any other stop carries a signal meant for the child, which is passed on.
      signal_to_pass = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, signal_to_pass);
  }
  std::string message;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  return message;
}

bool is_removal_call(long call) { return call == SYS_unlink || call == SYS_unlinkat || call == SYS_rmdir; }

// A read-only open works for folders as well as files, and only the immutable bit is changed. The
// result is false when the file system keeps no flags or the privilege is lacking.
bool set_immutable(const fs::path& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// The removal check runs on the source only (the only statx calls of a
// move): killed in the middle of it, before and after the copy, the source
// is whole. Killed while a failed copy is being removed, too.
TEST_F(CrossVolume, KilledDuringTheRemovalCheckOrThePartialCopyRemovalLosesNoFile) {
  constexpr int kFolders = 60;
  constexpr int kPerFolder = 10;
  // 60 folders × (10 files + the folder itself) = 660 entries.
  constexpr long kEntries = kFolders * (kPerFolder + 1);
  struct Case {
    const char* what;
    bool copy_fails;
    std::function<bool(const fs::path& to, long statx_calls, long removal_calls)> now;
  };
  const Case cases[] = {
      {"in the check before the copy", false,
       [](const fs::path& to, long statx_calls, long) {
         // For the check before the copy, the partial copy does not exist yet and at least 330
         // statx calls have been made.
         return !fs::exists(fs::symlink_status(partial_of(to))) && statx_calls >= kEntries / 2;
       }},
      {"in the check after the copy", false,
       [](const fs::path& to, long statx_calls, long) {
         // For the check after the copy, the partial copy exists and at least 990 statx calls have
         // been made. That is past the first check's 660 and halfway through the second.
         return fs::exists(fs::symlink_status(partial_of(to))) && statx_calls >= kEntries + kEntries / 2;
       }},
      {"in the removal of a partial copy", true,
       [](const fs::path&, long, long removal_calls) { return removal_calls >= kEntries / 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path from = disk() / "Foo";
    // The copy fails on a destination with too few inodes for the tree.
    std::optional<testing::Tmpfs> small;
    if (c.copy_fails) {
      // 500 inodes cannot hold the 660 entries, so the copy fails and its removal begins.
      small.emplace("64m,nr_inodes=500");
      if (!small->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small->error();
    }
    const fs::path to = (small ? small->path() : shm()) / "Foo";
    const auto manifest = make_many_files(from, kFolders, kPerFolder);
    const auto before = snapshot(from);
    long statx_calls = 0, removal_calls = 0;

    // The callback counts calls from every thread of the child and runs in the parent while the
    // calling thread is stopped.
    std::optional<std::string> message = move_traced(from, to, [&](long call) {
      if (call == SYS_statx) ++statx_calls;
      if (is_removal_call(call)) ++removal_calls;
      return c.now(to, statx_calls, removal_calls) ? AtCall::kKill : AtCall::kGoOn;
    });

    EXPECT_FALSE(message) << "the move ended before the moment: " << *message;
    EXPECT_TRUE(expect_every_file_whole(manifest, from, to).at_old_place == manifest.size())
        << "the source is not whole";
    EXPECT_EQ(snapshot(from), before);
    fs::remove_all(from);
    fs::remove_all(to);
  }
}

// Made unremovable after the first check passed, while the copy is under
// way: the check after the copy finds it, nothing is removed and the copy
// goes. Made unremovable once the removal began: the message says where the
// whole copy is and what is left at the old place.
TEST_F(CrossVolume, UnremovableAfterTheFirstCheck) {
  const fs::path from = disk() / "Foo";
  const fs::path to = shm() / "Foo";
  // Clearing the flag on the disk root changes nothing, but shows whether inode flags can be set
  // here at all.
  if (!set_immutable(disk(), false)) GTEST_SKIP() << "this file system keeps no inode flags";

  {
    SCOPED_TRACE("during the copy");
    const auto manifest = make_many_files(from, 20, 5);
    const auto before = snapshot(from);
    bool locked = false;
    std::optional<std::string> message = move_traced(from, to, [&](long call) {
      // The first copy_file_range call shows that the copy is under way. dir3 is locked only once,
      // after the first check has already passed.
      if (!locked && call == SYS_copy_file_range) locked = set_immutable(from / "dir3", true);
      return AtCall::kGoOn;
    });
    // The flag is cleared before any assertion, so the folder can still be removed afterwards.
    set_immutable(from / "dir3", false);
    ASSERT_TRUE(locked);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("the source cannot be wholly removed"), std::string::npos) << *message;
    EXPECT_NE(message->find("it stays whole and the copy was removed"), std::string::npos) << *message;
    EXPECT_EQ(snapshot(from), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
    fs::remove_all(from);
  }
  {
    SCOPED_TRACE("during the removal");
    const auto manifest = make_many_files(from, 20, 5);
    bool locked = false;
    std::optional<std::string> message = move_traced(from, to, [&](long call) {
      // The source holds no empty folder, so its first removal is a file's,
      // and its folder stays as long as the source's root is locked.
      if (!locked && is_removal_call(call)) locked = set_immutable(from, true);
      return AtCall::kGoOn;
    });
    set_immutable(from, false);
    ASSERT_TRUE(locked);
    ASSERT_TRUE(message);
    EXPECT_NE(
        message->find("the whole copy is at " + to.string() + ", but the removal of the source stopped"),
        std::string::npos)
        << *message;
    size_t files_left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(from)) files_left += entry.is_regular_file();
    // 21 folders is the 20 dirN folders plus the root. With the root locked, none of its folders
    // can go, while files inside the folders can still be removed.
    EXPECT_NE(message->find("left at the old place " + from.string() + ": " + std::to_string(files_left) +
                            " files, 21 folders"),
              std::string::npos)
        << *message;
    // Whatever stayed at the old place, every file must be whole at the new one.
    for (const auto& [name, content] : manifest) EXPECT_EQ(read_file(to / name), content) << name;
    fs::remove_all(from);
  }
}

}  // namespace
}  // namespace dirlane
