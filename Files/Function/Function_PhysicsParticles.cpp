// Function_PhysicsParticles: the physics particle built-ins: single particles, regions, groups,
// buffers and the particle system's settings (see Function_Physics.h).
#include <cmath>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Tables.h"

using physics_builtins::ArgPadding;
using physics_builtins::Args;
using physics_builtins::SetReal;
using physics_builtins::WorldOrReportP;

namespace {

// Carries script calls over to the particle system held by a physics world. A typical built-in
// pads and reads its arguments, asks WorldOrReportP for the world, gives up if that is null, and
// passes the values to w->particles, with lengths multiplied by w->scale on the way in and divided
// by it on the way out. Building a group takes several calls that share one definition,
// w->particles.pending: begin fills the common fields, a shape call picks circle, box or polygon,
// add_point extends a polygon, and end passes control to EndGroup. Physics_ParticleRows hands out
// the table that ties script names to these functions.
constexpr float kParticleAlphaScale = 255.0f;

// Gives the built-ins one shared signature, the one the function pointers in the row table need,
// so the definitions cannot drift apart.
#define PARTICLE_BUILTIN(fn) void fn(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)
// The casts to void keep the compiler quiet about parameters a body does not use; they have no
// effect on the ones it does use.
#define PARTICLE_UNUSED (void)result, (void)self, (void)other, (void)argc, (void)args

// Packs colour and alpha into one word, with alpha in the top byte. The product is truncated, not
// rounded: alpha 0.5 gives 127.5, then 127, so colour 0x0000FF becomes 0x7F0000FF. Alpha is
// expected in 0 to 1, as a larger value is cut to its low byte instead of being clamped: 2.0 gives
// 510, which leaves 254.
uint32_t Particle_Colour(int32_t colour, float alpha) {
  // The step through int32_t matters for negative alpha, because converting a negative float of -1
  // or below straight to an unsigned type is undefined.
  const auto a = static_cast<uint32_t>(static_cast<int32_t>(alpha * kParticleAlphaScale)) & 0xFFu;
  // The mask clears the top byte of colour so that it cannot mix with alpha; the shift binds
  // tighter than the |.
  return (static_cast<uint32_t>(colour) & 0xFFFFFFu) | a << 24;
}

// Resolves argument n to a buffer. A failed lookup is reported here and still returns null, so
// callers test the pointer but need no message of their own.
IBuffer* Particle_BufferArg(RValue* args, int n) {
  const int32_t index = QnGetRef(args, n, kRefTypeBuffer, BufferTable_Length(), nullptr, true, true);
  IBuffer* buffer = GetBuffer(index);
  if (buffer == nullptr) Error_Show("Illegal Buffer Index");
  return buffer;
}

// Adds one particle and returns what Create gives back, or -1 if there is no world. Arguments are
// converted from last to first, and all of them before the world is looked up.
PARTICLE_BUILTIN(F_PhysicsParticleCreate) {
  PARTICLE_UNUSED;
  // Args gets the address of pad and returns the array used from here on, so pad has to live as
  // long as args is read.
  ArgPadding pad;
  args = Args(args, argc, 8, &pad);
  // Set before the early return below, so that a script sees -1 when no particle could be made.
  SetReal(result, -1.0);
  const int32_t category = QnGetInt32(args, 7);
  const float alpha = QnGetFloat(args, 6);
  const int32_t colour = QnGetInt32(args, 5);
  const float vy = QnGetFloat(args, 4), vx = QnGetFloat(args, 3), y = QnGetFloat(args, 2), x = QnGetFloat(args, 1);
  const uint32_t flags = QnGetUint32(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_create");
  if (w == nullptr) return;
  const float s = w->scale;
  // Position and velocity are both lengths to the world, so both are scaled: at a scale of 0.1, x
  // = 320 is passed as 32.
  SetReal(result, w->particles.Create(flags, b2Vec2(x * s, y * s), b2Vec2(vx * s, vy * s), Particle_Colour(colour, alpha), category));
}

PARTICLE_BUILTIN(F_PhysicsParticleDelete) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const int32_t index = QnGetInt32(args, 0);
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_delete")) w->particles.Delete(index);
}

// Deletes through a Box2D circle placed at the scaled centre. The shape itself stays at its own
// origin, and the transform carries the position with no rotation.
PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionCircle) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 3, &pad);
  const float r = QnGetFloat(args, 2), y = QnGetFloat(args, 1), x = QnGetFloat(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_delete_region_circle");
  // The null test comes first, so a missing world skips the finite check; a coordinate or radius
  // that fails that check ends the call with nothing deleted.
  if (w == nullptr || !Physics_CheckFinite(x, y, r)) return;
  b2CircleShape circle;
  circle.m_radius = r * w->scale;
  w->particles.DeleteInShape(circle, b2Transform(b2Vec2(x * w->scale, y * w->scale), b2Rot(0.0f)));
}

