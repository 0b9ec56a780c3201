#include "engine/write_speed.h"

#include <chrono>
#include <string_view>

#include "engine/console_report.h"
#include "engine/estimate.h"
#include "platform/filesystem.h"
#include "platform/probe_file.h"

namespace dirlane {
namespace {

// The probe file is made by the first pass that can, and refuses to be
// anything else (a user's file of that name, a link, a folder, another
// file's second name), so a pass never writes anywhere but into a file of
// its own.
void write_pass(const std::string& path, platform::ProbeMark& mark, std::string_view sentence, long writes) {
  platform::ProbeFile out(path, mark);
  for (long i = 0; i < writes; ++i) out.write(sentence);
  out.close();
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<double> disk_real_speed(const std::string& target_folder) {
  return disk_real_speed(target_folder, steady_seconds);
}

std::optional<double> disk_real_speed(const std::string& target_folder, const SecondsClock& clock) {
  const std::string filename = platform::probe_file_path(target_folder, "DirlaneTestFile.txt");
  const int filesize = 2;
  const int maxtime = 1;
  const std::string_view mystring = "The quick brown cat jumps over the lazy dog";
  const long writeloops = static_cast<long>(1000000.0 * filesize / static_cast<double>(mystring.size()));

  const double start = clock();
  // A failed pass measured nothing: it uses up time like any pass, but only
  // the passes that wrote count towards the speed.
  int good_passes = 0;
  platform::ProbeMark mark;
  double diff = 0;
  for (;;) {
    try {
      write_pass(filename, mark, mystring, writeloops);
      ++good_passes;
    } catch (const std::exception& e) {
      print_line({e});
    }
    diff = clock() - start;
    if (diff > maxtime) break;
  }

  try {
    platform::remove_probe_file(filename, mark);
  } catch (const std::exception& e) {
    print_line({e});
    return std::nullopt;
  }
  if (good_passes == 0) return std::nullopt;
  const double speed = round_half_even(good_passes * filesize / diff, 2);
  return speed * 2.5;
}

}  // namespace dirlane
