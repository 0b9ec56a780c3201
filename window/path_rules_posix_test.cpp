/*
 * Checks that path_exists follows symlinks: a link to an existing folder counts as existing, and a
 * link to a missing target does not.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"
#include "window/path_rules.h"

namespace dirlane {
namespace {

TEST(PathRules, PathExistsFollowsLinks) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  std::filesystem::create_symlink(dir.path() / "sub", dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "broken");
  EXPECT_TRUE(path_exists((dir.path() / "link").string()));
  EXPECT_FALSE(path_exists((dir.path() / "broken").string()));
}

}  // namespace
}  // namespace dirlane
