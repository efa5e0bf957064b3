// Run_CommandInstance: instance creation, change and destruction commands (see the header).
#include "Files/Run/Run_CommandInstance.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Networking/Rollback.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Platform/Assert.h"

int32_t g_InstanceUnsweptDestructions = 0;
int32_t g_InstanceDeferredDestructions = 0;

namespace {

constexpr const char* kCreateMissingObject = "Creating instance for non-existing object: ";
constexpr const char* kChangeMissingObject = "Asking to change into non-existing object: ";
constexpr const char* kNotAnInstance = "not an instance";
// Longest message above plus a 32-bit number in decimal and the terminator, with room to spare.
constexpr size_t kCommandErrorBufferSize = 128;

char g_commandError[kCommandErrorBufferSize];

// The object-error reports: the message, then the object index in decimal.
void Command_ReportObject(const char* message, int32_t objectIndex) {
  std::snprintf(g_commandError, sizeof g_commandError, "%s%d", message, objectIndex);
  Error_Show("%s", g_commandError);
}

CInstance* Command_AsInstance(QnObjectBase* object) {
  return object != nullptr && object->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(object) : nullptr;
}

}  // namespace

int32_t Command_NextInstanceId() {
  // Below the first instance id the number would read as an object index.
  const int32_t id = std::max(g_InstanceIdCounter + 1, kFirstInstanceId);
  // Every instance with an id of its own raised the counter, so the id is nobody's.
  VL_ASSERT(InstanceIdMap_Find(id) == nullptr);
  g_InstanceIdCounter = id;
  return id;
}

namespace {

// A new instance joins the room: its physics fixture, the collector's root, the room's list and id
// map, and a layer (`place`). A throw part-way (a refusal) takes it out of all of them again, as the
// room's end of a destroyed instance does; unrooted and unlisted, the next collection frees it.
template <typename Place>
CInstance* Command_JoinRoom(CRoom* room, CInstance* instance, Place place) {
  try {
    instance->CreatePhysicsFixture(room);
    GC_AddRoot(instance);
    room->AddInstance(instance);
    place();
  } catch (...) {
    CLayerManager::RemoveInstance(room, instance);
    room->UnlinkInstance(instance);
    Room_ReleaseInstance(instance);
    throw;
  }
  g_InstanceChangeMarks[0] = true;
  g_InstanceChangeMarks[1] = true;
  // Reported only once it is whole in the room: the instance is still made, and the sync test
  // then names the cause of the mismatch it brings.
  if (Rollback_ManagedCheckOn && Rollback_ReadOnlyDepth > 0 && (instance->instFlags & kInstanceManaged) != 0)
    Error_Show("Unable to create managed object during draw or destroy event and before the rollback start event. %s",
               Rollback_StatusText != nullptr ? Rollback_StatusText : "");
  return instance;
}

}  // namespace

CInstance* Room_CreateInstance(CRoom* room, float x, float y, float depth, int32_t objectIndex) {
  auto* instance = new CInstance(x, y, Command_NextInstanceId(), objectIndex, true);
  instance->depth = depth;
  return Command_JoinRoom(room, instance, [&] { CLayerManager::AddInstanceByDepth(room, instance); });
}

CInstance* Room_CreateInstanceOnLayer(CRoom* room, float x, float y, CLayer* layer, int32_t objectIndex) {
  if (room == nullptr || layer == nullptr) return nullptr;
  auto* instance = new CInstance(x, y, Command_NextInstanceId(), objectIndex, true);
  instance->depth = static_cast<float>(layer->depth);
  return Command_JoinRoom(room, instance, [&] { CLayerManager::AddInstanceToLayer(room, layer, instance); });
}

