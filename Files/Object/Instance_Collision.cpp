// Instance_Collision: bounding boxes and the shape tests of instances (see the header).
#include "Files/Object/Instance_Collision.h"

#include <algorithm>
#include <cmath>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Object.h"
#include "Files/Option/Option.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

constexpr float kCollisionPi = 3.1415927f;
// Without the integer option the line and ellipse pre-tests reach just short of the right edge.
constexpr float kFloatEdgeSlack = -0.00001f;

float Collision_Round(float v) { return std::nearbyint(v); }

bool Collision_Finite(float v) { return std::isfinite(v); }

// Destroyed or destruction-deferred instances meet nothing.
bool Collision_Gone(const CInstance* instance) {
  return (instance->instFlags & (kInstanceDestroyed | kInstanceDestroyDeferred)) != 0;
}

// The null test comes first; callers dereference the sprite once this has returned false.
bool Collision_NoFrames(const CSprite* sprite) { return sprite == nullptr || sprite->frameCount <= 0; }

// Copies the stored bounding box, so the box has to be current before this is called. The frame is
// cut towards zero: image_index 2.9 gives 2 and -0.5 gives 0. The values stand in the field order
// of MaskPlacement.
MaskPlacement Collision_Placement(const CInstance* instance, const CSprite* sprite) {
  return {sprite,
          static_cast<int32_t>(std::trunc(instance->image_index)),
          {instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom},
          instance->x,
          instance->y,
          instance->image_xscale,
          instance->image_yscale,
          instance->image_angle};
}

bool Collision_NineSliced(const CSprite* s) { return s->nineSlice != nullptr && s->nineSlice->enabled; }

// The sprite's box relative to its origin, scaled, right and bottom exclusive. A nine-slice sprite
// keeps its corners' size when scaled, so its box is the displayed one.
void Collision_LocalBox(const CInstance* instance, const CSprite* s, float* l, float* t, float* r, float* b) {
  // In the plain case below, a box of 0 to 31 with origin 16 and scale 2 gives -32 to 32. A
  // negative scale leaves left greater than right, so callers must not assume sorted edges.
  if (Collision_NineSliced(s)) {
    float box[4];
    s->GetScaledBBox(box, instance->image_xscale, instance->image_yscale);
    const float e = g_Options.integerBoundingBoxes ? 1.0f : 0.0f;
    *l = box[0], *t = box[1], *r = box[2] + e, *b = box[3] + e;
    return;
  }
  *l = instance->image_xscale * (std::min(s->bbox.left, s->bbox.right) - static_cast<float>(s->originX));
  *r = instance->image_xscale * (std::max(s->bbox.left, s->bbox.right) - static_cast<float>(s->originX) + 1.0f);
  *t = instance->image_yscale * (std::min(s->bbox.top, s->bbox.bottom) - static_cast<float>(s->originY));
  *b = instance->image_yscale * (std::max(s->bbox.top, s->bbox.bottom) - static_cast<float>(s->originY) + 1.0f);
}

// Projects four corners on an axis.
void Collision_Project(const float* xs, const float* ys, int32_t n, float ax, float ay, float* lo, float* hi) {
  *lo = *hi = xs[0] * ax + ys[0] * ay;
  // Corner 0 seeds both ends of the range, so n must be at least 1.
  for (int32_t i = 1; i < n; ++i) {
    // The axis need not have length 1: results are then scaled by its length and compare only with
    // projections on the same axis.
    const float d = xs[i] * ax + ys[i] * ay;
    *lo = std::min(*lo, d);
    *hi = std::max(*hi, d);
  }
}

