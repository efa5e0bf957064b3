// Fonts added at run time from font files: where font_add looks (save area, game files, the system
// font folder by bare name only), what it reports, the SDF spread range, the effect settings, and
// the glyph cache reusing its cells in allocation order.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Function/Function_Font.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Platform/MemoryManager.h"
#include "builtins/BuiltinTestKit.h"
#include "files/FilesTestKit.h"
#include "gpu/GpuTestSupport.h"
#include "text/TextTestKit.h"
#include "tools/fontfile/FontFileWriter.h"

namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The files fixture's save area and game folder, held by a text fixture.
struct FontFilesArea : files_test::FilesTest {
  void Open() { SetUp(); }
  void Close() { TearDown(); }
  std::string Save() const { return save(); }
  void TestBody() override {}
};

// The highest character below U+10000 that the font file maps, as FreeType reports it.
int32_t HighestBmpCharacter(const char* path) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int32_t highest = -1;
  if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, path, 0, &face) == 0 &&
      FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
    FT_UInt index = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index)) {
      if (c < 0x10000) highest = std::max(highest, static_cast<int32_t>(c));
    }
  }
  if (face != nullptr) FT_Done_Face(face);
  if (library != nullptr) FT_Done_FreeType(library);
  return highest;
}

std::string FontTest_ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A face of a font file opened as font_add opens it (12 points, 96 dpi, the Unicode map): the
// answers a font's glyph table must give, asked of FreeType directly.
class FreeTypeFace {
 public:
  explicit FreeTypeFace(std::string bytes) : bytes_(std::move(bytes)) {
    ok_ = FT_Init_FreeType(&library_) == 0 &&
          FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(bytes_.data()), static_cast<FT_Long>(bytes_.size()),
                             0, &face_) == 0 &&
          FT_Set_Char_Size(face_, 0, 12 * 64, 96, 96) == 0 && FT_Select_Charmap(face_, FT_ENCODING_UNICODE) == 0;
  }
  ~FreeTypeFace() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;
  bool ok() const { return ok_; }

  // w, h, shift and offset of the character's glyph, in whole pixels rounded up.
  std::vector<int32_t> Metrics(uint32_t c) {
    if (FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_DEFAULT) != 0) return {};
    const FT_Glyph_Metrics& m = face_->glyph->metrics;
    auto ceil = [](FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); };
    return {ceil(m.width), ceil(face_->size->metrics.ascender + m.height - m.horiBearingY), ceil(m.horiAdvance),
            ceil(m.horiBearingX)};
  }
  // A kerning value of the file in font units, as whole pixels at this size.
  int32_t Pixels(FT_Pos units) const {
    return static_cast<int32_t>((FT_MulFix(units, face_->size->metrics.x_scale) + 32) >> 6);
  }
  // The kern table's amount for the pair of characters, in font units.
  FT_Pos KerningUnits(uint32_t left, uint32_t right) {
    FT_Vector v{0, 0};
    FT_Get_Kerning(face_, FT_Get_Char_Index(face_, left), FT_Get_Char_Index(face_, right), FT_KERNING_UNSCALED, &v);
    return v.x;
  }

 private:
  std::string bytes_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

std::vector<int32_t> FontTest_Metrics(const CFontGlyph* g) { return {g->w, g->h, g->shift, g->offset}; }

// Glyph 1 of 400 points on the characters 0x20-0x7FF and glyph 2 on 0x800-0xFFF, each group one
// map entry; kerning pairs between the two glyphs, one of them twice.
FontFileDescription FontTest_SharedGlyphs() {
  FontFileDescription d;
  d.glyphPoints = {400, 12};
  d.advances = {700, 450};
  d.groups = {{0x20, 0x7FF, 1}, {0x800, 0xFFF, 2}};
  d.kerning = {{1, 1, -300}, {2, 1, 200}, {1, 2, 150}, {1, 1, -300}};
  return d;
}

class RuntimeFont : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    area.Open();
  }
  void TearDown() override {
    area.Close();
    TextTest::TearDown();
  }
  // font_add; answers the index the reference carries.
  int32_t Add(const char* name, double size = 12, int32_t first = 32, int32_t last = 127) {
    BuiltinCall call;
    call.Text(name).Real(size).Bool(false).Bool(false).Int32(first).Int32(last);
    const RValue& r = call.Run(F_FontAdd);
    EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_REF));
    return RefValue_IndexOf(r.v64);
  }
  double Query(BuiltinFunction f, int32_t font) {
    BuiltinCall call;
    call.Ref(kFontRefType, font);
    return RValue_RealOf(&call.Run(f));
  }
  FontFilesArea area;
};

