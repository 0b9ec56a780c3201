#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os_error.h"
#include "platform/tree_ops.h"

namespace fs = std::filesystem;

namespace dirlane::platform {
namespace {

[[noreturn]] void throw_os_error(const std::string& context, int err) { throw os_error(context, "", err); }

std::string pair_context(const char* op, const fs::path& from, const fs::path& to) {
  return std::string(op) + " " + from.string() + " -> " + to.string();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (a lost write on some file systems)
  // is reported.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Copies to end of file and returns the number of bytes copied:
// copy_file_range where the kernel can, sendfile between file systems that
// refuse it, and read/write where neither works. Some file systems end
// copy_file_range or sendfile early (0 before the end, as their files' sizes
// are not what they hold); read/write then takes over, from where they
// stopped, until `size` is reached or read itself says end of file.
std::uint64_t copy_contents(int in, int out, std::uint64_t size, const std::string& context) {
  enum { kCopyRange, kSendfile, kReadWrite } way = kCopyRange;
  constexpr size_t kChunk = size_t{1} << 30;
  std::vector<char> buf;
  std::uint64_t copied = 0;
  for (;;) {
    ssize_t n;
    if (way == kCopyRange) {
      n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        way = kSendfile;
        continue;
      }
    } else if (way == kSendfile) {
      n = ::sendfile(out, in, nullptr, kChunk);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        way = kReadWrite;
        continue;
      }
    } else {
      buf.resize(size_t{1} << 20);
      n = ::read(in, buf.data(), buf.size());
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw_os_error(context, errno);
        done += w;
      }
    }
    if (n == 0) {
      if (way == kReadWrite || copied >= size) return copied;
      way = kReadWrite;
      continue;
    }
    if (n < 0 && errno != EINTR) throw_os_error(context, errno);
    if (n > 0) copied += static_cast<std::uint64_t>(n);
  }
}

// Keeps the owner and group where we may; where we may not, a
// set-user-ID or set-group-ID bit would hand the original owner's rights
// to us, so it goes, as with cp -a. Returns the mode to set.
mode_t keep_owner(int fd, const struct stat& st) {
  mode_t mode = st.st_mode & 07777;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  return mode;
}

[[noreturn]] void refuse_removal(const fs::path& path, const char* why, int err) {
  throw os_error("removal check " + path.string() + (*why ? std::string(" (") + why + ")" : ""), "", err);
}

// The checks of one entry that lie in the entry itself.
struct CheckedEntry {
  bool is_folder = false;
  uid_t owner = 0;
  bool sticky = false;
  std::uint64_t device = 0;
};

CheckedEntry check_entry(const fs::path& path, std::uint64_t parent_device) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_UID, &sx) != 0)
    refuse_removal(path, "", errno);
  if ((sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (sx.stx_attributes & STATX_ATTR_IMMUTABLE))
    refuse_removal(path, "immutable", EPERM);
  if ((sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND))
    refuse_removal(path, "append-only", EPERM);
  CheckedEntry entry;
  entry.is_folder = S_ISDIR(sx.stx_mode);
  entry.owner = sx.stx_uid;
  entry.sticky = (sx.stx_mode & S_ISVTX) != 0;
  entry.device = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
  // A bind mount of the same file system keeps the device; only the
  // attribute shows it.
  const bool mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                              ? (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                              : entry.device != parent_device;
  if (mount_root) refuse_removal(path, "a mount point", EBUSY);
  if (entry.is_folder && ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    refuse_removal(path, "", errno);
  return entry;
}

void check_below(const fs::path& folder, const CheckedEntry& meta, uid_t me) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    CheckedEntry entry = check_entry(path, meta.device);
    // In a sticky folder only the entry's owner, the folder's or root may
    // remove an entry.
    if (meta.sticky && me != 0 && entry.owner != me && meta.owner != me)
      refuse_removal(path, "in a sticky folder, owned by another user", EPERM);
    if (entry.is_folder) check_below(path, entry, me);
  }
  if (ec) refuse_removal(folder, "", ec.value());
}

}  // namespace

EntryKind entry_kind(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw_os_error("lstat " + path.string(), errno);
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

bool entry_exists(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw_os_error("lstat " + path.string(), errno);
}

fs::path read_link(const fs::path& path) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) throw_os_error("readlink " + path.string(), errno);
    if (static_cast<size_t>(n) < buf.size()) return fs::path(std::string(buf.data(), static_cast<size_t>(n)));
    buf.resize(buf.size() * 2);
  }
}

