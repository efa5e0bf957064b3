// Buffer: construction, typed items, seek and resize of byte buffers, and the fast buffer (see the
// header).
//
// Every position and length sum is taken in 64 bits before it is compared with the size, so a
// seek far past the end or a huge count can never wrap into the memory.
// Threads: one thread per buffer.
#include "Files/Buffer/Buffer.h"

#include <cstring>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Run/CommandLine.h"
#include "Platform/MemoryManager.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

constexpr int32_t kAlignmentRequestMask = 511;
// The limit covers the whole allocation, so the alignment bytes added to the size count against it
// too.
constexpr int64_t kBufferMaxBytes = INT32_MAX;
// A growing buffer of size 0 starts its doubling here, because doubling 0 would never reach the
// wanted end.
constexpr int32_t kGrowFirstSize = 4;
// The widest numeric items, f64 and u64, set the length of the stack arrays that items pass
// through.
constexpr int32_t kMaxItemBytes = 8;
constexpr char kBufferNullText[] = "\x04";

}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

// Masks the request to 0..511 and doubles from 1 until it is reached, so the result is a power of
// two from 1 to 512. A request of 5 gives 8, 511 gives 512, 0 gives 1, and 512 is masked to 0 and
// gives 1 as well. The bit masks used for rounding elsewhere depend on the power of two.
int32_t Buffer_AlignmentFor(int32_t request) {
  const int32_t wanted = request & kAlignmentRequestMask;
  int32_t alignment = 1;
  while (alignment < wanted) alignment <<= 1;
  return alignment;
}

