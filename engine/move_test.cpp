/*
 * Tests move_tree on a single volume. Each test builds a small game tree in a scoped temporary
 * folder, snapshots it, calls move_tree with string paths, and compares snapshots afterwards. A
 * move that succeeds must leave nothing at the old path and an identical tree at the new one. A
 * refused move must throw a message that names the reason, and it must leave every snapshot
 * unchanged. Cases that need symbolic links run only when testing::kTestsMakeLinks is set.
 */
#include "engine/move.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/tree_snapshot.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::ScopedTempDir;
using testing::snapshot;
using testing::write_file;

// A small game folder: nested folders, an empty one, files, a link inside.
void make_game(const fs::path& root) {
  fs::create_directories(root / "data" / "maps");
  fs::create_directories(root / "saves" / "empty");
  write_file(root / "game.exe", "MZ binary");
  write_file(root / "data" / "maps" / "one.map", std::string(5000, 'm'));
  write_file(root / "saves" / "slot1", "progress");
  // The link target is relative and resolves against the link's own folder, so after a move it
  // still points into the moved tree.
  if (testing::kTestsMakeLinks) fs::create_symlink("data/maps/one.map", root / "current.map");
  // Gives game.exe a mode other than the one write_file leaves, so the snapshots can show whether
  // the move keeps modes, if snapshot records them.
  fs::permissions(root / "game.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(MoveTree, RenamesOnOneVolume) {
  ScopedTempDir tmp;
  const fs::path from = tmp.path() / "Games" / "Foo";
  const fs::path to = tmp.path() / "Fast" / "Foo";
  fs::create_directories(from);
  fs::create_directories(to.parent_path());
  make_game(from);
  const auto before = snapshot(from);

  move_tree(from.string(), to.string());

  // symlink_status does not follow links, so a leftover link counts as existing here, even a
  // dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
  EXPECT_EQ(snapshot(to), before);
}

TEST(MoveTree, RefusesANewPlaceThatExists) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& from, const fs::path& to);
    const char* message;
    // Marks cases that create a symbolic link; the loop skips them where links cannot be made.
    bool link = false;
  };
  const Case cases[] = {
      {"an empty folder", [](const fs::path&, const fs::path& to) { fs::create_directory(to); },
       "the new place already exists"},
      {"a folder with entries",
       [](const fs::path&, const fs::path& to) {
         fs::create_directory(to);
         write_file(to / "old.txt", "old");
       },
       "the new place already exists"},
      {"a file", [](const fs::path&, const fs::path& to) { write_file(to, "a file"); },
       "the new place already exists"},
      {"a dangling link", [](const fs::path&, const fs::path& to) { fs::create_symlink("nowhere", to); },
       "the new place already exists", true},
      {"a link to another folder",
       [](const fs::path& from, const fs::path& to) { fs::create_directory_symlink(from.parent_path(), to); },
       "the new place already exists", true},
  };
  for (const Case& c : cases) {
    if (c.link && !testing::kTestsMakeLinks) continue;
    ScopedTempDir tmp;
    const fs::path from = tmp.path() / "Games" / "Foo";
    const fs::path to = tmp.path() / "Fast" / "Foo";
    fs::create_directories(from);
    fs::create_directories(to.parent_path());
    make_game(from);
    c.make(from, to);
    const auto source_before = snapshot(from);
    // Snapshots the parent of `to` rather than `to` itself, so anything the move creates beside
    // the destination also shows as a change.
    const auto target_before = snapshot(tmp.path() / "Fast");

    try {
      move_tree(from.string(), to.string());
      ADD_FAILURE() << c.what << ": the move did not fail";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
      // Besides the reason, the message must name the destination path as given.
      EXPECT_NE(std::string(e.what()).find(to.string()), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(snapshot(from), source_before) << c.what;
    EXPECT_EQ(snapshot(tmp.path() / "Fast"), target_before) << c.what;
  }
}

// Destination chosen as the source's own parent: the new place is the
// source's own text.
TEST(MoveTree, RefusesTheSourceItselfAsNewPlace) {
  ScopedTempDir tmp;
  const fs::path from = tmp.path() / "Games" / "Foo";
  fs::create_directories(from);
  make_game(from);
  const auto before = snapshot(tmp.path());

  // The same folder spelled three ways: plain, with a "." component, and with a trailing slash.
  // All three must be refused, so the comparison cannot be a plain string match.
  for (const std::string& to :
       {from.string(), (tmp.path() / "Games" / "." / "Foo").string(), from.string() + "/"}) {
    try {
      move_tree(from.string(), to);
      ADD_FAILURE() << to << ": the move did not fail";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("the new place is the source itself"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(snapshot(tmp.path()), before) << to;
  }
}

// After a move-then-link the old place is the link to the new place; the
// same move again must change nothing.
TEST(MoveTree, SourceAlreadyTheLinkToTheNewPlaceChangesNothing) {
  if (!testing::kTestsMakeLinks) GTEST_SKIP() << "needs symbolic links";
  ScopedTempDir tmp;
  const fs::path to = tmp.path() / "Fast" / "Foo";
  const fs::path from = tmp.path() / "Games" / "Foo";
  fs::create_directories(to);
  fs::create_directories(from.parent_path());
  make_game(to);
  // Sets up the state left by an earlier move-then-link: the old place is a directory link
  // pointing at the real tree at `to`.
  fs::create_directory_symlink(to, from);
  const auto before = snapshot(tmp.path());

  try {
    move_tree(from.string(), to.string());
    ADD_FAILURE() << "the move did not fail";
  } catch (const std::system_error& e) {
    // The refusal is expected to come from the rename call itself, reported with errc::file_exists
    // and the rename's two paths, not from the earlier check that the new place already exists.
    EXPECT_EQ(e.code(), std::errc::file_exists) << e.what();
    EXPECT_NE(std::string(e.what()).find("rename " + from.string() + " -> " + to.string()), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST(MoveTree, RefusesANewPlaceInsideTheSource) {
  ScopedTempDir tmp;
  const fs::path from = tmp.path() / "Games" / "Foo";
  fs::create_directories(from);
  make_game(from);
  // Paths inside the source, each spelled differently. "Games/x/../Foo" names a folder x that does
  // not exist, so this case is caught only by collapsing ".." in the text, not by asking the file
  // system to resolve the path.
  std::vector<std::string> insides = {
      (from / "Sub").string(),
      from.string() + "/Sub/Deeper",
      (tmp.path() / "Games" / "." / "Foo" / "Sub").string(),
      (tmp.path() / "Games" / "x" / ".." / "Foo" / "Sub").string(),
  };
  if (testing::kTestsMakeLinks) {
    // Another spelling of the source's parent, through a link.
    fs::create_directory_symlink(tmp.path() / "Games", tmp.path() / "AlsoGames");
    // This path shares no text with the source. Only resolving the AlsoGames link shows that it
    // lies inside.
    insides.push_back((tmp.path() / "AlsoGames" / "Foo" / "Sub").string());
  }
  const auto before = snapshot(tmp.path());

  for (const std::string& to : insides) {
    try {
      move_tree(from.string(), to);
      ADD_FAILURE() << to << ": the move did not fail";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("inside"), std::string::npos) << to << ": " << e.what();
    }
    EXPECT_EQ(snapshot(tmp.path()), before) << to;
  }
}

// A name that merely begins like the source is not inside it.
TEST(MoveTree, ANeighbourWithALongerNameIsNotInside) {
  ScopedTempDir tmp;
  const fs::path from = tmp.path() / "Foo";
  // "FooBar" begins with the text "Foo". A prefix test that ignores path-component boundaries
  // would wrongly call it inside the source and refuse the move.
  const fs::path to = tmp.path() / "FooBar";
  fs::create_directories(from);
  make_game(from);
  const auto before = snapshot(from);

  move_tree(from.string(), to.string());

  EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
  EXPECT_EQ(snapshot(to), before);
}

TEST(MoveTree, MissingSourceFailsAndCreatesNothing) {
  ScopedTempDir tmp;
  const fs::path from = tmp.path() / "NoSuchGame";
  const fs::path to = tmp.path() / "Fast";
  EXPECT_THROW(move_tree(from.string(), to.string()), std::system_error);
  // A failed move must not leave even an empty destination folder behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
}

}  // namespace
}  // namespace dirlane
