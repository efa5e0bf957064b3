// PhysicsJoint: the joint table, creation and numbered values (see the header).
#include "Files/Physics/PhysicsJoint.h"

#include <map>
#include <memory>
#include <vector>

#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Platform/Assert.h"

namespace {

// Owns the joint records but not the library joints they point to: those are destroyed through
// their world in PhysicsJoint_Delete before the record goes. Because records are held by
// unique_ptr, a CPhysicsJoint pointer stays valid until its own id is deleted.
struct PhysicsJointTable {
  std::map<int32_t, std::unique_ptr<CPhysicsJoint>> records;
  int32_t lastId = 0;
};
PhysicsJointTable g_PhysicsJoints;

// SetValue turns away codes above this, so it has to grow with any code added to the two switches.
constexpr int32_t kJointHighestCode = 24;

// The common end of every creation function: makes the library joint and files its record under a
// new id. It checks nothing itself, so the definition must already meet the library's
// preconditions. Kinds without a spring leave frequency and ratio at 0.
int32_t Joint_Register(CPhysicsWorld* w, b2JointDef* def, int32_t kind, float frequency = 0.0f, float ratio = 0.0f) {
  // Creating a joint does not wake its bodies in Box2D, so sleeping ones would ignore the new
  // joint.
  def->bodyA->SetAwake(true);
  def->bodyB->SetAwake(true);
  auto record = std::make_unique<CPhysicsJoint>();
  record->world = w;
  record->joint = w->world->CreateJoint(def);
  record->id = ++g_PhysicsJoints.lastId;
  record->kind = kind;
  record->frequency = frequency;
  record->dampingRatio = ratio;
  record->madeAtStep = w->stepsTaken;
  const int32_t id = record->id;
  g_PhysicsJoints.records[id] = std::move(record);
  return id;
}

// The library needs two distinct bodies, both in the given world.
bool Joint_BodiesUsable(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b) {
  // Missing arguments are refused without a report, and before the checks below, which follow
  // these pointers.
  if (w == nullptr || a == nullptr || b == nullptr || a->body == nullptr || b->body == nullptr) return false;
  return Physics_Check(a->body != b->body, L"def->bodyA != def->bodyB") &&
         Physics_Check(a->world == w && b->world == w, L"bodyA and bodyB in this world");
}

bool Joint_SpringUsable(float frequency, float dampingRatio) {
  return Physics_Check(Physics_Finite(frequency, dampingRatio) && frequency >= 0.0f && dampingRatio >= 0.0f,
                       L"b2IsValid(damping) && damping >= 0.0f");
}

// The comparison alone already rejects NaN, but infinity would pass it, so finiteness is tested
// too.
bool Joint_NonNegative(float v) { return Physics_Check(Physics_Finite(v) && v >= 0.0f, L"b2IsValid(force) && force >= 0.0f"); }

// The kind must be tested before the cast, which is valid for gear joints alone.
bool Joint_IsGearOn(const CPhysicsJoint& record, const b2Joint* joint) {
  if (record.kind != kJointGear) return false;
  auto* gear = static_cast<b2GearJoint*>(record.joint);
  return gear->GetJoint1() == joint || gear->GetJoint2() == joint;
}

// An updateSpeed of 60 gives 1/60, about 0.0167. Without a current world, or with a speed of 0,
// the answer is 0 instead of a division by zero.
float Joint_StepTime() {
  CPhysicsWorld* w = Physics_CurrentWorld();
  return w != nullptr && w->updateSpeed != 0 ? 1.0f / static_cast<float>(w->updateSpeed) : 0.0f;
}

void Joint_WakeBoth(b2Joint* j) {
  j->GetBodyA()->SetAwake(true);
  j->GetBodyB()->SetAwake(true);
}

// Box2D takes stiffness and damping, so the record's frequency and ratio are converted using the
// two bodies' masses, or their rotational inertias for a weld. Two 2 kg bodies act as 1 kg: 1 Hz
// gives a stiffness of (2 pi)^2, about 39.5, and a ratio of 0.5 a damping of about 6.28. Damping
// depends on the frequency too, so both are set whichever setting changed. The result is not
// refreshed here if the masses change later.
void Joint_ApplySpring(CPhysicsJoint* j) {
  float stiffness = 0.0f;
  float damping = 0.0f;
  b2Body* a = j->joint->GetBodyA();
  b2Body* b = j->joint->GetBodyB();
  if (j->kind == kJointWeld) {
    b2AngularStiffness(stiffness, damping, j->frequency, j->dampingRatio, a, b);
    static_cast<b2WeldJoint*>(j->joint)->SetStiffness(stiffness);
    static_cast<b2WeldJoint*>(j->joint)->SetDamping(damping);
    return;
  }
  b2LinearStiffness(stiffness, damping, j->frequency, j->dampingRatio, a, b);
  if (j->kind == kJointDistance) {
    static_cast<b2DistanceJoint*>(j->joint)->SetStiffness(stiffness);
    static_cast<b2DistanceJoint*>(j->joint)->SetDamping(damping);
  } else if (j->kind == kJointWheel) {
    static_cast<b2WheelJoint*>(j->joint)->SetStiffness(stiffness);
    static_cast<b2WheelJoint*>(j->joint)->SetDamping(damping);
  }
}

// A rigid distance joint: its minimum and maximum follow the length.
void Joint_SetRigidLength(b2DistanceJoint* d, float length) {
  d->SetLength(length);
  // The library keeps the minimum at or below the maximum, so the maximum is opened first. Going
  // from 2 to 5 without this, the minimum would be held at 2 and the joint would end up free
  // between 2 and 5.
  d->SetMaxLength(b2_maxFloat);
  // The length is read back because the library raises very small values to its own lower bound.
  d->SetMinLength(d->GetLength());
  d->SetMaxLength(d->GetLength());
}

}  // namespace

