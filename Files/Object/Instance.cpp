// Instance: the instance record (see the header).
#include "Files/Object/Instance.h"

#include <algorithm>
#include <cmath>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"
#include "Files/Physics/Physics_Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_PendingChanges.h"
#include "Files/Runner/Runner.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/Assert.h"

int32_t g_InstanceIdCounter = 0;
bool g_InstanceChangeMarks[2] = {false, false};

namespace {

// Membership is mirrored by kInstanceObjectChanged in each instance, so code that adds or removes
// an entry must change the bit as well.
std::vector<CInstance*> g_instanceChanged;
std::vector<CInstance*> g_instancePending;
// Not an owning pointer: being a collector root keeps the object alive, so this must be forgotten
// once the roots are released.
QnObjectBase* g_instancePrototype = nullptr;

// Both marks go up together, since a flip of the deactivated bit matters to the cached live list
// and to the cached deactivated list alike.
void Instance_SetChangeMarks() {
  g_InstanceChangeMarks[0] = true;
  g_InstanceChangeMarks[1] = true;
}

void Instance_SetFlag(uint32_t& flags, uint32_t bit, bool on) {
  if (on) flags |= bit; else flags &= ~bit;
}

// The kind is tested before the cast, which is valid only for instances. On false, the caller's id
// is left as it was.
bool Instance_IdOfObject(QnObjectBase* object, int32_t* id) {
  if (object == nullptr || object->objectKind != OBJECT_KIND_INSTANCE) return false;
  *id = static_cast<CInstance*>(object)->id;
  return true;
}

// Instances convert to numbers as their id wherever a value is converted. The value layer cannot
// name the instance record, so this file installs the answer before main runs, in every program
// that has instances at all: no start-up order can leave a game converting without it.
[[maybe_unused]] const bool g_instanceIdOfInstalled = (g_InstanceIdOf = Instance_IdOfObject, true);

}  // namespace

// ---- Intrusive lists ----------------------------------------------------------------------------------

void InstanceLink::Unlink() {
  // An unlinked node has no owner, so a repeated call changes nothing and the size is never
  // lowered twice.
  if (owner == nullptr) return;
  --owner->size;
  // The list is circular with a sentinel, so both neighbours exist even for the first, last or
  // only node, and no end needs a case of its own.
  previous->next = next;
  next->previous = previous;
  next = previous = this;
  owner = nullptr;
}

// Also works for a node already in this list: Unlink lowers the size and the insertion raises it
// again. With A, B, C linked, moving C gives C, A, B and the size stays 3.
void InstanceLinkList::MoveToHead(InstanceLink* node) {
  node->Unlink();
  node->next = head.next;
  node->previous = &head;
  // The old first node is still reached through head.next here, so this must come before head.next
  // is overwritten.
  head.next->previous = node;
  head.next = node;
  node->owner = this;
  ++size;
}

// On an empty list head.previous is the head itself, so the node becomes first and last at once.
void InstanceLinkList::MoveToTail(InstanceLink* node) {
  node->Unlink();
  node->previous = head.previous;
  node->next = &head;
  head.previous->next = node;
  head.previous = node;
  node->owner = this;
  ++size;
}

// Each Unlink moves head.next on to the following node, which is what ends the loop. The nodes
// live inside their instances, so nothing is freed.
void InstanceLinkList::Clear() {
  while (!Empty()) head.next->Unlink();
}

int32_t InstanceLinkList::Count() const { return size; }

// ---- State beside the instances -------------------------------------------------------------------------

std::vector<CInstance*>& Instance_ChangedList() { return g_instanceChanged; }
std::vector<CInstance*>& Instance_PendingActivation() { return g_instancePending; }

// The mark makes the vector a set without a search: a second add in the same step returns early
// and the first insertion keeps its place.
void Instance_PendingAdd(CInstance* instance) {
  VL_ASSERT(IsMainThread());
  if (instance->pendingActivation) return;
  instance->pendingActivation = true;
  g_instancePending.push_back(instance);
}

