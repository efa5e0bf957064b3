// Text and binary file handles, the handle-free file built-ins and the file-name texts, as scripts
// call them: the bytes on disk, the messages and the results a script sees.
#include "ConsoleCapture.h"
#include "FilesTestKit.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_FileHandles.h"
#include "Files/Function/Function_FileSystem.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/CommandLine.h"
#include "builtins/BuiltinTestKit.h"

namespace files_test {
namespace {

// Runs the file built-ins the way a script does and compares their results, their messages and the
// bytes on disk. Reads can find files in the game folder, while writes go to the save folder, so
// many tests put a file in one and look in the other. Small helpers call a built-in by name with
// the common argument shapes. SetUp registers the family, clears the handles and captures the
// release console; TearDown undoes this, because the handles, the function table and the console
// are global.
class FileHandlesTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // Registers the family only when it is absent, so its names are not added twice.
    if (Function_FindBuiltIn("file_text_open_read") < 0) File_InitFunctions();
    FileHandles_Reset();
    savedRelease_ = g_ReleaseConsole;
    g_ReleaseConsole = &release_;
  }
  void TearDown() override {
    // The capture is a member of this fixture, so the global pointer must stop pointing at it
    // before the fixture is destroyed.
    g_ReleaseConsole = savedRelease_;
    FileHandles_Reset();
    FileFind_Reset();
    Function_FreeTable();
    FilesTest::TearDown();
  }
  // An unknown name fails the test with that name and then yields null.
  static BuiltinFunction F(const char* name) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(Function_FindBuiltIn(name));
    EXPECT_NE(entry, nullptr) << name;
    return entry != nullptr ? entry->function : nullptr;
  }
  static double Real(const char* name, double a) {
    BuiltinCall c;
    return RValue_RealOf(&c.Real(a).Run(F(name)));
  }
  // Not only for opening: it passes one text and returns the result as a number, so it serves
  // directory_exists and file_exists as well.
  static double Open(const char* name, const char* file) {
    BuiltinCall c;
    return RValue_RealOf(&c.Text(file).Run(F(name)));
  }
  // The marker for a wrong kind keeps a non-text result from looking like an empty string.
  static std::string Str(const char* name, double handle) {
    BuiltinCall c;
    RValue& r = c.Real(handle).Run(F(name));
    return RValue_Kind(&r) == VALUE_STRING ? RValue_StringOrEmpty(&r) : "<not a string>";
  }
  // The second argument is passed only when given, so a one-argument built-in is not called with
  // two.
  static std::string TextOf(const char* name, const char* a, const char* b = nullptr) {
    BuiltinCall c;
    c.Text(a);
    if (b != nullptr) c.Text(b);
    RValue& r = c.Run(F(name));
    return RValue_Kind(&r) == VALUE_STRING ? RValue_StringOrEmpty(&r) : "<not a string>";
  }
  static void Write(double handle, const char* text) {
    BuiltinCall c;
    c.Real(handle).Text(text).Run(F("file_text_write_string"));
  }

  TestConsoleCapture release_;
  tagIConsole* savedRelease_ = nullptr;
};

TEST_F(FileHandlesTest, TextWritesTranslateLineBreaksAndFormatNumbersOnlyOnClose) {
  const double f = Open("file_text_open_write", "out.txt");
  ASSERT_EQ(f, 1.0);
  // A lone "\n" is written as "\r\n", while the "\r\n" of the next write stays as it is and gains
  // no second "\r".
  Write(f, "a\nb");
  Write(f, "\r\n");
  // Reals are written with six significant digits and a space after each, so a third becomes
  // "0.333333 " and 1e20 becomes "1e+20 ".
  for (double v : {0.1, 1e20, 1.0 / 3.0}) {
    BuiltinCall c;
    c.Real(f).Real(v).Run(F("file_text_write_real"));
  }
  EXPECT_FALSE(fs::exists(save() + "out.txt")) << "nothing reaches the disk before close";
  EXPECT_EQ(Real("file_text_close", f), 1.0);
  EXPECT_EQ(ReadFile(save() + "out.txt"), "a\r\nb\r\n0.1 1e+20 0.333333 ");
}

