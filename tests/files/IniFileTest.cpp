// Ini files: the lenient parser, the canonical writer, and where the file is read and written.
#include "FilesTestKit.h"
#include "Files/Support/IniFile.h"

namespace files_test {
namespace {

// Checks ini files at three levels: parsing text into sections and keys, writing them back in one
// fixed form, and choosing the file to read or write. Changes stay in memory and mark the ini
// dirty until a save puts them in the save folder; a write that fails leaves the mark, so a later
// save tries again. Save hands back a text block that the caller must free, which is why SaveText
// copies it into a string first.
std::string SaveText(IniFile& ini) {
  char* text = ini.Save(true);
  std::string out = text;
  MemoryManager_Free(text);
  return out;
}

// Null means there is no such key, which differs from a key with empty text. The pointer leads
// into the key held by the ini, so use it before the ini is changed or destroyed.
const char* Value(IniFile& ini, const char* section, const char* key) {
  IniKey* found = ini.ReadString(section, key);
  return found != nullptr ? found->value.c_str() : nullptr;
}

TEST(IniParse, LenientLinesGiveTheExpectedKeys) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    const char* value;   // null: no such key
  };
  // The first of two equal keys wins, and a key under a repeated section is lost. An unquoted
  // value keeps inner blanks, loses outer ones and ends at ';'. A value of blanks alone before a
  // line end makes no key, yet "key=" at the very end of the text makes one holding "". Text after
  // a closing bracket, unless it is a comment, runs into the next key's name, as the "trailing"
  // row shows.
  const std::vector<Case> cases = {
      {"[a]\r\nx=1\r\n[b]\r\ny=2\r\n", "b", "y", "2"},
      {"[s]\nkey=\"a b\" ; c\n", "s", "key", "a b"},
      {"[s]\nkey=a b ; c\n", "s", "key", "a b"},
      {"[s]\nkey=a;b\n", "s", "key", "a"},
      {"[s]\nkey='single' rest\n", "s", "key", "single"},
      {"[s]\nkey=\"open to the end\n", "s", "key", "open to the end"},
      {"[s]\nkey=\t\n", "s", "key", nullptr},
      {"[s]\nkey=\nnext=2\n", "s", "next", "2"},
      {"[s]\nkey=;comment\n", "s", "key", nullptr},
      {"[s]\nkey  \t=  v  \t\n", "s", "key", "v"},
      {"[s]\nkey=", "s", "key", ""},
      {"[s]\n=empty\n", "s", "", "empty"},
      {"before=1\n[s]\nafter=2\n", "s", "before", nullptr},
      {"[s]\nk=first\nk=second\n", "s", "k", "first"},
      {"[s]\nk=1\n[s]\nlost=2\n", "s", "lost", nullptr},
      {"[Main]\nk=1\n[main]\nk=2\n", "main", "k", "2"},
      {"[s]\n# a comment\nk=after\n", "s", "k", "after"},
      {"[s]\n; comment with lone CR\rk=cr\r", "s", "k", "cr"},
      {"\xEF\xBB\xBF[bom]\nk=v\n", "bom", "k", "v"},
      {"[ spaced name ] ; note\nk=v\n", " spaced name ", "k", "v"},
      {"[s] trailing\nk=v\n", "s", "trailing\nk", "v"},
      {"[s]\nno equals here", "s", "no equals here", nullptr},
      {"[unclosed\nk=v\n", "unclosed", "k", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IniFile ini;
    ini.LoadFromString(c.text);
    const char* value = Value(ini, c.section, c.key);
    if (c.value == nullptr) EXPECT_EQ(value, nullptr);
    else {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.value);
    }
  }
}

TEST(IniParse, SavedTextIsCanonicalInCreationOrder) {
  IniFile ini;
  ini.LoadFromString("; header comment\n[zeta]\nb = 2 # note\na=1\n[alpha]\nk='v'\n");
  EXPECT_EQ(SaveText(ini), "[zeta]\r\nb=\"2\"\r\na=\"1\"\r\n[alpha]\r\nk=\"v\"\r\n");
  ini.WriteString("new", "n", "x");
  ini.WriteString("zeta", "c", nullptr);
  ini.WriteString("zeta", "b", "two");
  EXPECT_TRUE(ini.DeleteKey("alpha", "k"));
  EXPECT_FALSE(ini.DeleteKey("alpha", "k"));
  // Rewriting b keeps its place ahead of a, the null value is stored as "", and [alpha] remains
  // after losing its last key. The new section goes to the end.
  EXPECT_EQ(SaveText(ini), "[zeta]\r\nb=\"two\"\r\na=\"1\"\r\nc=\"\"\r\n[alpha]\r\n[new]\r\nn=\"x\"\r\n");
  EXPECT_TRUE(ini.DeleteSection("alpha"));
  EXPECT_FALSE(ini.DeleteSection("alpha"));
  EXPECT_FALSE(ini.WriteString(nullptr, "k", "v"));

  // The saved text reads back to the same sections and keys.
  IniFile again;
  again.LoadFromString(SaveText(ini).c_str());
  EXPECT_EQ(SaveText(again), SaveText(ini));
  IniFile empty;
  EXPECT_EQ(SaveText(empty), "");
}