// The size arguments are half extents measured from the centre (x, y), as SetAsBox expects: hw =
// 10 at a scale of 0.1 gives a box 2 world units wide.
PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionBox) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 4, &pad);
  const float hh = QnGetFloat(args, 3), hw = QnGetFloat(args, 2), y = QnGetFloat(args, 1), x = QnGetFloat(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_delete_region_box");
  if (w == nullptr || !Physics_CheckFinite(x, y, hw, hh)) return;
  b2PolygonShape box;
  // A negative half extent would mirror the box's vertices and spoil their winding, so the sign is
  // dropped.
  box.SetAsBox(std::fabs(hw * w->scale), std::fabs(hh * w->scale));
  w->particles.DeleteInShape(box, b2Transform(b2Vec2(x * w->scale, y * w->scale), b2Rot(0.0f)));
}

// Takes the polygon from a list that holds x and y in turn. An id that gives no list ends the call
// quietly.
PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionPoly) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const int32_t index = QnGetInt32(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_delete_region_poly");
  if (w == nullptr) return;
  CDS_List* list = GetDsList(index);
  if (list == nullptr) return;
  std::vector<b2Vec2> points;
  // Testing k + 1 keeps the y read inside the list, so an odd last entry is ignored: 7 entries
  // give points at k = 0, 2 and 4. Points past kPhysicsPolygonMaxPoints are dropped as well.
  for (int32_t k = 0; k + 1 < list->Size() && points.size() < kPhysicsPolygonMaxPoints; k += 2) {
    points.emplace_back(static_cast<float>(RValue_ToReal(list->GetItem(k))) * w->scale,
                        static_cast<float>(RValue_ToReal(list->GetItem(k + 1))) * w->scale);
  }
  // The count may be 0 here, as an empty list or one with a single entry leaves points empty.
  w->particles.DeleteInPolygon(points.data(), static_cast<int32_t>(points.size()));
}

PARTICLE_BUILTIN(F_PhysicsParticleSetFlags) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  const uint32_t flags = QnGetUint32(args, 1);
  const int32_t index = QnGetInt32(args, 0);
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_group_delete")) w->particles.SetFlags(index, flags);
}

PARTICLE_BUILTIN(F_PhysicsParticleSetCategoryFlags) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  const uint32_t flags = QnGetUint32(args, 1);
  const int32_t category = QnGetInt32(args, 0);
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_group_delete")) w->particles.SetFlagsByCategory(category, flags);
}

// Writes the result only when there is a world; no default is stored first, unlike in the data
// calls below.
PARTICLE_BUILTIN(F_PhysicsParticleCount) {
  PARTICLE_UNUSED;
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_count")) SetReal(result, w->particles.Count());
}

// Writes the data selected by what for the whole particle range, from 0 up to but not including
// Count(). The output goes to the buffer, while result holds -1 in every case.
PARTICLE_BUILTIN(F_PhysicsParticleGetData) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  SetReal(result, -1.0);
  const uint32_t what = QnGetUint32(args, 1);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_data");
  if (w == nullptr) return;
  // The buffer is resolved only once a world is known, so a bad buffer index is not reported on
  // top of a missing world.
  if (IBuffer* b = Particle_BufferArg(args, 0)) w->particles.WriteData(b, what, 0, w->particles.Count(), w->scale);
}

