/*
 * Drives the main window as a user would: it fills both paths, sets the mode box, presses Create
 * and runs loop passes, then checks the result text, the lock-out, the progress bar, the console
 * output and the files on disk. CreatePressTest wraps these presses and checks around the window
 * fixture. The tests cover validation refusals, link-only and move successes, failed links,
 * resets, the error pause, an unwritable destination, and names holding quotes, control
 * characters, backslashes or percent signs. MirrorEndStates sets the shared run state directly and
 * calls the mirror twice. MovePressTest places the source and the destination on two file systems,
 * so the move has to copy. Tests that need real links skip where the platform makes none.
 */
#include "window/create_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/console_report.h"
#include "engine/link.h"
#include "engine/run_state.h"
#include "engine/transfer.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/program_paths.h"
#include "tests/test_support.h"
#include "tests/window_test_support.h"
#include "window/main_window.h"
#include "window/mirror.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using platform::ElementState;
using platform::Window;
using testing::ConsoleCapture;
using testing::ScopedTempDir;
using testing::strip_sgr;

// The same keys as the handler's lock-out list; expect_locked checks every one of them.
constexpr const char* kLockOut[] = {"arxiko_folder", "teliko_folder", "first_browse", "second_browse",
                                    "create_link",   "exitProgram",   "only_dirlane"};

class CreatePressTest : public testing::WindowPressTest {
 protected:
  void TearDown() override {
    // Clears the builder that PercentInAPathCostsNoLink installs, so no later test runs with it.
    set_link_command_builder(nullptr);
    WindowPressTest::TearDown();
  }

  // Fills the inputs and the box as a user would, then presses Create and
  // runs that pass.
  void press_create(const std::string& source, const std::string& destination, bool link_only) {
    window_->set_input_text("arxiko_folder", source);
    window_->set_input_text("teliko_folder", destination);
    // The box is toggled only when its state differs, and in a pass of its own, so the mode is
    // settled before Create is pressed.
    if (window_->element_state("only_dirlane").checked != link_only) {
      window_->invoke("only_dirlane");
      EXPECT_TRUE(run_pass(*window_, 0));
    }
    window_->invoke("create_link");
    EXPECT_TRUE(run_pass(*window_, 0));
  }

  ElementState state(const char* key) { return window_->element_state(key); }
  std::string result() { return state("-result-").text; }
  std::string result_colour() { return state("-result-").text_color; }

  void expect_locked(bool locked) {
    // The key is streamed so that a failure names the element.
    for (const char* key : kLockOut) EXPECT_EQ(state(key).disabled, locked) << key;
  }

  // Passes until `done` holds (a background move reports), at most ~30 s.
  template <typename Done>
  std::vector<double> run_passes_until(Done done) {
    std::vector<double> bar;
    // Each pass waits up to 100 ms for an event, and there are at most 300 passes: about 30 s. A
    // move that finishes after 1.2 s yields about 12 bar values plus the final one.
    for (int i = 0; i < 300 && !done(); ++i) {
      EXPECT_TRUE(run_pass(*window_, 100));
      bar.push_back(state("-PROG-").bar_value);
    }
    // One more pass after done holds, so the mirror shows the end state and the last bar value is
    // recorded.
    EXPECT_TRUE(run_pass(*window_, 0));
    bar.push_back(state("-PROG-").bar_value);
    return bar;
  }

  // The console up to the unwritable-destination lines.
  static std::string lines_before_major_error(const std::string& console) {
    // The banner begins with a space, light red and "####"; everything before it is the probe's
    // own output.
    const size_t major = console.find(" " + myLightRedColor + "####");
    EXPECT_NE(major, std::string::npos) << console;
    return console.substr(0, major);
  }

  // `probe_lines` holds the probe's failure case: at least two passes, each
  // a plain line naming the test file with `pass_reason`, then the
  // deletion's line with `deletion_reason`.
  static void expect_probe_failure_lines(const std::string& probe_lines, const std::string& destination,
                                         const std::string& pass_reason, const std::string& deletion_reason) {
    const std::string test_file = platform::probe_file_path(destination, "DirlaneTestFile.txt");
    const std::vector<std::string> lines = testing::lines_of(probe_lines);
    ASSERT_GE(lines.size(), 3u) << probe_lines;
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      EXPECT_NE(lines[i].find(test_file), std::string::npos);
      EXPECT_NE(lines[i].find(i + 1 < lines.size() ? pass_reason : deletion_reason), std::string::npos);
      EXPECT_EQ(lines[i].find('\x1b'), std::string::npos);
    }
    // The last line holds the fixed deletion wording as well as the case's own reason.
    EXPECT_NE(lines.back().find("cannot delete the test file"), std::string::npos) << lines.back();
  }
};

