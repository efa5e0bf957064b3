// Fonts of the game file, sprite fonts and the font table: what the FONT chunk's checker refuses,
// how glyphs are found and measured, and that a game-file font survives being deleted or replaced
// so that it can be put back.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Function/Function_Font.h"
#include "Files/Code/Struct.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/GameHeader.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Sprite/Sprite.h"
#include "builtins/BuiltinTestKit.h"
#include "text/TextTestKit.h"

namespace {

// Builds small font images in memory and runs them, or sprites made on the stack, through the font
// table's functions. FontImage appends strings and glyph records first, then an entry holding
// their offsets, then a chunk holding the entry's offset, so each piece must be written before the
// one that refers to it. The fixture's Load checks that chunk, loads it and answers the font at
// index 0. The sprite table and the game header are global: tests that set sprites clear the table
// at their end, and TearDown resets the header.
constexpr int16_t kRealCount = INT16_MIN;

struct TestGlyph {
  uint16_t character;
  int16_t w, h, shift;
  std::vector<std::pair<int16_t, int16_t>> kerning;
  // INT16_MIN means "write the size of kerning". Any other value is written as it is, even when it
  // disagrees with the pairs that follow, which is how a test declares 4000 or -3 pairs while
  // storing none.
  int16_t declaredPairs = kRealCount;  // kerning pair count written
};

// A game-file image holding one FONT chunk of one entry (version 17 layout).
class FontImage {
 public:
  // The eight leading bytes keep every record away from offset 0, which in a glyph list means "no
  // glyph here".
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
  // Writes the length, the text and its terminating zero, but answers the offset of the first
  // character, not of the length before it. Entries refer to their name and face by that offset.
  uint32_t String(const char* text) {
    U32(static_cast<uint32_t>(strlen(text)));
    const auto at = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), text, text + strlen(text) + 1);
    return at;
  }
  // Copies with memcpy because strings of odd length leave later values unaligned. The answered
  // offset stays valid as the vector grows, where a pointer into it would not.
  uint32_t U32(uint32_t v) {
    const auto at = static_cast<uint32_t>(bytes.size());
    bytes.resize(at + 4);
    memcpy(bytes.data() + at, &v, 4);
    return at;
  }
  void I16(int16_t v) {
    const auto at = bytes.size();
    bytes.resize(at + 2);
    memcpy(bytes.data() + at, &v, 2);
  }
  // A record is nine 16-bit values, 18 bytes, ending in the pair count, followed by 4 bytes for
  // each kerning pair: the other character and the amount.
  uint32_t Glyph(const TestGlyph& g) {
    const auto at = static_cast<uint32_t>(bytes.size());
    I16(static_cast<int16_t>(g.character));
    for (int16_t v : {int16_t{1}, int16_t{1}, g.w, g.h, g.shift, int16_t{0}, int16_t{0}}) I16(v);
    I16(g.declaredPairs != kRealCount ? g.declaredPairs : static_cast<int16_t>(g.kerning.size()));
    for (auto [other, amount] : g.kerning) {
      I16(other);
      I16(amount);
    }
    return at;
  }
  // The entry with glyph offsets as given (0 stays 0); answers the chunk.
  GameFileChunk Font(const char* name, float scaleX, int32_t lineHeight, const std::vector<uint32_t>& glyphs,
                     uint32_t version = 17) {
    const uint32_t nameAt = String(name);
    const uint32_t faceAt = String("Face");
    const auto entry = static_cast<uint32_t>(bytes.size());
    const float size = 12.0f;
    uint32_t sizeBits = 0, scaleBits = 0, one = 0;
    const float oneF = 1.0f;
    memcpy(&sizeBits, &size, 4);
    memcpy(&scaleBits, &scaleX, 4);
    memcpy(&one, &oneF, 4);
    // Fifteen words, with the line height at byte 52 and the glyph count at byte 56; the glyph
    // offsets follow directly. The checker test overwrites the count at byte 56, so a change to
    // this list must be carried over there.
    if (version >= 17) {
      for (uint32_t v : {nameAt, faceAt, sizeBits, 0u, 0u, 32u, 127u, 0u, scaleBits, one, 0u, 0u, 0u,
                         static_cast<uint32_t>(lineHeight), static_cast<uint32_t>(glyphs.size())}) {
        U32(v);
      }
    } else {
      // The older entry: the size is an integer, and the glyph count follows the scales.
      for (uint32_t v : {nameAt, faceAt, 12u, 1u, 0u, 32u | (2u << 24), 127u, 0u, scaleBits, one,
                         static_cast<uint32_t>(glyphs.size())}) {
        U32(v);
      }
    }
    for (uint32_t g : glyphs) U32(g);
    const auto payload = static_cast<uint32_t>(bytes.size());
    // The payload is the number of fonts, 1, and the entry's offset from the start of the image, 8
    // bytes in all. The entry itself lies before the chunk.
    U32(1);
    U32(entry);
    return GameFileChunk{GameFile_Tag("FONT"), payload, static_cast<uint32_t>(bytes.size()) - payload};
  }
  GameFileView View(uint32_t version = 17) {
    return GameFileView{bytes.data(), static_cast<uint32_t>(bytes.size()), version};
  }
};

