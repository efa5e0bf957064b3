// Physics_Particles: the fluid particles of a physics world and their groups.
//
// Owns: the particle buffers (flags, position, velocity, colour, category), the groups (each a
// contiguous index range) with the table that gives scripts their ids, the pending group
// definition the group built-ins fill, and a small solver: gravity scale, damping, neighbour
// pressure and viscosity, and push-out from the world's fixtures.
// Does not: draw (PhysicsDebugRender draws the particles) or touch rigid bodies' velocities.
// Threads: main thread only.
//
// Invariants: a deleted particle keeps its index (zombie flag) until the next step compacts the
// buffers; every group's particles are the range [first, last) and ranges never overlap.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <vector>

class IBuffer;

constexpr uint32_t kParticleZombie = 2;
constexpr uint32_t kParticleGroupRigid = 2;

struct PhysicsParticleGroup {
  int32_t first = 0;
  int32_t last = 0;
  uint32_t groupFlags = 0;
  b2Vec2 position{0.0f, 0.0f};
  float angle = 0.0f;
  b2Vec2 velocity{0.0f, 0.0f};
  float angularVelocity = 0.0f;
  float strength = 1.0f;
  bool destroyAutomatically = true;
};

enum class ParticleShapeKind : int32_t { kNone, kCircle, kBox, kPolygon };

struct PhysicsParticleGroupDef {
  uint32_t flags = 0;
  uint32_t groupFlags = 0;
  b2Vec2 position{0.0f, 0.0f};
  float angle = 0.0f;
  b2Vec2 velocity{0.0f, 0.0f};
  float angularVelocity = 0.0f;
  uint32_t colour = 0;  // red | green << 8 | blue << 16 | alpha << 24
  float strength = 1.0f;
  bool destroyAutomatically = true;
  int32_t category = 0;
  ParticleShapeKind shape = ParticleShapeKind::kNone;
  float radius = 0.0f;
  b2Vec2 half{0.0f, 0.0f};
  std::vector<b2Vec2> vertices;
};

class CPhysicsParticles {
 public:
  std::vector<uint32_t> flags;
  std::vector<b2Vec2> position;  // metres
  std::vector<b2Vec2> velocity;  // metres per second
  std::vector<uint32_t> colour;  // red | green << 8 | blue << 16 | alpha << 24
  std::vector<int64_t> category;
  std::vector<int32_t> group;    // slot of the owning group, -1 for none
  std::vector<std::unique_ptr<PhysicsParticleGroup>> groups;  // the table: slot = script id
  PhysicsParticleGroupDef pending;
  float radius = 1.0f;
  float density = 1.0f;
  float damping = 1.0f;
  float gravityScale = 1.0f;
  int32_t maxCount = 0;  // 0: no limit

  int32_t Count() const { return static_cast<int32_t>(flags.size()); }
  // The new particle's index, -1 when the maximum count is reached.
  int32_t Create(uint32_t particleFlags, b2Vec2 pos, b2Vec2 vel, uint32_t rgba, int32_t cat);
  void Delete(int32_t index);
  int32_t DeleteInShape(const b2Shape& shape, const b2Transform& xf);
  // Up to 32 points (metres); their convex hull is the region.
  int32_t DeleteInPolygon(const b2Vec2* points, int32_t n);
  void SetFlags(int32_t index, uint32_t value);
  void SetFlagsByCategory(int32_t cat, uint32_t value);
  // The group id, -1 when nothing could be made.
  int32_t EndGroup();
  void JoinGroups(int32_t a, int32_t b);
  void DeleteGroup(int32_t id);
  PhysicsParticleGroup* Group(int32_t id) const;
  float GroupMass(int32_t id) const;
  float GroupInertia(int32_t id) const;
  b2Vec2 GroupCentre(int32_t id) const;
  b2Vec2 GroupVelocity(int32_t id) const;
  float ParticleMass() const;
  // Writes particles [from, to) through the buffer's value writer; the position is kept.
  void WriteData(IBuffer* buffer, uint32_t what, int32_t from, int32_t to, float scale) const;
  void Step(const b2World& world, float dt);
  void Clear();

 private:
  void Compact();
  void RecomputeRanges();
  void SolvePressureAndViscosity(float dt);
  void PushOutOfFixtures(const b2World& world);
  void SolveRigidGroups(float dt);
};