// Separating-axis test over the edge normals of both polygons; touching counts as meeting.
bool Collision_PolygonsMeet(const float* ax, const float* ay, int32_t an, const float* bx, const float* by, int32_t bn) {
  // The first pass takes its axes from a's edges, the second from b's. Both are needed, since two
  // convex shapes may be separated along an axis that belongs to just one of them.
  for (int32_t pass = 0; pass < 2; ++pass) {
    const float* px = pass == 0 ? ax : bx;
    const float* py = pass == 0 ? ay : by;
    const int32_t n = pass == 0 ? an : bn;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t j = (i + 1) % n;
      // The edge turned by a right angle: an edge from (0,0) to (4,0) gives the axis (0,4).
      const float nx = -(py[j] - py[i]);
      const float ny = px[j] - px[i];
      // Coinciding corners give a zero axis, on which everything projects to 0 and no gap can
      // show.
      if (nx == 0.0f && ny == 0.0f) continue;
      float alo, ahi, blo, bhi;
      Collision_Project(ax, ay, an, nx, ny, &alo, &ahi);
      Collision_Project(bx, by, bn, nx, ny, &blo, &bhi);
      // One gap on one axis proves the shapes apart. The comparison is strict, which is what lets
      // shared edges count as meeting.
      if (ahi < blo || bhi < alo) return false;
    }
  }
  return true;
}

}  // namespace

bool Collision_IntegerBoxes() { return g_Options.integerBoundingBoxes; }

// A mask_index of 0 or more wins over the sprite; a negative one means the instance has no mask of
// its own. Callers test the result for null.
CSprite* Instance_CollisionSprite(const CInstance* instance) {
  return Sprite_Get(instance->mask_index >= 0 ? instance->mask_index : instance->sprite_index);
}

// The skeleton record whose bounding-box attachments are the instance's shape: for collision kind 3
// of a skeleton sprite, the record of the instance's own sprite or of its mask; else null. The
// pose is that of image_index, scales and angle.
CSkeletonInstance* Collision_Skeleton(CInstance* instance, const CSprite* s) {
  if (s == nullptr || s->kind != kSpriteKindSkeleton || s->collisionKind != kCollisionKindSkeleton || s->skeleton == nullptr) {
    return nullptr;
  }
  // A separate mask gets its own record, cached on the instance. It is replaced when the mask's
  // skeleton data differ from the cached ones, so switching masks does not leave the old shape in
  // use.
  if (instance->mask_index >= 0 && instance->mask_index != instance->sprite_index) {
    if (instance->mask_skeleton == nullptr || instance->mask_skeleton->data != s->skeleton->data) {
      CSkeletonInstance::Release(instance->mask_skeleton);
      instance->mask_skeleton = new CSkeletonInstance(s->skeleton->data);
    }
    return instance->mask_skeleton;
  }
  return instance->GetSkeletonInstance();
}

// The values the skeleton tests take, in the order of their leading parameters.
struct CollisionPose {
  float frame, x, y, xs, ys, angle;
};
// The frame keeps its fraction here, unlike in Collision_Placement, where it is cut to a whole
// number.
CollisionPose Collision_Pose(const CInstance* i) {
  return {i->image_index, i->x, i->y, i->image_xscale, i->image_yscale, i->image_angle};
}

// ---- Oriented boxes ----------------------------------------------------------------------------------

OrientedBox OrientedBox_FromRect(float x1, float y1, float x2, float y2) {
  // The corners run round the boundary because the edge loops pair each corner with the next. The
  // coordinates are not sorted.
  return {{x1, x2, x2, x1}, {y1, y1, y2, y2}};
}

bool OrientedBox::Overlaps(const OrientedBox& other) const { return Collision_PolygonsMeet(x, y, 4, other.x, other.y, 4); }

bool OrientedBox::ContainsPoint(float px, float py) const {
  // One-element arrays let the point go through the same projection as the corners.
  const float px1[1] = {px};
  const float py1[1] = {py};
  // Only the box's own axes decide for a point.
  for (int32_t i = 0; i < 2; ++i) {
    // The edges from corner 0 to 1 and from 1 to 2 are perpendicular in a rectangle, so they serve
    // directly as its two axes.
    const float ax = x[i + 1] - x[i];
    const float ay = y[i + 1] - y[i];
    float lo, hi, p, unused;
    Collision_Project(x, y, 4, ax, ay, &lo, &hi);
    // A single point projects to equal low and high values, hence the discarded one.
    Collision_Project(px1, py1, 1, ax, ay, &p, &unused);
    if (p < lo || p > hi) return false;
  }
  return true;
}

