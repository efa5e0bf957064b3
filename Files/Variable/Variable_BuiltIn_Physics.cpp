// Variable_BuiltIn_Physics: the phy_* instance variables, which read and drive the rigid body of
// an instance whose object uses physics, translating room units (pixels, degrees, pixels per
// step) to the physics world's (metres, radians, metres per second).
//
// Reads give undefined without a physics object (and, for the variables that need the world's
// scale, without a world in the current room). Writes without a current room succeed without
// effect; otherwise the room must have a world and the instance a physics object, each refusal
// reported with its own message.
// Threads: main thread only.
#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Access.h"

namespace {

using builtin_vars::AsInstance;
using builtin_vars::Real;
using builtin_vars::RealOf;

// Takes no arguments, so it goes through a plain "%s"; the next message carries its own %s and is
// used directly as the format, so its placeholder and the name passed in Phy_ForWrite must stay
// matched.
constexpr const char* kNoWorldMessage = "Can not set any physics properties as physics has not been in this room.";
constexpr const char* kNoBodyMessage =
    "Can not set the physics property for object \"%s\", as physics have not been enabled for this object.";

// What one read or write works on, filled by Phy_ForRead or Phy_ForWrite and dropped when the
// access ends. It owns none of the pointers. After a successful read setup `world` may still be
// null if the variable did not ask for it; after a write setup that returned 1 all four are set.
struct PhyContext {
  CInstance* instance = nullptr;
  b2Body* body = nullptr;
  CPhysicsObject* object = nullptr;
  CPhysicsWorld* world = nullptr;
};

// The instance's body for a read; false (undefined read) without one, or without the world when
// the variable needs it.
bool Phy_ForRead(QnObjectBase* self, bool needsWorld, PhyContext* c, RValue* out) {
  c->instance = AsInstance(self);
  if (c->instance == nullptr) return false;
  // Set before the physics checks, so that each later `return false` already leaves undefined in
  // `out`. The callers then report the read as done, not as failed.
  RValue_InitUndefined(out);
  c->object = c->instance->physics_body;
  c->world = Physics_CurrentWorld();
  if (c->object == nullptr || c->object->body == nullptr) return false;
  // Rotation, mass or damping need no scale and stay readable without a world; positions and
  // linear velocities do not, since they are divided by it.
  if (needsWorld && c->world == nullptr) return false;
  c->body = c->object->body;
  return true;
}

// 0: refused (reported), 1: the write goes on, 2: no room, the write succeeds without effect.
int Phy_ForWrite(QnObjectBase* self, PhyContext* c) {
  c->instance = AsInstance(self);
  // Tested before the world, so that a write outside a room stays silent instead of reporting
  // missing physics.
  if (CurrentRoom == nullptr) return 2;
  c->world = Physics_CurrentWorld();
  if (c->world == nullptr) {
    Error_Show("%s", kNoWorldMessage);
    return 0;
  }
  // The instance is used here without a null test: callers must have checked AsInstance(self)
  // first, as PHY_SET does.
  c->object = c->instance->physics_body;
  if (c->object == nullptr || c->object->body == nullptr) {
    const char* Phyname = Instance_GetObjectName(c->instance);
    // A null pointer must not reach %s, so an object without a name gets a placeholder text.
    Error_Show(kNoBodyMessage, Phyname != nullptr ? Phyname : "<undefined>");
    return 0;
  }
  c->body = c->object->body;
  return 1;
}

float Phy_RoomSpeed() { return static_cast<float>(GameSpeed_GetFPS()); }

// Defines a getter whose `expr` may use `c` and the scale `s`. False means only that self is no
// instance; missing physics returns true with undefined in `out`. Without a world `s` is 1, so an
// expression that divides by it must pass true for needsWorld, or it would give metres as if they
// were pixels.
#define PHY_GET(Phyname, needsWorld, expr)                                  \
  bool Phyname(QnObjectBase* self, int32_t arrayIndex, RValue* out) {       \
    (void)arrayIndex;                                                    \
    if (AsInstance(self) == nullptr) return false;                       \
    PhyContext c;                                                        \
    if (!Phy_ForRead(self, needsWorld, &c, out)) return true;            \
    const float s = c.world != nullptr ? c.world->scale : 1.0f;          \
    (void)s;                                                             \
    return Real(out, static_cast<double>(expr));                         \
  }

// Defines a setter whose `body` may use the value `v`, the context `c` and the scale `s`. The
// value is converted before the context is looked at, even if the write then has no effect. State
// 0 returns false, state 2 true. A `body` that declines the value through its own check still ends
// in true. Commas in `body` must stay inside parentheses, or the preprocessor takes them as
// further macro arguments.
#define PHY_SET(Phyname, body)                                              \
  bool Phyname(QnObjectBase* self, int32_t arrayIndex, RValue* value) {     \
    (void)arrayIndex;                                                    \
    if (AsInstance(self) == nullptr) return false;                       \
    const float v = static_cast<float>(RealOf(value));                   \
    PhyContext c;                                                        \
    const int state = Phy_ForWrite(self, &c);                            \
    if (state != 1) return state == 2;                                   \
    const float s = c.world->scale;                                      \
    (void)s;                                                             \
    body;                                                                \
    return true;                                                         \
  }

// Lengths are multiplied by the scale on writing and divided by it on reading: at 0.1, position
// 128 is stored as 12.8 metres. The object's setters take both axes at once, so a write to one
// axis passes the body's current value for the other, in metres and unscaled, to keep it. Flags
// are on above 0.5, so exactly 0.5 is off.
PHY_GET(PhyGetRotation, false, c.body->GetAngle() * kPhysicsRadToDeg)
PHY_SET(PhySetRotation, c.object->SetRotation(v))
PHY_GET(PhyGetPositionX, true, c.body->GetPosition().x / s)
PHY_SET(PhySetPositionX, c.object->SetPosition(v * s, c.body->GetPosition().y))
PHY_GET(PhyGetPositionY, true, c.body->GetPosition().y / s)
PHY_SET(PhySetPositionY, c.object->SetPosition(c.body->GetPosition().x, v * s))
PHY_GET(PhyGetAngularVelocity, false, c.body->GetAngularVelocity() * kPhysicsRadToDeg)
PHY_SET(PhySetAngularVelocity, c.object->SetAngularVelocity(v))
PHY_GET(PhyGetLinearVelocityX, true, c.body->GetLinearVelocity().x / s)
PHY_SET(PhySetLinearVelocityX, c.object->SetLinearVelocity(v * s, c.body->GetLinearVelocity().y))
PHY_GET(PhyGetLinearVelocityY, true, c.body->GetLinearVelocity().y / s)
PHY_SET(PhySetLinearVelocityY, c.object->SetLinearVelocity(c.body->GetLinearVelocity().x, v * s))
PHY_GET(PhyGetSpeedX, true, c.body->GetLinearVelocity().x / s / Phy_RoomSpeed())
PHY_SET(PhySetSpeedX, c.object->SetLinearVelocity(v * s * Phy_RoomSpeed(), c.body->GetLinearVelocity().y))
PHY_GET(PhyGetSpeedY, true, c.body->GetLinearVelocity().y / s / Phy_RoomSpeed())
PHY_SET(PhySetSpeedY, c.object->SetLinearVelocity(c.body->GetLinearVelocity().x, v * s * Phy_RoomSpeed()))
PHY_GET(PhyGetAngularDamping, false, c.body->GetAngularDamping())
PHY_SET(PhySetAngularDamping,
        if (Physics_Check(std::isfinite(v) && v >= 0.0f, L"b2IsValid(angularDamping) && angularDamping >= 0.0f"))
            c.body->SetAngularDamping(v))
PHY_GET(PhyGetLinearDamping, false, c.body->GetLinearDamping())
PHY_SET(PhySetLinearDamping,
        if (Physics_Check(std::isfinite(v) && v >= 0.0f, L"b2IsValid(linearDamping) && linearDamping >= 0.0f"))
            c.body->SetLinearDamping(v))
PHY_GET(PhyGetBullet, false, c.body->IsBullet() ? 1.0f : 0.0f)
PHY_SET(PhySetBullet, c.body->SetBullet(v > 0.5f))
PHY_GET(PhyGetFixedRotation, false, c.body->IsFixedRotation() ? 1.0f : 0.0f)
PHY_SET(PhySetFixedRotation,
        if (v > 0.5f || c.body->GetType() != b2_dynamicBody ||
            Physics_Check(Physics_MassResetKeepsInertia(Physics_BodyMassPieces(c.body), false), L"m_I > 0.0f"))
            c.body->SetFixedRotation(v > 0.5f))
PHY_GET(PhyGetActive, false, c.body->IsEnabled() ? 1.0f : 0.0f)
PHY_SET(PhySetActive, c.body->SetEnabled(v > 0.5f))
PHY_GET(PhyGetMass, false, c.body->GetMass())
PHY_GET(PhyGetInertia, false, c.body->GetInertia())
PHY_GET(PhyGetComX, true, c.body->GetWorldCenter().x / s)
PHY_GET(PhyGetComY, true, c.body->GetWorldCenter().y / s)
PHY_GET(PhyGetSpeed, true,
        std::sqrt((c.body->GetLinearVelocity().x / s / Phy_RoomSpeed()) * (c.body->GetLinearVelocity().x / s / Phy_RoomSpeed()) +
                  (c.body->GetLinearVelocity().y / s / Phy_RoomSpeed()) * (c.body->GetLinearVelocity().y / s / Phy_RoomSpeed())))
PHY_GET(PhyGetDynamic, false, c.body->GetType() == b2_dynamicBody ? 1.0f : 0.0f)
PHY_GET(PhyGetKinematic, false, c.body->GetType() == b2_kinematicBody ? 1.0f : 0.0f)
PHY_GET(PhyGetSleeping, false, c.body->IsAwake() ? 0.0f : 1.0f)
PHY_GET(PhyGetPreviousX, true, c.object->previousX / s)
PHY_GET(PhyGetPreviousY, true, c.object->previousY / s)
PHY_GET(PhyGetCollisionPoints, true, c.world->GetCollisionPointCount(c.instance))

#undef PHY_GET
#undef PHY_SET

enum class PhyContactPart { kPointX, kPointY, kNormalX, kNormalY };

// The indexed contact variables: a negative index (or none) is refused; a point the contact does
// not have leaves the result unset.
bool Phy_ContactRead(QnObjectBase* self, int32_t index, RValue* out, PhyContactPart part, const char* Phyname) {
  if (AsInstance(self) == nullptr) return false;
  PhyContext c;
  // Comes before the index test, so an instance without physics reads as undefined even with a
  // negative index, and no error is shown.
  if (!Phy_ForRead(self, true, &c, out)) return true;
  if (index < 0) {
    Error_Show("Invalid index passed to %s %d", Phyname, index);
    return false;
  }
  float x = 0.0f;
  float y = 0.0f;
  const bool normal = part == PhyContactPart::kNormalX || part == PhyContactPart::kNormalY;
  const bool found = normal ? c.world->GetCollisionNormal(c.instance, index, &x, &y)
                            : c.world->GetCollisionPoint(c.instance, index, &x, &y);
  if (!found) {
    // Replaces the undefined left by Phy_ForRead, so a contact that does not exist can be told
    // from an instance without physics. Payload and flags are cleared along with the kind, so
    // nothing of an earlier value remains.
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    return true;
  }
  const bool wantX = part == PhyContactPart::kPointX || part == PhyContactPart::kNormalX;
  // Handed on as the world returned it: unlike the position getters, nothing is divided by the
  // scale here.
  return Real(out, wantX ? x : y);
}

// These four getters use the array index, which the PHY_GET ones ignore. The text passed along
// appears only in the error message and has to match the registered name.
bool PhyGetCollisionX(QnObjectBase* self, int32_t i, RValue* out) {
  return Phy_ContactRead(self, i, out, PhyContactPart::kPointX, "phy_collision_x");
}
bool PhyGetCollisionY(QnObjectBase* self, int32_t i, RValue* out) {
  return Phy_ContactRead(self, i, out, PhyContactPart::kPointY, "phy_collision_y");
}
bool PhyGetNormalX(QnObjectBase* self, int32_t i, RValue* out) {
  return Phy_ContactRead(self, i, out, PhyContactPart::kNormalX, "phy_col_normal_x");
}
bool PhyGetNormalY(QnObjectBase* self, int32_t i, RValue* out) {
  return Phy_ContactRead(self, i, out, PhyContactPart::kNormalY, "phy_col_normal_y");
}

}  // namespace

