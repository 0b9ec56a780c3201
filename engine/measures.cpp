#include "engine/measures.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/filesystem.h"

namespace dirlane {

std::uint64_t get_size(const std::string& my_path) {
  if (my_path.find('\0') != std::string::npos) return 0;
  platform::EntryStatus root;
  try {
    root = platform::status_following_links(my_path);
  } catch (const std::filesystem::filesystem_error& e) {
    if (platform::is_not_found_error(e.code())) return 0;
    throw;
  }
  if (!root.is_folder) return 0;

  std::uint64_t real_size = 0;
  std::vector<std::string> to_visit{my_path};
  while (!to_visit.empty()) {
    std::string folder = std::move(to_visit.back());
    to_visit.pop_back();
    std::optional<platform::FolderListing> listing;
    try {
      listing.emplace(folder);
    } catch (const std::filesystem::filesystem_error& e) {
      if (platform::is_permission_error(e.code())) continue;
      throw;
    }
    while (listing->next()) {
      // The one status query of the entry gives both its size and the
      // folder test; only a link to a folder needs telling apart.
      const platform::EntryStatus status = listing->status();
      real_size += status.size;
      if (status.is_folder && !listing->is_symlink()) to_visit.push_back(listing->entry_path());
    }
  }
  return real_size;
}

std::uint64_t number_of_files(const std::string& d) {
  std::uint64_t count = 0;
  std::vector<std::string> to_visit{d};
  std::vector<std::string> folders;
  while (!to_visit.empty()) {
    std::string root = std::move(to_visit.back());
    to_visit.pop_back();
    std::uint64_t files = 0;
    folders.clear();
    try {
      platform::FolderListing listing(root);
      while (listing.next()) {
        if (!listing.is_folder())
          ++files;
        else if (!listing.is_symlink())
          folders.push_back(listing.entry_path());
      }
    } catch (const std::filesystem::filesystem_error&) {
      // A folder whose listing fails, at the start or part-way, counts for
      // nothing, not even the entries read before the failure.
      continue;
    }
    count += files;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) to_visit.push_back(std::move(*it));
  }
  return count;
}

}  // namespace dirlane
