#pragma once

#include <string>

namespace dirlane {

// `x` rounded to `places` decimal places (0 to 300): the multiple of
// 10^-places nearest to the exact value the double holds, an exact tie going
// to the even last digit (0.125 -> 0.12, 2.675 -> 2.67, as 2.675 is stored
// slightly below). Infinities and NaN come back unchanged.
double round_half_even(double x, int places);

// The base estimate `s` (seconds) raised for a folder of `a` files: unchanged
// below 4000 files, else multiplied by the thousands and divided by the
// divisor of the ladder for that many thousands. Checks nothing.
double calculate_moving_time(long long a, double s);

// Display text of a duration of `x` seconds: "M:S min" below an hour,
// "1:M:S hour" in the second hour, "H:M:S hours" from two hours on; each
// figure truncated and written in plain decimal digits. A negative `x` gives
// the minutes form of `x` plus the whole hours that bring it into the first
// hour. Throws std::domain_error when `x` is infinite or not a number.
std::string sec_2_time(double x);

}  // namespace dirlane
