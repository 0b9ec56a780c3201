// The move at its edges on Windows: files held open by another program
// without delete sharing, another volume, another way into the source.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/move.h"
#include "engine/move_test_support_win32.h"
#include "platform/tree_ops.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::other_volume;
using testing::ScopedTempDir;
using testing::snapshot;
using testing::utf8;
using testing::write_file;

void make_game(const fs::path& root) {
  fs::create_directories(root / "data");
  fs::create_directories(root / "saves");
  write_file(root / "game.exe", std::string(20000, 'g'));
  write_file(root / "data" / "level.pak", std::string(50000, 'l'));
  write_file(root / "saves" / "slot1", "progress");
}

std::string move_error(const fs::path& from, const fs::path& to) {
  try {
    move_tree(utf8(from), utf8(to));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A handle such as a running game holds: reading and writing shared, not
// deletion.
class HeldOpen {
 public:
  explicit HeldOpen(const fs::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// A rename refused because the entry is in use fails the move: nothing is
// copied, the source stays.
TEST(MoveWin32, ARenameRefusedForAnotherReasonCopiesNothing) {
  ScopedTempDir tmp;
  const fs::path from = tmp.path() / "save.dat";
  const fs::path to = tmp.path() / "Fast" / "save.dat";
  fs::create_directory(to.parent_path());
  write_file(from, "saved game");
  HeldOpen game(from);
  ASSERT_TRUE(game.held());

  const std::string message = move_error(from, to);

  EXPECT_NE(message.find("MoveFileExW"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(to)) << "a copy was made";
  EXPECT_EQ(testing::read_file(from), "saved game");
}

// A file of the game in use: the old place is never half-emptied, and the
// copy made on the other volume goes again.
TEST(MoveWin32, AFileInUseLeavesTheSourceWholeAndNoCopy) {
  ScopedTempDir tmp;
  std::optional<fs::path> other = other_volume(tmp.path());
  if (!other) GTEST_SKIP() << "no second volume that the system calls another one";
  ScopedTempDir away(*other);
  const fs::path from = tmp.path() / "Foo";
  const fs::path to = away.path() / "Foo";
  fs::create_directory(from);
  make_game(from);
  const auto before = snapshot(from);
  std::string message;
  {
    HeldOpen game(from / "saves" / "slot1");
    ASSERT_TRUE(game.held());
    message = move_error(from, to);
  }

  EXPECT_NE(message.find("the source cannot be wholly removed"), std::string::npos) << message;
  EXPECT_NE(message.find("removal check"), std::string::npos) << message;
  EXPECT_EQ(snapshot(from), before);
  EXPECT_FALSE(fs::exists(to)) << "something left at the new place";

  // Once the game is closed the same move goes through.
  EXPECT_EQ(move_error(from, to), "");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(snapshot(to), before);
}

// Ways into the source folder that no path comparison sees: another drive
// letter for it (subst), a junction or folder link to it.
TEST(MoveWin32, ANewPlaceReachedThroughAnotherWayIntoTheSourceIsInside) {
  ScopedTempDir tmp;
  const fs::path from = tmp.path() / "Games" / "Foo";
  fs::create_directories(from / "Sub");
  make_game(from);
  const auto before = snapshot(from);
  std::vector<fs::path> ways;
  std::wstring drive;
  for (wchar_t letter = L'Y'; letter > L'M' && drive.empty(); --letter) {
    std::wstring name = std::wstring(1, letter) + L":";
    wchar_t target[MAX_PATH];
    if (QueryDosDeviceW(name.c_str(), target, MAX_PATH) == 0 &&
        DefineDosDeviceW(0, name.c_str(), from.c_str()))
      drive = name;
  }
  const auto leads_in = [](const fs::path& way) {
    return GetFileAttributesW((way / "Sub").c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  if (!drive.empty() && leads_in(drive + L"\\")) ways.push_back(drive + L"\\");
  const fs::path link = tmp.path() / "View";
  if (CreateSymbolicLinkW(link.c_str(), from.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2) && leads_in(link))
    ways.push_back(link);

  for (const fs::path& way : ways) {
    for (const fs::path& to : {way / "Foo", way / "Sub" / "Deeper" / "Foo"}) {
      const std::string message = move_error(from, to);
      EXPECT_NE(message.find("the new place lies inside the folder"), std::string::npos)
          << utf8(to) << ": " << message;
    }
  }
  if (!drive.empty()) DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), from.c_str());
  RemoveDirectoryW(link.c_str());
  EXPECT_EQ(snapshot(from), before);
  if (ways.empty()) GTEST_SKIP() << "this system made no second way into a folder (no drive letter, no link)";
}

// Across volumes: a partial copy left by an interrupted move goes first,
// names of one file stay one file, and a file appended to during the move
// is never at neither place.
TEST(MoveWin32, AcrossVolumesOnlyWhatWasCopiedLeaves) {
  ScopedTempDir tmp;
  std::optional<fs::path> other = other_volume(tmp.path());
  if (!other) GTEST_SKIP() << "no second volume that the system calls another one";
  ScopedTempDir away(*other);
  const fs::path from = tmp.path() / "Foo";
  const fs::path to = away.path() / "Foo";
  fs::create_directory(from);
  make_game(from);
  for (int i = 0; i < 300; ++i)
    write_file(from / "data" / ("pack" + std::to_string(i)), std::string(3000, 'p'));
  fs::create_hard_link(from / "data" / "level.pak", from / "saves" / "level-too.pak");
  write_file(from / "saves" / "log.txt", "");
  const fs::path leftover = away.path() / ".Foo.dirlane-partial";
  fs::create_directories(leftover / "data");
  write_file(leftover / "data" / "half", "half");

  // Appends a line at a time to the log while it is there, as a game does.
  std::atomic<bool> stop{false};
  std::string written;
  std::thread writer([&] {
    for (int i = 0; !stop && i < 400; ++i) {
      HANDLE log = CreateFileW((from / "saves" / "log.txt").c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      if (log == INVALID_HANDLE_VALUE) break;
      const std::string line = "line " + std::to_string(i) + "\n";
      DWORD put = 0;
      const bool ok =
          WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) && put == line.size();
      CloseHandle(log);
      if (ok) written += line;
      Sleep(2);
    }
  });
  std::string message;
  bool stopped_part_way = false;
  try {
    move_tree(utf8(from), utf8(to));
  } catch (const MoveStoppedPartWay& e) {
    message = e.what();
    stopped_part_way = true;
  } catch (const std::exception& e) {
    message = e.what();
  }
  stop = true;
  writer.join();

  ASSERT_TRUE(message.empty() || stopped_part_way) << message;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(platform::entry_identity(to / "data" / "level.pak"),
            platform::entry_identity(to / "saves" / "level-too.pak"));
  const fs::path old_log = from / "saves" / "log.txt";
  const std::string log =
      fs::exists(old_log) ? testing::read_file(old_log) : testing::read_file(to / "saves" / "log.txt");
  EXPECT_EQ(log, written) << message;
  if (!stopped_part_way) EXPECT_FALSE(fs::exists(from));
}

}  // namespace
}  // namespace dirlane
