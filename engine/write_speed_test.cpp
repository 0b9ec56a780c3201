#include "engine/write_speed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.h"
#include "tests/test_support.h"

namespace dirlane {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::lines_of;
using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;

constexpr const char* kTestFile = "DirlaneTestFile.txt";

std::string one_pass_content() {
  std::string content;
  for (int i = 0; i < 46511; ++i) content += "The quick brown cat jumps over the lazy dog";
  return content;
}

// Reads `start` first, then `middle` after every pass but the last, which
// reads `end`.
SecondsClock passes_clock(int passes, double end, int* reads) {
  return [passes, end, reads]() {
    const int n = (*reads)++;
    if (n == 0) return 0.0;
    return n < passes ? 1.0 : end;
  };
}

TEST(DiskRealSpeed, MeasuresARealFolderAndLeavesNothing) {
  ScopedTempDir tmp;
  ConsoleCapture console;
  const std::optional<double> speed = disk_real_speed(tmp.str());
  ASSERT_TRUE(speed.has_value());
  EXPECT_GT(*speed, 0.0);
  EXPECT_FALSE(fs::exists(tmp.path() / kTestFile));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_EQ(console.text(), "");
}

TEST(DiskRealSpeed, EachPassRewritesItsOwnTestFileWithTheSentence) {
  ScopedTempDir tmp;
  const fs::path file = tmp.path() / kTestFile;
  const std::string want = one_pass_content();
  ASSERT_EQ(want.size(), 1'999'973u);

  int reads = 0;
  std::vector<std::string> seen;
  // The clock is read right after each pass has closed the file; the next
  // pass must empty what is there.
  SecondsClock clock = [&]() {
    const int n = reads++;
    if (n == 0) return 0.0;
    seen.push_back(read_file(file));
    std::ofstream(file, std::ios::app | std::ios::binary) << "more";
    return n < 3 ? 0.5 : 1.5;
  };
  ConsoleCapture console;
  const std::optional<double> speed = disk_real_speed(tmp.str() + "/", clock);
  ASSERT_EQ(seen.size(), 3u);
  for (const std::string& content : seen) EXPECT_TRUE(content == want) << content.size() << " bytes";
  ASSERT_TRUE(speed.has_value());
  EXPECT_EQ(*speed, 10.0);  // 3 passes of 2 MB in 1.5 s, times 2.5
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(console.text(), "");
}

// A file of that name that the probe did not make (a user's own, or one an
// earlier run left) is never written nor deleted: every pass fails on it,
// and so there is no value. The same when it takes the probe's own file's
// place between passes.
TEST(DiskRealSpeed, AFileThatWasThereBeforeIsLeftByteForByte) {
  const std::string kept = "my own notes\nline two\n";
  const std::string pass_reason =
      "cannot open the test file: a file of that name was there before this probe, left as it is";
  const std::string deletion_reason =
      "cannot delete the test file: this probe did not make it, left as it is";
  enum class Way { kThereFromTheStart, kSavedOverIt, kDeletedAndMadeAnew };
  std::vector<Way> ways = {Way::kThereFromTheStart, Way::kSavedOverIt};
#ifndef _WIN32
  // A new file may get the deleted one's number; Wine hands out the numbers
  // of the files below it, so only the POSIX side can tell them apart.
  ways.push_back(Way::kDeletedAndMadeAnew);
#endif
  for (const Way way : ways) {
    SCOPED_TRACE(static_cast<int>(way));
    const bool before_first_pass = way == Way::kThereFromTheStart;
    ScopedTempDir tmp;
    const fs::path file = tmp.path() / kTestFile;
    if (before_first_pass) write_file(file, kept);
    int reads = 0;
    SecondsClock clock = [&]() {
      const int n = reads++;
      // Saved over it as editors save: written beside it, renamed onto it.
      if (n == 1 && way == Way::kSavedOverIt) {
        write_file(tmp.path() / "notes.tmp", kept);
        fs::rename(tmp.path() / "notes.tmp", file);
      }
      if (n == 1 && way == Way::kDeletedAndMadeAnew) {
        fs::remove(file);
        write_file(file, kept);
      }
      return n == 0 ? 0.0 : (n < 3 ? 0.5 : 2.0);
    };
    ConsoleCapture console;
    const std::optional<double> speed = disk_real_speed(tmp.str(), clock);
    EXPECT_EQ(reads, 4);
    const std::vector<std::string> lines = lines_of(console.text());
    const size_t failed_passes = before_first_pass ? 3 : 2;
    ASSERT_EQ(lines.size(), failed_passes + 1) << console.text();
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(i < failed_passes ? pass_reason : deletion_reason), std::string::npos)
          << lines[i];
      EXPECT_NE(lines[i].find(file.string()), std::string::npos) << lines[i];
    }
    EXPECT_FALSE(speed.has_value());
    EXPECT_EQ(read_file(file), kept);
  }
}

