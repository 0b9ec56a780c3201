#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os_error.h"
#include "platform/tree_ops.h"
#include "platform/win32_text.h"

namespace fs = std::filesystem;

namespace dirlane::platform {
namespace {

std::string text(const fs::path& path) {
  std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

[[noreturn]] void throw_last_error(const std::string& context) {
  throw os_error(context, "", static_cast<int>(GetLastError()));
}

std::string pair_context(const char* op, const fs::path& from, const fs::path& to) {
  return std::string(op) + " " + text(from) + " -> " + text(to);
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// The link itself, never what it points to.
HANDLE open_entry(const fs::path& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

DWORD attributes_of(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw_last_error("GetFileAttributesW " + text(path));
  return attributes;
}

// The layout of the reparse data that symbolic links and junctions carry.
struct ReparseData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
};

std::int64_t filetime_units(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

FILETIME to_filetime(std::int64_t units) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(units) & 0xffffffffu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(units) >> 32);
  return time;
}

void flush_file(const fs::path& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    // A read-only file cannot be opened for flushing; the system writes it
    // out in its own time.
    if (GetLastError() == ERROR_ACCESS_DENIED) return;
    throw_last_error("CreateFileW " + text(path));
  }
  if (!FlushFileBuffers(file.get())) throw_last_error("FlushFileBuffers " + text(path));
}

void flush_below(const fs::path& path) {
  switch (entry_kind(path)) {
    case EntryKind::kFile:
      flush_file(path);
      break;
    case EntryKind::kFolder:
      for (const fs::directory_entry& entry : fs::directory_iterator(path)) flush_below(entry.path());
      break;
    default:
      break;
  }
}

}  // namespace

// Symbolic links and junctions are reparse points; mingw's std::filesystem
// does not tell them from what they point to.
EntryKind entry_kind(const fs::path& path) {
  DWORD attributes = attributes_of(path);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

bool entry_exists(const fs::path& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  throw os_error("GetFileAttributesW " + text(path), "", static_cast<int>(error));
}

fs::path read_link(const fs::path& path) {
  const std::string context = "read link " + text(path);
  Handle link(open_entry(path, 0));
  if (!link.valid()) throw_last_error(context);
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &size, nullptr))
    throw_last_error(context);
  ReparseData head;
  if (size < sizeof head) throw os_error(context, "", ERROR_INVALID_REPARSE_DATA);
  std::memcpy(&head, buffer.data(), sizeof head);
  size_t names = sizeof head;
  if (head.tag == IO_REPARSE_TAG_SYMLINK)
    names += sizeof(ULONG);  // a symbolic link has its flags before the names
  else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT)
    throw os_error(context, "", ERROR_NOT_A_REPARSE_POINT);
  auto name_at = [&](USHORT offset, USHORT length) {
    if (names + offset + length > size) throw os_error(context, "", ERROR_INVALID_REPARSE_DATA);
    std::wstring name(length / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buffer.data() + names + offset, length);
    return name;
  };
  std::wstring target = name_at(head.print_offset, head.print_length);
  if (target.empty()) {
    target = name_at(head.substitute_offset, head.substitute_length);
    if (target.starts_with(L"\\??\\")) target.erase(0, 4);
  }
  return fs::path(target);
}

void make_link(const fs::path& target, const fs::path& link, bool to_folder) {
  DWORD flags = to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  // Developer mode allows links without rights; older systems refuse the flag.
  constexpr DWORD kAllowUnprivileged = 0x2;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags | kAllowUnprivileged)) return;
  if (GetLastError() == ERROR_INVALID_PARAMETER && CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
    return;
  throw_last_error(pair_context("CreateSymbolicLinkW", target, link));
}

// Without MOVEFILE_REPLACE_EXISTING nothing at `to` is replaced; without
// MOVEFILE_COPY_ALLOWED another volume fails with ERROR_NOT_SAME_DEVICE.
void rename_no_replace(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) throw_last_error(pair_context("MoveFileExW", from, to));
}

