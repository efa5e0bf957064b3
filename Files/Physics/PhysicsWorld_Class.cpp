// PhysicsWorld_Class: the room's rigid-body world (see the header).
#include "Files/Physics/PhysicsWorld_Class.h"

#include <cmath>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventObjectList.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Room/Room.h"

namespace {

// Either flag keeps an instance out of collision events, whereas Update frees a body only for
// kInstanceDestroyed.
constexpr uint32_t kInstanceGoneForEvents = kInstanceDestroyed | kInstanceDestroyDeferred;

// Reads back the pointer that BindFixture stores in the body definition; null when the body
// carries none.
CInstance* World_InstanceOf(b2Body* body) { return reinterpret_cast<CInstance*>(body->GetUserData().pointer); }

// Angle in radians: (1, 0) turned by a quarter circle becomes (0, 1).
b2Vec2 World_Rotate(b2Vec2 v, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return b2Vec2(v.x * c - v.y * s, v.x * s + v.y * c);
}

// Objects that share a collision event with the object (the object itself for a pair with
// itself), from the pair set of the game's collision events.
std::vector<int32_t> World_CollisionPartners(int32_t objectIndex) {
  std::vector<int32_t> partners;
  // A key packs two object indices, one in each 32-bit half. For object 7, the key with 5 in the
  // high half and 7 in the low half gives partner 5. A pair of the object with itself matches the
  // high half and is added once.
  for (uint64_t key : CollisionPairs()) {
    const auto high = static_cast<int32_t>(key >> 32);
    const auto low = static_cast<int32_t>(key & 0xFFFFFFFFu);
    int32_t partner = -1;
    if (high == objectIndex) partner = low;
    else if (low == objectIndex) partner = high;
    else continue;
    if (partner != -1) partners.push_back(partner);
  }
  return partners;
}

// AssignCollisionCategory compares this count with a child's number of partners; a pair of an
// object with itself counts once.
int32_t World_PairCount(int32_t objectIndex) {
  int32_t n = 0;
  for (uint64_t key : CollisionPairs()) {
    if (static_cast<int32_t>(key >> 32) == objectIndex || static_cast<int32_t>(key & 0xFFFFFFFFu) == objectIndex) ++n;
  }
  return n;
}

const char* World_ObjectName(int32_t objectIndex) {
  CObject* o = Object_Find(objectIndex);
  return o != nullptr && o->name != nullptr ? o->name : "<undefined>";
}

b2BodyType World_BodyType(const CPhysicsFixture* f) {
  // Density decides first: a fixture with density above 0 makes a dynamic body even when its
  // kinematic flag is set.
  if (f->density > 0.0f) return b2_dynamicBody;
  return f->kinematic ? b2_kinematicBody : b2_staticBody;
}

// Makes the library fixtures of one engine fixture on the body; empty when the library refused.
std::vector<b2Fixture*> World_CreatePieces(b2Body* body, const CPhysicsFixture* f,
                                           const std::vector<std::unique_ptr<b2Shape>>& shapes,
                                           PhysicsFixtureFilter* filter) {
  std::vector<b2Fixture*> pieces;
  // Checked before the first piece is made, so a refused fixture leaves no pieces on the body.
  if (!Physics_CheckFinite(f->friction, f->restitution, f->density)) return pieces;
  for (const auto& shape : shapes) {
    b2FixtureDef def;
    def.shape = shape.get();
    def.friction = f->friction;
    def.restitution = f->restitution;
    def.density = f->density;
    def.isSensor = f->sensor;
    // All pieces share one filter record, so a change to it covers the whole engine fixture. The
    // record must outlive the pieces.
    def.userData.pointer = reinterpret_cast<uintptr_t>(filter);
    pieces.push_back(body->CreateFixture(&def));
  }
  if (!pieces.empty()) filter->primary = pieces.front();
  return pieces;
}

// Each piece is made with its own mass reset, newest first in the body's list: every one of those
// resets must keep a positive inertia.
bool World_PiecesKeepInertia(b2Body* body, const std::vector<std::unique_ptr<b2Shape>>& shapes, float density,
                             bool fixedRotation) {
  // A piece without density adds no mass, and the library does no mass reset for it.
  if (density <= 0.0f) return true;
  const std::vector<PhysicsMassPiece> existing =
      body != nullptr ? Physics_BodyMassPieces(body) : std::vector<PhysicsMassPiece>{};
  std::vector<PhysicsMassPiece> list;
  // For shapes s0 and s1 the lists tried are s0 plus the existing pieces, then s1, s0 plus the
  // existing pieces: one for each reset that World_CreatePieces will cause.
  for (size_t k = 0; k < shapes.size(); ++k) {
    list.clear();
    // The test lowers j before the body runs, so the unsigned index counts k down to 0 without
    // wrapping inside the loop.
    for (size_t j = k + 1; j-- > 0;) list.push_back({shapes[j].get(), density});
    list.insert(list.end(), existing.begin(), existing.end());
    if (!Physics_Check(Physics_MassResetKeepsInertia(list, fixedRotation), L"m_I > 0.0f")) return false;
  }
  return true;
}

}  // namespace

