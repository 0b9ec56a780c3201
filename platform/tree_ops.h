#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The file-system operations the move of a folder tree needs beyond what
// std::filesystem gives on every system: the link test (std::filesystem
// cannot see links on Windows with mingw), link creation, renaming without
// replacing, copies that keep bits and times, and flushing to the device.
// Every function throws std::system_error whose message names the operation,
// the path(s) and the system's own text.
namespace dirlane::platform {

enum class EntryKind { kFile, kFolder, kLink, kOther };

// What `path` itself is; a link is never followed.
EntryKind entry_kind(const std::filesystem::path& path);

// True when anything is at `path`, a dangling link included.
bool entry_exists(const std::filesystem::path& path);

// The target text of the link `path`, as stored in it.
std::filesystem::path read_link(const std::filesystem::path& path);

// Makes a link at `link` whose target text is `target`. `to_folder` says
// what the target is (Windows makes folder and file links differently).
void make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool to_folder);

// Renames `from` to `to`; fails when anything already exists at `to`.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the regular file `from` to a new file `to` (which must not exist)
// with its contents, permission bits and access and modification times,
// through the kernel's own copy path. Refuses anything but a regular file.
// On failure a partial `to` may be left.
void copy_file_whole(const std::filesystem::path& from, const std::filesystem::path& to);

// Permission bits and times of a folder, kept so they can be put on its copy
// once the copy's entries are in.
struct FolderMeta {
  std::uint32_t mode = 0;
  std::int64_t access_sec = 0;
  std::int64_t access_nsec = 0;
  std::int64_t modify_sec = 0;
  std::int64_t modify_nsec = 0;
};
FolderMeta read_folder_meta(const std::filesystem::path& folder);

// Creates the folder `folder`, writable by us whatever its bits will be.
void make_folder(const std::filesystem::path& folder);
void apply_folder_meta(const std::filesystem::path& folder, const FolderMeta& meta);

// Removes one file, link or empty folder; a link is removed, not followed.
void remove_entry(const std::filesystem::path& path);

// Returns once everything written below `root` is on the device.
void flush_to_device(const std::filesystem::path& root);

// A text for comparing two absolute paths: equal texts name the same place
// (Windows compares paths without regard to case).
std::string comparable_path(const std::filesystem::path& path);

}  // namespace dirlane::platform
