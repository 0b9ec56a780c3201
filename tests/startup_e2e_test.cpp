// Starts the built program under the test's X server as a user would, finds
// its window from outside and ends it with the Exit button or the close box.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/console_report.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

// Last: Xlib's macros (None, Bool, True...) would break the headers above.
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::Child;
using testing::Clock;
using testing::run_tool;
using testing::ScopedTempDir;
using testing::tool_path;

std::string expected_banner() {
  set_console_palette();
  set_banner_set();
  testing::ConsoleCapture capture;
  printBanner();
  return capture.text();
}

// Sends the window manager's close request, as a close box does.
void send_delete_window(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run (scripts/test.sh)";
    program_ = dir_.path() / "program" / "dirlane";
    fs::create_directory(program_.parent_path());
    fs::copy_file(DIRLANE_PROGRAM, program_);
    fs::create_directory(dir_.path() / "elsewhere");
  }

  // Starts the copy from another working directory with TCL_LIBRARY unset,
  // as on a machine where Tcl/Tk come from the system.
  std::unique_ptr<Child> start() {
    return std::make_unique<Child>(std::vector<std::string>{program_.string()}, dir_.path() / "elsewhere",
                                   std::vector<std::string>{"TCL_LIBRARY", "TK_LIBRARY"});
  }

  unsigned long find_window() {
    std::string out =
        run_tool({tool_path("xdotool"), "search", "--sync", "--onlyvisible", "--name", "^Dirlane$"});
    return std::stoul(out);
  }

  bool override_redirect(unsigned long window) {
    std::string info = run_tool({tool_path("xwininfo"), "-id", std::to_string(window)});
    return info.find("Override Redirect State: yes") != std::string::npos;
  }

  // The window asks the window manager for no decorations, and stays one
  // that it manages.
  bool without_decorations(unsigned long window) {
    std::string hints = run_tool({tool_path("xprop"), "-id", std::to_string(window), "_MOTIF_WM_HINTS"});
    return !override_redirect(window) &&
           hints.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0") != std::string::npos;
  }

  // Types both folders from the keyboard and presses Create, as a user
  // would.
  static void press_create(unsigned long window, const fs::path& source, const fs::path& destination) {
    auto keys = [](std::vector<std::string> names) {
      for (const std::string& k : names) run_tool({tool_path("xdotool"), "key", k});
    };
    auto type = [](const fs::path& text) {
      run_tool({tool_path("xdotool"), "type", "--delay", "20", text.string()});
    };
    // Tab stops: source, its Browse, link only, destination, its Browse, Create.
    run_tool({tool_path("xdotool"), "windowfocus", "--sync", std::to_string(window)});
    keys({"Tab"});
    type(source);
    keys({"Tab", "Tab", "Tab"});
    type(destination);
    keys({"Tab", "Tab", "space"});
  }

  ScopedTempDir dir_;
  fs::path program_;
};

TEST_F(StartupTest, ExitButtonEndsTheProgram) {
  auto child = start();
  const std::string banner = expected_banner();
  ASSERT_TRUE(child->wait_for_output(banner, 20)) << child->out() << child->err();
  unsigned long window = find_window();
  // No settings file: no title bar.
  EXPECT_TRUE(without_decorations(window));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child->pid()) + "/cwd"), program_.parent_path());

  // From the keyboard: the seventh stop of Tab traversal is Exit.
  run_tool({tool_path("xdotool"), "windowfocus", "--sync", std::to_string(window)});
  for (int i = 0; i < 7; ++i) run_tool({tool_path("xdotool"), "key", "Tab"});
  run_tool({tool_path("xdotool"), "key", "space"});

  EXPECT_EQ(child->wait_exit(20), 0) << child->err();
  EXPECT_EQ(child->out(), banner + "Program closed.\n");
  EXPECT_EQ(child->err(), "");
}

TEST_F(StartupTest, CloseBoxEndsTheProgram) {
  testing::write_file(program_.parent_path() / "Settings-Console.ini",
                      "[WindowBehavior]\nonTop =\nGrabEveryWhere =\nNoGuiWindow =\n");
  auto child = start();
  const std::string banner = expected_banner();
  ASSERT_TRUE(child->wait_for_output(banner, 20)) << child->out() << child->err();
  unsigned long window = find_window();
  // The settings file beside the program was read: a title bar.
  EXPECT_FALSE(without_decorations(window));
  EXPECT_FALSE(override_redirect(window));

  send_delete_window(window);
  EXPECT_EQ(child->wait_exit(20), 0) << child->err();
  EXPECT_EQ(child->out(), banner + "Program closed.\n");
}

TEST_F(StartupTest, WithoutDisplayTheErrorEndsTheProgram) {
  Child child({program_.string()}, dir_.path(), {"DISPLAY"});
  EXPECT_EQ(child.wait_exit(20), 1);
  EXPECT_EQ(child.out(), "");
  EXPECT_EQ(child.err(), "std::runtime_error: no display name and no $DISPLAY environment variable\n");
}

