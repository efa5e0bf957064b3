// The game file's container, its checks and the dispatch of its chunks, driven by files built with
// the game-file writer.
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>

#include "Platform/MemoryManager.h"

#include "Files/Run/DebugSymbols.h"
#include "GameFileTestKit.h"
#include "tools/gamefile/CodeWriter.h"

#if defined(__SANITIZE_ADDRESS__)
// The allocation-failure tests ask the C heap for more than it can give; the answer must be null.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace gamefile_test {
namespace {

using gamefile::Chunk;
using gamefile::GameFileWriter;
using gamefile::Gen8Header;
using gamefile::Label;

// u32 count, then count offsets of code entries {name, bytecode length, bytecode}.
Chunk& WriteOldCode(GameFileWriter& w, const std::vector<std::vector<uint32_t>>& entries,
                    const std::vector<int>& listing) {
  Chunk& c = w.AddChunk("CODE");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(listing.size()));
  std::vector<Label> places;
  for (size_t e = 0; e < entries.size(); ++e) {
    places.push_back(c.Here());
    c.String("code_" + std::to_string(e)).U32(static_cast<uint32_t>(4 * entries[e].size()));
    for (uint32_t word : entries[e]) c.U32(word);
  }
  for (size_t i = 0; i < listing.size(); ++i) c.SetRef(slots[i], places[listing[i]]);
  return c;
}

std::vector<uint8_t> BuildRoundTripGame(GameFileWriter& w) {
  Gen8Header h;
  h.version = 17;
  h.gameId = 4321;
  h.projectName = "Quest";
  h.displayName = "Quest Deluxe";
  h.rooms = {2, 0, 1};
  h.frameRate = 30.0f;
  WriteGEN8(w, h);
  w.AddStringChunk();
  gamefile::WriteCODE(w, {{"code_0", {0x1E000000u}}}, h.version);
  w.AddChunk("GLOB").U32(2).I32(5).I32(6);
  w.AddChunk("GMEN").U32(1).I32(7);
  w.AddChunk("FEAT").U32(2).String("Box2D").String("Spine");
  w.AddChunk("TPAG").U32(0);
  w.AddChunk("DAFL");
  return w.Build();
}

TEST_F(GameFileTest, RoundTripKeepsEveryTableOfTheLoaderAndHeader) {
  GameFileWriter w;
  std::vector<uint8_t> image = BuildRoundTripGame(w);
  ASSERT_TRUE(Load(image));
  EXPECT_FALSE(g_ErrorOccurred);

  const LoadGameState& s = LoadGame_State();
  ASSERT_EQ(s.image, image.data());
  EXPECT_EQ(g_GameHeader.gameId, 4321);
  EXPECT_EQ(g_GameHeader.projectName, "Quest");
  EXPECT_STREQ(GameHeader_Caption(), "Quest Deluxe");
  ASSERT_EQ(g_GameHeader.roomCount, 3u);
  EXPECT_EQ(GameHeader_Room(0), 2);
  EXPECT_EQ(GameHeader_Room(2), 1);
  EXPECT_DOUBLE_EQ(g_GameHeader.frameRate, 30.0);
  EXPECT_TRUE(g_GameHeader.format15);

  // Every pooled string is listed by STRG and read in place.
  ASSERT_GE(s.stringCount, 5u);
  bool sawQuest = false;
  for (uint32_t i = 0; i < s.stringCount; ++i) {
    const char* text = LoadGame_String(i);
    ASSERT_NE(text, nullptr);
    if (std::string(text) == "Quest") {
      sawQuest = true;
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(text), image.data() + w.StringOffset("Quest"));
    }
  }
  EXPECT_TRUE(sawQuest);
  EXPECT_EQ(LoadGame_String(s.stringCount), nullptr);

  EXPECT_TRUE(s.hasCode);
  ASSERT_EQ(s.codeCount, 1u);
  EXPECT_NE(LoadGame_CodeEntry(0), 0u);
  ASSERT_EQ(s.globalInitCount, 2u);
  EXPECT_EQ(LoadGame_GlobalInitId(1), 6);
  ASSERT_EQ(s.gameEndCount, 1u);
  EXPECT_EQ(LoadGame_GameEndId(0), 7);
  ASSERT_EQ(s.featureNames.size(), 2u);
  EXPECT_STREQ(s.featureNames[1], "Spine");
  EXPECT_EQ(s.texturePages, image.data() + w.ChunkHeaderOffset("TPAG") + 8);
}

