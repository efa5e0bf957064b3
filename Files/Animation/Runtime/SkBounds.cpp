// SkBounds: the polygons of a pose's bounding-box attachments with their box and the point and
// segment tests on them, and the clipper that cuts triangles by a clipping attachment's polygon
// (see SkRuntime.h).
//
// The clipper takes the clipping polygon as convex (concave polygons clip by their outline's
// turning edges only); it works with either winding.
#include <algorithm>
#include <cfloat>

#include "Files/Animation/Runtime/SkRuntime.h"

namespace {

// Positive when (x, y) lies to the left of the edge a→b.
float SkClip_Side(float ax, float ay, float bx, float by, float x, float y) {
  return (bx - ax) * (y - ay) - (by - ay) * (x - ax);
}

// Twice the signed area of the triangle (a, b, c), in double: the products of float differences
// are exact there, so the sign is right for every turn that is not within rounding of straight.
double SkSegment_Turn(float ax, float ay, float bx, float by, float cx, float cy) {
  return (static_cast<double>(bx) - ax) * (static_cast<double>(cy) - ay) - (static_cast<double>(by) - ay) * (static_cast<double>(cx) - ax);
}

bool SkSegment_Spans(float a, float b, float c, float d) {
  return std::max(a, b) >= std::min(c, d) && std::max(c, d) >= std::min(a, b);
}

// Whether segments p1-p2 and p3-p4 share a point, ends and touching included. Decided by the sides
// the ends lie on rather than by a crossing point compared with the ends' coordinates, so that an
// edge a turn leaves a rounding away from axis-parallel is met like an exact one.
bool SkSegments_Meet(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) {
  const double d1 = SkSegment_Turn(x3, y3, x4, y4, x1, y1), d2 = SkSegment_Turn(x3, y3, x4, y4, x2, y2);
  const double d3 = SkSegment_Turn(x1, y1, x2, y2, x3, y3), d4 = SkSegment_Turn(x1, y1, x2, y2, x4, y4);
  if (d1 == 0.0 && d2 == 0.0 && d3 == 0.0 && d4 == 0.0) {
    // On one line: they meet where their extents overlap.
    return SkSegment_Spans(x1, x2, x3, x4) && SkSegment_Spans(y1, y2, y3, y4);
  }
  return ((d1 <= 0.0 && d2 >= 0.0) || (d1 >= 0.0 && d2 <= 0.0)) && ((d3 <= 0.0 && d4 >= 0.0) || (d3 >= 0.0 && d4 <= 0.0));
}

}  // namespace

// ---- bounds -------------------------------------------------------------------------------------

SkBounds* SkBounds_Create() { return Sk_New<SkBounds>(); }
void SkBounds_Dispose(SkBounds* bounds) { Sk_Delete(bounds); }

SkBounds::~SkBounds() {
  for (SkPolygon* p : polygons) Sk_Delete(p);
}

void SkBounds::Update(const SkSkeleton* skeleton, bool updateAabb) {
  count = 0;
  boundingBoxes.clear();
  for (const SkSlot* slot : skeleton->slots) {
    const SkAttachment* a = slot->attachment;
    if (a == nullptr || a->type != kSkAttachmentBoundingBox) continue;
    auto* box = const_cast<SkBoundingBoxAttachment*>(static_cast<const SkBoundingBoxAttachment*>(a));
    if (static_cast<size_t>(count) >= polygons.size()) polygons.push_back(Sk_New<SkPolygon>());
    SkPolygon* polygon = polygons[static_cast<size_t>(count)];
    const int32_t n = box->worldVerticesLength;
    if (polygon->vertices.size() < static_cast<size_t>(n)) polygon->vertices.resize(static_cast<size_t>(n));
    polygon->count = n;
    SkVertexAttachment_ComputeWorldVertices(box, slot, 0, n, polygon->vertices.data(), 0, 2);
    boundingBoxes.push_back(box);
    ++count;
  }
  if (updateAabb) ComputeAabb();
  else minX = minY = FLT_MAX, maxX = maxY = -FLT_MAX;
}

