// Function_Physics: the physics built-ins of worlds, fixtures, bodies, joints and ray casts, and
// the family's registration (see the header).
#include "Files/Function/Function_Physics.h"

#include <cfloat>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/Struct.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"

using physics_builtins::ArgPadding;
using physics_builtins::Args;
using physics_builtins::SetReal;

namespace {

// Lets scripts drive Box2D physics: world settings, fixture definitions, forces on the calling
// instance, joints and ray casts. A typical body pads its arguments to the full count, reads the
// numbers, then looks up the fixture, body or joint and the current room's world, and reports and
// stops at the first one missing. Shape sizes and force points are multiplied by the world's scale
// on the way in, so a world must exist before a sized shape is set or a fixture is bound. At the
// end the rows of this family are joined with the particle rows into one table, and registration
// walks it in order.
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoRoom = "No room is available to create a physics world for";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";
constexpr const char* kNoJoint = "A joint does not exist";
// Also shown when a fixture is to be removed while there is no world.
constexpr const char* kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";
constexpr const char* kBadPoint = "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points";
// An instance with any one of these three flags is passed over by Phys_ForEachTarget; joining them
// lets a single mask test cover all.
constexpr uint32_t kInstanceSkippedByPhysics = kInstanceDestroyed | kInstanceDeactivated | kInstanceDestroyDeferred;

#define PHYSICS_BUILTIN(fn) void fn(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)
// Casting to void silences the warnings about unused parameters. It does no harm to those that are
// used, so bodies can apply it without listing which ones matter.
#define PHYSICS_UNUSED (void)result, (void)self, (void)other, (void)argc, (void)args

CInstance* Phys_Instance(QnObjectBase* o) {
  // The kind is tested before the cast because self and other may be something else than an
  // instance. In that case the caller gets null, just as for a null object.
  return o != nullptr && o->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

// For callers that need the scale or the world itself; after a null they must return without a
// second report.
CPhysicsWorld* Phys_WorldOrReport() {
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (w == nullptr) Error_Show("%s", kNoWorld);
  return w;
}

// The calling instance's physics object; null after the report without one.
CPhysicsObject* Phys_SelfBody(QnObjectBase* self) {
  CPhysicsObject* o = Physics_ObjectOf(Phys_Instance(self));
  // An object without a body counts as having no physics, so callers may use the body of whatever
  // is returned.
  if (o == nullptr || o->body == nullptr) {
    Error_Show("%s", kNoBody);
    return nullptr;
  }
  return o;
}

CPhysicsFixture* Phys_FixtureOrReport(RValue* args, int n) {
  // The argument is a fixture definition's id, the number physics_fixture_create gave the script.
  CPhysicsFixture* f = PhysicsFixture_Find(QnGetInt32(args, n));
  if (f == nullptr) Error_Show("%s", kNoFixture);
  return f;
}

// Walks the live instances of a target.
template <typename Visit>
void Phys_ForEachTarget(int32_t target, QnObjectBase* self, QnObjectBase* other, Visit visit) {
  // The target may be self, other, an object or an instance id; the iterator turns it into a list
  // of objects to visit.
  WithIterator it(target, self, other, false);
  for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
    CInstance* i = Phys_Instance(o);
    // The advance stands in the loop header, so continue still moves on to the next object. Placed
    // in the body after this line, it would be skipped and the loop would not end.
    if (i == nullptr || (i->instFlags & kInstanceSkippedByPhysics) != 0) continue;
    // The visitor returns false to end the walk early, as the overlap test does at its first hit,
    // and true to go on.
    if (!visit(i)) return;
  }
}

// -1 self, -2 other, below the first instance id an object's first instance, else an id.
CInstance* Physics_FindInstance(int32_t value, QnObjectBase* self, QnObjectBase* other) {
  if (value == kTargetSelf) return Phys_Instance(self);
  if (value == kTargetOther) return Phys_Instance(other);
  // Numbers below kFirstInstanceId are object numbers. One yields just the first instance on the
  // object's list, where Phys_ForEachTarget would visit them all.
  if (value >= 0 && value < kFirstInstanceId) {
    CObject* o = Object_Find(value);
    // An object with an empty list gives null, the same answer as an unknown object.
    return o != nullptr && o->allInstances.first != nullptr ? o->allInstances.first->instance : nullptr;
  }
  // Any other number lands here, including negative ones that are neither self nor other.
  return InstanceIdMap_Find(value);
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------------------

namespace physics_builtins {

void SetReal(RValue& result, double v) {
  // Freeing first makes it fine to call this twice on one result, which many bodies do: a failure
  // value at the start and the real answer at the end.
  RValue_Free(&result);
  RValue_InitReal(&result, v);
  result.flags = 0;
}

CPhysicsWorld* WorldOrReportP(const char* name) {
  CPhysicsWorld* w = Physics_CurrentWorld();
  // Puts the built-in's name in front of the shared text, giving "physics_pause_enable() The
  // current room ...".
  if (w == nullptr) Error_Show("%s() %s", name, kNoWorld);
  return w;
}

}  // namespace physics_builtins

namespace {

// ---- World -----------------------------------------------------------------------------------------

PHYSICS_BUILTIN(F_PhysicsWorldCreate) {
  PHYSICS_UNUSED;
  // Args gets the address of pad and may return a list that lies inside it, so pad has to live
  // until the body is done with args. The same pair opens many bodies below.
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const float scale = QnGetFloat(args, 0);
  if (CurrentRoom == nullptr) {
    Error_Show("%s", kNoRoom);
    return;
  }
  // Checked before anything is stored, so a refused scale leaves an existing world as it was.
  // Other code relies on a usable value: F_PhysicsDrawDebug divides by it.
  if (!CPhysicsWorld::ScaleUsable(scale)) {
    Error_Show(kPhysicsScaleRefused, static_cast<double>(scale));
    return;
  }
  // The world starts at the game's speed in whole steps, the cast dropping any fraction: 59.9
  // gives 59.
  const auto speed = static_cast<int32_t>(GameSpeed_GetFPS());
  // A second call changes the existing world and does not replace it, so its bodies and joints
  // stay. Shapes that were scaled earlier are not recomputed here.
  if (CurrentRoom->physicsWorld != nullptr) {
    CurrentRoom->physicsWorld->scale = scale;
    CurrentRoom->physicsWorld->updateSpeed = speed;
    return;
  }
  // The room owns the world through a unique_ptr, so the world ends with the room or when that
  // pointer is replaced.
  CurrentRoom->physicsWorld = std::make_unique<CPhysicsWorld>(scale, speed);
}

// The world setters: R without a room, then W without a world.
CPhysicsWorld* Phys_WorldForSetter() {
  // The room is tested first, so that a script without a room gets that message and not the one
  // about the world.
  if (CurrentRoom == nullptr) {
    Error_Show("%s", kNoRoom);
    return nullptr;
  }
  return Phys_WorldOrReport();
}

PHYSICS_BUILTIN(F_PhysicsWorldGravity) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  // Arguments are read from last to first here and in many bodies below. The order shows when two
  // are bad, as y is then reported before x.
  const float y = QnGetFloat(args, 1);
  const float x = QnGetFloat(args, 0);
  // Gravity is handed over without the world's scale.
  if (CPhysicsWorld* w = Phys_WorldForSetter()) w->SetGravity(x, y);
}

PHYSICS_BUILTIN(F_PhysicsWorldDrawDebug) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const uint32_t flags = QnGetUint32(args, 0);
  if (CPhysicsWorld* w = Phys_WorldOrReport()) Physics_DrawWorldDebug(w, flags);
}

PHYSICS_BUILTIN(F_PhysicsDrawDebug) {
  PHYSICS_UNUSED;
  CPhysicsWorld* w = Phys_WorldOrReport();
  if (w == nullptr) return;
  // The inverse scale turns physics units back into room units: a scale of 0.1 gives 10.
  Physics_DrawObjectDebug(Physics_ObjectOf(Phys_Instance(self)), 1.0f / w->scale);
}

PHYSICS_BUILTIN(F_PhysicsWorldUpdateSpeed) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const int32_t speed = QnGetInt32(args, 0);
  // Replaces the speed that was taken from the game when the world was made.
  if (CPhysicsWorld* w = Phys_WorldForSetter()) w->updateSpeed = speed;
}

