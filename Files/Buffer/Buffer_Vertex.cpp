// Buffer_Vertex: the vertex-buffer table, freezing, drawing and filling (see the header). The
// built-ins that write and draw live in Buffer_VertexFunctions.
//
// Invariant: a frozen buffer has no data; a buffer that is not frozen has data of capacity bytes
// (or null with capacity 0). length never exceeds capacity.
#include "Files/Buffer/Buffer_Vertex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

constexpr int32_t kVertexBufferTableFirstSize = 32;

}  // namespace

// ---- File-local state -----------------------------------------------------------------------------

namespace {

struct VertexBufferTableState {
  std::vector<CVertexBuffer*> slots;
};
// Owns the buffer pointers. A script index is a position in slots, and a null entry is a free
// index. Entries are never moved, so an index stays valid until its buffer is deleted.
VertexBufferTableState g_VBT;

// The view is a raw pointer and count into the vector, so this must run after each change of the
// vector's storage or size. Filling or clearing an entry in place needs no refresh.
void VBuf_RefreshView() {
  g_VertexBufferTableView.slots = g_VBT.slots.data();
  g_VertexBufferTableView.count = static_cast<uint32_t>(g_VBT.slots.size());
}

}  // namespace

VertexBufferTableView g_VertexBufferTableView;

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

// The device texture a script texture value names: -1 none; an id below the slot count that can
// be made ready; a registered texture-page entry whose texture exists. False for anything else
// (a raw number is never taken for an address).
bool VBuf_ResolveTexture(int64_t value, D3DTexture** out) {
  *out = nullptr;
  if (value == -1) return true;
  if (value >= 0 && value < GR_Texture_Count()) {
    // The cast cannot truncate: the value was just checked to lie below the slot count.
    const int32_t id = static_cast<int32_t>(value);
    if (!GR_Texture_EnsureLoaded(id, true, false, false, true)) return false;
    *out = GR_Texture_GetD3DTexture(id);
    return true;
  }
  const uint8_t* entry = GR_Texture_EntryFromValue(value);
  if (entry == nullptr) return false;
  GR_Texture* t = GR_Texture_Get(GR_Texture_EntryTexture(entry), true, false, false, true);
  if (t == nullptr) return false;
  *out = t->device_texture;
  return true;
}

// The GPU buffer goes first because its handle is kept in the struct deleted next. Nulling the
// pointer makes a second call harmless, and it is what VBuf_DrawFrozen tests.
void VBuf_ReleaseDevice(CVertexBuffer* b) {
  if (b->device_buffer == nullptr) return;
  HostGpu_ReleaseBuffer(b->device_buffer->buffer);
  delete b->device_buffer;
  b->device_buffer = nullptr;
}

void VBuf_DrawFrozen(CVertexBuffer* b, int32_t prim, D3DTexture* texture, int32_t first, int32_t n) {
  // The data went into the device buffer at freezing; once the device buffer is released too
  // (graphics restarted) there is nothing left to draw from.
  if (b->device_buffer == nullptr && b->data != nullptr) VertexBuffer_Freeze(b);
  if (b->device_buffer == nullptr) return;
  const VertexFormat* format = VertexFormat_Get(b->format);
  if (format == nullptr) {
    Error_Show("vertex_submit: vertex format invalid");
    return;
  }
  // The byte offset is formed in 64 bits: first 100000000 with stride 24 gives 2400000000, past
  // INT32_MAX, and such a draw is dropped instead of wrapping to a negative offset.
  const int64_t offset = static_cast<int64_t>(first) * format->stride;
  if (offset > INT32_MAX) return;
  // Vertices batched by earlier submits go out first, so this direct draw keeps its place in the
  // order.
  VertexBuilder_Flush();
  VertexBuilder_DrawBuffer(prim, n, static_cast<int32_t>(offset), static_cast<uint32_t>(b->format), texture,
                           b->device_buffer);
}

