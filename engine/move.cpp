#include "engine/move.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/worker_pool.h"
#include "platform/short_path.h"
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

// The first entries, one a line, and how many more there were: a full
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

// Whether `path` is `root` or lies below it; both absolute and normal.
bool within(const fs::path& path, const fs::path& root) {
  return with_trailing_slash(platform::comparable_path(path))
      .starts_with(with_trailing_slash(platform::comparable_path(root)));
}

// Where the relative `target` of a link in the real folder `folder` leads,
// read lexically: "sub/../../shared" in /g/Game is /g/shared.
fs::path lexical_target(const fs::path& folder, const fs::path& target) {
  return (folder / target).lexically_normal();
}

// The target for a copy of a link in the real folder `real_folder`: the
// same text, unless it is relative and leads out of what moves (the tree at
// `real_root`; an empty root for a source that is itself the link), then
// absolute.
fs::path target_for_copy(const fs::path& target, const fs::path& real_folder, const fs::path& real_root) {
  if (!plainly_relative(target)) return target;
  const fs::path leads_to = lexical_target(real_folder, target);
  if (real_root.empty() || !within(leads_to, real_root)) return leads_to;
  return target;
}

// Makes `copy` a link with `target`, with the owner, times and attributes
// `meta` of the link `link` (read before its target: reading a link changes
// its access time).
void copy_link_to(const fs::path& target, const fs::path& link, const fs::path& copy,
                  const platform::FolderMeta& meta, platform::AttributeLosses& losses) {
  std::error_code ec;
  platform::make_link(target, copy, fs::is_directory(link, ec));
  platform::apply_link_meta(copy, meta, losses);
}

// A relative link of the folder that leads out of it: where it is (below
// the folder) and the absolute target that leads where it led.
struct OutwardLink {
  fs::path relative;
  fs::path target;
};

// Lists the links below `folder` that lead out of the tree at `real_root`,
// before a rename moves them; a folder that cannot be walked throws, so the
// move is refused with nothing changed. Walks relative to open folders.
void find_outward_links(const platform::OpenFolder& folder, const fs::path& relative,
                        const fs::path& real_folder, const fs::path& real_root,
                        std::vector<OutwardLink>& links) {
  for (const platform::OpenFolder::Entry& entry : folder.entries()) {
    if (entry.kind == EntryKind::kFolder) {
      const platform::OpenFolder child(folder, entry.name);
      find_outward_links(child, relative / entry.name, real_folder / entry.name, real_root, links);
    } else if (entry.kind == EntryKind::kLink) {
      const fs::path target = platform::read_link_in(folder, entry.name);
      if (!plainly_relative(target)) continue;
      const fs::path leads_to = lexical_target(real_folder, target);
      if (!within(leads_to, real_root)) links.push_back({relative / entry.name, leads_to});
    }
  }
}

// After the rename to `root`: re-makes each outward link absolute, made
// beside it first so that no link is lost if that fails. Returns a warning
// for each link that could not be re-made.
std::vector<std::string> relink_outward_links(const fs::path& root, const std::vector<OutwardLink>& links) {
  std::vector<std::string> warnings;
  for (const OutwardLink& link : links) {
    const fs::path entry = root / link.relative;
    const std::string shown = platform::short_path(entry.string());
    fs::path beside = entry;
    beside += ".dirlane-relink";
    try {
      std::error_code ec;
      platform::make_link(link.target, beside, fs::is_directory(link.target, ec));
    } catch (const std::exception& e) {
      warnings.push_back("the link " + shown + " could not be re-made to lead to " + link.target.string() +
                         " (" + e.what() + "); it keeps its relative target, which now leads elsewhere");
      continue;
    }
    try {
      platform::keep_link_owner(entry, beside);
      platform::remove_entry(entry);
    } catch (const std::exception& e) {
      std::string left = "it keeps its relative target, which now leads elsewhere";
      try {
        platform::remove_entry(beside);
      } catch (const std::exception&) {
        left += ", and " + platform::short_path(beside.string()) + " leads to " + link.target.string();
      }
      warnings.push_back("the link " + shown + " could not be re-made to lead to " + link.target.string() +
                         " (" + e.what() + "); " + left);
      continue;
    }
    try {
      platform::rename_no_replace(beside, entry);
    } catch (const std::exception& e) {
      warnings.push_back("the link " + shown + " could not be re-made (" + e.what() + "); it is now " +
                         platform::short_path(beside.string()) + ", leading to " + link.target.string());
    }
  }
  return warnings;
}

// ---- what was copied ----------------------------------------------------------