PHYSICS_BUILTIN(F_PhysicsWorldUpdateIterations) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const int32_t iterations = QnGetInt32(args, 0);
  if (CPhysicsWorld* w = Phys_WorldForSetter()) w->iterations = iterations;
}

PHYSICS_BUILTIN(F_PhysicsPauseEnable) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const bool pause = QnGetBool(args, 0);
  // Reports through WorldOrReportP, so the message starts with the built-in's name, and unlike the
  // setters above it does not test the room separately.
  if (CPhysicsWorld* w = physics_builtins::WorldOrReportP("physics_pause_enable")) w->paused = pause;
}

PHYSICS_BUILTIN(F_PhysicsDebug) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  // Chooses one of two hooks. It needs no world and does not touch one, so it can be called before
  // physics_world_create.
  Physics_SetCheckHook(QnGetBool(args, 0) ? Physics_ReportingCheckHook : Physics_SilentCheckHook);
}

// ---- Fixture definitions ---------------------------------------------------------------------

PHYSICS_BUILTIN(F_PhysicsFixtureCreate) {
  PHYSICS_UNUSED;
  // The script gets the id and not the object; later fixture calls find the definition again by
  // this number.
  SetReal(result, PhysicsFixture_Create()->id);
}

PHYSICS_BUILTIN(F_PhysicsFixtureDelete) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  PhysicsFixture_Delete(QnGetInt32(args, 0));
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetKinematic) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  // There is no flag argument, so a definition once made kinematic is not changed back by this
  // built-in.
  if (CPhysicsFixture* f = Phys_FixtureOrReport(args, 0)) f->kinematic = true;
}

// The fixture setters of one value: the value is read first, then the fixture found.
#define FIXTURE_SETTER(fn, getter, statement)                 \
  PHYSICS_BUILTIN(fn) {                                       \
    PHYSICS_UNUSED;                                           \
    ArgPadding pad;                                           \
    args = Args(args, argc, 2, &pad);                         \
    const auto v = getter(args, 1);                           \
    if (CPhysicsFixture* f = Phys_FixtureOrReport(args, 0)) { \
      statement;                                              \
    }                                                         \
  }
// These setters change the stored definition. Friction is held at 0 or above, so -0.5 becomes 0,
// and a NaN does too because the comparison is false. The collision group is narrowed to 16 bits:
// 70000 would become 4464, so scripts should stay within -32768 to 32767.
FIXTURE_SETTER(F_PhysicsFixtureSetAwake, QnGetBool, f->awake = v)
FIXTURE_SETTER(F_PhysicsFixtureSetDensity, QnGetFloat, f->density = v)
FIXTURE_SETTER(F_PhysicsFixtureSetRestitution, QnGetFloat, f->restitution = v)
FIXTURE_SETTER(F_PhysicsFixtureSetFriction, QnGetFloat, f->friction = v > 0.0f ? v : 0.0f)
FIXTURE_SETTER(F_PhysicsFixtureSetCollisionGroup, QnGetInt32, f->groupIndex = static_cast<int16_t>(v))
FIXTURE_SETTER(F_PhysicsFixtureSetSensor, QnGetBool, f->sensor = v)
FIXTURE_SETTER(F_PhysicsFixtureSetLinearDamping, QnGetFloat, f->linearDamping = v)
FIXTURE_SETTER(F_PhysicsFixtureSetAngularDamping, QnGetFloat, f->angularDamping = v)
FIXTURE_SETTER(F_PhysicsFixtureSetChainShape, QnGetBool, f->SetChainShape(v))
#undef FIXTURE_SETTER

