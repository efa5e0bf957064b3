// Graphics_Draw: shape primitives, clears and the user primitive (see the header).
#include "Files/Graphics/Graphics_Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

// Turns shape calls into vertices written straight into blocks obtained from
// VertexBuilder_AllocVerts, using the depth, pixel offset, colour and circle tables in
// g_DrawState. Public calls turn plain colours into finished words with alpha in the top byte, and
// the inner helpers expect such words. Clears flush the vertex builder first, to keep the drawing
// order. The user primitive works differently: Begin resets one shared record, the vertex calls
// fill it, and End copies it into the builder in one piece.
constexpr uint32_t kDrawButtonLight = 0xFFFFFF;
constexpr uint32_t kDrawButtonDark = 0x808080;
constexpr float kDrawButtonInset = 2.0f;
// Scaled by the pixel offset in DrawShape_Nudge, so an offset of 0.5 moves an edge by 0.005 and an
// offset of 0 moves nothing.
constexpr float kDrawWholeNudge = 0.01f;
constexpr uint32_t kDrawClearColourFlag = 1, kDrawClearDepthFlag = 2, kDrawClearStencilFlag = 4;
// Byte offsets of the int16 fields of a texture-page entry the primitive maps through.
constexpr int kDrawEntrySourceX = 0, kDrawEntrySourceY = 2, kDrawEntryCropWidth = 12, kDrawEntryCropHeight = 14;

// ---- Types and file-local state --------------------------------------------------------------

struct DrawPrimitiveRecord {
  int32_t kind = 0;
  // -1 stands for no texture; Draw_PrimitiveEnd then uses the white one.
  int32_t textureId = -1;
  // Null when texture coordinates are to be taken as given; otherwise they are relative to this
  // entry's area on its page.
  const uint8_t* pageEntry = nullptr;
  // Size of the page in texels, the divisor in Draw_MapPrimitiveUV.
  float pageWidth = 1.0f, pageHeight = 1.0f;
  int32_t count = 0;
  DrawTexturedVertex verts[kDrawPrimitiveMaxVerts];
};

// The one record shared by all user primitives. A second Begin before End discards the vertices
// gathered so far, and End leaves the record filled until the next Begin or Reset.
DrawPrimitiveRecord g_DrawPrimitive;

// ---- File-local helpers ----------------------------------------------------------------------

DrawColourVertex* DrawShape_Colour(int32_t prim, int32_t n) {
  // The white texture lets plain shapes use the same builder path as textured ones, with the
  // vertex colour alone deciding the result. The caller fills all n vertices.
  return static_cast<DrawColourVertex*>(VertexBuilder_AllocVerts(prim, GR_D3D_GetWhiteTexture(), kVertexFormatColour, n));
}

DrawTexturedVertex* DrawShape_Textured(int32_t prim, int32_t n) {
  return static_cast<DrawTexturedVertex*>(
      VertexBuilder_AllocVerts(prim, GR_D3D_GetWhiteTexture(), kVertexFormatTextured, n));
}

// Texture coordinates can stay 0 because shapes use the white texture, which is the same
// everywhere.
inline void DrawShape_Put(DrawTexturedVertex* v, float x, float y, uint32_t colour) {
  v->u = 0.0f;
  v->v = 0.0f;
  v->colour = colour;
  v->x = x;
  v->y = y;
  v->z = g_DrawState.depth;
}

inline void DrawShape_PutColour(DrawColourVertex* v, float x, float y, uint32_t colour) {
  v->x = x;
  v->y = y;
  v->z = g_DrawState.depth;
  v->colour = colour;
}

// A whole-numbered edge would sit exactly on a pixel boundary and rasterise one pixel short. Edges
// beyond the 32-bit range do not survive the integer round trip and stay as they are.
inline float DrawShape_Nudge(float edge, float offset) {
  // 2 to the power 31, which a float holds exactly; converting a value outside the range to
  // int32_t would be undefined.
  constexpr float kInt32Limit = 2147483648.0f;
  const float whole = std::floor(edge);
  // Written as a negated range test so that NaN, which fails every comparison, also returns
  // unchanged.
  if (!(whole >= -kInt32Limit && whole < kInt32Limit)) return edge;
  // With an offset of 0.5, edge 100 becomes 100.005 while 100.5 stays as it is.
  return edge == static_cast<float>(static_cast<int32_t>(whole)) ? edge + offset * kDrawWholeNudge : edge;
}

