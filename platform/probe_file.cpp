/*
 * Buffering for ProbeFile on top of the per-system calls in probe_file_system. Writes collect in
 * an 8192-byte buffer and go out through write_all when the next write would overflow it; close()
 * flushes and then closes.
 */
#include "platform/probe_file.h"

#include "platform/probe_file_system.h"

namespace dirlane::platform {
namespace {

// The buffer of an ordinary file stream.
constexpr size_t kBufferSize = 8192;

}  // namespace

struct ProbeFile::Impl {
  std::string path;
  std::string buffer;
  probe_file_system::FilePtr file;

  void write_out() {
    probe_file_system::write_all(*file, path, buffer);
    buffer.clear();
  }
};

ProbeFile::ProbeFile(const std::string& path, ProbeMark& mark) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->buffer.reserve(kBufferSize);
  impl_->file = probe_file_system::open_file(path, mark);
}

ProbeFile::~ProbeFile() = default;

void ProbeFile::write(std::string_view data) {
  // For example, with 8000 bytes buffered, a 500-byte write first flushes the 8000, then buffers
  // the 500.
  if (impl_->buffer.size() + data.size() > kBufferSize) impl_->write_out();
  // Data this large has already caused a flush above, so the buffer is empty here and the data
  // goes out at once.
  if (data.size() >= kBufferSize) {
    impl_->buffer.assign(data);
    impl_->write_out();
    return;
  }
  impl_->buffer.append(data);
}

void ProbeFile::close() {
  try {
    impl_->write_out();
  } catch (...) {
    // Closes the file even when the final flush fails, before rethrowing.
    probe_file_system::discard_file(*impl_->file);
    throw;
  }
  probe_file_system::close_file(*impl_->file, impl_->path);
}

}  // namespace dirlane::platform
