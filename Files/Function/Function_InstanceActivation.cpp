// Function_InstanceActivation: instance_copy and the activation built-ins (see the header).
#include "Files/Function/Function_InstanceActivation.h"

#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_CommandCollision.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Sprite/Sprite.h"

namespace {

// Matches instances of any collision space in Act_InSpace.
constexpr int32_t kAllSpaces = 3;
// Either flag means the instance is on its way out and must not be activated again.
constexpr uint32_t kBeingDestroyed = kInstanceDestroyed | kInstanceDestroyDeferred;

// Null and objects that are no instance both give null, so callers need a single check before
// using instance fields.
CInstance* Act_Instance(QnObjectBase* o) {
  return o != nullptr && o->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

bool Act_InSpace(const CInstance* i, int32_t space) { return space == kAllSpaces || i->GetCollisionSpace() == space; }

// Comparing the whole masked value means deactivated must be the only not-live flag set; an
// instance with any other flag of that mask fails the test.
bool Act_ExactlyDeactivated(const CInstance* i) { return (i->instFlags & kInstanceNotLive) == kInstanceDeactivated; }

// The optional space argument: taken when the call has one argument more than the registered count.
int32_t Act_Space(QnObjectBase* self, int argc, RValue* args, int registered) {
  // The count must match exactly. For a built-in registered with 5 arguments, a sixth at index 5
  // is the space; with 5 the space of self is used.
  return argc == registered + 1 ? QnGetInt32(args, registered) : Instance_GetCollisionSpace(self);
}

// The live instances of a space; with activations pending, those still parked count too.
std::vector<CInstance*> Act_LiveList(int32_t space) {
  // The instances are copied into a vector, so callers may activate or deactivate them without
  // disturbing the room's links under the loop.
  std::vector<CInstance*> list;
  if (CurrentRoom == nullptr) return list;
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active)
    if (i->IsLive() && Act_InSpace(i, space)) list.push_back(i);
  // Flags change at once but the move between the room's lists waits for the flush, so an instance
  // just activated can still stand in the deactivated list.
  if (!Instance_PendingActivation().empty()) {
    for (CInstance* i = CurrentRoom->deactivatedFirst; i != nullptr; i = i->next_active)
      if (i->IsLive() && Act_InSpace(i, space)) list.push_back(i);
  }
  return list;
}

// The deactivated instances of a space, whether already parked or waiting for the flush.
std::vector<CInstance*> Act_DeactivatedList(int32_t space) {
  std::vector<CInstance*> list;
  if (CurrentRoom == nullptr) return list;
  // The mirror case of Act_LiveList: an instance deactivated a moment ago may still stand in the
  // active list.
  if (!Instance_PendingActivation().empty()) {
    for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active)
      if (Act_ExactlyDeactivated(i) && Act_InSpace(i, space)) list.push_back(i);
  }
  for (CInstance* i = CurrentRoom->deactivatedFirst; i != nullptr; i = i->next_active)
    if (Act_ExactlyDeactivated(i) && Act_InSpace(i, space)) list.push_back(i);
  return list;
}

// Outside the region: by the box when the instance has a sprite or mask, else by its position.
bool Act_Outside(CInstance* i, float left, float top, float right, float bottom) {
  if (Sprite_Exists(i->sprite_index) || Sprite_Exists(i->mask_index)) {
    // Has to come before the box is read, as the bbox fields are what the comparison below relies
    // on.
    i->PrepareCollision(true);
    // The comparisons are strict, so touching an edge counts as inside: with right at 100, a box
    // starting at 100 is inside and one starting at 101 is outside.
    return i->bbox_top > bottom || top > i->bbox_bottom || i->bbox_left > right || left > i->bbox_right;
  }
  return i->y > bottom || top > i->y || i->x > right || i->x < left;
}

void Act_ActivateUnlessGone(CInstance* i) {
  if (i != nullptr && (i->instFlags & kBeingDestroyed) == 0) i->Activate();
}

void Act_SetResultInstance(RValue& result, const CInstance* i) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeInstance, i != nullptr ? i->id : kNoOneInstance);
  result.flags = 0;
  result.kind = VALUE_REF;
}

}  // namespace

// Four kinds of target are told apart by number. Self, other and single instance ids are handled
// directly and ignore the space; all (-3) and object targets walk the deactivated instances of
// that space.
void Instance_ActivateTarget(QnObjectBase* self, QnObjectBase* other, int32_t target, int32_t space) {
  if (target == -1 || target == -2) {
    Act_ActivateUnlessGone(Act_Instance(target == -1 ? self : other));
    return;
  }
  // Numbers from kFirstInstanceId up are instance ids, lower ones are objects. An unknown id, or
  // an instance that is not deactivated, is quietly passed over.
  if (target >= kFirstInstanceId) {
    CInstance* i = InstanceIdMap_Find(target);
    if (i != nullptr && (i->instFlags & kInstanceDeactivated) != 0) Act_ActivateUnlessGone(i);
    return;
  }
  for (CInstance* i : Act_DeactivatedList(space)) {
    if (target == -3 || Collision_MatchesTarget(i, target)) i->Activate();
  }
}