// Every entry a move copied, by its folder and name, as it was when
// copied: the removal takes only these, so that what was made, renamed or
// changed since stays. Safe from several threads.
class CopiedEntries {
 public:
  // Records the entry `name` of the source folder `folder` as copied, in
  // `state`, to `copy`. For a file of several names whose other name was
  // copied before (and `join` is set), returns that copy, to be linked to.
  std::optional<fs::path> add(const platform::EntryIdentity& folder, const fs::path& name,
                              const platform::EntryState& state, const fs::path& copy, bool join = true) {
    const Key key = key_of(folder, name);
    {
      Shard& shard = shard_of(key);
      std::lock_guard<std::mutex> lock(shard.mutex);
      shard.entries[key] = Copied::of(state);
    }
    if (state.kind != EntryKind::kFile || state.names < 2) return std::nullopt;
    std::lock_guard<std::mutex> lock(names_mutex_);
    auto [it, added] = first_names_.try_emplace(state.identity, copy);
    if (added || !join) {
      it->second = copy;
      return std::nullopt;
    }
    return it->second;
  }

  // Whether the entry `name` of the source folder `folder` is, in `now`,
  // the one that was copied: the same identity and kind and, for a file,
  // the size and modification time it had then.
  bool unchanged(const platform::EntryIdentity& folder, const fs::path& name,
                 const platform::EntryState& now) {
    const Key key = key_of(folder, name);
    Shard& shard = shard_of(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.entries.find(key);
    return it != shard.entries.end() && it->second == Copied::of(now);
  }

  // The same for the moved folder itself, by identity alone.
  void add_root(const platform::EntryState& state) { root_ = Copied::of(state); }
  bool unchanged_root(const platform::EntryState& now) const { return root_ == Copied::of(now); }

  static bool same(const platform::EntryState& then, const platform::EntryState& now) {
    return Copied::of(then) == Copied::of(now);
  }

 private:
  // Small, since one is kept for every entry: the folder by its identity,
  // the name by a 64-bit hash (two names of one folder that share a hash,
  // and the same identity, would be needed to mistake one for the other).
  struct Key {
    platform::EntryIdentity folder;
    std::uint64_t name = 0;
    bool operator==(const Key&) const = default;
  };
  // splitmix64's finaliser, so that inode numbers close together and short
  // names spread over shards and buckets alike.
  static std::uint64_t mix(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return static_cast<size_t>(mix(mix(key.folder.file ^ key.folder.volume) ^ key.name));
    }
  };
  static Key key_of(const platform::EntryIdentity& folder, const fs::path& name) {
    // FNV-1a over the name's bytes.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const auto c : name.native()) {
      hash ^= static_cast<std::uint64_t>(c);
      hash *= 0x100000001b3ull;
    }
    return Key{folder, hash};
  }
  // What counts of an entry's state: for a folder or link its identity.
  struct Copied {
    platform::EntryIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modify_sec = 0;
    std::int32_t modify_nsec = 0;
    EntryKind kind = EntryKind::kOther;
    bool operator==(const Copied&) const = default;
    static Copied of(const platform::EntryState& state) {
      Copied copied{state.identity, 0, 0, 0, state.kind};
      if (state.kind == EntryKind::kFile) {
        copied.size = state.size;
        copied.modify_sec = state.modify_sec;
        copied.modify_nsec = static_cast<std::int32_t>(state.modify_nsec);
      }
      return copied;
    }
  };
  struct IdHash {
    size_t operator()(const platform::EntryIdentity& id) const {
      return static_cast<size_t>(id.file * 0x9E3779B97F4A7C15ull ^ id.volume);
    }
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<Key, Copied, KeyHash> entries;
  };

  static constexpr size_t kShards = 32;
  // By the hash's top bits: the maps use its low ones.
  Shard& shard_of(const Key& key) { return shards_[(KeyHash()(key) >> 58) % kShards]; }
  std::array<Shard, kShards> shards_;
  Copied root_;
  std::mutex names_mutex_;
  std::unordered_map<platform::EntryIdentity, fs::path, IdHash> first_names_;  // files of several names
};

// True when `from` and the folder that is to hold `to` lie on one volume,
// so that a rename can move `from` there.
bool on_one_volume(const fs::path& from, const fs::path& to) {
  const fs::path parent = to.parent_path().empty() ? fs::path(".") : to.parent_path();
  return platform::entry_state(from).identity.volume == platform::entry_identity(parent).volume;
}

// ---- copy and removal -------------------------------------------------------

// One folder of a copy. Its permission bits and times go on its copy once
// every entry below it is in, whichever worker copied them.
struct FolderCopy {
  fs::path name;                          // in its parent; none for the top
  platform::EntryIdentity identity;       // of the source, once open
  platform::EntryIdentity copy_identity;  // of the copy, once open
  platform::FolderMeta meta;
  std::shared_ptr<FolderCopy> parent;
  // The parent's open source and copy, held only until this folder is open,
  // so that a chain of folders holds no descriptor per level.
  std::shared_ptr<platform::OpenFolder> from_parent, to_parent;
  std::atomic<int> pending{1};  // its own listing and every task under way for it
};

// Copies a folder tree over a worker pool, folder by folder, the files of a
// folder in batches, recording every entry it copied. Each folder is opened
// relative to its parent, so that no path length limits the depth. A
// failing entry does not stop the others; its message goes to the pool's
// failure list.
class TreeCopy {
 public:
  TreeCopy(WorkerPool& pool, CopiedEntries& copied, const fs::path& real_root, platform::CopyWays& ways)
      : pool_(pool), copied_(copied), real_root_(real_root), ways_(ways) {}