// Saturates instead of truncating, so a 64-bit position that is too large stays large and cannot
// turn into a small or negative offset.
int32_t Buffer_Clamp32(int64_t n) {
  if (n > kBufferMaxBytes) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

void Buffer_SetInt32(RValue* out, int32_t n) {
  out->v64 = 0;
  out->v32 = n;
  out->flags = 0;
  out->kind = VALUE_INT32;
}

void Buffer_SetReal(RValue* out, double d) {
  RValue_InitReal(out, d);
  out->flags = 0;
}

void Buffer_SetInt64(RValue* out, int64_t n) {
  RValue_InitInt64(out, n);
  out->flags = 0;
}

// Starts from an empty string and appends by count, because text that runs to the end of a buffer
// has no zero byte after it.
void Buffer_SetText(RValue* out, const uint8_t* bytes, size_t n) {
  RValue_InitStringCopy(out, "");
  out->flags = 0;
  if (n > 0) RValue_AppendStringBytes(out, reinterpret_cast<const char*>(bytes), n);
}

// The argument getters read a single value as argument 0.
RValue* Buffer_Arg(const RValue* value) { return const_cast<RValue*>(value); }

// Encodes a numeric item into bytes; answers its length, 0 for text and unknown types.
int32_t Buffer_EncodeNumber(int32_t itemType, const RValue* value, uint8_t* bytes, bool signedWords) {
  RValue* arg = Buffer_Arg(value);
  switch (itemType) {
    case eBuffer_U8: case eBuffer_S8: bytes[0] = static_cast<uint8_t>(QnGetInt32(arg, 0)); return 1;
    case eBuffer_U16: case eBuffer_S16: {
      // Signed items, and unsigned ones when signedWords is set, convert through the signed
      // getter. The cast then keeps the low 16 bits, so 65537 is stored as 1.
      const uint32_t v = itemType == eBuffer_S16 || signedWords ? static_cast<uint32_t>(QnGetInt32(arg, 0))
                                                                : QnGetUint32(arg, 0);
      const auto half = static_cast<uint16_t>(v);
      memcpy(bytes, &half, 2);
      return 2;
    }
    case eBuffer_U32: case eBuffer_S32: {
      const uint32_t v = itemType == eBuffer_S32 || signedWords ? static_cast<uint32_t>(QnGetInt32(arg, 0))
                                                                : QnGetUint32(arg, 0);
      memcpy(bytes, &v, 4);
      return 4;
    }
    case eBuffer_F16: {
      const uint16_t half = FloatToHalf(QnGetReal(arg, 0));
      memcpy(bytes, &half, 2);
      return 2;
    }
    case eBuffer_F32: {
      const float f = QnGetFloat(arg, 0);
      memcpy(bytes, &f, 4);
      return 4;
    }
    case eBuffer_F64: {
      const double d = QnGetReal(arg, 0);
      memcpy(bytes, &d, 8);
      return 8;
    }
    case eBuffer_Bool: bytes[0] = QnGetBool(arg, 0) ? 1 : 0; return 1;
    case eBuffer_U64: {
      const int64_t v = RValue_ToInt64(value);
      memcpy(bytes, &v, 8);
      return 8;
    }
    default: return 0;
  }
}

// Reads exactly the item's size from p, so callers gather that many bytes first. memcpy is used
// because p may have any alignment. An unknown type gives the real 0.
void Buffer_Decode(int32_t itemType, const uint8_t* p, RValue* out) {
  switch (itemType) {
    case eBuffer_U8: Buffer_SetInt32(out, p[0]); return;
    case eBuffer_S8: Buffer_SetInt32(out, static_cast<int8_t>(p[0])); return;
    case eBuffer_U16: { uint16_t v; memcpy(&v, p, 2); Buffer_SetInt32(out, v); return; }
    case eBuffer_S16: { int16_t v; memcpy(&v, p, 2); Buffer_SetInt32(out, v); return; }
    // A u32 goes out as a 64-bit integer because values above 2147483647 do not fit the 32-bit
    // kind.
    case eBuffer_U32: { uint32_t v; memcpy(&v, p, 4); Buffer_SetInt64(out, v); return; }
    case eBuffer_S32: { int32_t v; memcpy(&v, p, 4); Buffer_SetInt32(out, v); return; }
    case eBuffer_F16: { uint16_t v; memcpy(&v, p, 2); Buffer_SetReal(out, HalfToFloat(v)); return; }
    case eBuffer_F32: { float v; memcpy(&v, p, 4); Buffer_SetReal(out, v); return; }
    case eBuffer_F64: { double v; memcpy(&v, p, 8); Buffer_SetReal(out, v); return; }
    // The stored byte comes back as it is: Buffer_EncodeNumber writes only 0 or 1, but a byte of 7
    // put there by other means reads as 7.
    case eBuffer_Bool: Buffer_SetInt32(out, p[0]); return;
    // The eight bytes are taken as signed, so a stored value of 2^63 or more reads as negative.
    case eBuffer_U64: { int64_t v; memcpy(&v, p, 8); Buffer_SetInt64(out, v); return; }
    default: Buffer_SetReal(out, 0.0); return;
  }
}

bool Buffer_IsTextType(int32_t itemType) { return itemType == eBuffer_String || itemType == eBuffer_Text; }

// The text from the offset to the first zero byte before the end, or to the end.
size_t Buffer_TextLength(const IBuffer* b, int32_t at) {
  if (at >= b->size || b->data == nullptr) return 0;
  const auto n = static_cast<size_t>(b->size - at);
  // The search is bounded by the bytes left, so text without a terminator ends at the buffer's
  // size and not in the memory behind it.
  const void* zero = memchr(b->data + at, 0, n);
  return zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - (b->data + at)) : n;
}

// A wrap offset brought below the size (the size must not be 0).
int32_t Buffer_WrapOffset(int64_t offset, int32_t size) {
  // The remainder takes the sign of the offset in C++, so a negative one needs the size added: -3
  // in a size of 10 stays -3 and becomes 7.
  offset %= size;
  if (offset < 0) offset += size;
  return static_cast<int32_t>(offset);
}

}  // namespace

// ---- Helpers of the whole system -----------------------------------------------------------------

int32_t Buffer_SizeOf(int32_t itemType) {
  switch (itemType) {
    case eBuffer_U8: case eBuffer_S8: case eBuffer_Bool: return 1;
    case eBuffer_U16: case eBuffer_S16: case eBuffer_F16: return 2;
    case eBuffer_U32: case eBuffer_S32: case eBuffer_F32: return 4;
    case eBuffer_F64: case eBuffer_U64: return 8;
    default: return 0;
  }
}

