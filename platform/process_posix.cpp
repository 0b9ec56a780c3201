#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace dirlane::platform {
namespace {

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class Pipe {
 public:
  // Close-on-exec on both ends, so that no other child started meanwhile
  // keeps a write end open and holds back our end of file.
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw os_error("pipe2", "", errno);
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// Reads both pipes until each has reached its end. Reading them together
// keeps a child that fills one pipe while we wait on the other from
// blocking us both.
std::optional<std::system_error> drain(Pipe& out, Pipe& err, ChildResult& result,
                                       const std::string& program) {
  Pipe* pipes[2] = {&out, &err};
  std::string* captures[2] = {&result.out, &result.err};
  pollfd polled[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return os_error("poll", program, errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        captures[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        pipes[i]->close_read();
        polled[i].fd = -1;  // poll skips negative descriptors
        --open;
      } else if (errno != EINTR && errno != EAGAIN) {
        return os_error("read", program, errno);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

ChildResult run_captured(const Command& command) {
  if (command.argv.empty()) throw std::invalid_argument("run_captured: empty argument vector");
  const std::string& program = command.argv.front();

  std::vector<char*> argv;
  for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  Pipe out, err;
  FileActions actions;
  int rc = posix_spawn_file_actions_adddup2(actions.get(), out.write_end(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), err.write_end(), STDERR_FILENO);
  if (rc != 0) throw os_error("posix_spawn_file_actions_adddup2", program, rc);

  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool unset = false;
    for (const std::string& name : command.unset_environment)
      unset = unset || (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=');
    if (!unset) envp.push_back(*entry);
  }
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (rc != 0) throw os_error("posix_spawnp", program, rc);

  // Only the child may hold the write ends, or the reads never end.
  out.close_write();
  err.close_write();

  ChildResult result;
  std::optional<std::system_error> read_error = drain(out, err, result, program);
  // A child still writing gets EPIPE once our read ends are closed, so the
  // wait below ends even after a failed read.
  out.close_read();
  err.close_read();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw os_error("waitpid", program, errno);
  }
  if (read_error) throw *read_error;

  if (WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_status = 128 + WTERMSIG(status);
  return result;
}

Command make_link_command(const std::string& link_path, const std::string& target_path) {
  // -T: never put the link inside an existing folder at link_path; like
  // mklink /D, fail when anything is there already. "--" keeps a path that
  // starts with "-" from being read as an option.
  // ln refuses a link path with a trailing "/" (a source typed as
  // "C:/Games/Foo/" gives one); the link is the same without it.
  std::string link = link_path;
  while (link.size() > 1 && link.back() == '/') link.pop_back();
  return Command{{"ln", "-s", "-T", "--", target_path, link}, {}};
}

}  // namespace dirlane::platform
