// Buffer_Table: the one global table of script buffers, which scripts name by references (type id
// 0x8000001, the index in the low 32 bits).
//
// Owns: the table (a growable array of buffer pointers: 32 entries at first, then doubling; an
// entry is empty, holds a buffer, or holds the reservation marker between the reservation of its
// slot and the storing of its buffer) and the lock "Buffer_Alloc" that guards its entries.
// Does not: report bad script handles (the built-ins do) or lock buffer contents (the frame lock
// "g_pBufferMutex" does).
// Threads: reservation, deletion and engine freeing take "Buffer_Alloc"; lookups by index do not.
#pragma once

#include <cstdint>

class IBuffer;
class Mutex;

// Slots of the table; handle checks compare indices with it.
extern int32_t g_BufferTableLength;
// The entries; g_BufferTableLength of them.
extern IBuffer** g_BufferTable;

inline int32_t BufferTable_Length() { return g_BufferTableLength; }

// The lock "Buffer_Alloc".
Mutex& Buffer_AllocMutex();
// Empties an entry so that it can be handed out again; the caller holds Buffer_Alloc and deletes
// the buffer itself.
void BufferTable_ClearSlot(int32_t index);

// A new buffer of the type (Buffer_Standard, or Buffer_Fast for buffer_fast) in the lowest empty
// slot. An unknown type is reported, its slot emptied again, and -1 answered.
int32_t CreateBuffer(int32_t size, int32_t type, int32_t alignment);
// A buffer over the bytes (a fast buffer gets a copy), used size = size.
int32_t CreateBufferFromMemory(uint8_t* bytes, int32_t size, bool owns, int32_t type, int32_t alignment);
// Stores a buffer made elsewhere in the lowest empty slot; answers its index. The table takes the
// buffer, also when its growth is refused (std::bad_alloc): the buffer is then freed.
int32_t Buffer_AddToTable(IBuffer* buffer);
// The buffer at the index, null outside the table or for an empty or reserved entry.
IBuffer* GetBuffer(int32_t index);
// Deletes the buffer at the index (when there is one) and empties the entry. A held buffer (the
// audio library reads its memory, or a pending use counted in refCount will look its index up)
// leaves the table at once but keeps its memory, and its index stays taken, until both counts
// fall to 0; freeing such an index again changes nothing. buffer_delete comes here too.
void FreeBuffer(int32_t index);
// One audio use of the buffer's memory ended (a buffer sound freed, a queued stretch finished).
void Buffer_ReleaseAudioUse(int32_t index);
// One use counted in refCount ended (a load delivered or dropped, a download's completion, a
// texture group's page); false when the index names no buffer, live or held.
bool Buffer_ReleaseLoadUse(int32_t index);
// Deletes every buffer and frees the table (end of the run).
void FreeAllBuffers();
// IBuffer::WriteArray (u8) and IBuffer::Write by index; a bad index is reported and gives -1.
int32_t BufferWriteRaw(int32_t index, const uint8_t* bytes, int32_t count);
struct RValue;
int32_t BufferWrite(int32_t index, int32_t type, const RValue* value);
// Live buffers; the highest live index (-1 when none) and the table length go to the outs.
int32_t CountBuffers(int32_t* lastIndex, int32_t* tableLength);
