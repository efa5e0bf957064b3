// SkeletonCollision: the bounds of a skeleton record (its bounding-box attachments as polygons,
// unrotated and rotated by the record's angle), the collision tests against them, and the slot
// search under a point (see Skeleton.h).
//
// Invariant: `rotatedBounds` is in room space less the instance position; every test subtracts
// the instance position from its room coordinates and tests what is left.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_List.h"

namespace {

constexpr float kSkeletonPi = 3.14159265358979323846f;
constexpr float kSkeletonDegToRad = 0.017453292f;
// In degrees, as it is compared with an angle before the conversion to radians.
constexpr float kSkeletonTinyAngle = 0.0001f;

// Turns the polygons in place and refits the box around them, so the bounds must be freshly
// rebuilt from the skeleton before each call; a second call would add its turn to the first. With
// y down, angle 90 gives c = 0 and s = -1, which takes (10, 0) to (0, -10): a positive angle turns
// counter-clockwise on screen.
void SkeletonBounds_Rotate(SkBounds* b, float angle) {
  const float t = -angle * kSkeletonPi / 180.0f;
  const float c = std::cos(t), s = std::sin(t);
  float lx = FLT_MAX, ly = FLT_MAX, hx = -FLT_MAX, hy = -FLT_MAX;
  for (int32_t i = 0; i < b->count; ++i) {
    SkPolygon* p = b->polygons[static_cast<size_t>(i)];
    // `count` counts floats, not points: vertices are stored as x, y pairs, and an odd float at
    // the end is passed over.
    for (int32_t k = 0; k + 1 < p->count; k += 2) {
      float& px = p->vertices[static_cast<size_t>(k)];
      float& py = p->vertices[static_cast<size_t>(k + 1)];
      // Both results are worked out before either is stored, because px and py are references into
      // the vertex array and y needs the old px.
      const float x = c * px - s * py, y = s * px + c * py;
      px = x;
      py = y;
      lx = std::min(lx, x);
      ly = std::min(ly, y);
      hx = std::max(hx, x);
      hy = std::max(hy, y);
    }
  }
  // With no polygon the extremes still hold their FLT_MAX starting values, so the box is left as
  // it was.
  if (b->count > 0) {
    b->minX = lx;
    b->minY = ly;
    b->maxX = hx;
    b->maxY = hy;
  }
}

bool SkeletonBounds_HitPoint(const SkBounds* b, float x, float y) { return b->ContainsPointPolygons(x, y) != nullptr; }
// A segment meets a polygon when it crosses an edge or lies inside: the line test hands over a
// segment cut to the box, whose ends a polygon turned by a right angle holds a rounding inside its
// sides, so that no edge is crossed.
bool SkeletonBounds_HitSegment(const SkBounds* b, float x1, float y1, float x2, float y2) {
  // One end is enough for the inside test: when no edge is crossed, both ends lie on the same side
  // of the outline.
  return b->IntersectsSegment(x1, y1, x2, y2) != nullptr || b->ContainsPointPolygons(x1, y1) != nullptr;
}

// Shapes whose edges do not cross may still lie one inside the other: then any one point of the
// inner shape lies inside the outer one. A polygon moved by (dx, dy) with its first vertex inside
// the bounds.
bool SkeletonBounds_HoldsPolygonOf(const SkBounds* b, const SkBounds* other, float dx, float dy) {
  // (dx, dy) carries points from the frame of `other` into the frame of `b`; the caller swaps the
  // two bounds and negates the offset to ask the question the other way round.
  for (int32_t i = 0; i < other->count; ++i) {
    const SkPolygon* p = other->polygons[static_cast<size_t>(i)];
    if (p->count >= 2 && SkeletonBounds_HitPoint(b, p->vertices[0] + dx, p->vertices[1] + dy)) return true;
  }
  return false;
}

// V(a, b) for a point: which side of the edge a→b it lies on.
float SkeletonSlot_Side(const float* v, int32_t a, int32_t b, float px, float py) {
  // Zero means on the line, and the sign flips when a and b are swapped. For a = (0, 0), b = (10,
  // 0) and the point (5, 5) the result is 0 * 5 - 10 * 5 = -50, so below a rightward edge (y down)
  // is negative.
  return (v[2 * b + 1] - v[2 * a + 1]) * (px - v[2 * a]) - (v[2 * b] - v[2 * a]) * (py - v[2 * a + 1]);
}

}  // namespace

