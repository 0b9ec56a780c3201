// The move across volumes with its worker pool: holes kept, folders' bits
// and times put on after everything below them, failures from many workers
// each listed once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "engine/move.h"
#include "engine/move_test_support_posix.h"
#include "engine/worker_pool.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::ScopedTempDir;
using testing::snapshot;
using testing::write_file;

std::uint64_t allocated(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

using ParallelMove = testing::TwoFileSystems;

// 16 MiB long, 76 KiB of data: at the start, in the middle, at the very end.
void make_sparse_file(const fs::path& path) {
  const off_t length = off_t{16} << 20;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
  ASSERT_GE(fd, 0) << path;
  std::string data(64 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  ASSERT_EQ(::pwrite(fd, data.data(), 4096, 0), 4096);
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), length / 2 + 12345), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(::pwrite(fd, data.data(), 8192, length - 8192), 8192);
  ASSERT_EQ(::close(fd), 0);
}

TEST_F(ParallelMove, SparseFilesStaySparseBothWays) {
  for (const bool to_disk : {true, false}) {
    SCOPED_TRACE(to_disk ? "tmpfs to disk" : "disk to tmpfs");
    const fs::path from = (to_disk ? shm() : disk()) / "Game";
    const fs::path to = (to_disk ? disk() : shm()) / "Game";
    fs::create_directories(from / "data");
    make_sparse_file(from / "data" / "disk.img");
    // Ends in a hole: the copy's length must come from the source's.
    ASSERT_EQ(::truncate((from / "data" / "disk.img").c_str(), off_t{20} << 20), 0);
    make_sparse_file(from / "alone.img");
    write_file(from / "data" / "small.txt", "dense");
    const auto before = snapshot(from);
    ASSERT_LT(allocated(from / "data" / "disk.img"), std::uint64_t{1} << 20);

    move_tree(from.string(), to.string());
    EXPECT_EQ(snapshot(to), before);
    for (const char* name : {"data/disk.img", "alone.img"}) {
      EXPECT_LT(allocated(to / name), std::uint64_t{1} << 20) << name << " was written out in full";
    }
    EXPECT_EQ(fs::file_size(to / "data" / "disk.img"), std::uint64_t{20} << 20);

    // A sparse file moved on its own takes the single-file path.
    const fs::path file_from = (to_disk ? shm() : disk()) / "single.img";
    const fs::path file_to = (to_disk ? disk() : shm()) / "single.img";
    make_sparse_file(file_from);
    const std::string content = testing::read_file(file_from);
    move_tree(file_from.string(), file_to.string());
    EXPECT_EQ(testing::read_file(file_to), content);
    EXPECT_LT(allocated(file_to), std::uint64_t{1} << 20);
    fs::remove_all(to);
    fs::remove(file_to);
  }
}

// Six top folders of six with four leaves each; every folder holds files,
// read-only bits and old times.
void make_wide_tree(const fs::path& root) {
  fs::create_directory(root);
  for (int t = 0; t < 6; ++t) {
    const fs::path top = root / ("top" + std::to_string(t));
    for (int s = 0; s < 6; ++s) {
      const fs::path sub = top / ("sub" + std::to_string(s));
      for (int l = 0; l < 4; ++l) {
        const fs::path leaf = sub / ("leaf" + std::to_string(l));
        fs::create_directories(leaf);
        for (int f = 0; f < 5; ++f)
          write_file(leaf / ("f" + std::to_string(f)), leaf.string() + std::to_string(f));
      }
      write_file(sub / "index", sub.string());
    }
  }
  // Bits and times last, deepest first, so that nothing written later changes them.
  std::vector<fs::path> folders;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_directory()) folders.push_back(it->path());
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return a > b; });
  long n = 0;
  for (const fs::path& folder : folders) {
    const struct timespec times[2] = {{1400000000 + n, 0}, {1500000000 + n * 7, 1000 + n}};
    EXPECT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    ++n;
  }
  for (const fs::path& folder : folders)
    if (folder.filename().string().starts_with("leaf")) fs::permissions(folder, fs::perms(0555));
}

class WorkersSet {
 public:
  explicit WorkersSet(unsigned workers) : before_(move_workers()) { set_move_workers(workers); }
  ~WorkersSet() { set_move_workers(before_); }

 private:
  unsigned before_;
};

TEST_F(ParallelMove, AWideTreeArrivesWithEveryFoldersBitsAndTimes) {
  const fs::path from = shm() / "Wide";
  const fs::path to = disk() / "Wide";
  make_wide_tree(from);
  const auto before = snapshot(from);

  move_tree(from.string(), to.string());

  EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
  EXPECT_EQ(snapshot(to), before);
}

// A destination with room for the bytes but not for every entry: the files
// and folders past its last inode fail on many workers at once. Each is
// counted once; the first 20 are listed, then how many more.
TEST(ParallelMoveFull, FailuresSpreadOverTheWorkersAreEachCountedOnce) {
  const WorkersSet workers(8);
  testing::Tmpfs volume("64m,nr_inodes=300");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.error();
  ScopedTempDir disk;
  const fs::path from = disk.path() / "Wide";
  const fs::path to = volume.path() / "Wide";
  make_wide_tree(from);
  const auto before = snapshot(from);

  std::string message;
  try {
    move_tree(from.string(), to.string());
    ADD_FAILURE() << "the move did not fail";
  } catch (const std::exception& e) {
    message = e.what();
  }

  const size_t counted = message.find(" entries could not be copied");
  ASSERT_NE(counted, std::string::npos) << message;
  const size_t failed = std::stoul(message.substr(message.rfind(' ', counted - 1) + 1));
  ASSERT_GT(failed, 20u) << message;
  EXPECT_NE(message.find("the source is left whole and the partial copy was removed"), std::string::npos)
      << message;
  std::set<std::string> listed;
  std::vector<std::string> lines;
  for (size_t at = message.find("\n  "); at != std::string::npos; at = message.find("\n  ", at + 1)) {
    const size_t end = message.find('\n', at + 1);
    lines.push_back(message.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3));
  }
  ASSERT_EQ(lines.size(), 21u) << message;
  EXPECT_EQ(lines.back(), "... and " + std::to_string(failed - 20) + " more");
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_NE(lines[i].find("No space left on device"), std::string::npos) << lines[i];
    EXPECT_TRUE(listed.insert(lines[i]).second) << "listed twice: " << lines[i];
  }
  EXPECT_EQ(snapshot(from), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
}

}  // namespace
}  // namespace dirlane
