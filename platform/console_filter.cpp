#include "platform/console_filter.h"

#include <algorithm>
#include <optional>

namespace dirlane::platform {
namespace {

// Windows console attribute bits.
constexpr uint16_t kBlue = 0x1, kGreen = 0x2, kRed = 0x4, kIntensity = 0x8;
constexpr uint16_t kForeground = kBlue | kGreen | kRed | kIntensity;

std::optional<uint16_t> palette_foreground(int code) {
  switch (code) {
    case 91:
      return kRed | kIntensity;
    case 92:
      return kGreen | kIntensity;
    case 93:
      return kRed | kGreen | kIntensity;
    case 96:
      return kGreen | kBlue | kIntensity;
    case 97:
      return kRed | kGreen | kBlue | kIntensity;
    default:
      return std::nullopt;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How far `text` (starting with ESC) is an SGR sequence: its full length,
// 0 when it is none, or npos when it may still become one.
size_t sgr_length(std::string_view text) {
  if (text.size() < 2) return std::string_view::npos;
  if (text[1] != '[') return 0;
  for (size_t i = 2; i < text.size(); ++i) {
    if (text[i] == 'm') return i + 1;
    if (!is_digit(text[i]) && text[i] != ';') return 0;
  }
  return std::string_view::npos;
}

}  // namespace

SgrFilter::SgrFilter(uint16_t initial_attributes)
    : initial_(initial_attributes), current_(initial_attributes) {}

void SgrFilter::write(std::string_view text, ConsoleOutput& out) {
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_ + std::string(text);
    pending_.clear();
    text = joined;
  }
  while (!text.empty()) {
    size_t esc = text.find('\x1b');
    if (esc != 0) {
      std::string_view visible = text.substr(0, esc);
      out.write_text(visible);
      text.remove_prefix(visible.size());
      continue;
    }
    size_t length = sgr_length(text);
    if (length == std::string_view::npos) {
      pending_ = std::string(text);
      return;
    }
    if (length == 0) {
      // A lone ESC: visible text up to the next ESC.
      size_t next = text.find('\x1b', 1);
      std::string_view visible = text.substr(0, next);
      out.write_text(visible);
      text.remove_prefix(visible.size());
      continue;
    }
    apply_sequence(text.substr(2, length - 3), out);
    text.remove_prefix(length);
  }
}

void SgrFilter::apply_sequence(std::string_view params, ConsoleOutput& out) {
  // Each ';'-separated code in turn; an empty code means 0.
  while (true) {
    size_t end = params.find(';');
    std::string_view field = params.substr(0, end);
    int code = 0;
    for (char c : field) code = std::min(code * 10 + (c - '0'), 1000);  // large ones are unknown anyway
    if (code == 0) {
      current_ = initial_;
      out.set_attributes(current_);
    } else if (std::optional<uint16_t> fg = palette_foreground(code)) {
      current_ = static_cast<uint16_t>((current_ & ~kForeground) | *fg);
      out.set_attributes(current_);
    }
    if (end == std::string_view::npos) break;
    params.remove_prefix(end + 1);
  }
}

}  // namespace dirlane::platform
