#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// Renames `from` to `to`; fails when anything already exists at `to`. When
// the two lie on different volumes the error's code compares equal to
// std::errc::cross_device_link (EXDEV; ERROR_NOT_SAME_DEVICE on Windows).
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// What tells two entries apart whatever path reaches them: device and inode
// on POSIX, volume serial number and file ID on Windows.
struct EntryIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const EntryIdentity&) const = default;
};

// An entry as it was at one moment: what it is, which it is, and for a file
// its size, modification time and number of names.
struct EntryState {
  EntryKind kind = EntryKind::kOther;
  EntryIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modify_sec = 0;
  std::int64_t modify_nsec = 0;
  std::uint32_t names = 1;
};

// What the new place could not hold of the copied entries' extended
// attributes (POSIX ACLs, file capabilities and alternate data streams
// among them), counted over one move. Shared by the threads of one move.
class AttributeLosses {
 public:
  // Counts one entry that lost the attributes named in `names` ("user.x",
  // "system.posix_acl_access", ...).
  void add(const std::vector<std::string>& names);
  // Empty when nothing was lost; else one line saying how many entries
  // lost what.
  std::string summary() const;

 private:
  mutable std::mutex lock_;
  std::uint64_t entries_ = 0;
  std::map<std::string, std::uint64_t> kinds_;  // what was lost, on how many entries
};

// Copies the regular file `from` to a new file `to` (which must not exist)
// with its contents, permission bits, access and modification times and
// extended attributes (ACLs among them; on Windows its attributes and
// alternate data streams), through the kernel's own copy path. What the
// new place cannot hold is counted in `losses` (when given), never a
// failure; an access ACL that is lost leaves the group bits of the mode at
// the ACL's owning-group entry, not at its mask, so no access widens. The
// owner and group are kept where the process may set them (as root); where
// it may not, the set-user-ID and set-group-ID bits are cleared, as `cp -a`
// does. Refuses anything but a
// regular file. Fails when the bytes copied differ from the source's size
// at the time it was opened (a copy routine that stops early falls back to
// read/write first); on Windows only when they are fewer, since its copy
// call takes what the file holds by the end. A sparse file stays sparse:
// only its data regions are copied, and the copy has the same length. On
// failure a partial `to` may be left. Returns the source's state when it was
// opened for the copy.
EntryState copy_file_whole(const std::filesystem::path& from, const std::filesystem::path& to,
                           AttributeLosses* losses = nullptr);

// A folder held open, so that its entries are listed, copied and removed
// relative to it (openat, fstatat, unlinkat on POSIX) instead of by a whole
// path each. Names are plain entry names. Safe to use from several threads.
class OpenFolder {
 public:
  // Opens the folder `path` (a link is not followed); throws when it cannot.
  explicit OpenFolder(const std::filesystem::path& path);
  // Opens the folder `name` of `parent` relative to it, so that no path
  // length limits how deep a walk goes; path() is still the whole path.
  // The name ".." opens the folder that holds `parent` now.
  OpenFolder(const OpenFolder& parent, const std::filesystem::path& name);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // The whole path, made on each call: in a deep tree that costs as much
  // as the depth, so the walks ask for it for messages only.
  std::filesystem::path path() const { return std::filesystem::path(path_); }
  // Its text, which costs nothing to ask for.
  const std::filesystem::path::string_type& path_text() const { return path_; }
  std::intptr_t handle() const { return handle_; }

  struct Entry {
    std::filesystem::path name;
    EntryKind kind;
  };
  // Every entry, links not followed. Listing changes no access time where
  // the process may ask for that (the owner, root).
  std::vector<Entry> entries() const;

  // Which folder this is.
  EntryIdentity identity() const;

 private:
  std::filesystem::path::string_type path_;
  std::intptr_t handle_ = -1;
};

// The ways of copying a file's bytes that one move has found the two file
// systems to refuse, so that each refusal costs one failed call per move,
// not one per file, and what the copy could not keep. Shared by the threads
// of one move.
struct CopyWays {
  std::atomic<int> first{0};
  AttributeLosses losses;
};

// The state of `path` itself, or of the entry `name` of `folder`; a link is
// never followed.
EntryState entry_state(const std::filesystem::path& path);
EntryState entry_state_in(const OpenFolder& folder, const std::filesystem::path& name);
// entry_exists for the entry `name` of `folder`.
bool entry_exists_in(const OpenFolder& folder, const std::filesystem::path& name);

// copy_file_whole for the entry `name` of `from` to the new entry `name` of
// `to`. A sparse file stays sparse: only its data regions are copied.
// Returns the source's state when it was opened for the copy.
EntryState copy_file_in(const OpenFolder& from, const OpenFolder& to, const std::filesystem::path& name,
                        CopyWays& ways);

// Replaces the entry `name` of `folder` by another name of the file
// `existing` (a hard link), so that names of one file stay one file.
void link_instead_in(const std::filesystem::path& existing, const OpenFolder& folder,
                     const std::filesystem::path& name);

// The target text of the link `name` of `folder`.
std::filesystem::path read_link_in(const OpenFolder& folder, const std::filesystem::path& name);

