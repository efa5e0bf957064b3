// Machine-bound map files and buffers, and the high-score table with its hiscore.dat, as scripts
// and the end of a run see them.
#include "FilesTestKit.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/HighScore.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Secure.h"
#include "Files/Support/DS_Tables.h"
#include "builtins/BuiltinTestKit.h"

namespace files_test {
namespace {

// Maps and buffers live in tables shared by the whole process, so this fixture empties them after
// a test instead of leaving indexes behind for the next one.
class SecureMapTest : public FilesTest {
 protected:
  // The lookup by name keeps the registration from running again when the map functions are
  // already in the table.
  void SetUp() override {
    FilesTest::SetUp();
    if (Function_FindBuiltIn("ds_map_secure_save") < 0) DS_InitFunctions();
  }
  void TearDown() override {
    DS_ResetForTests();
    FreeAllBuffers();
    Function_FreeTable();
    FilesTest::TearDown();
  }
  // An entry is key, number, text. A null text makes the number the value, so "gold" holds 12.5
  // while "name" holds "hero".
  static int32_t SampleMap() {
    const int32_t map = CreateDsMap({{"name", 0, "hero"}, {"gold", 12.5, nullptr}});
    return map;
  }
  // The first assertion ends this helper when a load gave -1, before that index reaches the
  // lookups. It does not end the calling test.
  static void ExpectSample(int32_t map) {
    ASSERT_GE(map, 0);
    RValue name, gold;
    ASSERT_TRUE(DsMapFindValue(map, "name", &name));
    ASSERT_TRUE(DsMapFindValue(map, "gold", &gold));
    EXPECT_EQ(std::string(RValue_StringOrEmpty(&name)), "hero");
    EXPECT_EQ(RValue_RealOf(&gold), 12.5);
    // "name" came back holding a string, which has to be released; "gold" is a plain number.
    RValue_Free(&name);
  }
  // A failed load is also expected to return a reference, with index -1, so callers compare the
  // index and need no separate failure path.
  static int32_t Load(const char* file) {
    BuiltinCall c;
    RValue& r = c.Text(file).RunByName("ds_map_secure_load");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
    return RefValue_IndexOf(r.v64);
  }
};

TEST_F(SecureMapTest, SaveThenLoadGivesTheSameEntriesAndAChangedKeyGivesNone) {
  const int32_t map = SampleMap();
  {
    BuiltinCall c;
    EXPECT_EQ(RValue_RealOf(&c.Ref(kRefTypeDsMap, map).Text("secure.dat").RunByName("ds_map_secure_save")), 0.0);
  }
  const std::string stored = ReadFile(save() + "secure.dat");
  // The file starts with an 80-character key in lower-case hex and the map's data follows it, so a
  // good file must be longer than 80.
  ASSERT_GT(stored.size(), 80u);
  EXPECT_EQ(stored.substr(0, 80), DsSecureKey());
  EXPECT_EQ(stored.substr(0, 80).find_first_not_of("0123456789abcdef"), std::string::npos);
  ExpectSample(Load("secure.dat"));

  std::string changed = stored;
  // The replacement is a different character but still a hex digit ('3' becomes 'a', 'a' becomes
  // 'b'). Length and alphabet stay valid, so the refusal must come from comparing the key.
  changed[0] = changed[0] == 'a' ? 'b' : 'a';
  WriteFile(save() + "secure.dat", changed);
  EXPECT_EQ(Load("secure.dat"), -1);
  WriteFile(save() + "plain.json", "{\"a\":1}");
  EXPECT_EQ(Load("plain.json"), -1);
  EXPECT_EQ(Load("missing.dat"), -1);
}

// Cut to a fixed length, the load of ".../keep.dat.new" would read ".../keep.dat".
TEST_F(SecureMapTest, ALongNameLoadsItsOwnFile) {
  const std::string keep = LongSaveName(1023, "keep.dat");
  const std::string fresh = keep + ".new";
  const int32_t other = CreateDsMap({{"name", 0, "other"}});
  // Both files exist with different contents. A load that cut the name would succeed and return
  // "other", which ExpectSample then catches.
  for (const auto& [map, name] : {std::pair{other, keep}, std::pair{SampleMap(), fresh}}) {
    BuiltinCall c;
    EXPECT_EQ(RValue_RealOf(&c.Ref(kRefTypeDsMap, map).Text(name.c_str()).RunByName("ds_map_secure_save")), 0.0);
  }
  ExpectSample(Load(fresh.c_str()));
}

TEST_F(SecureMapTest, TheKeyFollowsTheMixingSetting) {
  const std::string key = DsSecureKey();
  EXPECT_EQ(DsSecureKey(), key) << "rebuilt the same for every use";
  const int32_t map = SampleMap();
  DsSecure_Save(map, "mixed.dat");
  const DsSecureSettings saved = g_DsSecureSettings;
  // XOR with 0xFF flips the low eight bits, so the new setting is sure to differ from the old one
  // whatever that was.
  g_DsSecureSettings.evenMix ^= 0xFF;
  g_DsSecureSettings.oddMix ^= 0xFF;
  EXPECT_NE(DsSecureKey(), key);
  EXPECT_EQ(Load("mixed.dat"), -1);
  // The settings are global: they are put back both for the load below and for later tests.
  g_DsSecureSettings = saved;
  ExpectSample(Load("mixed.dat"));
}

TEST_F(SecureMapTest, DestroyedMapStillWritesAnEmptyObject) {
  const int32_t map = SampleMap();
  DsMap_DestroyAt(map);
  // Clears earlier messages, so the one checked below comes from the save.
  Error_ClearLast();
  BuiltinCall c;
  c.Ref(kRefTypeDsMap, map).Text("empty.dat").RunByName("ds_map_secure_save");
  EXPECT_FALSE(Error_LastMessage().empty());
  const int32_t loaded = Load("empty.dat");
  // An index of 0 or more with size 0 means an empty map was loaded, unlike the -1 of a refused
  // file.
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(GetDsMap(loaded)->Size(), 0);
}

TEST_F(SecureMapTest, BufferSaveAndLoadAfterSeekingBack) {
  const int32_t map = SampleMap();
  const int32_t buffer = CreateBuffer(16, eBuffer_Grow, 1);
  {
    BuiltinCall c;
    EXPECT_GE(RValue_RealOf(&c.Ref(kRefTypeDsMap, map).Real(buffer).RunByName("ds_map_secure_save_buffer")), 0.0);
  }
  // Saving leaves the buffer's position behind the written data, and loading reads from the
  // position.
  GetBuffer(buffer)->Seek(0, 0);
  BuiltinCall c;
  RValue& r = c.Ref(kRefTypeBuffer, buffer).RunByName("ds_map_secure_load_buffer");
  ExpectSample(RefValue_IndexOf(r.v64));
  BuiltinCall missing;
  EXPECT_EQ(RefValue_IndexOf(missing.Ref(kRefTypeBuffer, 999).RunByName("ds_map_secure_load_buffer").v64), -1);
}

// The score table is global, so HighScore_Init runs on both sides of a test. It also makes the
// next use read hiscore.dat again, which the file tests below rely on.
class HighScoreTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    HighScore_Init();
  }
  void TearDown() override {
    HighScore_Init();
    FilesTest::TearDown();
  }
  static void Add(const char* name, double score) {
    BuiltinCall c;
    c.Text(name).Real(score).Run(F_HighscoreAdd);
  }
  static double Value(double place) {
    BuiltinCall c;
    return RValue_RealOf(&c.Real(place).Run(F_HighscoreValue));
  }
  static std::string Name(double place) {
    BuiltinCall c;
    return RValue_StringOrEmpty(&c.Real(place).Run(F_HighscoreName));
  }
};

