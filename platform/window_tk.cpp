// The window layer over Tk. The only file that includes tk.h: Xlib's
// macros (Window, Font, None, True...) stay here.
#include <tk.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <stdexcept>

#include "platform/window.h"

namespace dirlane::platform {

// Constant support code. User text never enters a script: procs receive
// generated widget paths and read user text from variables.
static const char kSupportScript[] = R"tcl(
namespace eval ::dirlane {
  variable v
  variable tips
  variable tip_after ""
  variable press
  variable drag_on
  variable focused_once
  # An override-redirect window gets the keyboard only when it takes it.
  # That is Windows' window without a title bar; on X11 the window manager
  # hands out the focus.
  variable takes_focus [expr {[tk windowingsystem] eq "win32"}]
  variable chooser_answer ""
  variable chooser_ok 0
}

proc ::dirlane::tip_enter {w} {
  variable tip_after
  after cancel $tip_after
  set tip_after [after 500 [list ::dirlane::tip_show $w]]
}

proc ::dirlane::tip_show {w} {
  variable tips
  if {![winfo exists $w] || ![info exists tips($w)]} return
  set t [winfo toplevel $w].dirlane_tip
  destroy $t
  toplevel $t -background black -borderwidth 1
  wm withdraw $t
  wm overrideredirect $t 1
  catch {wm attributes $t -topmost 1}
  label $t.l -text $tips($w) -background #ffffe0 -justify left
  pack $t.l
  wm geometry $t +[expr {[winfo pointerx $w] + 12}]+[expr {[winfo pointery $w] + 12}]
  wm deiconify $t
}

proc ::dirlane::tip_hide {w} {
  variable tip_after
  after cancel $tip_after
  if {[winfo exists $w]} { destroy [winfo toplevel $w].dirlane_tip }
}

# Every widget of a window has the bind tag DirlanePress first, so these
# see a press before the widget's own class does.
proc ::dirlane::press {w x y} {
  variable press
  variable drag_on
  variable takes_focus
  set top [winfo toplevel $w]
  if {$takes_focus && [focus -displayof $w] eq ""} { ::dirlane::take_focus $top }
  # Entries keep their own press-and-drag: text selection.
  if {![info exists drag_on($top)] || [winfo class $w] eq "Entry"} return
  # Offsets from the position wm geometry sets, which a window manager
  # takes as that of its frame.
  if {![regexp {^\d+x\d+([+-]-?\d+)([+-]-?\d+)$} [wm geometry $top] -> left up]} return
  set press($top) [list $w $x $y [expr {$x - $left}] [expr {$y - $up}] 0]
  # Tk's check box toggles on the press; here it waits for the release,
  # which tells a click from a drag.
  if {[winfo class $w] eq "Checkbutton"} {
    ::dirlane::tip_hide $w
    return -code break
  }
}

proc ::dirlane::motion {w x y} {
  variable press
  set top [winfo toplevel $w]
  if {![info exists press($top)]} return
  lassign $press($top) pw x0 y0 dx dy dragging
  if {!$dragging} {
    if {abs($x - $x0) <= 4 && abs($y - $y0) <= 4} return
    # The press became a drag: the widget under it lets go of it, so that
    # the release invokes nothing.
    if {[winfo exists $pw]} { event generate $pw <Leave> }
    lset press($top) 5 1
  }
  wm geometry $top +[expr {$x - $dx}]+[expr {$y - $dy}]
}

proc ::dirlane::release {w} {
  variable press
  set top [winfo toplevel $w]
  if {![info exists press($top)]} return
  lassign $press($top) pw x0 y0 dx dy dragging
  unset press($top)
  if {![winfo exists $pw]} return
  if {$dragging} {
    # The button's own release would invoke it: it is told the press is
    # over instead.
    if {[info exists ::tk::Priv(buttonWindow)] && $::tk::Priv(buttonWindow) eq $pw} {
      set ::tk::Priv(buttonWindow) ""
    }
    return -code break
  }
  if {[winfo class $pw] eq "Checkbutton"} {
    if {[$pw cget -state] ne "disabled"} { $pw invoke }
    return -code break
  }
}

# While a drag runs, the widget it started on must not take the pointer
# back: its class would invoke it on the release.
proc ::dirlane::crossing {w} {
  variable press
  set top [winfo toplevel $w]
  if {[info exists press($top)] && [lindex $press($top) 5]} { return -code break }
}

proc ::dirlane::tag_tree {w} {
  bindtags $w [linsert [bindtags $w] 0 DirlanePress]
  foreach c [winfo children $w] {
    if {[winfo toplevel $c] eq [winfo toplevel $w]} { ::dirlane::tag_tree $c }
  }
}

bind DirlanePress <ButtonPress> {::dirlane::press %W %X %Y}
bind DirlanePress <B1-Motion> {::dirlane::motion %W %X %Y}
bind DirlanePress <ButtonRelease-1> {::dirlane::release %W}
bind DirlanePress <Enter> {::dirlane::crossing %W}

proc ::dirlane::mapped {w} {
  variable focused_once
  variable takes_focus
  if {!$takes_focus || $w ne [winfo toplevel $w] || [info exists focused_once($w)]} return
  set focused_once($w) 1
  ::dirlane::take_focus $w
}

proc ::dirlane::browse {top target own} {
  variable v
  variable takes_focus
  set folder [tk_chooseDirectory -parent $top]
  if {$takes_focus && [winfo exists $top]} { ::dirlane::take_focus $top }
  if {$folder eq ""} return
  if {$target ne ""} { set v($target) $folder }
  set v($own) $folder
}

proc ::dirlane::find_chooser {w} {
  foreach c [winfo children $w] {
    if {[winfo class $c] eq "TkChooseDir"} { return $c }
    set found [::dirlane::find_chooser $c]
    if {$found ne ""} { return $found }
  }
  return ""
}

# Test support: answers an open folder chooser through its own entry and
# buttons. OK may need two presses: the first one enters the folder.
proc ::dirlane::answer_chooser {{tries 200} {pressed 0}} {
  variable chooser_answer
  variable chooser_ok
  set d [::dirlane::find_chooser .]
  if {$d eq "" || ![winfo ismapped $d]} {
    if {!$pressed && $tries > 0} {
      after 25 [list ::dirlane::answer_chooser [expr {$tries - 1}] 0]
    }
    return
  }
  upvar #0 ::tk::dialog::file::[winfo name $d] data
  if {!$chooser_ok} { $data(cancelBtn) invoke; return }
  $data(ent) delete 0 end
  $data(ent) insert 0 $chooser_answer
  $data(okBtn) invoke
  if {$tries > 0} { after 25 [list ::dirlane::answer_chooser [expr {$tries - 1}] 1] }
}
)tcl";