// The segment is passed as a polygon of two corners. Its edge is visited once in each direction,
// which gives opposite normals and the same answer.
bool OrientedBox::OverlapsSegment(float x1, float y1, float x2, float y2) const {
  const float sx[2] = {x1, x2};
  const float sy[2] = {y1, y2};
  return Collision_PolygonsMeet(x, y, 4, sx, sy, 2);
}

bool OrientedBox::OverlapsEllipse(float cx, float cy, float rx, float ry) const {
  // Keeps the division below away from zero. CollisionEllipse hands ellipses with coinciding
  // rounded sides to the rectangle test, so it does not arrive here with a zero radius.
  if (rx == 0.0f) return ContainsPoint(cx, cy);
  // Stretch x so that the ellipse becomes a circle of radius |ry|.
  const float k = std::fabs(ry / rx);
  // Corners are taken relative to the centre, so the circle projects to -r up to r on a unit axis.
  // With rx 8 and ry 4 the factor is 0.5, and a corner 8 to the right of the centre lands at 4,
  // exactly on the circle.
  float sx[4];
  for (int32_t i = 0; i < 4; ++i) sx[i] = (x[i] - cx) * k;
  float sy[4];
  for (int32_t i = 0; i < 4; ++i) sy[i] = y[i] - cy;
  const float r = std::fabs(ry);
  for (int32_t i = 0; i < 2; ++i) {
    float ax = sx[i + 1] - sx[i];
    float ay = sy[i + 1] - sy[i];
    // The axis must have length 1 here, because its projections are compared with the radius, a
    // plain length.
    const float len = std::sqrt(ax * ax + ay * ay);
    if (len == 0.0f) continue;
    ax /= len;
    ay /= len;
    float lo, hi;
    Collision_Project(sx, sy, 4, ax, ay, &lo, &hi);
    if (r < lo || -r > hi) return false;
  }
  return true;
}

void CInstance::GetOrientedBox(OrientedBox* out) {
  const CSprite* s = Instance_CollisionSprite(this);
  // Without a sprite all four corners fall on the instance's position.
  if (s == nullptr) {
    *out = OrientedBox_FromRect(x, y, x, y);
    return;
  }
  float l, t, r, b;
  Collision_LocalBox(this, s, &l, &t, &r, &b);
  // The angle is negated because y grows downwards while image_angle turns counter-clockwise. At
  // 90 degrees the sine is -1, so a corner at (10,0) goes to 10 above the position.
  const float a = -image_angle * kCollisionPi / 180.0f;
  const float c = std::cos(a);
  const float sn = std::sin(a);
  // Corners follow the boundary order that the edge loops rely on. A negative scale reverses the
  // direction of travel, which does not affect the projections.
  const float lx[4] = {l, r, r, l};
  const float ly[4] = {t, t, b, b};
  for (int32_t i = 0; i < 4; ++i) {
    out->x[i] = x + c * lx[i] - sn * ly[i];
    out->y[i] = y + sn * lx[i] + c * ly[i];
  }
}

// ---- Bounding box ------------------------------------------------------------------------------------

