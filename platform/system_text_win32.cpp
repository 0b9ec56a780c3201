/*
 * Turns Windows text bytes into UTF-8. A UTF-16 byte-order mark makes the bytes pair into code
 * units in the marked order; other bytes are decoded from the ANSI code page into UTF-16. Both
 * ways end in utf16_to_utf8, and any conversion that fails gives nothing.
 */
#include <windows.h>

#include <climits>

#include "platform/system_text.h"

namespace dirlane::platform {
namespace {

// Nothing for UTF-16 with a lone surrogate.
std::optional<std::string> utf16_to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  // The Win32 call takes its length as an int.
  if (text.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(text.size());
  // With no output buffer the call returns the bytes needed. With WC_ERR_INVALID_CHARS, 0 also
  // means an invalid unit such as a lone surrogate.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n == 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::string> system_text_to_utf8(std::string_view bytes) {
  const bool little = bytes.starts_with("\xff\xfe");
  if (little || bytes.starts_with("\xfe\xff")) {
    // An odd count leaves half a code unit at the end.
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::wstring text;
    for (size_t i = 2; i < bytes.size(); i += 2) {
      const unsigned first = static_cast<unsigned char>(bytes[i]);
      const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
      // For example, FF FE 41 00 reads as little endian, and 0x41 | 0x00 << 8 gives 0x0041, 'A'.
      text.push_back(static_cast<wchar_t>(little ? first | second << 8 : first << 8 | second));
    }
    return utf16_to_utf8(text);
  }
  // A zero length would make the call below return 0, which reads as failure, so empty text
  // returns here first.
  if (bytes.empty()) return std::string();
  if (bytes.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(bytes.size());
  // MB_ERR_INVALID_CHARS makes bytes the code page does not map fail instead of being replaced.
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring text(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), n);
  return utf16_to_utf8(text);
}

}  // namespace dirlane::platform
