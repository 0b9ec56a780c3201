/*
 * Checks the console helpers against exact expected text: number and byte-literal forms, line
 * joining and placeholder filling, palette codes, banner shapes, and the lines that printBanner,
 * warningMsg and social_message print. Printed output is taken through ConsoleCapture and mostly
 * compared after strip_sgr removes color codes. Further tests check that print_line keeps lines of
 * different threads whole, and that reinitialize_variables resets run_state but leaves
 * admin_rights as it is.
 */
#include "engine/console_report.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/run_state.h"
#include "tests/test_support.h"

namespace dirlane {
namespace {

using testing::columns;
using testing::ConsoleCapture;
using testing::strip_sgr;

// Splits at every newline and keeps the piece after the last one, so "a\nb\n" gives {"a", "b", ""}
// and empty text gives {""}. Callers rely on that trailing empty piece being there, and check or
// drop it.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Using <= lets start reach text.size() after a final newline, which is what pushes the trailing
  // empty piece.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

class ConsoleReportTest : public ::testing::Test {
 protected:
  // The palette and banner strings are globals, so each fixture test first sets them to the values
  // the set_ functions give. That also undoes changes a test made, such as the rewritten BANNER9.
  void SetUp() override {
    set_console_palette();
    set_banner_set();
  }
};

TEST(FormatDouble, ShortestRoundTripWithPythonForms) {
  struct Case {
    double value;
    const char* text;
  };
  // Each case keeps a decimal point, switches to an exponent below 1e-4 and from 1e16 on (1e-05,
  // 1e+16, 1e+100), and uses up to 17 digits where fewer would not read back as the same double.
  for (const Case& c : {Case{2.0, "2.0"}, Case{0.05, "0.05"}, Case{123.45, "123.45"},
                        Case{61.440000000000005, "61.440000000000005"}, Case{1e-05, "1e-05"},
                        Case{1e+16, "1e+16"}, Case{0.0001, "0.0001"}, Case{9999999999999998.0, "9999999999999998.0"},
                        Case{1.5e-07, "1.5e-07"}, Case{0.0, "0.0"}, Case{-0.5, "-0.5"}, Case{250.0, "250.0"},
                        Case{121.22500000000001, "121.22500000000001"}, Case{1.4249999999999998, "1.4249999999999998"},
                        Case{1e100, "1e+100"}, Case{100.00000000000065, "100.00000000000065"}})
    EXPECT_EQ(format_double(c.value), c.text);
}

TEST(ConsoleLine, ValuesJoinedByOneBlank) {
  // Even one empty value still ends in a newline. Two empty values are joined by one blank, giving
  // " \n". Newlines and tabs inside a value pass through without escaping.
  EXPECT_EQ(console_line({""}), "\n");
  EXPECT_EQ(console_line({"a", 12, 2.0, "b"}), "a 12 2.0 b\n");
  EXPECT_EQ(console_line({"\x1b[93m", "[ Warning ]", "\x1b[0m"}), "\x1b[93m [ Warning ] \x1b[0m\n");
  EXPECT_EQ(console_line({"", ""}), " \n");
  EXPECT_EQ(console_line({"two\nlines\t"}), "two\nlines\t\n");
  EXPECT_EQ(console_line({std::runtime_error("disk gone")}), "disk gone\n");
  EXPECT_EQ(console_line({ByteString{"ok\r\n"}}), "b'ok\\r\\n'\n");
  // 18446744073709551615 is the largest unsigned long long, so the integral constructor must not
  // go through a signed or floating type.
  EXPECT_EQ(console_line({static_cast<unsigned long long>(18446744073709551615ull), -3}),
            "18446744073709551615 -3\n");
}

TEST(Fill, PlaceholdersInOrder) {
  EXPECT_EQ(fill(" {}x{} {}", {"A", "B", 1.5}), " AxB 1.5");
  EXPECT_EQ(fill("no holes", {"A"}), "no holes");
  // When there are more holes than values, the extra "{}" stays as it is; when there are more
  // values than holes, the extra values are dropped.
  EXPECT_EQ(fill("{}{}", {"only"}), "only{}");
}

TEST(ByteLiteral, QuoteRuleAndEscapes) {
  struct Case {
    std::string bytes;
    const char* literal;
  };
  // "it's" holds ' and no ", so it is quoted with ". With both quotes present it stays in ' and
  // the apostrophe becomes \'. Bytes 0x7f and up, and those below 0x20 that have no short escape,
  // become \xNN.
  for (const Case& c : {Case{"", "b''"}, Case{"abc\r\n", "b'abc\\r\\n'"}, Case{"it's", "b\"it's\""},
                        Case{"it's \"x\"", "b'it\\'s \"x\"'"}, Case{"\xe9", "b'\\xe9'"}, Case{"a\\b", "b'a\\\\b'"},
                        Case{"\t", "b'\\t'"}, Case{"\x7f", "b'\\x7f'"}, Case{std::string("\0\x1f", 2), "b'\\x00\\x1f'"},
                        Case{"say \"hi\"", "b'say \"hi\"'"}})
    EXPECT_EQ(byte_literal(c.bytes), c.literal) << c.bytes;
}

TEST_F(ConsoleReportTest, PaletteCodes) {
  EXPECT_EQ(myLightRedColor, "\x1b[91m");
  EXPECT_EQ(myCyanColor, "\x1b[96m");
  EXPECT_EQ(myLightWhiteColor, "\x1b[97m");
  EXPECT_EQ(myLightGreenColor, "\x1b[92m");
  EXPECT_EQ(myLightYellowColor, "\x1b[93m");
  EXPECT_EQ(myResetColor, "\x1b[0m");
}

TEST_F(ConsoleReportTest, BannerLengths) {
  struct Case {
    const std::string* banner;
    size_t length;
  };
  for (const Case& c : {Case{&BANNER1, 459}, Case{&BANNER3, 32}, Case{&BANNER5, 422}, Case{&BANNER6, 123},
                        Case{&BANNER7, 13}, Case{&BANNER8, 242}, Case{&BANNER9, 33}, Case{&BANNER10, 127},
                        Case{&BANNER11, 16}, Case{&BANNER12, 226}})
    EXPECT_EQ(columns(*c.banner), c.length) << *c.banner;
  EXPECT_EQ(BANNER4, "\n               HAPPY GAMING, ALWAYS! ");

  // BANNER1 splits into 10 pieces. The eight rows 1 to 8 are each 56 bytes wide; row 1 holds only
  // blanks and stars and row 8 only blanks and slashes.
  auto art1 = split_lines(BANNER1);
  ASSERT_EQ(art1.size(), 10u);
  for (size_t i = 1; i <= 8; ++i) EXPECT_EQ(art1[i].size(), 56u) << i;
  EXPECT_EQ(art1[1].find_first_not_of(" *"), std::string::npos);
  EXPECT_EQ(art1[8].find_first_not_of(" /"), std::string::npos);

  auto art5 = split_lines(BANNER5);
  ASSERT_EQ(art5.size(), 9u);
  const size_t widths[] = {51, 65, 49, 48, 49, 50, 51, 51};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(art5[i + 1].size(), widths[i]) << i;
  // Counts the trailing blanks of row 2: its size minus the position of the last non-blank minus
  // one, which must be 15.
  EXPECT_EQ(art5[2].size() - art5[2].find_last_not_of(' ') - 1, 15u);
  EXPECT_EQ(art5[8].find_first_not_of(" /"), std::string::npos);
}

TEST_F(ConsoleReportTest, StartupBannerIsTwentyFiveLines) {
  ConsoleCapture capture;
  printBanner();
  // The trailing empty piece after the final newline is asserted and dropped, so exactly 25
  // printed lines remain.
  auto lines = split_lines(strip_sgr(capture.text()));
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], " ");
  EXPECT_EQ(lines[9], "   ");
  EXPECT_EQ(lines[10][0], ' ');
  EXPECT_TRUE(lines[13].ends_with("   " + BANNER3 + " ")) << lines[13];
  EXPECT_EQ(lines[14], " ");
  // BANNER4 starts with a newline, so its text begins a line of its own, 15 blanks in.
  EXPECT_EQ(lines[15], std::string(15, ' ') + "HAPPY GAMING, ALWAYS!  ");
  EXPECT_EQ(lines[16], " ");
  EXPECT_EQ(lines[24].back(), ' ');
}