PHYSICS_BUILTIN(F_PhysicsFixtureSetCircleShape) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  const float radius = QnGetFloat(args, 1);
  CPhysicsFixture* f = Phys_FixtureOrReport(args, 0);
  if (f == nullptr) return;
  // The size is scaled when the shape is set: radius 32 at scale 0.1 is stored as 3.2. This is why
  // a world is needed even though the fixture is not yet bound to anything.
  if (CPhysicsWorld* w = Phys_WorldOrReport()) f->SetCircleShape(radius * w->scale);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetBoxShape) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 3, &pad);
  const float h = QnGetFloat(args, 2);
  const float wd = QnGetFloat(args, 1);
  CPhysicsFixture* f = Phys_FixtureOrReport(args, 0);
  if (f == nullptr) return;
  // Both sizes are passed as the script gave them, apart from the scale; no halving is done here.
  if (CPhysicsWorld* w = Phys_WorldOrReport()) f->SetBoxShape(wd * w->scale, h * w->scale);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetEdgeShape) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 5, &pad);
  const float y2 = QnGetFloat(args, 4);
  const float x2 = QnGetFloat(args, 3);
  const float y1 = QnGetFloat(args, 2);
  const float x1 = QnGetFloat(args, 1);
  CPhysicsFixture* f = Phys_FixtureOrReport(args, 0);
  if (f == nullptr) return;
  if (CPhysicsWorld* w = Phys_WorldOrReport()) {
    // One scale serves both end points, so the edge keeps its direction.
    const float s = w->scale;
    f->SetEdgeShape(x1 * s, y1 * s, x2 * s, y2 * s);
  }
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetPolygonShape) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  // Takes no sizes and so needs no world. The corners follow one by one through
  // physics_fixture_add_point, which does need one.
  if (CPhysicsFixture* f = Phys_FixtureOrReport(args, 0)) f->SetPolygonShape();
}

PHYSICS_BUILTIN(F_PhysicsFixtureAddPoint) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 3, &pad);
  const float y = QnGetFloat(args, 2);
  const float x = QnGetFloat(args, 1);
  CPhysicsFixture* f = Phys_FixtureOrReport(args, 0);
  if (f == nullptr) return;
  CPhysicsWorld* w = Phys_WorldOrReport();
  if (w == nullptr) return;
  // AddPoint judges each point as it arrives, so the report comes at the point that was refused
  // and not when the fixture is bound.
  if (!f->AddPoint(x * w->scale, y * w->scale)) Error_Show("%s", kBadPoint);
}

void Phys_Bind(RValue& result, QnObjectBase* self, QnObjectBase* other, RValue* args, float ox, float oy) {
  // Set before any check, so each early return below leaves -1 as the answer.
  SetReal(result, -1.0);
  CPhysicsFixture* f = Phys_FixtureOrReport(args, 0);
  if (f == nullptr) return;
  CPhysicsWorld* w = Physics_CurrentWorld();
  // Uses its own message about binding, which is why Phys_WorldOrReport is not called here.
  if (w == nullptr) {
    Error_Show("%s", kNoBindWorld);
    return;
  }
  int32_t last = -1;
  Phys_ForEachTarget(QnGetInt32(args, 1), self, other, [&](CInstance* i) {
    // Each visited instance is bound, but only the last id is kept. For an object with three live
    // instances the script gets the third id, and with none it gets -1.
    last = w->BindFixture(f, i, ox, oy, false);
    return true;
  });
  SetReal(result, last);
}

PHYSICS_BUILTIN(F_PhysicsFixtureBind) {
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  // Same as the ext version with both offsets at zero.
  Phys_Bind(result, self, other, args, 0.0f, 0.0f);
}

PHYSICS_BUILTIN(F_PhysicsFixtureBindExt) {
  ArgPadding pad;
  args = Args(args, argc, 4, &pad);
  const float oy = QnGetFloat(args, 3);
  const float ox = QnGetFloat(args, 2);
  Phys_Bind(result, self, other, args, ox, oy);
}

// ---- Forces ------------------------------------------------------------------------------------------

enum class PhysForce { kForce, kImpulse, kLocalForce, kLocalImpulse };

// One body serves the four force built-ins. Reading and checking are the same for all, and kind
// selects the call at the end.
void Phys_ApplyVector(QnObjectBase* self, int argc, RValue* args, PhysForce kind) {
  ArgPadding pad;
  args = Args(args, argc, 4, &pad);
  const float fy = QnGetFloat(args, 3);
  const float fx = QnGetFloat(args, 2);
  const float y = QnGetFloat(args, 1);
  const float x = QnGetFloat(args, 0);
  // The body is checked before the world, so an instance without physics gets the message about
  // itself first.
  CPhysicsObject* o = Phys_SelfBody(self);
  if (o == nullptr) return;
  CPhysicsWorld* w = Phys_WorldOrReport();
  if (w == nullptr) return;
  // The point is scaled and the vector is not: at scale 0.1 a point at 100, 50 becomes 10, 5,
  // while a force of 3, 4 stays 3, 4.
  const b2Vec2 point(x * w->scale, y * w->scale);
  const b2Vec2 vec(fx, fy);
  switch (kind) {
    case PhysForce::kForce: o->ApplyForce(point, vec); break;
    case PhysForce::kImpulse: o->ApplyImpulse(point, vec); break;
    case PhysForce::kLocalForce: o->ApplyLocalForce(point, vec); break;
    case PhysForce::kLocalImpulse: o->ApplyLocalImpulse(point, vec); break;
  }
}

