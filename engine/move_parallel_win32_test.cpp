// The move across volumes on Windows with its worker pool: a sparse file
// arrives with its content and length, and sparse where both volumes keep
// sparse files.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "engine/move.h"
#include "engine/move_test_support_win32.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"

namespace fs = std::filesystem;

namespace dirlane {
namespace {

using testing::other_volume;
using testing::ScopedTempDir;
using testing::snapshot;
using testing::utf8;
using testing::write_file;

// Seeks with SetFilePointerEx and then writes the whole buffer. It succeeds only when both calls
// succeed and every byte went out, so a short write counts as a failure. Writing past the current
// end leaves the range before it unwritten.
bool write_at(HANDLE file, std::uint64_t offset, const std::string& data) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD written = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
         written == data.size();
}

// 16 MiB long, 12 KiB of data at the start, the middle and the end; marked
// sparse where the volume allows.
void make_sparse_file(const fs::path& path) {
  // CREATE_NEW fails when the path already exists, so each call needs a fresh path. ASSERT_NE
  // inside this void helper returns only from the helper, and the calling test goes on.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // The sparse mark is set before any write. In a sparse file, the gaps that the writes below skip
  // over are then never allocated.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  const std::uint64_t length = std::uint64_t{16} << 20;
  std::string data(4096, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  EXPECT_TRUE(write_at(file, 0, data));
  // Worked offsets for a 16 MiB length of 16777216: the middle block starts at 8388608 + 777, and
  // the last block starts at 16777216 - 4096. The file therefore ends with data exactly at 16 MiB,
  // with 12 KiB written in all.
  EXPECT_TRUE(write_at(file, length / 2 + 777, data));
  EXPECT_TRUE(write_at(file, length - data.size(), data));
  CloseHandle(file);
}

bool sparse(const fs::path& path) { return GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_SPARSE_FILE; }

// GetCompressedFileSizeW reports the bytes actually held on disk, which for a sparse file counts
// only the allocated ranges. The high DWORD is shifted up 32 bits and joined with the low one.
std::uint64_t allocated(const fs::path& path) {
  DWORD high = 0;
  DWORD low = GetCompressedFileSizeW(path.c_str(), &high);
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

TEST(ParallelMoveWin32, ASparseFileArrivesWholeAndStaysSparse) {
  ScopedTempDir tmp;
  // Only a path on another volume makes move_tree copy the file instead of renaming it, which is
  // the path this test checks.
  std::optional<fs::path> other = other_volume(tmp.path());
  if (!other) GTEST_SKIP() << "no second volume that the system calls another one";
  ScopedTempDir away(*other);
  const fs::path from = tmp.path() / "Game";
  const fs::path to = away.path() / "Game";
  fs::create_directories(from / "data");
  make_sparse_file(from / "data" / "disk.img");
  write_file(from / "data" / "small.txt", "dense");
  // The source is checked before the move. If its own volume did not keep the file sparse, there
  // is nothing to expect of the copy beyond its content and length.
  const bool kept_sparse =
      sparse(from / "data" / "disk.img") && allocated(from / "data" / "disk.img") < (std::uint64_t{16} << 20);
  const auto before = snapshot(from);

  move_tree(utf8(from), utf8(to));

  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(snapshot(to), before);
  // The length must match even though most of the file is never written.
  EXPECT_EQ(fs::file_size(to / "data" / "disk.img"), std::uint64_t{16} << 20);
  if (!kept_sparse) {
    std::cout << "this volume keeps no sparse files; content and length checked only\n";
    return;
  }
  EXPECT_TRUE(sparse(to / "data" / "disk.img"));
  // Less than 1 MiB held on disk for a 16 MiB file shows that the holes came across as holes.
  EXPECT_LT(allocated(to / "data" / "disk.img"), std::uint64_t{1} << 20);
}

// Whether the system lists a stream named `stream` on `path`.
bool lists_stream(const fs::path& path, const std::wstring& stream) {
  WIN32_FIND_STREAM_DATA data;
  HANDLE find = FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &data, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  // A do-while is used because FindFirstStreamW has already filled `data` with the first stream.
  // Names come back in the ":name:$DATA" form that the caller passes.
  do found = found || stream == data.cStreamName;
  while (FindNextStreamW(find, &data));
  FindClose(find);
  return found;
}

// The sparse copy carries what CopyFileExW carries for other files: the
// file's attributes and its alternate data streams (where the system keeps
// them; Wine keeps none).
TEST(ParallelMoveWin32, ASparseFileKeepsItsAttributesAndStreams) {
  ScopedTempDir tmp;
  std::optional<fs::path> other = other_volume(tmp.path());
  if (!other) GTEST_SKIP() << "no second volume that the system calls another one";
  ScopedTempDir away(*other);
  const fs::path from = tmp.path() / "Game";
  const fs::path to = away.path() / "Game";
  fs::create_directories(from);
  const fs::path image = from / "disk.img";
  make_sparse_file(image);
  const std::wstring stream = L":notes:$DATA";
  fs::path stream_path = image;
  stream_path += L":notes";
  // Opening "disk.img:notes" makes a named stream on the file. Where the system keeps no streams
  // this fails, and `streams` stays false.
  HANDLE file = CreateFileW(stream_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  const bool streams = file != INVALID_HANDLE_VALUE && lists_stream(image, stream);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, "kept notes", 10, &written, nullptr);
    CloseHandle(file);
  }
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  // The attributes are set only after the stream handle is closed, since a read-only file could no
  // longer be opened for writing.
  ASSERT_TRUE(SetFileAttributesW(image.c_str(), kept));

  move_tree(utf8(from), utf8(to));

  const fs::path moved = to / "disk.img";
  // The result is masked with `kept` because the copy may carry further bits, such as the sparse
  // one.
  EXPECT_EQ(GetFileAttributesW(moved.c_str()) & kept, kept);
  if (!streams) {
    std::cout << "this system keeps no alternate data streams; attributes checked only\n";
    return;
  }
  EXPECT_TRUE(lists_stream(moved, stream));
  fs::path moved_stream = moved;
  moved_stream += L":notes";
  EXPECT_EQ(testing::read_file(moved_stream), "kept notes");
}

}  // namespace
}  // namespace dirlane
