#pragma once

// Text conversions for the Windows sides of the platform layers: the
// program holds UTF-8, every Windows call takes UTF-16.

#include <string>
#include <string_view>

namespace dirlane::platform {

// Invalid sequences become U+FFFD.
std::wstring to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

}  // namespace dirlane::platform
