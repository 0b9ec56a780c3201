/*
 * Tests the link step and dimiourgia_link by swapping the link command builder for one that runs
 * the child helper with chosen output and exit status, then comparing the whole console text
 * against text built here. ConsoleRecorder holds the console sink for its lifetime and snapshots
 * run_state when the thank-you line passes, so a test can tell which state was stored before the
 * closing report and which after. Each test sets the builder first, then makes the recorder, then
 * runs the step.
 */
#include "engine/link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "engine/console_report.h"
#include "engine/run_state.h"
#include "tests/child_helper.h"
#include "tests/test_support.h"

namespace dirlane {
namespace {

using testing::helper_command;
using testing::helper_pattern;

// Absolute on either system: without a drive a path is relative on Windows.
const std::string kRoot = std::filesystem::path("/").is_absolute() ? "" : "C:";

// Escape sequences placed around each piece of expected text; the console text is compared whole,
// so any difference in them fails every block comparison.
const std::string W = "\x1b[97m", G = "\x1b[92m", R = "\x1b[91m", C = "\x1b[96m", Z = "\x1b[0m";

// A snapshot of three run_state fields, so the state at one moment can be compared with the state
// at another.
struct StateSeen {
  bool thread_done;
  double progress;
  bool admin_rights;
};

StateSeen current_state() {
  return {run_state.thread_done.load(), run_state.progress.load(), run_state.admin_rights.load()};
}

// Collects the console lines and notes the run state at the moment the
// closing report's thank-you line is printed.
class ConsoleRecorder {
 public:
  // Each line is appended under the mutex; a line holding the thank-you text also bumps the count
  // and records run_state at that instant, before anything the code does after printing it.
  ConsoleRecorder() {
    set_console_sink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += line;
      if (line.find("Thank you for using Dirlane") != std::string_view::npos) {
        ++closing_reports_;
        at_closing_report_ = current_state();
      }
    });
  }
  ~ConsoleRecorder() { set_console_sink(nullptr); }

  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  int closing_reports() const { return closing_reports_; }
  StateSeen at_closing_report() const { return at_closing_report_; }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int closing_reports_ = 0;
  StateSeen at_closing_report_{};
};

// The error the child-process layer reports for a program that cannot start.
std::string start_error(const std::string& program) {
  // Runs the program directly through the child-process layer, so the expected text of a failed
  // start comes from the platform rather than being written into the test; "started" means it ran.
  try {
    platform::run_captured(platform::Command{{program}, program});
  } catch (const std::system_error& error) {
    return error.what();
  }
  return "started";
}

// The closing report's exact text, printed once under a capture.
std::string closing_report() {
  testing::ConsoleCapture capture;
  social_message();
  return capture.text();
}

std::string announcement(const std::string& x, const std::string& y, const std::string& z) {
  return " " + W + "Creating a Dirlane For this Folder : " + Z + C + x + Z + "\n" +  //
         " " + W + "To This Folder: " + Z + C + y + Z + "\n" +                       //
         " " + W + "And the Dirlane will be: " + Z + C + z + Z + "\n" + "\n";
}

// A rule, the message, the rule again, a blank line, then the command's output as a literal and a
// blank line.
std::string success_block(const std::string& literal) {
  std::string rule = "  " + W + "==============================" + Z + "  \n";
  return rule + "  " + G + "  Success, Dirlane Created! " + Z + "\n" + rule + "\n" + G + " " + literal + " " +
         Z + "\n" + "\n";
}

std::string failure_block(const std::string& literal) {
  std::string banner = "  " + R + "### " + Z + W + "MAJOR ERROR" + Z + R + " ### " + Z + "\n";
  return banner + " " + R + "Dirlane Creation Failed..!!!" + Z + "\n" + banner + "\n" + R + " " + literal +
         " " + Z + "\n" + "\n";
}

// SetUp and TearDown both reset run_state, and TearDown drops the substituted builder, so no test
// sees what an earlier one left.
class LinkStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_console_palette();
    set_banner_set();
    set_initial_run_state();
  }
  void TearDown() override {
    set_link_command_builder(nullptr);
    set_initial_run_state();
  }

  // Every link command runs child_helper with `args`; the paths it was
  // given are kept in seen_link_ and seen_target_.
  void run_helper_instead(std::vector<std::string> args) {
    // The paths are recorded before the helper command is returned, so they can be checked even
    // when the step then fails.
    set_link_command_builder([this, args](const std::string& link, const std::string& target) {
      seen_link_ = link;
      seen_target_ = target;
      return helper_command(args);
    });
  }

  std::string seen_link_, seen_target_;
};

