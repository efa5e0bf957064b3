// PhysicsContactStack: recorded contacts (see the header).
#include "Files/Physics/PhysicsContactStack.h"

#include "Files/Code/Code_Console.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Box2D.h"

PhysicsContactStack::PhysicsContactStack() : entries_(kContactStackGrowth) {}

void PhysicsContactStack::Push(b2Contact* contact) {
  b2Fixture* a = Physics_PrimaryOf(contact->GetFixtureA());
  b2Fixture* b = Physics_PrimaryOf(contact->GetFixtureB());
  b2WorldManifold wm;
  // A sensor's contact has no points, and the library then leaves the whole record unwritten.
  wm.normal.SetZero();
  wm.points[0].SetZero();
  wm.points[1].SetZero();
  wm.Initialize(contact->GetManifold(), contact->GetFixtureA()->GetBody()->GetTransform(),
                contact->GetFixtureA()->GetShape()->m_radius, contact->GetFixtureB()->GetBody()->GetTransform(),
                contact->GetFixtureB()->GetShape()->m_radius);
  PhysicsContactEntry* entry = nullptr;
  for (int32_t i = 0; i < count_ && entry == nullptr; ++i) {
    PhysicsContactEntry& e = entries_[i];
    if ((e.fixtureA == a && e.fixtureB == b) || (e.fixtureA == b && e.fixtureB == a)) entry = &e;
  }
  if (entry != nullptr && entry->manifoldCount >= kContactManifoldsPerPair) {
    if (g_DebugConsole != nullptr) g_DebugConsole->Output("WARNING: Too many manifolds in collision\n");
    return;
  }
  if (entry == nullptr) {
    if (count_ == Capacity()) entries_.resize(entries_.size() + kContactStackGrowth);
    entry = &entries_[count_++];
    entry->manifoldCount = 0;
    entry->fixtureA = a;
    entry->fixtureB = b;
  }
  const int32_t k = entry->manifoldCount++;
  entry->manifolds[k] = *contact->GetManifold();
  entry->world[k].normal = wm.normal;
  entry->world[k].points[0] = wm.points[0];
  entry->world[k].points[1] = wm.points[1];
}

PhysicsContactEntry* PhysicsContactStack::Pop() {
  if (count_ == 0) return nullptr;
  return &entries_[--count_];
}

void PhysicsContactStack::ClearFixture(const b2Fixture* fixture) {
  for (int32_t i = 0; i < count_; ++i) {
    if (entries_[i].fixtureA == fixture) entries_[i].fixtureA = nullptr;
    if (entries_[i].fixtureB == fixture) entries_[i].fixtureB = nullptr;
  }
}

void CRunnerContactListener::BeginContact(b2Contact* contact) {
  if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) world_->contacts.Push(contact);
}

void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) { world_->contacts.Push(contact); }
