// Starts a program and reports when its top-level window named NAME is
// mapped, as seen by the X server (MapNotify on the root window), then waits
// for the program to end. Meant for a display without a window manager,
// where top-level windows are children of the root.
//
//   startup_probe REPORT NAME PROGRAM [ARGS...]
//
// The program keeps our standard streams. Writes to the file REPORT, once
// the window is mapped:
//   pid N
//   start S          wall-clock seconds since the epoch just before the fork
//   mapped MS        milliseconds from just before the fork to the MapNotify
// and exits with the program's exit status (1 when no such window was mapped
// within 60 s; the program is then killed).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool has_name(Display* display, Window window, const char* name) {
  char* text = nullptr;
  if (!XFetchName(display, window, &text) || text == nullptr) return false;
  const bool same = std::strcmp(text, name) == 0;
  XFree(text);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: startup_probe REPORT NAME PROGRAM [ARGS...]\n");
    return 2;
  }
  const char* name = argv[2];
  char** program = argv + 3;
  FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::fprintf(stderr, "startup_probe: cannot write %s\n", argv[1]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "startup_probe: cannot open the display\n");
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const auto wall = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ::close(ConnectionNumber(display));
    ::execvp(program[0], program);
    std::fprintf(stderr, "startup_probe: cannot run %s\n", program[0]);
    ::_exit(127);
  }

  const auto deadline = start + std::chrono::seconds(60);
  bool mapped = false;
  while (!mapped && std::chrono::steady_clock::now() < deadline) {
    if (XPending(display) == 0) {
      struct pollfd p = {ConnectionNumber(display), POLLIN, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && has_name(display, event.xmap.window, name)) {
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      std::fprintf(report, "pid %d\nstart %.6f\nmapped %.3f\n", static_cast<int>(pid),
                   std::chrono::duration<double>(wall.time_since_epoch()).count(), took.count());
      std::fclose(report);
      mapped = true;
    }
  }
  XCloseDisplay(display);
  if (!mapped) {
    std::fclose(report);
    std::fprintf(stderr, "startup_probe: no window named \"%s\" was mapped within 60 s\n", name);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!mapped) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
