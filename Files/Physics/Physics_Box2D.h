// Physics_Box2D: the narrow adapter between the engine's physics records and the rigid-body
// library (Debian's Box2D 2.4.1).
//
// Owns: the library check hook (process-wide), the precondition tests that run before every
// library call that would otherwise stop the process on a failed internal check, the per-fixture
// filter record (32-bit category and mask, 16-bit group) kept in a fixture's user data, and the
// contact filter that applies it.
// Does not: keep any world, body or joint; the world, object and joint records do.
// Threads: main thread only.
//
// Why an adapter: the library's own filter holds 16 category bits and its checks abort the
// process. The engine needs 32 categories and must never stop a game for bad script numbers, so
// every precondition is tested here first and a failure goes to the check hook and refuses the
// call.
#pragma once

#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>
#include <vector>

// The check hook: (condition held, text). The default hook does nothing.
using PhysicsCheckHook = void (*)(bool held, const wchar_t* text);
void Physics_SetCheckHook(PhysicsCheckHook hook);
// The hook that reports failed conditions through the engine's error path.
void Physics_ReportingCheckHook(bool held, const wchar_t* text);
void Physics_SilentCheckHook(bool held, const wchar_t* text);
// Passes a failed condition to the hook; answers held so callers can refuse with one test.
bool Physics_Check(bool held, const wchar_t* text);

inline bool Physics_Finite(float v) { return std::isfinite(v); }
template <typename... T>
inline bool Physics_Finite(float v, T... rest) {
  return std::isfinite(v) && Physics_Finite(rest...);
}
// The shared finite-number precondition of every value handed to the library.
template <typename... T>
inline bool Physics_CheckFinite(T... values) {
  return Physics_Check(Physics_Finite(static_cast<float>(values)...), L"b2IsValid(value)");
}

// What a fixture's user data points at: one record per engine fixture, shared by the convex
// pieces that make up that fixture, so contacts and lookups see one fixture.
struct PhysicsFixtureFilter {
  uint32_t categoryBits = 1;
  uint32_t maskBits = 0xFFFF;
  int16_t groupIndex = 0;
  // The first library fixture of the engine fixture: the identity contacts and queries use.
  b2Fixture* primary = nullptr;
};

inline PhysicsFixtureFilter* Physics_FilterOf(const b2Fixture* fixture) {
  return reinterpret_cast<PhysicsFixtureFilter*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
}
// The engine fixture a library fixture belongs to (itself when it carries no record).
inline b2Fixture* Physics_PrimaryOf(b2Fixture* fixture) {
  PhysicsFixtureFilter* f = Physics_FilterOf(fixture);
  return f != nullptr && f->primary != nullptr ? f->primary : fixture;
}

// Equal non-zero groups decide alone (positive collide, negative never); otherwise each mask
// must hold the other's category.
class CPhysicsContactFilter : public b2ContactFilter {
 public:
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

// One fixture as the library's mass reset sees it.
struct PhysicsMassPiece {
  const b2Shape* shape;
  float density;
};
// Whether the library's mass reset of a dynamic body whose fixture list holds these pieces (in
// list order) keeps its inertia about the centre positive; the library stops the process when it
// does not. The reset is repeated here operation for operation, so rounding agrees with it.
bool Physics_MassResetKeepsInertia(const std::vector<PhysicsMassPiece>& pieces, bool fixedRotation);
// The body's fixtures as pieces, in list order, leaving out those in skip.
std::vector<PhysicsMassPiece> Physics_BodyMassPieces(b2Body* body, const std::vector<b2Fixture*>& skip = {});

// Convex hull of up to 32 points (welded within the library's slop), counter-clockwise in the
// library's frame; answers the hull size (0 when the points make no area).
int32_t Physics_ConvexHull(const b2Vec2* points, int32_t count, b2Vec2* hull);
// Whether count points (3..8) make a polygon the library accepts: distinct, convex, with area.
bool Physics_PolygonAcceptable(const b2Vec2* points, int32_t count);
