#pragma once

#include <cstdint>
#include <string>

namespace dirlane {

// Sum of the sizes, in bytes, that the status query (following links)
// reports for every entry below `my_path`, at every depth, the folder itself
// left out; a folder entry counts with its own size. Links to folders are
// measured but not entered. Returns 0 when `my_path` is missing, not a
// folder, a broken link or holds a NUL. A listing refused for lack of
// permission contributes nothing. Any other failure (a broken link below the
// root, an entry gone during the walk, a refused status query) throws
// std::filesystem::filesystem_error naming the failing path; nothing is
// caught here.
std::uint64_t get_size(const std::string& my_path);

// Number of files below `d`, at every depth: every entry that is not a
// folder by the folder test (following links), broken links included. Links
// to folders are neither counted nor entered. A folder that cannot be
// listed, or whose listing breaks off, contributes nothing. Never fails
// because of the file system.
std::uint64_t number_of_files(const std::string& d);

}  // namespace dirlane
