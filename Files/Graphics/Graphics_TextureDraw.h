// Graphics_TextureDraw: one texture, or one texture-page entry (the region of a page a sprite frame,
// background or font uses), turned into textured quads in the vertex batch: whole, with its crop
// offset, in part, with four corner colours, onto four given corners, and tiled. They are the
// bottom of every textured 2D draw.
//
// Functions taking a texture id skip a texture that is not ready this frame; functions taking an
// entry draw the stand-in the texture table lends while the page loads. All answer false when
// nothing was drawn for a missing texture or entry. Angles are radians.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct D3DTexture;

bool GR_Texture_Draw(int32_t id, float originX, float originY, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha);
bool GR_Texture_DrawTPE(uint8_t* entry, float originX, float originY, float x, float y, float xscale, float yscale,
                        float angle, uint32_t colour, float alpha);
bool GR_Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                         float yscale, float angle, uint32_t colour, float alpha);
bool GR_Texture_DrawTPEPart(uint8_t* entry, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool GR_Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            float alpha);
bool GR_Texture_DrawTPEGeneral(uint8_t* entry, float left, float top, float width, float height, float x, float y,
                               float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                               uint32_t c4, float alpha);
bool GR_Texture_DrawTPEPos(uint8_t* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                           uint32_t colour, float alpha);
bool GR_Texture_DrawSimple(int32_t id, float x, float y);
bool GR_Texture_DrawTPESimple(uint8_t* entry, float x, float y);
bool GR_Texture_DrawTiled(int32_t id, float originX, float originY, float x, float y, float xscale, float yscale,
                          bool tileAcross, bool tileDown, float areaLeft, float areaTop, float areaWidth,
                          float areaHeight, uint32_t colour, float alpha);
bool GR_Texture_DrawTPETiled(uint8_t* entry, float originX, float originY, float x, float y, float xscale, float yscale,
                             bool tileAcross, bool tileDown, float, float, float, float, uint32_t colour, float alpha);
// What many quads of one texture-page entry (or one whole texture, entry null) share: the device
// texture, the crop offset and size inside the frame, and the region's texture coordinates. False
// when the entry's or id's texture is missing. Drawers that emit many quads of one frame resolve it
// once.
struct TextureQuadSource {
  D3DTexture* texture = nullptr;
  float cx = 0, cy = 0, cw = 0, ch = 0;
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};
bool GR_Texture_QuadSource(uint8_t* entry, int32_t textureId, TextureQuadSource* out);
// One quad of six vertices: corners top-left, top-right, bottom-right, bottom-left.
void GR_Texture_EmitQuad(D3DTexture* texture, const float xs[4], const float ys[4], float u0, float v0, float u1,
                         float v1, const uint32_t colours[4]);
// A script texture value (an id, or a registered entry's address) drawn whole at (x, y); a value
// that names no texture draws nothing.
bool GR_Texture_DrawValue(int64_t value, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                          float alpha);
