// Starts the built program under the test's X server as a user would, finds
// its window from outside and ends it with the Exit button or the close box.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

  ScopedTempDir dir_;
  fs::path program_;
};

TEST_F(StartupTest, ExitButtonEndsTheProgram) {
  auto child = start();
  const std::string banner = expected_banner();
  ASSERT_TRUE(child->wait_for_output(banner, 20)) << child->out() << child->err();
  unsigned long window = find_window();
  // No settings file: no title bar.
  EXPECT_TRUE(override_redirect(window));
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

}  // namespace
}  // namespace dirlane
