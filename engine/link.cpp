/*
 * Builds and runs the symbolic-link command and prints its outcome. link_step_command makes a
 * relative target absolute and passes both paths to build_link_command. That function uses the
 * builder stored by set_link_command_builder, or platform::make_link_command when none is stored.
 * run_link_step runs the command through platform::run_captured and prints a green success block
 * or a red failure block, each showing the child's captured output as a byte literal.
 * dimiourgia_link announces the three paths, calls run_link_step and records the end of the
 * operation in run_state.
 */
#include "engine/link.h"

#include <filesystem>
#include <mutex>

#include "engine/console_report.h"
#include "engine/run_state.h"

namespace dirlane {
namespace {

std::mutex builder_mutex;
LinkCommandBuilder link_command_builder;

platform::Command build_link_command(const std::string& link_path, const std::string& target_path) {
  LinkCommandBuilder builder;
  {
    std::lock_guard<std::mutex> lock(builder_mutex);
    // Copies the builder under the lock and calls it after the lock is released. The builder then
    // runs without holding the mutex, and a replacement made meanwhile does not change a call
    // already under way.
    builder = link_command_builder;
  }
  // An empty std::function tests false, which selects the platform command.
  return builder ? builder(link_path, target_path) : platform::make_link_command(link_path, target_path);
}

void print_success_block(const platform::ChildResult& result) {
  std::string rule = fill("  {}=============================={}  ", {myLightWhiteColor, myResetColor});
  print_line({rule});
  print_line({fill("  {}  Success, Dirlane Created! {}", {myLightGreenColor, myResetColor})});
  print_line({rule});
  print_empty_line();
  // The child's standard output is shown as a b'...' literal, so control bytes show up escaped.
  print_line({myLightGreenColor, ByteString{result.out}, myResetColor});
  print_empty_line();
}

void print_failure_block(const platform::ChildResult& result) {
  std::string banner =
      fill("  {}### {}{}MAJOR ERROR{}{} ### {}",
           {myLightRedColor, myResetColor, myLightWhiteColor, myResetColor, myLightRedColor, myResetColor});
  print_line({banner});
  print_line({fill(" {}Dirlane Creation Failed..!!!{}", {myLightRedColor, myResetColor})});
  print_line({banner});
  print_empty_line();
  print_line({myLightRedColor, ByteString{result.err}, myResetColor});
  print_empty_line();
}

}  // namespace

platform::Command link_step_command(const std::string& link_path, const std::string& target_path) {
  // A symbolic link resolves a relative target against its own folder, not
  // against ours; make it absolute so the link points where the user meant.
  // Paths are UTF-8 text; u8path keeps them so where the narrow code page would not.
  std::filesystem::path target = std::filesystem::u8path(target_path);
  std::string resolved = target_path;
  if (target.is_relative()) {
    // u8string keeps the UTF-8 bytes, and assign copies them one for one into the narrow string.
    std::u8string absolute = std::filesystem::absolute(target).u8string();
    resolved.assign(absolute.begin(), absolute.end());
  }
  return build_link_command(link_path, resolved);
}

LinkStepOutcome run_link_step(const std::string& link_path, const std::string& target_path) {
  platform::ChildResult result = platform::run_captured(link_step_command(link_path, target_path));
  if (result.exit_status == 0) {
    print_success_block(result);
    return LinkStepOutcome::kCreated;
  }
  print_failure_block(result);
  // On failure thread_done is left as it is; dimiourgia_link returns at once after this outcome,
  // so it stays unset.
  run_state.admin_rights = false;
  run_state.progress = 100.0;
  social_message();
  return LinkStepOutcome::kCommandFailed;
}

void dimiourgia_link(const std::string& x, const std::string& y, const std::string& z) {
  print_line({fill(" {}Creating a Dirlane For this Folder : {}{}{}{}",
                   {myLightWhiteColor, myResetColor, myCyanColor, x, myResetColor})});
  print_line(
      {fill(" {}To This Folder: {}{}{}{}", {myLightWhiteColor, myResetColor, myCyanColor, y, myResetColor})});
  print_line({fill(" {}And the Dirlane will be: {}{}{}{}",
                   {myLightWhiteColor, myResetColor, myCyanColor, z, myResetColor})});
  print_empty_line();

  try {
    // run_link_step has already printed the closing panel for a failed command, so returning here
    // keeps it from being printed twice.
    if (run_link_step(z, x) == LinkStepOutcome::kCommandFailed) return;
  } catch (const std::exception& error) {
    // No link was made (or none is known to be), so the window must not
    // report success: this counts as a failed command.
    run_state.admin_rights = false;
    // Prints the exception's what() text as a console line of its own.
    print_line({error});
  }
  // Reached after a created link and after a caught exception. Both count as an ended operation
  // for run_state.
  social_message();
  run_state.thread_done = true;
  run_state.progress = 100.0;
}

void set_link_command_builder(LinkCommandBuilder builder) {
  std::lock_guard<std::mutex> lock(builder_mutex);
  // Replaced under the lock, so build_link_command copies either the old builder or the new one,
  // never a half-written one.
  link_command_builder = std::move(builder);
}

}  // namespace dirlane
