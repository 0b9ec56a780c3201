// The removal check on Windows, against what other programs hold: handles
// with and without sharing, a running program's image, and the names a
// rename to the side would have needed.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tree_ops.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"

namespace fs = std::filesystem;

namespace dirlane::platform {
namespace {

using testing::ScopedTempDir;
using testing::snapshot;
using testing::write_file;

// Opens an existing path with the given access and sharing and keeps the handle until destruction.
// FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder as well as a file. When the open
// fails, held() is false, and each case returns that so a failed setup is reported rather than
// read as a passing check.
class Held {
 public:
  Held(const fs::path& path, DWORD access, DWORD sharing)
      : handle_(CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr)) {}
  ~Held() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// A program file mapped as the loader maps a running program's: the image
// section stays, the file handle that made it is closed.
class RunningImage {
 public:
  // Read and delete sharing are granted, and the file handle is closed right after the SEC_IMAGE
  // section is made. Only the section and its view then keep the file in use. Any failed step
  // leaves view_ null, so mapped() reports false.
  explicit RunningImage(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    section_ = CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    CloseHandle(file);
    if (section_) view_ = MapViewOfFile(section_, FILE_MAP_READ, 0, 0, 0);
  }
  ~RunningImage() {
    if (view_) UnmapViewOfFile(view_);
    if (section_) CloseHandle(section_);
  }
  RunningImage(const RunningImage&) = delete;
  RunningImage& operator=(const RunningImage&) = delete;
  bool mapped() const { return view_ != nullptr; }

