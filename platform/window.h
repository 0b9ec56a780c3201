#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dirlane::platform {

// The window layer: windows described as rows of elements, over Tk.
// Everything here runs on one thread, the one that called
// window_layer_load; user text is never evaluated as Tcl code.

enum class ElementKind {
  kText,          // a label
  kInput,         // a one-line input box
  kFolderBrowse,  // a button that writes a chosen folder into the input to its left
  kCheckBox,      // raises its key on every toggle
  kProgressBar,   // horizontal themed bar
  kButton,        // raises its key when pressed
  kFrame,         // a titled frame holding rows of its own
};

// Characters by lines; -1 leaves the toolkit's natural size. For a
// progress bar: its length in character widths of the default font by its
// thickness in pixels.
struct Size {
  int width = -1;
  int height = -1;
};

// An empty family means the default font.
struct Font {
  std::string family{};
  int size = 0;
};

struct Element;
using Row = std::vector<Element>;

struct Element {
  ElementKind kind = ElementKind::kText;
  std::string text{};  // label, button and check box text; frame title
  std::string key{};   // empty: no events, cannot be found
  Size size{};
  Font font{};
  std::string text_color{};        // empty: the theme's
  std::string background_color{};  // empty: the theme's; a progress bar's trough
  std::string tooltip{};
  bool visible = true;
  bool disabled = false;
  bool checked = false;     // check box at start
  double bar_max = 100;     // progress bar
  std::string bar_color{};  // progress bar
  int border_width = -1;    // progress bar; -1: the style's
  std::vector<Row> rows{};  // frame
  // A text label: the texts it may be given later. Its least width fits
  // the widest of them, so a change of text moves nothing beside it.
  std::vector<std::string> room_for{};
};

struct WindowOptions {
  std::string title{};
  bool keep_on_top = false;
  bool drag_anywhere = false;
  // No title bar and no border. Under an X11 window manager the window
  // stays managed (focus, stacking, taskbar) through the decoration hints;
  // on Windows it is an override-redirect window.
  bool no_titlebar = false;
  std::string icon_png_base64{};  // empty: no icon
  bool resizable = false;
};

// The key of the event a read returns when its time-out passed.
inline constexpr std::string_view kTimeoutKey = "__TIMEOUT__";

// An element's key, kTimeoutKey, or the null event (`closed`): the user
// asked to close the window, or it is gone.
struct Event {
  std::string key{};
  bool closed = false;
};

// Input boxes: their text; check boxes: true when ticked; folder-browse
// buttons: the folder last chosen with them ("" before).
using Value = std::variant<std::string, bool>;
using Values = std::map<std::string, Value, std::less<>>;

struct ReadResult {
  Event event;
  Values values;  // empty for the null event
};

// The text held for `key`; "" when it holds no text or is missing.
std::string text_value(const Values& values, std::string_view key);
// True only when `key` holds the flag true.
bool is_true(const Values& values, std::string_view key);

// A setting that is not given stays as it was.
struct ElementUpdate {
  std::optional<std::string> text{};
  std::optional<std::string> text_color{};
  std::optional<bool> disabled{};
  std::optional<bool> visible{};
  std::optional<std::pair<std::string, std::string>> button_color{};  // text, background
};

// What Tk reports for an element, read from the live widget (tests).
struct ElementState {
  std::string key{};
  std::string widget_class{};  // "Label", "Entry", "Button", "Checkbutton", "TProgressbar", "Labelframe"
  std::string text{};          // label/button text or the input's text
  std::string text_color{};
  std::string background_color{};
  std::string active_color{};  // a button's text and background while pointed at
  std::string active_background{};
  std::string font{};  // the -font option as configured
  std::string cursor{};
  std::string tooltip{};
  std::string state{};  // the -state option, or ttk state words
  int width = 0;        // -width / -height as configured; a bar's -length in pixels
  int height = 0;
  int min_width = 0;    // a text's least width in characters (its -width is 0: it grows with its text)
  int shown_x = 0;      // pixels from the screen's left edge
  int shown_y = 0;      // pixels from the screen's top edge
  int shown_width = 0;  // pixels on the screen
  int shown_height = 0;
  int wanted_width = 0;  // pixels the element asks for to show whole
  int wanted_height = 0;
  int text_width = 0;   // pixels its text takes in its font
  bool disabled = false;
  bool visible = false;  // managed by the geometry manager
  bool checked = false;
  double bar_value = 0;
  double bar_max = 0;
  // A progress bar's style as ttk resolves it.
  std::string bar_color{};
  std::string trough_color{};
  std::string bar_border_width{};
  std::string bar_thickness{};
};

