#pragma once

#include <string>
#include <vector>

namespace dirlane {

// The texts after the last "/" that is followed by a character other than
// "/": the folder name of a source path (one match for a path on one line,
// none when no such "/" exists). Where "\" separates folders (Windows) it
// counts as "/" here, so C:\Games\Foo and C:/Games\Foo give Foo; elsewhere
// it is a character of the name. The second form takes the rule as given.
std::vector<std::string> folder_name_matches(const std::string& path);
std::vector<std::string> folder_name_matches(const std::string& path, bool backslash_separates);

// The matches joined by one blank; empty when there are none. Never fails.
std::string folder_name(const std::vector<std::string>& matches);

// The path up to and including that last "/": the parent path, every "\"
// that separates folders written as "/" (C:\Games\Foo gives C:/Games/).
std::vector<std::string> parent_path_matches(const std::string& path);
std::vector<std::string> parent_path_matches(const std::string& path, bool backslash_separates);

// The first match. Throws std::out_of_range("list index out of range") when
// the path has no parent path (a drive root, a bare name; on POSIX also a
// path written with "\" only).
std::string parent_path(const std::vector<std::string>& matches);

// Joins a folder and a name by the rules of the system the program runs on:
// join_by_windows_rules on Windows, join_by_posix_rules elsewhere.
std::string join_folder_path(const std::string& folder, const std::string& name);

// Joins a folder and a name by the Windows path rules, then turns every "\"
// of the result into "/".
std::string join_by_windows_rules(const std::string& folder, const std::string& name);

// The folder, a "/" unless it is empty or ends in one, then the name. "\" is
// a plain character of a name here and stays as it is.
std::string join_by_posix_rules(const std::string& folder, const std::string& name);

// What makes `path` unusable as typed: "a line break" or "a tab", or "the
// control character 0x1B" for another one (U+0080 to U+009F as "U+0085"),
// naming the first found; empty when it holds none. The folder-name and
// parent-path patterns go line by line, so such a path would aim the move
// and the link elsewhere; on a console it could also change what is shown.
std::string control_character_in(const std::string& path);

// True for an existing folder or file (or a link to one); false for the
// empty text and for a path that cannot be examined.
bool path_exists(const std::string& path);

}  // namespace dirlane