TEST(DiskRealSpeed, SpeedFromPassCountAndDuration) {
  struct Case {
    int passes;
    double diff;
    double want;
  };
  for (const Case& c : {Case{10, 1.05, 47.625}, Case{25, 1.0312, 121.22500000000001},
                        Case{1, 3.5, 1.4249999999999998}, Case{2, 1.0000001, 10.0}}) {
    ScopedTempDir tmp;
    int reads = 0;
    const std::optional<double> speed = disk_real_speed(tmp.str(), passes_clock(c.passes, c.diff, &reads));
    ASSERT_TRUE(speed.has_value()) << c.passes;
    EXPECT_EQ(*speed, c.want) << c.passes << " passes in " << c.diff;
    EXPECT_EQ(reads, c.passes + 1);
    EXPECT_FALSE(fs::exists(tmp.path() / kTestFile));
  }
}

TEST(DiskRealSpeed, PassesGoOnUntilMoreThanOneSecond) {
  ScopedTempDir tmp;
  int reads = 0;
  // Exactly one second is not more than one second.
  SecondsClock clock = [&reads]() {
    const int n = reads++;
    return n == 0 ? 0.0 : (n < 4 ? 1.0 : 2.0);
  };
  const std::optional<double> speed = disk_real_speed(tmp.str(), clock);
  EXPECT_EQ(reads, 5);
  ASSERT_TRUE(speed.has_value());
  EXPECT_EQ(*speed, 10.0);  // 4 passes of 2 MB in 2 s, times 2.5
}

TEST(DiskRealSpeed, FailedPassesArePrintedAndTheGoodOnesGiveTheSpeed) {
  ScopedTempDir tmp;
  const fs::path file = tmp.path() / kTestFile;
  int reads = 0;
  // Something else holds the name during passes 2 and 3 (a folder here, a
  // file held open by another program on Windows).
  SecondsClock clock = [&]() {
    const int n = reads++;
    if (n == 1) {
      fs::remove(file);
      fs::create_directory(file);
    }
    if (n == 3) fs::remove(file);
    return n == 0 ? 0.0 : (n < 5 ? 0.5 : 2.0);
  };
  ConsoleCapture console;
  const std::optional<double> speed = disk_real_speed(tmp.str(), clock);
  EXPECT_EQ(reads, 6);
  ASSERT_TRUE(speed.has_value()) << console.text();
  EXPECT_EQ(*speed, 7.5);  // 3 good passes of 2 MB in the whole 2 s, times 2.5
  const std::vector<std::string> lines = lines_of(console.text());
  ASSERT_EQ(lines.size(), 2u) << console.text();
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("it is a folder"), std::string::npos) << line;
    EXPECT_NE(line.find(file.string()), std::string::npos) << line;
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The system's own wording of an error differs between the systems (and on
// Windows between Windows and Wine).
std::string on_system([[maybe_unused]] const char* posix, [[maybe_unused]] const char* windows) {
#ifdef _WIN32
  return windows;
#else
  return posix;
#endif
}

