// DS_Shared: slots, proxies, marks and the precision of the data-structure containers (see the
// header).
#include "Files/Support/DS_Shared.h"

#include <cmath>

#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/EventPass.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Queues.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/Assert.h"

// Stores and releases container values, keeps them visible to the collector through a proxy, and
// destroys the lists and maps that marked values own. A clear runs from DS_BeginClear through
// DS_DestroyNested for its entries to DS_EndClear. In between, owned containers move from their
// handle table to the doomed list in g_DS, and the outermost end deletes them. Deleting one may
// doom more, which the same loop picks up.
DsState g_DS;

namespace {

// The object a value names for the collector, or null.
QnObjectBase* DsShared_ReleasedObject(const RValue* v) {
  switch (RValue_Kind(v)) {
    // For an array the collector is told of the array's owner, not the array itself, and an array
    // without an owner counts as no object.
    case VALUE_ARRAY: return v->pRefArray != nullptr ? static_cast<QnObjectBase*>(v->pRefArray->owner) : nullptr;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR: return v->pObj;
    default: return nullptr;
  }
}

// Takes the container in a table slot out of the table, for the outermost clear to delete,
// unless it is already gone or is being cleared further up. The slot is emptied at once, so a mark
// that leads back to it finds nothing.
template <typename T>
void DsShared_DoomInTable(DsHandleTable<T>& table, int32_t index, uint32_t* currentStamp, bool isMap) {
  T* container = table.Get(index);
  if (container == nullptr || container->clearing) return;
  // From the starting values of 1, the first map doomed raises the counter to 2 and takes 2 as its
  // stamp, as does mapStamp. A map passes only while its own stamp is below the current one. Lists
  // and maps draw on one counter but compare against separate stamps.
  if (container->destroyStamp >= *currentStamp) return;
  ++g_DS.destroyCounter;
  *currentStamp = g_DS.destroyCounter;
  container->destroyStamp = g_DS.destroyCounter;
  table.Release(index);
  g_DS.doomed.push_back(DsDoomed{container, isMap});
}

}  // namespace

// ---- DS_GCProxy ---------------------------------------------------------------------------------

DS_GCProxy::DS_GCProxy(int32_t kind, void* ownerContainer)
    : QnObjectBase(0, VALUE_UNSET), containerKind(kind), owner(ownerContainer) {
  objectKind = OBJECT_KIND_CONTAINER;
  GC_RegisterRootedObject(this);
}

bool DS_GCProxy::MarkReachable(uint32_t* reached, int32_t bits) {
  // When the base class answers false the values are not walked. A detached proxy matches no case
  // below, so its null owner is never used.
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  switch (containerKind) {
    case DS_KIND_MAP: static_cast<const CDS_Map*>(owner)->MarkValues(); break;
    case DS_KIND_LIST: static_cast<const CDS_List*>(owner)->MarkValues(); break;
    case DS_KIND_STACK: static_cast<const CDS_Stack*>(owner)->MarkValues(); break;
    case DS_KIND_QUEUE: static_cast<const CDS_Queue*>(owner)->MarkValues(); break;
    case DS_KIND_GRID: static_cast<const CDS_Grid*>(owner)->MarkValues(); break;
    case DS_KIND_PRIORITY: static_cast<const CDS_Priority*>(owner)->MarkValues(); break;
    default: break;
  }
  return true;
}

// The proxy deletes itself here, as in FreeBatched, so the caller must not touch it afterwards.
// The owner is left alone.
void DS_GCProxy::Free(bool recycle) {
  ReleaseMembers(recycle);
  prototype = nullptr;
  delete this;
}

void DS_GCProxy::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// ---- State and comparison -----------------------------------------------------------------------

void DS_ResetState() { g_DS = DsState{}; }

// The sign is dropped, so -0.01 gives the same tolerance as 0.01.
void DS_SetPrecision(double x) { g_DS.precision = std::fabs(x); }

int DS_Compare(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_DS.precision, false); }

// ---- Slots ----------------------------------------------------------------------------------------

void DS_NeedProxy(DS_GCProxy** proxy, int32_t kind, void* owner, const RValue* incoming, const RValue* second) {
  // A proxy once made stays until DS_DetachProxy, even if the value that called for it is
  // overwritten. Containers that have held only plain values have none.
  if (*proxy != nullptr) return;
  const bool collectable = (incoming != nullptr && RValue_IsCollectedKind(RValue_Kind(incoming))) ||
                           (second != nullptr && RValue_IsCollectedKind(RValue_Kind(second)));
  if (collectable) *proxy = new DS_GCProxy(kind, owner);
}

