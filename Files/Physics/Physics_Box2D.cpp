// Physics_Box2D: the library adapter (see the header).
#include "Files/Physics/Physics_Box2D.h"

#include <algorithm>

#include "Files/Code/Code_Error.h"

namespace {

// Points closer than this are one point to the library's polygon builder.
constexpr float kWeldDistanceSquared = (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
// Caps the input at 32 points and sizes the stack arrays in Physics_ConvexHull; points past the
// cap are ignored.
constexpr int32_t kMaxHullInput = 32;

// Never null: it starts at a real function and Physics_SetCheckHook swaps null for the silent
// hook, so Physics_Check calls it untested.
PhysicsCheckHook g_PhysicsCheckHook = Physics_SilentCheckHook;

// Twice the signed area of triangle o, a, b: positive when the path turns counter-clockwise.
// (0,0), (1,0), (0,1) gives 1.
float Hull_Cross(const b2Vec2& o, const b2Vec2& a, const b2Vec2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

}  // namespace

void Physics_SetCheckHook(PhysicsCheckHook hook) { g_PhysicsCheckHook = hook != nullptr ? hook : Physics_SilentCheckHook; }

void Physics_SilentCheckHook(bool, const wchar_t*) {}

void Physics_ReportingCheckHook(bool held, const wchar_t* text) {
  if (!held) Error_Show("%ls", text != nullptr ? text : L"");
}

bool Physics_Check(bool held, const wchar_t* text) {
  if (!held) g_PhysicsCheckHook(false, text);
  return held;
}

bool CPhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
  const PhysicsFixtureFilter* fa = Physics_FilterOf(a);
  const PhysicsFixtureFilter* fb = Physics_FilterOf(b);
  // Without a record on both sides the library's own filter data decides.
  if (fa == nullptr || fb == nullptr) return b2ContactFilter::ShouldCollide(a, b);
  if (fa->groupIndex == fb->groupIndex && fa->groupIndex != 0) return fa->groupIndex > 0;
  return (fa->maskBits & fb->categoryBits) != 0 && (fb->maskBits & fa->categoryBits) != 0;
}

int32_t Physics_ConvexHull(const b2Vec2* points, int32_t count, b2Vec2* hull) {
  b2Vec2 unique[kMaxHullInput];
  int32_t n = 0;
  for (int32_t i = 0; i < count && i < kMaxHullInput; ++i) {
    // One non-finite point refuses the whole set; a NaN would also break the ordering std::sort
    // relies on.
    if (!Physics_Finite(points[i].x, points[i].y)) return 0;
    bool welded = false;
    for (int32_t j = 0; j < n && !welded; ++j) welded = b2DistanceSquared(points[i], unique[j]) < kWeldDistanceSquared;
    if (!welded) unique[n++] = points[i];
  }
  if (n < 3) return 0;
  std::sort(unique, unique + n, [](const b2Vec2& a, const b2Vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  // Monotone chain: collinear points are dropped, as the library's own hull drops them.
  b2Vec2 chain[2 * kMaxHullInput];
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    while (k >= 2 && Hull_Cross(chain[k - 2], chain[k - 1], unique[i]) <= 0.0f) --k;
    chain[k++] = unique[i];
  }
  // The last sorted point already ends the lower chain, so the way back starts at n - 2, and lower
  // stops it from popping that chain.
  for (int32_t i = n - 2, lower = k + 1; i >= 0; --i) {
    while (k >= lower && Hull_Cross(chain[k - 2], chain[k - 1], unique[i]) <= 0.0f) --k;
    chain[k++] = unique[i];
  }
  // The second pass ends by pushing the starting point again. A square leaves k = 5 and m = 4;
  // three points on a line leave m = 2 and are refused.
  const int32_t m = k - 1;
  if (m < 3) return 0;
  std::copy(chain, chain + m, hull);
  return m;
}

bool Physics_PolygonAcceptable(const b2Vec2* points, int32_t count) {
  if (count < 3 || count > b2_maxPolygonVertices) return false;
  float area = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const b2Vec2& a = points[i];
    const b2Vec2& b = points[(i + 1) % count];
    if (!Physics_Finite(a.x, a.y) || b2DistanceSquared(a, b) < kWeldDistanceSquared) return false;
    // Each corner must turn counter-clockwise, so clockwise order or a straight corner fails.
    if (Hull_Cross(a, b, points[(i + 2) % count]) <= 0.0f) return false;
    area += b2Cross(a, b);
  }
  return 0.5f * area > b2_epsilon;
}

bool Physics_MassResetKeepsInertia(const std::vector<PhysicsMassPiece>& pieces, bool fixedRotation) {
  float mass = 0.0f;
  float inertia = 0.0f;
  b2Vec2 localCenter = b2Vec2_zero;
  for (const PhysicsMassPiece& piece : pieces) {
    if (piece.density == 0.0f) continue;
    b2MassData data;
    piece.shape->ComputeMass(&data, piece.density);
    mass += data.mass;
    localCenter += data.mass * data.center;
    inertia += data.I;
  }
  if (mass > 0.0f) {
    const float invMass = 1.0f / mass;
    localCenter *= invMass;
  }
  if (inertia > 0.0f && !fixedRotation) {
    // Moves the inertia from the body origin to the centre of mass. For a small shape far from the
    // origin this subtracts two nearly equal floats, and rounding can leave zero or less.
    inertia -= mass * b2Dot(localCenter, localCenter);
    return inertia > 0.0f;
  }
  return true;
}

// The pieces borrow the fixtures' shapes, so use them before any of those fixtures is destroyed.
std::vector<PhysicsMassPiece> Physics_BodyMassPieces(b2Body* body, const std::vector<b2Fixture*>& skip) {
  std::vector<PhysicsMassPiece> pieces;
  for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
    if (std::find(skip.begin(), skip.end(), f) != skip.end()) continue;
    pieces.push_back({f->GetShape(), f->GetDensity()});
  }
  return pieces;
}
