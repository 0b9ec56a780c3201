// Temporary stand-in for the link step so that the move operation builds and
// its tests run before the real link step is on this branch. Delete this
// file when engine/link.cpp arrives.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/console_report.h"
#include "engine/link.h"
#include "engine/run_state.h"

namespace dirlane {
namespace {

// The link builder shared by set_link_command_builder and run_link_step, always read or replaced
// under builder_mutex.
std::mutex builder_mutex;
LinkCommandBuilder link_builder;

// Forks a child whose standard output and error go into two pipes. A third, close-on-exec pipe
// tells the parent whether execvp failed. On success the exec closes the write end and the parent
// reads 0 bytes; on failure the child writes errno and exits with 127.
platform::ChildResult run_child(const platform::Command& command) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  int ready[2];
  // O_CLOEXEC makes a successful exec close this pipe, which is what the parent's read detects.
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // errno is saved before write can change it.
    int e = errno;
    (void)!::write(ready[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(ready[1]);
  int exec_errno = 0;
  // Blocks until the exec either succeeds (end of file) or reports its errno.
  ssize_t got = ::read(ready[0], &exec_errno, sizeof exec_errno);
  ::close(ready[0]);
  platform::ChildResult result;
  // Both pipes are polled, so the child never stalls on a full pipe while the parent waits on the
  // other one.
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is read as well, so the read returns 0 once a pipe has ended and that pipe gets
      // closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        // The loop ends once both pipes have reached their end.
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exec failure is thrown only after the child has been reaped.
  if (got == sizeof exec_errno)
    throw std::system_error(exec_errno, std::generic_category(), "cannot start " + command.argv[0]);
  // A child killed by a signal reports 128 plus the signal number; SIGKILL (9) gives 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

void set_link_command_builder(LinkCommandBuilder builder) {
  std::lock_guard<std::mutex> lock(builder_mutex);
  link_builder = std::move(builder);
}

LinkStepOutcome run_link_step(const std::string& link_path, const std::string& target_path) {
  LinkCommandBuilder builder;
  {
    std::lock_guard<std::mutex> lock(builder_mutex);
    builder = link_builder;
  }
  platform::Command command =
      builder ? builder(link_path, target_path) : platform::Command{{"ln", "-s", "-T", "--", target_path, link_path}, ""};
  platform::ChildResult child = run_child(command);
  // Any non-zero status prints the red failure block, clears admin_rights, sets progress to 100
  // and prints the closing panel before returning kCommandFailed.
  if (child.exit_status != 0) {
    const std::string bar =
        fill("  {}### {}{}MAJOR ERROR{}{} ### {}",
             {myLightRedColor, myResetColor, myLightWhiteColor, myResetColor, myLightRedColor, myResetColor});
    print_line({bar});
    print_line({fill(" {}Dirlane Creation Failed..!!!{}", {myLightRedColor, myResetColor})});
    print_line({bar});
    print_empty_line();
    print_line({myLightRedColor, ByteString{child.err}, myResetColor});
    print_empty_line();
    run_state.admin_rights = false;
    run_state.progress = 100.0;
    social_message();
    return LinkStepOutcome::kCommandFailed;
  }
  // Exit status 0 prints the green success block with the child's standard output and returns
  // kCreated, leaving run_state unchanged.
  const std::string bar = fill("  {}=============================={}  ", {myLightWhiteColor, myResetColor});
  print_line({bar});
  print_line({fill("  {}  Success, Dirlane Created! {}", {myLightGreenColor, myResetColor})});
  print_line({bar});
  print_empty_line();
  print_line({myLightGreenColor, ByteString{child.out}, myResetColor});
  print_empty_line();
  return LinkStepOutcome::kCreated;
}

}  // namespace dirlane
