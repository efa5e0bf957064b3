// Buffer: byte buffers: a block of raw memory with a seek position, a used size and one of five
// behaviours at its end. Scripts reach them through the buffer table (Buffer_Table) and the
// buffer built-ins; the engine uses them as its general binary container (saved games, the value
// stream, whole files, packets).
//
// Owns: the buffer object IBuffer with its standard form Buffer_Standard and the u8-only
// Buffer_Fast; the typed items (Buffer.cpp), the block copies and fills (Buffer_Copy.cpp) and the
// whole-range operations: files, base64, digests, compression, surfaces (Buffer_Range.cpp).
// Does not: keep the table of script buffers or report to scripts: every operation answers a
// result code or fills an out value, and the built-ins turn those into reports.
// Threads: buffers have no lock of their own. Everything that uses them runs on the main thread,
// except native extension callbacks, which take the frame lock "g_pBufferMutex" first.
//
// Invariants: used <= size; data lies within block; alignment is a power of two from 1 to 512;
// the wrap phase is 0 for every buffer type but buffer_wrap.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/RValue.h"

// How a buffer treats the end of its memory (the script constants' values).
enum : int32_t {
  eBuffer_Fixed = 0,    // writes fail with -2, reads with -1
  eBuffer_Grow = 1,     // writes enlarge the buffer
  eBuffer_Wrap = 2,     // the position continues at 0
  eBuffer_Fast = 3,     // Buffer_Fast: u8 only
  eBuffer_VBuffer = 4,  // behaves as eBuffer_Fixed
};

// Item types; every multi-byte item is little-endian.
enum : int32_t {
  eBuffer_U8 = 1,
  eBuffer_S8 = 2,
  eBuffer_U16 = 3,
  eBuffer_S16 = 4,
  eBuffer_U32 = 5,
  eBuffer_S32 = 6,
  eBuffer_F16 = 7,
  eBuffer_F32 = 8,
  eBuffer_F64 = 9,
  eBuffer_Bool = 10,
  eBuffer_String = 11,  // the text and a zero byte
  eBuffer_U64 = 12,
  eBuffer_Text = 13,    // the text without terminator; read back as eBuffer_String
};

// Results of the typed operations.
constexpr int32_t kBufferOk = 0;
constexpr int32_t kBufferBadType = -1;    // unknown item type, a text item without text, or end of data
constexpr int32_t kBufferNoRoom = -2;
constexpr int32_t kBufferWrongType = -4;  // the operation takes u8 only
// The out value of a read that ran past the end; buffer_read turns it into its report.
constexpr double kBufferEndOfData = -3.0;

// Bytes of an item type; 0 for unknown codes and for the two text types.
int32_t Buffer_SizeOf(int32_t itemType);
// IEEE binary16 to binary32, exact.
float HalfToFloat(uint16_t half);
// The real rounded to single precision, then to half (ties away from zero, subnormals truncated).
uint16_t FloatToHalf(double value);
// Bytes per pixel of a surface format code; 1 for unknown codes.
int32_t SurfaceFormat_BytesPerPixel(int32_t format);

class IBuffer {
 public:
  uint8_t* block = nullptr;   // the allocation (released on destruction when ownsMemory is set)
  int32_t capacity = 0;       // bytes allocated: size plus alignment
  uint8_t* data = nullptr;    // first byte: block rounded up to the alignment
  int32_t size = 0;           // usable bytes
  int32_t alignment = 1;
  int32_t type = eBuffer_Grow;
  int32_t position = 0;       // may lie beyond size after a seek
  int32_t used = 0;           // highest end of any write, never above size
  int32_t wrapPhase = 0;      // bytes wrapped past, modulo alignment (buffer_wrap only)
  RValue scratch;             // the value slot engine helpers write from and read into
  bool ownsMemory = true;
  // Pending uses that look the buffer up by index later: asynchronous loads, downloads into it,
  // texture-group pages. buffer_delete is refused while above 0; an engine free holds the buffer.
  int32_t refCount = 0;
  int32_t audioRefCount = 0;  // buffer sounds and queued stretches of the audio library on the data
  // Blocks a resize replaced while the audio library still read them; freed once the count is 0,
  // so the mixer never reads freed memory.
  std::vector<uint8_t*> audioRetired;

  // Allocating: zero-filled memory of the size; the alignment is the smallest power of two that
  // is at least (request AND 511). A failed allocation leaves size 0 and data null.
  IBuffer(int32_t bytes, int32_t bufferType, int32_t align);
  // Over given memory (no rounding of the address); released at the end only when owns is set.
  IBuffer(void* memory, int32_t bytes, int32_t bufferType, int32_t align, bool owns);
  // Empty: no memory, a growing buffer with alignment 1, for the loaders that fill a new buffer.
  IBuffer();
  virtual ~IBuffer();
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // A fixed buffer holding a copy of the bytes, positioned at 0, used = size (for reading stored
  // data).
  static IBuffer* FromBytes(const void* bytes, int32_t n, int32_t align);

