#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "tests/test_support.h"

namespace dirlane::testing {

// What a test compares of one entry of a tree: its kind and, by kind, the
// contents, the link target, the permission bits and the modification time.
struct TreeEntry {
  char kind = '?';   // 'f' file, 'd' folder, 'l' link, 'o' anything else
  std::string data;  // file contents or link target
  std::filesystem::perms perms = std::filesystem::perms::none;
  std::filesystem::file_time_type mtime{};

  bool operator==(const TreeEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TreeEntry& e) {
  return os << e.kind << " perms=" << std::oct << static_cast<unsigned>(e.perms) << std::dec
            << " mtime=" << e.mtime.time_since_epoch().count() << " data(" << e.data.size()
            << ")=" << e.data.substr(0, 40);
}

// Every entry below `root` (the root itself as ".") by its path relative to
// `root`, links not followed.
inline std::map<std::string, TreeEntry> snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, TreeEntry> out;
  auto describe = [](const fs::path& p) {
    TreeEntry e;
    fs::file_status st = fs::symlink_status(p);
    if (fs::is_symlink(st)) {
      e.kind = 'l';
      e.data = fs::read_symlink(p).string();
      return e;
    }
    e.perms = st.permissions();
    e.mtime = fs::last_write_time(p);
    if (fs::is_directory(st)) {
      e.kind = 'd';
    } else if (fs::is_regular_file(st)) {
      e.kind = 'f';
      e.data = read_file(p);
    } else {
      e.kind = 'o';
    }
    return e;
  };
  out["."] = describe(root);
  if (out["."].kind != 'd') return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out[it->path().lexically_relative(root).generic_string()] = describe(it->path());
  return out;
}

}  // namespace dirlane::testing
