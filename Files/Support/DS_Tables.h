// DS_Tables: the six process-wide handle tables through which scripts reach data structures, the
// slot rule that hands handles out lowest free slot first, the lock "DsMutex", and the table
// services other subsystems use (usage counts, whole tables, a checked list lookup).
//
// Owns: each table's entries array and the containers its live entries point at.
// Does not: check script arguments (the built-ins do, with QnGetRef), or destroy containers
// itself (the destroy built-ins, nested destruction and DS_FreeAll do).
// Threads: "DsMutex" is recursive and is created with the program; maps and lists are created and
// filled under it from request threads too. Grid, queue, stack and priority tables are main-thread
// only.
//
// Invariant: entries 0 to count - 1 are live containers or null; entries at or past count are
// never read; count never decreases within a game; no entry below firstFree is null, so a slot is
// emptied only through Release, which lowers firstFree again.
#pragma once

#include <cstdint>

#include "Platform/Mutex.h"

class CDS_List;
class CDS_Map;
class CDS_Grid;
class CDS_Queue;
class CDS_Stack;
class CDS_Priority;

constexpr int32_t kDsTableGrowth = 16;

template <typename T>
struct DsHandleTable {
  T** entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  // Where the search for the lowest free slot starts: thousands of live containers (one map per
  // queued network message) would otherwise make every new handle a scan of the whole table.
  int32_t firstFree = 0;

  // The live container in slot i, null for a free slot or an index outside 0..count - 1.
  T* Get(int32_t i) const { return i >= 0 && i < count ? entries[i] : nullptr; }
  bool IsLive(int32_t i) const { return Get(i) != nullptr; }
  // Slot rule: the first null entry, else a new slot at the end (the array grows to 16 slots, then
  // doubles); -1 when the entries array cannot grow.
  int32_t AllocSlot();
  // Empties slot i (the caller deletes the container) so the slot rule can hand it out again.
  void Release(int32_t i) {
    if (i < 0 || i >= count) return;
    entries[i] = nullptr;
    if (i < firstFree) firstFree = i;
  }
  // Forgets every slot (the caller deleted the containers): the next game's handles and the
  // bounds its errors name start as a first start's do.
  void Reset() {
    count = 0;
    firstFree = 0;
  }
  // Live containers; the highest live index (-1 when none) and the slot count.
  int32_t Usage(int32_t* highest, int32_t* slots) const;
};

extern DsHandleTable<CDS_List> g_DsLists;
extern DsHandleTable<CDS_Map> g_DsMaps;
extern DsHandleTable<CDS_Grid> g_DsGrids;
extern DsHandleTable<CDS_Queue> g_DsQueues;
extern DsHandleTable<CDS_Stack> g_DsStacks;
extern DsHandleTable<CDS_Priority> g_DsPriorities;

extern Mutex g_DsMutex;
void DsMutex_Lock();
void DsMutex_Unlock();

// "DsMutex" for a scope, left on every exit path.
class DsLock {
 public:
  DsLock() { DsMutex_Lock(); }
  ~DsLock() { DsMutex_Unlock(); }
  DsLock(const DsLock&) = delete;
  DsLock& operator=(const DsLock&) = delete;
};

// A list slot by the slot rule; the caller holds "DsMutex".
int32_t DsListAllocSlot();
// A map slot by the slot rule, under "DsMutex".
int32_t DsMapAllocSlot();
// The list in a slot; "Data structure with index does not exist." through Error_Show when absent.
CDS_List* GetDsList(int32_t index);

CDS_Grid** DS_GetGridTable(int32_t* count);
CDS_Priority** DS_GetPriorityTable(int32_t* count);
CDS_Queue** DS_GetQueueTable(int32_t* count);
CDS_Stack** DS_GetStackTable(int32_t* count);

int32_t DS_GetListUsage(int32_t* highest, int32_t* slots);
int32_t DS_GetMapUsage(int32_t* highest, int32_t* slots);
int32_t DS_GetGridUsage(int32_t* highest, int32_t* slots);
int32_t DS_GetQueueUsage(int32_t* highest, int32_t* slots);
int32_t DS_GetStackUsage(int32_t* highest, int32_t* slots);
int32_t DS_GetPriorityUsage(int32_t* highest, int32_t* slots);
