// The two folder walks as processes of their own, so that bench/walks.sh
// times them exactly as it times du and find on the same tree.
//
//   walks_bench make DIR    makes a tree of about 100,000 entries in DIR
//   walks_bench size DIR    prints get_size of DIR
//   walks_bench count DIR   prints number_of_files of DIR
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/measures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTop = 10;
constexpr int kSub = 100;
constexpr int kFilesPerFolder = 98;

void make_tree(const fs::path& root) {
  const std::string fill(600, 'x');
  long entries = 0;
  for (int t = 0; t < kTop; ++t) {
    const fs::path top = root / ("top" + std::to_string(t));
    fs::create_directories(top);
    ++entries;
    for (int s = 0; s < kSub; ++s) {
      const fs::path sub = top / ("sub" + std::to_string(s));
      fs::create_directory(sub);
      ++entries;
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::ofstream out(sub / ("file" + std::to_string(f) + ".dat"), std::ios::binary);
        out.write(fill.data(), (t * 7 + s * 13 + f * 31) % 600);
        ++entries;
      }
    }
    // A few links of each kind: to a file, to a folder (not entered).
    for (int l = 0; l < 5; ++l) {
      fs::create_symlink(top / "sub0" / ("file" + std::to_string(l) + ".dat"),
                         top / ("filelink" + std::to_string(l)));
      fs::create_directory_symlink(top / ("sub" + std::to_string(l + 1)),
                                   top / ("dirlink" + std::to_string(l)));
      entries += 2;
    }
  }
  std::printf("made %ld entries below %s\n", entries, root.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) {
    make_tree(argv[2]);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "size") == 0) {
    std::printf("%llu\n", static_cast<unsigned long long>(dirlane::get_size(argv[2])));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "count") == 0) {
    std::printf("%llu\n", static_cast<unsigned long long>(dirlane::number_of_files(argv[2])));
    return 0;
  }
  std::fprintf(stderr, "usage: walks_bench make|size|count DIR\n");
  return 2;
}
