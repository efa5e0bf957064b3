// Sprite_Draw: the draw methods of CSprite: frame choice, the view-frustum test, dispatch on the
// sprite kind and the hand-over of one frame to the textured-quad drawers or the nine-slice grid.
//
// Owns: nothing beyond the call (the culling switch is the draw state's, set by gpu_set_sprite_cull).
// Does not: reach the device (bitmap paths write into the vertex batch; vector frames go to
// Sprite_VectorDraw), or pose and draw skeletons (Files/Animation).
// Threads: main thread only.
#include <algorithm>
#include <cmath>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Sprite/Sprite_VectorDraw.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

// Callers pass angles in degrees. The vector, skeleton and nine-slice drawers get them unchanged,
// and only the textured-quad drawers take radians, so the factor is applied right at those calls.
constexpr float kSpriteDegToRad = 3.1415927f / 180.0f;
constexpr uint32_t kSpriteWhite = 0xFFFFFF;
// A tiled draw never writes more copies than this along one axis.
constexpr int32_t kSpriteMaxTiles = 4096;

// floor(frame) reduced into [0, count); reals too large for an integer (or not numbers) still give
// a frame in range.
int32_t SpriteDraw_Frame(float frame, int32_t count) {
  if (!std::isfinite(frame)) return 0;
  // The reduction runs in double and before the cast, because casting a real outside the int32
  // range is undefined. fmod keeps the sign of its first argument, hence the added count below:
  // frame -1.5 of 4 floors to -2, stays -2 and becomes 2. The count must be at least 1, which
  // callers ensure by returning early when frameCount < 1.
  double f = std::fmod(std::floor(static_cast<double>(frame)), static_cast<double>(count));
  if (f < 0.0) f += count;
  return std::clamp(static_cast<int32_t>(f), 0, count - 1);
}

// Bounds the index by the table itself, not by frameCount, as the two may differ. A negative index
// becomes a huge size_t and fails the same test. The result is null both for an index past the
// table and for a slot that holds null, and the bitmap paths report either as a page that is not
// loaded.
uint8_t* SpriteDraw_Entry(const CSprite* s, int32_t f) {
  return static_cast<size_t>(f) < s->frames.size() ? s->frames[static_cast<size_t>(f)] : nullptr;
}

// Same bound as for the page entries, with -1 standing for no texture. Callers hand the -1 on
// without testing it and rely on the drawer's result.
int32_t SpriteDraw_Texture(const CSprite* s, int32_t f) {
  return static_cast<size_t>(f) < s->textures.size() ? s->textures[static_cast<size_t>(f)] : -1;
}

// Vector kinds go to their drawers; true when the sprite was one. Kind 3 takes the wrapped frame,
// kind 1 the frame truncated (its drawer wraps by its own timeline).
bool SpriteDraw_Vector(const CSprite* s, float frame, float x, float y, float xs, float ys, float angle,
                       uint32_t colour, float alpha, bool ignoreOrigin = false) {
  const float ox = ignoreOrigin ? 0.0f : static_cast<float>(s->originX);
  const float oy = ignoreOrigin ? 0.0f : static_cast<float>(s->originY);
  if (s->kind == kSpriteKindVectorSvg) {
    CSprite_DrawVectorFrame(s, SpriteDraw_Frame(frame, s->frameCount), ox, oy, x, y, xs, ys, angle, colour, alpha);
    return true;
  }
  if (s->kind == kSpriteKindVectorSwf) {
    // The clamp comes before the cast because converting a float beyond the int32 range is
    // undefined; 2.0e9 still fits below 2147483647. Truncation goes towards zero, so -0.5 gives 0
    // here, whereas the wrapped frame of kind 3 would be the last one.
    const int32_t f = std::isfinite(frame) ? static_cast<int32_t>(std::clamp(frame, -2.0e9f, 2.0e9f)) : 0;
    CSprite_DrawVectorTimeline(s, f, ox, oy, x, y, xs, ys, angle, colour, alpha);
    return true;
  }
  return false;
}