TEST_F(CreatePressTest, LinkOnlySuccessShowsFromTheNextPass) {
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "needs real links (Wine's mklink makes none)";
  ScopedTempDir dir;
  fs::create_directories(dir.path() / "Games" / "Foo Bar");
  testing::write_file(dir.path() / "Games" / "Foo Bar" / "game.exe", "mz");
  fs::create_directory(dir.path() / "Fast");
  std::string source = (dir.path() / "Games" / "Foo Bar").string();
  std::string destination = (dir.path() / "Fast").string();

  ConsoleCapture console;
  // Link-only press: the handler returns true, so the pass ends before the mirror.
  press_create(source, destination, true);
  // The pass of the press ends before the mirror: nothing shown yet.
  EXPECT_EQ(result(), "");
  EXPECT_EQ(state("-PROG-").bar_value, 0);
  expect_locked(true);

  fs::path link = dir.path() / "Fast" / "Foo Bar";
  ASSERT_TRUE(fs::is_symlink(link));
  // The link points at the source exactly as it was typed.
  EXPECT_EQ(fs::read_symlink(link), fs::path(source));
  EXPECT_TRUE(fs::exists(link / "game.exe"));

  std::string out = strip_sgr(console.text());
  EXPECT_NE(out.find(" Creating a Dirlane For this Folder : " + source + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" To This Folder: " + destination + "\n"), std::string::npos);
  EXPECT_NE(out.find(" And the Dirlane will be: " + link.string() + "\n"), std::string::npos);
  EXPECT_NE(out.find("Success, Dirlane Created!"), std::string::npos);
  EXPECT_NE(out.find("FINISHED"), std::string::npos);

  // On this pass the mirror reads the run state and shows the outcome.
  ASSERT_TRUE(run_pass(*window_, 0));
  EXPECT_EQ(result(), "Success, Your Dirlane Created!");
  EXPECT_EQ(result_colour(), "green");
  EXPECT_EQ(state("-PROG-").bar_value, 100);
  EXPECT_FALSE(state("exitProgram").disabled);
  ElementState reset = state("-ResetBtn-");
  EXPECT_TRUE(reset.visible);
  EXPECT_FALSE(reset.disabled);
  EXPECT_EQ(reset.text, "Press This Bar If You Want Create A New Dirlane!");
  EXPECT_EQ(reset.text_color, "blue");
  EXPECT_EQ(reset.background_color, "#d6dbe3");
  // After a success every input except Exit stays disabled until Reset.
  for (const char* key :
       {"arxiko_folder", "teliko_folder", "first_browse", "second_browse", "create_link", "only_dirlane"})
    EXPECT_TRUE(state(key).disabled) << key;
}

TEST_F(CreatePressTest, AwkwardSourceNamesAreLinkedExactlyWhereShown) {
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "needs real links (Wine's mklink makes none)";
  struct Case {
    const char* name;
    bool trailing_slash;
    bool is_file;
  };
  // The cases are quotes, brackets with a dollar sign and braces, non-ASCII letters, a trailing
  // slash, a file instead of a folder, and a leading dash.
  for (const Case& c :
       {Case{"Foo Bar", false, false}, Case{"it's \"quoted\"", false, false},
        Case{"[exec touch x] $env(HOME) {a};b", false, false}, Case{"Café Ωmega", false, false},
        Case{"Trailing", true, false}, Case{"save.dat", false, true}, Case{"-dash", false, false}}) {
    ScopedTempDir dir;
    fs::create_directory(dir.path() / "dst");
    fs::path source = dir.path() / "src" / c.name;
    fs::create_directories(source.parent_path());
    if (c.is_file)
      testing::write_file(source, "data");
    else
      fs::create_directory(source);
    // The trailing slash stays in the typed text; the link is named without it but points at the
    // typed text with it.
    std::string typed = source.string() + (c.trailing_slash ? "/" : "");

    // Each case gets a fresh window and run state, because a success leaves the inputs locked.
    window_->close();
    window_ = build_main_window(false, false, false);
    set_initial_run_state();
    ConsoleCapture console;
    press_create(typed, (dir.path() / "dst").string(), true);
    ASSERT_TRUE(run_pass(*window_, 0));
    EXPECT_EQ(result(), "Success, Your Dirlane Created!") << c.name << "\n" << strip_sgr(console.text());
    fs::path link = dir.path() / "dst" / c.name;
    ASSERT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_EQ(fs::read_symlink(link).string(), typed) << c.name;
    // The first entry of dst is the link itself, not some other name.
    EXPECT_EQ(fs::directory_iterator(dir.path() / "dst")->path(), link);
    // A file named x in the working directory would appear only if part of the name had been run
    // as a command.
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
  }
}

