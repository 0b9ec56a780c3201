#include <stdlib.h>
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/os_error.h"
#include "platform/program_paths.h"
#include "platform/win32_text.h"

namespace dirlane::platform {

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw os_error("GetModuleFileNameW", "", static_cast<int>(GetLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // the path was cut to fit
  }
}

std::optional<std::string> environment_variable(std::string_view name) {
  const wchar_t* value = _wgetenv(to_utf16(name).c_str());
  if (!value) return std::nullopt;
  return to_utf8(value);
}

// _wputenv_s sets the C runtime's copy, which Tcl reads, and the process
// environment that children get.
void set_environment_variable(std::string_view name, std::string_view value) {
  if (errno_t error = _wputenv_s(to_utf16(name).c_str(), to_utf16(value).c_str()); error != 0)
    throw std::system_error(error, std::generic_category(), "_wputenv_s " + std::string(name));
}

}  // namespace dirlane::platform
