/*
 * Copies the shared run_state into the window on each loop pass: the progress bar, the result
 * text, the exit button and the reset bar. Several of its checks can be true in one pass, and each
 * writes -result-, so the last one to run decides what is shown. For example, thread_done with
 * admin_rights false ends on the red failure text. The reset press is handled last: it re-enables
 * the inputs, reinitializes the run state and empties the bar, so its green text replaces anything
 * written earlier in the same pass.
 */
#include "window/mirror.h"

#include "engine/run_state.h"

namespace dirlane {
namespace {

constexpr const char* kResetText = "Press This Bar If You Want Create A New Dirlane!";
// One colour pair for the reset bar, used both where it is offered and where it is disabled, so
// the bar looks the same in both states.
const std::pair<std::string, std::string> kResetColors{"blue", "#d6dbe3"};

void offer_reset_bar(platform::Window& window) {
  window.find_element("-ResetBtn-").update(
      {.text = kResetText, .disabled = false, .visible = true, .button_color = kResetColors});
}

void fill_bar(platform::Window& window) {
  // Passing total as both value and maximum draws a full bar, however far progress had got.
  double total = run_state.total.load();
  window.find_element("-PROG-").update_bar(total, total);
}

}  // namespace

void mirror_run_state(platform::Window& window, const platform::Event& event, const platform::Values& values) {
  double total = run_state.total.load();

  double progress = run_state.progress.load();
  // A progress of 0 leaves the bar untouched, so the 0 set by a reset stays until the next run
  // reports.
  if (progress != 0) window.find_element("-PROG-").update_bar(progress, total);

  // The result text depends on the only_dirlane value at the time of this pass, not on the value
  // when the run started.
  if (run_state.thread_done) {
    window.find_element("-result-").update(
        {.text = platform::is_true(values, "only_dirlane") ? "Success, Your Dirlane Created!"
                                                            : "Success, Game Moved & Dirlane Created!",
         .text_color = "green"});
    fill_bar(window);
    window.find_element("exitProgram").update({.disabled = false});
    offer_reset_bar(window);
  }

  if (!run_state.admin_rights) {
    window.find_element("-result-").update(
        {.text = "Dirlane Failed, Check Admin/Write Rights!", .text_color = "red"});
    window.find_element("exitProgram").update({.disabled = false});
    window.find_element("-ResetBtn-").update({.disabled = true, .button_color = kResetColors});
  }

  if (run_state.pressed_create_link_button_again) {
    window.find_element("-result-").update(
        {.text = "Dirlane Button Pressed With Same Settings!", .text_color = "orange"});
    fill_bar(window);
    window.find_element("exitProgram").update({.disabled = false});
    offer_reset_bar(window);
  }

  // Total was read at the top of the pass, before reinitialize_variables runs, so the emptied bar
  // keeps the old maximum.
  if (event.key == "-ResetBtn-") {
    for (const char* key : {"arxiko_folder", "teliko_folder", "first_browse", "second_browse", "create_link",
                            "exitProgram", "only_dirlane"})
      window.find_element(key).update({.disabled = false});
    window.find_element("-result-").update(
        {.text = "You Can Create A New Dirlane Now, Enjoy :) ", .text_color = "green"});
    reinitialize_variables();
    window.find_element("-PROG-").update_bar(0, total);
    window.find_element("-ResetBtn-").update({.disabled = true, .visible = false});
  }
}

}  // namespace dirlane
