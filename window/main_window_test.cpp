/*
 * Drives the real main window through the Tk-backed window layer. The tests check the layout
 * element by element and the window option each flag sets. They also check that the link-only box
 * relabels the folder texts without moving anything, and that an idle pass redraws nothing.
 * Further tests cover how the paths are stored and when Exit or the close box ends the loop. Each
 * test builds its own window after SetUp has started the program's state. A zero timeout runs one
 * pass without waiting.
 */
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "engine/console_report.h"
#include "engine/run_state.h"
#include "platform/program_paths.h"
#include "tests/window_test_support.h"

namespace dirlane {
namespace {

using platform::ElementState;
using platform::Window;

class MainWindowTest : public ::testing::Test {
 protected:
  // Runs before every test, so each window is built from the program's start-up state.
  void SetUp() override { testing::start_like_the_program(); }

  std::string text_of(Window& w, const char* key) { return w.element_state(key).text; }
};

// Elements are listed in flattened order: a frame comes just before its own children, and unkeyed
// spacers show as Labels with empty text and key.
TEST_F(MainWindowTest, EveryElementInRowOrder) {
  auto window = build_main_window(true, true, true);
  struct Expected {
    const char* widget_class;
    const char* text;
    const char* key;
  };
  const Expected expected[] = {
      {"Label", "", ""},
      {"Labelframe", " Select Installation and Destination Folders : ", ""},
      {"Label", "Select Game Folder. Move From:", "-SourceFolder-"},
      {"Entry", "", "arxiko_folder"},
      {"Button", "Browse", "first_browse"},
      {"Label", "Select Destination Folder. Move To:", "-DestinationFolder-"},
      {"Checkbutton", "", "only_dirlane"},
      {"Entry", "", "teliko_folder"},
      {"Button", "Browse", "second_browse"},
      {"Label", "", ""},
      {"Labelframe", " Main and Progress Section : ", ""},
      {"Label", "", ""},
      {"Label", "Progress Bar:", ""},
      {"TProgressbar", "", "-PROG-"},
      {"Button", "Create Dirlane", "create_link"},
      {"Label", "", ""},
      {"Label", "", ""},
      {"Label", "Program Output:", ""},
      {"Label", "", "-result-"},
      {"Label", "", ""},
      {"Button", "Exit", "exitProgram"},
      {"Label", "", ""},
      {"Button", "", "-ResetBtn-"},
  };
  std::vector<ElementState> all = window->all_element_states();
  // Asserted rather than expected, so the indexed loop below cannot read past either array.
  ASSERT_EQ(all.size(), std::size(expected));
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].widget_class, expected[i].widget_class) << i;
    EXPECT_EQ(all[i].text, expected[i].text) << i;
    EXPECT_EQ(all[i].key, expected[i].key) << i;
  }
  // Frame titles, fonts and sizes of the unkeyed texts.
  for (size_t i : {1u, 10u}) {
    EXPECT_EQ(all[i].font, "Helvetica 14") << i;
    EXPECT_EQ(all[i].text_color, "blue") << i;
  }
  // A text's size is its least width.
  EXPECT_EQ(all[11].min_width, 7);
  // The layout's size width becomes a text's least width. For example, "Progress Bar:" has size
  // {10, 1}, so min_width is 10.
  EXPECT_EQ(all[12].min_width, 10);
  EXPECT_EQ(all[15].min_width, 7);
  EXPECT_EQ(all[17].min_width, 14);
  EXPECT_EQ(all[17].font, "Helvetica 12");
  EXPECT_EQ(all[21].min_width, 16);
  for (const char* key : {"-SourceFolder-", "-DestinationFolder-", "-result-"}) {
    // Keyed labels keep a configured width of 0, so they can grow beyond their least width for
    // longer texts.
    EXPECT_EQ(window->element_state(key).width, 0) << key;
    EXPECT_EQ(window->element_state(key).height, 1) << key;
  }
  EXPECT_EQ(window->element_state("-SourceFolder-").min_width, 27);
  EXPECT_EQ(window->element_state("-DestinationFolder-").min_width, 27);
  EXPECT_EQ(window->element_state("-result-").min_width, 39);

  struct Size {
    const char* key;
    int width, height;
  };
  // The check box and the reset button keep the width and height from their layout size as given.
  for (const Size& s : {Size{"only_dirlane", 0, 1}, Size{"-ResetBtn-", 44, 1}}) {
    EXPECT_EQ(window->element_state(s.key).width, s.width) << s.key;
    EXPECT_EQ(window->element_state(s.key).height, s.height) << s.key;
  }
  // The inputs' widths come straight from their layout sizes: 52 and 47.
  EXPECT_EQ(window->element_state("arxiko_folder").width, 52);
  EXPECT_EQ(window->element_state("teliko_folder").width, 47);

  ElementState box = window->element_state("only_dirlane");
  EXPECT_FALSE(box.checked);
  EXPECT_EQ(box.tooltip, "Select this Box to Create a Dirlane without moving any folder");

  ElementState result = window->element_state("-result-");
  EXPECT_EQ(result.font, "Helvetica 16");
  EXPECT_EQ(result.text_color, "blue");

  ElementState bar = window->element_state("-PROG-");
  EXPECT_EQ(bar.bar_value, 0);
  EXPECT_EQ(bar.bar_max, 100);
  EXPECT_EQ(bar.bar_color, "#4ca5ff");
  EXPECT_EQ(bar.trough_color, "#fff");
  EXPECT_EQ(bar.bar_border_width, "1");
  // The bar's thickness is its size height, 20. Its shown width must be a whole multiple of the
  // size width, 40.
  EXPECT_EQ(bar.bar_thickness, "20");
  EXPECT_GT(bar.width, 0);
  EXPECT_EQ(bar.width % 40, 0);

  // The layout sets no colours for these four buttons, so white on #082567 comes from the window
  // layer's button defaults.
  for (const char* key : {"first_browse", "second_browse", "create_link", "exitProgram"}) {
    ElementState s = window->element_state(key);
    EXPECT_EQ(s.cursor, "hand2") << key;
    EXPECT_EQ(s.text_color, "white") << key;
    EXPECT_EQ(s.background_color, "#082567") << key;
    EXPECT_FALSE(s.disabled) << key;
    EXPECT_TRUE(s.visible) << key;
  }
  for (const char* key : {"arxiko_folder", "teliko_folder", "only_dirlane"}) {
    EXPECT_FALSE(window->element_state(key).disabled) << key;
    EXPECT_TRUE(window->element_state(key).visible) << key;
  }
  ElementState reset = window->element_state("-ResetBtn-");
  EXPECT_EQ(reset.cursor, "hand2");
  EXPECT_EQ(reset.text_color, "white");
  // The reset button's own background from the layout overrides the default one.
  EXPECT_EQ(reset.background_color, "#d6dbe3");
  EXPECT_TRUE(reset.disabled);
  EXPECT_FALSE(reset.visible);

  platform::WindowState w = window->window_state();
  EXPECT_EQ(w.title, "Dirlane");
  EXPECT_TRUE(w.mapped);
  // The icon's size matches the 54 by 64 PNG in ICON.
  EXPECT_EQ(w.icon_width, 54);
  EXPECT_EQ(w.icon_height, 64);
  EXPECT_FALSE(w.resizable_width);
  EXPECT_FALSE(w.resizable_height);
  // Centred within 2 pixels. For a 1920 wide screen and an 800 wide window, x is about (1920 -
  // 800) / 2 = 560.
  EXPECT_NEAR(w.x, (w.screen_width - w.width) / 2, 2);
  EXPECT_NEAR(w.y, (w.screen_height - w.height) / 2, 2);
}

