// The move at its edges, on real trees: other volumes (a small tmpfs of our
// own), bind mounts, immutable entries, another user's rights.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/move.h"
#include "engine/move_test_support_posix.h"
#include "platform/tree_ops.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"
#include "tests/unprivileged_posix.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::read_file;
using testing::ScopedTempDir;
using testing::snapshot;
using testing::Tmpfs;
using testing::write_file;

// Mounts `from` again at `on` for as long as the object lives; `mounted_` records whether the
// mount took, and only then does the destructor undo it.
class BindMount {
 public:
  BindMount(const fs::path& from, const fs::path& on) : on_(on) {
    // A bind mount takes no file system type or data, hence the nulls; on failure errno is left
    // for the caller to read right after construction.
    mounted_ = ::mount(from.c_str(), on.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    // MNT_DETACH unmounts even while something below is still in use, so the test's own open paths
    // cannot hold it up.
    if (mounted_) ::umount2(on_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path on_;
  bool mounted_ = false;
};

// Sets or clears inode flags (FS_IMMUTABLE_FL, FS_APPEND_FL); false where
// the file system keeps none.
bool set_inode_flag(const fs::path& path, int flag, bool on) {
  // O_NOFOLLOW acts on the link itself rather than its target, O_NONBLOCK keeps an open of a FIFO
  // from waiting, and O_RDONLY also opens folders.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  // Reads the current flags first so that only the one bit changes; with no flags set and
  // FS_IMMUTABLE_FL turned on, exactly that bit gets written back.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | flag) : (flags & ~flag);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  // False if either ioctl failed; the descriptor is closed in both cases.
  return ok;
}

// Two folders, three files and a relative link: with its root that is 8 entries, and 20000 +
// 300000 + 8 = 320008 bytes of content.
void make_game(const fs::path& root) {
  fs::create_directories(root / "data" / "maps");
  fs::create_directories(root / "saves");
  write_file(root / "game.exe", std::string(20000, 'g'));
  write_file(root / "data" / "maps" / "one.map", std::string(300000, 'm'));
  write_file(root / "saves" / "slot1", "progress");
  fs::create_symlink("data/maps/one.map", root / "current.map");
}

// An empty result means the move succeeded; any std::exception turns into its message instead of
// ending the test.
std::string move_error(const fs::path& from, const fs::path& to) {
  try {
    move_tree(from.string(), to.string());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A non-fatal check, so every missing piece in a message gets reported, not just the first.
void expect_has(const std::string& text, const std::string& piece, const std::string& what) {
  EXPECT_NE(text.find(piece), std::string::npos) << what << ": no \"" << piece << "\" in: " << text;
}

// lchown changes links themselves, not their targets; the one uid serves as both owner and group,
// and the iterator does not descend through links to folders.
void chown_tree(const fs::path& root, uid_t uid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0) << root;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), uid, uid), 0) << it->path();
}

// ---- moves that must fail with nothing changed ----------------------------

// Each case: the source on the disk's temporary folder, the new place on a
// small tmpfs (another volume), one fixture that stops the move. Nothing
// may change at the old place and nothing may be left at the new one.
TEST(MoveEdges, FailedMovesChangeNothing) {
  // One way a move can be stopped before or during the copy, with the text its error must contain.
  struct Case {
    const char* what;
    // Passed to Tmpfs as its mount options, so a case can limit inodes as well as bytes.
    const char* tmpfs_size;
    // Prepares the fault; false when this machine cannot make it.
    std::function<bool(const fs::path& from)> make;
    // Clears a flag or mount that would otherwise outlive the case; null where nothing needs
    // undoing.
    std::function<void(const fs::path& from)> undo;
    // Each piece must appear somewhere in the error; their order is not checked.
    std::vector<std::string> message;
    // The tree is given to the nobody user first and the move runs through run_unprivileged.
    bool as_nobody = false;
  };
  const Case cases[] = {
      {"a full destination disk",
       "256k",
       [](const fs::path& from) {
         // 1 MiB (1048576 bytes) on top of the game's 320008 is far past the 262144 bytes of a
         // 256k tmpfs, so the free-space check refuses before copying.
         write_file(from / "data" / "big.pak", std::string(1 << 20, 'b'));
         return true;
       },
       nullptr,
       {"the source holds ", " bytes, but only ", " bytes are free at ", "nothing was copied"}},
      // Room for the bytes, not for the entries: the copy itself fails.
      {"a destination out of inodes",
       "16m,nr_inodes=6",
       [](const fs::path&) { return true; },
       nullptr,
       {"could not be copied", "the partial copy was removed", "No space left on device"}},
      {"a FIFO",
       "16m",
       [](const fs::path& from) { return ::mkfifo((from / "data" / "pipe").c_str(), 0644) == 0; },
       nullptr,
       {"data/pipe is a FIFO (named pipe), which no copy can re-make; nothing was copied"}},
      {"an immutable file",
       "16m",
       [](const fs::path& from) { return set_inode_flag(from / "saves" / "slot1", FS_IMMUTABLE_FL, true); },
       [](const fs::path& from) { set_inode_flag(from / "saves" / "slot1", FS_IMMUTABLE_FL, false); },
       {"the source cannot be wholly removed", "immutable", "nothing was copied"}},
      {"an append-only file",
       "16m",
       [](const fs::path& from) { return set_inode_flag(from / "saves" / "slot1", FS_APPEND_FL, true); },
       [](const fs::path& from) { set_inode_flag(from / "saves" / "slot1", FS_APPEND_FL, false); },
       {"the source cannot be wholly removed", "append-only"}},
      {"an immutable folder",
       "16m",
       [](const fs::path& from) { return set_inode_flag(from / "saves", FS_IMMUTABLE_FL, true); },
       [](const fs::path& from) { set_inode_flag(from / "saves", FS_IMMUTABLE_FL, false); },
       {"the source cannot be wholly removed", "immutable"}},
      {"a mount point inside",
       "16m",
       [](const fs::path& from) {
         // A fresh tmpfs over saves; the source name is only a label for the mount.
         return ::mount("dirlane-test", (from / "saves").c_str(), "tmpfs", 0, "size=64k") == 0;
       },
       [](const fs::path& from) { ::umount2((from / "saves").c_str(), MNT_DETACH); },
       {"the source cannot be wholly removed", "a mount point"}},
      {"a bind mount inside",
       "16m",
       [](const fs::path& from) {
         // Binds the tree's own data folder over saves, so the mount point's content also lies
         // inside the source.
         return ::mount((from / "data").c_str(), (from / "saves").c_str(), nullptr, MS_BIND, nullptr) == 0;
       },
       [](const fs::path& from) { ::umount2((from / "saves").c_str(), MNT_DETACH); },
       {"the source cannot be wholly removed", "a mount point"}},
      {"an unreadable file (as nobody)",
       "16m",
       [](const fs::path& from) {
         // With no rights at all, nobody as owner cannot open slot1, so the copy of that one entry
         // fails.
         fs::permissions(from / "saves" / "slot1", fs::perms::none);
         return true;
       },
       nullptr,
       {"1 entry could not be copied", "the partial copy was removed", "Permission denied"},
       true},
      {"a folder we may not write (as nobody)",
       "16m",
       [](const fs::path& from) {
         // Without write rights on saves, its entries cannot be unlinked after copying, so removal
         // of the source is checked up front.
         fs::permissions(from / "saves", fs::perms(0555));
         return true;
       },
       nullptr,
       {"the source cannot be wholly removed", "Permission denied"},
       true},
      {"another user's file in a sticky folder (as nobody)",
       "16m",
       [](const fs::path& from) {
         // World-writable with the sticky bit: only the owner of a file or of the folder may
         // delete in it.
         fs::permissions(from / "saves", fs::perms(01777));
         // Giving slot1 and saves to root leaves nobody unable to delete slot1, though saves stays
         // writable for them.
         return ::lchown((from / "saves" / "slot1").c_str(), 0, 0) == 0 &&
                ::lchown((from / "saves").c_str(), 0, 0) == 0;
       },
       nullptr,
       {"the source cannot be wholly removed", "sticky"},
       true},
  };
  // Each case gets its own tmpfs and temporary folder, so one case's leftovers cannot reach the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tmpfs volume(c.tmpfs_size);
    // GTEST_SKIP ends the whole test, not only this case.
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.error();
    ScopedTempDir disk;
    // The source folder has to be removed from this one, which needs write rights here when the
    // move runs as nobody.
    fs::permissions(disk.path(), fs::perms(0777));
    const fs::path from = disk.path() / "Foo";
    const fs::path to = volume.path() / "Foo";
    fs::create_directory(from);
    make_game(from);
    // Done before make() so that faults such as the root-owned slot1 are applied on top of the
    // chown.
    if (c.as_nobody) chown_tree(from, testing::kNobody);
    // errno still holds the failed call's reason; the case is reported and the rest still run.
    if (!c.make(from)) {
      ADD_FAILURE() << "cannot make the fixture here: " << std::strerror(errno);
      continue;
    }
    // Taken after the fault is made, so the snapshot includes it.
    const auto before = snapshot(from);

    std::string message;
    if (c.as_nobody) {
      // An empty optional means the unprivileged run itself could not take place, which is
      // different from an empty message.
      std::optional<std::string> text = testing::run_unprivileged([&] { return move_error(from, to); });
      ASSERT_TRUE(text) << "could not run as nobody";
      message = *text;
    } else {
      message = move_error(from, to);
    }
    ASSERT_FALSE(message.empty()) << "the move did not fail";
    for (const std::string& piece : c.message) expect_has(message, piece, c.what);
    // Compares against the snapshot taken just before the move, the fault included.
    EXPECT_EQ(snapshot(from), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(to))) << "something left at the new place";
    // Catches leftovers under any name on the volume, such as a hidden partial copy, not just at
    // `to`.
    EXPECT_TRUE(fs::is_empty(volume.path()));
    // Lifts the flag or mount before the next case so this one's tree can go.
    if (c.undo) c.undo(from);
  }
}