// ---- Life ----------------------------------------------------------------------------------------

CPhysicsWorld::CPhysicsWorld(float pixelsToMetres, int32_t updatesPerSecond)
    : updateSpeed(updatesPerSecond), scale(pixelsToMetres) {
  // The scale is taken as given. SyncInstances and GetCollisionPoint divide by it, so ScaleUsable
  // must hold for it beforehand.
  world = std::make_unique<b2World>(b2Vec2(0.0f, kPhysicsDefaultGravityY));
  Setup();
}

CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& source)
    : updateSpeed(source.updateSpeed), iterations(source.iterations), scale(source.scale) {
  world = std::make_unique<b2World>(source.world->GetGravity());
  Setup();
}

// Both constructors end here and must have made the library world first. The listener, filter and
// debug drawer belong to this object, so a copied world never reports to its source.
void CPhysicsWorld::Setup() {
  paused = false;
  currentContact = nullptr;
  world->SetContactListener(&listener_);
  world->SetContactFilter(&filter_);
  debugRender = std::make_unique<CPhysicsDebugRender>(this);
  world->SetDebugDraw(debugRender.get());
  for (PhysicsCategorySlot& slot : categories) slot = PhysicsCategorySlot{};
}

CPhysicsWorld::~CPhysicsWorld() {
  particles.Clear();
  // Destroying bodies ends their contacts, which the library reports to its listener; detaching it
  // first keeps those reports out of a world that is going away.
  world->SetContactListener(nullptr);
  world->SetDebugDraw(nullptr);
  for (b2Body* b = world->GetBodyList(); b != nullptr;) {
    // Read before the body is destroyed, since its memory is gone afterwards.
    b2Body* next = b->GetNext();
    CInstance* instance = World_InstanceOf(b);
    if (instance != nullptr && instance->physics_body != nullptr && instance->physics_body->body == b) {
      // Destroying the body may destroy joints but never another body.
      CPhysicsObject* object = instance->physics_body;
      // Cleared before the object is deleted, so the instance, which lives on, keeps no dangling
      // pointer.
      instance->physics_body = nullptr;
      object->Destroy();
      delete object;
    }
    b = next;
  }
  // Must run here in the destructor's body, while the library world still exists; the members are
  // destroyed after it.
  PhysicsJoint_DeleteWorldJoints(this);
}

CPhysicsObject* Physics_ObjectOf(CInstance* instance) { return instance != nullptr ? instance->physics_body : nullptr; }

CPhysicsWorld* Physics_CurrentWorld() { return CurrentRoom != nullptr ? CurrentRoom->physicsWorld.get() : nullptr; }

void CPhysicsWorld::SetGravity(float x, float y) {
  if (!Physics_CheckFinite(x, y)) return;
  world->SetGravity(b2Vec2(x, y));
  // Bodies at rest are woken so that they feel the new pull. With zero gravity there is none to
  // feel, so sleepers stay asleep.
  if (x == 0.0f && y == 0.0f) return;
  for (b2Body* b = world->GetBodyList(); b != nullptr; b = b->GetNext()) {
    if (b->GetType() == b2_dynamicBody) b->SetAwake(true);
  }
}

// Does only the world's part: the joints and the fixture table are left to
// CPhysicsObject::Destroy, which calls this in between. A second call does nothing, because the
// body pointer is cleared.
void CPhysicsWorld::DestroyBody(CPhysicsObject* object) {
  if (object->body == nullptr) return;
  // Has to come before the body goes, while the fixture pointers are still valid.
  for (auto& entry : object->fixtures) {
    for (b2Fixture* piece : entry.second.pieces) ClearFixtureFromContacts(piece);
  }
  world->DestroyBody(object->body);
  object->body = nullptr;
}