TEST_F(RuntimeFont, MissingFileGivesAReferenceToMinusOne) {
  EXPECT_EQ(Add("nofont.ttf"), -1);
  EXPECT_NE(debug.Take().find("FreeType :: unable to find font file nofont.ttf\n"), std::string::npos);
  EXPECT_EQ(Font_Count(), 0);
}

TEST_F(RuntimeFont, BareNameFindsTheSystemFontAndReportsItsHighestCharacter) {
  const int32_t font = Add("DejaVuSans", 12, -5, 300);
  ASSERT_GE(font, 0) << debug.text;
  EXPECT_EQ(Query(F_FontGetLast, font), HighestBmpCharacter(kDejaVuSans));
  EXPECT_EQ(Query(F_FontGetFirst, font), 0);
  EXPECT_EQ(Query(F_FontGetSize, font), 12);
  CFontVL* f = Font_Get(font);
  ASSERT_TRUE(f->IsFreeType());
  EXPECT_GT(f->lineHeight, 0);
  EXPECT_GT(f->GetShift('W'), f->GetShift('i'));
  EXPECT_EQ(f->GetGlyph('A', false)->x, -1);  // metrics only until drawn
}

TEST_F(RuntimeFont, OnlyBareNamesReachTheSystemFolder) {
  Font_SetSystemFontFolder("/usr/share/fonts/truetype");
  for (const char* name : {"dejavu/DejaVuSans.ttf", "../truetype/dejavu/DejaVuSans.ttf", "dejavu\\DejaVuSans",
                           "..", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    EXPECT_EQ(Add(name), -1) << name;
  }
  EXPECT_GE(Add("DejaVuSans.ttf"), 0);  // found in a sub-folder
}

// Each allocation of a font_add that searches the system folder refused in turn, through the door
// a script's call takes, with reports thrown as in a running game: the call ends with the
// allocator's report as the script error (never a stop of the process, which a refusal inside the
// folder search once was), lists no font, and the same call afterwards adds one.
TEST_F(RuntimeFont, EachRefusedAllocationEndsOnlyItsCallWithTheScriptError) {
  // A system folder holding a small font one folder down: the search walks the folder, and each
  // round stays short.
  const std::string folder = area.Save() + "system";
  std::filesystem::create_directories(folder + "/sub");
  std::ofstream(folder + "/sub/small.ttf", std::ios::binary) << FontFile_Write(FontTest_SharedGlyphs());
  Font_SetSystemFontFolder(folder.c_str());
  ReportsThrownAsInAGame reports;
  auto add = [](int64_t refuseAfter) {
    BuiltinCall call;
    call.Text("small.ttf").Real(12).Bool(false).Bool(false).Int32(32).Int32(128);
    MemoryManager_RefuseOnThisThreadAfter(refuseAfter);
    Function_CallBody(F_FontAdd, call.result, nullptr, nullptr, call.Count(), call.Args());
    MemoryManager_RefuseOnThisThreadAfter(-1);
    return RValue_Kind(&call.result) == VALUE_REF ? RefValue_IndexOf(call.result.v64) : -2;
  };
  int64_t refused = 0;
  for (;; ++refused) {
    SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
    Error_ClearLast();
    const int32_t fonts = Font_CountLoaded();
    bool thrown = false;
    int32_t made = -2;
    try {
      made = add(refused);
    } catch (const QnVLSException&) {
      thrown = true;
    }
    if (!thrown) {
      ASSERT_GE(made, 0) << "a call with no refusal left adds the font";
      EXPECT_EQ(Error_LastMessage(), "");
      break;
    }
    EXPECT_EQ(Error_LastMessage().rfind("Memory allocation failed: Attempting to allocate ", 0), 0u)
        << Error_LastMessage();
    EXPECT_NE(release.Take().find("Total memory used = "), std::string::npos);
    EXPECT_EQ(Font_CountLoaded(), fonts) << "a refused call listed a font";
    const int32_t after = add(-1);
    EXPECT_GE(after, 0) << "the call after the refusal failed";
    Font_Delete(after);
  }
  EXPECT_GT(refused, 0);
}

TEST_F(RuntimeFont, SaveAreaIsSearchedBeforeTheSystemFolder) {
  std::filesystem::create_directories(area.Save());
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", area.Save() + "DejaVuSans.ttf");
  const int32_t font = Add("DejaVuSans.ttf");
  ASSERT_GE(font, 0) << debug.text;
  CFontVL* f = Font_Get(font);
  EXPECT_EQ(f->GetShift('W'), f->GetShift('i'));  // the monospaced copy, not the system's face
}

// The offset of a table of a font file (big-endian table directory), 0 when absent.
uint32_t FontTest_TableOffset(const std::string& bytes, const char* tag) {
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1])); };
  const uint32_t tables = u16(4);
  for (uint32_t i = 0; i < tables; ++i) {
    const size_t record = 12 + 16 * static_cast<size_t>(i);
    if (bytes.compare(record, 4, tag) == 0) return u16(record + 8) << 16 | u16(record + 10);
  }
  return 0;
}

