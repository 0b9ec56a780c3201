/*
 * Tests the move-then-link operation against a real temporary folder tree. The console text is
 * captured and compared byte for byte with expected blocks built by the helpers below. The
 * MoveThenLink fixture builds a small game folder and snapshots it. It also replaces the
 * one-second pause with a recorder and wraps the link-command builder so each call is logged. Each
 * test runs metafora_fakelou once or twice and checks the printed text, the disk tree, the pauses,
 * the link calls and the run_state flags for one outcome.
 */
#include "engine/transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/console_report.h"
#include "engine/link.h"
#include "engine/run_state.h"
#include "tests/child_helper.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::ConsoleCapture;
using testing::ScopedTempDir;
using testing::snapshot;
using testing::write_file;

const std::string kWhite = "\x1b[97m";
const std::string kGreen = "\x1b[92m";
const std::string kRed = "\x1b[91m";
const std::string kYellow = "\x1b[93m";
const std::string kReset = "\x1b[0m";

// Each stage message is expected with two newlines after it: its own and the one from the
// print_empty_line that follows.
const std::string kMoveStarted = " " + kWhite + "Game Folder move started.." + kReset + "\n\n";
const std::string kMoved = " " + kGreen + "Game Folder moved with Success!" + kReset + "\n\n";
// The announcement keeps a space before its newline, because the fill pattern in transfer.cpp ends
// with one.
const std::string kAnnounce =
    " " + kWhite + "Game folder moved. Now, i will create the Dirlane.." + kReset + " \n\n";

// The report of a made link: the framed green banner, then the command's output as the link step
// quotes it, padded by a space on each side.
std::string success_block(const std::string& out_literal) {
  const std::string bar = "  " + kWhite + "==============================" + kReset + "  \n";
  return bar + "  " + kGreen + "  Success, Dirlane Created! " + kReset + "\n" + bar + "\n" + kGreen + " " +
         out_literal + " " + kReset + "\n\n";
}

// The report of a failed link command: the framed MAJOR ERROR banner, then the command's error
// text, quoted, in red.
std::string failure_block(const std::string& err_literal) {
  const std::string bar =
      "  " + kRed + "### " + kReset + kWhite + "MAJOR ERROR" + kReset + kRed + " ### " + kReset + "\n";
  return bar + " " + kRed + "Dirlane Creation Failed..!!!" + kReset + "\n" + bar + "\n" + kRed + " " +
         err_literal + " " + kReset + "\n\n";
}

// What the outer handler prints: the repeat-press line, then the error message, both yellow, the
// message padded by a space on each side.
std::string move_stage_handler(const std::string& error) {
  return " " + kYellow +
         "It seems you pressed again the Dirlane Without choosing New Folders... I Changed Nothing !" +
         kReset + "\n" + kYellow + " " + error + " " + kReset + "\n\n";
}

// Only the header line; the red error line after it differs from test to test.
std::string link_stage_header() { return " " + kRed + "Game Folder Can't moved!" + kReset + "\n"; }

// Builds a real ln command that makes `link` a symbolic link to `target`. With -T, an existing
// directory at `link` is not used as a place to put the link in, and -- ends the options, so paths
// beginning with '-' are taken as paths.
platform::Command real_link(const std::string& link, const std::string& target) {
  return platform::Command{{"ln", "-s", "-T", "--", target, link}, ""};
}

class MoveThenLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // Palette and banners are set before social_message is captured, so closing_report_ is exactly
    // the text the operation prints at its end.
    set_console_palette();
    set_banner_set();
    set_initial_run_state();
    {
      // The closing text is captured once here, so each test can expect it literally.
      ConsoleCapture panel;
      social_message();
      closing_report_ = panel.text();
    }
    // The test's own capture starts only after the closing report's capture has ended, so it
    // begins empty.
    console_.emplace();
    // Records each pause and the console text at that moment without sleeping, so tests can check
    // where the pause falls in the output.
    set_move_pause_sleeper([this](std::chrono::milliseconds pause) {
      pauses_.push_back(pause);
      console_at_pause_ = console_->text();
    });
    // x_ is the old place, also passed as the link path, and y_ is the new one; only y_'s parent
    // is created, as an existing y_ is refused (see MoveFailed).
    x_ = tmp_.path() / "Games" / "Foo";
    y_ = tmp_.path() / "Fast" / "Foo";
    fs::create_directories(x_ / "data");
    fs::create_directories(y_.parent_path());
    write_file(x_ / "game.exe", "MZ");
    // A file of 10000 bytes, so the snapshot comparison covers real content and not only names.
    write_file(x_ / "data" / "level1", std::string(10000, 'l'));
    // Only where tests may make links: a relative link inside the game whose target must still
    // resolve after the move.
    if (testing::kTestsMakeLinks) fs::create_symlink("data/level1", x_ / "current");
    // The tree before the move, which y_ must equal afterwards and, once linked, x_ too through
    // the link.
    game_ = snapshot(x_);
  }
  void TearDown() override {
    // Restores the real link builder and pause, so later tests start with the defaults.
    set_link_command_builder(nullptr);
    set_move_pause_sleeper(nullptr);
  }

  // Logs each (link, target) pair the link step asks for before building its command.
  void use_link_command(LinkCommandBuilder builder) {
    set_link_command_builder([this, builder](const std::string& link, const std::string& target) {
      link_calls_.push_back({link, target});
      return builder(link, target);
    });
  }

  // x_ is both the source and the link, so after the move the link takes the folder's old place.
  void run() { metafora_fakelou(x_.string(), y_.string(), x_.string()); }

  // Exactly one pause of 1000 ms, taken when only the start and success lines have been printed.
  void expect_pause_before_announcement() {
    ASSERT_EQ(pauses_.size(), 1u);
    EXPECT_EQ(pauses_[0], std::chrono::milliseconds(1000));
    EXPECT_EQ(console_at_pause_, kMoveStarted + kMoved);
  }

  void expect_folder_moved() {
    EXPECT_EQ(snapshot(y_), game_);
    // One link call, with the old place as the link and the new place as its target.
    ASSERT_EQ(link_calls_.size(), 1u);
    EXPECT_EQ(link_calls_[0], (std::vector<std::string>{x_.string(), y_.string()}));
  }

  ScopedTempDir tmp_;
  std::optional<ConsoleCapture> console_;
  std::string closing_report_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::string console_at_pause_;
  std::vector<std::vector<std::string>> link_calls_;
  fs::path x_, y_;
  std::map<std::string, testing::TreeEntry> game_;
};

TEST_F(MoveThenLink, MovedAndLinked) {
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "makes a real link with ln";
  // Runs ln through sh and, on success, prints a line ending in CR LF, so the expected block shows
  // how the link step quotes output, with both escaped.
  use_link_command([](const std::string& link, const std::string& target) {
    return platform::Command{
        {"sh", "-c", "ln -s -T -- \"$1\" \"$2\" && printf 'symbolic link created\\r\\n'", "sh", target, link},
        ""};
  });
  // Progress starts away from 0 to show that the operation stores 100 rather than adding to it.
  run_state.progress = 37.5;

  run();

  EXPECT_EQ(console_->text(), kMoveStarted + kMoved + kAnnounce +
                                  success_block("b'symbolic link created\\r\\n'") + closing_report_);
  expect_pause_before_announcement();
  expect_folder_moved();
  ASSERT_TRUE(fs::is_symlink(x_));
  EXPECT_EQ(fs::read_symlink(x_), y_);
  EXPECT_EQ(snapshot(x_ / ""), game_);  // through the link, the game is where it was
  EXPECT_TRUE(run_state.thread_done);
  EXPECT_EQ(run_state.progress, 100.0);
  EXPECT_TRUE(run_state.admin_rights);
  EXPECT_FALSE(run_state.pressed_create_link_button_again);
}