void F_InstanceCopy(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  // Without a room the answer is the plain number -1, not an instance reference.
  if (CurrentRoom == nullptr) {
    RValue_Free(&result);
    RValue_SetReal(&result, -1.0);
    return;
  }
  CInstance* source = Act_Instance(self);
  if (source == nullptr) {
    Error_Show("instance_copy : source is not an instance");
    return;
  }
  CInstance* copy = Command_CopyInstance(source);
  // Events run on the copy only when asked for; pre-create comes before create, and the copy is
  // both self and other in the first.
  if (argc > 0 && QnGetBool(args, 0)) {
    PerformEventCatching(copy, copy, kEventPreCreate, 0);
    PerformCreateEvent(copy);
  }
  Act_SetResultInstance(result, copy);
}

void F_InstanceActivateAll(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  // No arguments are registered here, so a single argument is already the space.
  for (CInstance* i : Act_DeactivatedList(Act_Space(self, argc, args, 0))) {
    // Queues the instance for the flush and then clears its flag directly, where the other
    // built-ins go through Activate.
    Instance_PendingAdd(i);
    i->SetDeactivated(false);
  }
}

void F_InstanceActivateObject(RValue&, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  if (argc < 1) return;
  const RValue* v = &args[0];
  // A reference carries its index in packed form and has to be unpacked; other values are
  // converted to a number.
  const int32_t target = RValue_Kind(v) == VALUE_REF ? RefValue_IndexOf(v->v64) : RValue_ToInt32(v);
  Instance_ActivateTarget(self, other, target, Act_Space(self, argc, args, 1));
}

void F_InstanceActivateRegion(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  if (argc < 5) return;
  const float left = QnGetFloat(args, 0), top = QnGetFloat(args, 1);
  // Scripts pass width and height: left 10 with width 50 gives right 60.
  const float right = left + QnGetFloat(args, 2), bottom = top + QnGetFloat(args, 3);
  const bool inside = QnGetBool(args, 4);
  for (CInstance* i : Act_DeactivatedList(Act_Space(self, argc, args, 5))) {
    // The inequality serves both modes: with inside true it picks instances that are not outside,
    // with false those that are. The flag is tested again because the list was taken before the
    // loop began activating.
    if (Act_Outside(i, left, top, right, bottom) != inside && (i->instFlags & kInstanceDeactivated) != 0) Act_ActivateUnlessGone(i);
  }
}

void F_InstanceDeactivateAll(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  if (argc < 1) return;
  // Self is deactivated along with the rest if it is in the space, and the lines below bring it
  // back when the first argument asks for that.
  for (CInstance* i : Act_LiveList(Act_Space(self, argc, args, 1))) i->Deactivate();
  CInstance* me = Act_Instance(self);
  if (QnGetBool(args, 0) && me != nullptr) Act_ActivateUnlessGone(me);
}

void F_InstanceDeactivateObject(RValue&, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  if (argc < 1) return;
  const int32_t space = Act_Space(self, argc, args, 1);
  const RValue* v = &args[0];
  const int32_t target = RValue_Kind(v) == VALUE_REF ? RefValue_IndexOf(v->v64) : RValue_ToInt32(v);
  // Matches are gathered first so that deactivating them does not disturb the iterator.
  std::vector<CInstance*> found;
  WithIterator it(target, self, other, false);
  for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
    CInstance* i = Act_Instance(o);
    if (i != nullptr && i->IsLive() && Act_InSpace(i, space)) found.push_back(i);
  }
  for (CInstance* i : found) i->Deactivate();
}

void F_InstanceDeactivateRegion(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  if (argc < 6) return;
  const float left = QnGetFloat(args, 0), top = QnGetFloat(args, 1);
  const float right = left + QnGetFloat(args, 2), bottom = top + QnGetFloat(args, 3);
  const bool inside = QnGetBool(args, 4);
  for (CInstance* i : Act_LiveList(Act_Space(self, argc, args, 6))) {
    if (Act_Outside(i, left, top, right, bottom) != inside) i->Deactivate();
  }
  CInstance* me = Act_Instance(self);
  // Self is brought back only if it is now deactivated; one the region spared needs nothing.
  if (QnGetBool(args, 5) && me != nullptr && (me->instFlags & kInstanceDeactivated) != 0) Act_ActivateUnlessGone(me);
}