TEST_F(FileHandlesTest, ReadingLinesStringsNumbersAndEndsOfLines) {
  // The file opens with a three-byte UTF-8 mark, which must not show up in the first string read.
  WriteFile(game_ + "in.txt", "\xEF\xBB\xBFone\r\n  12.5xyz\r\nlast");
  const double f = Open("file_text_open_read", "in.txt");
  ASSERT_GT(f, 0.0);
  EXPECT_EQ(Str("file_text_read_string", f), "one");
  // Reading a string stops in front of the line break, so the position is now at the end of the
  // line and readln returns just the break.
  EXPECT_EQ(Real("file_text_eoln", f), 1.0);
  EXPECT_EQ(Str("file_text_readln", f), "\r\n");
  // The number is read past the leading spaces and stops at "x", leaving "xyz" and the break for
  // the next readln.
  EXPECT_DOUBLE_EQ(Real("file_text_read_real", f), 12.5);
  EXPECT_EQ(Str("file_text_readln", f), "xyz\r\n");
  EXPECT_EQ(Str("file_text_readln", f), "last");
  EXPECT_EQ(Real("file_text_eof", f), 1.0);
  EXPECT_EQ(Str("file_text_readln", f), "");
  // Closing a file opened for reading gives 0, where closing a written one gives 1.
  EXPECT_EQ(Real("file_text_close", f), 0.0);
  EXPECT_EQ(ReadFile(game_ + "in.txt").size(), 23u);
}

TEST_F(FileHandlesTest, ThirtySecondOpenOfOneKindIsRefusedAndKindsCountApart) {
  // Handles are handed out from 1 upwards, and 31 is the last one for text files.
  for (int i = 1; i <= 31; ++i) ASSERT_EQ(Open("file_text_open_write", ("t" + std::to_string(i)).c_str()), i);
  Error_ClearLast();
  EXPECT_EQ(Open("file_text_open_write", "t32"), -1.0);
  EXPECT_EQ(Error_LastMessage(), "Cannot open another file (maximum exceeded).");
  BuiltinCall c;
  EXPECT_EQ(RValue_RealOf(&c.Text("b").Real(1).Run(F("file_bin_open"))), 1.0) << "binary handles are counted apart";
}

TEST_F(FileHandlesTest, InvalidHandlesAndWrongModesReport) {
  // Handles 0 and 32 lie just outside the range 1 to 31, and 5 lies inside it but was never
  // opened. Each built-in has its own wording, so the messages are compared whole.
  struct Case {
    const char* builtin;
    double handle;
    const char* message;
  } const cases[] = {
      {"file_bin_position", 0, "File is not opened."},
      {"file_bin_size", 32, "File is not opened."},
      {"file_bin_close", 5, "Trying to close unopened file."},
      {"file_bin_rewrite", 5, "Trying to rewrite unopened file."},
      {"file_text_readln", 0, "File is not opened for reading."},
      {"file_text_writeln", 32, "File not opened for writing."},
      {"file_text_close", 32, "Trying to close text file that has not been opened."},
  };
  for (const Case& k : cases) {
    Error_ClearLast();
    BuiltinCall c;
    c.Real(k.handle).Run(F(k.builtin));
    EXPECT_EQ(Error_LastMessage(), k.message) << k.builtin;
  }
  WriteFile(save() + "bytes.bin", "AB");
  BuiltinCall open;
  // Mode 1 opens for writing alone, so a read gives 0 and reports an error even though the handle
  // is valid.
  const double writeOnly = RValue_RealOf(&open.Text("bytes.bin").Real(1).Run(F("file_bin_open")));
  ASSERT_GT(writeOnly, 0.0);
  Error_ClearLast();
  EXPECT_EQ(Real("file_bin_read_byte", writeOnly), 0.0);
  EXPECT_EQ(Error_LastMessage(), "Error reading byte.");
}

