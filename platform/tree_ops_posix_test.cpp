// The removal check on trees deeper than any path the system takes whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tree_ops.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace dirlane::platform {
namespace {

using testing::ScopedTempDir;

constexpr int kLevels = 3000;

// `root`/d/d/.../d, `kLevels` folders below `root`, each holding a small
// file; made and removed relative to descriptors, as no whole path reaches
// the bottom. `bottom` makes something in the deepest folder.
void make_deep_tree(const fs::path& root, void (*bottom)(int fd) = nullptr) {
  fs::create_directory(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "data", 4), 4);
    ::close(file);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  if (bottom) bottom(fd);
  ::close(fd);
}

void remove_deep_below(int fd) {
  const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
  if (child >= 0) {
    remove_deep_below(child);
    ::close(child);
    ::unlinkat(fd, "d", AT_REMOVEDIR);
  }
  ::unlinkat(fd, "f", 0);
  ::unlinkat(fd, "s", 0);
}

void remove_deep_tree(const fs::path& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  remove_deep_below(fd);
  ::close(fd);
  ::rmdir(root.c_str());
}

// The check in steps, as the move runs it, summing what a copy would write.
std::uint64_t check_before_copy(const fs::path& root) {
  std::uint64_t bytes = 0;
  std::vector<RemovalCheck> pending{check_removable_top(root)};
  while (!pending.empty()) {
    RemovalCheck folder = std::move(pending.back());
    pending.pop_back();
    for (RemovalCheck& below : check_removable_below(folder, &bytes)) pending.push_back(std::move(below));
  }
  return bytes;
}

TEST(RemovalCheckDepth, ATreeDeeperThanAnyPathPassesTheCheck) {
  ScopedTempDir tmp;
  const fs::path root = tmp.path() / "Deep";
  make_deep_tree(root);
  ASSERT_GT(kLevels * 2, PATH_MAX);

  EXPECT_NO_THROW(check_removable(root));
  EXPECT_EQ(check_before_copy(root), std::uint64_t{4} * kLevels);
  remove_deep_tree(root);
  EXPECT_FALSE(fs::exists(root));
}

// A socket at the bottom of such a tree: the check before a copy names it
// and its kind; the check alone (nothing to copy) lets it pass.
TEST(RemovalCheckDepth, ASocketAtTheBottomIsNamedBeforeACopy) {
  ScopedTempDir tmp;
  const fs::path root = tmp.path() / "Deep";
  make_deep_tree(root, [](int fd) {
    // bind() takes no descriptor-relative name: bind in the folder itself.
    const int here = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::fchdir(fd), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "s");
    EXPECT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);
    EXPECT_EQ(::fchdir(here), 0);
    ::close(here);
  });

  EXPECT_NO_THROW(check_removable(root));
  try {
    check_before_copy(root);
    ADD_FAILURE() << "the socket was not refused";
  } catch (const UncopyableEntry& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with((root / "d" / "d").string())) << message.substr(0, 200);
    EXPECT_TRUE(message.ends_with("/d/s is a socket, which no copy can re-make"))
        << message.substr(message.size() - 200);
  }
  remove_deep_tree(root);
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace dirlane::platform
