/*
 * Splits a source path into its folder name and its parent path with two regular expressions
 * applied line by line. Where backslashes separate folders, they are first turned into "/".
 * Folders and names are joined by Windows or POSIX rules, chosen from
 * platform::backslash_separates_folders. Also finds the first control character in a path, and
 * tests whether a path exists.
 */
#include "window/path_rules.h"

#include <cctype>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "platform/path_style.h"

namespace dirlane {
namespace {

// "." of the usual path patterns stops only at a line feed; ECMAScript's
// also stops at "\r", so spell it out.
const std::regex& name_pattern() {
  // The greedy prefix makes the captured "/" the last one on its line that is followed by a
  // non-"/" character. Group 1 is the rest of that line, for example "Foo/" for "C:/Games/Foo/".
  static const std::regex re("[^\\n]*/([^/][^\\n]*)");
  return re;
}

const std::regex& parent_pattern() {
  // Group 1 runs up to and including that same "/", for example "C:/Games/" for "C:/Games/Foo/".
  static const std::regex re("([^\\n]*/)[^/][^\\n]*");
  return re;
}

std::vector<std::string> all_groups(const std::string& text, const std::regex& re) {
  std::vector<std::string> out;
  // Each match is confined to one line by [^\n], so the iterator yields one group per line that
  // holds a qualifying "/".
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "X:" or "\\server\share" at the start of `folder`, else empty.
std::string drive_of(const std::string& folder) {
  if (folder.size() >= 2 && folder[1] == ':' && std::isalpha(static_cast<unsigned char>(folder[0])))
    return folder.substr(0, 2);
  // A UNC prefix is two separators not followed by a third. It needs a server and a non-empty
  // share: "//srv/share/x" gives "//srv/share", while "//srv" and "//srv//x" give empty text.
  if (folder.size() >= 2 && is_separator(folder[0]) && is_separator(folder[1]) &&
      (folder.size() == 2 || !is_separator(folder[2]))) {
    size_t server_end = folder.find_first_of("/\\", 2);
    if (server_end == std::string::npos) return "";
    size_t share_end = folder.find_first_of("/\\", server_end + 1);
    if (share_end == server_end + 1) return "";
    return folder.substr(0, share_end == std::string::npos ? folder.size() : share_end);
  }
  return "";
}

// Where "\" separates folders it counts as "/", and the parent path is
// written with "/" as a path the window joins is.
std::string with_slashes(const std::string& path, bool backslash_separates) {
  std::string out = path;
  if (backslash_separates)
    for (char& c : out)
      if (c == '\\') c = '/';
  return out;
}

}  // namespace

std::vector<std::string> folder_name_matches(const std::string& path) {
  return folder_name_matches(path, platform::backslash_separates_folders());
}

std::vector<std::string> folder_name_matches(const std::string& path, bool backslash_separates) {
  return all_groups(with_slashes(path, backslash_separates), name_pattern());
}

std::string folder_name(const std::vector<std::string>& matches) {
  std::string out;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (i) out += ' ';
    out += matches[i];
  }
  return out;
}

std::vector<std::string> parent_path_matches(const std::string& path) {
  return parent_path_matches(path, platform::backslash_separates_folders());
}

std::vector<std::string> parent_path_matches(const std::string& path, bool backslash_separates) {
  return all_groups(with_slashes(path, backslash_separates), parent_pattern());
}

std::string parent_path(const std::vector<std::string>& matches) {
  // With no matches this throws, with the exact message the tests compare.
  if (matches.empty()) throw std::out_of_range("list index out of range");
  return matches.front();
}

std::string join_folder_path(const std::string& folder, const std::string& name) {
  return platform::backslash_separates_folders() ? join_by_windows_rules(folder, name)
                                                 : join_by_posix_rules(folder, name);
}

std::string join_by_windows_rules(const std::string& folder, const std::string& name) {
  std::string joined;
  // A name that starts with "\" is rooted at the folder's drive or share, so "D:/Fast" + "\Foo"
  // gives "D:/Foo".
  if (!name.empty() && name.front() == '\\') {
    joined = drive_of(folder) + name;
  } else {
    joined = folder;
    // No separator is added after ":", so "D:" + "Foo" stays the drive-relative "D:Foo".
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/' && folder.back() != ':') joined += '\\';
    joined += name;
  }
  for (char& c : joined)
    if (c == '\\') c = '/';
  return joined;
}

std::string join_by_posix_rules(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

std::string control_character_in(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '\n' || c == '\r') return "a line break";
    if (c == '\t') return "a tab";
    // The high and low nibbles index the digit table, so ESC (0x1B) gives "0x1B".
    if (c < 0x20 || c == 0x7f)
      return std::string("the control character 0x") + digits[c >> 4] + digits[c & 0xf];
    // UTF-8 of U+0080..U+009F.
    const unsigned char next = i + 1 < path.size() ? static_cast<unsigned char>(path[i + 1]) : 0;
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f)
      return std::string("the control character U+00") + digits[next >> 4] + digits[next & 0xf];
  }
  return "";
}

bool path_exists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // The error_code form does not throw. exists follows links, so a broken link gives false.
  return std::filesystem::exists(std::filesystem::u8path(path), ec) && !ec;
}

}  // namespace dirlane