class FontTable : public TextTest {
 protected:
  // Checks and loads the image's chunk; the loaded font is index 0.
  CFontVL* Load(FontImage& image, const GameFileChunk& chunk, uint32_t version = 17) {
    std::string why;
    EXPECT_TRUE(Font_CheckChunk(image.View(version), chunk, &why)) << why;
    // Font_LoadChunk takes no version argument, so the header must hold the version before the
    // call, and it must be the one the checker was given through View.
    g_GameHeader.bytecodeVersion = version;
    Font_LoadChunk(image.bytes.data() + chunk.offset, chunk.size, image.bytes.data());
    return Font_Get(0);
  }
  // GetTextWidth is given no length, so the code points end with a zero.
  static std::vector<uint32_t> Text(const std::u32string& s) {
    std::vector<uint32_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
  }
  void TearDown() override {
    GameHeader_Reset();
    TextTest::TearDown();
  }
};

TEST_F(FontTable, ZeroGlyphOffsetsLeaveNoHolesAndUnsortedGlyphsAreFound) {
  FontImage image;
  const uint32_t b = image.Glyph({'b', 4, 10, 6, {}});
  const uint32_t a = image.Glyph({'a', 4, 14, 5, {}});
  const uint32_t box = image.Glyph({0x25AF, 4, 8, 7, {}});
  CFontVL* font = Load(image, image.Font("fnt", 1.0f, 0, {b, 0, a, box, 0}));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->glyphCount, 3);
  EXPECT_EQ(font->GetShift('a'), 5);
  EXPECT_EQ(font->GetShift('b'), 6);
  EXPECT_EQ(font->lineHeight, 14);  // line height 0: the tallest glyph
  // A missing character measures as U+25AF; one above U+FFFF never matches its low 16 bits.
  EXPECT_EQ(font->GetShift('z'), 7);
  // The low 16 bits of 0x10061 are 0x61, 'a', so a lookup that cut the character to 16 bits would
  // answer 5 instead of 7.
  EXPECT_EQ(font->GetShift(0x10061), 7);
  EXPECT_EQ(Font_GetName(0), std::string("fnt"));
  EXPECT_EQ(Font_Find("FNT"), -1);
  // The asset lookup finds fonts by name.
  int32_t kind = -1;
  EXPECT_EQ(Asset_FindByName("fnt", &kind), 0);
  EXPECT_EQ(kind, kAssetKindFont);
  EXPECT_STREQ(Asset_GetName(0, kAssetKindFont), "fnt");
}

TEST_F(FontTable, WidthsTruncateAfterEveryCharacterAndFollowKerning) {
  FontImage image;
  const uint32_t a = image.Glyph({'a', 4, 10, 5, {}});
  // Pairs belong to the right-hand glyph and name the character before it: 'v' moves by -2 after
  // 'a' and by +1 after 'x'.
  const uint32_t v = image.Glyph({'v', 4, 10, 5, {{'x', 1}, {'a', -2}}});  // pairs out of order
  CFontVL* font = Load(image, image.Font("k", 1.5f, 12, {a, v}));
  ASSERT_NE(font, nullptr);
  const auto aa = Text(U"aa");
  // Each 'a' advances 5 * 1.5 = 7.5, which is cut to 7 before the next is added; cutting only the
  // sum would give 15.
  EXPECT_EQ(font->GetTextWidth(aa.data(), 0.0f), 14);  // 7 + 7, not 15
  // If the 0.5 were joined to the 7.5 before cutting, each character would count 8 and the width
  // would be 16.
  EXPECT_EQ(font->GetTextWidth(aa.data(), 0.5f), 14);
  // Kerned shifts are in unscaled units: 5 - 2 = 3 and 5 + 1 = 6, without the 1.5. A previous
  // character of -1 matches no pair and leaves the plain 5.
  EXPECT_EQ(font->GetKernedShift('a', 'v'), 3);
  EXPECT_EQ(font->GetKernedShift('x', 'v'), 6);
  EXPECT_EQ(font->GetKernedShift(-1, 'v'), 5);
  // No U+25AF either: a missing character has no advance.
  const auto az = Text(U"aza");
  EXPECT_EQ(font->GetTextWidth(az.data(), 0.0f), 14);
  // This measure takes a character count, here one of the two, and keeps the fraction: 7.5 + 2.0 =
  // 9.5.
  EXPECT_FLOAT_EQ(font->GetStringWidth(aa.data(), 1, 2.0f), 7.5f + 2.0f);
  EXPECT_EQ(font->GetLineHeight(), 12);
}

