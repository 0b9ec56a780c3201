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

// A folder, a name joined to it, and the path they make.
struct JoinCase {
  const char* folder;
  const char* name;
  const char* joined;
};

TEST(PathRules, JoinByWindowsRules) {
  for (const JoinCase& c : {
           JoinCase{"D:/Fast", "Foo", "D:/Fast/Foo"},
           JoinCase{"D:/", "Foo", "D:/Foo"},
           JoinCase{"D:\\Fast\\", "Foo", "D:/Fast/Foo"},
           JoinCase{"D:\\Fast", "Foo", "D:/Fast/Foo"},
           JoinCase{"D:", "Foo", "D:Foo"},
           JoinCase{"C:/Games/", "Foo", "C:/Games/Foo"},
           JoinCase{"D:/Fast", "Games\\Foo", "D:/Fast/Games/Foo"},
           JoinCase{"D:/Fast", "Foo/", "D:/Fast/Foo/"},
           JoinCase{"", "Foo", "Foo"},
           JoinCase{"/mnt/fast", "Foo", "/mnt/fast/Foo"},
           JoinCase{"D:/Fast", "\\Foo", "D:/Foo"},
           JoinCase{"//srv/share/x", "\\Foo", "//srv/share/Foo"},
           JoinCase{"/mnt/fast", "\\Foo", "/Foo"},
       })
    EXPECT_EQ(join_by_windows_rules(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(PathRules, JoinByPosixRules) {
  for (const JoinCase& c : {
           JoinCase{"/mnt/fast", "Foo", "/mnt/fast/Foo"},
           JoinCase{"/mnt/fast/", "Foo", "/mnt/fast/Foo"},
           JoinCase{"/", "Foo", "/Foo"},
           JoinCase{"", "Foo", "Foo"},
           JoinCase{"/mnt/fast", "\\tmp\\t\\elsewhere", "/mnt/fast/\\tmp\\t\\elsewhere"},
           JoinCase{"/mnt/fa\\st", "Foo", "/mnt/fa\\st/Foo"},
           JoinCase{"/mnt/fast\\", "Foo", "/mnt/fast\\/Foo"},
           JoinCase{"D:", "Foo", "D:/Foo"},
           JoinCase{"/mnt/fast", "Foo/", "/mnt/fast/Foo/"},
       })
    EXPECT_EQ(join_by_posix_rules(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

// On POSIX "\" is part of a name: the parent path and the name of the source
// rebuild exactly the source path, and the new place lies in the destination.
TEST(PathRules, JoinFollowsTheSystemsRules) {
  const std::string source = "/games/\\tmp\\t\\elsewhere";
  const std::string name = folder_name(folder_name_matches(source));
  EXPECT_EQ(name, "\\tmp\\t\\elsewhere");
  EXPECT_EQ(parent_path(parent_path_matches(source)), "/games/");
#ifdef _WIN32
  EXPECT_EQ(join_folder_path("/mnt/fast", name), "/tmp/t/elsewhere");
  EXPECT_EQ(join_folder_path("D:\\Fast", "Foo"), "D:/Fast/Foo");
#else
  EXPECT_EQ(join_folder_path("/mnt/fast", name), "/mnt/fast/\\tmp\\t\\elsewhere");
  EXPECT_EQ(join_folder_path(parent_path(parent_path_matches(source)), name), source);
  EXPECT_EQ(join_folder_path("/mnt/fa\\st", "Foo"), "/mnt/fa\\st/Foo");
#endif
}

TEST(PathRules, ControlCharacters) {
  struct Case {
    const char* path;
    const char* found;
  };
  for (const Case& c : {
           Case{"/games/Foo Bar", ""},
           Case{"C:/Games/Caf\xc3\xa9 \xce\xa9mega [x] $y {z};&^!%", ""},
           Case{"/games/Foo\nBar", "a line break"},
           Case{"/games/Foo\rBar", "a line break"},
           Case{"/games/a\tb\nc", "a tab"},
           Case{"/games/\x1b[31mred", "the control character 0x1B"},
           Case{"/games/\x01", "the control character 0x01"},
           Case{"/games/\x7f", "the control character 0x7F"},
           Case{"/games/\xc2\x85next line", "the control character U+0085"},
           Case{"/games/\xc2\x9b", "the control character U+009B"},
           Case{"/games/\xc2\xa0nbsp", ""},
       })
    EXPECT_EQ(control_character_in(c.path), c.found) << c.path;
}

TEST(PathRules, PathExists) {
  testing::ScopedTempDir dir;
  testing::write_file(dir.path() / "file", "x");
  std::filesystem::create_directory(dir.path() / "sub");
  EXPECT_TRUE(path_exists(dir.str()));
  EXPECT_TRUE(path_exists((dir.path() / "file").string()));
  EXPECT_TRUE(path_exists((dir.path() / "sub").string()));
  EXPECT_FALSE(path_exists((dir.path() / "missing").string()));
  EXPECT_FALSE(path_exists(""));
  EXPECT_FALSE(path_exists((dir.path() / "file" / "below").string()));
}

}  // namespace
}  // namespace dirlane
