// Graphics_Font: the font record of every font kind (fonts of the game file, fonts made from a
// sprite, fonts rasterised from a font file at run time, the built-in font), its glyph records,
// the glyph lookup and width measures that every text draw and measure uses, and the font table
// that scripts address by index.
//
// Owns: the font table (records and slot names), the game-file record of every FONT index (so a
// font deleted or replaced by a script can be put back by Font_RestoreFileFont), every glyph table.
// Does not: lay text out or draw it (Graphics_Text*), rasterise (Graphics_FontFreeType).
// Invariants: a font's glyph table is sorted by character and holds glyphCount non-null entries;
// a game-file record is destroyed only by Font_Init and Font_Shutdown, never while a slot or the
// game-file array may still name it.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct GameFileView;
struct GameFileChunk;
struct RValue;
class QnObjectBase;
struct CFontVL;
struct FT_FaceRec_;

// One glyph: 18 bytes and kerningCount pairs of int16 {other, amount}, sorted by other. Glyphs of
// the game file, of sprites and of the built-in font are followed by their pairs; a run-time font
// keeps them apart, one list per glyph of the face that all its characters share. Read them with
// CFontVL::KerningPairs, which knows where they are.
struct CFontGlyph {
  uint16_t character;
  int16_t x, y;  // -1, -1: a run-time glyph not in the glyph cache
  int16_t w, h;
  int16_t shift;
  int16_t offset;
  int16_t yoffset;
  int16_t kerningCount;

  // Only for glyphs whose pairs follow the record (every font but the run-time ones).
  const int16_t* InlinePairs() const { return reinterpret_cast<const int16_t*>(this + 1); }
  int16_t* InlinePairs() { return reinterpret_cast<int16_t*>(this + 1); }
};
static_assert(sizeof(CFontGlyph) == 18, "glyph records share the game file's layout");

constexpr uint32_t kFontGlyphBytes = 18;

// Truncation toward zero that saturates at the int32 range and gives 0 for a NaN.
int32_t Font_Trunc(double v);
constexpr int32_t kFontMissingGlyph = 0x25AF;
constexpr int32_t kFontRefType = 0x1000006;

struct FontEffects {
  bool enabled = false;
  float thickness = 0.0f;
  uint32_t coreColour = 0xFFFFFFFFu;
  float coreAlpha = 1.0f;
  bool glowEnable = false;
  float glowStart = 0.0f;
  float glowEnd = 32.0f;
  uint32_t glowColour = 0xFFFFFFFFu;
  float glowAlpha = 1.0f;
  bool outlineEnable = false;
  float outlineDistance = 1.0f;
  uint32_t outlineColour = 0xFFFFFFFFu;
  float outlineAlpha = 1.0f;
  bool dropShadowEnable = false;
  float dropShadowSoftness = 0.0f;
  float dropShadowOffsetX = 0.0f;
  float dropShadowOffsetY = 0.0f;
  uint32_t dropShadowColour = 0xFF000000u;
  float dropShadowAlpha = 1.0f;
};

struct FontCacheCell {
  FontCacheCell* next = nullptr;
  FontCacheCell* previous = nullptr;
  CFontGlyph* glyph = nullptr;
  uint32_t x = 0, y = 0;
  int32_t stamp = 0;
  // Characters on the same glyph of the face show the pixels of `glyph` from this cell too; they
  // lose the cell with it.
  std::vector<CFontGlyph*> sharers;
  uint32_t glyphIndex = 0;
};

struct GR_Texture;

// The glyph cache of a run-time font: one texture of fixed-size cells reused in allocation order.
struct CFontGlyphCache {
  FontCacheCell* head = nullptr;  // allocated last
  FontCacheCell* tail = nullptr;  // reused next
  GR_Texture* textureRecord = nullptr;
  FT_FaceRec_* face = nullptr;
  int32_t textureId = 0;
  int32_t cellCount = 0;
  int32_t cellWidth = 0, cellHeight = 0;
  int32_t textureWidth = 0, textureHeight = 0;
  int32_t padX = 2, padY = 2;
  bool sdf = false;
  int32_t spread = 0;
  CFontVL* owner = nullptr;
  // The cell that holds the pixels of each glyph of the face now cached: a glyph is rasterised
  // once however many characters map to it.
  std::unordered_map<uint32_t, FontCacheCell*> cellOfGlyphIndex;

  FontCacheCell* CacheGlyph(CFontGlyph* glyph, int32_t frame, bool antialiased);
  void Rebuild();
  void FreeCells();
};

struct BuiltinFontDescription;

struct CFontVL {
  char* fontName = nullptr;
  uint8_t* pageEntry = nullptr;  // a TexturePageEntry (22 bytes)
  CFontGlyph** glyphs = nullptr;
  uint8_t* fontFile = nullptr;
  CFontGlyphCache cache;
  FontCacheCell** cacheCells = nullptr;
  uint32_t fontFileSize = 0;
  float size = 12.0f;
  int32_t ascenderOffset = 0;
  int32_t ascender = 0;
  int32_t sdfSpread = 8;
  FontEffects effects;
  int32_t charset = 0;
  int32_t antialias = 0;
  int32_t first = 32, last = 128;
  int32_t spriteIndex = -1;
  int32_t pageWidth = 0, pageHeight = 0;
  int32_t lineHeight = 0;
  int32_t texture = -1;
  int32_t glyphCount = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  bool bold = false, italic = false;
  bool valid = true;
  bool sdf = false;
  // Storage of the glyph table, one block: records with their pairs for chunk, sprite and
  // built-in fonts; records alone, 18 bytes apart, for run-time fonts.
  uint8_t* glyphBlock = nullptr;
  // Run-time fonts: the kerning lists of the face's glyphs back to back, and where the list of
  // each record of glyphBlock (in block order) starts. Characters on one glyph index share a list,
  // so the pairs take what the font's kerning table holds, not that times the characters.
  std::vector<int16_t> runtimePairs;
  std::vector<uint32_t> runtimePairsAt;
  bool ownsPageEntry = false;

