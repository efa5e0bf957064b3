// Buffer: least form of byte buffers (see the header).
//
// Invariants: position <= used <= size; bytes between used and size are zero; a refused write
// or read moves nothing.
// Threads: one thread per buffer.
#include "Files/Buffer/Buffer.h"

#include <cstring>

#include "Files/Code/RValue_Convert.h"
#include "Platform/MemoryManager.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {
constexpr int32_t kBufferMaxAlignment = 1024;
constexpr int32_t kBufferMinGrowBytes = 16;
constexpr int64_t kBufferMaxBytes = INT32_MAX;
constexpr char kBufferNullText[] = "\x04";
}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

int32_t BufferItemSize(int32_t itemType) {
  switch (itemType) {
    case eBuffer_U32: case eBuffer_S32: case eBuffer_F32: return 4;
    case eBuffer_F64: case eBuffer_U64: return 8;
    default: return 0;
  }
}

int32_t BufferFixAlignment(int32_t align) {
  if (align < 1 || align > kBufferMaxAlignment || (align & (align - 1)) != 0) return 1;
  return align;
}

}  // namespace

// ---- Buffers --------------------------------------------------------------------------------------

IBuffer::IBuffer(int32_t bytes, int32_t bufferType, int32_t align)
    : size(bytes > 0 ? bytes : 0), type(bufferType == eBuffer_Fixed ? eBuffer_Fixed : eBuffer_Grow) {
  alignment = BufferFixAlignment(align);
  if (size > 0) data = static_cast<uint8_t*>(VL_ALLOC(static_cast<size_t>(size)));
  RValue_InitUnset(&scratch);
  scratch.flags = 0;
}

IBuffer::~IBuffer() {
  RValue_Free(&scratch);
  if (data != nullptr) VL_FREE(data);
}

IBuffer* IBuffer::FromBytes(const void* bytes, int32_t n, int32_t align) {
  auto* buffer = new IBuffer(n, eBuffer_Fixed, align);
  if (n > 0) memcpy(buffer->data, bytes, static_cast<size_t>(n));
  buffer->used = buffer->size;
  return buffer;
}

int32_t IBuffer::AlignedPosition() const { return (position + alignment - 1) & ~(alignment - 1); }

int32_t IBuffer::ReadEnd() const { return type == eBuffer_Fixed ? size : used; }

int32_t IBuffer::Remaining() const {
  int32_t at = AlignedPosition();
  return at < ReadEnd() ? ReadEnd() - at : 0;
}

void IBuffer::Seek(int32_t offset) {
  if (offset < 0) offset = 0;
  position = offset < ReadEnd() ? offset : ReadEnd();
}

bool IBuffer::Reserve(int64_t end) {
  if (end <= size) return true;
  if (type == eBuffer_Fixed || end > kBufferMaxBytes) return false;
  int64_t grown = size < kBufferMinGrowBytes ? kBufferMinGrowBytes : size;
  while (grown < end) grown *= 2;
  if (grown > kBufferMaxBytes) grown = kBufferMaxBytes;
  auto* block = static_cast<uint8_t*>(VL_REALLOC(data, static_cast<size_t>(grown)));
  if (block == nullptr) return false;
  memset(block + size, 0, static_cast<size_t>(grown - size));
  data = block;
  size = static_cast<int32_t>(grown);
  return true;
}

int32_t IBuffer::Write(int32_t itemType, const RValue* value) {
  const int32_t at = AlignedPosition();
  uint8_t bytes[8];
  const char* text = nullptr;
  int64_t n = BufferItemSize(itemType);
  switch (itemType) {
    case eBuffer_U32: case eBuffer_S32: {
      auto v = static_cast<uint32_t>(RValue_ToInt64(value));
      memcpy(bytes, &v, 4);
      break;
    }
    case eBuffer_F32: {
      auto f = static_cast<float>(RValue_ToReal(value));
      memcpy(bytes, &f, 4);
      break;
    }
    case eBuffer_F64: {
      double d = RValue_ToReal(value);
      memcpy(bytes, &d, 8);
      break;
    }
    case eBuffer_U64: {
      int64_t v = RValue_Kind(value) == VALUE_INT64 ? value->v64 : RValue_ToInt64(value);
      memcpy(bytes, &v, 8);
      break;
    }
    case eBuffer_String:
      text = RValue_Kind(value) == VALUE_STRING ? RValue_StringOrEmpty(value) : "";
      n = static_cast<int64_t>(strlen(text)) + 1;
      break;
    default:
      return kBufferBadType;
  }
  if (!Reserve(at + n)) return kBufferOutOfRange;
  memcpy(data + at, text != nullptr ? static_cast<const void*>(text) : bytes, static_cast<size_t>(n));
  position = at + static_cast<int32_t>(n);
  if (position > used) used = position;
  return kBufferOk;
}

int32_t IBuffer::Read(int32_t itemType) {
  RValue_Free(&scratch);
  RValue_InitUnset(&scratch);
  scratch.flags = 0;
  const int32_t at = AlignedPosition();
  const int32_t end = ReadEnd();
  if (itemType == eBuffer_String) {
    if (at >= end) return kBufferOutOfRange;
    const void* zero = memchr(data + at, 0, static_cast<size_t>(end - at));
    if (zero == nullptr) return kBufferOutOfRange;  // a text must end inside the buffer
    RValue_InitStringCopy(&scratch, reinterpret_cast<const char*>(data + at));
    position = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - data) + 1;
    return kBufferOk;
  }
  const int32_t n = BufferItemSize(itemType);
  if (n == 0) return kBufferBadType;
  if (at > end || end - at < n) return kBufferOutOfRange;
  const uint8_t* p = data + at;
  switch (itemType) {
    case eBuffer_U32: { uint32_t v; memcpy(&v, p, 4); RValue_InitReal(&scratch, v); break; }
    case eBuffer_S32: { int32_t v; memcpy(&v, p, 4); RValue_InitReal(&scratch, v); break; }
    case eBuffer_F32: { float v; memcpy(&v, p, 4); RValue_InitReal(&scratch, v); break; }
    case eBuffer_F64: { double v; memcpy(&v, p, 8); RValue_InitReal(&scratch, v); break; }
    default: { int64_t v; memcpy(&v, p, 8); RValue_InitInt64(&scratch, v); break; }
  }
  position = at + n;
  return kBufferOk;
}

int32_t IBuffer::WriteString(const char* text) {
  RValue v;
  RValue_InitStringCopy(&v, text != nullptr ? text : kBufferNullText);
  v.flags = 0;
  int32_t status = Write(eBuffer_String, &v);
  RValue_Free(&v);
  return status;
}

char* IBuffer::ReadString() {
  if (Read(eBuffer_String) != kBufferOk || RValue_Kind(&scratch) != VALUE_STRING) return nullptr;
  return String_Duplicate(RValue_StringOrEmpty(&scratch));
}

int32_t IBuffer::ReadInt32() {
  if (Read(eBuffer_S32) != kBufferOk) return 0;
  return RValue_ToInt32(&scratch);
}
