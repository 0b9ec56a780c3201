// The built program under window managers (openbox, xfwm4, metacity) on an
// X server of the test's own, driven from outside with real pointer and key
// events (xdotool): decorations, focus and typing, the folder chooser's
// stacking, keeping on top, drags, double presses, and Tk's send.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"
#include "tests/unprivileged_posix.h"

// Last: Xlib's macros (None, Bool, True...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::Child;
using testing::Clock;
using testing::ScopedTempDir;
using testing::tool_path;
using testing::WindowManager;
using testing::XServer;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

// Waits for `condition` with a generous deadline for a loaded machine.
bool eventually(const std::function<bool()>& condition, double seconds = 30) {
  auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!condition()) {
    if (Clock::now() > deadline) return condition();
    usleep(20000);
  }
  return true;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Settings {
  bool on_top, grab, no_gui;
};

const std::vector<Settings> kAllSettings = {{true, true, true},   {true, true, false},  {true, false, true},
                                            {true, false, false}, {false, true, true},  {false, true, false},
                                            {false, false, true}, {false, false, false}};

const WindowManager kWindowManagers[] = {WindowManager::kOpenbox, WindowManager::kXfwm4,
                                         WindowManager::kMetacity};

// The switches under one window manager.
struct WmSettings {
  WindowManager wm;
  Settings settings;
};

std::vector<WmSettings> under_every_window_manager(const std::vector<Settings>& settings) {
  std::vector<WmSettings> cases;
  for (WindowManager wm : kWindowManagers)
    for (const Settings& s : settings) cases.push_back({wm, s});
  return cases;
}

std::string wm_settings_name(const ::testing::TestParamInfo<WmSettings>& info) {
  const Settings& s = info.param.settings;
  return std::string(testing::window_manager_name(info.param.wm)) + "_" + (s.on_top ? "OnTop" : "NotOnTop") +
         (s.grab ? "Drag" : "NoDrag") + (s.no_gui ? "NoTitleBar" : "TitleBar");
}

class WindowManagerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // Starts the program beside `settings` (none: no settings file, all three
  // switches on) on a private X server with `wm`, and finds its window and
  // elements; `as_nobody` runs it as user nobody.
  void start(std::optional<Settings> settings, WindowManager wm = WindowManager::kOpenbox,
             bool as_nobody = false) {
    if (!server_) {
      ASSERT_NO_FATAL_FAILURE(start_server(wm));
    }
    fs::path program = dir_.path() / "program" / "dirlane";
    fs::create_directories(program.parent_path());
    fs::copy_file(DIRLANE_PROGRAM, program);
    fs::create_directories(dir_.path() / "elsewhere");
    if (settings) {
      auto flag = [](bool on) { return on ? "1" : ""; };
      testing::write_file(program.parent_path() / "Settings-Console.ini",
                          std::string("[WindowBehavior]\nonTop = ") + flag(settings->on_top) +
                              "\nGrabEveryWhere = " + flag(settings->grab) +
                              "\nNoGuiWindow = " + flag(settings->no_gui) + "\n");
    }
    std::vector<std::string> unset = server_->unset_env();
    unset.push_back("TCL_LIBRARY");
    unset.push_back("TK_LIBRARY");
    std::vector<std::string> argv{program.string()};
    if (as_nobody) {
      // Permission bits hold for another user, not for root.
      fs::permissions(dir_.path(), fs::perms(0755));
      argv.insert(argv.begin(), {tool_path("setpriv"), "--reuid=" + std::to_string(testing::kNobody),
                                 "--regid=" + std::to_string(testing::kNobody), "--clear-groups", "--"});
    }
    program_ = std::make_unique<Child>(argv, dir_.path() / "elsewhere", unset, server_->env());
    ASSERT_TRUE(program_->wait_for_output("HAPPY GAMING, ALWAYS!", 60)) << program_->out() << program_->err();
    window_ = std::stoul(xdotool({"search", "--sync", "--onlyvisible", "--name", "^Dirlane$"}));
    ASSERT_TRUE(eventually([&] { return is_viewable(outer(window_)); }));
    find_elements();
  }

  void start_server(WindowManager wm) {
    server_ = std::make_unique<XServer>(wm);
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    // Windows come and go while the tests look (tooltips, the chooser):
    // a query about one that is gone answers nothing instead of ending
    // the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }

  std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{tool_path("xdotool")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_tool(argv, 60, server_->unset_env(), server_->env());
  }
  void key(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) xdotool({"key", k});
  }
  void type(const std::string& text) { xdotool({"type", "--delay", "15", text}); }
  void move_to(int x, int y) { xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}); }
  void click(const Rect& r) {
    move_to(r.cx(), r.cy());
    xdotool({"click", "1"});
  }
  // Press, move by (dx, dy) in steps, release: a drag as a hand makes it.
  void drag(int x, int y, int dx, int dy) {
    move_to(x, y);
    xdotool({"mousedown", "1"});
    for (int step = 1; step <= 4; ++step) move_to(x + dx * step / 4, y + dy * step / 4);
    xdotool({"mouseup", "1"});
  }

  // The window holding `w` directly below the root: the window manager's
  // frame, or the window itself without one.
  unsigned long outer(unsigned long w) {
    while (w) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == root || !parent) return w;
      w = parent;
    }
    return 0;
  }
  bool is_viewable(unsigned long w) {
    XWindowAttributes a;
    return w && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }
  // The children of the root that show, bottom to top: viewable, drawn and
  // on the screen (not a window manager's input-only edges or its helpers
  // far off the screen).
  std::vector<unsigned long> stacking() {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::vector<unsigned long> order;
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n);
    const int screen_w = DisplayWidth(display_, DefaultScreen(display_));
    const int screen_h = DisplayHeight(display_, DefaultScreen(display_));
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable &&
          a.c_class == InputOutput && a.x + a.width > 0 && a.y + a.height > 0 && a.x < screen_w &&
          a.y < screen_h)
        order.push_back(children[i]);
    }
    if (children) XFree(children);
    return order;
  }
  // True when both show and `upper` is stacked above `lower`.
  bool above(unsigned long upper, unsigned long lower) {
    std::vector<unsigned long> order = stacking();
    auto u = std::find(order.begin(), order.end(), outer(upper));
    auto l = std::find(order.begin(), order.end(), outer(lower));
    return u != order.end() && l != order.end() && u > l;
  }
  Rect rect(unsigned long w) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }
  bool has_focus(unsigned long w) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus > 1 && outer(focus) == outer(w);
  }
  unsigned long transient_for(unsigned long w) {
    ::Window parent = 0;
    return XGetTransientForHint(display_, w, &parent) ? parent : 0;
  }

  // The viewable windows without children inside `w`: Tk's widgets, with
  // the window that holds them (a row of the layout).
  struct Leaf {
    Rect rect;
    unsigned long parent;
  };
  void leaves(unsigned long w, std::vector<Leaf>& out, unsigned long parent_of_w = 0) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return;
    if (n == 0 && is_viewable(w)) out.push_back({rect(w), parent_of_w});
    for (unsigned int i = 0; i < n; ++i) leaves(children[i], out, w);
    if (children) XFree(children);
  }
  size_t widget_count() {
    std::vector<Leaf> all;
    leaves(window_, all);
    return all.size();
  }

  // The rows of three or more widgets, top to bottom, each left to right:
  // source row, destination row, progress row, output row.
  std::vector<std::vector<Rect>> rows() {
    std::vector<Leaf> all;
    leaves(window_, all);
    std::vector<std::vector<Rect>> rows;
    std::vector<unsigned long> parents;
    for (const Leaf& l : all) {
      auto it = std::find(parents.begin(), parents.end(), l.parent);
      if (it == parents.end()) {
        parents.push_back(l.parent);
        rows.push_back({l.rect});
      } else {
        rows[it - parents.begin()].push_back(l.rect);
      }
    }
    std::erase_if(rows, [](const std::vector<Rect>& r) { return r.size() < 3; });
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0].y < b[0].y; });
    for (auto& r : rows)
      std::sort(r.begin(), r.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
    return rows;
  }

  // Finds the elements by the layout: in the two folder rows the input box
  // is the widest widget and Browse the last, the check box comes right
  // before the destination box; "Create Dirlane" ends the progress row,
  // Exit the output row. Kept relative to the window, which drags move.
  void find_elements() {
    std::vector<std::vector<Rect>> r = rows();
    ASSERT_EQ(r.size(), 4u);
    ASSERT_EQ(r[0].size(), 3u);
    ASSERT_EQ(r[1].size(), 4u);
    Rect origin = rect(window_);
    auto relative = [&](Rect x) {
      x.x -= origin.x;
      x.y -= origin.y;
      return x;
    };
    source_label_ = relative(r[0][0]);
    source_ = relative(r[0][1]);
    first_browse_ = relative(r[0][2]);
    check_box_ = relative(r[1][1]);
    destination_ = relative(r[1][2]);
    second_browse_ = relative(r[1][3]);
    create_ = relative(r[2].back());
    exit_ = relative(r[3].back());
  }
  // An element's place on the screen now.
  Rect at(const Rect& relative) {
    Rect origin = rect(window_), r = relative;
    r.x += origin.x;
    r.y += origin.y;
    return r;
  }

  // Waits for the report of a link-only operation naming both paths as the
  // boxes held them, and for the window to offer the reset bar.
  void expect_link_only_operation(const std::string& source, const std::string& link, size_t widgets_before) {
    EXPECT_TRUE(
        program_->wait_for_output("Creating a Dirlane For this Folder : \x1b[0m\x1b[96m" + source, 60))
        << program_->out();
    EXPECT_TRUE(program_->wait_for_output("And the Dirlane will be: \x1b[0m\x1b[96m" + link, 60))
        << program_->out();
    EXPECT_TRUE(program_->wait_for_output("FINISHED", 60));
    EXPECT_TRUE(eventually([&] { return widget_count() > widgets_before; }));
  }

  // Ticks link only and presses Create from the destination box.
  void create_link_only_from_destination(const std::string& source, const std::string& link) {
    size_t widgets = widget_count();
    key({"shift+Tab", "space", "Tab", "Tab", "Tab", "space"});
    expect_link_only_operation(source, link, widgets);
  }

  // Exit moves right when the result text grows.
  Rect find_exit() { return rows().at(3).back(); }

  void exit_with_the_exit_button() {
    click(find_exit());
    EXPECT_EQ(program_->wait_exit(60), 0) << program_->err();
    EXPECT_TRUE(program_->out().ends_with("Program closed.\n")) << program_->out();
  }

  ScopedTempDir dir_;
  std::unique_ptr<XServer> server_;
  Display* display_ = nullptr;
  std::unique_ptr<Child> program_;
  unsigned long window_ = 0;
  Rect source_label_, source_, destination_, first_browse_, second_browse_, check_box_, create_, exit_;
};

