#include "engine/move.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/worker_pool.h"
#include "platform/tree_ops.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using platform::EntryKind;

std::string describe(const fs::path& from, const fs::path& to) {
  return "move " + from.string() + " -> " + to.string();
}

std::string with_trailing_slash(std::string text) {
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// "/games/L/" names what L points to, but the user chose L itself.
fs::path without_trailing_separators(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// The absolute real path of the folder holding `path` (links resolved).
fs::path real_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  return fs::canonical(fs::absolute(parent.empty() ? fs::path(".") : parent));
}

// First by resolved absolute paths, so that no spelling of the source (a
// link on the way, "..", a different case on Windows) hides that the new
// place lies inside it; then by identity, which also sees a way in that no
// path shows (a bind mount of the source, a junction on Windows).
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  const fs::path resolved = fs::weakly_canonical(fs::absolute(inner));
  std::string in = with_trailing_slash(platform::comparable_path(resolved));
  std::string out = with_trailing_slash(platform::comparable_path(fs::weakly_canonical(fs::absolute(outer))));
  if (in.starts_with(out)) return true;
  const platform::EntryIdentity source = platform::entry_identity(outer);
  // The resolved path holds no link and no "..", so its parents are the
  // folders the new place would really be in.
  for (fs::path at = resolved;; at = at.parent_path()) {
    if (platform::entry_exists(at) && platform::entry_identity(at) == source) return true;
    if (at == at.parent_path()) return false;
  }
}

// An existing new place would make the folder land beside or inside what
// is there instead of at the place the link will point to.
void refuse_existing_new_place(const fs::path& from, const fs::path& to) {
  if (!platform::entry_exists(to)) return;
  std::error_code ec;
  if (platform::entry_exists(from) && platform::entry_kind(from) == EntryKind::kLink &&
      fs::equivalent(from, to, ec)) {
    // The source is already the link to the new place: the rename says so.
    platform::rename_no_replace(from, to);
  }
  if (with_trailing_slash(platform::comparable_path(fs::absolute(from))) ==
      with_trailing_slash(platform::comparable_path(fs::absolute(to))))
    throw std::runtime_error(describe(from, to) + ": the new place is the source itself");
  throw std::runtime_error(describe(from, to) + ": the new place already exists");
}

// The first failures, one a line, and how many more there were: a full
// destination fails every file.
std::string listed(const std::vector<std::string>& failures) {
  constexpr size_t kShown = 20;
  std::string text;
  for (size_t i = 0; i < failures.size() && i < kShown; ++i) text += "\n  " + failures[i];
  if (failures.size() > kShown) text += "\n  ... and " + std::to_string(failures.size() - kShown) + " more";
  return text;
}

// ---- links ------------------------------------------------------------------

bool plainly_relative(const fs::path& target) {
  return !target.has_root_name() && !target.has_root_directory();
}

// Whether the relative `target` of a link in a folder `depth` levels below
// the moved root climbs out of the root.
bool leads_out(const fs::path& target, int depth) {
  for (const fs::path& part : target) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return true;
    } else {
      ++depth;
    }
  }
  return false;
}

// The absolute target that leads where the relative `target` led when read
// in the real folder `base`. Only the leading ".." are taken off `base`: one
// after a link inside the target belongs to that link's own folder.
fs::path absolute_target(fs::path base, const fs::path& target) {
  bool leading = true;
  fs::path rest;
  for (const fs::path& part : target) {
    if (leading && (part.empty() || part == ".")) continue;
    if (leading && part == "..") {
      base = base.parent_path();
      continue;
    }
    leading = false;
    rest /= part;
  }
  return rest.empty() ? base : base / rest;
}

// The target for a copy of `link` elsewhere: the same text, unless it is
// relative and leads out of what moves (`depth` levels below the moved root;
// negative for a source that is itself the link), then absolute.
fs::path target_for_copy(const fs::path& link, const fs::path& real_folder, int depth) {
  fs::path target = platform::read_link(link);
  if (plainly_relative(target) && (depth < 0 || leads_out(target, depth)))
    return absolute_target(real_folder, target);
  return target;
}

void copy_link(const fs::path& link, const fs::path& copy, const fs::path& real_folder, int depth,
               platform::AttributeLosses& losses) {
  // Taken first: reading the link changes its access time.
  const platform::FolderMeta meta = platform::read_folder_meta(link);
  const fs::path target = target_for_copy(link, real_folder, depth);
  std::error_code ec;
  platform::make_link(target, copy, fs::is_directory(link, ec));
  platform::apply_link_meta(copy, meta, losses);
}

