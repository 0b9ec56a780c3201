// "Settings-Console.ini" as Windows Notepad saves it: "Unicode" (UTF-16 with
// a byte-order mark), "Unicode big endian", ANSI (the system's code page,
// Windows 7's default) and UTF-8 with a byte-order mark.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/test_support.h"
#include "window/settings.h"

namespace dirlane {
namespace {

// UTF-16 of ASCII text, with its byte-order mark.
std::string utf16(const std::string& ascii, bool little_endian) {
  // The byte-order mark comes first, FF FE for little endian or FE FF for big endian. Each ASCII
  // byte then gets a zero high byte, so "A" becomes 41 00 or 00 41.
  std::string out = little_endian ? "\xff\xfe" : "\xfe\xff";
  for (char c : ascii) {
    out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

// Replaces each "@" of UTF-16LE `text` by U+00E9 (é).
std::string with_e_acute(std::string text) {
  // The pattern includes the zero high byte, so each match is a whole "@" unit; it is replaced by
  // E9 00, the little-endian unit of U+00E9.
  for (size_t at = text.find(std::string("@\0", 2)); at != std::string::npos;
       at = text.find(std::string("@\0", 2), at + 2))
    text.replace(at, 2, "\xe9\0", 2);
  return text;
}

// What one file should give: the onTop value as UTF-8 and the three flags.
struct Flags {
  std::string on_top_text;
  bool on_top, grab, no_gui;
};

// Each call gets its own temporary folder, so the files of different cases never mix.
void expect_flags(const std::string& name, const std::string& content, const Flags& expected) {
  testing::ScopedTempDir dir;
  testing::write_file(dir.path() / "Settings-Console.ini", content);
  WindowSettings s = read_settings(dir.path());
  EXPECT_EQ(s.onTopWindowText, expected.on_top_text) << name;
  EXPECT_EQ(s.onTopWindow, expected.on_top) << name;
  EXPECT_EQ(s.grabsThemAll, expected.grab) << name;
  EXPECT_EQ(s.noGuiEnabled, expected.no_gui) << name;
}

// Only onTop has text, and "@" marks where each case puts its own é, encoded to suit that file.
const std::string kOnlyOnTop = "[WindowBehavior]\r\nonTop = @\r\nGrabEveryWhere =\r\nNoGuiWindow =\r\n";

TEST(SettingsWin32, NotepadEncodingsAreRead) {
  // In the ANSI file, é is the single byte E9, in both the comment and the value.
  std::string ansi = "; Caf\xe9 settings\r\n" + kOnlyOnTop;
  ansi.replace(ansi.find('@'), 1, "\xe9");
  std::string utf8 = "\xef\xbb\xbf; Caf\xc3\xa9\r\n" + kOnlyOnTop;
  utf8.replace(utf8.find('@'), 1, "\xc3\xa9");
  // In big endian, U+00E9 is 00 E9, so the "@" unit 00 40 is replaced by hand because with_e_acute
  // handles only little endian. The comment is written "Cafe", so the only "@" is the one in the
  // value.
  std::string big = utf16("; Cafe\r\n" + kOnlyOnTop, false);
  big.replace(big.find(std::string("\0@", 2)), 2, "\0\xe9", 2);

  // The ANSI file's é is what the system's code page makes of the byte 0xE9.
  wchar_t ansi_e = 0;
  // Which character the byte E9 is depends on the machine's ANSI code page, so the expected value
  // is worked out here rather than fixed. MB_ERR_INVALID_CHARS makes the assertion fail where E9
  // has no mapping.
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\xe9", 1, &ansi_e, 1), 1)
      << "code page " << GetACP();
  char ansi_e_utf8[8] = {};
  // The buffer starts zeroed, and one UTF-16 unit needs at most 3 UTF-8 bytes, so the result stays
  // NUL-terminated when used as the expected string.
  ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, &ansi_e, 1, ansi_e_utf8, sizeof ansi_e_utf8, nullptr, nullptr),
            0);

  // Every encoding must give the value é as the UTF-8 bytes C3 A9, with only onTop on.
  expect_flags("UTF-16 little endian", with_e_acute(utf16("; Caf@\r\n" + kOnlyOnTop, true)),
               {"\xc3\xa9", true, false, false});
  expect_flags("UTF-16 big endian", big, {"\xc3\xa9", true, false, false});
  expect_flags("ANSI, a non-ASCII byte in a comment and a value", ansi, {ansi_e_utf8, true, false, false});
  expect_flags("UTF-8 with a byte-order mark", utf8, {"\xc3\xa9", true, false, false});
  expect_flags("UTF-16, all three empty",
               utf16("[WindowBehavior]\r\nonTop =\r\nGrabEveryWhere =\r\nNoGuiWindow =\r\n", true),
               {"", false, false, false});
}

// Once decoded, what does not parse keeps all three on.
TEST(SettingsWin32, UndecodableOrBrokenTextTurnsAllOn) {
  // 0xD800 written little endian is 00 D8, a high surrogate with no low surrogate after it.
  // substr(2) drops the second part's byte-order mark, so the mark appears only once.
  const std::string lone_surrogate = utf16("[WindowBehavior]\r\nonTop = x", true) +
                                     std::string("\x00\xd8", 2) +
                                     utf16("\r\nGrabEveryWhere =\r\nNoGuiWindow =\r\n", true).substr(2);
  for (const auto& [name, content] : {
           // The extra byte leaves the UTF-16 text with half a unit at its end.
           std::pair<const char*, std::string>{"UTF-16 of odd length", utf16(kOnlyOnTop, true) + "x"},
           {"UTF-16 with a lone surrogate", lone_surrogate},
           {"UTF-16 without the section",
            utf16("[Other]\r\nonTop =\r\nGrabEveryWhere =\r\nNoGuiWindow =\r\n", true)},
           {"UTF-16 with a line that is not INI", utf16("[WindowBehavior]\r\ngarbage\r\nonTop =\r\n"
                                                        "GrabEveryWhere =\r\nNoGuiWindow =\r\n",
                                                        true)},
           {"ANSI with a key missing", "; Caf\xe9\r\n[WindowBehavior]\r\nonTop =\r\nGrabEveryWhere =\r\n"},
       }) {
    testing::ScopedTempDir dir;
    testing::write_file(dir.path() / "Settings-Console.ini", content);
    // Some of these files fail to decode and others decode but then fail; either way read_settings
    // must return with all three flags on.
    WindowSettings s = read_settings(dir.path());
    EXPECT_TRUE(s.onTopWindow && s.grabsThemAll && s.noGuiEnabled) << name;
  }
}

}  // namespace
}  // namespace dirlane