TEST_F(LinkStepTest, ExitZeroPrintsSuccessBlockWithStandardOutput) {
  run_helper_instead({"--out=made link\r\n", "--err=never shown"});
  ConsoleRecorder console;
  EXPECT_EQ(run_link_step(kRoot + "/d/Foo", kRoot + "/g/Foo"), LinkStepOutcome::kCreated);
  // Standard output shows as a byte literal with \r\n escaped; the error stream is not shown on
  // success.
  EXPECT_EQ(console.text(), success_block("b'made link\\r\\n'"));
  EXPECT_EQ(seen_link_, kRoot + "/d/Foo");
  EXPECT_EQ(seen_target_, kRoot + "/g/Foo");
  StateSeen state = current_state();
  // On its own the step leaves thread_done false and progress at 0, and a success keeps
  // admin_rights true.
  EXPECT_FALSE(state.thread_done);
  EXPECT_EQ(state.progress, 0.0);
  EXPECT_TRUE(state.admin_rights);
}

TEST_F(LinkStepTest, NonZeroExitPrintsFailureBlockThenClosingReport) {
  for (int status : {1, 5}) {
    // Reset on each pass, since a failure leaves progress at 100 and admin_rights false; status 1
    // and 5 must give the same output.
    set_initial_run_state();
    run_helper_instead({"--out=never shown", "--err=It's denied\r\n", "--exit=" + std::to_string(status)});
    ConsoleRecorder console;
    EXPECT_EQ(run_link_step(kRoot + "/d/Foo", kRoot + "/g/Foo"), LinkStepOutcome::kCommandFailed);
    // The literal takes double quotes because the text holds a single quote; a failure shows the
    // error stream, not standard output.
    EXPECT_EQ(console.text(), failure_block("b\"It's denied\\r\\n\"") + closing_report()) << status;
    EXPECT_EQ(console.closing_reports(), 1);
    // admin_rights and progress are stored before the closing report.
    EXPECT_FALSE(console.at_closing_report().admin_rights);
    EXPECT_EQ(console.at_closing_report().progress, 100.0);
    StateSeen state = current_state();
    EXPECT_FALSE(state.thread_done);
    EXPECT_EQ(state.progress, 100.0);
    EXPECT_FALSE(state.admin_rights);
  }
}

TEST_F(LinkStepTest, RelativeTargetIsMadeAbsoluteBeforeTheCommandRuns) {
  run_helper_instead({});
  ConsoleRecorder console;
  // The relative link is passed as given, while the relative target is joined to the working
  // directory and given the platform's separators.
  run_link_step("rel/link", "games/Foo");
  EXPECT_EQ(seen_link_, "rel/link");
  EXPECT_EQ(seen_target_, (std::filesystem::current_path() / "games/Foo").make_preferred().string());
}

TEST_F(LinkStepTest, OneMegabyteOnEachPipeReachesTheBlock) {
  // 1 << 20 = 1048576 bytes on each pipe, far beyond what a pipe usually buffers, so both streams
  // must be read while the child runs; only the one matching the exit status reaches the block.
  const size_t size = 1 << 20;
  const std::vector<std::string> chatty = {"--err-bytes=" + std::to_string(size),
                                           "--out-bytes=" + std::to_string(size)};
  for (int status : {0, 1}) {
    set_initial_run_state();
    std::vector<std::string> args = chatty;
    args.push_back("--exit=" + std::to_string(status));
    run_helper_instead(args);
    ConsoleRecorder console;
    run_link_step(kRoot + "/d/Foo", kRoot + "/g/Foo");
    std::string expected = status == 0
                               ? success_block(byte_literal(helper_pattern('o', size)))
                               : failure_block(byte_literal(helper_pattern('e', size))) + closing_report();
    EXPECT_TRUE(console.text() == expected) << "exit status " << status;
  }
}

