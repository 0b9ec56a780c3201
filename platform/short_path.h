#pragma once

#include <string>
#include <string_view>

namespace dirlane::platform {

// A path as a message shows it: whole when short, else its start and its
// end around "...", so that a tree thousands of levels deep still gives a
// message one can read. Cuts only between UTF-8 characters.
inline std::string short_path(std::string_view path) {
  constexpr size_t kWhole = 240, kStart = 100, kEnd = 120;
  if (path.size() <= kWhole) return std::string(path);
  auto continuation = [&](size_t at) { return (static_cast<unsigned char>(path[at]) & 0xC0) == 0x80; };
  size_t start = kStart;
  while (start > 0 && continuation(start)) --start;
  size_t end = path.size() - kEnd;
  while (end < path.size() && continuation(end)) ++end;
  return std::string(path.substr(0, start)) + "..." + std::string(path.substr(end));
}

}  // namespace dirlane::platform
