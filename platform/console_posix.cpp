#include <unistd.h>

#include <cerrno>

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

}  // namespace

void console_load() {}
void console_enable_conversion() {}
void console_write_out(std::string_view text) { write_all(STDOUT_FILENO, text); }
void console_write_err(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace dirlane::platform
