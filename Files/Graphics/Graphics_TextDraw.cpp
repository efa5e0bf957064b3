// Graphics_TextDraw: texts and laid-out lines turned into glyph quads in the vertex batch, in the
// plain, gradient, scaled-and-rotated forms, with letter and word spacing, around the SDF passes of
// SDF fonts.
//
// Owns: the scratch line list that text draws split into (reused, so a warm draw allocates only
// while a longer text grows it).
// Does not: lay out (Graphics_Text) or rasterise (Graphics_FontFreeType).
// Threads: main thread only.
#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"

namespace {

constexpr float kTextDegreesToRadians = 3.1415927f / 180.0f;
// Angles closer to zero than this, in degrees, count as upright: TextDraw_Style then leaves the
// sine at exactly 0 and the cosine at exactly 1.
constexpr float kTextUnrotatedAngle = 0.001f;

struct TextDrawState {
  TStringList scratch;
};
// TextDraw_Upright and TextDraw_Turned both refill this one list and then walk it, up to twice
// with a shadow pass, so nothing called while a draw is walking it may split another text into it.
TextDrawState g_TextDraw;

// How one line is drawn: scales, the rotation (sine and cosine), the colours and spacings.
struct TextLineStyle {
  // Multiply glyph offsets, cell sizes, shifts and kerning. TextDraw_Style includes the font's own
  // scale; CFontVL::DrawTransformed and its colour form overwrite that with the caller's scale.
  float sx = 1.0f, sy = 1.0f;
  // The defaults are those of angle 0, so the pen can be moved with the rotation formulas whether
  // or not `rotated` is set.
  float sine = 0.0f, cosine = 1.0f;
  float angle = 0.0f;  // degrees, for sprite glyphs
  bool rotated = false;
  bool gradient = false;
  uint32_t colour = 0;
  // Gradient corners in the order top-left, top-right, bottom-right, bottom-left, matching the
  // corner order of TextDraw_Corners.
  uint32_t c[4] = {};
  float alpha = 1.0f;
  bool spaced = false;  // DrawSpaced: letter and word spacing, the baseline move
  float letterSpacing = 0.0f, wordSpacing = 0.0f;
  bool baseline = false;
  // Matters only for kerning. In "AxV" with no glyph for x, V is kerned against A when this is set
  // and against nothing when it is not.
  bool keepPreviousOnMiss = false;  // the transformed and gradient forms keep the previous glyph
};

// The texture the glyph cells are on, with the page entry's source offset.
struct TextGlyphSource {
  GR_Texture* texture = nullptr;
  float pageX = 0.0f, pageY = 0.0f;
};

// Fails when the font has no texture id or the record has no device texture; TextDraw_Line then
// draws nothing for the line.
bool TextDraw_Source(CFontVL* font, TextGlyphSource* out) {
  const int32_t id = font->DrawTextureId();
  if (id < 0) return false;
  GR_Texture* t = GR_Texture_Get(id);
  if (t == nullptr || t->device_texture == nullptr) return false;
  out->texture = t;
  // With a page entry, glyph cells are relative to the entry's area, so its source corner has to
  // be added. Without one the offsets stay 0 and the cells count from the texture's own corner.
  if (font->pageEntry != nullptr) {
    const TexturePageEntry e = TexturePageEntry_Read(font->pageEntry, 0);
    out->pageX = e.sourceX;
    out->pageY = e.sourceY;
  }
  return true;
}

// Turns a rectangle given relative to the pen into four corners, from the top-left round to the
// bottom-left. Screen y grows downwards and positive angles turn anticlockwise: at 90 degrees the
// local point (10, 0) lands 10 above the pen.
void TextDraw_Corners(const TextLineStyle& st, float penX, float penY, float lx, float ly, float w, float h, float xs[4],
                      float ys[4]) {
  const float lxs[4] = {lx, lx + w, lx + w, lx};
  const float lys[4] = {ly, ly, ly + h, ly + h};
  for (int i = 0; i < 4; ++i) {
    if (st.rotated) {
      xs[i] = penX + lxs[i] * st.cosine + lys[i] * st.sine;
      ys[i] = penY - lxs[i] * st.sine + lys[i] * st.cosine;
    } else {
      xs[i] = penX + lxs[i];
      ys[i] = penY + lys[i];
    }
  }
}

// The alpha sits in the top byte, so colours must be cut to their low 24 bits before being joined
// to it.
uint32_t TextDraw_AlphaWord(float alpha) { return static_cast<uint32_t>(Draw_AlphaByte(alpha)) << 24; }

// Corner colours of a gradient glyph whose advance spans [a, b) of the line's width.
void TextDraw_GradientColours(const TextLineStyle& st, float a, float b, uint32_t alphaWord, uint32_t out[4]) {
  // The top edge runs from c[0] to c[1] and the bottom edge from c[3] to c[2]. A glyph's b is the
  // next glyph's a, so the gradient runs on across the line without steps between letters.
  out[0] = GR_Text_MergeColour(st.c[0], st.c[1], a) | alphaWord;
  out[1] = GR_Text_MergeColour(st.c[0], st.c[1], b) | alphaWord;
  out[2] = GR_Text_MergeColour(st.c[3], st.c[2], b) | alphaWord;
  out[3] = GR_Text_MergeColour(st.c[3], st.c[2], a) | alphaWord;
  Draw_MarkCorners(out);
}

// A sprite font's glyph: frame `w` of the sprite with its origin at the pen moved by the glyph's
// offsets; the gradient forms draw the whole frame where the single-colour draw would put it.
void TextDraw_SpriteGlyph(CSprite* sprite, const CFontGlyph* g, float penX, float penY, const TextLineStyle& st,
                          float a, float b) {
  // The glyph's offsets are scaled first and then turned with the text, so they stay fixed
  // relative to the letter at any angle.
  const float lx = static_cast<float>(g->offset) * st.sx, ly = static_cast<float>(g->yoffset) * st.sy;
  const float x = penX + lx * st.cosine + ly * st.sine;
  const float y = penY - lx * st.sine + ly * st.cosine;
  const auto frame = static_cast<float>(g->w);
  if (!st.gradient) {
    sprite->Draw(frame, x, y, st.sx, st.sy, st.angle, st.colour & 0xFFFFFF, st.alpha);
    return;
  }
  uint32_t colours[4];
  // The alpha word is 0 here because DrawGeneral takes the alpha as its own argument.
  TextDraw_GradientColours(st, a, b, 0, colours);
  // The frame's corner is found by turning the scaled origin by the text's angle and taking it
  // from the origin's place. With origin (4, 8), scale 2 and no rotation, the corner is at (x - 8,
  // y - 16).
  const float ox = static_cast<float>(sprite->originX) * st.sx, oy = static_cast<float>(sprite->originY) * st.sy;
  sprite->DrawGeneral(frame, 0.0f, 0.0f, static_cast<float>(sprite->width), static_cast<float>(sprite->height),
                      x - (ox * st.cosine + oy * st.sine), y - (-ox * st.sine + oy * st.cosine), st.sx, st.sy, st.angle,
                      colours[0], colours[1], colours[2], colours[3], st.alpha);
}

// The quad of one glyph's cell plus a one-texel border, with its corner colours.
void TextDraw_GlyphQuad(const CFontVL* font, const CFontGlyph* g, const TextGlyphSource& src, const TextLineStyle& st,
                        float penX, float penY, float spread, float lineWidth, float along, uint32_t alphaWord,
                        const uint32_t plain[4]) {
  float xs[4], ys[4];
  // The border widens the quad by one unit on each side: offset 3, w 10, spread 0 and scale 1 give
  // local x from 2 to 14. For SDF fonts the spread moves the quad further up and left; the cell
  // size is not changed by it.
  TextDraw_Corners(st, penX, penY, (static_cast<float>(g->offset) - spread - 1.0f) * st.sx,
                   (static_cast<float>(g->yoffset) - spread - 1.0f) * st.sy, static_cast<float>(g->w + 2) * st.sx,
                   static_cast<float>(g->h + 2) * st.sy, xs, ys);
  const GR_Texture* t = src.texture;
  // The texture area is widened by the same one-texel border as the quad, so w + 2 texels cover w
  // + 2 units and the glyph is not stretched.
  const float u0 = (src.pageX + static_cast<float>(g->x) - 1.0f) * t->inv_width;
  const float v0 = (src.pageY + static_cast<float>(g->y) - 1.0f) * t->inv_height;
  const float u1 = u0 + static_cast<float>(g->w + 2) * t->inv_width;
  const float v1 = v0 + static_cast<float>(g->h + 2) * t->inv_height;
  if (!st.gradient) {
    GR_Texture_EmitQuad(t->device_texture, xs, ys, u0, v0, u1, v1, plain);
    return;
  }
  // The glyph's advance spans [a, b) of the line's width.
  const float a = lineWidth != 0.0f ? along / lineWidth : 0.0f;
  // Position and width both use the font's scale and not st.sx, so the fractions do not change
  // with the draw's scale. With along 30, shift 10, font scale 1 and lineWidth 100, the glyph
  // spans 0.3 to 0.4. A zero width gives 0 for both, which avoids the division.
  const float b = lineWidth != 0.0f ? (along + static_cast<float>(g->shift) * font->scaleX) / lineWidth : 0.0f;
  uint32_t colours[4];
  TextDraw_GradientColours(st, a, b, alphaWord, colours);
  GR_Texture_EmitQuad(t->device_texture, xs, ys, u0, v0, u1, v1, colours);
}

// Walks the zero-terminated characters with a pen that moves along the turned line: look up the
// glyph, apply kerning, draw the cell or sprite frame, then advance. The forms differ only in the
// style they pass, so a change here reaches each of them. SDF passes are opened by the callers,
// not here.
void TextDraw_Line(CFontVL* font, float x, float y, const uint32_t* text, const TextLineStyle& st) {
  float penX = x, penY = y;
  if (st.spaced) {
    // The baseline move is straight down and in the font's scale: line height 20, ascender 15 and
    // ascender offset 1 at scale 1 lower the pen by 4.
    if (st.baseline) penY += static_cast<float>(font->lineHeight - font->ascender - font->ascenderOffset) * font->scaleY;
  } else {
    // The other forms lift the text by the ascender offset at right angles to the line, so it
    // follows the rotation: a lift of 2 at 90 degrees moves the pen 2 to the left and leaves y
    // alone.
    const float up = static_cast<float>(font->ascenderOffset) * st.sy;
    penX -= up * st.sine;
    penY -= up * st.cosine;
  }
  const bool spriteFont = font->spriteIndex >= 0;
  CSprite* sprite = spriteFont ? Sprite_Get(font->spriteIndex) : nullptr;
  TextGlyphSource src;
  if (spriteFont) {
    if (sprite == nullptr) return;
    if (st.spaced) {
      // So that the frame's top-left, not its origin, lands at the pen plus the glyph's offset.
      penX += static_cast<float>(sprite->originX) * font->scaleX;
      penY += static_cast<float>(sprite->originY) * font->scaleY;
    }
  } else if (!TextDraw_Source(font, &src)) {
    return;
  }
  const float spread = font->sdf ? static_cast<float>(font->sdfSpread) : 0.0f;
  const uint32_t alphaWord = TextDraw_AlphaWord(st.alpha);
  uint32_t plain[4] = {};
  // A single colour is the same for each glyph, so its four corner words are made once per line;
  // gradient corners are worked out per glyph.
  if (!st.gradient) {
    for (uint32_t& c : plain) c = (st.colour & 0xFFFFFF) | alphaWord;
    Draw_MarkCorners(plain);
  }
  // Measured only for gradients. For a single colour it stays 0, which makes a and b 0 for sprite
  // glyphs, where they are not read.
  const float lineWidth = st.gradient ? static_cast<float>(font->GetTextWidth(text, 0.0f)) : 0.0f;
  float along = 0.0f;  // the gradient position: earlier shifts, kerning left out
  const CFontGlyph* previous = nullptr;
  for (const uint32_t* p = text; *p != 0; ++p) {
    CFontGlyph* g = font->GetGlyph(static_cast<int32_t>(*p), true);
    if (g == nullptr) {
      if (!st.keepPreviousOnMiss) previous = nullptr;
      // A missing glyph has no shift, but spaced text still moves by the letter spacing, plus the
      // word spacing for character 32, so words stay apart in a font without a space glyph. Sprite
      // fonts get no move here.
      if (st.spaced && !spriteFont) {
        const float extra = st.letterSpacing + (*p == 32 ? st.wordSpacing : 0.0f);
        penX += extra * st.cosine;
        penY -= extra * st.sine;
      }
      continue;
    }
    // Kerning is looked up on the current glyph by the character before it, and moves the pen
    // before the glyph is drawn. The first glyph of a line has no previous one and is not kerned.
    if (!spriteFont && previous != nullptr && g->kerningCount > 0) {
      const float k = static_cast<float>(font->Kerning(g, previous->character)) * st.sx;
      penX += k * st.cosine;
      penY -= k * st.sine;
    }
    previous = g;
    if (spriteFont) {
      // A space in a sprite font is not drawn, but still advances the pen below.
      if (*p != 32) {
        const float a = lineWidth != 0.0f ? along / lineWidth : 0.0f;
        const float b = lineWidth != 0.0f ? (along + static_cast<float>(g->shift) * font->scaleX) / lineWidth : 0.0f;
        TextDraw_SpriteGlyph(sprite, g, penX, penY, st, a, b);
      }
    } else if (static_cast<int32_t>(g->w) * g->h > 0 && g->x != -1) {
      // Cells without area, or with x at -1, add no quad; their shift still counts, as the advance
      // below is shared.
      TextDraw_GlyphQuad(font, g, src, st, penX, penY, spread, lineWidth, along, alphaWord, plain);
    }
    along += static_cast<float>(g->shift) * font->scaleX;
    float advance = static_cast<float>(g->shift) * st.sx;
    // The spacings are added after scaling and are not scaled themselves. Shift 10, scale 2 and
    // letter spacing 3 advance by 23; a space with word spacing 5 advances by 28. Sprite fonts
    // take the letter spacing only.
    if (st.spaced) advance += st.letterSpacing + (*p == 32 && !spriteFont ? st.wordSpacing : 0.0f);
    // The advance follows the turned line: at 90 degrees the whole of it goes into moving the pen
    // up.
    penX += advance * st.cosine;
    penY -= advance * st.sine;
  }
}

// Fills in scale and rotation only; colours, alpha and the flags for gradient, spacing and misses
// are left at their defaults for the caller to set.
TextLineStyle TextDraw_Style(CFontVL* font, float xscale, float yscale, float angleDegrees) {
  TextLineStyle st;
  st.sx = xscale * font->scaleX;
  st.sy = yscale * font->scaleY;
  if (std::fabs(angleDegrees) >= kTextUnrotatedAngle) {
    const float theta = angleDegrees * kTextDegreesToRadians;
    st.sine = std::sin(theta);
    st.cosine = std::cos(theta);
    st.angle = angleDegrees;
    st.rotated = true;
  }
  return st;
}

// Runs the shadow pass (when the font has one) and the normal pass of an SDF font around `draw`,
// which draws the whole text displaced by (dx, dy).
template <typename DrawAll>
void TextDraw_Passes(CFontVL* font, const FontEffects* effects, float shadowX, float shadowY, DrawAll draw) {
  // The shadow goes first so that the normal pass lies over it. `draw` may run twice and must
  // therefore leave its lines as they were. Fonts that are not SDF run the same draws with no pass
  // opened around them.
  if (Font_HasShadowPass(font, effects)) {
    if (font->sdf) Font_BeginSDFPass(font, true, effects);
    draw(shadowX, shadowY);
    if (font->sdf) Font_EndSDFPass();
  }
  if (font->sdf) Font_BeginSDFPass(font, false, effects);
  draw(0.0f, 0.0f);
  if (font->sdf) Font_EndSDFPass();
}

// How far a line moves left from x. The centre shift halves in integers, so a width of 15 gives 7
// and upright text keeps whole-pixel steps.
float TextDraw_AlignShift(int32_t halign, int32_t w) {
  if (halign == kTextAlignCentre) return static_cast<float>(w / 2);
  if (halign == kTextAlignRight) return static_cast<float>(w);
  return 0.0f;
}

// The plain and gradient upright forms: lines `step` apart from y.
void TextDraw_Upright(float x, float y, const char* text, int32_t width, const TextLineStyle& style, int32_t step,
                      bool colourForm) {
  CFontVL* font = GR_Text_UseCurrentFont();
  TStringList& list = g_TextDraw.scratch;
  GR_Text_SplitLines(text, width, &list);
  const int32_t h = font->GetLineHeight();
  const int32_t n = list.count;
  const int32_t valign = GR_Text_GetVAlign();
  // The two forms align vertically by different heights. With line height 20, step 30 and 3 lines,
  // the gradient form counts three full steps: 45 up for centre and 90 for bottom. The plain form
  // counts one line height and two steps: 40 and 80. kTextAlignRight stands for the bottom here.
  if (colourForm) {
    if (valign == kTextAlignCentre) y -= static_cast<float>(step * n / 2);
    else if (valign == kTextAlignRight) y -= static_cast<float>(step * n);
  } else {
    if (valign == kTextAlignCentre) y -= static_cast<float>(h / 2 + step * (n - 1) / 2);
    else if (valign == kTextAlignRight) y -= static_cast<float>(h + step * (n - 1));
  }
  const int32_t halign = GR_Text_GetHAlign();
  TextDraw_Passes(font, nullptr, font->effects.dropShadowOffsetX, font->effects.dropShadowOffsetY, [&](float dx, float dy) {
    int32_t j = 0;
    for (TStringNode* node = list.head; node != nullptr; node = node->next, ++j) {
      // An empty line draws nothing, but j still counts it, so the lines after it keep their
      // places.
      if (node->text[0] == 0) continue;
      // Left-aligned lines need no shift, so their width is not measured.
      const float shift = TextDraw_AlignShift(halign, halign != kTextAlignLeft ? font->GetTextWidth(node->text, 0.0f) : 0);
      TextDraw_Line(font, x - shift + dx, y + static_cast<float>(j * step) + dy, node->text, style);
    }
  });
}

// `style` brings the colours, alpha and flags; its scale and rotation are replaced here from the
// arguments. It is taken by value, so the caller's copy is untouched.
void TextDraw_Turned(float x, float y, const char* text, int32_t separation, int32_t width, float xscale, float yscale,
                     float angle, TextLineStyle style) {
  CFontVL* font = GR_Text_UseCurrentFont();
  TStringList& list = g_TextDraw.scratch;
  GR_Text_SplitLines(text, width, &list);
  const TextLineStyle turn = TextDraw_Style(font, xscale, yscale, angle);
  style.sx = turn.sx;
  style.sy = turn.sy;
  style.sine = turn.sine;
  style.cosine = turn.cosine;
  style.angle = turn.angle;
  style.rotated = turn.rotated;
  const float theta = angle * kTextDegreesToRadians;
  // Taken from the angle as given, without the upright threshold, so line placement follows even
  // an angle too small to turn the glyphs.
  const float s = std::sin(theta), c = std::cos(theta);
  const float sep = static_cast<float>(separation >= 0 ? separation : font->GetLineHeight());
  // The step from one line to the next is at right angles to the text: with separation 20 and
  // yscale 1 at 90 degrees it is (20, 0), so later lines lie to the right.
  const float stepX = s * yscale * sep, stepY = c * yscale * sep;
  const auto n = static_cast<float>(list.count);
  const int32_t valign = GR_Text_GetVAlign();
  float startX = x, startY = y;
  // Alignment moves the start back along the step direction by half or all of the n steps, the
  // same count as in the upright gradient form.
  if (valign == kTextAlignCentre) {
    startX -= n * stepX * 0.5f;
    startY -= n * stepY * 0.5f;
  } else if (valign == kTextAlignRight) {
    startX -= n * stepX;
    startY -= n * stepY;
  }
  const int32_t halign = GR_Text_GetHAlign();
  const float ox = font->effects.dropShadowOffsetX, oy = font->effects.dropShadowOffsetY;
  // The shadow offset is scaled and turned with the text, unlike in the upright forms, which use
  // it as it is. Offset (2, 2) at scale 1 and 90 degrees becomes (2, -2).
  const float shadowX = ox * style.sx * c + oy * style.sy * s;
  const float shadowY = -ox * style.sx * s + oy * style.sy * c;
  TextDraw_Passes(font, nullptr, shadowX, shadowY, [&](float dx, float dy) {
    int32_t j = 0;
    for (TStringNode* node = list.head; node != nullptr; node = node->next, ++j) {
      if (node->text[0] == 0) continue;
      float a = 0.0f;
      if (halign != kTextAlignLeft) {
        const auto w = static_cast<float>(font->GetTextWidth(node->text, 0.0f));
        // The measured width leaves out the draw's xscale, so it is applied here. The result is a
        // distance back along the line: width 80 at xscale 2 gives -80 for centre and -160 for
        // right.
        a = halign == kTextAlignCentre ? -w * xscale * 0.5f : -w * xscale;
      }
      const float lx = startX + static_cast<float>(j) * stepX + a * c + dx;
      const float ly = startY + static_cast<float>(j) * stepY - a * s + dy;
      TextDraw_Line(font, lx, ly, node->text, style);
    }
  });
}

// std::lround of a channel clamped to 0..255, without the library call (twelve per gradient
// glyph): from zero up, a half added in double (exact for every float) and truncated rounds
// halves away from zero as lround does; below zero, NaN, and past the long range (where lround
// answers LONG_MIN on this platform) the clamped result is 0.
uint32_t TextDraw_RoundChannel(float v) {
  constexpr float kLongRange = 9223372036854775808.0f;  // 2^63
  if (!(v > 0.0f) || !(v < kLongRange)) return 0;
  if (v >= 255.0f) return 255;
  // In float, 0.49999997 + 0.5 would round up to 1 and give 1; in double the sum stays below 1 and
  // truncates to 0. A value of 127.5 gives 128.
  return static_cast<uint32_t>(static_cast<double>(v) + 0.5);
}

}  // namespace

