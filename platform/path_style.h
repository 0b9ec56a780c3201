#pragma once

namespace dirlane::platform {

// True where "\" separates folders in a path as "/" does (Windows); false
// where it is a plain character of a name (POSIX).
bool backslash_separates_folders();

}  // namespace dirlane::platform