TEST_F(RuntimeFont, KerningComesFromTheKernTableAndStaysInsideIt) {
  // A character below 'A' that kerns when the range starts at the space.
  CFontVL* whole = Font_Get(Add("DejaVuSans", 12, 32, 127));
  ASSERT_NE(whole, nullptr);
  int32_t low = -1;
  for (int32_t c = 33; c < 'A' && low < 0; ++c) {
    if (whole->GetGlyph(c, false)->kerningCount > 0) low = c;
  }
  ASSERT_GE(low, 0);
  const int32_t font = Add("DejaVuSans", 12, 'A', 'Z');
  ASSERT_GE(font, 0);
  CFontVL* f = Font_Get(font);
  EXPECT_NE(f->GetKernedShift('A', 'V'), f->GetShift('V'));  // a pair of the range
  EXPECT_EQ(f->GetGlyph(low, false)->kerningCount, 0);       // below the range: no pairs

  // A copy whose kern subtable claims far more length and pairs than the table holds.
  std::ifstream in(kDejaVuSans, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint32_t kern = FontTest_TableOffset(bytes, "kern");
  ASSERT_NE(kern, 0u);
  for (size_t at : {kern + 6, kern + 10}) bytes[at] = bytes[at + 1] = static_cast<char>(0xFF);
  std::filesystem::create_directories(area.Save());
  std::ofstream(area.Save() + "cut.ttf", std::ios::binary) << bytes;
  const int32_t cut = Add("cut.ttf", 12, 'A', 'Z');
  ASSERT_GE(cut, 0) << debug.text;
  EXPECT_EQ(Font_Get(cut)->GetShift('V'), f->GetShift('V'));
}

TEST_F(RuntimeFont, EveryGlyphAnswersItsFaceGlyphsMetricsAndKerning) {
  const int32_t font = Add("DejaVuSans", 12, 32, 127);
  ASSERT_GE(font, 0) << debug.text;
  CFontVL* f = Font_Get(font);
  FreeTypeFace face(FontTest_ReadFile(kDejaVuSans));
  ASSERT_TRUE(face.ok());
  ASSERT_GT(f->glyphCount, 1000);
  int32_t wrong = 0;
  for (int32_t i = 0; i < f->glyphCount && wrong < 5; ++i) {
    const CFontGlyph* g = f->glyphs[i];
    if (i > 0 && g->character == 32) continue;  // the table's own space comes first
    const std::vector<int32_t> expected = i == 0 ? std::vector<int32_t>{0, 0, face.Metrics(32)[2], 0} : face.Metrics(g->character);
    EXPECT_EQ(FontTest_Metrics(g), expected) << "character " << g->character;
    EXPECT_EQ(g->x, i == 0 ? 0 : -1);  // metrics only until drawn
    wrong += FontTest_Metrics(g) != expected;
  }
  // Every pair of the printable range kerns by the kern table's amount, and no other.
  int32_t kerned = 0;
  for (uint32_t previous = 32; previous < 127 && wrong < 5; ++previous) {
    for (uint32_t c = 32; c < 127; ++c) {
      const int32_t amount = f->GetKernedShift(static_cast<int32_t>(previous), static_cast<int32_t>(c)) - f->GetShift(static_cast<int32_t>(c));
      const int32_t expected = face.Pixels(face.KerningUnits(previous, c));
      EXPECT_EQ(amount, expected) << previous << " then " << c;
      wrong += amount != expected;
      kerned += amount != 0;
    }
  }
  EXPECT_GT(kerned, 100);
}

TEST_F(RuntimeFont, CharactersOnOneFaceGlyphAnswerAlike) {
  const std::string bytes = FontFile_Write(FontTest_SharedGlyphs());
  std::filesystem::create_directories(area.Save());
  std::ofstream(area.Save() + "shared.ttf", std::ios::binary) << bytes;
  const int32_t font = Add("shared.ttf", 12, '@', 0xFFFF);
  ASSERT_GE(font, 0) << debug.text;
  CFontVL* f = Font_Get(font);
  ASSERT_EQ(f->glyphCount, 1 + 0xFFF - 0x20 + 1);
  EXPECT_EQ(Query(F_FontGetLast, font), 0xFFF);
  FreeTypeFace face(bytes);
  ASSERT_TRUE(face.ok());
  // The in-range character that stands for each glyph as the previous one: the first mapped.
  const int32_t a = '@', b = 0x800;
  const int32_t minus300 = face.Pixels(-300), plus200 = face.Pixels(200), plus150 = face.Pixels(150);
  ASSERT_NE(minus300, 0);
  ASSERT_NE(plus200, 0);
  struct Group {
    int32_t from, to;
    int32_t afterA, afterB;  // kerning after the two standing characters
  };
  for (const Group& group : {Group{0x20, 0x7FF, minus300, plus200}, Group{0x800, 0xFFF, plus150, 0}}) {
    const std::vector<int32_t> metrics = face.Metrics(static_cast<uint32_t>(group.from));
    ASSERT_EQ(metrics.size(), 4u);
    for (int32_t c = group.from; c <= group.to; ++c) {
      const CFontGlyph* g = f->GetGlyph(c, false);
      ASSERT_NE(g, nullptr) << c;
      ASSERT_EQ(g->character, c);
      if (c != 32) {
        ASSERT_EQ(FontTest_Metrics(g), metrics) << c;
      }
      const bool inRange = c >= '@';
      ASSERT_EQ(f->GetKernedShift(a, c) - g->shift, inRange ? group.afterA : 0) << c;
      ASSERT_EQ(f->GetKernedShift(b, c) - g->shift, inRange ? group.afterB : 0) << c;
      ASSERT_EQ(f->GetKernedShift('A', c), g->shift) << c;  // on glyph 1, but not the one that stands for it
    }
  }
  // font_get_info lists the same pairs for two characters of one glyph.
  BuiltinCall info;
  info.Ref(kFontRefType, font);
  const RValue& r = info.Run(F_FontGetInfo);
  ASSERT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_OBJECT));
  RValue* glyphs = Struct_TryGetMember(r.pObj, "glyphs", nullptr);
  ASSERT_NE(glyphs, nullptr);
  auto pairsOf = [&](const char* name) {
    std::vector<double> out;
    RValue* kerning = Struct_TryGetMember(Struct_TryGetMember(glyphs->pObj, name, nullptr)->pObj, "kerning", nullptr);
    for (int32_t i = 0; kerning != nullptr && i < kerning->pRefArray->length; ++i) {
      out.push_back(RValue_RealOf(RValue_ArrayElement(kerning, i)));
    }
    return out;
  };
  const std::vector<double> expected = {a, static_cast<double>(minus300), a, static_cast<double>(minus300), b,
                                        static_cast<double>(plus200)};
  EXPECT_EQ(pairsOf("Z"), expected);
  EXPECT_EQ(pairsOf("~"), expected);
  EXPECT_TRUE(pairsOf("?").empty());  // below the range
}

