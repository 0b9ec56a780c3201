/*
 * Tests for the Windows side of the platform layer, run against real temporary folders made by
 * ScopedTempDir. They cover joining a folder and a file name with probe_file_path, listing a
 * folder and reading an entry's status with non-ASCII UTF-8 names, and the filesystem_error each
 * call throws, which carries the UTF-8 path and the Windows reason. They also check how Windows
 * error codes sort into the not-found and permission kinds, and the one-line text os_error builds.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/os_error.h"
#include "platform/win32_error.h"
#include "tests/test_support.h"

namespace dirlane::platform {
namespace {

namespace fs = std::filesystem;
using dirlane::testing::ScopedTempDir;
using dirlane::testing::write_file;

// Copies the path's UTF-8 form byte for byte into a std::string, so it compares directly with the
// string-based API's results.
std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A folder ending in "/" or "\" gets no separator added, while "D:/Fast" gets a backslash. Only a
// single letter followed by a colon counts as a drive, so "D:" joins to the drive-relative
// "D:T.txt" but "1:" and "DD:" get a backslash. An empty folder yields the name alone.
TEST(FilesystemWin32, ProbeFilePathJoinsWithBackslash) {
  struct Case {
    const char* folder;
    const char* path;
  };
  for (const Case& c :
       {Case{"D:/Fast", "D:/Fast\\T.txt"}, Case{"D:/", "D:/T.txt"}, Case{"D:\\", "D:\\T.txt"},
        Case{"D:\\Games\\", "D:\\Games\\T.txt"}, Case{"D:", "D:T.txt"}, Case{"d:", "d:T.txt"},
        Case{"1:", "1:\\T.txt"}, Case{"DD:", "DD:\\T.txt"}, Case{"rel", "rel\\T.txt"}, Case{"", "T.txt"}})
    EXPECT_EQ(probe_file_path(c.folder, "T.txt"), c.path) << c.folder;
}

TEST(FilesystemWin32, ListingAndStatusKeepUtf8Names) {
  ScopedTempDir tmp;
  const std::string root = utf8(tmp.path());
  const std::string folder = "F\xc3\xbcr \xce\xb1";  // "Für α"
  fs::create_directory(fs::u8path(root + "\\" + folder));
  // The file name is a non-ASCII UTF-8 character; the 123 bytes written here come back below as
  // the status size.
  write_file(fs::u8path(root + "\\" + folder + "\\\xe2\x95\x94.txt"), std::string(123, 'x'));
  write_file(tmp.path() / "plain", "12");

  struct Seen {
    std::string name;
    bool folder;
    bool link;
    ListedKind kind;
  };
  std::vector<Seen> seen;
  FolderListing listing(root);
  while (listing.next()) {
    // entry_path() must be the listed root, a backslash and the same UTF-8 name that name()
    // returns.
    EXPECT_EQ(listing.entry_path(), root + "\\" + listing.name());
    seen.push_back({listing.name(), listing.is_folder(), listing.is_symlink(), listing.kind()});
  }
  // The listing order is not relied on; after sorting by bytes, "F" (0x46) comes before "p"
  // (0x70), so the folder is seen[0].
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.name < b.name; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, folder);
  EXPECT_TRUE(seen[0].folder);
  EXPECT_EQ(seen[0].kind, ListedKind::folder);
  EXPECT_EQ(seen[1].name, "plain");
  EXPECT_FALSE(seen[1].folder);
  // A plain file is expected as ListedKind::other.
  EXPECT_EQ(seen[1].kind, ListedKind::other);
  EXPECT_FALSE(seen[0].link || seen[1].link);

  // Forward slashes are accepted here even though the listing joins with backslashes.
  EntryStatus status = status_following_links(root + "/" + folder + "/\xe2\x95\x94.txt");
  EXPECT_FALSE(status.is_folder);
  EXPECT_EQ(status.size, 123u);
  EXPECT_TRUE(status_following_links(root + "/" + folder).is_folder);
  EXPECT_FALSE(is_symlink(root + "/" + folder));
  // A missing path must read as not a link rather than throw.
  EXPECT_FALSE(is_symlink(root + "/missing"));

  remove_file(root + "/plain");
  EXPECT_FALSE(fs::exists(tmp.path() / "plain"));
}

// Failures must keep the caller's UTF-8 path in path1 and give the windows category's own text for
// the code.
TEST(FilesystemWin32, FailuresNameThePathAndTheSystemReason) {
  ScopedTempDir tmp;
  const std::string missing = utf8(tmp.path()) + "\\missing \xc3\xbc";
  try {
    status_following_links(missing);
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_TRUE(is_not_found_error(e.code())) << e.code().value();
    EXPECT_EQ(utf8(e.path1()), missing);
    EXPECT_EQ(e.code().message(), windows_category().message(e.code().value()));
  }
  try {
    FolderListing listing(missing);
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_TRUE(is_not_found_error(e.code())) << e.code().value();
  }
  write_file(tmp.path() / "file", "x");
  // Listing a plain file throws, as does remove_file on a folder, which is left in place.
  EXPECT_THROW(FolderListing{utf8(tmp.path() / "file")}, fs::filesystem_error);
  fs::create_directory(tmp.path() / "dir");
  EXPECT_THROW(remove_file(utf8(tmp.path() / "dir")), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "dir"));
}

// Not-ready drives, invalid names, unresolvable names and ERROR_DIRECTORY all count as not found;
// sharing violations and a full disk are neither kind.
TEST(FilesystemWin32, ErrorKinds) {
  struct Case {
    DWORD code;
    bool not_found;
    bool permission;
  };
  for (const Case& c : {Case{ERROR_FILE_NOT_FOUND, true, false}, Case{ERROR_PATH_NOT_FOUND, true, false},
                        Case{ERROR_NOT_READY, true, false}, Case{ERROR_INVALID_NAME, true, false},
                        Case{ERROR_CANT_RESOLVE_FILENAME, true, false}, Case{ERROR_DIRECTORY, true, false},
                        Case{ERROR_ACCESS_DENIED, false, true}, Case{ERROR_SHARING_VIOLATION, false, false},
                        Case{ERROR_DISK_FULL, false, false}}) {
    std::error_code code(static_cast<int>(c.code), windows_category());
    EXPECT_EQ(is_not_found_error(code), c.not_found) << c.code;
    EXPECT_EQ(is_permission_error(code), c.permission) << c.code;
  }
}

// ERROR_FILE_NOT_FOUND must compare equal to errc::no_such_file_or_directory. The text is
// "operation path: " plus a non-empty, single-line system message. A code with no system text
// falls back to its decimal number, and an empty path drops the path part.
TEST(OsErrorWin32, SystemTextOrTheNumber) {
  std::system_error error = os_error("CreateProcessW", "cmd /c x", ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  const std::string text = error.what();
  EXPECT_EQ(text.rfind("CreateProcessW cmd /c x: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("CreateProcessW cmd /c x: ").size()) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_STREQ(os_error("op", "", 0x2fffffff).what(), "op: Windows error 805306367");
}

}  // namespace
}  // namespace dirlane::platform
