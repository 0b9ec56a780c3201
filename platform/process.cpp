/*
 * Builds the cmd command line that creates a folder symbolic link with mklink, and refuses paths
 * cmd would rewrite. A path holding a double quote is refused. So is any %...% text whose name cmd
 * fills in itself. Every name referenced between percent signs is recorded in the command's
 * unset_environment. /d skips AutoRun commands and /v:off turns off "!" expansion.
 */
#include "platform/process.h"

#include <stdexcept>

namespace dirlane::platform {
namespace {

// ASCII-only uppercasing, so the comparison does not depend on locale.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_ascii_case(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  // Both strings must end together: "CDX" does not match "CD", nor "C" match "CD".
  return i == a.size() && b[i] == '\0';
}

// Variables cmd gives a value of its own when the environment has none
// (set /? lists the dynamic ones; cmd also sets COMSPEC, PATHEXT and PROMPT
// when they are missing), and the hidden "=X:" kind it keeps per drive.
bool cmd_sets_itself(const std::string& name) {
  // Covers names such as "=C:".
  if (!name.empty() && name.front() == '=') return true;
  for (const char* own : {"CD", "DATE", "TIME", "RANDOM", "ERRORLEVEL", "CMDEXTVERSION", "CMDCMDLINE",
                          "HIGHESTNUMANODENUMBER", "__CD__", "__APPDIR__", "COMSPEC", "PATHEXT", "PROMPT"})
    if (equal_ignoring_ascii_case(name, own)) return true;
  return false;
}

// The texts between two consecutive "%", the empty ones left out.
std::vector<std::string> percent_texts(const std::string& line) {
  // A closing "%" also opens the next pair: "%A%B%" yields "A" (percent signs 0 to 2), then "B" (2
  // to 4). An empty "%%" adds nothing.
  std::vector<std::string> texts;
  size_t open = line.find('%');
  while (open != std::string::npos) {
    size_t close = line.find('%', open + 1);
    if (close == std::string::npos) break;
    if (close > open + 1) texts.push_back(line.substr(open + 1, close - open - 1));
    open = close;
  }
  return texts;
}

}  // namespace

std::vector<std::string> cmd_percent_names(const std::string& command_line) {
  std::vector<std::string> names;
  for (const std::string& text : percent_texts(command_line)) {
    size_t colon = text.find(':');
    // "PATH:~0,3" yields "PATH" and then the whole text. A colon at position 0 would give an empty
    // name, so that case adds only the whole text.
    if (colon != std::string::npos && colon > 0) names.push_back(text.substr(0, colon));
    names.push_back(text);
  }
  return names;
}

Command mklink_command(const std::string& link_path, const std::string& target_path) {
  // A double quote would end the quoted argument early.
  for (const std::string* path : {&link_path, &target_path}) {
    if (path->find('"') != std::string::npos)
      throw std::invalid_argument("the link command cannot carry the path " + *path +
                                  ": it holds a double quote");
  }
  Command command{{}, "cmd /d /v:off /c mklink /D \"" + link_path + "\" \"" + target_path + "\""};
  // Each text is wrapped back in "%" so that both the whole text and its part before a colon are
  // checked. For example, a path holding "%cd%" gives the name "cd", which matches CD ignoring
  // case, so the call throws naming that path.
  for (const std::string& text : percent_texts(command.command_line)) {
    for (const std::string& name : cmd_percent_names("%" + text + "%")) {
      if (!cmd_sets_itself(name)) continue;
      const std::string reference = "%" + text + "%";
      throw std::invalid_argument("the link command cannot carry the path " +
                                  (link_path.find(reference) != std::string::npos ? link_path : target_path) +
                                  ": cmd would put a value of its own in place of " + reference);
    }
  }
  // Scans the whole command line; its fixed part holds no "%", so only names from the two paths
  // are listed.
  command.unset_environment = cmd_percent_names(command.command_line);
  return command;
}

}  // namespace dirlane::platform