TEST_F(FileHandlesTest, BinaryReadWriteAndModeThreeRefusesBoth) {
  WriteFile(game_ + "data.bin", std::string("\x01\x02\x03", 3));
  BuiltinCall open;
  // Mode 2 allows both reading and writing. The file exists only in the bundle at this point, so
  // the written result has to appear in the save folder.
  const double rw = RValue_RealOf(&open.Text("data.bin").Real(2).Run(F("file_bin_open")));
  EXPECT_EQ(Real("file_bin_size", rw), 3.0);
  EXPECT_EQ(Real("file_bin_read_byte", rw), 1.0);
  {
    BuiltinCall c;
    // Only the low byte is written, so 0x1FF becomes 0xFF. The read before it moved the position
    // to 1, so the second byte is the one replaced.
    c.Real(rw).Real(0x1FF).Run(F("file_bin_write_byte"));
  }
  EXPECT_EQ(Real("file_bin_position", rw), 2.0);
  EXPECT_EQ(Real("file_bin_close", rw), 1.0);
  EXPECT_EQ(ReadFile(save() + "data.bin"), std::string("\x01\xFF\x03", 3)) << "bundle file written into the save folder";
  EXPECT_EQ(ReadFile(game_ + "data.bin"), std::string("\x01\x02\x03", 3));

  BuiltinCall open3;
  // Mode 3 still opens the file, as the size of 3 shows, but a read gives 0 and an error.
  const double m3 = RValue_RealOf(&open3.Text("data.bin").Real(3).Run(F("file_bin_open")));
  Error_ClearLast();
  EXPECT_EQ(Real("file_bin_read_byte", m3), 0.0);
  EXPECT_EQ(Error_LastMessage(), "Error reading byte.");
  BuiltinCall w;
  w.Real(m3).Real(7).Run(F("file_bin_write_byte"));
  EXPECT_EQ(Real("file_bin_size", m3), 3.0);
}

TEST_F(FileHandlesTest, WriteOutsideTheSandboxIsRefusedAndNothingAppears) {
  EXPECT_EQ(Open("file_text_open_write", "/etc/x"), -1.0);
  // The refusal is announced on the release console, which the fixture captures.
  EXPECT_NE(release_.Take().find("Error! not allowing file operation with filename '/etc/x'."), std::string::npos);
  EXPECT_FALSE(fs::exists("/etc/x"));
}

TEST_F(FileHandlesTest, AppendCopiesABundleFileIntoTheSaveFolder) {
  WriteFile(game_ + "log.txt", "old");
  // Appending needs the old contents in the save folder first, so "old" is carried over and the
  // bundle's file stays unchanged.
  const double f = Open("file_text_open_append", "log.txt");
  ASSERT_GT(f, 0.0);
  Write(f, "+new");
  Real("file_text_close", f);
  EXPECT_EQ(ReadFile(save() + "log.txt"), "old+new");
  EXPECT_EQ(ReadFile(game_ + "log.txt"), "old");
}

TEST_F(FileHandlesTest, OpenFromStringReadsTheTextAndRefusesOtherKinds) {
  const double f = Open("file_text_open_from_string", "x\ny");
  EXPECT_EQ(Str("file_text_read_string", f), "x");
  BuiltinCall c;
  // A real is not taken for text: the call gives -1 and complains on the console.
  EXPECT_EQ(RValue_RealOf(&c.Real(4).Run(F("file_text_open_from_string"))), -1.0);
  EXPECT_NE(release_.Take().find("ERROR!!! :: wrong type for filename"), std::string::npos);
}

