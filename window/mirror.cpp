#include "window/mirror.h"

namespace dirlane {

void mirror_run_state(platform::Window&, const platform::Event&, const platform::Values&) {}

}  // namespace dirlane
