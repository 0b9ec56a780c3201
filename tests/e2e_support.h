#pragma once
// Support for the tests that start the built program as a user would: a
// child process on pipes, the X tools, and a private X server with a
// window manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dirlane::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern "C" char** environ;

// A child process with standard output and standard error on pipes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& cwd,
        const std::vector<std::string>& unset_env = {}, const std::vector<std::string>& extra_env = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool drop = false;
      for (const std::string& name : unset_env)
        if (entry.rfind(name + "=", 0) == 0) drop = true;
      if (!drop) env.push_back(entry);
    }
    for (const std::string& entry : extra_env) env.push_back(entry);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // Reads output until `text` appeared on standard output or `seconds` passed.
  bool wait_for_output(const std::string& text, double seconds) {
    auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (out_text_.find(text) == std::string::npos) {
      if (Clock::now() > deadline || !pump(deadline)) return out_text_.find(text) != std::string::npos;
    }
    return true;
  }

  // Waits for the exit status; nothing after `seconds`. 0 looks once.
  std::optional<int> wait_exit(double seconds) {
    auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (pump(deadline)) {
    }
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= deadline) break;
      usleep(10000);
    }
    return status_;
  }

 private:
  // Reads what is there; false once both pipes are closed or time is up.
  bool pump(Clock::time_point deadline) {
    if (out_ < 0 && err_ < 0) return false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (ms <= 0) return false;
    if (poll(fds, 2, std::min(ms, 100)) < 0) return false;
    bool open = false;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_ : err_;
      if (fd < 0) continue;
      if (fds[i].revents & (POLLIN | POLLHUP)) {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? out_text_ : err_text_).append(buf, static_cast<size_t>(n));
        } else {
          close(fd);
          fd = -1;
          continue;
        }
      }
      open = true;
    }
    return open;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
  std::optional<int> status_;
};

// Runs a tool to its end and returns its standard output.
inline std::string run_tool(const std::vector<std::string>& argv, double seconds = 20,
                            const std::vector<std::string>& unset_env = {},
                            const std::vector<std::string>& extra_env = {}) {
  Child tool(argv, fs::current_path(), unset_env, extra_env);
  std::optional<int> status = tool.wait_exit(seconds);
  EXPECT_EQ(status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << tool.err();
  return tool.out();
}

inline std::string tool_path(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string p = std::string(dir) + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return name;
}

enum class WindowManager { kNone, kOpenbox, kXfwm4, kMetacity };

inline const char* window_manager_name(WindowManager wm) {
  switch (wm) {
    case WindowManager::kNone:
      return "None";
    case WindowManager::kOpenbox:
      return "Openbox";
    case WindowManager::kXfwm4:
      return "Xfwm4";
    case WindowManager::kMetacity:
      return "Metacity";
  }
  return "";
}

// Xvfb on a display of its own, with a window manager on it when asked:
// each test gets its own server, so tests can run in parallel.
class XServer {
 public:
  explicit XServer(WindowManager wm) {
    try {
      start(wm);
    } catch (...) {
      stop();
      throw;
    }
  }
  ~XServer() { stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  // The environment change a child needs to use this server.
  std::vector<std::string> unset_env() const { return {"DISPLAY", "XAUTHORITY"}; }
  std::vector<std::string> env() const { return {"DISPLAY=" + display_}; }

 private:
  void start(WindowManager wm) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    server_ = fork();
    if (server_ < 0) throw std::runtime_error("fork");
    if (server_ == 0) {
      close(fds[0]);
      // Nothing of the test's own output: ctest waits for its pipe to close.
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 60000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
    if (wm == WindowManager::kNone) return;
    std::vector<std::string> argv;
    switch (wm) {
      case WindowManager::kOpenbox:
        argv = {tool_path("openbox")};
        break;
      case WindowManager::kXfwm4:
        // It keeps its settings on a session bus.
        argv = {tool_path("dbus-run-session"), "--", tool_path("xfwm4")};
        break;
      case WindowManager::kMetacity:
        argv = {tool_path("metacity"), "--sm-disable"};
        break;
      case WindowManager::kNone:
        break;
    }
    // A home of its own: window managers write their settings and caches
    // there, and tests run side by side.
    char home[] = "/tmp/dirlane-wm-XXXXXX";
    if (!mkdtemp(home)) throw std::runtime_error("mkdtemp");
    home_ = home;
    std::vector<std::string> wm_env = env();
    wm_env.push_back("HOME=" + home_.string());
    // No accessibility bus: it would outlive the session.
    wm_env.push_back("NO_AT_BRIDGE=1");
    std::vector<std::string> wm_unset = unset_env();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS"})
      wm_unset.push_back(name);
    // A window manager has been seen to fail opening a display that had
    // just given its number: it gets another start then.
    for (int attempt = 0; attempt < 3; ++attempt) {
      wm_ = std::make_unique<Child>(argv, home_, wm_unset, wm_env);
      // It names itself on the root window once it manages the screen.
      auto deadline = Clock::now() + std::chrono::seconds(60);
      while (Clock::now() < deadline) {
        Child probe({tool_path("xprop"), "-root", "_NET_SUPPORTING_WM_CHECK"}, fs::current_path(),
                    unset_env(), env());
        probe.wait_exit(20);
        if (probe.out().find("window id") != std::string::npos) return;
        if (wm_->wait_exit(0)) break;
        usleep(50000);
      }
    }
    throw std::runtime_error(std::string(window_manager_name(wm)) + " did not start");
  }

  void stop() {
    // The server first: the window manager ends when its display goes, and
    // dbus-run-session then ends its bus.
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
      server_ = -1;
    }
    if (wm_) wm_->wait_exit(20);
    wm_.reset();
    if (!home_.empty()) {
      std::error_code ignored;
      fs::remove_all(home_, ignored);
    }
  }

  pid_t server_ = -1;
  std::unique_ptr<Child> wm_;
  fs::path home_;
  std::string display_;
};

}  // namespace dirlane::testing