TEST_F(FontTable, OlderEntriesHaveAnIntegerSizeAndTheTallestGlyphAsLineHeight) {
  FontImage image;
  const uint32_t a = image.Glyph({'a', 4, 10, 5, {}});
  const uint32_t b = image.Glyph({'b', 4, 13, 6, {}});
  CFontVL* font = Load(image, image.Font("old", 1.0f, 0, {a, b}, 16), 16);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->glyphCount, 2);
  EXPECT_FLOAT_EQ(font->size, 12.0f);
  EXPECT_TRUE(font->bold);
  EXPECT_EQ(font->antialias, 1);
  EXPECT_EQ(font->lineHeight, 13);
  EXPECT_FALSE(font->sdf);
  EXPECT_EQ(font->GetShift('b'), 6);
}

TEST_F(FontTable, ScalesOutsideTheIntegerRangeSaturateWidths) {
  struct Case {
    float scale;
    int32_t width;
  };
  // The products are NaN, 5e30 and -5e30. Converting such floats to int directly is undefined in
  // C++, so the expected widths pin down a clamped result, with 0 for NaN.
  for (const Case& c : {Case{std::nanf(""), 0}, Case{1e30f, INT32_MAX}, Case{-1e30f, INT32_MIN}}) {
    FontImage image;
    const uint32_t a = image.Glyph({'a', 4, 10, 5, {}});
    CFontVL* font = Load(image, image.Font("s", c.scale, 12, {a}));
    ASSERT_NE(font, nullptr);
    const auto text = Text(U"a");
    EXPECT_EQ(font->GetTextWidth(text.data(), 0.0f), c.width) << c.scale;
    // Load answers index 0, so each round starts from an empty table, and the font is dropped
    // while its image still exists.
    Font_ClearTable();
  }
}

TEST_F(FontTable, CheckerRefusesCountsAndOffsetsOutsideTheFile) {
  struct Case {
    const char* what;
    TestGlyph glyph;
  };
  const Case cases[] = {
      {"kerning past the end", {'a', 1, 1, 1, {}, 4000}},
      {"negative kerning count", {'a', 1, 1, 1, {}, -3}},
  };
  for (const Case& c : cases) {
    FontImage image;
    const uint32_t g = image.Glyph(c.glyph);
    const GameFileChunk chunk = image.Font("f", 1.0f, 0, {g});
    std::string why;
    EXPECT_FALSE(Font_CheckChunk(image.View(), chunk, &why)) << c.what;
    EXPECT_NE(why.find("font 0"), std::string::npos) << why;
  }
  FontImage image;
  // An 18-byte record at 0x7FFFFFF0 would end at 0x80000002, beyond the int32 maximum, so the
  // bounds check has to hold for a sum that overflows signed arithmetic.
  GameFileChunk chunk = image.Font("f", 1.0f, 0, {0x7FFFFFF0u});
  std::string why;
  EXPECT_FALSE(Font_CheckChunk(image.View(), chunk, &why)) << "glyph offset past the end";
  // A glyph count larger than the entry's room.
  FontImage counted;
  chunk = counted.Font("f", 1.0f, 0, {});
  // The word after the font count in the payload is the entry's offset.
  const uint32_t entry = GameFile_U32(counted.bytes.data() + chunk.offset + 4);
  // 0x40000000 offsets of 4 bytes make 2^32, which is 0 in 32 bits, so a size computed by a 32-bit
  // multiplication would seem to fit.
  GameFile_PutU32(counted.bytes.data() + entry + 56, 0x40000000u);
  EXPECT_FALSE(Font_CheckChunk(counted.View(), chunk, &why));
}