void CInstance::ComputeBoundingBox(bool updateTree) {
  const ProfilerZone zone(kSectionComputeBoundingBox);
  // Saved before any branch overwrites the box, since the tree update at the end is given the old
  // one.
  const float oldL = bbox_left, oldT = bbox_top, oldR = bbox_right, oldB = bbox_bottom;
  const CSprite* s = Instance_CollisionSprite(this);
  const bool integer = Collision_IntegerBoxes();
  bool treeUpdate = updateTree;
  // A skeleton collision kind takes the box of its pose's bounding-box attachments; without any it
  // answers from the sprite's box.
  CSkeletonInstance* skel = Collision_Skeleton(this, s);
  // Holds usable values only once posed is true; otherwise the sprite branches below supply the
  // box.
  float skelBox[4];
  bool posed = false;
  if (skel != nullptr) {
    // The instance's own skeleton is posed with it as owner, so its events reach it.
    SkeletonOwnerScope owner(mask_index < 0 || mask_index == sprite_index ? this : nullptr);
    posed = skel->GetBoundingBox(image_index, x, y, image_xscale, image_yscale, image_angle, skelBox);
  }
  if (posed) {
    bbox_left = skelBox[0], bbox_top = skelBox[1], bbox_right = skelBox[2], bbox_bottom = skelBox[3];
    if (integer) {
      bbox_left = Collision_Round(bbox_left), bbox_top = Collision_Round(bbox_top);
      bbox_right = Collision_Round(bbox_right), bbox_bottom = Collision_Round(bbox_bottom);
    }
  } else if (s == nullptr) {
    // Without a sprite the box shrinks to the position, and the tree update is suppressed even
    // when the caller asked for it.
    bbox_left = bbox_right = x;
    bbox_top = bbox_bottom = y;
    instFlags &= ~kInstanceShapeBox;
    treeUpdate = false;
  } else if (image_angle == 0.0f && Collision_NineSliced(s)) {
    float box[4];
    s->GetScaledBBox(box, image_xscale, image_yscale);
    bbox_left = box[0] + x, bbox_top = box[1] + y, bbox_right = box[2] + x, bbox_bottom = box[3] + y;
  } else if (image_angle == 0.0f) {
    // The sprite's right and bottom are inclusive pixels, hence the added 1: 0 to 31 is 32 wide.
    // With origin 16, scale 1 and x at 100 the edges are 84 and 116, stored as 84 and 115 with the
    // integer option.
    const float w = s->bbox.right - s->bbox.left + 1.0f;
    const float h = s->bbox.bottom - s->bbox.top + 1.0f;
    float l = (s->bbox.left - static_cast<float>(s->originX)) * image_xscale + x;
    float r = l + image_xscale * w;
    float t = (s->bbox.top - static_cast<float>(s->originY)) * image_yscale + y;
    float b = t + image_yscale * h;
    if (integer) {
      l = Collision_Round(l), r = Collision_Round(r), t = Collision_Round(t), b = Collision_Round(b);
    }
    // A negative scale gives reversed edges: the same sprite at scale -1 yields 116 and 84, sorted
    // here to 84 and 116.
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    // Turns the exclusive edges into inclusive ones. It has to follow the swap, or a mirrored
    // sprite would lose the pixel on the wrong side.
    if (integer) r -= 1.0f, b -= 1.0f;
    bbox_left = l, bbox_right = r, bbox_top = t, bbox_bottom = b;
  } else {
    float L, T, R, B;
    Collision_LocalBox(this, s, &L, &T, &R, &B);
    // The angle keeps its sign here; the formulas below carry the downward y axis by subtracting
    // the sine terms for top and bottom.
    const float a = image_angle * kCollisionPi / 180.0f;
    const float c = std::cos(a);
    const float sn = std::sin(a);
    // Each extreme is the sum of the extremes of its x and y parts, which spares turning four
    // corners. The min and max also absorb reversed edges from negative scales. For a local box of
    // 0 to 32 by 0 to 16 at 90 degrees, the result runs from x to x+16 and from y-32 to y.
    float l = x + std::min(c * L, c * R) + std::min(sn * T, sn * B);
    float r = x + std::max(c * L, c * R) + std::max(sn * T, sn * B);
    float t = y + std::min(c * T, c * B) - std::max(sn * L, sn * R);
    float b = y + std::max(c * T, c * B) - std::min(sn * L, sn * R);
    if (integer) {
      l = Collision_Round(l), t = Collision_Round(t);
      r = Collision_Round(r) - 1.0f, b = Collision_Round(b) - 1.0f;
    }
    bbox_left = l, bbox_right = r, bbox_top = t, bbox_bottom = b;
  }
  if (s != nullptr) {
    // Despite its name, the flag records that the sprite's kind is precise. The rectangle, line
    // and ellipse tests read it to decide on the mask test, so it must follow each change of
    // collision sprite.
    if (s->collisionKind == kCollisionKindPrecise) instFlags |= kInstanceShapeBox; else instFlags &= ~kInstanceShapeBox;
  }
  // Cleared before the check below, so the box counts as computed even if it is not finite.
  instFlags &= ~kInstanceBoxDirty;
  // A NaN or infinite edge is reported and the function returns before the tree update, so such a
  // box is not handed on to the tree.
  if (!Collision_Finite(bbox_left) || !Collision_Finite(bbox_top) || !Collision_Finite(bbox_right) || !Collision_Finite(bbox_bottom)) {
    if (object != nullptr) {
      Error_Show("Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f bottom %f left %f right %f\n", id,
                 object_index, object->name != nullptr ? object->name : "", static_cast<double>(bbox_top),
                 static_cast<double>(bbox_bottom), static_cast<double>(bbox_left), static_cast<double>(bbox_right));
    } else {
      Error_Show("Attempting to set Instance id %d with Object Index %d with invalid bound top %f bottom %f left %f right %f\n", id,
                 object_index, static_cast<double>(bbox_top), static_cast<double>(bbox_bottom), static_cast<double>(bbox_left),
                 static_cast<double>(bbox_right));
    }
    return;
  }
  // The new box is already in the fields; the old one is passed along with it.
  if (treeUpdate) UpdateTreeEntry(oldL, oldT, oldR, oldB);
}