  // Copies the folder `from` (whose real path is `real_from`) into the
  // existing empty folder `to`, and puts `meta` on `to` at the end.
  void run(const fs::path& from, const fs::path& to, const fs::path& real_from,
           const platform::FolderMeta& meta) {
    from_ = from;
    to_ = to;
    run(nullptr, nullptr, fs::path(), real_from, meta);
  }

  using Open = std::shared_ptr<platform::OpenFolder>;
  // The same for the folder `name` of `from` into the folder `name` of `to`.
  void run(Open from, Open to, const fs::path& name, const fs::path& real_from,
           const platform::FolderMeta& meta) {
    real_from_ = real_from;
    auto root = std::make_shared<FolderCopy>();
    root->name = name;
    root->from_parent = std::move(from);
    root->to_parent = std::move(to);
    root->meta = meta;
    pool_.add([this, root] { copy_folder(root); });
    pool_.run();
  }

 private:
  using Names = std::vector<fs::path>;

  static Open open_folder(const Open& parent, const fs::path& name, const fs::path& top) {
    return parent ? std::make_shared<platform::OpenFolder>(*parent, name)
                  : std::make_shared<platform::OpenFolder>(top);
  }

  void copy_folder(const std::shared_ptr<FolderCopy>& folder) {
    Open to;
    try {
      const Open from = open_folder(folder->from_parent, folder->name, from_);
      to = open_folder(folder->to_parent, folder->name, to_);
      folder->from_parent.reset();
      folder->to_parent.reset();
      folder->identity = from->identity();
      folder->copy_identity = to->identity();
      Names files;
      for (const platform::OpenFolder::Entry& entry : from->entries()) {
        try {
          switch (entry.kind) {
            case EntryKind::kLink:
              copy_link(*folder, *from, *to, entry.name);
              break;
            case EntryKind::kFolder:
              start_folder(folder, from, to, entry.name);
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
          copy_files(*folder, *from, *to, part);
          finish(folder, to);
        });
      }
      files.resize(std::min(files.size(), batch));
      copy_files(*folder, *from, *to, files);
    } catch (const std::exception& e) {
      pool_.fail(e.what());
    }
    finish(folder, std::move(to));
  }

  // The real path of the source folder `folder`, for the links in it.
  fs::path real_from(const FolderCopy& folder) const {
    std::vector<const fs::path*> names;
    for (const FolderCopy* at = &folder; at->parent; at = at->parent.get()) names.push_back(&at->name);
    fs::path path = real_from_;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path /= **it;
    return path;
  }

  void copy_link(const FolderCopy& folder, const platform::OpenFolder& from, const platform::OpenFolder& to,
                 const fs::path& name) {
    const platform::EntryState state = platform::entry_state_in(from, name);
    // Taken first: reading the link changes its access time.
    const platform::FolderMeta meta = platform::read_folder_meta_in(from, name);
    const fs::path target =
        target_for_copy(platform::read_link_in(from, name), real_from(folder), real_root_);
    std::error_code ec;
    platform::make_link_in(target, to, name, fs::is_directory(from.path() / name, ec));
    platform::apply_link_meta_in(to, name, meta, ways_.losses);
    copied_.add(folder.identity, name, state, fs::path());
  }

  void start_folder(const std::shared_ptr<FolderCopy>& folder, const Open& from, const Open& to,
                    const fs::path& name) {
    auto child = std::make_shared<FolderCopy>();
    // Taken before the listing, which changes the folder's access time.
    child->meta = platform::read_folder_meta_in(*from, name);
    const platform::EntryState state = platform::entry_state_in(*from, name);
    platform::make_folder_in(*to, name);
    // No copy's path: only files of several names need theirs.
    copied_.add(folder->identity, name, state, fs::path());
    child->name = name;
    child->parent = folder;
    child->from_parent = from;
    child->to_parent = to;
    ++folder->pending;
    pool_.add([this, child] { copy_folder(child); });
  }

  void copy_files(const FolderCopy& folder, const platform::OpenFolder& from, const platform::OpenFolder& to,
                  const Names& names) {
    for (const fs::path& name : names) {
      try {
        const platform::EntryState state = platform::copy_file_in(from, to, name, ways_);
        // Another name of a file already copied becomes a name of that copy.
        const fs::path copy = state.names > 1 ? to.path() / name : fs::path();
        if (std::optional<fs::path> first = copied_.add(folder.identity, name, state, copy))
          platform::link_instead_in(*first, to, name);
      } catch (const std::exception& e) {
        pool_.fail(e.what());
      }
    }
  }