// Uses the same writer as the full query with a range of one: index 5 is passed as first 5 and end
// 6.
PARTICLE_BUILTIN(F_PhysicsParticleGetDataParticle) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 3, &pad);
  SetReal(result, -1.0);
  const uint32_t what = QnGetUint32(args, 2);
  const int32_t index = QnGetInt32(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_get_data_particle");
  if (w == nullptr) return;
  if (IBuffer* b = Particle_BufferArg(args, 1)) w->particles.WriteData(b, what, index, index + 1, w->scale);
}

// ---- Groups --------------------------------------------------------------------------------

PARTICLE_BUILTIN(F_PhysicsParticleGroupBegin) {
  // Starts a group by filling the common fields of pending. Shape, radius, half extents and
  // vertices are not touched, so a shape call has to follow before the group is ended. There is
  // one pending definition per world, and a second begin overwrites these fields.
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 12, &pad);
  const int32_t category = QnGetInt32(args, 11);
  const float strength = QnGetFloat(args, 10), alpha = QnGetFloat(args, 9);
  const int32_t colour = QnGetInt32(args, 8);
  const float w0 = QnGetFloat(args, 7), vy = QnGetFloat(args, 6), vx = QnGetFloat(args, 5);
  const float angle = QnGetFloat(args, 4), y = QnGetFloat(args, 3), x = QnGetFloat(args, 2);
  const uint32_t groupFlags = QnGetUint32(args, 1), flags = QnGetUint32(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_group_begin");
  if (w == nullptr) return;
  PhysicsParticleGroupDef& d = w->particles.pending;
  const float s = w->scale;
  d.flags = flags;
  d.groupFlags = groupFlags;
  d.position.Set(x * s, y * s);
  // Degrees are turned into radians with the sign flipped: an angle of 90 is stored as about
  // -1.571.
  d.angle = -angle * kPhysicsDegToRad;
  d.velocity.Set(vx * s, vy * s);
  d.angularVelocity = w0 * kPhysicsDegToRad;
  d.colour = Particle_Colour(colour, alpha);
  d.strength = strength;
  // Scripts have no argument for this field; each begin sets it to true.
  d.destroyAutomatically = true;
  d.category = category;
}

// Makes the pending group a circle. The radius is stored without its sign, so -8 and 8 describe
// the same circle.
PARTICLE_BUILTIN(F_PhysicsParticleGroupCircle) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const float radius = QnGetFloat(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_group_circle");
  if (w == nullptr) return;
  w->particles.pending.shape = ParticleShapeKind::kCircle;
  w->particles.pending.radius = std::fabs(radius * w->scale);
}

// Makes the pending group a box. The two sizes go into half without being halved, so scripts pass
// half extents.
PARTICLE_BUILTIN(F_PhysicsParticleGroupBox) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  float h = QnGetFloat(args, 1), wd = QnGetFloat(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_group_box");
  if (w == nullptr) return;
  // Zero sizes are replaced before scaling, so the 1 is in script units: at a scale of 0.1, a
  // width of 0 is stored as 0.1.
  if (wd == 0.0f) wd = 1.0f;
  if (h == 0.0f) h = 1.0f;
  w->particles.pending.shape = ParticleShapeKind::kBox;
  w->particles.pending.half.Set(wd * w->scale, h * w->scale);
}

// Makes the pending group a polygon and empties its vertex list, so points of an earlier polygon
// cannot leak into this one. It therefore has to run before the first add_point.
PARTICLE_BUILTIN(F_PhysicsParticleGroupPolygon) {
  PARTICLE_UNUSED;
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_group_polygon")) {
    w->particles.pending.shape = ParticleShapeKind::kPolygon;
    w->particles.pending.vertices.clear();
  }
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupAddPoint) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  const float y = QnGetFloat(args, 1), x = QnGetFloat(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_group_add_point");
  if (w == nullptr) return;
  PhysicsParticleGroupDef& d = w->particles.pending;
  // A point is dropped without a message if the pending shape is not a polygon or if the list is
  // already full.
  if (d.shape == ParticleShapeKind::kPolygon && d.vertices.size() < static_cast<size_t>(kPhysicsPolygonMaxPoints))
    d.vertices.emplace_back(x * w->scale, y * w->scale);
}