// Copies n vertices from first into the batch, in chunks the batcher takes whole.
void VBuf_DrawThroughBatch(CVertexBuffer* b, const VertexFormat* format, int32_t prim, D3DTexture* texture,
                           int32_t first, int32_t n) {
  const uint32_t stride = format->stride;
  // Also guards the division by stride below.
  if (stride == 0) return;
  const uint8_t* source = b->data + static_cast<size_t>(first) * stride;
  const uint32_t word = static_cast<uint32_t>(b->format);
  if (static_cast<int64_t>(n) * stride < kVertexBuilderMaxBatchBytes && n < kVertexBuilderMaxVerts) {
    void* out = VertexBuilder_AllocVerts(prim, texture, word, n);
    memcpy(out, source, static_cast<size_t>(n) * stride);
    return;
  }
  int32_t perPrim = 0;
  // Only list primitives can be cut into chunks, since each one has its own vertices. Strips and
  // fans share vertices across a cut, so they keep perPrim 0 and are refused when too large for
  // one batch.
  if (prim == kPrimPointList) perPrim = 1;
  else if (prim == kPrimLineList) perPrim = 2;
  else if (prim == kPrimTriangleList) perPrim = 3;
  if (perPrim == 0) {
    g_DebugConsole->Output("vertex_submit()::size exceeds maximum allowable size\n");
    return;
  }
  int32_t chunk = std::min(static_cast<int32_t>(kVertexBuilderMaxBatchBytes / stride), kVertexBuilderMaxVerts);
  // Rounds down to whole primitives so that none straddles two chunks: 1000 vertices of a triangle
  // list become 1000 - 1 = 999.
  chunk -= chunk % perPrim;
  if (chunk <= 0) return;
  for (int32_t sent = 0; sent < n;) {
    // The last chunk takes what is left: 2500 vertices in chunks of 999 go out as 999, 999 and
    // 502.
    const int32_t k = std::min(chunk, n - sent);
    void* out = VertexBuilder_AllocVerts(prim, texture, word, k);
    memcpy(out, source + static_cast<size_t>(sent) * stride, static_cast<size_t>(k) * stride);
    sent += k;
  }
}

// A byte range of a byte buffer, wrapping around the end of a wrap buffer and otherwise stopping
// there (the rest of out stays as it is); answers the bytes copied.
uint32_t VBuf_CopyWrapped(IBuffer* source, int64_t offset, uint8_t* out, uint32_t count) {
  if (source->data == nullptr || source->size <= 0 || count == 0) return 0;
  const int64_t size = source->size;
  if (source->type == eBuffer_Wrap) {
    // The second modulo brings negative offsets into range, as % keeps the sign: with size 10,
    // offset -3 gives (-3 + 10) % 10 = 7.
    int64_t at = ((offset % size) + size) % size;
    for (uint32_t done = 0; done < count;) {
      // Each pass stops at the end of the source and the next starts at 0. With size 10, at 7 and
      // count 12, it copies 3 bytes and then 9; a count above the size repeats the content.
      const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(count - done, size - at));
      memcpy(out + done, source->data + at, k);
      done += k;
      at = 0;
    }
    return count;
  }
  if (offset < 0 || offset >= size) return 0;
  const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(count, size - offset));
  memcpy(out, source->data + offset, k);
  return k;
}

}  // namespace

// ---- Public functions -----------------------------------------------------------------------------

int32_t VertexBuffer_Create(uint32_t capacity) {
  if (capacity > kVertexBufferMaxCapacity) return -1;
  auto* b = new CVertexBuffer;
  if (capacity > 0) {
    // Zeroed, so vertices never written read as zeros; VertexBuffer_Resize keeps this up for the
    // bytes it adds.
    b->data = static_cast<uint8_t*>(calloc(capacity, 1));
    if (b->data == nullptr) {
      delete b;
      return -1;
    }
  }
  b->capacity = capacity;
  std::vector<CVertexBuffer*>& slots = g_VBT.slots;
  // The lowest free index is reused first, so the index of a deleted buffer may soon name a new
  // one.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] == nullptr) {
      slots[i] = b;
      return static_cast<int32_t>(i);
    }
  }
  // The old size is the first index the growth adds: an empty table grows to 32 and gives 0, a
  // full one of 32 grows to 64 and gives 32.
  const size_t index = slots.size();
  slots.resize(slots.empty() ? kVertexBufferTableFirstSize : slots.size() * 2, nullptr);
  slots[index] = b;
  VBuf_RefreshView();
  return static_cast<int32_t>(index);
}