TEST_F(MoveThenLink, LinkCommandFailed) {
  use_link_command([](const std::string&, const std::string&) {
    // The error text of this child reappears, quoted, inside the failure block expected below.
    return testing::helper_command({"--err=You do not have sufficient privilege.\r\n", "--exit=1"});
  });

  run();

  EXPECT_EQ(console_->text(), kMoveStarted + kMoved + kAnnounce +
                                  failure_block("b'You do not have sufficient privilege.\\r\\n'") +
                                  closing_report_);
  expect_pause_before_announcement();
  expect_folder_moved();
  // symlink_status also sees a dangling link, so no link of any kind may be at x_.
  EXPECT_FALSE(fs::exists(fs::symlink_status(x_)));
  // thread_done stays false here; the link step stores only admin_rights and progress, as the
  // header's outcome table says.
  EXPECT_FALSE(run_state.thread_done);
  EXPECT_EQ(run_state.progress, 100.0);
  EXPECT_FALSE(run_state.admin_rights);
  EXPECT_FALSE(run_state.pressed_create_link_button_again);
}

TEST_F(MoveThenLink, ErrorInTheLinkStageCountsAsAFailedLink) {
  use_link_command([](const std::string&, const std::string&) -> platform::Command {
    // Throwing while the command is built sends the error to the inner handler of
    // metafora_fakelou, not to the link step's failure report.
    throw std::invalid_argument("no command line can carry this path");
  });

  run();

  EXPECT_EQ(console_->text(), kMoveStarted + kMoved + kAnnounce + link_stage_header() + kRed +
                                  " no command line can carry this path " + kReset + "\n\n" +
                                  closing_report_);
  expect_pause_before_announcement();
  expect_folder_moved();
  EXPECT_FALSE(fs::exists(fs::symlink_status(x_)));
  EXPECT_TRUE(run_state.thread_done);
  EXPECT_EQ(run_state.progress, 100.0);
  EXPECT_FALSE(run_state.admin_rights);
  EXPECT_FALSE(run_state.pressed_create_link_button_again);
}

TEST_F(MoveThenLink, LinkProgramThatCannotStart) {
  use_link_command([](const std::string&, const std::string&) {
    // The wording of the start error depends on the system, so below only the program name and the
    // single-line form are checked.
    return platform::Command{{"/nonexistent/dirlane-no-such-program"},
                             "/nonexistent/dirlane-no-such-program"};
  });

  run();

  const std::string text = console_->text();
  const std::string head = kMoveStarted + kMoved + kAnnounce + link_stage_header() + kRed + " ";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  const std::string tail = " " + kReset + "\n\n" + closing_report_;
  ASSERT_GE(text.size(), head.size() + tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  // The error text is whatever lies between the fixed head and the fixed tail.
  const std::string error = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_NE(error.find("dirlane-no-such-program"), std::string::npos) << error;
  // The message must stay on one line between the red markers.
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  expect_folder_moved();
  EXPECT_FALSE(fs::exists(fs::symlink_status(x_)));
  EXPECT_TRUE(run_state.thread_done);
  EXPECT_EQ(run_state.progress, 100.0);
  EXPECT_FALSE(run_state.admin_rights);
}

// Each case sets up a move that is refused before the disk changes: the whole temp tree stays
// equal, no pause is taken and the link is never asked for.
TEST_F(MoveThenLink, MoveFailed) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& x, const fs::path& y);
    fs::path (*new_place)(const fs::path& x, const fs::path& y);
    const char* error;  // after "move X -> Y: "; empty: the system's own rename error
  };
  const Case cases[] = {
      {"new place is an existing folder", [](const fs::path&, const fs::path& y) { fs::create_directory(y); },
       [](const fs::path&, const fs::path& y) { return y; }, "the new place already exists"},
      {"new place inside the source", [](const fs::path&, const fs::path&) {},
       [](const fs::path& x, const fs::path&) { return x / "Sub"; }, "the new place lies inside the folder"},
      {"destination is the source's parent", [](const fs::path&, const fs::path&) {},
       [](const fs::path& x, const fs::path&) { return x; }, "the new place is the source itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own temporary tree, so one case's files cannot affect the next.
    ScopedTempDir tmp;
    const fs::path x = tmp.path() / "Games" / "Foo";
    const fs::path y0 = tmp.path() / "Fast" / "Foo";
    fs::create_directories(x);
    fs::create_directories(y0.parent_path());
    write_file(x / "game.exe", "MZ");
    c.make(x, y0);
    const fs::path y = c.new_place(x, y0);
    // The snapshot covers the whole temp tree, so a change beside x or y also fails the case.
    const auto before = snapshot(tmp.path());
    use_link_command(real_link);
    // run_state, the console and the pause record are reset per case, because the previous case
    // left thread_done, progress 100 and the repeat flag set.
    set_initial_run_state();
    console_->clear();
    pauses_.clear();

    metafora_fakelou(x.string(), y.string(), x.string());

    EXPECT_EQ(console_->text(),
              kMoveStarted + move_stage_handler("move " + x.string() + " -> " + y.string() + ": " + c.error));
    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_TRUE(pauses_.empty());
    EXPECT_TRUE(link_calls_.empty());
    EXPECT_TRUE(run_state.thread_done);
    EXPECT_EQ(run_state.progress, 100.0);
    EXPECT_TRUE(run_state.pressed_create_link_button_again);
    // admin_rights stays true, because only the link stage clears it.
    EXPECT_TRUE(run_state.admin_rights);
  }
}

