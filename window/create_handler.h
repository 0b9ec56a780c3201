#pragma once

#include <chrono>

#include "platform/window.h"

namespace dirlane {

// The Create handler, run by a loop pass whose event is "create_link",
// after the pass stored the two paths and set the mode labels. Validates
// the paths, locks the inputs and runs the link-only operation, or in move
// mode measures, estimates and starts the move and the ticker on detached
// threads. Returns true when the pass must end at once (the mirror is then
// skipped): after a link-only operation and after an unwritable
// destination. Any error is printed in light red and followed by the error
// pause; afterwards Exit is enabled so the user can always leave.
bool run_create_handler(platform::Window& window, const platform::Event& event, const platform::Values& values);

// The window thread's pause after an error (20 s). Tests only.
void set_error_pause(std::chrono::milliseconds pause);

}  // namespace dirlane
