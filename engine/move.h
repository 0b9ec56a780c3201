#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dirlane {

// What the move tells its caller while it runs, on the calling thread: an
// information line (a leftover removed) or a warning (a link that could not
// be re-made after the rename; the move has still succeeded).
enum class MoveNoteKind { kInfo, kWarning };
using MoveNotes = std::function<void(MoveNoteKind, const std::string&)>;

// Thrown when the move stopped after the source's removal had begun: the
// game is at the new place, something of it is left at the old place, and
// no link may be made there. The message says where the game now is and
// what stayed at the old place. Never means "nothing changed".
class MoveStoppedPartWay : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Moves the folder, link or file `from` to the new place `to`. Trailing
// separators do not change what is moved: "/games/L/" with L a link moves
// the link L, as a link.
//
// Refuses, before anything is moved, a new place that already exists (or is
// the source itself) and a new place inside the source folder, by path and
// by identity (a bind mount or junction of the source counts as inside).
// A partial copy that an interrupted move to the same new place left beside
// it (".<name>.dirlane-partial") is removed first, with an information
// note; nothing else there is touched.
//
// Otherwise it renames. Before the rename it lists the relative links in the
// folder that lead out of it (targets read lexically against the link's own
// folder, so "sub/../../shared" leads out); a folder that cannot be walked
// refuses the move with nothing changed. Once the rename is done the move has
// succeeded: each such link is re-made absolute, and a link that could not be
// re-made is a warning note naming it, never a failure.
//
// Only a rename that fails because the two places lie on different volumes
// falls back to a copy; any other rename error (rights, a busy or locked
// entry) fails the move with nothing changed. Before a copy, a source holding
// a socket, a FIFO or a device node is refused, naming the entry and its
// kind, and so is a destination whose file system has less free space than
// the source's files hold (both figures named). The copy is made in the
// sibling ".<name>.dirlane-partial" of the new place and takes the new
// place's name only once it is complete and flushed, before the first
// source entry is removed; so a copy killed part-way never blocks the next
// move. The copy re-makes a link as a link, copies a file, and copies a
// folder entry by entry keeping links as links, names of one file as names
// of one file (hard links), files' and folders' permission bits, times and
// extended attributes (POSIX ACLs and, as root, trusted attributes and file
// capabilities among them; on Windows attributes and alternate data
// streams), links' own times, and, where the process may (as root), owners
// and groups; where the owner cannot be kept, set-user-ID and set-group-ID
// bits are cleared. An attribute the new place cannot hold is no failure:
// one warning note says how many entries lost what, and a lost access ACL
// leaves the group bits at the ACL's owning-group entry, never at its wider
// mask. No folder's access time changes before it is read. Each copied
// file's size equals its source's size at the time it was opened (on
// Windows it may be larger, when the file grew meanwhile; the removal then
// sees the change and copies it again). A
// relative link that leads out of what moves (the source itself when it is a
// link, or one inside the tree pointing outside it) is re-made so it
// resolves to the same place. A sparse file stays sparse (its holes are not
// written). Only a complete, flushed copy lets the source be removed (links
// are removed, never followed).
//
// Only what was copied is removed: an entry goes only when it is the one
// that was copied (same identity, and for a file the same size and
// modification time as when it was copied). What was made or changed in the
// source since is copied again over the copy and removed the same way, in a
// few further passes at most; what still changes after them stays at the old
// place (MoveStoppedPartWay, naming the entries that stayed and where the
// game now is). No file is ever at neither place.
//
// The copy and the removals run on a small pool of worker threads inside
// the call (about one per core, bounded; see engine/worker_pool.h): folders
// and batches of files are shared out, each copied folder gets its bits and
// times once everything below it is in, and every failed entry is listed
// once (a message lists the first 20 and says how many more). The removals
// reach each folder relative to its open parent, so no path length limits
// their depth; messages show a long path's start and end. The call returns
// only when every worker is done; nothing else runs on the workers and they
// never print.
//
// The old place is never half-emptied by a failure: before the first source
// entry is removed the whole source is checked to be removable; when it
// cannot be wholly removed, nothing of it is removed and the copy is removed.
// A failed copy leaves no partial copy: what the copy made is removed.
//
// Throws std::runtime_error or std::system_error with a message naming the
// paths, with nothing changed: when a rename fails for another reason than
// another volume; when the folder cannot be walked for its links; when the
// source cannot be wholly removed ("the source cannot be wholly removed", it
// stays whole and the copy was removed); after a copy in which entries
// failed (all are listed; the source is left whole and the partial copy was
// removed). Throws MoveStoppedPartWay when entries stayed at the old place
// because they kept changing, or when a removal still stops part-way despite
// the check ("the whole copy is at" `to`, and what is "left at the old
// place"). Where removing a copy fails, the message says where it stays.
void move_tree(const std::string& from, const std::string& to, const MoveNotes& notes = nullptr);

}  // namespace dirlane
