#include <windows.h>

#include <cstdlib>
#include <optional>

#include "platform/console.h"
#include "platform/console_filter.h"
#include "platform/win32_text.h"

namespace dirlane::platform {
namespace {

constexpr WORD kDefaultAttributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// A console gets UTF-16 through WriteConsoleW, so that the panel's
// box-drawing characters show whatever the console's code page; a file or
// pipe gets the UTF-8 bytes.
void write_handle(HANDLE handle, std::string_view utf8) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || utf8.empty()) return;
  if (is_console(handle)) {
    std::wstring text = to_utf16(utf8);
    std::wstring_view rest = text;
    while (!rest.empty()) {
      // Large writes are refused by older consoles; never split a surrogate pair.
      size_t chunk = rest.size() < 8192 ? rest.size() : 8192;
      if (chunk < rest.size() && IS_HIGH_SURROGATE(rest[chunk - 1])) --chunk;
      DWORD written = 0;
      if (!WriteConsoleW(handle, rest.data(), static_cast<DWORD>(chunk), &written, nullptr) || written == 0)
        return;  // a closed console is no reason to stop the program
      rest.remove_prefix(written);
    }
    return;
  }
  while (!utf8.empty()) {
    DWORD chunk = utf8.size() < (1u << 20) ? static_cast<DWORD>(utf8.size()) : (1u << 20);
    DWORD written = 0;
    if (!WriteFile(handle, utf8.data(), chunk, &written, nullptr) || written == 0) return;
    utf8.remove_prefix(written);
  }
}

// The filter's calls on a real handle: attributes only when it is a console.
class HandleOutput : public ConsoleOutput {
 public:
  explicit HandleOutput(HANDLE handle) : handle_(handle), console_(is_console(handle)) {}
  void set_attributes(uint16_t attributes) override {
    if (console_) SetConsoleTextAttribute(handle_, attributes);
  }
  void write_text(std::string_view utf8) override { write_handle(handle_, utf8); }

 private:
  HANDLE handle_;
  bool console_;
};

std::optional<WORD> recorded_attributes;
bool conversion = false;
std::optional<SgrFilter> out_filter, err_filter;

void restore_attributes() {
  if (!recorded_attributes) return;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (is_console(handle)) {
      SetConsoleTextAttribute(handle, *recorded_attributes);
      return;
    }
  }
}

void write_stream(DWORD which, std::optional<SgrFilter>& filter, std::string_view text) {
  HANDLE handle = GetStdHandle(which);
  if (!conversion) {
    write_handle(handle, text);
    return;
  }
  HandleOutput output(handle);
  filter->write(text, output);
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI end_on_console_event(DWORD event) {
  std::string_view line;
  switch (event) {
    case CTRL_C_EVENT:
      line = "interrupted: Ctrl+C\n";
      break;
    case CTRL_BREAK_EVENT:
      line = "interrupted: Ctrl+Break\n";
      break;
    case CTRL_CLOSE_EVENT:
      line = "terminated: console window closed\n";
      break;
    default:
      return FALSE;
  }
  restore_attributes();
  write_handle(GetStdHandle(STD_ERROR_HANDLE), line);
  // As abrupt as a kill: no exit handlers, no DLL clean-up racing the
  // threads that still run.
  TerminateProcess(GetCurrentProcess(), 1);
  return TRUE;
}

}  // namespace

void console_end_on_interrupt() { SetConsoleCtrlHandler(end_on_console_event, TRUE); }

void console_load() {
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(which), &info)) {
      recorded_attributes = info.wAttributes;
      return;
    }
  }
}

void console_enable_conversion() {
  if (conversion) return;
  WORD initial = recorded_attributes.value_or(kDefaultAttributes);
  out_filter.emplace(initial);
  err_filter.emplace(initial);
  conversion = true;
  std::atexit(restore_attributes);
}

void console_write_out(std::string_view text) { write_stream(STD_OUTPUT_HANDLE, out_filter, text); }
void console_write_err(std::string_view text) { write_stream(STD_ERROR_HANDLE, err_filter, text); }

}  // namespace dirlane::platform