void make_link(const fs::path& target, const fs::path& link, bool /*to_folder*/) {
  if (::symlink(target.c_str(), link.c_str()) != 0)
    throw_os_error(pair_context("symlink", target, link), errno);
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  // Some file systems do not know the flag; then test first and rename.
  if (err == EINVAL || err == ENOSYS) {
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) throw_os_error(pair_context("rename", from, to), EEXIST);
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    err = errno;
  }
  throw_os_error(pair_context("rename", from, to), err);
}

void copy_file_whole(const fs::path& from, const fs::path& to) {
  const std::string context = pair_context("copy", from, to);
  // O_NONBLOCK so that a FIFO among the entries cannot hang the copy; it is
  // refused below like every other entry that is not a regular file.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) throw_os_error(context, errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) throw_os_error(context, errno);
  if (!S_ISREG(st.st_mode)) throw_os_error(context + " (not a regular file)", EOPNOTSUPP);
  // O_NONBLOCK changes nothing for a regular file, so it stays on.

  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (out.get() < 0) throw_os_error(context, errno);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t copied = copy_contents(in.get(), out.get(), size, context);
  if (copied != size)
    throw os_error(context + " (" + std::to_string(copied) + " bytes copied, the source had " +
                       std::to_string(size) + " when opened)",
                   "", EIO);
  // Before the bits: a change of owner clears set-user-ID bits.
  const mode_t mode = keep_owner(out.get(), st);
  if (::fchmod(out.get(), mode) != 0) throw_os_error(context, errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) throw_os_error(context, errno);
  if (out.close() != 0) throw_os_error(context, errno);
}

FolderMeta read_folder_meta(const fs::path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) throw_os_error("lstat " + folder.string(), errno);
  FolderMeta meta;
  meta.mode = st.st_mode & 07777;
  meta.owner = st.st_uid;
  meta.group = st.st_gid;
  meta.access_sec = st.st_atim.tv_sec;
  meta.access_nsec = st.st_atim.tv_nsec;
  meta.modify_sec = st.st_mtim.tv_sec;
  meta.modify_nsec = st.st_mtim.tv_nsec;
  return meta;
}

void make_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), S_IRWXU) != 0) throw_os_error("mkdir " + folder.string(), errno);
}

void apply_folder_meta(const fs::path& folder, const FolderMeta& meta) {
  mode_t mode = static_cast<mode_t>(meta.mode);
  if (::lchown(folder.c_str(), meta.owner, meta.group) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (::chmod(folder.c_str(), mode) != 0) throw_os_error("chmod " + folder.string(), errno);
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(meta.access_sec);
  times[0].tv_nsec = static_cast<long>(meta.access_nsec);
  times[1].tv_sec = static_cast<time_t>(meta.modify_sec);
  times[1].tv_nsec = static_cast<long>(meta.modify_nsec);
  if (::utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw_os_error("utimensat " + folder.string(), errno);
}

void remove_entry(const fs::path& path) {
  if (::remove(path.c_str()) != 0) throw_os_error("remove " + path.string(), errno);
}

void keep_link_owner(const fs::path& link, const fs::path& copy) {
  struct stat st;
  if (::geteuid() != 0 || ::lstat(link.c_str(), &st) != 0) return;
  if (::lchown(copy.c_str(), st.st_uid, st.st_gid) != 0)
    throw_os_error(pair_context("lchown", link, copy), errno);
}

void allow_removal_below(const fs::path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) throw_os_error("lstat " + folder.string(), errno);
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXU) != S_IRWXU &&
      ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
    throw_os_error("chmod " + folder.string(), errno);
}

void check_removable(const fs::path& root) {
  const uid_t me = ::geteuid();
  fs::path parent = root.parent_path();
  if (parent.empty()) parent = ".";
  struct stat pst;
  if (::stat(parent.c_str(), &pst) != 0) refuse_removal(parent, "", errno);
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) refuse_removal(parent, "", errno);
  CheckedEntry entry = check_entry(root, pst.st_dev);
  if ((pst.st_mode & S_ISVTX) && me != 0 && entry.owner != me && pst.st_uid != me)
    refuse_removal(root, "in a sticky folder, owned by another user", EPERM);
  if (entry.is_folder) check_below(root, entry, me);
}

EntryIdentity entry_identity(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw_os_error("stat " + path.string(), errno);
  return EntryIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void flush_to_device(const fs::path& root) {
  // O_NOFOLLOW: a moved link is flushed through the folder that holds it,
  // which lies on the same file system.
  int raw = ::open(root.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (raw < 0) raw = ::open(root.parent_path().c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (raw < 0) throw_os_error("open " + root.string(), errno);
  Fd fd(raw);
  if (::syncfs(fd.get()) != 0) throw_os_error("syncfs " + root.string(), errno);
}

std::string comparable_path(const fs::path& path) { return path.lexically_normal().generic_string(); }

}  // namespace dirlane::platform
