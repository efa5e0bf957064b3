// Buffer_Vertex: vertex formats and script vertex buffers.
//
// A vertex format is a list of elements (a data kind and a usage each) built between
// vertex_format_begin and vertex_format_end; its id (0x1000000 | serial, never reused) is the
// batcher's vertex-format word for user layouts. A script vertex buffer holds vertices written in
// one format, element by element (checked or fast writers), or filled from byte buffers; it is
// drawn by copying into the engine's batch, or frozen into a device buffer and drawn directly.
//
// Owns: the format table with its one-entry lookup cache and the open format; the buffer table
// (slots of record pointers, the lowest free slot reused); the frozen buffers' device buffers.
// Does not: choose shaders or input layouts (ShaderM and the batcher do), nor own byte buffers.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Function.h"

struct DeviceVertexBuffer;
class IBuffer;

// ---- Vertex formats ------------------------------------------------------------------------------

constexpr uint32_t kVertexFormatIdBit = 0x1000000;
constexpr int32_t kVertexFormatMaxElements = 32;

// Element kinds.
constexpr uint32_t kVertexKindFloat1 = 1;
constexpr uint32_t kVertexKindFloat2 = 2;
constexpr uint32_t kVertexKindFloat3 = 3;
constexpr uint32_t kVertexKindFloat4 = 4;
constexpr uint32_t kVertexKindColour = 5;  // one word 0xAABBGGRR, read as four unsigned normalised bytes
constexpr uint32_t kVertexKindUByte4 = 6;  // four unsigned bytes, read as integers

// Usages (input semantics).
constexpr uint32_t kVertexUsagePosition = 1;
constexpr uint32_t kVertexUsageColour = 2;
constexpr uint32_t kVertexUsageNormal = 3;
constexpr uint32_t kVertexUsageTexcoord = 4;
constexpr uint32_t kVertexUsageBlendWeight = 5;
constexpr uint32_t kVertexUsageBlendIndices = 6;
constexpr uint32_t kVertexUsageLast = 14;

struct VertexFormatElement {
  uint32_t offset;  // bytes from the start of the vertex
  uint32_t kind;
  uint32_t usage;
  uint32_t bit;  // 1 << element index
};

// What the device reads for one element: the input semantic (usage and its index among the
// format's elements of that usage), the data kind and where it lies in a vertex.
struct VertexFormatDeviceElement {
  uint32_t usage;
  uint32_t semanticIndex;
  uint32_t kind;
  uint32_t offset;
};

struct VertexFormat {
  int32_t id = 0;
  int32_t element_count = 0;
  std::vector<VertexFormatElement> elements;
  std::vector<VertexFormatDeviceElement> device_elements;  // made by vertex_format_end
  uint32_t full_mask = 0;
  uint32_t stride = 0;
  uint32_t usage_mask = 0;
};

// The semantic name of a usage ("INVALID" outside 1 to 14).
const char* VertexFormat_SemanticName(uint32_t usage);
VertexFormat* VertexFormat_Get(int32_t id);
bool VertexFormat_Equal(const VertexFormat* a, const VertexFormat* b);
uint32_t VertexFormat_ElementSize(uint32_t kind);
uint32_t VertexFormat_ComponentCount(uint32_t kind);
uint32_t VertexFormat_ComponentSize(uint32_t kind);
void VertexFormat_AddElement(VertexFormat* format, uint32_t kind, uint32_t usage, uint32_t bit);
void VertexFormat_BuildDeviceElements(VertexFormat* format);
void VertexFormat_ReleaseDeviceElements(VertexFormat* format);
// The end of a run (and test fixtures): every format freed, the cache and the open format cleared,
// and the serial back at 0, so that the next game's first format gets the id a first start gives.
// Ids are never reused within a run; the input layouts made for them go with the graphics device.
void VertexFormat_FreeAll();
// An upper bound of the ids made so far (script handle checks compare with it).
int32_t VertexFormatTable_Length();

// ---- Script vertex buffers -----------------------------------------------------------------------

struct CVertexBuffer {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;
  uint32_t elements_written = 0;
  uint32_t elements_per_vertex = 0;
  int32_t written_mask = 0;
  int32_t vertex_count = 0;
  uint8_t frozen = 0;
  int32_t writing_format = -1;
  int32_t format = -1;
  VertexFormat* writing_format_ptr = nullptr;
  DeviceVertexBuffer* device_buffer = nullptr;
};

constexpr uint32_t kVertexBufferDefaultCapacity = 32768;
constexpr uint32_t kVertexBufferMinCapacity = 256;

// Slot index of a new empty buffer with that many zeroed bytes; -1 when memory ran out.
int32_t VertexBuffer_Create(uint32_t capacity);
CVertexBuffer* VertexBuffer_Get(int32_t index);
// The table's slots as the fast writers read them inline; the table keeps it current as it grows.
struct VertexBufferTableView {
  CVertexBuffer* const* slots = nullptr;
  uint32_t count = 0;
};
extern VertexBufferTableView g_VertexBufferTableView;
inline CVertexBuffer* VertexBuffer_GetFast(int32_t index) {
  return static_cast<uint32_t>(index) < g_VertexBufferTableView.count ? g_VertexBufferTableView.slots[index] : nullptr;
}
int32_t VertexBuffer_Stats(int32_t* highestIndex, int32_t* tableSize);
// Reallocates the data when the capacity differs; new bytes are zero. False when memory ran out
// (the buffer is then as it was).
bool VertexBuffer_Resize(CVertexBuffer* buffer, uint32_t capacity);
int32_t VertexBuffer_Freeze(CVertexBuffer* buffer);
void VertexBuffer_Submit(int32_t index, int32_t prim, int64_t texture, int32_t first, int32_t count);
void VertexBuffer_Delete(int32_t index);
void VertexBuffer_ReleaseDeviceBuffers();
// Every buffer freed and the table emptied (shutdown and test fixtures).
void VertexBuffer_FreeAll();
int32_t VertexBufferTable_Length();
// A format is going away: buffers being written in it stop pointing at it (their writers then
// refuse or ignore calls until the next vertex_begin).
void VertexBuffer_ForgetFormat(const VertexFormat* format);
// Fills from a byte buffer (count < 0 with offset 0: its used bytes whole).
void VertexBuffer_FillFromBuffer(CVertexBuffer* buffer, IBuffer* source, const VertexFormat* format, int32_t offset,
                                 int32_t count);

// ---- Built-ins ---------------------------------------------------------------------------------------

// Rebinds the fifteen switchable writers to the checked set (true) or the fast set.
void VertexBuffer_SelectWriters(bool checked);
// The vertex-buffer built-ins, registered after the buffer family.
void VertexBuffer_InitFunctions();
// The vertex-format built-ins, registered after the shader built-ins.
void VertexFormat_InitFunctions();
