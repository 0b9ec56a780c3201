// What `cp -a` keeps, the move across volumes keeps: extended attributes,
// POSIX ACLs (access and default), file capabilities, links' own times and
// folders' access times; a new place that cannot hold an attribute costs one
// warning line and never widens a mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/console_report.h"
#include "engine/link.h"
#include "engine/move.h"
#include "engine/move_test_support_posix.h"
#include "engine/run_state.h"
#include "engine/transfer.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::ConsoleCapture;
using testing::run_tool;
using testing::ScopedTempDir;
using testing::tool_path;
using testing::write_file;

using Attributes = std::map<std::string, std::string>;

// Every extended attribute of `path` itself (a link not followed).
Attributes attributes_of(const fs::path& path) {
  Attributes out;
  std::vector<char> names(65536);
  const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
  for (const char* name = names.data(); n > 0 && name < names.data() + n; name += std::strlen(name) + 1) {
    std::vector<char> value(65536);
    const ssize_t length = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (length >= 0) out[name] = std::string(value.data(), static_cast<size_t>(length));
  }
  return out;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A game whose file, folder and link carry what `cp -a` keeps: user
// attributes, an access ACL granting a user more than the owning group (so
// the mode's group bits are the ACL's mask), a default ACL, and as root
// trusted attributes and a file capability.
void make_attributed_game(const fs::path& root) {
  fs::create_directories(root / "saves");
  write_file(root / "game", "#!/bin/sh\n");
  write_file(root / "saves" / "slot", "slot");
  fs::create_symlink("game", root / "run");
  fs::permissions(root / "game", fs::perms(0640));
  fs::permissions(root / "saves", fs::perms(0755));
  const std::string setfattr = tool_path("setfattr"), setfacl = tool_path("setfacl");
  run_tool({setfattr, "-n", "user.origin", "-v", "store", (root / "game").string()});
  run_tool({setfacl, "-m", "u:nobody:rwx", (root / "game").string()});
  run_tool({setfattr, "-n", "security.capability", "-v",
            "0sAQAAAgAgAAAAAAAAAAAAAAAAAAA=", (root / "game").string()});
  run_tool({setfattr, "-n", "user.note", "-v", "two words", (root / "saves").string()});
  run_tool({setfacl, "-m", "u:nobody:rwx", "-d", "-m", "g:nogroup:rx", (root / "saves").string()});
  run_tool({setfacl, "-m", "u:nobody:rwx", (root / "saves").string()});
  run_tool({setfattr, "-n", "trusted.slot", "-v", "1", (root / "saves" / "slot").string()});
  run_tool({setfattr, "-h", "-n", "trusted.link", "-v", "yes", (root / "run").string()});
}

// The cases need root (trusted.*, file capabilities) and the two tools.
bool can_make_attributed_game() {
  return ::geteuid() == 0 && ::access(tool_path("setfacl").c_str(), X_OK) == 0 &&
         ::access(tool_path("setfattr").c_str(), X_OK) == 0;
}

const char* const kEntries[] = {"", "game", "saves", "saves/slot", "run"};

std::map<std::string, Attributes> attributes_below(const fs::path& root) {
  std::map<std::string, Attributes> all;
  for (const char* entry : kEntries) all[entry] = attributes_of(root / entry);
  return all;
}

class MoveAttributes : public testing::TwoFileSystems {};

TEST_F(MoveAttributes, EveryAttributeAndAclGoesAlongBothWays) {
  if (!can_make_attributed_game()) GTEST_SKIP() << "needs root, setfacl and setfattr";
  struct Case {
    const char* what;
    bool from_shm;
  };
  for (const Case& c : {Case{"tmpfs to disk", true}, Case{"disk to tmpfs", false}}) {
    SCOPED_TRACE(c.what);
    const fs::path from = (c.from_shm ? shm() : disk()) / "Foo";
    const fs::path to = (c.from_shm ? disk() : shm()) / "Foo";
    fs::create_directory(from);
    make_attributed_game(from);
    const auto before = attributes_below(from);
    ASSERT_EQ(before.at("game").size(), 3u) << "user.origin, the ACL and the capability";
    ASSERT_EQ(before.at("saves").size(), 3u) << "user.note and both ACLs";
    const mode_t game_mode = mode_of(from / "game"), saves_mode = mode_of(from / "saves");

    std::vector<std::string> warnings;
    move_tree(from.string(), to.string(), [&](MoveNoteKind kind, const std::string& note) {
      if (kind == MoveNoteKind::kWarning) warnings.push_back(note);
    });
    EXPECT_EQ(warnings, std::vector<std::string>{});

    EXPECT_EQ(attributes_below(to), before);
    EXPECT_EQ(mode_of(to / "game"), game_mode);
    EXPECT_EQ(mode_of(to / "saves"), saves_mode);
    EXPECT_EQ(run_tool({tool_path("getfacl"), "-c", (to / "saves").string()}),
              "user::rwx\nuser:nobody:rwx\ngroup::r-x\nmask::rwx\nother::r-x\ndefault:user::rwx\n"
              "default:group::r-x\ndefault:group:nogroup:r-x\ndefault:mask::r-x\ndefault:other::r-x\n\n");
    fs::remove_all(to);
  }
}

// A ramfs keeps no extended attributes: the move succeeds with one warning
// line for all that was lost, and the modes lose the ACL mask's bits, not
// gain them: the owning group keeps only what its own ACL entry gave it.
TEST_F(MoveAttributes, ANewPlaceThatHoldsNoneWarnsOnceAndWidensNothing) {
  if (!can_make_attributed_game()) GTEST_SKIP() << "needs root, setfacl and setfattr";
  ScopedTempDir mount_point;
  if (::mount("dirlane-test", mount_point.path().c_str(), "ramfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
  const fs::path from = shm() / "Foo";
  const fs::path to = mount_point.path() / "Foo";
  fs::create_directory(from);
  make_attributed_game(from);
  ASSERT_EQ(mode_of(from / "game"), 0670u) << "the ACL mask in the group bits";
  ASSERT_EQ(mode_of(from / "saves"), 0775u);

  testing::prepare_operation();
  ConsoleCapture console;
  metafora_fakelou(from.string(), to.string(), from.string());
  testing::end_operation();

  const std::string out = console.text();
  const std::string warning =
      "Moved, but 4 entries lost what the new place cannot hold (POSIX ACLs on 2, file capabilities on 1, "
      "trusted.* on 2, user.* on 2); their permission bits are no wider than before.";
  EXPECT_NE(out.find(myLightYellowColor + " " + warning + " " + myResetColor), std::string::npos) << out;
  EXPECT_EQ(out.find("lost what"), out.rfind("lost what")) << "one line: " << out;
  EXPECT_TRUE(run_state.thread_done);
  EXPECT_FALSE(run_state.pressed_create_link_button_again);
  EXPECT_TRUE(fs::is_symlink(from));
  EXPECT_EQ(mode_of(to / "game"), 0640u);
  EXPECT_EQ(mode_of(to / "saves"), 0755u);
  EXPECT_EQ(testing::read_file(to / "saves" / "slot"), "slot");
  fs::remove(from);
  fs::remove_all(to);
  ::umount2(mount_point.path().c_str(), MNT_DETACH);
}

struct timespec time_of(const fs::path& path, bool access) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return access ? st.st_atim : st.st_mtim;
}

void set_times(const fs::path& path, long long atime, long long mtime) {
  const struct timespec times[2] = {{static_cast<time_t>(atime), 111}, {static_cast<time_t>(mtime), 222}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Links keep their own times, and folders their access times, although the
// checks before the copy list every folder. Each access time lies before
// the modification time, so that any listing would move it (relatime).
TEST_F(MoveAttributes, LinksAndFoldersKeepTheirTimes) {
  struct Case {
    const char* what;
    bool from_shm;
  };
  for (const Case& c : {Case{"tmpfs to disk", true}, Case{"disk to tmpfs", false}}) {
    SCOPED_TRACE(c.what);
    const fs::path from = (c.from_shm ? shm() : disk()) / "Foo";
    const fs::path to = (c.from_shm ? disk() : shm()) / "Foo";
    fs::create_directories(from / "sub" / "deeper");
    write_file(from / "sub" / "deeper" / "file", "data");
    fs::create_directory_symlink("sub", from / "to-sub");
    fs::create_symlink("/no/such/target", from / "sub" / "dangling");
    const char* const entries[] = {"to-sub", "sub/dangling", "sub/deeper", "sub", ""};
    long long n = 0;
    for (const char* entry : entries) set_times(from / entry, 1300000000 + n, 1400000000 + n * 3), ++n;

    move_tree(from.string(), to.string());

    n = 0;
    for (const char* entry : entries) {
      SCOPED_TRACE(entry);
      const struct timespec access = time_of(to / entry, true), modify = time_of(to / entry, false);
      EXPECT_EQ(access.tv_sec, 1300000000 + n);
      EXPECT_EQ(access.tv_nsec, 111);
      EXPECT_EQ(modify.tv_sec, 1400000000 + n * 3);
      EXPECT_EQ(modify.tv_nsec, 222);
      ++n;
    }
    fs::remove_all(to);
  }
}

}  // namespace
}  // namespace dirlane