// Cases cover all flags on, all off, and each flag alone, so a swap between two options fails at
// least one case.
TEST_F(MainWindowTest, FlagsSetTheWindowOptions) {
  struct Case {
    bool on_top, grab, no_gui;
  };
  for (const Case& c : {Case{true, true, true}, Case{false, false, false}, Case{true, false, false},
                        Case{false, true, false}, Case{false, false, true}}) {
    auto window = build_main_window(c.on_top, c.grab, c.no_gui);
    platform::WindowState w = window->window_state();
    EXPECT_EQ(w.keep_on_top, c.on_top);
    EXPECT_EQ(w.drag_bound, c.grab);
    EXPECT_EQ(w.no_titlebar, c.no_gui);
  }
}

TEST_F(MainWindowTest, LabelsFollowTheCheckBoxInTheSamePass) {
  auto window = build_main_window(false, false, false);
  // The labels start with the layout's plain texts; even a time-out pass replaces them with the
  // bracketed move texts.
  ASSERT_TRUE(run_pass(*window, 0));  // a time-out pass replaces the first texts
  EXPECT_EQ(text_of(*window, "-SourceFolder-"), "Select Game Folder. [Move From]:");
  EXPECT_EQ(text_of(*window, "-DestinationFolder-"), "Select Destination Folder. [Move To]:");

  window->invoke("only_dirlane");
  // invoke toggles the box, and the very next pass reads the new value and relabels in the same
  // pass.
  ASSERT_TRUE(run_pass(*window, 0));
  EXPECT_EQ(text_of(*window, "-SourceFolder-"), "Select Game Folder. [From]:");
  EXPECT_EQ(text_of(*window, "-DestinationFolder-"), "Select Destination. [Dirlane]:");
  ASSERT_TRUE(run_pass(*window, 0));  // and they stay while the box is ticked
  EXPECT_EQ(text_of(*window, "-SourceFolder-"), "Select Game Folder. [From]:");

  window->invoke("only_dirlane");
  ASSERT_TRUE(run_pass(*window, 0));
  EXPECT_EQ(text_of(*window, "-SourceFolder-"), "Select Game Folder. [Move From]:");
  EXPECT_EQ(text_of(*window, "-DestinationFolder-"), "Select Destination Folder. [Move To]:");
}

