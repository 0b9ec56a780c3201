#pragma once

// The write-speed probe's test file. It is written and deleted only while it
// is a plain file of its own: never through a symbolic link (on Windows also
// a junction or another reparse point), never a folder, a device or a pipe,
// and never a file that has another name as well (a hard link), whose other
// name would see the writes.
//
// Failures are thrown as std::filesystem::filesystem_error carrying the path
// and the reason; what is refused is left exactly as it was. A path holding
// a NUL character fails with std::errc::invalid_argument.

#include <memory>
#include <string>
#include <string_view>

namespace dirlane::platform {

// The test file open for writing. Not copyable; one thread at a time.
class ProbeFile {
 public:
  // Creates the file at `path`, or empties it when a plain file of one name
  // is there already. Throws when it cannot, or when something else has the
  // name.
  explicit ProbeFile(const std::string& path);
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

// Deletes the test file at `path`. Throws when nothing is there, when
// something other than a plain file of one name is there (left untouched),
// or when the deletion fails.
void remove_probe_file(const std::string& path);

}  // namespace dirlane::platform