// Rebuilds the float's bit pattern: the sign moves up 16 bits, the mantissa 13, and the exponent
// bias changes from 15 to 127. For 0x3C00 the exponent 15 becomes 127 with mantissa 0, which is
// 1.0.
float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FF;
  uint32_t bits;
  if (exponent == 0x1F) {
    // The top exponent marks infinity or NaN; adding 112 to it would give an ordinary number, so
    // the float's own top exponent is set instead.
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: shift the leading one into the hidden bit.
    exponent = 113;
    // Each shift halves the scale, so the exponent drops by one with it. The smallest half,
    // 0x0001, takes ten shifts and ends at exponent 103, which is 2^-24.
    while ((mantissa & 0x400) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3FF) << 13);
  }
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

uint16_t FloatToHalf(double value) {
  const auto f = static_cast<float>(value);
  uint32_t bits;
  memcpy(&bits, &f, 4);
  const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  const uint32_t e = (bits >> 23) & 0xFF;
  const uint32_t m = bits & 0x7FFFFF;
  // NaN must be caught before the range test below, which would turn it into infinity.
  if (e == 0xFF && m != 0) return sign | 0x7E00;
  // Bit 12 is the highest of the 13 bits that the shift drops. Adding twice its value carries one
  // into the kept bits, so an exact tie also moves away from zero.
  const uint32_t rounded = m + ((m & 0x1000) * 2);  // the highest dropped bit rounds up
  // Exponent 143 stands for 2^16, beyond the largest finite half of 65504, so 65536 and everything
  // above it becomes infinity.
  if (e >= 143) return sign | 0x7C00;
  if (e >= 113) {
    // Rounding carried out of the mantissa: the mantissa becomes 0 and the exponent goes up by
    // one, hence 111 and not 112. With 65520 the exponent 142 gives 31, which is infinity.
    if ((rounded & 0x800000) != 0) return static_cast<uint16_t>(sign | ((e - 111) << 10));
    return static_cast<uint16_t>(sign | ((e - 112) << 10) | (rounded >> 13));
  }
  // Below the normal range the hidden bit is made explicit and shifted into place. 2^-24 has
  // exponent 103, so the shift is 23 and the result is 1.
  const uint32_t shift = 126 - e;
  // From 24 on no bit of the 24-bit mantissa would be left, and a shift of 32 or more is undefined
  // in C++, so only the sign remains.
  if (shift >= 24) return sign;
  return static_cast<uint16_t>(sign | ((rounded | 0x800000) >> shift));
}

int32_t SurfaceFormat_BytesPerPixel(int32_t format) {
  switch (format) {
    case 6: case 8: case 10: return 4;
    case 9: case 11: case 13: return 2;
    case 12: return 1;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
  }
}

// ---- Construction ---------------------------------------------------------------------------------

IBuffer::IBuffer(int32_t bytes, int32_t bufferType, int32_t align) : type(bufferType) {
  // The scratch value is set up before the early return below, because the destructor frees it
  // even when the allocation failed.
  RValue_InitReal(&scratch, 0.0);
  scratch.flags = 0;
  alignment = Buffer_AlignmentFor(align);
  // The extra alignment bytes leave room to move data up to an aligned address and still have the
  // full size behind it. The sum is in 64 bits since bytes may be INT32_MAX.
  const int64_t want = static_cast<int64_t>(bytes > 0 ? bytes : 0) + alignment;
  block = want <= kBufferMaxBytes ? static_cast<uint8_t*>(VL_ALLOC(static_cast<size_t>(want))) : nullptr;
  if (block == nullptr) return;
  capacity = static_cast<int32_t>(want);
  size = bytes > 0 ? bytes : 0;
  const auto address = reinterpret_cast<uintptr_t>(block);
  // Moves up to the next multiple of the alignment. With alignment 16 and an address ending in 8
  // the step is 8; for an address already aligned, 16 - 0 is masked back to 0.
  data = block + ((alignment - (address & (alignment - 1))) & (alignment - 1));
}