class EverySettingTest : public WindowManagerTest, public ::testing::WithParamInterface<WmSettings> {
 protected:
  // Under the case's window manager; all three switches on is the case
  // without a settings file.
  void start_case() {
    const Settings& s = GetParam().settings;
    start(s.on_top && s.grab && s.no_gui ? std::nullopt : std::optional(s), GetParam().wm);
  }
};

// A click into an input box gives the window the keyboard: typing, selecting,
// copying and pasting reach both boxes, and Tab walks the elements.
TEST_P(EverySettingTest, ClickIntoABoxAndType) {
  fs::create_directories(dir_.path() / "games" / "Foo");
  fs::create_directories(dir_.path() / "games" / "Foo2");
  ASSERT_NO_FATAL_FAILURE(start_case());
  EXPECT_TRUE(eventually([&] { return has_focus(window_); })) << "the program's start gives it the keyboard";

  // Another window takes the keyboard first, as a user's other program would.
  ::Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
  XMapWindow(display_, other);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return is_viewable(other); }));
  XSetInputFocus(display_, other, RevertToParent, CurrentTime);
  XSync(display_, False);
  ASSERT_FALSE(has_focus(window_));

  click(at(source_));
  ASSERT_TRUE(eventually([&] { return has_focus(window_); }));
  const std::string source = (dir_.path() / "games" / "Foo").string();
  type(source);
  // Select all, copy, and paste into the destination box, then type on.
  key({"ctrl+slash", "ctrl+c", "Tab", "Tab", "Tab"});
  key({"ctrl+v"});
  type("2");
  create_link_only_from_destination(source, source + "2/Foo");
  EXPECT_EQ(fs::read_symlink(dir_.path() / "games" / "Foo2" / "Foo"), source);
  exit_with_the_exit_button();
}

// Browse opens the chooser above the window, as a child of it; the chooser
// answers, and the window is stacked as before once it closes.
TEST_P(EverySettingTest, ChooserOpensAboveTheWindow) {
  fs::create_directories(dir_.path() / "games" / "Foo");
  fs::create_directories(dir_.path() / "fast");
  ASSERT_NO_FATAL_FAILURE(start_case());
  std::vector<unsigned long> before = stacking();

  click(at(first_browse_));
  unsigned long chooser =
      std::stoul(xdotool({"search", "--sync", "--onlyvisible", "--name", "^Choose Directory$"}));
  EXPECT_EQ(transient_for(chooser), window_);
  EXPECT_TRUE(eventually([&] { return above(chooser, window_); })) << "the chooser above the window";
  ASSERT_TRUE(eventually([&] { return has_focus(chooser); }));

  const std::string source = (dir_.path() / "games" / "Foo").string();
  key({"ctrl+slash"});
  type(source);
  // The chooser's OK may first enter the folder, then take it.
  for (int i = 0; i < 5 && is_viewable(outer(chooser)); ++i) {
    key({"Return"});
    eventually([&] { return !is_viewable(outer(chooser)); }, 5);
  }
  ASSERT_TRUE(eventually([&] { return !is_viewable(outer(chooser)); }));
  EXPECT_TRUE(eventually([&] { return stacking() == before; })) << "the window's former stacking";
  EXPECT_TRUE(eventually([&] { return has_focus(window_); }));

  click(at(destination_));
  const std::string destination = (dir_.path() / "fast").string();
  type(destination);
  create_link_only_from_destination(source, destination + "/Foo");
  exit_with_the_exit_button();
}

