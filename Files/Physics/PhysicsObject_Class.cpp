// PhysicsObject_Class: an instance's body (see the header).
#include "Files/Physics/PhysicsObject_Class.h"

#include <cfloat>

#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsWorld_Class.h"

namespace {

// In Box2D, SetAwake(true) also resets the sleep timer and does nothing on a static body, so the
// setters can call it on a body of whichever type.
void Object_WakeFull(b2Body* body) { body->SetAwake(true); }

}  // namespace

// Order matters here: joints go first, through the joint table, because the library would
// otherwise delete them along with the body. The fixture table goes last because the user data of
// each library fixture points at its filter record.
void CPhysicsObject::Destroy() {
  if (world != nullptr && body != nullptr) {
    // Deleting a joint may delete gears on other joints of this body: walk again from the start.
    for (b2JointEdge* edge = body->GetJointList(); edge != nullptr; edge = body->GetJointList()) {
      // The joint table gets the first chance, so that its own record goes too. A joint it does
      // not know is destroyed directly; without that the loop would keep finding the same edge.
      if (!PhysicsJoint_DeleteByJoint(edge->joint)) world->world->DestroyJoint(edge->joint);
    }
    // Also takes the fixtures out of the pending contacts, which needs the table still filled.
    world->DestroyBody(this);
  }
  body = nullptr;
  fixtures.clear();
}

// The id is used up even when nothing is stored. If the calls store, refuse and store, they return
// 0, 1 and 2, and id 1 is then unknown to FindFixture. Only the first piece is checked against the
// body, so all pieces must come from the same one.
int32_t CPhysicsObject::AddFixture(std::vector<b2Fixture*> pieces, std::unique_ptr<PhysicsFixtureFilter> filter) {
  const int32_t id = nextFixtureId++;
  if (pieces.empty() || (body != nullptr && !OwnsFixture(pieces.front()))) return id;
  PhysicsFixtureSet& set = fixtures[id];
  set.pieces = std::move(pieces);
  set.filter = std::move(filter);
  return id;
}

// Walks the body's own list and only compares addresses, so the argument itself is not read.
bool CPhysicsObject::OwnsFixture(const b2Fixture* fixture) const {
  if (body == nullptr) return false;
  for (const b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
    if (f == fixture) return true;
  }
  return false;
}

// The first piece can answer for the whole set because the setters write the same value to each
// piece.
b2Fixture* CPhysicsObject::FindFixture(int32_t id) const {
  auto it = fixtures.find(id);
  return it != fixtures.end() && !it->second.pieces.empty() ? it->second.pieces.front() : nullptr;
}

// Works in two passes: the first tries each removal on paper, the second destroys. A refusal
// therefore returns false with the body and the table untouched.
bool CPhysicsObject::RemoveFixture(int32_t id) {
  auto it = fixtures.find(id);
  if (it == fixtures.end() || body == nullptr) return false;
  if (body->GetType() == b2_dynamicBody) {
    // Each removal resets the mass of what is left.
    std::vector<b2Fixture*> gone;
    // The list of removed pieces grows by one each time. For pieces P and Q the check runs without
    // P, then without P and Q, matching the two mass resets that follow.
    for (b2Fixture* piece : it->second.pieces) {
      gone.push_back(piece);
      if (!Physics_Check(Physics_MassResetKeepsInertia(Physics_BodyMassPieces(body, gone), body->IsFixedRotation()),
                         L"m_I > 0.0f"))
        return false;
    }
  }
  for (b2Fixture* piece : it->second.pieces) {
    // Pending contacts hold fixture pointers, so they must let go of the piece before the library
    // frees it.
    if (world != nullptr) world->ClearFixtureFromContacts(piece);
    body->DestroyFixture(piece);
  }
  // Frees the filter record, which the destroyed pieces pointed at until now.
  fixtures.erase(it);
  return true;
}

// Takes metres, not pixels: Update multiplies by the scale before calling. The angle is kept, and
// a value that is not finite leaves the body where it was.
void CPhysicsObject::SetPosition(float x, float y) {
  if (body == nullptr || !Physics_CheckFinite(x, y)) return;
  body->SetTransform(b2Vec2(x, y), body->GetAngle());
  Object_WakeFull(body);
}