void Instance_PendingRemove(CInstance* instance) {
  // The membership mark answers without a lookup, so an instance that left the set touches nothing.
  if (!instance->pendingActivation) return;
  // Asserted only after the membership test, so a call for an instance that has already left may
  // come from another thread.
  VL_ASSERT(IsMainThread());
  instance->pendingActivation = false;
  auto it = std::find(g_instancePending.begin(), g_instancePending.end(), instance);
  // Erasing by shifting, not by swapping with the last entry, keeps the others in insertion order.
  if (it != g_instancePending.end()) g_instancePending.erase(it);
}

// Works as Instance_PendingRemove does, with the flag bit as the membership mark: an unmarked
// instance returns before the shared vector is read.
void Instance_ChangedRemove(CInstance* instance) {
  if ((instance->instFlags & kInstanceObjectChanged) == 0) return;
  VL_ASSERT(IsMainThread());
  instance->instFlags &= ~kInstanceObjectChanged;
  auto it = std::find(g_instanceChanged.begin(), g_instanceChanged.end(), instance);
  if (it != g_instanceChanged.end()) g_instanceChanged.erase(it);
}

QnObjectBase* Instance_Prototype() {
  if (g_instancePrototype == nullptr) {
    // A collector root like every method object, so it lives for the run.
    g_instancePrototype = Code_NewMethodObject();
    g_instancePrototype->className = kInstanceClassName;
  }
  return g_instancePrototype;
}

// Drops the pointer only; the object itself is left to the collector.
void Instance_ForgetPrototype() { g_instancePrototype = nullptr; }

void Instance_NoteIdInUse(int32_t id) {
  // Only raises: with the counter at 500, id 520 moves it to 520, while id 480 leaves it at 500.
  if (id > g_InstanceIdCounter) g_InstanceIdCounter = id;
}

