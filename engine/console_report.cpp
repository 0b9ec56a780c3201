/*
 * Turns numbers and byte strings into console text, joins values into lines and writes each line,
 * under one mutex, to a settable sink or else the platform console. The colour strings are SGR
 * escape sequences filled by set_console_palette. printBanner and social_message print them around
 * the banner strings, so set_console_palette and set_banner_set must run before those calls.
 */
#include "engine/console_report.h"

#include <charconv>
#include <cmath>
#include <mutex>

#include "platform/console.h"

namespace dirlane {
namespace {

std::mutex console_mutex;
ConsoleSink console_sink;

std::string sgr(int code) { return "\x1b[" + std::to_string(code) + "m"; }

}  // namespace

// Takes the shortest round-trip digits from std::to_chars in scientific form, strips the point and
// reads the exponent, then picks a layout. Exponents from -4 to 15 give plain decimals, and others
// give scientific form with at least two exponent digits. For example, 1234.5 gives digits 12345
// and exponent 3, so 1234.5; 100 gives 100.0; 1e20 gives 1e+20; 0.0001 stays 0.0001.
std::string format_double(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";

  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));

  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
    if (e.size() < 2) e = "0" + e;
    return out + (exponent < 0 ? "e-" : "e+") + e;
  }
  if (exponent < 0) return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  size_t int_len = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= int_len) return sign + digits + std::string(int_len - digits.size(), '0') + ".0";
  return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

// Quotes with a double quote only when the bytes hold an apostrophe and no double quote, so it's
// becomes b"it's". Backslash and the chosen quote are escaped, and tab, newline and return get
// short escapes. Printable ASCII stays as it is, and every other byte becomes \x with two
// lowercase hex digits.
std::string byte_literal(std::string_view bytes) {
  bool has_apostrophe = bytes.find('\'') != std::string_view::npos;
  bool has_double = bytes.find('"') != std::string_view::npos;
  char quote = (has_apostrophe && !has_double) ? '"' : '\'';
  static const char hex[] = "0123456789abcdef";

  std::string out = "b";
  out += quote;
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += ch;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  out += quote;
  return out;
}

ConsoleValue::ConsoleValue(double number) : text_(format_double(number)) {}
ConsoleValue::ConsoleValue(const ByteString& bytes) : text_(byte_literal(bytes.bytes)) {}

// Replaces each {} with the next value's text in order. Once the values run out, any further {}
// stays as written, and values beyond the last {} are dropped, so fill("{}x{}", {a}) gives a's
// text followed by x{}.
std::string fill(std::string_view format, std::initializer_list<ConsoleValue> values) {
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next != values.end()) {
      out += next->text();
      ++next;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// Puts one blank between every two values, empty ones included. So {""} gives just a newline, and
// two empty values give a blank and a newline.
std::string console_line(std::initializer_list<ConsoleValue> values) {
  std::string line;
  bool first = true;
  for (const ConsoleValue& v : values) {
    if (!first) line += ' ';
    line += v.text();
    first = false;
  }
  line += '\n';
  return line;
}

void print_line(std::initializer_list<ConsoleValue> values) {
  std::string line = console_line(values);
  // The line is built before the lock is taken. Holding the lock for the write keeps lines from
  // different threads whole and stops set_console_sink from swapping the sink mid-write.
  std::lock_guard<std::mutex> lock(console_mutex);
  if (console_sink)
    console_sink(line);
  else
    platform::console_write_out(line);
}

void print_empty_line() { print_line({""}); }

// An empty sink sends later lines back to the platform console.
void set_console_sink(ConsoleSink sink) {
  std::lock_guard<std::mutex> lock(console_mutex);
  console_sink = std::move(sink);
}

std::string myLightRedColor, myCyanColor, myLightWhiteColor, myLightGreenColor,
    myLightYellowColor, myResetColor;

// Until this runs every colour string is empty, so printed lines carry no escape codes but keep
// the blanks that console_line puts around each colour.
void set_console_palette() {
  myLightRedColor = sgr(91);
  myCyanColor = sgr(96);
  myLightWhiteColor = sgr(97);
  myLightGreenColor = sgr(92);
  myLightYellowColor = sgr(93);
  myResetColor = sgr(0);
}

void printBanner() {
  print_line({myCyanColor, BANNER1, myResetColor});
  print_line({myLightWhiteColor, BANNER2, myResetColor, myCyanColor, BANNER3, myResetColor});
  print_line({myLightGreenColor, BANNER4, myResetColor});
  print_line({myCyanColor, BANNER5, myResetColor});
}

void warningMsg() { print_line({myLightYellowColor, "[ Warning ]", myResetColor}); }

void social_message() {
  print_empty_line();
  print_line({fill("{}Thank you for using Dirlane, if you found it useful follow me on my social or "
                   "visit my site where you can find useful tools for Gamers & Streamers!{}",
                   {myLightWhiteColor, myResetColor})});
  print_line({myLightWhiteColor, BANNER6,  myResetColor, myCyanColor,       BANNER7,  myResetColor,
              myLightWhiteColor, BANNER8,  myResetColor, myCyanColor,       BANNER9,  myResetColor,
              myLightWhiteColor, BANNER10, myResetColor, myCyanColor,       BANNER11, myResetColor,
              myLightWhiteColor, BANNER12, myResetColor});
}

}  // namespace dirlane