// Takes no arguments, because everything EndGroup needs was gathered in pending by the earlier
// calls. Its return value becomes the result; -1 remains if there is no world.
PARTICLE_BUILTIN(F_PhysicsParticleGroupEnd) {
  PARTICLE_UNUSED;
  SetReal(result, -1.0);
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_group_end")) SetReal(result, w->particles.EndGroup());
}

// The order of the arguments matters: the first is the group passed as to, the second the one
// passed as from.
PARTICLE_BUILTIN(F_PhysicsParticleGroupJoin) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  const int32_t from = QnGetInt32(args, 1), to = QnGetInt32(args, 0);
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_group_join")) w->particles.JoinGroups(to, from);
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupDelete) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const int32_t id = QnGetInt32(args, 0);
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_group_delete")) w->particles.DeleteGroup(id);
}

// Writes the data of one group's particles, which sit side by side in the particle range from
// first up to last.
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetData) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 3, &pad);
  SetReal(result, -1.0);
  const uint32_t what = QnGetUint32(args, 2);
  const int32_t id = QnGetInt32(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_group_get_data");
  if (w == nullptr) return;
  IBuffer* b = Particle_BufferArg(args, 1);
  const PhysicsParticleGroup* g = w->particles.Group(id);
  // Both lookups are done before this test, so a bad buffer is reported even if the group is
  // unknown too. An unknown group alone writes nothing and gives no message.
  if (b != nullptr && g != nullptr) w->particles.WriteData(b, what, g->first, g->last, w->scale);
}

// Picks the value that Particle_GroupValue reads, which lets one function serve all the
// single-value group getters.
enum class GroupQuery { kCount, kMass, kInertia, kCentreX, kCentreY, kVelX, kVelY, kAngVel, kX, kY, kAngle, kFlags };

// Reads one value of a group. An unknown id gives 0, whereas the built-ins made by GROUP_QUERY
// return -1 when there is no world, so the two cases can be told apart for a count.
double Particle_GroupValue(const CPhysicsWorld& w, int32_t id, GroupQuery q) {
  const PhysicsParticleGroup* g = w.particles.Group(id);
  if (g == nullptr) return 0.0;
  const float s = w.scale;
  switch (q) {
    // last is one past the group's final particle, so no 1 is added: first 10 and last 25 make 15
    // particles.
    case GroupQuery::kCount: return g->last - g->first;
    // Mass and inertia are returned in the world's own units; only positions and linear velocities
    // are divided by the scale.
    case GroupQuery::kMass: return w.particles.GroupMass(id);
    case GroupQuery::kInertia: return w.particles.GroupInertia(id);
    case GroupQuery::kCentreX: return w.particles.GroupCentre(id).x / s;
    case GroupQuery::kCentreY: return w.particles.GroupCentre(id).y / s;
    case GroupQuery::kVelX: return w.particles.GroupVelocity(id).x / s;
    case GroupQuery::kVelY: return w.particles.GroupVelocity(id).y / s;
    case GroupQuery::kAngVel: return g->angularVelocity * kPhysicsRadToDeg;
    case GroupQuery::kX: return g->position.x / s;
    case GroupQuery::kY: return g->position.y / s;
    case GroupQuery::kAngle: return g->angle * kPhysicsRadToDeg;
    case GroupQuery::kFlags: return g->groupFlags;
  }
  // Each enumerator returns inside the switch, so this is reached only by a value outside the
  // enum.
  return 0.0;
}

// Defines one getter per use, differing only in the query and in the text given to WorldOrReportP.
// It is undefined after the last use to keep it local to this list.
#define GROUP_QUERY(fn, query, text)                                        \
  PARTICLE_BUILTIN(fn) {                                                    \
    PARTICLE_UNUSED;                                                        \
    ArgPadding pad;                                                         \
    args = Args(args, argc, 1, &pad);                                       \
    SetReal(result, -1.0);                                                  \
    const int32_t id = QnGetInt32(args, 0);                                 \
    if (CPhysicsWorld* w = WorldOrReportP(text)) SetReal(result, Particle_GroupValue(*w, id, query)); \
  }
