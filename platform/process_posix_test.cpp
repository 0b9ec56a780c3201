/*
 * Checks the POSIX pieces: the text os_error builds, the 128 + N status of a child killed by a
 * signal, and the ln argument vector make_link_command builds.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "platform/os_error.h"
#include "platform/process.h"
#include "tests/child_helper.h"

namespace dirlane::platform {
namespace {

TEST(OsError, OperationPathAndSystemText) {
  std::system_error error = os_error("rename", "/games/Foo -> /fast/Foo", EXDEV);
  EXPECT_STREQ(error.what(), "rename /games/Foo -> /fast/Foo: Invalid cross-device link");
  EXPECT_EQ(error.code().value(), EXDEV);
  // With an empty context the message is just the operation, a colon and the system's text.
  EXPECT_STREQ(os_error("pipe2", "", EMFILE).what(), "pipe2: Too many open files");
}

TEST(RunCaptured, KilledBySignalGives128PlusSignal) {
  EXPECT_EQ(
      run_captured(testing::helper_command({"--out=x", "--signal=" + std::to_string(SIGTERM)})).exit_status,
      128 + SIGTERM);
}

TEST(MakeLinkCommand, LnArgumentVectorWithoutShell) {
  // Quotes and "$y" stay inside one argument because no shell reads the vector, and "--" keeps the
  // target that starts with "-" a path.
  Command command = make_link_command("/g/Foo \"x\" $y", "-/fast/Foo");
  EXPECT_EQ(command.argv,
            (std::vector<std::string>{"ln", "-s", "-T", "--", "-/fast/Foo", "/g/Foo \"x\" $y"}));
}

TEST(MakeLinkCommand, TrailingSlashOfTheLinkPathIsDropped) {
  EXPECT_EQ(make_link_command("/fast/Foo//", "/g/Foo/").argv,
            (std::vector<std::string>{"ln", "-s", "-T", "--", "/g/Foo/", "/fast/Foo"}));
  // A lone "/" survives because the trimming loop stops at one character.
  EXPECT_EQ(make_link_command("/", "/g").argv.back(), "/");
}

}  // namespace
}  // namespace dirlane::platform
