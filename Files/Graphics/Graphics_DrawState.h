// Graphics_DrawState: the global drawing state every drawer reads: the draw colour and alpha, the
// circle precision with its cosine and sine tables, the pixel offsets added to shape coordinates,
// the corner-id switch, the current drawing depth, the sprite-cull switch, and the corner colours
// of a quad made from a colour and an alpha.
//
// Invariants: `colour` holds only the low 24 bits; the draw colour word is colour | alphaByte << 24;
// `alpha` is always alphaByte / 255 in single precision; the circle precision is a multiple of 4
// in 4..64 and the tables hold entries 0..precision for it.
// Owns: the one DrawState record (no owner object); Draw_ResetState puts it back as at start.
// Does not: draw (Graphics_Draw turns shapes into vertices).
// Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kCirclePrecisionMin = 4;
constexpr int32_t kCirclePrecisionMax = 64;
constexpr int32_t kCirclePrecisionDefault = 24;

struct DrawState {
  // Fills the circle tables of the initial precision, so a fresh record is ready to draw.
  DrawState();
  uint32_t colour = 0xFFFFFF;  // 0xBBGGRR
  float alpha = 1.0f;          // alphaByte / 255
  int32_t alphaByte = 255;
  bool cornerIds = false;  // shader_enable_corner_id
  float depth = 0.0f;
  int32_t circlePrecision = kCirclePrecisionDefault;
  float circleCos[kCirclePrecisionMax + 1] = {};
  float circleSin[kCirclePrecisionMax + 1] = {};
  float pixelOffsetX = 1.0f, pixelOffsetY = 1.0f;
  bool spriteCullOff = false;  // gpu_set_sprite_cull(false)
  uint32_t startColour = 0xFFFFFFFF;  // the game's start draw colour word
};
extern DrawState g_DrawState;

// Colour words 0xAABBGGRR for top-left, top-right, bottom-right and bottom-left: the colour with
// alpha x 255 clamped into the top byte; with corner ids on, bits 0 and 16 carry the corner number.
void Draw_GetQuadColours(uint32_t colour, float alpha, uint32_t out[4]);
// Puts the corner numbers into bits 0 and 16 of four corner words when corner ids are on.
void Draw_MarkCorners(uint32_t corners[4]);

// The alpha byte of a 0..1 alpha: truncation of the clamped alpha x 255; a NaN gives 0.
int32_t Draw_AlphaByte(float alpha);
void Draw_SetColour(uint32_t colour);
// The draw colour word, alpha bits included.
inline uint32_t Draw_GetColour() {
  return (g_DrawState.colour & 0xFFFFFF) | (static_cast<uint32_t>(g_DrawState.alphaByte) << 24);
}
void Draw_SetAlpha(float alpha);
inline float Draw_GetAlpha() { return g_DrawState.alpha; }
// (colour & 0xFFFFFF) with the draw alpha in the top byte: how the colour forms take a colour.
inline uint32_t Draw_WithAlpha(uint32_t colour) {
  return (colour & 0xFFFFFF) | (static_cast<uint32_t>(g_DrawState.alphaByte) << 24);
}
inline uint32_t Draw_MakeColourRGB(int32_t r, int32_t g, int32_t b) {
  return ((static_cast<uint32_t>(b) & 0xFF) << 16) | ((static_cast<uint32_t>(g) & 0xFF) << 8) |
         (static_cast<uint32_t>(r) & 0xFF);
}

// max(n, 4); above 64 is 64, else rounded down to a multiple of 4; the tables follow.
void Draw_SetCirclePrecision(int32_t n);
inline int32_t Draw_GetCirclePrecision() { return g_DrawState.circlePrecision; }
void Draw_InitCircleTables();
void Draw_SetPixelOffsets(float x, float y);

inline float GR_GetCurrentDepth() { return g_DrawState.depth; }
// Clamped to -16000..16000 (the room draw pass's layer and instance depths).
void SetCurrentDepth(float depth);
// Unclamped, as gpu_set_depth sets it.
inline void Draw_SetDepth(float depth) { g_DrawState.depth = depth; }

// Game end and shut-down: the draw colour back to the start colour, the alpha to 255.
void Draw_ResetToStartColour();
// The record as at process start, circle tables filled (test fixtures).
void Draw_ResetState();