TEST_F(RuntimeFont, SdfSpreadOutsideTwoToThirtyTwoIsRefused) {
  const int32_t font = Add("DejaVuSans");
  ASSERT_GE(font, 0);
  struct Case {
    int32_t spread;
    int32_t expected;
    bool refused;
  };
  for (const Case& c : {Case{1, 8, true}, Case{33, 8, true}, Case{-4, 8, true}, Case{2, 2, false}, Case{32, 32, false}}) {
    BuiltinCall call;
    call.Ref(kFontRefType, font).Int32(c.spread);
    call.Run(F_FontSDFSpread);
    const std::string said = debug.Take();
    EXPECT_EQ(said.find("font_sdf_spread() - specified spread value " + std::to_string(c.spread) +
                        " out of range (must be between 2 and 32)\n") != std::string::npos,
              c.refused)
        << c.spread << ": " << said;
    EXPECT_EQ(Query(F_FontGetSDFSpread, font), c.expected) << c.spread;
  }
}

TEST_F(RuntimeFont, SdfSwitchesRefuseFontsNotAddedFromFiles) {
  CSprite sprite;
  sprite.name = "s";
  sprite.frameCount = 1;
  sprite.width = sprite.height = 4;
  CSprite* table[] = {&sprite};
  Sprite_SetTable(table, 1);
  const int32_t font = Font_AddSpriteExt(0, "A", false, 0);
  BuiltinCall enable;
  enable.Ref(kFontRefType, font).Bool(true);
  enable.Run(F_FontEnableSDF);
  EXPECT_NE(release.Take().find("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled "
                                "for freetype fonts added using font_add()"),
            std::string::npos);
  EXPECT_FALSE(Font_Get(font)->sdf);
  Sprite_SetTable(nullptr, 0);
}

