#pragma once

#include <string>
#include <vector>

namespace dirlane::platform {

// A program to run as a child process. On POSIX `argv` is used (argv[0] is
// looked up on PATH, no shell is involved); on Windows `command_line` is
// handed to CreateProcessW whole, and `application`, when not empty, is the
// full path of the program to start (else the system looks up the line's
// first word, in the program's own folder first).
struct Command {
  std::vector<std::string> argv;
  std::string command_line;
  std::string application = {};
  // Variables left out of the environment the child gets; on Windows their
  // names compare without regard to case, as the system's do.
  std::vector<std::string> unset_environment = {};
};

struct ChildResult {
  int exit_status = 0;  // the child's exit status; 128 + N when killed by signal N
  std::string out;      // everything it wrote to standard output, undecoded
  std::string err;      // everything it wrote to standard error, undecoded
};

// Starts `command` with standard output and standard error on pipes of their
// own (standard input, working directory and, but for the variables the
// command leaves out, the environment are ours), reads
// both pipes while waiting so a chatty child cannot block, and returns once
// it has exited. Throws std::system_error when the program cannot be
// started, or reading or waiting fails.
ChildResult run_captured(const Command& command);

// The command that makes a directory symbolic link at `link_path` pointing to
// `target_path`. It fails (non-zero exit status, its own error text) when
// something already exists at `link_path`. Throws std::invalid_argument,
// naming the path and the reason, for a path the command cannot carry
// unchanged.
// POSIX: argv `ln -s -T -- target_path link_path`, every path passed as it
// is. Windows: mklink_command, started as cmd.exe of the system folder, so
// that no cmd.exe beside the program runs in its place.
Command make_link_command(const std::string& link_path, const std::string& target_path);

// `cmd /d /v:off /c mklink /D "link_path" "target_path"`, each path inserted
// unchanged between its quotes. /d keeps cmd from running the AutoRun
// commands of the registry first (their output would join the capture);
// /v:off keeps a "!" of a path as it is where delayed expansion is switched
// on in the registry. cmd replaces %NAME% by the value of the variable NAME,
// inside quotes too, and leaves it as it stands when NAME is not set; so the
// child gets an environment without every variable that a text between two
// "%" of the line names. Refused with std::invalid_argument: a path holding a
// double quote (it would end its argument), and one in which such a text
// names a variable that cmd sets itself (CD, DATE, RANDOM, ...), which no
// environment can take away.
Command mklink_command(const std::string& link_path, const std::string& target_path);

// The variable names cmd looks up while expanding the %...% of
// `command_line`: every text between two consecutive "%", and for one
// holding ":" (the substring and replacement forms) also the part before it.
std::vector<std::string> cmd_percent_names(const std::string& command_line);

}  // namespace dirlane::platform