// Each text shows whole in the fonts at hand, and the elements of a row
// keep their order from left to right.
TEST_F(MainWindowTest, TextsShowWholeAndRowsKeepTheirOrder) {
  auto window = build_main_window(true, true, true);
  // run_idle_work runs first so the geometry is current. A text_width above 0 rules out an
  // unmeasured text, and shown_width at least text_width means nothing is clipped.
  auto whole = [&](const char* key, const std::string& text) {
    window->run_idle_work();
    ElementState s = window->element_state(key);
    EXPECT_EQ(s.text, text);
    EXPECT_GT(s.text_width, 0) << key;
    EXPECT_GE(s.shown_width, s.text_width) << key << ": " << text;
  };
  auto left_of = [&](const char* left, const char* right) {
    ElementState l = window->element_state(left), r = window->element_state(right);
    // The left element's right edge must sit at or before the right element's x.
    EXPECT_LE(l.shown_x + l.shown_width, r.shown_x) << left << " then " << right;
  };
  std::vector<ElementState> all = window->all_element_states();
  // "Progress Bar:" has no key, so it is found by its position in the flattened order.
  ASSERT_EQ(all[12].text, "Progress Bar:");
  EXPECT_GE(all[12].shown_width, all[12].text_width);

  for (bool link_only : {true, false}) {
    // The box starts unticked, so the first toggle ticks it (link_only true) and the second
    // unticks it.
    window->invoke("only_dirlane");
    ASSERT_TRUE(run_pass(*window, 0));
    whole("-SourceFolder-", link_only ? "Select Game Folder. [From]:" : "Select Game Folder. [Move From]:");
    whole("-DestinationFolder-",
          link_only ? "Select Destination. [Dirlane]:" : "Select Destination Folder. [Move To]:");
    left_of("-SourceFolder-", "arxiko_folder");
    left_of("arxiko_folder", "first_browse");
    left_of("-DestinationFolder-", "only_dirlane");
    left_of("only_dirlane", "teliko_folder");
    left_of("teliko_folder", "second_browse");
  }
  // Long result texts: each must fit whole and still leave Exit to its right.
  for (const char* text :
       {"Game Size: 150.0 GB. Estimated time: 70:24:0 hours", "Dirlane Button Pressed With Same Settings!",
        "You Can Create A New Dirlane Now, Enjoy :) ", "Destination Folder is Unwritable, Check Rights"}) {
    window->find_element("-result-").update({.text = text});
    whole("-result-", text);
    left_of("-result-", "exitProgram");
  }

  // A short text keeps the least width: Exit stays where 39 character
  // widths put it.
  window->find_element("-result-").update({.text = std::string(39, '0')});
  window->run_idle_work();
  int exit_x = window->element_state("exitProgram").shown_x;
  window->find_element("-result-").update({.text = "x"});
  window->run_idle_work();
  // With a least width of 39, replacing the 39 zeros with "x" must not shift Exit.
  EXPECT_EQ(window->element_state("exitProgram").shown_x, exit_x);
}

