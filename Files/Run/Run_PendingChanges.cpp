// Run_PendingChanges: the step's deferred instance changes (see the header).
#include "Files/Run/Run_PendingChanges.h"
#include "Files/Debug/Profiler.h"
#include "Files/Particle/Particle_System.h"

#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Files/Sound/Audio_Interface.h"

void RemoveInstanceFromPending(CInstance* instance) {
  Instance_PendingRemove(instance);
  Instance_ChangedRemove(instance);
  DepthChangedList_Remove(instance);
}

namespace {

void Pending_ApplyActivation(CInstance* instance) {
  const bool parked = (instance->instFlags & kInstanceParked) != 0;
  const bool deactivated = (instance->instFlags & kInstanceDeactivated) != 0;
  if (parked == deactivated) return;
  if (CurrentRoom != nullptr) CurrentRoom->RemoveInstance(instance);
  if (deactivated) {
    if (instance->listedObject != nullptr) Object_RemoveInstance(instance->listedObject, instance);
    if (CurrentRoom != nullptr) CurrentRoom->AddDeactivatedInstance(instance);
    else instance->instFlags |= kInstanceParked;
  } else {
    instance->instFlags &= ~kInstanceParked;
    if (CurrentRoom != nullptr) CurrentRoom->AddInstance(instance);
    Object_AddInstance(instance->object, instance);
  }
  // The layer step stops at the first deactivated instance's element, so the element follows the
  // instance between the lists: to the tail when deactivated, back to the head when activated.
  CLayerManager::ReorderInstanceElement(CurrentRoom, instance);
}

}  // namespace

void FlushPendingChanges() {
  const ProfilerZone zone(kSectionUpdateActiveLists);
  // The queues are taken whole before they are applied (applying may remove entries of instances
  // that go away); what the application queues again is taken by the next round.
  while (!Instance_PendingActivation().empty()) {
    std::vector<CInstance*> pending;
    pending.swap(Instance_PendingActivation());
    for (CInstance* i : pending) {
      i->pendingActivation = false;
      Pending_ApplyActivation(i);
    }
  }
  while (!Instance_ChangedList().empty()) {
    std::vector<CInstance*> changed;
    changed.swap(Instance_ChangedList());
    for (CInstance* i : changed) {
      i->instFlags &= ~kInstanceObjectChanged;
      // A parked instance joins its new object's lists when it is activated.
      if ((i->instFlags & kInstanceParked) == 0) i->RelinkObjectLists();
      // The next step's first change records its own previous object.
      i->previous_object = nullptr;
    }
  }
  // Each instance whose depth changed moves to a layer of its new depth. The list is emptied
  // (membership flags too) before the moves, so a move that changes a depth again lists it anew.
  const std::vector<CInstance*> moved(DepthChangedList());
  DepthChangedList_Clear();
  CLayerManager::FlushDepthChanges(CurrentRoom, moved);
  ParticleSystem_FlushDepths();
  CLayerManager::FlushDeferredDestroys(CurrentRoom);
  Audio_SubTick();
}