// Each damaged file is refused before any reader sees it: neither the loader's own readers (the
// header stays unread) nor a subsystem's, and the game does not start.
TEST_F(GameFileTest, DamagedFilesAreRefusedWithTheirMessageAndNoReaderRuns) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> build;
    std::string message;
  };
  auto base = [](const std::function<void(GameFileWriter&)>& extra) {
    GameFileWriter w;
    Gen8Header h;
    h.rooms = {0};
    WriteGEN8(w, h);
    w.AddStringChunk();
    w.AddChunk("OBJT").U32(0).U32(0);
    extra(w);
    return w.Build();
  };
  auto setForm = [](std::vector<uint8_t>& b) { GameFile_PutU32(b.data() + 4, static_cast<uint32_t>(b.size() - 8)); };

  std::vector<Case> cases = {
      {"size field one too large",
       [&] {
         auto b = base([](GameFileWriter&) {});
         GameFile_PutU32(b.data() + 4, GameFile_U32(b.data() + 4) + 1);
         return b;
       },
       ""},
      {"chunk cut short by the end of the file",
       [&] {
         auto b = base([](GameFileWriter&) {});
         b.erase(b.end() - 3, b.end());  // OBJT, the last chunk, loses three bytes of its payload
         setForm(b);
         return b;
       },
       ""},
      {"chunk header cut short",
       [&] {
         auto b = base([](GameFileWriter&) {});
         b.insert(b.end(), {'S', 'P', 'R'});
         setForm(b);
         return b;
       },
       ""},
      {"code entry offset past the end",
       [&] {
         auto b = base([](GameFileWriter& w) { w.AddChunk("CODE").U32(1).U32(0x7FFFFFF0u); });
         return b;
       },
       ""},
      {"header string offset out of range",
       [&] {
         auto b = base([](GameFileWriter&) {});
         GameFile_PutU32(b.data() + 16 + 0x08, static_cast<uint32_t>(b.size() + 10));
         return b;
       },
       ""},
      {"room order past the end of the header",
       [&] {
         auto b = base([](GameFileWriter&) {});
         GameFile_PutU32(b.data() + 16 + 0x80, 1000);
         return b;
       },
       ""},
      {"feature name offset out of range",
       [&] { return base([](GameFileWriter& w) { w.AddChunk("FEAT").U32(1).U32(3); }); },
       ""},
  };
  // Messages name the fault and where it is.
  {
    auto b = cases[0].build();
    cases[0].message = "Error attempting to load wad file with unexpected size " + std::to_string(b.size()) +
                       " szFORM " + std::to_string(b.size() - 7) + "\n";
  }
  cases[1].message = "runs past the end of the file";
  cases[2].message = "truncated chunk header at offset";
  cases[3].message = "chunk CODE at offset";
  cases[4].message = "string offset";
  cases[5].message = "room order of 1000 rooms runs past the end of the header";
  cases[6].message = "feature name 0 at offset 3 is out of range";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Spy("GEN8", 1);
    Spy("GEN8", 2);
    Spy("OBJT", 2);
    std::vector<uint8_t> image = c.build();
    EXPECT_FALSE(Load(image));
    EXPECT_TRUE(g_ErrorOccurred);
    if (c.message.back() == '\n') {
      EXPECT_EQ(Error_LastMessage(), c.message);
    } else {
      EXPECT_NE(Error_LastMessage().find(c.message), std::string::npos) << Error_LastMessage();
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(g_GameHeader.header, nullptr);
    EXPECT_TRUE(LoadGame_State().refused);
    TearDown();
  }
}

TEST_F(GameFileTest, StringListEntryOutOfRangeIsRefused) {
  GameFileWriter w;
  WriteGEN8(w, Gen8Header{});
  std::vector<uint8_t> image = w.Build();
  // Point the first STRG entry at the last two bytes: its length word would straddle the end.
  const uint32_t strg = w.ChunkHeaderOffset("STRG") + 8;
  GameFile_PutU32(image.data() + strg + 4, static_cast<uint32_t>(image.size() - 2));
  EXPECT_FALSE(Load(image));
  EXPECT_NE(Error_LastMessage().find("chunk STRG"), std::string::npos);
  EXPECT_EQ(LoadGame_State().stringCount, 0u);
}

