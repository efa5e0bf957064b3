// PhysicsContactStack: the touching fixture pairs recorded during one world update, from which
// the update raises collision events once the library step is over.
//
// Owns: the entry array (grown by 10, kept for the world's life) and the contact listener that
// fills it.
// Does not: run events (the world update does) or own fixtures: an entry names engine fixtures
// (the first library fixture of each) and a removed fixture is cleared from every entry first.
// Threads: main thread only; Push runs inside the library step and only records, PushResting
// right after it.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

class CPhysicsWorld;

constexpr int32_t kContactManifoldsPerPair = 8;
constexpr int32_t kContactStackGrowth = 10;

struct PhysicsContactPoints {
  b2Vec2 normal;
  b2Vec2 points[2];
};

struct PhysicsContactEntry {
  int32_t manifoldCount = 0;
  b2Fixture* fixtureA = nullptr;
  b2Fixture* fixtureB = nullptr;
  b2Manifold manifolds[kContactManifoldsPerPair];
  PhysicsContactPoints world[kContactManifoldsPerPair];
};

class PhysicsContactStack {
 public:
  PhysicsContactStack();
  // `solved`: reported by the solver in the current library step.
  void Push(b2Contact* contact, bool solved = false);
  // After each library step: the solver skips an island that sleeps, so the touching solid
  // contacts of sleeping bodies are recorded here, unless the solver reported them in this step
  // (the step in which their island fell asleep). A resting pair thus keeps one recording per
  // step whether its bodies sleep or not.
  void PushResting(b2World& world);
  // The last entry, or null when empty; valid until the next push.
  PhysicsContactEntry* Pop();
  void ClearFixture(const b2Fixture* fixture);
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(entries_.size()); }

 private:
  PhysicsContactEntry* Find(const b2Fixture* a, const b2Fixture* b);
  void Index(int32_t entry);
  std::vector<PhysicsContactEntry> entries_;
  int32_t count_ = 0;
  // Finds a pair's entry without a search over every entry of the update, which a resting pile
  // of thousands of pairs would make quadratic: open addressing over entry indices (-1 is empty),
  // kept at most half full, started afresh when an update has popped everything, and grown (the
  // only allocation) as the entries are.
  std::vector<int32_t> index_;
  int32_t indexed_ = 0;
  // The contacts the solver reported in the current library step (kept for its capacity).
  std::vector<const b2Contact*> solved_;
};

class CRunnerContactListener : public b2ContactListener {
 public:
  explicit CRunnerContactListener(CPhysicsWorld* world) : world_(world) {}
  // Sensors are never solved, so their contacts are recorded as they begin.
  void BeginContact(b2Contact* contact) override;
  void EndContact(b2Contact*) override {}
  void PreSolve(b2Contact*, const b2Manifold*) override {}
  void PostSolve(b2Contact* contact, const b2ContactImpulse*) override;

 private:
  CPhysicsWorld* world_;
};