// Skeleton frames go to the skeleton glue with the real frame; the caller has set the owner.
bool SpriteDraw_Skeleton(CSprite* s, float frame, float x, float y, float xs, float ys, float angle, uint32_t colour,
                         float alpha) {
  if (s->kind != kSpriteKindSkeleton) return false;
  // A skeleton sprite without skeleton data draws nothing yet still answers true, so the caller
  // stops instead of trying the bitmap path.
  if (s->skeleton != nullptr) s->skeleton->Draw(frame, x, y, xs, ys, angle, static_cast<int32_t>(colour), alpha, s);
  return true;
}

// Vector kinds tiled by copies of the frame, placed from the origin and the region.
void SpriteDraw_VectorTiled(const CSprite* s, float frame, float x, float y, float xs, float ys, bool across, bool down,
                            float rx, float ry, float rw, float rh, uint32_t colour, float alpha) {
  if (xs == 0.0f || ys == 0.0f) return;
  const float tw = std::fabs(xs) * s->width, th = std::fabs(ys) * s->height;
  float ox = s->originX * xs, oy = s->originY * ys;
  // With a negative scale the origin lies on the other side of the mirrored tile, and adding the
  // tile size turns the offset into a distance from the left edge. Origin 4, width 16 and scale -2
  // give -8 + 32 = 24, and the mirrored copy does reach 24 to the left of its position.
  if (ox < 0.0f) ox += tw;
  if (oy < 0.0f) oy += th;
  if (!across) rx = 0.0f;
  if (!down) ry = 0.0f;
  float cx = x - rx - ox, cy = y - ry - oy;
  // Brings the phase of the tiling into [0, tw). One fmod is not enough, since it leaves negatives
  // negative: with tw = 32, -10 becomes 22, while 70 goes through 6 and 38 back to 6.
  if (tw > 0.0f && (cx < 0.0f || cx >= tw)) cx = std::fmod(std::fmod(cx, tw) + tw, tw);
  if (th > 0.0f && (cy < 0.0f || cy >= th)) cy = std::fmod(std::fmod(cy, th) + th, th);
  // A positive phase is moved back by one tile so that the first copy covers the start of the
  // region. Tiling across with tile 32, phase 22 and region and origin 0, the copies begin at -10,
  // 22, 54 and so on. The origin offset is added here because the vector drawer is given the
  // sprite's origin again for each copy.
  const float sx = ox + rx + (cx > 0.0f ? cx - tw : cx), sy = oy + ry + (cy > 0.0f ? cy - th : cy);
  // A huge region with a tiny sprite must not ask for an unbounded number of copies.
  const double across64 = across && tw > 0.0f ? std::ceil(static_cast<double>(rw) / tw) + 1.0 : 1.0;
  // The extra copy makes up for the first one starting before the region. For a region of 100 and
  // tiles of 32, ceil gives 4; if the first copy starts at -31, four copies end at 97 and the
  // fifth is needed.
  const double down64 = down && th > 0.0f ? std::ceil(static_cast<double>(rh) / th) + 1.0 : 1.0;
  // Clamped while still a double, so that a huge quotient cannot overflow the cast. The lower
  // bound means that an empty or negative region still gets one copy.
  const auto columns = static_cast<int32_t>(std::clamp(across64, 1.0, static_cast<double>(kSpriteMaxTiles)));
  const auto rowsN = static_cast<int32_t>(std::clamp(down64, 1.0, static_cast<double>(kSpriteMaxTiles)));
  for (int32_t r = 0; r < rowsN; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      SpriteDraw_Vector(s, frame, sx + c * tw, sy + r * th, xs, ys, 0.0f, colour, alpha);
    }
  }
}

// A sprite may carry a nine-slice block that is switched off; it then draws like a plain bitmap.
bool SpriteDraw_NineSliceOn(const CSprite* s) { return s->nineSlice != nullptr && s->nineSlice->enabled; }

