#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace dirlane {

// The move-then-link operation: moves the folder `x` to the new place `y`,
// waits one second and makes the link `z` (the old place) pointing to `y`.
// Runs on its own background thread and reports only through the console and
// run_state:
//   moved and linked:         thread_done true, progress 100
//   link command failed:      admin_rights false, progress 100 (by the link step)
//   error in the link stage:  admin_rights false, thread_done true, progress 100
//   move failed:              thread_done true, progress 100,
//                             pressed_create_link_button_again true; on
//                             disk as move_tree's failure leaves it: nothing
//                             changed (the old place is never half-emptied,
//                             a failed copy leaves no partial copy) under the
//                             "I Changed Nothing !" line; or, after the
//                             source's removal began (MoveStoppedPartWay),
//                             under "Game Folder moved only in part", the
//                             yellow error line says where the game now is
//                             and what stayed at the old place; no link
// The move's notes are printed as they come: a leftover partial copy removed
// as a white line, a link that could not be re-made after a rename under the
// yellow "[ Warning ]" tag (the move has succeeded and the link step runs).
// Catches every error of its work; nothing escapes it.
void metafora_fakelou(const std::string& x, const std::string& y, const std::string& z);

// Replaces the sleep before the link stage (tests only). The operation hands
// it the pause it wants; an empty sleeper restores the real one.
using PauseSleeper = std::function<void(std::chrono::milliseconds)>;
void set_move_pause_sleeper(PauseSleeper sleeper);

}  // namespace dirlane
