// File locations: where reads and writes resolve, and what the sandbox refuses.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "InstalledJobManager.h"
#include "FilesTestKit.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "tests/TestDeadline.h"

namespace files_test {
namespace {

// Checks where file names lead and which are refused. A name for writing resolves into the save
// folder and a name for reading into the game's folder; dots are resolved first, then whole folder
// names are compared, with allow lists, the temporary folder and the cache folder as further
// places. Symbolic links are followed as part of that check, so a link that leaves its folder is
// refused, apart from the game data file's own. Later tests cover whole-file saves, folder trees
// and asynchronous reads, where a worker hands the bytes to a callback.
TEST_F(FilesTest, SavePathsStayInsideTheSaveFolderByWholeComponents) {
  struct Case {
    std::string name;
    std::string expected;   // empty: refused with -1
  };
  const std::string s = save();
  // The place is judged after dots are resolved: the save folder followed by "../Quest/z.txt"
  // leaves it and comes back, so it is allowed, while "../Quest2/x" ends in a neighbour whose name
  // merely begins with the same letters.
  const std::vector<Case> cases = {
      {"a.txt", s + "a.txt"},
      {"slots/one.sav", s + "slots/one.sav"},
      {"sub/../b.txt", s + "b.txt"},
      {"./c.txt", s + "c.txt"},
      {"win\\style.txt", s + "win/style.txt"},
      {s + "deep/./x/../y.txt", s + "deep/y.txt"},
      {s + "../Quest/z.txt", s + "z.txt"},
      // Inside the current folder (the game's): moved into the save folder.
      {game_ + "sub/cfg.ini", s + "sub/cfg.ini"},
      // Climbing out of the save folder, or byte prefixes of the allowed folders, are outside.
      {"../../../../../../../../etc/passwd", ""},
      {"../Quest2/x", ""},
      {s + "..", ""},
      {data_ + "Quest2/x", ""},
      {root_ + "/game2/x", ""},
      {"/etc/passwd", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t result = 0;
    EXPECT_EQ(SavePath(c.name.c_str(), &result), c.expected);
    EXPECT_EQ(result, c.expected.empty() ? -1 : 0);
  }
  int32_t result = 0;
  EXPECT_EQ(SavePath("", &result), "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(LoadSave_SavePath(nullptr, 0, nullptr), -1);
}

// A resolved path is handed out whole or not at all: cut to the caller's buffer, ".../a.txt.new"
// would name ".../a.txt".
TEST_F(FilesTest, PathsLongerThanTheCallersBufferAreRefusedNotCut) {
  WriteFile(game_ + "a.txt.new", "x");
  const std::string saved = SavePath("a.txt.new");
  const std::string bundled = BundlePath("a.txt.new");
  ASSERT_EQ(saved, save() + "a.txt.new");
  ASSERT_EQ(bundled, game_ + "a.txt.new");
  for (const bool isSave : {true, false}) {
    const std::string& whole = isSave ? saved : bundled;
    // One byte more than the path leaves room for its ending 0, so it just fits; the exact length
    // is one byte short, and the last size is five short.
    for (size_t room : {whole.size() + 1, whole.size(), whole.size() - 4}) {
      SCOPED_TRACE(std::string(isSave ? "save, " : "bundle, ") + std::to_string(room) + " bytes");
      // The filler holds no 0, so an empty result shows that the call ended the text itself.
      std::vector<char> out(room, '?');
      const int32_t result = isSave ? LoadSave_SavePath(out.data(), static_cast<int32_t>(room), "a.txt.new")
                                    : LoadSave_BundlePath(out.data(), static_cast<int32_t>(room), "a.txt.new");
      const bool fits = room > whole.size();
      EXPECT_EQ(std::string(out.data()), fits ? whole : "");
      // A path that does not fit gives -1 for a save, but 0 with empty text for the bundle, so
      // callers of the bundle form must look at the text as well.
      EXPECT_EQ(result, fits || !isSave ? 0 : -1);
    }
  }
}

TEST_F(FilesTest, RefusedWriteIsReportedAndSandboxOffUsesFullPathsUnlessWallpaper) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(SavePath((root_ + "/elsewhere/x").c_str()), "");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error! not allowing file operation with filename '" + root_ +
                                                        "/elsewhere/x'.\n"),
            std::string::npos);

