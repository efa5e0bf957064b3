// Graphics_DrawState: the global drawing state (see the header).
#include "Files/Graphics/Graphics_DrawState.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDrawStatePi = 3.1415927f;
constexpr float kDrawStateDepthLimit = 16000.0f;

// The tables are what every ellipse reads, so they are computed once per precision change, in
// single precision as (2i)·π / n so that entry n lands back on entry 0 up to rounding.
void DrawState_FillTablesOf(DrawState& s, int32_t n) {
  for (int32_t i = 0; i <= n; ++i) {
    const float a = static_cast<float>(2 * i) * kDrawStatePi / static_cast<float>(n);
    s.circleCos[i] = std::cos(a);
    s.circleSin[i] = std::sin(a);
  }
}

}  // namespace

DrawState::DrawState() { DrawState_FillTablesOf(*this, circlePrecision); }

DrawState g_DrawState;

namespace {
void DrawState_FillCircleTables(int32_t n) { DrawState_FillTablesOf(g_DrawState, n); }
}  // namespace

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

int32_t Draw_AlphaByte(float alpha) {
  if (!(alpha > 0.0f)) return 0;  // NaN and negatives
  if (alpha > 1.0f) alpha = 1.0f;
  return static_cast<int32_t>(alpha * 255.0f);
}

void Draw_SetColour(uint32_t colour) { g_DrawState.colour = colour & 0xFFFFFF; }

void Draw_SetAlpha(float alpha) {
  g_DrawState.alphaByte = Draw_AlphaByte(alpha);
  g_DrawState.alpha = static_cast<float>(g_DrawState.alphaByte) / 255.0f;
}

void Draw_SetCirclePrecision(int32_t n) {
  n = std::max(n, kCirclePrecisionMin);
  if (n > kCirclePrecisionMax) n = kCirclePrecisionMax;
  else n &= ~3;
  g_DrawState.circlePrecision = n;
  DrawState_FillCircleTables(n);
}

void Draw_InitCircleTables() {
  g_DrawState.circlePrecision = kCirclePrecisionDefault;
  DrawState_FillCircleTables(kCirclePrecisionDefault);
}

void Draw_SetPixelOffsets(float x, float y) {
  g_DrawState.pixelOffsetX = x;
  g_DrawState.pixelOffsetY = y;
}

void SetCurrentDepth(float depth) { g_DrawState.depth = std::clamp(depth, -kDrawStateDepthLimit, kDrawStateDepthLimit); }

void Draw_ResetToStartColour() {
  g_DrawState.colour = g_DrawState.startColour & 0xFFFFFF;
  g_DrawState.alphaByte = 255;
  g_DrawState.alpha = 1.0f;
}

void Draw_ResetState() {
  g_DrawState = DrawState();
  Draw_InitCircleTables();
}
