#include "window/settings.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/filesystem.h"
#include "platform/system_text.h"
#include "window/ini_text.h"

namespace dirlane {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
  }
};

using Section = std::map<std::string, std::string, CaseInsensitiveLess>;

// The parsed file: section names exact, key names without regard to case.
struct IniConfig {
  std::map<std::string, Section> sections;

  // Throws std::out_of_range when the section or the key is missing.
  const std::string& get(const std::string& section, const std::string& key) const {
    auto s = sections.find(section);
    if (s == sections.end()) throw std::out_of_range("no section " + section);
    auto k = s->second.find(key);
    if (k == s->second.end()) throw std::out_of_range("no key " + key + " in section " + section);
    return k->second;
  }
};

bool valid_utf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    unsigned min;
    unsigned code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Reads the file into `config`. A file that cannot be opened or read, or is
// no regular file (a folder, a FIFO, a device), is skipped and leaves
// `config` empty; one that is neither UTF-8 nor text as the system's own
// editors save it (Notepad's UTF-16 and ANSI on Windows), or not INI, throws.
void read_file(const std::filesystem::path& file, IniConfig& config) {
  std::optional<std::string> text = platform::read_regular_file(file);
  if (!text) return;
  if (!valid_utf8(*text)) text = platform::system_text_to_utf8(*text);
  if (!text) throw std::runtime_error("settings file is not text");
  int error = parse_ini_text(
      *text, [&config](std::string_view section, std::string_view key, std::string_view value) {
        config.sections[std::string(section)][std::string(key)] = std::string(value);
      });
  if (error != 0) throw std::runtime_error("settings file not readable at line " + std::to_string(error));
}

}  // namespace

WindowSettings read_settings(const std::filesystem::path& folder) {
  WindowSettings s;
  IniConfig config;
  try {
    read_file(folder / "Settings-Console.ini", config);
    s.onTopWindowText = config.get("WindowBehavior", "onTop");
    s.onTopWindow = !s.onTopWindowText.empty();
    s.grabsThemAllText = config.get("WindowBehavior", "GrabEveryWhere");
    s.grabsThemAll = !s.grabsThemAllText.empty();
    s.noGuiEnabledText = config.get("WindowBehavior", "NoGuiWindow");
    s.noGuiEnabled = !s.noGuiEnabledText.empty();
  } catch (const std::exception&) {
    s.onTopWindow = true;
    s.grabsThemAll = true;
    s.noGuiEnabled = true;
  }
  return s;
}

}  // namespace dirlane
