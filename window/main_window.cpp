/*
 * Builds the Dirlane main window from a row layout and runs its event loop. main_window builds the
 * window, prints the banner, then calls run_pass until it returns false. Each pass reads one event
 * and copies both folder inputs into the shared arxiko_folder_url and teliko_folder_url. It then
 * relabels the two folder texts from the link-only box. A Create press goes to run_create_handler;
 * when that returns false, or for any other event, mirror_run_state updates the window. Exit ends
 * the loop; a close request ends it only while Exit is enabled.
 */
#include "window/main_window.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/console_report.h"
#include "engine/run_state.h"
#include "platform/console.h"
#include "platform/program_paths.h"
#include "window/create_handler.h"
#include "window/icon.h"
#include "window/mirror.h"

namespace dirlane {

std::string arxiko_folder_url;
std::string teliko_folder_url;

namespace {

using platform::Element;
using platform::Row;
using Kind = platform::ElementKind;

// Font of both frame titles; the tests expect it to read back as "Helvetica 14".
const platform::Font kFrameTitleFont{"Helvetica", 14};

// The mode labels' texts once the loop runs: moving, and link only.
const char kSourceMoveText[] = "Select Game Folder. [Move From]:";
const char kSourceLinkText[] = "Select Game Folder. [From]:";
const char kDestinationMoveText[] = "Select Destination Folder. [Move To]:";
const char kDestinationLinkText[] = "Select Destination. [Dirlane]:";

// Each Row lists elements left to right, and the outer vector orders rows top to bottom. A frame
// carries its own rows. room_for names both texts the loop may later give a label. The tests
// expect each text to show whole, and its neighbours not to move when the texts switch.
std::vector<Row> window_layout() {
  std::vector<Row> frame_layout1 = {
      {{.kind = Kind::kText,
        .text = "Select Game Folder. Move From:",
        .key = "-SourceFolder-",
        .size = {27, 1},
        .room_for = {kSourceMoveText, kSourceLinkText}},
       {.kind = Kind::kInput, .key = "arxiko_folder", .size = {52, 1}},
       {.kind = Kind::kFolderBrowse, .text = "Browse", .key = "first_browse"}},
      {{.kind = Kind::kText,
        .text = "Select Destination Folder. Move To:",
        .key = "-DestinationFolder-",
        .size = {27, 1},
        .room_for = {kDestinationMoveText, kDestinationLinkText}},
       {.kind = Kind::kCheckBox,
        .key = "only_dirlane",
        .size = {0, 1},
        .tooltip = "Select this Box to Create a Dirlane without moving any folder"},
       {.kind = Kind::kInput, .key = "teliko_folder", .size = {47, 1}},
       {.kind = Kind::kFolderBrowse, .text = "Browse", .key = "second_browse"}},
  };
  // The bar's maximum is read from run_state.total once, when this layout is built, and not again
  // through this code.
  std::vector<Row> frame_layout2 = {
      {{.kind = Kind::kText, .size = {7, 1}}},
      {{.kind = Kind::kText, .text = "Progress Bar:", .size = {10, 1}},
       {.kind = Kind::kProgressBar,
        .key = "-PROG-",
        .size = {40, 20},
        .background_color = "#fff",
        .bar_max = static_cast<double>(run_state.total.load()),
        .bar_color = "#4ca5ff",
        .border_width = 1},
       {.kind = Kind::kButton, .text = "Create Dirlane", .key = "create_link"}},
      {{.kind = Kind::kText, .size = {7, 1}}},
  };
  // Unkeyed empty texts act as spacers around the frames. The reset button starts hidden and
  // disabled.
  std::vector<Row> layout = {
      {{.kind = Kind::kText}},
      {{.kind = Kind::kFrame,
        .text = " Select Installation and Destination Folders : ",
        .font = kFrameTitleFont,
        .text_color = "blue",
        .rows = frame_layout1}},
      {{.kind = Kind::kText}},
      {{.kind = Kind::kFrame,
        .text = " Main and Progress Section : ",
        .font = kFrameTitleFont,
        .text_color = "blue",
        .rows = frame_layout2}},
      {{.kind = Kind::kText}},
      {{.kind = Kind::kText, .text = "Program Output:", .size = {14, 1}, .font = {"Helvetica", 12}},
       {.kind = Kind::kText,
        .key = "-result-",
        .size = {39, 1},
        .font = {"Helvetica", 16},
        .text_color = "blue"},
       {.kind = Kind::kText},
       {.kind = Kind::kButton, .text = "Exit", .key = "exitProgram"}},
      {{.kind = Kind::kText, .size = {16, 1}},
       {.kind = Kind::kButton,
        .key = "-ResetBtn-",
        .size = {44, 1},
        .text_color = "white",
        .background_color = "#d6dbe3",
        .visible = false,
        .disabled = true}},
  };
  return layout;
}

// For bench/startup.sh: the wall-clock time of the first read.
void report_first_read_for_bench() {
  // Does nothing unless the DIRLANE_BENCH_FIRST_READ environment variable is set.
  if (!platform::environment_variable("DIRLANE_BENCH_FIRST_READ")) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  char line[64];
  // Seconds since the system clock's epoch, with six decimals, written to standard error.
  std::snprintf(line, sizeof line, "first read %.6f\n", std::chrono::duration<double>(now).count());
  platform::console_write_err(line);
}

}  // namespace

std::unique_ptr<platform::Window> build_main_window(bool onTopWindow, bool grabsThemAll, bool noGuiEnabled) {
  std::vector<Row> layout = window_layout();
  platform::WindowOptions options{.title = "Dirlane",
                                  .keep_on_top = onTopWindow,
                                  .drag_anywhere = grabsThemAll,
                                  .no_titlebar = noGuiEnabled,
                                  .icon_png_base64 = ICON};
  auto window = std::make_unique<platform::Window>(options, layout);
  // The reset button gets the cursor too, even though it starts hidden.
  for (const char* key : {"first_browse", "second_browse", "create_link", "exitProgram", "-ResetBtn-"})
    window->find_element(key).set_cursor("hand2");
  return window;
}

bool run_pass(platform::Window& window, int timeout_ms) {
  platform::ReadResult read = window.read(timeout_ms);
  const platform::Event& event = read.event;
  const platform::Values& values = read.values;
  if (event.closed) {
    // Never end in the middle of a move: while Exit is disabled the close
    // box does nothing.
    bool operation_runs = window.is_open() && window.find_element("exitProgram").disabled();
    return operation_runs;
  }
  // Returns before the paths are read, so the globals keep the values from the last pass.
  if (event.key == "exitProgram") return false;

  // Stored exactly as typed, with no trimming, on every pass that gets this far, time-outs
  // included.
  arxiko_folder_url = platform::text_value(values, "arxiko_folder");
  teliko_folder_url = platform::text_value(values, "teliko_folder");

  // The labels are set on every pass. The tests expect an unchanged text to cause no redraw.
  if (platform::is_true(values, "only_dirlane")) {
    window.find_element("-SourceFolder-").update({.text = kSourceLinkText});
    window.find_element("-DestinationFolder-").update({.text = kDestinationLinkText});
  } else {
    window.find_element("-SourceFolder-").update({.text = kSourceMoveText});
    window.find_element("-DestinationFolder-").update({.text = kDestinationMoveText});
  }

  // Create goes to the handler first. If the handler returns false, the pass falls through to
  // mirror_run_state like any other event.
  if (event.key == "create_link" && run_create_handler(window, event, values)) return true;
  mirror_run_state(window, event, values);
  return true;
}

void main_window(bool onTopWindow, bool grabsThemAll, bool noGuiEnabled) {
  std::unique_ptr<platform::Window> window = build_main_window(onTopWindow, grabsThemAll, noGuiEnabled);
  printBanner();
  report_first_read_for_bench();
  // Uses run_pass's default timeout of 100 ms, so an idle loop still passes about ten times a
  // second.
  while (run_pass(*window)) {
  }
  window->close();
}

}  // namespace dirlane