// Takes the memory as it is, so item alignment counts from its first byte. Null memory or a count
// of 0 or less gives size 0, and the typed operations then find no room.
IBuffer::IBuffer(void* memory, int32_t bytes, int32_t bufferType, int32_t align, bool owns)
    : block(static_cast<uint8_t*>(memory)),
      data(static_cast<uint8_t*>(memory)),
      size(memory != nullptr && bytes > 0 ? bytes : 0),
      type(bufferType),
      ownsMemory(owns) {
  RValue_InitReal(&scratch, 0.0);
  scratch.flags = 0;
  alignment = Buffer_AlignmentFor(align);
  capacity = Buffer_Clamp32(static_cast<int64_t>(size) + alignment);
}

// The member defaults stand: size 0, alignment 1 and the growing type, so the first Write gets its
// memory through Resize.
IBuffer::IBuffer() {
  RValue_InitReal(&scratch, 0.0);
  scratch.flags = 0;
}

IBuffer::~IBuffer() {
  RValue_Free(&scratch);
  // Retired blocks are freed here whatever audioRefCount says, so the audio library must have
  // stopped reading them before the buffer is destroyed.
  for (uint8_t* retired : audioRetired) VL_FREE(retired);
  if (ownsMemory && block != nullptr) {
    // A wallpaper host shares the process with the desktop: leave nothing behind.
    if (g_CommandLine.wallpaper && capacity > 0) memset(block, 0, static_cast<size_t>(capacity));
    // The block is freed and not data, which may lie some bytes past the start of the allocation.
    VL_FREE(block);
  }
  block = data = nullptr;
  size = capacity = used = 0;
}

Buffer_Standard::~Buffer_Standard() = default;

// The caller owns the result. When the allocation fails the buffer is still returned, with size
// and used both 0, so reads from it report the end of data.
IBuffer* IBuffer::FromBytes(const void* bytes, int32_t n, int32_t align) {
  auto* buffer = new Buffer_Standard(n, eBuffer_Fixed, align);
  if (n > 0 && buffer->data != nullptr) memcpy(buffer->data, bytes, static_cast<size_t>(n));
  buffer->used = buffer->size;
  return buffer;
}

// ---- Position helpers -----------------------------------------------------------------------------

void IBuffer::AlignPosition() {
  if (alignment == 1) return;
  const int64_t mask = alignment - 1;
  // Alignment counts from the start of the unwrapped stream, so the bytes already wrapped past are
  // added before rounding and taken off after. With size 10, alignment 4 and one lap done the
  // phase is 2; position 1 is stream offset 11, rounds to 12 and becomes position 2.
  const int64_t aligned = ((static_cast<int64_t>(position) + wrapPhase + mask) & ~mask) - wrapPhase;
  position = Buffer_Clamp32(aligned);
}

void IBuffer::WrapPosition() {
  if (size <= 0 || position < size) return;
  const int64_t laps = position / size;
  // The phase takes up what the position loses, modulo the alignment, so a position that was
  // aligned stays aligned after the reduction.
  wrapPhase = static_cast<int32_t>((wrapPhase + laps * size) % alignment);
  position -= static_cast<int32_t>(laps * size);
}

// Only raises the used size and caps it at size, which keeps used <= size even when a wrapped item
// ends beyond it.
void IBuffer::RaiseUsed(int64_t end) {
  if (end > used) used = static_cast<int32_t>(end < size ? end : size);
}

int32_t IBuffer::Remaining() const {
  const int64_t mask = alignment - 1;
  // Rounds as AlignPosition does but without moving, because the next Read skips the same padding.
  // At position 5 with alignment 4 and 12 bytes used, the answer is 4.
  const int64_t at = ((static_cast<int64_t>(position) + wrapPhase + mask) & ~mask) - wrapPhase;
  return at < used ? static_cast<int32_t>(used - at) : 0;
}

