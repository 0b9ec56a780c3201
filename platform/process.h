#pragma once

#include <string>
#include <vector>

namespace dirlane::platform {

// A program to run as a child process. On POSIX `argv` is used (argv[0] is
// looked up on PATH, no shell is involved); on Windows `command_line` is
// handed to CreateProcessW whole.
struct Command {
  std::vector<std::string> argv;
  std::string command_line;
};

struct ChildResult {
  int exit_status = 0;  // the child's exit status; 128 + N when killed by signal N
  std::string out;      // everything it wrote to standard output, undecoded
  std::string err;      // everything it wrote to standard error, undecoded
};

// Starts `command` with standard output and standard error on pipes of their
// own (standard input, environment and working directory are ours), reads
// both pipes while waiting so a chatty child cannot block, and returns once
// it has exited. Throws std::system_error when the program cannot be
// started, or reading or waiting fails.
ChildResult run_captured(const Command& command);

// The command that makes a directory symbolic link at `link_path` pointing to
// `target_path`. It fails (non-zero exit status, its own error text) when
// something already exists at `link_path`. Throws std::invalid_argument for a
// path the command line cannot carry unchanged.
// POSIX: argv `ln -s -T -- target_path link_path`, every path passed as it
// is. Windows: the command line of mklink_command_line.
Command make_link_command(const std::string& link_path, const std::string& target_path);

// `cmd /c mklink /D "link_path" "target_path"`, each path inserted unchanged
// between its quotes. cmd would end a quoted argument at a double quote and
// expand %...% even inside quotes, so a path holding either is refused with
// std::invalid_argument before anything runs.
std::string mklink_command_line(const std::string& link_path, const std::string& target_path);

}  // namespace dirlane::platform
