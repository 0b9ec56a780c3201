#pragma once

// The write-speed probe's test file. It is written and deleted only while it
// is the plain file this probe made: never an entry that was there before (a
// user's file of that name), never through a symbolic link (on Windows also
// a junction or another reparse point), never a folder, a device or a pipe,
// and never a file that has another name as well (a hard link), whose other
// name would see the writes.
//
// Failures are thrown as std::filesystem::filesystem_error carrying the path
// and the reason; what is refused is left exactly as it was. A path holding
// a NUL character fails with std::errc::invalid_argument.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dirlane::platform {

// Which file one probe made, so that its later passes and its deletion touch
// that file only. Empty until a pass has made the file.
struct ProbeMark {
  bool made = false;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  // When it was made, where the file system tells (POSIX): a file made
  // later in its place may get its number.
  std::int64_t born_sec = 0;
  std::int64_t born_nsec = 0;
};

// The test file open for writing. Not copyable; one thread at a time.
class ProbeFile {
 public:
  // Creates the file at `path` only where no entry has that name (an
  // exclusive create) and records it in `mark`; where the file `mark` names
  // is there, opens and empties it. Throws when it cannot, or when anything
  // else has the name (left as it is).
  ProbeFile(const std::string& path, ProbeMark& mark);
  // Closes the file when close() was not called; errors are dropped.
  ~ProbeFile();
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;

  // Buffered like an ordinary file stream; throws when writing out the
  // buffer fails.
  void write(std::string_view data);
  // Writes out the buffer and closes the file (no sync); throws when that
  // fails. The file is closed either way.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Deletes the test file at `path` when it is the one `mark` names. Throws
// when nothing is there, when anything else is there (left untouched), or
// when the deletion fails.
void remove_probe_file(const std::string& path, const ProbeMark& mark);

}  // namespace dirlane::platform
