/*
 * On POSIX no bytes count as system text, so every call gives nothing.
 */
#include "platform/system_text.h"

namespace dirlane::platform {

std::optional<std::string> system_text_to_utf8(std::string_view) { return std::nullopt; }

}  // namespace dirlane::platform
