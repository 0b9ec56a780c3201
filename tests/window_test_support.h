#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/console_report.h"
#include "engine/run_state.h"
#include "engine/transfer.h"
#include "platform/program_paths.h"
#include "platform/window.h"
#include "window/create_handler.h"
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

// A test that presses Create in the main window (move mode, nothing ticked)
// as started by the program, with no error pause and no pauses in a move;
// the pauses are put back and the window closed afterwards.
class WindowPressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_like_the_program();
    set_error_pause(std::chrono::milliseconds(0));
    set_move_pause_sleeper([](std::chrono::milliseconds) {});
    window_ = build_main_window(false, false, false);
  }

  void TearDown() override {
    set_error_pause(std::chrono::milliseconds(20000));
    set_move_pause_sleeper(nullptr);
    if (window_) window_->close();
  }

  std::unique_ptr<platform::Window> window_;
};

}  // namespace dirlane::testing