TEST_F(FileHandlesTest, BufferedFileKeepsWritesInMemoryAndOpensByMode) {
  WriteFile(save() + "keep.bin", "abc");
  // "rw" keeps the existing contents: opening and closing without a write leaves "abc" on disk.
  LoadSaveFile* kept = LoadSave_fopen((save() + "keep.bin").c_str(), "rw");
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(LoadSave_fclose(kept));
  EXPECT_EQ(ReadFile(save() + "keep.bin"), "abc");
  LoadSaveFile* appended = LoadSave_fopen((save() + "keep.bin").c_str(), "a+");
  // "a+" starts at the end, here at offset 3, so the text that follows is added after "abc".
  EXPECT_EQ(LoadSave_ftell(appended), 3);
  LoadSave_fputs(appended, "\nd");
  LoadSave_fclose(appended);
  EXPECT_EQ(ReadFile(save() + "keep.bin"), "abc\r\nd");
  // "wb" drops the old contents even when nothing is written before the close.
  LoadSaveFile* emptied = LoadSave_fopen((save() + "keep.bin").c_str(), "wb");
  LoadSave_fclose(emptied);
  EXPECT_EQ(ReadFile(save() + "keep.bin"), "");
  EXPECT_EQ(LoadSave_fopen((save() + "none.bin").c_str(), "rb"), nullptr);
  LoadSaveFile* memory = LoadSave_fopenMemory("abc", 3);
  // Starts at 1 to show that a failed read sets the value to 0 rather than leaving it alone.
  double value = 1;
  EXPECT_EQ(LoadSave_ReadReal(memory, &value), 0);
  EXPECT_EQ(value, 0.0);
  // Origin 2 counts from the end, so there is nothing left to read, and a second read at the end
  // gives -1 again.
  LoadSave_fseek(memory, 0, 2);
  EXPECT_EQ(LoadSave_fgetc(memory), -1);
  EXPECT_EQ(LoadSave_fgetc(memory), -1);
  LoadSave_fclose(memory);
}

TEST_F(FileHandlesTest, DeleteRenameAndCopyWorkOnlyInTheSaveFolder) {
  WriteFile(game_ + "bundled.txt", "b");
  BuiltinCall del;
  // The bundle's file can be found but not changed: delete and rename give 0 for it, and give 1
  // below for a file in the save folder.
  EXPECT_EQ(RValue_RealOf(&del.Text("bundled.txt").Run(F("file_delete"))), 0.0);
  BuiltinCall ren;
  EXPECT_EQ(RValue_RealOf(&ren.Text("bundled.txt").Text("r.txt").Run(F("file_rename"))), 0.0);
  EXPECT_TRUE(fs::exists(game_ + "bundled.txt"));
  BuiltinCall copy;
  // file_copy reports differently from its neighbours: 0 is success and -1 failure. It may read
  // from the bundle, and it creates the missing folder "sub" for the target.
  EXPECT_EQ(RValue_RealOf(&copy.Text("bundled.txt").Text("sub/c.txt").Run(F("file_copy"))), 0.0);
  EXPECT_EQ(ReadFile(save() + "sub/c.txt"), "b");
  BuiltinCall ren2;
  EXPECT_EQ(RValue_RealOf(&ren2.Text("sub/c.txt").Text("d.txt").Run(F("file_rename"))), 1.0);
  BuiltinCall del2;
  EXPECT_EQ(RValue_RealOf(&del2.Text("d.txt").Run(F("file_delete"))), 1.0);
  EXPECT_FALSE(fs::exists(save() + "d.txt"));
  BuiltinCall missing;
  EXPECT_EQ(RValue_RealOf(&missing.Text("none").Text("e.txt").Run(F("file_copy"))), -1.0);
}

