#include "window/program_entry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "engine/console_report.h"
#include "engine/run_state.h"
#include "platform/console.h"
#include "platform/program_paths.h"
#include "platform/window.h"
#include "window/main_window.h"
#include "window/settings.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

// The absolute path of the program's folder.
fs::path path;

// Paths are UTF-8 text inside the program; path::string() would use the
// narrow code page on Windows.
std::string utf8_text(const fs::path& p) {
  std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

void set_library_folders(const fs::path& folder) {
  platform::set_environment_variable("TCL_LIBRARY", utf8_text(folder / "tcl"));
  platform::set_environment_variable("TK_LIBRARY", utf8_text(folder / "tk"));
}

}  // namespace

bool set_tcl_library_variables(const fs::path& folder) {
  // Where Tcl and Tk come from the system (Linux) these folders do not
  // exist; Tcl and Tk then fall back to their built-in library paths.
  if (!platform::environment_variable("TCL_LIBRARY").value_or("").empty()) return false;
  set_library_folders(folder);
  return true;
}

void load_window_layer(const fs::path& executable) {
  const bool inherited = !set_tcl_library_variables(executable.parent_path());
  try {
    platform::window_layer_load(utf8_text(executable));
  } catch (const std::runtime_error&) {
    // A Tcl of another version, or a folder without init.tcl, would end a
    // program that carries its own libraries.
    if (!inherited) throw;
    set_library_folders(executable.parent_path());
    platform::window_layer_load(utf8_text(executable));
  }
}

std::string describe_error(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string kind = (status == 0 && demangled) ? demangled.get() : mangled;
  return kind + ": " + error.what();
}

int program_entry() {
  try {
    platform::console_end_on_interrupt();
    const fs::path executable = platform::executable_path();
    load_window_layer(executable);
    platform::console_load();
    set_initial_run_state();
    platform::console_enable_conversion();  // does nothing outside Windows
    set_console_palette();
    set_banner_set();
    platform::set_theme("SystemDefault");
    path = fs::absolute(executable.parent_path());
    fs::current_path(path);
    WindowSettings settings = read_settings(path);
    main_window(settings.onTopWindow, settings.grabsThemAll, settings.noGuiEnabled);
    print_line({"Program closed."});
    return 0;
  } catch (const std::exception& error) {
    platform::console_write_err(describe_error(error) + "\n");
  } catch (...) {
    platform::console_write_err("unknown error\n");
  }
  return 1;
}

}  // namespace dirlane