TEST_F(GameFileTest, OrderAndVersionRulesThatReadersRelyOnAreEnforced) {
  {
    GameFileWriter w;
    w.AddChunk("VARI").U32(0).U32(0).U32(0);
    WriteGEN8(w, Gen8Header{});
    std::vector<uint8_t> image = w.Build();
    EXPECT_FALSE(Load(image));
    EXPECT_NE(Error_LastMessage().find("chunk VARI comes before the header chunk"), std::string::npos);
  }
  Reset();
  {
    GameFileWriter w;
    Gen8Header old;
    old.version = 14;
    WriteGEN8(w, Gen8Header{});
    WriteGEN8(w, old, "GENL");
    std::vector<uint8_t> image = w.Build();
    EXPECT_FALSE(Load(image));
    EXPECT_NE(Error_LastMessage().find("header chunks give bytecode versions 17 and 14"), std::string::npos);
  }
}

// Readers run in file order, pass 1 over the whole file before pass 2, several readers of one chunk
// in registration order, and never for an empty chunk.
TEST_F(GameFileTest, ChunksReachTheirReadersInFileOrderPassByPass) {
  Spy("GEN8", 1);
  Spy("VARI", 1);
  Spy("GEN8", 2);
  Spy("OBJT", 2);
  Spy("SCPT", 2);
  Spy("ROOM", 2);
  Spy("SPRT", 2);
  ChunkDispatch_AddReader(gamefile::Tag("OBJT"), 2, SecondSpyReader<2>);

  GameFileWriter w;
  WriteGEN8(w, Gen8Header{});
  w.AddChunk("SCPT").U32(0);
  w.AddChunk("VARI").U32(0).U32(0).U32(0);
  w.AddChunk("OBJT").U32(0);
  w.AddChunk("SPRT");  // empty
  w.AddChunk("ROOM").U32(0);
  w.AddChunk("HELP").U32(0);
  w.AddStringChunk();
  std::vector<uint8_t> image = w.Build();

  EXPECT_TRUE(Load(image));
  ChunkDispatch_RemoveReader(gamefile::Tag("OBJT"), 2, SecondSpyReader<2>);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"1:GEN8", "1:VARI", "2:GEN8", "2:SCPT", "2:OBJT", "2:OBJT#2", "2:ROOM"}));
  EXPECT_EQ(LoadGame_State().variWords, 3u);
}

// An unknown tag, or an older header tag in pass 2, is reported on the debug console; the other
// chunks are still read and the load fails.
TEST_F(GameFileTest, UnknownTagsFailTheLoadAfterTheWalkEnds) {
  for (const char* header : {"GEN8", "GEN7", "GENL"}) {
    SCOPED_TRACE(header);
    Reset();
    Spy("OBJT", 2);
    GameFileWriter w;
    WriteGEN8(w, Gen8Header{}, header);
    w.AddChunk("ZZZZ").U32(1);
    w.AddChunk("OBJT").U32(0);
    w.AddChunk("QQQQ");  // empty: skipped before its tag is looked at
    std::vector<uint8_t> image = w.Build();

    testing::internal::CaptureStdout();
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(g_GameHeader.headerChunksRead, 1u);  // pass 1 reads every header tag
    const bool loaded = ProcessChunks(image.data(), static_cast<uint32_t>(image.size()));
    const std::string debug = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(loaded);
    EXPECT_FALSE(g_ErrorOccurred);
    const std::string zzzz = "unknown Chunk ZZZZ:" + std::to_string(static_cast<int>(gamefile::Tag("ZZZZ"))) + "\n";
    EXPECT_NE(debug.find(zzzz), std::string::npos) << debug;
    EXPECT_EQ(debug.find("QQQQ"), std::string::npos);
    EXPECT_EQ(debug.find("unknown Chunk GEN8"), std::string::npos);
    if (std::string(header) != "GEN8") {
      EXPECT_NE(debug.find(std::string("unknown Chunk ") + header), std::string::npos);
    }
    EXPECT_EQ(Calls(), std::vector<std::string>{"2:OBJT"});
    TearDown();
  }
}

TEST_F(GameFileTest, NineSliceChunkIsOnlyLogged) {
  GameFileWriter w;
  WriteGEN8(w, Gen8Header{});
  w.AddChunk("NINE").U32(0);
  std::vector<uint8_t> image = w.Build();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Load(image));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Nine-slice resource type not handled yet\n");
}

