// Buffer_Copy: the block copies and fills of byte buffers (see Buffer.h): the copy engine that
// moves a run of memory into a buffer with the growth and wrap rules on either side, the same
// between two memory blocks, buffer-to-buffer copies, repeated fills, and the counted block
// writes and reads at the position for engine code.
//
// Every run is cut to the memory on both sides before a byte moves; offsets and ends are taken in
// 64 bits. A wrapping side of size 0 has nothing to wrap into and refuses the copy.
// Threads: one thread per buffer.
#include "Files/Buffer/Buffer.h"

#include <cstring>
#include <new>
#include <string>

#include "Files/Code/Code_Args.h"

namespace {

constexpr int64_t kCopyMaxBytes = INT32_MAX;

struct CopyRun {
  int64_t source;  // offset in the source
  int64_t dest;    // offset in the destination
  int64_t length;
  bool sourceWraps;
  bool destWraps;
};

// Normalises the source side; false when nothing can be copied.
bool Copy_PrepareSource(CopyRun* run, int32_t sourceLength, bool sourceWraps) {
  if (run->length < 0) run->length = sourceLength;
  if (sourceWraps) {
    run->source %= sourceLength;
    if (run->source < 0) run->source += sourceLength;
    run->sourceWraps = run->source + run->length > sourceLength;
    return true;
  }
  if (run->source < 0) run->source = 0;
  if (run->source > sourceLength - 1) run->source = sourceLength - 1;
  if (run->length > sourceLength - run->source) run->length = sourceLength - run->source;
  return true;
}

// Normalises the destination side against a block of the size; false when it takes nothing.
bool Copy_PrepareDest(CopyRun* run, int32_t destLength, bool destWraps) {
  if (destLength <= 0) return false;
  if (destWraps) {
    run->dest %= destLength;
    if (run->dest < 0) run->dest += destLength;
    run->destWraps = run->dest + run->length > destLength;
    return true;
  }
  if (run->dest < 0) run->dest = 0;
  if (run->dest >= destLength) return false;
  if (run->length > destLength - run->dest) run->length = destLength - run->dest;
  return true;
}

// Copies the run in pieces bounded by both ends; calls raise(end) after each piece. Answers the
// final destination offset.
template <typename Raise>
int64_t Copy_Pieces(uint8_t* dest, int32_t destLength, const uint8_t* source, int32_t sourceLength, CopyRun run,
                    Raise raise) {
  if (!run.sourceWraps && !run.destWraps) {
    if (run.length > 0) memmove(dest + run.dest, source + run.source, static_cast<size_t>(run.length));
    raise(run.dest + run.length);
    return run.dest + run.length;
  }
  int64_t d = run.dest;
  int64_t s = run.source;
  int64_t left = run.length;
  while (left > 0) {
    int64_t piece = left;
    if (destLength - d < piece) piece = destLength - d;
    if (sourceLength - s < piece) piece = sourceLength - s;
    memmove(dest + d, source + s, static_cast<size_t>(piece));
    raise(d + piece);
    d = (d + piece) % destLength;
    s = (s + piece) % sourceLength;
    left -= piece;
  }
  return d;
}

}  // namespace

// ---- Copies ---------------------------------------------------------------------------------------

int32_t IBuffer_CopyMemory(IBuffer* buffer, const uint8_t* source, int32_t sourceLength, int32_t sourceOffset,
                           int32_t length, int32_t destOffset, bool mayGrow, bool destWraps, bool sourceWraps) {
  if (buffer == nullptr || source == nullptr || sourceLength <= 0 || sourceOffset >= sourceLength) return -1;
  CopyRun run{sourceOffset, destOffset, length, false, false};
  Copy_PrepareSource(&run, sourceLength, sourceWraps);
  const int64_t end = (run.dest < 0 ? 0 : run.dest) + run.length;
  if (mayGrow && buffer->type == eBuffer_Grow) {
    if (run.dest < 0) run.dest = 0;
    if (end > buffer->size) {
      if (end > kCopyMaxBytes) return -1;
      buffer->Resize(static_cast<int32_t>(end));
      if (end > buffer->size) return -1;
    }
  } else if (!Copy_PrepareDest(&run, buffer->size, destWraps)) {
    return -1;
  }
  if (buffer->data == nullptr) return -1;
  const int64_t last = Copy_Pieces(buffer->data, buffer->size, source, sourceLength, run, [buffer](int64_t at) {
    if (at > buffer->used) buffer->used = static_cast<int32_t>(at < buffer->size ? at : buffer->size);
  });
  return static_cast<int32_t>(last);
}