struct WindowState {
  std::string title{};
  bool mapped = false;
  bool no_titlebar = false;
  bool keep_on_top = false;
  bool resizable_width = true;
  bool resizable_height = true;
  bool drag_bound = false;
  int icon_width = 0;  // 0: no icon photo
  int icon_height = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int screen_width = 0, screen_height = 0;
};

class Window;

// An element found by its key; valid while its window is open.
class WindowElement {
 public:
  void update(const ElementUpdate& update);
  // Sets a progress bar's value and maximum together and redraws at once.
  void update_bar(double count, double max);
  void set_cursor(std::string_view cursor);
  // The disabled state the program last gave the element. Tk's own button
  // code may show a disabled button active for a moment; the element stays
  // disabled all the same and raises no event.
  bool disabled() const;

 private:
  friend class Window;
  WindowElement(Window* window, size_t index) : window_(window), index_(index) {}
  Window* window_;
  size_t index_;
};

// Loads Tcl and Tk once per process (later calls do nothing): a hidden main
// window, UTF-8 as Tcl's system encoding. Throws std::runtime_error when Tk
// cannot start, e.g. without a display.
void window_layer_load(const std::string& executable_path);

// Theme for windows created afterwards. "SystemDefault": native colours,
// buttons without colours of their own white on "#082567". Throws
// std::invalid_argument for any other name.
void set_theme(std::string_view name);

class Window {
 public:
  // Builds the whole window at once, centred on the screen, and shows it.
  // Several windows may be created and closed one after the other.
  // Throws std::runtime_error when Tk rejects the description.
  Window(const WindowOptions& options, const std::vector<Row>& rows);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Returns the next event: one already queued at once, otherwise the first
  // that arrives within `timeout_ms`, else kTimeoutKey. While a folder
  // chooser is open it does not return.
  ReadResult read(int timeout_ms);

  // Throws std::invalid_argument when no element has `key`.
  WindowElement find_element(std::string_view key);

  // Destroys the window; later reads give the null event.
  void close();
  bool is_open() const;

  // ---- test hooks: drive and query the real widgets in-process ----
  // `$w invoke` on a button or check box (a disabled one does nothing).
  void invoke(std::string_view key);
  // Sets an input box's text as typing would.
  void set_input_text(std::string_view key, std::string_view text);
  // Runs the window's WM_DELETE_WINDOW protocol handler.
  void request_close();
  ElementState element_state(std::string_view key);
  // Every element, keyed or not, in the order of the rows.
  std::vector<ElementState> all_element_states();
  WindowState window_state();
  // Answers the next folder chooser once it is shown: types `folder` into
  // it and presses OK, or presses Cancel when `folder` is empty.
  void answer_folder_chooser(std::optional<std::string> folder);
  // Generates a pointer press at the element, a motion by (dx, dy) and a
  // release, with root coordinates as a real drag would give them.
  void drag(std::string_view key, int dx, int dy);
  // Generates <Enter> on the element, as the pointer would.
  void pointer_enter(std::string_view key);
  // The text of the tooltip shown now, if one is shown.
  std::optional<std::string> shown_tooltip();
  // Runs what Tk left for idle time (redraws, geometry); true when there
  // was anything.
  bool run_idle_work();
  // Runs `action` from the event loop after `ms` milliseconds, e.g. while
  // a read waits; dropped when the window closes first. An exception it
  // throws is written to standard error, never into Tcl.
  void after(int ms, std::function<void()> action);

  struct Impl;

 private:
  friend class WindowElement;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dirlane::platform