const char* Instance_GetObjectName(const QnObjectBase* object) {
  if (object == nullptr || object->objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  const CObject* o = static_cast<const CInstance*>(object)->object;
  return o != nullptr ? o->name : nullptr;
}

// ---- Construction and destruction ---------------------------------------------------------------------

CInstance::CInstance(float x0, float y0, int32_t id0, int32_t objectIndex, bool addToLists)
    : QnObjectBase(0, VALUE_UNSET) {
  // Defaults that do not depend on the object (the member initialisers give the rest).
  std::fill(std::begin(alarm), std::end(alarm), -1);
  // Assigned whole, so it must come before Construct, which adds the object's flag bits to it.
  instFlags = kInstanceDrawnBySequence;
  pass_stamp = EventPassCounter;
  // The links have no member initialisers, so until Init runs their owner is indeterminate and
  // neither Linked nor Unlink may be used on them.
  candidate_link.Init(this);
  dirty_link.Init(this);
  with_link.Init(this);

  // Listed once whole: the object's lists and the collector's table come last, and a throw before
  // or between them (a refusal) takes back what was done, as the destructor, which does not run for
  // a constructor that throws, would.
  try {
    Construct(x0, y0, id0, objectIndex, addToLists);
  } catch (...) {
    // Must come before LeaveSharedState, which sets object to null.
    if (object != nullptr) Object_RemoveInstance(object, this);
    LeaveSharedState();
    if (tableSlot >= 0) {
      GCObjectTable_Release(tableSlot);
      tableSlot = -1;
    }
    throw;
  }
}

void CInstance::Construct(float x0, float y0, int32_t id0, int32_t objectIndex, bool addToLists) {
  // The object's settings; its collision-tree update still sees position 0, 0 and a dirty box.
  SetObjectIndex(objectIndex, false);

  x = x0;
  y = y0;
  id = id0;
  // Done for every id given, so an instance made with an explicit id also pushes the counter past
  // it.
  Instance_NoteIdInUse(id0);
  image_index = 0.0f;
  image_speed = 1.0f;
  image_xscale = image_yscale = 1.0f;
  image_angle = 0.0f;
  image_alpha = 1.0f;
  image_blend = kDefaultImageBlend;
  // Start and previous position equal the current one, so a new instance does not appear to have
  // moved.
  xstart = xprevious = x0;
  ystart = yprevious = y0;
  direction = speed = friction = gravity = hspeed = vspeed = 0.0f;
  gravity_direction = kDefaultGravityDirection;
  bbox_left = bbox_top = bbox_right = bbox_bottom = 0.0f;
  deferred_destroy_frame = -1;
  creation_code = precreate_code = nullptr;
  previous_object = nullptr;
  gesture_test_mode = kDefaultGestureTestMode;
  mouseOverFlags = kMouseOverOutside;
  layer = -1;

  objectKind = OBJECT_KIND_INSTANCE;
  prototype = Instance_Prototype();
  // Registered as every collected object is, also while collections are off (-headless,
  // gc_enable(false)): an instance outside every generation's range is never swept once they are
  // on again, at the latest by a run's last collections.
  GC_RegisterObject(this);
  // SetObjectIndex was told not to list the instance, so this is its one listing, made when id,
  // position and kind are already set.
  if (addToLists) Object_AddInstance(object, this);
}

void CInstance::FreeSkeletons() {
  // Each pointer is cleared after its release, so the destructor's later pass cannot release the
  // same skeleton twice.
  CSkeletonInstance::Release(mask_skeleton);
  mask_skeleton = nullptr;
  CSkeletonInstance::Release(skeleton);
  skeleton = nullptr;
}

// Every removal tests its own membership first, so that a second call (the destructor after the
// collector's PreFree, possibly on the collector's thread) finds nothing to do and touches no
// shared state.
void CInstance::LeaveSharedState() {
  RemoveInstanceFromPending(this);
  if (physics_body != nullptr) {
    Physics_DestroyBody(CurrentRoom, physics_body);
    physics_body = nullptr;
  }
  RemoveFromCollisionTree();
  // Uses listedObject and not object: after ChangeObject and before the flush, the old object's
  // lists still hold the instance while object already names the new one.
  if (listedObject != nullptr) Object_RemoveInstance(listedObject, this);
  object = nullptr;
  FreeSkeletons();
  sequence_instance = nullptr;
}

// Reads fields of this instance only and changes nothing, so the destructor can ask it on either
// thread.
bool CInstance::InSharedState() const {
  return pendingActivation || depthChangeListed || (instFlags & kInstanceObjectChanged) != 0 ||
         physics_body != nullptr || dirty_link.Linked() || candidate_link.Linked() || listedObject != nullptr ||
         tableSlot >= 0;
}

void CInstance::ReleaseResources() {
  LeaveSharedState();
  QnObjectBase::PreFree();
}

CInstance::~CInstance() {
  // The collector's thread deletes only instances that its PreFree, on the main thread, already
  // took out of every list, set, tree and table slot: anything left would be changed under the
  // main thread's feet.
  VL_CHECK_MSG(IsMainThread() || !InSharedState(),
               "an instance still in the engine's lists was destroyed off the main thread");
  // Finds nothing to do after PreFree, but does the whole work for an instance that is deleted
  // directly on the main thread.
  LeaveSharedState();
  // Owned by this instance alone: PathState allocates it and no list or collector knows of it.
  delete path_state;
  path_state = nullptr;
  if (tableSlot >= 0) {
    GCObjectTable_Release(tableSlot);
    tableSlot = -1;
  }
  RemoveFromCollisionTree();
}

bool CInstance::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  // The sequence is held in a plain field, not in a script variable, so it has to be marked here
  // or the collector could free it while the instance still points at it.
  if (sequence_instance != nullptr) QnObjectBase::MarkObject(sequence_instance, false);
  return true;
}

void CInstance::Free(bool recycle) {
  // The base part goes first, because no member may be touched after the delete.
  QnObjectBase::Free(recycle);
  delete this;
}

