// PhysicsObject_Class: `CPhysicsObject`, what an instance of a physics object holds: its library
// body, the offset between body origin and instance position, its collision category and the
// table of the fixtures made on the body.
//
// Owns: the fixture table and the filter records of its fixtures (the library owns the fixtures
// themselves). An engine fixture id names one or more library fixtures: a polygon of more than 8
// points or a chain is made of several convex pieces or edges that act as one fixture.
// Does not: own the body's world (the room does) or the instance (the collector does).
// Threads: main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Files/Physics/Physics_Box2D.h"

class CPhysicsWorld;

struct PhysicsFixtureSet {
  std::vector<b2Fixture*> pieces;
  std::unique_ptr<PhysicsFixtureFilter> filter;
};

class CPhysicsObject {
 public:
  CPhysicsWorld* world = nullptr;
  b2Body* body = nullptr;
  float offsetX = 0.0f;  // pixels
  float offsetY = 0.0f;
  float previousX = 0.0f;  // metres
  float previousY = 0.0f;
  int32_t category = -1;
  int32_t nextFixtureId = 0;
  std::map<int32_t, PhysicsFixtureSet> fixtures;

  // Deletes the body's joints (gears first) and the body in its world, and empties the fixture
  // table; the caller frees the object.
  void Destroy();
  // Takes the next id and stores the pieces under it.
  int32_t AddFixture(std::vector<b2Fixture*> pieces, std::unique_ptr<PhysicsFixtureFilter> filter);
  bool OwnsFixture(const b2Fixture* fixture) const;
  // The first library fixture of an id, null when unknown.
  b2Fixture* FindFixture(int32_t id) const;
  bool RemoveFixture(int32_t id);
  void SetPosition(float x, float y);
  void SetRotation(float degrees);
  void SetAngularVelocity(float degreesPerSecond);
  void SetLinearVelocity(float vx, float vy);
  float GetDensity(int32_t id) const;
  float GetFriction(int32_t id) const;
  float GetRestitution(int32_t id) const;
  void SetDensity(int32_t id, float value);
  void SetFriction(int32_t id, float value);
  void SetRestitution(int32_t id, float value);
  void SetMassProperties(float mass, float centreX, float centreY, float inertia);
  void ApplyForce(b2Vec2 point, b2Vec2 force);
  void ApplyImpulse(b2Vec2 point, b2Vec2 impulse);
  void ApplyLocalForce(b2Vec2 point, b2Vec2 force);
  void ApplyLocalImpulse(b2Vec2 point, b2Vec2 impulse);
  void ApplyTorque(float torque);
  void ApplyAngularImpulse(float impulse);
  // Nearest hit of the ray (pixels) on the body's fixtures.
  bool RayCast(float x1, float y1, float x2, float y2, float maxFraction, b2Vec2* normal, float* fraction) const;
};