INSTANTIATE_TEST_SUITE_P(Desktops, EverySettingTest,
                         ::testing::ValuesIn(under_every_window_manager(kAllSettings)), wm_settings_name);

class DragTest : public EverySettingTest {};

// A press that moves is a drag: the window moves and nothing is invoked;
// in an input box it selects text instead; a press without movement
// clicks as before.
TEST_P(DragTest, ADragIsNeverAClick) {
  fs::create_directories(dir_.path() / "games" / "Foo");
  fs::create_directories(dir_.path() / "games" / "Foo2");
  ASSERT_NO_FATAL_FAILURE(start_case());

  struct Case {
    const char* name;
    const Rect* element;
  };
  for (const Case& c : {Case{"Exit", &exit_}, Case{"Create Dirlane", &create_},
                        Case{"check box", &check_box_}, Case{"Browse", &first_browse_}}) {
    // Back and forth: a window manager may keep a window on the screen.
    const int dx = c.element == &create_ || c.element == &first_browse_ ? -60 : 60;
    const int dy = dx * 2 / 3;
    Rect before = rect(outer(window_));
    Rect from = at(*c.element);
    drag(from.cx(), from.cy(), dx, dy);
    EXPECT_TRUE(eventually([&] {
      Rect now = rect(outer(window_));
      return std::abs(now.x - before.x - dx) <= 2 && std::abs(now.y - before.y - dy) <= 2;
    })) << c.name;
  }
  EXPECT_FALSE(program_->wait_exit(0)) << "Exit ended the program";

  // Typed text selected by dragging across the source box, copied and
  // pasted: the window stays where it is.
  const std::string source = (dir_.path() / "games" / "Foo").string();
  click(at(source_));
  type(source);
  Rect before = rect(outer(window_));
  Rect box = at(source_);
  drag(box.x + box.w - 3, box.cy(), -(box.w + 30), 0);
  key({"ctrl+c"});
  click(at(destination_));
  key({"ctrl+v"});
  type("2");

  // Clicks: the check box ticks (a drag across it above toggled nothing),
  // then Create runs the link-only operation once.
  size_t widgets = widget_count();
  click(at(check_box_));
  click(at(create_));
  expect_link_only_operation(source, source + "2/Foo", widgets);
  Rect after = rect(outer(window_));
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(count(program_->out(), "Creating a Dirlane"), 1u);
  EXPECT_EQ(count(program_->out(), "[ Warning ]"), 0u) << "a drag pressed Create";
  exit_with_the_exit_button();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DragTest,
                         ::testing::ValuesIn(under_every_window_manager({{true, true, true},
                                                                         {false, true, false}})),
                         wm_settings_name);

// Two Space presses within 100 ms, and a held key's repeat, run one
// operation; while it runs, neither the reset bar nor Create with a changed
// destination starts another.
TEST_F(WindowManagerTest, OnePressIsOneOperation) {
  const fs::path games = dir_.path() / "games";
  fs::create_directories(games / "Foo" / "data");
  for (int i = 0; i < 200; ++i)
    testing::write_file(games / "Foo" / "data" / std::to_string(i), std::string(4096, 'x'));
  fs::create_directories(dir_.path() / "fast");
  fs::create_directories(dir_.path() / "other");
  ASSERT_NO_FATAL_FAILURE(start(std::nullopt));

  click(at(source_));
  type((games / "Foo").string());
  key({"Tab", "Tab", "Tab"});
  type((dir_.path() / "fast").string());
  key({"Tab", "Tab"});  // Create
  xdotool({"key", "--delay", "30", "space", "space"});
  xdotool({"key", "--repeat", "5", "--repeat-delay", "20", "space"});
  // A changed destination and Create again, while the first press runs.
  click(at(destination_));
  key({"ctrl+slash"});
  type((dir_.path() / "other").string());
  click(at(create_));
  key({"space"});

  size_t widgets = widget_count();
  ASSERT_TRUE(program_->wait_for_output("FINISHED", 120)) << program_->out();
  EXPECT_TRUE(eventually([&] { return widget_count() > widgets; }));
  EXPECT_EQ(count(program_->out(), "Calculated Destination Folder Write Speed"), 1u) << program_->out();
  // A second run of the Create handler would show as a second probe, or as
  // a warning once the first move has taken the source away.
  EXPECT_EQ(program_->out().find("already exists"), std::string::npos);
  EXPECT_EQ(program_->out().find("[ Warning ]"), std::string::npos) << program_->out();
  EXPECT_TRUE(fs::exists(dir_.path() / "fast" / "Foo" / "data" / "199"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "other"));
  exit_with_the_exit_button();
}

