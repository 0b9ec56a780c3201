/*
 * Converts text between UTF-8 and UTF-16 with the Windows conversion calls, each conversion in two
 * passes: the first measures the output and the second fills a string of that length. Empty input
 * returns early, and input longer than INT_MAX throws because the calls take int lengths.
 */
#include <windows.h>

#include <climits>
#include <stdexcept>

#include "platform/win32_text.h"

namespace dirlane::platform {

std::wstring to_utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  if (utf8.size() > INT_MAX) throw std::length_error("text too long for Windows");
  int size = static_cast<int>(utf8.size());
  // An explicit length counts no terminator, so n is the exact output length; for example, the two
  // bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  if (utf16.size() > INT_MAX) throw std::length_error("text too long for Windows");
  int size = static_cast<int>(utf16.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace dirlane::platform
