// Times the engine's move across two file systems against the tools a user
// would reach for, every contestant as a process of its own, on one
// generated tree per run:
//
//   move_bench compare --tree game|small|sparse --from-base DIR --to-base DIR
//                      [--cache warm|cold] [--rounds N] [--large-mb N]
//   move_bench rename --base DIR      a move on one volume (a rename)
//   move_bench engine FROM TO [N]     the engine's move alone (N workers); prints its peak memory
//
// Contestants: the engine; cp -a + sync + rm -rf; the same with cp -a run as
// 4 processes over the top-level entries; mv + sync. Their sync is `sync -f`
// on the destination, the one file system the engine flushes. Each round makes a fresh
// working copy of a pristine tree (untimed; with a cold cache the page cache
// is dropped after it), runs every contestant once in an order that turns
// with the round, and removes what it moved (untimed). Prints median, min and
// max per contestant and the engine's ratio to each.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/move.h"
#include "engine/worker_pool.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Argv = std::vector<std::string>;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::cerr << "move_bench: " << what << "\n";
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- child processes -------------------------------------------------------

struct Finished {
  double cpu_seconds = 0;  // user + system
  std::string out;         // standard output, when asked for
};

pid_t start(const Argv& argv, int out_fd) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) die("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    if (out_fd >= 0) ::dup2(out_fd, 1);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  return pid;
}

