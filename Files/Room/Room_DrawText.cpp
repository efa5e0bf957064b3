// Room_DrawText: text items and framed text (see the header).
#include "Files/Room/Room_DrawText.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "Files/Base/TStringList.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Room/Room_Layers.h"

namespace {

// Stencil comparisons and operations by the device's numbering.
constexpr uint32_t kTextCmpEqual = 3, kTextCmpLessEqual = 4, kTextCmpGreater = 5;
constexpr uint32_t kTextStencilZero = 2, kTextStencilReplace = 3, kTextStencilIncrement = 7;
// Text that overflows its frame by no more than this needs no clip.
constexpr float kTextFrameSlack = 2.0f;
// Colour writes are off whenever the frame quad is drawn, so only its full alpha counts, by
// passing the alpha test.
constexpr uint32_t kTextFrameQuadColour = 0xFFFFFFFFu;

// The nine states a clip changes, saved under the outermost clip.
constexpr int kTextClipStates[] = {kRS_StencilRef, kRS_StencilEnable, kRS_StencilFunc, kRS_StencilPass,
                                   kRS_ColorWriteEnable, kRS_ZWriteEnable, kRS_AlphaTestEnable,
                                   kRS_AlphaRef, kRS_AlphaFunc};
constexpr int kTextClipStateCount = static_cast<int>(std::size(kTextClipStates));

// The clip states that TextDraw_ApplyNode sets together. Stencil enable is switched on once by the
// outermost clip, and the alpha test is handled around the frame quad.
struct TextClipNode {
  uint32_t stencilRef, stencilFunc, stencilPass, colourWrite, depthWrite;
};

// saved runs parallel to kTextClipStates and is filled when a clip opens on an empty node list, so
// its values are current only from then until that clip ends.
struct TextClipState {
  std::vector<TextClipNode> nodes;
  uint32_t saved[kTextClipStateCount] = {};
};

TextClipState& TextDraw_Clip() {
  static TextClipState state;
  return state;
}

uint32_t TextDraw_Saved(int state) {
  const TextClipState& c = TextDraw_Clip();
  for (int i = 0; i < kTextClipStateCount; ++i) {
    if (kTextClipStates[i] == state) return c.saved[i];
  }
  return 0;
}

void TextDraw_ApplyNode(const TextClipNode& n) {
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_StencilRef, n.stencilRef);
  rs.SetRenderState(kRS_StencilFunc, n.stencilFunc);
  rs.SetRenderState(kRS_StencilPass, n.stencilPass);
  rs.SetRenderState(kRS_ColorWriteEnable, n.colourWrite);
  rs.SetRenderState(kRS_ZWriteEnable, n.depthWrite);
}

void TextDraw_AlphaTest(bool on, uint32_t ref, uint32_t func) {
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_AlphaTestEnable, on ? 1 : 0);
  rs.SetRenderState(kRS_AlphaRef, ref);
  rs.SetRenderState(kRS_AlphaFunc, func);
}

// The frame one pixel beyond its size on the right and bottom, at the drawing depth.
void TextDraw_FrameQuad(float w, float h) {
  struct FrameVertex {
    float x, y, z;
    uint32_t colour;
  };
  const float z = GR_GetCurrentDepth();
  auto* v = static_cast<FrameVertex*>(VertexBuilder_AllocVerts(kPrimTriangleStrip, nullptr, kVertexFormatColour, 4));
  v[0] = {0, 0, z, kTextFrameQuadColour};
  v[1] = {0, h + 1, z, kTextFrameQuadColour};
  v[2] = {w + 1, 0, z, kTextFrameQuadColour};
  v[3] = {w + 1, h + 1, z, kTextFrameQuadColour};
  // Flushed at once, because the callers change the stencil and write states right after, and the
  // quad has to be drawn under the present ones.
  VertexBuilder_Flush();
}