void DrawShape_TriangleWords(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                             uint32_t c3, bool outline) {
  // The pixel offset is added here, so callers pass raw coordinates but finished colour words.
  const float ox = g_DrawState.pixelOffsetX, oy = g_DrawState.pixelOffsetY;
  x1 += ox, y1 += oy, x2 += ox, y2 += oy, x3 += ox, y3 += oy;
  if (outline) {
    // Three edges need four points in a line strip; the last repeats the first to close the
    // outline.
    DrawTexturedVertex* v = DrawShape_Textured(kPrimLineStrip, 4);
    DrawShape_Put(v, x1, y1, c1);
    DrawShape_Put(v + 1, x2, y2, c2);
    DrawShape_Put(v + 2, x3, y3, c3);
    DrawShape_Put(v + 3, x1, y1, c1);
    return;
  }
  DrawTexturedVertex* v = DrawShape_Textured(kPrimTriangleList, 3);
  DrawShape_Put(v, x1, y1, c1);
  DrawShape_Put(v + 1, x2, y2, c2);
  DrawShape_Put(v + 2, x3, y3, c3);
}

// The rectangle of finished colour words c1..c4 (top-left, top-right, bottom-right, bottom-left).
void DrawShape_RectangleWords(float x1, float y1, float x2, float y2, const uint32_t c[4], bool outline) {
  const float ox = g_DrawState.pixelOffsetX, oy = g_DrawState.pixelOffsetY;
  // Only the second corner takes the pixel offset here. With an offset of 0.5, x from 10 to 20
  // spans 10 to 20.5.
  const float r = x2 + ox, b = y2 + oy;
  float left = x1, right = r, top = y1, bottom = b;
  // Sorts the edges, so the corners may come in any order. The colours do not swap along: c[0]
  // goes to whichever corner ends up top-left.
  if (x1 > r) left = r, right = x1;
  if (y1 > b) top = b, bottom = y1;
  // Must follow the sorting, because only the larger edges are to be nudged.
  right = DrawShape_Nudge(right, ox);
  bottom = DrawShape_Nudge(bottom, oy);
  if (!outline) {
    // Two triangles that share the diagonal from top-left to bottom-right.
    DrawTexturedVertex* v = DrawShape_Textured(kPrimTriangleList, 6);
    DrawShape_Put(v, left, top, c[0]);
    DrawShape_Put(v + 1, right, top, c[1]);
    DrawShape_Put(v + 2, right, bottom, c[2]);
    DrawShape_Put(v + 3, right, bottom, c[2]);
    DrawShape_Put(v + 4, left, bottom, c[3]);
    DrawShape_Put(v + 5, left, top, c[0]);
    return;
  }
  DrawTexturedVertex* v = DrawShape_Textured(kPrimLineStrip, 5);
  DrawShape_Put(v, left, top, c[0]);
  DrawShape_Put(v + 1, right, top, c[1]);
  DrawShape_Put(v + 2, right, bottom, c[2]);
  DrawShape_Put(v + 3, left, bottom, c[3]);
  DrawShape_Put(v + 4, left, top, c[0]);
  // Line strips leave their end pixels out; the corner points fill them.
  DrawTexturedVertex* p = DrawShape_Textured(kPrimPointList, 4);
  DrawShape_Put(p, left, top, c[0]);
  DrawShape_Put(p + 1, right, top, c[1]);
  DrawShape_Put(p + 2, right, bottom, c[2]);
  DrawShape_Put(p + 3, left, bottom, c[3]);
}

void DrawShape_SolidRectangle(float x1, float y1, float x2, float y2, uint32_t word, bool outline) {
  const uint32_t c[4] = {word, word, word, word};
  DrawShape_RectangleWords(x1, y1, x2, y2, c, outline);
}

// Copies the bytes instead of casting the pointer, so the entry needs no particular alignment.
int16_t DrawPrimitive_EntryField(const uint8_t* entry, int offset) {
  int16_t v;
  memcpy(&v, entry + offset, sizeof v);
  return v;
}

