#pragma once

// The table both measures are checked against, shared by the tests of
// every system and the POSIX-only cases that need symbolic links.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "engine/measures.h"
#include "platform/filesystem.h"
#include "tests/test_support.h"

namespace dirlane::measures_cases {

namespace fs = std::filesystem;

// The size the file system gives a folder entry itself.
inline std::uint64_t entry_size(const fs::path& folder) {
  return platform::status_following_links(folder.string()).size;
}

struct Expect {
  std::string root;                   // the path both measures get
  std::optional<std::uint64_t> size;  // no value: get_size fails
  std::uint64_t files;
  std::string failing_path;  // named in get_size's error
};

struct Case {
  const char* name;
  std::function<Expect(const fs::path& base)> build;
};

inline void check_cases(std::span<const Case> cases) {
  using testing::ScopedTempDir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    const Expect want = c.build(tmp.path());
    EXPECT_EQ(number_of_files(want.root), want.files);
    if (want.size) {
      EXPECT_EQ(get_size(want.root), *want.size);
    } else {
      try {
        const std::uint64_t size = get_size(want.root);
        ADD_FAILURE() << "no error, size " << size;
      } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(e.what()).find(want.failing_path), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace dirlane::measures_cases
