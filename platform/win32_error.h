#pragma once

// Error codes of the Windows sides of the platform layers.

#include <system_error>

namespace dirlane::platform {

// GetLastError() codes: message() gives the system's text (FormatMessageW)
// or "Windows error N" when it has none; the common codes compare equal to
// their std::errc conditions.
const std::error_category& windows_category();

// GetLastError() as an error code of windows_category().
std::error_code last_error();

}  // namespace dirlane::platform