void DrawPrimitive_Add(float x, float y, float u, float v, uint32_t colour, bool mapped) {
  DrawPrimitiveRecord& p = g_DrawPrimitive;
  // Vertices beyond the fixed capacity are dropped without an error, and the ones already stored
  // still draw.
  if (p.count >= kDrawPrimitiveMaxVerts) return;
  DrawTexturedVertex* out = &p.verts[p.count++];
  out->colour = colour;
  out->x = x;
  out->y = y;
  // Depth is taken when the vertex is added, so a depth change between Begin and End affects only
  // the later vertices.
  out->z = g_DrawState.depth;
  out->u = 0.0f;
  out->v = 0.0f;
  if (mapped) Draw_MapPrimitiveUV(out, u, v);
}

// Number of whole primitives that n vertices make: 7 in a triangle list give 2, 5 in a strip or
// fan give 3. It can be negative, as with an empty strip (-2), so the caller tests for less than
// 1.
int32_t DrawPrimitive_Count(int32_t kind, int32_t n) {
  switch (kind) {
    case kPrimPointList: return n;
    case kPrimLineList: return n / 2;
    case kPrimLineStrip: return n - 1;
    case kPrimTriangleList: return n / 3;
    case kPrimTriangleStrip:
    case kPrimTriangleFan: return n - 2;
    default: return 0;
  }
}

}  // namespace

// ---- Points and lines ------------------------------------------------------------------------

void Draw_Point(float x, float y) { Draw_PointColour(x, y, g_DrawState.colour); }

// Takes a plain colour and adds the alpha itself, which is why Draw_Point hands over the raw state
// colour rather than Draw_GetColour.
void Draw_PointColour(float x, float y, uint32_t colour) {
  DrawShape_PutColour(DrawShape_Colour(kPrimPointList, 1), x + g_DrawState.pixelOffsetX, y + g_DrawState.pixelOffsetY,
                      Draw_WithAlpha(colour));
}

void Draw_Line(float x1, float y1, float x2, float y2) {
  const uint32_t c = Draw_GetColour();
  const float ox = g_DrawState.pixelOffsetX, oy = g_DrawState.pixelOffsetY;
  DrawColourVertex* v = DrawShape_Colour(kPrimLineList, 2);
  DrawShape_PutColour(v, x1 + ox, y1 + oy, c);
  DrawShape_PutColour(v + 1, x2 + ox, y2 + oy, c);
}

void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2) {
  const float ox = g_DrawState.pixelOffsetX, oy = g_DrawState.pixelOffsetY;
  DrawColourVertex* v = DrawShape_Colour(kPrimLineList, 2);
  DrawShape_PutColour(v, x1 + ox, y1 + oy, Draw_WithAlpha(colour1));
  DrawShape_PutColour(v + 1, x2 + ox, y2 + oy, Draw_WithAlpha(colour2));
}

// Draws the line as a rectangle of two triangles with flat ends that stop at the end points.
void Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
  const uint32_t c = Draw_GetColour();
  const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  // A line without length has no direction, and the division below would fail, so nothing is
  // drawn.
  if (len == 0.0f) return;
  const float ox = g_DrawState.pixelOffsetX, oy = g_DrawState.pixelOffsetY;
  const float X1 = x1 + ox, Y1 = y1 + oy, X2 = x2 + ox, Y2 = y2 + oy, h = width * 0.5f;
  // (a, b) is the line's direction scaled to half the width, and (-b, a) is that turned by a right
  // angle. From (0,0) to (10,0) with width 4, a is 2 and b is 0, so the corners lie at y = 2 and y
  // = -2.
  const float a = (X2 - X1) * h / len, b = (Y2 - Y1) * h / len;
  DrawColourVertex* v = DrawShape_Colour(kPrimTriangleList, 6);
  DrawShape_PutColour(v, X1 - b, Y1 + a, c);
  DrawShape_PutColour(v + 1, X2 - b, Y2 + a, c);
  DrawShape_PutColour(v + 2, X2 + b, Y2 - a, c);
  DrawShape_PutColour(v + 3, X2 + b, Y2 - a, c);
  DrawShape_PutColour(v + 4, X1 + b, Y1 - a, c);
  DrawShape_PutColour(v + 5, X1 - b, Y1 + a, c);
}