TEST_F(FileHandlesTest, CopyCutShortByAFullDiskFailsAndKeepsTheOldDestination) {
  // Both sources are 64 KB, far above the 1 KB limit set below, so the copy has to break off
  // partway.
  WriteFile(save() + "big.bin", std::string(64 * 1024, 'b'));
  WriteFile(game_ + "bundled.bin", std::string(64 * 1024, 'g'));
  const std::string old = "old destination\n";
  WriteFile(save() + "copy.bin", old);
  // From the save folder and from the game folder, onto an existing destination.
  for (const char* source : {"big.bin", "bundled.bin"}) {
    double copied = 0;
    {
      // The limit lasts for this inner block only, so the checks and the later copy run without
      // it.
      FileSizeLimit limit(1024);
      ASSERT_TRUE(limit.active());
      BuiltinCall copy;
      copied = RValue_RealOf(&copy.Text(source).Text("copy.bin").Run(F("file_copy")));
    }
    EXPECT_EQ(copied, -1.0) << source;
    EXPECT_EQ(ReadFile(save() + "copy.bin"), old) << source;
  }
  // Nothing half-written is left beside it.
  int entries = 0;
  // Counts what is in the folder besides big.bin; copy.bin should be the one entry, so a leftover
  // temporary file would raise this to 2.
  for (const auto& entry : fs::directory_iterator(save())) entries += entry.path().filename() != "big.bin";
  EXPECT_EQ(entries, 1);
  // Without the limit the copy replaces the destination whole.
  BuiltinCall copy;
  EXPECT_EQ(RValue_RealOf(&copy.Text("big.bin").Text("copy.bin").Run(F("file_copy"))), 0.0);
  EXPECT_EQ(ReadFile(save() + "copy.bin"), std::string(64 * 1024, 'b'));
}

// Screenshots and surface saves write a PNG: one cut short keeps the file it would replace.
TEST_F(FileHandlesTest, ImageSaveCutShortKeepsTheOldFile) {
  constexpr int32_t kSide = 64;
  std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
  uint32_t noise = 12345;
  // Noise hardly compresses, so the 16384 bytes of pixels stay well above the limit as a PNG. A
  // plain picture could shrink below 1024 bytes and be saved whole.
  for (uint8_t& p : pixels) p = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
  WriteFile(save() + "shot.png", "old picture");
  bool written = true;
  {
    FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.active());
    written = write_png_file("shot.png", pixels.data(), kSide, kSide, -1);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFile(save() + "shot.png"), "old picture");
  EXPECT_TRUE(write_png_file("shot.png", pixels.data(), kSide, kSide, -1));
  // A PNG begins with one non-text byte followed by the letters "PNG", so the comparison starts at
  // position 1.
  EXPECT_EQ(ReadFile(save() + "shot.png").compare(1, 3, "PNG"), 0);
}

// A save path longer than a fixed buffer is used whole: cut, ".../keep.dat.new" names
// ".../keep.dat", which the write would destroy. One past the longest path fails to open.
TEST_F(FileHandlesTest, LongSavePathsAreUsedWholeNeverCut) {
  // The ".new" added to this name takes it four characters further, so a cut at the shorter length
  // would hit the file that must survive.
  const std::string keep = LongSaveName(1023, "keep.dat");
  const std::string fresh = keep + ".new";
  WriteFile(save() + keep, "good");
  struct Case {
    const char* how;
    double (*write)(const char* name);  // the handle closed, or -1 when none opened
    const char* written;
  } const cases[] = {
      {"text", [](const char* name) {
         const double f = Open("file_text_open_write", name);
         // Passes the failed open on as -1, which the check for the path that is too long expects.
         if (f < 0) return f;
         Write(f, "new");
         return Real("file_text_close", f);
       }, "new"},
      {"binary", [](const char* name) {
         BuiltinCall open;
         const double f = RValue_RealOf(&open.Text(name).Real(1).Run(F("file_bin_open")));
         if (f < 0) return f;
         BuiltinCall byte;
         byte.Real(f).Real('N').Run(F("file_bin_write_byte"));
         return Real("file_bin_close", f);
       }, "N"},
  };
  for (const Case& k : cases) {
    // Removes what the previous case wrote, so the contents checked below come from this one.
    fs::remove(save() + fresh);
    EXPECT_GE(k.write(fresh.c_str()), 0.0) << k.how;
    EXPECT_EQ(ReadFile(save() + keep), "good") << k.how;
    EXPECT_EQ(ReadFile(save() + fresh), k.written) << k.how;
    // Longer than the system's limit for a path, so the open has to fail instead of falling back
    // on a shortened name.
    const std::string far = LongSaveName(PATH_MAX + 8, "far.dat");
    EXPECT_EQ(k.write(far.c_str()), -1.0) << k.how;
  }
}

