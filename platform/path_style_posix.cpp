/*
 * On POSIX a backslash is an ordinary character within names.
 */
#include "platform/path_style.h"

namespace dirlane::platform {

bool backslash_separates_folders() { return false; }

}  // namespace dirlane::platform
