#pragma once

#include <functional>
#include <string>

#include "platform/process.h"

namespace dirlane {

enum class LinkStepOutcome {
  kCreated,        // exit status 0: the success block was printed
  kCommandFailed,  // any other status: failure block printed, admin_rights
                   // false, progress 100, social_message done; the caller
                   // must end its operation at once
};

// The command the link step runs for `link_path` -> `target_path`, a
// relative target made absolute against the working folder. Throws
// std::invalid_argument, naming the path and the reason, for a path the
// command cannot carry unchanged; a caller can so refuse such paths before
// anything is moved.
platform::Command link_step_command(const std::string& link_path, const std::string& target_path);

// Runs the link command for `link_path` -> `target_path` and prints its
// outcome block. A relative target is resolved against the working folder
// first, so the link never points somewhere else than the path shown.
// Throws when the command cannot be built or started, or waiting, reading
// or printing fails; the caller's guard reports that.
LinkStepOutcome run_link_step(const std::string& link_path, const std::string& target_path);

// The link-only operation: a link `z` (inside the destination `y`) that
// points to the source folder `x`. Runs on the caller's thread and returns
// when the command has ended; reports through run_state. An error inside
// the link step is printed and ends the operation like a finished one, but
// with admin_rights false, since no link is known to exist. An error while
// printing the three announcement lines reaches the caller.
void dimiourgia_link(const std::string& x, const std::string& y, const std::string& z);

// Replaces the command that the link step runs (tests only). An empty
// builder restores platform::make_link_command.
using LinkCommandBuilder =
    std::function<platform::Command(const std::string& link_path, const std::string& target_path)>;
void set_link_command_builder(LinkCommandBuilder builder);

}  // namespace dirlane