void CInstance::FreeBatched(bool recycle, GCBatch* batch) {
  // The variables go to the batch before the delete. This path may run on the collector's thread,
  // which is why the destructor checks InSharedState.
  FreeVarsBatched(recycle, batch);
  delete this;
}

// ---- Object and sprite ---------------------------------------------------------------------------------

namespace {

// Solidity, visibility and persistence from the object's flags.
void Instance_TakeObjectFlags(CInstance* instance, const CObject* o) {
  // A solid instance gets a dirty box and a tree update at once, whatever the object's collision
  // flags say.
  if ((o->flags & kObjectFlagSolid) != 0) {
    instance->instFlags |= kInstanceSolid | kInstanceBoxDirty;
    instance->UpdateInCollisionTree();
  } else {
    instance->instFlags &= ~kInstanceSolid;
    // Losing solidity alone does not take an instance out of the tree: it leaves only when neither
    // object flag asks for an entry and the switch for every object is off.
    if (!g_CollisionEveryObject && (o->flags & (kObjectFlagHasCollision | kObjectFlagInCollisionTree)) == 0) {
      instance->RemoveFromCollisionTree();
    }
  }
  Instance_SetFlag(instance->instFlags, kInstanceVisible, (o->flags & kObjectFlagVisible) != 0);
  Instance_SetFlag(instance->instFlags, kInstancePersistent, (o->flags & kObjectFlagPersistent) != 0);
}

}  // namespace

void CInstance::SetObjectIndex(int32_t i, bool addToLists) {
  object_index = i;
  if (object != nullptr || listedObject != nullptr) {
    if (listedObject != nullptr) Object_RemoveInstance(listedObject, this);
    object = nullptr;
  }
  if (i == -1) object_index = 0;
  CObject* o = Object_Find(i);
  // With an unknown index the instance stays without an object, and its mask, depth, sprite and
  // flags keep their earlier values.
  if (o == nullptr) return;
  object = o;
  if (addToLists) Object_AddInstance(o, this);
  mask_index = o->maskIndex;
  depth = static_cast<float>(o->depth);
  Instance_TakeObjectFlags(this, o);
  SetSpriteIndex(o->spriteIndex);
  Instance_SetFlag(instFlags, kInstanceManaged, (o->flags & kObjectFlagManaged) != 0);
  // Needed although SetSpriteIndex also marks the box: that returns early when the sprite is
  // unchanged, while mask_index may just have changed.
  MarkBoxDirty();
}

void CInstance::ChangeObject(int32_t i) {
  // The bit is tested first, so the list is searched only for an instance already marked. A second
  // change in the same step adds no second entry.
  if ((instFlags & kInstanceObjectChanged) == 0 ||
      std::find(g_instanceChanged.begin(), g_instanceChanged.end(), this) == g_instanceChanged.end()) {
    g_instanceChanged.push_back(this);
  }
  instFlags |= kInstanceObjectChanged;
  object_index = i;
  // Only the first change is recorded: going from A to B to C before the field is cleared leaves A
  // here.
  if (previous_object == nullptr) previous_object = object;
  CObject* o = Object_Find(i);
  if (o == nullptr) {
    // The instance stays in the old object's lists until the changed-object list is applied.
    object = nullptr;
    return;
  }
  object = o;
  // Unlike SetObjectIndex, this leaves depth and kInstanceManaged as they were and does not touch
  // the object lists.
  mask_index = o->maskIndex;
  Instance_TakeObjectFlags(this, o);
  SetSpriteIndex(o->spriteIndex);
  // The body was made for the old object, so it goes before a fixture is made for the new one;
  // without physics there, the instance ends with no body.
  if (physics_body != nullptr) {
    Physics_DestroyBody(CurrentRoom, physics_body);
    physics_body = nullptr;
  }
  if (o->usesPhysics) CreatePhysicsFixture(CurrentRoom);
  MarkBoxDirty();
}