// The world transform comes first, since both bounds are built from the posed skeleton.
// `rotatedBounds` is rebuilt before it is turned, which keeps repeated calls from adding up the
// angle. Only `bounds` is checked for null, so the two objects have to exist together.
void CSkeletonInstance::UpdateBounds() {
  if (skeleton == nullptr || bounds == nullptr) return;
  skeleton->UpdateWorldTransform();
  bounds->Update(skeleton, true);
  rotatedBounds->Update(skeleton, true);
  SkeletonBounds_Rotate(rotatedBounds, angle);
}

// Poses the record with the given frame, scale and angle, then moves the rotated box to (x, y) for
// a result in room space. Without any polygon it returns false and leaves `out` untouched.
bool CSkeletonInstance::GetBoundingBox(float f, float x, float y, float xscale, float yscale, float a, float out[4]) {
  const CSprite* sprite = g_Skeleton.owner != nullptr ? Sprite_Get(g_Skeleton.owner->sprite_index) : nullptr;
  SkeletonRecordHold hold(this);
  Update(f, xscale, yscale, a, nullptr, sprite);
  if (rotatedBounds == nullptr || rotatedBounds->count == 0) return false;
  out[0] = x + rotatedBounds->minX;
  out[1] = y + rotatedBounds->minY;
  out[2] = x + rotatedBounds->maxX;
  out[3] = y + rotatedBounds->maxY;
  return true;
}

// Uses the pose the record already has and adds no position, so the box is relative to the
// instance, unlike that of GetBoundingBox.
bool CSkeletonInstance::GetMinMax(float out[4]) {
  UpdateBounds();
  if (rotatedBounds == nullptr || rotatedBounds->count == 0) return false;
  out[0] = rotatedBounds->minX;
  out[1] = rotatedBounds->minY;
  out[2] = rotatedBounds->maxX;
  out[3] = rotatedBounds->maxY;
  return true;
}

int32_t CSkeletonInstance::GetBoundsCount() {
  UpdateBounds();
  return rotatedBounds != nullptr ? rotatedBounds->count : 0;
}

// `name` and `points` are pointers into the record's own storage, not copies: the caller must not
// free them, and should read them before the bounds are updated again. On false the three outputs
// are not written.
bool CSkeletonInstance::GetBoundsPolygon(int32_t n, const char** name, int32_t* count, const float** points) {
  if (rotatedBounds == nullptr || n < 0) return false;
  UpdateBounds();
  // Checked after the update, because rebuilding the bounds can change the number of polygons.
  if (n >= rotatedBounds->count) return false;
  // `polygons` and `boundingBoxes` run in parallel, so one index gives the outline and its
  // attachment's name.
  const SkPolygon* p = rotatedBounds->polygons[static_cast<size_t>(n)];
  *name = rotatedBounds->boundingBoxes[static_cast<size_t>(n)]->name.c_str();
  *count = p->count / 2;
  *points = p->vertices.data();
  return true;
}

// Poses the record first, then tests in its frame: with the instance at (100, 50), the room point
// (110, 45) is tested as (10, -5).
bool CSkeletonInstance::CollisionPoint(float f, float x, float y, float xs, float ys, float a, float px, float py) {
  SkeletonRecordHold hold(this);
  Update(f, xs, ys, a, nullptr, nullptr);
  return rotatedBounds != nullptr && SkeletonBounds_HitPoint(rotatedBounds, px - x, py - y);
}

bool CSkeletonInstance::CollisionLine(float f, float x, float y, float xs, float ys, float a, float x1, float y1, float x2,
                                      float y2) {
  SkeletonRecordHold hold(this);
  Update(f, xs, ys, a, nullptr, nullptr);
  return rotatedBounds != nullptr && SkeletonBounds_HitSegment(rotatedBounds, x1 - x, y1 - y, x2 - x, y2 - y);
}

