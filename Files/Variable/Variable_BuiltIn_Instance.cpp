// Variable_BuiltIn_Instance: the instance block of the built-in variable table (see
// Variable_BuiltIn_Table.h): getters and setters over the self instance's fields, and their
// registration in slot order. Setters delegate to the instance's own setters so that coupled
// state (speed and direction, the bounding box, the collision tree) stays consistent.
#include <algorithm>
#include <cmath>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventPass.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Access.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Platform/Assert.h"

using namespace builtin_vars;

namespace {

// The depth list gets at least this much room on its first add; after that the vector grows by its
// own rule.
constexpr int32_t kDepthListInitialCapacity = 32;
// The layer variable reads this when the instance sits on no layer that a script could name.
constexpr int32_t kNoLayer = -1;

// Instances whose depth was written since the last clear, as plain pointers that own nothing.
// Rule: an instance is in here exactly when its depthChangeListed flag is true, so it appears at
// most once, and functions that change one must change the other.
std::vector<CInstance*> g_depthChanged;

// A getter or setter over one instance: the body runs only when self is an instance.
#define BV_GET(name, body)                                                   \
  bool name(QnObjectBase* self, int32_t arrayIndex, RValue* out) {          \
    (void)arrayIndex;                                                        \
    CInstance* inst = AsInstance(self);                                      \
    if (inst == nullptr) return false;                                       \
    body                                                                     \
  }
// A setter body falls through to the final return true, while a getter body has to return its own
// result. In both, a comma in the body must stand inside parentheses: braces do not shield it, so
// a declaration such as "int a, b;" would be split into an extra macro argument.
#define BV_SET(name, body)                                                   \
  bool name(QnObjectBase* self, int32_t arrayIndex, RValue* value) {        \
    (void)arrayIndex;                                                        \
    CInstance* inst = AsInstance(self);                                      \
    if (inst == nullptr) return false;                                       \
    body                                                                     \
    return true;                                                             \
  }

// Narrows the script's double to single precision, so a written 0.1 becomes about 0.100000001.
// Code that compares a new value with a stored field has to compare after this step.
float FloatOf(const RValue* v) { return static_cast<float>(RealOf(v)); }

// Flag write A: narrowed to a float, rounded; any non-zero result sets the flag.
bool FlagA(const RValue* v) { return RoundEven(static_cast<double>(FloatOf(v))) != 0; }
// Flag write B: rounded; a result above 0.5 sets the flag.
bool FlagB(const RValue* v) { return RoundEven(RealOf(v)) > 0; }

// Changes the one bit and nothing else: it neither marks the bounding box dirty nor touches the
// collision tree. A flag with such side effects, like solid, needs its own setter body.
void SetFlag(CInstance* inst, uint32_t bit, bool on) {
  if (on) inst->instFlags |= bit; else inst->instFlags &= ~bit;
}

// Flags reach scripts as the numbers 1.0 and 0.0.
bool FlagValue(RValue* out, const CInstance* inst, uint32_t bit) { return Real(out, (inst->instFlags & bit) != 0 ? 1.0 : 0.0); }

// A sprite-like index written by a script: a number or a sprite reference, no range check.
int32_t SpriteIndexOf(RValue* value) { return QnGetRef(value, 0, kRefTypeSprite, 0, nullptr, true, false); }

// The result can be null, and the size and offset getters then read 0.
const CSprite* SpriteOf(const CInstance* inst) { return Sprite_Get(inst->sprite_index); }

// ---- Position and motion ----

BV_GET(GetX, return Real(out, inst->x);)
BV_SET(SetX, inst->SetPosition(FloatOf(value), inst->y);)
BV_GET(GetY, return Real(out, inst->y);)
BV_SET(SetY, inst->SetPosition(inst->x, FloatOf(value));)
BV_GET(GetXPrevious, return Real(out, inst->xprevious);)
BV_SET(SetXPrevious, inst->xprevious = FloatOf(value);)
BV_GET(GetYPrevious, return Real(out, inst->yprevious);)
BV_SET(SetYPrevious, inst->yprevious = FloatOf(value);)
BV_GET(GetXStart, return Real(out, inst->xstart);)
BV_SET(SetXStart, inst->xstart = FloatOf(value);)
BV_GET(GetYStart, return Real(out, inst->ystart);)
BV_SET(SetYStart, inst->ystart = FloatOf(value);)
BV_GET(GetHSpeed, return Real(out, inst->hspeed);)
BV_SET(SetHSpeed, inst->SetHSpeed(FloatOf(value));)
BV_GET(GetVSpeed, return Real(out, inst->vspeed);)
BV_SET(SetVSpeed, inst->SetVSpeed(FloatOf(value));)
BV_GET(GetDirection, return Real(out, inst->direction);)
BV_SET(SetDirection, inst->SetDirection(FloatOf(value));)
BV_GET(GetSpeed, return Real(out, inst->speed);)
BV_SET(SetSpeed, inst->SetSpeed(FloatOf(value));)
BV_GET(GetFriction, return Real(out, inst->friction);)
BV_SET(SetFriction, inst->friction = FloatOf(value);)
BV_GET(GetGravity, return Real(out, inst->gravity);)
BV_SET(SetGravity, inst->gravity = FloatOf(value);)
BV_GET(GetGravityDirection, return Real(out, inst->gravity_direction);)
BV_SET(SetGravityDirection, inst->gravity_direction = FloatOf(value);)

// ---- Identity, alarms and flags ----

BV_GET(GetInCollisionTree, return FlagValue(out, inst, kInstanceInTree);)
BV_GET(GetObjectIndex, SetRef(out, kRefTypeObject, inst->object_index); return true;)

bool GetId(QnObjectBase* self, int32_t, RValue* out) {
  // Written out by hand because the two misses differ: no self at all fails the read, while a self
  // that is not an instance succeeds with -1. The getter macro would fail both.
  if (self == nullptr) return false;
  CInstance* inst = AsInstance(self);
  if (inst == nullptr) {
    // A plain struct has no id; any other object kind is not given one either.
    return Real(out, -1.0);
  }
  SetRef(out, kRefTypeInstance, inst->id);
  return true;
}

// An index outside the range falls back to slot 0, for reads and writes alike. Both -1 and
// kInstanceAlarmCount itself therefore land on alarm 0, and the instance never sees a bad slot.
int32_t AlarmSlot(int32_t arrayIndex) { return arrayIndex >= 0 && arrayIndex < kInstanceAlarmCount ? arrayIndex : 0; }
// The alarm pair are the only macro bodies here that use arrayIndex; the others ignore it.
BV_GET(GetAlarm, return Real(out, inst->GetAlarm(AlarmSlot(arrayIndex)));)
BV_SET(SetAlarm, inst->SetAlarm(AlarmSlot(arrayIndex), Truncate(RealOf(value)));)

BV_GET(GetSolid, return FlagValue(out, inst, kInstanceSolid);)
BV_SET(SetSolid, {
  if (FlagA(value)) {
    // Both bits go in before the tree update, so that call meets an instance that is already solid
    // and whose box is marked as stale.
    inst->instFlags |= kInstanceSolid | kInstanceBoxDirty;
    inst->UpdateInCollisionTree();
  } else {
    // Only the solid bit is dropped; a box already marked dirty stays marked.
    inst->instFlags &= ~kInstanceSolid;
    // Being solid is just one reason to be in the tree. The object can supply another through
    // either of these flags; an instance with no object has none from this side.
    const bool objectKeepsTree =
        inst->object != nullptr && (inst->object->flags & (kObjectFlagHasCollision | kObjectFlagInCollisionTree)) != 0;
    // Leaves the tree only when no reason remains. With g_CollisionEveryObject false and neither
    // object flag set, writing solid = 0 removes the instance; with any one of the three set, it
    // stays in the tree as a non-solid entry.
    if (!g_CollisionEveryObject && !objectKeepsTree) inst->RemoveFromCollisionTree();
  }
})
BV_GET(GetVisible, return FlagValue(out, inst, kInstanceVisible);)
BV_SET(SetVisible, SetFlag(inst, kInstanceVisible, FlagA(value));)
BV_GET(GetManaged, return FlagValue(out, inst, kInstanceManaged);)
BV_GET(GetCollisionSpace, return Real(out, inst->GetCollisionSpace());)
BV_GET(GetPersistent, return FlagValue(out, inst, kInstancePersistent);)
BV_SET(SetPersistent, SetFlag(inst, kInstancePersistent, FlagA(value));)

BV_GET(GetDepth, return Real(out, inst->depth);)
bool SetDepth(QnObjectBase* self, int32_t, RValue* value) {
  CInstance* inst = AsInstance(self);
  if (inst == nullptr) return false;
  // The write is refused with a message but still counts as handled: the depth keeps its value and
  // the caller sees success, not a missing variable.
  if ((inst->instFlags & kInstanceSpace1) != 0) {
    Error_Show("Can't set depth on instance on ui layers");
    return true;
  }
  // The comparison uses the narrowed value. Writing 0.1 twice then matches the second time and
  // ends here; the unrounded double would differ from the stored float and queue the instance
  // again.
  const float d = FloatOf(value);
  if (d == inst->depth) return true;
  // The depth is stored first, then the instance is queued. Nothing moves between layers at this
  // point; that is left to whoever walks DepthChangedList().
  inst->depth = d;
  DepthChangedList_Add(inst);
  return true;
}

// The four box getters call PrepareCollision before they read the field, because setters may only
// mark the box dirty, as the solid setter does. Reading first could return the box from before the
// last change.
BV_GET(GetBBoxLeft, inst->PrepareCollision(true); return Real(out, inst->bbox_left);)
BV_GET(GetBBoxRight, inst->PrepareCollision(true); return Real(out, inst->bbox_right);)
BV_GET(GetBBoxTop, inst->PrepareCollision(true); return Real(out, inst->bbox_top);)
BV_GET(GetBBoxBottom, inst->PrepareCollision(true); return Real(out, inst->bbox_bottom);)

// ---- Sprite and image ----

BV_GET(GetSpriteIndex, SetRef(out, kRefTypeSprite, inst->sprite_index); return true;)
BV_SET(SetSpriteIndex, inst->SetSpriteIndex(SpriteIndexOf(value));)
BV_GET(GetImageIndex, return Real(out, inst->GetImageIndex());)
BV_SET(SetImageIndex, {
  inst->image_index = FloatOf(value);
  inst->image_index_carry = 0.0f;
})
BV_GET(GetImageSingle, return Real(out, inst->image_speed != 0.0f ? -1.0 : inst->GetImageIndex());)
BV_SET(SetImageSingle, {
  const double v = RealOf(value);
  if (v < 0.0) {
    // A negative value hands the image back to animation at speed 1 and leaves the current
    // image_index alone. Since the getter reports -1 for any non-zero speed, writing -1 also reads
    // back as -1.
    inst->image_speed = 1.0f;
  } else {
    // Zero or more pins one image: writing 3 sets image_index to 3 and the speed to 0, after which
    // the getter takes its GetImageIndex branch.
    inst->image_index = static_cast<float>(v);
    // The carry is reset together with the index, as in the image_index setter, so that no
    // remainder from earlier animation is applied to the new value.
    inst->image_index_carry = 0.0f;
    // This both stops the animation and switches the getter from -1 to the image index.
    inst->image_speed = 0.0f;
  }
})
BV_GET(GetImageNumber, return Real(out, inst->GetImageNumber());)
BV_GET(GetSpriteWidth, {
  const CSprite* s = SpriteOf(inst);
  return Real(out, s != nullptr ? s->width * inst->image_xscale : 0.0);
})
BV_GET(GetSpriteHeight, {
  const CSprite* s = SpriteOf(inst);
  return Real(out, s != nullptr ? s->height * inst->image_yscale : 0.0);
})
BV_GET(GetSpriteXOffset, {
  const CSprite* s = SpriteOf(inst);
  return Real(out, s != nullptr ? s->originX * inst->image_xscale : 0.0);
})
BV_GET(GetSpriteYOffset, {
  const CSprite* s = SpriteOf(inst);
  return Real(out, s != nullptr ? s->originY * inst->image_yscale : 0.0);
})
BV_GET(GetImageXScale, return Real(out, inst->image_xscale);)
BV_SET(SetImageXScale, inst->SetImageXScale(FloatOf(value));)
BV_GET(GetImageYScale, return Real(out, inst->image_yscale);)
BV_SET(SetImageYScale, inst->SetImageYScale(FloatOf(value));)
BV_GET(GetImageAngle, return Real(out, inst->image_angle);)
BV_SET(SetImageAngle, inst->SetImageAngle(FloatOf(value));)
BV_GET(GetImageAlpha, return Real(out, inst->image_alpha);)
BV_SET(SetImageAlpha, {
  inst->image_alpha = FloatOf(value);
  inst->UpdateSimpleDrawFlag();
})
BV_GET(GetImageBlend, return Real(out, static_cast<double>(inst->image_blend));)
BV_SET(SetImageBlend, {
  inst->image_blend = static_cast<uint32_t>(static_cast<int64_t>(RealOf(value)));
  inst->UpdateSimpleDrawFlag();
})
BV_GET(GetImageSpeed, return Real(out, inst->image_speed);)
BV_SET(SetImageSpeed, inst->image_speed = FloatOf(value);)
BV_GET(GetMaskIndex, SetRef(out, kRefTypeSprite, inst->mask_index); return true;)
BV_SET(SetMaskIndex, inst->SetMaskIndex(SpriteIndexOf(value));)

// ---- Path (reads without a record in brackets in the setters' comments) ----

BV_GET(GetPathIndex, SetRef(out, kRefTypePath, inst->GetPathIndex()); return true;)
BV_GET(GetPathPosition, return Real(out, inst->GetPathPosition());)
BV_SET(SetPathPosition, inst->SetPathPosition(FloatOf(value));)
BV_GET(GetPathPositionPrevious, return Real(out, inst->GetPathPositionPrevious());)
BV_SET(SetPathPositionPrevious, inst->SetPathPositionPrevious(FloatOf(value));)
BV_GET(GetPathSpeed, return Real(out, inst->GetPathSpeed());)
BV_SET(SetPathSpeed, inst->SetPathSpeed(FloatOf(value));)
BV_GET(GetPathScale, return Real(out, inst->GetPathScale());)
BV_SET(SetPathScale, inst->SetPathScale(FloatOf(value));)
BV_GET(GetPathOrientation, return Real(out, inst->GetPathOrientation());)
BV_SET(SetPathOrientation, inst->SetPathOrientation(FloatOf(value));)
BV_GET(GetPathEndAction, return Real(out, inst->GetPathEndAction());)
BV_SET(SetPathEndAction, inst->SetPathEndAction(RoundEven(FloatOf(value)));)

// ---- Timeline: an instance without a record reads -1 for index, position and speed ----

BV_GET(GetTimelineIndex, SetRef(out, kRefTypeTimeline, inst->GetTimelineIndex()); return true;)
BV_SET(SetTimelineIndex, inst->SetTimelineIndex(RoundEven(FloatOf(value)));)
BV_GET(GetTimelinePosition, return Real(out, inst->path_state != nullptr ? inst->GetTimelinePosition() : -1.0);)
BV_SET(SetTimelinePosition, inst->SetTimelinePosition(FloatOf(value));)
BV_GET(GetTimelineSpeed, return Real(out, inst->path_state != nullptr ? inst->GetTimelineSpeed() : -1.0);)
BV_SET(SetTimelineSpeed, inst->SetTimelineSpeed(FloatOf(value));)
BV_GET(GetTimelineRunning, return FlagValue(out, inst, kInstanceTimelineRunning);)
BV_SET(SetTimelineRunning, SetFlag(inst, kInstanceTimelineRunning, FlagB(value));)
BV_GET(GetTimelineLoop, return FlagValue(out, inst, kInstanceTimelineLoops);)
BV_SET(SetTimelineLoop, SetFlag(inst, kInstanceTimelineLoops, FlagB(value));)

// ---- Asynchronous maps and the globals of the instance block ----

bool GetAsyncLoad(QnObjectBase*, int32_t, RValue* out) {
  // Takes the global as it stands at the moment of the read, with no regard to self.
  SetRef(out, kRefTypeDsMap, AsyncLoad);
  return true;
}
bool GetEventData(QnObjectBase*, int32_t, RValue* out) {
  // The map of a skeleton user event (Other 59) running now, else a sequence's or a sprite's
  // broadcast, else the gesture's.
  const int32_t sequenceMap = Sequence_EventDataMap();
  // The first source holding a map wins, and the test is >= 0 because 0 is a valid map. With a
  // skeleton value of -1, a sequence map of 0 and a gesture map of 5, the result is 0. The gesture
  // value comes last and is passed on unchecked, so it is also what a script reads when no source
  // has a map.
  const int32_t map = g_Skeleton.eventData >= 0 ? g_Skeleton.eventData : sequenceMap >= 0 ? sequenceMap : g_GestureEventData;
  SetRef(out, kRefTypeDsMap, map);
  return true;
}
// The multisample counts 2, 4, 8 and 16 the device renders with, each its own bit.
bool GetDisplayAa(QnObjectBase*, int32_t, RValue* out) { return Real(out, static_cast<double>(g_Display.supportedAA)); }
bool GetDeltaTime(QnObjectBase*, int32_t, RValue* out) { return Real(out, static_cast<double>(g_FrameState.deltaTime)); }
// A constant, the same with or without a self.
bool GetWebglEnabled(QnObjectBase*, int32_t, RValue* out) { return Real(out, 1.0); }

// ---- Layer and sequence ----

BV_GET(GetLayer, {
  // A layer made for a depth is not one a script named: it reads as none.
  const CLayer* layer = (inst->instFlags & kInstanceOnLayer) != 0 ? CLayerManager::GetLayerFromID(CurrentRoom, inst->layer)
                                                                   : nullptr;
  SetRef(out, kRefTypeLayer, layer != nullptr && !layer->dynamic ? layer->id : kNoLayer);
  return true;
})
BV_SET(SetLayer, {
  const int32_t id = QnGetRef(value, 0, kRefTypeLayer, 0, nullptr, true, false);
  CLayer* layer = CLayerManager::GetLayerFromID(CurrentRoom, id);
  if (layer != nullptr) {
    // The layer is looked up before the instance is taken off its old one, so an unknown layer
    // leaves the instance where it was and the write still reports success. Removal has to precede
    // the add, and it runs even when the target is the current layer. A dynamic layer is accepted
    // here, though the getter will then read it as none.
    CLayerManager::RemoveInstance(CurrentRoom, inst);
    CLayerManager::AddInstanceToLayer(CurrentRoom, layer, inst, 0);
  }
})
BV_GET(GetOnUiLayer, return Real(out, 0.0);)
BV_GET(GetInSequence, return FlagValue(out, inst, kInstanceInSequence);)
BV_GET(GetSequenceInstance, {
  if (inst->sequence_instance == nullptr) {
    // No sequence reads as undefined, not as -1 or 0, since the other result is an object and not
    // a number.
    RValue_InitUndefined(out);
  } else {
    RValue_InitObject(out, inst->sequence_instance);
  }
  return true;
})
BV_GET(GetDrawnBySequence, return FlagValue(out, inst, kInstanceDrawnBySequence);)
BV_SET(SetDrawnBySequence, SetFlag(inst, kInstanceDrawnBySequence, QnGetBool(value, 0));)

#undef BV_GET
#undef BV_SET

}  // namespace

