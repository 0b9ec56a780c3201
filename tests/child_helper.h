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

// A Windows command line is split at blanks and cannot carry bytes that are
// not text, so there --out=TEXT and --err=TEXT travel as --out-hex=HEX and
// --err-hex=HEX; other options and the POSIX argument vector stay as given.
inline std::string hex_text_option(const std::string& arg) {
  for (const char* option : {"--out=", "--err="}) {
    std::string name(option);
    if (arg.compare(0, name.size(), name) != 0) continue;
    static const char digits[] = "0123456789abcdef";
    std::string hex = name.substr(0, name.size() - 1) + "-hex=";
    for (size_t i = name.size(); i < arg.size(); ++i) {
      unsigned char byte = static_cast<unsigned char>(arg[i]);
      hex += digits[byte >> 4];
      hex += digits[byte & 0xf];
    }
    return hex;
  }
  return arg;
}

#ifdef DIRLANE_CHILD_HELPER  // the path of the built child_helper, given to the tests
// A command that runs child_helper with `args`:
//   --out=TEXT --err=TEXT       write TEXT to standard output / error
//   --out-hex=HEX --err-hex=HEX the same with the bytes in hexadecimal
//   --out-bytes=N --err-bytes=N write N bytes of helper_pattern
//   --env=NAME                  write the value of the variable NAME, or
//                               "<unset>"
//   --exit=N                    exit with status N (default 0)
//   --signal=N                  end by signal N
inline platform::Command helper_command(std::vector<std::string> args) {
  platform::Command command;
  command.argv.push_back(DIRLANE_CHILD_HELPER);
  command.command_line = "\"" DIRLANE_CHILD_HELPER "\"";
  for (const std::string& arg : args) {
    command.argv.push_back(arg);
    command.command_line += " " + hex_text_option(arg);
  }
  return command;
}
#endif

}  // namespace dirlane::testing