void CInstance::SetSpriteIndex(int32_t i) {
  if (i == sprite_index) return;
  // Makes the next GetImageIndex record the new length without rescaling, since it rescales only
  // from a positive count.
  frame_count_seen = -1.0f;
  sprite_index = i;
  CSkeletonInstance::Release(skeleton);
  skeleton = nullptr;
  const CSprite* sprite = Sprite_Get(i);
  int32_t frames = 0;
  if (sprite != nullptr) {
    frames = sprite->frameCount;
    if (sprite->kind == kSpriteKindSkeleton && sprite->skeleton != nullptr) skeleton = new CSkeletonInstance(sprite->skeleton->data);
  }
  // The whole part decides: with 4 frames, 3.9 is kept and 4.2 restarts at 0. A missing sprite
  // counts as 0 frames, so an index of 0 or more is reset.
  if (std::trunc(image_index) >= static_cast<float>(frames)) {
    if (sprite != nullptr && sprite->hasFrameKeys) sequence_position = sprite->firstKeyStart;
    image_index = 0.0f;
  }
  image_index_carry = 0.0f;
  MarkBoxDirty();
}

CSkeletonInstance* CInstance::GetSkeletonInstance() {
  const CSprite* sprite = Sprite_Get(sprite_index);
  const bool skeletal = sprite != nullptr && sprite->kind == kSpriteKindSkeleton;
  // The sprite behind an unchanged index can itself stop or start being skeletal, so the skeleton
  // is matched to it here and not only in SetSpriteIndex. The result is null for a sprite that is
  // not skeletal or has no skeleton data.
  if (skeleton != nullptr && !skeletal) {
    CSkeletonInstance::Release(skeleton);
    skeleton = nullptr;
  }
  if (skeleton == nullptr && skeletal && sprite->skeleton != nullptr) skeleton = new CSkeletonInstance(sprite->skeleton->data);
  return skeleton;
}

// ---- Setters ----------------------------------------------------------------------------------------------

void CInstance::MarkBoxDirty() {
  // Set before the tree update, so that the update already sees the box as out of date.
  instFlags |= kInstanceBoxDirty;
  UpdateInCollisionTree();
}

void CInstance::SetPosition(float newX, float newY) {
  // A skeleton's box depends on its pose, which a move re-applies even to the same place.
  if (newX == x && newY == y && GetSkeletonInstance() == nullptr) return;
  x = newX;
  y = newY;
  MarkBoxDirty();
}

void CInstance::SetHSpeed(float v) {
  if (v == hspeed) return;
  hspeed = v;
  // Speed with direction and hspeed with vspeed describe one motion twice. Setting a component
  // recomputes the first pair; SetSpeed and SetDirection recompute the components.
  ComputeSpeedFromHV();
}

void CInstance::SetVSpeed(float v) {
  if (v == vspeed) return;
  vspeed = v;
  ComputeSpeedFromHV();
}

void CInstance::SetSpeed(float v) {
  if (v == speed) return;
  speed = v;
  ComputeHVFromSpeed();
}

void CInstance::SetDirection(float d) {
  // fmod keeps the sign of its input, hence the correction: 730 becomes 10, and -90 stays -90 and
  // then becomes 270.
  float r = std::fmod(d, 360.0f);
  if (r < 0.0f) r += 360.0f;
  direction = r;
  ComputeHVFromSpeed();
}

void CInstance::SetImageAngle(float a) {
  if (std::isnan(a)) Error_Show("Attempting to set image angle to NaN");
  if (a == image_angle) return;
  image_angle = a;
  UpdateSimpleDrawFlag();
  MarkBoxDirty();
}

void CInstance::SetImageXScale(float s) {
  if (s == image_xscale) return;
  image_xscale = s;
  UpdateSimpleDrawFlag();
  MarkBoxDirty();
}

void CInstance::SetImageYScale(float s) {
  if (s == image_yscale) return;
  image_yscale = s;
  UpdateSimpleDrawFlag();
  MarkBoxDirty();
}

void CInstance::SetImageAlpha(float a) {
  if (a == image_alpha) return;
  image_alpha = a;
  // Alpha and blend change the drawing but not the shape, so unlike scale and angle they leave the
  // box alone.
  UpdateSimpleDrawFlag();
}

