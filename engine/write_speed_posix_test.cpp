/*
 * Checks disk_real_speed on POSIX against entries that already hold the test file's name (symbolic
 * links, a named pipe) and against folders and files that an unprivileged process cannot write.
 * Each test drives the probe with a fake clock that ends the loop after three passes and captures
 * the console. It then checks for one line per failed pass plus one line for the deletion, no
 * value, and the earlier entries left unchanged. The permission tests run the probe through
 * run_unprivileged and compare the text it returns, which holds the result, the clock read count
 * and the console lines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/write_speed.h"
#include "tests/test_support.h"
#include "tests/unprivileged_posix.h"

namespace dirlane {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::lines_of;
using testing::read_file;
using testing::run_unprivileged;
using testing::ScopedTempDir;
using testing::write_file;

constexpr const char* kTestFile = "DirlaneTestFile.txt";

// Three passes, then 2 s.
SecondsClock three_passes(int* reads) {
  // Read 0 gives the start, 0.0; reads 1 and 2 give 0.5, which is not over one second, so the
  // passes go on; read 3 gives 2.0 and ends the loop, so three passes run and the clock is read
  // four times.
  return [reads] {
    const int n = (*reads)++;
    return n == 0 ? 0.0 : (n < 3 ? 0.5 : 2.0);
  };
}

// A link in the test file's place is never written through nor deleted;
// every pass fails on it, so there is no value.
TEST(DiskRealSpeedLinks, LinkInTheTestFilesPlaceIsLeftAsItIs) {
  // make builds the entry at test_file; the two reasons are substrings expected in each pass's
  // line and in the final deletion line.
  struct Case {
    const char* name;
    void (*make)(const fs::path& base, const fs::path& test_file);
    const char* pass_reason;
    const char* deletion_reason;
  };
  const char* kLinkPass = "cannot open the test file: it is a symbolic link, never written through";
  const char* kLinkDeletion = "cannot delete the test file: it is a symbolic link, left as it is";
  const Case cases[] = {
      {"link to a file",
       [](const fs::path& base, const fs::path& test_file) {
         write_file(base / "precious", "keep me");
         fs::create_symlink(base / "precious", test_file);
       },
       kLinkPass, kLinkDeletion},
      {"link to nothing",
       [](const fs::path& base, const fs::path& test_file) {
         // The link's target is never created, so the check further down that "precious" is still
         // absent shows the probe made nothing through the link.
         fs::create_symlink(base / "precious", test_file);
       },
       kLinkPass, kLinkDeletion},
      {"link to a folder",
       [](const fs::path& base, const fs::path& test_file) {
         fs::create_directory(base / "folder");
         write_file(base / "folder" / "inside", "keep me");
         fs::create_directory_symlink(base / "folder", test_file);
       },
       kLinkPass, kLinkDeletion},
      {"named pipe, no reader",
       [](const fs::path&, const fs::path& test_file) { ASSERT_EQ(::mkfifo(test_file.c_str(), 0666), 0); },
       "cannot open the test file: it is not a plain file",
       "cannot delete the test file: it is not a plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    fs::create_directory(tmp.path() / "dest");
    const fs::path test_file = tmp.path() / "dest" / kTestFile;
    c.make(tmp.path(), test_file);
    // Type and link target are recorded before the probe so they can be compared after it; the
    // target stays empty for the pipe.
    const fs::file_status before = fs::symlink_status(test_file);
    const std::string target = fs::is_symlink(test_file) ? fs::read_symlink(test_file).string() : "";

    int reads = 0;
    ConsoleCapture console;
    EXPECT_FALSE(disk_real_speed((tmp.path() / "dest").string(), three_passes(&reads)).has_value());
    // Four reads means all three passes ran even though each one failed.
    EXPECT_EQ(reads, 4);
    const std::vector<std::string> lines = lines_of(console.text());
    ASSERT_EQ(lines.size(), 4u) << console.text();
    for (size_t i = 0; i < lines.size(); ++i) {
      // The first three lines are the pass errors and the fourth is the deletion error; each one
      // must name the test file's full path.
      EXPECT_NE(lines[i].find(i < 3 ? c.pass_reason : c.deletion_reason), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find(test_file.string()), std::string::npos) << lines[i];
    }

    // The entry keeps its type afterwards: a link is still a link and the pipe is still a pipe.
    EXPECT_EQ(fs::symlink_status(test_file).type(), before.type());
    if (!target.empty()) {
      EXPECT_EQ(fs::read_symlink(test_file).string(), target);
    }
    if (fs::exists(tmp.path() / "precious")) {
      EXPECT_EQ(read_file(tmp.path() / "precious"), "keep me");
    }
    if (std::string(c.name) == "link to nothing") {
      EXPECT_FALSE(fs::exists(tmp.path() / "precious"));
    }
    if (fs::exists(tmp.path() / "folder")) {
      EXPECT_EQ(read_file(tmp.path() / "folder" / "inside"), "keep me");
      // The folder still holds only "inside", so no file was made in it through the directory
      // link.
      EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "folder"), fs::directory_iterator()), 1);
    }
  }
}

// The probe as nobody, in a folder root has prepared.
std::optional<std::string> probe_unprivileged(const fs::path& dest) {
  // The lambda packs its result into one string: "value" or "none" and the read count on the first
  // line, then the captured console text; no value from run_unprivileged leads the callers to
  // skip.
  return run_unprivileged([&dest] {
    int reads = 0;
    ConsoleCapture console;
    const std::optional<double> speed = disk_real_speed(dest.string(), three_passes(&reads));
    return std::string(speed ? "value" : "none") + " reads=" + std::to_string(reads) + "\n" + console.text();
  });
}

TEST(DiskRealSpeedPermissions, FolderThatRefusesNewFilesGivesALineForEachPassAndNoValue) {
  ScopedTempDir tmp;
  // The temporary folder is opened to everyone so that the unprivileged process can reach dest.
  fs::permissions(tmp.path(), fs::perms::all);
  const fs::path dest = tmp.path() / "dest";
  fs::create_directory(dest);
  // With mode 0755 on dest, others may enter and list it but not create files in it, so every
  // exclusive create fails with Permission denied.
  fs::permissions(dest, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);

  std::optional<std::string> result = probe_unprivileged(dest);
  if (!result) GTEST_SKIP() << "cannot drop root's rights, so the folder stays writable";

  const std::vector<std::string> lines = lines_of(*result);
  ASSERT_EQ(lines.size(), 5u) << *result;
  EXPECT_EQ(lines[0], "none reads=4");
  const std::string file = (dest / kTestFile).string();
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(lines[i], "filesystem error: cannot open the test file: Permission denied [" + file + "]");
  // No pass made the file, so the deletion finds nothing there.
  EXPECT_EQ(lines[4],
            "filesystem error: cannot delete the test file: No such file or directory [" + file + "]");
  EXPECT_TRUE(fs::is_empty(dest));
}

// The folder takes new files and deletions, and an old test file is there
// (read-only): it is not the probe's own, so it is neither written nor
// deleted, and there is no speed.
TEST(DiskRealSpeedPermissions, ReadOnlyOldTestFileGivesNoValueAndIsKept) {
  ScopedTempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  const fs::path dest = tmp.path() / "dest";
  fs::create_directory(dest);
  fs::permissions(dest, fs::perms::all);
  const fs::path file = dest / kTestFile;
  write_file(file, "old");
  // dest allows creating and deleting, and the old file is read-only for all; the probe still
  // refuses it because it was there before the probe.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  std::optional<std::string> result = probe_unprivileged(dest);
  if (!result) GTEST_SKIP() << "cannot drop root's rights";

  const std::vector<std::string> lines = lines_of(*result);
  ASSERT_EQ(lines.size(), 5u) << *result;
  EXPECT_EQ(lines[0], "none reads=4");
  for (size_t i = 1; i < 4; ++i)
    EXPECT_NE(lines[i].find("was there before this probe"), std::string::npos) << lines[i];
  EXPECT_NE(lines[4].find("this probe did not make it"), std::string::npos) << lines[4];
  EXPECT_EQ(read_file(file), "old");
}

}  // namespace
}  // namespace dirlane
