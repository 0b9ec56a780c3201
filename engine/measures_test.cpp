/*
 * Checks get_size and number_of_files against a table of small trees, each built in a fresh
 * temporary folder by its case, which returns the path to measure and what both measures should
 * give. Folder entry sizes differ between file systems, so cases read them with entry_size at
 * build time instead of writing numbers. A case with no size expects get_size to throw a not-found
 * error naming a given path, while the file count is still checked. Two further tests check a sum
 * above 32 bits and a relative root.
 */
#include "engine/measures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/filesystem.h"
#include "tests/test_support.h"

namespace dirlane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;
using testing::write_file;

// The size the file system gives a folder entry itself.
std::uint64_t entry_size(const fs::path& folder) {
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
         // 10 for "ten" plus the subfolder's own entry size; only "ten" counts as a file.
         return Expect{(base / "root").string(), 10 + entry_size(base / "root" / "sub"), 1, ""};
       }},
      {"files at every depth",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / "a" / "b" / "c");
         write_file(base / "root" / "1", "x");
         write_file(base / "root" / "a" / "2", "xx");
         write_file(base / "root" / "a" / "b" / "3", "xxx");
         write_file(base / "root" / "a" / "b" / "c" / "4", "xxxx");
         // 1 + 2 + 3 + 4 = 10 bytes of files plus the three folder entries below the root; four
         // files.
         return Expect{(base / "root").string(),
                       10 + entry_size(base / "root" / "a") + entry_size(base / "root" / "a" / "b") +
                           entry_size(base / "root" / "a" / "b" / "c"),
                       4, ""};
       }},
      {"root with a trailing slash",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / "sub");
         write_file(base / "root" / "sub" / "f", "12345");
         // The trailing slash still names root: 5 bytes plus sub's entry, one file.
         return Expect{(base / "root").string() + "/", 5 + entry_size(base / "root" / "sub"), 1, ""};
       }},
      {"missing root",
       [](const fs::path& base) {
         return Expect{(base / "missing").string(), 0, 0, ""};
       }},
      {"root below a file",
       [](const fs::path& base) {
         write_file(base / "file", "abc");
         // A root below a file, a file, a broken link and a self-link all give 0 and 0.
         return Expect{(base / "file" / "below").string(), 0, 0, ""};
       }},
      {"root that is a file",
       [](const fs::path& base) {
         write_file(base / "file", "0123456789");
         return Expect{(base / "file").string(), 0, 0, ""};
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
      {"root holding a NUL",
       [](const fs::path& base) {
         fs::create_directory(base / "root");
         write_file(base / "root" / "f", "abc");
         // root holds a 3-byte file, yet both measures must give 0, so the text after the NUL is
         // never cut off and measured.
         return Expect{(base / "root").string() + std::string(1, '\0') + "x", 0, 0, ""};
       }},
      {"hidden and dot names",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / ".dotdir");
         write_file(base / "root" / ".hidden", "12345");
         write_file(base / "root" / ".dotdir" / "..inner", "123");
         write_file(base / "root" / "...", "1");
         // Dot names count like any other: 5 + 3 + 1 = 9 bytes and three files, plus .dotdir's
         // entry.
         return Expect{(base / "root").string(), 9 + entry_size(base / "root" / ".dotdir"), 3, ""};
       }},
      {"link to a folder holding files",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / "real");
         write_file(base / "root" / "real" / "a", "1234567");
         write_file(base / "root" / "real" / "b", "1234");
         fs::create_directory_symlink(base / "root" / "real", base / "root" / "link");
         const std::uint64_t real = entry_size(base / "root" / "real");
         // real's entry, its files 7 + 4 = 11, then link measured again as real's entry since the
         // status follows it; link is not entered, so the count stays at 2.
         return Expect{(base / "root").string(), real + 11 + real, 2, ""};
       }},
      {"link to a folder outside, holding files",
       [](const fs::path& base) {
         fs::create_directories(base / "outside");
         fs::create_directory(base / "root");
         write_file(base / "outside" / "a", "1234567");
         fs::create_directory_symlink(base / "outside", base / "root" / "link");
         // Only the link's followed entry counts; the folder outside is never entered, so no
         // files.
         return Expect{(base / "root").string(), entry_size(base / "outside"), 0, ""};
       }},
      {"link to the root itself",
       [](const fs::path& base) {
         fs::create_directory(base / "root");
         write_file(base / "root" / "f", "12");
         fs::create_directory_symlink(base / "root", base / "root" / "loop");
         // The loop link counts once with root's entry size and is not entered, so the walk ends:
         // 2 + root, one file.
         return Expect{(base / "root").string(), 2 + entry_size(base / "root"), 1, ""};
       }},
      {"link to a 100-byte file",
       [](const fs::path& base) {
         fs::create_directory(base / "root");
         write_file(base / "hundred", std::string(100, 'h'));
         fs::create_symlink(base / "hundred", base / "root" / "link");
         // A link to a file is measured by what it leads to, 100 bytes, and counts as one file.
         return Expect{(base / "root").string(), 100, 1, ""};
       }},
      {"broken link below the root",
       [](const fs::path& base) {
         fs::create_directories(base / "root" / "sub");
         write_file(base / "root" / "f", "123");
         fs::create_symlink(base / "nowhere", base / "root" / "sub" / "dangling");
         // Following dangling fails, so get_size throws naming it; the count sees f and dangling,
         // which is not a folder by the folder test, for 2.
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
         // root is followed into target: f 6, sub's entry, g 2, and sublink measured as sub's
         // entry but not entered; the files are f and g.
         return Expect{(base / "root").string(), 6 + sub + 2 + sub, 2, ""};
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    const Expect want = c.build(tmp.path());
    // Checked for every case, those where get_size fails included.
    EXPECT_EQ(number_of_files(want.root), want.files);
    if (want.size) {
      EXPECT_EQ(get_size(want.root), *want.size);
    } else {
      try {
        const std::uint64_t size = get_size(want.root);
        ADD_FAILURE() << "no error, size " << size;
      } catch (const fs::filesystem_error& e) {
        // Only a not-found error is expected, and its message must name the failing path.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(e.what()).find(want.failing_path), std::string::npos) << e.what();
      }
    }
  }
}

TEST(FolderMeasures, SumDoesNotWrapAt32Bits) {
  ScopedTempDir tmp;
  fs::create_directory(tmp.path() / "root");
  // Sparse files: large sizes without the disk space.
  for (const char* name : {"a", "b"}) {
    write_file(tmp.path() / "root" / name, "");
    // Each file is 3 << 30 = 3221225472 bytes; the sum 6 << 30 = 6442450944 exceeds 2^32, so a
    // 32-bit total would wrap.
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
  // Restored before the checks so later tests keep the working directory they expect.
  fs::current_path(before);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace dirlane