size_t files_below(const fs::path& root) {
  size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    n += it->is_regular_file(ec);
  return n;
}

// The program killed with SIGKILL while it copies a game to another file
// system: the copy never took the new place's name, and the next press, in
// a program started anew, removes it and moves the game.
TEST_F(WindowManagerTest, KilledDuringTheCopyTheNextPressMovesTheGame) {
  ScopedTempDir shm(fs::path("/dev/shm"));
  const fs::path game = shm.path() / "Game";
  const fs::path fast = dir_.path() / "fast";
  fs::create_directories(fast);
  struct stat a {
  }, b{};
  if (::stat(shm.path().c_str(), &a) != 0 || ::stat(fast.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "/dev/shm and the temporary folder are one file system here";
  constexpr size_t kFiles = 400 * 25;
  for (int d = 0; d < 400; ++d) {
    const fs::path folder = game / "data" / ("pack" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < 25; ++f)
      testing::write_file(folder / ("f" + std::to_string(f)), std::string(16000, 'a' + f));
  }
  const fs::path partial = fast / ".Game.dirlane-partial";
  auto press = [&] {
    click(at(source_));
    type(game.string());
    key({"Tab", "Tab", "Tab"});
    type(fast.string());
    key({"Tab", "Tab", "space"});
  };

  ASSERT_NO_FATAL_FAILURE(start(std::nullopt));
  press();
  ASSERT_TRUE(eventually([&] { return files_below(partial) >= kFiles / 10; }, 120)) << program_->out();
  ::kill(program_->pid(), SIGKILL);
  ASSERT_TRUE(program_->wait_exit(30));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fast / "Game")));
  EXPECT_EQ(files_below(game), kFiles);

  // The same X server and window manager: a user starting the program again.
  fs::remove(dir_.path() / "program" / "dirlane");
  ASSERT_NO_FATAL_FAILURE(start(std::nullopt));
  const size_t widgets = widget_count();
  press();
  ASSERT_TRUE(program_->wait_for_output("FINISHED", 120)) << program_->out();
  EXPECT_TRUE(eventually([&] { return widget_count() > widgets; }));
  const std::string out = testing::strip_sgr(program_->out());
  EXPECT_NE(out.find("Removed the partial copy an interrupted move left: " + partial.string()),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Success, Dirlane Created!"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  EXPECT_EQ(files_below(fast / "Game"), kFiles);
  EXPECT_TRUE(fs::is_symlink(game));
  exit_with_the_exit_button();
}

// Another Tk client on the same display cannot run Tcl in the program,
// while it can reach an ordinary Tk program there.
TEST_F(WindowManagerTest, NoOtherClientReachesTheProgramThroughSend) {
  ASSERT_NO_FATAL_FAILURE(start(std::nullopt, WindowManager::kNone));
  testing::write_file(dir_.path() / "control.tcl", "tk appname dirlane_control\nwm withdraw .\n");
  Child control({tool_path("wish"), (dir_.path() / "control.tcl").string()}, dir_.path(),
                server_->unset_env(), server_->env());
  // Every other name on the display is tried, whatever name Tk gave the
  // program.
  testing::write_file(dir_.path() / "client.tcl",
                      "package require Tk\n"
                      "wm withdraw .\n"
                      "tk appname dirlane_client\n"
                      "while {[lsearch [winfo interps] dirlane_control] < 0} { after 20 }\n"
                      "puts \"control: [catch {send dirlane_control {expr {6 * 7}}} r] $r\"\n"
                      "foreach name [winfo interps] {\n"
                      "  if {$name in {dirlane_control dirlane_client}} continue\n"
                      "  puts \"other: [catch {send $name {set ::reached 1}} r] $name $r\"\n"
                      "}\n"
                      "exit\n");
  Child client({tool_path("tclsh"), (dir_.path() / "client.tcl").string()}, dir_.path(), server_->unset_env(),
               server_->env());
  ASSERT_EQ(client.wait_exit(60), 0) << client.err();
  EXPECT_NE(client.out().find("control: 0 42"), std::string::npos) << client.out();
  EXPECT_EQ(client.out().find("other: 0"), std::string::npos) << client.out();
  exit_with_the_exit_button();
}

