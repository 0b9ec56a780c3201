/*
 * Exercises the POSIX file-system layer against real entries, with a fresh ScopedTempDir for each
 * test. The tests cover status sizes, link tests that do not follow, NUL refusal, error kinds,
 * listing kinds, file removal and probe-path joining. Where a size depends on the file system, the
 * expected value comes from the system's own stat.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "tests/test_support.h"

namespace dirlane::platform {
namespace {

namespace fs = std::filesystem;
using dirlane::testing::ScopedTempDir;
using dirlane::testing::write_file;

TEST(FilesystemPosix, StatusGivesTheFolderEntryOwnSize) {
  ScopedTempDir tmp;
  fs::create_directory(tmp.path() / "sub");
  // Fifty long names fill the folder so that its entry size may differ from an empty folder's; the
  // test compares with stat, not with a fixed number.
  for (int i = 0; i < 50; ++i)
    write_file(tmp.path() / "sub" / ("file-with-a-long-name-" + std::to_string(i)), "x");
  struct stat st;
  ASSERT_EQ(::stat((tmp.path() / "sub").c_str(), &st), 0);

  EntryStatus status = status_following_links((tmp.path() / "sub").string());
  EXPECT_TRUE(status.is_folder);
  EXPECT_EQ(status.size, static_cast<std::uint64_t>(st.st_size));

  write_file(tmp.path() / "f", std::string(123, 'a'));
  fs::create_symlink(tmp.path() / "f", tmp.path() / "link");
  // Following the link reports the 123-byte target, not the link's own size.
  status = status_following_links((tmp.path() / "link").string());
  EXPECT_FALSE(status.is_folder);
  EXPECT_EQ(status.size, 123u);
}

TEST(FilesystemPosix, StatusFailureNamesThePathAndTheReason) {
  ScopedTempDir tmp;
  const std::string broken = (tmp.path() / "broken").string();
  // stat follows the broken link into a missing target, which gives ENOENT, and the message
  // carries the link's path.
  fs::create_symlink(tmp.path() / "nowhere", broken);
  try {
    status_following_links(broken);
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(e.what()).find(broken), std::string::npos) << e.what();
    // The reason text is the system's own message for ENOENT.
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

TEST(FilesystemPosix, NulInAPathIsRefusedBeforeTheSystemSeesIt) {
  ScopedTempDir tmp;
  write_file(tmp.path() / "f", "keep");
  // Before the NUL, the text names a real file, so any call that passed it on would reach f; the
  // final check shows f survives.
  const std::string with_nul = (tmp.path() / "f").string() + std::string(1, '\0') + "x";
  try {
    status_following_links(with_nul);
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::invalid_argument);
  }
  EXPECT_THROW(FolderListing{tmp.str() + std::string(1, '\0')}, fs::filesystem_error);
  EXPECT_THROW(remove_file(with_nul), fs::filesystem_error);
  // For the same input, is_symlink returns false instead of throwing.
  EXPECT_FALSE(is_symlink(with_nul));
  // f still exists, so remove_file refused the path before unlink could cut it at the NUL.
  EXPECT_TRUE(fs::exists(tmp.path() / "f"));
}

TEST(FilesystemPosix, LinkTestDoesNotFollow) {
  ScopedTempDir tmp;
  fs::create_directory(tmp.path() / "dir");
  write_file(tmp.path() / "file", "x");
  fs::create_directory_symlink(tmp.path() / "dir", tmp.path() / "dirlink");
  fs::create_symlink(tmp.path() / "file", tmp.path() / "filelink");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "broken");
  struct Case {
    const char* name;
    bool link;
  };
  // broken counts as a link even though its target is missing; missing is simply false.
  for (const Case& c : {Case{"dir", false}, Case{"file", false}, Case{"dirlink", true}, Case{"filelink", true},
                        Case{"broken", true}, Case{"missing", false}})
    EXPECT_EQ(is_symlink((tmp.path() / c.name).string()), c.link) << c.name;
}

TEST(FilesystemPosix, ErrorKinds) {
  struct Case {
    std::errc error;
    bool not_found;
    bool permission;
  };
  // io_error and invalid_argument fall in neither set.
  for (const Case& c :
       {Case{std::errc::no_such_file_or_directory, true, false},
        Case{std::errc::not_a_directory, true, false}, Case{std::errc::bad_file_descriptor, true, false},
        Case{std::errc::too_many_symbolic_link_levels, true, false},
        Case{std::errc::permission_denied, false, true},
        Case{std::errc::operation_not_permitted, false, true}, Case{std::errc::io_error, false, false},
        Case{std::errc::invalid_argument, false, false}}) {
    // The code is built from the errno value in system_category, the same category the POSIX code
    // throws with.
    std::error_code code(static_cast<int>(c.error), std::system_category());
    EXPECT_EQ(is_not_found_error(code), c.not_found) << code.message();
    EXPECT_EQ(is_permission_error(code), c.permission) << code.message();
  }
}

TEST(FilesystemPosix, ListingTellsKindsAndSkipsDotEntries) {
  ScopedTempDir tmp;
  fs::create_directory(tmp.path() / "dir");
  write_file(tmp.path() / ".hidden", "abc");
  fs::create_directory_symlink(tmp.path() / "dir", tmp.path() / "dirlink");
  fs::create_symlink(tmp.path() / "missing", tmp.path() / "broken");

  struct Seen {
    std::string name;
    bool folder;
    bool link;
  };
  std::vector<Seen> seen;
  // The trailing slash checks that entry_path adds no second slash.
  FolderListing listing(tmp.str() + "/");
  while (listing.next()) {
    EXPECT_EQ(listing.entry_path(), tmp.str() + "/" + listing.name());
    seen.push_back({listing.name(), listing.is_folder(), listing.is_symlink()});
  }
  // The entries are sorted because the listing keeps the system's order.
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.name < b.name; });
  ASSERT_EQ(seen.size(), 4u);
  struct Want {
    const char* name;
    bool folder;
    bool link;
  };
  // dirlink is both folder and link, because is_folder follows it and is_symlink does not; broken
  // is a link but not a folder.
  const Want want[] = {
      {".hidden", false, false}, {"broken", false, true}, {"dir", true, false}, {"dirlink", true, true}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].name, want[i].name);
    EXPECT_EQ(seen[i].folder, want[i].folder) << want[i].name;
    EXPECT_EQ(seen[i].link, want[i].link) << want[i].name;
  }
}

TEST(FilesystemPosix, ListingOfAMissingFolderFails) {
  ScopedTempDir tmp;
  try {
    FolderListing listing((tmp.path() / "missing").string());
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    // opendir on a missing folder gives ENOENT, which is_not_found_error accepts.
    EXPECT_TRUE(is_not_found_error(e.code()));
    EXPECT_NE(std::string(e.what()).find((tmp.path() / "missing").string()), std::string::npos);
  }
}

TEST(FilesystemPosix, RemoveFileDeletesFilesOnly) {
  ScopedTempDir tmp;
  write_file(tmp.path() / "f", "x");
  remove_file((tmp.path() / "f").string());
  EXPECT_FALSE(fs::exists(tmp.path() / "f"));

  fs::create_directory(tmp.path() / "dir");
  // unlink fails on a folder and leaves it in place.
  EXPECT_THROW(remove_file((tmp.path() / "dir").string()), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "dir"));
  try {
    // f is already gone, so the second removal fails with a not-found error.
    remove_file((tmp.path() / "f").string());
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_TRUE(is_not_found_error(e.code()));
  }
}

TEST(FilesystemPosix, ProbeFilePathJoinsWithSlash) {
  struct Case {
    const char* folder;
    const char* path;
  };
  // The POSIX join treats backslash and drive letters as plain text: "a\\b" gains a slash, and
  // "D:/" avoids one only because it ends in "/".
  for (const Case& c : {Case{"/fast", "/fast/T.txt"}, Case{"/fast/", "/fast/T.txt"}, Case{"/", "/T.txt"},
                        Case{"D:/Fast", "D:/Fast/T.txt"}, Case{"D:/", "D:/T.txt"}, Case{"a\\b", "a\\b/T.txt"},
                        Case{"", "T.txt"}})
    EXPECT_EQ(probe_file_path(c.folder, "T.txt"), c.path) << c.folder;
}

}  // namespace
}  // namespace dirlane::platform