// Ticking and unticking link only changes the labels' texts and nothing
// else: the boxes and buttons beside them stay under the pointer, and the
// window keeps its width.
TEST_F(MainWindowTest, TheCheckBoxMovesNothing) {
  auto window = build_main_window(true, true, true);
  // Records the window width followed by the x of each input, browse button and the box, after
  // pending layout work has run.
  auto places = [&] {
    window->run_idle_work();
    std::vector<int> at{window->window_state().width};
    for (const char* key :
         {"arxiko_folder", "first_browse", "only_dirlane", "teliko_folder", "second_browse"})
      at.push_back(window->element_state(key).shown_x);
    return at;
  };
  // Sets the move texts before the baseline is taken, so only the toggles are compared against it.
  ASSERT_TRUE(run_pass(*window, 0));
  const std::vector<int> moving = places();
  for (int toggle = 0; toggle < 2; ++toggle) {
    window->invoke("only_dirlane");
    ASSERT_TRUE(run_pass(*window, 0));
    EXPECT_EQ(places(), moving) << (toggle == 0 ? "ticked" : "unticked");
  }
}

// At whatever scale the display has (the Windows run repeats this at 144
// DPI), every element shows whole, rows keep their order from top to
// bottom and the elements of a row theirs from left to right, and the
// buttons and the bar are at least as high as the texts beside them.
TEST_F(MainWindowTest, LaysOutWholeAtTheDisplaysScale) {
  auto window = build_main_window(true, true, true);
  // The longest result text is set first, so the last row is checked at its widest.
  window->find_element("-result-").update({.text = "Game Size: 150.0 GB. Estimated time: 70:24:0 hours"});
  window->run_idle_work();
  const std::vector<std::vector<const char*>> rows = {
      {"-SourceFolder-", "arxiko_folder", "first_browse"},
      {"-DestinationFolder-", "only_dirlane", "teliko_folder", "second_browse"},
      {"-PROG-", "create_link"},
      {"-result-", "exitProgram"},
  };
  // Holds the lowest edge of the row above. Each row's top must be at or below it.
  int row_bottom = 0;
  for (const auto& row : rows) {
    // top starts at INT_MAX, so the first min takes the first element's y.
    int top = INT_MAX, bottom = 0, right = 0;
    for (const char* key : row) {
      ElementState e = window->element_state(key);
      EXPECT_TRUE(e.visible) << key;
      // Shown sizes must reach the sizes the elements asked for, at any display scale.
      EXPECT_GE(e.shown_width, e.wanted_width) << key;
      EXPECT_GE(e.shown_height, e.wanted_height) << key;
      EXPECT_GE(e.shown_width, e.text_width) << key << ": " << e.text;
      EXPECT_GE(e.shown_x, right) << key << " overlaps the element left of it";
      right = e.shown_x + e.shown_width;
      top = std::min(top, e.shown_y);
      bottom = std::max(bottom, e.shown_y + e.shown_height);
    }
    EXPECT_GE(top, row_bottom) << row.front() << "'s row overlaps the one above";
    row_bottom = bottom;
  }
  ElementState label = window->element_state("-SourceFolder-");
  for (const char* key : {"first_browse", "second_browse", "create_link", "exitProgram"})
    EXPECT_GE(window->element_state(key).shown_height, label.wanted_height) << key;
  // The bar must be wider than the Create button beside it.
  EXPECT_GT(window->element_state("-PROG-").shown_width, window->element_state("create_link").shown_width);
}

