#pragma once

#include <filesystem>
#include <string>

namespace dirlane {

// The window behaviour read from "Settings-Console.ini", section
// "WindowBehavior". A flag is on when its key's value is not empty.
struct WindowSettings {
  std::string onTopWindowText;
  std::string grabsThemAllText;
  std::string noGuiEnabledText;
  bool onTopWindow = true;
  bool grabsThemAll = true;
  bool noGuiEnabled = true;
};

// Reads the settings file in `folder`, UTF-8 or as the system's own editors
// save text (platform/system_text.h). Never fails: a file that is
// missing, unreadable, not such text or not valid INI, a missing section
// (matched exactly) or a missing key (matched without regard to case)
// gives all three flags on. Prints nothing.
WindowSettings read_settings(const std::filesystem::path& folder);

}  // namespace dirlane
