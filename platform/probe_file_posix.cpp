#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/probe_file.h"
#include "platform/probe_file_system.h"

namespace dirlane::platform {
namespace {

[[noreturn]] void throw_error(const char* what, const std::string& path, std::error_code error) {
  throw std::filesystem::filesystem_error(what, std::filesystem::path(path), error);
}

[[noreturn]] void throw_errno(const char* what, const std::string& path, int error) {
  throw_error(what, path, std::error_code(error, std::system_category()));
}

// Refusals of ours: the system would have done what it was asked.
[[noreturn]] void refuse(const char* what, const std::string& path) {
  throw_error(what, path, std::make_error_code(std::errc::operation_not_permitted));
}

void refuse_nul(const char* what, const std::string& path) {
  if (path.find('\0') != std::string::npos)
    throw_error(what, path, std::make_error_code(std::errc::invalid_argument));
}

constexpr const char* kNotOurs =
    "cannot open the test file: a file of that name was there before this probe, left as it is";

// Why a status with this mode and link count must not be written or
// deleted, or nullptr when it may.
const char* refusal_for(const struct stat& st, bool opening) {
  if (S_ISLNK(st.st_mode))
    return opening ? "cannot open the test file: it is a symbolic link, never written through"
                   : "cannot delete the test file: it is a symbolic link, left as it is";
  if (S_ISDIR(st.st_mode))
    return opening ? "cannot open the test file: it is a folder"
                   : "cannot delete the test file: it is a folder";
  if (!S_ISREG(st.st_mode))
    return opening ? "cannot open the test file: it is not a plain file"
                   : "cannot delete the test file: it is not a plain file";
  if (st.st_nlink > 1)
    return opening ? "cannot open the test file: it has another name (a hard link), never written through"
                   : "cannot delete the test file: it has another name (a hard link)";
  return nullptr;
}

// The identity of `st` with the birth time of what `dir`/`path` names
// (AT_EMPTY_PATH for a descriptor), zero where the file system keeps none.
ProbeMark mark_of(const struct stat& st, int dir, const char* path, int flags) {
  ProbeMark mark{true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0, 0};
  struct statx sx;
  if (::statx(dir, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    mark.born_sec = sx.stx_btime.tv_sec;
    mark.born_nsec = sx.stx_btime.tv_nsec;
  }
  return mark;
}

bool is_marked(const ProbeMark& seen, const ProbeMark& mark) {
  return mark.made && seen.volume == mark.volume && seen.file == mark.file &&
         seen.born_sec == mark.born_sec && seen.born_nsec == mark.born_nsec;
}

bool is_marked_path(const struct stat& st, const std::string& path, const ProbeMark& mark) {
  return is_marked(mark_of(st, AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW), mark);
}

}  // namespace

namespace probe_file_system {

struct File {
  int fd = -1;
};

void FileDeleter::operator()(File* file) const {
  discard_file(*file);
  delete file;
}

FilePtr open_file(const std::string& path, ProbeMark& mark) {
  const char* what = "cannot open the test file";
  refuse_nul(what, path);
  // O_EXCL: only a file this probe makes is ever written; whatever had the
  // name before is looked at and left as it is.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  const bool made = fd >= 0;
  if (fd < 0 && errno == EEXIST && mark.made) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && refusal_for(st, true) == nullptr && is_marked_path(st, path, mark))
      // O_NONBLOCK: a pipe put in its place since must not hold the probe.
      fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    else
      errno = EEXIST;
  }
  if (fd < 0) {
    const int error = errno;
    // Say what has the name rather than the system's "file exists", "too
    // many levels of symbolic links" or "no such device" for a pipe.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (const char* refusal = refusal_for(st, true)) refuse(refusal, path);
      if (error == EEXIST) refuse(kNotOurs, path);
    }
    throw_errno(what, path, error);
  }
  FilePtr file(new File{fd});
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_errno(what, path, errno);
  if (const char* refusal = refusal_for(st, true)) refuse(refusal, path);
  const ProbeMark seen = mark_of(st, fd, "", AT_EMPTY_PATH);
  if (made)
    mark = seen;
  else if (!is_marked(seen, mark))
    refuse(kNotOurs, path);
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) throw_errno(what, path, errno);
  if (!made && ::ftruncate(fd, 0) != 0) throw_errno("cannot empty the test file", path, errno);
  return file;
}

void write_all(File& file, const std::string& path, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(file.fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("cannot write the test file", path, errno);
    done += static_cast<size_t>(n);
  }
}

void close_file(File& file, const std::string& path) {
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0 && errno != EINTR) throw_errno("cannot write the test file", path, errno);
}

void discard_file(File& file) {
  if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
}

}  // namespace probe_file_system

void remove_probe_file(const std::string& path, const ProbeMark& mark) {
  const char* what = "cannot delete the test file";
  refuse_nul(what, path);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw_errno(what, path, errno);
  if (const char* refusal = refusal_for(st, false)) refuse(refusal, path);
  if (!is_marked_path(st, path, mark))
    refuse("cannot delete the test file: this probe did not make it, left as it is", path);
  // Swapped for a link between the two calls, the link itself would go,
  // never what it points to.
  if (::unlink(path.c_str()) != 0) throw_errno(what, path, errno);
}

}  // namespace dirlane::platform
