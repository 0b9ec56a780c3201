/*
 * Supplies the "windows" error category for GetLastError() codes, along with last_error() and the
 * Windows os_error. message() asks FormatMessageW for the system text, trims the line ending,
 * converts it to UTF-8 and falls back to the number when there is no text. default_error_condition
 * maps common codes to std::errc so callers can compare portably. windows_category() hands out one
 * shared instance, since error codes compare by category identity.
 */
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"
#include "platform/win32_error.h"
#include "platform/win32_text.h"

namespace dirlane::platform {
namespace {

// GetLastError() codes: the text from FormatMessageW, and the portable
// condition for the codes callers compare against std::errc.
class WindowsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // `buffer`, hence the cast of &buffer; n counts wide characters and is 0 on failure.
  std::string message(int code) const override {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // On failure `buffer` stays null and n is 0, so the text is empty and the numeric fallback
    // below applies.
    std::wstring text(buffer ? buffer : L"", n);
    if (buffer) LocalFree(buffer);
    // System messages end in "\r\n" and sometimes a space; trimming them keeps what() on a single
    // line.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
      text.pop_back();
    // For example, code 805306367 with no system text becomes "Windows error 805306367".
    if (text.empty()) return "Windows error " + std::to_string(code);
    return to_utf8(text);
  }

  // Codes not listed keep this category, so they compare equal only to the same Windows code,
  // never to a std::errc.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (code) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_PATHNAME:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_PRIVILEGE_NOT_HELD:
        return std::errc::permission_denied;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      case ERROR_DIR_NOT_EMPTY:
        return std::errc::directory_not_empty;
      case ERROR_NOT_SAME_DEVICE:
        return std::errc::cross_device_link;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::device_or_resource_busy;
      case ERROR_INVALID_PARAMETER:
      case ERROR_INVALID_NAME:
        return std::errc::invalid_argument;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      case ERROR_INVALID_HANDLE:
        return std::errc::bad_file_descriptor;
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA:
        return std::errc::broken_pipe;
      default:
        return std::error_condition(code, *this);
    }
  }
};

}  // namespace

// A function-local static is built once, even with concurrent first calls, so every error_code
// shares one category object.
const std::error_category& windows_category() {
  static const WindowsCategory category;
  return category;
}

// Reads GetLastError() when called, so it must run before any other API call that could overwrite
// it.
std::error_code last_error() { return std::error_code(static_cast<int>(GetLastError()), windows_category()); }

std::system_error os_error(std::string_view operation, std::string_view path, int code) {
  std::string context(operation);
  if (!path.empty()) {
    context += ' ';
    context += path;
  }
  // system_error appends ": " and this category's message to the context.
  return std::system_error(code, windows_category(), context);
}

}  // namespace dirlane::platform
