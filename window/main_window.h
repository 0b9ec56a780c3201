#pragma once

#include <memory>
#include <string>

#include "platform/window.h"

namespace dirlane {

// The two folder paths as the inputs held them in the latest pass that
// read them; for the Create handler and the operations it starts.
extern std::string arxiko_folder_url;
extern std::string teliko_folder_url;

// Builds the window titled "Dirlane" with every element, sets the
// pointing-hand cursor on its five buttons. Throws what the window layer
// throws.
std::unique_ptr<platform::Window> build_main_window(bool onTopWindow, bool grabsThemAll, bool noGuiEnabled);

// One pass of the event loop, reading with `timeout_ms`. Returns false when
// the loop ends: Exit pressed, or the window closed while Exit is enabled.
// A close request while Exit is disabled (an operation runs) is ignored.
bool run_pass(platform::Window& window, int timeout_ms = 100);

// Builds the window, prints the start-up banner, runs the loop until it
// ends and closes the window.
void main_window(bool onTopWindow, bool grabsThemAll, bool noGuiEnabled);

}  // namespace dirlane
