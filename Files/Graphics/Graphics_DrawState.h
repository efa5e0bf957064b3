// Graphics_DrawState: the least of the drawing layer's state that texture drawing reads: the
// current draw colour and alpha, the corner-id switch and the current drawing depth, and the corner
// colours of a quad made from them. The draw built-ins set them.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct DrawState {
  uint32_t colour = 0xFFFFFF;  // 0xBBGGRR
  float alpha = 1.0f;
  bool cornerIds = false;  // shader_enable_corner_id
  float depth = 0.0f;
};
extern DrawState g_DrawState;

// Colour words 0xAABBGGRR for top-left, top-right, bottom-right and bottom-left: the colour with
// alpha x 255 clamped into the top byte; with corner ids on, bits 0 and 16 carry the corner number.
void Draw_GetQuadColours(uint32_t colour, float alpha, uint32_t out[4]);
// Puts the corner numbers into bits 0 and 16 of four corner words when corner ids are on.
void Draw_MarkCorners(uint32_t corners[4]);
inline float Draw_GetAlpha() { return g_DrawState.alpha; }
inline float GR_GetCurrentDepth() { return g_DrawState.depth; }
inline void SetCurrentDepth(float depth) { g_DrawState.depth = depth; }
