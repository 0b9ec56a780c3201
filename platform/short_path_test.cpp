/*
 * Tests that short_path keeps a path of up to 240 bytes whole and cuts a longer one to its start,
 * "...", and its end, shorter than 240 bytes, with each cut between UTF-8 characters.
 */
#include "platform/short_path.h"

#include <gtest/gtest.h>

#include <string>

namespace dirlane::platform {
namespace {

TEST(ShortPath, KeepsAShortPathWholeAndShowsTheStartAndEndOfALongOne) {
  EXPECT_EQ(short_path("/games/Foo/data"), "/games/Foo/data");
  // 240 bytes is the longest path kept whole.
  const std::string exact(240, 'a');
  EXPECT_EQ(short_path(exact), exact);

  std::string deep = "/games/Foo";
  for (int i = 0; i < 3000; ++i) deep += "/level";
  deep += "/save.dat";
  const std::string shown = short_path(deep);
  // At most 100 start bytes, 3 dots and 120 end bytes, so 223.
  EXPECT_LT(shown.size(), 240u);
  EXPECT_TRUE(shown.starts_with("/games/Foo/level/")) << shown;
  EXPECT_TRUE(shown.ends_with("/level/save.dat")) << shown;
  EXPECT_NE(shown.find("..."), std::string::npos) << shown;
}

TEST(ShortPath, NeverCutsACharacterOfSeveralBytes) {
  std::string deep;
  // Each "/αβ" is 5 bytes, so byte 100 (20 × 5) and byte 880 (1000 − 120) both fall on a '/'.
  for (int i = 0; i < 200; ++i) deep += "/\xce\xb1\xce\xb2";  // "/αβ"
  const std::string shown = short_path(deep);
  const size_t dots = shown.find("...");
  ASSERT_NE(dots, std::string::npos);
  // The bytes on both sides of the cut begin characters.
  EXPECT_NE(static_cast<unsigned char>(shown[dots + 3]) & 0xC0, 0x80u) << shown;
  // A lead byte (top bits 11) just before the dots would have lost its continuation bytes.
  EXPECT_NE(static_cast<unsigned char>(shown[dots - 1]) & 0xC0, 0xC0u) << shown;
}

}  // namespace
}  // namespace dirlane::platform
