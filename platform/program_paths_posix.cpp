/*
 * Gets the executable's path by reading the /proc/self/exe link, and reads and sets variables
 * through getenv and setenv, which act on environ, the same environment the POSIX run_captured
 * copies for each child.
 */
#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "platform/program_paths.h"

namespace dirlane::platform {

std::filesystem::path executable_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "read_symlink /proc/self/exe");
  return path;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = ::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void set_environment_variable(std::string_view name, std::string_view value) {
  // The 1 replaces an existing value; on failure errno holds the reason.
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
    throw std::system_error(errno, std::generic_category(), "setenv " + std::string(name));
}

}  // namespace dirlane::platform
