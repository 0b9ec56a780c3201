#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dirlane::platform {

// The absolute path of the running program's executable file. Throws
// std::system_error when the system cannot tell.
std::filesystem::path executable_path();

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> environment_variable(std::string_view name);

// Sets an environment variable for this process and the children it
// starts. Throws std::system_error on failure.
void set_environment_variable(std::string_view name, std::string_view value);

}  // namespace dirlane::platform
