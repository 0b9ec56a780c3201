#include "window/path_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/test_support.h"

namespace dirlane {
namespace {

TEST(PathRules, FolderNameAndParentPath) {
  struct Case {
    const char* path;
    const char* name;
    const char* parent;  // nullptr: no parent path
  };
  for (const Case& c : {
           Case{"C:/Games/Foo", "Foo", "C:/Games/"},
           Case{"C:/Games/Foo Bar", "Foo Bar", "C:/Games/"},
           Case{"C:/Games/Foo/", "Foo/", "C:/Games/"},
           Case{"C:/Games\\Foo", "Games\\Foo", "C:/"},
           Case{"/home/u/Games//Foo", "Foo", "/home/u/Games//"},
           Case{"C:\\Games\\Foo", "", nullptr},
           Case{"C:/", "", nullptr},
           Case{"Foo", "", nullptr},
           Case{"", "", nullptr},
           Case{"C:/Games/Café [x] $y {z};", "Café [x] $y {z};", "C:/Games/"},
       }) {
    EXPECT_EQ(folder_name(folder_name_matches(c.path)), c.name) << c.path;
    auto parents = parent_path_matches(c.path);
    if (c.parent) {
      EXPECT_EQ(parent_path(parents), c.parent) << c.path;
      EXPECT_EQ(parent_path(parents) + folder_name(folder_name_matches(c.path)), c.path);
    } else {
      try {
        parent_path(parents);
        ADD_FAILURE() << "no error for " << c.path;
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "list index out of range");
      }
    }
  }
}

TEST(PathRules, MatchesOnSeveralLinesAreJoinedByBlank) {
  auto matches = folder_name_matches("a/b\nc/d");
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(folder_name(matches), "b d");
}

TEST(PathRules, JoinByWindowsRules) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  };
  for (const Case& c : {
           Case{"D:/Fast", "Foo", "D:/Fast/Foo"},
           Case{"D:/", "Foo", "D:/Foo"},
           Case{"D:\\Fast\\", "Foo", "D:/Fast/Foo"},
           Case{"D:\\Fast", "Foo", "D:/Fast/Foo"},
           Case{"D:", "Foo", "D:Foo"},
           Case{"C:/Games/", "Foo", "C:/Games/Foo"},
           Case{"D:/Fast", "Games\\Foo", "D:/Fast/Games/Foo"},
           Case{"D:/Fast", "Foo/", "D:/Fast/Foo/"},
           Case{"", "Foo", "Foo"},
           Case{"/mnt/fast", "Foo", "/mnt/fast/Foo"},
           Case{"D:/Fast", "\\Foo", "D:/Foo"},
           Case{"//srv/share/x", "\\Foo", "//srv/share/Foo"},
           Case{"/mnt/fast", "\\Foo", "/Foo"},
       })
    EXPECT_EQ(join_folder_path(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(PathRules, PathExists) {
  testing::ScopedTempDir dir;
  testing::write_file(dir.path() / "file", "x");
  std::filesystem::create_directory(dir.path() / "sub");
  std::filesystem::create_symlink(dir.path() / "sub", dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "broken");
  EXPECT_TRUE(path_exists(dir.str()));
  EXPECT_TRUE(path_exists((dir.path() / "file").string()));
  EXPECT_TRUE(path_exists((dir.path() / "link").string()));
  EXPECT_FALSE(path_exists((dir.path() / "broken").string()));
  EXPECT_FALSE(path_exists((dir.path() / "missing").string()));
  EXPECT_FALSE(path_exists(""));
  EXPECT_FALSE(path_exists((dir.path() / "file" / "below").string()));
}

}  // namespace
}  // namespace dirlane
