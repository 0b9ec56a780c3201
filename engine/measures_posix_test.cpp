#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/measures.h"
#include "engine/measures_test_cases.h"
#include "platform/filesystem.h"
#include "tests/test_support.h"
#include "tests/unprivileged_posix.h"

namespace dirlane {
namespace {

namespace fs = std::filesystem;
using measures_cases::Case;
using measures_cases::entry_size;
using measures_cases::Expect;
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

// Symbolic links are counted by their targets and never descended into;
// and a name that Windows does not allow.
TEST(FolderMeasures, PosixTable) {
  const Case cases[] = {
      {"a file named ... beside dot names",
       [](const fs::path& base) {
         fs::create_directory(base / "root");
         write_file(base / "root" / ".hidden", "12345");
         write_file(base / "root" / "...", "1");
         return Expect{(base / "root").string(), 6, 2, ""};
       }},
      {"root that is a broken link",
       [](const fs::path& base) {
         fs::create_symlink(base / "nowhere", base / "root");
         return Expect{(base / "root").string(), 0, 0, ""};
       }},
      {"root that is a link to itself",
       [](const fs::path& base) {
         fs::create_symlink(base / "root", base / "root");
         return Expect{(base / "root").string(), 0, 0, ""};
       }},
      {"link to a folder holding files",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / "real");
         write_file(base / "root" / "real" / "a", "1234567");
         write_file(base / "root" / "real" / "b", "1234");
         fs::create_directory_symlink(base / "root" / "real", base / "root" / "link");
         const std::uint64_t real = entry_size(base / "root" / "real");
         return Expect{(base / "root").string(), real + 11 + real, 2, ""};
       }},
      {"link to a folder outside, holding files",
       [](const fs::path& base) {
         fs::create_directories(base / "outside");
         fs::create_directory(base / "root");
         write_file(base / "outside" / "a", "1234567");
         fs::create_directory_symlink(base / "outside", base / "root" / "link");
         return Expect{(base / "root").string(), entry_size(base / "outside"), 0, ""};
       }},
      {"link to the root itself",
       [](const fs::path& base) {
         fs::create_directory(base / "root");
         write_file(base / "root" / "f", "12");
         fs::create_directory_symlink(base / "root", base / "root" / "loop");
         return Expect{(base / "root").string(), 2 + entry_size(base / "root"), 1, ""};
       }},
      {"link to a 100-byte file",
       [](const fs::path& base) {
         fs::create_directory(base / "root");
         write_file(base / "hundred", std::string(100, 'h'));
         fs::create_symlink(base / "hundred", base / "root" / "link");
         return Expect{(base / "root").string(), 100, 1, ""};
       }},
      {"broken link below the root",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / "sub");
         write_file(base / "root" / "f", "123");
         fs::create_symlink(base / "nowhere", base / "root" / "sub" / "dangling");
         return Expect{(base / "root").string(), std::nullopt, 2,
                       (base / "root" / "sub" / "dangling").string()};
       }},
      {"root that is a link to a folder",
       [](const fs::path& base) {
         fs::create_directories(base / "target" / "sub");
         write_file(base / "target" / "f", "123456");
         write_file(base / "target" / "sub" / "g", "12");
         fs::create_directory_symlink(base / "target" / "sub", base / "target" / "sublink");
         fs::create_directory_symlink(base / "target", base / "root");
         const std::uint64_t sub = entry_size(base / "target" / "sub");
         return Expect{(base / "root").string(), 6 + sub + 2 + sub, 2, ""};
       }},
  };
  measures_cases::check_cases(cases);
}

}  // namespace
}  // namespace dirlane