  // One task of `folder` is done; `to` is its copy, held open (none when it
  // could not be opened). The last one puts the folder's bits and times on
  // the copy, through its descriptor, and so on up for each folder whose
  // last task that was, reached as "..".
  void finish(std::shared_ptr<FolderCopy> folder, Open to) {
    if (--folder->pending != 0) return;
    for (;;) {
      const std::shared_ptr<FolderCopy> up = folder->parent;
      const bool up_done = up && --up->pending == 0;
      Open up_to;
      if (up_done) {
        try {
          // Before this folder's bits go on, which may take away the right
          // to pass through it.
          if (to) {
            up_to = std::make_shared<platform::OpenFolder>(*to, "..");
            if (up_to->identity() != up->copy_identity)
              throw std::runtime_error("copy " + platform::short_path(to->path().string()) +
                                       ": its folder was moved away during the copy");
          } else {
            up_to = std::move(folder->to_parent);
          }
        } catch (const std::exception& e) {
          up_to.reset();
          pool_.fail(e.what());
        }
      }
      if (to) {
        try {
          platform::apply_folder_meta_in(*to, folder->meta, &ways_.losses);
        } catch (const std::exception& e) {
          pool_.fail(e.what());
        }
      }
      to.reset();
      if (!up_done) return;
      folder = up;
      to = std::move(up_to);
    }
  }

  static size_t workers_hint() { return move_workers(); }
  WorkerPool& pool_;
  CopiedEntries& copied_;
  fs::path real_root_;
  platform::CopyWays& ways_;
  fs::path from_, to_, real_from_;
};

// Copies the folder `from` (real path `real_from`, in the moved tree at
// `real_root`) into the existing empty folder `to` and puts `meta` on it;
// returns the message of every entry that failed. What the new place could
// not hold is counted in `ways`.
std::vector<std::string> copy_folder_tree(const fs::path& from, const fs::path& to, const fs::path& real_from,
                                          const fs::path& real_root, const platform::FolderMeta& meta,
                                          CopiedEntries& copied, platform::CopyWays& ways) {
  WorkerPool pool(move_workers());
  TreeCopy(pool, copied, real_root, ways).run(from, to, real_from, meta);
  return pool.take_failures();
}

// The same for the folder `name` of `from` into the folder `name` of `to`.
std::vector<std::string> copy_folder_tree_in(const std::shared_ptr<platform::OpenFolder>& from,
                                             const std::shared_ptr<platform::OpenFolder>& to,
                                             const fs::path& name, const fs::path& real_from,
                                             const fs::path& real_root, const platform::FolderMeta& meta,
                                             CopiedEntries& copied, platform::CopyWays& ways) {
  WorkerPool pool(move_workers());
  TreeCopy(pool, copied, real_root, ways).run(from, to, name, real_from, meta);
  return pool.take_failures();
}

// One folder of a removal, reached by its name in its parent; it goes once
// every entry in it has gone.
struct FolderRemoval {
  fs::path name;
  std::shared_ptr<FolderRemoval> up;
  platform::EntryIdentity identity;  // once opened
  std::atomic<int> pending{1};       // its own listing and every folder in it
  std::atomic<bool> keeps{false};    // holds an entry that stays
};

// Removes a folder tree over a worker pool, links removed and never
// followed. Each folder is opened relative to its parent, which is let go
// once it is open, and a folder that has emptied is removed from its parent
// reopened as its "..": no path length limits the depth, and a chain of
// folders holds no descriptor per level. With a record of what was copied,
// only entries as they were copied go; the others stay, and so do the
// folders holding them. The first entry that cannot be removed stops it.
class TreeRemoval {
 public:
  // `own_copy`: the tree is a copy this move made, whatever bits its
  // folders received. `copied`: null to remove everything.
  TreeRemoval(WorkerPool& pool, bool own_copy, CopiedEntries* copied)
      : pool_(pool), own_copy_(own_copy), copied_(copied) {}

  // Throws the first failure; returns what stayed, below `root`.
  std::vector<fs::path> run(const fs::path& root) {
    const fs::path parent = root.parent_path();
    return run(std::make_shared<platform::OpenFolder>(parent.empty() ? fs::path(".") : parent),
               root.filename());
  }

  // The same for the folder `name` of `parent`.
  std::vector<fs::path> run(std::shared_ptr<platform::OpenFolder> parent, const fs::path& name) {
    root_parent_ = std::move(parent);
    auto node = std::make_shared<FolderRemoval>();
    node->name = name;
    pool_.add([this, node, parent = root_parent_]() mutable { guarded(node, std::move(parent)); });
    pool_.run();
    std::vector<std::string> failures = pool_.take_failures();
    if (!failures.empty()) throw std::runtime_error(failures.front());
    return std::move(kept_);
  }

 private:
  using Open = std::shared_ptr<platform::OpenFolder>;

  void remove_folder(const std::shared_ptr<FolderRemoval>& folder, Open parent) {
    if (own_copy_) platform::allow_removal_in(*parent, folder->name);
    auto open = std::make_shared<platform::OpenFolder>(*parent, folder->name);
    parent.reset();
    folder->identity = open->identity();
    for (const platform::OpenFolder::Entry& entry : open->entries()) {
      if (pool_.stopped()) return;
      if (copied_ &&
          !copied_->unchanged(folder->identity, entry.name, platform::entry_state_in(*open, entry.name))) {
        keep(*folder, relative_of(*folder) / entry.name);
        continue;
      }
      if (entry.kind == EntryKind::kFolder) {
        auto child = std::make_shared<FolderRemoval>();
        child->name = entry.name;
        child->up = folder;
        ++folder->pending;
        pool_.add([this, child, open]() mutable { guarded(child, std::move(open)); });
      } else {
        platform::remove_entry_in(*open, entry.name, entry.kind);
      }
    }
    finish(folder, std::move(open));
  }

