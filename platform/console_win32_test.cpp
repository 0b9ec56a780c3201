/*
 * Checks that once conversion is on, standard output redirected to a pipe receives the plain UTF-8
 * text with the escape sequences removed, even when one sequence is split across two writes.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/console.h"

namespace dirlane::platform {
namespace {

// Standard output on a pipe of ours while it lives.
class StdoutPipe {
 public:
  StdoutPipe() : saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    // The 1 MiB buffer lets every write finish with no reader, since the pipe is only drained in
    // take().
    EXPECT_TRUE(CreatePipe(&read_, &write_, nullptr, 1 << 20));
    SetStdHandle(STD_OUTPUT_HANDLE, write_);
  }
  ~StdoutPipe() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    if (write_) CloseHandle(write_);
    CloseHandle(read_);
  }
  std::string take() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    // Closing the only write end lets ReadFile report the end once the buffered text is drained,
    // which ends the loop below.
    CloseHandle(write_);
    write_ = nullptr;
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    return text;
  }

 private:
  HANDLE saved_;
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST(ConsoleWin32, PipeGetsThePlainUtf8Text) {
  console_load();
  console_enable_conversion();
  StdoutPipe pipe;
  // The trailing ESC [ is completed by the next call's "0m"; the expected text shows that neither
  // half reaches the pipe.
  console_write_out("\x1b[96m\xe2\x95\x94\xe2\x95\x90\x1b[0m F\xc3\xbcr \x1b[91mred\x1b[");
  console_write_out("0m\n");
  EXPECT_EQ(pipe.take(), "\xe2\x95\x94\xe2\x95\x90 F\xc3\xbcr red\n");
}

}  // namespace
}  // namespace dirlane::platform