// ---- Table ---------------------------------------------------------------------------------------

CPhysicsJoint* PhysicsJoint_Find(int32_t id) {
  auto it = g_PhysicsJoints.records.find(id);
  return it != g_PhysicsJoints.records.end() ? it->second.get() : nullptr;
}

// A linear search, since the table is keyed by id and not by library joint. Null means the joint
// has no record.
CPhysicsJoint* PhysicsJoint_FindByJoint(const b2Joint* joint) {
  for (auto& entry : g_PhysicsJoints.records) {
    if (entry.second->joint == joint) return entry.second.get();
  }
  return nullptr;
}

// Removes dependent gears, then the library joint, then the record. The order matters because a
// gear joint reads the two joints it couples. The recursion goes one level deep:
// PhysicsJoint_CreateGear accepts only revolute and prismatic joints, so no gear rests on another
// gear.
bool PhysicsJoint_Delete(int32_t id) {
  auto it = g_PhysicsJoints.records.find(id);
  if (it == g_PhysicsJoints.records.end()) return false;
  const b2Joint* joint = it->second->joint;
  // The ids are collected first because the nested calls erase from the map this loop walks.
  std::vector<int32_t> gears;
  for (auto& entry : g_PhysicsJoints.records) {
    if (Joint_IsGearOn(*entry.second, joint)) gears.push_back(entry.first);
  }
  for (int32_t gear : gears) PhysicsJoint_Delete(gear);
  // The nested calls removed gears on this joint and not the joint itself, so its record is still
  // found.
  it = g_PhysicsJoints.records.find(id);
  // The record supplies both the world and the joint pointer, so it is erased only after this
  // call.
  it->second->world->world->DestroyJoint(it->second->joint);
  g_PhysicsJoints.records.erase(it);
  return true;
}

bool PhysicsJoint_DeleteByJoint(b2Joint* joint) {
  CPhysicsJoint* record = PhysicsJoint_FindByJoint(joint);
  return record != nullptr && PhysicsJoint_Delete(record->id);
}

void PhysicsJoint_DeleteWorldJoints(CPhysicsWorld* world) {
  // The head of the list is read afresh on each pass: deleting one joint can take gears with it,
  // so a saved next pointer could already be destroyed.
  for (b2Joint* j = world->world->GetJointList(); j != nullptr; j = world->world->GetJointList()) {
    // A joint without a record is destroyed directly. Either way the list gets shorter, which is
    // what ends the loop.
    if (!PhysicsJoint_DeleteByJoint(j)) world->world->DestroyJoint(j);
  }
}

void PhysicsJoint_ResetIds() {
  // A surviving record would hold an id that is about to be given out again, and Joint_Register
  // would then overwrite it in the map.
  VL_ASSERT(g_PhysicsJoints.records.empty());
  g_PhysicsJoints.lastId = 0;
}

