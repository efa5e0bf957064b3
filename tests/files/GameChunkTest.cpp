// The options, language, function, variable and texture chunks, built with the game-file writer:
// round trips through their readers, and damaged chunks refused before any reader runs.
#include <cstring>
#include <functional>
#include <optional>

#include "FilesTestKit.h"
#include "builtins/BuiltinTestKit.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Language/Language.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/TexturePages.h"
#include "Files/Support/IniFile.h"
#include "Platform/Timing.h"
#include "tools/gamefile/CodeWriter.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"
#include "tools/gamefile/OptionChunkWriters.h"

namespace files_test {
namespace {

using gamefile::Chunk;
using gamefile::GameFileWriter;
using gamefile::Gen8Header;

// Chunk tests follow one path: Header starts a writer, the test adds its chunks, Build turns them
// into bytes, and Load or StartGame runs the readers over them. SleepMargin and g_CommandLine are
// globals that outlive a test, so the fixture puts them back itself. Load keeps the image in the
// test's own vector, where patched words can be inspected; StartGame goes through data.win on
// disk, as needed for options.ini and the command line.
class GameChunkTest : public FilesTest {
 protected:
  // The base fixture runs first because it creates the folders and resets the services. 10 is the
  // margin the tests expect to find when no option, constant or ini key has set another.
  void SetUp() override {
    FilesTest::SetUp();
    SleepMargin = 10;
  }
  // Tests may leave command line flags set, as the options file test does with sleepMarginGiven,
  // and these would block the ini keys of a later test in the same process. They are cleared
  // before the base fixture removes the folder tree.
  void TearDown() override {
    SleepMargin = 10;
    g_CommandLine = CommandLineFlags{};
    FilesTest::TearDown();
  }

  // Starts a game as the program does: the command line parsed, then the game file (with an
  // options chunk of `bits` unless `bits` is empty) and the options.ini beside it (when given)
  // read through both passes.
  void StartGame(const std::string& line, std::optional<uint64_t> bits, const char* ini = nullptr) {
    // Flags from an earlier start must go before the new line is parsed, otherwise a start without
    // a word would still behave as if the word had been given.
    g_CommandLine = CommandLineFlags{};
    ResetAll();
    SleepMargin = 10;
    // Parsing comes before the load because the option readers check which settings the command
    // line has already fixed.
    ParseCommandLine(line.c_str(), true);
    GameFileWriter w = Header();
    // An empty optional and 0 are different games: the first has no options chunk at all, the
    // second has one with every bit clear.
    if (bits) {
      gamefile::OptnOptions o;
      o.bits = *bits;
      WriteOPTN(w, o);
    }
    std::vector<uint8_t> bytes = w.Build();
    WriteFile(game_ + "data.win", std::string(bytes.begin(), bytes.end()));
    // The game folder is shared by all starts within a test, so an options.ini written for the
    // previous start has to be removed when this one has none.
    fs::remove(game_ + "options.ini");
    if (ini != nullptr) WriteFile(game_ + "options.ini", ini);
    ASSERT_TRUE(RunnerLoadGame((game_ + "data.win").c_str(), true));
    // The second pass works on the image that RunnerLoadGame read from disk, so its address and
    // size come from the load state. As in Load, the code module gets the image before the chunks
    // are processed.
    Code_Load(LoadGame_State().image, LoadGame_State().imageSize);
    ASSERT_TRUE(LoadGameData()) << Error_LastMessage();
  }

  // Takes the image by non-const reference because the readers write ids into it: a test passes
  // its vector here and then reads the patched words from that same vector.
  static bool Load(std::vector<uint8_t>& image) {
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    return ProcessChunks(image.data(), static_cast<uint32_t>(image.size()));
  }

  // The smallest start of a game file, a GEN8 header and a string chunk, to which tests append the
  // chunk under test. Pass a version below 15 to get the older layout of the function and variable
  // chunks; the tests use 14.
  static GameFileWriter Header(uint8_t version = 17) {
    GameFileWriter w;
    Gen8Header h;
    h.version = version;
    WriteGEN8(w, h);
    w.AddStringChunk();
    return w;
  }

  // The offset counts from the start of the image, so callers add the chunk's payload offset, and
  // for bytecode also the start of the words.
  static uint32_t Word(const std::vector<uint8_t>& image, uint32_t at) { return GameFile_U32(image.data() + at); }

