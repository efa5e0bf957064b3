// DS_Tables: the data-structure handle tables and "DsMutex" (see the header).
#include "Files/Support/DS_Tables.h"

#include "Files/Code/Code_Error.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Queues.h"
#include "Platform/MemoryManager.h"

// Keeps the handle tables, in which a handle is simply an index into an array of container
// pointers. AllocSlot only reserves an empty entry, and the caller must store its container there
// before the next allocation, or the same index is handed out twice. The other functions count or
// expose the tables for the rest of the program.
DsHandleTable<CDS_List> g_DsLists;
DsHandleTable<CDS_Map> g_DsMaps;
DsHandleTable<CDS_Grid> g_DsGrids;
DsHandleTable<CDS_Queue> g_DsQueues;
DsHandleTable<CDS_Stack> g_DsStacks;
DsHandleTable<CDS_Priority> g_DsPriorities;

// Made with the program, so it exists before any request thread can reach it.
Mutex g_DsMutex("DsMutex");

void DsMutex_Lock() { g_DsMutex.Lock(); }
void DsMutex_Unlock() { g_DsMutex.Unlock(); }

template <typename T>
int32_t DsHandleTable<T>::AllocSlot() {
  // With slots 0 to 2 live, releasing slot 1 sets firstFree to 1, so the next call returns 1. Once
  // that is filled, the call after it passes 1 and 2 and appends slot 3.
  for (int32_t i = firstFree; i < count; ++i) {
    if (entries[i] != nullptr) continue;
    // The caller fills the slot; until it does, the search starts here again.
    firstFree = i;
    return i;
  }
  if (count >= capacity) {
    // Doubling keeps a burst of new containers (one map per queued network message) from copying
    // the array again every few slots.
    const int32_t grown = capacity < kDsTableGrowth ? kDsTableGrowth : capacity * 2;
    // The array grows through a local pointer, so a refusal leaves the table's own fields
    // unchanged.
    void* block = entries;
    if (MemoryManager_ReallocPtr(&block, sizeof(T*) * static_cast<size_t>(grown), __FILE__, __LINE__) == nullptr)
      return -1;
    entries = static_cast<T**>(block);
    capacity = grown;
  }
  // The new entry is nulled before count covers it, so Get never sees a stray pointer.
  entries[count] = nullptr;
  firstFree = count;
  return count++;
}

template <typename T>
int32_t DsHandleTable<T>::Usage(int32_t* highest, int32_t* slots) const {
  // For the entries live, null, live, null this returns 2, with 2 as the highest index and 4
  // slots.
  int32_t live = 0;
  int32_t top = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i] == nullptr) continue;
    ++live;
    top = i;
  }
  if (highest != nullptr) *highest = top;
  if (slots != nullptr) *slots = count;
  return live;
}

// The template bodies are in this source file, so each container type has to be instantiated here
// for other sources to link.
template struct DsHandleTable<CDS_List>;
template struct DsHandleTable<CDS_Map>;
template struct DsHandleTable<CDS_Grid>;
template struct DsHandleTable<CDS_Queue>;
template struct DsHandleTable<CDS_Stack>;
template struct DsHandleTable<CDS_Priority>;

int32_t DsListAllocSlot() { return g_DsLists.AllocSlot(); }

int32_t DsMapAllocSlot() {
  // The lock ends with the return, before the slot is filled. A caller that shares the table with
  // other threads holds the recursive mutex around both steps.
  DsLock lock;
  return g_DsMaps.AllocSlot();
}

CDS_List* GetDsList(int32_t index) {
  CDS_List* list = g_DsLists.Get(index);
  // The report does not replace the result: null still goes back, so callers have to test for it.
  if (list == nullptr) Error_Show("Data structure with index does not exist.");
  return list;
}

// The array may contain null entries, and the pointer holds only until an allocation grows the
// table. Unlike in the usage calls, count must not be null.
CDS_Grid** DS_GetGridTable(int32_t* count) { return *count = g_DsGrids.count, g_DsGrids.entries; }
CDS_Priority** DS_GetPriorityTable(int32_t* count) { return *count = g_DsPriorities.count, g_DsPriorities.entries; }
CDS_Queue** DS_GetQueueTable(int32_t* count) { return *count = g_DsQueues.count, g_DsQueues.entries; }
CDS_Stack** DS_GetStackTable(int32_t* count) { return *count = g_DsStacks.count, g_DsStacks.entries; }

int32_t DS_GetListUsage(int32_t* highest, int32_t* slots) { return g_DsLists.Usage(highest, slots); }
int32_t DS_GetMapUsage(int32_t* highest, int32_t* slots) { return g_DsMaps.Usage(highest, slots); }
int32_t DS_GetGridUsage(int32_t* highest, int32_t* slots) { return g_DsGrids.Usage(highest, slots); }
int32_t DS_GetQueueUsage(int32_t* highest, int32_t* slots) { return g_DsQueues.Usage(highest, slots); }
int32_t DS_GetStackUsage(int32_t* highest, int32_t* slots) { return g_DsStacks.Usage(highest, slots); }
int32_t DS_GetPriorityUsage(int32_t* highest, int32_t* slots) { return g_DsPriorities.Usage(highest, slots); }
