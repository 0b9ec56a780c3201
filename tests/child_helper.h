#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/process.h"

namespace dirlane::testing {

// The bytes child_helper writes for --out-bytes=N (stream 'o') and
// --err-bytes=N (stream 'e'): every byte value, NUL included.
inline std::string helper_pattern(char stream, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + static_cast<unsigned char>(stream)) & 0xff);
  return bytes;
}

#ifdef DIRLANE_CHILD_HELPER  // the path of the built child_helper, given to the tests
// A command that runs child_helper with `args`:
//   --out=TEXT --err=TEXT       write TEXT to standard output / error
//   --out-bytes=N --err-bytes=N write N bytes of helper_pattern
//   --exit=N                    exit with status N (default 0)
//   --signal=N                  end by signal N
inline platform::Command helper_command(std::vector<std::string> args) {
  platform::Command command;
  command.argv.push_back(DIRLANE_CHILD_HELPER);
  command.command_line = "\"" DIRLANE_CHILD_HELPER "\"";
  for (const std::string& arg : args) {
    command.argv.push_back(arg);
    command.command_line += " " + arg;
  }
  return command;
}
#endif

}  // namespace dirlane::testing