// An interrupt from the terminal (Ctrl+C) and a termination request end the
// program as an error does: the description on standard error, status 1,
// and no "Program closed.".
TEST_F(StartupTest, InterruptAndTerminationEndTheProgramAsAnError) {
  const std::string banner = expected_banner();
  for (auto [signal_number, line] :
       {std::pair{SIGINT, "interrupted: SIGINT\n"}, {SIGTERM, "terminated: SIGTERM\n"}}) {
    auto child = start();
    ASSERT_TRUE(child->wait_for_output(banner, 20)) << child->out() << child->err();
    find_window();
    ASSERT_EQ(kill(child->pid(), signal_number), 0);
    EXPECT_EQ(child->wait_exit(20), 1) << line;
    EXPECT_EQ(child->out(), banner) << line;
    EXPECT_EQ(child->err(), line);
  }
}

// Interrupted while the folder is copied to another volume, the program
// leaves every file whole at one place at least: in the source, or at the
// new place.
TEST_F(StartupTest, AnInterruptDuringAMoveLosesNoFile) {
  ScopedTempDir other_volume("/dev/shm");
  const fs::path source = other_volume.path() / "Foo";
  const fs::path destination = dir_.path() / "dst";
  fs::create_directory(source);
  fs::create_directory(destination);
  std::map<std::string, std::string> files;
  for (int i = 0; i < 200; ++i) {
    std::string name = "file" + std::to_string(i);
    files[name] = std::string(256 * 1024, static_cast<char>('a' + i % 26)) + name;
    testing::write_file(source / name, files[name]);
  }

  auto child = start();
  ASSERT_TRUE(child->wait_for_output(expected_banner(), 20)) << child->out() << child->err();
  press_create(find_window(), source, destination);

  // The copy is under way once the new place exists.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!fs::exists(destination / "Foo") && Clock::now() < deadline) usleep(2000);
  ASSERT_TRUE(fs::exists(destination / "Foo")) << child->out() << child->err();
  ASSERT_EQ(kill(child->pid(), SIGINT), 0);
  EXPECT_EQ(child->wait_exit(20), 1);
  EXPECT_EQ(child->out().find("Program closed."), std::string::npos);
  EXPECT_EQ(child->err(), "interrupted: SIGINT\n");

  for (const auto& [name, content] : files) {
    auto whole = [&](const fs::path& p) {
      return fs::is_regular_file(p) && testing::read_file(p) == content;
    };
    EXPECT_TRUE(whole(source / name) || whole(destination / "Foo" / name)) << name;
  }
}

// A user's own file named like the write-speed probe's test file is neither
// written nor deleted: the destination counts as unwritable and nothing
// moves.
TEST_F(StartupTest, AUsersFileNamedLikeTheTestFileSurvivesAPress) {
  const fs::path source = dir_.path() / "Foo";
  const fs::path destination = dir_.path() / "dst";
  fs::create_directory(source);
  fs::create_directory(destination);
  testing::write_file(source / "game.exe", "mz");
  const std::string notes("my notes\r\n\0\xff kept", 19);
  const fs::path user_file = destination / "DirlaneTestFile.txt";
  testing::write_file(user_file, notes);
  const fs::file_time_type written = fs::last_write_time(user_file);

  auto child = start();
  ASSERT_TRUE(child->wait_for_output(expected_banner(), 20)) << child->out() << child->err();
  const unsigned long window = find_window();
  press_create(window, source, destination);
  ASSERT_TRUE(child->wait_for_output("Destination Directory or Folder is Unwritable", 30))
      << child->out() << child->err();
  EXPECT_NE(child->out().find("a file of that name was there before this probe"), std::string::npos)
      << child->out();
  ASSERT_EQ(kill(child->pid(), SIGINT), 0);
  EXPECT_EQ(child->wait_exit(20), 1);

  EXPECT_EQ(testing::read_file(user_file), notes);
  EXPECT_EQ(fs::last_write_time(user_file), written);
  EXPECT_EQ(testing::read_file(source / "game.exe"), "mz");
  EXPECT_FALSE(fs::exists(destination / "Foo"));
}

// A FIFO of the settings file's name is no file to read: start-up goes on
// without waiting for a writer, with all three switches on.
TEST_F(StartupTest, ASettingsFifoDoesNotHoldUpStartUp) {
  ASSERT_EQ(mkfifo((program_.parent_path() / "Settings-Console.ini").c_str(), 0644), 0);
  auto child = start();
  const std::string banner = expected_banner();
  ASSERT_TRUE(child->wait_for_output(banner, 20)) << child->out() << child->err();
  EXPECT_TRUE(without_decorations(find_window()));
  ASSERT_EQ(kill(child->pid(), SIGTERM), 0);
  EXPECT_EQ(child->wait_exit(20), 1);
}

}  // namespace
}  // namespace dirlane
