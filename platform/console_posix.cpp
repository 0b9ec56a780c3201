#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace dirlane::platform {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed terminal is no reason to stop the program
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Only async-signal-safe calls: the signal may arrive on any thread, in the
// middle of anything, a console write or an allocation included.
void end_on_signal(int signal_number) {
  if (::isatty(STDOUT_FILENO) == 1) write_all(STDOUT_FILENO, "\x1b[0m");
  const char* line = signal_number == SIGINT ? "interrupted: SIGINT\n" : "terminated: SIGTERM\n";
  write_all(STDERR_FILENO, std::string_view(line, std::strlen(line)));
  ::_exit(1);
}

}  // namespace

void console_end_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void console_load() {}
void console_enable_conversion() {}
void console_write_out(std::string_view text) { write_all(STDOUT_FILENO, text); }
void console_write_err(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace dirlane::platform
