// Times the two folder walks on a tree; bench/walks.sh compares them with
// du and find on the same tree.
//
//   walks_bench make DIR    makes a tree of about 100,000 entries in DIR
//   walks_bench time DIR N  runs each walk N times, prints the best time
#include <chrono>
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
      fs::create_symlink(top / "sub0" / ("file" + std::to_string(l) + ".dat"), top / ("filelink" + std::to_string(l)));
      fs::create_directory_symlink(top / ("sub" + std::to_string(l + 1)), top / ("dirlink" + std::to_string(l)));
      entries += 2;
    }
  }
  std::printf("made %ld entries below %s\n", entries, root.c_str());
}

template <typename Walk>
double best_seconds(int runs, Walk walk, unsigned long long* result) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    *result = walk();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) {
    make_tree(argv[2]);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "time") == 0) {
    const std::string root = argv[2];
    const int runs = std::atoi(argv[3]);
    unsigned long long size = 0, files = 0;
    const double size_s = best_seconds(runs, [&] { return dirlane::get_size(root); }, &size);
    const double files_s = best_seconds(runs, [&] { return dirlane::number_of_files(root); }, &files);
    std::printf("get_size %.6f %llu\n", size_s, size);
    std::printf("number_of_files %.6f %llu\n", files_s, files);
    return 0;
  }
  std::fprintf(stderr, "usage: walks_bench make DIR | walks_bench time DIR RUNS\n");
  return 2;
}
