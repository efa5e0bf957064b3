// Graphics_DrawState: the drawing state texture drawing reads (see the header).
#include "Files/Graphics/Graphics_DrawState.h"

DrawState g_DrawState;

void Draw_MarkCorners(uint32_t corners[4]) {
  if (!g_DrawState.cornerIds) return;
  // Top-left neither bit, top-right bit 0, bottom-right bit 16, bottom-left both.
  constexpr uint32_t kMarks[4] = {0, 0x1, 0x10000, 0x10001};
  for (int i = 0; i < 4; ++i) corners[i] = (corners[i] & ~0x10001u) | kMarks[i];
}

void Draw_GetQuadColours(uint32_t colour, float alpha, uint32_t out[4]) {
  float a = alpha * 255.0f;
  a = a < 0.0f ? 0.0f : (a > 255.0f ? 255.0f : a);
  const uint32_t word = (colour & 0xFFFFFF) | (static_cast<uint32_t>(a) << 24);
  for (int i = 0; i < 4; ++i) out[i] = word;
  Draw_MarkCorners(out);
}
