#pragma once

#include <string>

namespace dirlane {

// Moves the folder, link or file `from` to the new place `to`.
//
// Refuses, before anything is moved, a new place that already exists (or is
// the source itself) and a new place inside the source folder. Otherwise it
// renames; when the rename fails (another volume), a link is re-made as a
// link, a file is copied, and a folder is copied entry by entry keeping links
// as links and files' and folders' permission bits and times. The copy is
// flushed to the device, and only a complete copy lets the source be removed
// (links are removed, never followed).
//
// Throws std::runtime_error or std::system_error with a message naming the
// paths on failure: after a copy in which entries failed (all are listed;
// the source stays whole, the partial copy stays at `to`), or at the first
// source entry that cannot be removed (the whole copy stays at `to`).
void move_tree(const std::string& from, const std::string& to);

}  // namespace dirlane
