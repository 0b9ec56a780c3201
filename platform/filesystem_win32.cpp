/*
 * Implements the file-system queries with wide-character Win32 calls, converting paths with
 * to_utf16 and names with to_utf8, and throwing filesystem_error with the last-error code. A
 * reparse-point attribute marks both symbolic links and junctions. Only for those does a status
 * query open the entry to reach its target; other entries take type and size straight from
 * attribute data. FolderListing wraps FindFirstFileExW/FindNextFileW: the constructor's first
 * match stays pending until the first next(), and per-entry answers come from the cached find
 * data.
 */
#include <windows.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "platform/win32_error.h"
#include "platform/win32_text.h"

namespace dirlane::platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_error(const char* what, const std::string& path, std::error_code error) {
  // u8path keeps the UTF-8 text intact in the path the exception reports.
  throw fs::filesystem_error(what, fs::u8path(path), error);
}

// The system would silently cut the text at the NUL and use another path.
void refuse_nul(const char* what, const std::string& path) {
  if (path.find('\0') != std::string::npos)
    throw_error(what, path, std::make_error_code(std::errc::invalid_argument));
}

bool ends_in_separator_or_is_drive(const std::string& folder) {
  if (folder.empty()) return true;
  char last = folder.back();
  if (last == '/' || last == '\\') return true;
  // Example: join("D:", "T.txt") gives "D:T.txt", "D:/" gives "D:/T.txt" and "a\\b" gives
  // "a\\b\\T.txt".
  return folder.size() == 2 && folder[1] == ':' &&
         ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
}

std::string join(const std::string& folder, const std::string& name) {
  return ends_in_separator_or_is_drive(folder) ? folder + name : folder + '\\' + name;
}

// Symbolic links and junctions are reparse points; mingw's std::filesystem
// does not see them, so the attribute is what tells.
bool is_link_attribute(DWORD attributes) {
  // A failed query returns INVALID_FILE_ATTRIBUTES, whose bits include the reparse flag, so it is
  // excluded first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

EntryStatus status_of(DWORD attributes, DWORD size_high, DWORD size_low) {
  // Folders have no size of their own on Windows.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryStatus{true, 0};
  // Example: high 1 and low 5 give 4294967301 bytes.
  return EntryStatus{false, (static_cast<std::uint64_t>(size_high) << 32) | size_low};
}

}  // namespace

