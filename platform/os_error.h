#pragma once

#include <string_view>
#include <system_error>

namespace dirlane::platform {

// An error reported by the operating system, as an exception whose message
// reads "operation path: system text" ("operation: system text" when `path`
// is empty). `code` is errno on POSIX and GetLastError() on Windows; the
// system text is the system's own wording for it.
std::system_error os_error(std::string_view operation, std::string_view path, int code);

}  // namespace dirlane::platform