namespace {

// A counted reference to a Tcl value.
class Obj {
 public:
  // Every constructor ends here. Each new Tcl value starts with a reference count of zero, so the
  // increment gives each Obj exactly one reference of its own, and the destructor drops it.
  Obj(Tcl_Obj* obj) : obj_(obj) { Tcl_IncrRefCount(obj_); }
  // The length is passed explicitly, so the view does not need a terminating null. Embedded nulls
  // stay part of the value.
  Obj(std::string_view text) : Obj(Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))) {}
  Obj(const std::string& text) : Obj(std::string_view(text)) {}
  Obj(const char* text) : Obj(std::string_view(text)) {}
  Obj(int number) : Obj(Tcl_NewIntObj(number)) {}
  Obj(double number) : Obj(Tcl_NewDoubleObj(number)) {}
  // A copy shares the same Tcl value and adds a reference. It does not duplicate the text.
  Obj(const Obj& other) : Obj(other.obj_) {}
  // The increment comes before the decrement. On self-assignment of a value holding a single
  // reference, decrementing first would free the value before it is stored again.
  Obj& operator=(const Obj& other) {
    Tcl_IncrRefCount(other.obj_);
    Tcl_DecrRefCount(obj_);
    obj_ = other.obj_;
    return *this;
  }
  // Tcl frees the value when the last holder lets go. This may be an Obj, a list or a variable
  // that also took a reference.
  ~Obj() { Tcl_DecrRefCount(obj_); }
  Tcl_Obj* get() const { return obj_; }

 private:
  Tcl_Obj* obj_;
};

// Process-wide state shared by every window: the one interpreter, the registry that Tcl callbacks
// use to turn a window id back into its Impl, the id counter starting at 1, and the button colours
// chosen by set_theme.
struct Layer {
  Tcl_Interp* interp = nullptr;
  // Tcl callbacks carry only the id. Once close erases a window from this map, any late callback
  // for that id finds nothing and does nothing.
  std::map<int, Window::Impl*> windows;
  int next_window = 1;
  std::string button_text_color;
  std::string button_background;
};

// A function-local static, created on first use. All file-level code reaches the layer through
// this function.
Layer& layer() {
  static Layer instance;
  return instance;
}

// Every Tcl call goes through here. Using the layer before window_layer_load therefore throws
// logic_error instead of handing Tcl a null interpreter.
Tcl_Interp* interp() {
  if (!layer().interp) throw std::logic_error("the window layer is not loaded");
  return layer().interp;
}

std::string result_text() { return Tcl_GetStringResult(interp()); }

// Runs one command given as separate words; returns its result.
std::string run(const std::vector<Obj>& words) {
  // Collects the plain pointers that Tcl_EvalObjv wants. The Obj vector keeps each word referenced
  // for the duration of the call.
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Obj& w : words) objv.push_back(w.get());
  // Each word is passed as a separate object, so Tcl never parses it again. Brackets, dollars or
  // braces in user text stay literal, and the command runs at global level. A failure becomes a
  // runtime_error carrying Tcl's message.
  if (Tcl_EvalObjv(interp(), static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK)
    throw std::runtime_error(result_text());
  return result_text();
}

// Runs one command inside a Tcl callback: failures are dropped.
std::string run_quiet(const std::vector<Obj>& words) {
  // Used from C commands that Tcl calls. An exception must not unwind through Tcl's C frames, and
  // the reset keeps the error message from becoming the callback's result.
  try {
    return run(words);
  } catch (const std::exception&) {
    Tcl_ResetResult(interp());
    return "";
  }
}

// A Tcl list of the words: a font, or a callback built from generated names.
Obj list(const std::vector<Obj>& words) {
  // The new list starts with no references; the Obj returned below takes the first one.
  Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
  // Each word becomes its own list element, so Tcl quotes it as needed. A font of family "DejaVu
  // Sans" and size 10 becomes the list {DejaVu Sans} 10.
  for (const Obj& w : words) Tcl_ListObjAppendElement(nullptr, l, w.get());
  return Obj(l);
}

