// The header chunk in every layout its bytecode version selects, read by both passes.
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Run/Run_Frame.h"
#include "GameFileTestKit.h"

namespace gamefile_test {
namespace {

using gamefile::GameFileWriter;
using gamefile::Gen8Header;

// One set of values serves every version, including fields an older layout has no place for; the
// tests then expect the loader's default for those. Tests change single fields before writing the
// chunk.
Gen8Header SampleHeader(uint8_t version) {
  Gen8Header h;
  h.version = version;
  h.debuggerOff = 1;
  h.gameId = 901;
  h.firstInstanceId = 100500;
  h.secondIdCounter = 42;
  h.configName = "Release";
  h.projectName = "Quest";
  h.displayName = "Quest Deluxe";
  h.windowWidth = 1280;
  h.windowHeight = 720;
  h.infoFlags = 0x1011;               // fullscreen, letterbox, Steam
  // Bits 57 and 2. Only bit 2 matters for the gamepad checks: a mask of bit 57 alone makes
  // GameHeader_UsesGamepads answer false.
  h.functionMask = 0x0200000000000004ull;
  // Deliberately unsorted, so an index cannot be mistaken for a room id: index 0 must give 4 and
  // index 2 must give 9.
  h.rooms = {4, 2, 9};
  h.frameRate = 50.0f;
  return h;
}

TEST_F(GameFileTest, EveryHeaderVersionPlacesItsFieldsWhereTheReadersLook) {
  for (uint8_t version = 8; version <= 17; ++version) {
    SCOPED_TRACE(static_cast<int>(version));
    // SetUp runs once per test, not once per turn of the loop, so each version has to unload the
    // previous game and clear the last error itself.
    Reset();
    GameFileWriter w;
    WriteGEN8(w, SampleHeader(version));
    std::vector<uint8_t> image = w.Build();
    ASSERT_TRUE(Load(image));
    ASSERT_FALSE(g_ErrorOccurred) << Error_LastMessage();

    EXPECT_EQ(g_GameHeader.bytecodeVersion, version);
    EXPECT_TRUE(g_GameHeader.debuggerOff);
    EXPECT_EQ(g_GameHeader.gameId, 901);
    EXPECT_EQ(g_GameHeader.firstFreeInstanceId, 100500);
    EXPECT_EQ(g_GameHeader.secondIdCounter, 42);
    EXPECT_EQ(g_GameHeader.configName, "Release");
    EXPECT_EQ(g_GameHeader.projectName, "Quest");
    EXPECT_EQ(g_GameHeader.windowWidth, 1280);
    EXPECT_EQ(g_GameHeader.windowHeight, 720);
    // The application surface is first made at the window's size.
    EXPECT_EQ(g_ApplicationSurface.width, 1280);
    EXPECT_EQ(g_ApplicationSurface.height, 720);
    EXPECT_EQ(g_GameHeader.infoFlags, 0x1011u);
    EXPECT_TRUE(g_GameHeader.steam);
    EXPECT_FALSE(g_GameHeader.extensionFlag);
    ASSERT_EQ(g_GameHeader.roomCount, 3u);
    EXPECT_EQ(GameHeader_Room(0), 4);
    EXPECT_EQ(GameHeader_Room(2), 9);

    EXPECT_STREQ(GameHeader_Caption(), version >= 10 ? "Quest Deluxe" : "Made with Vorlane");
    // Below version 12 the sample's mask is not read and all bits count as set, so the gamepad
    // check that follows holds for every version, by bit 2 or by the default.
    EXPECT_EQ(g_GameHeader.functionMask, version >= 12 ? 0x0200000000000004ull : ~0ull);
    EXPECT_TRUE(GameHeader_UsesGamepads());
    EXPECT_EQ(g_GameHeader.hasFrameRate, version >= 14);
    EXPECT_DOUBLE_EQ(g_GameHeader.frameRate, version >= 14 ? 50.0 : 0.0);
    if (version >= 14) { EXPECT_DOUBLE_EQ(GameSpeed_GetFPS(), 50.0); }
    if (version < 14) {
      EXPECT_EQ(g_GameHeader.identity, 0u);
    }
    EXPECT_EQ(g_GameHeader.format15, version >= 15);
  }
  // The loads left 1280 by 720 in this global; the default state goes back so that later tests do
  // not inherit it.
  g_ApplicationSurface = ApplicationSurfaceState();
}

// The pads are polled only for a game whose function-family mask has the gamepad bit; a file
// without a mask uses every family.
TEST_F(GameFileTest, TheGamepadBitOfTheFunctionMaskSaysWhetherThePadsArePolled) {
  // The second case sets every bit except the gamepad one, the third sets nothing else. In the
  // last, version 11 is too old for a mask, so the 0 given here is ignored and the pads are
  // polled.
  const struct {
    uint8_t version;
    uint64_t mask;
    bool pads;
  } cases[] = {{17, 0x0200000000000000ull, false}, {12, ~0ull & ~kFunctionFamilyGamepads, false},
               {12, kFunctionFamilyGamepads, true}, {11, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    Reset();
    Gen8Header h = SampleHeader(c.version);
    h.functionMask = c.mask;
    GameFileWriter w;
    WriteGEN8(w, h);
    std::vector<uint8_t> image = w.Build();
    ASSERT_TRUE(Load(image));
    EXPECT_EQ(GameHeader_UsesGamepads(), c.pads);
  }
}

// The first load reveals the identity, which is then planted as a candidate for the second. This
// works only while the identity does not depend on the candidates themselves.
TEST_F(GameFileTest, IdentityMatchesWhenACandidateCarriesIt) {
  Gen8Header h = SampleHeader(17);
  GameFileWriter first;
  WriteGEN8(first, h);
  std::vector<uint8_t> image = first.Build();
  ASSERT_TRUE(Load(image));
  EXPECT_NE(g_GameHeader.identity, 0u);
  EXPECT_FALSE(g_GameHeader.identityMatches);

  h.identityCandidates[2] = g_GameHeader.identity;
  Reset();
  // A fresh writer is needed, because writing to the first one again would add a second header
  // chunk to its file.
  GameFileWriter second;
  WriteGEN8(second, h);
  std::vector<uint8_t> again = second.Build();
  ASSERT_TRUE(Load(again));
  EXPECT_TRUE(g_GameHeader.identityMatches);
}

TEST_F(GameFileTest, MissingNamesFallBackAndInAWindowClearsFullscreenInBothPasses) {
  Gen8Header h = SampleHeader(17);
  h.configName.reset();
  h.projectName.reset();
  h.displayName.reset();
  h.fileName.reset();
  h.infoFlags = 0x10001;  // fullscreen and the extension flag
  // Must come after the fixture's Reset, which turns the setting off, and before pass 1, which
  // already applies it.
  GameHeader_SetInAWindow(true);
  GameFileWriter w;
  WriteGEN8(w, h);
  std::vector<uint8_t> image = w.Build();

  // The passes run separately so that the flags can be checked after each: 0x10001 loses bit 0 and
  // keeps bit 16, giving 0x10000 both times.
  Code_Load(image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_EQ(g_GameHeader.infoFlags, 0x10000u);
  EXPECT_TRUE(g_GameHeader.extensionFlag);
  EXPECT_EQ(g_GameHeader.configName, "Default");
  EXPECT_EQ(g_GameHeader.projectName, "");
  EXPECT_STREQ(GameHeader_Caption(), "Made with Vorlane");
  ASSERT_TRUE(ProcessChunks(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(g_GameHeader.infoFlags, 0x10000u);
}

// Headers older than version 8 carry only the fixed fields and the room order; pass 1 reads them
// whatever their tag and must not look past a short payload.
TEST_F(GameFileTest, OldHeadersAreReadByPassOneWithinTheirPayload) {
  for (const char* tag : {"GEN7", "GENL"}) {
    SCOPED_TRACE(tag);
    Reset();
    Gen8Header h = SampleHeader(7);
    h.rooms = {1};
    GameFileWriter w;
    WriteGEN8(w, h, tag);
    std::vector<uint8_t> image = w.Build();
    // Pass 2 is left out because it treats these older tags as unknown chunks and fails the load.
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_FALSE(g_ErrorOccurred) << Error_LastMessage();
    EXPECT_EQ(g_GameHeader.headerSize, 0x34u);
    EXPECT_EQ(g_GameHeader.bytecodeVersion, 7u);
    EXPECT_EQ(g_GameHeader.projectName, "Quest");
    // The sample sets 0x1011 and a function mask, but a version 7 header has neither, so the flags
    // read 0 and the mask all ones.
    EXPECT_EQ(g_GameHeader.infoFlags, 0u);
    EXPECT_FALSE(g_GameHeader.steam);
    EXPECT_EQ(g_GameHeader.functionMask, ~0ull);
  }
}

}  // namespace
}  // namespace gamefile_test
