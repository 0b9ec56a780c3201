#include "platform/tree_ops.h"

#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace dirlane::platform {

void check_removable(const fs::path& root) {
  std::vector<RemovalCheck> pending;
  RemovalCheck top = check_removable_top(root);
  if (!top.folder.empty()) pending.push_back(std::move(top));
  while (!pending.empty()) {
    RemovalCheck folder = std::move(pending.back());
    pending.pop_back();
    for (RemovalCheck& below : check_removable_below(folder)) pending.push_back(std::move(below));
  }
}

}  // namespace dirlane::platform