// ---- Shape tests ---------------------------------------------------------------------------------------

bool CInstance::CollisionPoint(float px, float py, bool precise) {
  // Must stay first: the box, the flags and the mask placement used below are all read from the
  // instance.
  PrepareCollision(true);
  const bool integer = Collision_IntegerBoxes();
  const float e = integer ? 1.0f : 0.0f;
  // Integer boxes are inclusive, so a right edge of 115 accepts points below 116. Written as a
  // negated conjunction, the test also rejects NaN coordinates, since every comparison with them
  // is false.
  if (!(bbox_left <= px && px < bbox_right + e && bbox_top <= py && py < bbox_bottom + e)) return false;
  const CSprite* s = Instance_CollisionSprite(this);
  // Besides ruling out dead instances, this guarantees a non-null sprite for the rest of the
  // function.
  if (Collision_Gone(this) || Collision_NoFrames(s)) return false;
  // A skeleton shape gives the final answer here, whatever precise says.
  if (CSkeletonInstance* k = Collision_Skeleton(this, s)) {
    const CollisionPose q = Collision_Pose(this);
    return k->CollisionPoint(q.frame, q.x, q.y, q.xs, q.ys, q.angle, px, py);
  }
  // The upright box of a turned sprite has empty corners, so the point must also lie in the turned
  // one.
  if (s->collisionKind == kCollisionKindRotatedRect) {
    OrientedBox box;
    GetOrientedBox(&box);
    if (!box.ContainsPoint(px, py)) return false;
  }
  if (!precise || s->collisionKind != kCollisionKindPrecise) return true;
  MaskPlacement p = Collision_Placement(this, s);
  if (integer) {
    return Mask_CollidePoint(p, Collision_Round(px), Collision_Round(py), true);
  }
  // Only the local copy of the position is cut to whole pixels; the instance stays where it is.
  p.x = std::trunc(p.x), p.y = std::trunc(p.y);
  return Mask_CollidePoint(p, px, py, false);
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise) {
  PrepareCollision(true);
  const bool integer = Collision_IntegerBoxes();
  const float e = integer ? 1.0f : 0.0f;
  // Callers may give any two opposite corners, so they are sorted first.
  const float minx = std::min(x1, x2), maxx = std::max(x1, x2), miny = std::min(y1, y2), maxy = std::max(y1, y2);
  if (minx >= bbox_right + e || bbox_left > maxx || miny >= bbox_bottom + e || bbox_top > maxy) return false;
  const CSprite* s = Instance_CollisionSprite(this);
  if (Collision_Gone(this) || Collision_NoFrames(s)) return false;
  if (CSkeletonInstance* k = Collision_Skeleton(this, s)) {
    const CollisionPose q = Collision_Pose(this);
    return k->CollisionRectangle(q.frame, q.x, q.y, q.xs, q.ys, q.angle, minx, miny, maxx, maxy);
  }
  if (s->collisionKind == kCollisionKindRotatedRect) {
    OrientedBox box;
    GetOrientedBox(&box);
    if (!box.Overlaps(OrientedBox_FromRect(minx, miny, maxx, maxy))) return false;
  }
  // The box overlap is already known here, so the costlier mask test runs just for candidates that
  // passed it.
  if (precise && (instFlags & kInstanceShapeBox) != 0) {
    const MaskPlacement p = Collision_Placement(this, s);
    if (integer) return Mask_CollideRect(p, Collision_Round(minx), Collision_Round(miny), Collision_Round(maxx), Collision_Round(maxy), true);
    return Mask_CollideRect(p, minx, miny, maxx, maxy, false);
  }
  // Integer boxes hold whole pixels, so the pixel-centre check below is for the float mode.
  if (integer) return true;
  // An overlap that covers no pixel centre does not count.
  if (std::floor(std::max(minx, bbox_left) + 0.5f) == std::floor(std::min(maxx, bbox_right) + 0.5f)) return false;
  // The same check on y. An overlap from 10.6 to 11.2 gives 11 on both sides and fails, as no
  // centre lies between; one from 10.6 to 11.6 gives 11 and 12 and passes, as it covers 11.5.
  if (std::floor(std::max(miny, bbox_top) + 0.5f) == std::floor(std::min(maxy, bbox_bottom) + 0.5f)) return false;
  return true;
}

bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise) {
  PrepareCollision(true);
  const bool integer = Collision_IntegerBoxes();
  const float d = integer ? 1.0f : kFloatEdgeSlack;
  const float minx = std::min(x1, x2), maxx = std::max(x1, x2), miny = std::min(y1, y2), maxy = std::max(y1, y2);
  const float e = integer ? 1.0f : 0.0f;
  if (minx >= bbox_right + e || bbox_left > maxx || miny >= bbox_bottom + e || bbox_top > maxy) return false;
  const CSprite* s = Instance_CollisionSprite(this);
  if (Collision_Gone(this) || Collision_NoFrames(s)) return false;
  // The ends are swapped as pairs, so the segment is unchanged but runs left to right, as the
  // clipping below assumes.
  if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
  // A vertical segment has no slope to divide by, and the box test has already settled its x.
  if (x2 != x1) {
    if (bbox_left > x1) {
      // Moves the left end along the segment to the box: from (0,0) to (10,20) with the box
      // starting at 5, the end becomes (5,10). y must change before x, because the slope uses the
      // old x.
      y1 += (bbox_left - x1) * (y2 - y1) / (x2 - x1);
      x1 = bbox_left;
    }
    const float r = bbox_right + d;
    // The left clip may have moved x1 onto x2, so the divisor is checked again. The slope is still
    // right after that clip: with the right limit at 8, the segment from (5,10) to (10,20) now
    // ends at (8,16).
    if (x2 > r && x2 != x1) {
      y2 += (r - x2) * (y2 - y1) / (x2 - x1);
      x2 = r;
    }
  }
  // After clipping, the segment lies within the box's columns, so two ends above the top, or two
  // below the bottom, mean a miss. One end on each side means it crosses the box.
  if (y1 < bbox_top && y2 < bbox_top) return false;
  if (integer ? (y1 >= bbox_bottom + 1.0f && y2 >= bbox_bottom + 1.0f) : (y1 > bbox_bottom && y2 > bbox_bottom)) return false;
  if (CSkeletonInstance* k = Collision_Skeleton(this, s)) {
    const CollisionPose q = Collision_Pose(this);
    // The skeleton, turned box and mask tests all receive the clipped ends, not the caller's.
    return k->CollisionLine(q.frame, q.x, q.y, q.xs, q.ys, q.angle, x1, y1, x2, y2);
  }
  if (s->collisionKind == kCollisionKindRotatedRect) {
    OrientedBox box;
    GetOrientedBox(&box);
    return box.OverlapsSegment(x1, y1, x2, y2);
  }
  if (precise && (instFlags & kInstanceShapeBox) != 0) {
    const MaskPlacement p = Collision_Placement(this, s);
    if (integer) return Mask_CollideLine(p, Collision_Round(x1), Collision_Round(y1), Collision_Round(x2), Collision_Round(y2), true);
    return Mask_CollideLine(p, x1, y1, x2, y2, false);
  }
  return true;
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
  PrepareCollision(true);
  const bool integer = Collision_IntegerBoxes();
  const float f = integer ? 1.0f : kFloatEdgeSlack;
  float minx = std::min(x1, x2), maxx = std::max(x1, x2), miny = std::min(y1, y2), maxy = std::max(y1, y2);
  if (minx >= bbox_right + f || bbox_left > maxx || miny >= bbox_bottom + f || bbox_top > maxy) return false;
  const CSprite* s = Instance_CollisionSprite(this);
  if (Collision_Gone(this) || Collision_NoFrames(s)) return false;
  // An ellipse thinner than a pixel after rounding is tested as a rectangle. This also keeps the
  // half-axes used as divisors below from being zero.
  if (Collision_Round(x1) == Collision_Round(x2) || Collision_Round(y1) == Collision_Round(y2)) {
    return CollisionRectangle(x1, y1, x2, y2, precise);
  }
  if (integer) minx = Collision_Round(minx), miny = Collision_Round(miny), maxx = Collision_Round(maxx), maxy = Collision_Round(maxy);
  const float centreX = (x1 + x2) / 2.0f;
  const float centreY = (y1 + y2) / 2.0f;
  // If the centre lies within the box's columns or rows, the overlap of the bounding boxes already
  // proves contact. Only a centre diagonal to the box needs the corner test.
  const bool outsideX = centreX < bbox_left || centreX > bbox_right;
  const bool outsideY = centreY < bbox_top || centreY > bbox_bottom;
  if (outsideX && outsideY) {
    const double cx = (static_cast<double>(minx) + maxx) / 2.0, cy = (static_cast<double>(miny) + maxy) / 2.0;
    const double a = (static_cast<double>(maxx) - minx) / 2.0, b = (static_cast<double>(maxy) - miny) / 2.0;
    const float px[4] = {bbox_left, bbox_left, bbox_right, bbox_right};
    const float py[4] = {bbox_top, bbox_bottom, bbox_top, bbox_bottom};
    bool any = false;
    for (int32_t i = 0; i < 4 && !any; ++i) {
      // A corner is inside when its scaled offsets satisfy u*u + v*v <= 1. For an ellipse 20 by 10
      // centred on (10,5), the corner (16,8) gives 0.72 and hits, while (18,9) gives 1.28 and
      // misses although it is inside the ellipse's bounding box.
      const double u = (px[i] - cx) / a, v = (py[i] - cy) / b;
      any = u * u + v * v <= 1.0;
    }
    if (!any) return false;
  }
  if (CSkeletonInstance* k = Collision_Skeleton(this, s)) {
    const CollisionPose q = Collision_Pose(this);
    const float box[4] = {minx, miny, maxx, maxy};
    return k->CollisionEllipse(q.frame, q.x, q.y, q.xs, q.ys, q.angle, box);
  }
  if (s->collisionKind == kCollisionKindRotatedRect) {
    OrientedBox box;
    GetOrientedBox(&box);
    if (!box.OverlapsEllipse(centreX, centreY, std::fabs(x1 - x2) / 2.0f, std::fabs(y2 - y1) / 2.0f)) return false;
  }
  if (!precise || (instFlags & kInstanceShapeBox) == 0) return true;
  MaskPlacement p = Collision_Placement(this, s);
  // The position and the ellipse's box are rounded in both modes, as this mask test takes no
  // integer argument.
  p.x = Collision_Round(p.x), p.y = Collision_Round(p.y);
  return Mask_CollideEllipse(p, Collision_Round(minx), Collision_Round(miny), Collision_Round(maxx), Collision_Round(maxy));
}