  LoadSave_SetSandboxOff(true);
  EXPECT_EQ(SavePath((root_ + "/elsewhere/x").c_str()), root_ + "/elsewhere/x");
  // With the sandbox off, a full path is used as given, but a relative one still lands in the save
  // folder.
  EXPECT_EQ(SavePath("rel.txt"), save() + "rel.txt");
  EXPECT_EQ(BundlePath((root_ + "/elsewhere/x").c_str()), root_ + "/elsewhere/x");
  // The wallpaper setting outranks the sandbox switch: the same full path is refused again
  // although the switch has not been turned back.
  LoadSave_SetLiveWallpaper(true);
  EXPECT_EQ(SavePath((root_ + "/elsewhere/x").c_str()), "");
  EXPECT_EQ(BundlePath((root_ + "/elsewhere/x").c_str()), "");
}

TEST_F(FilesTest, BundlePathsResolveIntoTheGameFolder) {
  // The game lives in a sub-folder of the current folder: names relative to the current folder
  // are read from the game's folder.
  fs::create_directories(game_ + "bundle");
  GameFolders_SetGamePath((game_ + "bundle/data.win").c_str());
  const std::string bundle = game_ + "bundle/";
  struct Case {
    std::string name;
    std::string expected;
  };
  // "bundle/a.txt" is taken as relative to the current folder, so it does not become
  // bundle/bundle/a.txt. A full path in the current folder is moved the same way: its c.txt
  // becomes bundle/c.txt.
  const std::vector<Case> cases = {
      {"a.txt", bundle + "a.txt"},
      {"bundle/a.txt", bundle + "a.txt"},
      {"x/../b.txt", bundle + "b.txt"},
      {game_ + "c.txt", bundle + "c.txt"},
      {"../game2/secret", ""},
      {root_ + "/gamex/a", ""},
      {"/etc/passwd", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The call is not expected to give -7, so the 0 checked below was written by it, for refused
    // names too.
    int32_t result = -7;
    EXPECT_EQ(BundlePath(c.name.c_str(), &result), c.expected);
    EXPECT_EQ(result, 0);
  }
  int32_t result = 0;
  EXPECT_EQ(BundlePath(nullptr, &result), "");
  EXPECT_EQ(result, -1);
}

TEST_F(FilesTest, AllowListsMatchWholeComponentsAndExactFiles) {
  const std::string extra = root_ + "/extra";
  LoadSave_AllowListAdd(kFileAllowRead, extra.c_str(), true);
  LoadSave_AllowListAdd(kFileAllowRead, (root_ + "/one/file.txt").c_str(), false);
  EXPECT_TRUE(LoadSave_AllowListMatches(kFileAllowRead, (extra + "/x").c_str()));
  EXPECT_TRUE(LoadSave_AllowListMatches(kFileAllowRead, extra.c_str()));
  EXPECT_FALSE(LoadSave_AllowListMatches(kFileAllowRead, (extra + "2/x").c_str()));
  // The dots are resolved before matching: this path becomes "other", a neighbour of the allowed
  // folder, although its text begins with that folder.
  EXPECT_FALSE(LoadSave_AllowListMatches(kFileAllowRead, (extra + "/../other").c_str()));
  EXPECT_TRUE(LoadSave_AllowListMatches(kFileAllowRead, (root_ + "/one/./file.txt").c_str()));
  EXPECT_FALSE(LoadSave_AllowListMatches(kFileAllowRead, (root_ + "/one/FILE.txt").c_str()));
  EXPECT_FALSE(LoadSave_AllowListHasFolder(kFileAllowRead, (root_ + "/one/file.txt").c_str()));
  // The read and write lists are separate: allowing a read gives no right to write.
  EXPECT_FALSE(LoadSave_AllowListMatches(kFileAllowWrite, (extra + "/x").c_str()));
  EXPECT_EQ(BundlePath((extra + "/x").c_str()), extra + "/x");
  EXPECT_EQ(BundlePath((extra + "x/y").c_str()), "");
}

TEST_F(FilesTest, ScriptWideningOfTheWriteListStaysInsideSaveAndTemporaryFolders) {
  TempFolder_Create();
  ASSERT_NE(TempFolder_Get(), nullptr);
  const std::string temp = TempFolder_Get();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(LoadSave_AllowScriptWriteFolder("/"));
  EXPECT_FALSE(LoadSave_AllowScriptWriteFolder((root_ + "/outside").c_str()));
  EXPECT_FALSE(LoadSave_AllowScriptWriteFolder("../"));
  // The text begins with the save folder, yet the path resolves to its neighbour Quest2, so a
  // plain prefix test would let it in.
  EXPECT_FALSE(LoadSave_AllowScriptWriteFolder((save() + "../Quest2").c_str()));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(SavePath((root_ + "/outside/x").c_str()), "");

  EXPECT_TRUE(LoadSave_AllowScriptWriteFolder("slots"));
  EXPECT_TRUE(LoadSave_AllowScriptWriteFolder((temp + "work").c_str()));
  EXPECT_TRUE(LoadSave_AllowListHasFolder(kFileAllowWrite, (save() + "slots/a").c_str()));
  EXPECT_EQ(SavePath((temp + "work/a.bin").c_str()), temp + "work/a.bin");
}

TEST_F(FilesTest, WritesGoToTheSaveFolderAndReadsComeFromTheBundle) {
  WriteFile(game_ + "level.txt", "bundle copy");
  uint32_t size = 0;
  // The block belongs to the caller, who must give it back with MemoryManager_Free.
  uint8_t* block = LoadSave_ReadBundleFile("level.txt", &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "bundle copy");
  MemoryManager_Free(block);

  ASSERT_TRUE(LoadSave_WriteSaveFile("slots/deep/level.txt", "saved", 5));
  EXPECT_EQ(ReadFile(save() + "slots/deep/level.txt"), "saved");
  EXPECT_EQ(ReadFile(game_ + "level.txt"), "bundle copy");
  EXPECT_TRUE(LoadSave_SaveFileExists("slots/deep/level.txt"));
  // The two existence checks look in different places: the one above finds the saved copy in the
  // save folder, while this one looks in the bundle, where the name does not exist.
  EXPECT_FALSE(LoadSave_FileExists("slots/deep/level.txt"));
  block = LoadSave_ReadSaveFile("slots/deep/level.txt", &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 5u);
  MemoryManager_Free(block);

  // An empty file reads as a one-byte block holding 0.
  WriteFile(game_ + "empty.txt", "");
  size = 99;
  block = LoadSave_ReadBundleFile("empty.txt", &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(block[0], 0);
  MemoryManager_Free(block);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(LoadSave_WriteSaveFile((root_ + "/escape/x").c_str(), "no", 2));
  testing::internal::GetCapturedStdout();
  // The refusal comes before folders are made, so not even the parent folder appears.
  EXPECT_FALSE(fs::exists(root_ + "/escape"));
  size = 7;
  EXPECT_EQ(LoadSave_ReadBundleFile("missing.txt", &size), nullptr);
  // A failed read leaves the caller's size alone, so test the pointer and not the size.
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(LoadSave_ReadWholeFile(game_.c_str(), nullptr), nullptr);
  EXPECT_TRUE(LoadSave_DeleteSaveFile("slots/deep/level.txt"));
  EXPECT_FALSE(LoadSave_SaveFileExists("slots/deep/level.txt"));
}

TEST_F(FilesTest, SaveFolderInsideTheCurrentFolderIsNotMovedTwice) {
  // The data home lies inside the current folder: a save path already in the save folder stays.
  setenv("XDG_DATA_HOME", (game_ + "home").c_str(), 1);
  // The folders are worked out again after the reset, which lets the new data home take effect.
  GameFolders_Reset();
  EXPECT_EQ(SavePath("a.txt"), game_ + "home/Quest/a.txt");
  // This path lies in both the current folder and the save folder, and the save folder has to win.
  // Moving it as a path of the current folder would give home/Quest/home/Quest/b.txt.
  EXPECT_EQ(SavePath((game_ + "home/Quest/b.txt").c_str()), game_ + "home/Quest/b.txt");
}

TEST_F(FilesTest, GameNamesThatAreNotOneFolderNameStillGetASandbox) {
  SetGameName("");
  EXPECT_EQ(GetSavePrePend(), data_ + "Vorlane/");
  EXPECT_EQ(SavePath("a.txt"), data_ + "Vorlane/a.txt");
  testing::internal::CaptureStdout();
  EXPECT_EQ(SavePath("/etc/passwd"), "");
  testing::internal::GetCapturedStdout();
  // An empty game name gives no cache folder at all, whereas the save folder falls back to a fixed
  // name.
  EXPECT_EQ(CacheFolder_Get(), nullptr);

  SetGameName("../../evil/name");
  // Each of the three slashes becomes '_', so the result is one folder name and cannot climb. A
  // bare ".." has no slash to replace, so it gets the fallback name instead.
  EXPECT_EQ(GetSavePrePend(), data_ + ".._.._evil_name/");
  SetGameName("..");
  EXPECT_EQ(GetSavePrePend(), data_ + "Vorlane/");
  SetGameName("Quest");
  EXPECT_EQ(GetSavePrePend(), save());
}

TEST_F(FilesTest, GameFolderIsTheDataFilesFolderEndingWithASeparator) {
  GameFolders_SetGamePath("sub/dir/data.win");
  EXPECT_EQ(GetGameFolder(), game_ + "sub/dir/");
  GameFolders_SetGamePath("data.win");
  EXPECT_EQ(GetGameFolder(), game_);
  GameFolders_SetGamePath("C:\\games\\x.win");
  // Backslashes count as separators, and "C:" is treated as a plain folder name under the current
  // folder.
  EXPECT_EQ(GetGameFolder(), game_ + "C:/games/");
  LoadSave_SetWorkingDirectory("/abs/data.win");
  EXPECT_EQ(LoadSave_WorkingDirectory(), "/abs/");
  LoadSave_SetWorkingDirectory("/data.win");
  EXPECT_EQ(LoadSave_WorkingDirectory(), "");
}

TEST_F(FilesTest, PathNormalisationResolvesDotsByText) {
  // In "a/../../b" the first ".." cancels a and the second has nothing left to drop, so it stays
  // and gives "../b". Nothing lies above the root, so "/../.." is just "/".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b/../c", "/a/c"}, {"/a/./b//c/", "/a/b/c"}, {"/../..", "/"},  {"a/../../b", "../b"},
      {"a\\b\\..\\c", "a/c"}, {"./", "."},              {"/", "/"},     {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Path_Normalise(in), out) << in;
  EXPECT_TRUE(Path_IsInside("/save/game/x", "/save/game/"));
  EXPECT_TRUE(Path_IsInside("/save/game", "/save/game/"));
  EXPECT_FALSE(Path_IsInside("/save/game2", "/save/game/"));
  EXPECT_FALSE(Path_IsInside("/save/gam", "/save/game/"));
}

TEST_F(FilesTest, TemporaryFolderIsPrivateAllowedAndRemovedWithItsContents) {
  TempFolder_Create();
  ASSERT_NE(TempFolder_Get(), nullptr);
  const std::string temp = TempFolder_Get();
  // Searching backwards from position 0 tests for a prefix; the rest of the folder's name is not
  // fixed.
  EXPECT_EQ(temp.rfind(root_ + "/tmp/Quest.", 0), 0u) << temp;
  EXPECT_EQ(temp.back(), '/');
  struct stat info;
  ASSERT_EQ(stat(temp.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(LoadSave_AllowListHasFolder(kFileAllowRead, temp.c_str()));
  EXPECT_EQ(SavePath((temp + "scratch.bin").c_str()), temp + "scratch.bin");
  EXPECT_EQ(BundlePath((temp + "scratch.bin").c_str()), temp + "scratch.bin");
  ASSERT_TRUE(LoadSave_WriteSaveFile((temp + "a/b.bin").c_str(), "x", 1));
  TempFolder_Remove();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(TempFolder_Get(), nullptr);

  SetGameName("");
  TempFolder_Create();
  ASSERT_NE(TempFolder_Get(), nullptr);
  EXPECT_EQ(std::string(TempFolder_Get()).rfind(root_ + "/tmp/Vorlane.", 0), 0u);
}

TEST_F(FilesTest, CacheFolderIsMadeOnFirstUseUnderTheCacheHome) {
  const char* cache = CacheFolder_Get();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(std::string(cache), root_ + "/cache/Quest/");
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_EQ(CacheFolder_Get(), cache);
  EXPECT_EQ(SavePath((std::string(cache) + "c.bin").c_str()), std::string(cache) + "c.bin");
}

TEST_F(FilesTest, SymbolicLinksLeavingTheirFolderCarryNoReadOrWrite) {
  const std::string outside = root_ + "/outside/";
  WriteFile(outside + "secret.txt", "secret");
  const std::string s = save();
  fs::create_directories(s + "slots");
  fs::create_symlink(outside + "secret.txt", s + "file-out");
  fs::create_directory_symlink(outside, s + "dir-out");
  fs::create_directory_symlink(outside, s + "slots/mid-out");
  fs::create_directory_symlink("../../outside", s + "rel-out");
  // The target does not exist yet, so a write through this link would create it outside. A check
  // that looks at existing targets alone would miss that.
  fs::create_symlink(outside + "made-by-link.txt", s + "dangling-out");
  fs::create_symlink(s + "file-out", s + "hop-out");   // inside, to a link that leaves
  fs::create_symlink("loop-b", s + "loop-a");
  fs::create_symlink("loop-a", s + "loop-b");
  TempFolder_Create();
  ASSERT_NE(TempFolder_Get(), nullptr);
  const std::string temp = TempFolder_Get();
  fs::create_directory_symlink(outside, temp + "dir-out");

  // The names ending in new.txt do not exist, so the check has to resolve the folders that lead to
  // them. The last name lies in the current folder; it is moved into the save folder first and
  // then meets the same dir-out link.
  const std::vector<std::string> names = {
      "file-out",           "dir-out/secret.txt",    "slots/mid-out/secret.txt", "rel-out/secret.txt",
      "dangling-out",       "dir-out/new.txt",       "dir-out/deeper/new.txt",   "hop-out",
      "loop-a",             s + "dir-out/secret.txt", temp + "dir-out/secret.txt", temp + "dir-out/new.txt",
      game_ + "dir-out/x",
  };
  testing::internal::CaptureStdout();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    int32_t result = 0;
    EXPECT_EQ(SavePath(name.c_str(), &result), "");
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(LoadSave_SaveFileExists(name.c_str()));
    uint32_t size = 0;
    EXPECT_EQ(LoadSave_ReadSaveFile(name.c_str(), &size), nullptr);
    EXPECT_FALSE(LoadSave_WriteSaveFile(name.c_str(), "overwritten", 11));
  }
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Error! not allowing file operation with filename '" + s + "file-out'.\n"), std::string::npos);
  EXPECT_EQ(ReadFile(outside + "secret.txt"), "secret");
  // A write that got out under a new name would have added a file to this listing.
  EXPECT_EQ(ListFolder(outside), std::vector<std::string>{"secret.txt"});

  // Removing a link removes the link itself, which lies inside; what it names is untouched.
  EXPECT_TRUE(LoadSave_DeleteSaveFile("file-out"));
  EXPECT_FALSE(fs::is_symlink(s + "file-out"));
  EXPECT_EQ(ReadFile(outside + "secret.txt"), "secret");
}

TEST_F(FilesTest, SymbolicLinksInTheGameFolderCannotBeReadOutOfIt) {
  const std::string outside = root_ + "/outside/";
  WriteFile(outside + "secret.txt", "secret");
  fs::create_symlink(outside + "secret.txt", game_ + "file-out");
  fs::create_directory_symlink(outside, game_ + "dir-out");
  fs::create_directories(game_ + "assets");
  // This link stays inside the game folder but leads to a second one that leaves it, so checking
  // the first hop alone would not be enough.
  fs::create_directory_symlink("../dir-out", game_ + "assets/mid-out");
  for (const char* name : {"file-out", "dir-out/secret.txt", "assets/mid-out/secret.txt"}) {
    SCOPED_TRACE(name);
    int32_t result = -7;
    EXPECT_EQ(BundlePath(name, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(LoadSave_FileExists(name));
    uint32_t size = 0;
    EXPECT_EQ(LoadSave_ReadBundleFile(name, &size), nullptr);
  }
  // The game data file itself is the one the user started: kept elsewhere behind a link, it is
  // still read where the link leads (and only it: its neighbours stay confined).
  WriteFile(outside + "data.win", "game");
  fs::create_symlink(outside + "data.win", game_ + "data.win");
  EXPECT_TRUE(LoadSave_FileExists("data.win"));
  EXPECT_EQ(BundlePath((game_ + "data.win").c_str()), outside + "data.win");
  // The same file reached through another link is refused: the exception belongs to the game data
  // file's own path.
  EXPECT_EQ(BundlePath("dir-out/data.win"), "");

  // An allowed folder confines its links the same way.
  LoadSave_AllowListAdd(kFileAllowRead, (root_ + "/extra").c_str(), true);
  fs::create_directories(root_ + "/extra");
  fs::create_directory_symlink(outside, root_ + "/extra/out");
  EXPECT_EQ(BundlePath((root_ + "/extra/out/secret.txt").c_str()), "");
}

TEST_F(FilesTest, SymbolicLinksThatStayInsideTheirFolderStillWork) {
  const std::string s = save();
  WriteFile(s + "real/a.txt", "inside");
  fs::create_directory_symlink("real", s + "alias");
  fs::create_symlink("real/a.txt", s + "a-link");
  // The path handed out has the link already resolved, so alias/ becomes real/.
  EXPECT_EQ(SavePath("alias/b.txt"), s + "real/b.txt");
  ASSERT_TRUE(LoadSave_WriteSaveFile("alias/b.txt", "through", 7));
  EXPECT_EQ(ReadFile(s + "real/b.txt"), "through");
  uint32_t size = 0;
  uint8_t* block = LoadSave_ReadSaveFile("a-link", &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "inside");
  MemoryManager_Free(block);
  // A write through a link replaces what it names and leaves the link in place.
  ASSERT_TRUE(LoadSave_WriteSaveFile("a-link", "updated", 7));
  // Had the save replaced the link's own name, the link would now be a plain file and real/a.txt
  // would still hold "inside".
  EXPECT_TRUE(fs::is_symlink(s + "a-link"));
  EXPECT_EQ(ReadFile(s + "real/a.txt"), "updated");

  WriteFile(game_ + "real/level.txt", "level");
  fs::create_directory_symlink("real", game_ + "levels");
  EXPECT_EQ(BundlePath("levels/level.txt"), game_ + "real/level.txt");

  // The save folder itself may be reached through a link: it is its own place, not an escape.
  fs::create_directory_symlink(data_, root_ + "/data-link");
  setenv("XDG_DATA_HOME", (root_ + "/data-link").c_str(), 1);
  GameFolders_Reset();
  EXPECT_EQ(SavePath("c.txt"), s + "c.txt");
  EXPECT_TRUE(LoadSave_WriteSaveFile("c.txt", "c", 1));
  EXPECT_EQ(ReadFile(s + "c.txt"), "c");
}

TEST_F(FilesTest, ALinkPutInAfterTheCheckIsNotOpened) {
  const std::string outside = root_ + "/outside/";
  WriteFile(outside + "secret.txt", "secret");
  WriteFile(save() + "slot.sav", "mine");
  const std::string checked = SavePath("slot.sav");
  ASSERT_EQ(checked, save() + "slot.sav");
  // The path passed the check as a plain file, and now a link takes its place. The functions that
  // open it have to refuse the link themselves, since opening with "wb" through it would empty the
  // file outside.
  fs::remove(checked);
  fs::create_symlink(outside + "secret.txt", checked);
  EXPECT_EQ(LoadSave_ReadWholeFile(checked.c_str(), nullptr), nullptr);
  EXPECT_EQ(LoadSave_OpenFileUtf8(checked.c_str(), "wb"), nullptr);
  EXPECT_EQ(ReadFile(outside + "secret.txt"), "secret");
}

TEST_F(FilesTest, WholeFileSaveThatFailsKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string s = save();
  ASSERT_TRUE(LoadSave_WriteSaveFile("slot.sav", "old content", 11));
  fs::permissions(s + "slot.sav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                  fs::perm_options::replace);
  const std::string longer(100, 'n');
  bool written = true;
  {
    // The new content is 100 bytes against a limit of 4, so the write cannot finish. The old file
    // can survive only if the new bytes are not written over it in place. The limit ends with this
    // block, so the same save succeeds further down.
    FileSizeLimit limit(4);
    ASSERT_TRUE(limit.active());
    written = LoadSave_WriteSaveFile("slot.sav", longer.data(), static_cast<int32_t>(longer.size()));
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFile(s + "slot.sav"), "old content");
  EXPECT_EQ(ListFolder(s), std::vector<std::string>{"slot.sav"});

  // A name that is a folder cannot be replaced by a file; nothing is left beside it either.
  fs::create_directories(s + "folder/inner");
  EXPECT_FALSE(LoadSave_WriteSaveFile("folder", "x", 1));
  EXPECT_TRUE(fs::is_directory(s + "folder/inner"));

  ASSERT_TRUE(LoadSave_WriteSaveFile("slot.sav", longer.data(), static_cast<int32_t>(longer.size())));
  EXPECT_EQ(ReadFile(s + "slot.sav"), longer);
  EXPECT_EQ(ListFolder(s), (std::vector<std::string>{"folder", "slot.sav"}));
  // The replacement keeps the permissions the user gave the file.
  EXPECT_EQ(fs::status(s + "slot.sav").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(FilesTest, FoldersAreCreatedWithParentsAndTreesDeletedWithoutFollowingLinks) {
  const std::string deep = root_ + "/made/a/b/c";
  EXPECT_TRUE(Folder_Create(deep.c_str()));
  EXPECT_TRUE(Folder_Exists(deep.c_str()));
  // A folder that already exists counts as success, so callers need not test for it first.
  EXPECT_TRUE(Folder_Create(deep.c_str()));
  EXPECT_FALSE(Folder_Create(""));
  WriteFile(root_ + "/blocker", "file");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Folder_Create((root_ + "/blocker/sub").c_str()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error creating directory"), std::string::npos);

  WriteFile(deep + "/ro.txt", "read only");
  // On POSIX systems, removing a file takes write permission on its folder and not on the file, so
  // a read-only file must not stop the deletion.
  fs::permissions(deep + "/ro.txt", fs::perms::owner_read, fs::perm_options::replace);
  WriteFile(root_ + "/keep/precious.txt", "keep me");
  fs::create_directory_symlink(root_ + "/keep", root_ + "/made/link");
  Folder_DeleteTree((root_ + "/made").c_str());
  EXPECT_FALSE(fs::exists(root_ + "/made"));
  EXPECT_EQ(ReadFile(root_ + "/keep/precious.txt"), "keep me");
  Folder_DeleteTree(nullptr);

  EnsureFolderForFile((root_ + "/ensure/x/file.txt").c_str());
  EXPECT_TRUE(Folder_Exists((root_ + "/ensure/x").c_str()));
  EXPECT_EQ(File_RenameUtf8((root_ + "/blocker").c_str(), (root_ + "/moved").c_str()), 0);
  EXPECT_TRUE(LoadSave_PathIsFile((root_ + "/moved").c_str()));
  EXPECT_FALSE(LoadSave_PathIsFile((root_ + "/ensure").c_str()));
}

}  // namespace
}  // namespace files_test

namespace files_test {
namespace {

// The worker fills this in and the test reads it, so it has to outlive the callback. Only done is
// atomic; the other fields may be read once it is true.
struct AsyncReadResult {
  std::atomic<bool> done{false};
  std::string bytes;
  int32_t size = -1;
  bool gotBlock = false;
};

// The callback owns the block and frees it after copying the bytes out. A null block means there
// was no file to give, and gotBlock keeps that apart from an empty file, since bytes is empty in
// both cases.
void AsyncReadDone(uint8_t* block, int32_t size, void* user) {
  AsyncReadResult* result = static_cast<AsyncReadResult*>(user);
  result->gotBlock = block != nullptr;
  if (block != nullptr) result->bytes.assign(reinterpret_cast<char*>(block), static_cast<size_t>(size));
  result->size = size;
  MemoryManager_Free(block);
  // This must come last: the test may read the other fields, and let the result go, as soon as it
  // sees true. The atomic store also makes the plain writes before it visible to that thread.
  result->done.store(true);
}

bool WaitFor(const std::atomic<bool>& flag) {
  return testdeadline::WaitUntil([&] { return flag.load(); }, std::chrono::milliseconds(1));
}

TEST_F(FilesTest, AsynchronousBundleReadCallsBackFromAWorker) {
  Timing_Init();
  InstalledJobManager jobs(1);
  WriteFile(game_ + "async.bin", "payload");
  AsyncReadResult found;
  ASSERT_TRUE(LoadSave_ReadBundleFileAsync("async.bin", AsyncReadDone, &found));
  ASSERT_TRUE(WaitFor(found.done));
  EXPECT_TRUE(found.gotBlock);
  EXPECT_EQ(found.bytes, "payload");
  AsyncReadResult missing;
  // A missing file does not stop the read from starting; the failure arrives later as a null
  // block. The null name and null callback below are refused at once.
  ASSERT_TRUE(LoadSave_ReadBundleFileAsync("absent.bin", AsyncReadDone, &missing));
  ASSERT_TRUE(WaitFor(missing.done));
  EXPECT_FALSE(missing.gotBlock);
  EXPECT_FALSE(LoadSave_ReadBundleFileAsync(nullptr, AsyncReadDone, &missing));
  EXPECT_FALSE(LoadSave_ReadBundleFileAsync("async.bin", nullptr, nullptr));
}

// Each allocation of an asynchronous read refused in turn (its path, its job, the job's record and
// its room in the worker's queue): no read starts, nothing is kept, and the read that meets no
// refusal calls back with the file.
TEST_F(FilesTest, ARefusedAsynchronousReadStartsNothingAndKeepsNothing) {
  Timing_Init();
  InstalledJobManager jobs(1);
  WriteFile(game_ + "async.bin", "payload");
  {
    AsyncReadResult warm;  // the worker's thread, made once
    ASSERT_TRUE(LoadSave_ReadBundleFileAsync("async.bin", AsyncReadDone, &warm));
    ASSERT_TRUE(WaitFor(warm.done));
  }
  // The counter is the number of allocations let through before one is refused: 0 refuses the
  // first, 1 the second, and so on. The loop ends at the first round that meets no refusal.
  for (int64_t allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 100);
    AsyncReadResult result;
    // Counted before the call, so that a refused read can be shown to have given back what it
    // took.
    const int32_t blocks = MemoryManager_HeapBlocks();
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    bool started = false;
    try {
      started = LoadSave_ReadBundleFileAsync("async.bin", AsyncReadDone, &result);
    } catch (const std::bad_alloc&) {
      // Engine code unwinds so to its caller's door.
    }
    // A refusal still pending was not met during the call. Read this before the next line, which
    // turns refusals off so that the test's own later allocations succeed.
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    // A started read writes into this round's result, so the round must not end before the
    // callback has run.
    if (started) {
      ASSERT_TRUE(WaitFor(result.done)) << allowed;
    }
    if (!came) {
      EXPECT_TRUE(started);
      EXPECT_EQ(result.bytes, "payload");
      break;
    }
    EXPECT_FALSE(started) << allowed;
    EXPECT_EQ(MemoryManager_HeapBlocks(), blocks) << allowed;
  }
}

}  // namespace
}  // namespace files_test
