// Buffer: byte buffers that scripts and saved games read and write item by item.
//
// LEAST FORM, for the value stream of saved games: a buffer of a fixed size or one that grows,
// the typed write and read of single items (aligned to the buffer's alignment, little-endian),
// and the string items. The buffer table, wrapping buffers, the remaining data types, files,
// compression and the script built-ins extend this file.
// Threads: a buffer belongs to one thread at a time; nothing here is locked.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// How a buffer treats the end of its memory.
enum : int32_t {
  eBuffer_Fixed = 0,  // items past the end are refused
  eBuffer_Grow = 1,   // the memory doubles until the item fits
};

// Item types.
enum : int32_t {
  eBuffer_U32 = 5,
  eBuffer_S32 = 6,
  eBuffer_F32 = 8,
  eBuffer_F64 = 9,
  eBuffer_String = 11,
  eBuffer_U64 = 12,
};

// Results of Write and Read.
constexpr int32_t kBufferOk = 0;
constexpr int32_t kBufferOutOfRange = -1;
constexpr int32_t kBufferBadType = -2;

class IBuffer {
 public:
  uint8_t* data = nullptr;
  int32_t size = 0;       // bytes of memory
  int32_t used = 0;       // bytes holding data: the end for reads of a growing buffer
  int32_t position = 0;
  int32_t alignment = 1;  // a power of two from 1 to 1024
  int32_t type = eBuffer_Grow;
  RValue scratch;         // the value of the last Read (owned by the buffer)

  IBuffer(int32_t bytes, int32_t bufferType, int32_t align);
  ~IBuffer();
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // A fixed buffer holding a copy of the bytes, positioned at 0 (for reading stored data).
  static IBuffer* FromBytes(const void* bytes, int32_t n, int32_t align);

  // Aligns the position, then writes the value as the item type. Refused items change nothing.
  int32_t Write(int32_t itemType, const RValue* value);
  // Aligns the position, then reads one item into scratch; refused reads leave scratch unset.
  int32_t Read(int32_t itemType);
  // A null text writes the one-character text of byte 0x04.
  int32_t WriteString(const char* text);
  // An owned copy of the next string item (free it with VL_FREE), or null when there is none.
  char* ReadString();
  int32_t ReadInt32();
  // Bytes that a read may still consume after aligning the position.
  int32_t Remaining() const;
  void Seek(int32_t offset);

 private:
  int32_t AlignedPosition() const;
  int32_t ReadEnd() const;
  bool Reserve(int64_t end);
};
