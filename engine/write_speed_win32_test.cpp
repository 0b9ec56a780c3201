#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "engine/write_speed.h"
#include "tests/test_support.h"

namespace dirlane {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::ScopedTempDir;

// Another program holds the test file open without sharing during passes 2
// and 3: those two fail and are printed, the others give the speed.
TEST(DiskRealSpeedWin32, FileHeldOpenByAnotherProgramFailsOnlyThosePasses) {
  ScopedTempDir tmp;
  const fs::path file = tmp.path() / "DirlaneTestFile.txt";
  HANDLE held = INVALID_HANDLE_VALUE;
  int reads = 0;
  SecondsClock clock = [&]() {
    const int n = reads++;
    if (n == 1)
      held = CreateFileW(file.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (n == 3) CloseHandle(held);
    return n == 0 ? 0.0 : (n < 5 ? 0.5 : 2.0);
  };
  ConsoleCapture console;
  const std::optional<double> speed = disk_real_speed(tmp.str(), clock);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(reads, 6);
  ASSERT_TRUE(speed.has_value()) << console.text();
  EXPECT_EQ(*speed, 7.5);  // 3 good passes of 2 MB in 2 s, times 2.5
  const std::string text = console.text();
  const size_t first = text.find('\n');
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find('\n', first + 1), text.size() - 1) << "two lines: " << text;
  EXPECT_NE(text.find("cannot open the test file"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace dirlane