// Once the window has settled after a change, an idle pass leaves Tk
// nothing to redraw: the labels are set only when their text changes.
TEST_F(MainWindowTest, AnIdlePassRedrawsNothing) {
  auto window = build_main_window(true, true, true);
  // True once a pass leaves no work; a change's own redraw and the X
  // server's answers to it take a few passes.
  auto settles = [&] {
    // Up to 100 passes of 20 ms each. The lambda returns true as soon as run_idle_work reports it
    // did no work.
    for (int i = 0; i < 100; ++i) {
      EXPECT_TRUE(run_pass(*window, 20));
      if (!window->run_idle_work()) return true;
    }
    return false;
  };
  auto stays_quiet = [&] {
    // Five more passes, and any one that leaves work fails the test.
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(run_pass(*window, 20));
      if (window->run_idle_work()) return false;
    }
    return true;
  };
  ASSERT_TRUE(settles());
  EXPECT_TRUE(stays_quiet());

  window->invoke("only_dirlane");
  ASSERT_TRUE(run_pass(*window, 0));
  // The toggle pass changed both labels, so there is redraw work this time.
  EXPECT_TRUE(window->run_idle_work());  // the labels changed
  ASSERT_TRUE(settles());
  EXPECT_TRUE(stays_quiet());
}

TEST_F(MainWindowTest, EveryPassStoresThePathsAsTyped) {
  auto window = build_main_window(false, false, false);
  // Leading and trailing spaces, backslashes, brackets and a dollar form must all come back
  // unchanged.
  window->set_input_text("arxiko_folder", " C:/Games/Foo Bar/ ");
  window->set_input_text("teliko_folder", "D:\\Fast [x] $env(HOME)");
  ASSERT_TRUE(run_pass(*window, 0));
  EXPECT_EQ(arxiko_folder_url, " C:/Games/Foo Bar/ ");
  EXPECT_EQ(teliko_folder_url, "D:\\Fast [x] $env(HOME)");
  window->set_input_text("arxiko_folder", "");
  // An emptied input stores an empty string, not the previous path.
  ASSERT_TRUE(run_pass(*window, 0));
  EXPECT_EQ(arxiko_folder_url, "");
}

TEST_F(MainWindowTest, ExitEndsTheLoop) {
  auto window = build_main_window(false, false, false);
  // Presetting the global shows whether the Exit pass reached the point where paths are read.
  arxiko_folder_url = "kept";
  window->set_input_text("arxiko_folder", "typed");
  window->invoke("exitProgram");
  EXPECT_FALSE(run_pass(*window, 0));
  EXPECT_EQ(arxiko_folder_url, "kept");  // the pass ends before the paths are read
}

TEST_F(MainWindowTest, CloseBoxEndsTheLoopOnlyWhileExitIsEnabled) {
  auto window = build_main_window(false, false, false);
  window->find_element("exitProgram").update({.disabled = true});
  window->request_close();
  // With Exit disabled, the close request is ignored and the window stays open.
  EXPECT_TRUE(run_pass(*window, 0));  // an operation runs: ignored
  EXPECT_TRUE(window->is_open());
  // A following pass still returns true, so the ignored request does not end the loop later.
  EXPECT_TRUE(run_pass(*window, 0));

  window->find_element("exitProgram").update({.disabled = false});
  teliko_folder_url = "kept";
  window->set_input_text("teliko_folder", "typed");
  window->request_close();
  // With Exit enabled, closing ends the loop before the typed path is stored.
  EXPECT_FALSE(run_pass(*window, 0));
  EXPECT_EQ(teliko_folder_url, "kept");
}

TEST_F(MainWindowTest, LoopRunsUntilExitIsPressed) {
  auto window = build_main_window(true, true, true);
  Window* w = window.get();
  // Timers fire during the reads: the box is ticked at 150 ms and Exit is pressed at 400 ms,
  // against the default 100 ms timeout.
  window->after(150, [w] { w->invoke("only_dirlane"); });
  window->after(400, [w] { w->invoke("exitProgram"); });
  int passes = 0;
  while (run_pass(*window)) ++passes;
  // About ten passes a second while idle, and the toggle took effect.
  EXPECT_GE(passes, 3);
  // The tick was applied in a pass before Exit ended the loop.
  EXPECT_EQ(text_of(*window, "-SourceFolder-"), "Select Game Folder. [From]:");
  window->close();
  EXPECT_FALSE(window->is_open());
}

}  // namespace
}  // namespace dirlane
