/*
 * Table test for the INI reader. Each case feeds its text to parse_ini_text, then checks the
 * returned first-error line and every callback entry, flattened into one string.
 */
#include "window/ini_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dirlane {
namespace {

struct Case {
  const char* text;
  int result;
  const char* entries;  // "section|key|value;" for each entry, in order
};

TEST(IniText, Table) {
  const Case cases[] = {
      {"", 0, ""},
      {"[S]\nk = v\n", 0, "S|k|v;"},
      {"[S]\r\nk=v\r\nk2 :  two words  \r\n", 0, "S|k|v;S|k2|two words;"},
      {"\xef\xbb\xbf[S]\nk=\n", 0, "S|k|;"},
      {"k = outside\n[ S ]\nk = in", 0, "|k|outside;S|k|in;"},
      {"; c\n# c\n   ; c\n\n[S]\nk = a;b #c\n", 0, "S|k|a;b #c;"},
      {"[S]\ngarbage\nk = v\nmore garbage\n", 2, "S|k|v;"},
      {"[S\nk = v\n", 1, "|k|v;"},
      {"[S]\n= v\n", 2, ""},
      {"[S]\nurl = a=b:c\n", 0, "S|url|a=b:c;"},
  };
  for (const Case& c : cases) {
    std::string entries;
    int result = parse_ini_text(c.text, [&](std::string_view s, std::string_view k, std::string_view v) {
      // Entries are appended in call order, so a missing, extra or reordered callback shows up as
      // a string mismatch.
      entries += std::string(s) + "|" + std::string(k) + "|" + std::string(v) + ";";
    });
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(entries, c.entries) << c.text;
  }
}

}  // namespace
}  // namespace dirlane