// For drawers that have no nine-slice form. True means the error has been shown and the caller
// must return without drawing.
bool SpriteDraw_RefuseNineSlice(const CSprite* s) {
  if (!SpriteDraw_NineSliceOn(s)) return false;
  Error_Show("This function can't be used to draw sprites that have nine-slice drawing enabled");
  return true;
}

// Bitmap frame at the origin, scaled and rotated; `numbers` are the failure message numbers of
// the entry and texture drawers (0: the unnumbered message).
void SpriteDraw_Bitmap(const CSprite* s, int32_t f, float x, float y, float xs, float ys, float angle, uint32_t colour,
                       float alpha, int entryNumber, int textureNumber) {
  bool ok;
  int number;
  // Page entries take precedence: the textures table is consulted only when the frames table is
  // empty. A null entry therefore ends the draw and does not fall back to a texture.
  if (!s->frames.empty()) {
    uint8_t* e = SpriteDraw_Entry(s, f);
    if (e == nullptr) {
      g_DebugConsole->Output("Error: Texture page for %s is not loaded\n", s->name != nullptr ? s->name : "");
      return;
    }
    ok = GR_Texture_DrawTPE(e, static_cast<float>(s->originX), static_cast<float>(s->originY), x, y, xs, ys,
                            angle * kSpriteDegToRad, colour, alpha);
    number = entryNumber;
  } else {
    ok = GR_Texture_Draw(SpriteDraw_Texture(s, f), static_cast<float>(s->originX), static_cast<float>(s->originY), x, y,
                         xs, ys, angle * kSpriteDegToRad, colour, alpha);
    number = textureNumber;
  }
  if (ok) return;
  if (number == 0) g_DebugConsole->Output("Error attempting to draw sprite %s\n", s->name != nullptr ? s->name : "");
  else g_DebugConsole->Output("Error attempting to draw sprite (%d) %s\n", number, s->name != nullptr ? s->name : "");
}

}  // namespace

// The switch is shared state that outlasts the call, so it affects each later visibility test
// until it is set again.
void Sprite_SetCullingOff(bool off) { g_DrawState.spriteCullOff = off; }
bool Sprite_CullingOff() { return g_DrawState.spriteCullOff; }

// Tests a sphere against the six frustum planes and rejects it only when it lies wholly behind one
// of them. The test errs towards drawing: a sphere near a corner can be outside the view and still
// pass.
bool Sprite_IsVisible(float x, float y, float z, float radius, bool useWorld) {
  if (g_DrawState.spriteCullOff) return true;
  float px = x, py = y, pz = z, r = radius;
  if (useWorld) {
    const float* w = Graphics_GetMatrixPtr(kMatrixWorld);
    float s = 0.0f;
    // Derives one factor for the radius from the upper 3x3 of the matrix, taking the longest of
    // the three coefficient vectors that produce the output x, y and z. Under a uniform scale of
    // 2, radius 10 becomes 20. The translation in elements 12 to 14 moves the centre but must not
    // enter the radius.
    for (int c = 0; c < 3; ++c) s = std::max(s, std::sqrt(w[c] * w[c] + w[4 + c] * w[4 + c] + w[8 + c] * w[8 + c]));
    px = x * w[0] + y * w[4] + z * w[8] + w[12];
    py = x * w[1] + y * w[5] + z * w[9] + w[13];
    pz = x * w[2] + y * w[6] + z * w[10] + w[14];
    r = s * radius;
  }
  const float (*planes)[4] = Graphics_GetFrustumPlanes();
  for (int i = 0; i < 6; ++i) {
    const float* p = planes[i];
    // The left side is the signed distance to the plane, positive inside, which is comparable with
    // the radius only if the plane normals have unit length. A centre 5 behind the plane with
    // radius 8 gives -5 < -8, which is false, so the sprite is kept.
    if (p[0] * px + p[1] * py + p[2] * pz + p[3] < -r) return false;
  }
  return true;
}

void CSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  if (frameCount < 1) return;
  // A sprite with a sequence draws nothing for a negative frame; without one, the frame wraps, so
  // -1 shows the last frame.
  if (sequence != nullptr && frame < 0.0f) return;
  // Skeletons skip the visibility test. For the other kinds the radius grows with the larger
  // absolute scale: radius 20 at scales -3 and 1 is tested as 60. Without fabs a mirrored sprite
  // would be tested with too small a radius and vanish at the screen edge.
  if (kind != kSpriteKindSkeleton &&
      !Sprite_IsVisible(x, y, GR_GetCurrentDepth(), cullRadius * std::max(std::fabs(xscale), std::fabs(yscale)), true)) {
    return;
  }
  if (SpriteDraw_Vector(this, frame, x, y, xscale, yscale, angle, colour, alpha)) return;
  if (SpriteDraw_Skeleton(this, frame, x, y, xscale, yscale, angle, colour, alpha)) return;
  if (kind != kSpriteKindBitmap) return;
  const int32_t f = SpriteDraw_Frame(frame, frameCount);
  if (SpriteDraw_NineSliceOn(this)) {
    // The nine-slice grid takes a target size in place of a scale, and the size keeps the sign of
    // the scale. It also needs the frame already wrapped.
    nineSlice->Draw(x, y, width * xscale, height * yscale, angle, colour, alpha, f, this, false);
    return;
  }
  SpriteDraw_Bitmap(this, f, x, y, xscale, yscale, angle, colour, alpha, 0, 0);
}

// Draws with the instance's own position, scale, angle, blend and alpha. Unlike Draw, it has no
// refusal for a negative index on a sprite with a sequence; for a bitmap the index simply wraps.
void CSprite::DrawInstance(CInstance* inst) {
  if (frameCount < 1 || inst == nullptr) return;
  const float xs = inst->image_xscale, ys = inst->image_yscale;
  if (kind != kSpriteKindSkeleton &&
      !Sprite_IsVisible(inst->x, inst->y, GR_GetCurrentDepth(), cullRadius * std::max(std::fabs(xs), std::fabs(ys)), true)) {
    return;
  }
  if (SpriteDraw_Vector(this, inst->image_index, inst->x, inst->y, xs, ys, inst->image_angle, inst->image_blend,
                       inst->image_alpha)) {
    return;
  }
  if (kind == kSpriteKindSkeleton) {
    const float frame = inst->image_index + inst->image_index_carry;
    // The carry is added to the frame once and then cleared, so a second draw of the same instance
    // does not apply it again.
    inst->image_index_carry = 0.0f;
    // The owner scope has to stay alive across the skeleton draw below, so the draw must remain
    // inside this block.
    SkeletonOwnerScope owner(inst);
    SpriteDraw_Skeleton(this, frame, inst->x, inst->y, xs, ys, inst->image_angle, inst->image_blend, inst->image_alpha);
    return;
  }
  if (kind != kSpriteKindBitmap) return;
  const int32_t f = SpriteDraw_Frame(inst->image_index, frameCount);
  if (SpriteDraw_NineSliceOn(this)) {
    nineSlice->Draw(inst->x, inst->y, width * xs, height * ys, inst->image_angle, inst->image_blend, inst->image_alpha, f,
                    this, false);
    return;
  }
  SpriteDraw_Bitmap(this, f, inst->x, inst->y, xs, ys, inst->image_angle, inst->image_blend, inst->image_alpha, 3, 4);
}