namespace {

void Command_LinkSequence(CInstance* instance, QnObjectBase* sequenceInstance) {
  if (sequenceInstance == nullptr) return;
  instance->instFlags |= kInstanceSequenceMade;
  instance->sequence_instance = sequenceInstance;
  GC_WriteBarrier(instance, sequenceInstance);
}

// Steps after Pre Create: the struct's members, the created mark, Create.
void Command_FinishCreation(CInstance* instance, QnObjectBase* variables) {
  Command_CopyStructToInstance(instance, variables);
  PerformCreateEvent(instance);
}

// The layer forms' steps once the layer is found: unlike the depth form, a Pre Create that a
// pending room change suppressed leaves the instance without the struct, the created mark and
// Create.
CInstance* Command_CreateOnLayer(CLayer* layer, int32_t objectIndex, float x, float y,
                                 QnObjectBase* sequenceInstance, QnObjectBase* variables) {
  CInstance* instance = Room_CreateInstanceOnLayer(CurrentRoom, x, y, layer, objectIndex);
  if (instance == nullptr) return nullptr;
  Command_LinkSequence(instance, sequenceInstance);
  if (PerformEventCatching(instance, instance, kEventPreCreate, 0)) Command_FinishCreation(instance, variables);
  return instance;
}

// Destroy and Clean Up of the current object, then the change, then Pre Create and Create of
// the new one; the object check comes first.
void Command_ChangeOne(QnObjectBase* self, int32_t objectIndex, bool performEvents) {
  if (!Object_Exists(objectIndex)) {
    Command_ReportObject(kChangeMissingObject, objectIndex);
    return;
  }
  CInstance* instance = Command_AsInstance(self);
  if (instance != nullptr && objectIndex == instance->object_index) return;
  if (instance == nullptr) {
    Error_Show("%s", kNotAnInstance);
    return;
  }
  if (performEvents && (instance->instFlags & kInstanceDestroyStarted) == 0) {
    PerformEventCatching(instance, instance, kEventDestroy, 0);
    PerformEventCatching(instance, instance, kEventCleanUp, 0);
  }
  instance->ChangeObject(objectIndex);
  if (!performEvents) return;
  // The instance keeps its created mark as it is: it was made before, only its object changes.
  PerformEventCatching(instance, instance, kEventPreCreate, 0);
  PerformEventCatching(instance, instance, kEventCreate, 0);
}

// The active instances of the room in list order, taken before any is handled: the events they
// run may add or destroy instances.
std::vector<CInstance*> Command_ActiveInstances() {
  std::vector<CInstance*> list;
  if (CurrentRoom == nullptr) return list;
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) list.push_back(i);
  return list;
}

void Command_MarkDestroyed(CInstance* instance) {
  instance->instFlags |= kInstanceDestroyed;
  ++g_InstanceUnsweptDestructions;
  g_InstanceChangeMarks[(instance->instFlags & kInstanceDeactivated) != 0 ? 1 : 0] = true;
}

// Both ways of destroying one instance: the Destroy event is optional, Clean Up always runs. An
// instance whose destruction has begun is left alone, so its own events cannot destroy it twice.
void Command_DestroyOne(QnObjectBase* target, bool performDestroyEvent, bool force = false) {
  CInstance* instance = Command_AsInstance(target);
  if (instance == nullptr) {
    Error_Show("%s", kNotAnInstance);
    return;
  }
  if (!force && Rollback_ManagedCheckOn && Rollback_ReadOnlyDepth > 0 && instance->object != nullptr &&
      (instance->object->flags & kObjectFlagManaged) != 0)
    Error_Show("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
  if ((instance->instFlags & kInstanceDestroyStarted) != 0) return;
  // During a rollback game a managed instance is only marked: loading an earlier frame may need it
  // back, so its events wait until the frame it went in is confirmed (the room's sweep) or a load
  // ends it for good.
  if (!force && GetRollbackDeferredDestroy() && (instance->instFlags & kInstanceManaged) != 0) {
    if ((instance->instFlags & kInstanceDestroyDeferred) != 0) return;
    instance->instFlags |= kInstanceDestroyDeferred;
    if (performDestroyEvent) {
      instance->instFlags |= kInstanceDeferredDestroyEvent;
    } else {
      instance->instFlags &= ~kInstanceDeferredDestroyEvent;
    }
    instance->deferred_destroy_frame = static_cast<int32_t>(GetRollbackFrame());
    ++g_InstanceDeferredDestructions;
    return;
  }
  instance->instFlags |= kInstanceDestroyStarted;
  if (performDestroyEvent) PerformEventCatching(instance, instance, kEventDestroy, 0);
  PerformEventCatching(instance, instance, kEventCleanUp, 0);
  Command_MarkDestroyed(instance);
}

}  // namespace