TEST_F(HighScoreTest, EqualScoresRankAfterAndZeroChangesNothing) {
  Add("a", 100);
  Add("b", 100);
  EXPECT_EQ(Name(1), "a");
  EXPECT_EQ(Name(2), "b");
  EXPECT_EQ(Value(2), 100.0);
  EXPECT_EQ(Name(3), "<nobody>");
  // Place 3 is still free here, so a score of 0 is turned away for its value and not for lack of
  // room.
  Add("zero", 0);
  EXPECT_EQ(Name(3), "<nobody>");
  Add("c", 150);
  EXPECT_EQ(Name(1), "c");
  EXPECT_EQ(Name(3), "b");
}

TEST_F(HighScoreTest, FileHoldsPaddedNamesAndLoadsBack) {
  Add("abcde", 7);
  Add("four", 5);
  HighScore_Save();
  const std::string bytes = ReadFile(save() + "hiscore.dat");
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 4), "HISC");
  uint32_t recorded = 0;
  memcpy(&recorded, bytes.data() + 4, 4);
  EXPECT_EQ(recorded, bytes.size());
  // After the 8-byte header an entry is a 4-byte length, the name padded with 0xF0 to a multiple
  // of 4, and a 4-byte score. "abcde" takes 4 + 8 + 4 = 16 bytes, so the second entry starts at
  // 24.
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x05\0\0\0", 4));
  EXPECT_EQ(bytes.substr(12, 8), std::string("abcde\xF0\xF0\xF0", 8));
  EXPECT_EQ(bytes.substr(24, 8), std::string("\x04\0\0\0four", 8)) << "a 4-byte name takes no padding";
  // Drops the table in memory, so the values below can come only from the file.
  HighScore_Init();
  EXPECT_EQ(Name(1), "abcde");
  EXPECT_EQ(Value(2), 5.0);
}

TEST_F(HighScoreTest, ALongNameStopsTheReadingAndNoChangeWritesNoFile) {
  HighScore_Save();
  EXPECT_FALSE(fs::exists(save() + "hiscore.dat"));
  Add("one", 3);
  Add("two", 2);
  Add("three", 1);
  std::string bytes = HighScore_Serialise();
  // Third entry (after "one" and "two"): its name length becomes 300.
  const size_t third = 8 + (4 + 4 + 4) + (4 + 4 + 4);
  const uint32_t tooLong = 300;
  // "one" and "two" are padded to 4 bytes, which makes 12 bytes per entry and puts the third
  // length field at 8 + 12 + 12 = 32.
  memcpy(&bytes[third], &tooLong, 4);
  WriteFile(save() + "hiscore.dat", bytes);
  HighScore_Init();
  Add("x", -1);  // loads the file; the score ranks below every kept entry
  EXPECT_EQ(Name(1), "one");
  EXPECT_EQ(Name(2), "two");
  // The entries read before the bad length are kept; the place where reading stopped has an empty
  // name.
  EXPECT_EQ(Name(3), "");
  EXPECT_EQ(Value(4), 0.0);
}

}  // namespace
}  // namespace files_test