// Create pressed again with the same folders after a move-then-link and the
// reset: the old place is the link, the rename refuses, nothing changes.
TEST_F(MoveThenLink, SameFoldersAgainChangesNothing) {
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "makes a real link with ln";
  use_link_command(real_link);
  run();
  ASSERT_TRUE(fs::is_symlink(x_));
  // In the second run x_ is already the link, so the rename fails with the system's "File exists".
  reinitialize_variables();
  const auto before = snapshot(tmp_.path());
  console_->clear();
  pauses_.clear();
  link_calls_.clear();

  run();

  EXPECT_EQ(console_->text(), kMoveStarted + move_stage_handler("rename " + x_.string() + " -> " +
                                                                y_.string() + ": File exists"));
  // The first run's link and moved folder are left exactly as they were.
  EXPECT_EQ(snapshot(tmp_.path()), before);
  EXPECT_TRUE(link_calls_.empty());
  EXPECT_TRUE(run_state.thread_done);
  EXPECT_EQ(run_state.progress, 100.0);
  EXPECT_TRUE(run_state.pressed_create_link_button_again);
  EXPECT_TRUE(run_state.admin_rights);
}

// After a rename the move has succeeded: a link leading out that cannot be
// re-made is a warning under the yellow tag, and the link step still runs.
TEST_F(MoveThenLink, ALinkThatCannotBeReMadeIsAWarningAndTheLinkIsMade) {
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "makes links";
  // A directory link inside the game with a relative target that leads out of it, to a sibling
  // folder of the game.
  fs::create_directories(tmp_.path() / "Games" / "shared");
  fs::create_directory_symlink("../shared", x_ / "shared");
  // A plain file at this name makes the link impossible to re-make after the move, as the
  // warning's "File exists" below shows.
  write_file(x_ / "shared.dirlane-relink", "in the way");
  // Taken again, so the expected tree includes the new link and the file.
  game_ = snapshot(x_);
  use_link_command(real_link);

  run();

  // The warning names the intended target as a canonical path, hence fs::canonical of the temp dir
  // in the expected text.
  const std::string warning = kYellow + " [ Warning ] " + kReset + "\n" + kYellow + " the link " +
                              (y_ / "shared").string() + " could not be re-made to lead to " +
                              (fs::canonical(tmp_.path()) / "Games" / "shared").string() + " (symlink ";
  const std::string text = console_->text();
  // The warning follows the start line directly, before the success line.
  EXPECT_EQ(text.find(kMoveStarted + warning), 0u) << text;
  // Only the end of the warning is matched here, because the system's error text comes between.
  EXPECT_NE(text.find("File exists); it keeps its relative target, which now leads elsewhere " + kReset +
                      "\n\n" + kMoved + kAnnounce),
            std::string::npos)
      << text;
  expect_folder_moved();
  EXPECT_TRUE(fs::is_symlink(x_));
  EXPECT_TRUE(run_state.thread_done);
  EXPECT_FALSE(run_state.pressed_create_link_button_again);
}

}  // namespace
}  // namespace dirlane
