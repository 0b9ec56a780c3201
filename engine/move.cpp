#include "engine/move.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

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

// Compares resolved absolute paths, so that no spelling of the source (a
// link on the way, "..", a different case on Windows) hides that the new
// place lies inside it.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  std::string in = with_trailing_slash(platform::comparable_path(fs::weakly_canonical(fs::absolute(inner))));
  std::string out = with_trailing_slash(platform::comparable_path(fs::weakly_canonical(fs::absolute(outer))));
  return in.starts_with(out);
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

void make_link_like(const fs::path& link, const fs::path& copy) {
  std::error_code ec;
  platform::make_link(platform::read_link(link), copy, fs::is_directory(link, ec));
}

// Copies the folder `from` to the new folder `to`. A failing entry does not
// stop the others; its message is added to `failures`.
void copy_folder(const fs::path& from, const fs::path& to, std::vector<std::string>& failures) {
  platform::FolderMeta meta;
  try {
    // Taken before the listing, which changes the folder's access time.
    meta = platform::read_folder_meta(from);
    platform::make_folder(to);
  } catch (const std::exception& e) {
    failures.push_back(e.what());
    return;
  }
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const fs::path copy = to / entry.filename();
    try {
      switch (platform::entry_kind(entry)) {
        case EntryKind::kLink:
          make_link_like(entry, copy);
          break;
        case EntryKind::kFolder:
          copy_folder(entry, copy, failures);
          break;
        default:
          platform::copy_file_whole(entry, copy);
          break;
      }
    } catch (const std::exception& e) {
      failures.push_back(e.what());
    }
  }
  if (ec) failures.push_back("list " + from.string() + ": " + ec.message());
  try {
    platform::apply_folder_meta(to, meta);
  } catch (const std::exception& e) {
    failures.push_back(e.what());
  }
}

// Removes `path` and everything below it, links removed and never followed;
// the first entry that cannot be removed stops it.
void remove_tree(const fs::path& path) {
  if (platform::entry_kind(path) == EntryKind::kFolder) {
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) entries.push_back(entry.path());
    for (const fs::path& entry : entries) remove_tree(entry);
  }
  platform::remove_entry(path);
}

void copy_and_remove_folder(const fs::path& from, const fs::path& to) {
  if (lies_inside(to, from))
    throw std::runtime_error(describe(from, to) + ": the new place lies inside the folder");
  std::vector<std::string> failures;
  copy_folder(from, to, failures);
  if (!failures.empty()) {
    std::string message = describe(from, to) + ": " + std::to_string(failures.size()) +
                          (failures.size() == 1 ? " entry" : " entries") +
                          " could not be copied; the source is left whole, the partial copy stays at " +
                          to.string() + ":";
    for (const std::string& failure : failures) message += "\n  " + failure;
    throw std::runtime_error(message);
  }
  platform::flush_to_device(to);
  try {
    remove_tree(from);
  } catch (const std::exception& e) {
    throw std::runtime_error(describe(from, to) + ": the copy at " + to.string() +
                             " is complete, but the source could not be wholly removed: " + e.what());
  }
}

}  // namespace

void move_tree(const std::string& from_text, const std::string& to_text) {
  // u8path: the narrow code page of Windows would change a UTF-8 path.
  const fs::path from = fs::u8path(from_text);
  const fs::path to = fs::u8path(to_text);
  refuse_existing_new_place(from, to);
  try {
    platform::rename_no_replace(from, to);
    return;
  } catch (const std::system_error&) {
    if (!platform::entry_exists(from)) throw;
  }
  switch (platform::entry_kind(from)) {
    case EntryKind::kLink:
      make_link_like(from, to);
      platform::flush_to_device(to);
      platform::remove_entry(from);
      break;
    case EntryKind::kFolder:
      copy_and_remove_folder(from, to);
      break;
    default:
      platform::copy_file_whole(from, to);
      platform::flush_to_device(to);
      platform::remove_entry(from);
      break;
  }
}

}  // namespace dirlane