// Same geometry as Draw_LineWidth. Each colour belongs to one end, so the three vertices at the
// first point take c1 and the three at the second take c2.
void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1, uint32_t colour2) {
  const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  if (len == 0.0f) return;
  const uint32_t c1 = Draw_WithAlpha(colour1), c2 = Draw_WithAlpha(colour2);
  const float ox = g_DrawState.pixelOffsetX, oy = g_DrawState.pixelOffsetY;
  const float X1 = x1 + ox, Y1 = y1 + oy, X2 = x2 + ox, Y2 = y2 + oy, h = width * 0.5f;
  const float a = (X2 - X1) * h / len, b = (Y2 - Y1) * h / len;
  DrawColourVertex* v = DrawShape_Colour(kPrimTriangleList, 6);
  DrawShape_PutColour(v, X1 - b, Y1 + a, c1);
  DrawShape_PutColour(v + 1, X2 - b, Y2 + a, c2);
  DrawShape_PutColour(v + 2, X2 + b, Y2 - a, c2);
  DrawShape_PutColour(v + 3, X2 + b, Y2 - a, c2);
  DrawShape_PutColour(v + 4, X1 + b, Y1 - a, c1);
  DrawShape_PutColour(v + 5, X1 - b, Y1 + a, c1);
}

void Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
  const float dx = x2 - x1, dy = y2 - y1;
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len == 0.0f) return;
  // The head is never longer than the line itself.
  const float s = std::min(len, size);
  // The head's length as a vector along the line; a third of it, turned by a right angle, gives
  // half the base. From (0,0) to (30,0) with size 9, the base corners are (21,3) and (21,-3) and
  // the tip is (30,0).
  const float ax = dx * s / len, ay = dy * s / len;
  Draw_Line(x1, y1, x2, y2);
  const uint32_t c = Draw_GetColour();
  const float ox = g_DrawState.pixelOffsetX, oy = g_DrawState.pixelOffsetY;
  DrawTexturedVertex* v = DrawShape_Textured(kPrimTriangleList, 3);
  DrawShape_Put(v, x2 - ax - ay / 3.0f + ox, y2 - ay + ax / 3.0f + oy, c);
  DrawShape_Put(v + 1, x2 + ox, y2 + oy, c);
  DrawShape_Put(v + 2, x2 - ax + ay / 3.0f + ox, y2 - ay - ax / 3.0f + oy, c);
}

// ---- Rectangles ------------------------------------------------------------------------------

void Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline) {
  DrawShape_SolidRectangle(x1, y1, x2, y2, Draw_GetColour(), outline);
}

void Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          bool outline) {
  // Corners run clockwise on screen from the top-left: top-left, top-right, bottom-right,
  // bottom-left.
  const uint32_t c[4] = {Draw_WithAlpha(c1), Draw_WithAlpha(c2), Draw_WithAlpha(c3), Draw_WithAlpha(c4)};
  DrawShape_RectangleWords(x1, y1, x2, y2, c, outline);
}

void Draw_RoundRect(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight, bool outline) {
  const uint32_t c = Draw_GetColour();
  Draw_RoundRectColour(x1, y1, x2, y2, cornerWidth, cornerHeight, c, c, outline);
}

void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                          uint32_t centreColour, uint32_t edgeColour, bool outline) {
  // Sorted first so that the nudge falls on the right and bottom edges. Unlike in
  // DrawShape_RectangleWords, the nudge looks at the edge before the pixel offset is added, since
  // Draw_RoundRectCore adds that itself.
  float left = std::min(x1, x2), right = std::max(x1, x2);
  float top = std::min(y1, y2), bottom = std::max(y1, y2);
  right = DrawShape_Nudge(right, g_DrawState.pixelOffsetX);
  bottom = DrawShape_Nudge(bottom, g_DrawState.pixelOffsetY);
  Draw_RoundRectCore(left, top, right, bottom, cornerWidth, cornerHeight, Draw_WithAlpha(centreColour),
                     Draw_WithAlpha(edgeColour), outline);
}