// ---- Typed items ----------------------------------------------------------------------------------

int32_t IBuffer::Write(int32_t itemType, const RValue* value) {
  AlignPosition();
  // A growing buffer passes even when the position lies far beyond the size, since the resize
  // below makes room. This test comes before the type check, so a full fixed buffer answers no
  // room even for an unknown type.
  if (position >= size) {
    if (type == eBuffer_Wrap && size > 0) WrapPosition();
    else if (type != eBuffer_Grow) return kBufferNoRoom;
  }
  if (itemType < eBuffer_U8 || itemType > eBuffer_Text) return kBufferBadType;
  uint8_t bytes[kMaxItemBytes];
  const uint8_t* source = bytes;
  int64_t length;
  if (Buffer_IsTextType(itemType)) {
    if (value == nullptr || RValue_Kind(value) != VALUE_STRING) return kBufferBadType;
    const char* text = RValue_StringOrEmpty(value);
    source = reinterpret_cast<const uint8_t*>(text);
    // Only the String type counts its zero byte; the length stops at the first zero inside the
    // text.
    length = static_cast<int64_t>(strlen(text)) + (itemType == eBuffer_String ? 1 : 0);
  } else {
    length = Buffer_EncodeNumber(itemType, value, bytes, false);
  }
  const int64_t end = static_cast<int64_t>(position) + length;
  if (end > size) {
    if (type == eBuffer_Grow) {
      if (end > kBufferMaxBytes) return kBufferBadType;
      // Doubles until the item fits, which keeps a long run of small writes from reallocating each
      // time. From size 0 an item ending at 9 goes 4, 8, 16.
      int64_t grown = size > 0 ? size : kGrowFirstSize;
      while (grown < end) grown *= 2;
      // Resize has no result; it leaves the size as it was when it cannot do its work, so the size
      // is compared again afterwards.
      Resize(Buffer_Clamp32(grown));
      if (end > size) return kBufferNoRoom;  // the memory could not be had
    } else if (type != eBuffer_Wrap) {
      return kBufferNoRoom;
    }
  }
  // An item that ends exactly at the size takes this path too, so the position returns to 0 at
  // once and does not rest at the end.
  if (type == eBuffer_Wrap && end >= size) {
    int64_t beforeWrap = position;
    for (int64_t i = 0; i < length; ++i) {
      data[position++] = source[i];
      if (position == size) {
        beforeWrap = size;
        position = 0;
        // Passing the end adds one lap to the phase, so that the next AlignPosition still counts
        // from the start of the stream.
        wrapPhase = static_cast<int32_t>((static_cast<int64_t>(wrapPhase) + size) % alignment);
      }
    }
    RaiseUsed(itemType == eBuffer_U8 || itemType == eBuffer_S8 ? (beforeWrap > position ? beforeWrap : position)
                                                               : position);
    return kBufferOk;
  }
  memcpy(data + position, source, static_cast<size_t>(length));
  position = static_cast<int32_t>(end);
  RaiseUsed(position);
  return kBufferOk;
}

// The length check precedes the copy, so the bytes go in whole or not at all. A count of 0 or
// less, or null bytes, succeeds without touching the buffer.
int32_t IBuffer::WriteArray(int32_t itemType, const uint8_t* bytes, int32_t count) {
  if (itemType != eBuffer_U8) return kBufferWrongType;
  if (count <= 0 || bytes == nullptr) return kBufferOk;
  const int64_t end = static_cast<int64_t>(position) + count;
  if (end > size) {
    if (type != eBuffer_Grow || end > kBufferMaxBytes) return kBufferNoRoom;
    // Grows to the needed end or to twice the size, whichever is larger. At position 100 of a full
    // 100 bytes, 30 more give size 200, while 500 more give 600.
    const int64_t doubled = static_cast<int64_t>(size) * 2;
    Resize(Buffer_Clamp32(end > doubled ? end : doubled));
    if (end > size) return kBufferNoRoom;
  }
  memcpy(data + position, bytes, static_cast<size_t>(count));
  position = static_cast<int32_t>(end);
  RaiseUsed(position);
  return kBufferOk;
}

