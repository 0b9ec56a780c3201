// The link-only operation with the real link command on a real folder tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/console_report.h"
#include "engine/link.h"
#include "engine/run_state.h"
#include "tests/test_support.h"

namespace dirlane {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::ScopedTempDir;

// Raw SGR codes for green, red and reset, the same values PaletteCodes expects of
// myLightGreenColor, myLightRedColor and myResetColor. They are used to match the unstripped
// capture.
const std::string G = "\x1b[92m", R = "\x1b[91m", Z = "\x1b[0m";

class RealLinkTest : public ::testing::Test {
 protected:
  // run_state is reset before and after each test, so the admin_rights or thread_done of one test
  // cannot leak into the next.
  void SetUp() override {
    set_console_palette();
    set_banner_set();
    set_initial_run_state();
  }
  void TearDown() override { set_initial_run_state(); }

  // Makes `name` below the temporary folder with one file in it.
  std::string make_source(const std::string& name) {
    fs::path source = tmp_.path() / name;
    // create_directories makes every missing level, so names with a slash such as "Games/Foo"
    // work.
    fs::create_directories(source);
    testing::write_file(source / "game.dat", "data");
    return source.string();
  }

  ScopedTempDir tmp_;
};

TEST_F(RealLinkTest, CreatesLinkThatPointsToTheSource) {
  std::string x = make_source("Games/Foo");
  std::string y = (tmp_.path() / "Fast").string();
  fs::create_directory(y);
  std::string z = y + "/Foo";

  ConsoleCapture console;
  dimiourgia_link(x, y, z);

  EXPECT_TRUE(fs::is_symlink(z));
  // x is already absolute under the temporary folder, so the stored target must equal x exactly.
  EXPECT_EQ(fs::read_symlink(z), fs::path(x));
  EXPECT_EQ(testing::read_file(fs::path(z) / "game.dat"), "data");
  // ln says nothing on success: the green line holds an empty literal.
  EXPECT_NE(console.text().find("\n\n" + G + " b'' " + Z + "\n\n"), std::string::npos) << console.text();
  EXPECT_TRUE(run_state.thread_done);
  EXPECT_EQ(run_state.progress, 100.0);
  EXPECT_TRUE(run_state.admin_rights);
}

TEST_F(RealLinkTest, ExistingLinkPathFailsWithLnsOwnErrorAndChangesNothing) {
  std::string x = make_source("Games/Foo");
  fs::path y = tmp_.path() / "Fast";
  struct Case {
    const char* name;
    void (*make)(const fs::path& at);
  };
  // Three kinds of entry already sitting at the link path. For each, the command must fail and the
  // entry must be left untouched.
  for (const Case& c :
       {Case{"folder", [](const fs::path& at) { fs::create_directory(at); }},
        Case{"file", [](const fs::path& at) { testing::write_file(at, "keep"); }},
        Case{"dangling link", [](const fs::path& at) { fs::create_symlink("nowhere", at); }}}) {
    // Reset per case, because each failure clears admin_rights.
    set_initial_run_state();
    fs::remove_all(y);
    fs::create_directory(y);
    fs::path z = y / "Foo";
    c.make(z);
    fs::file_status before = fs::symlink_status(z);

    ConsoleCapture console;
    dimiourgia_link(x, y.string(), z.string());
    std::string text = console.text();

    // The same command again gives ln's own error text, byte for byte.
    std::string ln_error = platform::run_captured(platform::make_link_command(z.string(), x)).err;
    EXPECT_NE(ln_error.find("File exists"), std::string::npos) << ln_error;
    EXPECT_NE(text.find("\n\n" + R + " " + byte_literal(ln_error) + " " + Z + "\n\n"), std::string::npos)
        << c.name << "\n"
        << text;
    EXPECT_NE(text.find("Dirlane Creation Failed..!!!"), std::string::npos) << c.name;
    EXPECT_EQ(text.find("Success, Dirlane Created!"), std::string::npos) << c.name;

    // The entry keeps its type. If it is a folder it must stay empty, which shows no link was
    // placed inside it.
    EXPECT_EQ(fs::symlink_status(z).type(), before.type()) << c.name;
    if (fs::is_directory(fs::symlink_status(z))) {
      EXPECT_TRUE(fs::is_empty(z)) << c.name;
    }
    EXPECT_FALSE(run_state.admin_rights) << c.name;
    // thread_done stays false because dimiourgia_link returns right after a failed command.
    EXPECT_FALSE(run_state.thread_done) << c.name;
    EXPECT_EQ(run_state.progress, 100.0) << c.name;
  }
}

TEST_F(RealLinkTest, AwkwardPathsPassThroughUnchanged) {
  // Names with blanks, quotes, shell and cmd special chars, non-ASCII letters, a leading dash and
  // a backslash. Each one must reach the link and the console unchanged.
  for (const char* name :
       {"with blanks  inside", "quote\"d and 'apostrophe'", "[brackets] $dollar {braces}; semi",
        "%PATH% & | > < ^ !", "Ünïcødé Φάκελος", "-leading dash", "back\\slash"}) {
    set_initial_run_state();
    std::string x = make_source(std::string("src ") + name);
    fs::path y = tmp_.path() / (std::string("dst ") + name);
    fs::create_directory(y);
    std::string z = y.string() + "/" + name;

    ConsoleCapture console;
    dimiourgia_link(x, y.string(), z);

    // The announcement line shows the source path exactly as it was given.
    EXPECT_EQ(console.text().rfind(
                  " \x1b[97mCreating a Dirlane For this Folder : " + Z + "\x1b[96m" + x + Z + "\n", 0),
              0u)
        << name;
    EXPECT_NE(console.text().find("\x1b[96m" + z + Z + "\n"), std::string::npos) << name;
    ASSERT_TRUE(fs::is_symlink(z)) << name;
    EXPECT_EQ(fs::read_symlink(z).string(), x) << name;
    EXPECT_EQ(testing::read_file(fs::path(z) / "game.dat"), "data") << name;
    // The destination holds exactly one entry, the link, so nothing else was created next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(y), fs::directory_iterator()), 1) << name;
    EXPECT_TRUE(run_state.thread_done) << name;
  }
}

TEST_F(RealLinkTest, RelativeTargetIsResolvedAgainstTheWorkingFolder) {
  make_source("Games/Foo");
  fs::create_directory(tmp_.path() / "Fast");
  fs::path was = fs::current_path();
  // Changes the process working folder, so relative paths resolve below the temporary folder. It
  // is restored right after the call, before any assertion can end the test.
  fs::current_path(tmp_.path());

  ConsoleCapture console;
  dimiourgia_link("Games/Foo", "Fast", "Fast/Foo");
  // Computed while the working folder is still changed; this is the absolute target the link must
  // hold.
  fs::path resolved = fs::current_path() / "Games/Foo";
  fs::current_path(was);

  fs::path z = tmp_.path() / "Fast/Foo";
  ASSERT_TRUE(fs::is_symlink(z));
  EXPECT_EQ(fs::read_symlink(z), resolved);
  EXPECT_EQ(testing::read_file(z / "game.dat"), "data");
  // The console shows the paths as typed.
  EXPECT_EQ(console.text().rfind(
                " \x1b[97mCreating a Dirlane For this Folder : " + Z + "\x1b[96mGames/Foo" + Z + "\n", 0),
            0u);
  EXPECT_TRUE(run_state.thread_done);
}

}  // namespace
}  // namespace dirlane
