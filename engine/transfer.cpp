/*
 * Runs the move-then-link operation: move_tree moves the folder, a one-second pause follows, then
 * run_link_step makes the link, and every outcome reaches only the console and run_state. Two
 * nested try blocks split the stages. An error up to and including the move lands in the outer
 * handler, which raises the repeat-press flag. An error after the move, in the link stage, lands
 * in the inner one, which clears admin_rights and still runs the closing steps. The pause sleeper
 * is swapped and read under one mutex.
 */
#include "engine/transfer.h"

#include <exception>
#include <mutex>
#include <thread>

#include "engine/console_report.h"
#include "engine/link.h"
#include "engine/move.h"
#include "engine/run_state.h"

namespace dirlane {
namespace {

std::mutex sleeper_mutex;
PauseSleeper pause_sleeper;

void pause_before_link() {
  constexpr std::chrono::milliseconds kPause{1000};
  PauseSleeper sleeper;
  {
    std::lock_guard<std::mutex> lock(sleeper_mutex);
    // The sleeper is copied under the lock and called outside it, so set_move_pause_sleeper never
    // waits for a pause in progress.
    sleeper = pause_sleeper;
  }
  if (sleeper)
    sleeper(kPause);
  else
    std::this_thread::sleep_for(kPause);
}

void closing_steps() {
  social_message();
  // thread_done is stored before the 100, so ticks that check it afterwards add nothing; a tick
  // already asleep still adds its one step.
  run_state.thread_done = true;
  run_state.progress = 100.0;
}

}  // namespace

void set_move_pause_sleeper(PauseSleeper sleeper) {
  std::lock_guard<std::mutex> lock(sleeper_mutex);
  pause_sleeper = std::move(sleeper);
}

void metafora_fakelou(const std::string& x, const std::string& y, const std::string& z) {
  try {
    print_line({fill(" {}Game Folder move started..{}", {myLightWhiteColor, myResetColor})});
    print_empty_line();
    // Lines of what the move could not keep; the move itself succeeded.
    for (const std::string& warning : move_tree(x, y)) {
      print_line({myLightYellowColor, warning, myResetColor});
      print_empty_line();
    }
    print_line({fill(" {}Game Folder moved with Success!{}", {myLightGreenColor, myResetColor})});
    print_empty_line();
    try {
      pause_before_link();
      print_line({fill(" {}Game folder moved. Now, i will create the Dirlane..{} ",
                       {myLightWhiteColor, myResetColor})});
      print_empty_line();
      // After a failed command the link step has already reported and closed.
      if (run_link_step(z, y) == LinkStepOutcome::kCommandFailed) return;
    } catch (const std::exception& e) {
      print_line({fill(" {}Game Folder Can't moved!{}", {myLightRedColor, myResetColor})});
      print_line({myLightRedColor, e, myResetColor});
      print_empty_line();
      // No link was made (or none is known to be): the window must not
      // report success.
      run_state.admin_rights = false;
    }
    // Reached both after a made link and after a link-stage error, so both end with the social
    // message, thread_done and 100.
    closing_steps();
  } catch (const std::exception& e) {
    print_line(
        {fill(" {}It seems you pressed again the Dirlane Without choosing New Folders... I Changed "
              "Nothing !{}",
              {myLightYellowColor, myResetColor})});
    print_line({myLightYellowColor, e, myResetColor});
    print_empty_line();
    run_state.thread_done = true;
    run_state.progress = 100.0;
    // Set only in this handler, so only a failure at or before the move raises it.
    run_state.pressed_create_link_button_again = true;
  }
}

}  // namespace dirlane
