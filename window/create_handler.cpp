/*
 * Handles a press of Create: it checks the two chosen folder paths, locks the window's inputs,
 * then either makes the link on the window thread or measures the destination, prints an estimate
 * and starts the move and the ticker on detached threads. Every step reads the shared source and
 * destination paths that the pass stored before the handler runs. Validation also builds the link
 * command in advance, so a path that command cannot carry is refused while nothing has moved.
 * Invalid paths are reported in orange with nothing locked. Once the lock-out is applied, Exit
 * comes back through the unwritable-destination report or the error path, or from the shared run
 * state on later passes.
 */
#include "window/create_handler.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/console_report.h"
#include "engine/estimate.h"
#include "engine/link.h"
#include "engine/measures.h"
#include "engine/ticker.h"
#include "engine/transfer.h"
#include "engine/write_speed.h"
#include "window/main_window.h"
#include "window/path_rules.h"

namespace dirlane {
namespace {

// Read by the error path and written by set_error_pause; it is atomic, so a write from another
// thread needs no lock.
std::atomic<long long> error_pause_ms{20000};

// Disabled together once validation passes: both path inputs, both browse buttons, Create, Exit
// and the mode box.
constexpr const char* kLockOut[] = {"arxiko_folder", "teliko_folder", "first_browse", "second_browse",
                                    "create_link",   "exitProgram",   "only_dirlane"};

void set_result(platform::Window& window, const std::string& text, const char* colour) {
  window.find_element("-result-").update({.text = text, .text_color = colour});
}

// Orange result text, then the warning header, the hint in light white and an empty line; the
// tests expect exactly this console output.
void report_invalid(platform::Window& window, const char* result_text, const std::string& hint) {
  set_result(window, result_text, "orange");
  warningMsg();
  print_line({myLightWhiteColor, hint, myResetColor});
  print_empty_line();
}

// The link the operation will ask for, as (link path, target): in move mode
// the old place pointing to the new one, else the link in the destination
// pointing to the source. Nothing when the source has no parent path; the
// steps after the lock-out report that.
std::optional<std::pair<std::string, std::string>> planned_link(bool link_only) {
  std::vector<std::string> parents = parent_path_matches(arxiko_folder_url);
  if (parents.empty()) return std::nullopt;
  std::string name = folder_name(folder_name_matches(arxiko_folder_url));
  std::string in_destination = join_folder_path(teliko_folder_url, name);
  // With source /g/Games/Foo and destination /f, link-only mode gives the link /f/Foo pointing to
  // /g/Games/Foo, and move mode gives /g/Games/Foo pointing to /f/Foo.
  if (link_only) return std::pair(in_destination, arxiko_folder_url);
  return std::pair(join_folder_path(parent_path(parents), name), in_destination);
}

// False after reporting why the two paths cannot be used.
bool validate_paths(platform::Window& window, bool link_only) {
  // An empty path counts as not existing, so a field left blank gets this message.
  if (!path_exists(arxiko_folder_url) || !path_exists(teliko_folder_url)) {
    report_invalid(window, "You have to Choose Both Existent Folders !",
                   "You have to Choose Both Directories and Existent Directory Paths, please!");
    return false;
  }
  // Compared as stored strings.
  if (arxiko_folder_url == teliko_folder_url) {
    report_invalid(window, "You have to Choose Different Folders !",
                   "You have to Choose Both Directories, Existent And Different Directory Paths, please!");
    return false;
  }
  // The source is checked first, so when both paths hold control characters only the Game's path
  // is named.
  for (const auto& [path, label] :
       {std::pair(&arxiko_folder_url, "Game's"), std::pair(&teliko_folder_url, "Destination")}) {
    // Empty when the path is clean; otherwise a phrase such as "a line break", "a tab" or "the
    // control character 0x1B", which goes into the hint.
    std::string found = control_character_in(*path);
    if (found.empty()) continue;
    report_invalid(
        window, "You have to Choose Folders without Line Breaks or Control Characters !",
        "The " + std::string(label) + " Folder Path holds " + found +
            ", which Dirlane cannot handle safely; rename the folder or choose another one, please!");
    return false;
  }
  // Refused here, the path costs nothing; refused by the link step, the
  // folder would already have moved.
  if (auto link = planned_link(link_only)) {
    try {
      // The command is only built, not run; its value is dropped, and only an invalid_argument
      // refusal matters here.
      link_step_command(link->first, link->second);
    } catch (const std::invalid_argument& refusal) {
      report_invalid(window, "You have to Choose Folders the Dirlane Command can Carry !",
                     std::string(refusal.what()) + "; rename the folder or choose another one, please!");
      return false;
    }
  }
  return true;
}

// Leaves the other locked inputs disabled and the reset bar hidden; only Exit comes back.
void report_unwritable_destination(platform::Window& window) {
  std::string major =
      fill(" {}####{}{}MAJOR ERROR {}{}###{} ",
           {myLightRedColor, myResetColor, myLightGreenColor, myResetColor, myLightRedColor, myResetColor});
  print_line({major});
  print_line(
      {" Destination Directory or Folder is Unwritable, Check Permisions of the Destination Directory and "
       "Re-Run the program, please"});
  print_line({major});
  set_result(window, "Destination Folder is Unwritable, Check Rights", "red");
  window.find_element("exitProgram").update({.disabled = false});
}

// Measures, estimates and starts the move; true when the destination was
// reported unwritable and the pass must end.
bool launch_move(platform::Window& window) {
  std::optional<double> speed = disk_real_speed(teliko_folder_url);
  // Rounded to two decimals, so a probe that measures, say, 0.004 MB/s becomes 0.0 and is treated
  // as unwritable; this also keeps the division below from using zero.
  double my_disk_real_speed = speed ? round_half_even(*speed, 2) : 0.0;
  if (!speed || my_disk_real_speed == 0.0) {
    report_unwritable_destination(window);
    return true;
  }
  print_line({fill(" {}Calculated Destination Folder Write Speed :{} {} {} MB/s {}",
                   {myLightWhiteColor, myResetColor, myCyanColor, my_disk_real_speed, myResetColor})});

  std::uint64_t number_of_moving_files = number_of_files(arxiko_folder_url);

  std::string correct_game_name = folder_name(folder_name_matches(arxiko_folder_url));
  print_line({fill("{} Game's Folder Name is: {} {} {} {}",
                   {myLightWhiteColor, myResetColor, myCyanColor, correct_game_name, myResetColor})});

  std::string game_correct_arxiko_path = parent_path(parent_path_matches(arxiko_folder_url));
  print_line({fill("{} The Game's Folder Path is: {} {} {} {}",
                   {myLightWhiteColor, myResetColor, myCyanColor, game_correct_arxiko_path, myResetColor})});
  print_line({fill("{} & the Destination Folder is: {} {} {} {}",
                   {myLightWhiteColor, myResetColor, myCyanColor, teliko_folder_url, myResetColor})});
  print_empty_line();

  std::uint64_t total_size = get_size(arxiko_folder_url);
  // Bytes to GiB (2^30): 3005 bytes give about 0.0000028.
  double gb_total_size = static_cast<double>(total_size) / 1073741824.0;
  // Four decimals at or below 1 GB, two above: 0.0000028 becomes 0.0, and 1.23456 becomes 1.23.
  gb_total_size = round_half_even(gb_total_size, gb_total_size > 1 ? 2 : 4);
  print_line({fill(" {}Game's Folder Size is: {}{}{} GB {}",
                   {myLightWhiteColor, myResetColor, myCyanColor, gb_total_size, myResetColor})});

  // MB to move divided by MB/s: 2 GB at 100 MB/s gives 2048 / 100 = 20.48 s, before the file count
  // is taken into account.
  double seconds = (gb_total_size * 1024) / my_disk_real_speed;
  print_line({fill(" {}& The Number of Files in Game's Folder to Move is: {}{}{}{}",
                   {myLightWhiteColor, myResetColor, myCyanColor, number_of_moving_files, myResetColor})});

  // The same rounded figure feeds both the shown time and the ticker thread.
  seconds =
      round_half_even(calculate_moving_time(static_cast<long long>(number_of_moving_files), seconds), 2);
  std::string minutess = sec_2_time(seconds);

  print_line({fill(" {}So based with the Game Size: {}{}{} GB{}{}, The Number of Files: {}{}{}{}",
                   {myLightWhiteColor, myResetColor, myCyanColor, gb_total_size, myResetColor,
                    myLightWhiteColor, myResetColor, myCyanColor, number_of_moving_files, myResetColor})});
  print_line({fill(" {}& With the Disk Speed: {}{}{} MB/s {},{} Estimated time: {}{}{}{}",
                   {myLightWhiteColor, myResetColor, myCyanColor, my_disk_real_speed, myResetColor,
                    myLightWhiteColor, myResetColor, myCyanColor, minutess, myResetColor})});
  print_empty_line();

  set_result(window,
             fill("Game Size: {} GB. Estimated time: {}", {round_half_even(gb_total_size, 2), minutess}),
             "blue");

  // The move thread receives the source exactly as typed, together with the rebuilt paths of the
  // new place and the old one.
  std::string new_place = join_folder_path(teliko_folder_url, correct_game_name);
  std::string old_place = join_folder_path(game_correct_arxiko_path, correct_game_name);
  // Neither thread is joined: the window learns their outcome through
  // run_state only.
  std::thread(metafora_fakelou, arxiko_folder_url, new_place, old_place).detach();
  std::thread(mpara_proodou, seconds).detach();
  // The pass goes on, so this pass already shows the estimate text set above.
  return false;
}

// The order is validation, then lock-out, then the chosen mode. A refusal returns false before
// anything is locked.
bool run_steps(platform::Window& window, const platform::Values& values) {
  // Read from this pass's values, which the mode box's own earlier pass has already settled.
  bool link_only = platform::is_true(values, "only_dirlane");
  if (!validate_paths(window, link_only)) return false;

  for (const char* key : kLockOut) window.find_element(key).update({.disabled = true});
  window.find_element("-ResetBtn-").update({.disabled = true, .visible = false});

  if (!link_only) return launch_move(window);

  std::string correct_game_name = folder_name(folder_name_matches(arxiko_folder_url));
  parent_path(parent_path_matches(arxiko_folder_url));
  std::string link_path = join_folder_path(teliko_folder_url, correct_game_name);
  // Called directly, unlike the move, so the window thread waits for it. The true result then ends
  // the pass before the mirror, so its outcome shows on the next pass.
  dimiourgia_link(arxiko_folder_url, teliko_folder_url, link_path);
  return true;
}

}  // namespace

bool run_create_handler(platform::Window& window, const platform::Event& event,
                        const platform::Values& values) {
  // Any other event leaves the pass to run normally.
  if (event.key != "create_link") return false;
  // While an operation's lock-out holds, a press does nothing, however it
  // reached the loop.
  if (window.find_element("create_link").disabled()) return false;
  try {
    return run_steps(window, values);
  } catch (const std::exception& error) {
    print_line({myLightRedColor, error, myResetColor});
    print_empty_line();
    // Blocks the window thread for the whole pause: 20 s unless a test shortened it.
    std::this_thread::sleep_for(std::chrono::milliseconds(error_pause_ms.load()));
    // After the lock-out nothing would be left to press, and without a
    // title bar the user could not even close the window.
    window.find_element("exitProgram").update({.disabled = false});
    return false;
  }
}

void set_error_pause(std::chrono::milliseconds pause) { error_pause_ms = pause.count(); }

}  // namespace dirlane
