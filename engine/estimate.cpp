#include "engine/estimate.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "engine/console_report.h"

namespace dirlane {
namespace {

// The greatest whole number not above the exact quotient x / d (d > 0).
// The rounded quotient may be one off near a whole number; fma gives the
// sign of the exact remainder, which settles it.
double floor_divide(double x, double d) {
  double q = std::floor(x / d);
  if (std::isinf(q)) return q;
  if (std::fma(-q, d, x) < 0)
    q -= 1;
  else if (std::fma(-(q + 1), d, x) >= 0)
    q += 1;
  return q;
}

// A whole-valued double in plain decimal digits, however large.
std::string whole_number_text(double whole) {
  if (whole == 0) return "0";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
  return std::string(buf, res.ptr);
}

std::string truncated(double x) {
  if (!std::isfinite(x)) throw std::domain_error("cannot write " + format_double(x) + " as a whole number");
  return whole_number_text(std::trunc(x));
}

}  // namespace

double round_half_even(double x, int places) {
  if (places < 0 || places > 300) throw std::invalid_argument("round_half_even: places out of range");
  if (!std::isfinite(x)) return x;
  // to_chars with a precision writes the exact binary value correctly
  // rounded, ties to even; reading it back gives the nearest double.
  char buf[700];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
  double rounded = 0;
  std::from_chars(buf, res.ptr, rounded);
  return rounded;
}

double calculate_moving_time(long long a, double s) {
  const long long times = a > 999 ? a / 1000 : 0;
  if (times > 3) {
    const double t = static_cast<double>(times);
    s = s * t;
    if (times < 7)
      s = s / 2.0;
    else if (times < 12)
      s = s / 2.4;
    else if (times < 21)
      s = s / 2.8;
    else if (times < 33)
      s = s / 3.0;
    else
      s = s / (t / (t / 2.0 + 7.0));
  }
  return s;
}

std::string sec_2_time(double x) {
  const double h = floor_divide(x, 3600);
  const double m = floor_divide(x - h * 60 * 60, 60);
  const double s = x - h * 60 * 60 - m * 60;
  if (h > 1) return fill("{}:{}:{} hours", {truncated(h), truncated(m), truncated(s)});
  if (h == 1) return fill("{}:{}:{} hour", {truncated(h), truncated(m), truncated(s)});
  return fill("{}:{} min", {truncated(m), truncated(s)});
}

}  // namespace dirlane
