/*
 * Tests the window layer against a real window, using the same sample layout in every test. Each
 * test drives the layout through the window's own calls: it sets input text, invokes elements,
 * moves the pointer, drags or posts timers. It then checks two things: the events and values that
 * read() returns, and the widget settings that element_state() and window_state() report. read(ms)
 * runs the event loop for at most that long and hands back one queued event, or kTimeoutKey when
 * none came.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/program_paths.h"
#include "platform/window.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace dirlane::platform {
namespace {

using Kind = ElementKind;

// SetUp runs before every test, so each test starts from a loaded layer and the same theme.
class WindowLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer is loaded with the running executable's path before any Window is built.
    window_layer_load(executable_path().string());
    // The theme fixes the colours that ThemeAndOwnColours expects, white on "#082567"; other theme
    // names throw.
    set_theme("SystemDefault");
  }

  // A small window with one element of each kind.
  std::unique_ptr<Window> open_sample(WindowOptions options = {.title = "Sample"}) {
    // There are three rows. The first holds a label, an input and a folder button. The second
    // holds a checkbox whose tooltip contains brackets and a $ reference, plus three buttons: one
    // plain, one with its own colours, and one hidden and disabled. The third holds a frame whose
    // rows nest a progress bar and a second input, "inner".
    std::vector<Row> rows = {
        {{.kind = Kind::kText, .text = "Label:", .key = "label", .size = {12, 1}},
         {.kind = Kind::kInput, .key = "input", .size = {30, 1}},
         {.kind = Kind::kFolderBrowse, .text = "Browse", .key = "browse"}},
        {{.kind = Kind::kCheckBox, .key = "box", .tooltip = "tip [exec touch /tmp/never] $env(HOME)"},
         {.kind = Kind::kButton, .text = "Go", .key = "go"},
         {.kind = Kind::kButton,
          .text = "Own",
          .key = "own",
          .text_color = "black",
          .background_color = "#ffcc00"},
         {.kind = Kind::kButton, .text = "Hidden", .key = "hidden", .visible = false, .disabled = true}},
        {{.kind = Kind::kFrame,
          .text = "Frame",
          .rows = {{{.kind = Kind::kProgressBar,
                     .key = "bar",
                     .size = {10, 20},
                     .background_color = "#fff",
                     .bar_color = "#4ca5ff",
                     .border_width = 1},
                    {.kind = Kind::kInput, .key = "inner"}}}}},
    };
    // Every call builds a fresh window; the options default to a title only.
    return std::make_unique<Window>(options, rows);
  }
};

TEST_F(WindowLayerTest, UserTextStaysPlainText) {
  testing::ScopedTempDir dir;
  const fs::path marker = dir.path() / "x";
  // The texts hold command brackets, a variable reference, braces with separators, a
  // backslash-quote with unbalanced braces, and non-ASCII letters. Each must come back unchanged
  // from every kind of element below.
  const std::string texts[] = {
      "[exec touch " + marker.string() + "]",
      "$env(HOME)",
      "} ; exec touch " + marker.string() + " ; set q {",
      "\\\" [list a b] {unbalanced",
      "café ΔΙΡ 日本",
  };
  auto window = open_sample();
  for (const std::string& text : texts) {
    window->set_input_text("input", text);
    ReadResult r = window->read(0);
    EXPECT_EQ(text_value(r.values, "input"), text);
    EXPECT_EQ(window->element_state("input").text, text);

    // The same text also goes through update() to a label, to a button whose colour changes at the
    // same time, and to the nested input.
    window->find_element("label").update({.text = text});
    EXPECT_EQ(window->element_state("label").text, text);
    window->find_element("go").update({.text = text, .text_color = "red"});
    EXPECT_EQ(window->element_state("go").text, text);
    window->find_element("inner").update({.text = text});
    EXPECT_EQ(text_value(window->read(0).values, "inner"), text);
  }
  // A tooltip with brackets is shown as written, not evaluated.
  window->pointer_enter("box");
  // The tooltip is only checked after the event loop has run for 700 ms following the pointer's
  // entry.
  window->read(700);
  ASSERT_TRUE(window->shown_tooltip().has_value());
  EXPECT_EQ(*window->shown_tooltip(), "tip [exec touch /tmp/never] $env(HOME)");
  // The marker file is still absent, so none of the texts or the tooltip was run as a command.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists("/tmp/never"));
}

TEST_F(WindowLayerTest, EventsAreQueuedKeysOrTimeout) {
  auto window = open_sample();
  // Nothing is queued, so read(50) ends with kTimeoutKey but still carries the current values.
  ReadResult r = window->read(50);
  EXPECT_EQ(r.event.key, kTimeoutKey);
  EXPECT_FALSE(r.event.closed);
  EXPECT_EQ(text_value(r.values, "input"), "");
  EXPECT_FALSE(is_true(r.values, "box"));
  EXPECT_EQ(text_value(r.values, "browse"), "");
  // Buttons and labels have no entry in values; the input, checkbox and folder button do.
  EXPECT_EQ(r.values.count("go"), 0u);
  EXPECT_EQ(r.values.count("label"), 0u);

  // Two invocations queue two events, and each read returns one of them in order. Values reflect
  // the moment of reading, so the first read already shows the box checked although the box's own
  // event comes second.
  window->invoke("go");
  window->invoke("box");
  r = window->read(1000);
  EXPECT_EQ(r.event.key, "go");
  EXPECT_TRUE(is_true(r.values, "box"));
  r = window->read(1000);
  EXPECT_EQ(r.event.key, "box");
  // A second invocation toggles the checkbox back to unchecked.
  window->invoke("box");
  r = window->read(1000);
  EXPECT_EQ(r.event.key, "box");
  EXPECT_FALSE(is_true(r.values, "box"));
  // The queue is empty again.
  EXPECT_EQ(window->read(0).event.key, kTimeoutKey);
}

TEST_F(WindowLayerTest, DisabledElementRaisesNoEvent) {
  auto window = open_sample();
  // A disabled element ignores invoke: nothing is queued and the checkbox stays unchecked.
  window->find_element("go").update({.disabled = true});
  window->find_element("box").update({.disabled = true});
  EXPECT_TRUE(window->find_element("go").disabled());
  window->invoke("go");
  window->invoke("box");
  EXPECT_EQ(window->read(50).event.key, kTimeoutKey);
  EXPECT_FALSE(window->element_state("box").checked);

  window->find_element("go").update({.disabled = false});
  EXPECT_FALSE(window->find_element("go").disabled());
  window->invoke("go");
  EXPECT_EQ(window->read(50).event.key, "go");
}

TEST_F(WindowLayerTest, DisabledInputIsReadOnlyWithItsText) {
  auto window = open_sample();
  window->set_input_text("input", "/games/Foo");
  window->find_element("input").update({.disabled = true});
  ElementState s = window->element_state("input");
  // A disabled input reports the state "readonly", keeps its text, and returns to "normal" once
  // enabled.
  EXPECT_EQ(s.state, "readonly");
  EXPECT_TRUE(s.disabled);
  EXPECT_EQ(s.text, "/games/Foo");
  window->find_element("input").update({.disabled = false});
  EXPECT_EQ(window->element_state("input").state, "normal");
}

TEST_F(WindowLayerTest, ThemeAndOwnColours) {
  auto window = open_sample();
  // Buttons without colours of their own, the folder button included, take the theme's colours for
  // both the normal and the active state.
  for (const char* key : {"go", "browse"}) {
    ElementState s = window->element_state(key);
    EXPECT_EQ(s.text_color, "white") << key;
    EXPECT_EQ(s.background_color, "#082567") << key;
    EXPECT_EQ(s.active_color, "white") << key;
    EXPECT_EQ(s.active_background, "#082567") << key;
  }
  ElementState own = window->element_state("own");
  EXPECT_EQ(own.text_color, "black");
  EXPECT_EQ(own.background_color, "#ffcc00");

  // button_color is the pair (text colour, background); the update leaves unnamed settings such as
  // the text as they were.
  window->find_element("own").update(
      {.button_color = std::pair<std::string, std::string>("blue", "#d6dbe3")});
  own = window->element_state("own");
  EXPECT_EQ(own.text_color, "blue");
  EXPECT_EQ(own.background_color, "#d6dbe3");
  EXPECT_EQ(own.text, "Own");  // a setting not named stays
}

TEST_F(WindowLayerTest, HiddenElementKeepsItsPlace) {
  auto window = open_sample();
  ElementState s = window->element_state("hidden");
  EXPECT_FALSE(s.visible);
  EXPECT_TRUE(s.disabled);
  window->find_element("hidden").update({.disabled = false, .visible = true});
  s = window->element_state("hidden");
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.disabled);
  // Hiding the element again leaves it enabled: visible and disabled change independently.
  window->find_element("hidden").update({.visible = false});
  EXPECT_FALSE(window->element_state("hidden").visible);
  EXPECT_FALSE(window->element_state("hidden").disabled);
}

TEST_F(WindowLayerTest, ProgressBarStyleAndCount) {
  auto window = open_sample();
  ElementState s = window->element_state("bar");
  // The size {10, 20} gives a thickness of 20 and a width above 10 × 4 = 40.
  EXPECT_EQ(s.widget_class, "TProgressbar");
  EXPECT_EQ(s.bar_color, "#4ca5ff");
  EXPECT_EQ(s.trough_color, "#fff");
  // The border width and thickness come back as strings.
  EXPECT_EQ(s.bar_border_width, "1");
  EXPECT_EQ(s.bar_thickness, "20");
  EXPECT_EQ(s.bar_value, 0);
  // A new bar stands at 0 of a maximum of 100.
  EXPECT_EQ(s.bar_max, 100);
  EXPECT_GT(s.width, 10 * 4);

  window->find_element("bar").update_bar(42.5, 100);
  EXPECT_DOUBLE_EQ(window->element_state("bar").bar_value, 42.5);
  // Values above the maximum pass unchanged.
  window->find_element("bar").update_bar(103.7, 100);
  EXPECT_DOUBLE_EQ(window->element_state("bar").bar_value, 103.7);
  // update_bar on an element that is not a progress bar throws.
  EXPECT_THROW(window->find_element("go").update_bar(1, 100), std::invalid_argument);
}

TEST_F(WindowLayerTest, FindElementUnknownKeyThrows) {
  auto window = open_sample();
  // Both an unknown key and an empty key throw.
  EXPECT_THROW(window->find_element("-nothing-"), std::invalid_argument);
  EXPECT_THROW(window->find_element(""), std::invalid_argument);
}

TEST_F(WindowLayerTest, CursorIsSet) {
  auto window = open_sample();
  window->find_element("go").set_cursor("hand2");
  EXPECT_EQ(window->element_state("go").cursor, "hand2");
  // An element that was never given a cursor reports an empty one.
  EXPECT_EQ(window->element_state("own").cursor, "");
}

TEST_F(WindowLayerTest, FolderBrowseWritesTheInputToItsLeft) {
#ifdef _WIN32
  GTEST_SKIP() << "the chooser is the system's own dialog there, which Tcl cannot answer";
#endif
  testing::ScopedTempDir dir;
  // The folder name holds a blank, brackets and a $, so the path must be written into the input
  // unchanged.
  const fs::path folder = dir.path() / "Ga mes [x] $y";
  fs::create_directory(folder);
  auto window = open_sample();
  window->set_input_text("input", "before");

  // The answer is set before invoke. nullopt answers like a cancel: the input keeps "before" and
  // the browse value stays empty.
  window->answer_folder_chooser(std::nullopt);
  window->invoke("browse");  // returns once the chooser was answered
  ReadResult r = window->read(0);
  // The folder button never queues an event of its own.
  EXPECT_EQ(r.event.key, kTimeoutKey);  // no event of its own
  EXPECT_EQ(text_value(r.values, "input"), "before");
  EXPECT_EQ(text_value(r.values, "browse"), "");

  // The chosen path fills the input to the folder button's left and the button's own value;
  // "inner", in another row, is untouched.
  window->answer_folder_chooser(folder.string());
  window->invoke("browse");
  r = window->read(0);
  EXPECT_EQ(r.event.key, kTimeoutKey);
  EXPECT_EQ(text_value(r.values, "input"), folder.string());
  EXPECT_EQ(text_value(r.values, "browse"), folder.string());
  EXPECT_EQ(text_value(r.values, "inner"), "");
}

TEST_F(WindowLayerTest, CloseRequestGivesTheNullEvent) {
  auto window = open_sample();
  window->invoke("go");
  // The close request queues behind "go", so "go" is read first; the closed event then comes with
  // empty values.
  window->request_close();
  EXPECT_EQ(window->read(0).event.key, "go");
  ReadResult r = window->read(0);
  EXPECT_TRUE(r.event.closed);
  EXPECT_TRUE(r.values.empty());
  // The request alone does not destroy the window.
  EXPECT_TRUE(window->is_open());
  EXPECT_TRUE(window->window_state().mapped);
  // Only close() ends the window; every read after it reports closed.
  window->close();
  EXPECT_FALSE(window->is_open());
  EXPECT_TRUE(window->read(10).event.closed);
}

TEST_F(WindowLayerTest, WindowOptions) {
  struct Case {
    bool on_top, drag, no_titlebar;
  };
  // Three combinations of the flags are tried, each on a new window.
  for (const Case& c : {Case{true, true, true}, Case{false, false, false}, Case{true, false, false}}) {
    auto window = open_sample(
        {.title = "Dirlane", .keep_on_top = c.on_top, .drag_anywhere = c.drag, .no_titlebar = c.no_titlebar});
    WindowState s = window->window_state();
    EXPECT_EQ(s.title, "Dirlane");
    EXPECT_TRUE(s.mapped);
    EXPECT_EQ(s.keep_on_top, c.on_top);
    EXPECT_EQ(s.drag_bound, c.drag);
    EXPECT_EQ(s.no_titlebar, c.no_titlebar);
    // A window is never resizable and has no icon.
    EXPECT_FALSE(s.resizable_width);
    EXPECT_FALSE(s.resizable_height);
    EXPECT_EQ(s.icon_width, 0);
    // Without a title bar the window is centred on the screen within 2 pixels: a 1280-wide screen
    // and a 400-wide window give an x near 440.
    if (c.no_titlebar) {  // placed exactly where asked, no window manager decoration
      EXPECT_NEAR(s.x, (s.screen_width - s.width) / 2, 2);
      EXPECT_NEAR(s.y, (s.screen_height - s.height) / 2, 2);
    }
  }
}

TEST_F(WindowLayerTest, DragFromAnywhereMovesTheWindow) {
  auto window = open_sample({.title = "Drag", .drag_anywhere = true, .no_titlebar = true});
  WindowState before = window->window_state();
  // After the read lets the event loop run, the window has moved by exactly the drag offsets.
  window->drag("label", 40, 25);
  window->read(50);
  WindowState after = window->window_state();
  EXPECT_EQ(after.x - before.x, 40);
  EXPECT_EQ(after.y - before.y, 25);

  // Not from an input box: that press selects text.
  window->drag("input", 30, 30);
  window->read(50);
  EXPECT_EQ(window->window_state().x, after.x);
}

TEST_F(WindowLayerTest, SeveralWindowsInSequence) {
  // Three windows open and close one after another after a single load in SetUp.
  for (int i = 0; i < 3; ++i) {
    auto window = open_sample();
    window->set_input_text("input", "run " + std::to_string(i));
    // The timer fires 20 ms into the read, inside its 2000 ms wait, so that read returns "go"; the
    // captured window outlives the read.
    window->after(20, [&window] { window->invoke("go"); });
    ReadResult r = window->read(2000);
    EXPECT_EQ(r.event.key, "go");
    // Each window's values are its own: "run i" in the input and nothing in "inner".
    EXPECT_EQ(text_value(r.values, "input"), "run " + std::to_string(i));
    EXPECT_EQ(text_value(r.values, "inner"), "");
    window->close();
  }
}

TEST_F(WindowLayerTest, ThemeNamesOtherThanSystemDefaultAreRejected) {
  // Any theme name other than SystemDefault throws.
  EXPECT_THROW(set_theme("DarkBlue"), std::invalid_argument);
}

}  // namespace
}  // namespace dirlane::platform
