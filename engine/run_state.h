#pragma once

#include <atomic>

namespace dirlane {

// The state the window loop shares with the operation thread and the
// progress ticker. No lock: each field is read and written whole, and the
// ticker's additions to `progress` are single read-modify-writes so a store
// of 100 (operation end) or 0 (reset) is never lost under one.
struct RunState {
  std::atomic<int> total{100};
  std::atomic<bool> thread_done{false};
  std::atomic<double> progress{0.0};
  std::atomic<bool> admin_rights{true};
  std::atomic<bool> pressed_create_link_button_again{false};
};

extern RunState run_state;

// Start-up values, stored in the order total, thread_done, progress,
// admin_rights, pressed_create_link_button_again.
void set_initial_run_state();

// Adds `step` to progress as one indivisible update.
void add_progress(double step);

// Back to "at rest" after an operation: thread_done false, progress 0,
// pressed_create_link_button_again false. admin_rights and total stay.
void reinitialize_variables();

}  // namespace dirlane
