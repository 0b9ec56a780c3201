#pragma once

#include "platform/window.h"

namespace dirlane {

// The run-state mirror and reset: the last step of every loop pass that
// the Create handler did not end.
void mirror_run_state(platform::Window& window, const platform::Event& event, const platform::Values& values);

}  // namespace dirlane