PHYSICS_BUILTIN(F_PhysicsApplyForce) {
  PHYSICS_UNUSED;
  Phys_ApplyVector(self, argc, args, PhysForce::kForce);
}
PHYSICS_BUILTIN(F_PhysicsApplyImpulse) {
  PHYSICS_UNUSED;
  Phys_ApplyVector(self, argc, args, PhysForce::kImpulse);
}
PHYSICS_BUILTIN(F_PhysicsApplyLocalForce) {
  PHYSICS_UNUSED;
  Phys_ApplyVector(self, argc, args, PhysForce::kLocalForce);
}
PHYSICS_BUILTIN(F_PhysicsApplyLocalImpulse) {
  PHYSICS_UNUSED;
  Phys_ApplyVector(self, argc, args, PhysForce::kLocalImpulse);
}

PHYSICS_BUILTIN(F_PhysicsApplyAngularImpulse) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const float impulse = QnGetFloat(args, 0);
  CPhysicsObject* o = Phys_SelfBody(self);
  // The impulse is not scaled, so the world is needed only as a condition for going on.
  if (o != nullptr && Phys_WorldOrReport() != nullptr) o->ApplyAngularImpulse(impulse);
}

PHYSICS_BUILTIN(F_PhysicsApplyTorque) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const float torque = QnGetFloat(args, 0);
  // Needs just the body; no world check is made here, unlike in the angular impulse.
  if (CPhysicsObject* o = Phys_SelfBody(self)) o->ApplyTorque(torque);
}

PHYSICS_BUILTIN(F_PhysicsMassProperties) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 4, &pad);
  const float inertia = QnGetFloat(args, 3);
  const float cy = QnGetFloat(args, 2);
  const float cx = QnGetFloat(args, 1);
  const float mass = QnGetFloat(args, 0);
  CPhysicsObject* o = Phys_SelfBody(self);
  if (o == nullptr) return;
  // The centre of mass is a position and is scaled; mass and inertia go in as given.
  if (CPhysicsWorld* w = Phys_WorldOrReport()) o->SetMassProperties(mass, cx * w->scale, cy * w->scale, inertia);
}

// ---- Queries -------------------------------------------------------------------------------------

#define FIXTURE_GETTER(fn, method)                      \
  PHYSICS_BUILTIN(fn) {                                 \
    PHYSICS_UNUSED;                                     \
    ArgPadding pad;                                     \
    args = Args(args, argc, 1, &pad);                   \
    const int32_t id = QnGetInt32(args, 0);             \
    SetReal(result, -1.0);                              \
    if (CPhysicsObject* o = Phys_SelfBody(self)) SetReal(result, o->method(id)); \
  }
// The id is read and -1 stored before the body is looked up, so a caller without physics gets the
// report and -1. On success the value from the body replaces it.
FIXTURE_GETTER(F_PhysicsGetDensity, GetDensity)
FIXTURE_GETTER(F_PhysicsGetFriction, GetFriction)
FIXTURE_GETTER(F_PhysicsGetRestitution, GetRestitution)
#undef FIXTURE_GETTER

#define BODY_FIXTURE_SETTER(fn, method)                 \
  PHYSICS_BUILTIN(fn) {                                 \
    PHYSICS_UNUSED;                                     \
    ArgPadding pad;                                     \
    args = Args(args, argc, 2, &pad);                   \
    const float v = QnGetFloat(args, 1);                \
    const int32_t id = QnGetInt32(args, 0);             \
    CPhysicsObject* o = Phys_SelfBody(self);            \
    if (o == nullptr) return;                           \
    o->method(id, v);                                   \
    SetReal(result, 0.0);                               \
  }
BODY_FIXTURE_SETTER(F_PhysicsSetDensity, SetDensity)
BODY_FIXTURE_SETTER(F_PhysicsSetFriction, SetFriction)
BODY_FIXTURE_SETTER(F_PhysicsSetRestitution, SetRestitution)
#undef BODY_FIXTURE_SETTER

PHYSICS_BUILTIN(F_PhysicsRemoveFixture) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  const int32_t id = QnGetInt32(args, 1);
  const int32_t target = QnGetInt32(args, 0);
  // Stays -1 if no visited instance has a body, which tells that case from 0, a body that had no
  // such fixture to remove.
  SetReal(result, -1.0);
  if (Physics_CurrentWorld() == nullptr) {
    Error_Show("%s", kNoBindWorld);
    return;
  }
  Phys_ForEachTarget(target, self, other, [&](CInstance* i) {
    // Each instance with a body overwrites the result, so the last one decides: if the first
    // removes the fixture and the second does not, the answer is 0.
    if (i->physics_body != nullptr) SetReal(result, i->physics_body->RemoveFixture(id) ? 1.0 : 0.0);
    return true;
  });
}

PHYSICS_BUILTIN(F_PhysicsTestOverlap) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 4, &pad);
  int32_t target = QnGetInt32(args, 3);
  const float angle = QnGetFloat(args, 2);
  const float y = QnGetFloat(args, 1);
  const float x = QnGetFloat(args, 0);
  SetReal(result, 0.0);
  CInstance* caller = Phys_Instance(self);
  // The caller must have a body, as it is the caller's shape that is tested at the given place.
  if (Phys_SelfBody(self) == nullptr) return;
  // Self is turned into the caller's own instance id before the walk, so target cannot stay const.
  if (target == kTargetSelf) target = caller->id;
  CPhysicsWorld* w = Phys_WorldOrReport();
  if (w == nullptr) return;
  Phys_ForEachTarget(target, self, other, [&](CInstance* i) {
    // The position is scaled and the angle goes from degrees to radians, so 90 becomes about
    // 1.5708. A miss continues the walk, while the first hit sets 1 and ends it.
    if (!w->TestOverlap(caller, i, x * w->scale, y * w->scale, angle * kPhysicsDegToRad)) return true;
    SetReal(result, 1.0);
    return false;
  });
}

