#pragma once

#include "engine/console_report.h"
#include "engine/run_state.h"
#include "platform/program_paths.h"
#include "platform/window.h"
#include "window/main_window.h"

namespace dirlane::testing {

// What start-up gives a window test: Tk loaded, the theme, a fresh run
// state, palette and banners, no stored paths.
inline void start_like_the_program() {
  platform::window_layer_load(platform::executable_path().string());
  platform::set_theme("SystemDefault");
  set_initial_run_state();
  set_console_palette();
  set_banner_set();
  arxiko_folder_url.clear();
  teliko_folder_url.clear();
}

}  // namespace dirlane::testing