// ---- Stepping ------------------------------------------------------------------------------------

void CPhysicsWorld::Update(int32_t fps, bool followsPath) {
  // The frame rate divides the update speed below, so 0 or less cannot be used.
  if (fps <= 0) return;
  // Runs before the pause test, so instances go on along their paths in a paused world.
  if (followsPath && CurrentRoom != nullptr) {
    for (CInstance* i = CurrentRoom->activeFirst; i != nullptr;) {
      CInstance* next = i->next_active;
      if (i->path_state != nullptr) {
        const bool ended = i->AdvancePath();
        if (ended) PerformEventCatching(i, i, kEventOther, kOtherEndOfPath);
        // Read after the end-of-path event, whose code may have changed the instance's body.
        // Dynamic bodies are left to the solver; others are placed where the path put the
        // instance.
        CPhysicsObject* o = i->physics_body;
        if (o != nullptr && o->body != nullptr && o->body->GetType() != b2_dynamicBody) o->SetPosition(i->x * scale, i->y * scale);
      }
      i = next;
    }
  }
  if (paused) return;
  // Frees the bodies of destroyed instances before the step, so they take no part in it, and notes
  // where the others stand before they move.
  for (b2Body* b = world->GetBodyList(); b != nullptr;) {
    b2Body* next = b->GetNext();
    CInstance* instance = World_InstanceOf(b);
    if (instance != nullptr && instance->physics_body != nullptr && instance->physics_body->body == b) {
      CPhysicsObject* object = instance->physics_body;
      if ((instance->instFlags & kInstanceDestroyed) != 0) {
        instance->physics_body = nullptr;
        object->Destroy();
        delete object;
      } else {
        object->previousX = b->GetPosition().x;
        object->previousY = b->GetPosition().y;
      }
    }
    b = next;
  }
  if (updateSpeed > 0) {
    const float dt = 1.0f / static_cast<float>(updateSpeed);
    // Splits one frame into full steps and a shorter last one that add up to 1 / fps seconds. At
    // update speed 60 and 40 fps, remaining starts at 1.5: one step of 1/60 and one of 1/120 make
    // 1/40. At update speed 30 and 60 fps there is one half step of 1/60.
    for (float remaining = static_cast<float>(updateSpeed) / static_cast<float>(fps); remaining > 0.0f; remaining -= 1.0f) {
      world->Step(remaining > 1.0f ? dt : remaining * dt, iterations, iterations);
      // Done after each step, not once a frame, so resting contacts are gathered for every step
      // taken.
      contacts.PushResting(*world);
      ++stepsTaken;
      particles.Step(*world, remaining > 1.0f ? dt : remaining * dt);
    }
  }
  // Outside the update speed test, so forces do not pile up when no step is made. A paused world
  // returns earlier and keeps them.
  world->ClearForces();
  // Positions are copied before the events are raised, so event code sees the instances where the
  // step left them.
  SyncInstances();
  RaiseCollisionEvents();
}

void CPhysicsWorld::SyncInstances() {
  const float toPixels = 1.0f / scale;
  for (b2Body* b = world->GetBodyList(); b != nullptr; b = b->GetNext()) {
    CInstance* instance = World_InstanceOf(b);
    if (instance == nullptr || instance->physics_body == nullptr) continue;
    const float a = b->GetAngle();
    b2Vec2 offset(instance->physics_body->offsetX, instance->physics_body->offsetY);
    // Undoes the shift BindFixture made, turned by the current angle. With scale 0.1, angle 0,
    // instance x 100 and offset 16, the body was placed at 8.4; here 84 + 16 gives 100 again.
    if (offset.x != 0.0f || offset.y != 0.0f) offset = World_Rotate(offset, a);
    instance->x = b->GetPosition().x * toPixels + offset.x;
    instance->y = b->GetPosition().y * toPixels + offset.y;
    // Body angle and image angle run in opposite directions and differ in unit, hence the minus
    // and the conversion to degrees.
    instance->SetImageAngle(-a * kPhysicsRadToDeg);
    // The box is marked stale before the tree update because the position and angle have just
    // changed.
    instance->instFlags |= kInstanceBoxDirty;
    instance->UpdateInCollisionTree();
  }
}

