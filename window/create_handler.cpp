#include "window/create_handler.h"

namespace dirlane {

bool run_create_handler(platform::Window&, const platform::Event&, const platform::Values&) { return false; }

}  // namespace dirlane
