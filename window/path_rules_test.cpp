/*
 * Tests the path splitting and joining rules with tables of cases, each case checked with "\" as a
 * separator and as a plain character. Also tests control-character detection and path_exists. The
 * splitting cases check the folder name, the parent path, and that parent_path throws
 * std::out_of_range when a path has none. Where "\" is a character, they also check that parent
 * plus name gives back the path.
 */
#include "window/path_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/path_style.h"
#include "tests/test_support.h"

namespace dirlane {
namespace {

// The name and the parent path under one rule; nullptr: no parent path.
struct Split {
  const char* name;
  const char* parent;
};

void expect_split(const std::string& path, bool backslash_separates, const Split& expected) {
  const char* rule = backslash_separates ? " (\\ separates)" : " (\\ is a character)";
  const std::string name = folder_name(folder_name_matches(path, backslash_separates));
  EXPECT_EQ(name, expected.name) << path << rule;
  auto parents = parent_path_matches(path, backslash_separates);
  if (expected.parent) {
    EXPECT_EQ(parent_path(parents), expected.parent) << path << rule;
    if (!backslash_separates) {
      // Only when "\" is a character can the parent and name be put back together to give the
      // typed path. Under the Windows rule the parent has its "\" rewritten as "/".
      EXPECT_EQ(parent_path(parents) + name, path);
    }
    return;
  }
  // With no parent path expected, the call must throw out_of_range with exactly this message.
  try {
    parent_path(parents);
    ADD_FAILURE() << "no error for " << path << rule;
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "list index out of range");
  }
}

TEST(PathRules, FolderNameAndParentPath) {
  struct Case {
    const char* path;
    Split posix;    // "\" a character of a name
    Split windows;  // "\" a separator as "/" is
  };
  for (const Case& c : {
           Case{"C:/Games/Foo", {"Foo", "C:/Games/"}, {"Foo", "C:/Games/"}},
           Case{"C:/Games/Foo Bar", {"Foo Bar", "C:/Games/"}, {"Foo Bar", "C:/Games/"}},
           Case{"C:/Games/Foo/", {"Foo/", "C:/Games/"}, {"Foo/", "C:/Games/"}},
           Case{"C:/Games\\Foo", {"Games\\Foo", "C:/"}, {"Foo", "C:/Games/"}},
           Case{"C:\\Games\\Foo", {"", nullptr}, {"Foo", "C:/Games/"}},
           Case{"C:\\Games\\Foo\\", {"", nullptr}, {"Foo/", "C:/Games/"}},
           Case{"D:\\Games/Foo", {"Foo", "D:\\Games/"}, {"Foo", "D:/Games/"}},
           Case{"\\\\server\\share\\Foo", {"", nullptr}, {"Foo", "//server/share/"}},
           Case{"/home/u/Games//Foo", {"Foo", "/home/u/Games//"}, {"Foo", "/home/u/Games//"}},
           Case{"C:/", {"", nullptr}, {"", nullptr}},
           Case{"C:\\", {"", nullptr}, {"", nullptr}},
           Case{"C:", {"", nullptr}, {"", nullptr}},
           Case{"Foo", {"", nullptr}, {"", nullptr}},
           Case{"", {"", nullptr}, {"", nullptr}},
           Case{"C:/Games/Café [x] $y {z};",
                {"Café [x] $y {z};", "C:/Games/"},
                {"Café [x] $y {z};", "C:/Games/"}},
       }) {
    expect_split(c.path, false, c.posix);
    expect_split(c.path, true, c.windows);
  }
}

// Without a rule given, the system's own holds.
TEST(PathRules, FolderNameAndParentPathFollowTheSystemsRule) {
  const bool separates = platform::backslash_separates_folders();
  for (const char* path : {"C:\\Games\\Foo", "C:/Games\\Foo", "C:/Games/Foo", "C:/"}) {
    EXPECT_EQ(folder_name_matches(path), folder_name_matches(path, separates)) << path;
    EXPECT_EQ(parent_path_matches(path), parent_path_matches(path, separates)) << path;
  }
}

TEST(PathRules, MatchesOnSeveralLinesAreJoinedByBlank) {
  auto matches = folder_name_matches("a/b\nc/d");
  // Each line yields its own match, and folder_name joins them with one blank.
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
// On Windows it separates folders in all three rules.
TEST(PathRules, JoinFollowsTheSystemsRules) {
  // Under POSIX this is one name, "\tmp\t\elsewhere", below "/games/". Under Windows the
  // backslashes split it into more folders.
  const std::string source = "/games/\\tmp\\t\\elsewhere";
  const std::string name = folder_name(folder_name_matches(source));
#ifdef _WIN32
  EXPECT_EQ(name, "elsewhere");
  EXPECT_EQ(parent_path(parent_path_matches(source)), "/games//tmp/t/");
  EXPECT_EQ(join_folder_path("/mnt/fast", name), "/mnt/fast/elsewhere");
  EXPECT_EQ(join_folder_path("D:\\Fast", "Foo"), "D:/Fast/Foo");
#else
  EXPECT_EQ(name, "\\tmp\\t\\elsewhere");
  EXPECT_EQ(parent_path(parent_path_matches(source)), "/games/");
  EXPECT_EQ(join_folder_path("/mnt/fast", name), "/mnt/fast/\\tmp\\t\\elsewhere");
  // Joining the parent and the name rebuilds the source exactly, so the link can be made where the
  // game was.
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
  // A path below a file cannot exist, so the answer is false.
  EXPECT_FALSE(path_exists((dir.path() / "file" / "below").string()));
}

}  // namespace
}  // namespace dirlane
