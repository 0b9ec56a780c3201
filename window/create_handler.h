#pragma once

#include "platform/window.h"

namespace dirlane {

// The Create handler, run by a loop pass whose event is "create_link",
// after the pass stored the two paths and set the mode labels. Returns
// true when the pass must end at once (the mirror is then skipped).
bool run_create_handler(platform::Window& window, const platform::Event& event,
                        const platform::Values& values);

}  // namespace dirlane
