// Buffer_Table: the table of script buffers (see the header).
//
// Invariant: every entry at or past g_BufferTableLength does not exist; entries below it are null,
// a buffer, or the reservation marker, which GetBuffer never hands out. No entry below
// g_BufferSlots.firstFree is null: entries are emptied only through BufferTable_ClearSlot.
#include "Files/Buffer/Buffer_Table.h"

#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

constexpr int32_t kBufferTableFirstLength = 32;
constexpr char kUnknownBufferType[] =
    "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer";

IBuffer* const kBufferReserved = reinterpret_cast<IBuffer*>(static_cast<uintptr_t>(1));

// Freed buffers that a use still holds, by their (still reserved) index: the audio library reads
// their memory, or a pending load, download or texture group will look their index up.
std::map<int32_t, IBuffer*> g_BufferHeld;

// Where the search for the lowest empty entry starts. Thousands of live buffers (one per queued
// network message) would otherwise make every new buffer a scan of the whole table.
struct BufferSlotState {
  int32_t firstFree = 0;
};
BufferSlotState g_BufferSlots;

bool BufferTable_IsLive(IBuffer* entry) { return entry != nullptr && entry != kBufferReserved; }

bool BufferTable_IsHeld(const IBuffer* buffer) { return buffer->audioRefCount > 0 || buffer->refCount > 0; }

// Marks the lowest empty entry reserved, growing the table when none is left. Under Buffer_Alloc.
int32_t BufferTable_Reserve() {
  for (int32_t i = g_BufferSlots.firstFree; i < g_BufferTableLength; ++i) {
    if (g_BufferTable[i] == nullptr) {
      g_BufferTable[i] = kBufferReserved;
      g_BufferSlots.firstFree = i + 1;
      return i;
    }
  }
  const int32_t first = g_BufferTableLength;
  const int32_t grown = first == 0 ? kBufferTableFirstLength : first * 2;
  auto** table = MemoryManager_Required(static_cast<IBuffer**>(VL_REALLOC(g_BufferTable, sizeof(IBuffer*) * static_cast<size_t>(grown))));
  for (int32_t i = first; i < grown; ++i) table[i] = nullptr;
  g_BufferTable = table;
  g_BufferTableLength = grown;
  g_BufferTable[first] = kBufferReserved;
  g_BufferSlots.firstFree = first + 1;
  return first;
}

// Ends one use of the buffer at the index, live or freed while held; the last use of a freed one
// deletes it and empties its index. False when the index names neither.
bool BufferTable_ReleaseUse(int32_t index, bool audio) {
  Buffer_AllocMutex().Lock();
  IBuffer* buffer = GetBuffer(index);
  auto held = g_BufferHeld.find(index);
  if (buffer == nullptr && held != g_BufferHeld.end()) buffer = held->second;
  if (buffer == nullptr) {
    Buffer_AllocMutex().Unlock();
    return false;
  }
  int32_t& count = audio ? buffer->audioRefCount : buffer->refCount;
  if (--count < 0) {
    g_DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
    count = 0;
  }
  if (buffer->audioRefCount <= 0) {
    for (uint8_t* retired : buffer->audioRetired) VL_FREE(retired);
    buffer->audioRetired.clear();
  }
  const bool drop = !BufferTable_IsHeld(buffer) && held != g_BufferHeld.end() && held->second == buffer;
  if (drop) {
    g_BufferHeld.erase(held);
    BufferTable_ClearSlot(index);
  }
  Buffer_AllocMutex().Unlock();
  if (drop) delete buffer;
  return true;
}

}  // namespace

int32_t g_BufferTableLength = 0;
IBuffer** g_BufferTable = nullptr;

void BufferTable_ClearSlot(int32_t index) {
  if (index < 0 || index >= g_BufferTableLength) return;
  g_BufferTable[index] = nullptr;
  if (index < g_BufferSlots.firstFree) g_BufferSlots.firstFree = index;
}

Mutex& Buffer_AllocMutex() {
  static Mutex* mutex = new Mutex("Buffer_Alloc");  // never freed: extension threads may outlive exit
  return *mutex;
}

int32_t Buffer_AddToTable(IBuffer* buffer) {
  try {
    MutexScope lock(Buffer_AllocMutex());
    const int32_t index = BufferTable_Reserve();
    g_BufferTable[index] = buffer;
    return index;
  } catch (const std::bad_alloc&) {
    delete buffer;  // the table took it: a growth refused leaves no one else to free it
    throw;
  }
}

