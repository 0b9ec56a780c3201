/*
 * On Windows a backslash separates folders just as "/" does.
 */
#include "platform/path_style.h"

namespace dirlane::platform {

bool backslash_separates_folders() { return true; }

}  // namespace dirlane::platform
