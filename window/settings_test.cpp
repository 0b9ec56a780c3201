/*
 * Drives read_settings through a table of file contents, each written into a fresh temporary
 * folder, and checks the three flags. It then checks that value texts are kept, that a folder
 * under the file's name counts as no file, and that only the given folder is read. The table shows
 * that a flag is off only when all three keys are found and its own value is empty once blanks are
 * trimmed. A missing file, section or key, or a line that is not INI, turns all three on.
 */
#include "window/settings.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::ScopedTempDir;
using testing::write_file;

struct Case {
  const char* name;
  const char* content;  // nullptr: no file
  bool on_top, grab, no_gui;
};

TEST(Settings, TableOfFiles) {
  // The rows with a missing key show that the fallback is all or nothing: the empty values that
  // were read before the failure still end up on.
  const Case cases[] = {
      {"no file", nullptr, true, true, true},
      {"empty file", "", true, true, true},
      {"all three set", "[WindowBehavior]\nonTop = 1\nGrabEveryWhere = 1\nNoGuiWindow = 1\n", true, true,
       true},
      {"all empty", "[WindowBehavior]\nonTop =\nGrabEveryWhere =\nNoGuiWindow =\n", false, false, false},
      {"blanks around values are removed", "[WindowBehavior]\nonTop =   \nGrabEveryWhere=\t\nNoGuiWindow= \n",
       false, false, false},
      {"any text is on", "[WindowBehavior]\nonTop = False\nGrabEveryWhere = 0\nNoGuiWindow = off\n", true,
       true, true},
      {"only onTop", "[WindowBehavior]\nonTop = 1\nGrabEveryWhere =\nNoGuiWindow =\n", true, false, false},
      {"only the last", "[WindowBehavior]\nonTop =\nGrabEveryWhere =\nNoGuiWindow = no\n", false, false,
       true},
      {"key names without regard to case", "[WindowBehavior]\nONTOP = 1\ngrabeverywhere =\nnoguiwindow =\n",
       true, false, false},
      {"section name in lower case", "[windowbehavior]\nonTop =\nGrabEveryWhere =\nNoGuiWindow =\n", true,
       true, true},
      {"other section", "[Window]\nonTop =\nGrabEveryWhere =\nNoGuiWindow =\n", true, true, true},
      {"one key missing", "[WindowBehavior]\nonTop =\nGrabEveryWhere =\n", true, true, true},
      {"first empty, rest missing", "[WindowBehavior]\nonTop =\n", true, true, true},
      {"keys outside the section", "onTop =\nGrabEveryWhere =\nNoGuiWindow =\n[WindowBehavior]\n", true, true,
       true},
      {"a line that is not INI", "[WindowBehavior]\nonTop =\nGrabEveryWhere =\nNoGuiWindow =\ngarbage\n",
       true, true, true},
      {"UTF-8 with a byte-order mark",
       "\xef\xbb\xbf[WindowBehavior]\nonTop =\nGrabEveryWhere = \xce\xb1\nNoGuiWindow =\n", false, true,
       false},
      {"comments and other sections",
       "; note\n[Other]\nonTop = 1\n[WindowBehavior]\n# c\nonTop =\nGrabEveryWhere =\nNoGuiWindow =\n", false,
       false, false},
      {"CRLF lines", "[WindowBehavior]\r\nonTop =\r\nGrabEveryWhere = 1\r\nNoGuiWindow =\r\n", false, true,
       false},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    // A null content leaves the folder empty, which is the missing-file case.
    if (c.content) write_file(dir.path() / "Settings-Console.ini", c.content);
    WindowSettings s = read_settings(dir.path());
    EXPECT_EQ(s.onTopWindow, c.on_top) << c.name;
    EXPECT_EQ(s.grabsThemAll, c.grab) << c.name;
    EXPECT_EQ(s.noGuiEnabled, c.no_gui) << c.name;
  }
}

TEST(Settings, ValueTextsAreKept) {
  ScopedTempDir dir;
  write_file(dir.path() / "Settings-Console.ini",
             "[WindowBehavior]\nonTop = yes please\nGrabEveryWhere =\nNoGuiWindow = 0\n");
  WindowSettings s = read_settings(dir.path());
  // Surrounding blanks are trimmed but inner spaces are kept, and "0" still counts as on, since
  // only emptiness is tested.
  EXPECT_EQ(s.onTopWindowText, "yes please");
  EXPECT_EQ(s.grabsThemAllText, "");
  EXPECT_EQ(s.noGuiEnabledText, "0");
}

TEST(Settings, AFolderOfThatNameCountsAsNoFile) {
  ScopedTempDir dir;
  // A folder is not a regular file, so it is skipped like a missing file and all three flags stay
  // on.
  fs::create_directory(dir.path() / "Settings-Console.ini");
  WindowSettings s = read_settings(dir.path());
  EXPECT_TRUE(s.onTopWindow && s.grabsThemAll && s.noGuiEnabled);
}

TEST(Settings, OnlyTheGivenFolderIsRead) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "program");
  write_file(dir.path() / "Settings-Console.ini",
             "[WindowBehavior]\nonTop =\nGrabEveryWhere =\nNoGuiWindow =\n");
  // The all-empty file sits in the parent folder. Reading the child folder must not look upward,
  // so the flags stay on.
  WindowSettings s = read_settings(dir.path() / "program");
  EXPECT_TRUE(s.onTopWindow && s.grabsThemAll && s.noGuiEnabled);
}

}  // namespace
}  // namespace dirlane
