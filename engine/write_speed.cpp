#include "engine/write_speed.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "engine/console_report.h"
#include "engine/estimate.h"
#include "platform/filesystem.h"

namespace dirlane {
namespace {

// errno as the failing stream call left it.
[[noreturn]] void throw_stream_error(const char* what, const std::string& path) {
  const int error = errno;
  std::error_code code = error != 0 ? std::error_code(error, std::generic_category())
                                    : std::make_error_code(std::errc::io_error);
  throw std::filesystem::filesystem_error(what, std::filesystem::path(path), code);
}

void write_pass(const std::string& path, std::string_view sentence, long writes) {
  // The stream would cut the path at the NUL and write somewhere else.
  if (path.find('\0') != std::string::npos)
    throw std::filesystem::filesystem_error("cannot open the test file", std::filesystem::path(path),
                                            std::make_error_code(std::errc::invalid_argument));
  errno = 0;
  std::ofstream out(path);
  if (!out) throw_stream_error("cannot open the test file", path);
  for (long i = 0; i < writes; ++i) out.write(sentence.data(), static_cast<std::streamsize>(sentence.size()));
  if (!out) throw_stream_error("cannot write the test file", path);
  out.close();
  if (!out) throw_stream_error("cannot write the test file", path);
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
  int loopcounter = 0;
  double diff = 0;
  for (;;) {
    try {
      write_pass(filename, mystring, writeloops);
    } catch (const std::exception& e) {
      // A pass that failed measured nothing: counting it would give a speed
      // for a folder that takes no writes.
      print_line({e});
      try {
        platform::remove_file(filename);
      } catch (const std::filesystem::filesystem_error& removal) {
        if (!platform::is_not_found_error(removal.code())) print_line({removal});
      }
      return std::nullopt;
    }
    ++loopcounter;
    diff = clock() - start;
    if (diff > maxtime) break;
  }

  try {
    platform::remove_file(filename);
  } catch (const std::exception& e) {
    print_line({e});
    return std::nullopt;
  }
  const double speed = round_half_even(loopcounter * filesize / diff, 2);
  return speed * 2.5;
}

}  // namespace dirlane