// Hands out the live list, not a copy. Do not add, remove or clear while iterating over it: an add
// may reallocate the storage and a removal shifts the entries.
const std::vector<CInstance*>& DepthChangedList() { return g_depthChanged; }

// The list is the main thread's. Its membership flag lets an instance that is not listed leave
// without touching it, which the destructor on the collector's thread relies on.
void DepthChangedList_Add(CInstance* instance) {
  VL_ASSERT(IsMainThread());
  // Repeated depth writes cost one flag test and no search. An instance set to depth 10, 20 and 30
  // before a clear is listed once, and a reader of the list finds 30 in it.
  if (instance->depthChangeListed) return;
  // In practice this runs once, as clearing a vector keeps its capacity.
  if (g_depthChanged.capacity() < static_cast<size_t>(kDepthListInitialCapacity)) {
    g_depthChanged.reserve(kDepthListInitialCapacity);
  }
  // The flag follows the push, so an allocation that throws leaves the instance both unlisted and
  // unflagged.
  g_depthChanged.push_back(instance);
  instance->depthChangeListed = true;
}

void DepthChangedList_Remove(CInstance* instance) {
  // This test must stay ahead of the thread check, or every unlisted instance destroyed on the
  // collector's thread would trip it.
  if (!instance->depthChangeListed) return;
  VL_CHECK_MSG(IsMainThread(), "an instance left the depth-change list off the main thread");
  // A linear search that keeps the order of the rest. The list holds plain pointers, so an
  // instance has to leave before it is destroyed; otherwise the next clear would write its flag
  // through a dangling pointer.
  std::erase(g_depthChanged, instance);
  instance->depthChangeListed = false;
}

