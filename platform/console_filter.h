#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dirlane::platform {

// Where filtered console text goes: the Windows console calls in the
// program, a recorder in tests.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  // Sets the console's text attributes (a Windows console WORD).
  virtual void set_attributes(uint16_t attributes) = 0;
  // Writes visible UTF-8 text, free of escape sequences.
  virtual void write_text(std::string_view utf8) = 0;
};

// Turns text holding ANSI SGR sequences (ESC [ codes m) into visible text
// and console attribute changes. The palette's codes become foreground
// colours (91 light red, 96 light cyan, 97 light white, 92 light green,
// 93 light yellow), keeping the background; 0 and an empty code restore the
// attributes given at construction; other codes are dropped. A sequence cut
// at the end of one call is completed by the next. Anything after ESC that
// does not form an SGR sequence is written as text.
class SgrFilter {
 public:
  explicit SgrFilter(uint16_t initial_attributes);

  void write(std::string_view text, ConsoleOutput& out);

  uint16_t attributes() const { return current_; }

 private:
  void apply_sequence(std::string_view params, ConsoleOutput& out);

  uint16_t initial_;
  uint16_t current_;
  std::string pending_;  // start of a sequence not yet complete
};

}  // namespace dirlane::platform
