// A child process with chosen output and exit status, for the tests of the
// child-process layer and the link step. Options: see tests/child_helper.h.
#include "tests/child_helper.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Flushing at once matters because a raised signal ends the process without flushing stdio
// buffers.
void write_all(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

// Each pair of hex digits becomes one byte, and a trailing odd digit is dropped: "6f7" gives the
// single byte 0x6f. A pair that starts with a non-hex character makes std::stoi throw.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

int main(int argc, char** argv) {
#ifdef _WIN32
  // The bytes as given: no "\n" -> "\r\n" translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // Options act in command-line order, so output is written in that order. Exit and signal take
  // effect only after all options, and the last of each wins.
  int exit_status = 0;
  int signal_number = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view option) { return std::string(arg.substr(option.size())); };
    if (arg.starts_with("--out=")) {
      write_all(stdout, value("--out="));
    } else if (arg.starts_with("--err=")) {
      write_all(stderr, value("--err="));
    } else if (arg.starts_with("--out-hex=")) {
      write_all(stdout, from_hex(value("--out-hex=")));
    } else if (arg.starts_with("--err-hex=")) {
      write_all(stderr, from_hex(value("--err-hex=")));
    } else if (arg.starts_with("--out-bytes=")) {
      write_all(stdout, dirlane::testing::helper_pattern('o', std::stoul(value("--out-bytes="))));
    } else if (arg.starts_with("--err-bytes=")) {
      write_all(stderr, dirlane::testing::helper_pattern('e', std::stoul(value("--err-bytes="))));
    } else if (arg.starts_with("--env=")) {
      const char* set = std::getenv(value("--env=").c_str());
      write_all(stdout, set ? std::string(set) : "<unset>");
    } else if (arg.starts_with("--exit=")) {
      exit_status = std::stoi(value("--exit="));
    } else if (arg.starts_with("--signal=")) {
      signal_number = std::stoi(value("--signal="));
    } else {
      std::fprintf(stderr, "child_helper: unknown option %s\n", argv[i]);
      // Exit status 125 marks an unknown option; the options after it are not processed.
      return 125;
    }
  }
  // The default action is restored before raising, so the process ends by the signal rather than
  // by exit status. If that action does not end the process, exit_status is returned.
  if (signal_number != 0) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
  }
  return exit_status;
}
