#include "engine/measures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/measures_test_cases.h"
#include "platform/filesystem.h"
#include "tests/test_support.h"

namespace dirlane {
namespace {

namespace fs = std::filesystem;
using measures_cases::Case;
using measures_cases::check_cases;
using measures_cases::entry_size;
using measures_cases::Expect;
using testing::ScopedTempDir;
using testing::write_file;

TEST(FolderMeasures, Table) {
  const Case cases[] = {
      {"empty folder",
       [](const fs::path& base) {
         fs::create_directory(base / "root");
         return Expect{(base / "root").string(), 0, 0, ""};
       }},
      {"a 10-byte file and an empty subfolder",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / "sub");
         write_file(base / "root" / "ten", "0123456789");
         return Expect{(base / "root").string(), 10 + entry_size(base / "root" / "sub"), 1, ""};
       }},
      {"files at every depth",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / "a" / "b" / "c");
         write_file(base / "root" / "1", "x");
         write_file(base / "root" / "a" / "2", "xx");
         write_file(base / "root" / "a" / "b" / "3", "xxx");
         write_file(base / "root" / "a" / "b" / "c" / "4", "xxxx");
         return Expect{(base / "root").string(),
                       10 + entry_size(base / "root" / "a") + entry_size(base / "root" / "a" / "b") +
                           entry_size(base / "root" / "a" / "b" / "c"),
                       4, ""};
       }},
      {"root with a trailing slash",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / "sub");
         write_file(base / "root" / "sub" / "f", "12345");
         return Expect{(base / "root").string() + "/", 5 + entry_size(base / "root" / "sub"), 1, ""};
       }},
      {"missing root",
       [](const fs::path& base) {
         return Expect{(base / "missing").string(), 0, 0, ""};
       }},
      {"root below a file",
       [](const fs::path& base) {
         write_file(base / "file", "abc");
         return Expect{(base / "file" / "below").string(), 0, 0, ""};
       }},
      {"root that is a file",
       [](const fs::path& base) {
         write_file(base / "file", "0123456789");
         return Expect{(base / "file").string(), 0, 0, ""};
       }},
      {"root holding a NUL",
       [](const fs::path& base) {
         fs::create_directory(base / "root");
         write_file(base / "root" / "f", "abc");
         return Expect{(base / "root").string() + std::string(1, '\0') + "x", 0, 0, ""};
       }},
      {"hidden and dot names",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / ".dotdir");
         write_file(base / "root" / ".hidden", "12345");
         write_file(base / "root" / ".dotdir" / "..inner", "123");
         return Expect{(base / "root").string(), 8 + entry_size(base / "root" / ".dotdir"), 2, ""};
       }},
  };
  check_cases(cases);
}

TEST(FolderMeasures, SumDoesNotWrapAt32Bits) {
  ScopedTempDir tmp;
  fs::create_directory(tmp.path() / "root");
  // Sparse files: large sizes without the disk space.
  for (const char* name : {"a", "b"}) {
    write_file(tmp.path() / "root" / name, "");
    fs::resize_file(tmp.path() / "root" / name, std::uint64_t{3} << 30);
  }
  EXPECT_EQ(get_size((tmp.path() / "root").string()), std::uint64_t{6} << 30);
  EXPECT_EQ(number_of_files((tmp.path() / "root").string()), 2u);
}

TEST(FolderMeasures, RelativeRootIsTakenFromTheWorkingDirectory) {
  ScopedTempDir tmp;
  fs::create_directories(tmp.path() / "root");
  write_file(tmp.path() / "root" / "f", "1234");
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  const std::uint64_t size = get_size("root");
  const std::uint64_t files = number_of_files("root");
  fs::current_path(before);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace dirlane
