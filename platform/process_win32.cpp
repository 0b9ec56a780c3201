#include <windows.h>

#include <cwchar>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/win32_text.h"

namespace dirlane::platform {
namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  HANDLE* out() {
    reset();
    return &handle_;
  }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Our read end stays ours; the write end is inheritable so the child gets it.
void make_pipe(Handle& read_end, Handle& write_end, const std::string& context) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0))
    throw os_error("CreatePipe", context, static_cast<int>(GetLastError()));
  if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0))
    throw os_error("SetHandleInformation", context, static_cast<int>(GetLastError()));
}

// Reads until the child's end is closed. Returns the error of a failed read.
std::optional<std::system_error> read_all(HANDLE pipe, std::string& capture, const std::string& context) {
  char buffer[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return std::nullopt;  // the end of the output
      return os_error("ReadFile", context, static_cast<int>(error));
    }
    capture.append(buffer, n);
  }
}

// Inheritable write ends exist from their pipe's creation until the child
// holds them; a child started meanwhile by another thread would inherit
// them too and keep our reads from ever ending.
std::mutex spawn_mutex;

// Our environment without the variables `unset` names (compared without
// regard to case, as Windows does), as a block for CreateProcessW.
std::wstring environment_without(const std::vector<std::string>& unset) {
  std::vector<std::wstring> names;
  for (const std::string& name : unset) names.push_back(to_utf16(name));
  std::wstring block;
  LPWCH strings = GetEnvironmentStringsW();
  if (strings == nullptr) throw os_error("GetEnvironmentStringsW", "", static_cast<int>(GetLastError()));
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring_view text(entry);
    // "=C:=C:\dir": a hidden variable's name begins with "=".
    size_t equals = text.find(L'=', 1);
    std::wstring_view name = text.substr(0, equals == std::wstring_view::npos ? text.size() : equals);
    bool drop = false;
    for (const std::wstring& unwanted : names) {
      drop = drop || CompareStringOrdinal(name.data(), static_cast<int>(name.size()), unwanted.data(),
                                          static_cast<int>(unwanted.size()), TRUE) == CSTR_EQUAL;
    }
    if (!drop) {
      block.append(text);
      block.push_back(L'\0');
    }
  }
  FreeEnvironmentStringsW(strings);
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

ChildResult run_captured(const Command& command) {
  const std::string& context = command.command_line;
  if (context.empty()) throw std::invalid_argument("run_captured: empty command line");
  std::wstring command_line = to_utf16(context);
  std::wstring application = to_utf16(command.application);
  std::optional<std::wstring> environment;
  if (!command.unset_environment.empty()) environment = environment_without(command.unset_environment);

  Handle out_read, out_write, err_read, err_write;
  PROCESS_INFORMATION process{};
  {
    std::lock_guard<std::mutex> lock(spawn_mutex);
    make_pipe(out_read, out_write, context);
    make_pipe(err_read, err_write, context);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    // CreateProcessW may write into the command line buffer.
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr,
                        nullptr, TRUE, environment ? CREATE_UNICODE_ENVIRONMENT : 0,
                        environment ? environment->data() : nullptr, nullptr, &startup, &process))
      throw os_error("CreateProcessW", context, static_cast<int>(GetLastError()));
    // Only the child may hold the write ends, or the reads never end.
    out_write.reset();
    err_write.reset();
  }
  Handle child(process.hProcess);
  Handle child_thread(process.hThread);

  ChildResult result;
  std::optional<std::system_error> err_error;
  std::optional<std::system_error> out_error;
  {
    // After a failed read our end is closed at once, so that the child
    // cannot block on that pipe while the other reader waits for its end.
    std::jthread err_reader([&] {
      err_error = read_all(err_read.get(), result.err, context);
      if (err_error) err_read.reset();
    });
    out_error = read_all(out_read.get(), result.out, context);
    if (out_error) out_read.reset();
  }
  out_read.reset();
  err_read.reset();

  if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0)
    throw os_error("WaitForSingleObject", context, static_cast<int>(GetLastError()));
  if (out_error) throw *out_error;
  if (err_error) throw *err_error;
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(child.get(), &exit_code))
    throw os_error("GetExitCodeProcess", context, static_cast<int>(GetLastError()));
  result.exit_status = static_cast<int>(exit_code);
  return result;
}

namespace {

// The system folder's cmd.exe. A 32-bit program on 64-bit Windows is sent
// to the 32-bit one, which makes the same links.
std::string system_cmd() {
  std::wstring folder(MAX_PATH, L'\0');
  UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length > folder.size()) {
    folder.resize(length);
    length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (length == 0 || length > folder.size())
    throw os_error("GetSystemDirectoryW", "", static_cast<int>(GetLastError()));
  folder.resize(length);
  return to_utf8(folder) + "\\cmd.exe";
}

}  // namespace

Command make_link_command(const std::string& link_path, const std::string& target_path) {
  Command command = mklink_command(link_path, target_path);
  command.application = system_cmd();
  return command;
}

}  // namespace dirlane::platform