// The root window's pixels, as a person would see them.
class Screenshot {
 public:
  explicit Screenshot(Display* display) {
    XWindowAttributes a{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &a);
    image_ = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(a.width),
                       static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  }
  ~Screenshot() {
    if (image_) XDestroyImage(image_);
  }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;

  // The share of the pixels in `r` that differ from `other`'s.
  double differing(const Screenshot& other, const Rect& r) const {
    if (!image_ || !other.image_) return 0;
    long all = 0, differ = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, image_->height); ++y)
      for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, image_->width); ++x, ++all)
        if (XGetPixel(image_, x, y) != XGetPixel(other.image_, x, y)) ++differ;
    return all ? static_cast<double>(differ) / static_cast<double>(all) : 0;
  }

 private:
  XImage* image_ = nullptr;
};

Rect intersection(const Rect& a, const Rect& b) {
  int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  int right = std::min(a.x + a.w, b.x + b.w), bottom = std::min(a.y + a.h, b.y + b.h);
  return {x, y, std::max(right - x, 0), std::max(bottom - y, 0)};
}

bool contains(const Rect& r, int x, int y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

// A window manager and a settings file: none (all three switches on), or
// one with the values given.
struct DesktopCase {
  WindowManager wm;
  std::optional<Settings> settings;
};

std::string desktop_case_name(const ::testing::TestParamInfo<DesktopCase>& info) {
  const std::optional<Settings>& s = info.param.settings;
  std::string name = testing::window_manager_name(info.param.wm);
  if (!s) return name + "_NoSettingsFile";
  if (!s->on_top && !s->grab && !s->no_gui) return name + "_AllEmpty";
  if (!s->no_gui) return name + "_NoGuiWindowEmpty";
  if (!s->on_top) return name + "_OnTopEmpty";
  return name + "_GrabEveryWhereEmpty";
}

std::vector<DesktopCase> desktop_cases() {
  const std::optional<Settings> settings[] = {std::nullopt, Settings{true, true, false},
                                              Settings{false, true, true}, Settings{true, false, true},
                                              Settings{false, false, false}};
  std::vector<DesktopCase> cases;
  for (WindowManager wm : {WindowManager::kOpenbox, WindowManager::kXfwm4, WindowManager::kMetacity})
    for (const std::optional<Settings>& s : settings) cases.push_back({wm, s});
  return cases;
}

class DesktopTest : public WindowManagerTest, public ::testing::WithParamInterface<DesktopCase> {
 protected:
  // _NET_FRAME_EXTENTS: left, right, top, bottom; empty when not set.
  std::vector<long> frame_extents(unsigned long w) {
    Atom property = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<long> extents;
    if (XGetWindowProperty(display_, w, property, 0, 4, False, AnyPropertyType, &type, &format, &items, &left,
                           &data) == Success &&
        data && format == 32 && items == 4)
      extents.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + 4);
    if (data) XFree(data);
    return extents;
  }

  // One use of a Browse button: the chooser opens visibly above the window
  // with the keyboard, gets `folder` typed (or Escape for none), and once it
  // is gone the keyboard is back in the window.
  void browse(const Rect& button, const std::optional<std::string>& folder) {
    Screenshot before(display_);
    click(at(button));
    unsigned long chooser =
        std::stoul(xdotool({"search", "--sync", "--onlyvisible", "--name", "^Choose Directory$"}));
    EXPECT_EQ(transient_for(chooser), window_);
    ASSERT_TRUE(eventually([&] { return is_viewable(outer(chooser)) && has_focus(chooser); }))
        << "the chooser has the keyboard";
    // Its pixels cover the window's where both lie: hidden under the window
    // the screen there would stay as it was.
    Rect area = intersection(rect(chooser), rect(window_));
    ASSERT_GT(area.w * area.h, 0);
    EXPECT_TRUE(eventually([&] { return Screenshot(display_).differing(before, area) > 0.5; }))
        << "the chooser shows above the window";
    if (folder) {
      key({"ctrl+slash"});
      type(*folder);
      // The chooser's OK may first enter the folder, then take it.
      for (int i = 0; i < 5 && is_viewable(outer(chooser)); ++i) {
        key({"Return"});
        eventually([&] { return !is_viewable(outer(chooser)); }, 5);
      }
    } else {
      key({"Escape"});
    }
    ASSERT_TRUE(eventually([&] { return !is_viewable(outer(chooser)); }));
    ASSERT_TRUE(eventually([&] { return has_focus(window_); })) << "the keyboard is back after the chooser";
  }

  // Types `text` at the end of an input box.
  void append_to(const Rect& box, const std::string& text) {
    click(at(box));
    key({"End"});
    type(text);
  }
};

