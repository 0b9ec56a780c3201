#pragma once

#include <functional>
#include <string_view>

namespace dirlane {

// Reads INI text line by line ("\n" or "\r\n" line ends, a UTF-8 byte-order
// mark at the start skipped):
//   [section]                       starts a section (blanks around the name removed)
//   key = value   or   key : value  calls `entry` with the current section;
//                                   blanks around key and value are removed
//   blank lines, and lines whose first non-blank is ';' or '#', are skipped.
// Keys before any section belong to the section "". Any other line is an
// error; reading goes on after it. Returns 0, or the number of the first
// line in error (counted from 1).
using IniEntry = std::function<void(std::string_view section, std::string_view key, std::string_view value)>;
int parse_ini_text(std::string_view text, const IniEntry& entry);

}  // namespace dirlane
