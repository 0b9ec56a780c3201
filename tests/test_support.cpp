/*
 * Implements the shared test helpers: a temporary folder made under a random name and removed with
 * its whole tree, a console capture that installs a sink appending every line under a mutex until
 * it is destroyed, and small file and text utilities. A ConsoleCapture must be alive for as long
 * as anything prints to it.
 */
#include "tests/test_support.h"

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "engine/console_report.h"

namespace fs = std::filesystem;

namespace dirlane::testing {

// Tries up to 100 random names. create_directory returns false when the name already exists, so a
// clash simply tries again, and 100 failures throw.
ScopedTempDir::ScopedTempDir(const fs::path& base) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("dirlane-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder below " + base.string());
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Restore permissions that a test took away so the tree can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because permissions() follows them and could change a target outside the
    // tree.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator never visits the root itself, so the root is handled here.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

struct ConsoleCapture::Impl {
  std::mutex mutex;
  std::string text;
};

ConsoleCapture::ConsoleCapture() : impl_(new Impl) {
  // The sink holds the Impl pointer, and the mutex lets text() run while lines arrive.
  Impl* impl = impl_;
  set_console_sink([impl](std::string_view line) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->text += line;
  });
}

ConsoleCapture::~ConsoleCapture() {
  // The sink is removed before Impl is freed, so a later line cannot reach freed memory.
  set_console_sink(nullptr);
  delete impl_;
}

std::string ConsoleCapture::text() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->text;
}

void ConsoleCapture::clear() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->text.clear();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string strip_sgr(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An ESC [ with no later 'm' is kept as it is. For example, "\x1b[96mA" gives "A".
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t m = text.find('m', i);
      if (m != std::string_view::npos) {
        // i moves to the 'm', and the loop's ++i steps past it.
        i = m;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // For example, "a\nb" gives {"a"}.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

size_t columns(std::string_view utf8) {
  size_t n = 0;
  // Continuation bytes (10xxxxxx) are not counted, so "é" (C3 A9) counts as 1.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace dirlane::testing