// Every switch does what it says, and only that, under each window manager,
// with another client's window open: decorations, the keyboard after start
// and after the chooser, the chooser above the window, keeping on top, drags
// and Exit.
TEST_P(DesktopTest, TheWindowBehavesAsItsSwitchesSay) {
  const fs::path games = dir_.path() / "games", fast = dir_.path() / "fast";
  fs::create_directories(games / "Foo2");
  fs::create_directories(fast / "a");
  const Settings s = GetParam().settings.value_or(Settings{true, true, true});

  ASSERT_NO_FATAL_FAILURE(start_server(GetParam().wm));
  Child xterm({tool_path("xterm"), "-geometry", "80x24+300+150"}, dir_.path(), server_->unset_env(),
              server_->env());
  unsigned long other = std::stoul(xdotool({"search", "--sync", "--onlyvisible", "--class", "^XTerm$"}));
  ASSERT_TRUE(eventually([&] { return has_focus(other); }));
  ASSERT_NO_FATAL_FAILURE(start(GetParam().settings));

  // Decorations exactly when the title bar is on.
  if (s.no_gui) {
    EXPECT_TRUE(eventually([&] {
      std::vector<long> e = frame_extents(window_);
      Rect frame = rect(outer(window_)), client = rect(window_);
      return (e.empty() || e == std::vector<long>{0, 0, 0, 0}) && frame.w == client.w && frame.h == client.h;
    })) << "no title bar or border";
  } else {
    EXPECT_TRUE(eventually([&] {
      std::vector<long> e = frame_extents(window_);
      return e.size() == 4 && e[2] > 0 && rect(outer(window_)).h > rect(window_).h;
    })) << "a title bar";
  }

  // The start gives the program the keyboard; a click into a box and typing
  // fill it.
  EXPECT_TRUE(eventually([&] { return has_focus(window_); })) << "the program's start gives it the keyboard";
  append_to(source_, games.string());

  // Three uses of the Browse buttons; after each the keyboard is back.
  ASSERT_NO_FATAL_FAILURE(browse(first_browse_, std::nullopt));
  append_to(source_, "/Foo");
  ASSERT_NO_FATAL_FAILURE(browse(second_browse_, fast.string()));
  append_to(destination_, "/a");
  ASSERT_NO_FATAL_FAILURE(browse(first_browse_, std::nullopt));
  append_to(source_, "2");

  // A drag from a label moves the window only with drag from anywhere on.
  Rect before = rect(outer(window_));
  Rect label = at(source_label_);
  drag(label.x + 10, label.cy(), 60, 40);
  if (s.grab) {
    EXPECT_TRUE(eventually([&] {
      Rect now = rect(outer(window_));
      return std::abs(now.x - before.x - 60) <= 2 && std::abs(now.y - before.y - 40) <= 2;
    })) << "the drag moves the window";
    before = rect(outer(window_));
  }

  // Everything typed reached the boxes: the link-only operation names it.
  size_t widgets = widget_count();
  click(at(check_box_));
  click(at(create_));
  expect_link_only_operation((games / "Foo2").string(), (fast / "a" / "Foo2").string(), widgets);
  EXPECT_EQ(fs::read_symlink(fast / "a" / "Foo2"), games / "Foo2");
  if (!s.grab) {
    // The press and the moves came before the clicks that ran the operation.
    Rect now = rect(outer(window_));
    EXPECT_EQ(now.x, before.x) << "a drag without drag from anywhere";
    EXPECT_EQ(now.y, before.y);
  }

  // Another window activated later: below the window when kept on top,
  // above it otherwise, until a click on the window's visible part.
  xdotool({"windowactivate", "--sync", std::to_string(other)});
  ASSERT_TRUE(eventually([&] { return has_focus(other); }));
  if (s.on_top) {
    EXPECT_TRUE(eventually([&] { return above(window_, other); }))
        << "kept on top: the other window stays below";
  } else {
    ASSERT_TRUE(eventually([&] { return above(other, window_); }))
        << "not kept on top: the other window covers the program";
    Rect shown = rect(window_), covering = rect(outer(other));
    int x = shown.x + shown.w - 8, y = shown.y + shown.h - 8;
    ASSERT_FALSE(contains(covering, x, y));
    move_to(x, y);
    xdotool({"click", "1"});
    EXPECT_TRUE(eventually([&] { return above(window_, other); })) << "a click raises the program";
    EXPECT_TRUE(eventually([&] { return has_focus(window_); }));
  }

  exit_with_the_exit_button();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTest, ::testing::ValuesIn(desktop_cases()), desktop_case_name);

