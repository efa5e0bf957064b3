// ObjectInstanceList: the objects' instance lists and the with-iterator (see the header).
#include "Files/Object/ObjectInstanceList.h"

#include "Files/Code/Code_Variable.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"

namespace {

// The old tail must be linked before list->last moves to the new node. Duplicates aren't checked,
// so appending an instance twice leaves two nodes and counts both.
void InstanceList_Append(CInstanceList* list, CInstance* instance) {
  auto* node = new CInstanceListNode{nullptr, list->last, instance};
  if (list->last != nullptr) list->last->next = node; else list->first = node;
  list->last = node;
  ++list->count;
}

// Linear search from the head. An end node has no neighbour on one side, so first or last takes
// over that link. Removing a sole node leaves both null.
void InstanceList_Remove(CInstanceList* list, CInstance* instance) {
  for (CInstanceListNode* n = list->first; n != nullptr; n = n->next) {
    if (n->instance != instance) continue;
    if (n->previous != nullptr) n->previous->next = n->next; else list->first = n->next;
    if (n->next != nullptr) n->next->previous = n->previous; else list->last = n->previous;
    delete n;
    --list->count;
    return;
  }
}

// The instance's object, or an ancestor of it, has the index.
bool WithIterator_Matches(const CInstance* instance, int32_t target) {
  const CObject* o = instance->object;
  // Depth 0 is the object itself, so <= admits it plus 32 ancestors, the same reach as the walks
  // that fill and empty the all-instances lists.
  for (int32_t depth = 0; o != nullptr && depth <= kObjectMaxParentDepth; ++depth, o = o->parent) {
    if (o->objectIndex == target) return true;
  }
  return false;
}

}  // namespace

void InstanceList_Clear(CInstanceList* list) {
  CInstanceListNode* n = list->first;
  while (n != nullptr) {
    // The link is read before the node that holds it is freed.
    CInstanceListNode* next = n->next;
    delete n;
    n = next;
  }
  *list = CInstanceList{};
}

void Object_AddInstance(CObject* object, CInstance* instance) {
  if (object == nullptr) return;
  // All lists or none: a refused node part-way takes back the nodes already added, since an
  // instance whose listedObject is unset would leave them behind when it is freed.
  try {
    InstanceList_Append(&object->ownInstances, instance);
    CObject* o = object;
    for (int32_t depth = 0; o != nullptr && depth <= kObjectMaxParentDepth; ++depth, o = o->parent) {
      InstanceList_Append(&o->allInstances, instance);
    }
  } catch (...) {
    // Works on a partly filled chain because removal skips lists that lack the instance.
    Object_RemoveInstance(object, instance);
    throw;
  }
  // Set only once every append has succeeded, so a set listedObject means the whole chain holds
  // the instance.
  instance->listedObject = object;
  static int64_t lastOrder = 0;
  // One counter serves all objects, so a relinked instance gets a higher number, matching its new
  // place at the tail.
  instance->object_list_order = ++lastOrder;
}

void Object_RemoveInstance(CObject* object, CInstance* instance) {
  if (object == nullptr) return;
  InstanceList_Remove(&object->ownInstances, instance);
  CObject* o = object;
  // Follows the parents as they are now, so the chain must be the one the instance was added
  // under.
  for (int32_t depth = 0; o != nullptr && depth <= kObjectMaxParentDepth; ++depth, o = o->parent) {
    InstanceList_Remove(&o->allInstances, instance);
  }
  if (instance->listedObject == object) instance->listedObject = nullptr;
}

void CInstance::RelinkObjectLists() {
  // Removal goes by listedObject, not object, which may already name the new object while the
  // nodes still sit under the old one.
  if (listedObject != nullptr) Object_RemoveInstance(listedObject, this);
  Object_AddInstance(object, this);
}

// ---- WithIterator -----------------------------------------------------------------------------------

WithIterator::WithIterator(int32_t t, QnObjectBase* self, QnObjectBase* other, bool deactivated)
    : target(t), includeDeactivated(deactivated ? 1 : 0) {
  switch (t) {
    case kTargetSelf:
      single = self;
      return;
    case kTargetOther:
      single = other;
      return;
    case kTargetAll:
      if (CurrentRoom != nullptr) {
        state = kActive;
        active = CurrentRoom->activeFirst;
      }
      return;
    case kTargetGlobal:
      single = g_GlobalObject;
      return;
    default:
      break;
  }
  // 99999 is still looked up as an object index, 100000 as an instance id.
  if (t >= kFirstInstanceId) {
    single = InstanceIdMap_Find(t);
    return;
  }
  // Any other number is an object index; one that names no object yields nothing.
  state = kObjectList;
  object = Object_Find(t);
  // The state stays kObjectList with a null node, which Current reads as the end, so the later
  // lists aren't searched.
  if (object == nullptr) return;
  node = object->allInstances.first;
  // An empty list must skip ahead here, or Current would end the walk before looking at changed
  // and pending instances.
  if (node == nullptr || node->instance == nullptr) {
    state = kChanged;
    position = 0;
  }
}

// Leaving the switch with break retries in the next state. Repeated calls without Advance stay on
// the same match.
QnObjectBase* WithIterator::Current() {
  for (;;) {
    switch (state) {
      case kSingle:
        return single;
      case kActive:
        return active;
      case kObjectList:
        return node != nullptr ? node->instance : nullptr;
      case kChanged: {
        // Instances changed into the target during this step are not in its lists yet.
        const std::vector<CInstance*>& changed = Instance_ChangedList();
        // The list is fetched anew and indexed by position on each call, so it may grow between
        // calls.
        for (; position < static_cast<int32_t>(changed.size()); ++position) {
          if (WithIterator_Matches(changed[position], target)) return changed[position];
        }
        position = 0;
        state = kPending;
        break;
      }
      case kPending: {
        // Instances activated during this step, still parked and in no object list.
        const std::vector<CInstance*>& pending = Instance_PendingActivation();
        for (; position < static_cast<int32_t>(pending.size()); ++position) {
          CInstance* i = pending[position];
          if ((i->instFlags & kInstanceParked) != 0 && WithIterator_Matches(i, target)) return i;
        }
        position = 0;
        state = kDeactivated;
        // parked is still null here, so further calls also return null.
        if (includeDeactivated == 0 || CurrentRoom == nullptr) return nullptr;
        parked = CurrentRoom->deactivatedFirst;
        break;
      }
      case kDeactivated:
        while (parked != nullptr && !WithIterator_Matches(parked, target)) parked = parked->next_active;
        return parked;
      default:
        return nullptr;
    }
  }
}

void WithIterator::Advance() {
  switch (state) {
    case kObjectList:
      // Reads the link at this moment, so the current node must still be in the list; instances
      // appended meanwhile are reached too.
      if (node != nullptr) node = node->next;
      if (node == nullptr || node->instance == nullptr) {
        state = kChanged;
        position = 0;
      }
      break;
    case kChanged:
      // Steps past the match Current stopped at; Current then skips any that don't match.
      if (position < static_cast<int32_t>(Instance_ChangedList().size())) {
        ++position;
      } else {
        state = kPending;
        position = 0;
      }
      break;
    case kPending:
      if (position < static_cast<int32_t>(Instance_PendingActivation().size())) {
        ++position;
      } else {
        state = kDeactivated;
        position = 0;
      }
      break;
    case kDeactivated:
      if (parked != nullptr) parked = parked->next_active;
      break;
    case kActive:
      if (active != nullptr) active = active->next_active;
      break;
    case kSingle:
      // The next Current returns null, so a single target is visited once.
      single = nullptr;
      break;
    default:
      break;
  }
}