TEST_F(CreatePressTest, ValidationFailuresLockNothing) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "a");
  std::string a = (dir.path() / "a").string();
  std::string missing = (dir.path() / "missing").string();
  struct Case {
    std::string source, destination;
    const char* result;
    const char* hint;
  };
  const char* kBoth = "You have to Choose Both Existent Folders !";
  const char* kBothHint = "You have to Choose Both Directories and Existent Directory Paths, please!";
  const char* kDiff = "You have to Choose Different Folders !";
  const char* kDiffHint =
      "You have to Choose Both Directories, Existent And Different Directory Paths, please!";
  for (bool link_only : {true, false}) {
    for (const Case& c :
         {Case{"", a, kBoth, kBothHint}, Case{a, "", kBoth, kBothHint}, Case{missing, a, kBoth, kBothHint},
          Case{a, missing, kBoth, kBothHint}, Case{a, a, kDiff, kDiffHint}}) {
      ConsoleCapture console;
      press_create(c.source, c.destination, link_only);
      EXPECT_EQ(result(), c.result) << c.source << " | " << c.destination;
      EXPECT_EQ(result_colour(), "orange");
      // The console must hold exactly the warning header, the hint and an empty line, and nothing
      // else.
      EXPECT_EQ(console.text(), myLightYellowColor + " [ Warning ] " + myResetColor + "\n" +
                                    myLightWhiteColor + " " + c.hint + " " + myResetColor + "\n\n");
      expect_locked(false);
      EXPECT_FALSE(state("-ResetBtn-").visible);
    }
  }
  // The link of a inside a itself would have been named a/a.
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "a"));
}

TEST_F(CreatePressTest, FailedLinkCommandLeavesOnlyExit) {
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "needs real links (Wine's mklink makes none)";
  ScopedTempDir dir;
  fs::create_directories(dir.path() / "src" / "Foo");
  // The link's name is already taken by a folder, so the link cannot be made; mine.txt must
  // survive.
  fs::create_directories(dir.path() / "dst" / "Foo");  // the link path is taken
  testing::write_file(dir.path() / "dst" / "Foo" / "mine.txt", "keep");

  ConsoleCapture console;
  press_create((dir.path() / "src" / "Foo").string(), (dir.path() / "dst").string(), true);
  EXPECT_NE(strip_sgr(console.text()).find("Dirlane Creation Failed..!!!"), std::string::npos);
  EXPECT_EQ(testing::read_file(dir.path() / "dst" / "Foo" / "mine.txt"), "keep");

  // Three passes show that the failed end state holds steady.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(run_pass(*window_, 0));
    EXPECT_EQ(result(), "Dirlane Failed, Check Admin/Write Rights!");
    EXPECT_EQ(result_colour(), "red");
    EXPECT_FALSE(state("exitProgram").disabled);
    EXPECT_FALSE(state("-ResetBtn-").visible);
    EXPECT_TRUE(state("-ResetBtn-").disabled);
    for (const char* key :
         {"arxiko_folder", "teliko_folder", "first_browse", "second_browse", "create_link", "only_dirlane"})
      EXPECT_TRUE(state(key).disabled) << key;
  }
  EXPECT_EQ(state("-PROG-").bar_value, 100);
  // A failed link leaves the shared admin flag false.
  EXPECT_FALSE(run_state.admin_rights);
}

TEST_F(CreatePressTest, ResetReadiesASecondOperation) {
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "needs real links (Wine's mklink makes none)";
  ScopedTempDir dir;
  fs::create_directories(dir.path() / "src" / "One");
  fs::create_directories(dir.path() / "src" / "Two");
  fs::create_directory(dir.path() / "dst");
  std::string dst = (dir.path() / "dst").string();

  ConsoleCapture quiet;
  press_create((dir.path() / "src" / "One").string(), dst, true);
  ASSERT_TRUE(run_pass(*window_, 0));
  ASSERT_EQ(result(), "Success, Your Dirlane Created!");

  // Reset returns the run state to its start: thread_done false, progress 0, admin rights true.
  window_->invoke("-ResetBtn-");
  ASSERT_TRUE(run_pass(*window_, 0));
  EXPECT_EQ(result(), "You Can Create A New Dirlane Now, Enjoy :) ");
  EXPECT_EQ(result_colour(), "green");
  EXPECT_EQ(state("-PROG-").bar_value, 0);
  EXPECT_FALSE(state("-ResetBtn-").visible);
  EXPECT_TRUE(state("-ResetBtn-").disabled);
  expect_locked(false);
  EXPECT_FALSE(run_state.thread_done);
  EXPECT_EQ(run_state.progress, 0.0);
  EXPECT_TRUE(run_state.admin_rights);

  // Nothing changes on the following passes.
  ASSERT_TRUE(run_pass(*window_, 0));
  EXPECT_EQ(result(), "You Can Create A New Dirlane Now, Enjoy :) ");

  // A second link into the same destination keeps the first.
  press_create((dir.path() / "src" / "Two").string(), dst, true);
  ASSERT_TRUE(run_pass(*window_, 0));
  EXPECT_EQ(result(), "Success, Your Dirlane Created!");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dst" / "One"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dst" / "Two"));
}

