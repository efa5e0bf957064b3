// Unpacking of '@' files: each '@' of a plain file's name is a folder separator, and the move
// stays inside the folder it was asked for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Files/Runner/Runner.h"
#include "Platform/Timing.h"

namespace {

namespace fs = std::filesystem;

// Each unpacking test gets a fresh temporary root with a folder inside it, fills that folder,
// calls Runner_UnpackAtFiles on it, and checks both the returned count and what lies on disk. The
// root sits one level higher, so a file that left the folder would land where a test can look for
// it and where TearDown still removes it. The timer test at the end uses no fixture: it changes
// the global SleepMargin and puts it back itself.
class AtFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vorlane_at_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ / "game";
    fs::create_directory(dir_);
  }
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  void Make(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }
  // Reads the first line only. A missing file gives an empty string, so comparing with a non-empty
  // text also proves that the file exists.
  static std::string Text(const fs::path& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
  }
  fs::path root_;
  fs::path dir_;
};

TEST_F(AtFilesTest, PlainFilesMoveIntoTheFoldersTheirNamesEncode) {
  Make(dir_ / "a@b@c.txt", "abc");
  Make(dir_ / "one@two.txt");
  Make(dir_ / "plain.txt");
  EXPECT_EQ(Runner_UnpackAtFiles(dir_.string()), 2);
  EXPECT_EQ(Text(dir_ / "a" / "b" / "c.txt"), "abc");
  EXPECT_TRUE(fs::exists(dir_ / "one" / "two.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "plain.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "a@b@c.txt"));
}

TEST_F(AtFilesTest, NamesThatWouldLeaveTheFolderStay) {
  // In order: a leading "..", an empty first part, an empty middle part, a ".", an empty last
  // part, and a climb after a valid part, where a/../../up.txt would end as up.txt in root_.
  const char* names[] = {"..@escaped.txt", "@etc@abs.txt", "a@@b.txt", "a@.@b.txt", "trailing@", "a@..@..@up.txt"};
  for (const char* name : names) Make(dir_ / name);
  EXPECT_EQ(Runner_UnpackAtFiles(dir_.string()), 0);
  for (const char* name : names) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
  EXPECT_FALSE(fs::exists(root_ / "up.txt"));
}

TEST_F(AtFilesTest, HiddenReadOnlyFoldersAndLinksStay) {
  Make(dir_ / ".hidden@h.txt");
  Make(dir_ / "ro@r.txt");
  // Renaming needs write permission on the folder, not on the file, so the system alone would not
  // hold this file back.
  fs::permissions(dir_ / "ro@r.txt", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory(dir_ / "folder@f");
  Make(root_ / "target.txt");
  fs::create_symlink(root_ / "target.txt", dir_ / "link@l.txt");
  EXPECT_EQ(Runner_UnpackAtFiles(dir_.string()), 0);
  EXPECT_TRUE(fs::exists(dir_ / ".hidden@h.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "ro@r.txt"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder@f"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link@l.txt"));
}

TEST_F(AtFilesTest, AnExistingFileIsNeverReplaced) {
  fs::create_directory(dir_ / "save");
  Make(dir_ / "save" / "slot.txt", "kept");
  Make(dir_ / "save@slot.txt", "new");
  EXPECT_EQ(Runner_UnpackAtFiles(dir_.string()), 0);
  EXPECT_EQ(Text(dir_ / "save" / "slot.txt"), "kept");
  EXPECT_EQ(Text(dir_ / "save@slot.txt"), "new");
}

TEST_F(AtFilesTest, AFolderPartThatIsALinkIsNotFollowedOutOfTheFolder) {
  fs::create_directory(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", dir_ / "out");
  Make(dir_ / "out@f.txt");
  EXPECT_EQ(Runner_UnpackAtFiles(dir_.string()), 0);
  EXPECT_FALSE(fs::exists(root_ / "outside" / "f.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "out@f.txt"));
}

TEST(TimerResolution, PeriodIsRecordedClampedAndLowersTheSleepMarginUntilUndone) {
  testing::internal::CaptureStdout();
  const int32_t margin = SleepMargin;
  SleepMargin = 10;
  Timer_SetResolution(2);
  EXPECT_EQ(Timer_GetResolution(), 2);
  EXPECT_EQ(SleepMargin, 2);
  // 5000 is clamped to 1000. Undoing the period of 2 brings the margin back to 10, and the larger
  // period does not raise it.
  Timer_SetResolution(5000);
  EXPECT_EQ(Timer_GetResolution(), 1000);
  EXPECT_EQ(SleepMargin, 10);  // the earlier period was undone first
  Timer_SetResolution(0);
  EXPECT_EQ(Timer_GetResolution(), -1);
  EXPECT_EQ(SleepMargin, 10);
  SleepMargin = margin;
  testing::internal::GetCapturedStdout();
}

}  // namespace
