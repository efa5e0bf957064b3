// PhysicsContactStack: recorded contacts (see the header).
#include "Files/Physics/PhysicsContactStack.h"

#include <algorithm>
#include <utility>

#include "Files/Code/Code_Console.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Box2D.h"

namespace {

// Records which fixtures touch during a physics step, so that the world update can pop the pairs
// afterwards. The contact listener calls Push from inside the step, and PushResting then adds the
// sleeping contacts the solver passed over. Repeated reports of a pair merge into one entry
// holding several manifolds. A hash index leads from a pair to its entry number; Pop leaves that
// index alone, and the next Find on an empty stack wipes it.
constexpr size_t kContactIndexStart = 32;

// The addresses are put in order first, so (a, b) and (b, a) hash alike. The final shift folds
// high bits into the low ones, which are all that the callers' mask keeps.
size_t Contact_PairHash(const b2Fixture* a, const b2Fixture* b) {
  auto p = reinterpret_cast<uintptr_t>(a);
  auto q = reinterpret_cast<uintptr_t>(b);
  if (p > q) std::swap(p, q);
  uint64_t h = static_cast<uint64_t>(p) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(q) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  return static_cast<size_t>(h);
}

bool Contact_IsPair(const PhysicsContactEntry& e, const b2Fixture* a, const b2Fixture* b) {
  return (e.fixtureA == a && e.fixtureB == b) || (e.fixtureA == b && e.fixtureB == a);
}

}  // namespace

PhysicsContactStack::PhysicsContactStack() : entries_(kContactStackGrowth), index_(kContactIndexStart, -1) {}

PhysicsContactEntry* PhysicsContactStack::Find(const b2Fixture* a, const b2Fixture* b) {
  // An update that has popped everything starts the index afresh.
  if (count_ == 0 && indexed_ > 0) {
    std::fill(index_.begin(), index_.end(), -1);
    indexed_ = 0;
  }
  // The index starts at 32 slots and only doubles, so size minus one works as a bit mask. Probing
  // ends because at least half the slots stay empty.
  const size_t mask = index_.size() - 1;
  for (size_t slot = Contact_PairHash(a, b) & mask; index_[slot] >= 0; slot = (slot + 1) & mask) {
    const int32_t i = index_[slot];
    // A slot may name an entry popped since, or one whose fixture was removed: neither matches.
    if (i < count_ && Contact_IsPair(entries_[i], a, b)) return &entries_[i];
  }
  return nullptr;
}

void PhysicsContactStack::Index(int32_t entry) {
  // With 32 slots the 17th insertion (2 * 17 > 32) doubles the index to 64. Only the entries below
  // this one are put back, which drops slots left by popped entries.
  if (2 * static_cast<size_t>(indexed_ + 1) > index_.size()) {
    std::vector<int32_t> larger(index_.size() * 2, -1);
    index_.swap(larger);
    indexed_ = 0;
    for (int32_t i = 0; i < entry; ++i) Index(i);
  }
  const size_t mask = index_.size() - 1;
  size_t slot = Contact_PairHash(entries_[entry].fixtureA, entries_[entry].fixtureB) & mask;
  while (index_[slot] >= 0) slot = (slot + 1) & mask;
  index_[slot] = entry;
  ++indexed_;
}

void PhysicsContactStack::Push(b2Contact* contact, bool solved) {
  // Library fixtures with the same primary fixture share one entry, while the geometry below still
  // comes from the contact's own fixtures.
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
  // Noted before the manifold limit can return early, so PushResting also skips a contact whose
  // manifold was dropped.
  if (solved) solved_.push_back(contact);
  PhysicsContactEntry* entry = Find(a, b);
  if (entry != nullptr && entry->manifoldCount >= kContactManifoldsPerPair) {
    if (g_DebugConsole != nullptr) g_DebugConsole->Output("WARNING: Too many manifolds in collision\n");
    return;
  }
  if (entry == nullptr) {
    if (count_ == Capacity()) entries_.resize(entries_.size() + kContactStackGrowth);
    entry = &entries_[count_];
    // Array elements are reused after a pop, so the old manifold count must be reset.
    entry->manifoldCount = 0;
    entry->fixtureA = a;
    entry->fixtureB = b;
    // Index hashes the fixtures just stored and treats the entries below count_ as the live ones,
    // so it runs after they are set and before the count rises.
    Index(count_);
    ++count_;
  }
  const int32_t k = entry->manifoldCount++;
  entry->manifolds[k] = *contact->GetManifold();
  entry->world[k].normal = wm.normal;
  entry->world[k].points[0] = wm.points[0];
  entry->world[k].points[1] = wm.points[1];
}

PhysicsContactEntry* PhysicsContactStack::Pop() {
  if (count_ == 0) return nullptr;
  // The entry stays in the array, so the caller can read it until a push overwrites or moves it.
  return &entries_[--count_];
}

void PhysicsContactStack::PushResting(b2World& world) {
  bool sorted = false;
  for (b2Contact* c = world.GetContactList(); c != nullptr; c = c->GetNext()) {
    if (!c->IsTouching() || !c->IsEnabled()) continue;
    b2Fixture* fa = c->GetFixtureA();
    b2Fixture* fb = c->GetFixtureB();
    // A body the solver moved is awake after the step, and so is every body it touched.
    if (fa->GetBody()->IsAwake() || fb->GetBody()->IsAwake()) continue;
    if (fa->IsSensor() || fb->IsSensor()) continue;
    // Asleep now but solved in this step: its island fell asleep at the step's end.
    if (!sorted) {
      // Sorting waits for the first sleeping candidate, so a step without one pays nothing. The
      // Push below leaves `solved` false and thus cannot disturb the sorted list.
      std::sort(solved_.begin(), solved_.end());
      sorted = true;
    }
    if (std::binary_search(solved_.begin(), solved_.end(), c)) continue;
    Push(c);
  }
  // Must be emptied each step, or a contact solved earlier would still be skipped once it rests.
  solved_.clear();
}

// The entry stays listed with a null side, so whoever pops it must expect null fixtures.
void PhysicsContactStack::ClearFixture(const b2Fixture* fixture) {
  for (int32_t i = 0; i < count_; ++i) {
    if (entries_[i].fixtureA == fixture) entries_[i].fixtureA = nullptr;
    if (entries_[i].fixtureB == fixture) entries_[i].fixtureB = nullptr;
  }
}

void CRunnerContactListener::BeginContact(b2Contact* contact) {
  if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) world_->contacts.Push(contact);
}

void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
  world_->contacts.Push(contact, true);
}
