// MemoryManager: the engine allocator. Small requests of the common sizes come from fixed-size
// pools (CBucket) carved from chunks that are never returned; everything else is a guarded block
// of the C heap with a 32-byte header carrying its size and two marker words.
//
// Owns: the pools, the chunk table, the heap totals, the global operator new and delete, and the
// "MemoryManagerMutex" under which string reference counts change.
// Threads: every thread allocates. Each pool, the chunk table and the heap totals have their own
// lock; a free holds the stripe lock of its address for the whole call, taken first.
#pragma once

#include <cstddef>
#include <cstdint>

void* MemoryManager_Alloc(size_t size, const char* file, int line, bool zero);
void* MemoryManager_PoolAlloc(size_t size, bool zero);
void MemoryManager_Free(void* p, bool internal = false);
void* MemoryManager_Realloc(void* p, size_t size, const char* file, int line, bool zero);
void* MemoryManager_ReallocPtr(void** address, size_t size, const char* file, int line);
void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line);
bool MemoryManager_IsBlock(const void* p);
void MemoryManager_GetStats(void (*callback)(void* user, const char* name, int64_t value), void* user,
                            bool quiet);
int64_t MemoryManager_PoolUsage();
void MemoryManager_EnablePools();
void MemoryManager_Lock();
void MemoryManager_Unlock();

// The small helpers of the allocator's header that most engine code uses.
#define VL_ALLOC(size) MemoryManager_Alloc((size), __FILE__, __LINE__, true)
#define VL_ALLOC_RAW(size) MemoryManager_Alloc((size), __FILE__, __LINE__, false)
#define VL_REALLOC(p, size) MemoryManager_Realloc((p), (size), __FILE__, __LINE__, true)
#define VL_FREE(p) MemoryManager_Free((p))
