#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dirlane {

// Seconds on a monotonic clock.
using SecondsClock = std::function<double()>;

// Measures how fast `target_folder` takes writes: rewrites the test file
// "DirlaneTestFile.txt" there, 1,999,973 bytes per pass through ordinary
// buffered writes, until more than a second has passed, deletes it, and
// returns 2.5 times the pass rate in MB/s (2 MB a pass, rounded to 2 places
// before the factor). Blocks the calling thread for just over a second.
//
// On failure returns no value after printing the error alone on one plain
// console line: the first pass that fails ends the passes (the test file is
// still deleted when it exists, a failure of that printed too), and a
// failed deletion after good passes ends the probe as well.
std::optional<double> disk_real_speed(const std::string& target_folder);

// The same with another clock (tests); `clock` is read once before the first
// pass and once after each pass that succeeded.
std::optional<double> disk_real_speed(const std::string& target_folder, const SecondsClock& clock);

}  // namespace dirlane