void CPhysicsWorld::RaiseCollisionEvents() {
  // Pops until the stack is empty, so each entry is handled in the frame that raised it.
  for (PhysicsContactEntry* e = contacts.Pop(); e != nullptr; e = contacts.Pop()) {
    // A fixture removed by an earlier event no longer has a pointer here, and reading its body
    // would fail.
    if (e->fixtureA == nullptr || e->fixtureB == nullptr) continue;
    CInstance* a = World_InstanceOf(e->fixtureA->GetBody());
    CInstance* b = World_InstanceOf(e->fixtureB->GetBody());
    if (a == nullptr || b == nullptr) continue;
    if ((a->instFlags & kInstanceGoneForEvents) != 0 || (b->instFlags & kInstanceGoneForEvents) != 0) continue;
    // Event code may destroy bodies and push nothing (no step runs), so the entry stays valid.
    currentContact = e;
    PerformEventCatching(a, b, kEventCollision, b->object_index);
    PerformEventCatching(b, a, kEventCollision, a->object_index);
    currentContact = nullptr;
  }
}

// ---- Categories and binding --------------------------------------------------------------------

int32_t CPhysicsWorld::AssignCollisionCategory(int32_t objectIndex) {
  // Returns the slot index, or -1 when the object has no collision partners or no slot is free. An
  // object that already has a slot gets the same one, with its mask brought up to date.
  const std::vector<int32_t> partners = World_CollisionPartners(objectIndex);
  if (partners.empty()) return -1;
  int32_t owner = objectIndex;
  for (;;) {
    CObject* o = Object_Find(owner);
    if (o == nullptr || o->parentIndex < 0 || Object_Find(o->parentIndex) == nullptr) break;
    // Climbs to a parent only while it has as many collision pairs as the object has partners.
    // Counts are compared, not the partners themselves. Family members that reach the same owner
    // share one slot, which saves the limited bits.
    if (World_PairCount(o->parentIndex) != static_cast<int32_t>(partners.size())) break;
    owner = o->parentIndex;
  }
  int32_t slot = -1;
  for (int32_t s = 0; s < kPhysicsCategorySlots && slot < 0; ++s) {
    if (categories[s].objectIndex == owner) slot = s;
  }
  if (slot < 0) {
    // Taken only when the owner has no slot yet, so an object index never holds two.
    for (int32_t s = 0; s < kPhysicsCategorySlots && slot < 0; ++s) {
      if (categories[s].objectIndex == -1) slot = s;
    }
    if (slot < 0) {
      Error_Show("Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision overheads where possible.",
                 World_ObjectName(owner));
      return -1;
    }
    categories[slot].objectIndex = owner;
    // Each slot owns one bit: slot 3 gets 8. The 32 slots just fill the unsigned 32-bit mask.
    categories[slot].categoryBits = 1u << slot;
    categories[slot].maskBits = 0;
  }
  // Masks are set on both sides, because two fixtures must accept each other. A partner without a
  // slot is passed over now and linked when its own turn comes.
  for (int32_t p : partners) {
    for (PhysicsCategorySlot& s : categories) {
      if (s.objectIndex != p) continue;
      categories[slot].maskBits |= s.categoryBits;
      s.maskBits |= categories[slot].categoryBits;
    }
  }
  return slot;
}

