#include "engine/ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/run_state.h"

namespace dirlane {
namespace {

class Ticker : public ::testing::Test {
 protected:
  void SetUp() override { set_initial_run_state(); }
  void TearDown() override { set_tick_sleeper(nullptr); }
};

// Short estimates, with the real 0.1 s sleep of every tick.
TEST_F(Ticker, ShortEstimates) {
  struct Case {
    double seconds;
    double progress;
  };
  for (const Case& c :
       {Case{0, 0}, Case{0.05, 0}, Case{-5, 0}, Case{0.1, 100}, Case{0.25, 80}, Case{1, 100}}) {
    set_initial_run_state();
    mpara_proodou(c.seconds);
    EXPECT_DOUBLE_EQ(run_state.progress, c.progress) << c.seconds;
    EXPECT_FALSE(run_state.thread_done) << c.seconds;
  }
}

// The same and longer estimates with the sleep counted instead of slept.
TEST_F(Ticker, TickCountsAndFinalValues) {
  struct Case {
    double seconds;
    int sleeps;
    double progress;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0.05, 0, 0},
      {-5, 0, 0},
      {0.1, 1, 100},
      {0.25, 2, 80},
      {1, 10, 100},
      {12.34, 123, 99.67585089140997},
      {61.44, 614, 99.93489583333401},
      {60, 600, 100.00000000000065},
  };
  for (const Case& c : cases) {
    set_initial_run_state();
    int sleeps = 0;
    set_tick_sleeper([&](std::chrono::milliseconds tick) {
      EXPECT_EQ(tick, std::chrono::milliseconds(100));
      ++sleeps;
    });
    mpara_proodou(c.seconds);
    EXPECT_EQ(sleeps, c.sleeps) << c.seconds;
    EXPECT_EQ(run_state.progress, c.progress) << c.seconds;
  }
}

TEST_F(Ticker, AFinishedOperationGetsNoTicks) {
  run_state.thread_done = true;
  run_state.progress = 100.0;
  int sleeps = 0;
  set_tick_sleeper([&](std::chrono::milliseconds) { ++sleeps; });
  mpara_proodou(30);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(run_state.progress, 100.0);
}

// The operation ends (thread_done, then 100) while the third tick sleeps:
// that tick still adds its step, the later ones add nothing.
TEST_F(Ticker, OperationEndingDuringASleepGetsOneMoreStep) {
  int sleeps = 0;
  set_tick_sleeper([&](std::chrono::milliseconds) {
    if (++sleeps == 3) {
      run_state.thread_done = true;
      run_state.progress = 100.0;
    }
  });
  mpara_proodou(1);
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(run_state.progress, 110.0);
}

// A failed link command stores 100 but leaves thread_done false: the ticker
// goes on adding through all its remaining ticks.
TEST_F(Ticker, FailedLinkCommandLetsTheTickerClimb) {
  int sleeps = 0;
  set_tick_sleeper([&](std::chrono::milliseconds) {
    if (++sleeps == 201) run_state.progress = 100.0;
  });
  mpara_proodou(60);
  EXPECT_EQ(sleeps, 600);
  EXPECT_NEAR(run_state.progress, 100 + 400 * (100.0 / 600), 1e-9);
}

// Ticks left when a reset puts thread_done back to false add again.
TEST_F(Ticker, TicksResumeAfterAReset) {
  int sleeps = 0;
  set_tick_sleeper([&](std::chrono::milliseconds) {
    if (++sleeps == 2) {
      run_state.thread_done = true;
      run_state.progress = 100.0;
    }
  });
  mpara_proodou(1);
  ASSERT_EQ(sleeps, 2);
  reinitialize_variables();
  mpara_proodou(0.5);
  EXPECT_EQ(sleeps, 7);
  EXPECT_EQ(run_state.progress, 100.0);
}

// Many tickers add as fast as they can while one store lands in the middle:
// the operation's 100, or the reset's 0. Their steps add up to only 40 in
// all (a bar of 10 each), so a store lost under an addition (read before the
// store, written after it) shows: the value would end below 100, or, after
// the reset, at the sum of all steps.
TEST_F(Ticker, StoresAreNeverLostUnderAnAddition) {
  set_tick_sleeper([](std::chrono::milliseconds) {});
  constexpr int kThreads = 4;
  constexpr double kSeconds = 10000;  // 10^5 ticks each
  constexpr double kAllSteps = kThreads * 10.0;
  for (double store : {100.0, 0.0}) {
    for (int round = 0; round < 5; ++round) {
      set_initial_run_state();
      run_state.total = 10;
      std::atomic<bool> go{false};
      std::vector<std::thread> tickers;
      for (int i = 0; i < kThreads; ++i)
        tickers.emplace_back([&] {
          while (!go) std::this_thread::yield();
          mpara_proodou(kSeconds);
        });
      go = true;
      double seen = 0;
      while ((seen = run_state.progress.load()) < kAllSteps / 4) std::this_thread::yield();
      run_state.progress = store;
      for (std::thread& t : tickers) t.join();

      // Only the steps after the store count, and those were fewer than the
      // steps still missing when the value was read.
      const double final_value = run_state.progress;
      EXPECT_GE(final_value, store) << "store " << store << ", round " << round;
      EXPECT_LE(final_value, store + (kAllSteps - seen) + 1e-6) << "store " << store << ", round " << round;
    }
  }
  set_initial_run_state();
}

}  // namespace
}  // namespace dirlane