// The order of these calls decides each variable's slot, so inserting or moving a line shifts the
// slots of those after it.
void Variable_BuiltIn_RegisterPhysics() {
  Variable_BuiltIn_Add("phy_rotation", PhyGetRotation, PhySetRotation);
  Variable_BuiltIn_Add("phy_position_x", PhyGetPositionX, PhySetPositionX);
  Variable_BuiltIn_Add("phy_position_y", PhyGetPositionY, PhySetPositionY);
  Variable_BuiltIn_Add("phy_angular_velocity", PhyGetAngularVelocity, PhySetAngularVelocity);
  Variable_BuiltIn_Add("phy_linear_velocity_x", PhyGetLinearVelocityX, PhySetLinearVelocityX);
  Variable_BuiltIn_Add("phy_linear_velocity_y", PhyGetLinearVelocityY, PhySetLinearVelocityY);
  // Same body velocity as phy_linear_velocity_x, but per step instead of per second, so its
  // reading changes with the game speed while the body's motion does not.
  Variable_BuiltIn_Add("phy_speed_x", PhyGetSpeedX, PhySetSpeedX);
  Variable_BuiltIn_Add("phy_speed_y", PhyGetSpeedY, PhySetSpeedY);
  // Both dampings accept only finite values from 0 up; for others Physics_Check fails and the body
  // keeps its old damping.
  Variable_BuiltIn_Add("phy_angular_damping", PhyGetAngularDamping, PhySetAngularDamping);
  Variable_BuiltIn_Add("phy_linear_damping", PhyGetLinearDamping, PhySetLinearDamping);
  Variable_BuiltIn_Add("phy_bullet", PhyGetBullet, PhySetBullet);
  // Switching this off on a dynamic body makes Box2D recompute the inertia, which must come out
  // above 0. The setter tests that beforehand and leaves the flag alone if it fails; switching on,
  // or a body that is not dynamic, skips the test.
  Variable_BuiltIn_Add("phy_fixed_rotation", PhyGetFixedRotation, PhySetFixedRotation);
  Variable_BuiltIn_Add("phy_active", PhyGetActive, PhySetActive);
  // From here on the setter is null, which makes the variable read-only: a compiled write is
  // reported and changes nothing.
  Variable_BuiltIn_Add("phy_mass", PhyGetMass, nullptr);
  Variable_BuiltIn_Add("phy_inertia", PhyGetInertia, nullptr);
  Variable_BuiltIn_Add("phy_com_x", PhyGetComX, nullptr);
  Variable_BuiltIn_Add("phy_com_y", PhyGetComY, nullptr);
  // Length of the per-step velocity: components 3 and 4 read as 5. To change it, scripts write
  // phy_speed_x and phy_speed_y.
  Variable_BuiltIn_Add("phy_speed", PhyGetSpeed, nullptr);
  // This and phy_kinematic both read 0 for a static body.
  Variable_BuiltIn_Add("phy_dynamic", PhyGetDynamic, nullptr);
  Variable_BuiltIn_Add("phy_kinematic", PhyGetKinematic, nullptr);
  Variable_BuiltIn_Add("phy_sleeping", PhyGetSleeping, nullptr);
  Variable_BuiltIn_Add("phy_position_xprevious", PhyGetPreviousX, nullptr);
  Variable_BuiltIn_Add("phy_position_yprevious", PhyGetPreviousY, nullptr);
  Variable_BuiltIn_Add("phy_collision_points", PhyGetCollisionPoints, nullptr);
  Variable_BuiltIn_Add("phy_collision_x", PhyGetCollisionX, nullptr);
  Variable_BuiltIn_Add("phy_collision_y", PhyGetCollisionY, nullptr);
  Variable_BuiltIn_Add("phy_col_normal_x", PhyGetNormalX, nullptr);
  Variable_BuiltIn_Add("phy_col_normal_y", PhyGetNormalY, nullptr);
}
