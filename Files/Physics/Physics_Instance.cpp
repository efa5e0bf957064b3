// Physics_Instance: instance bodies from object settings (see the header).
#include "Files/Physics/Physics_Instance.h"

#include <cmath>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite.h"

namespace {

constexpr float kCircleScaleTolerance = 0.0001f;
constexpr int32_t kObjectShapeCircle = 0;
constexpr int32_t kObjectShapeBox = 1;
constexpr int32_t kObjectShapePolygon = 2;

const char* Instance_ObjectNameOrEmpty(CInstance* instance) {
  const char* name = Instance_GetObjectName(instance);
  return name != nullptr ? name : "<undefined>";
}

// Shapes the fixture from the object's points; false (after its report) when there is none.
bool Instance_ShapeFixture(CInstance* i, const CObject* o, float s, CPhysicsFixture* f, float* ox, float* oy) {
  // A circle reads its offset from point 0 and its radius from the x of point 1, hence the need
  // for two points.
  if (o->shape == kObjectShapeCircle) {
    if (o->shapePointCount < 2) {
      Error_Show("Corrupt shape data for %s\n", Instance_ObjectNameOrEmpty(i));
      return false;
    }
    // The signed scales are compared: 2 and 2.00005 pass, while 1 and -1 differ by 2 and are
    // refused.
    if (std::fabs(i->image_xscale - i->image_yscale) >= kCircleScaleTolerance) {
      Error_Show("Image scale for physics object using circle collision should not vary across axes: %s\n",
                 Instance_ObjectNameOrEmpty(i));
      return false;
    }
    f->SetCircleShape(s * o->shapePoints[1].x * i->image_xscale);
    *ox = -o->shapePoints[0].x * i->image_xscale;
    *oy = -o->shapePoints[0].y * i->image_xscale;
    return true;
  }
  // Polygons leave ox and oy as the caller set them, which is zero.
  if (o->shape == kObjectShapeBox || o->shape == kObjectShapePolygon) {
    f->SetPolygonShape();
    // One negative scale mirrors the shape and reverses its winding, so the points are read
    // backwards to restore it: 3, 2, 1, 0 for four points. Two negative scales make a half turn,
    // which keeps the order.
    const bool mirrored = i->image_xscale * i->image_yscale < 0.0f;
    for (int32_t k = 0; k < o->shapePointCount; ++k) {
      const ObjectShapePoint& p = o->shapePoints[mirrored ? o->shapePointCount - 1 - k : k];
      f->AddPoint(s * p.x * i->image_xscale, s * p.y * i->image_yscale);
    }
  }
  return true;
}

}  // namespace

void Physics_DestroyBody(CRoom*, CPhysicsObject* body) {
  if (body == nullptr) return;
  body->Destroy();
  delete body;
}

void Physics_CreateInstanceBody(CInstance* instance, CRoom* room) {
  CObject* o = instance->object;
  if (o == nullptr || !o->usesPhysics || Sprite_Get(instance->sprite_index) == nullptr) return;
  if (room == nullptr || room->physicsWorld == nullptr) return;
  CPhysicsWorld* world = room->physicsWorld.get();
  if (o->shapePointCount <= 0 || o->shapePoints == nullptr) {
    if (g_DebugConsole != nullptr) g_DebugConsole->Output("Physics data with no vertices found, ignoring\n");
    return;
  }
  // A temporary carrier for the settings: it is filled, bound, and deleted by its id at the end,
  // whether or not shaping succeeded.
  CPhysicsFixture* f = PhysicsFixture_Create();
  float ox = 0.0f;
  float oy = 0.0f;
  if (Instance_ShapeFixture(instance, o, world->scale, f, &ox, &oy)) {
    // The settings must be in f before BindFixture receives it.
    f->linearDamping = o->linearDamping;
    f->angularDamping = o->angularDamping;
    f->awake = o->awake;
    f->sensor = o->sensor;
    // Only the low 16 bits survive: a group of 70000 becomes 4464.
    f->groupIndex = static_cast<int16_t>(o->collisionGroup);
    f->density = o->density;
    f->restitution = o->restitution;
    f->friction = o->friction;
    f->kinematic = o->kinematic;
    world->BindFixture(f, instance, ox, oy, true);
  }
  // Reached after a refused shape too, so the temporary fixture does not outlive this call.
  PhysicsFixture_Delete(f->id);
}
