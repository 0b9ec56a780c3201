// The resources linked into the built program, read back from its file with
// the system's resource calls: the manifest Windows acts on when it starts
// the program (Wine honours only part of it, so its text is checked here),
// the file icon and the version information.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <map>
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
  // System DPI awareness in both forms: dpiAware up to Windows 10 1511,
  // dpiAwareness from 1607 on.
  EXPECT_NE(manifest->find(R"(<application xmlns="urn:schemas-microsoft-com:asm.v3">)"), std::string::npos);
  EXPECT_NE(manifest->find(
                R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)"),
            std::string::npos);
  EXPECT_NE(
      manifest->find(
          R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">system</dpiAwareness>)"),
      std::string::npos);
#ifdef _WIN64
  EXPECT_NE(manifest->find(R"(processorArchitecture="amd64")"), std::string::npos);
#else
  EXPECT_NE(manifest->find(R"(processorArchitecture="x86")"), std::string::npos);
#endif
}

// Width and height of the icon the system makes of an icon image.
std::optional<std::pair<long, long>> icon_size(std::string image) {
  HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(image.data()),
                                        static_cast<DWORD>(image.size()), TRUE, 0x00030000, 0, 0, 0);
  if (!icon) return std::nullopt;
  std::optional<std::pair<long, long>> size;
  ICONINFO info;
  if (GetIconInfo(icon, &info)) {
    BITMAP bitmap;
    if (GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) size = std::pair(bitmap.bmWidth, bitmap.bmHeight);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
  return size;
}

unsigned big_endian_at(const std::string& bytes, size_t offset) {
  unsigned value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// The icon group holds every image of window/icon.ico byte for byte: DIBs
// of 16 to 64 pixels, of which the system makes a 64 by 64 icon, and a
// 256-pixel PNG for Explorer's large views.
TEST_F(ProgramResources, FileIconIsTheIconFile) {
  const std::string file =
      testing::read_file(std::filesystem::path(DIRLANE_SOURCE_DIR) / "window" / "icon.ico");
  std::optional<std::string> group = resource(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
  ASSERT_TRUE(group);
  ASSERT_GE(file.size(), 6u);
  const unsigned count = word_at(file, 4);
  ASSERT_EQ(word_at(*group, 4), count);
  ASSERT_EQ(group->size(), 6 + 14 * count);
  std::map<unsigned, std::string> images;  // by width
  for (unsigned i = 0; i < count; ++i) {
    const size_t in_file = 6 + 16 * i, in_group = 6 + 14 * i;
    const unsigned char width_byte = static_cast<unsigned char>(file[in_file]);
    EXPECT_EQ(static_cast<unsigned char>((*group)[in_group]), width_byte);
    const unsigned width = width_byte == 0 ? 256 : width_byte;
    std::optional<std::string> image =
        resource(MAKEINTRESOURCEW(3), static_cast<int>(word_at(*group, in_group + 12)));
    ASSERT_TRUE(image) << width;
    EXPECT_TRUE(*image == file.substr(dword_at(file, in_file + 12), dword_at(file, in_file + 8))) << width;
    images[width] = *image;
  }
  for (unsigned width : {16u, 24u, 32u, 48u, 64u, 256u}) EXPECT_TRUE(images.count(width)) << width;

  ASSERT_TRUE(images.count(64));
  EXPECT_EQ(dword_at(images[64], 0), 40u) << "a DIB's header";
  EXPECT_EQ(icon_size(images[64]), std::pair(64L, 64L));

  ASSERT_TRUE(images.count(256));
  const std::string& large = images[256];
  ASSERT_GT(large.size(), 24u);
  EXPECT_EQ(large.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(large.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian_at(large, 16), 256u);
  EXPECT_EQ(big_endian_at(large, 20), 256u);
  EXPECT_EQ(icon_size(large), std::pair(256L, 256L));
}

// The string values of a version resource (VS_VERSIONINFO): each block is
// its length, its value's length, its type, its key (UTF-16 with a NUL),
// padding to 4 bytes, its value, padding, then its children.
void version_strings(const std::string& data, size_t at, size_t end,
                     std::map<std::wstring, std::wstring>& out) {
  while (at + 6 <= end) {
    const size_t length = word_at(data, at), value_length = word_at(data, at + 2),
                 type = word_at(data, at + 4);
    if (length < 6 || at + length > end) return;
    std::wstring key;
    size_t p = at + 6;
    for (; p + 1 < at + length && word_at(data, p) != 0; p += 2)
      key.push_back(static_cast<wchar_t>(word_at(data, p)));
    p = (p + 2 + 3) & ~size_t{3};
    const size_t value_bytes = type == 1 ? value_length * 2 : value_length;
    if (type == 1 && value_length > 0) {
      std::wstring value;
      for (size_t v = p; v + 1 < p + value_bytes && word_at(data, v) != 0; v += 2)
        value.push_back(static_cast<wchar_t>(word_at(data, v)));
      out[key] = value;
    }
    version_strings(data, (p + value_bytes + 3) & ~size_t{3}, at + length, out);
    at = (at + length + 3) & ~size_t{3};
  }
}

TEST_F(ProgramResources, VersionInformationNamesTheProgram) {
  std::optional<std::string> version = resource(MAKEINTRESOURCEW(16), 1);  // RT_VERSION
  ASSERT_TRUE(version);
  ASSERT_GT(version->size(), 40u + 52u);
  // VS_FIXEDFILEINFO follows the root's key "VS_VERSION_INFO".
  const size_t fixed = 40;
  ASSERT_EQ(dword_at(*version, fixed), 0xFEEF04BDu);
  EXPECT_EQ(dword_at(*version, fixed + 8), 0x00010000u) << "file version 1.0";
  EXPECT_EQ(dword_at(*version, fixed + 12), 0u) << "file version .0.0";
  EXPECT_EQ(dword_at(*version, fixed + 16), 0x00010000u) << "product version 1.0";
  EXPECT_EQ(dword_at(*version, fixed + 36), 1u) << "VFT_APP";

  std::map<std::wstring, std::wstring> strings;
  version_strings(*version, 0, version->size(), strings);
  EXPECT_EQ(strings[L"ProductName"], L"Dirlane");
  EXPECT_EQ(strings[L"FileDescription"], L"Dirlane Console");
  EXPECT_EQ(strings[L"OriginalFilename"], L"Dirlane Console 32bit.exe");
  EXPECT_EQ(strings[L"FileVersion"], L"1.0.0.0");
  EXPECT_EQ(strings[L"ProductVersion"], L"1.0.0.0");

  // The manifest names the same version.
  std::optional<std::string> manifest = resource(MAKEINTRESOURCEW(24), 1);
  ASSERT_TRUE(manifest);
  EXPECT_NE(manifest->find(R"(name="Dirlane.Console" version="1.0.0.0")"), std::string::npos);
}

}  // namespace
}  // namespace dirlane
