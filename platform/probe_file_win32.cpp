#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/probe_file.h"
#include "platform/probe_file_system.h"
#include "platform/win32_error.h"
#include "platform/win32_text.h"

namespace dirlane::platform {
namespace {

[[noreturn]] void throw_error(const char* what, const std::string& path, std::error_code error) {
  throw std::filesystem::filesystem_error(what, std::filesystem::u8path(path), error);
}

// Refusals of ours: the system would have done what it was asked.
[[noreturn]] void refuse(const char* what, const std::string& path) {
  throw_error(what, path, std::make_error_code(std::errc::operation_not_permitted));
}

void refuse_nul(const char* what, const std::string& path) {
  if (path.find('\0') != std::string::npos)
    throw_error(what, path, std::make_error_code(std::errc::invalid_argument));
}

// Why the entry open at `handle` must not be written or deleted, or nullptr
// when it may. Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link is the
// handle's own entry, never its target.
const char* refusal_for(HANDLE handle, bool opening, DWORD* error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    *error = GetLastError();
    return nullptr;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return opening ? "cannot open the test file: it is a symbolic link or junction, never written through"
                   : "cannot delete the test file: it is a symbolic link or junction, left as it is";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return opening ? "cannot open the test file: it is a folder"
                   : "cannot delete the test file: it is a folder";
  if (GetFileType(handle) != FILE_TYPE_DISK)
    return opening ? "cannot open the test file: it is not a plain file"
                   : "cannot delete the test file: it is not a plain file";
  if (info.nNumberOfLinks > 1)
    return opening ? "cannot open the test file: it has another name (a hard link), never written through"
                   : "cannot delete the test file: it has another name (a hard link)";
  return nullptr;
}

constexpr const char* kNotOurs =
    "cannot open the test file: a file of that name was there before this probe, left as it is";

ProbeMark identity_of(HANDLE handle, DWORD* error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    *error = GetLastError();
    return {};
  }
  // NTFS numbers hold a sequence number, so a file made later in its
  // place gets another. (Creation times tell nothing: NTFS hands a deleted
  // file's to a new one of its name, and Wine's move with every write.)
  return ProbeMark{true, info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool same_file(const ProbeMark& seen, const ProbeMark& mark) {
  return seen.volume == mark.volume && seen.file == mark.file;
}

void close_handle(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

}  // namespace

namespace probe_file_system {

struct File {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

void FileDeleter::operator()(File* file) const {
  discard_file(*file);
  delete file;
}

FilePtr open_file(const std::string& path, ProbeMark& mark) {
  const char* what = "cannot open the test file";
  refuse_nul(what, path);
  const std::wstring wide = to_utf16(path);
  // CREATE_NEW: only a file this probe makes is ever written; whatever had
  // the name before is looked at and left as it is.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_NEW, flags, nullptr);
  const bool made = handle != INVALID_HANDLE_VALUE;
  std::error_code error = made ? std::error_code() : last_error();
  const bool exists =
      !made && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
  // What else has the name is looked at, to say what it is.
  if (exists && !mark.made) {
    HANDLE look = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const char* refusal = nullptr;
    DWORD failure = 0;
    if (look != INVALID_HANDLE_VALUE) refusal = refusal_for(look, true, &failure);
    close_handle(look);
    refuse(refusal ? refusal : kNotOurs, path);
  }
  // Its own file, made by an earlier pass, is opened again (and checked
  // below before anything in it changes).
  if (exists && mark.made) {
    handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) error = last_error();
  }
  if (handle == INVALID_HANDLE_VALUE) {
    // Say what has the name rather than the system's "access denied".
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      refuse("cannot open the test file: it is a symbolic link or junction, never written through", path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      refuse("cannot open the test file: it is a folder", path);
    if (exists) refuse(kNotOurs, path);
    throw_error(what, path, error);
  }
  FilePtr file(new File{handle});
  DWORD failure = 0;
  if (const char* refusal = refusal_for(handle, true, &failure)) refuse(refusal, path);
  if (failure != 0) throw_error(what, path, std::error_code(static_cast<int>(failure), windows_category()));
  const ProbeMark seen = identity_of(handle, &failure);
  if (failure != 0) throw_error(what, path, std::error_code(static_cast<int>(failure), windows_category()));
  if (made)
    mark = seen;
  else if (!same_file(seen, mark))
    refuse(kNotOurs, path);
  // Just opened, the file position is 0.
  if (!made && !SetEndOfFile(handle)) throw_error("cannot empty the test file", path, last_error());
  return file;
}

void write_all(File& file, const std::string& path, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!WriteFile(file.handle, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr))
      throw_error("cannot write the test file", path, last_error());
    done += n;
  }
}

void close_file(File& file, const std::string& path) {
  HANDLE handle = std::exchange(file.handle, INVALID_HANDLE_VALUE);
  if (!CloseHandle(handle)) throw_error("cannot write the test file", path, last_error());
}

void discard_file(File& file) { close_handle(file.handle); }

}  // namespace probe_file_system

void remove_probe_file(const std::string& path, const ProbeMark& mark) {
  const char* what = "cannot delete the test file";
  refuse_nul(what, path);
  // The entry itself (a link is not followed, a folder can be opened to be
  // looked at), deleted through the same handle that was checked.
  HANDLE handle = CreateFileW(to_utf16(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw_error(what, path, last_error());
  DWORD error = 0;
  if (const char* refusal = refusal_for(handle, false, &error)) {
    close_handle(handle);
    refuse(refusal, path);
  }
  if (error == 0) {
    const ProbeMark seen = identity_of(handle, &error);
    if (error == 0 && (!mark.made || !same_file(seen, mark))) {
      close_handle(handle);
      refuse("cannot delete the test file: this probe did not make it, left as it is", path);
    }
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (error == 0 &&
      !SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
    error = GetLastError();
  close_handle(handle);
  if (error != 0) throw_error(what, path, std::error_code(static_cast<int>(error), windows_category()));
}

}  // namespace dirlane::platform