// ---- Creation ------------------------------------------------------------------------------------

int32_t PhysicsJoint_CreateDistance(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchorA,
                                    b2Vec2 anchorB, bool collide) {
  if (!Joint_BodiesUsable(w, a, b) || !Physics_CheckFinite(anchorA.x, anchorA.y, anchorB.x, anchorB.y)) return -1;
  b2DistanceJointDef def;
  // The anchors are world points, and their present distance becomes the joint's length: (0,0) and
  // (3,4) give 5.
  def.Initialize(a->body, b->body, anchorA, anchorB);
  def.collideConnected = collide;
  return Joint_Register(w, &def, kJointDistance);
}

// Builds a distance joint that may range from 0 to maxLength. Stiffness stays 0, so the bodies
// move freely while the rope is slack and are held once it is taut.
int32_t PhysicsJoint_CreateRope(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchorA, b2Vec2 anchorB,
                                float maxLength, bool collide) {
  if (!Joint_BodiesUsable(w, a, b) || !Physics_CheckFinite(anchorA.x, anchorA.y, anchorB.x, anchorB.y, maxLength))
    return -1;
  b2DistanceJointDef def;
  def.bodyA = a->body;
  def.bodyB = b->body;
  // The definition is filled in by hand because Initialize would take the length from the anchors'
  // present distance instead of maxLength.
  def.localAnchorA = a->body->GetLocalPoint(anchorA);
  def.localAnchorB = b->body->GetLocalPoint(anchorB);
  def.length = maxLength;
  def.minLength = 0.0f;
  def.maxLength = maxLength;
  def.collideConnected = collide;
  return Joint_Register(w, &def, kJointRope);
}

int32_t PhysicsJoint_CreateRevolute(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchor, float lower,
                                    float upper, bool limit, float maxTorque, float speed, bool motor, bool collide) {
  if (!Joint_BodiesUsable(w, a, b) || !Physics_CheckFinite(anchor.x, anchor.y, lower, upper, maxTorque, speed) ||
      !Physics_Check(lower <= upper, L"lower <= upper"))
    return -1;
  b2RevoluteJointDef def;
  // Initialize records the bodies' present relative angle as the zero point, so limits of -0.5 and
  // 0.5 allow half a radian either way from the pose at creation.
  def.Initialize(a->body, b->body, anchor);
  def.lowerAngle = lower;
  def.upperAngle = upper;
  def.enableLimit = limit;
  def.maxMotorTorque = maxTorque;
  def.motorSpeed = speed;
  def.enableMotor = motor;
  def.collideConnected = collide;
  return Joint_Register(w, &def, kJointRevolute);
}

// The axis is a world direction, which Initialize stores in body A's frame, so it turns with that
// body. Both bodies get the same world anchor, so translation starts at 0 and the limits count
// metres from the starting position.
int32_t PhysicsJoint_CreatePrismatic(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchor, b2Vec2 axis,
                                     float lower, float upper, bool limit, float maxForce, float speed, bool motor,
                                     bool collide) {
  if (!Joint_BodiesUsable(w, a, b) ||
      !Physics_CheckFinite(anchor.x, anchor.y, axis.x, axis.y, lower, upper, maxForce, speed) ||
      !Physics_Check(lower <= upper, L"lower <= upper"))
    return -1;
  b2PrismaticJointDef def;
  def.Initialize(a->body, b->body, anchor, axis);
  def.lowerTranslation = lower;
  def.upperTranslation = upper;
  def.enableLimit = limit;
  def.maxMotorForce = maxForce;
  def.motorSpeed = speed;
  def.enableMotor = motor;
  def.collideConnected = collide;
  return Joint_Register(w, &def, kJointPrismatic);
}

// The library keeps lengthA + ratio * lengthB constant: with a ratio of 2, side B getting 1 m
// shorter makes side A 2 m longer. A ratio near 0 is refused because the library asserts against
// it.
int32_t PhysicsJoint_CreatePulley(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 groundA, b2Vec2 groundB,
                                  b2Vec2 localA, b2Vec2 localB, float ratio, bool collide) {
  if (!Joint_BodiesUsable(w, a, b) ||
      !Physics_CheckFinite(groundA.x, groundA.y, groundB.x, groundB.y, localA.x, localA.y, localB.x, localB.y, ratio) ||
      !Physics_Check(ratio > b2_epsilon, L"ratio > b2_epsilon"))
    return -1;
  b2PulleyJointDef def;
  // Initialize expects world anchors and measures both starting lengths from the ground points, so
  // the local anchors are converted first.
  def.Initialize(a->body, b->body, groundA, groundB, a->body->GetWorldPoint(localA), b->body->GetWorldPoint(localB), ratio);
  def.collideConnected = collide;
  return Joint_Register(w, &def, kJointPulley);
}