TEST_F(CreatePressTest, ErrorAfterLockOutPausesThenEnablesOnlyExit) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "Game");
  fs::create_directory(dir.path() / "dst");
  fs::path previous = fs::current_path();
  // The working directory becomes dir, so the bare "Game" and "dst" exist and pass validation.
  fs::current_path(dir.path());
  set_error_pause(std::chrono::milliseconds(50));

  ConsoleCapture console;
  auto started = std::chrono::steady_clock::now();
  // With no parent path, planned_link yields nothing, so validation passes and the error comes
  // after the lock-out.
  press_create("Game", "dst", true);  // a bare name has no parent path
  auto waited = std::chrono::steady_clock::now() - started;
  // Restored straight after the press, so the assertions and later tests run in the original
  // directory.
  fs::current_path(previous);

  // The whole console output is the single light red error line and its empty line.
  EXPECT_EQ(console.text(), myLightRedColor + " list index out of range " + myResetColor + "\n\n");
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(dir.path() / "dst" / "Game"));
  EXPECT_FALSE(state("exitProgram").disabled);
  for (const char* key :
       {"arxiko_folder", "teliko_folder", "first_browse", "second_browse", "create_link", "only_dirlane"})
    EXPECT_TRUE(state(key).disabled) << key;
  EXPECT_FALSE(state("-ResetBtn-").visible);
  // The error path sets no result text.
  EXPECT_EQ(result(), "");
  EXPECT_FALSE(run_state.thread_done);
  EXPECT_TRUE(run_state.admin_rights);
}

TEST_F(CreatePressTest, UnwritableDestination) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "Game");
  // An existing plain file passes the existence check but fails the write probe.
  testing::write_file(dir.path() / "not-a-folder", "x");

  ConsoleCapture console;
  press_create((dir.path() / "Game").string(), (dir.path() / "not-a-folder").string(), false);
  std::string out = strip_sgr(console.text());
  const std::string major = " ####MAJOR ERROR ### \n";
  const std::string tail =
      major +
      " Destination Directory or Folder is Unwritable, Check Permisions of the Destination "
      "Directory and Re-Run the program, please\n" +
      major;
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  // The probe fails before any estimate line is printed.
  EXPECT_EQ(out.find("Game's Folder"), std::string::npos);
  // Before them the probe's own lines: one plain line for each pass during
  // the second, then the deletion's.
#ifdef _WIN32
  const char* kPassReason = "cannot open the test file";  // the wording differs between Windows and Wine
  const char* kDeletionReason = "cannot delete the test file";
#else
  const char* kPassReason = "cannot open the test file: Not a directory";
  const char* kDeletionReason = "cannot delete the test file: Not a directory";
#endif
  expect_probe_failure_lines(lines_before_major_error(console.text()), (dir.path() / "not-a-folder").string(),
                             kPassReason, kDeletionReason);
  EXPECT_EQ(result(), "Destination Folder is Unwritable, Check Rights");
  EXPECT_EQ(result_colour(), "red");
  EXPECT_FALSE(state("exitProgram").disabled);
  EXPECT_FALSE(state("-ResetBtn-").visible);
  // Exit is enabled while the inputs stay locked; the browse buttons are not checked here.
  for (const char* key : {"arxiko_folder", "teliko_folder", "create_link", "only_dirlane"})
    EXPECT_TRUE(state(key).disabled) << key;
  EXPECT_FALSE(fs::exists(dir.path() / "not-a-folder" / "Game"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "Game"));

  // The red result survives a further pass, and no move thread ever reports done.
  ASSERT_TRUE(run_pass(*window_, 0));
  EXPECT_EQ(result(), "Destination Folder is Unwritable, Check Rights");
  EXPECT_FALSE(run_state.thread_done);
}

