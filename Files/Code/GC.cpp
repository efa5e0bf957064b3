// GC: the collector's hooks (least form, see the header).
#include "Files/Code/GC.h"

#include <climits>
#include <mutex>

#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

uint32_t g_GCCollectionStamp = 1;
int32_t g_GCCurrentGeneration = 0;
int32_t g_GCHighestReleasedGeneration = -1;
bool g_GCEnabled = true;
GCObjectContainer* g_GCRootContainer = nullptr;
int32_t g_GCGenerationLowSlot[kGCGenerationCount] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX};
int32_t g_GCGenerationHighSlot[kGCGenerationCount] = {-1, -1, -1, -1, -1};

namespace {
// Root stack: its top is the owner that nested value copies hand to the write barrier.
QnObjectBase** g_gcRootStack = nullptr;
int32_t g_gcRootCount = 0;
int32_t g_gcRootCapacity = 0;

// Nursery: blocks handed out during a frame, all freed by the next reset.
struct NurseryBlock {
  NurseryBlock* next;
};
std::mutex g_nurseryMutex;
NurseryBlock* g_nurseryBlocks = nullptr;
void* g_nurseryLast = nullptr;
}  // namespace

void GC_WriteBarrier(QnObjectBase* owner, QnObjectBase* stored) {
  if (owner == nullptr || stored == nullptr) return;
  // Nothing is collected while the least form stands, so no remembered set is needed yet.
}

void GC_PushRoot(QnObjectBase* object) {
  if (!g_GCEnabled) return;
  if (g_gcRootCount == g_gcRootCapacity) {
    int32_t capacity = g_gcRootCapacity == 0 ? 1 : g_gcRootCapacity * 2;
    void* grown = VL_REALLOC(g_gcRootStack, sizeof(QnObjectBase*) * static_cast<size_t>(capacity));
    g_gcRootStack = static_cast<QnObjectBase**>(grown);
    g_gcRootCapacity = capacity;
  }
  g_gcRootStack[g_gcRootCount++] = object;
}

void GC_PopRoots(int32_t n) {
  g_gcRootCount = n >= g_gcRootCount ? 0 : g_gcRootCount - n;
}

QnObjectBase* GC_TopRoot() { return g_gcRootCount > 0 ? g_gcRootStack[g_gcRootCount - 1] : nullptr; }

int32_t GC_CurrentGeneration() { return g_GCCurrentGeneration; }

void GC_NoteReleasedGeneration(QnObjectBase* object) {
  if (object != nullptr && object->generation > g_GCHighestReleasedGeneration) {
    g_GCHighestReleasedGeneration = object->generation;
  }
}

void GC_NoteObjectSlot(int32_t generation, int32_t slot) {
  if (generation < 0 || generation >= kGCGenerationCount) return;
  if (slot < g_GCGenerationLowSlot[generation]) g_GCGenerationLowSlot[generation] = slot;
  if (slot > g_GCGenerationHighSlot[generation]) g_GCGenerationHighSlot[generation] = slot;
}

void GC_AddRoot(QnObjectBase* object) {
  if (g_GCRootContainer == nullptr || object == nullptr) return;
  ObjectSet_Insert(g_GCRootContainer->set, object, nullptr);
  GC_WriteBarrier(g_GCRootContainer, object);
}

void GC_RemoveRoot(QnObjectBase* object) {
  if (g_GCRootContainer == nullptr || object == nullptr) return;
  ObjectSet_Remove(g_GCRootContainer->set, object);
}

void RValue_MarkForGC(const RValue*) {}

// ---- Object operations that belong to marking and batched freeing ------------------------------

bool QnObjectBase::MarkSelf(uint32_t* reached, int32_t bits) {
  if (markStamp == g_GCCollectionStamp) return false;
  markStamp = g_GCCollectionStamp;
  if (reached != nullptr && tableSlot >= 0 && tableSlot < bits) reached[tableSlot >> 5] |= 1u << (tableSlot & 31);
  return true;
}

bool QnObjectBase::MarkReachable(uint32_t* reached, int32_t bits) { return MarkSelf(reached, bits); }

bool QnObjectBase::MarkChildren(uint32_t*, int32_t) { return false; }

void QnObjectBase::FreeBatched(bool recycle, GCBatch*) { Free(recycle); }

RValue* QnObjectBase::GetDisposeMethod() {
  // Dispose methods run only while the main loop runs, which the least form never sees.
  return nullptr;
}

// ---- Nursery -------------------------------------------------------------------------------------

void* Nursery_Alloc(size_t n) {
  std::lock_guard<std::mutex> lock(g_nurseryMutex);
  auto* block = static_cast<NurseryBlock*>(VL_ALLOC(sizeof(NurseryBlock) + 8 + n));
  if (block == nullptr) return nullptr;
  block->next = g_nurseryBlocks;
  g_nurseryBlocks = block;
  g_nurseryLast = reinterpret_cast<char*>(block) + 16;
  return g_nurseryLast;
}

void Nursery_Free(void* p) {
  std::lock_guard<std::mutex> lock(g_nurseryMutex);
  if (p == nullptr || p != g_nurseryLast) return;
  NurseryBlock* block = g_nurseryBlocks;
  g_nurseryBlocks = block->next;
  VL_FREE(block);
  g_nurseryLast = nullptr;
}

void Nursery_Reset() {
  std::lock_guard<std::mutex> lock(g_nurseryMutex);
  while (g_nurseryBlocks != nullptr) {
    NurseryBlock* next = g_nurseryBlocks->next;
    VL_FREE(g_nurseryBlocks);
    g_nurseryBlocks = next;
  }
  g_nurseryLast = nullptr;
}
