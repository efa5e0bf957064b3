// PhysicsFixture_Class: `CPhysicsFixture`, a reusable description of one shape with its material,
// kept in a global table under a numeric id; scripts build it with the fixture built-ins and
// instances of physics objects build one from their object's settings.
//
// Owns: the fixture table (ids from 1, never reused), each record's shape description, point list
// and library fixture definition (material and filter).
// Does not: make bodies or library fixtures; binding (CPhysicsWorld::BindFixture) turns a record
// into library fixtures, translated by the binding's offset, so the record itself never moves.
// Threads: main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <vector>

class CInstance;

enum class PhysicsShapeKind : int32_t { kNone, kCircle, kBox, kEdge, kPolygon, kChain };

constexpr int32_t kPhysicsPolygonMaxPoints = 32;

class CPhysicsFixture {
 public:
  float linearDamping = 0.0f;
  float angularDamping = 0.0f;
  bool awake = true;
  bool kinematic = false;
  bool closedChain = false;
  int32_t id = 0;
  // Material and filter handed to the library (the shape is built at binding).
  float friction = 0.2f;
  float restitution = 0.0f;
  float density = 0.0f;
  bool sensor = false;
  uint32_t categoryBits = 1;
  uint32_t maskBits = 0xFFFF;
  int16_t groupIndex = 0;

  PhysicsShapeKind shape = PhysicsShapeKind::kNone;
  float circleRadius = 0.0f;
  b2Vec2 circleCentre{0.0f, 0.0f};
  b2Vec2 boxHalf{0.0f, 0.0f};
  // Polygon, chain or edge points, metres.
  std::vector<b2Vec2> points;

  void SetCircleShape(float radius);
  void SetBoxShape(float halfWidth, float halfHeight);
  void SetEdgeShape(float x1, float y1, float x2, float y2);
  void SetPolygonShape();
  void SetChainShape(bool closed);
  // Appends a point (metres); false when the shape refuses it (reports as the fixture built-ins
  // expect).
  bool AddPoint(float x, float y);
  // The library shapes of one binding, translated by offset and turned by angle about the body
  // origin first. A polygon of more than 8 hull points becomes several convex pieces and a chain
  // two-sided edges. False (after a report for the instance) when nothing the library accepts can
  // be made.
  bool BuildShapes(CInstance* instance, b2Vec2 offset, std::vector<std::unique_ptr<b2Shape>>* out) const;
};

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int32_t id);
bool PhysicsFixture_Delete(int32_t id);
// Deletes every record and starts the ids again from 1 (end of the run, and test fixtures).
void PhysicsFixture_DeleteAll();
