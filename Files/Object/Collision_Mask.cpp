// Collision_Mask: per-pixel tests of a placed sprite's collision mask against a point, a
// rectangle, a segment, an ellipse and another placed sprite (declared in Instance_Collision.h).
//
// Two forms: the float form samples pixel centres over the overlap of the boxes; the integer form
// (the integer-collision option) samples whole pixels over inclusive boxes. Nothing here changes
// state. Threads: main thread only (the sprite records are not locked).
#include <algorithm>
#include <cmath>

#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

// Each test cuts the placed sprite's box with the other shape, walks sample points over what is
// left and stops at the first one that hits. MaskSide carries a sample from the room into the
// sprite by undoing position, rotation and scale, and PointInMask then reads the mask there. The
// point test skips the walk and maps its one point. Sprites that are null or have no frames are
// turned away before a MaskSide is built, because its constructor already reads the sprite.
constexpr float kMaskPi = 3.1415927f;
// In degrees. The float rectangle test and both forms of the mask-to-mask test compare the angle
// with Mask_Epsilon() instead.
constexpr float kMaskUnrotated = 0.0001f;
// Floor and ceiling by offsetting: exact for room coordinates from -32768 to 32768.
constexpr float kMaskOffset = 32768.0f;

// The offset makes the value positive, where truncation equals floor: -2.5 becomes 32765.5, then
// 32765, then -3. Plain trunc would give -2.
float Mask_Floor(float v) { return std::trunc(v + kMaskOffset) - kMaskOffset; }
float Mask_Ceil(float v) { return kMaskOffset - std::trunc(kMaskOffset - v); }

float Mask_Epsilon() { return static_cast<float>(g_CompareEpsilon); }

// A placed sprite's mapping from room points to sprite-local points.
struct MaskSide {
  const CSprite* sprite;
  const CSpriteMask* mask;
  float x, y, xscale, yscale;
  float c, s;
  bool rotated;

  // The caller decides what counts as rotated, since the tests use different tolerances. The angle
  // is negated to fit a y axis that points down: at 90 degrees a point 10 above the position maps
  // to 10 right of the origin.
  MaskSide(const MaskPlacement& p, bool rotatedWhen) : sprite(p.sprite), mask(p.sprite->GetMask(p.frame)),
        x(p.x), y(p.y), xscale(p.xscale), yscale(p.yscale), c(1.0f), s(0.0f), rotated(rotatedWhen) {
    if (rotated) {
      const float a = -p.angle * kMaskPi / 180.0f;
      c = std::cos(a);
      s = std::sin(a);
    }
  }
  // With x = 100, xscale = 2 and originX = 8, the room point 110 maps to 10 / 2 + 8 = 13. Rotation
  // is undone before the scale, as the scale applies along the sprite's own axes.
  void Local(float px, float py, float* lx, float* ly) const {
    const float dx = px - x;
    const float dy = py - y;
    if (rotated) {
      *lx = (dx * c + dy * s) / xscale + static_cast<float>(sprite->originX);
      *ly = (dy * c - dx * s) / yscale + static_cast<float>(sprite->originY);
    } else {
      *lx = dx / xscale + static_cast<float>(sprite->originX);
      *ly = dy / yscale + static_cast<float>(sprite->originY);
    }
  }
  // Local bounds: the sprite's box, half-open; a nine-slice sprite's whole frame, since the slice
  // grid maps every displayed point into the frame before the box decides.
  bool InBounds(float lx, float ly) const {
    if (sprite->nineSlice != nullptr && sprite->nineSlice->enabled) {
      return lx >= 0.0f && lx < static_cast<float>(sprite->width) && ly >= 0.0f && ly < static_cast<float>(sprite->height);
    }
    // The box edges are whole pixel numbers and the last pixel counts in full: with right = 15,
    // 15.9 is inside and 16 is not.
    return lx >= sprite->bbox.left && lx < sprite->bbox.right + 1.0f && ly >= sprite->bbox.top && ly < sprite->bbox.bottom + 1.0f;
  }
  bool Set(float px, float py, bool floorOn) const {
    float lx, ly;
    Local(px, py, &lx, &ly);
    // The bounds are tested first, so PointInMask is not asked about points outside them.
    return InBounds(lx, ly) && sprite->PointInMask(mask, lx, ly, floorOn, xscale, yscale);
  }
};

}  // namespace

bool Mask_CollidePoint(const MaskPlacement& p, float px, float py, bool integer) {
  if (p.sprite == nullptr || p.sprite->frameCount <= 0) return false;
  MaskSide side(p, std::fabs(p.angle) >= kMaskUnrotated);
  // Moving the sprite back by half a pixel samples the pixel's centre: whole point 10 against
  // position 0 maps as 10.5.
  if (integer) side.x -= 0.5f, side.y -= 0.5f;
  float lx, ly;
  side.Local(px, py, &lx, &ly);
  return p.sprite->PointInMask(side.mask, lx, ly, true, p.xscale, p.yscale);
}