GROUP_QUERY(F_PhysicsParticleGroupCount, GroupQuery::kCount, "physics_particle_group_count")
GROUP_QUERY(F_PhysicsParticleGroupGetMass, GroupQuery::kMass, "physics_particle_group_get_mass")
GROUP_QUERY(F_PhysicsParticleGroupGetInertia, GroupQuery::kInertia, "physics_particle_group_get_inertia")
GROUP_QUERY(F_PhysicsParticleGroupGetCentreX, GroupQuery::kCentreX, "physics_particle_group_get_centre_x")
GROUP_QUERY(F_PhysicsParticleGroupGetCentreY, GroupQuery::kCentreY, "physics_particle_group_get_centre_y")
GROUP_QUERY(F_PhysicsParticleGroupGetVelX, GroupQuery::kVelX, "physics_particle_group_get_vel_x")
GROUP_QUERY(F_PhysicsParticleGroupGetVelY, GroupQuery::kVelY, "physics_particle_group_get_vel_y")
GROUP_QUERY(F_PhysicsParticleGroupGetAngVel, GroupQuery::kAngVel, "physics_particle_group_get_x")
GROUP_QUERY(F_PhysicsParticleGroupGetX, GroupQuery::kX, "physics_particle_group_get_x")
GROUP_QUERY(F_PhysicsParticleGroupGetY, GroupQuery::kY, "physics_particle_group_get_y")
GROUP_QUERY(F_PhysicsParticleGroupGetAngle, GroupQuery::kAngle, "physics_particle_group_get_angle")
GROUP_QUERY(F_PhysicsParticleGetGroupFlags, GroupQuery::kFlags, "physics_particle_create")
#undef GROUP_QUERY

PARTICLE_BUILTIN(F_PhysicsParticleSetGroupFlags) {
  // Replaces the group's flags as a whole, so a bit left out of the new value is cleared. To
  // change one bit, a script reads the flags first. An unknown id is ignored.
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 2, &pad);
  const uint32_t flags = QnGetUint32(args, 1);
  const int32_t id = QnGetInt32(args, 0);
  CPhysicsWorld* w = WorldOrReportP("physics_particle_group_delete");
  if (w == nullptr) return;
  if (PhysicsParticleGroup* g = w->particles.Group(id)) g->groupFlags = flags;
}

// ---- System settings -------------------------------------------------------------------------

enum class ParticleSetting { kMaxCount, kRadius, kDensity, kDamping, kGravityScale };

PARTICLE_BUILTIN(F_PhysicsParticleGetMaxCount) {
  PARTICLE_UNUSED;
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_max_count")) SetReal(result, w->particles.maxCount);
}
// Undoes the scaling of the setter: a radius of 5 at a scale of 0.1 is stored as 0.5 and read back
// as 5.
PARTICLE_BUILTIN(F_PhysicsParticleGetRadius) {
  PARTICLE_UNUSED;
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_radius")) SetReal(result, w->particles.radius / w->scale);
}
// Density is returned as stored, since its setter applies no scale either; the same holds for
// damping and gravity scale.
PARTICLE_BUILTIN(F_PhysicsParticleGetDensity) {
  PARTICLE_UNUSED;
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_density")) SetReal(result, w->particles.density);
}
PARTICLE_BUILTIN(F_PhysicsParticleGetDamping) {
  PARTICLE_UNUSED;
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_damping")) SetReal(result, w->particles.damping);
}
PARTICLE_BUILTIN(F_PhysicsParticleGetGravityScale) {
  PARTICLE_UNUSED;
  if (CPhysicsWorld* w = WorldOrReportP("physics_particle_gravity_scale")) SetReal(result, w->particles.gravityScale);
}

