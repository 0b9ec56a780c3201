#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dirlane::platform {

// A text file's bytes that are not UTF-8, turned into UTF-8 as the system's
// own editors saved them: on Windows (Notepad) UTF-16 after a byte-order
// mark, little or big endian, the mark dropped, and otherwise text in the
// system's ANSI code page. Nothing when the bytes are not such text, and
// always nothing on POSIX, where text files are UTF-8.
std::optional<std::string> system_text_to_utf8(std::string_view bytes);

}  // namespace dirlane::platform