bool Mask_CollideRect(const MaskPlacement& p, float x1, float y1, float x2, float y2, bool integer) {
  if (p.sprite == nullptr || p.sprite->frameCount <= 0) return false;
  // Without a mask the answer is true before the boxes are compared, so it holds only for boxes
  // already known to meet.
  if (p.sprite->GetMask(p.frame) == nullptr) return true;
  // Expects x1 <= x2 and y1 <= y2; Mask_CollideLine sorts its ends before it calls here.
  const float lo_x = std::max(p.box.left, x1), hi_x = std::min(p.box.right, x2);
  const float lo_y = std::max(p.box.top, y1), hi_y = std::min(p.box.bottom, y2);
  if (integer) {
    const bool plain = p.xscale == 1.0f && p.yscale == 1.0f && std::fabs(p.angle) < kMaskUnrotated;
    MaskSide side(p, !plain);
    side.x -= 0.5f, side.y -= 0.5f;
    // Both ends are included: an overlap from 3.7 to 6.2 samples 3, 4, 5 and 6.
    for (float i = std::trunc(lo_x); i <= std::trunc(hi_x); i += 1.0f) {
      for (float j = std::trunc(lo_y); j <= std::trunc(hi_y); j += 1.0f) {
        if (side.Set(i, j, !plain)) return true;
      }
    }
    return false;
  }
  MaskSide side(p, std::fabs(p.angle) > Mask_Epsilon());
  // The same overlap from 3.7 to 6.2 gives the centres 3.5, 4.5, 5.5 and 6.5. Centres outside the
  // rectangle are skipped next; those outside the sprite fail in Set.
  for (float X = Mask_Floor(lo_x) + 0.5f; X < Mask_Ceil(hi_x); X += 1.0f) {
    if (X < x1 || X > x2) continue;
    for (float Y = Mask_Floor(lo_y) + 0.5f; Y < Mask_Ceil(hi_y); Y += 1.0f) {
      if (Y < y1 || Y > y2) continue;
      if (side.Set(X, Y, false)) return true;
    }
  }
  return false;
}

bool Mask_CollideLine(const MaskPlacement& p, float x1, float y1, float x2, float y2, bool integer) {
  if (p.sprite == nullptr || p.sprite->frameCount <= 0) return false;
  if (p.sprite->GetMask(p.frame) == nullptr) return true;
  // An upright or level segment is a rectangle without width or height. This also takes integer
  // segments of no length, so the single-point case below is reached in the float form only.
  if (integer && (x1 == x2 || y1 == y2)) {
    return Mask_CollideRect(p, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2), true);
  }
  MaskSide side(p, true);
  if (integer) side.x -= 0.5f, side.y -= 0.5f;
  if (x1 == x2 && y1 == y2) {
    MaskSide one(p, std::fabs(p.angle) >= kMaskUnrotated);
    one.x = std::trunc(p.x), one.y = std::trunc(p.y);
    return one.Set(x1, y1, true);
  }
  // Stepping along the longer axis moves the other coordinate by at most 1 a step, so no row or
  // column is jumped: from (0,0) to (10,5), Y rises by 0.5. It also keeps the divisor from being
  // zero, as equal ends have returned by now.
  if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
    // Both coordinates are swapped together, so the segment stays the same and the loop can count
    // upwards.
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    // Starting at the box skips samples that cannot hit. Only the stepping axis is clipped; Set
    // rejects points outside on the other one.
    const float start = integer ? std::trunc(std::max(p.box.left, x1)) : std::max(p.box.left, x1);
    for (float X = start; X <= std::min(p.box.right, x2); X += 1.0f) {
      if (side.Set(X, y1 + (X - x1) * (y2 - y1) / (x2 - x1), true)) return true;
    }
  } else {
    if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
    const float start = integer ? std::trunc(std::max(p.box.top, y1)) : std::max(p.box.top, y1);
    for (float Y = start; Y <= std::min(p.box.bottom, y2); Y += 1.0f) {
      if (side.Set(x1 + (Y - y1) * (x2 - x1) / (y2 - y1), Y, true)) return true;
    }
  }
  return false;
}