// Builds the outline from four quarter ellipses around the centre, then draws it as a closed line
// strip or as a fan of separate triangles. Expects sorted edges and finished colour words.
void Draw_RoundRectCore(float left, float top, float right, float bottom, float cornerWidth, float cornerHeight,
                        uint32_t centreWord, uint32_t edgeWord, bool outline) {
  const float L = left + g_DrawState.pixelOffsetX, T = top + g_DrawState.pixelOffsetY;
  const float R = right + g_DrawState.pixelOffsetX, B = bottom + g_DrawState.pixelOffsetY;
  const float W = std::fabs(R - L), H = std::fabs(B - T);
  const float cx = (L + R) * 0.5f, cy = (T + B) * 0.5f;
  // The corner sizes are full diameters, not radii. Limited to the rectangle's own size, so
  // oversized corners turn the shape into an ellipse.
  const float cw = std::min(W, cornerWidth), ch = std::min(H, cornerHeight);
  // Distance from the middle to the centre of each corner ellipse. A width of 100 with corner
  // width 20 gives 50 - 10 = 40, so the corner centres sit 10 inside each edge.
  const float hx = W * 0.5f - cw * 0.5f, hy = H * 0.5f - ch * 0.5f;
  // The tables are read from entry 0 up to and including entry n, and n must not exceed
  // kCirclePrecisionMax or the point arrays below would overflow.
  const int32_t n = g_DrawState.circlePrecision, q = n / 4;
  const float* cosT = g_DrawState.circleCos;
  const float* sinT = g_DrawState.circleSin;
  // n + 4 corner points (each corner repeats the entry the previous one ended on, which makes the
  // straight edges) and the closing point; at most 69 points, so a fixed block does.
  float px[kCirclePrecisionMax + 5], py[kCirclePrecisionMax + 5];
  int32_t k = 0;
  // The signs follow the order of the table quadrants; as y grows downwards, the walk starts at
  // the bottom-right corner and goes on to bottom-left, top-left and top-right.
  const float signX[4] = {1.0f, -1.0f, -1.0f, 1.0f};
  const float signY[4] = {1.0f, 1.0f, -1.0f, -1.0f};
  for (int32_t corner = 0; corner < 4; ++corner) {
    // The last corner runs to n itself, so entries left over when n is not a multiple of 4 are
    // still used. With n = 24 each corner takes 7 points, 28 in all.
    const int32_t from = corner * q, to = corner == 3 ? n : (corner + 1) * q;
    for (int32_t i = from; i <= to; ++i, ++k) {
      px[k] = cx + signX[corner] * hx + cw * cosT[i] * 0.5f;
      py[k] = cy + signY[corner] * hy + ch * sinT[i] * 0.5f;
    }
  }
  // Repeating the first point closes the strip and gives the last triangle its second edge point.
  px[k] = px[0];
  py[k] = py[0];
  const int32_t points = k + 1;  // n + 5
  if (outline) {
    DrawTexturedVertex* v = DrawShape_Textured(kPrimLineStrip, points);
    for (int32_t i = 0; i < points; ++i) DrawShape_Put(v + i, px[i], py[i], edgeWord);
    return;
  }
  // One triangle for each pair of neighbouring points: with n = 24 there are 29 points, so 28
  // triangles and 84 vertices.
  DrawTexturedVertex* v = DrawShape_Textured(kPrimTriangleList, (points - 1) * 3);
  for (int32_t i = 0; i + 1 < points; ++i, v += 3) {
    DrawShape_Put(v, cx, cy, centreWord);
    DrawShape_Put(v + 1, px[i], py[i], edgeWord);
    DrawShape_Put(v + 2, px[i + 1], py[i + 1], edgeWord);
  }
}

// ---- Ellipses and circles --------------------------------------------------------------------

void Draw_Circle(float x, float y, float r, bool outline) { Draw_Ellipse(x - r, y - r, x + r, y + r, outline); }

// Adds alpha here because Draw_EllipseColour takes finished words, despite its name;
// Draw_EllipseColourAlpha is the one that takes plain colours.
void Draw_CircleColour(float x, float y, float r, uint32_t centreColour, uint32_t edgeColour, bool outline) {
  Draw_EllipseColour(x - r, y - r, x + r, y + r, Draw_WithAlpha(centreColour), Draw_WithAlpha(edgeColour), outline);
}

void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline) {
  const uint32_t c = Draw_GetColour();
  Draw_EllipseColour(x1, y1, x2, y2, c, c, outline);
}