// What a user has in the test file's place (a link to a file of theirs, or
// a plain file of that name): the probe never writes it, through it or
// deletes it, and the destination counts as unwritable.
struct ProbePlaceCase {
  const char* name;
  bool link;
  const char* pass_reason;
  const char* deletion_reason;
};

void PrintTo(const ProbePlaceCase& c, std::ostream* os) { *os << c.name; }

class ProbePlaceTest : public CreatePressTest, public ::testing::WithParamInterface<ProbePlaceCase> {};

TEST_P(ProbePlaceTest, ProbeLeavesWhatIsInTheTestFilesPlaceAlone) {
  const ProbePlaceCase& c = GetParam();
  if (c.link && !testing::kTestsMakeLinks) GTEST_SKIP() << "needs real links (Wine's mklink makes none)";
  ScopedTempDir dir;
  fs::create_directories(dir.path() / "Games" / "Foo");
  testing::write_file(dir.path() / "Games" / "Foo" / "game.exe", "mz");
  fs::create_directory(dir.path() / "Fast");
  // 17 bytes including a NUL; the length argument keeps everything after the NUL in the string.
  const std::string save("my save\r\n\0binary", 17);
  testing::write_file(dir.path() / "save.dat", save);
  const fs::path test_file = dir.path() / "Fast" / "DirlaneTestFile.txt";
  // Either a link to the user's file or a copy of its bytes sits where the probe would put its
  // test file.
  if (c.link)
    fs::create_symlink(dir.path() / "save.dat", test_file);
  else
    testing::write_file(test_file, save);

  ConsoleCapture console;
  press_create((dir.path() / "Games" / "Foo").string(), (dir.path() / "Fast").string(), false);
  EXPECT_EQ(result(), "Destination Folder is Unwritable, Check Rights");
  EXPECT_EQ(result_colour(), "red");
  expect_probe_failure_lines(lines_before_major_error(console.text()), (dir.path() / "Fast").string(),
                             c.pass_reason, c.deletion_reason);

  // The user's bytes are unchanged whether the test file's place held a link or a plain file.
  EXPECT_EQ(testing::read_file(dir.path() / "save.dat"), save);
  if (c.link) {
    ASSERT_TRUE(fs::is_symlink(test_file));
    EXPECT_EQ(fs::read_symlink(test_file), dir.path() / "save.dat");
  } else {
    ASSERT_FALSE(fs::is_symlink(test_file));
    EXPECT_EQ(testing::read_file(test_file), save);
  }
  EXPECT_EQ(testing::read_file(dir.path() / "Games" / "Foo" / "game.exe"), "mz");
  // The unwritable verdict means nothing moved and no link was made.
  EXPECT_FALSE(fs::exists(dir.path() / "Fast" / "Foo"));
}

INSTANTIATE_TEST_SUITE_P(
    Places, ProbePlaceTest,
    ::testing::Values(ProbePlaceCase{"LinkToTheUsersFile", true,
                                     "it is a symbolic link, never written through",
                                     "it is a symbolic link, left as it is"},
                      ProbePlaceCase{"TheUsersOwnFile", false,
                                     "a file of that name was there before this probe, left as it is",
                                     "this probe did not make it, left as it is"}),
    [](const ::testing::TestParamInfo<ProbePlaceCase>& param) { return std::string(param.param.name); });

// A path holding a line break or another control character is refused like
// any invalid path: nothing locked, nothing moved or linked.
TEST_F(CreatePressTest, ControlCharactersInAPathAreRefusedBeforeAnything) {
  // Skipped where links are not made, as the message says.
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "Windows names hold no control characters";
  struct Case {
    const char* source;
    const char* destination;
    std::string hint;
  };
  const std::string kRest =
      ", which Dirlane cannot handle safely; rename the folder or choose another one, please!";
  for (bool link_only : {false, true}) {
    for (const Case& c :
         {Case{"Foo\nBar", "Fast", "The Game's Folder Path holds a line break" + kRest},
          Case{"Foo", "Fa\x1b[2Jst", "The Destination Folder Path holds the control character 0x1B" + kRest},
          Case{"Foo\tBar", "Fast", "The Game's Folder Path holds a tab" + kRest}}) {
      SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
      ScopedTempDir dir;
      // Both folders exist, so only the control-character check can refuse them.
      fs::create_directory(dir.path() / c.source);
      testing::write_file(dir.path() / c.source / "game.exe", "mz");
      fs::create_directory(dir.path() / c.destination);

      ConsoleCapture console;
      press_create((dir.path() / c.source).string(), (dir.path() / c.destination).string(), link_only);
      EXPECT_EQ(result(), "You have to Choose Folders without Line Breaks or Control Characters !");
      EXPECT_EQ(result_colour(), "orange");
      EXPECT_EQ(console.text(), myLightYellowColor + " [ Warning ] " + myResetColor + "\n" +
                                    myLightWhiteColor + " " + c.hint + " " + myResetColor + "\n\n");
      expect_locked(false);
      EXPECT_EQ(testing::read_file(dir.path() / c.source / "game.exe"), "mz");
      EXPECT_TRUE(fs::is_empty(dir.path() / c.destination));
    }
  }
}