// The buffer is made before a slot is taken, so a refused type (its report may be thrown into the
// script) or a refused allocation leaves the table as it was.
int32_t CreateBuffer(int32_t size, int32_t type, int32_t alignment) {
  IBuffer* buffer = nullptr;
  switch (type) {
    case eBuffer_Fixed: case eBuffer_Grow: case eBuffer_Wrap: case eBuffer_VBuffer:
      buffer = new Buffer_Standard(size, type, alignment);
      break;
    case eBuffer_Fast:
      buffer = new Buffer_Fast(size, alignment);
      break;
    default:
      // No index: the lowest free slot is the next buffer's, and naming it would alias that buffer.
      Error_Show("%s", kUnknownBufferType);
      return -1;
  }
  return Buffer_AddToTable(buffer);
}

// Bytes handed over (owns) belong to the buffer once it is made: a refusal of the buffer itself
// frees them, since no one else will. A fast buffer copies them and leaves them to the caller.
int32_t CreateBufferFromMemory(uint8_t* bytes, int32_t size, bool owns, int32_t type, int32_t alignment) {
  std::unique_ptr<IBuffer> buffer;
  if (type == eBuffer_Fast) {
    buffer = std::make_unique<Buffer_Fast>(size, alignment);
    buffer->WriteArray(eBuffer_U8, bytes, size);
  } else {
    try {
      buffer = std::make_unique<Buffer_Standard>(bytes, size, type, alignment, owns);
    } catch (const std::bad_alloc&) {
      if (owns) MemoryManager_Free(bytes);
      throw;
    }
  }
  buffer->used = buffer->size;
  return Buffer_AddToTable(buffer.release());
}

IBuffer* GetBuffer(int32_t index) {
  if (index < 0 || index >= g_BufferTableLength) return nullptr;
  IBuffer* entry = g_BufferTable[index];
  return BufferTable_IsLive(entry) ? entry : nullptr;
}

void FreeBuffer(int32_t index) {
  if (index < 0 || index >= g_BufferTableLength) return;
  Buffer_AllocMutex().Lock();
  IBuffer* entry = g_BufferTable[index];
  // A reserved entry is a buffer being stored or one a use still holds: freeing it again (the
  // script deleted it, then its owner frees it) must keep the index taken, or a new buffer there
  // would receive the held buffer's releases.
  if (!BufferTable_IsLive(entry)) {
    Buffer_AllocMutex().Unlock();
    return;
  }
  const bool held = BufferTable_IsHeld(entry);
  if (held) {
    g_BufferTable[index] = kBufferReserved;
    g_BufferHeld[index] = entry;
  } else {
    BufferTable_ClearSlot(index);
  }
  Buffer_AllocMutex().Unlock();
  if (!held) delete entry;
}

void Buffer_ReleaseAudioUse(int32_t index) { BufferTable_ReleaseUse(index, true); }

bool Buffer_ReleaseLoadUse(int32_t index) { return BufferTable_ReleaseUse(index, false); }

void FreeAllBuffers() {
  Buffer_AllocMutex().Lock();
  for (int32_t i = 0; i < g_BufferTableLength; ++i) {
    if (BufferTable_IsLive(g_BufferTable[i])) delete g_BufferTable[i];
    BufferTable_ClearSlot(i);
  }
  for (auto& [index, buffer] : g_BufferHeld) delete buffer;
  g_BufferHeld.clear();
  // The table goes too: the next game's first buffer, and the bound its errors name, are a first
  // start's.
  VL_FREE(g_BufferTable);
  g_BufferTable = nullptr;
  g_BufferTableLength = 0;
  g_BufferSlots.firstFree = 0;
  Buffer_AllocMutex().Unlock();
}

int32_t BufferWriteRaw(int32_t index, const uint8_t* bytes, int32_t count) {
  IBuffer* buffer = GetBuffer(index);
  if (buffer == nullptr) {
    Error_Show("Illegal Buffer Index %d", index);
    return -1;
  }
  return buffer->WriteArray(eBuffer_U8, bytes, count);
}

int32_t BufferWrite(int32_t index, int32_t type, const RValue* value) {
  IBuffer* buffer = GetBuffer(index);
  if (buffer == nullptr) {
    Error_Show("Illegal Buffer Index %d", index);
    return -1;
  }
  return buffer->Write(type, value);
}

int32_t CountBuffers(int32_t* lastIndex, int32_t* tableLength) {
  int32_t live = 0;
  int32_t last = -1;
  for (int32_t i = 0; i < g_BufferTableLength; ++i) {
    if (!BufferTable_IsLive(g_BufferTable[i])) continue;
    ++live;
    last = i;
  }
  if (lastIndex != nullptr) *lastIndex = last;
  if (tableLength != nullptr) *tableLength = g_BufferTableLength;
  return live;
}
