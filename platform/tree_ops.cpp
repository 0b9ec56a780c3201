/*
 * Sorts lost extended-attribute names into kinds and counts them under a mutex for a one-line
 * summary. It also drives check_removable: the top is checked, then folders are taken from a stack
 * and handed to check_removable_below, whose subfolders go back on the stack. The first throw ends
 * the walk.
 */
#include "platform/tree_ops.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace dirlane::platform {

void AttributeLosses::add(const std::vector<std::string>& names) {
  if (names.empty()) return;
  // Kinds are deduplicated per entry, so an entry that lost "user.a" and "user.b" counts once
  // under "user.*".
  std::vector<std::string> kinds;
  for (const std::string& name : names) {
    std::string kind;
    if (name.starts_with(":"))
      kind = "alternate data streams";
    else if (name.starts_with("system.posix_acl_"))
      kind = "POSIX ACLs";
    else if (name == "security.capability")
      kind = "file capabilities";
    else if (name.find('.') != std::string::npos)
      kind = name.substr(0, name.find('.')) + ".*";
    else
      kind = name;
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  // Only the shared counters are locked; the grouping above needs no lock.
  const std::lock_guard<std::mutex> hold(lock_);
  ++entries_;
  for (const std::string& kind : kinds) ++kinds_[kind];
}

std::string AttributeLosses::summary() const {
  const std::lock_guard<std::mutex> hold(lock_);
  if (entries_ == 0) return "";
  std::string text = std::to_string(entries_) + (entries_ == 1 ? " entry" : " entries") +
                     " lost what the new place cannot hold (";
  bool first = true;
  // std::map gives the kinds in sorted order, for example "2 entries lost what the new place
  // cannot hold (user.* on 2); …".
  for (const auto& [kind, count] : kinds_) {
    text += (first ? "" : ", ") + kind + " on " + std::to_string(count);
    first = false;
  }
  return text + "); their permission bits are no wider than before";
}

void check_removable(const fs::path& root) {
  std::vector<RemovalCheck> pending;
  RemovalCheck top = check_removable_top(root);
  // An empty folder means root is not a folder, so there is nothing below it to walk.
  if (!top.folder.empty()) pending.push_back(std::move(top));
  while (!pending.empty()) {
    // Last in, first out, so the walk goes depth first.
    RemovalCheck folder = std::move(pending.back());
    pending.pop_back();
    for (RemovalCheck& below : check_removable_below(folder)) pending.push_back(std::move(below));
  }
}

}  // namespace dirlane::platform
