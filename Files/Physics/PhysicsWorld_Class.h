// PhysicsWorld_Class: `CPhysicsWorld`, the rigid-body world a room owns when it uses physics.
//
// Owns: the library world with its contact listener and contact filter, the contact stack, the
// 32 collision-category slots, the fluid particles and their group table, and the pixels-to-metres
// scale, update speed, iterations and paused flag.
// Does not: own the bodies' instances (the collector does) or the joints' records (the joint table
// does, and the world deletes its joints through it when it goes).
// Threads: main thread only; the step, the built-ins and the room flow all run there.
//
// Invariants: the current contact is set only while one contact entry's collision events run;
// every body's user data is its instance and that instance's physics object names the body.
#pragma once

#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "Files/Physics/PhysicsContactStack.h"
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Particles.h"

class CInstance;
class CPhysicsFixture;

constexpr int32_t kPhysicsCategorySlots = 32;
// A world whose scale is 0, negative or not a number is never made.
constexpr const char* kPhysicsScaleRefused = "The physics world scale must be a positive number (got %g)";
constexpr int32_t kPhysicsDefaultIterations = 10;
constexpr float kPhysicsDefaultGravityY = 10.0f;
constexpr float kPhysicsPi = 3.1415927f;
constexpr float kPhysicsDegToRad = kPhysicsPi / 180.0f;
constexpr float kPhysicsRadToDeg = 180.0f / kPhysicsPi;

struct PhysicsCategorySlot {
  int32_t objectIndex = -1;
  uint32_t categoryBits = 0;
  uint32_t maskBits = 0;
};

class CPhysicsWorld {
 public:
  PhysicsContactStack contacts;
  PhysicsContactEntry* currentContact = nullptr;
  std::unique_ptr<b2World> world;
  CPhysicsParticles particles;
  // Installed in the library world; draws only while physics_world_draw_debug sets its flags.
  std::unique_ptr<CPhysicsDebugRender> debugRender;
  int32_t updateSpeed = 0;
  int32_t iterations = kPhysicsDefaultIterations;
  float scale = 0.0f;
  bool paused = false;
  // Library steps taken so far: a joint made after the last of them has not been solved yet.
  uint64_t stepsTaken = 0;
  PhysicsCategorySlot categories[kPhysicsCategorySlots];

  CPhysicsWorld(float pixelsToMetres, int32_t updatesPerSecond);
  // A copy for a duplicated room: settings and gravity, no bodies, categories, contacts or groups.
  explicit CPhysicsWorld(const CPhysicsWorld& source);
  CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;
  ~CPhysicsWorld();

  // Scales a room refuses: every pixel position divides by the scale.
  static bool ScaleUsable(float pixelsToMetres) { return std::isfinite(pixelsToMetres) && pixelsToMetres > 0.0f; }

  void SetGravity(float x, float y);
  void Update(int32_t fps, bool followsPath);
  int32_t AssignCollisionCategory(int32_t objectIndex);
  int32_t BindFixture(CPhysicsFixture* fixture, CInstance* instance, float ox, float oy, bool keepOffset);
  void DestroyBody(CPhysicsObject* object);
  void ClearFixtureFromContacts(const b2Fixture* fixture) { contacts.ClearFixture(fixture); }

  // Collision data of the contact whose events are running, as seen by the instance.
  int32_t GetCollisionPointCount(CInstance* instance) const;
  bool GetCollisionNormal(CInstance* instance, int32_t index, float* x, float* y) const;
  bool GetCollisionPoint(CInstance* instance, int32_t index, float* x, float* y) const;
  // Whether the instance's fixtures at (x, y metres, angle radians) overlap the other's.
  bool TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const;

 private:
  void Setup();
  void RefreshFilters();
  void SyncInstances();
  void RaiseCollisionEvents();
  bool CurrentContactFor(CInstance* instance, bool* isB) const;

  CRunnerContactListener listener_{this};
  CPhysicsContactFilter filter_;
};

// The physics object of an instance, or null.
CPhysicsObject* Physics_ObjectOf(CInstance* instance);
// The world of the current room, or null.
CPhysicsWorld* Physics_CurrentWorld();