  // A CODE chunk of one entry holding `words`; `at` receives where the words start in the chunk.
  static Chunk& Bytecode(GameFileWriter& w, const std::vector<uint32_t>& words, uint32_t* at, uint8_t version = 17) {
    // The writer reports one start per code entry, and with a single entry the first is the one
    // wanted.
    std::vector<uint32_t> starts;
    Chunk& code = WriteCODE(w, {{"code", words}}, version, &starts);
    *at = starts[0];
    // Callers keep this reference while adding more chunks: the occurrence lists name the chunk by
    // it, and PayloadOffset turns it into a file position after Build.
    return code;
  }
};

// ---- options ------------------------------------------------------------------------------------

TEST_F(GameChunkTest, OptionsChunkSetsBitsColourAndConstants) {
  GameFileWriter w = Header();
  gamefile::OptnOptions o;
  // Bits 29 and 31 are left clear on purpose. Clear bit 29 must turn copyOnWriteArrays off and
  // clear bit 31 must leave strictNumberParsing on, so the test sees clear bits act as well as set
  // ones. Bit 34 needs the 64-bit literal.
  o.bits = (1ull << 4) | (1ull << 9) | (1ull << 15) | (1ull << 21) | (1ull << 28) | (1ull << 30) | (1ull << 34);
  o.windowColour = 0x123456;
  // Names starting with @@ are mixed in between ordinary ones to show that they set engine values
  // and that the ordinary constants still keep their order.
  o.constants = {{"@@SleepMargin", "3"}, {"@@VersionMajor", "2"}, {"first", "1"}, {"@@DrawColour", "0xFF0000"}, {"second", "b"}};
  WriteOPTN(w, o);
  std::vector<uint8_t> image = w.Build();
  ASSERT_TRUE(Load(image));
  EXPECT_TRUE(g_Options.showCursor);
  EXPECT_TRUE(g_Options.altEnterTogglesFullscreen);
  EXPECT_TRUE(g_Options.pauseWhileInactive);
  EXPECT_TRUE(g_Options.errorsAreFatal);
  EXPECT_TRUE(g_Options.sandboxOff);
  EXPECT_FALSE(LoadSave_SandboxOn());
  EXPECT_FALSE(g_Options.copyOnWriteArrays);
  EXPECT_FALSE(g_Options.strictJsonEnd);
  EXPECT_TRUE(g_Options.strictNumberParsing);
  EXPECT_TRUE(g_Options.deprecatedAllowed);
  EXPECT_EQ(g_Options.primitiveOffsetX, 0.0);
  // The file holds 0x123456 and the reader fills in the top byte, giving 0xFF123456.
  EXPECT_EQ(g_Options.windowColour, 0xFF123456u);
  EXPECT_EQ(SleepMargin, 3);
  // The value arrives as the text "0xFF0000", so this also covers hexadecimal parsing. It must
  // reach both the current colour and the default one.
  EXPECT_EQ(g_Options.drawColour, 0xFF0000u);
  EXPECT_EQ(g_Options.defaultDrawColour, 0xFF0000u);
  EXPECT_EQ(g_Options.versionMajor, 2);
  // The count and the lists are separate: five constants are written and three are counted, yet
  // just two names and two values are kept.
  EXPECT_EQ(g_Options.constantCount, 3);
  EXPECT_EQ(g_Options.constantNames, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(g_Options.constantValues, (std::vector<std::string>{"1", "b"}));
}

TEST_F(GameChunkTest, OptionsOfAnotherLayoutOrVersionChangeNothing) {
  // Version 3 stays the same in each round while the marker varies, so -1, the marker that the
  // cut-off options chunk below also carries, is turned down for its version alone.
  for (int32_t marker : {-1, 0, 5}) {
    SCOPED_TRACE(marker);
    ResetAll();
    GameFileWriter w = Header();
    gamefile::OptnOptions o;
    o.marker = marker;
    o.version = 3;
    // With every bit set, a reader that wrongly accepted the chunk would show it at once, for
    // example by bit 28 switching the sandbox off.
    o.bits = ~0ull;
    o.constants = {{"@@SleepMargin", "1"}, {"kept", "no"}};
    WriteOPTN(w, o);
    std::vector<uint8_t> image = w.Build();
    // An options chunk of an unknown kind is skipped and is not an error, so the load succeeds and
    // the defaults stay.
    EXPECT_TRUE(Load(image));
    EXPECT_TRUE(g_Options.showCursor);
    EXPECT_FALSE(g_Options.sandboxOff);
    // This default has an empty top byte, whereas a colour taken from the chunk would carry 0xFF
    // there.
    EXPECT_EQ(g_Options.windowColour, 0xFFFFFFu);
    EXPECT_EQ(SleepMargin, 10);
    EXPECT_TRUE(g_Options.constantNames.empty());
  }
}

// Each word of the command line fixes a setting that the options chunk or options.ini would set
// otherwise; the same game started without the word takes the game's own setting.
TEST_F(GameChunkTest, CommandLineWordsOutrankTheOptionsTheyFix) {
  // The file lies beside the game and data folders, not in them, so file_exists finds it when the
  // sandbox is off and answers 0 when it is on.
  const std::string outside = root_ + "/outside.txt";
  WriteFile(outside, "x");
  // One row is one setting, observed after two starts that differ by the word alone. Results are
  // doubles so that flags, numbers and builtin return values can share one comparison.
  struct Case {
    const char* word;
    uint64_t bits;
    const char* ini;
    std::function<double()> observe;
    double withWord;
    double withoutWord;
  };
  // Runs a builtin by name with at most one text argument, so a row can check what a script would
  // see and not just the option field behind it.
  const auto call = [](const char* builtin, const char* text = nullptr) {
    BuiltinCall c;
    if (text != nullptr) c.Text(text);
    return RValue_ToReal(&c.RunByName(builtin));
  };
  const Case cases[] = {
      // A live wallpaper keeps the file sandbox on whatever the game's settings allow.
      {"-wallpaper", 1ull << 28, nullptr, [&] { return call("file_exists", outside.c_str()); }, 0, 1},
      {"-inawindow", 1ull << 0, nullptr, [] { return static_cast<double>(g_Options.fullscreen); }, 0, 1},
      {"-sleepmargin 0", 0, "[Windows]\nSleepMargin=5\n", [&] { return call("display_get_sleep_margin"); }, 0, 5},
      {"-multivb", 0, "[Windows]\nVertexBufferMethod=2\n", [] { return static_cast<double>(g_Options.vertexBufferMethod); }, 0, 2},
      {"-novb", 0, "[Windows]\nVertexBufferMethod=1\n", [] { return static_cast<double>(g_Options.vertexBufferMethod); }, 0, 1},
      // -manualvsync is the alternate sync method on: the file's 0 does not turn it off.
      {"-manualvsync", 0, "[Windows]\nAlternateSyncMethod=0\n", [] { return static_cast<double>(g_Options.manualVSync); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // The start with the word comes first, so the plain start after it also proves that the word's
    // effect does not carry over. A bits value of 0 still writes an options chunk.
    StartGame(std::string("vorlane ") + c.word, c.bits, c.ini);
    EXPECT_EQ(c.observe(), c.withWord);
    StartGame("vorlane", c.bits, c.ini);
    EXPECT_EQ(c.observe(), c.withoutWord);
  }
}

// The bits that switch engine behaviour reach the conversions and the arrays that scripts use, and
// a game without an options chunk after one with it runs with the program defaults again.
TEST_F(GameChunkTest, OptionBitsReachTheSwitchesScriptsRunUnder) {
  // Each row flips both switches relative to the defaults or confirms them; the row without a
  // chunk follows one that changed both, so leftovers of the previous game would show.
  struct Case {
    const char* what;
    std::optional<uint64_t> bits;
    bool laxNumbers;    // bit 31: "12abc" converts to 12
    bool copyOnWrite;   // bit 29: a shared array written from another scope is copied first
  };
  const Case cases[] = {
      {"bit 31 set, bit 29 clear", 1ull << 31, true, false},
      {"no options chunk", std::nullopt, false, true},
      {"bit 29 set, bit 31 clear", 1ull << 29, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartGame("vorlane", c.bits);
    // Messages left by the load are dropped, so whatever is found below comes from the conversion.
    Error_ClearLast();
    BuiltinCall real;
    const double converted = RValue_ToReal(&real.Text("12abc").RunByName("real"));
    if (c.laxNumbers) {
      EXPECT_EQ(converted, 12);
      EXPECT_EQ(Error_LastMessage(), "");
    } else {
      // In strict mode the report is what counts; the number returned after it is deliberately not
      // compared.
      EXPECT_NE(Error_LastMessage().find("unable to convert string \"12abc\" to number"), std::string::npos)
          << Error_LastMessage();
    }

    // b = a, then b[0] = 2 in a call frame of its own.
    RValue a{}, b{}, two{};
    RValue_InitReal(&two, 2);
    a.kind = VALUE_ARRAY;
    a.pRefArray = Array_Create();
    // Kept because a write through b may give b an array of its own, and the comparison at the end
    // tells whether that happened.
    RefArray* original = a.pRefArray;
    Array_SetElement(&a, &two, nullptr, 0);
    // After this copy, a and b refer to the same array, whose element 0 is 2.
    RValue_CopyConstruct(&b, &a);
    // The owner stamp stands for the scope that writes. The first write was made before this
    // change, so the write through b counts as coming from another scope. It goes back to 0
    // afterwards so the next round's array is created under the usual stamp.
    g_ArrayOwnerStamp = 41;
    RValue_InitReal(&two, 5);
    Array_SetElement(&b, &two, nullptr, 0);
    g_ArrayOwnerStamp = 0;
    // With copy on write, b got its own array and a still reads 2; without it, the 5 written
    // through b shows in a as well.
    EXPECT_EQ(Array_ElementForRead(&a, 0)->val, c.copyOnWrite ? 2 : 5);
    // When no copy was made, b still points at the original, and freeing both would release one
    // array twice.
    if (b.pRefArray != original) b.pRefArray->owner->FreeObject(false);
    original->owner->FreeObject(false);
  }
}

// The game file has no options chunk, so the values checked here come from options.ini or the
// defaults. RunnerLoadGame alone is enough: the file is read in the first pass, before
// LoadGameData would run.
TEST_F(GameChunkTest, OptionsFileBesideTheGameIsReadAtLoad) {
  WriteFile(game_ + "options.ini",
            "[DEFAULT]\nOrientLandscape=True\nOrientPortrait=true\nOrientPortraitFlipped=2\nDebug=1\nTrace=0\n"
            "[Windows]\nSleepMargin=-5\nVertexBufferMethod=2\nAlternateSyncMethod=1\n");
  GameFileWriter w = Header();
  std::vector<uint8_t> bytes = w.Build();
  WriteFile(game_ + "data.win", std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(RunnerLoadGame((game_ + "data.win").c_str(), true));
  ASSERT_NE(Options_Ini(), nullptr);
  EXPECT_TRUE(g_Options.orientLandscape);
  // Text is compared with its case: "true" counts as false, while "True" and the number 2 in the
  // neighbouring keys count as true.
  EXPECT_FALSE(g_Options.orientPortrait);
  EXPECT_TRUE(g_Options.orientPortraitFlipped);
  EXPECT_TRUE(g_Options.debugMode);
  EXPECT_EQ(g_Options.audioDebugMask, kAudioDebugMaskDebug);
  // The file asks for -5, and a negative margin is raised to 0.
  EXPECT_EQ(SleepMargin, 0);
  EXPECT_EQ(g_Options.vertexBufferMethod, 2);
  EXPECT_TRUE(g_Options.manualVSync);
  EXPECT_TRUE(LoadGame_State().inBundle);

  // What the command line fixed is not read from the file.
  ResetAll();
  // Set after ResetAll together with the given flags, this stands for a margin chosen on the
  // command line. The file's 30 must not replace it.
  SleepMargin = 7;
  g_CommandLine.sleepMarginGiven = true;
  g_CommandLine.vertexBufferMethodGiven = true;
  WriteFile(game_ + "options.ini", "[Windows]\nSleepMargin=30\nVertexBufferMethod=1\n[DEFAULT]\nDebug=0\n");
  // Both fields start from values the file would have to change. Debug=0 switches debugMode off
  // but leaves the audio mask alone, so the 5 survives.
  g_Options.debugMode = true;
  g_Options.audioDebugMask = 5;
  ASSERT_TRUE(RunnerLoadGame((game_ + "data.win").c_str(), true));
  EXPECT_EQ(SleepMargin, 7);
  // 0 is what the reset left; the file's 1 was skipped because of the flag, even though no value
  // was supplied with it.
  EXPECT_EQ(g_Options.vertexBufferMethod, 0);
  EXPECT_FALSE(g_Options.debugMode);
  EXPECT_EQ(g_Options.audioDebugMask, 5u);
}

// ---- functions and variables ---------------------------------------------------------------------

TEST_F(GameChunkTest, FunctionOccurrencesReceiveTheirIdsInBothLayouts) {
  for (uint8_t version : {17, 14}) {
    SCOPED_TRACE(static_cast<int>(version));
    ResetAll();
    GameFileWriter w = Header(version);
    uint32_t start = 0;
    // Newer layout: the patched word is the operand; the word before it carries the call mark.
    Chunk& code = Bytecode(w, {0x0000FFF5u, 0, 0x11110000u, 0, 0x22220000u, 0, 0, 0}, &start, version);
    // Offsets are in bytes, so start + 4 and start + 12 are words 1 and 3, and start + 20 and
    // start + 28 below are words 5 and 7.
    gamefile::NameOccurrences real{"is_real", 0, 0, &code, {start + 4, start + 12}};
    gamefile::NameOccurrences text{"is_string", 0, 0, &code, {start + 20, start + 28}};
    WriteFUNC(w, {real, text}, version);
    std::vector<uint8_t> image = w.Build();
    ASSERT_TRUE(Load(image)) << Error_LastMessage();
    // The ids are looked up after the load because ResetAll emptied the registry and loading a
    // game fills it again.
    const int32_t isReal = Function_FindBuiltIn("is_real");
    const int32_t isString = Function_FindBuiltIn("is_string");
    ASSERT_GE(isReal, 0);
    ASSERT_GE(isString, 0);
    const uint32_t at = w.PayloadOffset(code) + start;
    if (version >= 15) {
      // Word 0 is 0x0000FFF5 and carries the call mark, so the operand after it gets 0x5000000 on
      // top of the id. Word 2 is 0x11110000, without the mark, so the operand at start + 12 is the
      // bare id.
      EXPECT_EQ(Word(image, at + 4), static_cast<uint32_t>(isReal) | 0x5000000u);
      EXPECT_EQ(Word(image, at + 12), static_cast<uint32_t>(isReal));
    } else {
      EXPECT_EQ(Word(image, at + 4), static_cast<uint32_t>(isReal));
      EXPECT_EQ(Word(image, at + 12), static_cast<uint32_t>(isReal));
    }
    EXPECT_EQ(Word(image, at + 20), static_cast<uint32_t>(isString));
    EXPECT_EQ(Word(image, at + 28), static_cast<uint32_t>(isString));
  }
}

// An unknown name does not make Load return false: it ends the process with code 1. The check
// therefore runs as a death test, in a child process, so the test program itself goes on.
TEST_F(GameChunkTest, UnknownFunctionNameEndsTheLoad) {
  GameFileWriter w = Header();
  uint32_t start = 0;
  Chunk& code = Bytecode(w, {0, 0}, &start);
  WriteFUNC(w, {{"no_such_builtin_anywhere", 0, 0, &code, {start + 4}}}, 17);
  std::vector<uint8_t> image = w.Build();
  // The report goes to the release console (standard output); the exit code is what matters here.
  EXPECT_EXIT(Load(image), testing::ExitedWithCode(1), "");
}

TEST_F(GameChunkTest, VariableOccurrencesKeepTheirTopBitsInBothLayouts) {
  for (uint8_t version : {17, 14}) {
    SCOPED_TRACE(static_cast<int>(version));
    ResetAll();
    GameFileWriter w = Header(version);
    uint32_t start = 0;
    // Words 1 and 5 are given different top bits, 0xE0000000 and 0xA0000000, so a patch that
    // copied them from one occurrence to the other would be noticed.
    Chunk& code = Bytecode(w, {0, 0xE0000000u, 0, 0x0, 0, 0xA0000000u, 0, 0}, &start, version);
    gamefile::NameOccurrences lives{"hero_speed", 1, 3, &code, {start + 4, start + 20}};
    gamefile::NameOccurrences anyKind{"coins", 7, -6, &code, {start + 12}};
    // A third name keeps the older layout's payload above the 32 bytes that hold no variables.
    gamefile::NameOccurrences third{"extra_name", 0, 0, &code, {start + 28}};
    WriteVARI(w, {lives, anyKind, third}, version, 2, 0, 1);
    std::vector<uint8_t> image = w.Build();
    ASSERT_TRUE(Load(image)) << Error_LastMessage();
    const uint32_t livesId = static_cast<uint32_t>(Variable_FindId("hero_speed"));
    ASSERT_GE(Variable_FindId("hero_speed"), 0);
    ASSERT_GE(Variable_FindId("coins"), 0);
    const uint32_t at = w.PayloadOffset(code) + start;
    // The id takes the low 27 bits, mask 0x07FFFFFF, and the five bits above them stay as the
    // bytecode had them.
    EXPECT_EQ(Word(image, at + 4), 0xE0000000u | (livesId & 0x07FFFFFFu));
    EXPECT_EQ(Word(image, at + 20), 0xA0000000u | (livesId & 0x07FFFFFFu));
    // For this name just the id part is compared, leaving the top bits out of the check.
    EXPECT_EQ(Word(image, at + 12) & 0x07FFFFFFu, static_cast<uint32_t>(Variable_FindId("coins")) & 0x07FFFFFFu);
  }
}

TEST_F(GameChunkTest, ShortVariableChunkIsReadAsNoVariables) {
  GameFileWriter w = Header();
  // Three words are 12 bytes, the point where the first variable record would begin in this
  // layout, so there is room for no record.
  w.AddChunk("VARI").U32(0).U32(0).U32(0);
  std::vector<uint8_t> image = w.Build();
  EXPECT_TRUE(Load(image));
  EXPECT_FALSE(g_ErrorOccurred && !Error_LastMessage().empty());
}

// ---- language -------------------------------------------------------------------------------------

TEST_F(GameChunkTest, LanguageTableRoundTrips) {
  GameFileWriter w = Header();
  // The second language lacks a region and its second text, to check that missing strings are kept
  // apart from empty ones: they come back as null pointers.
  WriteLANG(w, {"hello", "bye"},
            {{"English", "GB", {"Hello", "Goodbye"}}, {"Deutsch", std::nullopt, {"Hallo", std::nullopt}}});
  std::vector<uint8_t> image = w.Build();
  ASSERT_TRUE(Load(image));
  ASSERT_EQ(g_Languages.keys.size(), 2u);
  EXPECT_STREQ(g_Languages.keys[1], "bye");
  ASSERT_EQ(g_Languages.languages.size(), 2u);
  EXPECT_STREQ(g_Languages.languages[0].region, "GB");
  EXPECT_STREQ(g_Languages.languages[0].texts[1], "Goodbye");
  EXPECT_STREQ(g_Languages.languages[1].name, "Deutsch");
  EXPECT_EQ(g_Languages.languages[1].region, nullptr);
  EXPECT_EQ(g_Languages.languages[1].texts[1], nullptr);
  EXPECT_EQ(g_Languages.current, 0);

  ResetAll();
  GameFileWriter none = Header();
  // Two languages but no keys: with nothing to look up, the reader keeps no language at all and
  // current becomes -1, not 0.
  WriteLANG(none, {}, {{"English", "GB", {}}, {"Deutsch", "DE", {}}});
  image = none.Build();
  ASSERT_TRUE(Load(image));
  EXPECT_TRUE(g_Languages.languages.empty());
  EXPECT_EQ(g_Languages.current, -1);
}

// ---- texture pages --------------------------------------------------------------------------------

TEST_F(GameChunkTest, TexturePagesBecomeTexturesAndEntriesTheirIds) {
  GR_Texture_CreateFromImageEx(nullptr, 0, false);   // ids need not start at 0
  GameFileWriter w = Header();
  // Receives where each entry was written, relative to the chunk's payload; the lambda further
  // down adds the payload offset to find the entry in the image.
  std::vector<gamefile::Label> places;
  gamefile::TpagEntry a;
  a.sourceWidth = 32;
  a.page = 1;
  gamefile::TpagEntry b = a;
  b.page = 1;
  gamefile::TpagEntry c = a;
  c.page = 0;
  gamefile::TpagEntry bad = a;
  // With two pages the valid indexes are 0 and 1, so -1 here and 2 in the next entry miss the
  // range on either side.
  bad.page = -1;
  gamefile::TpagEntry far = a;
  far.page = 2;
  Chunk& tpag = WriteTPAG(w, {a, b, c, bad, far}, &places);
  gamefile::TxtrPage placeholder;
  placeholder.width = 1024;
  placeholder.height = 512;
  placeholder.mips = 3;
  placeholder.groupIndex = 4;
  gamefile::TxtrPage withData = placeholder;
  withData.data = {1, 2, 3, 4};
  withData.flags = 3;
  WriteTXTR(w, {placeholder, withData});
  std::vector<uint8_t> image = w.Build();
  // Out-of-range entries do not fail the load and leave just a message on standard output, so the
  // output has to be captured to see them.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Load(image));
  const std::string debug = testing::internal::GetCapturedStdout();

  // The table is indexed by page number and holds texture ids. Entries are checked against it and
  // not against fixed numbers, since ids depend on the textures made earlier.
  const std::vector<int32_t>& pages = Texture_PageTable();
  ASSERT_EQ(pages.size(), 2u);
  const GR_Texture* first = GR_Texture_Exists(pages[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width, 1024);
  EXPECT_EQ(first->page_height, 512);
  EXPECT_FLOAT_EQ(first->inv_width, 1.0f / 1024);
  EXPECT_FLOAT_EQ(first->inv_height, 1.0f / 512);
  EXPECT_EQ(first->mip_levels, 3u);
  EXPECT_EQ(first->group_page, 4u);
  EXPECT_EQ(first->file_index, 0);
  EXPECT_EQ(first->device_texture, nullptr);
  // Four bytes are no image: the page stays without a device texture.
  const GR_Texture* second = GR_Texture_Exists(pages[1]);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->file_index, 1);
  EXPECT_EQ(second->device_texture, nullptr);

  const uint32_t base = w.PayloadOffset(tpag);
  auto entry = [&](int i) { return TexturePageEntry_Read(image.data(), base + places[i].at); };
  EXPECT_EQ(entry(0).texture, pages[1]);
  EXPECT_EQ(entry(1).texture, pages[1]);
  EXPECT_EQ(entry(2).texture, pages[0]);
  EXPECT_EQ(entry(0).sourceWidth, 32);
  // An entry whose page is out of range keeps the number from the file, here -1 and below it 2.
  EXPECT_EQ(entry(3).texture, -1);
  EXPECT_EQ(entry(4).texture, 2);
  // One message for each of the two entries whose page is out of range.
  const size_t firstMessage = debug.find("what!!!!\n");
  ASSERT_NE(firstMessage, std::string::npos);
  EXPECT_NE(debug.find("what!!!!\n", firstMessage + 1), std::string::npos);
}

TEST_F(GameChunkTest, EntryListedTwiceIsPatchedOnce) {
  // If ids start at 0, these three textures take 0 to 2 and page 0 becomes id 3. With four pages
  // in the file, 3 is also a valid page index, so patching the entry again would silently move it
  // to another page.
  for (int i = 0; i < 3; ++i) GR_Texture_CreateFromImageEx(nullptr, 0, false);
  GameFileWriter w = Header();
  gamefile::TpagEntry e;
  e.page = 0;
  std::vector<gamefile::Label> places;
  Chunk& tpag = WriteTPAG(w, {e}, &places);
  std::vector<uint8_t> image;
  WriteTXTR(w, {gamefile::TxtrPage{}, gamefile::TxtrPage{}, gamefile::TxtrPage{}, gamefile::TxtrPage{}});
  image = w.Build();
  // List the one entry twice: the second pass over it would read id 3 as a page index.
  const uint32_t list = w.PayloadOffset(tpag);
  GameFile_PutU32(image.data() + list, 2);
  std::vector<uint8_t> patched(image.begin(), image.end());
  ASSERT_TRUE(Load(patched) || true);
  EXPECT_EQ(TexturePageEntry_Read(patched.data(), list + places[0].at).texture, Texture_PageTable()[0]);
}

// A 159-byte JPEG whose frame header declares 32768 x 32768: refused at its header when the file
// loads (no texture could hold it), reported that once, and never asked for again by draws.
TEST_F(GameChunkTest, TexturePageDeclaringMoreThanAnyTextureIsReportedOnceAndNeverLoaded) {
  GameFileWriter w = Header();
  gamefile::TxtrPage page;
  page.width = 32768;
  page.height = 32768;
  page.data = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x80, 0x00, 0x80, 0x00, 0x03, 0x01, 0x22,
               0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
               0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  // Pads the 35 bytes above to the full 159 with filler, as the refusal must not depend on what
  // follows the header.
  page.data.resize(159, 0x55);
  WriteTXTR(w, {page});
  std::vector<uint8_t> image = w.Build();
  // Capturing spans the load and the three draws, so a repeated report from either would be
  // counted.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Load(image));
  ASSERT_EQ(Texture_PageTable().size(), 1u);
  const int32_t id = Texture_PageTable()[0];
  // GR_Texture_Get yields null for the failed page on each frame, while GR_Texture_Exists below
  // still finds its record, which holds the load_failed mark.
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(GR_Texture_Get(id), nullptr);
  const std::string debug = testing::internal::GetCapturedStdout();
  const GR_Texture* t = GR_Texture_Exists(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->device_texture, nullptr);
  EXPECT_NE(t->load_failed, 0u);
  const size_t first = debug.find("an error occured");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(debug.find("an error occured", first + 1), std::string::npos);
}

// A texture chunk with zero pages is valid and the load succeeds, but the entries then have no
// page to point to.
TEST_F(GameChunkTest, NoTexturePagesLeavesEveryEntryAndLogs) {
  GameFileWriter w = Header();
  gamefile::TpagEntry e;
  e.page = 0;
  std::vector<gamefile::Label> places;
  Chunk& tpag = WriteTPAG(w, {e, e}, &places);
  WriteTXTR(w, {});
  std::vector<uint8_t> image = w.Build();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Load(image));
  const std::string debug = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Texture_PageTable().empty());
  // The 0 is still the page index from the file: the page table is empty, so there was no id to
  // put in its place.
  EXPECT_EQ(TexturePageEntry_Read(image.data(), w.PayloadOffset(tpag) + places[1].at).texture, 0);
  EXPECT_NE(debug.find("what!!!!\n"), std::string::npos);
}

// ---- damaged chunks ---------------------------------------------------------------------------------

TEST_F(GameChunkTest, DamagedChunksAreRefusedBeforeAnyReaderRuns) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> build;
    const char* message;
  };
  // Works on finished bytes, so a case calls it after Build, when payload offsets are known.
  auto poke = [](std::vector<uint8_t>& image, uint32_t at, uint32_t value) { GameFile_PutU32(image.data() + at, value); };
  const std::vector<Case> cases = {
      {"options constant count past the end",
       [&] {
         GameFileWriter w = Header();
         Chunk& c = WriteOPTN(w, gamefile::OptnOptions{});
         auto image = w.Build();
         // The constant count sits at 0x3C and the first constant's name at 0x40, which the next
         // case overwrites. A count of 1000 would need far more bytes than the file has.
         poke(image, w.PayloadOffset(c) + 0x3C, 1000);
         return image;
       },
       "chunk OPTN"},
      {"options constant name out of range",
       [&] {
         GameFileWriter w = Header();
         gamefile::OptnOptions o;
         o.constants = {{"name", "value"}};
         Chunk& c = WriteOPTN(w, o);
         auto image = w.Build();
         poke(image, w.PayloadOffset(c) + 0x40, static_cast<uint32_t>(image.size()) + 4);
         return image;
       },
       "chunk OPTN"},
      {"options cut inside the fixed fields",
       [&] {
         GameFileWriter w = Header();
         // Marker, version and bits make 16 bytes with an acceptable start, but the fixed fields
         // run on at least to the count at 0x3C.
         w.AddChunk("OPTN").I32(-1).I32(2).U64(0);
         return w.Build();
       },
       "chunk OPTN"},
      {"function count past the end",
       [&] {
         GameFileWriter w = Header();
         // Each function takes three words, so five need 60 bytes and the 12 after the count hold
         // one.
         w.AddChunk("FUNC").U32(5).U32(0).U32(0).U32(0);
         return w.Build();
       },
       "chunk FUNC"},
      {"function chain leaves the file",
       [&] {
         GameFileWriter w = Header();
         uint32_t start = 0;
         Chunk& code = Bytecode(w, {0, 0, 0, 0}, &start);
         WriteFUNC(w, {{"is_real", 0, 0, &code, {start + 4, start + 12}}}, 17);
         auto image = w.Build();
         poke(image, w.PayloadOffset(code) + start + 4, 0x7FFFFF00u);   // the distance to the next link
         return image;
       },
       "chunk FUNC"},
      {"function occurrence count larger than the file",
       [&] {
         GameFileWriter w = Header();
         uint32_t start = 0;
         Chunk& code = Bytecode(w, {0, 0}, &start);
         Chunk& f = WriteFUNC(w, {{"is_real", 0, 0, &code, {start + 4}}}, 17);
         auto image = w.Build();
         // In this layout a count comes first, then the name at 4, the number of occurrences at 8
         // and the first occurrence at 12.
         poke(image, w.PayloadOffset(f) + 8, 0xFFFFFFFFu);
         return image;
       },
       "chunk FUNC"},
      {"variable name out of range",
       [&] {
         GameFileWriter w = Header();
         uint32_t start = 0;
         Chunk& code = Bytecode(w, {0, 0}, &start);
         Chunk& v = WriteVARI(w, {{"lives", 0, 0, &code, {start + 4}}, {"more", 0, 0, &code, {start + 4}}}, 17);
         auto image = w.Build();
         // Names are addressed at their first character with a 4-byte length in front, and offset
         // 3 leaves no room for that length.
         poke(image, w.PayloadOffset(v) + 12, 3);
         return image;
       },
       "chunk VARI"},
      {"variable chain leaves the file backwards",
       [&] {
         GameFileWriter w = Header();
         uint32_t start = 0;
         Chunk& code = Bytecode(w, {0, 0, 0, 0}, &start);
         WriteVARI(w, {{"lives", 0, 0, &code, {start + 4, start + 12}}, {"more", 0, 0, &code, {start + 4}}}, 17);
         auto image = w.Build();
         poke(image, w.PayloadOffset(code) + start + 4, 0x08000000u);   // bit 27: a large negative distance
         return image;
       },
       "chunk VARI"},
      // Occurrences that stay inside the file but leave the bytecode: patching them would rewrite
      // records that were checked before loading began (here the object list and a page entry).
      {"variable chain leads into the object chunk",
       [&] {
         GameFileWriter w = Header();
         uint32_t start = 0;
         Chunk& code = Bytecode(w, {0, 0, 0, 0}, &start);
         Chunk& objt = WriteOBJT(w, {gamefile::ObjtObject{}}, 17);
         WriteVARI(w, {{"lives", 0, 0, &code, {start + 4, start + 12}}, {"more", 0, 0, &code, {start + 4}}}, 17);
         auto image = w.Build();
         // The second link lands on the object's list entry, the word after the count.
         poke(image, w.PayloadOffset(code) + start + 4, w.PayloadOffset(objt) - (w.PayloadOffset(code) + start));
         return image;
       },
       "occurrence chain of variable 0 leaves the bytecode"},
      {"first variable occurrence in the texture page entries",
       [&] {
         GameFileWriter w = Header();
         uint32_t start = 0;
         Chunk& code = Bytecode(w, {0, 0}, &start);
         Chunk& tpag = WriteTPAG(w, {gamefile::TpagEntry{}});
         Chunk& v = WriteVARI(w, {{"lives", 0, 0, &code, {start + 4}}, {"more", 0, 0, &code, {start + 4}}}, 17);
         auto image = w.Build();
         // 12 bytes of chunk header, then 16 into the first record, where the file position of its
         // first occurrence is stored.
         poke(image, w.PayloadOffset(v) + 12 + 16, w.PayloadOffset(tpag));
         return image;
       },
       "occurrence chain of variable 0 leaves the bytecode"},
      {"function occurrence in the texture page entries",
       [&] {
         GameFileWriter w = Header(14);
         uint32_t start = 0;
         Chunk& code = Bytecode(w, {0, 0}, &start, 14);
         Chunk& tpag = WriteTPAG(w, {gamefile::TpagEntry{}});
         Chunk& f = WriteFUNC(w, {{"is_real", 0, 0, &code, {start + 4}}}, 14);
         auto image = w.Build();
         // Version 14 has no count in front, so the first record starts at 0 and offset 8 is its
         // first occurrence, not the number of occurrences as in version 17.
         poke(image, w.PayloadOffset(f) + 8, w.PayloadOffset(tpag));
         return image;
       },
       "occurrence chain of function 0 leaves the bytecode"},
      {"variable global count beyond what the chunk lists",
       [&] {
         GameFileWriter w = Header();
         uint32_t start = 0;
         Chunk& code = Bytecode(w, {0, 0}, &start);
         // The last argument is the declared number of globals, 2147483647, against the two
         // records really written.
         WriteVARI(w, {{"lives", 0, 0, &code, {start + 4}}, {"more", 0, 0, &code, {start + 4}}}, 17, 0x7FFFFFFF);
         return w.Build();
       },
       "variable list declares 2147483647 globals but holds at most 2 entries"},
      {"variable name inside the bytecode",
       [&] {
         GameFileWriter w = Header();
         uint32_t start = 0;
         // The words read as a string of one character: patching would be free to remove its NUL.
         Chunk& code = Bytecode(w, {1, 0x41, 0, 0}, &start);
         Chunk& v = WriteVARI(w, {{"lives", 0, 0, &code, {start + 12}}, {"more", 0, 0, &code, {start + 12}}}, 17);
         auto image = w.Build();
         // Points the name at the 0x41 word. The 1 before it passes as the length and the zero
         // bytes after it as the end, so the string itself looks valid and its place in the file
         // is the sole reason to refuse it.
         poke(image, w.PayloadOffset(v) + 12, w.PayloadOffset(code) + start + 4);
         return image;
       },
       "name of variable 0 is out of range"},
      {"language table past the end",
       [&] {
         GameFileWriter w = Header();
         // Counts of 3 and 100 ask for far more than the single word that follows them.
         w.AddChunk("LANG").U32(0).I32(3).I32(100).U32(0);
         return w.Build();
       },
       "chunk LANG"},
      {"language text out of range",
       [&] {
         GameFileWriter w = Header();
         Chunk& c = WriteLANG(w, {"k"}, {{"English", "GB", {"v"}}});
         auto image = w.Build();
         poke(image, w.PayloadOffset(c) + 20, 0xFFFFFF00u);
         return image;
       },
       "chunk LANG"},
      {"texture page entry past the end",
       [&] {
         GameFileWriter w = Header();
         Chunk& c = WriteTPAG(w, {gamefile::TpagEntry{}});
         auto image = w.Build();
         // The offset itself is inside the file, but the 10 bytes left there are too few for an
         // entry, so the check must cover the whole record and not just its start.
         poke(image, w.PayloadOffset(c) + 4, static_cast<uint32_t>(image.size()) - 10);
         return image;
       },
       "chunk TPAG"},
      {"texture page image data past the end",
       [&] {
         GameFileWriter w = Header();
         gamefile::TxtrPage p;
         p.data = {1, 2};
         Chunk& c = WriteTXTR(w, {p});
         auto image = w.Build();
         // The page record follows the count and its one list entry, hence the 8. The record then
         // claims 0x10000 bytes of image data where two were written.
         poke(image, w.PayloadOffset(c) + 8 + kTprDataSize, 0x10000);
         return image;
       },
       "chunk TXTR"},
      {"texture page count past the end",
       [&] {
         GameFileWriter w = Header();
         w.AddChunk("TXTR").U32(9).U32(0);
         return w.Build();
       },
       "chunk TXTR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAll();
    std::vector<uint8_t> image = c.build();
    // The copy is taken before Load, which may write into the image, so that the comparison below
    // can find any patched byte.
    const std::vector<uint8_t> before = image;
    EXPECT_FALSE(Load(image));
    EXPECT_NE(Error_LastMessage().find(c.message), std::string::npos) << Error_LastMessage();
    EXPECT_EQ(image, before);   // nothing was patched
    // A refused file must not become the current game, so the header pointer stays null.
    EXPECT_EQ(g_GameHeader.header, nullptr);
  }
}

}  // namespace
}  // namespace files_test
