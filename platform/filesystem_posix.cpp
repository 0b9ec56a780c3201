/*
 * Implements the file-system queries on POSIX with stat, lstat, fstatat, opendir/readdir and
 * unlink, turning each failing call's errno into a filesystem_error that carries the path.
 * FolderListing holds the open DIR, the folder text, and the current entry's name and d_type kind.
 * next() must return true before the per-entry calls are used, and those calls query relative to
 * the directory descriptor. A path with an embedded NUL is refused before any system call.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/filesystem.h"

namespace dirlane::platform {
namespace {

// Wrapping errno in system_category makes both the message and comparisons with std::errc come
// from the system.
[[noreturn]] void throw_posix_error(const char* what, const std::string& path, int error) {
  throw std::filesystem::filesystem_error(what, std::filesystem::path(path),
                                          std::error_code(error, std::system_category()));
}

// The system would silently cut the text at the NUL and use another path.
void refuse_nul(const char* what, const std::string& path) {
  if (path.find('\0') != std::string::npos)
    throw std::filesystem::filesystem_error(what, std::filesystem::path(path),
                                            std::make_error_code(std::errc::invalid_argument));
}

// For a folder, st_size is whatever the file system reports for the directory entry itself, not
// the size of its contents.
EntryStatus to_status(const struct stat& st) {
  return EntryStatus{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::string join(const std::string& folder, const std::string& name) {
  // Example: ("/a/", "f") gives "/a/f" and ("", "f") gives "f"; a backslash is ordinary text here.
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

}  // namespace

EntryStatus status_following_links(const std::string& path) {
  refuse_nul("cannot query the status", path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw_posix_error("cannot query the status", path, errno);
  return to_status(st);
}

bool is_symlink(const std::string& path) {
  // A NUL path reads as no link instead of throwing, following the rule that a failed test is
  // false.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_not_found_error(const std::error_code& error) { return is_missing_entry_error(error); }

struct FolderListing::Impl {
  std::string folder;
  DIR* dir = nullptr;
  std::string name;
  ListedKind kind = ListedKind::unknown;
};

FolderListing::FolderListing(const std::string& folder) : impl_(std::make_unique<Impl>()) {
  refuse_nul("cannot list the folder", folder);
  impl_->folder = folder;
  impl_->dir = ::opendir(folder.c_str());
  if (impl_->dir == nullptr) throw_posix_error("cannot list the folder", folder, errno);
}

FolderListing::~FolderListing() {
  if (impl_->dir != nullptr) ::closedir(impl_->dir);
}

bool FolderListing::next() {
  for (;;) {
    // readdir returns null both at the end and on failure, so errno must be cleared first to tell
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(impl_->dir);
    if (entry == nullptr) {
      if (errno != 0) throw_posix_error("cannot read the folder", impl_->folder, errno);
      return false;
    }
    const char* n = entry->d_name;
    // Skips exactly "." and ".."; names such as ".hidden" or "..x" pass.
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    impl_->name = n;
    switch (entry->d_type) {
      case DT_DIR:
        impl_->kind = ListedKind::folder;
        break;
      case DT_LNK:
        impl_->kind = ListedKind::symlink;
        break;
      // File systems that leave d_type unfilled give DT_UNKNOWN, and is_folder() and is_symlink()
      // then fall back to fstatat.
      case DT_UNKNOWN:
        impl_->kind = ListedKind::unknown;
        break;
      default:
        impl_->kind = ListedKind::other;
        break;
    }
    return true;
  }
}

const std::string& FolderListing::name() const { return impl_->name; }

ListedKind FolderListing::kind() const { return impl_->kind; }

std::string FolderListing::entry_path() const { return join(impl_->folder, impl_->name); }

// Relative to the open folder, so the system does not resolve the whole
// path again for every entry.
EntryStatus FolderListing::status() const {
  struct stat st;
  // Flag 0 follows a link, so a link reports its target, and a broken link throws ENOENT naming
  // the joined path.
  if (::fstatat(::dirfd(impl_->dir), impl_->name.c_str(), &st, 0) != 0)
    throw_posix_error("cannot query the status", entry_path(), errno);
  return to_status(st);
}

bool FolderListing::is_folder() const {
  switch (impl_->kind) {
    case ListedKind::folder:
      return true;
    case ListedKind::other:
      return false;
    default: {
      struct stat st;
      // A symlink or unknown kind needs a following query; any failure, a broken link included,
      // reads as not a folder.
      return ::fstatat(::dirfd(impl_->dir), impl_->name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
  }
}

bool FolderListing::is_symlink() const {
  switch (impl_->kind) {
    case ListedKind::symlink:
      return true;
    // Only an unknown kind needs a query, because a folder or other kind from d_type already rules
    // out a link.
    case ListedKind::unknown: {
      struct stat st;
      return ::fstatat(::dirfd(impl_->dir), impl_->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISLNK(st.st_mode);
    }
    default:
      return false;
  }
}

void remove_file(const std::string& path) {
  refuse_nul("cannot delete the file", path);
  // unlink fails on a folder, so the never-a-folder rule needs no separate check.
  if (::unlink(path.c_str()) != 0) throw_posix_error("cannot delete the file", path, errno);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  // Opening a FIFO or a device could block or act on it: only a regular file
  // is opened, without waiting, and checked again once open.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    content.emplace();
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        content->append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        // EINTR only retries the read; any other error drops the partial text, so the caller gets
        // nothing rather than a truncated file.
        content.reset();
        break;
      }
    }
  }
  ::close(fd);
  return content;
}

// Uses the same rule as entry_path: "/fast" gives "/fast/T.txt" and "/" gives "/T.txt".
std::string probe_file_path(const std::string& folder, const std::string& name) { return join(folder, name); }

}  // namespace dirlane::platform