void Draw_EllipseColourAlpha(float x1, float y1, float x2, float y2, uint32_t centreColour, uint32_t edgeColour,
                             bool outline) {
  Draw_EllipseColour(x1, y1, x2, y2, Draw_WithAlpha(centreColour), Draw_WithAlpha(edgeColour), outline);
}

// Takes the bounding box with its corners in any order, since the radii are made positive: x from
// 30 to 10 gives centre 20 and radius 10. Both colours must already carry their alpha.
void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centreWord, uint32_t edgeWord, bool outline) {
  const float X1 = x1 + g_DrawState.pixelOffsetX, Y1 = y1 + g_DrawState.pixelOffsetY;
  const float X2 = x2 + g_DrawState.pixelOffsetX, Y2 = y2 + g_DrawState.pixelOffsetY;
  const float rx = std::fabs((X1 - X2) * 0.5f), ry = std::fabs((Y1 - Y2) * 0.5f);
  const float cx = (X1 + X2) * 0.5f, cy = (Y1 + Y2) * 0.5f;
  const int32_t n = g_DrawState.circlePrecision;
  const float* cosT = g_DrawState.circleCos;
  const float* sinT = g_DrawState.circleSin;
  if (outline) {
    // One point more than the precision, so that the last segment runs to table entry n and
    // completes the loop.
    DrawColourVertex* v = DrawShape_Colour(kPrimLineStrip, n + 1);
    for (int32_t i = 0; i <= n; ++i) DrawShape_PutColour(v + i, rx * cosT[i] + cx, ry * sinT[i] + cy, edgeWord);
    return;
  }
  // Each of the n slices is its own triangle from the centre, which lets the colour blend from
  // centreWord to edgeWord. The last slice reads table entry n.
  DrawColourVertex* v = DrawShape_Colour(kPrimTriangleList, 3 * n);
  for (int32_t i = 0; i < n; ++i, v += 3) {
    DrawShape_PutColour(v, cx, cy, centreWord);
    DrawShape_PutColour(v + 1, rx * cosT[i] + cx, ry * sinT[i] + cy, edgeWord);
    DrawShape_PutColour(v + 2, rx * cosT[i + 1] + cx, ry * sinT[i + 1] + cy, edgeWord);
  }
}

// ---- Triangles, buttons and health bars ------------------------------------------------------

void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
  const uint32_t c = Draw_GetColour();
  DrawShape_TriangleWords(x1, y1, x2, y2, x3, y3, c, c, c, outline);
}

void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                         uint32_t c3, bool outline) {
  DrawShape_TriangleWords(x1, y1, x2, y2, x3, y3, Draw_WithAlpha(c1), Draw_WithAlpha(c2), Draw_WithAlpha(c3), outline);
}

// Two triangles split along the diagonal from bottom-left to top-right make the raised edge, light
// above and dark below. A pressed button swaps the two shades.
void Draw_Button(float x1, float y1, float x2, float y2, bool up) {
  const uint32_t light = up ? kDrawButtonLight : kDrawButtonDark;
  const uint32_t dark = up ? kDrawButtonDark : kDrawButtonLight;
  Draw_TriangleColour(x1, y1, x2, y1, x1, y2, light, light, light, false);
  Draw_TriangleColour(x1, y2, x2, y1, x2, y2, dark, dark, dark, false);
  // The face comes last, in the current drawing colour, and covers all but a border 2 units wide.
  Draw_Rectangle(x1 + kDrawButtonInset, y1 + kDrawButtonInset, x2 - kDrawButtonInset, y2 - kDrawButtonInset, false);
}