int32_t IBuffer::Read(int32_t itemType, RValue* out) {
  // The old value is released and replaced by the real 0 before anything can fail, so the caller
  // gets a valid value on every path.
  RValue_Free(out);
  Buffer_SetReal(out, 0.0);
  AlignPosition();
  if (position >= size) {
    if (type != eBuffer_Wrap || size <= 0) {
      out->val = kBufferEndOfData;
      return kBufferBadType;
    }
    WrapPosition();
  }
  if (Buffer_IsTextType(itemType)) {
    const size_t n = Buffer_TextLength(this, position);
    Buffer_SetText(out, data + position, n);
    // Steps over the terminator, and does so even when the text ran to the end without one. With
    // size 10 and such a text at 6 the position becomes 11; ReadString relies on this to notice
    // the missing zero byte.
    position = Buffer_Clamp32(static_cast<int64_t>(position) + static_cast<int64_t>(n) + 1);
    return kBufferOk;
  }
  const int32_t n = Buffer_SizeOf(itemType);
  if (static_cast<int64_t>(position) + n > size && type != eBuffer_Wrap) {
    out->val = kBufferEndOfData;
    return kBufferBadType;
  }
  // Unknown types have size 0: they fail here with the out value left at 0, not at the end-of-data
  // mark.
  if (n == 0) return kBufferBadType;
  uint8_t bytes[kMaxItemBytes];
  if (type == eBuffer_Wrap && static_cast<int64_t>(position) + n >= size) {
    for (int32_t i = 0; i < n; ++i) {
      bytes[i] = data[position++];
      if (position == size) {
        position = 0;
        wrapPhase = static_cast<int32_t>((static_cast<int64_t>(wrapPhase) + size) % alignment);
      }
    }
  } else {
    memcpy(bytes, data + position, static_cast<size_t>(n));
    position += n;
  }
  Buffer_Decode(itemType, bytes, out);
  return kBufferOk;
}

// Base 0 may leave the position beyond the size, in a wrap buffer too; the next Read or Write
// deals with it. Bases 0 and 2 clear the phase because they count from the buffer itself, not from
// laps made. An unknown base moves nothing and answers the current position.
int32_t IBuffer::Seek(int32_t base, int32_t offset) {
  switch (base) {
    case 0:
      wrapPhase = 0;
      position = offset > 0 ? offset : 0;
      break;
    case 1: {
      int64_t p = static_cast<int64_t>(position) + offset;
      if (type == eBuffer_Wrap && size > 0) {
        // Each lap backwards takes the size off the phase, each lap forwards adds it.
        while (p < 0) {
          // Takes one size off the phase; the added alignment keeps the sum from going negative.
          // With size 10, alignment 4 and phase 2 the result is 0.
          wrapPhase = static_cast<int32_t>((alignment + wrapPhase - (size % alignment)) % alignment);
          p += size;
        }
        while (p >= size) {
          wrapPhase = static_cast<int32_t>((static_cast<int64_t>(wrapPhase) + size) % alignment);
          p -= size;
        }
      } else if (p < 0) {
        p = 0;
      }
      position = Buffer_Clamp32(p);
      break;
    }
    case 2:
      wrapPhase = 0;
      // The offset is held within 0..size, so the position stays inside the buffer or at its end:
      // 3 back from a size of 10 gives 7.
      position = size - (offset < 0 ? 0 : (offset > size ? size : offset));
      break;
    default:
      break;
  }
  return position;
}