int32_t PhysicsJoint_CreateWheel(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchor, b2Vec2 axis,
                                 bool motor, float maxTorque, float speed, float frequency, float dampingRatio,
                                 bool collide) {
  if (!Joint_BodiesUsable(w, a, b) || !Physics_CheckFinite(anchor.x, anchor.y, axis.x, axis.y, maxTorque, speed) ||
      !Joint_SpringUsable(frequency, dampingRatio))
    return -1;
  b2WheelJointDef def;
  def.Initialize(a->body, b->body, anchor, axis);
  def.enableMotor = motor;
  def.maxMotorTorque = maxTorque;
  def.motorSpeed = speed;
  // The definition has no frequency or ratio field, so the converted values go there, while the
  // original pair goes to Joint_Register for GetValue to read back and Joint_ApplySpring to reuse.
  b2LinearStiffness(def.stiffness, def.damping, frequency, dampingRatio, a->body, b->body);
  def.collideConnected = collide;
  return Joint_Register(w, &def, kJointWheel, frequency, dampingRatio);
}

int32_t PhysicsJoint_CreateWeld(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchor, float referenceAngle,
                                float frequency, float dampingRatio, bool collide) {
  if (!Joint_BodiesUsable(w, a, b) || !Physics_CheckFinite(anchor.x, anchor.y, referenceAngle) ||
      !Joint_SpringUsable(frequency, dampingRatio))
    return -1;
  b2WeldJointDef def;
  def.Initialize(a->body, b->body, anchor);
  // Must follow Initialize, which sets this field from the bodies' present angles; the caller's
  // angle replaces that.
  def.referenceAngle = referenceAngle;
  // A weld's spring resists rotation, so the conversion uses the angular form. A frequency of 0
  // gives stiffness 0, which the library treats as a rigid weld.
  b2AngularStiffness(def.stiffness, def.damping, frequency, dampingRatio, a->body, b->body);
  def.collideConnected = collide;
  return Joint_Register(w, &def, kJointWeld, frequency, dampingRatio);
}

int32_t PhysicsJoint_CreateFriction(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, b2Vec2 anchor, float maxForce,
                                    float maxTorque, bool collide) {
  if (!Joint_BodiesUsable(w, a, b) || !Physics_CheckFinite(anchor.x, anchor.y) || !Joint_NonNegative(maxForce) ||
      !Joint_NonNegative(maxTorque))
    return -1;
  b2FrictionJointDef def;
  def.Initialize(a->body, b->body, anchor);
  def.maxForce = maxForce;
  def.maxTorque = maxTorque;
  def.collideConnected = collide;
  return Joint_Register(w, &def, kJointFriction);
}

int32_t PhysicsJoint_CreateGear(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1,
                                CPhysicsJoint* j2, float ratio) {
  const auto coupled = [](const CPhysicsJoint* j) { return j->kind == kJointRevolute || j->kind == kJointPrismatic; };
  // j1 and j2 are followed here before any other check, so the caller must pass existing records.
  // Other kinds are refused without a report, as the library can couple only these two.
  if (!coupled(j1) || !coupled(j2)) return -1;
  if (!Joint_BodiesUsable(w, a, b) || !Physics_Check(Physics_Finite(ratio) && ratio != 0.0f, L"b2IsValid(ratio) && ratio != 0") ||
      !Physics_Check(j1->world == w && j2->world == w, L"joints in this world"))
    return -1;
  b2GearJointDef def;
  def.bodyA = a->body;
  def.bodyB = b->body;
  // The gear keeps these two pointers for its whole life, which is why PhysicsJoint_Delete looks
  // for gears first.
  def.joint1 = j1->joint;
  def.joint2 = j2->joint;
  def.ratio = ratio;
  def.collideConnected = false;
  return Joint_Register(w, &def, kJointGear);
}

// ---- Motor and values ----------------------------------------------------------------------------

