// MemoryManager: placeholder over the C heap until the pooled allocator lands.
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

void* MemoryManager_Alloc(size_t size, const char*, int, bool zero) {
  if (size == 0) return nullptr;
  return zero ? calloc(1, size) : malloc(size);
}
void* MemoryManager_PoolAlloc(size_t, bool) { return nullptr; }
void MemoryManager_Free(void* p, bool) { free(p); }
void* MemoryManager_Realloc(void* p, size_t size, const char*, int, bool) {
  if (size == 0) { free(p); return nullptr; }
  return realloc(p, size);
}
void* MemoryManager_ReallocPtr(void** address, size_t size, const char* file, int line) {
  *address = MemoryManager_Realloc(*address, size, file, line, true);
  return *address;
}
void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char*, int) {
  return size ? aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1)) : nullptr;
}
bool MemoryManager_IsBlock(const void*) { return false; }
void MemoryManager_GetStats(void (*)(void*, const char*, int64_t), void*, bool) {}
int64_t MemoryManager_PoolUsage() { return 0; }
void MemoryManager_EnablePools() {}
namespace { std::recursive_mutex g_mutex; }
void MemoryManager_Lock() { g_mutex.lock(); }
void MemoryManager_Unlock() { g_mutex.unlock(); }