namespace {

std::uint64_t size_of(const WIN32_FILE_ATTRIBUTE_DATA& d) {
  return (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// Copies `length` bytes at `offset` of `in` to the same offset of `out`;
// returns how many it copied (fewer only when the source ended early).
std::uint64_t copy_range(HANDLE in, HANDLE out, std::uint64_t offset, std::uint64_t length,
                         std::vector<char>& buf, const std::string& context) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(in, at, nullptr, FILE_BEGIN) || !SetFilePointerEx(out, at, nullptr, FILE_BEGIN))
    throw_last_error(context);
  std::uint64_t copied = 0;
  while (copied < length) {
    DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(length - copied, buf.size()));
    DWORD got = 0;
    if (!ReadFile(in, buf.data(), want, &got, nullptr)) throw_last_error(context);
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(out, buf.data(), got, &put, nullptr) || put != got) throw_last_error(context);
    copied += got;
  }
  return copied;
}

// A sparse source: the copy is marked sparse and gets only the allocated
// ranges, then the source's length. Returns the bytes covered.
std::uint64_t copy_sparse(const fs::path& from, const fs::path& to, std::uint64_t size,
                          const std::string& context) {
  Handle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) throw_last_error(context);
  Handle out(CreateFileW(to.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) throw_last_error(context);
  DWORD returned = 0;
  // A volume without sparse files (FAT) still gets a whole copy: the gaps
  // between the ranges written read as zeros.
  DeviceIoControl(out.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  std::vector<char> buf(std::size_t{1} << 20);
  FILE_ALLOCATED_RANGE_BUFFER query;
  query.FileOffset.QuadPart = 0;
  query.Length.QuadPart = static_cast<LONGLONG>(size);
  std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges(64);
  for (bool first = true; size > 0 && query.Length.QuadPart > 0; first = false) {
    BOOL ok = DeviceIoControl(in.get(), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges.data(),
                              static_cast<DWORD>(ranges.size() * sizeof ranges[0]), &returned, nullptr);
    const bool more = !ok && GetLastError() == ERROR_MORE_DATA;
    std::size_t count = returned / sizeof ranges[0];
    if (!ok && !more) {
      // A system that cannot list the ranges: all of it is data.
      if (!first) throw_last_error(context);
      ranges[0] = query;
      count = 1;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t begin = static_cast<std::uint64_t>(ranges[i].FileOffset.QuadPart);
      const std::uint64_t end = std::min(size, begin + static_cast<std::uint64_t>(ranges[i].Length.QuadPart));
      if (begin >= end) continue;
      const std::uint64_t copied = copy_range(in.get(), out.get(), begin, end - begin, buf, context);
      if (copied < end - begin) return begin + copied;
    }
    if (!more || count == 0) break;
    const FILE_ALLOCATED_RANGE_BUFFER& last = ranges[count - 1];
    const LONGLONG next = last.FileOffset.QuadPart + last.Length.QuadPart;
    query.Length.QuadPart -= next - query.FileOffset.QuadPart;
    query.FileOffset.QuadPart = next;
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(out.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(out.get()))
    throw_last_error(context);
  return size;
}

// The alternate data streams of `from`, which CopyFileExW carries and the
// sparse copy must carry itself; a stream the new place cannot hold (FAT)
// is counted in `losses`.
void copy_streams(const fs::path& from, const fs::path& to, AttributeLosses* losses,
                  const std::string& context) {
  WIN32_FIND_STREAM_DATA stream;
  HANDLE find = FindFirstStreamW(from.c_str(), FindStreamInfoStandard, &stream, 0);
  // None but the file's own, or a file system that keeps none.
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> lost;
  std::vector<char> buf(std::size_t{1} << 16);
  do {
    const std::wstring name = stream.cStreamName;  // ":name:$DATA"
    if (name == L"::$DATA") continue;
    Handle in(CreateFileW((from.native() + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) {
      FindClose(find);
      throw_last_error(context + " (stream " + to_utf8(name) + ")");
    }
    Handle out(CreateFileW((to.native() + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) {
      lost.push_back(to_utf8(name));
      continue;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(stream.StreamSize.QuadPart);
    if (copy_range(in.get(), out.get(), 0, length, buf, context) != length) {
      FindClose(find);
      throw os_error(context + " (stream " + to_utf8(name) + " ended early)", "", ERROR_WRITE_FAULT);
    }
  } while (FindNextStreamW(find, &stream));
  FindClose(find);
  if (losses) losses->add(lost);
}

}  // namespace

EntryState copy_file_whole(const fs::path& from, const fs::path& to, AttributeLosses* losses) {
  const std::string context = pair_context("copy", from, to);
  const EntryState state = entry_state(from);
  if (state.kind != EntryKind::kFile)
    throw os_error(context + " (not a regular file)", "", ERROR_NOT_SUPPORTED);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &data)) throw_last_error(context);
  if (data.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) {
    const std::uint64_t covered = copy_sparse(from, to, size_of(data), context);
    if (covered != size_of(data))
      throw os_error(context + " (" + std::to_string(covered) + " bytes copied, the source had " +
                         std::to_string(size_of(data)) + " when opened)",
                     "", ERROR_WRITE_FAULT);
    // Before the attributes: a read-only copy takes no stream.
    copy_streams(from, to, losses, context);
    const DWORD kept =
        data.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    {
      Handle out(open_entry(to, FILE_WRITE_ATTRIBUTES));
      if (!out.valid()) throw_last_error(context);
      if (!SetFileTime(out.get(), nullptr, &data.ftLastAccessTime, &data.ftLastWriteTime))
        throw_last_error(context);
    }
    if (kept && !SetFileAttributesW(to.c_str(), kept)) throw_last_error(context);
    return state;
  }
  // Keeps the attributes and the modification time; the access time follows.
  if (!CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS))
    throw_last_error(context);
  WIN32_FILE_ATTRIBUTE_DATA copied;
  if (!GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &copied)) throw_last_error(context);
  // More than at the open: the file grew while it was copied (a log, a
  // save). The state returned is the one before, so the move sees the
  // change and copies it again; only a short copy is a failure.
  if (size_of(copied) < size_of(data))
    throw os_error(context + " (" + std::to_string(size_of(copied)) + " bytes copied, the source had " +
                       std::to_string(size_of(data)) + " when opened)",
                   "", ERROR_WRITE_FAULT);
  Handle out(open_entry(to, FILE_WRITE_ATTRIBUTES));
  if (!out.valid()) throw_last_error(context);
  if (!SetFileTime(out.get(), nullptr, &data.ftLastAccessTime, &data.ftLastWriteTime))
    throw_last_error(context);
  return state;
}

// Windows has no folder-relative calls worth the name here: an open folder
// is its path, and every entry is reached by the whole path.
OpenFolder::OpenFolder(const fs::path& path) : path_(path.native()) {
  if (entry_kind(path) != EntryKind::kFolder) throw os_error("open " + text(path), "", ERROR_DIRECTORY);
}

OpenFolder::OpenFolder(const OpenFolder& parent, const fs::path& name)
    : OpenFolder(name == ".." ? parent.path().parent_path() : parent.path() / name) {}

EntryIdentity OpenFolder::identity() const { return entry_identity(path()); }

OpenFolder::~OpenFolder() = default;

std::vector<OpenFolder::Entry> OpenFolder::entries() const {
  std::vector<Entry> list;
  std::error_code ec;
  for (fs::directory_iterator it(path(), ec), end; !ec && it != end; it.increment(ec))
    list.push_back({it->path().filename(), entry_kind(it->path())});
  if (ec) throw std::system_error(ec, "list " + text(path()));
  return list;
}

EntryState copy_file_in(const OpenFolder& from, const OpenFolder& to, const fs::path& name, CopyWays& ways) {
  return copy_file_whole(from.path() / name, to.path() / name, &ways.losses);
}

EntryState entry_state(const fs::path& path) {
  Handle entry(open_entry(path, 0));
  if (!entry.valid()) throw_last_error("CreateFileW " + text(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(entry.get(), &info))
    throw_last_error("GetFileInformationByHandle " + text(path));
  EntryState state;
  state.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::kLink
               : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::kFolder
               : (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)      ? EntryKind::kOther
                                                                      : EntryKind::kFile;
  state.identity = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  state.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  state.modify_sec = filetime_units(info.ftLastWriteTime) / 10000000;
  state.modify_nsec = filetime_units(info.ftLastWriteTime) % 10000000 * 100;
  state.names = info.nNumberOfLinks;
  return state;
}

EntryState entry_state_in(const OpenFolder& folder, const fs::path& name) {
  return entry_state(folder.path() / name);
}

void link_instead_in(const fs::path& existing, const OpenFolder& folder, const fs::path& name) {
  const fs::path path = folder.path() / name;
  remove_entry(path);
  if (!CreateHardLinkW(path.c_str(), existing.c_str(), nullptr))
    throw_last_error(pair_context("CreateHardLinkW", existing, path));
}

fs::path read_link_in(const OpenFolder& folder, const fs::path& name) {
  return read_link(folder.path() / name);
}

FolderMeta read_folder_meta_in(const OpenFolder& parent, const fs::path& name) {
  return read_folder_meta(parent.path() / name);
}

FolderMeta read_folder_meta(const OpenFolder& folder) { return read_folder_meta(folder.path()); }

bool entry_exists_in(const OpenFolder& folder, const fs::path& name) {
  return entry_exists(folder.path() / name);
}

void make_folder_in(const OpenFolder& parent, const fs::path& name) { make_folder(parent.path() / name); }

void remove_entry_in(const OpenFolder& folder, const fs::path& name, EntryKind) {
  remove_entry(folder.path() / name);
}

FolderMeta read_folder_meta(const fs::path& folder) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data))
    throw_last_error("GetFileAttributesExW " + text(folder));
  // Windows keeps attributes, not permission bits, and times in 100 ns units.
  FolderMeta meta;
  meta.mode = data.dwFileAttributes;
  meta.access_sec = filetime_units(data.ftLastAccessTime) / 10000000;
  meta.access_nsec = filetime_units(data.ftLastAccessTime) % 10000000 * 100;
  meta.modify_sec = filetime_units(data.ftLastWriteTime) / 10000000;
  meta.modify_nsec = filetime_units(data.ftLastWriteTime) % 10000000 * 100;
  return meta;
}