  // Where `folder` is below the removal's root; worked out only for what
  // stays, since a whole path per level would grow with the depth squared.
  static fs::path relative_of(const FolderRemoval& folder) {
    std::vector<const fs::path*> names;
    for (const FolderRemoval* at = &folder; at->up; at = at->up.get()) names.push_back(&at->name);
    fs::path path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path /= **it;
    return path;
  }

  void keep(FolderRemoval& folder, const fs::path& relative) {
    folder.keeps = true;
    std::lock_guard<std::mutex> lock(kept_mutex_);
    kept_.push_back(relative);
  }

  void guarded(const std::shared_ptr<FolderRemoval>& folder, Open parent) {
    try {
      remove_folder(folder, std::move(parent));
    } catch (const std::exception& e) {
      pool_.fail(e.what());
      pool_.stop();
    }
  }

  // `open` is `folder` itself, held open.
  void finish(std::shared_ptr<FolderRemoval> folder, Open open) {
    while (--folder->pending == 0) {
      Open parent = root_parent_;
      if (folder->up) {
        parent = std::make_shared<platform::OpenFolder>(*open, "..");
        if (parent->identity() != folder->up->identity)
          throw std::runtime_error("remove " + platform::short_path(open->path().string()) +
                                   ": its folder was moved away during the removal");
      }
      open.reset();
      if (folder->keeps) {
        if (folder->up) folder->up->keeps = true;
      } else {
        platform::remove_entry_in(*parent, folder->name, EntryKind::kFolder);
      }
      if (!folder->up) return;
      folder = folder->up;
      open = std::move(parent);
    }
  }

  WorkerPool& pool_;
  bool own_copy_;
  CopiedEntries* copied_;
  Open root_parent_;
  std::mutex kept_mutex_;
  std::vector<fs::path> kept_;
};

// Removes `path` and everything below it, links removed and never followed;
// the first entry that cannot be removed stops it. `own_copy` and `copied`
// as above; returns what stayed.
std::vector<fs::path> remove_any_tree(const fs::path& path, bool own_copy, CopiedEntries* copied) {
  if (own_copy && !platform::entry_exists(path)) return {};
  const platform::EntryState state = platform::entry_state(path);
  if (copied && !copied->unchanged_root(state)) return {fs::path()};
  if (state.kind != EntryKind::kFolder) {
    platform::remove_entry(path);
    return {};
  }
  WorkerPool pool(move_workers());
  TreeRemoval removal(pool, own_copy, copied);
  return removal.run(path);
}

// Removes a copy this move made, whatever bits its folders received.
void remove_own_tree(const fs::path& path) { remove_any_tree(path, true, nullptr); }

// The same for the entry `name` of `parent`, reached relative to it.
void remove_own_tree_in(const std::shared_ptr<platform::OpenFolder>& parent, const fs::path& name) {
  if (!platform::entry_exists_in(*parent, name)) return;
  const platform::EntryState state = platform::entry_state_in(*parent, name);
  if (state.kind != EntryKind::kFolder) {
    platform::remove_entry_in(*parent, name, state.kind);
    return;
  }
  WorkerPool pool(move_workers());
  TreeRemoval(pool, true, nullptr).run(parent, name);
}

// Removes the copy made at `to` and says how that went.
std::string remove_copy(const fs::path& to, const char* what) {
  try {
    remove_own_tree(to);
    return std::string(what) + " was removed";
  } catch (const std::exception& e) {
    return std::string(what) + " stays at " + to.string() + " (removing it failed: " + e.what() + ")";
  }
}

// What a removal that stopped part-way left at `path`, as counts. Walks
// relative to one open folder at a time, going back up as "..", so that
// neither the depth nor the descriptors limit it.
std::string describe_left(const fs::path& path) {
  size_t files = 0, folders = 0, links = 0, others = 0;
  auto count = [&](EntryKind kind) {
    if (kind == EntryKind::kLink) {
      ++links;
    } else if (kind == EntryKind::kFolder) {
      ++folders;
    } else if (kind == EntryKind::kFile) {
      ++files;
    } else {
      ++others;
    }
  };
  try {
    if (!platform::entry_exists(path)) return "nothing";
    const EntryKind kind = platform::entry_kind(path);
    count(kind);
    if (kind == EntryKind::kFolder) {
      struct Level {
        std::vector<platform::OpenFolder::Entry> entries;
        size_t next = 0;
      };
      auto at = std::make_shared<platform::OpenFolder>(path);
      std::vector<Level> levels{{at->entries()}};
      while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
          levels.pop_back();
          if (!levels.empty()) at = std::make_shared<platform::OpenFolder>(*at, "..");
          continue;
        }
        const platform::OpenFolder::Entry& entry = level.entries[level.next++];
        count(entry.kind);
        if (entry.kind != EntryKind::kFolder) continue;
        try {
          auto below = std::make_shared<platform::OpenFolder>(*at, entry.name);
          levels.push_back({below->entries()});
          at = std::move(below);
        } catch (const std::exception&) {
          // Counted, not entered: what it holds stays untold.
        }
      }
    }
  } catch (const std::exception&) {
    // A count that stops short still tells what it saw.
  }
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
  return text.empty() ? "nothing" : text;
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