void SkBounds::ComputeAabb() {
  float lx = FLT_MAX, ly = FLT_MAX, hx = -FLT_MAX, hy = -FLT_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const SkPolygon* p = polygons[static_cast<size_t>(i)];
    for (int32_t k = 0; k + 1 < p->count; k += 2) {
      const float x = p->vertices[static_cast<size_t>(k)], y = p->vertices[static_cast<size_t>(k + 1)];
      if (x < lx) lx = x;
      if (y < ly) ly = y;
      if (x > hx) hx = x;
      if (y > hy) hy = y;
    }
  }
  minX = lx;
  minY = ly;
  maxX = hx;
  maxY = hy;
}

bool SkBounds::ContainsPoint(float x, float y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }

bool SkPolygon_ContainsPoint(const SkPolygon* polygon, float x, float y) {
  const float* v = polygon->vertices.data();
  const int32_t n = polygon->count;
  if (n < 6) return false;
  int32_t prev = n - 2;
  bool inside = false;
  // The crossing is placed in double: for a side a turn leaves a rounding off axis-parallel, a
  // float crossing lands on either side of a point at the side's nominal coordinate.
  for (int32_t i = 0; i < n; i += 2) {
    const float vy = v[i + 1], py = v[prev + 1];
    if ((vy < y && py >= y) || (py < y && vy >= y)) {
      const double vx = v[i];
      if (vx + (static_cast<double>(y) - vy) / (static_cast<double>(py) - vy) * (v[prev] - vx) < x) inside = !inside;
    }
    prev = i;
  }
  return inside;
}

bool SkPolygon_IntersectsSegment(const SkPolygon* polygon, float x1, float y1, float x2, float y2) {
  const float* v = polygon->vertices.data();
  const int32_t n = polygon->count;
  if (n < 4) return false;
  float x3 = v[n - 2], y3 = v[n - 1];
  for (int32_t i = 0; i < n; i += 2) {
    const float x4 = v[i], y4 = v[i + 1];
    if (SkSegments_Meet(x1, y1, x2, y2, x3, y3, x4, y4)) return true;
    x3 = x4;
    y3 = y4;
  }
  return false;
}

SkBoundingBoxAttachment* SkBounds::ContainsPointPolygons(float x, float y) const {
  for (int32_t i = 0; i < count; ++i) {
    if (SkPolygon_ContainsPoint(polygons[static_cast<size_t>(i)], x, y)) return boundingBoxes[static_cast<size_t>(i)];
  }
  return nullptr;
}

SkBoundingBoxAttachment* SkBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
  for (int32_t i = 0; i < count; ++i) {
    if (SkPolygon_IntersectsSegment(polygons[static_cast<size_t>(i)], x1, y1, x2, y2)) return boundingBoxes[static_cast<size_t>(i)];
  }
  return nullptr;
}

// ---- clipping -----------------------------------------------------------------------------------

SkClipper* SkClipper_Create() { return Sk_New<SkClipper>(); }
void SkClipper_Dispose(SkClipper* clipper) { Sk_Delete(clipper); }

void SkClipper::ClipStart(const SkSlot* slot, SkClippingAttachment* clip) {
  if (clipAttachment != nullptr) return;
  const int32_t n = clip->worldVerticesLength;
  if (n < 6) return;
  clipAttachment = clip;
  clippingPolygon.resize(static_cast<size_t>(n));
  SkVertexAttachment_ComputeWorldVertices(clip, slot, 0, n, clippingPolygon.data(), 0, 2);
}

void SkClipper::ClipEnd(const SkSlot* slot) {
  if (clipAttachment != nullptr && clipAttachment->endSlot == slot->data) ClipEnd();
}

void SkClipper::ClipEnd() {
  clipAttachment = nullptr;
  clippingPolygon.clear();
}