// Gives the link `copy` the owner and group of the link `link` where the
// process may (as root); otherwise, and on Windows, does nothing.
void keep_link_owner(const std::filesystem::path& link, const std::filesystem::path& copy);
// Permission bits, owner and times of a folder, kept so they can be put on
// its copy once the copy's entries are in; read_folder_meta reads a link's
// own as well.
struct FolderMeta {
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::int64_t access_sec = 0;
  std::int64_t access_nsec = 0;
  std::int64_t modify_sec = 0;
  std::int64_t modify_nsec = 0;
  // Extended attributes (POSIX; ACLs among them), name and value.
  std::vector<std::pair<std::string, std::string>> attributes;
};
FolderMeta read_folder_meta(const std::filesystem::path& folder);
FolderMeta read_folder_meta_in(const OpenFolder& parent, const std::filesystem::path& name);
// The same for the folder held open as `folder`.
FolderMeta read_folder_meta(const OpenFolder& folder);

// Puts the owner (where the process may, as root), the extended attributes
// the new place takes on a link, and the access and modification times
// that read_folder_meta read of a link on its copy `copy`, never following
// it; what the new place does not take is counted in `losses`.
void apply_link_meta(const std::filesystem::path& copy, const FolderMeta& meta, AttributeLosses& losses);

// make_link and apply_link_meta for the entry `name` of `folder`, reached
// relative to it (POSIX), so that no path length limits the depth.
void make_link_in(const std::filesystem::path& target, const OpenFolder& folder,
                  const std::filesystem::path& name, bool to_folder);
void apply_link_meta_in(const OpenFolder& folder, const std::filesystem::path& name, const FolderMeta& meta,
                        AttributeLosses& losses);

// Creates the folder `folder`, writable by us whatever its bits will be.
void make_folder(const std::filesystem::path& folder);
void make_folder_in(const OpenFolder& parent, const std::filesystem::path& name);
// Puts the bits, the owner (where the process may; otherwise the
// set-user-ID and set-group-ID bits are cleared), the extended attributes
// and the times on `folder`. Attributes it cannot hold are counted in
// `losses` (when given), with the bits kept no wider, as for files.
void apply_folder_meta(const std::filesystem::path& folder, const FolderMeta& meta,
                       AttributeLosses* losses = nullptr);
// apply_folder_meta for the folder held open as `folder`, through its
// descriptor (POSIX), so that no path length limits the depth.
void apply_folder_meta_in(const OpenFolder& folder, const FolderMeta& meta,
                          AttributeLosses* losses = nullptr);

// Removes one file, link or empty folder; a link is removed, not followed.
void remove_entry(const std::filesystem::path& path);
// The same for the entry `name` of `folder`, whose kind is `kind`.
void remove_entry_in(const OpenFolder& folder, const std::filesystem::path& name, EntryKind kind);

// Lets the entries of our own folder `folder` (or the folder `name` of
// `parent`) be removed or added whatever bits or attributes its copy
// received.
void allow_removal_below(const std::filesystem::path& folder);
void allow_removal_in(const OpenFolder& parent, const std::filesystem::path& name);

// Returns when the entry `root` and everything below it can be removed by
// this process, and throws, naming the first entry that stands in the way
// and why, when it cannot. Changes nothing on disk, not even for an
// instant (nothing is renamed).
// Windows: `root` and every entry below it are opened for deletion, which
// fails while another program holds the entry without delete sharing, and
// every file that is not read-only also for writing its data (nothing is
// written), which fails while it is a running program's image or held
// without write sharing.
// POSIX: the folder holding `root` and every folder in it must be writable
// by us, no entry may be immutable or append-only, no folder below `root`
// (nor `root`) may be a mount point, and in a sticky folder the entries
// must be ours or the folder's, unless we are root.
void check_removable(const std::filesystem::path& root);

// check_removable in steps, so that the walk below `root` can be shared out
// among threads. check_removable_top checks what lies in `root` itself and
// the folder holding it and returns the
// folder to walk (no path when `root` is no folder); check_removable_below
// checks every entry of one folder the walk reached and returns its
// subfolders, to be checked in turn. Both throw as check_removable does.
// The walk goes relative to the folders it holds open (POSIX), so its depth
// is bounded by descriptors only, not by the length of a path.
//
// With `copy_bytes`, the walk comes before a copy: it also throws
// UncopyableEntry for an entry that no copy can re-make (a socket, a FIFO, a
// device) and adds to `*copy_bytes` the bytes the copy of each regular file
// will take (its data, holes left out).
struct RemovalCheck {
  std::filesystem::path folder;
  std::uint64_t device = 0;
  std::uint32_t owner = 0;
  bool sticky = false;
  // The folder holding `folder`, while the walk still needs it; none for
  // the top.
  std::shared_ptr<const OpenFolder> parent;
};
class UncopyableEntry : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
RemovalCheck check_removable_top(const std::filesystem::path& root);
std::vector<RemovalCheck> check_removable_below(const RemovalCheck& folder,
                                                std::uint64_t* copy_bytes = nullptr);

// The bytes that new files below the existing folder `folder` may still
// take, as its file system tells; the largest number when it tells no size.
std::uint64_t free_space(const std::filesystem::path& folder);

// The identity of what `path` names, links followed.
EntryIdentity entry_identity(const std::filesystem::path& path);

// Returns once everything written below `root` is on the device.
void flush_to_device(const std::filesystem::path& root);
// Returns once the names in `folder` (a rename into it) are on the device.
void flush_folder(const std::filesystem::path& folder);

// A text for comparing two absolute paths: equal texts name the same place
// (Windows compares paths without regard to case).
std::string comparable_path(const std::filesystem::path& path);

}  // namespace dirlane::platform