void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t backColour, uint32_t minColour,
                    uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack, bool showBorder) {
  // Black with the current alpha, used for both outlines.
  const uint32_t border = Draw_WithAlpha(0);
  if (showBack) {
    DrawShape_SolidRectangle(x1, y1, x2, y2, Draw_WithAlpha(backColour), false);
    if (showBorder) DrawShape_SolidRectangle(x1, y1, x2, y2, border, true);
  }
  // Amount is a percentage. At 0 the function stops after the background, so neither a bar nor its
  // own border appears.
  amount = std::min(100.0f, std::max(0.0f, amount));
  if (amount == 0.0f) return;
  const float f = amount / 100.0f;
  // Moves one edge so that the bar grows from the opposite one: 1 from the right, 2 from the top,
  // 3 from the bottom, anything else from the left. From x 0 to 200 at amount 75, the default case
  // ends the bar at 150.
  switch (direction) {
    case 1: x1 = x2 - (x2 - x1) * f; break;
    case 2: y2 = y1 + (y2 - y1) * f; break;
    case 3: y1 = y2 - (y2 - y1) * f; break;
    default: x2 = x1 + (x2 - x1) * f; break;
  }
  // Two blends that meet at midColour: 25 lies halfway from minColour to midColour, 75 halfway
  // from midColour to maxColour, and exactly 50 gives midColour.
  const uint32_t colour = amount > 50.0f ? MergeColour(midColour, maxColour, (amount - 50.0f) / 50.0f)
                                         : MergeColour(minColour, midColour, amount / 50.0f);
  DrawShape_SolidRectangle(x1, y1, x2, y2, Draw_WithAlpha(colour), false);
  // Outlines the filled part only, since the coordinates have been changed above; the full frame
  // belongs to showBack.
  if (showBorder) DrawShape_SolidRectangle(x1, y1, x2, y2, border, true);
}

// ---- Clears ----------------------------------------------------------------------------------

void Draw_Clear(uint32_t colour) {
  // Vertices still queued must go out before the clear, or they would be drawn on top of the
  // cleared target. Every clear here starts this way.
  VertexBuilder_Flush();
  // The colour is passed on with its top byte untouched, so the caller decides the alpha. Depth
  // goes to 1 and stencil to 0 along with it.
  GR_D3D_Clear(colour, 1.0f, 0, kDrawClearColourFlag | kDrawClearDepthFlag | kDrawClearStencilFlag);
}

void Draw_ClearAlpha(uint32_t colour, float alpha) {
  VertexBuilder_Flush();
  // Replaces whatever the top byte of colour held with the given alpha.
  const uint32_t word = (static_cast<uint32_t>(Draw_AlphaByte(alpha)) << 24) | (colour & 0xFFFFFF);
  GR_D3D_Clear(word, 1.0f, 0, kDrawClearColourFlag | kDrawClearDepthFlag | kDrawClearStencilFlag);
}

void Draw_ClearDepth(float depth) {
  VertexBuilder_Flush();
  GR_D3D_Clear(0, depth, 0, kDrawClearDepthFlag);
}

void Draw_ClearStencil(int32_t stencil) {
  VertexBuilder_Flush();
  // The depth of 0 has no effect, because the flags select the stencil alone.
  GR_D3D_Clear(0, 0.0f, stencil, kDrawClearStencilFlag);
}

void Draw_ClearExt(bool hasColour, uint32_t colour, bool hasDepth, float depth, bool hasStencil, int32_t stencil) {
  VertexBuilder_Flush();
  // Each part is chosen on its own: colour and stencil without depth give 1 | 4 = 5. With nothing
  // chosen the queued vertices are still flushed, but no clear is made.
  const uint32_t flags = (hasColour ? kDrawClearColourFlag : 0) | (hasDepth ? kDrawClearDepthFlag : 0) | (hasStencil ? kDrawClearStencilFlag : 0);
  if (flags != 0) GR_D3D_Clear(colour, depth, stencil, flags);
}

// ---- User primitive --------------------------------------------------------------------------

void Draw_PrimitiveBegin(int32_t kind, int64_t texture) {
  DrawPrimitiveRecord& p = g_DrawPrimitive;
  // All fields are reset before the texture is examined, so a refused texture leaves a usable,
  // untextured record.
  p.kind = kind;
  p.textureId = -1;
  p.pageEntry = nullptr;
  p.pageWidth = p.pageHeight = 1.0f;
  p.count = 0;
  // Only entries the engine registered are dereferenced: a script number is never taken for an
  // address on its own.
  if (const uint8_t* entry = GR_Texture_EntryFromValue(texture)) {
    p.pageEntry = entry;
    p.textureId = GR_Texture_EntryTexture(entry);
    // If the page's texture is not found, the size stays at 1 and the divisions in
    // Draw_MapPrimitiveUV remain defined.
    if (GR_Texture* t = GR_Texture_Get(p.textureId)) {
      p.pageWidth = static_cast<float>(t->width);
      p.pageHeight = static_cast<float>(t->height);
    }
    return;
  }
  // -1 is the valid way to ask for no texture, so it raises no error.
  if (texture == -1) return;
  // The range is checked on the 64-bit value first, so the narrowing cast cannot turn a large
  // number into a valid index. A plain texture sets no page entry, and its coordinates are used as
  // given.
  if (texture >= 0 && texture < GR_Texture_Count() &&
      GR_Texture_EnsureLoaded(static_cast<int32_t>(texture), false, false, false, true)) {
    p.textureId = static_cast<int32_t>(texture);
    return;
  }
  Error_Show("Illegal texture supplied.");
}

