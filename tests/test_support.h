#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dirlane::testing {

// A fresh folder below the system's temporary folder, removed with
// everything below it when the object goes.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Collects every console line printed while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  std::string text() const;
  void clear();

 private:
  struct Impl;
  Impl* impl_;
};

// Whether the tests can make symbolic links. Not on Windows: mingw's
// std::filesystem cannot, and Wine, where the tests run, makes none.
#ifdef _WIN32
inline constexpr bool kTestsMakeLinks = false;
#else
inline constexpr bool kTestsMakeLinks = true;
#endif

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// The text with every ESC [ ... m sequence removed.
std::string strip_sgr(std::string_view text);

// The lines of `text` that end in "\n", without it; text after the last
// "\n" is left out.
std::vector<std::string> lines_of(const std::string& text);

// Number of code points of UTF-8 text: the columns it takes on a console.
size_t columns(std::string_view utf8);

}  // namespace dirlane::testing