void CPhysicsJoint::EnableMotor(bool on) {
  switch (kind) {
    case kJointRevolute:
      Joint_WakeBoth(joint);
      static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on);
      break;
    case kJointPrismatic:
      Joint_WakeBoth(joint);
      static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on);
      break;
    case kJointWheel:
      Joint_WakeBoth(joint);
      static_cast<b2WheelJoint*>(joint)->EnableMotor(on);
      break;
    // Kinds without a motor ignore the request, and their bodies are not woken.
    default:
      break;
  }
}

// Reads one numbered value; a code that does not apply to the joint's kind answers 0. Codes 0 to 6
// work for every kind. Positions and lengths are divided by the world's scale, so 5 m at a scale
// of 0.1 reads as 50.
float CPhysicsJoint::GetValue(int32_t code) const {
  const float scale = world->scale;
  const float step = Joint_StepTime();
  // At most one of these pointers is non-null, so the cases below can test the pointer instead of
  // the kind. A gear leaves them all null.
  auto* rev = kind == kJointRevolute ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
  auto* pri = kind == kJointPrismatic ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
  auto* whe = kind == kJointWheel ? static_cast<b2WheelJoint*>(joint) : nullptr;
  // Covers rope as well, since both kinds are b2DistanceJoint; cases that must tell them apart
  // test kind instead.
  auto* dis = kind == kJointDistance || kind == kJointRope ? static_cast<b2DistanceJoint*>(joint) : nullptr;
  auto* pul = kind == kJointPulley ? static_cast<b2PulleyJoint*>(joint) : nullptr;
  auto* wel = kind == kJointWeld ? static_cast<b2WeldJoint*>(joint) : nullptr;
  auto* fri = kind == kJointFriction ? static_cast<b2FrictionJoint*>(joint) : nullptr;
  switch (code) {
    case 0: return joint->GetAnchorA().x / scale;
    case 1: return joint->GetAnchorA().y / scale;
    case 2: return joint->GetAnchorB().x / scale;
    case 3: return joint->GetAnchorB().y / scale;
    // No impulse has been applied before the first step: the reaction is 0.
    case 4: return world->stepsTaken == madeAtStep ? 0.0f : joint->GetReactionForce(step).x;
    case 5: return world->stepsTaken == madeAtStep ? 0.0f : joint->GetReactionForce(step).y;
    case 6: return world->stepsTaken == madeAtStep ? 0.0f : joint->GetReactionTorque(step);
    case 7: return rev ? rev->GetMotorSpeed() : pri ? pri->GetMotorSpeed() : whe ? whe->GetMotorSpeed() : 0.0f;
    case 8: return rev ? rev->GetJointAngle() : wel ? wel->GetReferenceAngle() : 0.0f;
    case 9: return rev ? rev->GetMotorTorque(step) : whe ? whe->GetMotorTorque(step) : 0.0f;
    case 10: return rev ? rev->GetMaxMotorTorque() : whe ? whe->GetMaxMotorTorque() : 0.0f;
    case 11: return pri ? pri->GetJointTranslation() / scale : whe ? whe->GetJointTranslation() / scale : 0.0f;
    case 12: return pri ? pri->GetJointSpeed() : whe ? whe->GetJointLinearSpeed() : 0.0f;
    case 13: return pri ? pri->GetMotorForce(step) : 0.0f;
    case 14: return pri ? pri->GetMaxMotorForce() : 0.0f;
    // A rope answers 0 here and gives its maximum under code 22. For a pulley this is the length
    // fixed at creation, not the current one.
    case 15: return kind == kJointDistance ? dis->GetLength() / scale : pul ? pul->GetLengthA() / scale : 0.0f;
    case 16: return pul ? pul->GetLengthB() / scale : 0.0f;
    // Answered from the record, because the library holds only the derived stiffness and damping.
    case 17: return kind == kJointDistance || whe || wel ? dampingRatio : 0.0f;
    case 18: return kind == kJointDistance || whe || wel ? frequency : 0.0f;
    // The library keeps the limits in radians; here pi/2 reads as 90.
    case 19: return rev ? rev->GetLowerLimit() * kPhysicsRadToDeg : 0.0f;
    case 20: return rev ? rev->GetUpperLimit() * kPhysicsRadToDeg : 0.0f;
    case 21: return rev ? (rev->IsLimitEnabled() ? 1.0f : 0.0f) : 0.0f;
    case 22: return kind == kJointRope ? dis->GetMaxLength() / scale : 0.0f;
    case 23: return fri ? fri->GetMaxTorque() : 0.0f;
    case 24: return fri ? fri->GetMaxForce() : 0.0f;
    default: return 0.0f;
  }
}