TEST_F(RuntimeFont, EffectsStructReadsBothSpellingsAndClamps) {
  CFontVL* font = GR_Text_BuiltinFont();
  QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(s);
  s->AddRealByName("glowColor", 0x123456, 0);
  s->AddRealByName("coreColour", 0x0000FF, 0);
  s->AddRealByName("coreColor", 0x00FF00, 0);
  s->AddRealByName("thickness", 100, 0);
  s->AddRealByName("glowAlpha", -1, 0);
  s->AddBoolByName("outlineEnable", 1, 0);
  font->SetEffectsFromStruct(s);
  EXPECT_EQ(font->effects.glowColour, 0x123456u);
  EXPECT_EQ(font->effects.coreColour, 0x0000FFu);
  EXPECT_FLOAT_EQ(font->effects.thickness, 32.0f);
  EXPECT_FLOAT_EQ(font->effects.glowAlpha, 0.0f);
  EXPECT_TRUE(font->effects.outlineEnable);
  EXPECT_FLOAT_EQ(font->effects.glowEnd, 32.0f);  // absent members stay
  RValue out;
  RValue_InitUndefined(&out);
  font->GetEffectsStruct(&out);
  ASSERT_EQ(RValue_Kind(&out), static_cast<uint32_t>(VALUE_OBJECT));
  EXPECT_EQ(RValue_RealOf(Struct_TryGetMember(out.pObj, "outlineColour", nullptr)), 4294967295.0);
  EXPECT_EQ(Struct_TryGetMember(out.pObj, "glowColor", nullptr), nullptr);
  RValue_Free(&out);
}

// The glyph cache on the recording device: cells are reused in the order they were made, and a
// taller glyph grows them.
class GlyphCache : public GpuNullFixture {
 protected:
  void SetUp() override {
    GpuNullFixture::SetUp();
    TextTest_ResetAll();
    Variable_BuiltIn_Init();
  }
  void TearDown() override {
    TextTest_ResetAll();
    Variable_BuiltIn_Free();
    Variable_BuiltIn_ResetRunState();
    GpuNullFixture::TearDown();
  }
  void SetPageSize(double side) {
    RValue v;
    RValue_InitReal(&v, side);
    ASSERT_TRUE(Variable_SetBuiltIn(nullptr, Variable_BuiltIn_Find("font_texture_page_size"), kWholeValueIndex, &v));
  }
};