// After the copy, before the first removal: fails the move, nothing
// removed, when the source can no longer be removed whole; the copy (at
// `copy`) goes first.
void check_removable(const fs::path& from, const fs::path& to, const fs::path& copy) {
  try {
    check_tree_removable(from, nullptr);
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": the source cannot be wholly removed (" + e.what() +
                             "); it stays whole and " + remove_copy(copy, "the copy"));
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
void flush_copy(const fs::path& from, const fs::path& to, const fs::path& copy) {
  try {
    platform::flush_to_device(copy);
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": " + e.what() + "; the source stays whole and " +
                             remove_copy(copy, "the copy"));
  }
}

// The sibling of the new place that a copy is made in: only a complete,
// flushed copy takes the new place's name, so that an interrupted one never
// stands in the next move's way.
fs::path partial_place(const fs::path& to) {
  return to.parent_path() / ("." + to.filename().string() + ".dirlane-partial");
}

// Gives the complete copy at `partial` the new place's name, durably,
// before anything of the source goes.
void place_copy(const fs::path& from, const fs::path& to, const fs::path& partial) {
  try {
    platform::rename_no_replace(partial, to);
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": " + e.what() + "; the source stays whole and " +
                             remove_copy(partial, "the copy"));
  }
  try {
    const fs::path parent = to.parent_path();
    platform::flush_folder(parent.empty() ? fs::path(".") : parent);
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": " + e.what() +
                             "; the source stays whole and the copy is at " + to.string());
  }
}

// At most this many passes copy again what was made or changed in the
// source while it moved; what still changes after them stays.
constexpr int kFurtherPasses = 3;
constexpr std::chrono::milliseconds kSettle{200};

[[noreturn]] void throw_stayed(const fs::path& from, const fs::path& to,
                               const std::vector<fs::path>& stayed) {
  std::string message =
      describe(from, to) + ": the game is now at " + to.string() + ", but " + std::to_string(stayed.size()) +
      (stayed.size() == 1 ? " entry was" : " entries were") +
      " still being changed and stayed at the old place " + from.string() + " (no link was made there):";
  std::vector<std::string> shown;
  for (const fs::path& entry : stayed) shown.push_back(platform::short_path((from / entry).string()));
  throw MoveStoppedPartWay(message + listed(shown));
}

// Removes what the removal of the source took; a removal that stops there
// has left the source part-way.
std::vector<fs::path> remove_copied(const fs::path& from, const fs::path& to, CopiedEntries& copied) {
  try {
    return remove_any_tree(from, false, &copied);
  } catch (const std::exception& e) {
    throw MoveStoppedPartWay(describe(from, to) + ": the whole copy is at " + to.string() +
                             ", but the removal of the source stopped (" + e.what() +
                             "); left at the old place " + from.string() + ": " + describe_left(from));
  }
}

// The folder `relative` below the folder `root`, opened one level at a
// time, each relative to the one before, so that no path length limits
// the depth; `up` receives the folder holding it (none for `root` itself).
std::shared_ptr<platform::OpenFolder> open_below(const fs::path& root, const fs::path& relative,
                                                 std::shared_ptr<platform::OpenFolder>* up = nullptr) {
  auto open = std::make_shared<platform::OpenFolder>(root);
  std::shared_ptr<platform::OpenFolder> holder;
  for (const fs::path& name : relative) {
    if (name.empty()) continue;
    auto below = std::make_shared<platform::OpenFolder>(*open, name);
    holder = std::move(open);
    open = std::move(below);
  }
  if (up) *up = std::move(holder);
  return open;
}

