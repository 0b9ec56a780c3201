/*
 * Splits INI text into lines and hands each key and value, with the section it falls under, to a
 * callback. Lines are counted so that the number of the first malformed line can be returned.
 */
#include "window/ini_text.h"

#include <string>

namespace dirlane {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

int parse_ini_text(std::string_view text, const IniEntry& entry) {
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  std::string section;
  int first_error = 0;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = strip(text.substr(0, end));
    // A last line without '\n' takes the rest of the text, so the loop ends. A '\r' before '\n' is
    // removed by strip.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() == ']') {
        section = std::string(strip(line.substr(1, line.size() - 2)));
        continue;
      }
    } else if (size_t sep = line.find_first_of("=:"); sep != std::string_view::npos && sep > 0) {
      entry(section, strip(line.substr(0, sep)), strip(line.substr(sep + 1)));
      continue;
    }
    // Lines that fit neither branch are errors, such as "[S" or "= v" (an empty key leaves sep at
    // 0). Only the first error's number is kept.
    if (first_error == 0) first_error = number;
  }
  return first_error;
}

}  // namespace dirlane
