#include <string>

#include "platform/os_error.h"

namespace dirlane::platform {

std::system_error os_error(std::string_view operation, std::string_view path, int code) {
  std::string context(operation);
  if (!path.empty()) {
    context += ' ';
    context += path;
  }
  // system_error appends ": " and the text of the code to its context.
  return std::system_error(code, std::generic_category(), context);
}

}  // namespace dirlane::platform