bool CInstance::CollisionInstance(CInstance* other, bool refresh) {
  const ProfilerZone zone(kSectionCollisionInstance);
  if (other == this || other == nullptr) return false;
  if ((instFlags & (kInstanceDestroyed | kInstanceDestroyDeferred)) != 0 ||
      (other->instFlags & (kInstanceDestroyed | kInstanceDestroyDeferred)) != 0) {
    return false;
  }
  // With refresh false the caller must have brought both boxes up to date, since they are read as
  // they stand.
  if (refresh) {
    other->PrepareCollision(true);
    PrepareCollision(true);
  }
  const bool integer = Collision_IntegerBoxes();
  const float e = integer ? 1.0f : 0.0f;
  // Right and bottom are exclusive once e is added, so float boxes that merely share an edge do
  // not meet, while integer boxes sharing a pixel column do.
  if (other->bbox_left >= bbox_right + e || bbox_left >= other->bbox_right + e || other->bbox_top >= bbox_bottom + e ||
      bbox_top >= other->bbox_bottom + e) {
    return false;
  }
  const CSprite* sa = Instance_CollisionSprite(this);
  const CSprite* sb = Instance_CollisionSprite(other);
  if (Collision_NoFrames(sa) || Collision_NoFrames(sb)) return false;
  CSkeletonInstance* ka = Collision_Skeleton(this, sa);
  CSkeletonInstance* kb = Collision_Skeleton(other, sb);
  if (ka != nullptr || kb != nullptr) {
    // With one skeleton, the roles are arranged so that its record runs the test and the other
    // instance supplies sprite, box and pose, whichever side it was on.
    CInstance* skelSide = ka != nullptr ? this : other;
    CInstance* otherSide = ka != nullptr ? other : this;
    CSkeletonInstance* k = ka != nullptr ? ka : kb;
    const CollisionPose a = Collision_Pose(skelSide), b = Collision_Pose(otherSide);
    if (ka != nullptr && kb != nullptr) return ka->CollisionSkeleton(a.frame, a.x, a.y, a.xs, a.ys, a.angle, kb, b.frame, b.x, b.y, b.xs, b.ys, b.angle);
    const CSprite* os = ka != nullptr ? sb : sa;
    const float box[4] = {otherSide->bbox_left, otherSide->bbox_top, otherSide->bbox_right, otherSide->bbox_bottom};
    // Rounded down, unlike in Collision_Placement: an image_index of -0.5 gives -1 here and 0
    // there.
    const int32_t frame = static_cast<int32_t>(std::floor(otherSide->image_index));
    return k->CollisionSpriteMask(a.frame, a.x, a.y, a.xs, a.ys, a.angle, os, box, frame, b.x, b.y, b.xs, b.ys, b.angle);
  }
  const int32_t p = sa->collisionKind;
  const int32_t q = sb->collisionKind;
  const bool precise = p == kCollisionKindPrecise || q == kCollisionKindPrecise;
  // For turned precise sprites this is a cheap rejection before the masks are compared. Two
  // upright precise sprites skip it, as the upright boxes have said the same already.
  if (p == kCollisionKindRotatedRect || q == kCollisionKindRotatedRect ||
      (precise && (image_angle != 0.0f || other->image_angle != 0.0f))) {
    OrientedBox a, b;
    GetOrientedBox(&a);
    other->GetOrientedBox(&b);
    if (!a.Overlaps(b)) return false;
  }
  // One precise sprite is enough to send both instances to the mask comparison.
  if (precise) return Mask_CollideMask(Collision_Placement(this, sa), Collision_Placement(other, sb), integer);
  if (integer) return true;
  // The smaller addend on the left lets an overlap that starts exactly on a pixel centre count:
  // 10.5 to 11 gives 10 and 11 and passes, where adding 0.5 on both sides would give 11 twice.
  if (std::floor(std::max(bbox_left, other->bbox_left) + 0.49999f) == std::floor(std::min(bbox_right, other->bbox_right) + 0.5f)) return false;
  if (std::floor(std::max(bbox_top, other->bbox_top) + 0.49999f) == std::floor(std::min(bbox_bottom, other->bbox_bottom) + 0.5f)) return false;
  return true;
}
