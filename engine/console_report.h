#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dirlane {

// Raw bytes captured from a child process, printed in byte-literal form.
struct ByteString {
  std::string bytes;
};

// One value of a console line, already turned into its text.
class ConsoleValue {
 public:
  ConsoleValue(const char* text) : text_(text) {}
  ConsoleValue(std::string_view text) : text_(text) {}
  ConsoleValue(const std::string& text) : text_(text) {}
  ConsoleValue(double number);
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  ConsoleValue(T number) : text_(std::to_string(number)) {}
  ConsoleValue(const std::exception& error) : text_(error.what()) {}
  ConsoleValue(const ByteString& bytes);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The shortest text that reads back as `number`, always with a point
// (2.0, 0.05), with an exponent below 1e-4 and from 1e16 on (1e-05, 1e+16).
std::string format_double(double number);

// b'...' form of raw bytes: printable ASCII as is, \\ \t \n \r and \xNN
// escapes; quoted with " only when the bytes hold ' and no ".
std::string byte_literal(std::string_view bytes);

// Fills the "{}" placeholders of `format` in order with the values' texts.
std::string fill(std::string_view format, std::initializer_list<ConsoleValue> values);

// The values joined by one blank each, ended by a newline.
std::string console_line(std::initializer_list<ConsoleValue> values);

// Writes one console line whole to standard output. Safe to call from any
// thread: lines of different threads never interleave.
void print_line(std::initializer_list<ConsoleValue> values);
void print_empty_line();

// Redirects console lines (tests). An empty sink restores standard output.
using ConsoleSink = std::function<void(std::string_view)>;
void set_console_sink(ConsoleSink sink);

// ---- palette --------------------------------------------------------------
extern std::string myLightRedColor;
extern std::string myCyanColor;
extern std::string myLightWhiteColor;
extern std::string myLightGreenColor;
extern std::string myLightYellowColor;
extern std::string myResetColor;

void set_console_palette();

// ---- banners ----------------------------------------------------------------
extern std::string BANNER1, BANNER2, BANNER3, BANNER4, BANNER5, BANNER6, BANNER7,
    BANNER8, BANNER9, BANNER10, BANNER11, BANNER12;

void set_banner_set();

// The start-up banner: four console lines.
void printBanner();

// The yellow "[ Warning ]" tag line.
void warningMsg();

// An empty line, the thank-you line and the closing FINISHED panel.
void social_message();

}  // namespace dirlane