// Runs from crossings to containment: first the rectangle's diagonal and four sides against the
// polygons, then one corner against the polygons, then one vertex of each polygon against the
// rectangle.
bool CSkeletonInstance::CollisionRectangle(float f, float x, float y, float xs, float ys, float a, float x1, float y1,
                                           float x2, float y2) {
  SkeletonRecordHold hold(this);
  Update(f, xs, ys, a, nullptr, nullptr);
  if (rotatedBounds == nullptr) return false;
  const float L = x1 - x, T = y1 - y, R = x2 - x, B = y2 - y;
  const float segments[5][4] = {{L, T, R, B}, {L, T, R, T}, {R, T, R, B}, {R, B, L, B}, {L, B, L, T}};
  for (const auto& s : segments) {
    if (SkeletonBounds_HitSegment(rotatedBounds, s[0], s[1], s[2], s[3])) return true;
  }
  // No edge crosses: the rectangle lies inside a polygon, or a polygon inside the rectangle.
  if (SkeletonBounds_HitPoint(rotatedBounds, L, T)) return true;
  // The corners may come in any order, so they are sorted before the range test. One vertex per
  // polygon will do, as no side of the rectangle was crossed.
  const float lx = std::min(L, R), hx = std::max(L, R), ly = std::min(T, B), hy = std::max(T, B);
  for (int32_t i = 0; i < rotatedBounds->count; ++i) {
    const SkPolygon* p = rotatedBounds->polygons[static_cast<size_t>(i)];
    if (p->count < 2) continue;
    const float px = p->vertices[0], py = p->vertices[1];
    if (px >= lx && px <= hx && py >= ly && py <= hy) return true;
  }
  return false;
}

// Samples whole-number points, relative to the instance, where the ellipse's box and the
// skeleton's box overlap, and hits at the first one inside both the ellipse and a polygon. `box`
// is in room space.
bool CSkeletonInstance::CollisionEllipse(float f, float x, float y, float xs, float ys, float a, const float box[4]) {
  SkeletonRecordHold hold(this);
  Update(f, xs, ys, a, nullptr, nullptr);
  if (rotatedBounds == nullptr || rotatedBounds->count == 0) return false;
  const float x1 = box[0] - x, y1 = box[1] - y, x2 = box[2] - x, y2 = box[3] - y;
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
  // The casts cut towards zero, so a range from -2.7 to 3.9 becomes -2 to 3. Where a cut lets in a
  // point just outside the overlap, the tests in the loop turn it away.
  const auto i0 = static_cast<int32_t>(std::max(rotatedBounds->minX, x1));
  const auto i1 = static_cast<int32_t>(std::min(rotatedBounds->maxX, x2));
  const auto j0 = static_cast<int32_t>(std::max(rotatedBounds->minY, y1));
  const auto j1 = static_cast<int32_t>(std::min(rotatedBounds->maxY, y2));
  const float phi = a * kSkeletonPi / 180.0f;
  const float c = std::cos(phi), s = std::sin(phi);
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) {
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      // A point is inside when the sum of squares is at most 1: 3 across with rx = 5 and 6 down
      // with ry = 10 gives 0.36 + 0.36 = 0.72. A zero radius contributes 0 instead of a division
      // by zero.
      const float ex = rx != 0 ? (fi - cx) / rx : 0.0f, ey = ry != 0 ? (fj - cy) / ry : 0.0f;
      if (ex * ex + ey * ey > 1.0f) continue;
      if (std::fabs(a) >= kSkeletonTinyAngle) {
        // Turns the point back by the opposite of SkeletonBounds_Rotate, so that it can be held
        // against the unrotated box before the costlier polygon test. At 90 degrees, (0, -10)
        // returns to (10, 0).
        const float ux = c * fi - s * fj, uy = s * fi + c * fj;
        if (!(ux >= bounds->minX && ux <= bounds->maxX && uy >= bounds->minY && uy <= bounds->maxY)) continue;
      }
      if (SkeletonBounds_HitPoint(rotatedBounds, fi, fj)) return true;
    }
  }
  return false;
}