// Marks the frame in the stencil and sets the states that keep the text inside it.
void TextDraw_BeginClip(float w, float h) {
  TextClipState& c = TextDraw_Clip();
  RenderStateManager& rs = g_RenderStateManager;
  // Only the outermost clip saves, as a later save would record states that a clip had already
  // changed.
  if (c.nodes.empty()) {
    for (int i = 0; i < kTextClipStateCount; ++i) c.saved[i] = rs.GetRenderState(kTextClipStates[i]);
    rs.SetRenderState(kRS_StencilEnable, 1);
  }
  // The reference is taken before the push, so the first clip gets 1. The comparison is reference
  // against stencil: over a clean stencil 1 > 0 passes and the frame's pixels become 1.
  const TextClipNode node{static_cast<uint32_t>(c.nodes.size() + 1), kTextCmpGreater, kTextStencilReplace, 0, 0};
  c.nodes.push_back(node);
  TextDraw_ApplyNode(node);
  const bool alphaWasOff = TextDraw_Saved(kRS_AlphaTestEnable) == 0;
  // Switched on for the quad alone. If the alpha test was already on, the caller's reference and
  // function stay in force.
  if (alphaWasOff) TextDraw_AlphaTest(true, 0, kTextCmpGreater);
  TextDraw_FrameQuad(w, h);
  const bool only = c.nodes.size() == 1;
  // These states are for the text. With one clip, 1 <= 1 passes inside the frame and 1 <= 0 fails
  // outside it. A drawn glyph pixel rises to 2 or more, which still passes, so overlapping glyphs
  // stay visible.
  rs.SetRenderState(kRS_StencilPass, kTextStencilIncrement);
  rs.SetRenderState(kRS_StencilFunc, only ? kTextCmpLessEqual : kTextCmpEqual);
  rs.SetRenderState(kRS_ColorWriteEnable, only ? TextDraw_Saved(kRS_ColorWriteEnable) : 0);
  rs.SetRenderState(kRS_ZWriteEnable, only ? TextDraw_Saved(kRS_ZWriteEnable) : 0);
  if (alphaWasOff) TextDraw_AlphaTest(false, TextDraw_Saved(kRS_AlphaRef), TextDraw_Saved(kRS_AlphaFunc));
}

// Erases the marks of the frame and the text from the stencil and puts the states back. Every
// pixel at or above this clip's reference goes back to zero (the glyphs raised theirs above it),
// so the next text item starts from a clean stencil.
void TextDraw_EndClip(float w, float h) {
  // Needs an open clip, and the same size that TextDraw_BeginClip was given: a smaller quad would
  // leave marks behind for later text.
  TextClipState& c = TextDraw_Clip();
  RenderStateManager& rs = g_RenderStateManager;
  const bool alphaWasOff = TextDraw_Saved(kRS_AlphaTestEnable) == 0;
  if (alphaWasOff) TextDraw_AlphaTest(true, 0, kTextCmpGreater);
  rs.SetRenderState(kRS_StencilPass, kTextStencilZero);
  rs.SetRenderState(kRS_StencilFunc, c.nodes.size() == 1 ? kTextCmpLessEqual : kTextCmpEqual);
  rs.SetRenderState(kRS_ColorWriteEnable, 0);
  rs.SetRenderState(kRS_ZWriteEnable, 0);
  TextDraw_FrameQuad(w, h);
  const TextClipNode first = c.nodes.front();
  c.nodes.erase(c.nodes.begin());
  TextDraw_ApplyNode(first);
  // With no clip left, the saved values replace whatever was set in between, including stencil
  // enable and the alpha test.
  if (c.nodes.empty()) {
    for (int i = 0; i < kTextClipStateCount; ++i) rs.SetRenderState(kTextClipStates[i], c.saved[i]);
  }
}

void TextDraw_Translation(float out[16], float x, float y) {
  Matrix_Identity(out);
  out[12] = x;
  out[13] = y;
}

// Chains m into the running product (or starts it).
void TextDraw_Chain(float product[16], bool* any, const float m[16]) {
  // product holds nothing until the first factor arrives, so that one is copied instead of
  // multiplied.
  if (!*any) {
    std::copy(m, m + 16, product);
    *any = true;
    return;
  }
  float out[16];
  Matrix_Multiply(out, product, m);
  std::copy(out, out + 16, product);
}

}  // namespace

int32_t Text_ClipDepth() { return static_cast<int32_t>(TextDraw_Clip().nodes.size()); }