// Null both for an index outside the table and for a free entry, so callers need a single test.
CVertexBuffer* VertexBuffer_Get(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= g_VBT.slots.size()) return nullptr;
  return g_VBT.slots[static_cast<size_t>(index)];
}

int32_t VertexBuffer_Stats(int32_t* highestIndex, int32_t* tableSize) {
  int32_t live = 0;
  int32_t highest = -1;
  for (size_t i = 0; i < g_VBT.slots.size(); ++i) {
    if (g_VBT.slots[i] == nullptr) continue;
    ++live;
    highest = static_cast<int32_t>(i);
  }
  if (highestIndex != nullptr) *highestIndex = highest;
  if (tableSize != nullptr) *tableSize = static_cast<int32_t>(g_VBT.slots.size());
  return live;
}

int32_t VertexBufferTable_Length() { return static_cast<int32_t>(g_VBT.slots.size()); }

// On failure the buffer is unchanged. vertex_count is not adjusted here: a caller that changes the
// layout sets it, and VertexBuffer_Submit bounds its batched draws by the capacity.
bool VertexBuffer_Resize(CVertexBuffer* b, uint32_t capacity) {
  if (b->capacity == capacity) return true;
  if (capacity > kVertexBufferMaxCapacity) return false;
  // Asks for at least 1 byte, because realloc to 0 may free the block and return null, which would
  // look like a failure. The old block stays owned by b until the result is known.
  uint8_t* grown = static_cast<uint8_t*>(realloc(b->data, capacity > 0 ? capacity : 1));
  if (grown == nullptr) return false;
  if (capacity > b->capacity) memset(grown + b->capacity, 0, capacity - b->capacity);
  b->data = grown;
  b->capacity = capacity;
  if (b->length > capacity) b->length = capacity;
  return true;
}

int32_t VertexBuffer_Freeze(CVertexBuffer* b) {
  // Already frozen with its data gone: another upload would have no source, and releasing the
  // device buffer would lose the only copy.
  if (b->frozen && b->data == nullptr) return 0;
  VBuf_ReleaseDevice(b);
  b->device_buffer = new DeviceVertexBuffer{};
  DeviceVertexBuffer_Create(b->device_buffer, static_cast<uint32_t>(b->format), b->vertex_count, 0);
  DeviceVertexBuffer_Update(b->device_buffer, b->data, static_cast<int32_t>(std::min<uint32_t>(b->length, INT32_MAX)));
  b->frozen = 1;
  // Freed only after the upload has read it. From here the vertices exist in the device buffer
  // alone.
  free(b->data);
  b->data = nullptr;
  return 0;
}

void VertexBuffer_Submit(int32_t index, int32_t prim, int64_t textureValue, int32_t first, int32_t count) {
  CVertexBuffer* b = VertexBuffer_Get(index);
  if (b == nullptr) {
    Error_Show("Vertex Submit being passed an invalid buffer index");
    return;
  }
  if (first < 0) return;
  int32_t n = count < 0 ? b->vertex_count : count;
  // Cuts the count to the vertices present: of 100, first 90 and count 20 leave 10. A first of 120
  // gives -20, which the next test drops.
  if (static_cast<int64_t>(first) + n > b->vertex_count) n = b->vertex_count - first;
  if (n <= 0) return;
  D3DTexture* texture = nullptr;
  if (!VBuf_ResolveTexture(textureValue, &texture)) {
    Error_Show("vertex_submit: trying to use a texture that does not exist");
    return;
  }
  if (b->frozen) {
    // Triangle fans are not drawn from a frozen buffer; the call ends without an error.
    if (prim != kPrimTriangleFan) VBuf_DrawFrozen(b, prim, texture, first, n);
    return;
  }
  const VertexFormat* format = VertexFormat_Get(b->format);
  if (format == nullptr) {
    Error_Show("vertex_submit: vertex format invalid");
    return;
  }
  const uint32_t needed = (1u << kVertexUsagePosition) | (1u << kVertexUsageColour);
  // The position and colour requirement holds only while no shader is applied; with one applied,
  // any format passes.
  if (Shader_GetApplied() == nullptr && (format->usage_mask & needed) != needed) {
    Error_Show("vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and colour)");
    return;
  }
  // Never read past the memory held, whatever the count says.
  const int64_t held = format->stride > 0 ? b->capacity / format->stride : 0;
  // Only whole vertices count as held: capacity 100 at stride 24 holds 4, so first 3 with n 5
  // draws 1.
  if (static_cast<int64_t>(first) + n > held) n = static_cast<int32_t>(std::max<int64_t>(held - first, 0));
  if (n <= 0 || b->data == nullptr) return;
  VBuf_DrawThroughBatch(b, format, prim, texture, first, n);
}