// Poses both records, each under its own hold, then tests every edge of the other's polygons
// against this one's before looking for containment.
bool CSkeletonInstance::CollisionSkeleton(float f, float x, float y, float xs, float ys, float a, CSkeletonInstance* other,
                                          float of, float ox, float oy, float oxs, float oys, float oa) {
  SkeletonRecordHold hold(this);
  Update(f, xs, ys, a, nullptr, nullptr);
  if (other == nullptr) return false;
  SkeletonRecordHold holdOther(other);
  other->Update(of, oxs, oys, oa, nullptr, nullptr);
  if (rotatedBounds == nullptr || other->rotatedBounds == nullptr) return false;
  // Moves the other's points into this record's frame: with instances at x = 100 and x = 130, dx
  // is 30.
  const float dx = ox - x, dy = oy - y;
  const SkBounds* ob = other->rotatedBounds;
  for (int32_t i = 0; i < ob->count; ++i) {
    const SkPolygon* p = ob->polygons[static_cast<size_t>(i)];
    const int32_t n = p->count / 2;
    for (int32_t k = 0; k < n; ++k) {
      // The wrap closes the outline: with four points, the last edge runs from point 3 to point 0.
      const int32_t m = (k + 1) % n;
      const float* v = p->vertices.data();
      if (SkeletonBounds_HitSegment(rotatedBounds, v[2 * k] + dx, v[2 * k + 1] + dy, v[2 * m] + dx, v[2 * m + 1] + dy)) {
        return true;
      }
    }
  }
  // No edges cross: one skeleton's polygon may still lie wholly inside the other's.
  return SkeletonBounds_HoldsPolygonOf(rotatedBounds, ob, dx, dy) || SkeletonBounds_HoldsPolygonOf(ob, rotatedBounds, -dx, -dy);
}

// Walks the whole room pixels shared by the skeleton's box and `box`, and hits at the first that
// is set in the sprite's mask and inside a polygon.
bool CSkeletonInstance::CollisionSpriteMask(float f, float x, float y, float xs, float ys, float a, const CSprite* sprite,
                                            const float box[4], int32_t spriteFrame, float ox, float oy, float oxs,
                                            float oys, float oa) {
  SkeletonRecordHold hold(this);
  Update(f, xs, ys, a, nullptr, nullptr);
  if (sprite == nullptr || sprite->frameCount <= 0 || rotatedBounds == nullptr || rotatedBounds->count == 0) return false;
  // A sprite scaled to nothing covers nothing.
  if (oxs == 0.0f || oys == 0.0f) return false;
  const CSpriteMask* mask = sprite->GetMask(spriteFrame);
  // This range is in room space, hence the added position; the position is taken off again only
  // for the polygon test.
  const auto i0 = static_cast<int32_t>(std::max(x + rotatedBounds->minX, box[0]));
  const auto i1 = static_cast<int32_t>(std::min(x + rotatedBounds->maxX, box[2]));
  const auto j0 = static_cast<int32_t>(std::max(y + rotatedBounds->minY, box[1]));
  const auto j1 = static_cast<int32_t>(std::min(y + rotatedBounds->maxY, box[3]));
  const float t = -oa * kSkeletonDegToRad;
  const float st = std::sin(t), ct = std::cos(t);
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) {
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      // Undoes the sprite's placement: take off its position, turn back, divide by the scale, add
      // the origin. With oa = 90 and oxs = 2, a pixel 10 above the position lands 5 to the right
      // of the origin in the mask.
      const float mx = ((fj - oy) * st + (fi - ox) * ct) / oxs + static_cast<float>(sprite->originX);
      const float my = ((fj - oy) * ct - (fi - ox) * st) / oys + static_cast<float>(sprite->originY);
      if (sprite->PointInMask(mask, mx, my, false, oxs, oys) && SkeletonBounds_HitPoint(rotatedBounds, fi - x, fj - y)) {
        return true;
      }
    }
  }
  return false;
}

// ---- slot search --------------------------------------------------------------------------------

