#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/program_paths.h"

namespace dirlane::platform {
namespace {

Command cmd(const std::string& line) { return Command{{}, line}; }

TEST(RunCapturedWin32, CommandInterpreterExitStatusAndBothStreams) {
  struct Case {
    const char* line;
    int exit_status;
    const char* out;
    const char* err;
  };
  for (const Case& c :
       {Case{"cmd /c exit 0", 0, "", ""}, Case{"cmd /c exit 3", 3, "", ""}, Case{"cmd /c exit 1", 1, "", ""},
        Case{"cmd /c echo on the out& echo on the err 1>&2& exit 2", 2, "on the out\r\n",
             "on the err \r\n"}}) {
    ChildResult result = run_captured(cmd(c.line));
    EXPECT_EQ(result.exit_status, c.exit_status) << c.line;
    EXPECT_EQ(result.out, c.out) << c.line;
    EXPECT_EQ(result.err, c.err) << c.line;
  }
}

TEST(MakeLinkCommandWin32, TheWholeMklinkLine) {
  Command command = make_link_command("C:/Games/Foo", "D:/Fast/Foo");
  EXPECT_TRUE(command.argv.empty());
  EXPECT_EQ(command.command_line, "cmd /d /v:off /c mklink /D \"C:/Games/Foo\" \"D:/Fast/Foo\"");
  EXPECT_TRUE(command.unset_environment.empty());
  EXPECT_THROW(make_link_command("C:/a\"b", "D:/t"), std::invalid_argument);
  EXPECT_THROW(make_link_command("C:/a%CD%", "D:/t"), std::invalid_argument);
  EXPECT_EQ(make_link_command("C:/a", "D:/%TEMP%").unset_environment, std::vector<std::string>{"TEMP"});
}

// Started by its bare name, cmd would be looked up in the program's own
// folder first, where anyone could have put a cmd.exe.
TEST(MakeLinkCommandWin32, StartsTheSystemFoldersCmd) {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<UINT>(MAX_PATH));
  const std::filesystem::path expected = std::filesystem::path(folder) / L"cmd.exe";
  Command command = make_link_command("C:/Games/Foo", "D:/Fast/Foo");
  EXPECT_EQ(std::filesystem::u8path(command.application), expected) << command.application;
  EXPECT_TRUE(std::filesystem::is_regular_file(expected)) << command.application;
}

// The application named is what runs, whatever the line's first word says:
// here the helper, which refuses cmd's switches.
TEST(RunCapturedWin32, TheApplicationNamedRunsNotTheLinesFirstWord) {
  Command command{{}, "cmd /c exit 0", DIRLANE_CHILD_HELPER};
  ChildResult result = run_captured(command);
  EXPECT_EQ(result.exit_status, 125);
  EXPECT_EQ(result.err, "child_helper: unknown option /c\n");
}

// cmd given the link step's switches: /d and /v:off come before /c, and a
// "!" of a path reaches the command unchanged.
TEST(MakeLinkCommandWin32, SwitchesBeforeTheCommandKeepExclamationMarks) {
  set_environment_variable("y", "elsewhere");
  Command command = make_link_command("C:/Games/x!y!z", "D:/Fast/x!y");
  EXPECT_EQ(command.command_line.rfind("cmd /d /v:off /c mklink /D ", 0), 0u) << command.command_line;
  command.command_line.replace(command.command_line.find("mklink /D "), 10, "echo ");
  ChildResult result = run_captured(command);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "\"C:/Games/x!y!z\" \"D:/Fast/x!y\"\r\n");
}

// cmd itself, given the command the link step builds with "echo" in place
// of "mklink /D": what it would hand to mklink. Wine's mklink makes no link,
// so the paths cmd passes on are what can be seen here.
TEST(MakeLinkCommandWin32, CmdPassesPercentPathsOnUnchanged) {
  set_environment_variable("DIRLANE_GAME", "elsewhere");
  set_environment_variable("dirlane_lower", "elsewhere");
  struct Case {
    const char* link;
    const char* target;
  };
  for (const Case& c : {Case{"C:/Games/100% Game", "D:/Fast/100% Game"},
                        Case{"C:/Games/a%DIRLANE_GAME%b", "D:/Fast/a%DIRLANE_GAME%b"},
                        Case{"C:/Games/%DIRLANE_LOWER%", "D:/Fast/%Dirlane_Lower:~0,3%"},
                        Case{"C:/Games/%PATH%", "D:/Fast/50%off%"}}) {
    Command command = make_link_command(c.link, c.target);
    const std::string mklink = "mklink /D ";
    command.command_line.replace(command.command_line.find(mklink), mklink.size(), "echo ");
    ChildResult result = run_captured(command);
    EXPECT_EQ(result.exit_status, 0) << command.command_line << result.err;
    EXPECT_EQ(result.out, "\"" + std::string(c.link) + "\" \"" + c.target + "\"\r\n") << command.command_line;
  }
  // With our whole environment, cmd would have put the value in.
  Command whole = make_link_command("C:/Games/a%DIRLANE_GAME%b", "D:/t");
  whole.command_line.replace(whole.command_line.find("mklink /D "), 10, "echo ");
  whole.unset_environment.clear();
  EXPECT_EQ(run_captured(whole).out, "\"C:/Games/aelsewhereb\" \"D:/t\"\r\n");
}

}  // namespace
}  // namespace dirlane::platform