// ---- Joints -----------------------------------------------------------------------------------

// Finds both instances and checks their bodies and the world; null after the report.
CPhysicsWorld* Phys_JointPair(RValue* args, QnObjectBase* self, QnObjectBase* other, const char* builder,
                              CPhysicsObject** a, CPhysicsObject** b) {
  const int32_t idA = QnGetInt32(args, 0);
  const int32_t idB = QnGetInt32(args, 1);
  // A joint needs exactly one instance on each side, so an object number stands for its first
  // instance here.
  CInstance* ia = Physics_FindInstance(idA, self, other);
  CInstance* ib = Physics_FindInstance(idB, self, other);
  if (ia == nullptr || ib == nullptr) {
    // One message is shown even when both are missing, and it names the first. The outputs are
    // still unset at this point, so callers must test the returned world before using them.
    Error_Show("Unable to find instance: %d", ia == nullptr ? idA : idB);
    return nullptr;
  }
  // Fetched without a report, because the world only helps to choose the message below: if there
  // is none, that is told instead of the missing body.
  CPhysicsWorld* w = Physics_CurrentWorld();
  *a = ia->physics_body;
  *b = ib->physics_body;
  if (*a == nullptr || *b == nullptr) {
    if (w == nullptr) Error_Show("%s", kNoWorld);
    else Error_Show("%s: An instance does not have an associated physics representation", builder);
    return nullptr;
  }
  // Asks again through the reporting helper, which covers the case where both bodies exist but the
  // room has no world.
  return Phys_WorldOrReport();
}

// The script's numbers after the two instances, read from the last to the first.
template <int N>
struct JointArgs {
  // Entry k holds script argument k + 2, as the first two arguments are the instances. Flags are
  // kept as 1 or 0 beside the plain numbers.
  float v[N];
  // The flag list tells which entries are booleans. One with more than N values does not compile,
  // but a shorter one is filled up with false, so it should be written out in full.
  JointArgs(RValue* args, const bool (&isBool)[N]) {
    for (int k = N - 1; k >= 0; --k) v[k] = isBool[k] ? (QnGetBool(args, k + 2) ? 1.0f : 0.0f) : QnGetFloat(args, k + 2);
  }
  // For the entries marked as boolean; comparing with 0 is exact since these hold just 0 or 1.
  bool On(int k) const { return v[k] != 0.0f; }
};

PHYSICS_BUILTIN(F_PhysicsJointDistanceCreate) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  // Seven is the two instances plus the five values of JointArgs. The other joint creators follow
  // the same sum, so both numbers must change together.
  args = Args(args, argc, 7, &pad);
  SetReal(result, -1.0);
  const JointArgs<5> a(args, {false, false, false, false, true});
  // Left unset here; Phys_JointPair fills them in, and they may be used once it has returned a
  // world.
  CPhysicsObject *oa, *ob;
  CPhysicsWorld* w = Phys_JointPair(args, self, other, "physics_joint_distance_create", &oa, &ob);
  if (w == nullptr) return;
  const float s = w->scale;
  // Both anchors are scaled as points, and the last entry is a flag.
  SetReal(result, PhysicsJoint_CreateDistance(w, oa, ob, b2Vec2(a.v[0] * s, a.v[1] * s), b2Vec2(a.v[2] * s, a.v[3] * s), a.On(4)));
}

PHYSICS_BUILTIN(F_PhysicsJointRopeCreate) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 8, &pad);
  SetReal(result, -1.0);
  const JointArgs<6> a(args, {false, false, false, false, false, true});
  CPhysicsObject *oa, *ob;
  CPhysicsWorld* w = Phys_JointPair(args, self, other, "physics_rope_distance_create", &oa, &ob);
  if (w == nullptr) return;
  const float s = w->scale;
  // Entry 4 is scaled like the anchors, as it is a length in room units.
  SetReal(result, PhysicsJoint_CreateRope(w, oa, ob, b2Vec2(a.v[0] * s, a.v[1] * s), b2Vec2(a.v[2] * s, a.v[3] * s),
                                          a.v[4] * s, a.On(5)));
}

PHYSICS_BUILTIN(F_PhysicsJointRevoluteCreate) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 11, &pad);
  SetReal(result, -1.0);
  const JointArgs<9> a(args, {false, false, false, false, true, false, false, true, true});
  CPhysicsObject *oa, *ob;
  CPhysicsWorld* w = Phys_JointPair(args, self, other, "physics_joint_revolute_create", &oa, &ob);
  if (w == nullptr) return;
  const float s = w->scale;
  // Entries 2 and 3 are angles in degrees and become radians, so 45 turns into about 0.785.
  // Entries 5 and 6 are passed unchanged.
  SetReal(result, PhysicsJoint_CreateRevolute(w, oa, ob, b2Vec2(a.v[0] * s, a.v[1] * s), a.v[2] * kPhysicsDegToRad,
                                              a.v[3] * kPhysicsDegToRad, a.On(4), a.v[5], a.v[6], a.On(7), a.On(8)));
}

PHYSICS_BUILTIN(F_PhysicsJointPrismaticCreate) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 13, &pad);
  SetReal(result, -1.0);
  const JointArgs<11> a(args, {false, false, false, false, false, false, true, false, false, true, true});
  CPhysicsObject *oa, *ob;
  CPhysicsWorld* w = Phys_JointPair(args, self, other, "physics_joint_prismatic_create", &oa, &ob);
  if (w == nullptr) return;
  const float s = w->scale;
  // Entries 2 and 3 form the axis, a direction, so they are not scaled; entries 4 and 5 are limits
  // along it and are. At scale 0.1 an axis of 1, 0 stays 1, 0 and a limit of 50 becomes 5.
  SetReal(result, PhysicsJoint_CreatePrismatic(w, oa, ob, b2Vec2(a.v[0] * s, a.v[1] * s), b2Vec2(a.v[2], a.v[3]),
                                               a.v[4] * s, a.v[5] * s, a.On(6), a.v[7], a.v[8], a.On(9), a.On(10)));
}

