#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/short_path.h"
#include "platform/tree_ops.h"

namespace fs = std::filesystem;

namespace dirlane::platform {
namespace {

[[noreturn]] void throw_os_error(const std::string& context, int err) { throw os_error(context, "", err); }

std::string pair_context(const char* op, const std::string& from, const std::string& to) {
  return std::string(op) + " " + short_path(from) + " -> " + short_path(to);
}

std::string pair_context(const char* op, const fs::path& from, const fs::path& to) {
  return pair_context(op, from.string(), to.string());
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

enum CopyWay { kCopyRange, kSendfile, kReadWrite };

bool refused(CopyWay way, int err) {
  if (way == kCopyRange) return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP;
  return err == EINVAL || err == ENOSYS;
}

// Copies `length` bytes at `offset` of `in` to the same offset of `out`
// and returns how many it copied: copy_file_range where the kernel can,
// sendfile between file systems that refuse it, and read/write where
// neither works; a refusal is remembered in `ways` for the rest of the
// move. Some file systems end copy_file_range or sendfile early (0 before
// the end, as their files' sizes are not what they hold); read/write then
// takes over for this file, from where they stopped, until `length` is
// reached or read itself says end of file. `out_pos` is `out`'s file
// position, which sendfile writes at.
std::uint64_t copy_range(int in, int out, std::uint64_t offset, std::uint64_t length, off_t& out_pos,
                         CopyWays& ways, const std::string& context) {
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 30;
  CopyWay way = static_cast<CopyWay>(ways.first.load(std::memory_order_relaxed));
  // Kept between files: a large buffer made and let go per file costs more
  // than the copy of a small one.
  thread_local std::vector<char> buf;
  std::uint64_t copied = 0;
  while (copied < length) {
    const std::uint64_t at = offset + copied;
    const size_t want = static_cast<size_t>(std::min(length - copied, kChunk));
    ssize_t n;
    if (way == kCopyRange) {
      loff_t in_off = static_cast<loff_t>(at), out_off = static_cast<loff_t>(at);
      n = ::copy_file_range(in, &in_off, out, &out_off, want, 0);
    } else if (way == kSendfile) {
      if (out_pos != static_cast<off_t>(at)) {
        if (::lseek(out, static_cast<off_t>(at), SEEK_SET) < 0) throw_os_error(context, errno);
        out_pos = static_cast<off_t>(at);
      }
      off_t in_off = static_cast<off_t>(at);
      n = ::sendfile(out, in, &in_off, want);
      if (n > 0) out_pos += n;
    } else {
      buf.resize(size_t{1} << 20);
      n = ::pread(in, buf.data(), std::min(buf.size(), want), static_cast<off_t>(at));
      for (ssize_t done = 0; done < n;) {
        ssize_t w =
            ::pwrite(out, buf.data() + done, static_cast<size_t>(n - done), static_cast<off_t>(at) + done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw_os_error(context, errno);
        done += w;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (way != kReadWrite && refused(way, errno)) {
        way = static_cast<CopyWay>(way + 1);
        // Another thread may have gone further already.
        int seen = ways.first.load(std::memory_order_relaxed);
        while (seen < way && !ways.first.compare_exchange_weak(seen, way)) {
        }
        continue;
      }
      throw_os_error(context, errno);
    }
    if (n == 0) {
      if (way == kReadWrite) break;
      way = kReadWrite;
      continue;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  return copied;
}

// Copies the `size` bytes of `in` to the new, empty `out` and returns how
// many it copied. Where the file may hold holes (fewer blocks than its
// length needs) only its data regions are copied and the length is set
// after them, so that the copy keeps the holes.
std::uint64_t copy_contents(int in, int out, const struct stat& st, CopyWays& ways,
                            const std::string& context) {
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  off_t out_pos = 0;
  if (size == 0) return 0;
  if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= size)
    return copy_range(in, out, 0, size, out_pos, ways, context);
  std::uint64_t pos = 0;
  while (pos < size) {
    off_t data = ::lseek(in, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) {
      // A file system without the question: all of it is data.
      if (errno != EINVAL) throw_os_error(context, errno);
      data = static_cast<off_t>(pos);
    }
    if (static_cast<std::uint64_t>(data) >= size) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    std::uint64_t end = hole < 0 ? size : std::min(static_cast<std::uint64_t>(hole), size);
    const std::uint64_t length = end - static_cast<std::uint64_t>(data);
    const std::uint64_t n =
        copy_range(in, out, static_cast<std::uint64_t>(data), length, out_pos, ways, context);
    if (n < length) return static_cast<std::uint64_t>(data) + n;
    pos = end;
  }
  if (::ftruncate(out, static_cast<off_t>(size)) != 0) throw_os_error(context, errno);
  return size;
}

// Keeps the owner and group where we may; where we may not, a
// set-user-ID or set-group-ID bit would hand the original owner's rights
// to us, so it goes, as with cp -a. Returns the mode to set.
mode_t keep_owner(int fd, const struct stat& st) {
  mode_t mode = st.st_mode & 07777;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  return mode;
}

// One side of an attribute copy: an open descriptor, or a path whose link
// is not followed.
struct AttributeEnd {
  int fd = -1;
  const char* path = nullptr;
};

ssize_t list_attributes(const AttributeEnd& end, char* buf, size_t size) {
  return end.fd >= 0 ? ::flistxattr(end.fd, buf, size) : ::llistxattr(end.path, buf, size);
}

ssize_t get_attribute(const AttributeEnd& end, const char* name, void* buf, size_t size) {
  return end.fd >= 0 ? ::fgetxattr(end.fd, name, buf, size) : ::lgetxattr(end.path, name, buf, size);
}

int set_attribute(const AttributeEnd& end, const char* name, const std::string& value) {
  return end.fd >= 0 ? ::fsetxattr(end.fd, name, value.data(), value.size(), 0)
                     : ::lsetxattr(end.path, name, value.data(), value.size(), 0);
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Every extended attribute of `from` that can be read, with its value; an
// entry without any costs this one listing.
Attributes read_attributes(const AttributeEnd& from) {
  thread_local std::vector<char> names(4096);
  ssize_t n = list_attributes(from, names.data(), names.size());
  while (n < 0 && errno == ERANGE) {
    n = list_attributes(from, nullptr, 0);
    if (n < 0) break;
    names.resize(static_cast<size_t>(n) + 256);
    n = list_attributes(from, names.data(), names.size());
  }
  Attributes attributes;
  if (n <= 0) return attributes;
  thread_local std::vector<char> value(4096);
  for (const char* name = names.data(); name < names.data() + n; name += std::strlen(name) + 1) {
    ssize_t length = get_attribute(from, name, value.data(), value.size());
    while (length < 0 && errno == ERANGE) {
      length = get_attribute(from, name, nullptr, 0);
      if (length < 0) break;
      value.resize(static_cast<size_t>(length) + 256);
      length = get_attribute(from, name, value.data(), value.size());
    }
    if (length >= 0) attributes.emplace_back(name, std::string(value.data(), static_cast<size_t>(length)));
  }
  return attributes;
}

// The permissions of the owning-group entry of an access ACL as the system
// stores it (a version word, then tag, permissions and id per entry), or -1.
int acl_owning_group(const std::string& acl) {
  constexpr size_t kHeader = 4, kEntry = 8;
  constexpr std::uint16_t kGroupObj = 0x04;
  for (size_t at = kHeader; at + kEntry <= acl.size(); at += kEntry) {
    std::uint16_t tag = 0, perm = 0;
    std::memcpy(&tag, acl.data() + at, 2);
    std::memcpy(&perm, acl.data() + at + 2, 2);
    if (tag == kGroupObj) return perm & 07;
  }
  return -1;
}

// Puts `attributes` on `to`; counts what it refuses in `losses`, and
// returns `mode` with the group bits the owning-group entry of an access ACL
// that could not be set gives (the mode's own group bits are the ACL's
// mask, which may grant more).
mode_t put_attributes(const AttributeEnd& to, const Attributes& attributes, mode_t mode,
                      AttributeLosses* losses) {
  std::vector<std::string> lost;
  for (const auto& [name, value] : attributes) {
    if (set_attribute(to, name.c_str(), value) == 0) continue;
    lost.push_back(name);
    if (name == "system.posix_acl_access") {
      const int group = acl_owning_group(value);
      if (group >= 0) mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | static_cast<mode_t>(group << 3);
    }
  }
  if (losses) losses->add(lost);
  return mode;
}

[[noreturn]] void refuse_removal(const fs::path& path, const char* why, int err) {
  throw os_error("removal check " + short_path(path.string()) + (*why ? std::string(" (") + why + ")" : ""),
                 "", err);
}

// The checks of one entry that lie in the entry itself.
struct CheckedEntry {
  bool is_folder = false;
  uid_t owner = 0;
  bool sticky = false;
  std::uint64_t device = 0;
  const char* special = nullptr;  // what it is when no copy can re-make it
  std::uint64_t bytes = 0;        // what a copy of a regular file writes
};

const char* special_kind(mode_t mode) {
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return nullptr;
}

// The entry `name` of the folder open as `dir` (AT_FDCWD and a whole path
// for the root); `folder` / `name` names it in messages (`name` alone
// without `folder`). The whole path is made only for a message: in a deep
// tree each costs as much as the depth.
CheckedEntry check_entry(int dir, const char* name, const fs::path* folder, std::uint64_t parent_device) {
  auto path = [&] { return folder ? *folder / name : fs::path(name); };
  struct statx sx;
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE | STATX_BLOCKS,
              &sx) != 0)
    refuse_removal(path(), "", errno);
  if ((sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (sx.stx_attributes & STATX_ATTR_IMMUTABLE))
    refuse_removal(path(), "immutable", EPERM);
  if ((sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND))
    refuse_removal(path(), "append-only", EPERM);
  CheckedEntry entry;
  entry.is_folder = S_ISDIR(sx.stx_mode);
  entry.owner = sx.stx_uid;
  entry.sticky = (sx.stx_mode & S_ISVTX) != 0;
  entry.device = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
  entry.special = special_kind(sx.stx_mode);
  // A sparse file's copy keeps its holes.
  if (S_ISREG(sx.stx_mode)) entry.bytes = std::min<std::uint64_t>(sx.stx_size, sx.stx_blocks * 512);
  // A bind mount of the same file system keeps the device; only the
  // attribute shows it.
  const bool mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                              ? (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                              : entry.device != parent_device;
  if (mount_root) refuse_removal(path(), "a mount point", EBUSY);
  if (entry.is_folder && ::faccessat(dir, name, W_OK | X_OK, AT_EACCESS) != 0)
    refuse_removal(path(), "", errno);
  return entry;
}

EntryState state_of(const struct stat& st) {
  EntryState state;
  state.kind = S_ISLNK(st.st_mode)   ? EntryKind::kLink
               : S_ISDIR(st.st_mode) ? EntryKind::kFolder
               : S_ISREG(st.st_mode) ? EntryKind::kFile
                                     : EntryKind::kOther;
  state.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  state.size = static_cast<std::uint64_t>(st.st_size);
  state.modify_sec = st.st_mtim.tv_sec;
  state.modify_nsec = st.st_mtim.tv_nsec;
  state.names = static_cast<std::uint32_t>(st.st_nlink);
  return state;
}

// Copies the regular file open as `in` to the new file made by `open_out`
// (which returns its descriptor or -1 with errno set), then its owner,
// bits, times and attributes. Returns the source's state when opened. `context` names both for messages.
template <typename OpenOut>
EntryState copy_open_file(Fd& in, OpenOut open_out, CopyWays& ways, AttributeLosses* losses,
                          const std::string& context) {
  if (in.get() < 0) throw_os_error(context, errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) throw_os_error(context, errno);
  if (!S_ISREG(st.st_mode)) throw_os_error(context + " (not a regular file)", EOPNOTSUPP);
  // O_NONBLOCK changes nothing for a regular file, so it stays on.

  Fd out(open_out());
  if (out.get() < 0) throw_os_error(context, errno);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t copied = copy_contents(in.get(), out.get(), st, ways, context);
  if (copied != size)
    throw os_error(context + " (" + std::to_string(copied) + " bytes copied, the source had " +
                       std::to_string(size) + " when opened)",
                   "", EIO);
  // Before the bits: a change of owner clears set-user-ID bits, and file
  // capabilities, which come with the attributes after it.
  mode_t mode = keep_owner(out.get(), st);
  const Attributes attributes = read_attributes({in.get(), nullptr});
  if (!attributes.empty()) mode = put_attributes({out.get(), nullptr}, attributes, mode, losses);
  if (::fchmod(out.get(), mode) != 0) throw_os_error(context, errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) throw_os_error(context, errno);
  if (out.close() != 0) throw_os_error(context, errno);
  return state_of(st);
}

// O_NONBLOCK so that a FIFO among the entries cannot hang the copy; it is
// refused like every other entry that is not a regular file.
constexpr int kOpenSource = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kOpenCopy = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;

int fd_of(const OpenFolder& folder) { return static_cast<int>(folder.handle()); }

// `folder` / `name` as text. Paths are joined as strings, not as
// fs::path, which keeps every component apart: in a tree thousands of
// levels deep each such path costs thousands of allocations.
std::string joined(const std::string& folder, const fs::path& name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.native().size());
  path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name.native();
  return path;
}

// What holds `path` (an open folder's text, without trailing slashes), as
// fs::path::parent_path gives it.
std::string parent_text(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  const size_t end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
}

std::string whole_path(const OpenFolder& folder, const fs::path& name) {
  return joined(folder.path_text(), name);
}

// A path to the entry `name` of `folder` for the calls that take only a
// path (a link's extended attributes): its whole path while the system
// takes that, else one through the folder's descriptor, which no depth
// limits.
std::string path_in(const OpenFolder& folder, const fs::path& name) {
  std::string whole = whole_path(folder, name);
  if (whole.size() < PATH_MAX) return whole;
  return "/proc/self/fd/" + std::to_string(fd_of(folder)) + "/" + name.string();
}

struct timespec to_timespec(std::int64_t sec, std::int64_t nsec) {
  struct timespec at;
  at.tv_sec = static_cast<time_t>(sec);
  at.tv_nsec = static_cast<long>(nsec);
  return at;
}

FolderMeta meta_of(const struct stat& st) {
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

}  // namespace

EntryState copy_file_whole(const fs::path& from, const fs::path& to, AttributeLosses* losses) {
  CopyWays ways;
  Fd in(::open(from.c_str(), kOpenSource));
  return copy_open_file(
      in, [&] { return ::open(to.c_str(), kOpenCopy, S_IRUSR | S_IWUSR); }, ways, losses,
      pair_context("copy", from, to));
}

OpenFolder::OpenFolder(const fs::path& path) : path_(path.native()) {
  handle_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle_ < 0) throw_os_error("open " + short_path(path.string()), errno);
}

OpenFolder::OpenFolder(const OpenFolder& parent, const fs::path& name)
    : path_(name == ".." ? parent_text(parent.path_text()) : joined(parent.path_text(), name)) {
  handle_ = ::openat(fd_of(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle_ < 0) throw_os_error("open " + short_path(path_), errno);
}

OpenFolder::~OpenFolder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

EntryIdentity OpenFolder::identity() const {
  struct stat st;
  if (::fstat(fd_of(*this), &st) != 0) throw_os_error("stat " + short_path(path_), errno);
  return EntryIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<OpenFolder::Entry> OpenFolder::entries() const {
  // A descriptor of its own: reading a folder moves its position.
  // O_NOATIME: listing a folder is no access of the user's; only its owner
  // (or root) may ask for that.
  int raw = ::openat(fd_of(*this), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
  if (raw < 0 && errno == EPERM) raw = ::openat(fd_of(*this), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = raw < 0 ? nullptr : ::fdopendir(raw);
  if (dir == nullptr) {
    const int err = errno;
    if (raw >= 0) ::close(raw);
    throw_os_error("list " + short_path(path_), err);
  }
  std::vector<Entry> list;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir);
    if (d == nullptr) break;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    EntryKind kind = EntryKind::kOther;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(raw, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        ::closedir(dir);
        throw_os_error("lstat " + short_path(joined(path_, d->d_name)), err);
      }
      type = S_ISLNK(st.st_mode)   ? DT_LNK
             : S_ISDIR(st.st_mode) ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    if (type == DT_LNK) kind = EntryKind::kLink;
    if (type == DT_DIR) kind = EntryKind::kFolder;
    if (type == DT_REG) kind = EntryKind::kFile;
    list.push_back({d->d_name, kind});
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) throw_os_error("list " + short_path(path_), err);
  return list;
}

EntryState copy_file_in(const OpenFolder& from, const OpenFolder& to, const fs::path& name, CopyWays& ways) {
  Fd in(::openat(fd_of(from), name.c_str(), kOpenSource));
  return copy_open_file(
      in, [&] { return ::openat(fd_of(to), name.c_str(), kOpenCopy, S_IRUSR | S_IWUSR); }, ways, &ways.losses,
      pair_context("copy", whole_path(from, name), whole_path(to, name)));
}

EntryState entry_state(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw_os_error("lstat " + short_path(path.string()), errno);
  return state_of(st);
}

EntryState entry_state_in(const OpenFolder& folder, const fs::path& name) {
  struct stat st;
  if (::fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw_os_error("lstat " + short_path(whole_path(folder, name)), errno);
  return state_of(st);
}

void link_instead_in(const fs::path& existing, const OpenFolder& folder, const fs::path& name) {
  const std::string context =
      "link " + short_path(existing.string()) + " -> " + short_path(whole_path(folder, name));
  if (::unlinkat(fd_of(folder), name.c_str(), 0) != 0) throw_os_error(context, errno);
  if (::linkat(AT_FDCWD, existing.c_str(), fd_of(folder), name.c_str(), 0) != 0)
    throw_os_error(context, errno);
}

fs::path read_link_in(const OpenFolder& folder, const fs::path& name) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlinkat(fd_of(folder), name.c_str(), buf.data(), buf.size());
    if (n < 0) throw_os_error("readlink " + short_path(whole_path(folder, name)), errno);
    if (static_cast<size_t>(n) < buf.size()) return fs::path(std::string(buf.data(), static_cast<size_t>(n)));
    buf.resize(buf.size() * 2);
  }
}

void allow_removal_in(const OpenFolder& parent, const fs::path& name) {
  struct stat st;
  const int fd = fd_of(parent);
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw_os_error("lstat " + short_path(whole_path(parent, name)), errno);
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXU) != S_IRWXU &&
      ::fchmodat(fd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0) != 0)
    throw_os_error("chmod " + short_path(whole_path(parent, name)), errno);
}

FolderMeta read_folder_meta_in(const OpenFolder& parent, const fs::path& name) {
  struct stat st;
  if (::fstatat(fd_of(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw_os_error("lstat " + short_path(whole_path(parent, name)), errno);
  FolderMeta meta = meta_of(st);
  meta.attributes = read_attributes({-1, path_in(parent, name).c_str()});
  return meta;
}

FolderMeta read_folder_meta(const OpenFolder& folder) {
  struct stat st;
  if (::fstat(fd_of(folder), &st) != 0) throw_os_error("stat " + short_path(folder.path_text()), errno);
  FolderMeta meta = meta_of(st);
  meta.attributes = read_attributes({fd_of(folder), nullptr});
  return meta;
}

bool entry_exists_in(const OpenFolder& folder, const fs::path& name) {
  struct stat st;
  if (::fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw_os_error("lstat " + short_path(whole_path(folder, name)), errno);
}

void make_folder_in(const OpenFolder& parent, const fs::path& name) {
  if (::mkdirat(fd_of(parent), name.c_str(), S_IRWXU) != 0)
    throw_os_error("mkdir " + short_path(whole_path(parent, name)), errno);
}

void make_link_in(const fs::path& target, const OpenFolder& folder, const fs::path& name,
                  bool /*to_folder*/) {
  if (::symlinkat(target.c_str(), fd_of(folder), name.c_str()) != 0)
    throw_os_error(pair_context("symlink", target.string(), whole_path(folder, name)), errno);
}

void apply_link_meta_in(const OpenFolder& folder, const fs::path& name, const FolderMeta& meta,
                        AttributeLosses& losses) {
  const int fd = fd_of(folder);
  if (::geteuid() == 0 && ::fchownat(fd, name.c_str(), meta.owner, meta.group, AT_SYMLINK_NOFOLLOW) != 0)
    throw_os_error("lchown " + short_path(whole_path(folder, name)), errno);
  if (!meta.attributes.empty())
    put_attributes({-1, path_in(folder, name).c_str()}, meta.attributes, 0, &losses);
  const struct timespec times[2] = {to_timespec(meta.access_sec, meta.access_nsec),
                                    to_timespec(meta.modify_sec, meta.modify_nsec)};
  if (::utimensat(fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw_os_error("utimensat " + short_path(whole_path(folder, name)), errno);
}

void apply_folder_meta_in(const OpenFolder& folder, const FolderMeta& meta, AttributeLosses* losses) {
  const int fd = fd_of(folder);
  mode_t mode = static_cast<mode_t>(meta.mode);
  if (::fchown(fd, meta.owner, meta.group) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  // After the entries are in: a default ACL would pass on to them.
  if (!meta.attributes.empty()) mode = put_attributes({fd, nullptr}, meta.attributes, mode, losses);
  if (::fchmod(fd, mode) != 0) throw_os_error("chmod " + short_path(folder.path().string()), errno);
  const struct timespec times[2] = {to_timespec(meta.access_sec, meta.access_nsec),
                                    to_timespec(meta.modify_sec, meta.modify_nsec)};
  if (::futimens(fd, times) != 0) throw_os_error("utimensat " + short_path(folder.path().string()), errno);
}

void remove_entry_in(const OpenFolder& folder, const fs::path& name, EntryKind kind) {
  if (::unlinkat(fd_of(folder), name.c_str(), kind == EntryKind::kFolder ? AT_REMOVEDIR : 0) != 0)
    throw_os_error("remove " + short_path(whole_path(folder, name)), errno);
}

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

FolderMeta read_folder_meta(const fs::path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) throw_os_error("lstat " + folder.string(), errno);
  FolderMeta meta = meta_of(st);
  meta.attributes = read_attributes({-1, folder.c_str()});
  return meta;
}

void make_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), S_IRWXU) != 0) throw_os_error("mkdir " + folder.string(), errno);
}

void apply_folder_meta(const fs::path& folder, const FolderMeta& meta, AttributeLosses* losses) {
  mode_t mode = static_cast<mode_t>(meta.mode);
  if (::lchown(folder.c_str(), meta.owner, meta.group) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  // After the entries are in: a default ACL would pass on to them.
  if (!meta.attributes.empty()) mode = put_attributes({-1, folder.c_str()}, meta.attributes, mode, losses);
  if (::chmod(folder.c_str(), mode) != 0) throw_os_error("chmod " + folder.string(), errno);
  const struct timespec times[2] = {to_timespec(meta.access_sec, meta.access_nsec),
                                    to_timespec(meta.modify_sec, meta.modify_nsec)};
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

void apply_link_meta(const fs::path& copy, const FolderMeta& meta, AttributeLosses& losses) {
  if (::geteuid() == 0 && ::lchown(copy.c_str(), meta.owner, meta.group) != 0)
    throw_os_error("lchown " + copy.string(), errno);
  if (!meta.attributes.empty()) put_attributes({-1, copy.c_str()}, meta.attributes, 0, &losses);
  const struct timespec times[2] = {to_timespec(meta.access_sec, meta.access_nsec),
                                    to_timespec(meta.modify_sec, meta.modify_nsec)};
  if (::utimensat(AT_FDCWD, copy.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw_os_error("utimensat " + copy.string(), errno);
}

void allow_removal_below(const fs::path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) throw_os_error("lstat " + folder.string(), errno);
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXU) != S_IRWXU &&
      ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
    throw_os_error("chmod " + folder.string(), errno);
}

RemovalCheck check_removable_top(const fs::path& root) {
  const uid_t me = ::geteuid();
  fs::path parent = root.parent_path();
  if (parent.empty()) parent = ".";
  struct stat pst;
  if (::stat(parent.c_str(), &pst) != 0) refuse_removal(parent, "", errno);
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) refuse_removal(parent, "", errno);
  CheckedEntry entry = check_entry(AT_FDCWD, root.c_str(), nullptr, pst.st_dev);
  if ((pst.st_mode & S_ISVTX) && me != 0 && entry.owner != me && pst.st_uid != me)
    refuse_removal(root, "in a sticky folder, owned by another user", EPERM);
  RemovalCheck top;
  if (entry.is_folder) top.folder = root;
  top.device = entry.device;
  top.owner = entry.owner;
  top.sticky = entry.sticky;
  return top;
}

std::vector<RemovalCheck> check_removable_below(const RemovalCheck& folder, std::uint64_t* copy_bytes) {
  const uid_t me = ::geteuid();
  // Opened relative to the folder holding it, so that no whole path is
  // ever handed to the system, however deep the tree.
  std::shared_ptr<const OpenFolder> open;
  std::vector<OpenFolder::Entry> entries;
  try {
    open = folder.parent ? std::make_shared<const OpenFolder>(*folder.parent, folder.folder.filename())
                         : std::make_shared<const OpenFolder>(folder.folder);
    entries = open->entries();
  } catch (const std::system_error& e) {
    refuse_removal(folder.folder, "", e.code().value());
  }
  std::vector<RemovalCheck> folders;
  for (const OpenFolder::Entry& item : entries) {
    CheckedEntry entry = check_entry(fd_of(*open), item.name.c_str(), &folder.folder, folder.device);
    auto path = [&] { return folder.folder / item.name; };
    // In a sticky folder only the entry's owner, the folder's or root may
    // remove an entry.
    if (folder.sticky && me != 0 && entry.owner != me && folder.owner != me)
      refuse_removal(path(), "in a sticky folder, owned by another user", EPERM);
    if (copy_bytes) {
      if (entry.special)
        throw UncopyableEntry(short_path(path().string()) + " is " + entry.special +
                              ", which no copy can re-make");
      *copy_bytes += entry.bytes;
    }
    if (entry.is_folder) folders.push_back({path(), entry.device, entry.owner, entry.sticky, open});
  }
  return folders;
}

std::uint64_t free_space(const fs::path& folder) {
  struct statvfs st;
  if (::statvfs(folder.c_str(), &st) != 0) throw_os_error("statvfs " + folder.string(), errno);
  // A file system that tells no size (ramfs) has no limit to tell.
  if (st.f_blocks == 0) return UINT64_MAX;
  // Root may also fill the blocks kept back for it.
  const std::uint64_t blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
  return blocks * st.f_frsize;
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

void flush_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw_os_error("open " + folder.string(), errno);
  if (::fsync(fd.get()) != 0) throw_os_error("fsync " + folder.string(), errno);
}

std::string comparable_path(const fs::path& path) { return path.lexically_normal().generic_string(); }

}  // namespace dirlane::platform