// "\\" is a plain character of a POSIX name: such a source is linked and
// moved into the destination, never to the path the "\\" would spell.
TEST_F(CreatePressTest, BackslashesInAPosixNameStayInTheName) {
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "\\ separates folders on Windows";
  for (bool link_only : {true, false}) {
    SCOPED_TRACE(link_only ? "link only" : "move");
    ScopedTempDir dir;
    // The name is a backslash, the temp folder's own name, then \t\elsewhere. Read as separators,
    // these would spell a path beside dir under the temp root.
    const std::string name = "\\" + dir.path().filename().string() + "\\t\\elsewhere";
    const fs::path source = dir.path() / "Games" / name;
    fs::create_directories(source);
    testing::write_file(source / "game.exe", "mz");
    fs::create_directory(dir.path() / "Fast");
    const fs::path inside = dir.path() / "Fast" / name;

    window_->close();
    window_ = build_main_window(false, false, false);
    set_initial_run_state();
    ConsoleCapture console;
    press_create(source.string(), (dir.path() / "Fast").string(), link_only);
    // Waits until the move or link reports done, or the admin flag drops.
    run_passes_until([] { return run_state.thread_done.load() || !run_state.admin_rights.load(); });
    EXPECT_EQ(result(),
              link_only ? "Success, Your Dirlane Created!" : "Success, Game Moved & Dirlane Created!")
        << strip_sgr(console.text());

    // What "\\" as a separator would give: <tmp>/<dir>/t/elsewhere.
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / dir.path().filename() / "t"));
    // Only the one link or the one moved folder ends up in Fast.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "Fast"), fs::directory_iterator()), 1);
    // In link-only mode the link sits inside Fast; in move mode the old place becomes the link.
    if (link_only) {
      ASSERT_TRUE(fs::is_symlink(inside));
      EXPECT_EQ(fs::read_symlink(inside), source);
      EXPECT_FALSE(fs::is_symlink(source));
    } else {
      ASSERT_TRUE(fs::is_symlink(source));
      EXPECT_EQ(fs::read_symlink(source), inside);
      EXPECT_FALSE(fs::is_symlink(inside));
    }
    EXPECT_EQ(testing::read_file(inside / "game.exe"), "mz");
  }
}

// "%" is a legal character of a Windows name: a folder holding one is moved
// and linked. Only what cmd would replace whatever the environment holds
// is refused, before anything moves.
TEST_F(CreatePressTest, PercentInAPathCostsNoLink) {
#ifndef _WIN32
  // ln takes every path; hold the paths to cmd's rules as on Windows.
  set_link_command_builder([](const std::string& link, const std::string& target) {
    // Only its refusals matter here; the command it builds is dropped, and the ln command from the
    // next line is returned.
    platform::mklink_command(link, target);
    return platform::make_link_command(link, target);
  });
#endif
  // Makes a%DIRLANE_GAME%b name a variable that exists; that case still expects a move and a link
  // under the literal name.
  platform::set_environment_variable("DIRLANE_GAME", "elsewhere");
  struct Case {
    const char* name;
    bool refused;
  };
  for (const Case& c : {Case{"100% Game", false}, Case{"a%DIRLANE_GAME%b", false}, Case{"a%CD%b", true},
                        Case{"x%random:~0,1%y", true}}) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const fs::path source = dir.path() / "Games" / c.name;
    fs::create_directories(source);
    testing::write_file(source / "game.exe", "mz");
    fs::create_directory(dir.path() / "Fast");

    window_->close();
    window_ = build_main_window(false, false, false);
    set_initial_run_state();
    ConsoleCapture console;
    // With "/" as the folder picker gives it, on Windows too.
    press_create(source.generic_string(), (dir.path() / "Fast").generic_string(), false);
    if (c.refused) {
      EXPECT_EQ(result(), "You have to Choose Folders the Dirlane Command can Carry !");
      EXPECT_EQ(result_colour(), "orange");
      std::string out = strip_sgr(console.text());
      // rfind with position 0 succeeds only for a prefix, so the warning must begin the output.
      EXPECT_EQ(out.rfind(" [ Warning ] \n the link command cannot carry the path ", 0), 0u) << out;
      EXPECT_NE(out.find(c.name), std::string::npos) << out;
      EXPECT_NE(out.find("; rename the folder or choose another one, please! \n\n"), std::string::npos)
          << out;
      expect_locked(false);
      EXPECT_EQ(testing::read_file(source / "game.exe"), "mz");
      EXPECT_TRUE(fs::is_empty(dir.path() / "Fast"));
      continue;
    }
    run_passes_until([] { return run_state.thread_done.load() || !run_state.admin_rights.load(); });
    EXPECT_EQ(result(), "Success, Game Moved & Dirlane Created!") << strip_sgr(console.text());
    EXPECT_EQ(testing::read_file(dir.path() / "Fast" / c.name / "game.exe"), "mz");
    // Where the platform makes no real links, only the console's success line is checked.
    if (testing::kTestsMakeLinks) {
      ASSERT_TRUE(fs::is_symlink(source));
      EXPECT_EQ(fs::read_symlink(source), dir.path() / "Fast" / c.name);
    } else {
      EXPECT_NE(strip_sgr(console.text()).find("Success, Dirlane Created!"), std::string::npos);
    }
  }
}