PHYSICS_BUILTIN(F_PhysicsJointPulleyCreate) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 12, &pad);
  SetReal(result, -1.0);
  // Ten values follow the two instances and the last is the only flag.
  const JointArgs<10> a(args, {false, false, false, false, false, false, false, false, false, true});
  CPhysicsObject *oa, *ob;
  CPhysicsWorld* w = Phys_JointPair(args, self, other, "physics_joint_pulley_create", &oa, &ob);
  if (w == nullptr) return;
  const float s = w->scale;
  SetReal(result, PhysicsJoint_CreatePulley(w, oa, ob, b2Vec2(a.v[0] * s, a.v[1] * s), b2Vec2(a.v[2] * s, a.v[3] * s),
                                            b2Vec2(a.v[4], a.v[5]), b2Vec2(a.v[6], a.v[7]), a.v[8], a.On(9)));
}

PHYSICS_BUILTIN(F_PhysicsJointWheelCreate) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 12, &pad);
  SetReal(result, -1.0);
  const JointArgs<10> a(args, {false, false, false, false, true, false, false, false, false, true});
  CPhysicsObject *oa, *ob;
  CPhysicsWorld* w = Phys_JointPair(args, self, other, "physics_joint_pulley_create", &oa, &ob);
  if (w == nullptr) return;
  const float s = w->scale;
  // As with the prismatic joint, the anchor is scaled and the axis in entries 2 and 3 is not.
  SetReal(result, PhysicsJoint_CreateWheel(w, oa, ob, b2Vec2(a.v[0] * s, a.v[1] * s), b2Vec2(a.v[2], a.v[3]), a.On(4),
                                           a.v[5], a.v[6], a.v[7], a.v[8], a.On(9)));
}

PHYSICS_BUILTIN(F_PhysicsJointWeldCreate) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 8, &pad);
  SetReal(result, -1.0);
  const JointArgs<6> a(args, {false, false, false, false, false, true});
  CPhysicsObject *oa, *ob;
  CPhysicsWorld* w = Phys_JointPair(args, self, other, "physics_joint_pulley_create", &oa, &ob);
  if (w == nullptr) return;
  const float s = w->scale;
  // The angle is turned into radians and its sign reversed: 30 becomes about -0.524. The revolute
  // limits above keep their sign.
  SetReal(result, PhysicsJoint_CreateWeld(w, oa, ob, b2Vec2(a.v[0] * s, a.v[1] * s), -a.v[2] * kPhysicsDegToRad, a.v[3],
                                          a.v[4], a.On(5)));
}

PHYSICS_BUILTIN(F_PhysicsJointFrictionCreate) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 7, &pad);
  SetReal(result, -1.0);
  const JointArgs<5> a(args, {false, false, false, false, true});
  CPhysicsObject *oa, *ob;
  CPhysicsWorld* w = Phys_JointPair(args, self, other, "physics_joint_pulley_create", &oa, &ob);
  if (w == nullptr) return;
  const float s = w->scale;
  // Only the anchor is scaled; entries 2 and 3 go in as given.
  SetReal(result, PhysicsJoint_CreateFriction(w, oa, ob, b2Vec2(a.v[0] * s, a.v[1] * s), a.v[2], a.v[3], a.On(4)));
}

PHYSICS_BUILTIN(F_PhysicsJointGearCreate) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 5, &pad);
  SetReal(result, -1.0);
  // Arguments 2 to 4 are not all floats, two being joint ids, so they are read one by one and not
  // through JointArgs.
  const float ratio = QnGetFloat(args, 4);
  const int32_t j2 = QnGetInt32(args, 3);
  const int32_t j1 = QnGetInt32(args, 2);
  CPhysicsObject *oa, *ob;
  const int32_t idA = QnGetInt32(args, 0);
  const int32_t idB = QnGetInt32(args, 1);
  CInstance* ia = Physics_FindInstance(idA, self, other);
  CInstance* ib = Physics_FindInstance(idB, self, other);
  // These checks follow Phys_JointPair but stop short of its last world check, so that the two
  // joints can be tested before it.
  if (ia == nullptr || ib == nullptr) {
    Error_Show("Unable to find instance: %d", ia == nullptr ? idA : idB);
    return;
  }
  oa = ia->physics_body;
  ob = ib->physics_body;
  if (oa == nullptr || ob == nullptr) {
    if (Physics_CurrentWorld() == nullptr) Error_Show("%s", kNoWorld);
    else Error_Show("physics_joint_gear_create: An instance does not have an associated physics representation");
    return;
  }
  CPhysicsJoint* first = PhysicsJoint_Find(j1);
  CPhysicsJoint* second = PhysicsJoint_Find(j2);
  // Both joints must already exist, so a script has to create them before the gear that links
  // them.
  if (first == nullptr || second == nullptr) {
    Error_Show("%s", kNoJoint);
    return;
  }
  // Comes last, so a missing joint is reported before a missing world.
  CPhysicsWorld* w = Phys_WorldOrReport();
  if (w == nullptr) return;
  SetReal(result, PhysicsJoint_CreateGear(w, oa, ob, first, second, ratio));
}

CPhysicsJoint* Phys_JointOrReport(RValue* args) {
  // The joint id is argument 0 in each built-in that calls this.
  CPhysicsJoint* j = PhysicsJoint_Find(QnGetInt32(args, 0));
  if (j == nullptr) Error_Show("%s", kNoJoint);
  return j;
}