void DepthChangedList_Clear() {
  VL_ASSERT(IsMainThread());
  // The flags are reset while the pointers are still at hand. An instance left flagged after the
  // clear would be turned away by every later add, and its depth changes would go unnoticed.
  for (CInstance* instance : g_depthChanged) instance->depthChangeListed = false;
  g_depthChanged.clear();
}

// The order of these calls fixes the slots, so an entry put in the middle shifts all that follow.
// A null third argument means the variable has no setter.
void Variable_BuiltIn_RegisterInstance() {
  Variable_BuiltIn_Add("x", GetX, SetX);
  Variable_BuiltIn_Add("y", GetY, SetY);
  Variable_BuiltIn_Add("xprevious", GetXPrevious, SetXPrevious);
  Variable_BuiltIn_Add("yprevious", GetYPrevious, SetYPrevious);
  Variable_BuiltIn_Add("xstart", GetXStart, SetXStart);
  Variable_BuiltIn_Add("ystart", GetYStart, SetYStart);
  Variable_BuiltIn_Add("hspeed", GetHSpeed, SetHSpeed);
  Variable_BuiltIn_Add("vspeed", GetVSpeed, SetVSpeed);
  Variable_BuiltIn_Add("direction", GetDirection, SetDirection);
  Variable_BuiltIn_Add("speed", GetSpeed, SetSpeed);
  Variable_BuiltIn_Add("friction", GetFriction, SetFriction);
  Variable_BuiltIn_Add("gravity", GetGravity, SetGravity);
  Variable_BuiltIn_Add("gravity_direction", GetGravityDirection, SetGravityDirection);
  Variable_BuiltIn_Add("in_collision_tree", GetInCollisionTree, nullptr);
  Variable_BuiltIn_Add("object_index", GetObjectIndex, nullptr);
  Variable_BuiltIn_Add("id", GetId, nullptr);
  Variable_BuiltIn_Add("alarm", GetAlarm, SetAlarm);
  Variable_BuiltIn_Add("solid", GetSolid, SetSolid);
  Variable_BuiltIn_Add("visible", GetVisible, SetVisible);
  Variable_BuiltIn_Add("managed", GetManaged, nullptr);
  Variable_BuiltIn_Add("collision_space", GetCollisionSpace, nullptr);
  Variable_BuiltIn_Add("persistent", GetPersistent, SetPersistent);
  Variable_BuiltIn_Add("depth", GetDepth, SetDepth);
  // The box edges are derived from other state, hence no setters. Reading one is not passive: it
  // may bring the instance's box up to date.
  Variable_BuiltIn_Add("bbox_left", GetBBoxLeft, nullptr);
  Variable_BuiltIn_Add("bbox_right", GetBBoxRight, nullptr);
  Variable_BuiltIn_Add("bbox_top", GetBBoxTop, nullptr);
  Variable_BuiltIn_Add("bbox_bottom", GetBBoxBottom, nullptr);
  Variable_BuiltIn_Add("sprite_index", GetSpriteIndex, SetSpriteIndex);
  Variable_BuiltIn_Add("image_index", GetImageIndex, SetImageIndex);
  // Shares its state with image_index and image_speed, so a write here changes what those two
  // read.
  Variable_BuiltIn_Add("image_single", GetImageSingle, SetImageSingle);
  Variable_BuiltIn_Add("image_number", GetImageNumber, nullptr);
  // The four size and offset values are the sprite's own numbers times the image scale, sign
  // included: a sprite 64 wide at image_xscale -0.5 reads -32. A script changes them through the
  // scale or the sprite.
  Variable_BuiltIn_Add("sprite_width", GetSpriteWidth, nullptr);
  Variable_BuiltIn_Add("sprite_height", GetSpriteHeight, nullptr);
  Variable_BuiltIn_Add("sprite_xoffset", GetSpriteXOffset, nullptr);
  Variable_BuiltIn_Add("sprite_yoffset", GetSpriteYOffset, nullptr);
  Variable_BuiltIn_Add("image_xscale", GetImageXScale, SetImageXScale);
  Variable_BuiltIn_Add("image_yscale", GetImageYScale, SetImageYScale);
  Variable_BuiltIn_Add("image_angle", GetImageAngle, SetImageAngle);
  // Alpha and blend writes both refresh the simple-draw flag; storing either field directly would
  // leave that flag out of step.
  Variable_BuiltIn_Add("image_alpha", GetImageAlpha, SetImageAlpha);
  // The number passes through a 64-bit integer and keeps its low 32 bits, so -1 is stored as
  // 4294967295. Converting a negative double straight to an unsigned type would be undefined.
  Variable_BuiltIn_Add("image_blend", GetImageBlend, SetImageBlend);
  Variable_BuiltIn_Add("image_speed", GetImageSpeed, SetImageSpeed);
  Variable_BuiltIn_Add("mask_index", GetMaskIndex, SetMaskIndex);
  Variable_BuiltIn_Add("path_index", GetPathIndex, nullptr);
  Variable_BuiltIn_Add("path_position", GetPathPosition, SetPathPosition);
  Variable_BuiltIn_Add("path_positionprevious", GetPathPositionPrevious, SetPathPositionPrevious);
  Variable_BuiltIn_Add("path_speed", GetPathSpeed, SetPathSpeed);
  Variable_BuiltIn_Add("path_scale", GetPathScale, SetPathScale);
  Variable_BuiltIn_Add("path_orientation", GetPathOrientation, SetPathOrientation);
  Variable_BuiltIn_Add("path_endaction", GetPathEndAction, SetPathEndAction);
  Variable_BuiltIn_Add("timeline_index", GetTimelineIndex, SetTimelineIndex);
  // The record that the position and speed getters test for is path_state, the same pointer for
  // both.
  Variable_BuiltIn_Add("timeline_position", GetTimelinePosition, SetTimelinePosition);
  Variable_BuiltIn_Add("timeline_speed", GetTimelineSpeed, SetTimelineSpeed);
  // The timeline flags treat negatives differently from solid, visible and persistent: writing -1
  // clears timeline_running but sets visible.
  Variable_BuiltIn_Add("timeline_running", GetTimelineRunning, SetTimelineRunning);
  Variable_BuiltIn_Add("timeline_loop", GetTimelineLoop, SetTimelineLoop);
  Variable_BuiltIn_Add("async_load", GetAsyncLoad, nullptr);
  Variable_BuiltIn_Add("event_data", GetEventData, nullptr);
  // The physics variables take their slots at this point. Moving the call would renumber them and
  // everything registered below.
  Variable_BuiltIn_RegisterPhysics();
  Variable_BuiltIn_Add("display_aa", GetDisplayAa, nullptr);
  Variable_BuiltIn_Add("delta_time", GetDeltaTime, nullptr);
  Variable_BuiltIn_Add("webgl_enabled", GetWebglEnabled, nullptr);
  // A layer write moves the instance at once, whereas a depth write only queues it.
  Variable_BuiltIn_Add("layer", GetLayer, SetLayer);
  Variable_BuiltIn_Add("on_ui_layer", GetOnUiLayer, nullptr);
  Variable_BuiltIn_Add("in_sequence", GetInSequence, nullptr);
  Variable_BuiltIn_Add("sequence_instance", GetSequenceInstance, nullptr);
  // The write converts with QnGetBool, not with the rounding tests the other flags use.
  Variable_BuiltIn_Add("drawn_by_sequence", GetDrawnBySequence, SetDrawnBySequence);
}