void make_folder(const fs::path& folder) {
  if (!CreateDirectoryW(folder.c_str(), nullptr)) throw_last_error("CreateDirectoryW " + text(folder));
}

void apply_folder_meta(const fs::path& folder, const FolderMeta& meta, AttributeLosses*) {
  {
    Handle handle(open_entry(folder, FILE_WRITE_ATTRIBUTES));
    if (!handle.valid()) throw_last_error("SetFileTime " + text(folder));
    FILETIME access = to_filetime(meta.access_sec * 10000000 + meta.access_nsec / 100);
    FILETIME modify = to_filetime(meta.modify_sec * 10000000 + meta.modify_nsec / 100);
    if (!SetFileTime(handle.get(), nullptr, &access, &modify))
      throw_last_error("SetFileTime " + text(folder));
  }
  DWORD kept = meta.mode & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (!SetFileAttributesW(folder.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL))
    throw_last_error("SetFileAttributesW " + text(folder));
}

void remove_entry(const fs::path& path) {
  DWORD attributes = attributes_of(path);
  // A folder link goes with RemoveDirectoryW, which removes the link only.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (RemoveDirectoryW(path.c_str())) return;
    // A read-only folder is refused as a read-only file is.
    if (GetLastError() == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
        RemoveDirectoryW(path.c_str()))
      return;
    throw_last_error("RemoveDirectoryW " + text(path));
  }
  if (DeleteFileW(path.c_str())) return;
  // Unlike a POSIX unlink, DeleteFileW refuses a read-only file.
  if (GetLastError() == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) && DeleteFileW(path.c_str()))
    return;
  throw_last_error("DeleteFileW " + text(path));
}

