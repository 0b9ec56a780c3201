/*
 * Tests SgrFilter by writing chunks to it and recording every ConsoleOutput call in a single
 * string, so both the attribute values and their order relative to the visible text are checked.
 * expect_calls builds a fresh filter and recorder for each case from the given initial attributes.
 */
#include "platform/console_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dirlane::platform {
namespace {

// Records the calls as text: attribute changes as "<XX>", text as written.
class Recorder : public ConsoleOutput {
 public:
  void set_attributes(uint16_t attributes) override {
    char buf[8];
    // "%02X" turns 0x0C into "<0C>"; the largest uint16_t value, "<FFFF>", needs 7 bytes with the
    // terminator, which fits in buf.
    std::snprintf(buf, sizeof buf, "<%02X>", attributes);
    calls += buf;
  }
  void write_text(std::string_view utf8) override {
    calls += utf8;
    // text keeps only the visible text, and VisibleTextIsPassedUnchanged checks it.
    text += utf8;
  }
  std::string calls;
  std::string text;
};

struct Case {
  std::vector<std::string> chunks;  // written one after the other
  const char* calls;
};

void expect_calls(uint16_t initial, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SgrFilter filter(initial);
    Recorder out;
    std::string whole;
    for (const std::string& chunk : c.chunks) {
      filter.write(chunk, out);
      whole += chunk;
    }
    EXPECT_EQ(out.calls, c.calls) << whole;
  }
}

TEST(SgrFilterTest, PaletteCodesBecomeForegroundAttributes) {
  // With 0x07, code 91 replaces the foreground bits with red plus intensity, giving 0x0C; 0 and an
  // empty code go back to 0x07.
  expect_calls(0x07, {
                         {{"plain text\n"}, "plain text\n"},
                         {{""}, ""},
                         {{"\x1b[91mred"}, "<0C>red"},
                         {{"\x1b[96mcyan"}, "<0B>cyan"},
                         {{"\x1b[97mwhite"}, "<0F>white"},
                         {{"\x1b[92mgreen"}, "<0A>green"},
                         {{"\x1b[93myellow"}, "<0E>yellow"},
                         {{"\x1b[0m"}, "<07>"},
                         {{"\x1b[m"}, "<07>"},
                         {{"\x1b[91mA \x1b[0m \x1b[96mB\x1b[0m\n"}, "<0C>A <07> <0B>B<07>\n"},
                         {{"\x1b[91;0;92mx"}, "<0C><07><0A>x"},
                     });
}

TEST(SgrFilterTest, KeepsTheBackgroundAndResetsToTheRecordedAttributes) {
  // The background nibble 0x10 survives: (0x1E & ~0x0F) | 0x0C gives 0x1C.
  expect_calls(0x1E, {
                         {{"\x1b[91mA\x1b[0mB"}, "<1C>A<1E>B"},
                         {{"\x1b[97m\x1b[92m"}, "<1F><1A>"},
                     });
}

TEST(SgrFilterTest, UnknownCodesAreDroppedWithoutAttributeCall) {
  // 00091 still parses to 91, and the long number is capped at 1000, so it is unknown and dropped.
  expect_calls(0x07, {
                         {{"a\x1b[1mb"}, "ab"},
                         {{"a\x1b[31mb"}, "ab"},
                         {{"a\x1b[38;5;200mb"}, "ab"},
                         {{"a\x1b[1;91mb"}, "a<0C>b"},
                         {{"a\x1b[00091mb"}, "a<0C>b"},
                         {{"a\x1b[99999999999991mb"}, "ab"},
                     });
}

TEST(SgrFilterTest, SequencesSplitAcrossWritesAreJoined) {
  // An unfinished sequence waits in the pending buffer, even across an empty write, until later
  // chunks complete it.
  expect_calls(0x07, {
                         {{"a\x1b", "[91mb"}, "a<0C>b"},
                         {{"a\x1b[", "91mb"}, "a<0C>b"},
                         {{"a\x1b[9", "1", "mb"}, "a<0C>b"},
                         {{"a\x1b[91", "m"}, "a<0C>"},
                         {{"\x1b[0", "m\n"}, "<07>\n"},
                         {{"a\x1b", "", "[0mb"}, "a<07>b"},
                     });
}

TEST(SgrFilterTest, EscapesThatAreNoSgrSequenceStayText) {
  // 'J' and 'x' are not digits or ';', so the ESC and what follows it up to the next ESC are
  // written as text.
  expect_calls(0x07, {
                         {{"a\x1bxb"}, "a\x1bxb"},
                         {{"a\x1b[2Jb"}, "a\x1b[2Jb"},
                         {{"a\x1b\x1b[91mb"}, "a\x1b<0C>b"},
                         {{"a\x1b", "xb"}, "a\x1bxb"},
                     });
}

TEST(SgrFilterTest, VisibleTextIsPassedUnchanged) {
  SgrFilter filter(0x07);
  Recorder out;
  filter.write("\x1b[96m\xe2\x95\x94\xe2\x95\x90 Fin\xc3\xa9\x1b[0m\n", out);
  EXPECT_EQ(out.text, "\xe2\x95\x94\xe2\x95\x90 Fin\xc3\xa9\n");
  // The closing 0m has put the attributes back to the initial 0x07.
  EXPECT_EQ(filter.attributes(), 0x07);
}

}  // namespace
}  // namespace dirlane::platform