bool Skeleton_PointInMesh(const SkSlot* slot, const SkMeshAttachment* mesh, float px, float py) {
  // The vertices go into a shared scratch buffer, so they are valid only until the next user asks
  // for it.
  float* v = Skeleton_GetScratchVertices(static_cast<size_t>(mesh->worldVerticesLength));
  SkVertexAttachment_ComputeWorldVertices(mesh, slot, 0, mesh->worldVerticesLength, v, 0, 2);
  for (size_t t = 0; t + 2 < mesh->triangles.size(); t += 3) {
    const int32_t a = mesh->triangles[t], b = mesh->triangles[t + 1], c = mesh->triangles[t + 2];
    // A hit needs all three sides negative; a point on an edge gives 0 and misses. For (0, 0),
    // (10, 0), (0, 10) and the point (2, 2), the sides are -20, -60 and -20.
    if (SkeletonSlot_Side(v, a, b, px, py) < 0 && SkeletonSlot_Side(v, b, c, px, py) < 0 &&
        SkeletonSlot_Side(v, c, a, px, py) < 0) {
      return true;
    }
  }
  return false;
}

// Fills the list with the names of the slots under the point, topmost first. It searches the
// instance's own record if there is one, else a temporary record made from this sprite's data. The
// list is emptied first, so a search without hits leaves it empty.
void CSkeletonSprite::FindSlotsAtPoint(CInstance* instance, const char* animationName, const char* skin, float f,
                                       float xscale, float yscale, float a, float px, float py, CDS_List* list) {
  if (list == nullptr) return;
  list->Clear();
  Sk_SetYDown(true);
  CSkeletonInstance* record = instance != nullptr ? instance->GetSkeletonInstance() : nullptr;
  CSkeletonInstance* temporary = nullptr;
  if (record != nullptr) {
    // A null name keeps the instance's current animation or skin. A given one is set on the live
    // record and is not put back afterwards.
    if (animationName != nullptr) record->SetAnimation(animationName, true, nullptr);
    if (skin != nullptr) record->SetSkinByName(skin);
  } else {
    temporary = record = new CSkeletonInstance(data);
    record->SetAnimation(animationName, true, nullptr);
    record->SetSkinByName(skin);
  }
  // The temporary record is not held: it is deleted at the end of the body, before the hold's
  // destructor runs.
  SkeletonRecordHold hold(temporary == nullptr ? record : nullptr);
  if (record->skeleton != nullptr) {
    record->Update(f, xscale, yscale, a, instance, nullptr);
    std::vector<const SkSlot*> found;
    for (const SkSlot* slot : record->skeleton->drawOrder) {
      const SkAttachment* att = slot->attachment;
      if (att == nullptr) continue;
      bool inside = false;
      if (att->type == kSkAttachmentRegion) {
        float v[8];
        SkRegionAttachment_ComputeWorldVertices(static_cast<const SkRegionAttachment*>(att), slot->bone, v, 0, 2);
        inside = SkeletonSlot_Side(v, 0, 1, px, py) < 0 && SkeletonSlot_Side(v, 2, 3, px, py) < 0 &&
                 SkeletonSlot_Side(v, 1, 2, px, py) < 0 && SkeletonSlot_Side(v, 3, 0, px, py) < 0;
      } else if (att->type == kSkAttachmentBoundingBox) {
        const auto* box = static_cast<const SkBoundingBoxAttachment*>(att);
        const int32_t n = box->worldVerticesLength / 2;
        // Without this check a box with no vertices would skip the loop and leave `inside` true.
        if (n >= 2) {
          float* v = Skeleton_GetScratchVertices(static_cast<size_t>(box->worldVerticesLength));
          SkVertexAttachment_ComputeWorldVertices(box, slot, 0, box->worldVerticesLength, v, 0, 2);
          inside = true;
          for (int32_t k = 0; k < n && inside; ++k) inside = SkeletonSlot_Side(v, k, (k + 1) % n, px, py) > 0;
        }
      } else if (att->type == kSkAttachmentMesh) {
        inside = Skeleton_PointInMesh(slot, static_cast<const SkMeshAttachment*>(att), px, py);
      }
      if (inside) found.push_back(slot);
    }
    // Later slots in the draw order are drawn over earlier ones, so walking backwards lists the
    // front slot first. The names must be read before the delete below, as `found` points into the
    // record's skeleton.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      RValue v;
      RValue_InitStringCopy(&v, (*it)->data->name.c_str());
      list->Add(&v);
      RValue_Free(&v);
    }
  }
  delete temporary;
}