double wait_ok(pid_t pid, const Argv& argv) {
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) < 0) die("wait4: " + std::string(std::strerror(errno)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(argv[0] + " failed (status " + std::to_string(status) + ")");
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

// Runs the commands of one step side by side and waits for all of them.
Finished run_step(const std::vector<Argv>& step, bool capture = false) {
  int fds[2] = {-1, -1};
  if (capture && ::pipe(fds) != 0) die("pipe");
  std::vector<pid_t> pids;
  for (const Argv& argv : step) pids.push_back(start(argv, fds[1]));
  Finished f;
  if (capture) {
    ::close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) f.out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
  }
  for (size_t i = 0; i < pids.size(); ++i) f.cpu_seconds += wait_ok(pids[i], step[i]);
  return f;
}

void run(const Argv& argv) { run_step({argv}); }

// --- file systems ----------------------------------------------------------

std::uint64_t available(const fs::path& p) {
  struct statvfs st;
  if (::statvfs(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

dev_t device_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Bytes the tree occupies on its device (allocated blocks, not lengths).
std::uint64_t occupied(const fs::path& root) {
  std::uint64_t total = 0;
  struct stat st;
  if (::lstat(root.c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  return total;
}

bool drop_caches() {
  ::sync();
  std::ofstream f("/proc/sys/vm/drop_caches");
  f << "3\n";
  f.flush();
  return static_cast<bool>(f);
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// --- trees -----------------------------------------------------------------

void write_random(const fs::path& p, std::uint64_t size, std::mt19937_64& rng) {
  std::ofstream out(p, std::ios::binary);
  static std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  while (size > 0) {
    std::uint64_t n = std::min<std::uint64_t>(size, block.size() * sizeof(std::uint64_t));
    for (size_t i = 0; i < (n + 7) / 8; ++i) block[i] = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
  if (!out) die("cannot write " + p.string());
}

struct TreeInfo {
  std::string description;
  std::uint64_t bytes = 0;
};

// Small files spread over `tops` top-level folders, 100 per folder, sizes
// drawn from [min_size, max_size].
std::uint64_t make_small_files(const fs::path& root, int count, int tops, std::uint64_t min_size,
                               std::uint64_t max_size, std::mt19937_64& rng) {
  std::uint64_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    const int folder = i / 100;
    const fs::path dir = root / ("data" + std::to_string(folder % tops)) / ("set" + std::to_string(folder));
    if (i % 100 == 0) fs::create_directories(dir);
    std::uint64_t size = min_size + rng() % (max_size - min_size + 1);
    write_random(dir / ("asset" + std::to_string(i) + ".dat"), size, rng);
    bytes += size;
  }
  return bytes;
}

// Four large files in two top-level folders, `small` files of 1-64 KiB in
// eight, a link to a file, a link to a folder, a dangling link, an empty folder.
TreeInfo make_game_tree(const fs::path& root, std::uint64_t large_bytes, int small) {
  std::mt19937_64 rng(42);
  TreeInfo info;
  fs::create_directories(root / "bin");
  fs::create_directories(root / "movies");
  fs::create_directories(root / "saves" / "empty");
  info.bytes = make_small_files(root, small, 8, 1024, 65536, rng);
  for (int i = 0; i < 4; ++i) {
    write_random(root / (i < 2 ? "bin" : "movies") / ("data" + std::to_string(i) + ".pak"), large_bytes / 4,
                 rng);
    info.bytes += large_bytes / 4;
  }
  fs::create_symlink("bin/data0.pak", root / "current.pak");
  fs::create_directory_symlink("set0", root / "data0" / "latest");
  fs::create_symlink("missing.cfg", root / "saves" / "last.cfg");
  info.description = std::to_string(info.bytes >> 20) + " MB: 4 large files, " + std::to_string(small) +
                     " of 1-64 KiB, 3 links, 1 empty folder";
  return info;
}

TreeInfo make_small_tree(const fs::path& root, int count) {
  std::mt19937_64 rng(7);
  TreeInfo info;
  fs::create_directories(root);
  info.bytes = make_small_files(root, count, 10, 512, 8192, rng);
  info.description = std::to_string(info.bytes >> 20) + " MB: " + std::to_string(count) +
                     " files of 0.5-8 KiB in " + std::to_string((count + 99) / 100) + " folders";
  return info;
}

// One 5 GiB file holding 2 MiB and 8 KiB of data, the rest holes.
TreeInfo make_sparse_tree(const fs::path& root) {
  std::mt19937_64 rng(5);
  fs::create_directories(root);
  const fs::path file = root / "disk.img";
  const std::uint64_t length = std::uint64_t{5} << 30;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("cannot create " + file.string());
  std::vector<char> data(std::size_t{1} << 20);
  for (char& c : data) c = static_cast<char>(rng());
  auto put = [&](std::uint64_t offset, std::size_t n) {
    if (::pwrite(fd, data.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) die("pwrite");
  };
  put(0, 4096);
  put(std::uint64_t{1} << 30, data.size());
  put(std::uint64_t{3} << 30, data.size());
  put(length - 4096, 4096);
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::close(fd) != 0) die("ftruncate");
  return {"one 5 GiB file with 2 MiB + 8 KiB of data, the rest holes", length};
}

// --- contestants -----------------------------------------------------------

// The steps of one move of `work` to `dest`, each a set of commands run side by side.
using Steps = std::function<std::vector<std::vector<Argv>>(const fs::path& work, const fs::path& dest)>;

struct Contestant {
  Contestant(std::string n, Steps s) : name(std::move(n)), steps(std::move(s)) {}
  std::string name;
  Steps steps;
  std::vector<double> seconds, cpu;
  std::uint64_t peak_kb = 0, occupied = 0;
};

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

std::vector<Contestant> contestants(bool single_file) {
  std::vector<Contestant> list;
  const std::string self = self_exe();
  list.emplace_back("engine", [self](const fs::path& w, const fs::path& d) {
    return std::vector<std::vector<Argv>>{{{self, "engine", w.string(), d.string()}}};
  });
  list.emplace_back("cp -a + sync + rm -rf", [](const fs::path& w, const fs::path& d) {
    return std::vector<std::vector<Argv>>{{{"cp", "-a", "--", w.string(), d.string()}},
                                          {{"sync", "-f", "--", d.string()}},
                                          {{"rm", "-rf", "--", w.string()}}};
  });
  if (!single_file) {
    list.emplace_back("4 x cp -a + sync + rm -rf", [](const fs::path& w, const fs::path& d) {
      std::vector<Argv> groups(4, Argv{"cp", "-a", "--"});
      std::vector<fs::path> tops;
      for (const fs::directory_entry& e : fs::directory_iterator(w)) tops.push_back(e.path());
      std::sort(tops.begin(), tops.end());
      for (size_t i = 0; i < tops.size(); ++i) groups[i % 4].push_back(tops[i].string());
      std::vector<Argv> copies;
      for (Argv& g : groups)
        if (g.size() > 3) {
          g.push_back(d.string() + "/");
          copies.push_back(g);
        }
      return std::vector<std::vector<Argv>>{{{"mkdir", "--", d.string()}},
                                            copies,
                                            {{"sync", "-f", "--", d.string()}},
                                            {{"rm", "-rf", "--", w.string()}}};
    });
  }
  list.emplace_back("mv + sync", [](const fs::path& w, const fs::path& d) {
    return std::vector<std::vector<Argv>>{{{"mv", "--", w.string(), d.string()}},
                                          {{"sync", "-f", "--", d.string()}}};
  });
  return list;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Options {
  std::string tree = "game";
  fs::path from_base = "/dev/shm";
  fs::path to_base = fs::temp_directory_path();
  std::string cache = "warm";
  int rounds = 5;
  std::uint64_t large_mb = 256;
  int small_files = 20000;
};

int compare(const Options& o) {
  if (device_of(o.from_base) == device_of(o.to_base))
    die(o.from_base.string() + " and " + o.to_base.string() + " are one file system");
  const bool cold = o.cache == "cold";
  if (cold && !drop_caches()) {
    std::cout << "cold cache skipped: cannot write /proc/sys/vm/drop_caches\n";
    return 0;
  }
  const fs::path base = o.from_base / ("dirlane-bench-" + std::to_string(::getpid()));
  const fs::path other = o.to_base / ("dirlane-bench-" + std::to_string(::getpid()));
  fs::create_directories(base);
  fs::create_directories(other);
  const fs::path pristine = base / "Pristine";
  const fs::path work = base / "Game";
  const fs::path dest = other / "Game";

  TreeInfo info;
  if (o.tree == "game")
    info = make_game_tree(pristine, o.large_mb << 20, o.small_files);
  else if (o.tree == "small")
    info = make_small_tree(pristine, 100000);
  else if (o.tree == "sparse")
    info = make_sparse_tree(pristine);
  else
    die("unknown tree " + o.tree);
  // Pristine and working copy on the source side, one moved copy on the other.
  // (A copy that does not keep holes needs the whole length at the destination.)
  const std::uint64_t need = info.bytes * 11 / 10;
  if (available(o.from_base) < (o.tree == "sparse" ? 0 : need) || available(o.to_base) < need)
    die("not enough room for a working copy beside the pristine tree and a moved copy");

  std::printf("%s tree (%s)\n  %s -> %s, %s cache, %d rounds, load average %s\n", o.tree.c_str(),
              info.description.c_str(), o.from_base.c_str(), o.to_base.c_str(), o.cache.c_str(), o.rounds,
              load_average().c_str());
  std::fflush(stdout);

  std::vector<Contestant> list = contestants(o.tree == "sparse");
  for (int round = 0; round < o.rounds; ++round) {
    for (size_t k = 0; k < list.size(); ++k) {
      Contestant& c = list[(k + static_cast<size_t>(round)) % list.size()];
      run({"cp", "-a", "--", pristine.string(), work.string()});
      if (cold)
        drop_caches();
      else
        ::sync();
      std::vector<std::vector<Argv>> steps = c.steps(work, dest);
      double cpu = 0;
      Clock::time_point t0 = Clock::now();
      for (size_t s = 0; s < steps.size(); ++s) {
        const bool engine = c.name == "engine";
        Finished f = run_step(steps[s], engine);
        cpu += f.cpu_seconds;
        if (engine) c.peak_kb = std::max<std::uint64_t>(c.peak_kb, std::strtoull(f.out.c_str(), nullptr, 10));
      }
      c.seconds.push_back(seconds_since(t0));
      c.cpu.push_back(cpu);
      if (fs::exists(work)) die(c.name + " left the source at " + work.string());
      c.occupied = occupied(dest);
      run({"rm", "-rf", "--", dest.string()});
      ::sync();
      // Let the disk finish what the removal queued, so it does not land on the next contestant.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

  const double engine = median(list[0].seconds);
  std::printf("  %-26s %8s %8s %8s %9s %8s", "contestant", "median s", "min s", "max s", "CPU s", "engine/x");
  if (o.tree == "sparse") std::printf(" %14s", "occupied B");
  std::printf("\n");
  for (const Contestant& c : list) {
    const double m = median(c.seconds);
    std::printf("  %-26s %8.3f %8.3f %8.3f %9.3f %8.3f", c.name.c_str(), m,
                *std::min_element(c.seconds.begin(), c.seconds.end()),
                *std::max_element(c.seconds.begin(), c.seconds.end()), median(c.cpu), engine / m);
    if (o.tree == "sparse") std::printf(" %14llu", static_cast<unsigned long long>(c.occupied));
    std::printf("\n");
  }
  std::printf("  engine peak memory (VmHWM, largest of %d rounds): %.1f MB\n", o.rounds,
              list[0].peak_kb / 1024.0);
  std::printf("  load average after: %s\n", load_average().c_str());

  fs::remove_all(base);
  fs::remove_all(other);
  return 0;
}

// On one volume the move is a rename: the same time for one file as for a tree.
int rename_only(const fs::path& base_dir) {
  const fs::path base = base_dir / ("dirlane-bench-" + std::to_string(::getpid()));
  make_small_tree(base / "Tree", 20000);
  fs::create_directories(base / "Tiny");
  std::ofstream(base / "Tiny" / "one.txt") << "one";
  auto time_rename = [](const fs::path& from, const fs::path& to) {
    Clock::time_point t0 = Clock::now();
    dirlane::move_tree(from.string(), to.string());
    double t = seconds_since(t0);
    dirlane::move_tree(to.string(), from.string());
    return t;
  };
  double tiny = time_rename(base / "Tiny", base / "Tiny2");
  double tree = time_rename(base / "Tree", base / "Tree2");
  std::printf("one volume (%s, rename): 1-file tree %.1f us, 20,000-file tree %.1f us\n", base_dir.c_str(),
              tiny * 1e6, tree * 1e6);
  fs::remove_all(base);
  return 0;
}

std::uint64_t own_peak_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "engine" && (argc == 4 || argc == 5)) {
    // A fifth argument chooses the number of workers, for comparing.
    if (argc == 5) dirlane::set_move_workers(static_cast<unsigned>(std::atoi(argv[4])));
    try {
      dirlane::move_tree(argv[2], argv[3]);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(own_peak_kb()));
    return 0;
  }
  Options o;
  fs::path rename_base;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--tree")
      o.tree = v;
    else if (a == "--from-base")
      o.from_base = v;
    else if (a == "--to-base")
      o.to_base = v;
    else if (a == "--cache")
      o.cache = v;
    else if (a == "--rounds")
      o.rounds = std::max(1, std::atoi(v.c_str()));
    else if (a == "--large-mb")
      o.large_mb = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--small")
      o.small_files = std::atoi(v.c_str());
    else if (a == "--base")
      rename_base = v;
    else
      die("unknown option " + a);
  }
  if (mode == "compare") return compare(o);
  if (mode == "rename" && !rename_base.empty()) return rename_only(rename_base);
  std::cerr << "usage: move_bench compare --tree game|small|sparse --from-base DIR --to-base DIR [--cache "
               "warm|cold]\n"
               "                          [--rounds N] [--large-mb N] [--small N]\n"
               "       move_bench rename --base DIR\n"
               "       move_bench engine FROM TO\n";
  return 2;
}
