/*
 * Tests run_captured and mklink_command on either platform, driving a helper child whose options
 * say what it writes to each stream, which variables it prints and how it exits. They check that
 * both captures come back byte for byte with the exit status, that a child filling both pipes
 * cannot stall the reader, that an unstartable program throws std::system_error, and that
 * variables the command leaves out are gone in the child. For mklink they pin the exact line, the
 * names to unset that cmd_percent_names finds, and the refusals with their messages.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "platform/program_paths.h"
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
  // The cases show that "\r\n" comes back untranslated, that two --out values join in order, that
  // bytes outside ASCII are kept undecoded, and that 255 is passed through as it is.
  for (const Case& c :
       {Case{{}, 0, "", ""}, Case{{"--out=made it\r\n", "--err=a warning"}, 0, "made it\r\n", "a warning"},
        Case{{"--err=refused\n", "--exit=1"}, 1, "", "refused\n"},
        Case{{"--out=\xe9t\xe9", "--out= more", "--exit=3"}, 3, "\xe9t\xe9 more", ""},
        Case{{"--exit=255"}, 255, "", ""}}) {
    ChildResult result = run_captured(helper_command(c.args));
    // The captured text goes into the failure message so the failing case can be told apart.
    EXPECT_EQ(result.exit_status, c.exit_status) << c.out << c.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// The helper fills standard error first: a reader that drained standard
// output to its end before looking at standard error would wait forever.
TEST(RunCaptured, OneMegabyteOnEachPipe) {
  // Large enough that the child blocks on a full pipe unless both pipes are read while it runs.
  const size_t size = 1 << 20;
  ChildResult result = run_captured(helper_command(
      {"--err-bytes=" + std::to_string(size), "--out-bytes=" + std::to_string(size), "--exit=2"}));
  EXPECT_EQ(result.exit_status, 2);
  ASSERT_EQ(result.out.size(), size);
  ASSERT_EQ(result.err.size(), size);
  // A mismatch reports only true or false here rather than printing both megabyte strings.
  EXPECT_TRUE(result.out == helper_pattern('o', size));
  EXPECT_TRUE(result.err == helper_pattern('e', size));
}

TEST(RunCaptured, MissingProgramThrowsSystemError) {
  const std::string program = "/nonexistent/dirlane-no-such-program";
  try {
    // argv serves the POSIX run_captured and the quoted command_line the Windows one, so one test
    // covers both.
    run_captured(Command{{program}, "\"" + program + "\""});
    FAIL() << "expected std::system_error";
  } catch (const std::system_error& error) {
    // Compared with the portable error condition, so each platform's own error code only has to
    // map to it.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    // os_error puts the program into the message as its context.
    EXPECT_NE(std::string(error.what()).find(program), std::string::npos) << error.what();
  }
}

TEST(RunCaptured, VariablesTheCommandLeavesOutAreUnsetInTheChild) {
  set_environment_variable("DIRLANE_TEST_KEPT", "kept");
  set_environment_variable("DIRLANE_TEST_GONE", "gone");
  // The helper prints each --env value in turn, with "|" written between them.
  Command command = helper_command({"--env=DIRLANE_TEST_KEPT", "--out=|", "--env=DIRLANE_TEST_GONE"});
  EXPECT_EQ(run_captured(command).out, "kept|gone");
  // A name never set does no harm in the list; only variables present in our environment are left
  // out.
  command.unset_environment = {"DIRLANE_TEST_GONE", "DIRLANE_TEST_NEVER_SET"};
  EXPECT_EQ(run_captured(command).out, "kept|<unset>");
}

TEST(MklinkCommand, PathsStandUnchangedBetweenTheirQuotes) {
  struct Case {
    const char* link;
    const char* target;
    const char* line;
    std::vector<std::string> unset;
  };
  for (const Case& c : {
           // In the fourth case every pair of neighbouring "%" counts, even across the two quoted
           // paths: the text from the "%" after PATH to the one before TEMP gives `b" "D:/` and,
           // cut before its ":", `b" "D`; the "%" closing TEMP:~0,2 and the one opening USERNAME
           // give "/". "%%" encloses nothing and adds no name.
           Case{"C:/Games/Foo",
                "D:/Fast/Foo",
                "cmd /d /v:off /c mklink /D \"C:/Games/Foo\" \"D:/Fast/Foo\"",
                {}},
           Case{"C:/My Games/[x] $y {z};&^!",
                "D:\\Fast\\F\xc3\xbc",
                "cmd /d /v:off /c mklink /D \"C:/My Games/[x] $y {z};&^!\" \"D:\\Fast\\F\xc3\xbc\"",
                {}},
           // One "%" names nothing; two name the text between them.
           Case{"C:/100% Game",
                "D:/Fast/100% Game",
                "cmd /d /v:off /c mklink /D \"C:/100% Game\" \"D:/Fast/100% Game\"",
                {" Game\" \"D", " Game\" \"D:/Fast/100"}},
           Case{"C:/a%PATH%b",
                "D:/%TEMP:~0,2%/%USERNAME:x=y%",
                "cmd /d /v:off /c mklink /D \"C:/a%PATH%b\" \"D:/%TEMP:~0,2%/%USERNAME:x=y%\"",
                {"PATH", "b\" \"D", "b\" \"D:/", "TEMP", "TEMP:~0,2", "/", "USERNAME", "USERNAME:x=y"}},
           Case{"C:/%%", "D:/t", "cmd /d /v:off /c mklink /D \"C:/%%\" \"D:/t\"", {}},
       }) {
    Command command = mklink_command(c.link, c.target);
    // argv stays empty; only the Windows run_captured, which reads command_line, can start this
    // command.
    EXPECT_TRUE(command.argv.empty());
    EXPECT_EQ(command.command_line, c.line);
    EXPECT_EQ(command.unset_environment, c.unset) << c.line;
  }
}

TEST(MklinkCommand, RefusesWhatNoEnvironmentCanKeepUnchanged) {
  struct Case {
    const char* link;
    const char* target;
    const char* reason;
  };
  for (const Case& c : {
           // A double quote would end the path's argument, letting cmd read what follows, like "&
           // del x &", as further commands. The later cases show that names match without regard
           // to case, that the part before ":" is checked, and that "=C:" is refused too.
           Case{"C:/a\"b", "D:/t", "the link command cannot carry the path C:/a\"b: it holds a double quote"},
           Case{"C:/a", "D:/t\" & del x & \"",
                "the link command cannot carry the path D:/t\" & del x & \": it holds a double quote"},
           Case{"C:/a%CD%b", "D:/t",
                "the link command cannot carry the path C:/a%CD%b: cmd would put a value of its own in place "
                "of %CD%"},
           Case{"C:/a", "D:/%random%",
                "the link command cannot carry the path D:/%random%: cmd would put a value of its own in "
                "place of "
                "%random%"},
           Case{"C:/a", "D:/%date:~0,4%",
                "the link command cannot carry the path D:/%date:~0,4%: cmd would put a value of its own in "
                "place "
                "of %date:~0,4%"},
           Case{"C:/%=C:%", "D:/t",
                "the link command cannot carry the path C:/%=C:%: cmd would put a value of its own in place "
                "of "
                "%=C:%"},
       }) {
    try {
      mklink_command(c.link, c.target);
      ADD_FAILURE() << "no refusal for " << c.link << " " << c.target;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.reason);
    }
  }
}

}  // namespace
}  // namespace dirlane::platform