EntryStatus status_following_links(const std::string& path) {
  const char* what = "cannot query the status";
  refuse_nul(what, path);
  std::wstring wide = to_utf16(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
    throw_error(what, path, last_error());
  // GetFileAttributesExW answers for the entry itself, so only a non-link's data is final. A link
  // is opened with FILE_FLAG_BACKUP_SEMANTICS so that a folder target can be opened too.
  if (!is_link_attribute(data.dwFileAttributes))
    return status_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
  // A link: opening it reaches what it points to.
  HANDLE handle =
      CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw_error(what, path, last_error());
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(handle, &info);
  // The error is read before CloseHandle, which could replace the last error.
  std::error_code error = ok ? std::error_code() : last_error();
  CloseHandle(handle);
  if (!ok) throw_error(what, path, error);
  return status_of(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow);
}

bool is_symlink(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  return is_link_attribute(GetFileAttributesW(to_utf16(path).c_str()));
}

bool is_not_found_error(const std::error_code& error) {
  // These three codes count as not found only in windows_category; every other code falls to the
  // portable check.
  if (error.category() == windows_category()) {
    switch (error.value()) {
      case ERROR_NOT_READY:
      case ERROR_INVALID_NAME:
      case ERROR_CANT_RESOLVE_FILENAME:
        return true;
      default:
        break;
    }
  }
  return is_missing_entry_error(error);
}

struct FolderListing::Impl {
  std::string folder;
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data;
  bool have_pending = false;  // FindFirstFileW already gave an entry
  std::string name;
  ListedKind kind = ListedKind::unknown;
  // The current entry's attributes from the find data; status() uses them for every kind except a
  // link.
  DWORD attributes = 0;
};

FolderListing::FolderListing(const std::string& folder) : impl_(std::make_unique<Impl>()) {
  const char* what = "cannot list the folder";
  refuse_nul(what, folder);
  impl_->folder = folder;
  // Example: "C:\\data" gives the pattern "C:\\data\\*".
  std::wstring pattern = to_utf16(join(folder, "*"));
  impl_->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &impl_->data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (impl_->find != INVALID_HANDLE_VALUE) {
    impl_->have_pending = true;
    return;
  }
  // ERROR_FILE_NOT_FOUND alone is ambiguous, so a status query decides. A folder leaves the handle
  // invalid and next() then returns false at once; a throw from that query replaces this error.
  std::error_code error = last_error();
  // An empty drive root has no "." entry, so nothing at all matches.
  if (error.value() == ERROR_FILE_NOT_FOUND && status_following_links(folder).is_folder) return;
  throw_error(what, folder, error);
}

FolderListing::~FolderListing() {
  if (impl_->find != INVALID_HANDLE_VALUE) FindClose(impl_->find);
}

bool FolderListing::next() {
  if (impl_->find == INVALID_HANDLE_VALUE) return false;
  for (;;) {
    // The first entry came from FindFirstFileExW and is returned without a FindNextFileW call.
    if (impl_->have_pending) {
      impl_->have_pending = false;
    } else if (!FindNextFileW(impl_->find, &impl_->data)) {
      std::error_code error = last_error();
      if (error.value() == ERROR_NO_MORE_FILES) return false;
      throw_error("cannot read the folder", impl_->folder, error);
    }
    const wchar_t* n = impl_->data.cFileName;
    if (n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'))) continue;
    impl_->name = to_utf8(n);
    impl_->attributes = impl_->data.dwFileAttributes;
    // A reparse point counts as a link even when it also has the folder attribute, so junctions
    // and folder links report symlink.
    if (is_link_attribute(impl_->attributes))
      impl_->kind = ListedKind::symlink;
    else if (impl_->attributes & FILE_ATTRIBUTE_DIRECTORY)
      impl_->kind = ListedKind::folder;
    else
      impl_->kind = ListedKind::other;
    return true;
  }
}

const std::string& FolderListing::name() const { return impl_->name; }

ListedKind FolderListing::kind() const { return impl_->kind; }

std::string FolderListing::entry_path() const { return join(impl_->folder, impl_->name); }

// The listing already holds type and size of everything but a link.
EntryStatus FolderListing::status() const {
  if (impl_->kind != ListedKind::symlink)
    return status_of(impl_->attributes, impl_->data.nFileSizeHigh, impl_->data.nFileSizeLow);
  // Only a link needs a query; it follows the link and throws for a broken one.
  return status_following_links(entry_path());
}

bool FolderListing::is_folder() const {
  switch (impl_->kind) {
    case ListedKind::folder:
      return true;
    case ListedKind::other:
      return false;
    default:
      // Only a symlink reaches this branch, because this listing never reports unknown; a failed
      // query means not a folder.
      try {
        return status_following_links(entry_path()).is_folder;
      } catch (const fs::filesystem_error&) {
        return false;
      }
  }
}

// No query is needed, because the find data already carries each entry's reparse attribute.
bool FolderListing::is_symlink() const { return impl_->kind == ListedKind::symlink; }

void remove_file(const std::string& path) {
  const char* what = "cannot delete the file";
  refuse_nul(what, path);
  // DeleteFileW fails on a folder, which keeps the never-a-folder rule.
  if (!DeleteFileW(to_utf16(path).c_str())) throw_error(what, path, last_error());
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  // A pipe or a device (a console, a serial port) is no settings file.
  std::optional<std::string> content;
  BY_HANDLE_FILE_INFORMATION info;
  // FILE_TYPE_DISK excludes pipes and devices, and the attribute test keeps out folders.
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    content.emplace();
    char buffer[65536];
    for (;;) {
      DWORD n = 0;
      // A read error drops the partial text, so the caller gets nothing rather than a truncated
      // file.
      if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
        content.reset();
        break;
      }
      // A successful read of zero bytes marks the end of the file.
      if (n == 0) break;
      content->append(buffer, n);
    }
  }
  CloseHandle(file);
  return content;
}

std::string probe_file_path(const std::string& folder, const std::string& name) { return join(folder, name); }

}  // namespace dirlane::platform