PHYSICS_BUILTIN(F_PhysicsJointEnableMotor) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  const bool on = QnGetBool(args, 1);
  if (CPhysicsJoint* j = Phys_JointOrReport(args)) j->EnableMotor(on);
}

PHYSICS_BUILTIN(F_PhysicsJointGetValue) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  const int32_t code = QnGetInt32(args, 1);
  // A missing joint answers 0, which looks the same as a joint whose value is 0; only the report
  // tells them apart.
  SetReal(result, 0.0);
  if (CPhysicsJoint* j = Phys_JointOrReport(args)) SetReal(result, j->GetValue(code));
}

PHYSICS_BUILTIN(F_PhysicsJointSetValue) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 3, &pad);
  const float value = QnGetFloat(args, 2);
  const int32_t code = QnGetInt32(args, 1);
  // The value goes in without scaling or conversion here, whatever code selects.
  if (CPhysicsJoint* j = Phys_JointOrReport(args)) j->SetValue(code, value);
}

PHYSICS_BUILTIN(F_PhysicsJointDelete) {
  PHYSICS_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const int32_t id = QnGetInt32(args, 0);
  // Without a world the call ends with a report and PhysicsJoint_Delete is not reached.
  if (Phys_WorldOrReport() == nullptr) return;
  PhysicsJoint_Delete(id);
}

// ---- Ray casts -------------------------------------------------------------------------------------

void Physics_AppendRaycastHit(RValue& result, QnObjectBase* self, double x1, double y1, double x2, double y2, b2Vec2 n,
                              float fraction, int32_t id) {
  // Each hit becomes a new plain struct whose members the script reads by the names below.
  QnObjectBase* hit = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(hit);
  hit->AddRealByName("normalX", n.x, 0);
  hit->AddRealByName("normalY", n.y, 0);
  // The hit point is the start plus a share of the ray: from x 100 to 300 with fraction 0.25 it is
  // 150. It is worked out from the script's own coordinates, so no scale has to be undone.
  hit->AddRealByName("hitpointX", (x2 - x1) * fraction + x1, 0);
  hit->AddRealByName("hitpointY", (y2 - y1) * fraction + y1, 0);
  hit->AddRealByName("fraction", fraction, 0);
  hit->AddIntByName("instance", id, 0);
  RValue value;
  RValue_InitObject(&value, hit);
  value.flags = 0;
  // The index equals the present length, so the hit is appended. While result is not yet an array
  // the index is 0.
  const int32_t index = RValue_Kind(&result) == VALUE_ARRAY && result.pRefArray != nullptr ? result.pRefArray->length : 0;
  Array_SetElement(&result, &value, self, index);
  // Releases the local value after it has been stored, so this must stay behind Array_SetElement.
  RValue_Free(&value);
}

PHYSICS_BUILTIN(F_PhysicsRaycast) {
  // The result is written only when something is hit, so after an early return or a miss it is
  // whatever the caller put there.
  if (Physics_CurrentWorld() == nullptr) {
    Error_Show("physics_raycast() %s", kNoWorld);
    return;
  }
  // There is no padding here, so the count has to be tested before args[0] to args[4] are read.
  if (argc < 5) {
    Error_Show("physics_raycast() :: must have at least 5 parameters");
    return;
  }
  const double x1 = QnGetReal(args, 0), y1 = QnGetReal(args, 1), x2 = QnGetReal(args, 2), y2 = QnGetReal(args, 3);
  // Undefined counts as left out, so a script can pass it here to reach the seventh argument and
  // still get the single nearest hit.
  const bool all = argc >= 6 && RValue_Kind(&args[5]) != VALUE_UNDEFINED && QnGetBool(args, 5);
  // The default of 1 covers the ray from start to end point.
  const double maxFraction = argc >= 7 && RValue_Kind(&args[6]) != VALUE_UNDEFINED ? QnGetReal(args, 6) : 1.0;
  std::vector<int32_t> targets;
  // Targets can be one number or an array of them. A null or empty array gives no targets, and so
  // no hit.
  if (RValue_Kind(&args[4]) == VALUE_ARRAY) {
    RefArray* list = args[4].pRefArray;
    for (int32_t k = 0; list != nullptr && list->items != nullptr && k < list->length; ++k) targets.push_back(QnGetInt32(list->items, k));
  } else {
    targets.push_back(QnGetInt32(args, 4));
  }
  bool kept = false;
  b2Vec2 keptNormal(0.0f, 0.0f);
  // Together with kept this tracks the nearest hit over all targets. Fractions 0.7, 0.4 and 0.6
  // leave 0.4, and on a tie the earlier one stays because the comparison is strict.
  float keptFraction = FLT_MAX;
  int32_t keptId = 0;
  for (int32_t target : targets) {
    // Targets are not merged: an instance covered by two of them is tested twice and, when all
    // hits are wanted, listed twice.
    Phys_ForEachTarget(target, self, other, [&](CInstance* i) {
      b2Vec2 normal;
      float fraction = 0.0f;
      // An instance without a body is treated as a miss. Returning true in both cases lets the
      // walk go on to the next one.
      if (i->physics_body == nullptr ||
          !i->physics_body->RayCast(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                    static_cast<float>(y2), static_cast<float>(maxFraction), &normal, &fraction))
        return true;
      if (all) {
        // Hits are added in the order the instances are visited and are not sorted by distance.
        Physics_AppendRaycastHit(result, self, x1, y1, x2, y2, normal, fraction, i->id);
      } else if (!kept || fraction < keptFraction) {
        kept = true;
        keptNormal = normal;
        keptFraction = fraction;
        keptId = i->id;
      }
      return true;
    });
  }
  // A single hit also comes back in an array, of length one, so scripts read both modes the same
  // way.
  if (!all && kept) Physics_AppendRaycastHit(result, self, x1, y1, x2, y2, keptNormal, keptFraction, keptId);
}