 private:
  HANDLE section_ = nullptr;
  void* view_ = nullptr;
};

// The game folder: <tmp>/Foo with a program file, a sub-folder and a file.
struct Game {
  ScopedTempDir tmp;
  fs::path root = tmp.path() / "Foo";
  fs::path program = root / "game.exe";
  fs::path save = root / "saves" / "slot1";
  Game() {
    fs::create_directories(root / "saves");
    // The helper program is copied so game.exe is a real executable image that a SEC_IMAGE mapping
    // accepts.
    fs::copy_file(fs::u8path(DIRLANE_CHILD_HELPER), program);
    write_file(save, "progress");
  }
};

// Returns the message of a std::exception thrown by check_removable, or "" when it returns
// normally; other throwables are not caught.
std::string check_error(const fs::path& root) {
  try {
    check_removable(root);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // Filenames come as char8_t and are copied byte by byte into std::string. They are sorted so the
  // comparison does not depend on the directory's enumeration order.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RemovalCheckWin32, WhatOtherProgramsHold) {
  // hold_and_check sets the hold up, runs the check while the hold is still in place, and returns
  // whether the setup worked. stands_in_the_way is a name the error text must contain.
  struct Case {
    const char* name;
    bool (*hold_and_check)(const Game& game, std::string& error);
    const char* stands_in_the_way;  // nullptr: removable
  };
  const Case cases[] = {
      {"a save held without delete sharing",
       [](const Game& g, std::string& error) {
         Held save(g.save, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
         error = check_error(g.root);
         return save.held();
       },
       "slot1"},
      {"a save held without write sharing",
       [](const Game& g, std::string& error) {
         Held save(g.save, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
         error = check_error(g.root);
         return save.held();
       },
       "slot1"},
      {"the game running",
       [](const Game& g, std::string& error) {
         RunningImage running(g.program);
         error = check_error(g.root);
         return running.mapped();
       },
       "game.exe"},
      {"the folder itself held without delete sharing, as a working directory is",
       [](const Game& g, std::string& error) {
         Held folder(g.root, FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE);
         error = check_error(g.root);
         return folder.held();
       },
       "Foo"},
      {"a save held with every sharing, as an indexer holds it",
       [](const Game& g, std::string& error) {
         Held save(g.save, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
         error = check_error(g.root);
         return save.held();
       },
       nullptr},
      {"read-only entries",
       [](const Game& g, std::string& error) {
         // Both the save and its folder are made read-only. Both are reset to normal after the
         // check, whatever it reported, so the tree is left as it was made.
         bool set = SetFileAttributesW(g.save.c_str(), FILE_ATTRIBUTE_READONLY) &&
                    SetFileAttributesW(g.save.parent_path().c_str(), FILE_ATTRIBUTE_READONLY);
         error = check_error(g.root);
         SetFileAttributesW(g.save.c_str(), FILE_ATTRIBUTE_NORMAL);
         SetFileAttributesW(g.save.parent_path().c_str(), FILE_ATTRIBUTE_NORMAL);
         return set;
       },
       nullptr},
      {"nothing held", [](const Game& g, std::string& error) { return error = check_error(g.root), true; },
       nullptr},
  };
  for (const Case& c : cases) {
    // A fresh Game for every case, so no hold, mapping or attribute carries over into the next
    // case.
    Game game;
    const auto before = snapshot(game.root);
    std::string error;
    ASSERT_TRUE(c.hold_and_check(game, error)) << c.name << ": could not set the case up";
    if (c.stands_in_the_way) {
      // rfind with position 0 matches only at the start, so this requires the message to begin
      // with "removal check ".
      EXPECT_EQ(error.rfind("removal check ", 0), 0u) << c.name << ": " << error;
      EXPECT_NE(error.find(c.stands_in_the_way), std::string::npos) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, "") << c.name;
    }
    // The tree must be unchanged and the temporary folder must hold only Foo, whether the check
    // passed or failed; nothing was moved or created beside it.
    EXPECT_EQ(snapshot(game.root), before) << c.name;
    EXPECT_EQ(names_in(game.tmp.path()), std::vector<std::string>{"Foo"}) << c.name;
  }
}

// Signalled once a name in `folder` changes (an entry renamed, made or
// removed).
class NameWatch {
 public:
  explicit NameWatch(const fs::path& folder)
      : handle_(FindFirstChangeNotificationW(folder.c_str(), FALSE,
                                             FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) {}
  ~NameWatch() {
    if (handle_ != INVALID_HANDLE_VALUE) FindCloseChangeNotification(handle_);
  }
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;
  bool watching() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Waits at most 500 ms and is true only when the handle is signalled. FindNextChangeNotification
  // is never called, so the wait reports any change since the watch was made.
  bool changed() const { return WaitForSingleObject(handle_, 500) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

// The check never moves the folder aside, not even for an instant, so the
// names a rename to the side would have used do not count, held open or not.
TEST(RemovalCheckWin32, NothingIsRenamedAndNamesBesideDoNotMatter) {
  Game game;
  // These are the names a rename to the side would pick, made in advance. They are opened with no
  // sharing, so any use of them by the check would fail or show up as a change.
  fs::create_directory(game.tmp.path() / "Foo.dirlane-check");
  write_file(game.tmp.path() / "Foo.dirlane-check" / "inside", "x");
  write_file(game.tmp.path() / "Foo.dirlane-check1", "y");
  Held aside(game.tmp.path() / "Foo.dirlane-check", GENERIC_READ, 0);
  Held inside(game.tmp.path() / "Foo.dirlane-check" / "inside", GENERIC_READ, 0);
  ASSERT_TRUE(aside.held() && inside.held());
  const auto before = snapshot(game.root);
  {
    // The watch sees a rename and back.
    NameWatch watch(game.tmp.path());
    ASSERT_TRUE(watch.watching());
    fs::rename(game.save, game.save.parent_path() / "moved");
    fs::rename(game.save.parent_path() / "moved", game.save);
    NameWatch parent(game.root);
    fs::rename(game.root / "saves", game.root / "saves2");
    fs::rename(game.root / "saves2", game.root / "saves");
    // A rename inside Foo must signal the watch on Foo. Without working notifications, the quiet
    // watches below would prove nothing.
    ASSERT_TRUE(parent.changed()) << "no change notifications here";
  }

  // Checks a folder, a sub-folder and a single file in turn, each with a watch on its parent that
  // must stay quiet.
  for (const fs::path& root : {game.root, game.root / "saves", game.save}) {
    NameWatch watch(root.parent_path());
    ASSERT_TRUE(watch.watching());
    EXPECT_EQ(check_error(root), "") << root;
    EXPECT_FALSE(watch.changed()) << "a name beside " << root << " changed";
  }
  EXPECT_EQ(snapshot(game.root), before);
  // The names beside Foo must remain exactly as they were made.
  EXPECT_EQ(names_in(game.tmp.path()),
            (std::vector<std::string>{"Foo", "Foo.dirlane-check", "Foo.dirlane-check1"}));
}

}  // namespace
}  // namespace dirlane::platform