void CInstance::SetImageBlend(uint32_t blend) {
  if (blend == image_blend) return;
  image_blend = blend;
  UpdateSimpleDrawFlag();
}

void CInstance::SetMaskIndex(int32_t i) {
  if (i == mask_index) return;
  mask_index = i;
  // The mask changes the shape but not the drawing, so the simple-draw flag needs no update.
  MarkBoxDirty();
}

void CInstance::SetAlarm(int32_t n, int32_t v) {
  if (n >= 0 && n < kInstanceAlarmCount) alarm[n] = v;
}

void CInstance::UpdateSimpleDrawFlag() {
  // Exact comparisons, so one differing value clears the flag. An angle of 360 also clears it,
  // because SetImageAngle stores angles without wrapping them.
  const bool simple = image_xscale == 1.0f && image_yscale == 1.0f && image_angle == 0.0f &&
                      image_blend == kDefaultImageBlend && image_alpha == 1.0f;
  Instance_SetFlag(instFlags, kInstanceSimpleDraw, simple);
}

PathTimelineState* CInstance::PathState() {
  if (path_state == nullptr) path_state = new PathTimelineState;
  return path_state;
}

void CInstance::SetPathIndex(int32_t v) { PathState()->path_index = v; }
// Kept within 0 to 1: 1.3 is stored as 1 and -0.2 as 0.
void CInstance::SetPathPosition(float v) { PathState()->path_position = std::clamp(v, 0.0f, 1.0f); }
void CInstance::SetPathPositionPrevious(float v) { PathState()->path_positionprevious = std::clamp(v, 0.0f, 1.0f); }
void CInstance::SetPathSpeed(float v) { PathState()->path_speed = v; }
void CInstance::SetPathScale(float v) { PathState()->path_scale = v; }
void CInstance::SetPathOrientation(float v) { PathState()->path_orientation = v; }
void CInstance::SetPathEndAction(int32_t v) { PathState()->path_endaction = v; }
void CInstance::SetPathOriginX(float v) { PathState()->path_origin_x = v; }
void CInstance::SetPathOriginY(float v) { PathState()->path_origin_y = v; }
void CInstance::SetTimelineIndex(int32_t v) { PathState()->timeline_index = v; }
void CInstance::SetTimelinePositionPrevious(float v) { PathState()->timeline_positionprevious = v; }
void CInstance::SetTimelinePosition(float v) { PathState()->timeline_position = v; }
void CInstance::SetTimelineSpeed(float v) { PathState()->timeline_speed = v; }

// ---- Getters ----------------------------------------------------------------------------------------------

float CInstance::GetImageIndex() {
  if (objectKind != OBJECT_KIND_INSTANCE) return 0.0f;
  const CSprite* sprite = Sprite_Get(sprite_index);
  if (skeleton == nullptr || sprite == nullptr) return image_index;
  // A skeleton animation whose length changed keeps the same relative position.
  const float frames = sprite->kind == kSpriteKindSkeleton ? skeleton->GetTrackFrame(sprite, 0)
                                                          : static_cast<float>(sprite->frameCount);
  // A count of 0 is skipped and not remembered, so the last real length stays the base for the
  // next rescale.
  if (frames > 0.0f) {
    if (frame_count_seen > 0.0f && frame_count_seen != frames) {
      // If the length goes from 10 to 20 frames, the scale is 2 and index 5 becomes 10, still
      // halfway. The skeleton's own frame is scaled alike to stay in step.
      const float scale = frames / frame_count_seen;
      image_index *= scale;
      skeleton->frame *= scale;
    } else if (frame_count_seen == frames) {
      return image_index;
    }
    // Remembered after a rescale, so the same change is not applied again on the next read. On a
    // first sighting this is all that happens.
    frame_count_seen = frames;
  }
  return image_index;
}