// ---- Creation -------------------------------------------------------------------------------------

CInstance* Command_CreateInstanceDepth(int32_t objectIndex, float x, float y, int32_t depth,
                                       QnObjectBase* sequenceInstance, QnObjectBase* variables) {
  if (CurrentRoom == nullptr) return nullptr;
  if (!Object_Exists(objectIndex)) {
    Command_ReportObject(kCreateMissingObject, objectIndex);
    return nullptr;
  }
  CInstance* instance = Room_CreateInstance(CurrentRoom, x, y, static_cast<float>(depth), objectIndex);
  Command_LinkSequence(instance, sequenceInstance);
  // Unlike the layer forms, the depth form goes on whatever Pre Create answered; the dispatcher
  // itself refuses a Create that a pending room change makes pointless.
  PerformEventCatching(instance, instance, kEventPreCreate, 0);
  Command_FinishCreation(instance, variables);
  return instance;
}

CInstance* Command_CreateInstanceLayer(int32_t objectIndex, float x, float y, int32_t layerId,
                                       QnObjectBase* sequenceInstance, QnObjectBase* variables) {
  if (!Object_Exists(objectIndex)) {
    Command_ReportObject(kCreateMissingObject, objectIndex);
    return nullptr;
  }
  CLayer* layer = CLayerManager::GetLayerFromID(CurrentRoom, layerId);
  if (layer == nullptr) {
    Error_Show("instance_create_layer :: specified layer (%d) does not exist", layerId);
    return nullptr;
  }
  return Command_CreateOnLayer(layer, objectIndex, x, y, sequenceInstance, variables);
}

CInstance* Command_CreateInstanceLayerName(int32_t objectIndex, float x, float y, const char* layerName,
                                           QnObjectBase* sequenceInstance, QnObjectBase* variables) {
  if (!Object_Exists(objectIndex)) {
    Command_ReportObject(kCreateMissingObject, objectIndex);
    return nullptr;
  }
  CLayer* layer = CLayerManager::GetLayerFromName(CurrentRoom, layerName);  // case-insensitive
  if (layer == nullptr) {
    Error_Show("instance_create_layer :: specified layer \"%s\" does not exist", layerName != nullptr ? layerName : "");
    return nullptr;
  }
  return Command_CreateOnLayer(layer, objectIndex, x, y, sequenceInstance, variables);
}

void Command_CopyStructToInstance(CInstance* instance, QnObjectBase* variables) {
  if (instance == nullptr || variables == nullptr || variables->members == nullptr) return;
  // The members are gathered first: a setter that runs script code may change the struct's map.
  const MemberMap* map = variables->members;
  std::vector<int32_t> ids;
  for (int32_t slot = 0; slot < map->capacity; ++slot) {
    const auto& entry = map->entries[slot];
    if (static_cast<int32_t>(entry.hash) > 0 && entry.value != nullptr) ids.push_back(static_cast<int32_t>(entry.key));
  }
  std::unique_ptr<RValue[]> values(new RValue[ids.size()]);
  size_t n = 0;
  for (int32_t slot = 0; slot < map->capacity; ++slot) {
    const auto& entry = map->entries[slot];
    if (static_cast<int32_t>(entry.hash) > 0 && entry.value != nullptr) RValue_CopyConstruct(&values[n++], entry.value);
  }
  for (size_t k = 0; k < ids.size(); ++k) {
    const bool written = Variable_SetValue(instance, ids[k], kWholeValueIndex, &values[k]);
    RValue* own = written ? instance->FindOwnMember(ids[k]) : nullptr;
    CScriptRef* method = own != nullptr ? RValue_GetFunctionObject(own) : nullptr;
    if (method != nullptr && RValue_Kind(&method->boundSelf) == VALUE_OBJECT && method->boundSelf.pObj == variables) {
      auto* copy = new CScriptRef();
      copy->script = method->script;
      copy->nativeEntry = method->nativeEntry;
      copy->compiledEntry = method->compiledEntry;
      copy->staticObject = method->staticObject;
      copy->hasInstance = method->hasInstance;
      copy->construct = method->construct;
      copy->functionName = method->functionName;
      copy->extensionId = method->extensionId;
      if (copy->staticObject != nullptr) GC_WriteBarrier(copy, copy->staticObject);
      CScriptRef_SetBoundSelf(copy, instance);
      RValue_Free(own);
      RValue_InitObject(own, copy);
      GC_WriteBarrier(instance, copy);
      // The struct's own method follows the members to their new holder.
      CScriptRef_SetBoundSelf(method, instance);
    }
    RValue_Free(&values[k]);
  }
}