// A refused offset leaves the out value untouched, unlike Read, which resets it first. Callers
// must therefore hand in a valid value.
void IBuffer::Peek(int32_t offset, int32_t itemType, RValue* out) {
  if (offset < 0 || data == nullptr) return;
  if (type == eBuffer_Wrap) {
    if (size <= 0) return;
    // Only the start is reduced here; the byte loop below takes each index modulo the size, so a
    // number may run across the end. Text does not continue past it.
    offset = Buffer_WrapOffset(offset, size);
  } else if (static_cast<int64_t>(offset) + Buffer_SizeOf(itemType) > size) {
    return;
  }
  RValue_Free(out);
  if (Buffer_IsTextType(itemType)) {
    Buffer_SetText(out, data + offset, Buffer_TextLength(this, offset));
    return;
  }
  const int32_t n = Buffer_SizeOf(itemType);
  uint8_t bytes[kMaxItemBytes];
  // For the other types the check above keeps the index below the size, and an unknown type has no
  // bytes, so the loop never divides by a size of 0.
  for (int32_t i = 0; i < n; ++i) bytes[i] = data[(static_cast<int64_t>(offset) + i) % size];
  Buffer_Decode(itemType, bytes, out);
}

void IBuffer::Poke(int32_t offset, int32_t itemType, const RValue* value) {
  if (offset < 0 || itemType < eBuffer_U8 || itemType > eBuffer_Text || data == nullptr || size <= 0) return;
  if (type == eBuffer_Wrap) offset = Buffer_WrapOffset(offset, size);
  if (itemType == eBuffer_U8 || itemType == eBuffer_S8) {
    // Reached only by types that do not wrap; a wrap offset was already brought below the size.
    if (offset >= size) return;
    data[offset] = static_cast<uint8_t>(QnGetInt32(Buffer_Arg(value), 0));
    RaiseUsed(static_cast<int64_t>(offset) + 1);
    return;
  }
  uint8_t bytes[kMaxItemBytes];
  const uint8_t* source = bytes;
  int64_t length;
  if (Buffer_IsTextType(itemType)) {
    if (RValue_Kind(value) != VALUE_STRING) return;
    const char* text = RValue_StringOrEmpty(value);
    source = reinterpret_cast<const uint8_t*>(text);
    length = static_cast<int64_t>(strlen(text)) + (itemType == eBuffer_String ? 1 : 0);
  } else {
    length = Buffer_EncodeNumber(itemType, value, bytes, false);
  }
  // Poke never grows a buffer, not even a growing one: an item that does not fit whole is dropped.
  if (type != eBuffer_Wrap && offset + length > size) return;
  RaiseUsed(offset + length);
  // In a wrap buffer a text longer than the size runs round and overwrites its own beginning.
  for (int64_t i = 0; i < length; ++i) data[(offset + i) % size] = source[i];
}

// All refusals come before the first change to the object, so a failed call leaves block, size and
// position as they were. Success moves data, so pointers taken from it earlier must be fetched
// again.
void IBuffer::Resize(int32_t newSize) {
  if (newSize < 0) return;
  const int64_t want = static_cast<int64_t>(newSize) + alignment;
  if (want > kBufferMaxBytes) return;
  auto* fresh = static_cast<uint8_t*>(VL_ALLOC(static_cast<size_t>(want)));
  if (fresh == nullptr) return;
  const auto address = reinterpret_cast<uintptr_t>(fresh);
  uint8_t* freshData = fresh + ((alignment - (address & (alignment - 1))) & (alignment - 1));
  const int32_t keep = size < newSize ? size : newSize;
  if (keep > 0 && data != nullptr) memcpy(freshData, data, static_cast<size_t>(keep));
  // Memory that was only borrowed is left to its owner. An owned block still in use by audio is
  // kept aside until later instead of being freed here.
  if (ownsMemory && block != nullptr) {
    if (audioRefCount > 0)
      audioRetired.push_back(block);
    else
      VL_FREE(block);
  }
  // From here on the block is the buffer's own allocation, even if the earlier one was borrowed.
  ownsMemory = true;
  block = fresh;
  data = freshData;
  capacity = static_cast<int32_t>(want);
  size = newSize;
  // A position that no longer lies inside goes back to the start: shrinking to 50 with the
  // position at 50 gives 0.
  if (position >= newSize) {
    position = 0;
    wrapPhase = 0;
  }
  // Bytes skipped by a seek past the used size count as used from now on. The cap that follows
  // handles shrinking.
  if (position > used) used = position;
  if (used > newSize) used = newSize;
}

