// Graphics_Draw: the immediate-mode shape primitives (point, line, wide line, arrow, rectangle,
// rounded rectangle, ellipse and circle, triangle, button, health bar), the clears of the bound
// render targets, and the user primitive collected vertex by vertex.
//
// Every shape writes its vertices straight into room the vertex batcher hands out, batched with
// the white texture so the texturing shader yields the vertex colour; nothing is drawn here. The
// colour forms give each colour the draw alpha; the forms without colours use the draw colour word.
// Owns: the user primitive record (kind, texture, up to 1001 collected vertices).
// Does not: keep the draw state (Graphics_DrawState) or read script arguments (Function_Draw).
// Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kDrawPrimitiveMaxVerts = 1001;

struct DrawColourVertex {
  float x, y, z;
  uint32_t colour;
};
struct DrawTexturedVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

void Draw_Point(float x, float y);
void Draw_PointColour(float x, float y, uint32_t colour);
void Draw_Line(float x1, float y1, float x2, float y2);
void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2);
void Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1, uint32_t colour2);
void Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline);
void Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          bool outline);
void Draw_RoundRect(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight, bool outline);
void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                          uint32_t centreColour, uint32_t edgeColour, bool outline);
// Finished colour words; left < right and top < bottom already.
void Draw_RoundRectCore(float left, float top, float right, float bottom, float cornerWidth, float cornerHeight,
                        uint32_t centreWord, uint32_t edgeWord, bool outline);
void Draw_Circle(float x, float y, float r, bool outline);
void Draw_CircleColour(float x, float y, float r, uint32_t centreColour, uint32_t edgeColour, bool outline);
void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void Draw_EllipseColourAlpha(float x1, float y1, float x2, float y2, uint32_t centreColour, uint32_t edgeColour,
                             bool outline);
// Finished colour words.
void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centreWord, uint32_t edgeWord, bool outline);
void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                         uint32_t c3, bool outline);
void Draw_Button(float x1, float y1, float x2, float y2, bool up);
void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t backColour, uint32_t minColour,
                    uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack, bool showBorder);

// Clears: flush the batch, then clear the bound targets (flag 1 colour, 2 depth, 4 stencil).
void Draw_Clear(uint32_t colour);
void Draw_ClearAlpha(uint32_t colour, float alpha);
void Draw_ClearDepth(float depth);
void Draw_ClearStencil(int32_t stencil);
void Draw_ClearExt(bool hasColour, uint32_t colour, bool hasDepth, float depth, bool hasStencil, int32_t stencil);

// Texture: -1 none, a texture id, or a value naming a registered texture-page entry. Anything else
// is reported ("Illegal texture supplied.") and the primitive draws with the white texture.
void Draw_PrimitiveBegin(int32_t kind, int64_t texture);
void Draw_Vertex(float x, float y);
void Draw_VertexColour(float x, float y, uint32_t colour, float alpha);
void Draw_VertexTexture(float x, float y, float u, float v);
void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
// Submits the collected list; the list stays, so a second end draws it again.
void Draw_PrimitiveEnd();
// (u, v) of the page entry's region mapped onto its texture page; unchanged without an entry.
void Draw_MapPrimitiveUV(DrawTexturedVertex* vertex, float u, float v);
// Vertices collected since the last begin (test fixtures and the debugger).
int32_t Draw_PrimitiveVertexCount();
// Whether the open primitive draws from a texture-page entry (a pointer into the game image).
bool Draw_PrimitiveHasEntry();
// No primitive open, as at start (the end of a run: the entry points into the image that goes).
void Draw_PrimitiveReset();