// After a rename of the folder to `root`: the relative links in it that led
// out of it at the old place `real_old` lead elsewhere now; each is re-made
// absolute, made beside it first so that no link is lost if that fails.
void relink_outward_links(const fs::path& root, const fs::path& real_old, int depth,
                          std::vector<std::string>& failures) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    try {
      switch (platform::entry_kind(entry)) {
        case EntryKind::kFolder:
          relink_outward_links(entry, real_old / entry.filename(), depth + 1, failures);
          break;
        case EntryKind::kLink: {
          const fs::path target = platform::read_link(entry);
          if (!plainly_relative(target) || !leads_out(target, depth)) break;
          const fs::path absolute = absolute_target(real_old, target);
          fs::path beside = entry;
          beside += ".dirlane-relink";
          std::error_code dir_ec;
          platform::make_link(absolute, beside, fs::is_directory(absolute, dir_ec));
          platform::keep_link_owner(entry, beside);
          platform::remove_entry(entry);
          platform::rename_no_replace(beside, entry);
          break;
        }
        default:
          break;
      }
    } catch (const std::exception& e) {
      failures.push_back(e.what());
    }
  }
  if (ec) failures.push_back("list " + root.string() + ": " + ec.message());
}

// ---- copy and removal -------------------------------------------------------

// One folder of a copy. Its permission bits and times go on its copy once
// every entry below it is in, whichever worker copied them.
struct FolderCopy {
  fs::path from, to, real_from;
  int depth = 0;  // levels below the moved root
  platform::FolderMeta meta;
  std::shared_ptr<FolderCopy> parent;
  std::atomic<int> pending{1};  // its own listing and every task under way for it
};

// Copies a folder tree over a worker pool, folder by folder, the files of a
// folder in batches. A failing entry does not stop the others; its message
// goes to the pool's failure list.
class TreeCopy {
 public:
  explicit TreeCopy(WorkerPool& pool) : pool_(pool) {}

  // Copies the folder `from` (whose real path is `real_from`) into the
  // existing empty folder `to`, and puts `meta` on `to` at the end.
  void run(const fs::path& from, const fs::path& to, const fs::path& real_from,
           const platform::FolderMeta& meta) {
    auto root = std::make_shared<FolderCopy>();
    root->from = from;
    root->to = to;
    root->real_from = real_from;
    root->meta = meta;
    pool_.add([this, root] { copy_folder(root); });
    pool_.run();
  }

  // What the new place could not hold ("" when nothing).
  std::string losses() const { return ways_.losses.summary(); }

 private:
  using Names = std::vector<fs::path>;

  void copy_folder(const std::shared_ptr<FolderCopy>& folder) {
    try {
      auto from = std::make_shared<platform::OpenFolder>(folder->from);
      auto to = std::make_shared<platform::OpenFolder>(folder->to);
      Names files;
      for (const platform::OpenFolder::Entry& entry : from->entries()) {
        try {
          switch (entry.kind) {
            case EntryKind::kLink:
              copy_link(folder->from / entry.name, folder->to / entry.name, folder->real_from, folder->depth,
                        ways_.losses);
              break;
            case EntryKind::kFolder:
              start_folder(folder, *from, *to, entry.name);
              break;
            default:
              files.push_back(entry.name);
              break;
          }
        } catch (const std::exception& e) {
          pool_.fail(e.what());
        }
      }
      // Queued last, so run first (the pool runs the latest first): the
      // folder's descriptors are let go before the walk goes deeper.
      const size_t batch = std::clamp<size_t>(files.size() / workers_hint(), 1, 64);
      for (size_t begin = batch; begin < files.size(); begin += batch) {
        Names part(files.begin() + static_cast<std::ptrdiff_t>(begin),
                   files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), begin + batch)));
        ++folder->pending;
        pool_.add([this, folder, from, to, part = std::move(part)] {
          copy_files(*from, *to, part);
          finish(folder);
        });
      }
      files.resize(std::min(files.size(), batch));
      copy_files(*from, *to, files);
    } catch (const std::exception& e) {
      pool_.fail(e.what());
    }
    finish(folder);
  }

  void start_folder(const std::shared_ptr<FolderCopy>& folder, const platform::OpenFolder& from,
                    const platform::OpenFolder& to, const fs::path& name) {
    auto child = std::make_shared<FolderCopy>();
    // Taken before the listing, which changes the folder's access time.
    child->meta = platform::read_folder_meta_in(from, name);
    platform::make_folder_in(to, name);
    child->from = folder->from / name;
    child->to = folder->to / name;
    child->real_from = folder->real_from / name;
    child->depth = folder->depth + 1;
    child->parent = folder;
    ++folder->pending;
    pool_.add([this, child] { copy_folder(child); });
  }

  void copy_files(const platform::OpenFolder& from, const platform::OpenFolder& to, const Names& names) {
    for (const fs::path& name : names) {
      try {
        platform::copy_file_in(from, to, name, ways_);
      } catch (const std::exception& e) {
        pool_.fail(e.what());
      }
    }
  }

  void finish(const std::shared_ptr<FolderCopy>& folder) {
    if (--folder->pending != 0) return;
    try {
      platform::apply_folder_meta(folder->to, folder->meta, &ways_.losses);
    } catch (const std::exception& e) {
      pool_.fail(e.what());
    }
    if (folder->parent) finish(folder->parent);
  }

  static size_t workers_hint() { return move_workers(); }
  WorkerPool& pool_;
  platform::CopyWays ways_;
};