// Older bytecode is renumbered in place in pass 2; operands are stepped over untouched.
TEST_F(GameFileTest, OldBytecodeIsRenumberedOnceInPlace) {
  const uint32_t compare = 0x13000000u;         // old comparison, kind 3
  const uint32_t top1E = 0x1E00ABCDu;
  const uint32_t withOperand = 0x41000000u;     // operand flag, data type 0: 8 operand bytes
  const uint32_t operandLo = 0x13000000u, operandHi = 0x1E000000u;
  const uint32_t int32Operand = 0x41020000u;    // data type 2: 4 operand bytes
  const uint32_t flagsKept = 0xE1000000u;       // bits 29-31 survive
  for (uint8_t version : {14, 15}) {
    SCOPED_TRACE(version);
    Reset();
    GameFileWriter w;
    Gen8Header h;
    h.version = version;
    WriteGEN8(w, h);
    const std::vector<uint32_t> bytecode = {compare, top1E, withOperand, operandLo, operandHi, int32Operand, 0x13000000u, flagsKept};
    std::vector<uint32_t> starts = {8};
    Chunk& code = version == 15 ? gamefile::WriteCODE(w, {{"code_0", bytecode}}, version, &starts)
                                : WriteOldCode(w, {bytecode}, {0, 0});  // listed twice
    std::vector<uint8_t> image = w.Build();
    ASSERT_TRUE(Load(image));
    const uint32_t entry = GameFile_U32(image.data() + w.PayloadOffset(code) + 4);
    const uint8_t* words = version == 15 ? image.data() + w.PayloadOffset(code) + starts[0] : image.data() + entry + 8;
    std::vector<uint32_t> got;
    for (int i = 0; i < 8; ++i) got.push_back(GameFile_U32(words + 4 * i));
    if (version == 15) {
      EXPECT_EQ(got, (std::vector<uint32_t>{compare, top1E, withOperand, operandLo, operandHi, int32Operand, 0x13000000u, flagsKept}));
    } else {
      EXPECT_EQ(got, (std::vector<uint32_t>{0x15000300u, 0x1D00ABCDu, 0x45000000u, operandLo, operandHi, 0x45020000u,
                                            0x13000000u, 0xE5000000u}));
    }
  }
}

