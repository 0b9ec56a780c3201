/*
 * Defines the one shared run_state and the three ways it is set: start-up values, lock-free
 * additions to progress, and the reset after an operation.
 */
#include "engine/run_state.h"

namespace dirlane {

RunState run_state;

void set_initial_run_state() {
  run_state.total = 100;
  run_state.thread_done = false;
  run_state.progress = 0.0;
  run_state.admin_rights = true;
  run_state.pressed_create_link_button_again = false;
}

void add_progress(double step) {
  double seen = run_state.progress.load();
  // On failure compare_exchange_weak reloads `seen`, so the retry adds to the newest value,
  // including a 100 or 0 stored in between.
  while (!run_state.progress.compare_exchange_weak(seen, seen + step)) {
  }
}

void reinitialize_variables() {
  run_state.thread_done = false;
  run_state.progress = 0.0;
  run_state.pressed_create_link_button_again = false;
}

}  // namespace dirlane
