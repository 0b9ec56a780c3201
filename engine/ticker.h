#pragma once

#include <chrono>
#include <functional>

namespace dirlane {

// The progress ticker: spreads run_state.total over `seconds`, adding one
// step to run_state.progress every 0.1 s for seconds × 10 ticks (truncated;
// none when that is below 1), skipping the ticks that find thread_done true.
// Never stops early, prints nothing, throws nothing. Runs on its own thread.
void mpara_proodou(double seconds);

// Replaces the 0.1 s sleep of a tick (tests only); an empty sleeper restores
// the real one. Set it only while no ticker runs.
using TickSleeper = std::function<void(std::chrono::milliseconds)>;
void set_tick_sleeper(TickSleeper sleeper);

}  // namespace dirlane