void DS_StoreValue(RValue* slot, const RValue* value) {
  if (slot == value) return;
  QnObjectBase* old = DsShared_ReleasedObject(slot);
  // Take the new reference before dropping the old one: the slot may hold the last other owner.
  RValue copy;
  copy.kind = value->kind;
  copy.flags = value->flags;
  if (RValue_IsManagedKind(RValue_Kind(value))) {
    RValue_CopyManagedPayload(&copy, value);
  } else {
    copy.v64 = value->v64;
    // The note goes out while the slot still holds its reference, before the free below can end
    // the old object.
    if (RValue_Kind(value) == VALUE_UNDEFINED && old != nullptr) GC_NoteReleasedGeneration(old);
  }
  RValue_Free(slot);
  // The reference taken for the local copy passes to the slot, so the copy must not be freed as
  // well.
  RValue_CopyBits(slot, &copy);
}

void DS_ReleaseSlot(RValue* slot) {
  RValue_Free(slot);
  slot->v64 = 0;
  slot->flags = 0;
  // The whole kind word is overwritten, so the nested marks go too and a later DS_DestroyNested on
  // this slot does nothing.
  slot->kind = VALUE_UNDEFINED;
}

void DS_DetachProxy(DS_GCProxy** proxy) {
  if (*proxy == nullptr) return;
  (*proxy)->containerKind = DS_KIND_DETACHED;
  (*proxy)->owner = nullptr;
  // Only the root is dropped here. The proxy may outlive its container until it is freed, which is
  // why its kind and owner are cleared first.
  GC_RemoveRoot(*proxy);
  *proxy = nullptr;
}

// ---- Nested destruction ---------------------------------------------------------------------------

void DS_DestroyNested(const RValue* value) {
  // Unmarked values leave here without taking the lock.
  if ((value->kind & kDsMarkBits) == 0) return;
  DsLock lock;
  VL_ASSERT(g_DS.clearDepth > 0);
  RValue plain;
  RValue_CopyBits(&plain, value);
  // The index is read from a copy without marks, so a kind word of 0x80000005 converts as kind 5.
  // The original keeps its marks for the test below, and the bit copy takes no reference, so it is
  // not freed.
  plain.kind &= kDsResultKindMask;
  const int32_t index = RValue_ToInt32(&plain);
  if ((value->kind & kDsMarkMap) != 0) {
    DsShared_DoomInTable(g_DsMaps, index, &g_DS.mapStamp, true);
  } else {
    DsShared_DoomInTable(g_DsLists, index, &g_DS.listStamp, false);
  }
}

void DS_BeginClear() { ++g_DS.clearDepth; }

void DS_EndClear() {
  VL_ASSERT(g_DS.clearDepth > 0);
  if (g_DS.clearDepth > 1) {
    --g_DS.clearDepth;
    return;
  }
  // The depth stays at 1 while the queue drains, so the clears of the deleted containers only
  // add to it.
  while (!g_DS.doomed.empty()) {
    // The entry is copied and popped before the delete, because that delete can push to the same
    // vector. If list A owns B and B owns C, ending A's clear deletes B, whose own clear runs at
    // depth 2 and dooms C, and the next pass deletes C.
    const DsDoomed doomed = g_DS.doomed.back();
    g_DS.doomed.pop_back();
    if (doomed.isMap) {
      delete static_cast<CDS_Map*>(doomed.container);
    } else {
      delete static_cast<CDS_List*>(doomed.container);
    }
  }
  g_DS.clearDepth = 0;
}

void DS_FreeAll() {
  DsLock lock;
  for (int32_t i = 0; i < g_DsMaps.count; ++i) {
    CDS_Map* map = g_DsMaps.entries[i];
    // The slot is emptied before the delete, so a mark that leads back to this map finds nothing.
    // Slots that nested destruction emptied earlier are null by now, and deleting null does
    // nothing.
    g_DsMaps.Release(i);
    delete map;
  }
  for (int32_t i = 0; i < g_DsLists.count; ++i) {
    CDS_List* list = g_DsLists.entries[i];
    g_DsLists.Release(i);
    delete list;
  }
  // Nested destruction looks up only maps and lists, so in these tables the slot can be emptied
  // after the delete.
  for (int32_t i = 0; i < g_DsStacks.count; ++i) delete g_DsStacks.entries[i], g_DsStacks.Release(i);
  for (int32_t i = 0; i < g_DsQueues.count; ++i) delete g_DsQueues.entries[i], g_DsQueues.Release(i);
  for (int32_t i = 0; i < g_DsGrids.count; ++i) delete g_DsGrids.entries[i], g_DsGrids.Release(i);
  for (int32_t i = 0; i < g_DsPriorities.count; ++i)
    delete g_DsPriorities.entries[i], g_DsPriorities.Release(i);
  g_DsMaps.Reset();
  g_DsLists.Reset();
  g_DsStacks.Reset();
  g_DsQueues.Reset();
  g_DsGrids.Reset();
  g_DsPriorities.Reset();
  AsyncLoad = -1;
}