// ---- Change ---------------------------------------------------------------------------------------

void Command_InstanceChange(QnObjectBase* self, int32_t objectIndex, bool performEvents) {
  Command_ChangeOne(self, objectIndex, performEvents);
}

void Command_PositionChange(float x, float y, int32_t objectIndex, bool performEvents) {
  if (!Object_Exists(objectIndex)) {
    Command_ReportObject(kChangeMissingObject, objectIndex);
    return;
  }
  for (CInstance* i : Command_ActiveInstances()) {
    if (i->CollisionPoint(x, y, true)) Command_ChangeOne(i, objectIndex, performEvents);
  }
}

// ---- Destruction ----------------------------------------------------------------------------------

void Instance_Destroy(QnObjectBase* target) { Command_DestroyOne(target, true); }

void Instance_DestroyWithoutEvent(QnObjectBase* target) { Command_DestroyOne(target, false); }

void Instance_DestroyForced(QnObjectBase* target) { Command_DestroyOne(target, false, true); }

void Instance_SweepDeferredDestructions(CRoom* room) {
  if (g_InstanceDeferredDestructions <= 0 || room == nullptr) return;
  // A frame that is confirmed is never loaded again; outside a rollback game nothing waits.
  const int64_t deadline = GetRollbackDeferredDestroy() ? GetConfirmedFrame() : INT64_MAX;
  std::vector<CInstance*> due;
  int32_t waiting = 0;
  for (CInstance* i = room->activeFirst; i != nullptr; i = i->next_active) {
    if ((i->instFlags & (kInstanceDestroyDeferred | kInstanceDestroyed)) != kInstanceDestroyDeferred) continue;
    if (i->deferred_destroy_frame < deadline) {
      due.push_back(i);
    } else {
      ++waiting;
    }
  }
  // Counted afresh: a load that brings a deferred instance back clears its mark without a count.
  g_InstanceDeferredDestructions = waiting;
  for (CInstance* i : due) {
    // Each is still in the room's list: the events below cannot free one before its turn.
    if ((i->instFlags & kInstanceDestroyDeferred) == 0) continue;
    const bool destroyEvent = (i->instFlags & kInstanceDeferredDestroyEvent) != 0;
    i->instFlags &= ~(kInstanceDestroyDeferred | kInstanceDeferredDestroyEvent);
    Command_DestroyOne(i, destroyEvent, true);
  }
}

void Command_PositionDestroy(float x, float y) {
  for (CInstance* i : Command_ActiveInstances()) {
    if (i->CollisionPoint(x, y, true)) Instance_Destroy(i);
  }
}

CInstance* Command_CopyInstance(CInstance* source) {
  if (CurrentRoom == nullptr || source == nullptr) return nullptr;
  auto* copy = new CInstance(source->x, source->y, Command_NextInstanceId(), source->object_index, false);
  const int32_t id = copy->id;
  // Listed once whole: the object's lists, the collector's root and the room come after the copied
  // state. A refusal on the way takes the copy out of whatever it joined (under its own id, not the
  // source's it carries while copying); unrooted and unlisted, the next collection frees it.
  try {
    copy->CopyFrom(source, false);
    copy->id = id;
    copy->instFlags &= ~kInstanceOnLayer;
    Object_AddInstance(copy->object, copy);
    GC_AddRoot(copy);
    CurrentRoom->AddInstance(copy);
  } catch (...) {
    copy->id = id;
    CurrentRoom->UnlinkInstance(copy);
    Room_ReleaseInstance(copy);
    throw;
  }
  g_InstanceChangeMarks[0] = true;
  g_InstanceChangeMarks[1] = true;
  return copy;
}