// Draws unscaled, unrotated, in white and fully opaque. With nothing to rotate or scale, the
// bitmap path can use the simpler quad drawers.
void CSprite::DrawSimple(float frame, float x, float y) {
  if (frameCount < 1) return;
  if (sequence != nullptr && frame < 0.0f) return;
  if (kind != kSpriteKindSkeleton && !Sprite_IsVisible(x, y, GR_GetCurrentDepth(), static_cast<float>(cullRadius), true)) return;
  if (SpriteDraw_Vector(this, frame, x, y, 1.0f, 1.0f, 0.0f, kSpriteWhite, 1.0f)) return;
  if (SpriteDraw_Skeleton(this, frame, x, y, 1.0f, 1.0f, 0.0f, kSpriteWhite, 1.0f)) return;
  if (kind != kSpriteKindBitmap) return;
  const int32_t f = SpriteDraw_Frame(frame, frameCount);
  if (SpriteDraw_NineSliceOn(this)) {
    nineSlice->Draw(x, y, static_cast<float>(width), static_cast<float>(height), 0.0f, kSpriteWhite, 1.0f, f, this, false);
    return;
  }
  bool ok;
  int number;
  if (!frames.empty()) {
    uint8_t* e = SpriteDraw_Entry(this, f);
    if (e == nullptr) {
      g_DebugConsole->Output("Error: Texture page for %s is not loaded\n", name != nullptr ? name : "");
      return;
    }
    // The simple drawers take no origin, so it is subtracted here: x = 100 with origin 16 puts the
    // left edge at 84.
    ok = GR_Texture_DrawTPESimple(e, x - originX, y - originY);
    number = 7;
  } else {
    ok = GR_Texture_DrawSimple(SpriteDraw_Texture(this, f), x - originX, y - originY);
    number = 6;
  }
  if (!ok) g_DebugConsole->Output("Error attempting to draw sprite (%d) %s\n", number, name != nullptr ? name : "");
}

// Uses only the instance's position and image index; its scale, angle, blend and alpha are
// ignored. Skeletons are handled here because the carry and the owner belong to the instance, and
// the other kinds go on to DrawSimple, which repeats the visibility test.
void CSprite::DrawInstanceSimple(CInstance* inst) {
  if (inst == nullptr) return;
  if (kind != kSpriteKindSkeleton && !Sprite_IsVisible(inst->x, inst->y, GR_GetCurrentDepth(), static_cast<float>(cullRadius), true)) return;
  if (frameCount < 1) return;
  const float saved = inst->image_index;
  if (kind == kSpriteKindSkeleton) {
    const float frame = saved + inst->image_index_carry;
    inst->image_index_carry = 0.0f;
    SkeletonOwnerScope owner(inst);
    SpriteDraw_Skeleton(this, frame, inst->x, inst->y, 1.0f, 1.0f, 0.0f, kSpriteWhite, 1.0f);
    return;
  }
  // The instance methods draw a negative index wrapped, sequence or not: DrawSimple alone refuses
  // it for a sprite with a sequence.
  DrawSimple(saved < 0.0f ? static_cast<float>(SpriteDraw_Frame(saved, frameCount)) : saved, inst->x, inst->y);
}

void CSprite::DrawStretched(float frame, float x, float y, float w, float h, uint32_t colour, float alpha) {
  if (frameCount < 1) return;
  if (sequence != nullptr && frame < 0.0f) return;
  // Written as a negated comparison so that a NaN size is refused too. The tests on width and
  // height protect the divisions that turn the size into a scale.
  if (!(w > 0.0f) || !(h > 0.0f) || width <= 0 || height <= 0) return;
  // The frame's top-left corner lands on (x, y): vector kinds draw with origin (0, 0).
  if (SpriteDraw_Vector(this, frame, x, y, w / width, h / height, 0.0f, colour, alpha, true)) return;
  if (kind != kSpriteKindBitmap) return;
  const int32_t f = SpriteDraw_Frame(frame, frameCount);
  if (SpriteDraw_NineSliceOn(this)) {
    // The requested size is passed as it is, and the last argument is true here, where the other
    // draw methods pass false.
    nineSlice->Draw(x, y, w, h, 0.0f, colour, alpha, f, this, true);
    return;
  }
  // The stretch becomes an ordinary scale, so a 16-wide sprite drawn 64 wide gets 4. Both drawers
  // below are given origin 0 to keep (x, y) as the corner.
  const float xs = w / width, ys = h / height;
  bool ok;
  int number;
  if (!frames.empty()) {
    uint8_t* e = SpriteDraw_Entry(this, f);
    if (e == nullptr) {
      g_DebugConsole->Output("Error: Texture page for %s is not loaded\n", name != nullptr ? name : "");
      return;
    }
    ok = GR_Texture_DrawTPE(e, 0.0f, 0.0f, x, y, xs, ys, 0.0f, colour, alpha);
    number = 10;
  } else {
    ok = GR_Texture_Draw(SpriteDraw_Texture(this, f), 0.0f, 0.0f, x, y, xs, ys, 0.0f, colour, alpha);
    number = 11;
  }
  if (!ok) g_DebugConsole->Output("Error attempting to draw sprite (%d) %s\n", number, name != nullptr ? name : "");
}