TEST_F(CreatePressTest, MirrorEndStates) {
  struct Case {
    bool thread_done, admin_rights, move_failed, link_only;
    double progress;
    const char* result;
    const char* colour;
    double bar;
    bool reset_visible, reset_enabled;
  };
  for (const Case& c : {
           // A finished move at progress 100.2 shows a bar of 100, while a failure that never
           // finished keeps 130 as it stands. The reset bar is shown only once the work is done,
           // and enabled only when admin rights held as well.
           Case{true, true, false, true, 100, "Success, Your Dirlane Created!", "green", 100, true, true},
           Case{true, true, false, false, 100.2, "Success, Game Moved & Dirlane Created!", "green", 100, true,
                true},
           Case{true, true, true, false, 100, "Dirlane Button Pressed With Same Settings!", "orange", 100,
                true, true},
           Case{false, false, false, false, 130, "Dirlane Failed, Check Admin/Write Rights!", "red", 130,
                false, false},
           Case{true, false, false, true, 100, "Dirlane Failed, Check Admin/Write Rights!", "red", 100, true,
                false},
           Case{false, true, false, false, 42.5, "", "blue", 42.5, false, false},
       }) {
    window_->close();
    window_ = build_main_window(false, false, false);
    if (c.link_only) window_->invoke("only_dirlane");
    // The lock-out a press would leave, applied before the mirror runs.
    for (const char* key : kLockOut) window_->find_element(key).update({.disabled = true});
    set_initial_run_state();
    run_state.thread_done = c.thread_done;
    run_state.admin_rights = c.admin_rights;
    run_state.pressed_create_link_button_again = c.move_failed;
    run_state.progress = c.progress;
    platform::ReadResult read = window_->read(0);
    mirror_run_state(*window_, read.event, read.values);
    mirror_run_state(*window_, read.event, read.values);  // every step repeats harmlessly
    EXPECT_EQ(result(), c.result) << c.result;
    EXPECT_EQ(result_colour(), c.colour) << c.result;
    EXPECT_EQ(state("-PROG-").bar_value, c.bar) << c.result;
    EXPECT_EQ(state("-ResetBtn-").visible, c.reset_visible) << c.result;
    EXPECT_EQ(!state("-ResetBtn-").disabled, c.reset_enabled) << c.result;
    // Exit stays disabled only while work is still running with rights intact.
    EXPECT_EQ(state("exitProgram").disabled, !c.thread_done && c.admin_rights) << c.result;
    EXPECT_TRUE(state("create_link").disabled) << c.result;
  }
  // Restores the start state for the tests that follow.
  set_initial_run_state();
}

// The source under /dev/shm and the destination under /tmp: two file
// systems, so the move copies and then removes.
class MovePressTest : public CreatePressTest {
 protected:
  void SetUp() override {
    // Both skip checks come before the base SetUp, so a skipped test builds no window.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm on this machine";
    shm_ = std::make_unique<ScopedTempDir>(fs::path("/dev/shm"));
    tmp_ = std::make_unique<ScopedTempDir>();
    struct stat a {
    }, b{};
    // The same st_dev means the same file system, and then the move would have no volume to cross.
    if (::stat(shm_->str().c_str(), &a) != 0 || ::stat(tmp_->str().c_str(), &b) != 0 || a.st_dev == b.st_dev)
      GTEST_SKIP() << "/dev/shm and " << tmp_->str() << " are one file system here; nothing to cross";
    CreatePressTest::SetUp();
  }
  std::unique_ptr<ScopedTempDir> shm_, tmp_;
};