bool Mask_CollideEllipse(const MaskPlacement& p, float x1, float y1, float x2, float y2) {
  if (p.sprite == nullptr || p.sprite->frameCount <= 0) return false;
  if (p.sprite->GetMask(p.frame) == nullptr) return true;
  const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
  const float rx = (x2 - x1) / 2.0f, ry = (y2 - y1) / 2.0f;
  // A flat ellipse would divide by zero below, so it is tested as a rectangle in the integer form,
  // the one whole-pixel sampling matches.
  if (rx == 0.0f || ry == 0.0f) return Mask_CollideRect(p, x1, y1, x2, y2, true);
  const bool plain = p.xscale == 1.0f && p.yscale == 1.0f && std::fabs(p.angle) < kMaskUnrotated;
  MaskSide side(p, !plain);
  if (!plain) side.x -= 0.5f, side.y -= 0.5f;
  for (float i = std::trunc(std::max(p.box.left, x1)); i <= std::min(p.box.right, x2); i += 1.0f) {
    for (float j = std::trunc(std::max(p.box.top, y1)); j <= std::min(p.box.bottom, y2); j += 1.0f) {
      // Offsets are measured in radii: with cx = 10 and rx = 5, column 14 gives u = 0.8. Then v =
      // 0.5 sums to 0.89 and is inside, while v = 0.7 sums to 1.13 and is skipped.
      const float u = (i - cx) / rx, v = (j - cy) / ry;
      if (u * u + v * v > 1.0f) continue;
      if (side.Set(i, j, !plain)) return true;
    }
  }
  return false;
}

bool Mask_CollideMask(const MaskPlacement& a, const MaskPlacement& b, bool integer) {
  if (a.sprite == nullptr || b.sprite == nullptr || a.sprite->frameCount <= 0 || b.sprite->frameCount <= 0) return false;
  // Local divides by the scales, so a zero scale has to be turned away first.
  if (a.xscale == 0.0f || a.yscale == 0.0f || b.xscale == 0.0f || b.yscale == 0.0f) return false;
  const float lo_x = std::max(a.box.left, b.box.left), hi_x = std::min(a.box.right, b.box.right);
  const float lo_y = std::max(a.box.top, b.box.top), hi_y = std::min(a.box.bottom, b.box.bottom);
  const float e = Mask_Epsilon();
  if (integer) {
    // A scale of -1 is not a unit scale here, so mirrored sprites take the path with the one-pixel
    // shift.
    auto unitScale = [e](float v) { return v >= 1.0f - e && v <= 1.0f + e; };
    const bool unit = unitScale(a.xscale) && unitScale(a.yscale) && unitScale(b.xscale) && unitScale(b.yscale);
    const bool rotated = std::fabs(a.angle) > e || std::fabs(b.angle) > e;
    MaskSide sa(a, rotated), sb(b, rotated);
    if (unit && !rotated) {
      // Whole pixels against a position rounded as the box was: each sample lands on one pixel of
      // each frame, none twice.
      sa.x = std::nearbyint(a.x), sa.y = std::nearbyint(a.y), sa.xscale = sa.yscale = 1.0f;
      sb.x = std::nearbyint(b.x), sb.y = std::nearbyint(b.y), sb.xscale = sb.yscale = 1.0f;
    }
    // A mirrored side samples one pixel over, so the mirror image covers the same pixels.
    if (!unit || rotated) {
      // A sprite 4 wide at x = 10 with origin 0 and xscale -1 covers pixels 6 to 9. Unshifted,
      // pixels 7 to 10 would map to columns 3 to 0; with x = 9, pixels 6 to 9 do.
      if (a.xscale < 0.0f) sa.x -= 1.0f;
      if (a.yscale < 0.0f) sa.y -= 1.0f;
      if (b.xscale < 0.0f) sb.x -= 1.0f;
      if (b.yscale < 0.0f) sb.y -= 1.0f;
    }
    // If either sprite is rotated, both are tested against their whole frame and not their
    // bounding box.
    auto set = [rotated](const MaskSide& side, float i, float j) {
      if (!rotated) return side.Set(i, j, false);
      float lx, ly;
      side.Local(i, j, &lx, &ly);
      if (lx < 0.0f || lx >= static_cast<float>(side.sprite->width) || ly < 0.0f || ly >= static_cast<float>(side.sprite->height)) {
        return false;
      }
      return side.sprite->PointInMask(side.mask, lx, ly, false, side.xscale, side.yscale);
    };
    for (float i = std::trunc(lo_x); i <= std::trunc(hi_x); i += 1.0f) {
      for (float j = std::trunc(lo_y); j <= std::trunc(hi_y); j += 1.0f) {
        if (set(sa, i, j) && set(sb, i, j)) return true;
      }
    }
    return false;
  }
  // Here each side has its own rotation flag, while the integer form uses one for both.
  MaskSide sa(a, std::fabs(a.angle) > e), sb(b, std::fabs(b.angle) > e);
  for (float X = Mask_Floor(lo_x) + 0.5f; X < Mask_Ceil(hi_x); X += 1.0f) {
    for (float Y = Mask_Floor(lo_y) + 0.5f; Y < Mask_Ceil(hi_y); Y += 1.0f) {
      if (sa.Set(X, Y, false) && sb.Set(X, Y, false)) return true;
    }
  }
  return false;
}
