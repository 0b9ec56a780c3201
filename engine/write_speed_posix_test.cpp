#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/write_speed.h"
#include "tests/test_support.h"
#include "tests/unprivileged_posix.h"

namespace dirlane {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::run_unprivileged;
using testing::ScopedTempDir;
using testing::write_file;

// The folder takes new files and deletions, but the old test file is
// read-only: no pass can write, yet the file can be deleted. That must not
// give a speed.
TEST(DiskRealSpeedPermissions, ReadOnlyOldTestFileGivesNoValueAndIsDeleted) {
  ScopedTempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  const fs::path dest = tmp.path() / "dest";
  fs::create_directory(dest);
  fs::permissions(dest, fs::perms::all);
  const fs::path file = dest / "DirlaneTestFile.txt";
  write_file(file, "old");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  std::optional<std::string> result = run_unprivileged([&dest] {
    int reads = 0;
    ConsoleCapture console;
    const std::optional<double> speed =
        disk_real_speed(dest.string(), [&reads] { return reads++ == 0 ? 0.0 : 2.0; });
    return std::string(speed ? "value" : "none") + " reads=" + std::to_string(reads) + "\n" + console.text();
  });
  if (!result) GTEST_SKIP() << "cannot drop root's rights, so a read-only file stays writable";

  EXPECT_EQ(result->substr(0, result->find('\n')), "none reads=1");
  const std::string console = result->substr(result->find('\n') + 1);
  EXPECT_NE(console.find("Permission denied"), std::string::npos) << console;
  EXPECT_NE(console.find(file.string()), std::string::npos) << console;
  EXPECT_EQ(console.find('\n'), console.size() - 1) << "one line: " << console;
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace dirlane