TEST_F(ConsoleReportTest, WarningTag) {
  ConsoleCapture capture;
  warningMsg();
  // The raw capture has the yellow and reset codes as separate values, so they are joined to the
  // tag by one blank on each side.
  EXPECT_EQ(capture.text(), "\x1b[93m [ Warning ] \x1b[0m\n");
  EXPECT_EQ(strip_sgr(capture.text()), " [ Warning ] \n");
}

std::vector<std::string> panel_lines() {
  ConsoleCapture capture;
  social_message();
  auto lines = split_lines(strip_sgr(capture.text()));
  // Drops the empty piece that split_lines yields after the text's final newline.
  lines.pop_back();  // after the final newline
  return lines;
}

TEST_F(ConsoleReportTest, FinishedPanelGeometry) {
  auto lines = panel_lines();
  // The first two lines are the empty line and the thank-you line; the remaining 17 are the
  // FINISHED panel.
  ASSERT_EQ(lines.size(), 2u + 17u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1].rfind("Thank you for using Dirlane", 0), 0u);
  std::vector<std::string> panel(lines.begin() + 2, lines.end());

  // "═" takes several bytes in UTF-8, so it is repeated as a string; std::string(n, c) only
  // repeats a single byte.
  auto rep = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string sep = "  ╠" + rep("═", 48) + "╣";
  const std::string empty = "  ║" + std::string(48, ' ') + "║";
  // Each inner row is 52 columns wide. For the Sites row that is 3 ("  ║") + 12 ("  Sites:    ") +
  // 32 (BANNER9 without its first char) + 4 + 1 = 52. For the Social row it is 3 + 8 + 11 + 15 +
  // 14 + 1 = 52.
  const std::string expected[17] = {
      "  ",
      "  ╔" + rep("═", 48) + "╗",
      sep,
      "  ║" + std::string(9, ' ') + "=-=" + std::string(8, ' ') + "FINISHED" + std::string(8, ' ') + "=-=" +
          std::string(9, ' ') + "║",
      sep,
      sep,
      empty,
      empty,
      "  ║  Sites:    " + BANNER9.substr(1) + "    ║",
      empty,
      empty,
      "  ║" + std::string(8, ' ') + "Social:    " + BANNER11.substr(1) + std::string(14, ' ') + "║",
      empty,
      empty,
      sep,
      "  ╚" + rep("═", 48) + "╝",
      "\t ",
  };
  for (size_t i = 0; i < 17; ++i) {
    EXPECT_EQ(panel[i], expected[i]) << "line " << i + 1;
    // Only rows 1 to 15 are width-checked; the first row ("  ") and the last ("\t ") are not part
    // of the box.
    if (i >= 1 && i <= 15) {
      EXPECT_EQ(columns(panel[i]), 52u) << "line " << i + 1;
    }
  }
}