// Copies the folder `from` into the existing empty folder `to` and puts
// `meta` on it; returns the message of every entry that failed, and in
// `lost` what the new place could not hold ("" when nothing).
std::vector<std::string> copy_folder_tree(const fs::path& from, const fs::path& to, const fs::path& real_from,
                                          const platform::FolderMeta& meta, std::string& lost) {
  WorkerPool pool(move_workers());
  TreeCopy copy(pool);
  copy.run(from, to, real_from, meta);
  lost = copy.losses();
  return pool.take_failures();
}

// One folder of a removal; it goes once every entry in it has gone.
struct FolderRemoval {
  fs::path path;
  std::shared_ptr<FolderRemoval> parent;
  std::atomic<int> pending{1};
};

// Removes a folder tree over a worker pool, links removed and never
// followed. The first entry that cannot be removed stops the removal.
class TreeRemoval {
 public:
  // `own_copy`: the tree is a copy this move made, whatever bits its
  // folders received.
  TreeRemoval(WorkerPool& pool, bool own_copy) : pool_(pool), own_copy_(own_copy) {}

  // Throws the first failure.
  void run(const fs::path& root) {
    auto node = std::make_shared<FolderRemoval>();
    node->path = root;
    pool_.add([this, node] { guarded(node); });
    pool_.run();
    std::vector<std::string> failures = pool_.take_failures();
    if (!failures.empty()) throw std::runtime_error(failures.front());
  }

 private:
  void remove_folder(const std::shared_ptr<FolderRemoval>& folder) {
    if (own_copy_) platform::allow_removal_below(folder->path);
    {
      const platform::OpenFolder open(folder->path);
      for (const platform::OpenFolder::Entry& entry : open.entries()) {
        if (pool_.stopped()) return;
        if (entry.kind == EntryKind::kFolder) {
          auto child = std::make_shared<FolderRemoval>();
          child->path = folder->path / entry.name;
          child->parent = folder;
          ++folder->pending;
          pool_.add([this, child] { guarded(child); });
        } else {
          platform::remove_entry_in(open, entry.name, entry.kind);
        }
      }
    }
    finish(folder);
  }

  void guarded(const std::shared_ptr<FolderRemoval>& folder) {
    try {
      remove_folder(folder);
    } catch (const std::exception& e) {
      pool_.fail(e.what());
      pool_.stop();
    }
  }

  void finish(const std::shared_ptr<FolderRemoval>& folder) {
    if (--folder->pending != 0) return;
    platform::remove_entry(folder->path);
    if (folder->parent) finish(folder->parent);
  }

  WorkerPool& pool_;
  bool own_copy_;
};

// Removes `path` and everything below it, links removed and never followed;
// the first entry that cannot be removed stops it. `own_copy` as above.
void remove_any_tree(const fs::path& path, bool own_copy) {
  if (own_copy && !platform::entry_exists(path)) return;
  if (platform::entry_kind(path) != EntryKind::kFolder) {
    platform::remove_entry(path);
    return;
  }
  WorkerPool pool(move_workers());
  TreeRemoval removal(pool, own_copy);
  removal.run(path);
}