// Common body of the five setters. The argument is read once, as an integer for the maximum count
// and as a float for the others.
void Particle_Set(int argc, RValue* args, ParticleSetting which, const char* text) {
  ArgPadding pad;
  args = Args(args, argc, 1, &pad);
  const int32_t count = which == ParticleSetting::kMaxCount ? QnGetInt32(args, 0) : 0;
  const float v = which == ParticleSetting::kMaxCount ? 0.0f : QnGetFloat(args, 0);
  CPhysicsWorld* w = WorldOrReportP(text);
  // For the maximum count v is 0 and passes the check; for the other settings a non-finite value
  // leaves the old one in place.
  if (w == nullptr || !Physics_CheckFinite(v)) return;
  CPhysicsParticles& p = w->particles;
  switch (which) {
    // Negative counts are stored as 0.
    case ParticleSetting::kMaxCount: p.maxCount = count > 0 ? count : 0; break;
    case ParticleSetting::kRadius: p.radius = v * w->scale; break;
    case ParticleSetting::kDensity: p.density = v; break;
    case ParticleSetting::kDamping: p.damping = v; break;
    case ParticleSetting::kGravityScale: p.gravityScale = v; break;
  }
}

// Like the other setters, it leaves padding, the world lookup and the checks to Particle_Set.
PARTICLE_BUILTIN(F_PhysicsParticleSetMaxCount) {
  PARTICLE_UNUSED;
  Particle_Set(argc, args, ParticleSetting::kMaxCount, "physics_particle_set_max_count");
}
PARTICLE_BUILTIN(F_PhysicsParticleSetRadius) {
  PARTICLE_UNUSED;
  Particle_Set(argc, args, ParticleSetting::kRadius, "physics_particle_set_radius");
}
PARTICLE_BUILTIN(F_PhysicsParticleSetDensity) {
  PARTICLE_UNUSED;
  Particle_Set(argc, args, ParticleSetting::kDensity, "physics_particle_set_radius");
}
PARTICLE_BUILTIN(F_PhysicsParticleSetDamping) {
  PARTICLE_UNUSED;
  Particle_Set(argc, args, ParticleSetting::kDamping, "physics_particle_set_damping");
}
PARTICLE_BUILTIN(F_PhysicsParticleSetGravityScale) {
  PARTICLE_UNUSED;
  Particle_Set(argc, args, ParticleSetting::kGravityScale, "physics_particle_set_gravity_scale");
}

// Draws through Physics_DrawParticleSprites, which receives the world itself together with the
// flag mask and category that go with the sprite and frame.
PARTICLE_BUILTIN(F_PhysicsParticleDraw) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 4, &pad);
  const int32_t frame = QnGetInt32(args, 3);
  const int32_t sprite = QnGetInt32(args, 2);
  const int32_t category = QnGetInt32(args, 1);
  const uint32_t mask = QnGetUint32(args, 0);
  if (CPhysicsWorld* w = WorldOrReportP("physics_particles_draw")) Physics_DrawParticleSprites(w, mask, category, sprite, frame);
}

// Passes colour and alpha on separately, not packed as for a new particle. The scales and the
// angle also go through unchanged, without w->scale or a conversion to radians.
PARTICLE_BUILTIN(F_PhysicsParticleDrawExt) {
  PARTICLE_UNUSED;
  ArgPadding pad;
  args = Args(args, argc, 9, &pad);
  const float alpha = QnGetFloat(args, 8);
  const auto colour = static_cast<uint32_t>(QnGetInt32(args, 7));
  const float angle = QnGetFloat(args, 6);
  const float yscale = QnGetFloat(args, 5);
  const float xscale = QnGetFloat(args, 4);
  const int32_t frame = QnGetInt32(args, 3);
  const int32_t sprite = QnGetInt32(args, 2);
  const int32_t category = QnGetInt32(args, 1);
  const uint32_t mask = QnGetUint32(args, 0);
  if (CPhysicsWorld* w = WorldOrReportP("physics_particles_draw"))
    Physics_DrawParticleSpritesExt(w, mask, category, sprite, frame, xscale, yscale, angle, colour, alpha);
}