void Text_DrawFramed(const char* text, int32_t font, uint32_t colour, float alpha, int32_t frameWidth,
                     int32_t frameHeight, int32_t alignment, bool wrap, int32_t wrapMode, float charSpacing,
                     float lineSpacing, float paragraphSpacing, const FontEffects* effects, int32_t) {
  if (text == nullptr) return;
  // Font, colour and alpha are shared drawing state, so they are kept here and put back at the
  // end. The null check comes first, so that early return has nothing to restore.
  const int32_t keptFont = GR_Text_GetFont();
  const uint32_t keptColour = Draw_GetColour();
  const float keptAlpha = Draw_GetAlpha();
  GR_Text_SetFont(font);
  Draw_SetColour(colour);
  Draw_SetAlpha(alpha);
  GR_Text_UseCurrentFont();
  TStringList lines;
  float width = 0, height = 0;
  GR_Text_Layout(text, &lines, frameWidth, frameHeight, alignment, wrap, wrapMode, charSpacing, lineSpacing,
                 paragraphSpacing, &width, &height);
  const float fw = static_cast<float>(frameWidth), fh = static_cast<float>(frameHeight);
  const bool clip = wrap && (width > fw + kTextFrameSlack || height > fh + kTextFrameSlack);
  if (clip) TextDraw_BeginClip(fw, fh);
  GR_Text_DrawLines(0, 0, &lines, charSpacing, effects, false);
  // The glyphs must be drawn before TextDraw_EndClip zeroes the stencil and switches colour writes
  // off.
  VertexBuilder_Flush();
  if (clip) TextDraw_EndClip(fw, fh);
  GR_Text_SetFont(keptFont);
  GR_Text_UseCurrentFont();
  Draw_SetColour(keptColour);
  Draw_SetAlpha(keptAlpha);
}

void Layer_DrawTextElement(const DrawArea&, const CLayer*, const CLayerTextElement* e) {
  // The layer's offsets do not move text items.
  if (e == nullptr || e->text == nullptr) return;
  float xorigin = e->xorigin, yorigin = e->yorigin;
  if (e->origin != 0) {
    float boxW = 0, boxH = 0;
    // When wrapping, the origin refers to the frame, truncated as the int32_t casts in the draw
    // call below do, so both use the same box. Otherwise the text has to be measured.
    if (e->wrap) {
      boxW = std::trunc(e->framew);
      boxH = std::trunc(e->frameh);
    } else {
      GR_Text_MeasureWithFont(e->text, e->font_index, e->charspacing, e->linespacing, e->paragraphspacing, &boxW,
                              &boxH);
    }
    // The remainder picks left, centre or right and the quotient top, middle or bottom. With
    // origin 5 and a 200 by 60 box, 5 % 3 = 2 adds 200 and 5 / 3 = 1 adds 30.
    xorigin += static_cast<float>(e->origin % 3) * boxW / 2;
    yorigin += static_cast<float>(e->origin / 3) * boxH / 2;
  }
  // Factors are chained in the order origin, scale, rotation, position, and a step that would
  // change nothing is skipped. With origin 10, scale 2 and x 100, local x 15 becomes 5, then 10,
  // then 110, while local x 10 lands on 100.
  float product[16], m[16];
  bool any = false;
  if (xorigin != 0 || yorigin != 0) {
    TextDraw_Translation(m, -xorigin, -yorigin);
    TextDraw_Chain(product, &any, m);
  }
  if (e->xscale != 1 || e->yscale != 1) {
    Matrix_Identity(m);
    m[0] = e->xscale;
    m[5] = e->yscale;
    TextDraw_Chain(product, &any, m);
  }
  if (e->angle != 0) {
    Matrix_BuildRotationZ(m, e->angle);
    TextDraw_Chain(product, &any, m);
  }
  if (e->x != 0 || e->y != 0) {
    TextDraw_Translation(m, e->x, e->y);
    TextDraw_Chain(product, &any, m);
  }
  float keptWorld[16];
  // The item's own transform is the left factor, so it acts before the present world matrix. With
  // no factor, product is unset and the world matrix is left alone.
  if (any) {
    Graphics_GetMatrix(kMatrixWorld, keptWorld);
    float world[16];
    Matrix_Multiply(world, product, keptWorld);
    Graphics_SetMatrix(kMatrixWorld, world);
  }
  Text_DrawFramed(e->text, e->font_index, e->blend & 0xFFFFFF, e->alpha, static_cast<int32_t>(e->framew),
                  static_cast<int32_t>(e->frameh), static_cast<int32_t>(e->alignment), e->wrap, e->wrapmode,
                  e->charspacing, e->linespacing, e->paragraphspacing, nullptr, 0);
  if (any) Graphics_SetMatrix(kMatrixWorld, keptWorld);
}