// Sets the global element array(name). Writing an element that a widget holds as -textvariable or
// -variable updates that widget through Tk's own traces. On failure the message is left in the
// result and thrown.
void set_var(const std::string& array, const std::string& name, std::string_view value) {
  Obj v(value);
  if (!Tcl_SetVar2Ex(interp(), array.c_str(), name.c_str(), v.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw std::runtime_error(result_text());
}

// Returns nullopt when the element does not exist, which callers keep apart from an existing empty
// value. No error message is requested, so the result stays untouched.
std::optional<std::string> get_var(const std::string& array, const std::string& name) {
  Tcl_Obj* v = Tcl_GetVar2Ex(interp(), array.c_str(), name.c_str(), TCL_GLOBAL_ONLY);
  if (!v) return std::nullopt;
  return std::string(Tcl_GetString(v));
}

// The arrays declared in the support script's namespace: widget values keyed by var_name, and
// tooltip texts keyed by widget path.
const std::string kValues = "::dirlane::v";
const std::string kTips = "::dirlane::tips";

// Tk results that are empty, not numbers, or out of range give 0 instead of throwing. A leading
// number is still taken, so "12px" gives 12.
int to_int(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return 0;
  }
}

// The same rule as to_int for floating-point results: unparsable or empty text gives 0.
double to_double(const std::string& text) {
  try {
    return std::stod(text);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

// The program's record of one element. Its position in widgets is the index that the element's Tcl
// callback carries.
struct Widget {
  ElementKind kind;
  std::string key;
  // The Tk path is the parent row frame plus ".e" and the window-wide index, for example
  // ".dirlane1.r0.e3", so it is unique within the window even across nested frames.
  std::string path;
  std::string var;        // variable name in ::dirlane::v, or ""
  std::string style;      // a progress bar's ttk style
  bool disabled = false;  // as the program last set it, whatever Tk's own code did since
  int min_width = -1;     // a label's least width in characters
};

// One queued occurrence. When close is true the index is unused (0); otherwise it is a position in
// widgets.
struct Pending {
  bool close;
  size_t index;
};

// Heap-allocated by Window::after. It is owned through the window's timers map until it fires or
// the window closes, whichever comes first.
struct Timer {
  Window::Impl* window;
  std::function<void()> action;
};

struct Window::Impl {
  int id = 0;
  // The toplevel path, ".dirlane" followed by the id. The support script's procs key their
  // per-window arrays by this path.
  std::string top;
  // Name of the icon photo image, or empty when the window has no icon; close deletes it by this
  // name.
  std::string image;
  std::vector<Widget> widgets;
  // Filled by the Tcl commands while events are processed, and drained by read one element event
  // at a time.
  std::deque<Pending> queue;
  // True from construction until close runs or the toplevel is destroyed. It ends read's wait
  // loop.
  bool open = false;
  // Counts row frames across the whole window, frames' nested rows included, so paths such as
  // ".dirlane1.r0" and ".dirlane1.r0.e2.r1" never repeat.
  int next_row = 0;
  // Maps each Tcl token to its Timer, so close can cancel and free pending timers and timer_fired
  // can drop its own entry.
  std::map<Tcl_TimerToken, Timer*> timers;

  // For window 2 and element 5 this gives "w2e5". Close unsets the pattern "w2e*" to remove every
  // value of the window.
  std::string var_name(size_t index) const { return "w" + std::to_string(id) + "e" + std::to_string(index); }
  void build_rows(const std::string& parent, const std::vector<Row>& rows);
  void build_element(const std::string& parent, const Element& e, int column);
  void apply_update(Widget& w, const ElementUpdate& u);
  const Widget& widget(std::string_view key) const;
};

namespace {

// Returns null when the argument is not an integer or when the window has left the registry, so
// callbacks arriving after close do nothing.
Window::Impl* window_by_id(Tcl_Interp* ip, Tcl_Obj* idobj) {
  int id = 0;
  if (Tcl_GetIntFromObj(ip, idobj, &id) != TCL_OK) return nullptr;
  auto it = layer().windows.find(id);
  return it == layer().windows.end() ? nullptr : it->second;
}

// ::dirlane::event WINDOW INDEX: queues the element's key, nothing more.
int event_command(ClientData, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  // Malformed calls are ignored with TCL_OK rather than reported, which keeps Tk from raising a
  // background error out of a widget command.
  if (objc != 3) return TCL_OK;
  Window::Impl* w = window_by_id(ip, objv[1]);
  int index = 0;
  if (!w || Tcl_GetIntFromObj(ip, objv[2], &index) != TCL_OK) return TCL_OK;
  // An out-of-range index is dropped, which also guards the widgets access below.
  if (index < 0 || static_cast<size_t>(index) >= w->widgets.size()) return TCL_OK;
  const Widget& widget = w->widgets[static_cast<size_t>(index)];
  // This tests the program's own flag rather than Tk's state, which Tk's button code may have
  // changed since.
  if (widget.disabled) {
    // Tk's button code re-enables a button about 100 ms after a key press
    // invoked it, even when the program has disabled it meanwhile.
    run_quiet({widget.path, "configure", "-state", "disabled"});
    return TCL_OK;
  }
  try {
    // push_back may throw on allocation. The exception is swallowed because it cannot cross into
    // Tcl, and the event is then lost.
    w->queue.push_back({false, static_cast<size_t>(index)});
  } catch (...) {
  }
  return TCL_OK;
}

// ::dirlane::close_request WINDOW: the window manager's close box.
int close_command(ClientData, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  // The close box only queues a close; the toplevel stays. Read reports closed, and destroying the
  // window is left to the program.
  if (objc != 2) return TCL_OK;
  if (Window::Impl* w = window_by_id(ip, objv[1])) {
    try {
      w->queue.push_back({true, 0});
    } catch (...) {
    }
  }
  return TCL_OK;
}

// ::dirlane::destroyed WINDOW PATH: bound to <Destroy>, which every child
// also reaches through the toplevel's bind tag.
int destroyed_command(ClientData, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  // The toplevel's tag makes children's <Destroy> arrive here with their own path. Only the
  // toplevel's own destruction passes the comparison below.
  if (objc != 3) return TCL_OK;
  Window::Impl* w = window_by_id(ip, objv[1]);
  if (!w || w->top != Tcl_GetString(objv[2])) return TCL_OK;
  // Clearing open ends a read that is waiting, and the queued close tells it why.
  w->open = false;
  try {
    w->queue.push_back({true, 0});
  } catch (...) {
  }
  return TCL_OK;
}

// Returns the named window only if it is a toplevel, null otherwise. A failed lookup leaves a
// message in the interpreter result, which is reset so the message does not surface elsewhere.
Tk_Window toplevel_named(Tcl_Interp* ip, Tcl_Obj* path) {
  Tk_Window main = Tk_MainWindow(ip);
  if (!main) return nullptr;
  Tk_Window top = Tk_NameToWindow(ip, Tcl_GetString(path), main);
  Tcl_ResetResult(ip);
  return top && Tk_IsTopLevel(top) ? top : nullptr;
}

#ifndef _WIN32
// Throwing variant used on X11, where a toplevel that has gone at this point is an error.
Tk_Window toplevel(const std::string& path) {
  Tk_Window top = toplevel_named(interp(), Obj(path).get());
  if (!top) throw std::runtime_error("no toplevel " + path);
  return top;
}

// Tk's wrapper around a toplevel: the window that carries its window
// manager properties, the X parent of the toplevel's own window. 0 before
// Tk has made it.
::Window wrapper_window(Tk_Window top) {
  // Makes sure the X window exists, so Tk_WindowId returns a real window to query.
  Tk_MakeWindowExist(top);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  // The parent of the toplevel's X window is the wrapper. A parent equal to the root means no
  // wrapper exists yet, and 0 is returned.
  if (!XQueryTree(Tk_Display(top), Tk_WindowId(top), &root, &parent, &children, &count)) return 0;
  // XQueryTree allocates the child list, which is not needed here and must be freed.
  if (children) XFree(children);
  return parent == root ? 0 : parent;
}

// The Motif hints, five longs: flags, functions, decorations, input mode,
// status. Flag 2 says the decorations field counts.
constexpr long kMotifDecorationsFlag = 2;

// Asks the window manager for no title bar and no border, with the
// property undecorated toolkit windows set. The window stays managed: it
// gets the keyboard, stacks under its dialogs and keeps on top or not like
// any other. Window managers read it when the window maps, so it is set
// while the window is withdrawn.
void hide_decorations(Tk_Window top) {
  ::Window wrapper = wrapper_window(top);
  // The constructor calls this after update idletasks. Having no wrapper at that point is treated
  // as a failure of construction.
  if (!wrapper) throw std::runtime_error(std::string("no window manager wrapper for ") + Tk_PathName(top));
  Display* display = Tk_Display(top);
  // False creates the atom if the server does not have it yet, so the property can always be
  // written.
  Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  // Typed as the property itself: a window manager ignores it as CARDINAL.
  long value[5] = {kMotifDecorationsFlag, 0, 0, 0, 0};
  // Format 32 data is passed to Xlib as an array of longs, here five of them: the flags word
  // marking decorations as set, and decorations 0.
  XChangeProperty(display, wrapper, hints, hints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(value), 5);
  // Flushes so the property reaches the server before the window maps on the later deiconify.
  XFlush(display);
}

// True when the window asks for no decorations, as the server holds it.
bool decorations_hidden(Tk_Window top) {
  ::Window wrapper = wrapper_window(top);
  if (!wrapper) return false;
  Display* display = Tk_Display(top);
  // True only looks the atom up. If it was never interned, no window carries the property, so
  // nothing is hidden.
  Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", True);
  if (hints == 0) return false;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  // Reads at most five items of any type, the size of the hints that hide_decorations writes.
  if (XGetWindowProperty(display, wrapper, hints, 0, 5, False, AnyPropertyType, &type, &format, &items, &left,
                         &data) != Success)
    return false;
  bool hidden = false;
  // Hidden means the flag bit is set and the third field, decorations, is 0. The value {2, 0, 0,
  // 0, 0} written above qualifies.
  if (data && format == 32 && items >= 3) {
    const long* value = reinterpret_cast<const long*>(data);
    hidden = (value[0] & kMotifDecorationsFlag) && value[2] == 0;
  }
  // Xlib allocated the returned data, so it is freed on every path that got some.
  if (data) XFree(data);
  return hidden;
}
#endif

// ::dirlane::take_focus TOP: gives the window the keyboard focus, Tk's
// focus inside it going where it last was.
int take_focus_command(ClientData, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  // Called by the support script's procs when the window takes focus itself, that is when
  // takes_focus is set.
  if (objc != 2) return TCL_OK;
  Tk_Window top = toplevel_named(ip, objv[1]);
  // A window that is not mapped cannot take the keyboard, so nothing is done until it is shown.
  if (!top || !Tk_IsMapped(top)) return TCL_OK;
  // focus -lastfor names the widget last focused inside the toplevel, or the toplevel itself.
  // focus -force then moves the keyboard there even while another application has it.
  Obj lastfor(run_quiet({"focus", "-lastfor", Tcl_GetString(objv[1])}));
  run_quiet({"focus", "-force", lastfor});
  return TCL_OK;
}

// Tcl passes only the Timer pointer. The entry is found by value and erased first, so a close
// running inside the action does not delete this timer a second time.
void timer_fired(ClientData data) {
  auto* timer = static_cast<Timer*>(data);
  auto& timers = timer->window->timers;
  for (auto it = timers.begin(); it != timers.end(); ++it) {
    if (it->second == timer) {
      timers.erase(it);
      break;
    }
  }
  try {
    // Exceptions from the action are logged and stopped here because they cannot unwind through
    // Tcl's event loop.
    timer->action();
  } catch (const std::exception& e) {
    std::cerr << "timer action failed: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "timer action failed\n";
  }
  delete timer;
}

// An empty family leaves Tk's default font; otherwise it yields -font with the list {family size}.
std::vector<Obj> font_option(const Font& font) {
  if (font.family.empty()) return {};
  return {"-font", list({font.family, font.size})};
}

// Each word is copied, which adds a Tcl reference rather than copying text.
void append(std::vector<Obj>& words, std::vector<Obj> more) {
  for (Obj& w : more) words.push_back(w);
}

}  // namespace

// Loads once: a second call returns at once. Tcl_FindExecutable comes before the interpreter so
// Tcl can locate its script library, and Tk_Init comes after the encoding is fixed.
void window_layer_load(const std::string& executable_path) {
  Layer& l = layer();
  if (l.interp) return;
  Tcl_FindExecutable(executable_path.c_str());
  Tcl_Interp* ip = Tcl_CreateInterp();
  if (Tcl_Init(ip) != TCL_OK) {
    std::string message = Tcl_GetStringResult(ip);
    Tcl_DeleteInterp(ip);
    throw std::runtime_error(message);
  }
  // Under a C or Latin-1 locale Tcl would read UTF-8 file names as Latin-1.
  if (std::string_view(Tcl_GetEncodingName(nullptr)) != "utf-8") Tcl_SetSystemEncoding(ip, "utf-8");
  if (Tk_Init(ip) != TCL_OK) {
    std::string message = Tcl_GetStringResult(ip);
    Tcl_DeleteInterp(ip);
    throw std::runtime_error(message);
  }
  // Stored before the support script runs, because result_text and run reach the interpreter
  // through interp(), which throws while it is unset.
  l.interp = ip;
  if (Tcl_EvalEx(ip, kSupportScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) throw std::runtime_error(result_text());
  // The support procs call these commands only from bindings and callbacks, so registering them
  // after the script is in time.
  Tcl_CreateObjCommand(ip, "::dirlane::event", event_command, nullptr, nullptr);
  Tcl_CreateObjCommand(ip, "::dirlane::close_request", close_command, nullptr, nullptr);
  Tcl_CreateObjCommand(ip, "::dirlane::destroyed", destroyed_command, nullptr, nullptr);
  Tcl_CreateObjCommand(ip, "::dirlane::take_focus", take_focus_command, nullptr, nullptr);
  // Tk's send would let any client on the display run Tcl here; deleting
  // the command also takes the program out of the display's registry.
  if (Tcl_EvalEx(ip, "catch {rename send {}}", -1, TCL_EVAL_GLOBAL) != TCL_OK)
    throw std::runtime_error(result_text());
  // The main window that Tk_Init creates is never shown; each Window is its own toplevel below it.
  run({"wm", "withdraw", "."});
}

// Only "SystemDefault" is known. Its colours go to buttons without colours of their own, and only
// to buttons built after this call.
void set_theme(std::string_view name) {
  if (name != "SystemDefault") throw std::invalid_argument("unknown theme " + std::string(name));
  layer().button_text_color = "white";
  layer().button_background = "#082567";
}

// Gives "" both for a missing key and for a value that is not text, such as a check box's bool.
std::string text_value(const Values& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end()) return "";
  if (const std::string* text = std::get_if<std::string>(&it->second)) return *text;
  return "";
}

// False for a missing key or a value that is not a bool.
bool is_true(const Values& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end()) return false;
  const bool* flag = std::get_if<bool>(&it->second);
  return flag && *flag;
}

// ---- building ----------------------------------------------------------

void Window::Impl::build_rows(const std::string& parent, const std::vector<Row>& rows) {
  // Each row is its own frame packed under the previous one and anchored west. Elements are
  // gridded inside it, so columns of different rows do not line up.
  for (const Row& row : rows) {
    // The post-increment keeps row frame names unique across the window, including rows of nested
    // frames.
    std::string frame = parent + ".r" + std::to_string(next_row++);
    run({"frame", frame});
    run({"pack", frame, "-side", "top", "-anchor", "w"});
    int column = 0;
    for (const Element& e : row) build_element(frame, e, column++);
  }
}

void Window::Impl::build_element(const std::string& parent, const Element& e, int column) {
  // The index is fixed before anything else. It names the path, the variable and the callback, and
  // must stay the element's position in widgets.
  const size_t index = widgets.size();
  Widget w{e.kind, e.key, parent + ".e" + std::to_string(index), "", ""};
  // The slot is reserved now so that a frame's children, built later, take higher indexes. The
  // filled-in record is written back before the Tk command runs.
  widgets.push_back(w);
  std::vector<Obj> words;
  // A negative width or height means unset, and the option is left to Tk.
  auto size_options = [&] {
    if (e.size.width >= 0) append(words, {"-width", e.size.width});
    if (e.size.height >= 0) append(words, {"-height", e.size.height});
  };
  auto colour_options = [&](const std::string& fg, const std::string& bg) {
    if (!fg.empty()) append(words, {"-foreground", fg});
    if (!bg.empty()) append(words, {"-background", bg});
  };
  // The element's own colours win over the theme's. When both are empty, no option is passed and
  // Tk's defaults stay.
  auto button_colours = [&] {
    std::string fg = e.text_color.empty() ? layer().button_text_color : e.text_color;
    std::string bg = e.background_color.empty() ? layer().button_background : e.background_color;
    colour_options(fg, bg);
    // Keep the colours while the pointer is over the button.
    if (!fg.empty()) append(words, {"-activeforeground", fg});
    if (!bg.empty()) append(words, {"-activebackground", bg});
  };
  // The callback holds only generated numbers, for example [::dirlane::event 1 4], so no user text
  // ever reaches a script.
  const Obj callback = list({"::dirlane::event", id, static_cast<int>(index)});

  switch (e.kind) {
    case ElementKind::kText:
      words = {"label", w.path, "-text", e.text, "-anchor", "w", "-justify", "left"};
      size_options();
      // Kept for state_of. The label's actual least width is settled after it is gridded.
      w.min_width = e.size.width;
      append(words, font_option(e.font));
      colour_options(e.text_color, e.background_color);
      break;
    case ElementKind::kInput:
      // The entry's text lives in ::dirlane::v(w<id>e<index>). It is set before the entry exists,
      // so the entry shows it from the start.
      w.var = var_name(index);
      set_var(kValues, w.var, e.text);
      words = {"entry", w.path, "-textvariable", kValues + "(" + w.var + ")"};
      // Entries have no -height option, so only the width is passed.
      if (e.size.width >= 0) append(words, {"-width", e.size.width});
      append(words, font_option(e.font));
      colour_options(e.text_color, e.background_color);
      break;
    case ElementKind::kFolderBrowse: {
      // The button's own variable receives every folder chosen, whether or not an input box sits
      // next to it.
      w.var = var_name(index);
      set_var(kValues, w.var, "");
      std::string target;
      // Walks back from index-1 to 0 looking for the nearest input in the same row frame. For
      // ".dirlane1.r0.e4", the candidate ".dirlane1.r0.e3" cut at its last dot gives
      // ".dirlane1.r0", which matches the parent. With no such input, target stays empty.
      for (size_t i = index; i-- > 0;) {
        if (widgets[i].path.substr(0, widgets[i].path.rfind('.')) != parent) continue;
        if (widgets[i].kind == ElementKind::kInput) {
          target = widgets[i].var;
          break;
        }
      }
      // The browse proc gets the toplevel for the dialog's parent, the input's variable to fill
      // (possibly empty) and the button's own variable.
      words = {"button", w.path,     "-text",
               e.text,   "-command", list({"::dirlane::browse", top, target, w.var})};
      size_options();
      append(words, font_option(e.font));
      button_colours();
      break;
    }
    case ElementKind::kCheckBox:
      w.var = var_name(index);
      // The check box's variable holds "1" or "0", matching the -onvalue and -offvalue given
      // below; read turns it into a bool.
      set_var(kValues, w.var, e.checked ? "1" : "0");
      words = {"checkbutton", w.path, "-text",     e.text, "-variable", kValues + "(" + w.var + ")",
               "-onvalue",    "1",    "-offvalue", "0",    "-command",  callback};
      size_options();
      append(words, font_option(e.font));
      colour_options(e.text_color, e.background_color);
      break;
    case ElementKind::kProgressBar: {
      // A style of its own per bar, for example "Dirlane1e4.Horizontal.TProgressbar". It inherits
      // the standard horizontal bar, so the colours set here touch only this bar.
      w.style = "Dirlane" + std::to_string(id) + "e" + std::to_string(index) + ".Horizontal.TProgressbar";
      std::vector<Obj> style = {"ttk::style", "configure", w.style};
      if (!e.bar_color.empty()) append(style, {"-background", e.bar_color});
      if (!e.background_color.empty()) append(style, {"-troughcolor", e.background_color});
      if (e.border_width >= 0) append(style, {"-borderwidth", e.border_width});
      // The element's height becomes the bar's thickness in the style.
      if (e.size.height >= 0) append(style, {"-thickness", e.size.height});
      run(style);
      words = {"ttk::progressbar", w.path,     "-style",  w.style,  "-orient", "horizontal", "-mode",
               "determinate",      "-maximum", e.bar_max, "-value", 0.0};
      if (e.size.width >= 0) {
        // Width is given in characters and converted with the pixel width of "0" in the default
        // font: 20 characters at 7 pixels give a length of 140.
        int char_width = to_int(run({"font", "measure", "TkDefaultFont", "0"}));
        append(words, {"-length", e.size.width * char_width});
      }
      break;
    }
    case ElementKind::kButton:
      words = {"button", w.path, "-text", e.text, "-command", callback};
      size_options();
      append(words, font_option(e.font));
      button_colours();
      break;
    case ElementKind::kFrame:
      // A labelframe: its rows are built inside it once it exists, below.
      words = {"labelframe", w.path, "-text", e.text};
      append(words, font_option(e.font));
      if (!e.text_color.empty()) append(words, {"-foreground", e.text_color});
      break;
  }
  // Writes back the fields the switch filled in (var, style, min_width). The push above stored the
  // record before they were known.
  widgets[index] = w;
  // The Tk widget is created only now, after every option is gathered.
  run(words);
  // Children are built after the labelframe exists, because their paths lie under its path.
  if (e.kind == ElementKind::kFrame) build_rows(w.path, e.rows);
  // Every element takes row 0 of its row frame, with its column given by its position in the row,
  // 5 pixels of horizontal padding and 3 vertical, aligned west.
  run({"grid", w.path, "-row", 0, "-column", column, "-padx", 5, "-pady", 3, "-sticky", "w"});
  if (e.kind == ElementKind::kText && (e.size.width > 0 || !e.room_for.empty())) {
    // The size is the least width: a longer text, or a wider font than the
    // one the size was chosen for, widens the label instead of being cut.
    int least = to_int(run({"winfo", "reqwidth", w.path})) + 2 * 5;
    // Width 0 lets the label follow its text. The column's minimum size, set below, then keeps the
    // room.
    run({w.path, "configure", "-width", 0});
    // The texts it will show later widen it now, so that switching between
    // them moves nothing to its right.
    for (const std::string& text : e.room_for) {
      // Each future text is shown briefly to measure it, and the widest one decides.
      run({w.path, "configure", "-text", text});
      least = std::max(least, to_int(run({"winfo", "reqwidth", w.path})) + 2 * 5);
    }
    // The element's own text is put back after measuring.
    if (!e.room_for.empty()) run({w.path, "configure", "-text", e.text});
    // The minimum applies to the label's column in its row frame, so a shorter text later leaves
    // that column as wide.
    run({"grid", "columnconfigure", parent, column, "-minsize", least});
  }
  // The text is stored under the widget's path, where tip_show looks it up. The bindings use %W,
  // so no text enters the scripts.
  if (!e.tooltip.empty()) {
    set_var(kTips, w.path, e.tooltip);
    run({"bind", w.path, "<Enter>", "::dirlane::tip_enter %W"});
    run({"bind", w.path, "<Leave>", "::dirlane::tip_hide %W"});
    // A press hides the tip, and it also cancels a tip still waiting for its delay.
    run({"bind", w.path, "<ButtonPress>", "::dirlane::tip_hide %W"});
  }
  // Initial disabled or hidden states go through apply_update, so the program's disabled flag is
  // set the same way later updates set it.
  if (e.disabled || !e.visible)
    apply_update(widgets[index], {.disabled = e.disabled ? std::optional(true) : std::nullopt,
                                  .visible = e.visible ? std::nullopt : std::optional(false)});
}

Window::Window(const WindowOptions& options, const std::vector<Row>& rows) : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  Layer& l = layer();
  // Called for its check alone: it throws before an id is used if the layer is not loaded.
  interp();
  w.id = l.next_window++;
  w.top = ".dirlane" + std::to_string(w.id);
  // Registered before any Tk command runs, so callbacks fired during construction find the window.
  // On failure, close removes it again.
  l.windows[w.id] = &w;
  w.open = true;
  try {
    run({"toplevel", w.top});
    // Kept withdrawn while it is built, so it is never shown at a default place and size.
    run({"wm", "withdraw", w.top});
    run({"wm", "title", w.top, options.title});
#ifdef _WIN32
    // Must be set before the first map to take effect.
    if (options.no_titlebar) run({"wm", "overrideredirect", w.top, 1});
#endif
    if (options.keep_on_top) run({"wm", "attributes", w.top, "-topmost", 1});
    if (!options.resizable) run({"wm", "resizable", w.top, 0, 0});
    if (!options.icon_png_base64.empty()) {
      w.image = "::dirlane::icon" + std::to_string(w.id);
      // The icon comes from base64 PNG data. -default also makes it the icon of toplevels created
      // after this one.
      run({"image", "create", "photo", w.image, "-format", "png", "-data", options.icon_png_base64});
      run({"wm", "iconphoto", w.top, "-default", w.image});
    }
    // The close box's handler carries only the id. request_close reads this handler back and runs
    // it.
    run({"wm", "protocol", w.top, "WM_DELETE_WINDOW", list({"::dirlane::close_request", w.id})});
    run({"bind", w.top, "<Destroy>", "::dirlane::destroyed " + std::to_string(w.id) + " %W"});
    // The entry for this toplevel in drag_on is what the press proc checks before starting a drag.
    if (options.drag_anywhere) set_var("::dirlane::drag_on", w.top, "1");
    // <Map> reaches children through the toplevel's bind tag too; the mapped proc acts only for
    // the toplevel, and only once.
    run({"bind", w.top, "<Map>", "::dirlane::mapped %W"});
    w.build_rows(w.top, rows);
    // Runs after every widget exists, so each one gets the DirlanePress tag first. A widget added
    // later would not have it.
    run({"::dirlane::tag_tree", w.top});
    // Lets Tk compute the requested sizes that the centring below reads.
    run({"update", "idletasks"});
#ifndef _WIN32
    // Tk has made the wrapper by now; the window is still withdrawn.
    if (options.no_titlebar) hide_decorations(toplevel(w.top));
#endif
    // Centres on the screen: a screen 1920 wide and a window 400 wide give x 760. The max with 0
    // keeps a window larger than the screen at its left or top edge.
    int x = (to_int(run({"winfo", "screenwidth", w.top})) - to_int(run({"winfo", "reqwidth", w.top}))) / 2;
    int y = (to_int(run({"winfo", "screenheight", w.top})) - to_int(run({"winfo", "reqheight", w.top}))) / 2;
    run({"wm", "geometry", w.top,
         "+" + std::to_string(std::max(x, 0)) + "+" + std::to_string(std::max(y, 0))});
    run({"wm", "deiconify", w.top});
    // Processes the map and the first drawing before the constructor returns.
    run({"update"});
  } catch (...) {
    // Undoes the registration and destroys whatever was built, then rethrows the original error.
    close();
    throw;
  }
}

Window::~Window() {
  // A destructor must not throw, so any Tcl failure during close is dropped here.
  try {
    close();
  } catch (...) {
  }
}

void Window::close() {
  Impl& w = *impl_;
  // Erase returns 0 once the window is out of the registry, so a second close, or the destructor
  // after close, does nothing.
  if (layer().windows.erase(w.id) == 0) return;
  // Pending timers are cancelled with Tcl and freed here, since timer_fired will never run for
  // them.
  for (auto& [token, timer] : w.timers) {
    Tcl_DeleteTimerHandler(token);
    delete timer;
  }
  w.timers.clear();
  w.open = false;
  const std::string id = std::to_string(w.id);
  // Destroying fires the <Destroy> binding, but the id is already out of the registry, so
  // destroyed_command queues nothing.
  run({"destroy", w.top});
  if (!w.image.empty()) run({"image", "delete", w.image});
  // Removes every value of this window by the var_name pattern, for example "w3e*".
  run({"array", "unset", kValues, "w" + id + "e*"});
  // Tooltip texts are keyed by paths under the toplevel, so the pattern matches just this
  // window's.
  run({"array", "unset", kTips, w.top + ".*"});
  // The support script's per-window arrays are keyed by the toplevel path.
  for (const char* array : {"::dirlane::drag_on", "::dirlane::press", "::dirlane::focused_once"})
    run({"array", "unset", array, w.top});
  run({"update", "idletasks"});
}

bool Window::is_open() const { return impl_->open; }

// ---- reading -----------------------------------------------------------

ReadResult Window::read(int timeout_ms) {
  // Waits only when nothing is queued and the window is open. It then processes events until one
  // is queued, the window goes, or the timeout fires.
  Impl& w = *impl_;
  if (w.queue.empty() && w.open) {
    bool fired = false;
    // A capture-less lambda converts to Tcl's C callback type. It sets the local flag through the
    // pointer it receives.
    Tcl_TimerToken timer = Tcl_CreateTimerHandler(
        timeout_ms, [](ClientData flag) { *static_cast<bool*>(flag) = true; }, &fired);
    while (w.queue.empty() && !fired && w.open) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    // A timer left behind would later write into this stack frame.
    if (!fired) Tcl_DeleteTimerHandler(timer);
  }
  // The result starts with the timeout key, and with closed set only when the window is gone or a
  // close was queued.
  ReadResult result;
  // A window gone with nothing left queued always reads as closed.
  if (!w.open && w.queue.empty()) {
    result.event.closed = true;
    return result;
  }
  // Stays the result when nothing was queued or every queued element was skipped as disabled.
  result.event.key = kTimeoutKey;
  while (!w.queue.empty()) {
    // Queued events are taken in order, and at most one element event per read; the rest wait for
    // later reads. A close returns at once, without values.
    Pending next = w.queue.front();
    w.queue.pop_front();
    if (next.close) {
      result.event.closed = true;
      return result;
    }
    // An element disabled since its event was queued raises nothing: a
    // second press queued before the first one's lock-out.
    if (w.widgets[next.index].disabled) continue;
    result.event.key = w.widgets[next.index].key;
    break;
  }
  // Values are not read once the window is gone, since its variables may already be unset.
  if (!w.open) return result;
  // Every keyed element with a variable contributes a value: input boxes and folder buttons as
  // text, check boxes as a bool.
  for (const Widget& wd : w.widgets) {
    if (wd.key.empty() || wd.var.empty()) continue;
    std::string value = get_var(kValues, wd.var).value_or("");
    if (wd.kind == ElementKind::kCheckBox)
      result.values[wd.key] = (value == "1");
    else
      result.values[wd.key] = value;
  }
  return result;
}

// ---- elements ----------------------------------------------------------

const Widget& Window::Impl::widget(std::string_view key) const {
  // An empty key never matches, even when some element has an empty key.
  if (!key.empty()) {
    for (const Widget& w : widgets)
      if (w.key == key) return w;
  }
  throw std::invalid_argument("no element with key " + std::string(key));
}

WindowElement Window::find_element(std::string_view key) {
  const Widget& w = impl_->widget(key);
  // The index is the record's position in widgets, found by pointer difference. Widgets are added
  // only while the window is built.
  return WindowElement(this, static_cast<size_t>(&w - impl_->widgets.data()));
}

// Each setting is made only when it differs from what the widget shows:
// configuring a widget redraws it, and the loop repeats its updates ten
// times a second.
void Window::Impl::apply_update(Widget& w, const ElementUpdate& u) {
  // Compares Tk's current value as text and configures only on a difference. This is the redraw
  // saving the comment above describes.
  auto configure = [&](const char* option, const std::string& value) {
    if (run({w.path, "cget", option}) != value) run({w.path, "configure", option, value});
  };
  if (u.text) {
    if (w.kind == ElementKind::kInput) {
      // An input's text goes through its variable, and the entry follows. A missing variable
      // compares unequal and is set.
      if (get_var(kValues, w.var) != *u.text) set_var(kValues, w.var, *u.text);
    } else if (w.kind != ElementKind::kProgressBar) {
      // A progress bar has no text, and text updates for it are ignored.
      configure("-text", *u.text);
    }
  }
  if (u.text_color && w.kind != ElementKind::kProgressBar) configure("-foreground", *u.text_color);
  // The pair is (foreground, background). The active colours follow them, so the colours hold
  // while the pointer is over the button.
  if (u.button_color && (w.kind == ElementKind::kButton || w.kind == ElementKind::kFolderBrowse)) {
    const auto& [fg, bg] = *u.button_color;
    configure("-foreground", fg);
    configure("-background", bg);
    configure("-activeforeground", fg);
    configure("-activebackground", bg);
  }
  if (u.disabled) {
    // The program's flag is stored for every kind, frames included. event_command and read check
    // this flag, not Tk's state.
    w.disabled = *u.disabled;
    switch (w.kind) {
      case ElementKind::kInput:
        // Read-only keeps the text visible and selectable, not editable.
        configure("-state", *u.disabled ? "readonly" : "normal");
        break;
      case ElementKind::kProgressBar:
        // A ttk bar has no -state option; its disabled flag is read and changed through ttk's
        // state commands.
        if ((run({w.path, "instate", "disabled"}) == "1") != *u.disabled)
          run({w.path, "state", *u.disabled ? "disabled" : "!disabled"});
        break;
      case ElementKind::kFrame:
        break;
      default:
        // Tk's "active" (pointed at) counts as enabled.
        if ((run({w.path, "cget", "-state"}) == "disabled") != *u.disabled)
          run({w.path, "configure", "-state", *u.disabled ? "disabled" : "normal"});
        break;
    }
  }
  // An empty manager means the widget is not gridded. Only a change is acted on, and grid
  // remembers the options that grid remove took away.
  if (u.visible && run({"winfo", "manager", w.path}).empty() == *u.visible) {
    if (*u.visible)
      run({"grid", w.path});
    else
      run({"grid", "remove", w.path});
  }
}

void WindowElement::update(const ElementUpdate& u) {
  Window::Impl& w = *window_->impl_;
  // Updates go through the same apply_update used while building, so the saving on unchanged
  // settings holds here too.
  w.apply_update(w.widgets[index_], u);
}

void WindowElement::update_bar(double count, double max) {
  const Widget& w = window_->impl_->widgets[index_];
  if (w.kind != ElementKind::kProgressBar) throw std::invalid_argument(w.key + " is not a progress bar");
  // Compared as numbers, and an unchanged bar is left alone. A value or maximum that Tk reports
  // unparsably counts as 0.
  if (to_double(run({w.path, "cget", "-value"})) == count &&
      to_double(run({w.path, "cget", "-maximum"})) == max)
    return;
  run({w.path, "configure", "-value", count, "-maximum", max});
  // Draws the new value at once, without waiting for the next read to process events.
  run({"update", "idletasks"});
}

void WindowElement::set_cursor(std::string_view cursor) {
  // Unlike the updates, the cursor is configured on every call, whatever it was before.
  run({window_->impl_->widgets[index_].path, "configure", "-cursor", cursor});
}

// Reports the program's flag, not Tk's state, which Tk's own code may have changed since.
bool WindowElement::disabled() const { return window_->impl_->widgets[index_].disabled; }

// ---- test hooks --------------------------------------------------------

namespace {
// Declared here because the test hooks below call it before its definition.
ElementState state_of(const Widget& w);
}  // namespace

// Tk's invoke runs the widget's -command as a click would, which queues the element's event
// through event_command.
void Window::invoke(std::string_view key) { run({impl_->widget(key).path, "invoke"}); }

void Window::set_input_text(std::string_view key, std::string_view text) {
  const Widget& w = impl_->widget(key);
  if (w.kind != ElementKind::kInput) throw std::invalid_argument(w.key + " is not an input box");
  // Sets the text through the variable, and the entry follows. No event is queued.
  set_var(kValues, w.var, text);
}

void Window::request_close() {
  // Reads back the script set for the close box and runs it, so a test goes through the same path
  // as a click on the close box.
  Obj handler(run({"wm", "protocol", impl_->top, "WM_DELETE_WINDOW"}));
  if (Tcl_EvalObjEx(interp(), handler.get(), TCL_EVAL_GLOBAL) != TCL_OK)
    throw std::runtime_error(result_text());
}

ElementState Window::element_state(std::string_view key) { return state_of(impl_->widget(key)); }

// States come in creation order, frames' children after their frame.
std::vector<ElementState> Window::all_element_states() {
  std::vector<ElementState> states;
  for (const Widget& w : impl_->widgets) states.push_back(state_of(w));
  return states;
}

namespace {

// Reports what Tk shows, not the program's records, apart from min_width and the tooltip text. A
// progress bar returns early because a ttk widget has none of the classic colour and font options.
ElementState state_of(const Widget& w) {
  ElementState s;
  s.key = w.key;
  auto cget = [&](const char* option) { return run({w.path, "cget", option}); };
  s.widget_class = run({"winfo", "class", w.path});
  // Hidden elements are the ones grid has removed, which leaves them with no manager.
  s.visible = !run({"winfo", "manager", w.path}).empty();
  s.cursor = cget("-cursor");
  s.tooltip = get_var(kTips, w.path).value_or("");
  // Position on the screen, and the shown size next to the size the widget asks for.
  s.shown_x = to_int(run({"winfo", "rootx", w.path}));
  s.shown_y = to_int(run({"winfo", "rooty", w.path}));
  s.shown_width = to_int(run({"winfo", "width", w.path}));
  s.shown_height = to_int(run({"winfo", "height", w.path}));
  s.wanted_width = to_int(run({"winfo", "reqwidth", w.path}));
  s.wanted_height = to_int(run({"winfo", "reqheight", w.path}));
  if (w.kind == ElementKind::kProgressBar) {
    s.bar_value = to_double(cget("-value"));
    s.bar_max = to_double(cget("-maximum"));
    s.width = to_int(cget("-length"));
    s.state = run({w.path, "state"});
    // A ttk bar reports disabled through instate as "1" or "0".
    s.disabled = run({w.path, "instate", "disabled"}) == "1";
    s.bar_color = run({"ttk::style", "lookup", w.style, "-background"});
    s.trough_color = run({"ttk::style", "lookup", w.style, "-troughcolor"});
    s.bar_border_width = run({"ttk::style", "lookup", w.style, "-borderwidth"});
    s.bar_thickness = run({"ttk::style", "lookup", w.style, "-thickness"});
    return s;
  }
  s.text_color = cget("-foreground");
  s.background_color = cget("-background");
  s.font = cget("-font");
  if (w.kind == ElementKind::kText) {
    // A label created without a width records -1, which is reported as 0.
    s.min_width = std::max(w.min_width, 0);
    // The text width in pixels is measured in the label's own font.
    s.text_width = to_int(run({"font", "measure", s.font, cget("-text")}));
  }
  if (w.kind == ElementKind::kInput) {
    s.text = get_var(kValues, w.var).value_or("");
    // An entry's width is in characters, and it has no height to report.
    s.width = to_int(cget("-width"));
  } else {
    s.text = cget("-text");
    // A labelframe has no width or height of its own set here, so both are left out.
    if (w.kind != ElementKind::kFrame) {
      s.width = to_int(cget("-width"));
      s.height = to_int(cget("-height"));
    }
  }
  if (w.kind == ElementKind::kButton || w.kind == ElementKind::kFolderBrowse) {
    s.active_color = cget("-activeforeground");
    s.active_background = cget("-activebackground");
  }
  if (w.kind != ElementKind::kFrame) {
    s.state = cget("-state");
    // Readonly is the state that apply_update gives a disabled input, so it counts as disabled.
    s.disabled = s.state == "disabled" || s.state == "readonly";
  }
  // The variable holds "1" when checked and "0" otherwise.
  if (w.kind == ElementKind::kCheckBox) s.checked = get_var(kValues, w.var).value_or("") == "1";
  return s;
}

}  // namespace

WindowState Window::window_state() {
  const std::string& top = impl_->top;
  WindowState s;
  // A closed window reports a default-built state without touching Tk.
  if (!impl_->open) return s;
  s.title = run({"wm", "title", top});
  s.mapped = run({"winfo", "ismapped", top}) == "1";
#ifdef _WIN32
  s.no_titlebar = run({"wm", "overrideredirect", top}) == "1";
#else
  // On X11 the answer comes from the property as the server holds it, not from Tk.
  s.no_titlebar = decorations_hidden(toplevel(top));
#endif
  s.keep_on_top = run({"wm", "attributes", top, "-topmost"}) == "1";
  std::string resizable = run({"wm", "resizable", top});
  // Tk answers "1 0" style: the first character is the width's flag, the third the height's. "0 0"
  // gives false for both.
  s.resizable_width = resizable.substr(0, 1) == "1";
  s.resizable_height = resizable.size() > 2 && resizable.substr(2, 1) == "1";
  // True when drag_anywhere was given, because only then does the array have an entry for this
  // toplevel.
  s.drag_bound = get_var("::dirlane::drag_on", top).has_value();
  if (!impl_->image.empty()) {
    s.icon_width = to_int(run({"image", "width", impl_->image}));
    s.icon_height = to_int(run({"image", "height", impl_->image}));
  }
  s.x = to_int(run({"winfo", "rootx", top}));
  s.y = to_int(run({"winfo", "rooty", top}));
  s.width = to_int(run({"winfo", "width", top}));
  s.height = to_int(run({"winfo", "height", top}));
  s.screen_width = to_int(run({"winfo", "screenwidth", top}));
  s.screen_height = to_int(run({"winfo", "screenheight", top}));
  return s;
}

// Stores the answer and whether to accept it, then schedules answer_chooser in 25 ms, so the
// caller can go on to open the chooser, which waits in its own event loop. No folder means cancel.
void Window::answer_folder_chooser(std::optional<std::string> folder) {
  run({"set", "::dirlane::chooser_answer", folder.value_or("")});
  // Passed as 1 or 0, which the proc tests as a boolean.
  run({"set", "::dirlane::chooser_ok", folder ? 1 : 0});
  run({"after", 25, "::dirlane::answer_chooser"});
}

// Simulates a drag starting 3 pixels inside the widget. With dx 40 the motions come at 20 and 40,
// so the first one already passes the 4-pixel threshold. With dx 6, only the second one passes it.
void Window::drag(std::string_view key, int dx, int dy) {
  const std::string& path = impl_->widget(key).path;
  // The procs read %X and %Y, so root coordinates are given along with the local ones.
  int rx = to_int(run({"winfo", "rootx", path})) + 3;
  int ry = to_int(run({"winfo", "rooty", path})) + 3;
  auto at = [&](const char* sequence, int x, int y) {
    run({"event", "generate", path, sequence, "-x", 3 + x, "-y", 3 + y, "-rootx", rx + x, "-rooty", ry + y});
  };
  at("<ButtonPress-1>", 0, 0);
  at("<B1-Motion>", dx / 2, dy / 2);
  at("<B1-Motion>", dx, dy);
  at("<ButtonRelease-1>", dx, dy);
  // Lets the geometry changes from the motions take effect before the caller inspects the window.
  run({"update", "idletasks"});
}

void Window::pointer_enter(std::string_view key) {
  // The widget's <Enter> binding starts the tooltip's 500 ms delay; the tip appears only after
  // events run that long.
  run({"event", "generate", impl_->widget(key).path, "<Enter>"});
}

std::optional<std::string> Window::shown_tooltip() {
  // tip_show builds the tip as a child of the toplevel with this name and a label ".l" inside it.
  std::string tip = impl_->top + ".dirlane_tip";
  if (run({"winfo", "exists", tip}) != "1") return std::nullopt;
  return run({tip + ".l", "cget", "-text"});
}

bool Window::run_idle_work() {
  bool any = false;
  while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) any = true;
  return any;
}

void Window::after(int ms, std::function<void()> action) {
  // The timer stays owned by the window's map until timer_fired erases and deletes it, or close
  // cancels and frees it.
  auto* timer = new Timer{impl_.get(), std::move(action)};
  impl_->timers[Tcl_CreateTimerHandler(ms, timer_fired, timer)] = timer;
}

}  // namespace dirlane::platform