// Blends the low three bytes separately and leaves the top byte 0, so callers can join an alpha
// word to it. A channel going from 0 to 200 at t = 0.25 gives 50. A t outside 0 to 1 runs past the
// end colours and is clamped per channel.
uint32_t GR_Text_MergeColour(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const auto ca = static_cast<float>((a >> shift) & 0xFF);
    const auto cb = static_cast<float>((b >> shift) & 0xFF);
    out |= TextDraw_RoundChannel(ca * (1.0f - t) + cb * t) << shift;
  }
  return out;
}

// ---- CFontVL line drawers --------------------------------------------------------------------

void CFontVL::Draw(float x, float y, const uint32_t* text, uint32_t colour, float alpha) {
  // Like the other CFontVL drawers, this only adds the glyphs; with an SDF font the caller has to
  // have the pass open.
  TextLineStyle st = TextDraw_Style(this, 1.0f, 1.0f, 0.0f);
  st.colour = colour;
  st.alpha = alpha;
  TextDraw_Line(this, x, y, text, st);
}

void CFontVL::DrawColour(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha) {
  TextLineStyle st = TextDraw_Style(this, 1.0f, 1.0f, 0.0f);
  st.gradient = true;
  st.keepPreviousOnMiss = true;
  st.c[0] = c1, st.c[1] = c2, st.c[2] = c3, st.c[3] = c4;
  st.alpha = alpha;
  TextDraw_Line(this, x, y, text, st);
}