TEST_F(MovePressTest, MoveAcrossVolumesThenSamePressAgain) {
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "needs real links (Wine's mklink makes none)";
  fs::path source = shm_->path() / "Games" / "Foo";
  fs::create_directories(source / "data" / "empty");
  // Two files (3000 + 5 bytes) and an empty folder. 3005 bytes round to 0.0 GB, as the result text
  // shows.
  testing::write_file(source / "game.exe", std::string(3000, 'g'));
  testing::write_file(source / "data" / "level.pak", "level");
  std::string source_text = source.string();
  std::string destination = tmp_->str();
  fs::path new_place = tmp_->path() / "Foo";

  ConsoleCapture console;
  press_create(source_text, destination, false);
  EXPECT_EQ(result(), "Game Size: 0.0 GB. Estimated time: 0:0 min");
  EXPECT_EQ(result_colour(), "blue");
  expect_locked(true);

  std::vector<double> bar = run_passes_until([] { return run_state.thread_done.load(); });
  // The bar never moves backwards from one pass to the next.
  for (size_t i = 1; i < bar.size(); ++i) EXPECT_GE(bar[i], bar[i - 1]);
  EXPECT_EQ(bar.back(), 100);
  EXPECT_EQ(result(), "Success, Game Moved & Dirlane Created!");
  EXPECT_EQ(result_colour(), "green");
  EXPECT_TRUE(state("-ResetBtn-").visible);
  EXPECT_FALSE(state("exitProgram").disabled);

  ASSERT_TRUE(fs::is_symlink(source));
  EXPECT_EQ(fs::read_symlink(source), new_place);
  // The game is still readable through the link left at the old place.
  EXPECT_EQ(testing::read_file(source / "game.exe"), std::string(3000, 'g'));
  EXPECT_EQ(testing::read_file(new_place / "data" / "level.pak"), "level");
  // The empty folder is carried over too.
  EXPECT_TRUE(fs::is_directory(new_place / "data" / "empty"));

  // The estimate lines, in their order, with the figures of this tree.
  std::string out = strip_sgr(console.text());
  std::vector<std::string> expected_in_order = {
      " Calculated Destination Folder Write Speed :  ",
      " Game's Folder Name is:   Foo \n",
      " The Game's Folder Path is:   " + (shm_->path() / "Games").string() + "/ \n",
      " & the Destination Folder is:   " + destination + " \n\n",
      " Game's Folder Size is: 0.0 GB \n",
      " & The Number of Files in Game's Folder to Move is: 2\n",
      " So based with the Game Size: 0.0 GB, The Number of Files: 2\n",
      " & With the Disk Speed: ",
      " MB/s , Estimated time: 0:0 min\n\n",
      " Game Folder move started..\n\n",
      " Game Folder moved with Success!\n\n",
      " Game folder moved. Now, i will create the Dirlane.. \n\n",
      "Success, Dirlane Created!",
      "FINISHED",
  };
  size_t at = 0;
  for (const std::string& piece : expected_in_order) {
    // Each piece is searched after the end of the previous one, so order matters as well as
    // presence.
    size_t found = out.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << out;
    at = found + piece.size();
  }

  // Reset, then the same two folders again: nothing on disk changes.
  window_->invoke("-ResetBtn-");
  ASSERT_TRUE(run_pass(*window_, 0));
  console.clear();
  // Now the source is the link made by the first move.
  press_create(source_text, destination, false);
  run_passes_until([] { return run_state.thread_done.load(); });
  EXPECT_EQ(result(), "Dirlane Button Pressed With Same Settings!");
  EXPECT_EQ(result_colour(), "orange");
  EXPECT_EQ(state("-PROG-").bar_value, 100);
  EXPECT_TRUE(state("-ResetBtn-").visible);
  EXPECT_EQ(fs::read_symlink(source), new_place);
  EXPECT_EQ(testing::read_file(new_place / "game.exe"), std::string(3000, 'g'));
  EXPECT_FALSE(fs::exists(new_place / "Foo"));
  // A repeated press prints no FINISHED line, and nothing nests a second Foo inside the new place.
  EXPECT_EQ(strip_sgr(console.text()).find("FINISHED"), std::string::npos);
}

}  // namespace
}  // namespace dirlane
