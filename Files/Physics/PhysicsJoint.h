// PhysicsJoint: `CPhysicsJoint` and the joint table through which scripts address the joints of
// physics worlds by numeric id (from 1, never reused).
//
// Owns: the joint records; the library joints belong to their world and are destroyed through
// this table, so an id never outlives its joint.
// Does not: check script arguments (the joint built-ins do) beyond the library's preconditions,
// which are tested here and refused through the check hook.
// Threads: main thread only.
//
// Invariant: a gear joint goes before either joint it couples, since it keeps pointers to both.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

class CPhysicsWorld;
class CPhysicsObject;

// The joint kinds by number; rope is a distance joint that remembers it is one.
constexpr int32_t kJointRevolute = 1;
constexpr int32_t kJointPrismatic = 2;
constexpr int32_t kJointDistance = 3;
constexpr int32_t kJointPulley = 4;
constexpr int32_t kJointGear = 6;
constexpr int32_t kJointWheel = 7;
constexpr int32_t kJointWeld = 8;
constexpr int32_t kJointFriction = 9;
constexpr int32_t kJointRope = 10;

struct CPhysicsJoint {
  CPhysicsWorld* world = nullptr;
  b2Joint* joint = nullptr;
  int32_t id = 0;
  int32_t kind = 0;
  // Spring settings as scripts give them; the library keeps stiffness and damping instead.
  float frequency = 0.0f;
  float dampingRatio = 0.0f;
  // The world's step count when the joint was made: until a step has solved it, the library's
  // reaction readers read solver fields that no step has written.
  uint64_t madeAtStep = 0;

  void EnableMotor(bool on);
  float GetValue(int32_t code) const;
  void SetValue(int32_t code, float value);
};

CPhysicsJoint* PhysicsJoint_Find(int32_t id);
CPhysicsJoint* PhysicsJoint_FindByJoint(const b2Joint* joint);
// Deletes the joint (gears on it first); false when the id is unknown.
bool PhysicsJoint_Delete(int32_t id);
bool PhysicsJoint_DeleteByJoint(b2Joint* joint);
void PhysicsJoint_DeleteWorldJoints(CPhysicsWorld* world);
// The end of a game, once its worlds have gone with their joints: ids start again from 1, so that
// the next game's first joint is a first start's.
void PhysicsJoint_ResetIds();

// Creation; each answers the new id or -1 (nothing made). Positions in metres, angles radians.
int32_t PhysicsJoint_CreateDistance(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchorA,
                                    b2Vec2 anchorB, bool collide);
int32_t PhysicsJoint_CreateRope(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchorA, b2Vec2 anchorB,
                                float maxLength, bool collide);
int32_t PhysicsJoint_CreateRevolute(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchor, float lower,
                                    float upper, bool limit, float maxTorque, float speed, bool motor, bool collide);
int32_t PhysicsJoint_CreatePrismatic(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchor, b2Vec2 axis,
                                     float lower, float upper, bool limit, float maxForce, float speed, bool motor,
                                     bool collide);
int32_t PhysicsJoint_CreatePulley(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 groundA, b2Vec2 groundB,
                                  b2Vec2 localA, b2Vec2 localB, float ratio, bool collide);
int32_t PhysicsJoint_CreateWheel(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchor, b2Vec2 axis,
                                 bool motor, float maxTorque, float speed, float frequency, float dampingRatio,
                                 bool collide);
int32_t PhysicsJoint_CreateWeld(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchor, float referenceAngle,
                                float frequency, float dampingRatio, bool collide);
int32_t PhysicsJoint_CreateFriction(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchor, float maxForce,
                                    float maxTorque, bool collide);
int32_t PhysicsJoint_CreateGear(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1,
                                CPhysicsJoint* j2, float ratio);