void CFontVL::DrawTransformed(float x, float y, const uint32_t* text, float sx, float sy, float angle,
                              uint32_t colour, float alpha) {
  TextLineStyle st = TextDraw_Style(this, 1.0f, 1.0f, angle);
  // Replaces the scale from TextDraw_Style, so the font's own scale is not applied to the glyphs;
  // a caller that wants it must multiply it into sx and sy.
  st.sx = sx;
  st.sy = sy;
  st.keepPreviousOnMiss = true;
  st.colour = colour;
  st.alpha = alpha;
  TextDraw_Line(this, x, y, text, st);
}

void CFontVL::DrawTransformedColour(float x, float y, const uint32_t* text, float sx, float sy, float angle,
                                    uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  TextLineStyle st = TextDraw_Style(this, 1.0f, 1.0f, angle);
  // As in DrawTransformed, the given scale stands alone. The gradient still measures with the
  // font's scale on both sides of its fraction, so the colours spread over the whole line.
  st.sx = sx;
  st.sy = sy;
  st.gradient = true;
  st.keepPreviousOnMiss = true;
  st.c[0] = c1, st.c[1] = c2, st.c[2] = c3, st.c[3] = c4;
  st.alpha = alpha;
  TextDraw_Line(this, x, y, text, st);
}

