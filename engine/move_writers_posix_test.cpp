// The move across volumes while another process still writes in the source
// (a game saving, a launcher updating): only what was copied is removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "engine/console_report.h"
#include "engine/link.h"
#include "engine/move.h"
#include "engine/move_test_support_posix.h"
#include "engine/run_state.h"
#include "engine/transfer.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::ConsoleCapture;
using testing::read_file;
using testing::write_file;

using CrossVolume = testing::TwoFileSystems;

// A tree big enough that its copy and removal take a while.
void make_game_with_saves(const fs::path& root) {
  for (int d = 0; d < 150; ++d) {
    const fs::path folder = root / "data" / ("pack" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < 20; ++f)
      write_file(folder / ("f" + std::to_string(f)), std::string(4000 + f, 'a' + d % 26));
  }
  fs::create_directories(root / "saves");
  write_file(root / "saves" / "log.txt", "");
}

enum class WriterStops { kSoonAfterTheNewPlaceAppears, kNever };

// A writer process in the source: appends a line to saves/log.txt (opened
// anew each time, without creating it) and now and then makes a new save
// file, some in a new folder. Each write that succeeded goes to `journal`:
// "a" for a line appended, "n <relative path> <content>" for a new file.
pid_t start_writer(const fs::path& from, const fs::path& to, const fs::path& journal, WriterStops stops) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  std::ofstream out(journal);
  int after_new_place = -1;
  for (int i = 0;; ++i) {
    if (stops == WriterStops::kSoonAfterTheNewPlaceAppears) {
      if (after_new_place < 0 && ::access(to.c_str(), F_OK) == 0) after_new_place = 0;
      if (after_new_place >= 0 && ++after_new_place > 8) break;
    }
    const int fd = ::open((from / "saves" / "log.txt").c_str(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
      const std::string line = "line " + std::to_string(i) + "\n";
      if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::close(fd) == 0)
        out << "a " << line << std::flush;
    }
    if (i % 3 == 0) {
      const bool in_folder = i % 9 == 0;
      const std::string relative =
          in_folder ? "saves/new" + std::to_string(i) + "/slot" : "saves/slot" + std::to_string(i);
      if (in_folder) ::mkdir((from / "saves" / ("new" + std::to_string(i))).c_str(), 0755);
      const std::string content = "saved " + std::to_string(i);
      const int save = ::open((from / relative).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (save >= 0 &&
          ::write(save, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
          ::close(save) == 0)
        out << "n " << relative << " " << content << "\n" << std::flush;
    }
    ::usleep(3000);
  }
  ::_exit(0);
}

void stop_writer(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

struct Journal {
  std::string log;                           // every line appended
  std::map<std::string, std::string> saves;  // every file made, its content
};

Journal read_journal(const fs::path& journal) {
  Journal j;
  std::ifstream in(journal);
  std::string kind;
  while (in >> kind) {
    std::string rest;
    std::getline(in, rest);
    if (kind == "a") {
      j.log += rest.substr(1) + "\n";
    } else {
      const size_t space = rest.find(' ', 1);
      j.saves[rest.substr(1, space - 1)] = rest.substr(space + 1);
    }
  }
  return j;
}

std::string content_or_none(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec)) ? read_file(path) : std::string("<none>");
}

// Every byte the writer wrote is at one of the two places, whole; the old
// place holds the newer one where both hold the entry.
void expect_nothing_lost(const Journal& journal, const fs::path& from, const fs::path& to) {
  const std::string old_log = content_or_none(from / "saves" / "log.txt");
  const std::string new_log = content_or_none(to / "saves" / "log.txt");
  EXPECT_TRUE(old_log == journal.log || (old_log == "<none>" && new_log == journal.log))
      << "appended lines lost: " << journal.log.size() << " bytes written, " << old_log.size()
      << " at the old place, " << new_log.size() << " at the new";
  for (const auto& [relative, content] : journal.saves) {
    const bool at_old = content_or_none(from / relative) == content;
    const bool at_new = content_or_none(to / relative) == content;
    EXPECT_TRUE(at_old || at_new) << relative << " is at neither place";
  }
}

TEST_F(CrossVolume, AWriterThatStopsDuringTheRemovalLosesNothingAndTheMoveEnds) {
  for (const bool to_disk : {true, false}) {
    SCOPED_TRACE(to_disk ? "tmpfs to disk" : "disk to tmpfs");
    const fs::path from = (to_disk ? shm() : disk()) / "Game";
    const fs::path to = (to_disk ? disk() : shm()) / "Game";
    const fs::path journal = disk() / "journal";
    make_game_with_saves(from);

    const pid_t writer = start_writer(from, to, journal, WriterStops::kSoonAfterTheNewPlaceAppears);
    ::usleep(20000);  // the writer is under way before the copy begins
    std::string error;
    try {
      move_tree(from.string(), to.string());
    } catch (const std::exception& e) {
      error = e.what();
    }
    stop_writer(writer);

    EXPECT_EQ(error, "");
    const Journal written = read_journal(journal);
    EXPECT_GT(written.saves.size(), 2u);
    expect_nothing_lost(written, from, to);
    EXPECT_FALSE(fs::exists(fs::symlink_status(from))) << "the old place is still there";
    for (const auto& [relative, content] : written.saves) EXPECT_EQ(content_or_none(to / relative), content);
    EXPECT_EQ(content_or_none(to / "saves" / "log.txt"), written.log);
    fs::remove_all(to);
    fs::remove(journal);
  }
}