// Draws a rectangle of one bitmap frame, unrotated and without a visibility test. The rectangle
// goes to the drawer as given, and neither the sprite's origin nor its size is consulted here.
void CSprite::DrawPart(float frame, float left, float top, float w, float h, float x, float y, float xscale,
                       float yscale, uint32_t colour, float alpha) {
  if (frameCount < 1 || kind != kSpriteKindBitmap) return;
  if (sequence != nullptr && frame < 0.0f) return;
  if (SpriteDraw_RefuseNineSlice(this)) return;
  const int32_t f = SpriteDraw_Frame(frame, frameCount);
  bool ok;
  int number;
  if (!frames.empty()) {
    uint8_t* e = SpriteDraw_Entry(this, f);
    if (e == nullptr) {
      g_DebugConsole->Output("Error: Texture page for %s is not loaded\n", name != nullptr ? name : "");
      return;
    }
    ok = GR_Texture_DrawTPEPart(e, left, top, w, h, x, y, xscale, yscale, 0.0f, colour, alpha);
    number = 12;
  } else {
    ok = GR_Texture_DrawPart(SpriteDraw_Texture(this, f), left, top, w, h, x, y, xscale, yscale, 0.0f, colour, alpha);
    number = 13;
  }
  if (!ok) g_DebugConsole->Output("Error attempting to draw sprite (%d) %s\n", number, name != nullptr ? name : "");
}

void CSprite::DrawGeneral(float frame, float left, float top, float w, float h, float x, float y, float xscale,
                          float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  if (frameCount < 1 || kind != kSpriteKindBitmap) return;
  if (sequence != nullptr && frame < 0.0f) return;
  const float G = w * xscale, H = h * yscale, a = angle * kSpriteDegToRad;
  // Finds the centre of the rotated rectangle, whose corner sits at (x, y), for the visibility
  // test. A 10 x 20 part at 90 degrees has its centre at (x + 10, y - 5). The radius is half the
  // diagonal, about 11.2 here; cullRadius would not do, because it describes the whole sprite and
  // not this part.
  const float cx = x + (G * std::cos(a) + H * std::sin(a)) / 2.0f, cy = y + (H * std::cos(a) - G * std::sin(a)) / 2.0f;
  if (!Sprite_IsVisible(cx, cy, GR_GetCurrentDepth(), std::sqrt(G * G + H * H) / 2.0f, true)) return;
  // Comes after the visibility test, so a nine-slice sprite outside the view returns quietly and
  // shows no error.
  if (SpriteDraw_RefuseNineSlice(this)) return;
  const int32_t f = SpriteDraw_Frame(frame, frameCount);
  bool ok;
  int number;
  if (!frames.empty()) {
    uint8_t* e = SpriteDraw_Entry(this, f);
    if (e == nullptr) {
      g_DebugConsole->Output("Error: Texture page for %s is not loaded\n", name != nullptr ? name : "");
      return;
    }
    ok = GR_Texture_DrawTPEGeneral(e, left, top, w, h, x, y, xscale, yscale, a, c1, c2, c3, c4, alpha);
    number = 14;
  } else {
    ok = GR_Texture_DrawGeneral(SpriteDraw_Texture(this, f), left, top, w, h, x, y, xscale, yscale, a, c1, c2, c3, c4, alpha);
    number = 15;
  }
  if (!ok) g_DebugConsole->Output("Error attempting to draw sprite (%d) %s\n", number, name != nullptr ? name : "");
}

