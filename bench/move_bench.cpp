// Times the engine's move of a game-like tree across two file systems
// against `cp -a`, `sync` and `rm -rf` of the same tree, and a move on one
// volume (a rename) of a small and of the full tree.
//
//   move_bench [--from-base DIR] [--to-base DIR] [--mb N] [--small N] [--runs N]
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/move.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  fs::path from_base = "/dev/shm";
  fs::path to_base = fs::temp_directory_path();
  std::uint64_t megabytes = 1024;
  int small_files = 20000;
  int runs = 5;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void run(const std::vector<std::string>& argv) {
  dirlane::platform::ChildResult r = dirlane::platform::run_captured({argv, ""});
  if (r.exit_status != 0) {
    std::cerr << argv[0] << " failed (" << r.exit_status << "): " << r.err << "\n";
    std::exit(1);
  }
}

std::uint64_t available(const fs::path& p) {
  struct statvfs st;
  if (::statvfs(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

dev_t device_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

void write_random(const fs::path& p, std::uint64_t size, std::mt19937_64& rng) {
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  while (size > 0) {
    for (auto& w : block) w = rng();
    std::uint64_t n = std::min<std::uint64_t>(size, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
  if (!out) {
    std::cerr << "cannot write " << p << "\n";
    std::exit(1);
  }
}

// A few large files and `small` small ones (2 to 14 KiB, 100 per folder,
// two levels deep), `total` bytes in all, a link and an empty folder.
void make_tree(const fs::path& root, std::uint64_t total, int small) {
  std::mt19937_64 rng(42);
  std::uint64_t small_bytes = 0;
  fs::create_directories(root / "bin");
  fs::create_directories(root / "saves" / "empty");
  for (int i = 0; i < small; ++i) {
    fs::path folder =
        root / "assets" / ("pack" + std::to_string(i / 1000)) / ("set" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    std::uint64_t size = 2048 + (rng() % 12288);
    write_random(folder / ("asset" + std::to_string(i) + ".dat"), size, rng);
    small_bytes += size;
  }
  const int large = 4;
  std::uint64_t rest = total > small_bytes ? total - small_bytes : 0;
  for (int i = 0; i < large; ++i)
    write_random(root / "bin" / ("data" + std::to_string(i) + ".pak"), rest / large, rng);
  fs::create_symlink("bin/data0.pak", root / "current.pak");
}

// Moves a fresh copy of `pristine` from `work` to `dest` with `move` and
// returns the time taken; copying and cleaning up are not timed.
template <typename Move>
double timed_move(const fs::path& pristine, const fs::path& work, const fs::path& dest, Move move) {
  run({"cp", "-a", "--", pristine.string(), work.string()});
  run({"sync"});
  Clock::time_point start = Clock::now();
  move();
  double t = seconds_since(start);
  run({"rm", "-rf", "--", dest.string()});
  run({"sync"});
  // Let the disk finish what the removal queued, so it does not land on the next run.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return t;
}

double time_rename(const fs::path& from, const fs::path& to) {
  Clock::time_point start = Clock::now();
  dirlane::move_tree(from.string(), to.string());
  double t = seconds_since(start);
  dirlane::move_tree(to.string(), from.string());
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--from-base")
      o.from_base = argv[i + 1];
    else if (a == "--to-base")
      o.to_base = argv[i + 1];
    else if (a == "--mb")
      o.megabytes = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--small")
      o.small_files = std::atoi(argv[i + 1]);
    else if (a == "--runs")
      o.runs = std::atoi(argv[i + 1]);
    else {
      std::cerr << "unknown option " << a << "\n";
      return 2;
    }
  }
  if (device_of(o.from_base) == device_of(o.to_base)) {
    std::cerr << o.from_base << " and " << o.to_base << " are one file system; choose two\n";
    return 2;
  }

  // The source side holds the pristine tree and a working copy, the other
  // side one moved copy; keep a tenth free on both.
  std::uint64_t bytes = o.megabytes << 20;
  std::uint64_t fits = std::min(available(o.from_base) / 2, available(o.to_base)) / 10 * 9;
  if (bytes > fits) {
    double scale = static_cast<double>(fits) / static_cast<double>(bytes);
    std::cout << "note: " << o.megabytes << " MB does not fit twice in " << o.from_base << " and once in "
              << o.to_base << "; scaled down by " << scale << "\n";
    bytes = fits;
    o.small_files = static_cast<int>(o.small_files * scale);
  }

  const fs::path base = o.from_base / ("dirlane-bench-" + std::to_string(::getpid()));
  const fs::path other = o.to_base / ("dirlane-bench-" + std::to_string(::getpid()));
  fs::create_directories(base);
  fs::create_directories(other);
  const fs::path pristine = base / "Pristine";
  const fs::path work = base / "Game";
  const fs::path dest = other / "Game";

  std::cout << "tree: " << (bytes >> 20) << " MB, " << o.small_files << " small files and 4 large, from "
            << o.from_base << " to " << o.to_base << "\n";
  make_tree(pristine, bytes, o.small_files);

  // Alternate the two so that neither gets a warmer disk; keep the best of each.
  double engine = 1e300, tools = 1e300;
  for (int i = 0; i < o.runs; ++i) {
    double e = timed_move(pristine, work, dest, [&] { dirlane::move_tree(work.string(), dest.string()); });
    double t = timed_move(pristine, work, dest, [&] {
      run({"cp", "-a", "--", work.string(), dest.string()});
      run({"sync"});
      run({"rm", "-rf", "--", work.string()});
    });
    std::printf("run %d: engine move %.3f s; cp -a + sync + rm -rf %.3f s\n", i + 1, e, t);
    engine = std::min(engine, e);
    tools = std::min(tools, t);
  }
  std::printf("across file systems, best of %d: engine move %.3f s; cp -a + sync + rm -rf %.3f s\n", o.runs,
              engine, tools);
  std::printf("ratio engine / tools: %.3f (target: at most 1.0)\n", engine / tools);

  // On one volume the move is a rename: the same time for one file as for the tree.
  const fs::path tiny = base / "Tiny";
  fs::create_directories(tiny);
  std::ofstream(tiny / "one.txt") << "one";
  run({"cp", "-a", "--", pristine.string(), work.string()});
  double rename_tiny = time_rename(tiny, base / "Tiny2");
  double rename_full = time_rename(work, base / "Game2");
  std::printf("one volume (rename): 1-file tree %.1f us, full tree %.1f us\n", rename_tiny * 1e6,
              rename_full * 1e6);

  fs::remove_all(base);
  fs::remove_all(other);
  return 0;
}
