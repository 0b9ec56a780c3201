#include "platform/process.h"

#include <stdexcept>

namespace dirlane::platform {

std::string mklink_command_line(const std::string& link_path, const std::string& target_path) {
  for (const std::string* path : {&link_path, &target_path}) {
    if (path->find_first_of("\"%") != std::string::npos)
      throw std::invalid_argument("the link command cannot carry a path holding \" or %: " + *path);
  }
  return "cmd /c mklink /D \"" + link_path + "\" \"" + target_path + "\"";
}

}  // namespace dirlane::platform