// Returns the new fixture id, or -1 when something is refused. Values are checked before the
// library is called, because the library asserts on bad ones. The instance gets its physics object
// only once the body has its pieces.
int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* fixture, CInstance* instance, float ox, float oy, bool keepOffset) {
  if (fixture->shape == PhysicsShapeKind::kNone) {
    Error_Show("No fixture shape data present for %s\n", World_ObjectName(instance->object_index));
    return -1;
  }
  const int32_t c = AssignCollisionCategory(instance->object_index);
  fixture->categoryBits = c >= 0 ? categories[c].categoryBits : 0;
  fixture->maskBits = c >= 0 ? categories[c].maskBits : 0;
  const b2BodyType type = World_BodyType(fixture);
  const float a = -instance->image_angle * kPhysicsDegToRad;
  CPhysicsObject* object = instance->physics_body;
  const bool newBody = object == nullptr;
  // The offset is in the instance's frame, which is the body's: the shape moves by it in body
  // space, and the body's own angle turns it once into the room.
  b2Vec2 shapeShift(ox * scale, oy * scale);
  b2Vec2 bodyShift(0.0f, 0.0f);
  // With keepOffset a new body is moved by the offset and the shapes stay centred on it; otherwise
  // the shapes move inside the body. On an existing body the shapes always move, since its origin
  // is already fixed.
  if (newBody && keepOffset) {
    shapeShift.SetZero();
    if (ox != 0.0f || oy != 0.0f) bodyShift = World_Rotate(b2Vec2(ox, oy), a);
  }
  std::vector<std::unique_ptr<b2Shape>> shapes;
  if (!fixture->BuildShapes(instance, shapeShift, &shapes)) return -1;
  auto filter = std::make_unique<PhysicsFixtureFilter>();
  filter->categoryBits = fixture->categoryBits;
  filter->maskBits = fixture->maskBits;
  filter->groupIndex = fixture->groupIndex;
  if (!newBody) {
    if (object->body == nullptr) return -1;
    // The first fixture on an empty body decides its type; later ones join whatever type it has,
    // whatever their density.
    const b2BodyType finalType = object->fixtures.empty() ? type : object->body->GetType();
    if (finalType == b2_dynamicBody &&
        !World_PiecesKeepInertia(object->body, shapes, fixture->density, object->body->IsFixedRotation()))
      return -1;
    // Comes after the inertia check, so a refusal leaves the body's type as it was.
    if (object->fixtures.empty()) object->body->SetType(type);
    std::vector<b2Fixture*> pieces = World_CreatePieces(object->body, fixture, shapes, filter.get());
    if (pieces.empty()) return -1;
    // Moving the pointer does not move the record, so the address in the pieces' user data stays
    // valid.
    return object->AddFixture(std::move(pieces), std::move(filter));
  }
  b2BodyDef def;
  def.type = type;
  // Instance position less the turned offset, in metres; SyncInstances does the reverse.
  def.position.Set((instance->x - bodyShift.x) * scale, (instance->y - bodyShift.y) * scale);
  def.angle = a;
  def.linearDamping = fixture->linearDamping;
  def.angularDamping = fixture->angularDamping;
  def.awake = fixture->awake;
  def.userData.pointer = reinterpret_cast<uintptr_t>(instance);
  if (!Physics_CheckFinite(def.position.x, def.position.y, def.angle) ||
      !Physics_Check(Physics_Finite(def.linearDamping, def.angularDamping) && def.linearDamping >= 0.0f &&
                         def.angularDamping >= 0.0f,
                     L"b2IsValid(bd->linearDamping) && bd->linearDamping >= 0.0f"))
    return -1;
  // There is no body yet, so no existing pieces, and the definition leaves rotation free.
  if (type == b2_dynamicBody && !World_PiecesKeepInertia(nullptr, shapes, fixture->density, false)) return -1;
  b2Body* body = world->CreateBody(&def);
  std::vector<b2Fixture*> pieces = World_CreatePieces(body, fixture, shapes, filter.get());
  if (pieces.empty()) {
    // A body without fixtures is not kept. Nothing refers to it yet, so the plain library call is
    // enough.
    world->DestroyBody(body);
    return -1;
  }
  object = new CPhysicsObject();
  object->world = this;
  object->body = body;
  if (keepOffset) {
    object->offsetX = ox;
    object->offsetY = oy;
  }
  // Starts equal to the current position, so the body shows no movement before its first step.
  object->previousX = body->GetPosition().x;
  object->previousY = body->GetPosition().y;
  object->category = c;
  instance->physics_body = object;
  const int32_t id = object->AddFixture(std::move(pieces), std::move(filter));
  // The category assigned above may have widened the masks of partner slots, and bodies made
  // earlier still hold copies of the old ones.
  RefreshFilters();
  return id;
}

// The slots are the source and each fixture's filter is a copy. Bodies without a category keep the
// bits they were made with.
void CPhysicsWorld::RefreshFilters() {
  for (b2Body* b = world->GetBodyList(); b != nullptr; b = b->GetNext()) {
    CInstance* instance = World_InstanceOf(b);
    CPhysicsObject* o = Physics_ObjectOf(instance);
    if (o == nullptr || o->category < 0) continue;
    const PhysicsCategorySlot& slot = categories[o->category];
    for (auto& entry : o->fixtures) {
      entry.second.filter->categoryBits = slot.categoryBits;
      entry.second.filter->maskBits = slot.maskBits;
      // Comes after both writes: it makes the library ask the filter again about pairs it has
      // already judged.
      for (b2Fixture* piece : entry.second.pieces) piece->Refilter();
    }
  }
}