// Each row gives the script name, the function and an argument count. A built-in defined above can
// be reached by scripts only through its row here.
const PhysicsFunctionRow kPhysicsParticleRows[] = {
    {"physics_particle_create", F_PhysicsParticleCreate, 8},
    {"physics_particle_delete", F_PhysicsParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_PhysicsParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_PhysicsParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_PhysicsParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_PhysicsParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_PhysicsParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_PhysicsParticleDraw, 4},
    {"physics_particle_draw_ext", F_PhysicsParticleDrawExt, 9},
    {"physics_particle_count", F_PhysicsParticleCount, 0},
    {"physics_particle_get_data", F_PhysicsParticleGetData, 2},
    {"physics_particle_get_data_particle", F_PhysicsParticleGetDataParticle, 2},
    {"physics_particle_group_begin", F_PhysicsParticleGroupBegin, 12},
    {"physics_particle_group_circle", F_PhysicsParticleGroupCircle, 2},
    {"physics_particle_group_box", F_PhysicsParticleGroupBox, 3},
    {"physics_particle_group_polygon", F_PhysicsParticleGroupPolygon, 1},
    {"physics_particle_group_add_point", F_PhysicsParticleGroupAddPoint, 3},
    {"physics_particle_group_end", F_PhysicsParticleGroupEnd, 0},
    {"physics_particle_group_join", F_PhysicsParticleGroupJoin, 2},
    {"physics_particle_group_delete", F_PhysicsParticleGroupDelete, 1},
    {"physics_particle_group_count", F_PhysicsParticleGroupCount, 1},
    {"physics_particle_group_get_data", F_PhysicsParticleGroupGetData, 3},
    {"physics_particle_group_get_mass", F_PhysicsParticleGroupGetMass, 1},
    {"physics_particle_group_get_inertia", F_PhysicsParticleGroupGetInertia, 1},
    {"physics_particle_group_get_centre_x", F_PhysicsParticleGroupGetCentreX, 1},
    {"physics_particle_group_get_centre_y", F_PhysicsParticleGroupGetCentreY, 1},
    {"physics_particle_group_get_vel_x", F_PhysicsParticleGroupGetVelX, 1},
    {"physics_particle_group_get_vel_y", F_PhysicsParticleGroupGetVelY, 1},
    {"physics_particle_group_get_ang_vel", F_PhysicsParticleGroupGetAngVel, 1},
    {"physics_particle_group_get_x", F_PhysicsParticleGroupGetX, 1},
    {"physics_particle_group_get_y", F_PhysicsParticleGroupGetY, 1},
    {"physics_particle_group_get_angle", F_PhysicsParticleGroupGetAngle, 1},
    {"physics_particle_set_group_flags", F_PhysicsParticleSetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_PhysicsParticleGetGroupFlags, 1},
    {"physics_particle_get_max_count", F_PhysicsParticleGetMaxCount, 0},
    {"physics_particle_get_radius", F_PhysicsParticleGetRadius, 0},
    {"physics_particle_get_density", F_PhysicsParticleGetDensity, 0},
    {"physics_particle_get_damping", F_PhysicsParticleGetDamping, 0},
    {"physics_particle_get_gravity_scale", F_PhysicsParticleGetGravityScale, 0},
    {"physics_particle_set_max_count", F_PhysicsParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_PhysicsParticleSetRadius, 1},
    {"physics_particle_set_density", F_PhysicsParticleSetDensity, 1},
    {"physics_particle_set_damping", F_PhysicsParticleSetDamping, 1},
    {"physics_particle_set_gravity_scale", F_PhysicsParticleSetGravityScale, 1},
};

}  // namespace

// The table is private to this file, so this is the way to it. The count is worked out from the
// array's size and follows when rows are added; the pointer count must not be null.
const PhysicsFunctionRow* Physics_ParticleRows(int32_t* count) {
  *count = static_cast<int32_t>(sizeof(kPhysicsParticleRows) / sizeof(kPhysicsParticleRows[0]));
  // The array has static storage, so the pointer stays valid for the whole run and is not to be
  // freed.
  return kPhysicsParticleRows;
}