  CFontVL();
  // A sprite font: characters are UTF-8, one sprite frame each.
  CFontVL(int32_t sprite, const char* characters, bool proportional, int32_t separation);
  // A run-time font from a font file.
  CFontVL(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
  // The built-in font.
  explicit CFontVL(const BuiltinFontDescription& description);
  virtual ~CFontVL();
  CFontVL(const CFontVL&) = delete;
  CFontVL& operator=(const CFontVL&) = delete;

  void Clear();
  // Fills the record from a FONT entry the chunk checker vouched for.
  bool LoadFromChunk(const uint8_t* entry, const uint8_t* image, uint32_t version);
  bool LoadFreeType();

  CFontGlyph* GetGlyph(int32_t c, bool cache);
  // The {other, amount} pairs of a glyph of this font, kerningCount of them, sorted by other.
  const int16_t* KerningPairs(const CFontGlyph* g) const;
  // The amount to add to g's shift after the previous character (-1 for none); 0 when no pair
  // matches.
  int32_t Kerning(const CFontGlyph* g, int32_t previous) const;
  int32_t GetShift(int32_t c);
  int32_t GetKernedShift(int32_t previous, int32_t c);
  int32_t GetTextWidth(const uint32_t* text, float spacing);
  float GetStringWidth(const uint32_t* text, int32_t count, float spacing);
  int32_t GetLineHeight() const;

  bool IsFreeType() const { return cacheCells != nullptr; }
  // The page entry's address, or the texture id when there is none.
  int64_t GetTexture() const;
  // The texture id the glyphs are drawn from: the page entry's texture, else `texture`.
  int32_t DrawTextureId() const;
  void ReleaseTexture();

  void SetSDF(bool on);
  void SetSDFSpread(int32_t spread);
  void GetEffectsStruct(RValue* out) const;
  void SetEffectsFromStruct(QnObjectBase* object);

  // Glyph drawing of one line (zero-terminated code points).
  void Draw(float x, float y, const uint32_t* text, uint32_t colour, float alpha);
  void DrawColour(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                  float alpha);
  void DrawTransformed(float x, float y, const uint32_t* text, float sx, float sy, float angle, uint32_t colour,
                       float alpha);
  void DrawTransformedColour(float x, float y, const uint32_t* text, float sx, float sy, float angle, uint32_t c1,
                             uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
  void DrawSpaced(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float letterSpacing,
                  float wordSpacing, bool baseline);

 private:
  int32_t FindGlyphIndex(int32_t c) const;
  void SortGlyphs();
  void BuildSpriteGlyphs(int32_t sprite, const char* characters, bool proportional, int32_t separation);
  friend struct FontTableAccess;
};

// ---- the font table -------------------------------------------------------------------------
// The FONT chunk: every entry offset, name, page entry and glyph (with its kerning pairs) lies in
// the image; counts fit what is left.
bool Font_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
bool Font_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* image);
void Font_RegisterChunkReaders();

CFontVL* Font_Get(int32_t index);
bool Font_Exists(int32_t index);
int32_t Font_Count();
int32_t Font_CountLoaded();
const char* Font_GetName(int32_t index);
int32_t Font_Find(const char* name);
void Font_GetIndices(std::vector<int32_t>* out);
bool Font_Delete(int32_t index);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                           int32_t separation);
int32_t Font_FileFontCount();
void Font_RestoreFileFont(int32_t index);
// Appends a constructed record (run-time fonts); answers its index, or -1 (record destroyed) when
// it is not valid or an allocation of this thread was refused since the count refusalsBefore
// (MemoryManager_ThreadFailureCount, read before the record was made): such a record is not whole.
int32_t Font_Append(CFontVL* font, uint64_t refusalsBefore);
// Empties the table, destroying every record (game-file ones included).
void Font_ClearTable();
void Font_Shutdown();

// ---- run-time fonts, glyph cache, SDF and effects (Graphics_FontFreeType) ---------------------
void Font_Init();
int32_t Font_Add(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
bool Font_SystemFontExists(const char* name);
uint8_t* Font_ReadSystemFont(const char* name, uint32_t* size);
// The folder searched (with its sub-folders) for system fonts; tests point it elsewhere.
void Font_SetSystemFontFolder(const char* folder);
void Font_SetAntialias(bool on);
bool Font_GetAntialias();
int32_t Font_CurrentSpread();
void Font_InitSDFShaders();
bool Font_HasShadowPass(CFontVL* font, const FontEffects* effects);
void Font_BeginSDFPass(CFontVL* font, bool shadowPass, const FontEffects* effects);
void Font_EndSDFPass();
// Frees the FreeType library (end of run; tests).
void Font_ShutdownFreeType();
void Font_CloseFace(FT_FaceRec_* face);
// Sets FreeType's SDF spread; false (current spread unchanged) when FreeType refuses.
bool Font_SetSpreadProperty(int32_t spread);

