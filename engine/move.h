#pragma once

#include <string>
#include <vector>

namespace dirlane {

// Moves the folder, link or file `from` to the new place `to`. Trailing
// separators do not change what is moved: "/games/L/" with L a link moves
// the link L, as a link.
//
// Refuses, before anything is moved, a new place that already exists (or is
// the source itself) and a new place inside the source folder, by path and
// by identity (a bind mount or junction of the source counts as inside).
// Otherwise it renames. Only a rename that fails because the two places lie
// on different volumes falls back to a copy; any other rename error (rights,
// a busy or locked entry) fails the move with nothing changed. Before a
// copy, a source holding a socket, a FIFO or a device node is refused,
// naming the entry and its kind, and so is a destination whose file system
// has less free space than the source's files hold (both figures named).
// The copy re-makes a link as a link, copies a file, and copies a folder
// entry by entry keeping links as links, files' and folders' permission
// bits, times and extended attributes (POSIX ACLs and, as root, trusted
// attributes and file capabilities among them; on Windows attributes and
// alternate data streams), links' own times, and, where the process may
// (as root), owners and groups; where the owner cannot be kept,
// set-user-ID and set-group-ID bits are cleared. An attribute the new place
// cannot hold is no failure: the move returns one warning line saying how
// many entries lost what, and a lost access ACL leaves the group bits at the
// ACL's owning-group entry, never at its wider mask. No folder's access time
// changes before it is read. Each
// copied file's size equals its source's size at the time it was opened. A
// relative link that leads out of what moves (the source itself when it is a
// link, or one inside the tree pointing outside it) is re-made so it
// resolves to the same place. A sparse file stays sparse (its holes are not
// written). The copy is flushed to the device once, and only a complete copy
// lets the source be removed (links are removed, never followed).
//
// The copy and the removals run on a small pool of worker threads inside
// the call (about one per core, bounded; see engine/worker_pool.h): folders
// and batches of files are shared out, each copied folder gets its bits and
// times once everything below it is in, and every failed entry is listed
// once (a message lists the first 20 and says how many more). The call
// returns only when every worker is done; nothing else runs on the workers
// and they never print.
//
// The old place is never half-emptied: before the first source entry is
// removed the whole source is checked to be removable; when it cannot be
// wholly removed, nothing of it is removed and the copy is removed. A failed
// copy leaves no partial copy: the new place did not exist before, so what
// the copy made there is removed.
//
// Returns the warning lines of a move that succeeded (none, or the one line
// on attributes the new place could not hold). Throws std::runtime_error or
// std::system_error with a message naming the paths on failure: when a rename fails for another reason than another
// volume (nothing changed); when the source cannot be wholly removed ("the
// source cannot be wholly removed", it stays whole and the copy was
// removed); after a copy in which entries failed (all are listed; the source
// is left whole and the partial copy was removed); or when a removal still
// stops part-way despite the check ("the whole copy is at" `to`, and what is
// "left at the old place"). Where removing a copy fails, the message says
// where it stays.
std::vector<std::string> move_tree(const std::string& from, const std::string& to);

}  // namespace dirlane