TEST_F(FilesTest, IniReadsTheBundleAndWritesTheSaveFolderOnlyWhenChanged) {
  WriteFile(game_ + "settings.ini", "[video]\nwidth=640\n");
  {
    IniFile ini("settings.ini", false, false);
    EXPECT_STREQ(Value(ini, "video", "width"), "640");
    MemoryManager_Free(ini.Save(true));
    EXPECT_FALSE(fs::exists(save() + "settings.ini"));   // only read: never written
    ini.WriteString("video", "width", "800");
    MemoryManager_Free(ini.Save(true));
    EXPECT_FALSE(ini.Dirty());
  }
  EXPECT_EQ(ReadFile(save() + "settings.ini"), "[video]\r\nwidth=\"800\"\r\n");
  EXPECT_EQ(ReadFile(game_ + "settings.ini"), "[video]\nwidth=640\n");
  // The save folder's copy now wins over the bundle's; bundle-only still reads the bundle.
  IniFile saved("settings.ini", true, false);
  EXPECT_STREQ(Value(saved, "video", "width"), "800");
  // Only the last argument differs from the ini above; it makes the read pass over the save
  // folder's copy.
  IniFile bundled("settings.ini", true, true);
  EXPECT_STREQ(Value(bundled, "video", "width"), "640");

  // A missing file gives an empty ini that still has its name: writing creates the file.
  IniFile fresh("fresh.ini", false, false);
  EXPECT_EQ(fresh.FindSection("any"), nullptr);
  // This section and key act as a command and are not stored: "LATER" writes nothing, while "NOW"
  // saves at once without a call to Save.
  fresh.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "LATER");
  EXPECT_FALSE(fs::exists(save() + "fresh.ini"));
  fresh.WriteString("s", "k", "v");
  fresh.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
  EXPECT_EQ(ReadFile(save() + "fresh.ini"), "[s]\r\nk=\"v\"\r\n");
  EXPECT_EQ(fresh.FindSection("SYSTEM_COMMAND"), nullptr);
}

TEST_F(FilesTest, IniWriteThatFailsStaysDirtyAndIsWrittenByTheNextSave) {
  // A file where the save folder should be makes every write into it fail.
  WriteFile(data_ + "Quest", "not a folder");
  IniFile ini("blocked.ini", false, false);
  ini.WriteString("s", "k", "kept");
  testing::internal::CaptureStdout();
  MemoryManager_Free(ini.Save(true));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Unable to write ini file 'blocked.ini'"), std::string::npos);
  EXPECT_TRUE(ini.Dirty());

  fs::remove(data_ + "Quest");
  MemoryManager_Free(ini.Save(true));
  EXPECT_FALSE(ini.Dirty());
  EXPECT_EQ(ReadFile(save() + "blocked.ini"), "[s]\r\nk=\"kept\"\r\n");
}

TEST_F(FilesTest, IniSaveCutShortKeepsTheOldFile) {
  WriteFile(save() + "progress.ini", "[level]\r\nreached=\"3\"\r\n");
  IniFile ini("progress.ini", false, false);
  ini.WriteString("level", "reached", "4");
  ini.WriteString("level", "notes", std::string(200, 'n').c_str());
  testing::internal::CaptureStdout();
  {
    // The line "[level]" with its line end is already 9 bytes, past the limit of 8, so the write
    // cannot finish. The limit ends with this block, which lets the second Save succeed.
    FileSizeLimit limit(8);
    ASSERT_TRUE(limit.active());
    MemoryManager_Free(ini.Save(true));
  }
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ini.Dirty());
  EXPECT_EQ(ReadFile(save() + "progress.ini"), "[level]\r\nreached=\"3\"\r\n");
  // A partial or temporary file left beside the old one would show up in this listing.
  EXPECT_EQ(ListFolder(save()), std::vector<std::string>{"progress.ini"});
  MemoryManager_Free(ini.Save(true));
  EXPECT_FALSE(ini.Dirty());
  EXPECT_EQ(ReadFile(save() + "progress.ini"),
            "[level]\r\nreached=\"4\"\r\nnotes=\"" + std::string(200, 'n') + "\"\r\n");
}

TEST_F(FilesTest, IniFromStringIsNeverWritten) {
  IniFile ini;
  ini.LoadFromString("[s]\nk=1\n");
  ini.WriteString("s", "k", "2");
  MemoryManager_Free(ini.Save(true));
  EXPECT_FALSE(fs::exists(save()));
  // An ini loaded from a string has no file name behind it, so there is nothing for Load to read.
  EXPECT_FALSE(ini.Load());
}

}  // namespace
}  // namespace files_test