// Copies once more the entry `relative` of the source, made or changed
// since the copy, over what the copy holds there. A failure leaves it to
// stay at the old place.
void copy_again(const fs::path& from, const fs::path& to, const fs::path& real_from, const fs::path& relative,
                CopiedEntries& copied, platform::CopyWays& ways) {
  using Open = std::shared_ptr<platform::OpenFolder>;
  const fs::path name = relative.filename();
  Open source_parent, copy_parent, copy_holder;
  try {
    source_parent = open_below(from, relative.parent_path());
    copy_parent = open_below(to, relative.parent_path(), &copy_holder);
  } catch (const std::exception&) {
    return;
  }
  try {
    if (copy_holder)
      platform::allow_removal_in(*copy_holder, relative.parent_path().filename());
    else
      platform::allow_removal_below(to);
    // What the copy holds there is its own, and the source's is newer.
    remove_own_tree_in(copy_parent, name);
    const platform::EntryIdentity folder = source_parent->identity();
    const platform::EntryState state = platform::entry_state_in(*source_parent, name);
    if (state.kind == EntryKind::kFolder) {
      const platform::FolderMeta meta = platform::read_folder_meta_in(*source_parent, name);
      platform::make_folder_in(*copy_parent, name);
      copied.add(folder, name, state, fs::path(), false);
      const std::vector<std::string> failures = copy_folder_tree_in(
          source_parent, copy_parent, name, real_from / relative, real_from, meta, copied, ways);
      if (!failures.empty()) throw std::runtime_error(failures.front());
    } else if (state.kind == EntryKind::kLink) {
      const platform::FolderMeta meta = platform::read_folder_meta_in(*source_parent, name);
      const fs::path target = target_for_copy(platform::read_link_in(*source_parent, name),
                                              (real_from / relative).parent_path(), real_from);
      std::error_code ec;
      platform::make_link_in(target, *copy_parent, name, fs::is_directory(source_parent->path() / name, ec));
      platform::apply_link_meta_in(*copy_parent, name, meta, ways.losses);
      copied.add(folder, name, state, fs::path(), false);
    } else {
      const platform::EntryState copied_state =
          platform::copy_file_in(*source_parent, *copy_parent, name, ways);
      copied.add(folder, name, copied_state, copy_parent->path() / name, false);
    }
  } catch (const std::exception&) {
    try {
      remove_own_tree_in(copy_parent, name);
    } catch (const std::exception&) {
    }
  }
  try {
    platform::apply_folder_meta_in(*copy_parent, platform::read_folder_meta(*source_parent));
  } catch (const std::exception&) {
  }
}

// Removes from the source only what was copied; what was made or changed
// since is copied again and removed the same way, a few passes at most.
// Throws MoveStoppedPartWay when something stays at the old place.
void remove_what_was_copied(const fs::path& from, const fs::path& to, const fs::path& real_from,
                            CopiedEntries& copied, platform::CopyWays& ways) {
  for (int pass = 0;; ++pass) {
    std::vector<fs::path> stayed = remove_copied(from, to, copied);
    if (stayed.empty()) return;
    const bool root_stayed =
        std::any_of(stayed.begin(), stayed.end(), [](const fs::path& p) { return p.empty(); });
    if (pass == kFurtherPasses || root_stayed) throw_stayed(from, to, stayed);
    // A moment for a burst of writes (a save, an update) to end.
    std::this_thread::sleep_for(kSettle * (pass + 1));
    for (const fs::path& relative : stayed) copy_again(from, to, real_from, relative, copied, ways);
    try {
      platform::flush_to_device(to);
    } catch (const std::exception& e) {
      throw MoveStoppedPartWay(describe(from, to) + ": the game is now at " + to.string() + ", but " +
                               e.what() + "; what changed while it moved stays at the old place " +
                               from.string());
    }
  }
}

void copy_and_remove_folder(const fs::path& from, const fs::path& to, const fs::path& partial,
                            platform::CopyWays& ways) {
  // Taken before anything lists the folder, which changes its access time.
  const platform::FolderMeta meta = platform::read_folder_meta(from);
  check_before_copy(from, to, 0);
  const fs::path real_from = fs::canonical(fs::absolute(from));
  CopiedEntries copied;
  copied.add_root(platform::entry_state(from));
  // Fails with nothing made; anything at `partial` after this is the copy's own.
  platform::make_folder(partial);
  std::vector<std::string> failures =
      copy_folder_tree(from, partial, real_from, real_from, meta, copied, ways);
  if (!failures.empty()) {
    std::string message = describe(from, to) + ": " + std::to_string(failures.size()) +
                          (failures.size() == 1 ? " entry" : " entries") +
                          " could not be copied; the source is left whole and " +
                          remove_copy(partial, "the partial copy") + ":";
    throw std::runtime_error(message + listed(failures));
  }
  flush_copy(from, to, partial);
  check_removable(from, to, partial);
  place_copy(from, to, partial);
  remove_what_was_copied(from, to, real_from, copied, ways);
}

// Copies the link or file `from` to `partial`; returns its state as copied.
platform::EntryState copy_entry(const fs::path& from, const fs::path& to, const fs::path& partial,
                                EntryKind kind, platform::CopyWays& ways) {
  try {
    if (kind == EntryKind::kLink) {
      const platform::EntryState state = platform::entry_state(from);
      const platform::FolderMeta meta = platform::read_folder_meta(from);
      copy_link_to(target_for_copy(platform::read_link(from), real_parent(from), fs::path()), from, partial,
                   meta, ways.losses);
      return state;
    }
    return platform::copy_file_whole(from, partial, &ways.losses);
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": " + e.what() + "; the source is left whole and " +
                             remove_copy(partial, "the partial copy"));
  }
}