// Changes one numbered value. Unknown codes return before the finite check and so raise no report.
// Codes that can only be read, such as the anchors and reactions, reach the default case and do
// nothing.
void CPhysicsJoint::SetValue(int32_t code, float value) {
  if (code < 0 || code > kJointHighestCode || !Physics_CheckFinite(value)) return;
  auto* rev = kind == kJointRevolute ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
  auto* pri = kind == kJointPrismatic ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
  auto* whe = kind == kJointWheel ? static_cast<b2WheelJoint*>(joint) : nullptr;
  auto* fri = kind == kJointFriction ? static_cast<b2FrictionJoint*>(joint) : nullptr;
  // Rope is left out although it is a distance joint, because a stiffness would make it pull while
  // slack.
  const bool spring = kind == kJointDistance || whe != nullptr || kind == kJointWeld;
  switch (code) {
    case 7:
      if (rev == nullptr && pri == nullptr && whe == nullptr) return;
      Joint_WakeBoth(joint);
      if (rev) rev->SetMotorSpeed(value);
      if (pri) pri->SetMotorSpeed(value);
      if (whe) whe->SetMotorSpeed(value);
      return;
    // A setting that changes what holds the bodies wakes them: a sleeping body would not follow
    // it until something else woke it.
    case 10:
      if (rev == nullptr && whe == nullptr) return;
      Joint_WakeBoth(joint);
      if (rev) rev->SetMaxMotorTorque(value);
      if (whe) whe->SetMaxMotorTorque(value);
      return;
    case 14:
      if (pri == nullptr) return;
      Joint_WakeBoth(joint);
      pri->SetMaxMotorForce(value);
      return;
    case 15:
      if (kind != kJointDistance) return;
      Joint_WakeBoth(joint);
      Joint_SetRigidLength(static_cast<b2DistanceJoint*>(joint), value);
      return;
    case 17:
      // The new ratio is checked together with the stored frequency, and the record is changed
      // only if the pair passes.
      if (spring && Joint_SpringUsable(frequency, value)) {
        Joint_WakeBoth(joint);
        // Stored first, since Joint_ApplySpring reads both settings from the record.
        dampingRatio = value;
        Joint_ApplySpring(this);
      }
      return;
    case 18:
      if (spring && Joint_SpringUsable(value, dampingRatio)) {
        Joint_WakeBoth(joint);
        frequency = value;
        Joint_ApplySpring(this);
      }
      return;
    case 19:
      // The value comes in degrees and is compared in radians with the limit that stays. The pair
      // must be in order after every single call, so moving from 0..45 to 90..120 needs the upper
      // limit set first. No wake is needed here: the library's SetLimits wakes the bodies itself
      // when a limit changes.
      if (rev && Physics_Check(value * kPhysicsDegToRad <= rev->GetUpperLimit(), L"lower <= upper"))
        rev->SetLimits(value * kPhysicsDegToRad, rev->GetUpperLimit());
      return;
    case 20:
      // The mirror of code 19: when both limits move below the present lower one, code 19 has to
      // be set first.
      if (rev && Physics_Check(rev->GetLowerLimit() <= value * kPhysicsDegToRad, L"lower <= upper"))
        rev->SetLimits(rev->GetLowerLimit(), value * kPhysicsDegToRad);
      return;
    case 21:
      // The flag travels as a float: GetValue gives 1 or 0, and 0.5 splits the two.
      if (rev) rev->EnableLimit(value > 0.5f);
      return;
    case 22:
      if (kind != kJointRope) return;
      Joint_WakeBoth(joint);
      static_cast<b2DistanceJoint*>(joint)->SetMaxLength(value);
      return;
    case 23:
      // The library asserts that friction limits are finite and not negative, so a bad value is
      // refused before the bodies are woken.
      if (fri && Joint_NonNegative(value)) {
        Joint_WakeBoth(joint);
        fri->SetMaxTorque(value);
      }
      return;
    case 24:
      if (fri && Joint_NonNegative(value)) {
        Joint_WakeBoth(joint);
        fri->SetMaxForce(value);
      }
      return;
    default:
      return;
  }
}
