#pragma once

// The few file-system queries the folder walks and the write-speed probe
// need beyond std::filesystem: a folder entry's own size, a link test that
// works on every system, a listing that tells folders from other entries
// without a status query where the system can, and the probe's path rule.
//
// Failures are thrown as std::filesystem::filesystem_error carrying the path
// and the system's error code, so its message names the path and the
// system's reason. A path holding a NUL character fails with
// std::errc::invalid_argument before the system sees it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace dirlane::platform {

struct EntryStatus {
  bool is_folder = false;
  // Bytes the file system reports for the entry; for a folder, the size of
  // the folder entry itself (0 where the system gives folders no size).
  std::uint64_t size = 0;
};

// Type and size of `path`, following symbolic links. Throws
// std::filesystem::filesystem_error when the query fails.
EntryStatus status_following_links(const std::string& path);

// True when `path` itself is a symbolic link (not followed; directory
// junctions count as links on Windows). False when it is not, or when the
// test fails.
bool is_symlink(const std::string& path);

// True for the errors that mean "nothing usable is there": the entry is
// missing, a component of the path is not a folder, a bad descriptor, too
// many levels of symbolic links; on Windows also errors 21 (device not
// ready), 123 (invalid name) and 1921 (the name cannot be resolved).
bool is_not_found_error(const std::error_code& error);

// The portable part of is_not_found_error: missing, not a folder, bad
// descriptor, too many levels of symbolic links.
bool is_missing_entry_error(const std::error_code& error);

// True when the error means access was refused for lack of permission.
bool is_permission_error(const std::error_code& error);

// What a listing tells about an entry without a status query.
enum class ListedKind {
  folder,   // a folder that is not a link
  other,    // neither a folder nor a link
  symlink,  // a symbolic link (junction on Windows), target not known
  unknown,  // the system did not say
};

// One pass over the entries of a folder, "." and ".." left out, in the
// order the system lists them. Not copyable; one thread at a time.
class FolderListing {
 public:
  // Opens the listing of `folder`. Throws std::filesystem::filesystem_error
  // when the folder cannot be listed.
  explicit FolderListing(const std::string& folder);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // Moves to the next entry; false once there is none. Throws
  // std::filesystem::filesystem_error when reading the listing fails.
  bool next();

  // The current entry (valid after next() returned true).
  const std::string& name() const;
  ListedKind kind() const;
  // The folder's path and the entry's name joined by the system's separator.
  std::string entry_path() const;
  // status_following_links() of the current entry.
  EntryStatus status() const;
  // The folder test, following links; false when the test fails.
  bool is_folder() const;
  // is_symlink() of the current entry.
  bool is_symlink() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Deletes the file at `path` (never a folder). Throws
// std::filesystem::filesystem_error when it cannot.
void remove_file(const std::string& path);

// The whole content of `path` when it is a regular file (links followed)
// that can be opened and read; nothing when it is missing, is anything else
// (a folder, a FIFO, a device) or cannot be read. Never waits on a FIFO or a
// device. Throws nothing.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Where the write-speed probe puts its test file `name` in `folder`: the
// folder text unchanged, the system's separator, then the name. On POSIX
// the separator is "/" and is left out when the folder ends in "/"; on
// Windows it is "\" and is left out when the folder ends in "/" or "\" or
// is a bare drive such as "D:". An empty folder gives the name alone.
std::string probe_file_path(const std::string& folder, const std::string& name);

}  // namespace dirlane::platform