void VertexBuffer_Delete(int32_t index) {
  CVertexBuffer* b = VertexBuffer_Get(index);
  if (b == nullptr) return;
  free(b->data);
  VBuf_ReleaseDevice(b);
  delete b;
  // The entry is emptied, not erased, so the other buffers keep their indices.
  g_VBT.slots[static_cast<size_t>(index)] = nullptr;
}

void VertexBuffer_ReleaseDeviceBuffers() {
  for (CVertexBuffer* b : g_VBT.slots) {
    if (b != nullptr) VBuf_ReleaseDevice(b);
  }
}

void VertexBuffer_FreeAll() {
  // Buffers are deleted before the vector is cleared, as its entries are the pointers they are
  // freed through.
  for (size_t i = 0; i < g_VBT.slots.size(); ++i) VertexBuffer_Delete(static_cast<int32_t>(i));
  g_VBT.slots.clear();
  g_VBT.slots.shrink_to_fit();
  VBuf_RefreshView();
}

void VertexBuffer_ForgetFormat(const VertexFormat* format) {
  for (CVertexBuffer* b : g_VBT.slots) {
    // Drops the cached pointer before it can dangle; a null format clears it in every buffer.
    if (b != nullptr && (format == nullptr || b->writing_format_ptr == format)) b->writing_format_ptr = nullptr;
  }
}

void VertexBuffer_FillFromBuffer(CVertexBuffer* b, IBuffer* source, const VertexFormat* format, int32_t offset,
                                 int32_t count) {
  uint32_t copied = 0;
  // A negative count from an offset takes the whole vertices from there to the used size; the
  // byte count it would otherwise make (stride times a negative number) means nothing.
  if (count < 0 && offset != 0) {
    const int64_t left = static_cast<int64_t>(source->used) - offset;
    // Rounds down to whole vertices: used 100, offset 20 and stride 24 leave 80 bytes, so 3
    // vertices.
    count = format->stride > 0 && left > 0 ? static_cast<int32_t>(left / format->stride) : 0;
  }
  if (offset == 0 && count < 0) {
    // The whole used size is copied, a trailing partial vertex included: 100 bytes at stride 24
    // set length 100 but vertex_count 4.
    const uint32_t used = static_cast<uint32_t>(std::max(source->used, 0));
    if (!VertexBuffer_Resize(b, used)) return;
    if (used > 0) memcpy(b->data, source->data, used);
    b->vertex_count = format->stride > 0 ? static_cast<int32_t>(used / format->stride) : 0;
    copied = used;
  } else {
    // Computed in 64 bits so that an oversized product is refused below instead of wrapping to a
    // small allocation.
    const uint64_t bytes = static_cast<uint64_t>(format->stride) * static_cast<uint64_t>(std::max(count, 0));
    if (bytes > UINT32_MAX || !VertexBuffer_Resize(b, static_cast<uint32_t>(bytes))) return;
    // The copy may stop early at the end of the source; without this the rest would keep the
    // buffer's former bytes.
    if (bytes > 0) memset(b->data, 0, static_cast<size_t>(bytes));
    copied = VBuf_CopyWrapped(source, offset, b->data, static_cast<uint32_t>(bytes));
    b->vertex_count = std::max(count, 0);
  }
  // Holds the bytes really copied, which can be fewer than vertex_count times the stride; the
  // vertices beyond them are zeros.
  b->length = copied;
  b->format = format->id;
  // Resets the per-vertex writing state, so nothing from an earlier, unfinished write carries over
  // into the new content.
  b->writing_format = -1;
  b->written_mask = 0;
  b->elements_written = 0;
  b->elements_per_vertex = static_cast<uint32_t>(format->element_count);
  b->writing_format_ptr = nullptr;
}