void Draw_Vertex(float x, float y) { DrawPrimitive_Add(x, y, 0.0f, 0.0f, Draw_GetColour(), false); }

void Draw_VertexColour(float x, float y, uint32_t colour, float alpha) {
  // The vertex's own alpha is used here, not the current drawing alpha that Draw_Vertex takes
  // through Draw_GetColour.
  const uint32_t word = (colour & 0xFFFFFF) | (static_cast<uint32_t>(Draw_AlphaByte(alpha)) << 24);
  DrawPrimitive_Add(x, y, 0.0f, 0.0f, word, false);
}

void Draw_VertexTexture(float x, float y, float u, float v) { DrawPrimitive_Add(x, y, u, v, Draw_GetColour(), true); }

void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha) {
  const uint32_t word = (colour & 0xFFFFFF) | (static_cast<uint32_t>(Draw_AlphaByte(alpha)) << 24);
  DrawPrimitive_Add(x, y, u, v, word, true);
}

// Reads the current record, so it gives meaningful results only after Draw_PrimitiveBegin has
// chosen the texture.
void Draw_MapPrimitiveUV(DrawTexturedVertex* vertex, float u, float v) {
  const uint8_t* e = g_DrawPrimitive.pageEntry;
  if (e == nullptr) {
    vertex->u = u;
    vertex->v = v;
    return;
  }
  const float cropW = DrawPrimitive_EntryField(e, kDrawEntryCropWidth);
  const float cropH = DrawPrimitive_EntryField(e, kDrawEntryCropHeight);
  // Goes from a fraction of the cropped area to a fraction of the whole page: crop width 64,
  // source x 128, page width 1024 and u 0.5 give (32 + 128) / 1024 = 0.15625.
  vertex->u = (cropW * u + DrawPrimitive_EntryField(e, kDrawEntrySourceX)) / g_DrawPrimitive.pageWidth;
  vertex->v = (cropH * v + DrawPrimitive_EntryField(e, kDrawEntrySourceY)) / g_DrawPrimitive.pageHeight;
}

void Draw_PrimitiveEnd() {
  const DrawPrimitiveRecord& p = g_DrawPrimitive;
  // Too few vertices for even one primitive, such as two in a triangle list, draw nothing and
  // raise no error.
  if (DrawPrimitive_Count(p.kind, p.count) < 1) return;
  D3DTexture* device = nullptr;
  // The device texture is looked up only now, from the stored id, so no device pointer is kept
  // between Begin and End. A texture without one falls back to white.
  if (p.textureId >= 0) {
    if (GR_Texture* t = GR_Texture_Get(p.textureId)) device = t->device_texture;
  }
  if (device == nullptr) device = GR_D3D_GetWhiteTexture();
  auto* out = static_cast<DrawTexturedVertex*>(VertexBuilder_AllocVerts(p.kind, device, kVertexFormatTextured, p.count));
  memcpy(out, p.verts, sizeof(DrawTexturedVertex) * static_cast<size_t>(p.count));
}

// Counts only the stored vertices, not those dropped at the limit.
int32_t Draw_PrimitiveVertexCount() { return g_DrawPrimitive.count; }
bool Draw_PrimitiveHasEntry() { return g_DrawPrimitive.pageEntry != nullptr; }

// Restores the starting state so that no page entry pointer stays behind. Old vertices remain in
// the array but are out of reach with a count of 0.
void Draw_PrimitiveReset() {
  g_DrawPrimitive.kind = 0;
  g_DrawPrimitive.textureId = -1;
  g_DrawPrimitive.pageEntry = nullptr;
  g_DrawPrimitive.pageWidth = g_DrawPrimitive.pageHeight = 1.0f;
  g_DrawPrimitive.count = 0;
}