// ---- Engine helpers -------------------------------------------------------------------------------

int32_t IBuffer::WriteNumber(int32_t itemType, double value) {
  // The number travels as a real, so a 64-bit item is exact only as far as a double is, up to 2^53
  // for consecutive integers.
  RValue v;
  RValue_InitReal(&v, value);
  v.flags = 0;
  return Write(itemType, &v);
}

bool IBuffer::ReadInt32(int32_t* out) {
  if (Read(eBuffer_S32) != kBufferOk) return false;
  *out = RValue_ToInt32(&scratch);
  return true;
}

int32_t IBuffer::WriteString(const char* text) {
  // The text is copied into the scratch value for the write and released afterwards, so the buffer
  // does not hold on to it. Whatever the scratch value held before is lost.
  RValue_Free(&scratch);
  RValue_InitStringCopy(&scratch, text != nullptr ? text : kBufferNullText);
  scratch.flags = 0;
  const int32_t status = Write(eBuffer_String, &scratch);
  RValue_Free(&scratch);
  RValue_InitUndefined(&scratch);
  scratch.flags = 0;
  return status;
}

char* IBuffer::ReadString() {
  char* text = nullptr;
  // Engine readers take stored data: a text whose terminator is not among the used bytes is
  // damage, not a text that ends with the buffer.
  if (Read(eBuffer_String, &scratch) == kBufferOk && RValue_Kind(&scratch) == VALUE_STRING && position <= used)
    text = String_Duplicate(RValue_StringOrEmpty(&scratch));
  // The caller's copy is made before this release, so it stays valid. The scratch value ends
  // undefined whether or not a text was found.
  RValue_Free(&scratch);
  RValue_InitUndefined(&scratch);
  scratch.flags = 0;
  return text;
}

// A stored 0 and a failed read look the same here; the form with an out pointer tells them apart.
int32_t IBuffer::ReadInt32() {
  if (Read(eBuffer_S32, &scratch) != kBufferOk) return 0;
  return RValue_ToInt32(&scratch);
}

// ---- Fast buffer ----------------------------------------------------------------------------------

Buffer_Fast::~Buffer_Fast() = default;

// Skips the alignment step, so consecutive bytes stay adjacent whatever alignment was asked for.
// The value is cut to its low 8 bits: 300 is stored as 44.
int32_t Buffer_Fast::Write(int32_t itemType, const RValue* value) {
  if (itemType != eBuffer_U8) return kBufferWrongType;
  if (position >= size) return kBufferNoRoom;
  if (position + 1 > used) used = position + 1;
  data[position++] = static_cast<uint8_t>(QnGetInt32(Buffer_Arg(value), 0));
  return kBufferOk;
}

int32_t Buffer_Fast::Read(int32_t itemType, RValue* out) {
  RValue_Free(out);
  Buffer_SetReal(out, 0.0);
  if (itemType != eBuffer_U8) return kBufferWrongType;
  // The end is reported as no room with the out value at 0, where IBuffer::Read answers -1 and the
  // end-of-data mark.
  if (position >= size) return kBufferNoRoom;
  // Setting the number alone is enough, as the out value was made a real above.
  out->val = data[position++];
  return kBufferOk;
}

// Unlike IBuffer::Peek, this resets the out value first, so a wrong type or offset gives 0 and not
// the old value.
void Buffer_Fast::Peek(int32_t offset, int32_t itemType, RValue* out) {
  RValue_Free(out);
  Buffer_SetReal(out, 0.0);
  if (itemType == eBuffer_U8 && offset >= 0 && offset < size) out->val = data[offset];
}

// Raises the used size but leaves the position alone; a wrong type or an offset outside the buffer
// is ignored.
void Buffer_Fast::Poke(int32_t offset, int32_t itemType, const RValue* value) {
  if (itemType != eBuffer_U8 || offset < 0 || offset >= size) return;
  if (offset + 1 > used) used = offset + 1;
  data[offset] = static_cast<uint8_t>(QnGetInt32(Buffer_Arg(value), 0));
}
