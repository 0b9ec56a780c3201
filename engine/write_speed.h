#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dirlane {

// Seconds on a monotonic clock.
using SecondsClock = std::function<double()>;

// Measures how fast `target_folder` takes writes: rewrites the test file
// "DirlaneTestFile.txt" there, 1,999,973 bytes per pass through buffered
// writes, pass after pass until more than a second has passed, then deletes
// it. Returns 2.5 times the rate of the passes that succeeded over the whole
// time, in MB/s (2 MB a pass, rounded to 2 places before the factor). Blocks
// the calling thread for just over a second.
//
// A pass that fails prints its error alone on one plain console line and the
// passes go on. The test file is made only where no entry has its name
// (an exclusive create), and only the file this probe made is written and
// deleted: anything that had the name before (a user's own file, a link, a
// folder, a hard-linked file) fails every pass and is left as it is. No value when no pass succeeded or when
// the deletion at the end fails (its error printed the same way; a file that never came into being cannot be
// deleted either).
std::optional<double> disk_real_speed(const std::string& target_folder);

// The same with another clock (tests); `clock` is read once before the first
// pass and once after each pass.
std::optional<double> disk_real_speed(const std::string& target_folder, const SecondsClock& clock);

}  // namespace dirlane
