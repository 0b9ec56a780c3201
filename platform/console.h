#pragma once

#include <string_view>

namespace dirlane::platform {

// The console colour layer. Text handed to it may hold ANSI SGR sequences
// (ESC [ code m). On Windows, once conversion is on, the sequences become
// console text attributes and only the visible text is written; elsewhere
// the text goes out as it stands.

// Records the console's current text attributes, before anything is printed.
void console_load();

// Puts standard output and standard error behind the colour filter. Only
// called on Windows; the POSIX side does nothing.
void console_enable_conversion();

// From here on an interrupt from the console (Ctrl+C; on Windows also
// Ctrl+Break and closing the console window) or a termination request
// (SIGTERM) ends the process at once, on whatever thread and in whatever
// state: the console's text attributes come back (those console_load
// recorded on Windows; SGR 0 on a terminal elsewhere), one line naming the
// event goes to standard error, and the exit status is 1. Nothing else runs,
// so work under way stops as it would if the process were killed.
void console_end_on_interrupt();

// Writes `text` to standard output (or standard error) and flushes it.
// Not synchronised: callers serialise whole lines themselves.
void console_write_out(std::string_view text);
void console_write_err(std::string_view text);

}  // namespace dirlane::platform
