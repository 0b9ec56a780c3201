/*
 * Tests the start-up helpers. set_tcl_library_variables is tried with TCL_LIBRARY unset, empty and
 * set, under a fixture that saves both library variables before each test and puts them back
 * after. describe_error is checked for its "kind: message" text, and platform::executable_path for
 * naming this test binary.
 */
#include "window/program_entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>
#include <system_error>

#include "platform/program_paths.h"

namespace dirlane {
namespace {

#ifdef _WIN32
const std::string kSeparator = "\\";
void unset_variable(const char* name) { _putenv_s(name, ""); }  // an empty value removes it
#else
const std::string kSeparator = "/";
void unset_variable(const char* name) { ::unsetenv(name); }
#endif

// Restores TCL_LIBRARY and TK_LIBRARY after a test.
class LibraryVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values are read before the test changes anything, and an unset variable is kept as
    // nullopt, so TearDown can remove it again rather than leave it set to empty.
    tcl_ = platform::environment_variable("TCL_LIBRARY");
    tk_ = platform::environment_variable("TK_LIBRARY");
  }
  void TearDown() override {
    restore("TCL_LIBRARY", tcl_);
    restore("TK_LIBRARY", tk_);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    // A variable that was set, even to the empty string, is set back to that value; only one that
    // was unset is removed.
    if (value)
      platform::set_environment_variable(name, *value);
    else
      unset_variable(name);
  }
  std::optional<std::string> tcl_, tk_;
};

TEST_F(LibraryVariables, SetBesideTheProgramWhenTclLibraryIsUnsetOrEmpty) {
  // Both forms count as unset, so the second pass checks that an empty TCL_LIBRARY is replaced
  // rather than kept.
  for (bool empty : {false, true}) {
    if (empty)
      platform::set_environment_variable("TCL_LIBRARY", "");
    else
      unset_variable("TCL_LIBRARY");
    // TK_LIBRARY holds an old value to show that it is overwritten whenever TCL_LIBRARY is, and
    // not only filled in when missing.
    platform::set_environment_variable("TK_LIBRARY", "/old/tk");
    EXPECT_TRUE(set_tcl_library_variables("/opt/dirlane"));
    // The folder is joined with the platform's separator: "/opt/dirlane" becomes
    // "/opt/dirlane/tcl" on POSIX and "/opt/dirlane\tcl" on Windows.
    EXPECT_EQ(platform::environment_variable("TCL_LIBRARY"), "/opt/dirlane" + kSeparator + "tcl") << empty;
    EXPECT_EQ(platform::environment_variable("TK_LIBRARY"), "/opt/dirlane" + kSeparator + "tk") << empty;
  }
}

TEST_F(LibraryVariables, LeftAloneWhenTclLibraryIsSet) {
  platform::set_environment_variable("TCL_LIBRARY", "/usr/share/tcltk/tcl8.6");
  // TK_LIBRARY starts unset and must stay unset, because a set TCL_LIBRARY leaves both variables
  // alone, not just itself.
  unset_variable("TK_LIBRARY");
  EXPECT_FALSE(set_tcl_library_variables("/opt/dirlane"));
  EXPECT_EQ(platform::environment_variable("TCL_LIBRARY"), "/usr/share/tcltk/tcl8.6");
  EXPECT_EQ(platform::environment_variable("TK_LIBRARY"), std::nullopt);
}

TEST(DescribeError, KindAndMessage) {
  EXPECT_EQ(describe_error(std::runtime_error("no display name and no $DISPLAY environment variable")),
            "std::runtime_error: no display name and no $DISPLAY environment variable");
  EXPECT_EQ(describe_error(std::invalid_argument("no element with key x")),
            "std::invalid_argument: no element with key x");
}

TEST(ProgramPaths, ExecutableIsThisTestBinary) {
  std::filesystem::path exe = platform::executable_path();
  EXPECT_TRUE(exe.is_absolute());
  // stem() drops an extension such as .exe, so the same name holds on every platform.
  EXPECT_EQ(exe.stem(), "window_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(exe));
}

}  // namespace
}  // namespace dirlane
