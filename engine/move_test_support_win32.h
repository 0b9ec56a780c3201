#pragma once

// What the move's Windows tests share: paths as the move takes them, and a
// folder on another volume.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/test_support.h"

namespace dirlane::testing {

inline std::string utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Z: is the build machine's / under Wine, where /dev/shm is another file
// system than the temporary folder.
inline std::optional<std::filesystem::path> other_volume(const std::filesystem::path& here) {
  for (const char* candidate : {"Z:\\dev\\shm", "D:\\"}) {
    std::error_code ec;
    if (!std::filesystem::is_directory(candidate, ec)) continue;
    // What decides is whether the system's rename calls it another volume.
    ScopedTempDir probe_from(here);
    ScopedTempDir probe_to{std::filesystem::path(candidate)};
    const std::filesystem::path probe = probe_from.path() / "probe";
    std::filesystem::create_directory(probe);
    if (!MoveFileExW(probe.c_str(), (probe_to.path() / "probe").c_str(), 0) &&
        GetLastError() == ERROR_NOT_SAME_DEVICE)
      return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

}  // namespace dirlane::testing
