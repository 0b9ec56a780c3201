/*
 * Fills twelve global strings with the text of two console panels. BANNER1 to BANNER5 make the
 * opening banner and BANNER6 to BANNER12 the closing panel, which printBanner and social_message
 * print between colour codes. set_banner_set has to run before either print, because until then
 * every string is empty. The closing panel's rows are split across several strings so that some
 * parts can carry their own colour.
 */
#include <string>

#include "engine/console_report.h"

namespace dirlane {

std::string BANNER1, BANNER2, BANNER3, BANNER4, BANNER5, BANNER6, BANNER7, BANNER8, BANNER9,
    BANNER10, BANNER11, BANNER12;

namespace {

constexpr const char* kSiteA = "dirlane.example";
constexpr const char* kSiteB = "gametools.test";
constexpr const char* kHandle = "DirlaneGamer26";

// Builds the string piece by piece because the box characters take several bytes in UTF-8, which
// the std::string(count, char) form used for blanks cannot repeat. Zero or negative times give an
// empty string.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The panel's rows inside a 48-column box with a two-blank margin. The
// rows that carry coloured values are completed by the one-blank rule of
// console lines: three separators stand between two visible parts.
std::string top_row() { return "  ╔" + repeat("═", 48) + "╗"; }
std::string separator_row() { return "  ╠" + repeat("═", 48) + "╣"; }
std::string empty_row() { return "  ║" + std::string(48, ' ') + "║"; }
std::string bottom_row() { return "  ╚" + repeat("═", 48) + "╝"; }

}  // namespace

void set_banner_set() {
  BANNER1 =
      "\n"
      "            ********    ******  ********                \n"
      "            **//////**   /**/// **//////**              \n"
      "            **/     **/   **/   **/     **/             \n"
      "            **/     **/   **/   ******** //             \n"
      "            **/     **/   **/   **//**///               \n"
      "            **/     **/   **/   **/  /**                \n"
      "            ******** // ******  **/    /**              \n"
      "             ////////    //////  //      //             \n"
      "  ";
  BANNER2 =
      "Dirlane is free to use: move a game to a roomier drive, its launcher still finds it.\n"
      "It comes with no warranty: keep a copy of what you cannot afford to lose.\n"
      "Links need Administrator rights or Developer Mode on Windows.\n"
      "More tools for gamers and streamers:";
  BANNER3 = std::string(kSiteA) + " & " + kSiteB;
  BANNER4 = "\n               HAPPY GAMING, ALWAYS! ";
  BANNER5 =
      "\n"
      "   **            ******    **      **  **********  \n"
      "   **/         ** /////**  ****    **/ **/////////               \n"
      "   **/         **/     **/ **//**  **/ **/       \n"
      "   **/         **********/ **/  /****/ ******** \n"
      "   **/         **//////**/ **/    /**/ **/////// \n"
      "   **/         **/     **/ **/     **/ **/        \n"
      "   **********  **/     **/ **/     **/ **********  \n"
      "    //////////  //      //  //      //  ////////// ";
  // The row left open here is closed by BANNER7 and BANNER8. The parts are 9 blanks, =-=, three
  // separators, 13 columns of FINISHED, three separators, 5 blanks, =-= and 9 blanks, which make
  // the 48 columns.
  BANNER6 = " \n" + top_row() + "\n" + separator_row() + "\n" + "  ║" + std::string(9, ' ') + "=-=";
  BANNER7 = "     FINISHED";
  BANNER8 = std::string(5, ' ') + "=-=" + std::string(9, ' ') + "║\n" + separator_row() + "\n" +
            separator_row() + "\n" + empty_row() + "\n" + empty_row() + "\n" + "  ║  Sites:";
  BANNER9 = std::string(" ") + kSiteA + " / " + kSiteB;
  // BANNER10 and BANNER12 pad their rows for the current lengths of kSiteA, kSiteB and kHandle. A
  // longer or shorter constant shifts the closing ║ unless the padding here changes with it.
  BANNER10 = " ║\n" + empty_row() + "\n" + empty_row() + "\n" + "  ║" + std::string(8, ' ') + "Social:";
  BANNER11 = std::string(" @") + kHandle;
  BANNER12 = std::string(11, ' ') + "║\n" + empty_row() + "\n" + empty_row() + "\n" + separator_row() +
             "\n" + bottom_row() + "\n" + "\t";
}

}  // namespace dirlane
