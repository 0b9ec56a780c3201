/*
 * Spreads run_state.total over an estimated duration as fixed 0.1 s ticks: tick_count turns
 * seconds into a whole number of ticks, and each tick sleeps through the swappable sleeper before
 * adding one step.
 */
#include "engine/ticker.h"

#include <cstdint>
#include <limits>
#include <thread>

#include "engine/run_state.h"

namespace dirlane {
namespace {

TickSleeper tick_sleeper;

std::int64_t tick_count(double seconds) {
  const double tenths = seconds * 10;
  if (!(tenths >= 1)) return 0;  // also NaN
  // Values past the int64 range are clamped, since casting them would be undefined.
  if (tenths >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  // Truncates. For example, 0.25 s gives 2.5 tenths, so 2 ticks, each adding 100 / 2.5 = 40;
  // progress ends at 80, not 100.
  return static_cast<std::int64_t>(tenths);
}

}  // namespace

void set_tick_sleeper(TickSleeper sleeper) { tick_sleeper = std::move(sleeper); }

void mpara_proodou(double seconds) {
  constexpr std::chrono::milliseconds kTick{100};
  const std::int64_t ticks = tick_count(seconds);
  for (std::int64_t i = 0; i < ticks; ++i) {
    if (run_state.thread_done) continue;
    if (tick_sleeper)
      tick_sleeper(kTick);
    else
      std::this_thread::sleep_for(kTick);
    add_progress(run_state.total / (seconds * 10));
  }
}

}  // namespace dirlane