void remove_tree(const fs::path& path) { remove_any_tree(path, false); }

// Removes a copy this move made, whatever bits its folders received.
void remove_own_tree(const fs::path& path) { remove_any_tree(path, true); }

// Removes the copy made at `to` and says how that went.
std::string remove_copy(const fs::path& to, const char* what) {
  try {
    remove_own_tree(to);
    return std::string(what) + " was removed";
  } catch (const std::exception& e) {
    return std::string(what) + " stays at " + to.string() + " (removing it failed: " + e.what() + ")";
  }
}

// What a removal that stopped part-way left at `path`, as counts.
std::string describe_left(const fs::path& path) {
  size_t files = 0, folders = 0, links = 0, others = 0;
  auto count = [&](const fs::path& entry) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (fs::is_symlink(status)) {
      ++links;
    } else if (fs::is_directory(status)) {
      ++folders;
    } else if (fs::is_regular_file(status)) {
      ++files;
    } else if (!ec) {
      ++others;
    }
  };
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return "nothing";
  count(path);
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    count(it->path());
  std::string text;
  auto add = [&](size_t n, const char* one, const char* many) {
    if (n == 0) return;
    if (!text.empty()) text += ", ";
    text += std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(files, "file", "files");
  add(folders, "folder", "folders");
  add(links, "link", "links");
  add(others, "other entry", "other entries");
  return text;
}

// platform::check_removable with the walk below `root` shared out over a
// pool; throws the first entry found to stand in the way. With
// `copy_bytes`, as platform::check_removable_below.
void check_tree_removable(const fs::path& root, std::uint64_t* copy_bytes) {
  const platform::RemovalCheck top = platform::check_removable_top(root);
  if (top.folder.empty()) return;
  WorkerPool pool(move_workers());
  std::atomic<std::uint64_t> bytes{0};
  std::mutex uncopyable_lock;
  std::optional<platform::UncopyableEntry> uncopyable;
  std::function<void(const platform::RemovalCheck&)> check = [&](const platform::RemovalCheck& folder) {
    try {
      std::uint64_t own = 0;
      for (platform::RemovalCheck& below :
           platform::check_removable_below(folder, copy_bytes ? &own : nullptr))
        pool.add([&check, below = std::move(below)] { check(below); });
      bytes += own;
    } catch (const platform::UncopyableEntry& e) {
      {
        const std::lock_guard<std::mutex> hold(uncopyable_lock);
        if (!uncopyable) uncopyable = e;
      }
      pool.stop();
    } catch (const std::exception& e) {
      pool.fail(e.what());
      pool.stop();
    }
  };
  pool.add([&] { check(top); });
  pool.run();
  const std::vector<std::string> failures = pool.take_failures();
  if (!failures.empty()) throw std::runtime_error(failures.front());
  if (uncopyable) throw *uncopyable;
  if (copy_bytes) *copy_bytes = bytes;
}

// Fails the move, nothing removed, when the source cannot be removed whole;
// a copy already made goes first.
void check_removable(const fs::path& from, const fs::path& to, bool copy_made) {
  try {
    check_tree_removable(from, nullptr);
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": the source cannot be wholly removed (" + e.what() +
                             "); it stays whole and " +
                             (copy_made ? remove_copy(to, "the copy") : std::string("nothing was copied")));
  }
}

// Before a copy: what the copy would refuse or could not hold fails the
// move at once, with nothing copied, as does a source that cannot be
// removed whole.
void check_before_copy(const fs::path& from, const fs::path& to, std::uint64_t own_bytes) {
  std::uint64_t bytes = own_bytes;
  try {
    check_tree_removable(from, &bytes);
  } catch (const platform::UncopyableEntry& e) {
    throw std::runtime_error(describe(from, to) + ": " + e.what() + "; nothing was copied");
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": the source cannot be wholly removed (" + e.what() +
                             "); it stays whole and nothing was copied");
  }
  fs::path parent = to.parent_path();
  if (parent.empty()) parent = ".";
  const std::uint64_t free = platform::free_space(parent);
  if (free < bytes)
    throw std::runtime_error(describe(from, to) + ": the source holds " + std::to_string(bytes) +
                             " bytes, but only " + std::to_string(free) + " bytes are free at " +
                             parent.string() + "; nothing was copied");
}