  // Typed items. Write and Read align the position first (and leave it aligned when they fail);
  // Peek and Poke work at an absolute offset without alignment and never move the position.
  virtual int32_t Write(int32_t itemType, const RValue* value);
  // Raw bytes at the position, no alignment, no wrapping; u8 only (else -4).
  virtual int32_t WriteArray(int32_t itemType, const uint8_t* bytes, int32_t count);
  // The out value is released first; a read past the end leaves it the real -3.
  virtual int32_t Read(int32_t itemType, RValue* out);
  // Base 0 from the start, 1 from the position, 2 back from the end; answers the new position.
  virtual int32_t Seek(int32_t base, int32_t offset);
  virtual void Peek(int32_t offset, int32_t itemType, RValue* out);
  virtual void Poke(int32_t offset, int32_t itemType, const RValue* value);

  // Whole ranges (Buffer_Range.cpp). A size below 0 means up to the end.
  virtual bool Save(const char* name, int32_t offset, int32_t length);
  virtual int32_t LoadExt(const char* name, int32_t sourceOffset, int32_t length, int32_t destOffset);
  virtual void Base64Encode(RValue* out, int32_t offset, int32_t length);
  virtual int32_t Base64Decode(const char* text, int32_t offset, int32_t length);
  virtual void MD5(RValue* out, int32_t offset, int32_t length);
  virtual void SHA1(RValue* out, int32_t offset, int32_t length);
  virtual void CRC32(RValue* out, int32_t offset, int32_t length);
  // Keeps min(old, new) bytes, zero-fills the rest; a failed allocation changes nothing.
  virtual void Resize(int32_t newSize);
  // Block copy and fill (Buffer_Copy.cpp).
  virtual void Copy(int32_t sourceOffset, int32_t length, IBuffer* dest, int32_t destOffset, bool onlyUsed);
  virtual void Fill(int32_t offset, int32_t length, int32_t itemType, const RValue* value, int32_t elementLimit,
                    bool zeroPadding);
  virtual void GetSurface(int32_t surface);
  virtual bool GetSurfaceDepth(int32_t surface);
  virtual void SetSurface(int32_t surface, int32_t offset);
  virtual bool SetSurfaceDepth(int32_t surface, int32_t offset);
  // New engine memory (MemoryManager_Free) holding the result, or null.
  virtual uint8_t* Compress(int32_t offset, int32_t length, int32_t* outLength);
  virtual uint8_t* Decompress(int32_t* outLength);

  // Reads into the scratch value.
  int32_t Read(int32_t itemType) { return Read(itemType, &scratch); }
  // A number as an item of the given type (saved games, the value stream).
  int32_t WriteNumber(int32_t itemType, double value);
  // The next s32 item; false (out untouched) when there is none.
  bool ReadInt32(int32_t* out);
  // A null text writes the one-character text of byte 0x04.
  int32_t WriteString(const char* text);
  // An owned copy of the next string item (free it with VL_FREE), or null when there is none or
  // its terminator does not lie among the used bytes.
  char* ReadString();
  // The next s32 item, 0 when there is none.
  int32_t ReadInt32();
  // Bytes of data between the aligned position and the used size: the bound for counts read
  // from stored data.
  int32_t Remaining() const;

  // Counted block writes and reads at the position for engine code (no item type, no alignment).
  int32_t WriteData(const void* bytes, int32_t count, int32_t elementSize);
  int32_t ReadData(void* dest, int32_t count, int32_t elementSize);

 protected:
  void AlignPosition();
  // The wrap reduction of a position or offset; a wrap buffer of size 0 has nothing to reduce to.
  void WrapPosition();
  void RaiseUsed(int64_t end);
};

class Buffer_Standard final : public IBuffer {
 public:
  using IBuffer::IBuffer;
  ~Buffer_Standard() override;
};

// A fixed array of single unsigned bytes handed to scripts as reals: no alignment, no wrap, no
// growth on its typed operations.
class Buffer_Fast final : public IBuffer {
 public:
  Buffer_Fast(int32_t bytes, int32_t align) : IBuffer(bytes, eBuffer_Fast, align) {}
  ~Buffer_Fast() override;
  using IBuffer::Read;
  int32_t Write(int32_t itemType, const RValue* value) override;
  int32_t Read(int32_t itemType, RValue* out) override;
  void Peek(int32_t offset, int32_t itemType, RValue* out) override;
  void Poke(int32_t offset, int32_t itemType, const RValue* value) override;
};

// The block copy behind buffer copies, base64 decoding and asynchronous loads: size bytes of the
// source from sourceOffset into the buffer at destOffset, with the buffer's growth and the wrap
// rules on either side. Answers the end offset in the destination, or -1.
int32_t IBuffer_CopyMemory(IBuffer* buffer, const uint8_t* source, int32_t sourceLength, int32_t sourceOffset,
                           int32_t length, int32_t destOffset, bool mayGrow, bool destWraps, bool sourceWraps);
// The same between two memory blocks (no growth, no used size).
int32_t CopyMemoryWrapped(uint8_t* dest, int32_t destLength, const uint8_t* source, int32_t sourceLength,
                          int32_t sourceOffset, int32_t length, int32_t destOffset, bool destWraps, bool sourceWraps);
