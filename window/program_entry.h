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
// TK_LIBRARY to `folder`/tk; otherwise leaves both alone.
void set_tcl_library_variables(const std::filesystem::path& folder);

// "kind: message" for an error that ends the program.
std::string describe_error(const std::exception& error);

}  // namespace dirlane