// As another user, on one file system: the user types the source and the
// destination and presses Create. Returns once the move has reported.
void chown_all(const fs::path& root) {
  ASSERT_EQ(::lchown(root.c_str(), testing::kNobody, testing::kNobody), 0);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), testing::kNobody, testing::kNobody), 0);
}

class MoveAsAnotherUserTest : public WindowManagerTest {
 protected:
  void move_game(const std::function<void(const fs::path& game)>& prepare, const std::string& until) {
    games_ = dir_.path() / "games";
    fast_ = dir_.path() / "fast";
    fs::create_directories(games_ / "Game" / "data");
    fs::create_directories(games_ / "Game" / "saves");
    fs::create_directories(dir_.path() / "shared");
    testing::write_file(games_ / "Game" / "game.exe", std::string(3000, 'g'));
    testing::write_file(games_ / "Game" / "saves" / "slot1", "progress");
    fs::create_directories(fast_);
    chown_all(games_);
    chown_all(fast_);
    prepare(games_ / "Game");
    before_ = testing::snapshot(games_ / "Game");
    ASSERT_NO_FATAL_FAILURE(start(std::nullopt, WindowManager::kOpenbox, true));
    click(at(source_));
    type((games_ / "Game").string());
    key({"Tab", "Tab", "Tab"});
    type(fast_.string());
    const size_t widgets = widget_count();
    key({"Tab", "Tab", "space"});
    ASSERT_TRUE(program_->wait_for_output(until, 120)) << program_->out() << program_->err();
    // The reset bar shows once the window has taken the outcome in.
    EXPECT_TRUE(eventually([&] { return widget_count() > widgets; }));
  }

  fs::path games_, fast_;
  std::map<std::string, testing::TreeEntry> before_;
};

// A folder inside that cannot be walked: its links are unknown, so the
// move is refused before the rename, and that is said truly.
TEST_F(MoveAsAnotherUserTest, AFolderThatCannotBeWalkedRefusesTheMoveWithNothingChanged) {
  move_game([](const fs::path& game) { fs::permissions(game / "saves", fs::perms::none); },
            "nothing was moved");
  const std::string out = testing::strip_sgr(program_->out());
  EXPECT_NE(out.find("I Changed Nothing !"), std::string::npos) << out;
  EXPECT_NE(out.find("the folder cannot be walked for its links"), std::string::npos) << out;
  EXPECT_NE(out.find((games_ / "Game" / "saves").string() + ": Permission denied"), std::string::npos) << out;
  EXPECT_EQ(out.find("Game Folder moved with Success!"), std::string::npos) << out;
  EXPECT_EQ(testing::snapshot(games_ / "Game"), before_);
  EXPECT_FALSE(fs::exists(fs::symlink_status(fast_ / "Game")));
  exit_with_the_exit_button();
  fs::permissions(games_ / "Game" / "saves", fs::perms(0755));
}

// A read-only folder holding a link that leads out of the game: the rename
// has moved the game, so the link that cannot be re-made is a warning, and
// the Dirlane is made at the old place.
TEST_F(MoveAsAnotherUserTest, ALinkThatCannotBeReMadeAfterTheRenameIsAWarning) {
  move_game(
      [&](const fs::path& game) {
        fs::create_directory_symlink("../../../shared", game / "data" / "shared");
        ASSERT_EQ(::lchown((game / "data" / "shared").c_str(), testing::kNobody, testing::kNobody), 0);
        fs::permissions(game / "data", fs::perms(0555));
      },
      "FINISHED");
  const std::string out = testing::strip_sgr(program_->out());
  EXPECT_NE(out.find("[ Warning ]"), std::string::npos) << out;
  EXPECT_NE(out.find("the link " + (fast_ / "Game" / "data" / "shared").string() + " could not be re-made"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Game Folder moved with Success!"), std::string::npos) << out;
  EXPECT_NE(out.find("Success, Dirlane Created!"), std::string::npos) << out;
  EXPECT_EQ(out.find("I Changed Nothing"), std::string::npos) << out;
  EXPECT_EQ(testing::snapshot(fast_ / "Game"), before_);
  ASSERT_TRUE(fs::is_symlink(games_ / "Game"));
  EXPECT_EQ(fs::read_symlink(games_ / "Game"), fast_ / "Game");
  exit_with_the_exit_button();
  fs::permissions(fast_ / "Game" / "data", fs::perms(0755));
}

}  // namespace
}  // namespace dirlane