void CFontVL::DrawSpaced(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float letterSpacing,
                         float wordSpacing, bool baseline) {
  TextLineStyle st = TextDraw_Style(this, 1.0f, 1.0f, 0.0f);
  st.colour = colour;
  st.alpha = alpha;
  // Turns on the spacing branches of TextDraw_Line, which also place the pen differently: no lift
  // by the ascender offset, and sprite frames set by their top-left.
  st.spaced = true;
  st.letterSpacing = letterSpacing;
  st.wordSpacing = wordSpacing;
  st.baseline = baseline;
  TextDraw_Line(this, x, y, text, st);
}

// ---- text draws ------------------------------------------------------------------------------

void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width) {
  CFontVL* font = GR_Text_UseCurrentFont();
  TextLineStyle st = TextDraw_Style(font, 1.0f, 1.0f, 0.0f);
  st.colour = Draw_GetColour();
  st.alpha = Draw_GetAlpha();
  // A negative separation means the font's line height; zero is kept and puts the lines on top of
  // each other.
  TextDraw_Upright(x, y, text, width, st, separation >= 0 ? separation : font->GetLineHeight(), false);
}

void GR_Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  CFontVL* font = GR_Text_UseCurrentFont();
  TextLineStyle st = TextDraw_Style(font, 1.0f, 1.0f, 0.0f);
  st.gradient = true;
  st.keepPreviousOnMiss = true;
  st.c[0] = c1, st.c[1] = c2, st.c[2] = c3, st.c[3] = c4;
  // The alpha comes from the caller here, while GR_Text_Draw takes it from the draw state.
  st.alpha = alpha;
  TextDraw_Upright(x, y, text, width, st, separation >= 0 ? separation : font->GetLineHeight(), true);
}