int32_t CopyMemoryWrapped(uint8_t* dest, int32_t destLength, const uint8_t* source, int32_t sourceLength,
                          int32_t sourceOffset, int32_t length, int32_t destOffset, bool destWraps, bool sourceWraps) {
  if (dest == nullptr || source == nullptr || destLength <= 0 || sourceLength <= 0 || sourceOffset >= sourceLength)
    return -1;
  CopyRun run{sourceOffset, destOffset, length, false, false};
  Copy_PrepareSource(&run, sourceLength, sourceWraps);
  if (!Copy_PrepareDest(&run, destLength, destWraps)) return -1;
  return static_cast<int32_t>(Copy_Pieces(dest, destLength, source, sourceLength, run, [](int64_t) {}));
}

void IBuffer::Copy(int32_t sourceOffset, int32_t length, IBuffer* dest, int32_t destOffset, bool onlyUsed) {
  if (dest == nullptr) return;
  if (onlyUsed) {
    // Compared unsigned: a negative offset starts past the used bytes, a negative size is the rest.
    const auto usedBytes = static_cast<uint32_t>(used);
    const uint32_t from = static_cast<uint32_t>(sourceOffset) < usedBytes ? static_cast<uint32_t>(sourceOffset) : usedBytes;
    const uint32_t left = usedBytes - from;
    const uint32_t take = static_cast<uint32_t>(length) < left ? static_cast<uint32_t>(length) : left;
    if (take == 0) return;
  }
  IBuffer_CopyMemory(dest, data, size, sourceOffset, length, destOffset, dest->type == eBuffer_Grow || dest->size == 0,
                     dest->type == eBuffer_Wrap, type == eBuffer_Wrap);
}

// ---- Fill -----------------------------------------------------------------------------------------

void IBuffer::Fill(int32_t offset, int32_t length, int32_t itemType, const RValue* value, int32_t elementLimit,
                   bool zeroPadding) {
  if (size <= 0 || data == nullptr || itemType < eBuffer_U8 || itemType > eBuffer_Text) return;
  std::string element;
  if (itemType == eBuffer_String || itemType == eBuffer_Text) {
    if (RValue_Kind(value) != VALUE_STRING) return;
    element = RValue_StringOrEmpty(value);
    if (itemType == eBuffer_String) element.push_back('\0');
  } else {
    // Fills convert the word types as signed, unlike Write.
    RValue* arg = const_cast<RValue*>(value);
    uint8_t bytes[8];
    int32_t n = 0;
    switch (itemType) {
      case eBuffer_U16: { const auto v = static_cast<uint16_t>(QnGetInt32(arg, 0)); memcpy(bytes, &v, 2); n = 2; break; }
      case eBuffer_U32: { const auto v = static_cast<uint32_t>(QnGetInt32(arg, 0)); memcpy(bytes, &v, 4); n = 4; break; }
      default: {
        // Every other type encodes as a one-item write into a scratch buffer would.
        Buffer_Standard scratchBuffer(8, eBuffer_Fixed, 1);
        // Refused (and reported): the fill fails rather than fill with nothing.
        if (scratchBuffer.data == nullptr) throw std::bad_alloc();
        scratchBuffer.Write(itemType, value);
        n = scratchBuffer.position;
        memcpy(bytes, scratchBuffer.data, static_cast<size_t>(n));
        break;
      }
    }
    element.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  }
  int64_t start = offset;
  int64_t range = length < 0 ? size : length;
  if (type == eBuffer_Wrap) {
    start %= size;
    if (start < 0) start += size;
  } else {
    if (start < 0 || start >= size) return;
    if (range > size - start) range = size - start;
  }
  if (elementLimit > 0 && static_cast<int64_t>(element.size()) > elementLimit) element.resize(static_cast<size_t>(elementLimit));
  const auto elementLength = static_cast<int64_t>(element.size());
  if (elementLength == 0) return;
  // Elements sit every limit bytes from the start, or at absolute multiples of the alignment.
  const int64_t grid = elementLimit > 0 ? elementLimit : alignment;
  const int64_t origin = elementLimit > 0 ? start : 0;
  int64_t cur = 0;
  while (range - cur >= elementLength) {
    const int64_t at = start + cur;
    const int64_t misalign = (at - origin) % grid;
    if (misalign == 0) {
      for (int64_t i = 0; i < elementLength; ++i) data[(at + i) % size] = static_cast<uint8_t>(element[static_cast<size_t>(i)]);
      RaiseUsed(at + elementLength);
      cur += elementLength;
      continue;
    }
    int64_t next = cur + (grid - misalign);
    if (next > range) next = range;
    if (zeroPadding)
      for (int64_t i = cur; i < next; ++i) data[(start + i) % size] = 0;
    cur = next;
  }
}