// Renumbering older code and patching occurrences write only into bytecode; an entry whose header
// or bytecode lies outside its chunk, or a header that bytecode covers, would let them rewrite
// records that were checked before loading began.
TEST_F(GameFileTest, CodeEntriesOutsideTheirChunkOrOverlappingAreRefusedUntouched) {
  struct Case {
    const char* name;
    uint8_t version;
    std::function<void(std::vector<uint8_t>&, uint32_t code, uint32_t objt)> damage;
    const char* message;
  };
  auto poke = [](std::vector<uint8_t>& b, uint32_t at, uint32_t v) { GameFile_PutU32(b.data() + at, v); };
  const std::vector<Case> cases = {
      {"older bytecode runs into the next chunk", 14,
       [&](std::vector<uint8_t>& b, uint32_t code, uint32_t) {
         const uint32_t last = GameFile_U32(b.data() + code + 8);
         poke(b, last + 4, GameFile_U32(b.data() + last + 4) + 8);
       },
       "bytecode of code entry 1"},
      {"older entry listed inside another chunk", 14,
       [&](std::vector<uint8_t>& b, uint32_t code, uint32_t objt) { poke(b, code + 4, objt); },
       "code entry 0 at offset"},
      {"older entry header inside the bytecode of another", 14,
       [&](std::vector<uint8_t>& b, uint32_t code, uint32_t) {
         const uint32_t second = GameFile_U32(b.data() + code + 8);
         poke(b, code + 4, second + 4);   // the first entry's header now starts in the second's
         poke(b, second + 8, 0);          // and its length (the second's first word) is 0
       },
       "lies inside bytecode"},
      {"newer bytecode offset points before the chunk", 17,
       [&](std::vector<uint8_t>& b, uint32_t code, uint32_t) {
         const uint32_t entry = GameFile_U32(b.data() + code + 4);
         poke(b, entry + 12, static_cast<uint32_t>(-static_cast<int32_t>(entry)));
       },
       "bytecode of code entry 0"},
      {"newer bytecode covers the entry list", 17,
       [&](std::vector<uint8_t>& b, uint32_t code, uint32_t) {
         const uint32_t entry = GameFile_U32(b.data() + code + 4);
         poke(b, entry + 12, static_cast<uint32_t>(static_cast<int32_t>(code + 4) - static_cast<int32_t>(entry + 12)));
       },
       "bytecode of code entry 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Spy("OBJT", 2);
    GameFileWriter w;
    Gen8Header h;
    h.version = c.version;
    WriteGEN8(w, h);
    w.AddStringChunk();
    Chunk& code = gamefile::WriteCODE(w, {{"a", {0x13000000u, 0x13000000u}}, {"b", {0x13000000u, 0x13000000u}}}, c.version);
    Chunk& objt = w.AddChunk("OBJT");
    objt.U32(0).U32(4).U32(0x13000000u);   // reads as an older entry of one word
    std::vector<uint8_t> image = w.Build();
    c.damage(image, w.PayloadOffset(code), w.PayloadOffset(objt));
    const std::vector<uint8_t> before = image;
    EXPECT_FALSE(Load(image));
    EXPECT_NE(Error_LastMessage().find("chunk CODE"), std::string::npos) << Error_LastMessage();
    EXPECT_NE(Error_LastMessage().find(c.message), std::string::npos) << Error_LastMessage();
    EXPECT_EQ(image, before);
    EXPECT_TRUE(Calls().empty());
    TearDown();
  }
}

// ---- allocation failures while reading ------------------------------------------------------

constexpr size_t kMoreThanAnyHeap = size_t{1} << 62;

// The allocator reports the failure through the error path and answers null.
void FailingAllocReader(uint8_t*, uint32_t, uint8_t*) {
  void* p = VL_ALLOC(kMoreThanAnyHeap);
  Calls().push_back(p == nullptr ? "alloc:null" : "alloc:got");
  VL_FREE(p);
}

// new reports the failure and throws.
void FailingNewReader(uint8_t*, uint32_t, uint8_t*) {
  Calls().push_back("new");
  std::vector<uint8_t> table(kMoreThanAnyHeap);
  table.back() = 1;   // used, so that the allocation cannot be left out
  Calls().push_back("new:got " + std::to_string(table.back()));
}

// A reader that could not get its memory has built nothing to trust: the file is refused in
// either pass (the game does not start, which ends the process with exit code 1), the walk stops
// at that chunk, and no later reader runs.
TEST_F(GameFileTest, AllocationFailureInAReaderRefusesTheFile) {
  struct Case {
    const char* name;
    int pass;
    ChunkReader reader;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"pass 1, null answer", 1, FailingAllocReader, {"alloc:null"}},
      {"pass 1, new throws", 1, FailingNewReader, {"new"}},
      {"pass 2, null answer", 2, FailingAllocReader, {"alloc:null"}},
      {"pass 2, new throws", 2, FailingNewReader, {"new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ChunkDispatch_AddReader(gamefile::Tag("CODE"), c.pass, c.reader);
    Spy("OBJT", 2);
    GameFileWriter w;
    WriteGEN8(w, Gen8Header{});
    w.AddStringChunk();
    gamefile::WriteCODE(w, {{"a", {0}}}, 17);
    w.AddChunk("OBJT").U32(0);
    std::vector<uint8_t> image = w.Build();
    testing::internal::CaptureStdout();
    const bool loaded = Load(image);
    testing::internal::GetCapturedStdout();
    ChunkDispatch_RemoveReader(gamefile::Tag("CODE"), c.pass, c.reader);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_NE(Error_LastMessage().find("chunk CODE at offset " + std::to_string(w.ChunkHeaderOffset("CODE")) +
                                       " could not be read: memory allocation failed"),
              std::string::npos)
        << Error_LastMessage();
    TearDown();
  }
}

TEST_F(GameFileTest, GameFileIsFoundReadAndLoadedFromDisk) {
  const std::string folder = testing::TempDir() + "vorlane_gamefile_disk";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/data.win";
  {
    GameFileWriter w;
    Gen8Header h;
    h.gameId = 77;
    WriteGEN8(w, h);
    std::vector<uint8_t> bytes = w.Build();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  ASSERT_TRUE(RunnerLoadGame(path.c_str(), true));
  EXPECT_EQ(LoadGame_State().workingFolder, folder);
  EXPECT_TRUE(LoadGame_State().inBundle);
  Code_Load(LoadGame_State().image, LoadGame_State().imageSize);
  EXPECT_TRUE(LoadGameData());
  EXPECT_EQ(g_GameHeader.gameId, 77);

  RunnerUnloadGame();
  EXPECT_EQ(LoadGame_State().image, nullptr);
  EXPECT_EQ(g_GameHeader.header, nullptr);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RunnerLoadGame((folder + "/missing.win").c_str(), true));
  const std::string box = testing::internal::GetCapturedStderr();
  const std::string release = testing::internal::GetCapturedStdout();
  EXPECT_NE(release.find("FAILED to load File " + folder + "/missing.win\n"), std::string::npos);
  EXPECT_NE(release.find("Unable to find game!!: " + folder + "/missing.win"), std::string::npos);
  // The player is shown it in the error box (without a display: on standard error).
  EXPECT_NE(box.find("Unable to find game!!: " + folder + "/missing.win"), std::string::npos) << box;
  EXPECT_FALSE(RunnerLoadGame(nullptr, true));
}

// ---- debug symbol file ------------------------------------------------------------------------

std::vector<uint8_t> BuildDebugFile(GameFileWriter& w) {
  Chunk& dbgi = w.AddChunk("DBGI");
  dbgi.U32(3).U32(1).U32(9).U32(0);    // code 0 -> record 1, code 1 -> record 9 (absent), code 2 -> record 0
  dbgi.U32(2).U32(0);                  // record 0: offset 0 (none)
  const uint32_t recordSlot = dbgi.Reserve32();
  const Label record = dbgi.Here();
  dbgi.U32(2).U32(10).U32(20);         // record 1: two words of line data
  dbgi.SetRef(recordSlot, record);

  Chunk& scpt = w.AddChunk("SCPT");
  const std::vector<uint32_t> slots = scpt.ReserveList(2);
  scpt.SetRef(slots[0], scpt.Here());
  scpt.String("x = 1;");
  scpt.SetRef(slots[1], scpt.Here());
  scpt.U32(0);
  w.AddChunk("MISC").U32(5);  // ignored
  return w.Build();
}

TEST_F(GameFileTest, DebugSymbolsAnswerLookupsAndRefuseDamage) {
  GameFileWriter w;
  std::vector<uint8_t> file = BuildDebugFile(w);
  ASSERT_TRUE(DebugSymbols_Load(file));
  const uint8_t* record = DebugInfo_Get(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(GameFile_U32(record), 2u);
  EXPECT_EQ(GameFile_U32(record + 8), 20u);
  EXPECT_EQ(DebugInfo_Get(1), nullptr);   // mapped record out of range
  EXPECT_EQ(DebugInfo_Get(2), nullptr);   // record offset 0
  EXPECT_EQ(DebugInfo_Get(3), nullptr);
  EXPECT_EQ(DebugInfo_Get(-1), nullptr);
  EXPECT_STREQ(DebugSymbols_ScriptSource(0), "x = 1;");
  EXPECT_EQ(DebugSymbols_ScriptSource(1), nullptr);
  EXPECT_EQ(DebugSymbols_ScriptSource(2), nullptr);

  std::vector<uint8_t> mismatch = file;
  GameFile_PutU32(mismatch.data() + 4, static_cast<uint32_t>(file.size() - 7));
  EXPECT_FALSE(DebugSymbols_Load(mismatch));
  EXPECT_EQ(DebugInfo_Get(0), nullptr);

  std::vector<uint8_t> longRecord = file;   // record 1 claims more words than the file holds
  const uint32_t dbgi = w.ChunkHeaderOffset("DBGI") + 8;
  const uint32_t recordAt = GameFile_U32(longRecord.data() + dbgi + 4 * 6);
  GameFile_PutU32(longRecord.data() + recordAt, 0x40000000u);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(DebugSymbols_Load(longRecord));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(DebugInfo_Get(0), nullptr);
  EXPECT_EQ(DebugSymbols_ScriptSource(0), nullptr);

  EXPECT_EQ(DebugSymbols_PathFor("games/quest/data.win"), "games/quest/data.qndebug");
  EXPECT_EQ(DebugSymbols_PathFor("games/v1.2/data"), "games/v1.qndebug");
  EXPECT_EQ(DebugSymbols_PathFor("data"), "data");
}

}  // namespace
}  // namespace gamefile_test