void GR_Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                             float yscale, float angle) {
  TextLineStyle st;
  st.colour = Draw_GetColour();
  st.alpha = Draw_GetAlpha();
  st.keepPreviousOnMiss = true;
  // The style carries no scale or rotation yet; TextDraw_Turned fills them in from xscale, yscale
  // and angle.
  TextDraw_Turned(x, y, text, separation, width, xscale, yscale, angle, st);
}

void GR_Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t width,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, float alpha) {
  TextLineStyle st;
  st.gradient = true;
  st.keepPreviousOnMiss = true;
  st.c[0] = c1, st.c[1] = c2, st.c[2] = c3, st.c[3] = c4;
  st.alpha = alpha;
  TextDraw_Turned(x, y, text, separation, width, xscale, yscale, angle, st);
}

// Draws lines that already have places: each node's x and y are added to the given point and its
// gap is the word spacing, so no splitting or alignment happens here. A null list, or no font in
// use, draws nothing.
void GR_Text_DrawLines(float x, float y, TStringList* list, float letterSpacing, const FontEffects* effects,
                       bool baseline) {
  CFontVL* font = GR_Text_FontInUse();
  if (font == nullptr || list == nullptr) return;
  // Without effects of its own the text takes the font's shadow offset. The pointer itself, null
  // or not, still goes on to TextDraw_Passes.
  const FontEffects& e = effects != nullptr ? *effects : font->effects;
  const uint32_t colour = Draw_GetColour();
  const float alpha = Draw_GetAlpha();
  TextDraw_Passes(font, effects, e.dropShadowOffsetX, e.dropShadowOffsetY, [&](float dx, float dy) {
    for (TStringNode* node = list->head; node != nullptr; node = node->next) {
      if (node->text == nullptr || node->text[0] == 0) continue;
      font->DrawSpaced(x + node->x + dx, y + node->y + dy, node->text, colour, alpha, letterSpacing, node->gap, baseline);
    }
  });
}