TEST_F(LinkStepTest, ProgramThatCannotStartThrowsFromTheStep) {
  set_link_command_builder([](const std::string&, const std::string&) {
    return platform::Command{{"/nonexistent/dirlane-no-such-program"},
                             "/nonexistent/dirlane-no-such-program"};
  });
  ConsoleRecorder console;
  EXPECT_THROW(run_link_step(kRoot + "/d/Foo", kRoot + "/g/Foo"), std::system_error);
  // The exception leaves the step before any block is printed.
  EXPECT_EQ(console.text(), "");
}

// ---- dimiourgia_link with a substituted command ----------------------------

TEST_F(LinkStepTest, LinkOnlySuccessStoresThreadDoneAfterClosingReport) {
  run_helper_instead({"--out=ok"});
  ConsoleRecorder console;
  // Announced as target, folder, link; the command then receives the link and the target.
  dimiourgia_link(kRoot + "/g/Foo", kRoot + "/d", kRoot + "/d/Foo");
  EXPECT_EQ(console.text(), announcement(kRoot + "/g/Foo", kRoot + "/d", kRoot + "/d/Foo") +
                                success_block("b'ok'") + closing_report());
  EXPECT_EQ(seen_link_, kRoot + "/d/Foo");
  EXPECT_EQ(seen_target_, kRoot + "/g/Foo");
  // At the closing report thread_done is still false and progress 0; both are stored only after
  // it.
  EXPECT_FALSE(console.at_closing_report().thread_done);
  EXPECT_EQ(console.at_closing_report().progress, 0.0);
  StateSeen state = current_state();
  EXPECT_TRUE(state.thread_done);
  EXPECT_EQ(state.progress, 100.0);
  EXPECT_TRUE(state.admin_rights);
  EXPECT_FALSE(run_state.pressed_create_link_button_again);
}

TEST_F(LinkStepTest, LinkOnlyFailedCommandLeavesThreadDoneFalse) {
  run_helper_instead({"--err=no rights", "--exit=1"});
  ConsoleRecorder console;
  dimiourgia_link(kRoot + "/g/Foo", kRoot + "/d", kRoot + "/d/Foo");
  EXPECT_EQ(console.text(), announcement(kRoot + "/g/Foo", kRoot + "/d", kRoot + "/d/Foo") +
                                failure_block("b'no rights'") + closing_report());
  EXPECT_EQ(console.closing_reports(), 1);
  StateSeen state = current_state();
  EXPECT_FALSE(state.thread_done);
  EXPECT_EQ(state.progress, 100.0);
  EXPECT_FALSE(state.admin_rights);
}

// An error inside the step leaves no link, so it must not read as success:
// admin_rights turns false as for a failed command.
TEST_F(LinkStepTest, LinkOnlyErrorInsideTheStepIsPrintedPlainAndCountsAsFailure) {
  struct Case {
    const char* name;
    LinkCommandBuilder builder;
    std::string error_text;
  };
  const std::string missing = "/nonexistent/dirlane-no-such-program";
  // The double quote is what mklink_command refuses; the missing program's builder ignores the
  // paths.
  const std::string quoted = kRoot + "/g/F\"oo";
  for (const Case& c : {
           Case{"cannot start",
                [&](const std::string&, const std::string&) {
                  return platform::Command{{missing}, missing};
                },
                start_error(missing)},
           Case{"refused path",
                [](const std::string&link, const std::string&target) {
                  return platform::mklink_command(link, target);
                },
                "the link command cannot carry the path " + quoted + ": it holds a double quote"},
       }) {
    set_initial_run_state();
    set_link_command_builder(c.builder);
    ConsoleRecorder console;
    dimiourgia_link(quoted, kRoot + "/d", kRoot + "/d/Foo");
    // An error is printed as its bare message and a newline, with no failure block, then the
    // closing report.
    EXPECT_EQ(console.text(),
              announcement(quoted, kRoot + "/d", kRoot + "/d/Foo") + c.error_text + "\n" + closing_report())
        << c.name;
    EXPECT_FALSE(console.at_closing_report().admin_rights) << c.name;
    // Unlike a failed command, thread_done ends true here, though it is still false at the report.
    EXPECT_FALSE(console.at_closing_report().thread_done) << c.name;
    StateSeen state = current_state();
    EXPECT_TRUE(state.thread_done) << c.name;
    EXPECT_EQ(state.progress, 100.0) << c.name;
    EXPECT_FALSE(state.admin_rights) << c.name;
  }
}

}  // namespace
}  // namespace dirlane