TEST_F(GlyphCache, CellsAreReusedInAllocationOrderAndGrowForTallerGlyphs) {
  SetPageSize(64);
  CFontVL* font = Font_Get(Font_Add("DejaVuSans", 12, false, false, 32, 127));
  ASSERT_NE(font, nullptr) << debug.text;
  EXPECT_EQ(font->cache.textureWidth, 64);
  CFontGlyph* a = font->GetGlyph('a', true);
  ASSERT_NE(a->x, -1);
  const int32_t shortCells = font->cache.cellHeight;
  font->GetGlyph('g', true);  // reaches below 'a': the cells grow and forget every glyph
  EXPECT_GT(font->cache.cellHeight, shortCells);
  EXPECT_EQ(a->x, -1);
  // Cells as large as any glyph drawn next, so that none grows them again.
  for (const char* p = "|([{}])gjpqyQJWM@%_"; *p != 0; ++p) font->GetGlyph(*p, true);
  const int32_t cells = font->cache.cellCount;
  const std::string letters = "ABCDEFGHIKLNOPRSTUVXYZabcdefhiklmnorstuvwxz0123456789";
  ASSERT_GT(cells, 1);
  ASSERT_LT(cells, static_cast<int32_t>(letters.size()));
  CFontGlyph* first = font->GetGlyph(letters[0], true);
  for (int32_t i = 1; i < cells; ++i) font->GetGlyph(letters[static_cast<size_t>(i)], true);
  EXPECT_NE(first->x, -1);
  font->GetGlyph(letters[static_cast<size_t>(cells)], true);  // one more than the cells: the oldest cell is taken
  EXPECT_EQ(first->x, -1);
  EXPECT_NE(font->GetGlyph(letters[0], true)->x, -1);  // rasterised again when drawn next
}

TEST_F(GlyphCache, CharactersOnOneFaceGlyphShareOneCellAndLoseItTogether) {
  // Glyph 1 on the letters, then forty glyphs of one character each: more than the cells.
  FontFileDescription d;
  d.glyphPoints.assign(41, 200);
  d.groups = {{'A', 'Z', 1}};
  for (uint32_t k = 0; k < 40; ++k) d.groups.push_back({0x100 + k, 0x100 + k, 2 + k});
  const std::string folder = testing::TempDir() + "vorlane-fonts-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/shared.ttf", std::ios::binary) << FontFile_Write(d);
  Font_SetSystemFontFolder(folder.c_str());
  SetPageSize(64);
  CFontVL* font = Font_Get(Font_Add("shared.ttf", 12, false, false, 32, 127));
  std::filesystem::remove_all(folder);
  ASSERT_NE(font, nullptr) << debug.text;
  CFontGlyph* a = font->GetGlyph('A', true);
  CFontGlyph* b = font->GetGlyph('B', true);
  ASSERT_NE(a->x, -1);
  EXPECT_EQ(b->x, a->x);
  EXPECT_EQ(b->y, a->y);
  EXPECT_EQ(FontTest_Metrics(b), FontTest_Metrics(a));
  int32_t taken = 0;
  while (a->x != -1 && taken < 40) font->GetGlyph(0x100 + taken++, true);
  ASSERT_EQ(a->x, -1) << "no character took the letters' cell";
  EXPECT_EQ(b->x, -1);
  EXPECT_EQ(b->y, -1);
  // Drawn again: one letter rasterises the glyph, the other shows the same cell.
  font->GetGlyph('B', true);
  ASSERT_NE(b->x, -1);
  EXPECT_EQ(font->GetGlyph('A', true)->x, b->x);
  EXPECT_EQ(a->y, b->y);
}

TEST_F(GlyphCache, PageSizeIsKeptWithinWhatTheDeviceMakes) {
  SetPageSize(0);
  CFontVL* font = Font_Get(Font_Add("DejaVuSans", 12, false, false, 32, 127));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->cache.textureWidth, 1);
  font->GetGlyph('A', true);
  EXPECT_NE(debug.Take().find("ERROR: Font cache too small for font glyph"), std::string::npos);
  EXPECT_EQ(font->GetGlyph('A', false)->x, -1);
  SetPageSize(1 << 30);
  font = Font_Get(Font_Add("DejaVuSans", 12, false, false, 32, 127));
  ASSERT_NE(font, nullptr);
  EXPECT_LE(font->cache.textureWidth, GR_D3D_GetLargestTextureSize());
}

}  // namespace