void copy_and_remove_entry(const fs::path& from, const fs::path& to, const fs::path& partial, EntryKind kind,
                           platform::CopyWays& ways) {
  std::error_code ec;
  const std::uintmax_t size = kind == EntryKind::kFile ? fs::file_size(from, ec) : 0;
  check_before_copy(from, to, ec ? 0 : size);
  platform::EntryState copied = copy_entry(from, to, partial, kind, ways);
  flush_copy(from, to, partial);
  check_removable(from, to, partial);
  place_copy(from, to, partial);
  for (int pass = 0;; ++pass) {
    try {
      const platform::EntryState now = platform::entry_state(from);
      if (CopiedEntries::same(copied, now)) break;
      if (pass == kFurtherPasses)
        throw MoveStoppedPartWay(describe(from, to) + ": " + from.string() +
                                 " was still being changed and stays at the old place; an older copy is at " +
                                 to.string() + " (no link was made)");
      std::this_thread::sleep_for(kSettle * (pass + 1));
      // Changed since the copy: copied again beside the new place, then put
      // in its place; the source stays whole meanwhile.
      copied = copy_entry(from, to, partial, now.kind, ways);
      flush_copy(from, to, partial);
      platform::remove_entry(to);
      place_copy(from, to, partial);
    } catch (const MoveStoppedPartWay&) {
      throw;
    } catch (const std::exception& e) {
      throw MoveStoppedPartWay(describe(from, to) + ": " + e.what() + "; " + from.string() +
                               " stays whole at the old place and an older copy of it is at " + to.string() +
                               " (no link was made)");
    }
  }
  try {
    platform::remove_entry(from);
  } catch (const std::exception& e) {
    throw MoveStoppedPartWay(describe(from, to) + ": the copy is at " + to.string() +
                             ", but the source could not be removed (" + e.what() + ")");
  }
}

// A partial copy that an interrupted move to the same new place left
// beside it goes first.
void remove_leftover(const fs::path& from, const fs::path& to, const fs::path& partial,
                     const MoveNotes& notes) {
  if (!platform::entry_exists(partial)) return;
  try {
    remove_own_tree(partial);
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": an interrupted move left a partial copy at " +
                             partial.string() + ", which could not be removed (" + e.what() +
                             "); nothing was moved");
  }
  if (notes)
    notes(MoveNoteKind::kInfo, "Removed the partial copy an interrupted move left: " + partial.string());
}

void note_warnings(const std::vector<std::string>& warnings, const MoveNotes& notes) {
  if (!notes) return;
  for (const std::string& warning : warnings) notes(MoveNoteKind::kWarning, warning);
}

// One line for what the new place could not hold of the copy.
void note_losses(const platform::CopyWays& ways, const MoveNotes& notes) {
  const std::string lost = ways.losses.summary();
  if (!lost.empty()) note_warnings({"Moved, but " + lost + "."}, notes);
}

}  // namespace

void move_tree(const std::string& from_text, const std::string& to_text, const MoveNotes& notes) {
  // u8path: the narrow code page of Windows would change a UTF-8 path.
  const fs::path from = without_trailing_separators(fs::u8path(from_text));
  const fs::path to = without_trailing_separators(fs::u8path(to_text));
  refuse_existing_new_place(from, to);
  const EntryKind kind = platform::entry_kind(from);
  if (kind == EntryKind::kFolder && lies_inside(to, from))
    throw std::runtime_error(describe(from, to) + ": the new place lies inside the folder");
  const fs::path partial = partial_place(to);
  remove_leftover(from, to, partial, notes);
  // A renamed relative link would keep its text and lead elsewhere.
  if (kind == EntryKind::kLink && plainly_relative(platform::read_link(from))) {
    platform::CopyWays ways;
    copy_and_remove_entry(from, to, partial, kind, ways);
    note_losses(ways, notes);
    return;
  }
  // Which links a rename would turn elsewhere is known before it, so that a
  // folder that cannot be walked refuses the move with nothing changed. Not
  // across volumes, where no rename can work: reading a link changes its
  // access time, which the copy keeps.
  std::vector<OutwardLink> outward;
  if (kind == EntryKind::kFolder && on_one_volume(from, to)) {
    const fs::path real_from = fs::canonical(fs::absolute(from));
    try {
      find_outward_links(platform::OpenFolder(from), fs::path(), real_from, real_from, outward);
    } catch (const std::exception& e) {
      throw std::runtime_error(describe(from, to) + ": the folder cannot be walked for its links (" +
                               e.what() + "); nothing was moved");
    }
  }
  try {
    platform::rename_no_replace(from, to);
  } catch (const std::system_error& e) {
    // Only another volume calls for a copy; any other refusal (rights, a
    // busy or locked entry) leaves everything as it was.
    if (e.code() != std::errc::cross_device_link) throw;
    platform::CopyWays ways;
    if (kind == EntryKind::kFolder)
      copy_and_remove_folder(from, to, partial, ways);
    else
      copy_and_remove_entry(from, to, partial, kind, ways);
    note_losses(ways, notes);
    return;
  }
  // Renamed: the move has succeeded, whatever the links say.
  note_warnings(relink_outward_links(to, outward), notes);
}

}  // namespace dirlane
