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
    sleeper = pause_sleeper;
  }
  if (sleeper)
    sleeper(kPause);
  else
    std::this_thread::sleep_for(kPause);
}

// The move's notes as console lines: a warning under the yellow tag.
void print_move_note(MoveNoteKind kind, const std::string& text) {
  if (kind == MoveNoteKind::kWarning) {
    warningMsg();
    print_line({myLightYellowColor, text, myResetColor});
  } else {
    print_line({myLightWhiteColor, text, myResetColor});
  }
  print_empty_line();
}

void report_failed_move(const char* header, const std::exception& e) {
  print_line({fill(header, {myLightYellowColor, myResetColor})});
  print_line({myLightYellowColor, e, myResetColor});
  print_empty_line();
  run_state.thread_done = true;
  run_state.progress = 100.0;
  run_state.pressed_create_link_button_again = true;
}

void closing_steps() {
  social_message();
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
    move_tree(x, y, print_move_note);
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
    closing_steps();
  } catch (const MoveStoppedPartWay& e) {
    // The source is partly gone: saying that nothing changed would be false.
    report_failed_move(" {}Game Folder moved only in part, so no Dirlane was created!{}", e);
  } catch (const std::exception& e) {
    report_failed_move(
        " {}It seems you pressed again the Dirlane Without choosing New Folders... I Changed Nothing !{}", e);
  }
}

}  // namespace dirlane