struct FailureCase {
  const char* name;
  // Makes the destination in `base`; returns its path.
  std::string (*make)(const fs::path& base);
  std::string pass_reason;      // in the line of every pass
  std::string deletion_reason;  // in the last line
  // Files below `base` that must be as they were afterwards, with content.
  std::vector<std::pair<std::string, std::string>> kept;
};

// Every pass fails, so the passes go on for the whole second: one line for
// each, then the deletion's line, and no value.
TEST(DiskRealSpeed, DestinationThatTakesNoWritesGivesALineForEachPassAndNoValue) {
  const FailureCase cases[] = {
      {"missing folder",
       [](const fs::path& base) { return (base / "missing").string(); },
       on_system("No such file or directory", "cannot open the test file"),
       on_system("No such file or directory", "cannot delete the test file"),
       {}},
      {"destination that is a file",
       [](const fs::path& base) {
         write_file(base / "file", "keep me");
         return (base / "file").string();
       },
       on_system("Not a directory", "cannot open the test file"),
       on_system("Not a directory", "cannot delete the test file"),
       {{"file", "keep me"}}},
      {"test file name taken by a folder",
       [](const fs::path& base) {
         fs::create_directories(base / "dest" / kTestFile);
         write_file(base / "dest" / kTestFile / "inside", "keep me");
         return (base / "dest").string();
       },
       "cannot open the test file: it is a folder",
       "cannot delete the test file: it is a folder",
       {{std::string("dest/") + kTestFile + "/inside", "keep me"}}},
      {"test file name taken by a second name of another file",
       [](const fs::path& base) {
         fs::create_directory(base / "dest");
         write_file(base / "precious", "keep me");
         fs::create_hard_link(base / "precious", base / "dest" / kTestFile);
         return (base / "dest").string();
       },
       "cannot open the test file: it has another name (a hard link), never written through",
       "cannot delete the test file: it has another name (a hard link)",
       {{"precious", "keep me"}, {std::string("dest/") + kTestFile, "keep me"}}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    const std::string dest = c.make(tmp.path());
    int reads = 0;
    ConsoleCapture console;
    const std::optional<double> speed = disk_real_speed(dest, passes_clock(3, 2.0, &reads));
    EXPECT_FALSE(speed.has_value());
    EXPECT_EQ(reads, 4) << "failed passes go on";
    const std::vector<std::string> lines = lines_of(console.text());
    ASSERT_EQ(lines.size(), 4u) << console.text();
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& reason = i < 3 ? c.pass_reason : c.deletion_reason;
      EXPECT_NE(lines[i].find(reason), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find(platform::probe_file_path(dest, kTestFile)), std::string::npos) << lines[i];
      EXPECT_EQ(lines[i].find('\x1b'), std::string::npos) << lines[i];
    }
    for (const auto& [path, content] : c.kept) EXPECT_EQ(read_file(tmp.path() / path), content) << path;
  }
}

TEST(DiskRealSpeed, FailedDeletionAfterGoodPassesGivesNoValue) {
  ScopedTempDir tmp;
  const fs::path file = tmp.path() / kTestFile;
  int reads = 0;
  SecondsClock clock = [&]() {
    const int n = reads++;
    if (n == 0) return 0.0;
    // Something else takes the test file's place before the deletion.
    fs::remove(file);
    fs::create_directory(file);
    return 1.5;
  };
  ConsoleCapture console;
  EXPECT_FALSE(disk_real_speed(tmp.str(), clock).has_value());
  const std::vector<std::string> lines = lines_of(console.text());
  ASSERT_EQ(lines.size(), 1u) << console.text();
  EXPECT_NE(lines[0].find("cannot delete the test file: it is a folder"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace
}  // namespace dirlane