int32_t CInstance::GetImageNumber() {
  const CSprite* sprite = Sprite_Get(sprite_index);
  if (sprite == nullptr) return 0;
  if (sprite->kind == kSpriteKindSkeleton) {
    // Goes through GetSkeletonInstance, so merely asking for the count may create the skeleton.
    CSkeletonInstance* s = GetSkeletonInstance();
    return s != nullptr ? static_cast<int32_t>(s->GetTrackFrame(sprite, 0)) : 0;
  }
  return sprite->frameCount;
}

int32_t CInstance::GetAlarm(int32_t n) const { return n >= 0 && n < kInstanceAlarmCount ? alarm[n] : -1; }

// These getters answer with a fixed value when there is no state and never allocate it, so reading
// leaves an instance without paths or timelines as small as it was.
int32_t CInstance::GetPathIndex() const { return path_state != nullptr ? path_state->path_index : -1; }
float CInstance::GetPathPosition() const { return path_state != nullptr ? path_state->path_position : 0.0f; }
float CInstance::GetPathPositionPrevious() const { return path_state != nullptr ? path_state->path_positionprevious : 0.0f; }
float CInstance::GetPathSpeed() const { return path_state != nullptr ? path_state->path_speed : 0.0f; }
float CInstance::GetPathScale() const { return path_state != nullptr ? path_state->path_scale : 1.0f; }
float CInstance::GetPathOrientation() const { return path_state != nullptr ? path_state->path_orientation : 0.0f; }
int32_t CInstance::GetPathEndAction() const { return path_state != nullptr ? path_state->path_endaction : 0; }
float CInstance::GetPathOriginX() const { return path_state != nullptr ? path_state->path_origin_x : 0.0f; }
float CInstance::GetPathOriginY() const { return path_state != nullptr ? path_state->path_origin_y : 0.0f; }
int32_t CInstance::GetTimelineIndex() const { return path_state != nullptr ? path_state->timeline_index : -1; }
float CInstance::GetTimelinePositionPrevious() const {
  return path_state != nullptr ? path_state->timeline_positionprevious : 0.0f;
}
float CInstance::GetTimelinePosition() const { return path_state != nullptr ? path_state->timeline_position : 0.0f; }
float CInstance::GetTimelineSpeed() const { return path_state != nullptr ? path_state->timeline_speed : 0.0f; }

// ---- Activation -------------------------------------------------------------------------------------------

void CInstance::Deactivate() {
  const uint32_t before = instFlags;
  // Queued only while not parked, the mirror of Activate, which queues only a parked instance. The
  // parked bit itself is not changed in either.
  if ((instFlags & kInstanceParked) == 0) Instance_PendingAdd(this);
  instFlags |= kInstanceDeactivated;
  // Compared with the flags at entry, so deactivating an instance twice does not make the cached
  // lists rebuild again.
  if (instFlags != before) Instance_SetChangeMarks();
}

void CInstance::Activate() {
  const uint32_t before = instFlags;
  if ((instFlags & kInstanceParked) != 0) Instance_PendingAdd(this);
  if ((instFlags & kInstanceDeactivated) != 0) UpdateInCollisionTree();
  instFlags &= ~kInstanceDeactivated;
  if (instFlags != before) Instance_SetChangeMarks();
}

void CInstance::SetDeactivated(bool on) {
  const uint32_t before = instFlags;
  // Differs from Activate and Deactivate in never queueing the instance as pending: only the bit,
  // the tree and the marks are affected.
  if (!on && (instFlags & kInstanceDeactivated) != 0) UpdateInCollisionTree();
  Instance_SetFlag(instFlags, kInstanceDeactivated, on);
  if (instFlags != before) Instance_SetChangeMarks();
}

void CInstance::Unlink() {
  // Narrower than LeaveSharedState: the physics body, skeletons and sequence stay with the
  // instance until it is released or destroyed.
  RemoveInstanceFromPending(this);
  RemoveFromCollisionTree();
  if (listedObject != nullptr) Object_RemoveInstance(listedObject, this);
  object = nullptr;
}