TEST_F(FileHandlesTest, FoldersExistenceAndAttributes) {
  BuiltinCall mk;
  EXPECT_EQ(RValue_RealOf(&mk.Text("dir/inner").Run(F("directory_create"))), 1.0);
  EXPECT_EQ(Open("directory_exists", "dir"), 1.0);
  EXPECT_EQ(Open("file_exists", "dir"), 0.0);
  WriteFile(save() + "ro.txt", "r");
  // Leaves the owner no right to write, which file_attributes shows as bit 1, the read-only flag.
  fs::permissions(save() + "ro.txt", fs::perms::owner_read);
  BuiltinCall a1;
  EXPECT_EQ(RValue_RealOf(&a1.Text("ro.txt").Real(1).Run(F("file_attributes"))), 1.0);
  BuiltinCall a32;
  EXPECT_EQ(RValue_RealOf(&a32.Text("ro.txt").Real(32).Run(F("file_attributes"))), 0.0);
  BuiltinCall a16;
  // The second argument is a mask and the answer is the part of it that applies: 17 asks for
  // folder and read-only, and this writable folder gives 16.
  EXPECT_EQ(RValue_RealOf(&a16.Text("dir").Real(16 | 1).Run(F("file_attributes"))), 16.0);
  BuiltinCall rm;
  // The folder still contains "inner", so removal has to work on a folder that is not empty.
  rm.Text("dir").Run(F("directory_destroy"));
  EXPECT_EQ(Open("directory_exists", "dir"), 0.0);
}

TEST_F(FileHandlesTest, FindListsSaveFilesThenBundleOnlyFilesOnceWithoutFolders) {
  WriteFile(save() + "s1.txt", "");
  WriteFile(save() + "both.txt", "");
  WriteFile(game_ + "both.txt", "");
  WriteFile(game_ + "g1.dat", "");
  fs::create_directories(save() + "folder");
  std::vector<std::string> found;
  {
    BuiltinCall c;
    // Copied into a string at once, because the call object that holds the result ends with this
    // block.
    found.push_back(RValue_StringOrEmpty(&c.Text("*").Real(0).Run(F("file_find_first"))));
  }
  for (;;) {
    BuiltinCall c;
    std::string next = RValue_StringOrEmpty(&c.Run(F("file_find_next")));
    // An empty text marks the end of the search, and asking once more below gives an empty text
    // again.
    if (next.empty()) break;
    found.push_back(next);
  }
  ASSERT_EQ(found.size(), 3u);
  // The order inside one folder depends on the file system, so the two save files are sorted
  // before comparing. The bundle's g1.dat must come after them, and both.txt must appear once.
  std::vector<std::string> saveFirst(found.begin(), found.begin() + 2);
  std::sort(saveFirst.begin(), saveFirst.end());
  EXPECT_EQ(saveFirst, (std::vector<std::string>{"both.txt", "s1.txt"}));
  EXPECT_EQ(found[2], "g1.dat");
  BuiltinCall after;
  EXPECT_EQ(std::string(RValue_StringOrEmpty(&after.Run(F("file_find_next")))), "");
  BuiltinCall folders;
  // Attribute 16 lets folders into the results, which the search above with 0 left out. The "?"
  // stands for exactly one character, so "t?t" matches "txt" but not "text".
  EXPECT_EQ(std::string(RValue_StringOrEmpty(&folders.Text("fold?r").Real(16).Run(F("file_find_first")))), "folder");
  EXPECT_TRUE(FileFind_MaskMatches("*.t?t", "a.txt"));
  EXPECT_FALSE(FileFind_MaskMatches("*.t?t", "a.text"));
}

