#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace dirlane {

// Start-up, the window's run and shut-down. Returns the exit status: 0
// after the window was closed or Exit pressed ("Program closed." printed),
// 1 when an error escaped (its kind and message on standard error).
int program_entry();

// When TCL_LIBRARY is unset or empty, sets TCL_LIBRARY to `folder`/tcl and
// TK_LIBRARY to `folder`/tk and returns true; otherwise leaves both alone
// and returns false.
bool set_tcl_library_variables(const std::filesystem::path& folder);

// Sets the library variables as above and brings up the window layer for
// the program `executable`. When Tcl or Tk cannot start with a TCL_LIBRARY
// that was already set (another installation's), sets both variables to the
// "tcl" and "tk" folders beside the executable and tries once more. Throws
// what the last attempt threw.
void load_window_layer(const std::filesystem::path& executable);

// "kind: message" for an error that ends the program.
std::string describe_error(const std::exception& error);

}  // namespace dirlane