TEST_F(FontTable, DeletedOrReplacedFileFontCanBeRestored) {
  FontImage image;
  const uint32_t a = image.Glyph({'a', 4, 10, 5, {}});
  CFontVL* original = Load(image, image.Font("fnt", 1.0f, 0, {a}));
  ASSERT_NE(original, nullptr);
  CSprite sprite;
  sprite.name = "spr";
  sprite.frameCount = 2;
  sprite.width = 8;
  sprite.height = 9;
  CSprite* table[] = {&sprite};
  Sprite_SetTable(table, 1);

  EXPECT_TRUE(Font_ReplaceSpriteExt(0, 0, "AB", false, 0));
  EXPECT_NE(Font_Get(0), original);
  Font_RestoreFileFont(0);
  // The same pointer must come back, not an equal copy: the record has to outlive being replaced,
  // and below also being deleted.
  ASSERT_EQ(Font_Get(0), original);
  EXPECT_EQ(original->GetShift('a'), 5);

  EXPECT_TRUE(Font_Delete(0));
  EXPECT_FALSE(Font_Exists(0));
  // Deleting empties the slot but keeps it counted, so the indices of other fonts do not move and
  // the restored font returns to 0.
  EXPECT_EQ(Font_Count(), 1);
  Font_RestoreFileFont(0);
  ASSERT_EQ(Font_Get(0), original);
  EXPECT_EQ(original->GetShift('a'), 5);
  EXPECT_EQ(Font_GetName(0), std::string("fnt"));
  // New fonts are appended, never reusing a slot.
  EXPECT_EQ(Font_AddSpriteExt(0, "AB", false, 0), 1);
  EXPECT_EQ(Font_GetName(1), std::string("__newfont1"));
  // The sprite table refers to a sprite on this function's stack, so it must be cleared before the
  // function returns.
  Sprite_SetTable(nullptr, 0);
}

TEST_F(FontTable, SpriteFontAppendsASpaceAsWideAsTheWidestGlyph) {
  CSprite four;
  four.name = "four";
  four.frameCount = 4;
  four.width = 10;
  four.height = 12;
  CSprite two;
  two.name = "two";
  two.frameCount = 2;
  two.width = 10;
  two.height = 12;
  CSprite* table[] = {&four, &two};
  Sprite_SetTable(table, 2);
  struct Case {
    int32_t sprite;
    std::vector<int> characters;
  };
  // The shorter of frames and characters decides: four frames with "ABC" give three letters, two
  // frames drop the 'C'. The space is added to both and comes first, so glyphs[2] is 'B' in each
  // case.
  for (const Case& c : {Case{0, {' ', 'A', 'B', 'C'}}, Case{1, {' ', 'A', 'B'}}}) {
    const int32_t index = Font_AddSpriteExt(c.sprite, "ABC", true, 2);
    CFontVL* font = Font_Get(index);
    ASSERT_NE(font, nullptr);
    std::vector<int> got;
    for (int32_t i = 0; i < font->glyphCount; ++i) got.push_back(font->glyphs[i]->character);
    EXPECT_EQ(got, c.characters);
    // 12 is the sprite's width of 10 plus the separation of 2, for the added space as for a
    // letter.
    EXPECT_EQ(font->GetShift(' '), 12);
    EXPECT_EQ(font->GetShift('B'), 12);
    EXPECT_EQ(font->glyphs[2]->w, 1);  // 'B' draws frame 1
    EXPECT_EQ(font->lineHeight, 12);
    // Its information lists each glyph with only its frame.
    BuiltinCall info;
    info.Ref(kFontRefType, index);
    const RValue& r = info.Run(F_FontGetInfo);
    ASSERT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_OBJECT));
    RValue* glyphs = Struct_TryGetMember(r.pObj, "glyphs", nullptr);
    ASSERT_NE(glyphs, nullptr);
    RValue* b = Struct_TryGetMember(glyphs->pObj, "B", nullptr);
    ASSERT_NE(b, nullptr);
    // For a sprite font "char" holds the frame, 1 for 'B', not the character code 66.
    EXPECT_EQ(RValue_RealOf(Struct_TryGetMember(b->pObj, "char", nullptr)), 1);
    EXPECT_EQ(Struct_TryGetMember(b->pObj, "x", nullptr), nullptr);
  }
  BuiltinCall call;
  // Index 5 lies past the two sprites of the table.
  call.Int32(5).Int32(65).Bool(false).Int32(0);
  call.Run(F_FontAddSprite);
  EXPECT_NE(release.Take().find("Trying to create font from non-existing sprite."), std::string::npos);
  Sprite_SetTable(nullptr, 0);
}