void flush_to_device(const fs::path& root) { flush_below(root); }

// NTFS keeps a rename in its journal; a folder handle that may not be
// flushed leaves that to the system.
void flush_folder(const fs::path& folder) {
  Handle handle(CreateFileW(folder.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid() || !FlushFileBuffers(handle.get())) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER)
      return;
    throw_last_error("FlushFileBuffers " + text(folder));
  }
}

// Windows keeps owners in access lists that a copy does not carry.
void keep_link_owner(const fs::path&, const fs::path&) {}

void apply_link_meta(const fs::path& copy, const FolderMeta& meta, AttributeLosses&) {
  // The link's own times: opened as the reparse point, not its target.
  Handle out(CreateFileW(copy.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!out.valid()) throw_last_error("CreateFileW " + text(copy));
  FILETIME access = to_filetime(meta.access_sec * 10000000 + meta.access_nsec / 100);
  FILETIME modify = to_filetime(meta.modify_sec * 10000000 + meta.modify_nsec / 100);
  if (!SetFileTime(out.get(), nullptr, &access, &modify)) throw_last_error("SetFileTime " + text(copy));
}

void make_link_in(const fs::path& target, const OpenFolder& folder, const fs::path& name, bool to_folder) {
  make_link(target, folder.path() / name, to_folder);
}

void apply_link_meta_in(const OpenFolder& folder, const fs::path& name, const FolderMeta& meta,
                        AttributeLosses& losses) {
  apply_link_meta(folder.path() / name, meta, losses);
}

void apply_folder_meta_in(const OpenFolder& folder, const FolderMeta& meta, AttributeLosses* losses) {
  apply_folder_meta(folder.path(), meta, losses);
}

void allow_removal_below(const fs::path& folder) {
  DWORD attributes = attributes_of(folder);
  if ((attributes & FILE_ATTRIBUTE_READONLY) &&
      !SetFileAttributesW(folder.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
    throw_last_error("SetFileAttributesW " + text(folder));
}

void allow_removal_in(const OpenFolder& parent, const fs::path& name) {
  allow_removal_below(parent.path() / name);
}

namespace {

// The removal of `path` fails while another program holds it open without
// delete sharing, and so does an open for deletion. A file's removal also
// fails while it is a running program's image (a game's exe or DLL), which
// an open for deletion does not meet; an open for writing its data does,
// and writes nothing. A read-only file refuses writing whoever holds it;
// its removal clears the attribute first.
void check_entry_removable(const fs::path& path) {
  DWORD attributes = attributes_of(path);
  DWORD access = DELETE;
  if (!(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)))
    access |= FILE_WRITE_DATA;
  Handle entry(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr));
  if (!entry.valid()) throw_last_error("removal check " + text(path));
}

}  // namespace

// Nothing is renamed, not even for an instant: a rename that could not be
// undone would leave the game under another name.
RemovalCheck check_removable_top(const fs::path& root) {
  check_entry_removable(root);
  RemovalCheck top;
  if (entry_kind(root) == EntryKind::kFolder) top.folder = root;
  return top;
}

std::vector<RemovalCheck> check_removable_below(const RemovalCheck& folder, std::uint64_t* copy_bytes) {
  std::vector<RemovalCheck> folders;
  std::error_code ec;
  for (fs::directory_iterator it(folder.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    check_entry_removable(path);
    const EntryKind kind = entry_kind(path);
    if (copy_bytes && kind == EntryKind::kFile) {
      std::error_code size_ec;
      const std::uintmax_t size = it->file_size(size_ec);
      if (!size_ec) *copy_bytes += size;
    }
    if (kind != EntryKind::kFolder) continue;
    folders.emplace_back();
    folders.back().folder = path;
  }
  if (ec) throw os_error("removal check " + text(folder.folder), "", ec.value());
  return folders;
}

std::uint64_t free_space(const fs::path& folder) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
    throw_last_error("GetDiskFreeSpaceExW " + text(folder));
  return available.QuadPart;
}

EntryIdentity entry_identity(const fs::path& path) {
  Handle entry(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.valid()) throw_last_error("CreateFileW " + text(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(entry.get(), &info))
    throw_last_error("GetFileInformationByHandle " + text(path));
  return EntryIdentity{info.dwVolumeSerialNumber,
                       (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Case does not count on Windows: compared as upper case, "/" as separator.
std::string comparable_path(const fs::path& path) {
  std::wstring wide = path.lexically_normal().generic_wstring();
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return to_utf8(wide);
}

}  // namespace dirlane::platform
