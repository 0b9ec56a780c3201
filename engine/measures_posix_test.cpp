#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/measures.h"
#include "platform/filesystem.h"
#include "tests/test_support.h"
#include "tests/unprivileged_posix.h"

namespace dirlane {
namespace {

namespace fs = std::filesystem;
using testing::run_unprivileged;
using testing::ScopedTempDir;
using testing::write_file;

// Both measures of `root` as seen without root's rights: "size files", or
// "error <message>" in place of the size.
std::optional<std::string> measure_unprivileged(const std::string& root) {
  return run_unprivileged([&root] {
    std::string size;
    try {
      size = std::to_string(get_size(root));
    } catch (const fs::filesystem_error& e) {
      size = std::string("error ") + e.what();
    }
    return size + " " + std::to_string(number_of_files(root));
  });
}

class FolderMeasuresPermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child must reach the tree as nobody.
    fs::permissions(tmp_.path(), fs::perms::all);
    root_ = tmp_.path() / "root";
    fs::create_directories(root_ / "locked" / "sub");
    write_file(root_ / "ten", "0123456789");
    write_file(root_ / "locked" / "inner", std::string(50, 'i'));
    write_file(root_ / "locked" / "sub" / "deeper", std::string(7, 'd'));
  }

  std::string measure(const fs::path& root) {
    std::optional<std::string> result = measure_unprivileged(root.string());
    if (!result) {
      skipped_ = true;
      return "";
    }
    return *result;
  }

  ScopedTempDir tmp_;
  fs::path root_;
  bool skipped_ = false;
};

TEST_F(FolderMeasuresPermissions, RefusedSubfolderListingCountsOnlyItsOwnEntry) {
  const std::uint64_t locked_size = platform::status_following_links((root_ / "locked").string()).size;
  fs::permissions(root_ / "locked", fs::perms::none);
  const std::string result = measure(root_);
  if (skipped_) GTEST_SKIP() << "cannot drop root's rights, so a refused listing cannot be made";
  EXPECT_EQ(result, std::to_string(10 + locked_size) + " 1");
}

TEST_F(FolderMeasuresPermissions, RefusedRootListingGivesZero) {
  fs::permissions(root_, fs::perms::none);
  const std::string result = measure(root_);
  if (skipped_) GTEST_SKIP() << "cannot drop root's rights, so a refused listing cannot be made";
  EXPECT_EQ(result, "0 0");
}

// A folder that may be listed but whose entries may not be looked at: the
// status query is refused, which is not absorbed; the count still sees the
// names.
TEST_F(FolderMeasuresPermissions, RefusedStatusQueryFailsTheSumOnly) {
  fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string result = measure(root_);
  if (skipped_) GTEST_SKIP() << "cannot drop root's rights, so a refused status query cannot be made";
  EXPECT_EQ(result.rfind("error ", 0), 0u) << result;
  EXPECT_NE(result.find("Permission denied"), std::string::npos) << result;
  EXPECT_NE(result.find((root_ / "locked").string() + "/"), std::string::npos) << result;
  // "ten" and "inner"; "sub" is a folder that cannot be entered.
  EXPECT_EQ(result.substr(result.rfind(' ') + 1), "2") << result;
}

}  // namespace
}  // namespace dirlane
