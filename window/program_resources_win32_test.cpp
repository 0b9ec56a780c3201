// The resources linked into the built program, read back from its file with
// the system's resource calls: the manifest Windows acts on when it starts
// the program (Wine does not, so only its text can be checked here) and the
// file icon.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/test_support.h"

namespace dirlane {
namespace {

class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(std::filesystem::path(DIRLANE_PROGRAM).wstring().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << DIRLANE_PROGRAM << ": error " << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  std::optional<std::string> resource(LPCWSTR type, int id) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (!found) return std::nullopt;
    const void* data = LockResource(LoadResource(module_, found));
    if (!data) return std::nullopt;
    return std::string(static_cast<const char*>(data), SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

unsigned word_at(const std::string& bytes, size_t offset) {
  uint16_t value;
  std::memcpy(&value, bytes.data() + offset, 2);
  return value;
}

unsigned dword_at(const std::string& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST_F(ProgramResources, ManifestAsksForAdministratorRightsAndNamesWindows7To11) {
  std::optional<std::string> manifest = resource(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST, the program's own
  ASSERT_TRUE(manifest);
  EXPECT_NE(manifest->find(R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)"),
            std::string::npos)
      << *manifest;
  EXPECT_EQ(manifest->find("requestedExecutionLevel"), manifest->rfind("requestedExecutionLevel"));
  for (const char* id : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   // 7
                         "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   // 8
                         "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   // 8.1
                         "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})  // 10 and 11
    EXPECT_NE(manifest->find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos) << id;
#ifdef _WIN64
  EXPECT_NE(manifest->find(R"(processorArchitecture="amd64")"), std::string::npos);
#else
  EXPECT_NE(manifest->find(R"(processorArchitecture="x86")"), std::string::npos);
#endif
}

// The icon group holds every image of window/icon.ico byte for byte, and
// the system makes a 64 by 64 icon of the largest.
TEST_F(ProgramResources, FileIconIsTheIconFile) {
  const std::string file =
      testing::read_file(std::filesystem::path(DIRLANE_SOURCE_DIR) / "window" / "icon.ico");
  std::optional<std::string> group = resource(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
  ASSERT_TRUE(group);
  ASSERT_GE(file.size(), 6u);
  const unsigned count = word_at(file, 4);
  ASSERT_EQ(word_at(*group, 4), count);
  ASSERT_EQ(group->size(), 6 + 14 * count);
  std::optional<std::string> largest;
  for (unsigned i = 0; i < count; ++i) {
    const size_t in_file = 6 + 16 * i, in_group = 6 + 14 * i;
    const unsigned width = static_cast<unsigned char>(file[in_file]);
    EXPECT_EQ(static_cast<unsigned char>((*group)[in_group]), width);
    std::optional<std::string> image =
        resource(MAKEINTRESOURCEW(3), static_cast<int>(word_at(*group, in_group + 12)));
    ASSERT_TRUE(image) << width;
    EXPECT_TRUE(*image == file.substr(dword_at(file, in_file + 12), dword_at(file, in_file + 8))) << width;
    if (width == 64) largest = image;
  }
  ASSERT_TRUE(largest);
  HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(largest->data()),
                                        static_cast<DWORD>(largest->size()), TRUE, 0x00030000, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap;
  ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof bitmap, &bitmap));
  EXPECT_EQ(bitmap.bmWidth, 64);
  EXPECT_EQ(bitmap.bmHeight, 64);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

}  // namespace
}  // namespace dirlane