// The angle has the body's sign, which is opposite to image_angle: BindFixture and SyncInstances
// negate when they go between the two.
void CPhysicsObject::SetRotation(float degrees) {
  if (body == nullptr || !Physics_CheckFinite(degrees)) return;
  body->SetTransform(body->GetPosition(), degrees * kPhysicsDegToRad);
  Object_WakeFull(body);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond) {
  if (body == nullptr || !Physics_CheckFinite(degreesPerSecond)) return;
  // A static body cannot turn, so its speed is left alone.
  if (body->GetType() != b2_staticBody) {
    const float w = degreesPerSecond * kPhysicsDegToRad;
    if (w * w > 0.0f) body->SetAwake(true);
    body->SetAngularVelocity(w);
  }
  Object_WakeFull(body);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
  if (body == nullptr || !Physics_CheckFinite(vx, vy)) return;
  const b2Vec2 v(vx, vy);
  // A static body cannot move, so a speed other than zero makes it kinematic first. Velocity (0,
  // 0) leaves it static, and a later zero does not turn a kinematic body back.
  if (b2Dot(v, v) > 0.0f && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
  if (body->GetType() != b2_staticBody) {
    if (b2Dot(v, v) > 0.0f) body->SetAwake(true);
    body->SetLinearVelocity(v);
  }
  Object_WakeFull(body);
}

float CPhysicsObject::GetDensity(int32_t id) const {
  b2Fixture* f = FindFixture(id);
  return f != nullptr ? f->GetDensity() : 0.0f;
}

float CPhysicsObject::GetFriction(int32_t id) const {
  b2Fixture* f = FindFixture(id);
  return f != nullptr ? f->GetFriction() : 0.0f;
}

float CPhysicsObject::GetRestitution(int32_t id) const {
  b2Fixture* f = FindFixture(id);
  return f != nullptr ? f->GetRestitution() : 0.0f;
}

// Tries the new density on a copy of the body's mass pieces before it touches a fixture, so a
// refused value changes nothing.
void CPhysicsObject::SetDensity(int32_t id, float value) {
  auto it = fixtures.find(id);
  if (it == fixtures.end() || body == nullptr) return;
  if (!Physics_Check(Physics_Finite(value) && value >= 0.0f, L"b2IsValid(density) && density >= 0.0f")) return;
  if (body->GetType() == b2_dynamicBody) {
    std::vector<PhysicsMassPiece> pieces = Physics_BodyMassPieces(body);
    b2Fixture* f = body->GetFixtureList();
    // Entry k of the copy is paired with the k-th fixture of the body's list, so this relies on
    // both having the same order.
    for (size_t k = 0; k < pieces.size() && f != nullptr; ++k, f = f->GetNext()) {
      for (b2Fixture* piece : it->second.pieces) {
        if (piece == f) pieces[k].density = value;
      }
    }
    if (!Physics_Check(Physics_MassResetKeepsInertia(pieces, body->IsFixedRotation()), L"m_I > 0.0f")) return;
  }
  for (b2Fixture* piece : it->second.pieces) piece->SetDensity(value);
  // In Box2D, a fixture's new density does not reach the body's mass until this reset. The reset
  // also replaces values given earlier through SetMassProperties.
  body->ResetMassData();
}

void CPhysicsObject::SetFriction(int32_t id, float value) {
  auto it = fixtures.find(id);
  if (it == fixtures.end() || !Physics_CheckFinite(value)) return;
  // Negative friction becomes 0: -0.5 is stored as 0, while 0.3 stays as it is.
  for (b2Fixture* piece : it->second.pieces) piece->SetFriction(value > 0.0f ? value : 0.0f);
}

void CPhysicsObject::SetRestitution(int32_t id, float value) {
  auto it = fixtures.find(id);
  if (it == fixtures.end() || !Physics_CheckFinite(value)) return;
  for (b2Fixture* piece : it->second.pieces) piece->SetRestitution(value);
}

// The given inertia is about the body's origin, and the library moves it to the centre of mass by
// subtracting mass times squared distance. With mass 2 and centre (3, 0) that is 18, so inertia 20
// leaves 2 and is accepted, while 18 leaves 0 and is refused.
void CPhysicsObject::SetMassProperties(float mass, float centreX, float centreY, float inertia) {
  if (body == nullptr || !Physics_CheckFinite(mass, centreX, centreY, inertia)) return;
  b2MassData data;
  data.mass = mass;
  data.center.Set(centreX, centreY);
  data.I = inertia;
  // The library keeps the inertia about the centre, which must stay positive.
  const float effectiveMass = mass > 0.0f ? mass : 1.0f;
  // The library takes a mass of 0 or less as 1 on a dynamic body, hence the effective mass.
  // Inertia of 0 or less, or a fixed rotation, skips the check because no inertia is then stored.
  if (inertia > 0.0f && !body->IsFixedRotation() &&
      !Physics_Check(inertia - effectiveMass * b2Dot(data.center, data.center) > 0.0f, L"m_I > 0.0f"))
    return;
  body->SetMassData(&data);
}

// Point and force are in world space, in metres. Bodies that are not dynamic are left alone, and a
// force acts through the next step, unlike an impulse, which changes the velocity at once.
void CPhysicsObject::ApplyForce(b2Vec2 point, b2Vec2 force) {
  if (body == nullptr || body->GetType() != b2_dynamicBody || !Physics_CheckFinite(point.x, point.y, force.x, force.y))
    return;
  body->SetAwake(true);
  body->ApplyForce(force, point, true);
}

void CPhysicsObject::ApplyImpulse(b2Vec2 point, b2Vec2 impulse) {
  if (body == nullptr || body->GetType() != b2_dynamicBody ||
      !Physics_CheckFinite(point.x, point.y, impulse.x, impulse.y))
    return;
  body->SetAwake(true);
  body->ApplyLinearImpulse(impulse, point, true);
}

void CPhysicsObject::ApplyLocalForce(b2Vec2 point, b2Vec2 force) {
  if (body == nullptr) return;
  // The point is turned and moved into the world, the force only turned: on a body at 90 degrees,
  // local force (1, 0) becomes (0, 1). ApplyForce makes the remaining checks.
  ApplyForce(body->GetWorldPoint(point), body->GetWorldVector(force));
}

void CPhysicsObject::ApplyLocalImpulse(b2Vec2 point, b2Vec2 impulse) {
  if (body == nullptr) return;
  ApplyImpulse(body->GetWorldPoint(point), body->GetWorldVector(impulse));
}

void CPhysicsObject::ApplyTorque(float torque) {
  if (body == nullptr || body->GetType() != b2_dynamicBody || !Physics_CheckFinite(torque)) return;
  body->SetAwake(true);
  body->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse) {
  if (body == nullptr || body->GetType() != b2_dynamicBody || !Physics_CheckFinite(impulse)) return;
  body->SetAwake(true);
  body->ApplyAngularImpulse(impulse, true);
}

// The ends are in pixels and turned into metres: at scale 0.1, x 50 becomes 5. The fraction is
// relative to the ray's length, so it needs no conversion back. The two outputs are written only
// when something is hit.
bool CPhysicsObject::RayCast(float x1, float y1, float x2, float y2, float maxFraction, b2Vec2* normal,
                             float* fraction) const {
  if (body == nullptr || world == nullptr) return false;
  b2RayCastInput input;
  input.p1.Set(x1 * world->scale, y1 * world->scale);
  input.p2.Set(x2 * world->scale, y2 * world->scale);
  input.maxFraction = maxFraction;
  if (!Physics_CheckFinite(input.p1.x, input.p1.y, input.p2.x, input.p2.y, maxFraction)) return false;
  double best = DBL_MAX;
  bool hit = false;
  for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
    const b2Shape* shape = f->GetShape();
    // A shape may have several children, such as the edges of a chain, and each is tested on its
    // own.
    for (int32_t child = 0; child < shape->GetChildCount(); ++child) {
      b2RayCastOutput out;
      if (!shape->RayCast(&out, input, body->GetTransform(), child)) continue;
      // On equal fractions the hit found first stays.
      if (out.fraction < best) {
        best = out.fraction;
        *normal = out.normal;
        *fraction = out.fraction;
        hit = true;
      }
    }
  }
  return hit;
}
