/*
 * Checks on POSIX systems that read_settings treats a settings path that is no regular file (a
 * FIFO, or a link to a device) like a missing file, that it follows a link to a regular file, and
 * that bytes that are not UTF-8 turn all three flags on. The special-file cases run through
 * flags_within_deadline, so an open or read that never returns shows up as a missing answer
 * instead of a hung test.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/test_support.h"
#include "window/settings.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

// read_settings in a forked child, so that a read that blocks fails the test
// instead of hanging it: the three flags as "0"/"1", or nothing when the
// child gave no answer within 20 seconds.
std::optional<std::string> flags_within_deadline(const fs::path& folder) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Only the child reads, so a blocking open of the FIFO or an endless read of /dev/zero stalls
    // the child and not the test.
    WindowSettings s = read_settings(folder);
    char text[3] = {s.onTopWindow ? '1' : '0', s.grabsThemAll ? '1' : '0', s.noGuiEnabled ? '1' : '0'};
    ::_exit(::write(fds[1], text, 3) == 3 ? 0 : 1);
  }
  ::close(fds[1]);
  std::optional<std::string> flags;
  pollfd p{fds[0], POLLIN, 0};
  char text[3];
  // poll waits up to 20000 ms. A child that exits without writing also wakes poll, but its read
  // returns 0, so flags stays empty. Afterwards the child is killed, whether it finished or still
  // blocks, and reaped so no zombie remains.
  if (::poll(&p, 1, 20000) == 1 && ::read(fds[0], text, 3) == 3) flags = std::string(text, 3);
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return flags;
}

TEST(SettingsPosix, WhatIsNoRegularFileCountsAsUnreadable) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& file);
    const char* flags;
  };
  // "111" is all on, the same as for no file; "000" can only come from reading the all-empty file
  // through the link.
  const Case cases[] = {
      {"a FIFO, with no writer", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, "111"},
      {"a link to a device that never ends", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       "111"},
      {"a link to an empty device", [](const fs::path& f) { fs::create_symlink("/dev/null", f); }, "111"},
      {"a link to a regular file is read",
       [](const fs::path& f) {
         // The link's target lies in the same temporary folder, so it is removed along with the
         // folder.
         testing::write_file(f.parent_path() / "real.ini",
                             "[WindowBehavior]\nonTop =\nGrabEveryWhere =\nNoGuiWindow =\n");
         fs::create_symlink(f.parent_path() / "real.ini", f);
       },
       "000"},
  };
  for (const Case& c : cases) {
    testing::ScopedTempDir dir;
    c.make(dir.path() / "Settings-Console.ini");
    EXPECT_EQ(flags_within_deadline(dir.path()), std::optional<std::string>(c.flags)) << c.name;
  }
}

// Text files are UTF-8 here: anything else, a Notepad file from Windows
// included, counts as broken.
TEST(SettingsPosix, WhatIsNotUtf8TurnsAllOn) {
  // The first holds the bytes FF FE inside a value, the second a single-byte é in a comment, and
  // the third begins with the UTF-16 little-endian byte-order mark.
  for (const char* content : {
           "[WindowBehavior]\nonTop = \xff\xfe\nGrabEveryWhere =\nNoGuiWindow =\n",
           "; caf\xe9\n[WindowBehavior]\nonTop =\nGrabEveryWhere =\nNoGuiWindow =\n",
           "\xff\xfe[\0W\0]\0\n\0",
       }) {
    testing::ScopedTempDir dir;
    testing::write_file(dir.path() / "Settings-Console.ini", content);
    WindowSettings s = read_settings(dir.path());
    EXPECT_TRUE(s.onTopWindow && s.grabsThemAll && s.noGuiEnabled) << content;
  }
}

}  // namespace
}  // namespace dirlane
