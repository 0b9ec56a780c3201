/*
 * Checks the estimate helpers against worked values. round_half_even is checked by the exact
 * stored binary value, and calculate_moving_time at every edge of its ladder and for the factor
 * per thousand files. sec_2_time is checked in its three forms, for negative and huge durations
 * written in plain digits, and for throwing on values that are not finite.
 */
#include "engine/estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace dirlane {
namespace {

TEST(RoundHalfEven, ByTheExactStoredValue) {
  struct Case {
    double x;
    int places;
    double want;
  };
  // 0.125 is an exact tie and goes to the even digit, giving 0.12, while 0.375 gives 0.38. 2.675
  // and 1.0005 are stored slightly low, so they round down. 5e-324, the smallest double, rounds to
  // 0.
  for (const Case& c :
       {Case{0.125, 2, 0.12}, Case{0.375, 2, 0.38}, Case{2.675, 2, 2.67}, Case{19.047619, 2, 19.05},
        Case{50 / 1.0312, 2, 48.49}, Case{2 / 3.5, 2, 0.57}, Case{0.5, 0, 0.0}, Case{1.5, 0, 2.0},
        Case{2.5, 0, 2.0}, Case{-0.125, 2, -0.12}, Case{-2.675, 2, -2.67}, Case{1.0005, 3, 1.0},
        Case{0.00004, 4, 0.0}, Case{0.00005, 4, 0.0001}, Case{1.23456789, 4, 1.2346}, Case{0.0, 2, 0.0},
        Case{123456789.125, 2, 123456789.12}, Case{1e300, 2, 1e300}, Case{5e-324, 2, 0.0}})
    EXPECT_EQ(round_half_even(c.x, c.places), c.want) << c.x << " to " << c.places;
}

TEST(RoundHalfEven, NonFiniteValuesPassThrough) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(round_half_even(inf, 2), inf);
  EXPECT_EQ(round_half_even(-inf, 2), -inf);
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 2)));
  EXPECT_THROW(round_half_even(1.0, -1), std::invalid_argument);
}

TEST(CalculateMovingTime, LadderEdges) {
  struct Case {
    long long files;
    double want;
  };
  // Below 4000 files the thousands are at most 3, so the base 10 comes back unchanged; negative
  // counts give 0 thousands as well. At 7000 files the result is 10 * 7 / 2.4 = 29.1667.
  for (const Case& c : {Case{0, 10.0}, Case{-5, 10.0}, Case{-100000, 10.0}, Case{999, 10.0}, Case{1000, 10.0},
                        Case{3999, 10.0}, Case{4000, 20.0}, Case{6999, 30.0}, Case{7000, 29.1667},
                        Case{11999, 45.8333}, Case{12000, 42.8571}, Case{20999, 71.4286}, Case{21000, 70.0},
                        Case{32999, 106.6667}, Case{33000, 235.0}})
    EXPECT_NEAR(calculate_moving_time(c.files, 10.0), c.want, 0.00005) << c.files;
}

TEST(CalculateMovingTime, FactorTable) {
  struct Case {
    long long times;
    double factor;
  };
  // The factor is thousands / divisor, for example 12 / 2.8 = 4.2857. From 33 on the divisor is t
  // / (t/2 + 7), so the factor is t/2 + 7: 33 gives 23.5 and 1000 gives 507. This makes the factor
  // jump from 10.6667 at 32 to 23.5 at 33.
  const Case cases[] = {
      {0, 1},       {1, 1},       {2, 1},       {3, 1},        {4, 2.0},      {5, 2.5},     {6, 3.0},
      {7, 2.9167},  {8, 3.3333},  {9, 3.75},    {10, 4.1667},  {11, 4.5833},  {12, 4.2857}, {13, 4.6429},
      {14, 5.0},    {15, 5.3571}, {16, 5.7143}, {17, 6.0714},  {18, 6.4286},  {19, 6.7857}, {20, 7.1429},
      {21, 7.0},    {22, 7.3333}, {23, 7.6667}, {24, 8.0},     {25, 8.3333},  {26, 8.6667}, {27, 9.0},
      {28, 9.3333}, {29, 9.6667}, {30, 10.0},   {31, 10.3333}, {32, 10.6667}, {33, 23.5},   {34, 24.0},
      {35, 24.5},   {36, 25.0},   {37, 25.5},   {38, 26.0},    {39, 26.5},    {40, 27.0},   {45, 29.5},
      {50, 32.0},   {60, 37.0},   {100, 57.0},  {200, 107.0},  {1000, 507.0},
  };
  for (const Case& c : cases) {
    // Adding 999 files keeps the same integer thousands, so both ends of each thousand must give
    // the same factor.
    for (long long extra : {0LL, 999LL}) {
      const long long files = c.times * 1000 + extra;
      EXPECT_NEAR(calculate_moving_time(files, 1.0), c.factor, 0.00005) << files;
      EXPECT_NEAR(calculate_moving_time(files, 8.0) / 8.0, c.factor, 0.00005) << files;
    }
  }
}

