// The move of a tree deeper than any path the system takes whole: made,
// read and removed here relative to open folders, as the move itself works.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/move.h"
#include "engine/move_test_support_posix.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

constexpr int kLevels = 3000;
// The level whose folder gets bits, times and an attribute of its own.
constexpr int kMarked = 2000;
constexpr mode_t kMarkedMode = 0750;
constexpr time_t kMarkedAccess = 1300000000, kMarkedModify = 1300000005;
constexpr time_t kFileModify = 1200000007;
const char kAttribute[] = "user.dirlane-test";

std::string level_name(int level) {
  char name[32];
  std::snprintf(name, sizeof name, "level-directory-%04d", level);
  return name;
}

std::string file_text(int level) { return "file at level " + std::to_string(level) + "\n"; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int open_folder_at(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool holds_file(int level) { return level % 500 == 0 || level == kLevels; }

// Below the new folder `root`: level-directory-0001 down to -3000, a file
// at every 500th level and at the bottom, a link at level 1000, and the
// marked folder with its bits, times and (where the file system takes
// one) an attribute. Returns whether the attribute was set.
bool make_deep_tree(const fs::path& root) {
  fs::create_directory(root);
  Fd dir(open_folder_at(AT_FDCWD, root.string()));
  bool attribute = false;
  for (int level = 1; level <= kLevels; ++level) {
    const std::string name = level_name(level);
    EXPECT_EQ(::mkdirat(dir.get(), name.c_str(), 0755), 0) << level << ": " << std::strerror(errno);
    dir.reset(open_folder_at(dir.get(), name));
    if (dir.get() < 0) {
      ADD_FAILURE() << "open level " << level << ": " << std::strerror(errno);
      return false;
    }
    if (holds_file(level)) {
      Fd file(::openat(dir.get(), "data.bin", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
      const std::string text = file_text(level);
      EXPECT_EQ(::write(file.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
      const struct timespec times[2] = {{kFileModify, 0}, {kFileModify, 0}};
      EXPECT_EQ(::futimens(file.get(), times), 0);
    }
    if (level == 1000) {
      EXPECT_EQ(::symlinkat("data.bin", dir.get(), "current"), 0);
    }
  }
  // A second walk down, once the marked folder holds everything it will.
  dir.reset(open_folder_at(AT_FDCWD, root.string()));
  for (int level = 1; level <= kMarked; ++level) dir.reset(open_folder_at(dir.get(), level_name(level)));
  if (::fsetxattr(dir.get(), kAttribute, "kept", 4, 0) == 0) attribute = true;
  EXPECT_EQ(::fchmod(dir.get(), kMarkedMode), 0);
  const struct timespec times[2] = {{kMarkedAccess, 11}, {kMarkedModify, 13}};
  EXPECT_EQ(::futimens(dir.get(), times), 0);
  return attribute;
}

std::string read_at(int dir, const char* name) {
  Fd file(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return "(cannot open: " + std::string(std::strerror(errno)) + ")";
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(file.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Checks the tree make_deep_tree made, now at `root`.
void expect_deep_tree(const fs::path& root, bool attribute) {
  Fd dir(open_folder_at(AT_FDCWD, root.string()));
  ASSERT_GE(dir.get(), 0) << root;
  for (int level = 1; level <= kLevels; ++level) {
    dir.reset(open_folder_at(dir.get(), level_name(level)));
    ASSERT_GE(dir.get(), 0) << "level " << level << ": " << std::strerror(errno);
    if (holds_file(level)) {
      EXPECT_EQ(read_at(dir.get(), "data.bin"), file_text(level)) << level;
      struct stat st;
      ASSERT_EQ(::fstatat(dir.get(), "data.bin", &st, AT_SYMLINK_NOFOLLOW), 0) << level;
      EXPECT_EQ(st.st_mode & 07777, 0640u) << level;
      EXPECT_EQ(st.st_mtim.tv_sec, kFileModify) << level;
    }
    if (level == 1000) {
      char target[64] = {};
      EXPECT_EQ(::readlinkat(dir.get(), "current", target, sizeof target - 1), 8);
      EXPECT_STREQ(target, "data.bin");
    }
    if (level == kMarked) {
      struct stat st;
      ASSERT_EQ(::fstat(dir.get(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, kMarkedMode);
      EXPECT_EQ(st.st_atim.tv_sec, kMarkedAccess);
      EXPECT_EQ(st.st_atim.tv_nsec, 11);
      EXPECT_EQ(st.st_mtim.tv_sec, kMarkedModify);
      EXPECT_EQ(st.st_mtim.tv_nsec, 13);
      if (attribute) {
        char value[16] = {};
        EXPECT_EQ(::fgetxattr(dir.get(), kAttribute, value, sizeof value - 1), 4);
        EXPECT_STREQ(value, "kept");
      }
    }
  }
}

// Removes the tree at `name` of `dir`, however deep, relative to open
// folders (fs::remove_all stops at the length of a path).
void remove_at(int dir, const std::string& name) {
  Fd folder(open_folder_at(dir, name));
  if (folder.get() >= 0) {
    ::fchmod(folder.get(), 0700);
    std::vector<std::pair<std::string, bool>> entries;
    if (DIR* list = ::fdopendir(::dup(folder.get()))) {
      while (const struct dirent* d = ::readdir(list)) {
        const std::string entry = d->d_name;
        if (entry != "." && entry != "..") entries.emplace_back(entry, d->d_type == DT_DIR);
      }
      ::closedir(list);
    }
    for (const auto& [entry, is_folder] : entries) {
      if (is_folder)
        remove_at(folder.get(), entry);
      else
        ::unlinkat(folder.get(), entry.c_str(), 0);
    }
  }
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

struct DeepTreesGone {
  std::vector<fs::path> roots;
  ~DeepTreesGone() {
    for (const fs::path& root : roots) remove_at(AT_FDCWD, root.string());
  }
};

using CrossVolume = testing::TwoFileSystems;

TEST_F(CrossVolume, ATreeDeeperThanAnyPathMovesThereAndBack) {
  const fs::path on_shm = shm() / "Deep";
  const fs::path on_disk = disk() / "Deep";
  const fs::path back = shm() / "Back";
  const DeepTreesGone gone{{on_shm, on_disk, back}};
  const bool attribute = make_deep_tree(on_shm);
  ASSERT_FALSE(HasFailure());

  for (const auto& [from, to] : {std::pair{on_shm, on_disk}, std::pair{on_disk, back}}) {
    SCOPED_TRACE(from.string() + " -> " + to.string());
    std::vector<std::string> warnings;
    move_tree(from.string(), to.string(),
              [&](MoveNoteKind, const std::string& text) { warnings.push_back(text); });
    EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
    expect_deep_tree(to, attribute && warnings.empty());
    for (const std::string& warning : warnings) ADD_FAILURE() << warning;
  }
}

}  // namespace
}  // namespace dirlane