// Copies are flushed before anything of the source goes; a copy that cannot
// be made durable is no copy.
void flush_copy(const fs::path& from, const fs::path& to) {
  try {
    platform::flush_to_device(to);
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": " + e.what() + "; the source stays whole and " +
                             remove_copy(to, "the copy"));
  }
}

void remove_source(const fs::path& from, const fs::path& to) {
  try {
    remove_tree(from);
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": the whole copy is at " + to.string() +
                             ", but the removal of the source stopped (" + e.what() +
                             "); left at the old place " + from.string() + ": " + describe_left(from));
  }
}

// Both return what the new place could not hold ("" when nothing).
std::string copy_and_remove_folder(const fs::path& from, const fs::path& to) {
  // Taken before anything lists the folder, which changes its access time.
  const platform::FolderMeta meta = platform::read_folder_meta(from);
  check_before_copy(from, to, 0);
  // Fails with nothing made; anything at `to` after this is the copy's own.
  platform::make_folder(to);
  std::string lost;
  std::vector<std::string> failures =
      copy_folder_tree(from, to, fs::canonical(fs::absolute(from)), meta, lost);
  if (!failures.empty()) {
    std::string message = describe(from, to) + ": " + std::to_string(failures.size()) +
                          (failures.size() == 1 ? " entry" : " entries") +
                          " could not be copied; the source is left whole and " +
                          remove_copy(to, "the partial copy") + ":";
    throw std::runtime_error(message + listed(failures));
  }
  flush_copy(from, to);
  check_removable(from, to, true);
  remove_source(from, to);
  return lost;
}

std::string copy_and_remove_entry(const fs::path& from, const fs::path& to, EntryKind kind) {
  std::error_code ec;
  const std::uintmax_t size = kind == EntryKind::kFile ? fs::file_size(from, ec) : 0;
  check_before_copy(from, to, ec ? 0 : size);
  platform::AttributeLosses losses;
  try {
    if (kind == EntryKind::kLink)
      copy_link(from, to, real_parent(from), -1, losses);
    else
      platform::copy_file_whole(from, to, &losses);
  } catch (const std::system_error& e) {
    // An existing entry at `to` is not ours to remove.
    if (e.code() == std::errc::file_exists) throw;
    throw std::runtime_error(describe(from, to) + ": " + e.what() + "; the source is left whole and " +
                             remove_copy(to, "the partial copy"));
  }
  flush_copy(from, to);
  check_removable(from, to, true);
  remove_source(from, to);
  return losses.summary();
}

// The warning lines of a move: what the new place could not hold.
std::vector<std::string> warnings_of(const std::string& lost) {
  if (lost.empty()) return {};
  return {"Moved, but " + lost + "."};
}

}  // namespace

std::vector<std::string> move_tree(const std::string& from_text, const std::string& to_text) {
  // u8path: the narrow code page of Windows would change a UTF-8 path.
  const fs::path from = without_trailing_separators(fs::u8path(from_text));
  const fs::path to = without_trailing_separators(fs::u8path(to_text));
  refuse_existing_new_place(from, to);
  const EntryKind kind = platform::entry_kind(from);
  if (kind == EntryKind::kFolder && lies_inside(to, from))
    throw std::runtime_error(describe(from, to) + ": the new place lies inside the folder");
  // A renamed relative link would keep its text and lead elsewhere.
  if (kind == EntryKind::kLink && plainly_relative(platform::read_link(from)))
    return warnings_of(copy_and_remove_entry(from, to, kind));
  fs::path real_from;
  if (kind == EntryKind::kFolder) real_from = fs::canonical(fs::absolute(from));
  try {
    platform::rename_no_replace(from, to);
  } catch (const std::system_error& e) {
    // Only another volume calls for a copy; any other refusal (rights, a
    // busy or locked entry) leaves everything as it was.
    if (e.code() != std::errc::cross_device_link) throw;
    return warnings_of(kind == EntryKind::kFolder ? copy_and_remove_folder(from, to)
                                                  : copy_and_remove_entry(from, to, kind));
  }
  if (kind != EntryKind::kFolder) return {};
  std::vector<std::string> failures;
  relink_outward_links(to, real_from, 0, failures);
  if (!failures.empty()) {
    std::string message = describe(from, to) + ": the folder is at " + to.string() + ", but " +
                          std::to_string(failures.size()) +
                          (failures.size() == 1 ? " link that leads" : " links that lead") +
                          " out of it could not be re-made:";
    throw std::runtime_error(message + listed(failures));
  }
  return {};
}

}  // namespace dirlane