bool SkClipper::Clip(float x1, float y1, float x2, float y2, float x3, float y3, SkVec<float>* output) {
  SkVec<float>* in = &scratch;
  SkVec<float>* out = output;
  in->assign({x1, y1, x2, y2, x3, y3});
  const float* c = clippingPolygon.data();
  const auto cn = static_cast<int32_t>(clippingPolygon.size());
  // The polygon's winding decides which side of an edge is inside.
  float area = 0;
  for (int32_t i = 0; i < cn; i += 2) {
    const int32_t j = (i + 2) % cn;
    area += c[i] * c[j + 1] - c[j] * c[i + 1];
  }
  const float sign = area >= 0 ? 1.0f : -1.0f;
  bool clipped = false;
  for (int32_t i = 0; i < cn; i += 2) {
    const int32_t j = (i + 2) % cn;
    const float ax = c[i], ay = c[i + 1], bx = c[j], by = c[j + 1];
    out->clear();
    const auto n = static_cast<int32_t>(in->size());
    for (int32_t k = 0; k < n; k += 2) {
      const float px = (*in)[static_cast<size_t>(k)], py = (*in)[static_cast<size_t>(k + 1)];
      const int32_t m = (k + 2) % n;
      const float qx = (*in)[static_cast<size_t>(m)], qy = (*in)[static_cast<size_t>(m + 1)];
      const float sp = SkClip_Side(ax, ay, bx, by, px, py) * sign;
      const float sq = SkClip_Side(ax, ay, bx, by, qx, qy) * sign;
      if (sp >= 0) {
        out->push_back(px);
        out->push_back(py);
      } else {
        clipped = true;
      }
      if ((sp >= 0) != (sq >= 0)) {
        const float t = sp / (sp - sq);
        out->push_back(px + (qx - px) * t);
        out->push_back(py + (qy - py) * t);
      }
    }
    if (out->size() < 6) {
      out->clear();
      return true;
    }
    SkVec<float>* swap = in;
    in = out;
    out = swap;
  }
  if (in != output) output->assign(in->begin(), in->end());
  return clipped;
}

void SkClipper::ClipTriangles(const float* vertices, int32_t, const uint16_t* triangles, int32_t trianglesLength,
                              const float* uvs, int32_t stride) {
  clippedVertices.clear();
  clippedUVs.clear();
  clippedTriangles.clear();
  uint16_t index = 0;
  for (int32_t t = 0; t + 2 < trianglesLength; t += 3) {
    const int32_t i0 = triangles[t] * stride, i1 = triangles[t + 1] * stride, i2 = triangles[t + 2] * stride;
    const float x1 = vertices[i0], y1 = vertices[i0 + 1], u1 = uvs[i0], v1 = uvs[i0 + 1];
    const float x2 = vertices[i1], y2 = vertices[i1 + 1], u2 = uvs[i1], v2 = uvs[i1 + 1];
    const float x3 = vertices[i2], y3 = vertices[i2 + 1], u3 = uvs[i2], v3 = uvs[i2 + 1];
    Clip(x1, y1, x2, y2, x3, y3, &clipOutput);
    const auto n = static_cast<int32_t>(clipOutput.size());
    if (n < 6) continue;
    const float d0 = y2 - y3, d1 = x3 - x2, d2 = x1 - x3, d4 = y3 - y1;
    const float den = d0 * d2 + d1 * (y1 - y3);
    const float d = den != 0.0f ? 1.0f / den : 0.0f;
    const int32_t points = n / 2;
    // Clipped triangles index their vertices with 16 bits: what would not fit is left out.
    if (static_cast<int32_t>(index) + points > 0xFFFF) break;
    for (int32_t k = 0; k < n; k += 2) {
      const float x = clipOutput[static_cast<size_t>(k)], y = clipOutput[static_cast<size_t>(k + 1)];
      clippedVertices.push_back(x);
      clippedVertices.push_back(y);
      const float c0 = x - x3, c1 = y - y3;
      const float a = (d0 * c0 + d1 * c1) * d, b = (d4 * c0 + d2 * c1) * d, c = 1.0f - a - b;
      clippedUVs.push_back(u1 * a + u2 * b + u3 * c);
      clippedUVs.push_back(v1 * a + v2 * b + v3 * c);
    }
    for (int32_t k = 1; k + 1 < points; ++k) {
      clippedTriangles.push_back(index);
      clippedTriangles.push_back(static_cast<uint16_t>(index + k));
      clippedTriangles.push_back(static_cast<uint16_t>(index + k + 1));
    }
    index = static_cast<uint16_t>(index + points);
  }
}