namespace {

// What the SDF shader slots were asked to do: the pass started (or -1 for the end) in order.
std::vector<int32_t> g_SdfTestPasses;
FontSDFUniforms g_SdfTestLast;
void SdfTest_Apply(int32_t pass, const FontSDFUniforms& u) {
  g_SdfTestPasses.push_back(pass);
  if (pass >= 0) g_SdfTestLast = u;
}

TEST_F(GlyphCache, SdfFontWithDropShadowDrawsTheShadowPassFirst) {
  for (int32_t pass = 0; pass < kFontSDFPassCount; ++pass) Font_SetSDFShader(pass, FontSDFShader{true, 0, SdfTest_Apply});
  g_SdfTestPasses.clear();
  const int32_t index = Font_Add("DejaVuSans", 12, false, false, 32, 127);
  CFontVL* font = Font_Get(index);
  ASSERT_NE(font, nullptr);
  font->SetSDF(true);
  font->SetSDF(true);
  EXPECT_TRUE(font->sdf);
  font->effects.enabled = true;
  font->effects.dropShadowEnable = true;
  font->effects.dropShadowOffsetX = 3;
  GR_Text_SetFont(index);
  GR_Text_Draw(4, 4, "Ab", -1, -1);
  EXPECT_EQ(g_SdfTestPasses, (std::vector<int32_t>{2, -1, 1, -1}));
  EXPECT_FLOAT_EQ(g_SdfTestLast.distUV[0], static_cast<float>(font->cache.textureWidth) * 0.4f / 8.0f);
  EXPECT_FLOAT_EQ(g_SdfTestLast.coreThreshold, 0.5f);

  // A script's shader applied: one pass, without the SDF shaders.
  g_SdfTestPasses.clear();
  Font_SetUserShaderApplied(true);
  EXPECT_FALSE(Font_HasShadowPass(font, nullptr));
  GR_Text_Draw(4, 4, "Ab", -1, -1);
  EXPECT_TRUE(g_SdfTestPasses.empty());
}

TEST_F(GlyphCache, CacheGlyphAndInfoBuiltinsReportTheGlyph) {
  const int32_t index = Font_Add("DejaVuSans", 12, false, false, 32, 127);
  ASSERT_GE(index, 0);
  BuiltinCall cache;
  cache.Ref(kFontRefType, index).Int32('Q');
  const RValue& cell = cache.Run(F_FontCacheGlyph);
  ASSERT_EQ(RValue_Kind(&cell), static_cast<uint32_t>(VALUE_OBJECT));
  EXPECT_GE(RValue_RealOf(Struct_TryGetMember(cell.pObj, "x", nullptr)), 0);

  BuiltinCall info;
  info.Ref(kFontRefType, index);
  const RValue& r = info.Run(F_FontGetInfo);
  ASSERT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_OBJECT));
  EXPECT_TRUE(RValue_TruthOf(Struct_TryGetMember(r.pObj, "freetype", nullptr)));
  EXPECT_EQ(RValue_RealOf(Struct_TryGetMember(r.pObj, "sdfSpread", nullptr)), 8);
  RValue* glyphs = Struct_TryGetMember(r.pObj, "glyphs", nullptr);
  ASSERT_NE(glyphs, nullptr);
  RValue* q = Struct_TryGetMember(glyphs->pObj, "Q", nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(RValue_RealOf(Struct_TryGetMember(q->pObj, "char", nullptr)), 'Q');
  EXPECT_EQ(RValue_RealOf(Struct_TryGetMember(q->pObj, "shift", nullptr)), Font_Get(index)->GetShift('Q'));
  // Kerning pairs as other character and amount, one after the other.
  const CFontGlyph* v = Font_Get(index)->GetGlyph('V', false);
  ASSERT_GT(v->kerningCount, 0);
  RValue* kerning = Struct_TryGetMember(Struct_TryGetMember(glyphs->pObj, "V", nullptr)->pObj, "kerning", nullptr);
  ASSERT_NE(kerning, nullptr);
  ASSERT_EQ(RValue_Kind(kerning), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_EQ(kerning->pRefArray->length, 2 * v->kerningCount);
  EXPECT_EQ(RValue_RealOf(RValue_ArrayElement(kerning, 0)), Font_Get(index)->KerningPairs(v)[0]);
  EXPECT_EQ(RValue_RealOf(RValue_ArrayElement(kerning, 1)), Font_Get(index)->KerningPairs(v)[1]);

  BuiltinCall effects;
  effects.Int32(index + 7).Bool(true);
  effects.Run(F_FontEnableEffects);
  EXPECT_NE(release.Take().find("font_enable_effects() - font not found"), std::string::npos);
}

}  // namespace