// Places a frame on four corners given by the caller, so origin, scale and angle play no part, and
// no visibility test is made.
void CSprite::DrawPos(float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      uint32_t colour, float alpha) {
  if (frameCount < 1 || kind != kSpriteKindBitmap) return;
  if (sequence != nullptr && frame < 0.0f) return;
  if (SpriteDraw_RefuseNineSlice(this)) return;
  // This form exists only for page entries: a sprite held as textures draws nothing and reports
  // nothing.
  if (frames.empty()) return;
  const int32_t f = SpriteDraw_Frame(frame, frameCount);
  uint8_t* e = SpriteDraw_Entry(this, f);
  if (e == nullptr) {
    g_DebugConsole->Output("Error: Texture page for %s is not loaded\n", name != nullptr ? name : "");
    return;
  }
  if (!GR_Texture_DrawTPEPos(e, x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha)) {
    g_DebugConsole->Output("Error attempting to draw sprite (5) %s\n", name != nullptr ? name : "");
  }
}

void CSprite::DrawTiled(float frame, float x, float y, float xscale, float yscale, bool tileAcross, bool tileDown,
                        float regionX, float regionY, float regionW, float regionH, uint32_t colour, float alpha) {
  if (frameCount < 1) return;
  if (sequence != nullptr && frame < 0.0f) return;
  // Vector kinds leave before the nine-slice refusal, so that refusal concerns bitmaps only.
  if (kind == kSpriteKindVectorSwf || kind == kSpriteKindVectorSvg) {
    SpriteDraw_VectorTiled(this, frame, x, y, xscale, yscale, tileAcross, tileDown, regionX, regionY, regionW, regionH,
                           colour, alpha);
    return;
  }
  if (kind != kSpriteKindBitmap) return;
  if (SpriteDraw_RefuseNineSlice(this)) return;
  if (xscale == 0.0f || yscale == 0.0f) return;
  // Keep a huge region with a tiny sprite from writing an unbounded number of quads.
  const float tw = std::fabs(xscale) * width, th = std::fabs(yscale) * height;
  // Shrinks the region, not the tile count, because the drawer works out the copies from the
  // region. With 1-wide tiles and a region of 10000, only 4096 are covered and the rest stays
  // bare. The zero-scale return above has already ruled out tiles that are empty because of the
  // scale.
  if (tileAcross && tw > 0.0f && regionW / tw > kSpriteMaxTiles) regionW = tw * kSpriteMaxTiles;
  if (tileDown && th > 0.0f && regionH / th > kSpriteMaxTiles) regionH = th * kSpriteMaxTiles;
  const int32_t f = SpriteDraw_Frame(frame, frameCount);
  bool ok;
  int number;
  if (!frames.empty()) {
    uint8_t* e = SpriteDraw_Entry(this, f);
    if (e == nullptr) {
      g_DebugConsole->Output("Error: Texture page for %s is not loaded\n", name != nullptr ? name : "");
      return;
    }
    ok = GR_Texture_DrawTPETiled(e, static_cast<float>(originX), static_cast<float>(originY), x, y, xscale, yscale,
                                 tileAcross, tileDown, regionX, regionY, regionW, regionH, colour, alpha);
    number = 16;
  } else {
    ok = GR_Texture_DrawTiled(SpriteDraw_Texture(this, f), static_cast<float>(originX), static_cast<float>(originY), x, y,
                              xscale, yscale, tileAcross, tileDown, regionX, regionY, regionW, regionH, colour, alpha);
    number = 17;
  }
  if (!ok) g_DebugConsole->Output("Error attempting to draw sprite (%d) %s\n", number, name != nullptr ? name : "");
}