// One character per frame from the first: a first character at the top of the int32 range (also
// reached by -2147483649) counts on as script integers wrap, and a skeleton sprite's frame count,
// the int32 maximum, gives no more characters than Unicode has code points.
TEST_F(FontTable, SpriteFontCharactersStayWithinTheIntRangeAndUnicode) {
  CSprite two;
  two.name = "two";
  two.frameCount = 2;
  two.width = two.height = 4;
  CSprite skeleton;
  skeleton.name = "skeleton";
  skeleton.frameCount = kSpriteSkeletonFrameCount;
  skeleton.width = skeleton.height = 4;
  CSprite* table[] = {&two, &skeleton};
  Sprite_SetTable(table, 2);
  // Made before the loop so that the replace cases have an existing font to act on; they all reuse
  // this index.
  const int32_t replaced = Font_AddSpriteExt(0, "A", false, 0);
  struct Case {
    bool replace;
    int32_t sprite;
    double first;
    int32_t glyphs;  // one per frame's character, and a space when none is among them
  };
  // Two frames from 2147483647 give that value and then -2147483648; neither is a space, so one is
  // added and the count is 3. -2147483649 wraps to 2147483647 and gives the same. The skeleton
  // starts at 32, the space itself, so nothing is added to its 0x110000 characters.
  for (const Case& c : {Case{false, 0, 2147483647.0, 3}, Case{false, 0, -2147483649.0, 3},
                        Case{true, 0, 2147483647.0, 3}, Case{false, 1, 32, 0x110000},
                        Case{true, 1, 32, 0x110000}}) {
    BuiltinCall call;
    int32_t index = replaced;
    if (c.replace) {
      call.Ref(kFontRefType, replaced).Int32(c.sprite).Real(c.first).Bool(false).Int32(0);
      EXPECT_EQ(RValue_RealOf(&call.Run(F_FontReplaceSprite)), 1) << c.first;
    } else {
      call.Int32(c.sprite).Real(c.first).Bool(false).Int32(0);
      index = RefValue_IndexOf(call.Run(F_FontAddSprite).v64);
    }
    const CFontVL* font = Font_Get(index);
    ASSERT_NE(font, nullptr) << c.sprite << " " << c.first;
    EXPECT_EQ(font->glyphCount, c.glyphs) << c.sprite << " " << c.first;
  }
  // A text longer than Unicode gives no more either: its first 0x110000 characters and the space.
  const std::string text(0x110000 + 5, 'A');
  const CFontVL* fromText = Font_Get(Font_AddSpriteExt(1, text.c_str(), false, 0));
  ASSERT_NE(fromText, nullptr);
  EXPECT_EQ(fromText->glyphCount, 0x110000 + 1);
  Sprite_SetTable(nullptr, 0);
}

TEST_F(FontTable, QueriesOfADeletedFontGiveTheirDefaults) {
  CSprite sprite;
  sprite.name = "s";
  sprite.frameCount = 1;
  sprite.width = sprite.height = 4;
  CSprite* table[] = {&sprite};
  Sprite_SetTable(table, 1);
  const int32_t index = Font_AddSpriteExt(0, "A", false, 0);
  GR_Text_SetFont(index);
  // Puts the font in use before it is deleted; without this step the check after the deletion
  // would not show that a record already in use is let go.
  ASSERT_EQ(GR_Text_UseCurrentFont(), Font_Get(index));
  ASSERT_TRUE(Font_Delete(index));
  EXPECT_EQ(GR_Text_FontInUse(), GR_Text_BuiltinFont());  // the deleted record is not used
  // Selecting the index of a deleted font leaves no font selected, -1, rather than the stale
  // index.
  GR_Text_SetFont(index);
  EXPECT_EQ(GR_Text_GetFont(), -1);
  struct Case {
    BuiltinFunction f;
    double value;
  };
  for (const Case& c : {Case{F_FontGetFirst, -1}, Case{F_FontGetLast, -1}, Case{F_FontGetSize, 0},
                        Case{F_FontExists, 0}}) {
    BuiltinCall call;
    call.Ref(kFontRefType, index);
    EXPECT_EQ(RValue_RealOf(&call.Run(c.f)), c.value);
  }
  BuiltinCall name;
  name.Ref(kFontRefType, index);
  EXPECT_STREQ(RValue_StringOrEmpty(&name.Run(F_FontGetName)), "<undefined>");
  BuiltinCall remove;
  remove.Ref(kFontRefType, index);
  // A second deletion answers 0 and reports the missing font instead of touching the emptied slot.
  EXPECT_EQ(RValue_RealOf(&remove.Run(F_FontDelete)), 0);
  EXPECT_NE(release.Take().find("Trying to delete non-existing font."), std::string::npos);
  Sprite_SetTable(nullptr, 0);
}

}  // namespace
