#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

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
  EXPECT_EQ(command.command_line, "cmd /c mklink /D \"C:/Games/Foo\" \"D:/Fast/Foo\"");
  EXPECT_THROW(make_link_command("C:/a\"b", "D:/t"), std::invalid_argument);
  EXPECT_THROW(make_link_command("C:/a", "D:/%TEMP%"), std::invalid_argument);
}

}  // namespace
}  // namespace dirlane::platform