TEST_F(CrossVolume, WhatKeepsChangingStaysAtTheOldPlace) {
  for (const bool to_disk : {true, false}) {
    SCOPED_TRACE(to_disk ? "tmpfs to disk" : "disk to tmpfs");
    const fs::path from = (to_disk ? shm() : disk()) / "Game";
    const fs::path to = (to_disk ? disk() : shm()) / "Game";
    const fs::path journal = disk() / "journal";
    make_game_with_saves(from);

    const pid_t writer = start_writer(from, to, journal, WriterStops::kNever);
    ::usleep(20000);
    std::string error;
    bool stopped_part_way = false;
    try {
      move_tree(from.string(), to.string());
    } catch (const MoveStoppedPartWay& e) {
      error = e.what();
      stopped_part_way = true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the move failed: " << e.what();
    }
    stop_writer(writer);

    const Journal written = read_journal(journal);
    expect_nothing_lost(written, from, to);
    // Whatever the writer did, the game is whole at the new place.
    for (int d = 0; d < 150; ++d) EXPECT_TRUE(fs::exists(to / "data" / ("pack" + std::to_string(d)) / "f19"));
    if (stopped_part_way) {
      EXPECT_NE(error.find("the game is now at " + to.string()), std::string::npos) << error;
      EXPECT_NE(error.find("stayed at the old place " + from.string()), std::string::npos) << error;
      // Only what stayed is left there: no pack of the game.
      EXPECT_FALSE(fs::exists(from / "data")) << error;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
    }
    fs::remove_all(from);
    fs::remove_all(to);
    fs::remove(journal);
  }
}

// A file moved on its own while it is appended to: the move copies it again
// until it holds still, or leaves it at the old place.
TEST_F(CrossVolume, AFileAppendedToWhileItMovesIsNeverLost) {
  const fs::path from = shm() / "big.log";
  const fs::path to = disk() / "big.log";
  write_file(from, std::string(8 << 20, 'x'));
  const pid_t writer = ::fork();
  if (writer == 0) {
    // The exit status says how many lines went in.
    int appended = 0;
    for (; appended < 40; ++appended) {
      const int fd = ::open(from.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0) break;
      if (::write(fd, "more\n", 5) != 5 || ::close(fd) != 0) break;
      ::usleep(2000);
    }
    ::_exit(appended);
  }
  std::string error;
  try {
    move_tree(from.string(), to.string());
  } catch (const MoveStoppedPartWay& e) {
    error = e.what();
  }
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  std::string written(8 << 20, 'x');
  for (int i = 0; i < WEXITSTATUS(status); ++i) written += "more\n";
  const std::string at_old = content_or_none(from), at_new = content_or_none(to);
  EXPECT_NE(at_new, "<none>");
  if (error.empty()) {
    EXPECT_EQ(at_old, "<none>");
    EXPECT_EQ(at_new.size(), written.size());
    EXPECT_TRUE(at_new == written);
  } else {
    EXPECT_EQ(at_old.size(), written.size()) << error;
    EXPECT_TRUE(at_old == written) << error;
  }
}

// The operation with a writer that never stops: what stayed is named, the
// header does not say that nothing changed, and no link is made.
TEST_F(CrossVolume, AnOperationWhoseEntriesStayedSaysSoAndMakesNoLink) {
  bool link_ran = false;
  testing::prepare_operation(&link_ran);
  const fs::path from = disk() / "Game";
  const fs::path to = shm() / "Game";
  const fs::path journal = disk() / "journal";
  make_game_with_saves(from);

  const pid_t writer = start_writer(from, to, journal, WriterStops::kNever);
  ::usleep(20000);
  std::string out;
  {
    ConsoleCapture console;
    metafora_fakelou(from.string(), to.string(), from.string());
    out = testing::strip_sgr(console.text());
  }
  stop_writer(writer);
  testing::end_operation();

  EXPECT_NE(out.find("Game Folder moved only in part, so no Dirlane was created!"), std::string::npos) << out;
  EXPECT_EQ(out.find("I Changed Nothing"), std::string::npos) << out;
  EXPECT_NE(out.find("the game is now at " + to.string()), std::string::npos) << out;
  EXPECT_FALSE(link_ran);
  EXPECT_FALSE(fs::is_symlink(from));
  expect_nothing_lost(read_journal(journal), from, to);
  EXPECT_TRUE(run_state.thread_done);
  EXPECT_TRUE(run_state.pressed_create_link_button_again);
  EXPECT_EQ(run_state.progress, 100.0);
}

}  // namespace
}  // namespace dirlane