// ---- Counted block writes and reads ---------------------------------------------------------------

int32_t IBuffer::WriteData(const void* bytes, int32_t count, int32_t elementSize) {
  int64_t n = static_cast<int64_t>(count) * elementSize;
  if (n <= 0 || bytes == nullptr) {
    RaiseUsed(position);
    return 0;
  }
  if (n > kCopyMaxBytes) return 0;
  const auto* source = static_cast<const uint8_t*>(bytes);
  if (type == eBuffer_Grow) {
    const int64_t end = static_cast<int64_t>(position) + n;
    if (end > size) {
      if (end > kCopyMaxBytes) return 0;
      Resize(static_cast<int32_t>(end));
      if (end > size) return 0;
    }
  } else if (type == eBuffer_Wrap) {
    if (size <= 0 || data == nullptr) return 0;
    WrapPosition();
    int64_t left = n;
    const uint8_t* from = source;
    while (left > 0) {
      int64_t piece = size - position < left ? size - position : left;
      memcpy(data + position, from, static_cast<size_t>(piece));
      RaiseUsed(position + piece);
      from += piece;
      left -= piece;
      position = static_cast<int32_t>((position + piece) % size);
    }
    return static_cast<int32_t>(n);
  } else {
    if (size <= 0 || data == nullptr || position >= size) return 0;
    if (n > size - position) n = size - position;
  }
  memcpy(data + position, source, static_cast<size_t>(n));
  position += static_cast<int32_t>(n);
  RaiseUsed(position);
  return static_cast<int32_t>(n);
}

int32_t IBuffer::ReadData(void* dest, int32_t count, int32_t elementSize) {
  int64_t n = static_cast<int64_t>(count) * elementSize;
  if (dest == nullptr || n <= 0 || data == nullptr) return 0;
  auto* to = static_cast<uint8_t*>(dest);
  if (type == eBuffer_Wrap) {
    if (size <= 0 || n > kCopyMaxBytes) return 0;
    WrapPosition();
    int64_t left = n;
    while (left > 0) {
      const int64_t piece = size - position < left ? size - position : left;
      memcpy(to, data + position, static_cast<size_t>(piece));
      to += piece;
      left -= piece;
      position = static_cast<int32_t>((position + piece) % size);
    }
    return static_cast<int32_t>(n);
  }
  if (position < 0) position = 0;
  if (position >= size) return 0;
  if (n > size - position) n = size - position;
  memcpy(to, data + position, static_cast<size_t>(n));
  position += static_cast<int32_t>(n);
  return static_cast<int32_t>(n);
}