TEST(CalculateMovingTime, MultipliesFirstThenDividesInReals) {
  // 39000 files gives 39 / (39 / 26.5); the division by the computed divisor rounds to
  // 26.500000000000004, not 26.5.
  EXPECT_EQ(calculate_moving_time(39000, 1.0), 26.500000000000004);
  EXPECT_EQ(calculate_moving_time(7000, 1.0), 7.0 / 2.4);
  EXPECT_EQ(calculate_moving_time(5000, 3.3), 3.3 * 5 / 2.0);
  // A zero base stays zero at every size. A negative base passes through unchecked: 4000 files
  // with -10 gives -10 * 4 / 2 = -20.
  for (long long files : {0LL, 4000LL, 50000LL, 1000000LL}) EXPECT_EQ(calculate_moving_time(files, 0.0), 0.0);
  EXPECT_EQ(calculate_moving_time(4000, -10.0), -20.0);
}

TEST(Sec2Time, Examples) {
  struct Case {
    double x;
    const char* text;
  };
  // For -5, the whole hours are floor(-5 / 3600) = -1, the minutes floor(3595 / 60) = 59 and the
  // seconds 3595 - 3540 = 55. Hours of 0 or less pick the minutes form, giving "59:55 min". -3601
  // gives hours -2 and "59:59 min".
  for (const Case& c :
       {Case{0, "0:0 min"},           Case{0.5, "0:0 min"},          Case{59.99, "0:59 min"},
        Case{60, "1:0 min"},          Case{119.5, "1:59 min"},       Case{3599, "59:59 min"},
        Case{3599.99, "59:59 min"},   Case{3600, "1:0:0 hour"},      Case{3661.5, "1:1:1 hour"},
        Case{7199.9, "1:59:59 hour"}, Case{7199.99, "1:59:59 hour"}, Case{7200, "2:0:0 hours"},
        Case{7325.7, "2:2:5 hours"},  Case{90000, "25:0:0 hours"},   Case{360000, "100:0:0 hours"},
        Case{-5, "59:55 min"},        Case{-0.5, "59:59 min"},       Case{-3601, "59:59 min"},
        Case{-3600, "0:0 min"},       Case{-0.0, "0:0 min"},         Case{1e-300, "0:0 min"}})
    EXPECT_EQ(sec_2_time(c.x), c.text) << c.x;
}

TEST(Sec2Time, LargeDurationsInPlainDigits) {
  // 3600e20 seconds is 1e20 whole hours, written in full digits with no exponent.
  EXPECT_EQ(sec_2_time(3600.0 * 1e20), "100000000000000000000:0:0 hours");
  const std::string huge = sec_2_time(1e300);
  EXPECT_EQ(huge.find('e'), std::string::npos) << huge;
  EXPECT_EQ(huge.find('+'), std::string::npos) << huge;
  EXPECT_EQ(huge.find('.'), std::string::npos) << huge;
  // 1e300 seconds is about 2.78e296 hours, a 297-digit figure, so the text is well over 290 chars.
  EXPECT_GT(huge.size(), 290u) << huge;
}

TEST(Sec2Time, NonFiniteDurationsFail) {
  EXPECT_THROW(sec_2_time(std::numeric_limits<double>::infinity()), std::domain_error);
  EXPECT_THROW(sec_2_time(-std::numeric_limits<double>::infinity()), std::domain_error);
  EXPECT_THROW(sec_2_time(std::nan("")), std::domain_error);
}

}  // namespace
}  // namespace dirlane