// ---- Collision data ------------------------------------------------------------------------------

bool CPhysicsWorld::CurrentContactFor(CInstance* instance, bool* isB) const {
  // False outside collision events, when the contact has lost a fixture, or when the instance is
  // on neither side; isB is then not written.
  const PhysicsContactEntry* e = currentContact;
  if (e == nullptr || e->fixtureA == nullptr || e->fixtureB == nullptr || instance == nullptr) return false;
  const bool a = World_InstanceOf(e->fixtureA->GetBody()) == instance;
  const bool b = World_InstanceOf(e->fixtureB->GetBody()) == instance;
  if (!a && !b) return false;
  CPhysicsObject* o = instance->physics_body;
  *isB = o != nullptr && o->OwnsFixture(e->fixtureB);
  return true;
}

// Adds up the points of all manifolds: two manifolds with 2 points and 1 point give 3, and valid
// indices run from 0 to 2.
int32_t CPhysicsWorld::GetCollisionPointCount(CInstance* instance) const {
  bool isB = false;
  if (!CurrentContactFor(instance, &isB)) return 0;
  int32_t n = 0;
  for (int32_t k = 0; k < currentContact->manifoldCount; ++k) n += currentContact->manifolds[k].pointCount;
  return n;
}

namespace {

// The manifold that holds point index, and the point's place in it; -1 beyond the points.
int32_t World_ManifoldOfPoint(const PhysicsContactEntry* e, int32_t index, int32_t* within) {
  // Base is the number of points in the manifolds already passed. With manifolds of 2 and 1
  // points, index 1 is point 1 of manifold 0, index 2 is point 0 of manifold 1, and 3 gives -1, as
  // does a negative index.
  int32_t base = 0;
  for (int32_t k = 0; k < e->manifoldCount; ++k) {
    const int32_t n = e->manifolds[k].pointCount;
    if (index >= base && index < base + n) {
      *within = index - base;
      return k;
    }
    base += n;
  }
  return -1;
}

}  // namespace

bool CPhysicsWorld::GetCollisionNormal(CInstance* instance, int32_t index, float* x, float* y) const {
  bool isB = false;
  int32_t within = 0;
  if (!CurrentContactFor(instance, &isB)) return false;
  const int32_t k = World_ManifoldOfPoint(currentContact, index, &within);
  if (k < 0) return false;
  // The library's normal points from fixture A to fixture B. It is flipped for the B side, so each
  // instance gets the direction towards the other: where A gets (1, 0), B gets (-1, 0).
  const b2Vec2 n = currentContact->world[k].normal;
  *x = isB ? -n.x : n.x;
  *y = isB ? -n.y : n.y;
  return true;
}

bool CPhysicsWorld::GetCollisionPoint(CInstance* instance, int32_t index, float* x, float* y) const {
  bool isB = false;
  int32_t within = 0;
  if (!CurrentContactFor(instance, &isB)) return false;
  // Finds the point as GetCollisionNormal does, then turns metres into pixels by dividing by the
  // scale: 2.5 at scale 0.1 is 25.
  const int32_t k = World_ManifoldOfPoint(currentContact, index, &within);
  if (k < 0) return false;
  *x = currentContact->world[k].points[within].x / scale;
  *y = currentContact->world[k].points[within].y / scale;
  return true;
}

bool CPhysicsWorld::TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const {
  CPhysicsObject* a = Physics_ObjectOf(instance);
  CPhysicsObject* b = Physics_ObjectOf(other);
  if (a == nullptr || b == nullptr || a->body == nullptr || b->body == nullptr) return false;
  if (!Physics_CheckFinite(x, y, angle)) return false;
  // The first instance is tested at this supposed place while the other stays at its real one.
  // Neither body is moved, so a caller can try a position before taking it.
  const b2Transform xf(b2Vec2(x, y), b2Rot(angle));
  for (b2Fixture* fa = a->body->GetFixtureList(); fa != nullptr; fa = fa->GetNext()) {
    for (b2Fixture* fb = b->body->GetFixtureList(); fb != nullptr; fb = fb->GetNext()) {
      // One overlapping pair is enough, so the search stops at the first.
      if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, xf, b->body->GetTransform())) return true;
    }
  }
  return false;
}