TEST_F(ConsoleReportTest, LongerSitesValueMovesOnlyItsBorder) {
  // A 35-char BANNER9 puts 34 chars into the Sites row, 2 more than the usual 32. The row must
  // therefore grow to 54 columns rather than being cut, while every other row stays at 52.
  BANNER9 = " " + std::string(34, 'x');
  auto lines = panel_lines();
  for (size_t i = 3; i < lines.size() - 1; ++i) {
    // Index i counts the two leading lines too, so i == 10 is panel row 8, the Sites row. The loop
    // runs from the top border (i == 3) and stops before the final "\t " row.
    size_t expected = (i == 2 + 8) ? 54u : 52u;
    EXPECT_EQ(columns(lines[i]), expected) << "panel line " << i - 1;
  }
}

TEST_F(ConsoleReportTest, ThankYouLineIsLightWhiteWithoutLeadingBlank) {
  ConsoleCapture capture;
  social_message();
  auto lines = split_lines(capture.text());
  // This check is on the raw text: the thank-you line must begin directly with the white code,
  // with no joining blank in front of it.
  EXPECT_EQ(lines[1].rfind(myLightWhiteColor + "Thank you", 0), 0u);
  EXPECT_TRUE(lines[1].ends_with("Streamers!" + myResetColor));
}

TEST(ConsoleLines, ConcurrentLinesNeverInterleave) {
  ConsoleCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread prints 200 lines made of 50 copies of its own letter. Any line that mixes
      // letters would show that two writes interleaved.
      for (int i = 0; i < 200; ++i) print_line({std::string(50, static_cast<char>('a' + t))});
    });
  for (auto& th : threads) th.join();
  for (const std::string& line : split_lines(capture.text())) {
    // Skips the trailing empty piece after the final newline.
    if (line.empty()) continue;
    EXPECT_EQ(line, std::string(50, line[0]));
  }
}

TEST(RunStateTest, ResetKeepsAdminRights) {
  set_initial_run_state();
  run_state.admin_rights = false;
  run_state.thread_done = true;
  run_state.progress = 100.0;
  run_state.pressed_create_link_button_again = true;
  // Calling the reset twice shows it gives the same state again. admin_rights stays false through
  // both calls, while total is set to 100.
  reinitialize_variables();
  reinitialize_variables();
  EXPECT_FALSE(run_state.thread_done);
  EXPECT_EQ(run_state.progress, 0.0);
  EXPECT_FALSE(run_state.pressed_create_link_button_again);
  EXPECT_FALSE(run_state.admin_rights);
  EXPECT_EQ(run_state.total, 100);
  set_initial_run_state();
  EXPECT_TRUE(run_state.admin_rights);
}

}  // namespace
}  // namespace dirlane
