// SprtFontWriter: SPRT and FONT layouts (see the header).
#include "tools/gamefile/SprtFontWriter.h"

namespace gamefile {

namespace {
// Writes sprites and fonts as slot lists whose entries refer to texture pages through labels the
// caller supplies. WriteSPRT gives every sprite the same leading fields, then either a plain frame
// list or the body from WriteSkeletonBody, which scrambles its two texts on the way. WriteFONT
// writes a font's glyph records ahead of its entry, so the entry can list their places.
constexpr int32_t kSprtVersionedMarker = -1;
constexpr int32_t kSprtEntryVersion = 1;
constexpr int32_t kSprtKindBitmap = 0;
constexpr int32_t kSprtKindSkeleton = 2;
constexpr uint8_t kSkeletonScrambleSeed = 0x5A;
constexpr uint8_t kSkeletonScrambleMul = 29;
constexpr uint8_t kSkeletonScrambleAdd = 17;

void WriteSkeletonBody(Chunk& c, const SprtSprite& s) {
  c.I32(static_cast<int32_t>(s.frames.size()));
  for (const Label& frame : s.frames) c.Ref(frame);
  // Scrambling works in place, so it is done on copies. It keeps the length, so the sizes written
  // below fit both forms.
  std::string json = s.skeletonJson, atlas = s.skeletonAtlas;
  ScrambleSkeletonText(&json);
  ScrambleSkeletonText(&atlas);
  c.I32(s.skeletonVersion).I32(0).I32(static_cast<int32_t>(json.size())).I32(static_cast<int32_t>(atlas.size()));
  // A missing page or value reads as 0, so short atlasPages rows are accepted.
  const auto page = [&](size_t i, size_t k) {
    return i < s.atlasPages.size() && k < s.atlasPages[i].size() ? s.atlasPages[i][k] : 0;
  };
  // Up to version 1 the single page sits here with its third value first; later versions put only
  // the page count here and the table after the texts. A page {256, 128, 7} is written as 7, 256,
  // 128 in the first form and 256, 128, 7 in the second.
  if (s.skeletonVersion <= 1) c.I32(page(0, 2)).I32(page(0, 0)).I32(page(0, 1));
  else c.I32(static_cast<int32_t>(s.atlasPages.size()));
  c.Raw(json.data(), json.size()).Raw(atlas.data(), atlas.size());
  if (s.skeletonVersion >= 2) {
    for (size_t i = 0; i < s.atlasPages.size(); ++i) c.I32(page(i, 0)).I32(page(i, 1)).I32(page(i, 2));
  }
}
constexpr uint32_t kFontAntialiasShift = 24;
}  // namespace

// The key depends only on the byte's position, so a second pass restores the text. It runs 0x5A,
// 0x43, 0xA8 and so on, and restarts with each call, so the two texts must be scrambled
// separately.
void ScrambleSkeletonText(std::string* text) {
  uint8_t key = kSkeletonScrambleSeed;
  for (char& ch : *text) {
    ch = static_cast<char>(static_cast<uint8_t>(ch) ^ key);
    key = static_cast<uint8_t>(key * kSkeletonScrambleMul + kSkeletonScrambleAdd);
  }
}

Chunk& WriteSPRT(GameFileWriter& writer, const std::vector<std::optional<SprtSprite>>& sprites) {
  Chunk& c = writer.AddChunk("SPRT");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(sprites.size()));
  for (size_t i = 0; i < sprites.size(); ++i) {
    if (!sprites[i]) continue;
    const SprtSprite& s = *sprites[i];
    c.SetRef(slots[i], c.Here());
    c.String(s.name).I32(s.width).I32(s.height).I32(s.left).I32(s.right).I32(s.bottom).I32(s.top);
    c.I32(s.transparent ? 1 : 0).I32(s.smooth ? 1 : 0).I32(s.preload ? 1 : 0).I32(s.bboxMode).I32(s.collisionKind);
    c.I32(s.originX).I32(s.originY);
    // The marker stands ahead of the version and the kind, and the kind decides what follows the
    // speed.
    c.I32(kSprtVersionedMarker).I32(kSprtEntryVersion).I32(s.skeleton ? kSprtKindSkeleton : kSprtKindBitmap);
    c.F32(s.speed).I32(s.speedType);
    // A skeleton entry ends with its own body and has no mask count.
    if (s.skeleton) {
      WriteSkeletonBody(c, s);
      continue;
    }
    c.I32(static_cast<int32_t>(s.frames.size()));
    for (const Label& frame : s.frames) c.Ref(frame);
    c.I32(0);  // no collision masks: the box is the shape
  }
  return c;
}

Chunk& WriteFONT(GameFileWriter& writer, const std::vector<FontEntry>& fonts) {
  Chunk& c = writer.AddChunk("FONT");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(fonts.size()));
  for (size_t i = 0; i < fonts.size(); ++i) {
    const FontEntry& f = fonts[i];
    // The glyph records first, so the entry can point at them.
    std::vector<Label> glyphs;
    // A glyph record is ten 16-bit values, 20 bytes. Glyphs are written in the order given and are
    // not sorted.
    for (const FontGlyph& g : f.glyphs) {
      glyphs.push_back(c.Here());
      for (int16_t v : {g.character, g.x, g.y, g.w, g.h, g.shift, g.offset, int16_t{0}, int16_t{0}})
        c.U16(static_cast<uint16_t>(v));
      c.U16(0);  // keep records four-byte aligned
    }
    c.SetRef(slots[i], c.Here());
    // The first character shares its word with the antialias level plus one in the top byte, so it
    // must fit in 24 bits. First 32 with level 0 gives 0x01000020.
    const uint32_t range = static_cast<uint32_t>(f.first) | (static_cast<uint32_t>(f.antialias + 1) << kFontAntialiasShift);
    c.String(f.name).String(f.face).F32(f.size).U32(f.bold ? 1 : 0).U32(f.italic ? 1 : 0).U32(range).I32(f.last);
    c.Ref(f.page).F32(f.scaleX).F32(f.scaleY).I32(f.ascenderOffset).I32(f.ascender).I32(0).I32(f.lineHeight);
    c.I32(static_cast<int32_t>(glyphs.size()));
    for (const Label& g : glyphs) c.Ref(g);
  }
  return c;
}

}  // namespace gamefile