// Only another volume lets a failed rename turn into a copy; every other
// refusal fails the move with nothing copied.
TEST(MoveEdges, ARenameRefusedForAnotherReasonCopiesNothing) {
  // `code` is the system's text for the errno the refused rename must report.
  struct Case {
    const char* what;
    std::function<bool(const fs::path& games)> make;
    std::function<void(const fs::path& games)> undo;
    const char* code;
    bool as_nobody = false;
  };
  const Case cases[] = {
      {"the source's folder may not be written (as nobody)",
       [](const fs::path& games) {
         // Without write rights on Games the entry Foo cannot be renamed out of it.
         fs::permissions(games, fs::perms(0555));
         return true;
       },
       nullptr, "Permission denied", true},
      {"an immutable source folder",
       [](const fs::path& games) { return set_inode_flag(games / "Foo", FS_IMMUTABLE_FL, true); },
       [](const fs::path& games) { set_inode_flag(games / "Foo", FS_IMMUTABLE_FL, false); },
       "Operation not permitted"},
      {"a source folder that is a mount point",
       [](const fs::path& games) {
         // Binding Foo onto itself makes it a mount point, and renaming a mount point is refused
         // as busy.
         return ::mount((games / "Foo").c_str(), (games / "Foo").c_str(), nullptr, MS_BIND, nullptr) == 0;
       },
       [](const fs::path& games) { ::umount2((games / "Foo").c_str(), MNT_DETACH); },
       "Device or resource busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir tmp;
    fs::permissions(tmp.path(), fs::perms(0777));
    const fs::path games = tmp.path() / "Games";
    // On the same volume as the source, so the rename's refusal cannot be the other-volume kind
    // that allows a copy.
    const fs::path to = tmp.path() / "Fast" / "Foo";
    fs::create_directories(games / "Foo");
    fs::create_directories(to.parent_path());
    make_game(games / "Foo");
    // The whole temporary folder, so nobody also owns Fast and could write the new place there.
    if (c.as_nobody) chown_tree(tmp.path(), testing::kNobody);
    if (!c.make(games)) {
      ADD_FAILURE() << "cannot make the fixture here: " << std::strerror(errno);
      continue;
    }
    const auto before = snapshot(games / "Foo");

    std::string message;
    if (c.as_nobody) {
      std::optional<std::string> text =
          testing::run_unprivileged([&] { return move_error(games / "Foo", to); });
      ASSERT_TRUE(text) << "could not run as nobody";
      message = *text;
    } else {
      message = move_error(games / "Foo", to);
    }
    // The error names the rename with both paths as given.
    expect_has(message, "rename " + (games / "Foo").string() + " -> " + to.string(), c.what);
    expect_has(message, c.code, c.what);
    // A refused rename must not fall back to copying.
    EXPECT_FALSE(fs::exists(fs::symlink_status(to))) << "a copy was made";
    EXPECT_EQ(snapshot(games / "Foo"), before);
    if (c.undo) c.undo(games);
  }
}

// ---- links as sources and inside the tree -----------------------------------

struct Volumes {
  // Folder holding the source and any paths around it.
  fs::path source_side;
  // Folder the move goes into.
  fs::path other_side;
};

// Runs `body` once with both folders on one volume and once across two.
void on_one_volume_and_across(const std::function<void(const Volumes&, const char*)>& body) {
  {
    // Both folders sit in one temporary folder, so a rename can move them; the block ends that
    // folder before the second run.
    ScopedTempDir tmp;
    fs::create_directory(tmp.path() / "a");
    fs::create_directory(tmp.path() / "b");
    body({tmp.path() / "a", tmp.path() / "b"}, "one volume");
  }
  // Second run: the source on the disk, the new place on a tmpfs, so the move has to copy.
  Tmpfs volume("16m");
  if (!volume.mounted()) {
    // The one-volume run has already happened, so this case is reported rather than skipped.
    ADD_FAILURE() << "cannot mount a tmpfs here: " << volume.error();
    return;
  }
  ScopedTempDir disk;
  body({disk.path(), volume.path()}, "across volumes");
}

TEST(MoveEdges, ALinkTypedWithATrailingSlashMovesAsALink) {
  // Both runs use the same names, each in its own folders.
  on_one_volume_and_across([](const Volumes& v, const char* where) {
    SCOPED_TRACE(where);
    const fs::path real = v.source_side / "RealGame";
    fs::create_directory(real);
    make_game(real);
    const auto game = snapshot(real);
    // An absolute target, so the link's text stays valid wherever the link lands.
    fs::create_directory_symlink(real, v.source_side / "L");

    // One or more trailing slashes would normally resolve the path through the link; here the link
    // itself has to move.
    for (const char* slashes : {"/", "//"}) {
      SCOPED_TRACE(slashes);
      move_tree((v.source_side / "L").string() + slashes, (v.other_side / "L").string() + slashes);

      EXPECT_FALSE(fs::exists(fs::symlink_status(v.source_side / "L")));
      ASSERT_TRUE(fs::is_symlink(v.other_side / "L"));
      // The absolute text comes through unchanged.
      EXPECT_EQ(fs::read_symlink(v.other_side / "L"), real);
      EXPECT_EQ(snapshot(real), game) << "the folder the link points to changed";
      // Puts the link back at the source for the next slash form.
      fs::remove(v.other_side / "L");
      fs::create_directory_symlink(real, v.source_side / "L");
    }
  });
}

TEST(MoveEdges, RelativeLinksLeadToTheSamePlaceAfterTheMove) {
  on_one_volume_and_across([](const Volumes& v, const char* where) {
    SCOPED_TRACE(where);
    // The source itself a relative link, one level deeper than the new place.
    fs::create_directories(v.source_side / "real" / "Game2");
    fs::create_directories(v.source_side / "links");
    fs::create_directories(v.source_side / "shared" / "saves");
    write_file(v.source_side / "real" / "Game2" / "game.exe", "two");
    // At the new place, one level shallower and maybe on another volume, the same text would lead
    // elsewhere, so only where it resolves is checked.
    fs::create_directory_symlink("../real/Game2", v.source_side / "links" / "Game2");
    // canonical() also resolves any links in the temporary folder's own path, so the comparison
    // holds where that path is a link.
    const fs::path real_game2 = fs::canonical(v.source_side / "real" / "Game2");

    move_tree((v.source_side / "links" / "Game2").string(), (v.other_side / "Game2").string());

    EXPECT_FALSE(fs::exists(fs::symlink_status(v.source_side / "links" / "Game2")));
    ASSERT_TRUE(fs::is_symlink(v.other_side / "Game2"));
    // Resolving the moved link has to reach the same folder it did before.
    EXPECT_EQ(fs::canonical(v.other_side / "Game2"), real_game2);

    // A folder whose links lead out of it, or stay inside it.
    const fs::path from = v.source_side / "games" / "Foo";
    fs::create_directories(from / "bin");
    make_game(from);
    write_file(v.source_side / "shared" / "saves" / "s1", "save");
    // From games/Foo, two levels up reach source_side, so this leads out of the tree.
    fs::create_directory_symlink("../../shared/saves", from / "saves-shared");
    // From games/Foo/bin, three levels up reach source_side/shared: also outside.
    fs::create_directory_symlink("../../../shared", from / "bin" / "shared");
    // From bin, up one level reaches Foo/data: inside the tree.
    fs::create_directory_symlink("../data", from / "bin" / "data");
    // An absolute target to nowhere; it must be kept as it is.
    fs::create_directory_symlink("/no/such/place", from / "absolute");
    // ".." after the first component: read lexically, one leads out, one not.
    fs::create_directory_symlink("sub/../../../shared", from / "dotdot-out");
    // bin, back to Foo, then data: stays inside.
    fs::create_directory_symlink("bin/../data", from / "dotdot-in");
    const fs::path shared = fs::canonical(v.source_side / "shared");
    const fs::path to = v.other_side / "Foo";

    move_tree(from.string(), to.string());

    // Links that led out must still reach the same folders from the new place.
    EXPECT_EQ(fs::canonical(to / "saves-shared"), shared / "saves");
    EXPECT_EQ(read_file(to / "saves-shared" / "s1"), "save");
    EXPECT_EQ(fs::canonical(to / "bin" / "shared"), shared);
    // The test only checks the text of links that stay inside, which must not change.
    EXPECT_EQ(fs::read_symlink(to / "bin" / "data"), "../data") << "a link inside the tree keeps its text";
    EXPECT_EQ(fs::read_symlink(to / "current.map"), "data/maps/one.map");
    EXPECT_EQ(fs::read_symlink(to / "absolute"), "/no/such/place");
    // The link that led out ends up holding the shared folder's absolute canonical path.
    EXPECT_EQ(fs::read_symlink(to / "dotdot-out"), shared);
    EXPECT_EQ(fs::read_symlink(to / "dotdot-in"), "bin/../data");
    // The name used while re-making a link must not be left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / "saves-shared.dirlane-relink")));
  });
}

struct stat lstat_of(const fs::path& path) {
  // Zeroed so that a failed lstat yields fields that fail the caller's checks instead of garbage.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// ---- a rename is the success it is -------------------------------------------

// As text, so that it can come back from a process run as nobody.
std::string move_with_notes(const fs::path& from, const fs::path& to) {
  // One line per note, marked "warning: " or "info: ", and a final "error: " line if the move
  // threw; tests search this text for those marks.
  std::string text;
  try {
    move_tree(from.string(), to.string(), [&](MoveNoteKind kind, const std::string& note) {
      text += (kind == MoveNoteKind::kWarning ? "warning: " : "info: ") + note + "\n";
    });
  } catch (const std::exception& e) {
    text += std::string("error: ") + e.what() + "\n";
  }
  return text;
}

// On one volume, as nobody: a folder that cannot be walked refuses the move
// before the rename, with nothing changed; a link that cannot be re-made
// after the rename is a warning, and the folder is at the new place.
TEST(MoveEdges, OnOneVolumeTheRenameIsTheSuccessItIs) {
  // `moves` says whether the folder must end at the new place; `text` lists the pieces the notes
  // must hold.
  struct Case {
    const char* what;
    std::function<void(const fs::path& game)> make;
    bool moves;
    std::vector<std::string> text;
  };
  const Case cases[] = {
      {"a folder without read or execute rights",
       [](const fs::path& game) { fs::permissions(game / "saves", fs::perms::none); },
       false,
       {"error: ", "the folder cannot be walked for its links", "saves", "Permission denied",
        "nothing was moved"}},
      {"a read-only folder holding a link that leads out",
       [](const fs::path& game) {
         // A link that leads out of the tree, in a folder nobody may not write, so it cannot be
         // re-made after the rename.
         fs::create_directory_symlink("../../shared", game / "data" / "shared");
         fs::permissions(game / "data", fs::perms(0555));
       },
       true,
       {"warning: the link ", "data/shared could not be re-made", "Permission denied"}},
      {"a name .dirlane-relink already there",
       [](const fs::path& game) {
         // Leads out of Game, so it has to be re-made after the rename.
         fs::create_directory_symlink("../shared", game / "shared");
         // An ordinary file already holds the temporary name needed for re-making the link, so
         // that step fails with File exists.
         write_file(game / "shared.dirlane-relink", "mine");
       },
       true,
       {"warning: the link ", "/Game/shared could not be re-made", "File exists"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir tmp;
    const fs::path games = tmp.path() / "games";
    const fs::path game = games / "Game";
    const fs::path to = tmp.path() / "fast" / "Game";
    fs::create_directories(game);
    fs::create_directories(to.parent_path());
    fs::create_directories(tmp.path() / "shared");
    make_game(game);
    // Nobody then owns every folder on both sides, so only the fault added next can stop the move.
    chown_tree(tmp.path(), testing::kNobody);
    // Run after the chown, as the caller, so the rights it sets are the ones nobody meets.
    c.make(game);
    const auto before = snapshot(game);

    const std::optional<std::string> text =
        testing::run_unprivileged([&] { return move_with_notes(game, to); });
    ASSERT_TRUE(text) << "could not run as nobody";
    for (const std::string& piece : c.text) expect_has(*text, piece, c.what);
    if (c.moves) {
      // A link that could not be re-made is only a warning: no error line, and the tree arrives
      // unchanged, link text included.
      EXPECT_EQ(text->find("error: "), std::string::npos) << *text;
      EXPECT_FALSE(fs::exists(fs::symlink_status(game)));
      EXPECT_EQ(snapshot(to), before) << "the folder changed on its way";
    } else {
      // A refusal is an error only, with no warnings.
      EXPECT_EQ(text->find("warning: "), std::string::npos) << *text;
      EXPECT_EQ(snapshot(game), before);
      EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
    }
    // Restores rights on whichever side the folders ended up, so the tree can be walked and
    // removed.
    for (const fs::path& p : {game / "saves", game / "data", to / "saves", to / "data"})
      if (fs::exists(p)) fs::permissions(p, fs::perms(0755));
  }
}

// ---- a copy that was interrupted ----------------------------------------------

// A partial copy left beside the new place by an interrupted move goes
// before the next move to that place, however deep; nothing else there is
// touched, and a link of that name is removed, never followed.
TEST(MoveEdges, ALeftoverPartialCopyGoesFirstAndNothingElse) {
  on_one_volume_and_across([](const Volumes& v, const char* where) {
    SCOPED_TRACE(where);
    const fs::path from = v.source_side / "Game";
    const fs::path to = v.other_side / "Game";
    // The partial copy's name is the new place's name with a dot in front and ".dirlane-partial"
    // after, beside it.
    const fs::path leftover = v.other_side / ".Game.dirlane-partial";
    fs::create_directory(from);
    make_game(from);
    const auto game = snapshot(from);
    // Deeper than a path may be long.
    fs::create_directory(leftover);
    // Built relative to open descriptors, since the whole path is too long to pass.
    int fd = ::open(leftover.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // 600 levels of a 20-letter name plus slash make 12600 bytes of path, past the usual 4096-byte
    // limit.
    for (int level = 0; level < 600; ++level) {
      // Mode 0500: no level has a write bit.
      ASSERT_EQ(::mkdirat(fd, "level-of-a-deep-copy", 0500), 0);
      const int next = ::openat(fd, "level-of-a-deep-copy", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      ASSERT_GE(next, 0);
      fd = next;
    }
    // close(-1) would fail, so this also checks that openat created the file.
    ASSERT_EQ(::close(::openat(fd, "part.pak", O_WRONLY | O_CREAT, 0444)), 0);
    ::close(fd);
    // Neighbours that must survive: a folder of another name, and a file named like another move's
    // partial copy.
    fs::create_directory(v.other_side / "Other");
    write_file(v.other_side / "Other" / "keep", "keep");
    write_file(v.other_side / ".Other.dirlane-partial", "not ours to take");
    const auto others = snapshot(v.other_side / "Other");

    const std::string text = move_with_notes(from, to);

    // The removal is reported as info, with the leftover's full path.
    expect_has(text, "info: Removed the partial copy an interrupted move left: " + leftover.string(), where);
    EXPECT_EQ(text.find("error: "), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
    EXPECT_EQ(snapshot(to), game);
    EXPECT_EQ(snapshot(v.other_side / "Other"), others);
    EXPECT_EQ(read_file(v.other_side / ".Other.dirlane-partial"), "not ours to take");

    // A leftover of that name that is a link: the link goes, what it points to stays.
    fs::remove_all(to);
    fs::create_directory(from);
    make_game(from);
    // A link to Other under the leftover's name; removing it must not reach what it points to.
    fs::create_directory_symlink(v.other_side / "Other", leftover);
    expect_has(move_with_notes(from, to), "info: Removed the partial copy", where);
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
    // Other is unchanged, so the link was removed, not followed.
    EXPECT_EQ(snapshot(v.other_side / "Other"), others);
  });
}

// ---- names of one file --------------------------------------------------------

TEST(MoveEdges, HardLinksInsideTheTreeStayHardLinks) {
  on_one_volume_and_across([](const Volumes& v, const char* where) {
    SCOPED_TRACE(where);
    const fs::path from = v.source_side / "Game";
    const fs::path to = v.other_side / "Game";
    fs::create_directory(from);
    make_game(from);
    write_file(from / "data" / "shared.pak", std::string(50000, 's'));
    // Three names for one file, all inside the tree.
    fs::create_hard_link(from / "data" / "shared.pak", from / "data" / "again.pak");
    fs::create_hard_link(from / "data" / "shared.pak", from / "saves" / "third.pak");
    // A name outside the tree: the copy is one file with its names inside.
    write_file(from / "outside-too", "two names");
    // A second name outside the tree, which neither a rename nor a copy brings to the new place.
    fs::create_hard_link(from / "outside-too", v.source_side / "elsewhere");

    move_tree(from.string(), to.string());

    const struct stat first = lstat_of(to / "data" / "shared.pak");
    // All three names inside still point to one file, with no extra links, on one volume or
    // across.
    EXPECT_EQ(first.st_nlink, 3u);
    for (const char* name : {"data/again.pak", "saves/third.pak"}) {
      EXPECT_EQ(lstat_of(to / name).st_ino, first.st_ino) << name;
    }
    // The shared content came through through a name other than the first.
    EXPECT_EQ(read_file(to / "saves" / "third.pak"), std::string(50000, 's'));
    EXPECT_EQ(read_file(to / "outside-too"), "two names");
    // The outside name still reads the content after the move.
    EXPECT_EQ(read_file(v.source_side / "elsewhere"), "two names");
  });
}

// ---- inside the source, by identity -----------------------------------------

TEST(MoveEdges, ANewPlaceReachedThroughABindMountOfTheSourceIsInside) {
  ScopedTempDir tmp;
  // Sub gives the second new place a folder to go through below the bind mount.
  const fs::path from = tmp.path() / "Games" / "Foo";
  fs::create_directories(from / "Sub");
  make_game(from);
  fs::create_directory(tmp.path() / "view");
  // view shows the source's own tree, so paths under view lead into the source though they do not
  // start with its path.
  BindMount bind(from, tmp.path() / "view");
  // errno is still the one the mount set.
  if (!bind.mounted()) GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  const auto before = snapshot(from);

  // A new place straight under view and one deeper, through folders that do not exist yet.
  for (const fs::path& to : {tmp.path() / "view" / "Foo", tmp.path() / "view" / "Sub" / "Deeper" / "Foo"}) {
    const std::string message = move_error(from, to);
    expect_has(message, "the new place lies inside the folder", to.string());
    EXPECT_EQ(snapshot(from), before) << to;
  }
}

// ---- owners and set-user-ID bits ---------------------------------------------

TEST(MoveEdges, AsRootOwnersAreKeptAcrossVolumes) {
  // Only root may give a file to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "keeping another user's owner needs root";
  Tmpfs volume("16m");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.error();
  ScopedTempDir disk;
  const fs::path from = disk.path() / "Foo";
  fs::create_directories(from / "bin");
  make_game(from);
  write_file(from / "bin" / "helper", "#!/bin/sh\n");
  // The bits are set after the chown, since a chown can clear set-user-ID and set-group-ID bits.
  chown_tree(from, testing::kNobody);
  ASSERT_EQ(::chmod((from / "bin" / "helper").c_str(), 04755), 0);
  // Set-group-ID on a folder.
  ASSERT_EQ(::chmod((from / "bin").c_str(), 02755), 0);
  const fs::path to = volume.path() / "Foo";

  move_tree(from.string(), to.string());

  // "" is the moved folder itself, and lstat checks current.map as the link, not its target.
  for (const char* name : {"", "bin", "bin/helper", "current.map", "saves/slot1"}) {
    const struct stat st = lstat_of(to / name);
    EXPECT_EQ(st.st_uid, testing::kNobody) << name;
    EXPECT_EQ(st.st_gid, testing::kNobody) << name;
  }
  // 07777 keeps the special bits along with the permission bits.
  EXPECT_EQ(lstat_of(to / "bin" / "helper").st_mode & 07777, 04755u);
  EXPECT_EQ(lstat_of(to / "bin").st_mode & 07777, 02755u);
}

// Without root, another user's set-user-ID file must not become ours with
// the bit still set: a program that runs with our rights for anybody.
TEST(MoveEdges, WhereTheOwnerCannotBeKeptSetUserIdBitsAreCleared) {
  Tmpfs volume("16m");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.error();
  ScopedTempDir disk;
  // Nobody has to remove Foo from this folder.
  fs::permissions(disk.path(), fs::perms(0777));
  const fs::path from = disk.path() / "Foo";
  fs::create_directories(from / "bin");
  make_game(from);
  write_file(from / "bin" / "setuid", "#!/bin/sh\n");
  write_file(from / "bin" / "setgid", "#!/bin/sh\n");
  write_file(from / "bin" / "own-setuid", "#!/bin/sh\n");
  chown_tree(from, testing::kNobody);
  // setuid and setgid go to root, while own-setuid stays with nobody, who runs the move.
  ASSERT_EQ(::lchown((from / "bin" / "setuid").c_str(), 0, 0), 0);
  ASSERT_EQ(::lchown((from / "bin" / "setgid").c_str(), 0, 0), 0);
  // The bits are set after the lchown calls, which can clear them.
  ASSERT_EQ(::chmod((from / "bin" / "setuid").c_str(), 04755), 0);
  ASSERT_EQ(::chmod((from / "bin" / "setgid").c_str(), 02755), 0);
  ASSERT_EQ(::chmod((from / "bin" / "own-setuid").c_str(), 04755), 0);
  const fs::path to = volume.path() / "Foo";

  // Across volumes nobody cannot give the copies to root, so they become nobody's.
  std::optional<std::string> message = testing::run_unprivileged([&] { return move_error(from, to); });
  ASSERT_TRUE(message) << "could not run as nobody";
  EXPECT_EQ(*message, "");

  EXPECT_EQ(lstat_of(to / "bin" / "setuid").st_uid, testing::kNobody);
  // 04755 becomes 0755: only the set-user-ID bit is dropped.
  EXPECT_EQ(lstat_of(to / "bin" / "setuid").st_mode & 07777, 0755u);
  // The set-group-ID bit goes too, since the root group cannot be kept either.
  EXPECT_EQ(lstat_of(to / "bin" / "setgid").st_mode & 07777, 0755u);
  // Our own file keeps its owner, so its bit stays.
  EXPECT_EQ(lstat_of(to / "bin" / "own-setuid").st_mode & 07777, 04755u);
}

// ---- the copy routine ---------------------------------------------------------

// sysfs files say 4096 bytes and hold fewer: the copy routines stop early.
TEST(CopyFileWhole, ACopyShorterThanTheSourceSizeFails) {
  // A sysfs file whose reported size may be more than what reading it returns.
  const fs::path source = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) GTEST_SKIP() << "no " << source << " here";
  // If the content matches the size, this machine cannot show a short copy.
  if (read_file(source).size() == static_cast<size_t>(st.st_size))
    GTEST_SKIP() << source << " holds what its size says here";
  ScopedTempDir tmp;
  try {
    // Reaching the next line means the copy returned normally instead of throwing.
    platform::copy_file_whole(source, tmp.path() / "copy");
    ADD_FAILURE() << "the short copy did not fail";
  } catch (const std::system_error& e) {
    // The message compares bytes copied with the size the source had when opened; an exception of
    // any other type leaves the test uncaught.
    expect_has(e.what(), "bytes copied, the source had " + std::to_string(st.st_size) + " when opened",
               "sysfs");
  }
}

}  // namespace
}  // namespace dirlane
