#include "platform/process.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "tests/child_helper.h"

namespace dirlane::platform {
namespace {

using testing::helper_command;
using testing::helper_pattern;

TEST(RunCaptured, ExitStatusAndBothCaptures) {
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string out;
    std::string err;
  };
  for (const Case& c :
       {Case{{}, 0, "", ""}, Case{{"--out=made it\r\n", "--err=a warning"}, 0, "made it\r\n", "a warning"},
        Case{{"--err=refused\n", "--exit=1"}, 1, "", "refused\n"},
        Case{{"--out=\xe9t\xe9", "--out= more", "--exit=3"}, 3, "\xe9t\xe9 more", ""},
        Case{{"--exit=255"}, 255, "", ""}}) {
    ChildResult result = run_captured(helper_command(c.args));
    EXPECT_EQ(result.exit_status, c.exit_status) << c.out << c.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// The helper fills standard error first: a reader that drained standard
// output to its end before looking at standard error would wait forever.
TEST(RunCaptured, OneMegabyteOnEachPipe) {
  const size_t size = 1 << 20;
  ChildResult result = run_captured(helper_command(
      {"--err-bytes=" + std::to_string(size), "--out-bytes=" + std::to_string(size), "--exit=2"}));
  EXPECT_EQ(result.exit_status, 2);
  ASSERT_EQ(result.out.size(), size);
  ASSERT_EQ(result.err.size(), size);
  EXPECT_TRUE(result.out == helper_pattern('o', size));
  EXPECT_TRUE(result.err == helper_pattern('e', size));
}

TEST(RunCaptured, MissingProgramThrowsSystemError) {
  const std::string program = "/nonexistent/dirlane-no-such-program";
  try {
    run_captured(Command{{program}, "\"" + program + "\""});
    FAIL() << "expected std::system_error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find(program), std::string::npos) << error.what();
  }
}

TEST(MklinkCommandLine, PathsStandUnchangedBetweenTheirQuotes) {
  EXPECT_EQ(mklink_command_line("C:/Games/Foo", "D:/Fast/Foo"),
            "cmd /c mklink /D \"C:/Games/Foo\" \"D:/Fast/Foo\"");
  EXPECT_EQ(mklink_command_line("C:/My Games/[x] $y {z};&^!", "D:\\Fast\\F\xc3\xbc"),
            "cmd /c mklink /D \"C:/My Games/[x] $y {z};&^!\" \"D:\\Fast\\F\xc3\xbc\"");
}

TEST(MklinkCommandLine, RefusesQuoteAndPercent) {
  struct Case {
    const char* link;
    const char* target;
  };
  for (const Case& c : {Case{"C:/a\"b", "D:/t"}, Case{"C:/a", "D:/t\" & del x & \""}, Case{"C:/100%", "D:/t"},
                        Case{"C:/a", "D:/%PATH%"}})
    EXPECT_THROW(mklink_command_line(c.link, c.target), std::invalid_argument) << c.link << " " << c.target;
}

}  // namespace
}  // namespace dirlane::platform