TEST_F(FileHandlesTest, FileNameTexts) {
  // The extension starts at the last dot, even when a separator follows it. Changing an extension
  // replaces the dot too, so "a.txt" with "dat" gives "adat", while a name without an extension
  // gets a dot added. Both slashes and backslashes separate folders; filename_path keeps the last
  // separator and filename_dir drops it.
  struct Case {
    const char* builtin;
    const char* a;
    const char* b;
    const char* expected;
  } const cases[] = {
      {"filename_ext", "C:\\a.b\\c", nullptr, ".b\\c"},
      {"filename_ext", "noext", nullptr, ""},
      {"filename_change_ext", "a.txt", "dat", "adat"},
      {"filename_change_ext", "a.txt", ".dat", "a.dat"},
      {"filename_change_ext", "a", "dat", "a.dat"},
      {"filename_change_ext", "a", ".dat", "a.dat"},
      {"filename_name", "x/y\\z.txt", nullptr, "z.txt"},
      {"filename_name", "plain", nullptr, "plain"},
      {"filename_path", "x/y\\z.txt", nullptr, "x/y\\"},
      {"filename_dir", "x/y/z.txt", nullptr, "x/y"},
      {"filename_drive", "C:\\a", nullptr, "C:"},
      {"filename_drive", "/a", nullptr, ""},
      {"filename_path", "", nullptr, ""},
      {"filename_dir", "missing.txt", nullptr, ""},
  };
  for (const Case& k : cases) EXPECT_EQ(TextOf(k.builtin, k.a, k.b), k.expected) << k.builtin << " " << k.a;
  // A bare name has no folder in its text, but once the file exists filename_dir answers with the
  // folder where it was found, without the final slash. For "missing.txt" above the answer stays
  // empty.
  WriteFile(game_ + "here.txt", "");
  EXPECT_EQ(TextOf("filename_dir", "here.txt"), game_.substr(0, game_.size() - 1));
}

TEST_F(FileHandlesTest, ParametersOutOfRangeAreEmptyAndEnvironmentIsRead) {
  ParseCommandLine("prog -x value");
  BuiltinCall count;
  const double n = RValue_RealOf(&count.Run(F("parameter_count")));
  // The program's own name counts as parameter 0, so three words give 3 and the valid indexes are
  // 0 to 2. The loop below tries the neighbours on both sides, -1 and 3.
  EXPECT_EQ(n, 3.0);
  for (double i : {-1.0, n}) EXPECT_EQ(Str("parameter_string", i), "") << i;
  EXPECT_EQ(Str("parameter_string", 1), "-x");
  setenv("VORLANE_FILES_TEST_VAR", "v1", 1);
  EXPECT_EQ(TextOf("environment_get_variable", "VORLANE_FILES_TEST_VAR"), "v1");
  EXPECT_EQ(TextOf("environment_get_variable", "VORLANE_FILES_TEST_UNSET"), "");
  // The environment belongs to the whole process, so the variable is removed again for the tests
  // that follow.
  unsetenv("VORLANE_FILES_TEST_VAR");
}

TEST_F(FileHandlesTest, FamilyRegistersSeventyNamesInOrder) {
  // SetUp has already registered the family, so the table is emptied to watch a registration from
  // the start.
  Function_FreeTable();
  const int32_t before = Function_FindBuiltIn("file_bin_open");
  EXPECT_LT(before, 0);
  File_InitFunctions();
  const int32_t first = Function_FindBuiltIn("file_bin_open");
  // Positions are measured from the family's first name, so they hold wherever the family begins
  // in the table. An offset of 69 for the last name makes 70 names, and the offsets between catch
  // a name added, dropped or moved in the middle.
  EXPECT_EQ(Function_FindBuiltIn("load_csv") - first, 69);
  EXPECT_EQ(Function_FindBuiltIn("file_exists") - first, 21);
  EXPECT_EQ(Function_FindBuiltIn("parameter_count") - first, 38);
  EXPECT_EQ(Function_FindBuiltIn("http_get") - first, 52);
  EXPECT_EQ(Function_FindBuiltIn("json_encode") - first, 60);
  EXPECT_EQ(Function_FindBuiltIn("zip_unzip") - first, 64);
}

}  // namespace
}  // namespace files_test