// ---- Registration ------------------------------------------------------------------------------

const PhysicsFunctionRow kPhysicsHeadRows[] = {
    {"physics_world_create", F_PhysicsWorldCreate, 1},
    {"physics_world_gravity", F_PhysicsWorldGravity, 2},
    {"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
    {"physics_pause_enable", F_PhysicsPauseEnable, 1},
    {"physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1},
    {"physics_draw_debug", F_PhysicsDrawDebug, 0},
    {"physics_fixture_create", F_PhysicsFixtureCreate, 0},
    {"physics_fixture_delete", F_PhysicsFixtureDelete, 1},
    {"physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2},
    {"physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3},
    {"physics_fixture_bind", F_PhysicsFixtureBind, 2},
    {"physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4},
    {"physics_apply_force", F_PhysicsApplyForce, 4},
    {"physics_apply_impulse", F_PhysicsApplyImpulse, 4},
    {"physics_apply_local_force", F_PhysicsApplyLocalForce, 4},
    {"physics_apply_local_impulse", F_PhysicsApplyLocalImpulse, 4},
    {"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
    {"physics_apply_torque", F_PhysicsApplyTorque, 1},
    {"physics_mass_properties", F_PhysicsMassProperties, 4},
    {"physics_get_density", F_PhysicsGetDensity, 1},
    {"physics_get_friction", F_PhysicsGetFriction, 1},
    {"physics_get_restitution", F_PhysicsGetRestitution, 1},
    {"physics_set_density", F_PhysicsSetDensity, 2},
    {"physics_set_friction", F_PhysicsSetFriction, 2},
    {"physics_set_restitution", F_PhysicsSetRestitution, 2},
    {"physics_remove_fixture", F_PhysicsRemoveFixture, 2},
    {"physics_test_overlap", F_PhysicsTestOverlap, 4},
    {"physics_joint_distance_create", F_PhysicsJointDistanceCreate, 7},
    {"physics_joint_rope_create", F_PhysicsJointRopeCreate, 8},
    {"physics_joint_revolute_create", F_PhysicsJointRevoluteCreate, 11},
    {"physics_joint_prismatic_create", F_PhysicsJointPrismaticCreate, 13},
    {"physics_joint_pulley_create", F_PhysicsJointPulleyCreate, 12},
    {"physics_joint_wheel_create", F_PhysicsJointWheelCreate, 12},
    {"physics_joint_gear_create", F_PhysicsJointGearCreate, 5},
    {"physics_joint_weld_create", F_PhysicsJointWeldCreate, 8},
    {"physics_joint_friction_create", F_PhysicsJointFrictionCreate, 7},
    {"physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2},
    {"physics_joint_get_value", F_PhysicsJointGetValue, 2},
    {"physics_joint_set_value", F_PhysicsJointSetValue, 3},
    {"physics_joint_delete", F_PhysicsJointDelete, 1},
};

// Must match the number of head rows; the assertion below checks it when the code is built.
constexpr int32_t kPhysicsHeadRowCount = 54;
// The most rows taken from the particle part. 54 head rows, 44 particle rows and 2 tail rows make
// 100.
constexpr int32_t kPhysicsParticleRowCount = 44;
static_assert(sizeof(kPhysicsHeadRows) / sizeof(kPhysicsHeadRows[0]) == kPhysicsHeadRowCount);

// Kept apart from the head rows because these two names come after the particle rows in the
// registered order.
const PhysicsFunctionRow kPhysicsTailRows[] = {
    {"physics_raycast", F_PhysicsRaycast, 5},
    {"physics_debug", F_PhysicsDebug, 1},
};

// Builds the full list by copying the three groups one after the other, so that callers see one
// plain array.
struct PhysicsRowTable {
  PhysicsFunctionRow rows[kPhysicsFunctionCount];
  PhysicsRowTable() {
    // One running index spans all groups. With 44 particle rows the head takes places 0 to 53, the
    // particles 54 to 97 and the tail 98 and 99.
    int32_t n = 0;
    for (const PhysicsFunctionRow& r : kPhysicsHeadRows) rows[n++] = r;
    int32_t particles = 0;
    // Fills in the number of rows as well as returning them; the loop stops at the smaller of that
    // number and the expected 44, so it cannot run past its share of the array.
    const PhysicsFunctionRow* p = Physics_ParticleRows(&particles);
    // The particle file keeps its own rows; a mismatch would misplace every later name.
    for (int32_t k = 0; k < particles && k < kPhysicsParticleRowCount; ++k) rows[n++] = p[k];
    for (const PhysicsFunctionRow& r : kPhysicsTailRows) rows[n++] = r;
  }
};

}  // namespace

const PhysicsFunctionRow* Physics_FunctionRows() {
  // Built on the first call and kept until the program ends, so the returned pointer stays valid
  // and later calls do no copying.
  static const PhysicsRowTable table;
  return table.rows;
}

void Function_Physics_Register() {
  const PhysicsFunctionRow* rows = Physics_FunctionRows();
  for (int32_t i = 0; i < kPhysicsFunctionCount; ++i) {
    // A row without a function is still registered, as not available, so its name is known and the
    // rows after it keep their place.
    if (rows[i].function == nullptr) Function_AddNotAvailable(rows[i].name, rows[i].argCount);
    else Function_Add(rows[i].name, rows[i].function, rows[i].argCount);
  }
}

void Physics_ResetTables() {
  // Drops the fixture definitions, so ids a script still holds from before no longer name them.
  // The world is not touched here, as it belongs to its room.
  PhysicsFixture_DeleteAll();
}
