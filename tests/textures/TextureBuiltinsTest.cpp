// The texture and texture-group built-ins: texture coordinates of entries (and of numbers that are
// no registered entry), the global scale's checks, group lists and names, readiness, deletion, the
// mode's placeholder check, flush logging by debug level, and the tile-set texture errors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"
#include "builtins/BuiltinTestKit.h"
#include "gpu/GpuTestSupport.h"

namespace {

// Runs the texture, texture-group and tile-set built-ins through BuiltinCall on the null GPU
// fixture and checks their results, error messages and log lines. SetUp gives each test one 64x32
// page and one registered entry on it, and the tests vary what they pass in: the entry, a page id,
// a stray pointer, a group name or a tile-set index. Groups, global scale, load mode and debug
// level live outside the fixture, so SetUp and TearDown reset such state around each test.
class TextureBuiltins : public GpuNullFixture {
 protected:
  void SetUp() override {
    GpuNullFixture::SetUp();
    TextureGroup_Reset();
    TextureLoadManager_Init();
    Error_ClearLast();
    std::vector<uint32_t> texels(64 * 32, 0xFF0000FFu);
    // The size argument is in bytes: 2048 texels of 4 bytes make 8192.
    page_ = GR_Texture_CreateFromPixels(64, 32, texels.data(), static_cast<int32_t>(texels.size() * 4),
                                        kSurfaceFormatRGBA8, 0);
    // Source 16,8 12x4 on the page; trimmed from a 20x10 image, placed at 2,3.
    const int16_t fields[11] = {16, 8, 12, 4, 2, 3, 12, 4, 20, 10, static_cast<int16_t>(page_)};
    // Eleven 16-bit fields fill the 22 bytes of entry_ exactly, the page id last.
    memcpy(entry_, fields, sizeof fields);
    GR_Texture_RegisterEntry(entry_);
  }
  void TearDown() override {
    // The debug level is put back through the built-in itself, while the base fixture is still up.
    BuiltinCall level;
    level.Real(0).Run(F_TextureDebugMessages);
    Image_SetGlobalScale(1);
    // Entries are recognised by address, and entry_ ends with this fixture, so its registration
    // must not outlive the test.
    GR_Texture_ForgetEntries();
    TextureGroup_Reset();
    Background_SetTable(nullptr, 0);
    GpuNullFixture::TearDown();
  }
  static std::vector<double> Reals(const RValue& v) {
    std::vector<double> out;
    // A result that is no array becomes a single -999, which fails both the size check and the
    // comparisons with whole lists.
    if (RValue_Kind(&v) != VALUE_ARRAY) return {-999};
    for (int32_t i = 0; i < v.pRefArray->length; ++i) out.push_back(v.pRefArray->items[i].val);
    return out;
  }
  int32_t AddGroup(const char* name, std::vector<int32_t> textures = {}) {
    int32_t index = -1;
    TextureGroupRecord* g = TextureGroup_Add(&index);
    g->name = name;
    g->load_type = kTextureGroupLoadRuntime;
    g->textures = std::move(textures);
    return index;
  }
  int32_t page_ = -1;
  uint8_t entry_[22] = {};
};

TEST_F(TextureBuiltins, UVsComeOnlyFromRegisteredEntries) {
  BuiltinCall ofEntry;
  const std::vector<double> uvs = Reals(ofEntry.Ptr(entry_).Run(F_TextureGetUVs));
  ASSERT_EQ(uvs.size(), 8u);
  // Corners are the source rectangle over the page size: left 16/64, top 8/32, right (16+12)/64 =
  // 0.4375, bottom (8+4)/32 = 0.375.
  EXPECT_FLOAT_EQ(uvs[0], 16.0 / 64);
  EXPECT_FLOAT_EQ(uvs[1], 8.0 / 32);
  EXPECT_FLOAT_EQ(uvs[2], 28.0 / 64);
  EXPECT_FLOAT_EQ(uvs[3], 12.0 / 32);
  EXPECT_EQ(uvs[4], 2);
  EXPECT_EQ(uvs[5], 3);
  // The last pair is the placed size over the untrimmed image: 12/20 = 0.6 and 4/10 = 0.4.
  EXPECT_DOUBLE_EQ(uvs[6], 12.0 / 20);
  EXPECT_DOUBLE_EQ(uvs[7], 4.0 / 10);
  const std::vector<double> fallback = {0, 0, 1, 1, 0, 0, 1, 1};
  uint8_t unregistered[22];
  // Same bytes at another address: the contents alone do not make an entry, so the whole-page
  // fallback comes back.
  memcpy(unregistered, entry_, sizeof unregistered);
  BuiltinCall ofId, ofStray, ofNumber;
  EXPECT_EQ(Reals(ofId.Real(page_).Run(F_TextureGetUVs)), fallback);
  EXPECT_EQ(Reals(ofStray.Ptr(unregistered).Run(F_TextureGetUVs)), fallback);
  EXPECT_EQ(Reals(ofNumber.Real(123456789).Run(F_TextureGetUVs)), fallback);
  BuiltinCall width, unknown;
  // A plain number answers 1 whether or not it is a page id, not the page's 64 texels.
  EXPECT_EQ(width.Real(page_).Run(F_TextureGetWidth).val, 1.0);
  EXPECT_EQ(unknown.Real(page_ + 50).Run(F_TextureGetWidth).val, 1.0);
}

TEST_F(TextureBuiltins, GlobalScaleTakesPowersOfTwoOnly) {
  for (int32_t bad : {3, 0, -4}) {
    // Cleared each time round, so the message must come from this value and not the one before.
    Error_ClearLast();
    BuiltinCall call;
    call.Real(bad).Run(F_TextureGlobalScale);
    EXPECT_EQ(Error_LastMessage(), "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    EXPECT_EQ(Image_GetGlobalScale(), 1) << bad;
  }
  BuiltinCall good;
  good.Real(8).Run(F_TextureGlobalScale);
  EXPECT_EQ(Image_GetGlobalScale(), 8);
}

TEST_F(TextureBuiltins, GroupNamesListsAndDeletion) {
  AddGroup("first");
  AddGroup("second", {page_});
  AddGroup("third");
  // Deletes "third" by index; the names list below must skip it.
  TextureGroup_Delete(2);
  BuiltinCall names;
  RValue& list = names.Run(F_TextureGroupGetNames);
  ASSERT_EQ(RValue_Kind(&list), VALUE_ARRAY);
  ASSERT_EQ(list.pRefArray->length, 2);
  EXPECT_EQ(ResultText(list.pRefArray->items[0]), "first");
  EXPECT_EQ(ResultText(list.pRefArray->items[1]), "second");
  BuiltinCall textures, none, twoArgs;
  RValue& pages = textures.Text("SECOND").Run(F_TextureGroupGetTextures);  // names match without case
  ASSERT_EQ(RValue_Kind(&pages), VALUE_ARRAY);
  ASSERT_EQ(pages.pRefArray->length, 1);
  EXPECT_EQ(pages.pRefArray->items[0].v64, page_);
  // An unknown name gives an empty array, whereas a wrong argument count gives -1 and an error.
  EXPECT_EQ(none.Text("nothing").Run(F_TextureGroupGetSprites).pRefArray->length, 0);
  EXPECT_EQ(twoArgs.Text("first").Text("x").Run(F_TextureGroupGetSprites).val, -1);
  EXPECT_EQ(Error_LastMessage(), "texturegroup_get_sprites() - needs the name of the texture group");
  BuiltinCall ready, exists, del, gone;
  EXPECT_EQ(ready.Text("first").Run(F_TextureIsReady).val, 1);  // no textures: ready
  EXPECT_EQ(del.Text("first").Run(F_TextureGroupDelete).val, 1);
  EXPECT_EQ(gone.Text("first").Run(F_TextureGroupExists).val, 0);
  EXPECT_EQ(exists.Text("second").Run(F_TextureGroupExists).val, 1);
}

TEST_F(TextureBuiltins, ModeWithAMissingPlaceholderFallsBack) {
  // With no sprites at all, index 7 is sure to be missing.
  Sprite_SetTable(nullptr, 0);
  BuiltinCall mode;
  mode.Bool(true).Bool(false).Real(7).Run(F_TextureGroupSetMode);
  EXPECT_NE(debug.Take().find("texturegroup_mode: Specified sprite 7 does not exist, switching back to default\n"),
            std::string::npos);
  EXPECT_EQ(TextureLoadManager_PlaceholderSprite(), -1);
  // Only the placeholder falls back; the switch to explicit loading still takes effect.
  EXPECT_FALSE(TextureLoadManager_IsImplicit());
  BuiltinCall back;
  back.Bool(false).Run(F_TextureGroupSetMode);
  EXPECT_TRUE(TextureLoadManager_IsImplicit());
}

TEST_F(TextureBuiltins, FlushLogsPagesOfNoGroupOnlyAboveLevelOne) {
  ASSERT_NE(GR_Texture_GetD3DTexture(page_), nullptr);
  struct {
    int32_t level;
    bool logged;
  } const cases[] = {{1, false}, {2, true}};
  for (const auto& c : cases) {
    // The previous round's flush took the page off the device, so it is put back for this one to
    // have something to flush.
    PrepareD3DTexture(GR_Texture_GetD3DTexture(page_));
    BuiltinCall level, flush;
    level.Real(c.level).Run(F_TextureDebugMessages);
    // Drops earlier output so that only the flush can supply the line searched for.
    release.Take();
    flush.Real(page_).Run(F_TextureFlush);
    EXPECT_EQ(release.Take().find("Texture flushed - Group: None, Texture ID:") != std::string::npos, c.logged)
        << c.level;
  }
  BuiltinCall ready;
  EXPECT_EQ(ready.Real(page_).Run(F_TextureIsReady).val, 0);  // flushed: not on the device
  release.Take();
  BuiltinCall prefetch, readyAgain;
  prefetch.Real(page_).Run(F_TexturePrefetch);
  // The level is still 2 from the last case, which lets the prefetch of a page without a group be
  // logged.
  EXPECT_NE(release.Take().find("Texture unpacked - Group: None, Texture ID:"), std::string::npos);
  EXPECT_EQ(readyAgain.Real(page_).Run(F_TextureIsReady).val, 1);
}

TEST_F(TextureBuiltins, TilesetTexturesOfMissingTilesetsAreReported) {
  BuiltinCall texture, uvs;
  // No tile-set table has been set yet, so even index 0 is missing.
  texture.Real(0).Run(F_TilesetGetTexture);
  EXPECT_EQ(Error_LastMessage(), "Trying to get texture from non-existing tileset.");
  CBackground tileset;
  tileset.textureEntry = entry_;
  CBackground* table[] = {&tileset};
  Background_SetTable(table, 1);
  // The tile-set's entry is the fixture's registered one, so its right edge is again 28/64.
  EXPECT_EQ(Reals(uvs.Real(0).Run(F_TilesetGetUVs))[2], 28.0 / 64);
}

}  // namespace
