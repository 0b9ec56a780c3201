#pragma once

// The system calls under ProbeFile, one set a side (probe_file_posix.cpp,
// probe_file_win32.cpp); the buffering on top of them is shared.

#include <memory>
#include <string>
#include <string_view>

#include "platform/probe_file.h"

namespace dirlane::platform::probe_file_system {

// The test file as the system has it open (or closed).
struct File;

// Closes the file when it is still open (errors dropped) and frees it.
struct FileDeleter {
  void operator()(File* file) const;
};
using FilePtr = std::unique_ptr<File, FileDeleter>;

// Makes (or reopens, as `mark` allows), checks and empties the test file at
// `path`, throwing as ProbeFile's constructor does; nothing stays open when
// it throws.
FilePtr open_file(const std::string& path, ProbeMark& mark);
// Writes all of `data`; throws "cannot write the test file".
void write_all(File& file, const std::string& path, std::string_view data);
// Closes the file, closed either way; throws "cannot write the test file"
// when closing fails.
void close_file(File& file, const std::string& path);
// Closes the file, errors dropped.
void discard_file(File& file);

}  // namespace dirlane::platform::probe_file_system
