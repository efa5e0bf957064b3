// VertexBuilderM: the vertex batcher (see the header).
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/DirectX11/BuiltinShadersM.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "host/gpu/HostGpu.h"

// Gathers small vertex requests into one open batch in system memory, then copies the batch into a
// ring of dynamic device buffers and draws it. VertexBuilder_AllocVerts extends the batch while
// primitive, texture, format and render state stay the same; otherwise it goes through
// VertexBuilder_Flush, which draws what is queued before pending state is applied. Both batches
// and ready-made buffers end in VertexBuilder_Draw, which chooses program and input layout. The
// batch, ring and programs live in the shared g_VB, so the order of calls decides what is drawn
// with which state. Clears sit on top: they use the batcher when the viewport does not cover the
// target.
VertexBuilderStats g_VertexBuilderStats;

namespace {

// The bit DeviceVertexBuffer_Create tests to ask for a dynamic buffer; ring records carry it too.
constexpr int32_t kDynamicBufferFlag = 2;
constexpr int kVertexBuilderProgramCount = 2 * kBuiltinShaderCount;

// The open batch, the ring it is copied into and the programs that draw it. The staging memory and
// the private sources survive VertexBuilder_ReleaseDeviceObjects; the ring, programs, layouts and
// constant buffer do not.
struct VertexBuilderState {
  // -1 means no batch is open; a flush or the end of a frame puts it back to that.
  int32_t prim = -1;
  D3DTexture* texture = nullptr;
  uint32_t format = 0;
  // Bytes per vertex of the current format. It is a divisor in several places, so it starts at 1
  // and VertexBuilder_Stride never yields zero.
  int32_t stride = 1;
  int32_t count = 0;
  // Set for strips and fans, where appending a second request would join two separate shapes, and
  // after a flush.
  bool noContinue = true;
  uint8_t* staging = nullptr;
  int64_t stagingBytes = 0;
  // stagingBytes / stride, so it has to be worked out again whenever either of them changes.
  int32_t stagingVerts = 0;
  DeviceVertexBuffer* ringHead = nullptr;
  // The ring buffer being filled. The search for another one starts just after it.
  DeviceVertexBuffer* ringCurrent = nullptr;
  // Counts ended frames. Compared with a ring record's lastFrame, it tells whether that buffer was
  // already written this frame.
  int64_t frame = 0;
  // The built-in programs, then their plain forms (the same index plus kBuiltinShaderCount).
  HostGpuProgram* programs[kVertexBuilderProgramCount] = {};
  // Input layouts each built-in program has made for user vertex formats.
  ShaderInputLayoutCache userLayouts[kVertexBuilderProgramCount];
  // Programs of engine components (text's SDF passes): their sources stay registered across
  // device losses, their programs and the constant buffer go and come with the device objects.
  std::vector<std::pair<const char*, const char*>> privateSources;
  // Parallel to privateSources by index; it may be shorter until a program is first asked for, and
  // null marks one that is not built.
  std::vector<HostGpuProgram*> privatePrograms;
  // Handle of the private program for textured built-in draws; negative when none is in use.
  int32_t privateInUse = -1;
  HostGpuBuffer* privateConstants = nullptr;
  uint8_t privateConstantData[kVertexBuilderPrivateConstantBytes] = {};
};
VertexBuilderState g_VB;

// The built-in programs' inputs, as (usage, semantic index, attribute location).
const std::vector<ShaderInput>& VertexBuilder_BuiltinInputs(int shader) {
  static const std::vector<ShaderInput> kLit = {{kVertexUsagePosition, 0, kHostGpuLocationPosition},
                                                {kVertexUsageNormal, 0, kHostGpuLocationNormal},
                                                {kVertexUsageColour, 0, kHostGpuLocationColour},
                                                {kVertexUsageTexcoord, 0, kHostGpuLocationTexCoord}};
  static const std::vector<ShaderInput> kColour = {{kVertexUsagePosition, 0, kHostGpuLocationPosition},
                                                   {kVertexUsageColour, 0, kHostGpuLocationColour}};
  static const std::vector<ShaderInput> kTextured = {{kVertexUsagePosition, 0, kHostGpuLocationPosition},
                                                     {kVertexUsageColour, 0, kHostGpuLocationColour},
                                                     {kVertexUsageTexcoord, 0, kHostGpuLocationTexCoord}};
  // Index 2 takes position and colour, 3 adds texture coordinates, and 0 and 1 share the inputs
  // with a normal.
  return shader == 2 ? kColour : shader == 3 ? kTextured : kLit;
}

// Builds a registered program on first use and after the device objects were released. A failed
// build is reported and leaves null, so the next draw that wants it tries again. An unknown handle
// gives null.
HostGpuProgram* VertexBuilder_PrivateProgram(HostGpuDevice* device, int32_t handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= g_VB.privateSources.size()) return nullptr;
  if (g_VB.privatePrograms.size() < g_VB.privateSources.size()) g_VB.privatePrograms.resize(g_VB.privateSources.size());
  // Taken after the resize, which may move the elements and would leave an earlier reference
  // dangling.
  HostGpuProgram*& program = g_VB.privatePrograms[static_cast<size_t>(handle)];
  if (program == nullptr) {
    const auto& source = g_VB.privateSources[static_cast<size_t>(handle)];
    program = HostGpu_CreateProgram(device, source.first, source.second);
    if (program == nullptr) g_ReleaseConsole->Output("Private shader %d: %s\n", handle, HostGpu_GetLastError());
  }
  return program;
}

// For built-in formats the format value is itself the stride. An unknown user format or format 0
// gives 1, which keeps the callers' divisions valid.
int32_t VertexBuilder_Stride(uint32_t format) {
  if (format & kVertexFormatUserBit) {
    const VertexFormat* user = VertexFormat_Get(static_cast<int32_t>(format));
    if (user != nullptr && user->stride > 0) return static_cast<int32_t>(user->stride);
    g_DebugConsole->Output("Invalid vertex format: 0x%x\n", format);
    return 1;
  }
  return format > 0 ? static_cast<int32_t>(format) : 1;
}

// Grows the staging memory to the next power of two, so 5000 bytes become 8192; it never shrinks.
// realloc keeps the vertices already queued but may move them, so a pointer from an earlier
// VertexBuilder_AllocVerts must not be used after a later request.
void VertexBuilder_Reserve(int64_t bytes) {
  if (bytes <= g_VB.stagingBytes) return;
  const int64_t capacity = static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(bytes)));
  uint8_t* grown = static_cast<uint8_t*>(realloc(g_VB.staging, static_cast<size_t>(capacity)));
  if (grown == nullptr) {
    g_ReleaseConsole->Output("VertexBuilder: out of memory for %lld bytes of vertices\n", static_cast<long long>(capacity));
    abort();
  }
  g_VB.staging = grown;
  g_VB.stagingBytes = capacity;
  ++g_VertexBuilderStats.stagingGrowths;
  g_VB.stagingVerts = static_cast<int32_t>(capacity / g_VB.stride);
}

// Byte offsets of the built-in formats. Colour vertices put 12 bytes of position before the
// colour; textured ones start with 8 bytes of texture coordinates, then colour at 8 and position
// at 12.
HostGpuInputLayout VertexBuilder_Layout(uint32_t format) {
  HostGpuInputLayout l;
  l.stride = VertexBuilder_Stride(format);
  if (format == kVertexFormatColour) {
    l.position = 0;
    l.colour = 12;
  } else if (format == kVertexFormatTextured) {
    l.texcoord = 0;
    l.colour = 8;
    l.position = 12;
  } else {
    // The 36-byte layout is also the default one.
    l.position = 0;
    l.normal = 12;
    l.colour = 24;
    l.texcoord = 28;
  }
  return l;
}

// Index 0 to 3 of shaders 1 to 4, by format (a user format by its usages) and the lighting switch.
int VertexBuilder_ShaderFor(uint32_t format) {
  if (format & kVertexFormatUserBit) {
    const VertexFormat* user = VertexFormat_Get(static_cast<int32_t>(format));
    const uint32_t mask = user != nullptr ? user->usage_mask : 0;
    // The masks are compared as a whole, so a format with one usage more or less falls through to
    // the colour program, as does an unregistered format with its mask of 0.
    if (mask == 22) return 3;
    if (mask == 30) return g_DeviceLighting ? 1 : 0;
    return 2;
  }
  if (format == kVertexFormatTextured) return 3;
  if (format == kVertexFormatNormal) return g_DeviceLighting ? 1 : 0;
  return 2;
}

// Finds room for the given bytes: first behind the data in the current buffer, then in a buffer
// not yet written this frame, and last in a new one. The caller writes at the record's `used` and
// advances it afterwards.
DeviceVertexBuffer* VertexBuilder_FindRingBuffer(int32_t bytes) {
  DeviceVertexBuffer* current = g_VB.ringCurrent;
  if (current != nullptr) {
    const int32_t stride = g_VB.stride;
    // Rounds the start up to a whole vertex of the new stride: with 100 bytes used and a stride of
    // 36, the batch starts at 108.
    const int64_t rounded = (static_cast<int64_t>(current->used) + stride - 1) / stride * stride;
    if (rounded + bytes <= current->size) {
      current->used = static_cast<int32_t>(rounded);
      return current;
    }
    // Walks the ring once from the buffer after the current one, wrapping at the end, so the
    // current one is looked at last.
    DeviceVertexBuffer* r = current->next ? current->next : g_VB.ringHead;
    for (;;) {
      // A buffer written this frame is passed over, because rewinding it would overwrite vertices
      // of draws already issued in the frame.
      if (r->size >= bytes && r->lastFrame < g_VB.frame) {
        r->used = 0;
        g_VB.ringCurrent = r;
        return r;
      }
      if (r == current) break;
      r = r->next ? r->next : g_VB.ringHead;
    }
  }
  // Joins the ring only once made: a refused device buffer (or its report) frees the record.
  std::unique_ptr<DeviceVertexBuffer> made(new DeviceVertexBuffer{});
  DeviceVertexBuffer* record = made.get();
  const uint32_t wanted = static_cast<uint32_t>(bytes > kVertexBuilderMaxBatchBytes ? bytes : kVertexBuilderMaxBatchBytes);
  // Cut down to a whole number of vertices. This cannot drop below the request, since `bytes` is
  // already a multiple of the stride.
  record->size = static_cast<int32_t>(wanted / static_cast<uint32_t>(g_VB.stride) * static_cast<uint32_t>(g_VB.stride));
  record->flags = kDynamicBufferFlag;
  record->format = g_VB.format;
  record->stride = g_VB.stride;
  // Lower than any frame number, so the new buffer does not count as used.
  record->lastFrame = -1;
  record->buffer = HostGpu_CreateBuffer(GR_D3D_Device(), kHostGpuVertexBuffer, record->size, true);
  if (record->buffer == nullptr) GR_D3D_ReportHResult(kHResultFail, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
  DeviceVertexBuffer** tail = &g_VB.ringHead;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = made.release();
  g_VB.ringCurrent = record;
  ++g_VertexBuilderStats.ringCount;
  return record;
}

// Copies the open batch into the ring and draws it; fans become triangle lists here.
void VertexBuilder_DrawOpenBatch() {
  // A local copy, because g_VB.prim must still say fan when the vertices are copied below.
  int32_t prim = g_VB.prim;
  int32_t drawn = g_VB.count;
  if (g_VB.count > g_VertexBuilderStats.maxBatchCount) g_VertexBuilderStats.maxBatchCount = g_VB.count;
  if (prim == kPrimTriangleFan) {
    if (g_VB.count < 3) return;
    prim = kPrimTriangleList;
    // A fan of 5 vertices is 3 triangles, so 9 vertices are written.
    drawn = 3 * (g_VB.count - 2);
  }
  if (GR_D3D_Device() == nullptr || drawn <= 0) return;
  const int32_t stride = g_VB.stride;
  const int32_t bytes = drawn * stride;
  DeviceVertexBuffer* record = VertexBuilder_FindRingBuffer(bytes);
  if (record->buffer == nullptr) return;
  // The flag is true when writing starts at the beginning of the buffer; later batches are added
  // behind data that earlier draws read.
  uint8_t* base = static_cast<uint8_t*>(HostGpu_MapBuffer(record->buffer, record->used == 0));
  record->lastFrame = g_VB.frame;
  if (base == nullptr) return;
  uint8_t* out = base + record->used;
  if (g_VB.prim == kPrimTriangleFan) {
    // Triangle i is the first vertex with vertices i and i + 1: five vertices give (0,1,2),
    // (0,2,3) and (0,3,4). The last two are neighbours in staging, so one copy takes both.
    for (int32_t i = 1; i <= g_VB.count - 2; ++i) {
      memcpy(out, g_VB.staging, static_cast<size_t>(stride));
      memcpy(out + stride, g_VB.staging + static_cast<size_t>(i) * stride, static_cast<size_t>(stride) * 2);
      out += 3 * stride;
    }
  } else {
    memcpy(out, g_VB.staging, static_cast<size_t>(bytes));
  }
  // The buffer has to be unmapped before the draw below reads from it.
  HostGpu_UnmapBuffer(record->buffer);
  // An applied user shader without a base-texture sampler has stage -1: nothing is bound.
  GR_D3D_SetTexture(Shader_GetBatchTextureStage(), g_VB.texture);
  // An image that failed to load draws nothing (binding it left the white texture in its place).
  if (!D3DTexture_HasFailed(g_VB.texture)) VertexBuilder_Draw(prim, drawn, record->used, g_VB.format, record->buffer);
  // Advanced even when the draw was skipped for a failed image, as the bytes have been written.
  record->used += bytes;
  g_VertexBuilderStats.frameVertices += drawn;
  ++g_VertexBuilderStats.batches;
}

}  // namespace

// Returns room for n vertices that the caller fills in before the next request or flush. They are
// drawn later, together with whatever else joins the batch.
void* VertexBuilder_AllocVerts(int32_t prim, D3DTexture* texture, uint32_t format, int32_t n) {
  if (n < 0) n = 0;
  ++g_VertexBuilderStats.requests;
  g_VertexBuilderStats.lastRequest = n;
  // Dirty render state ends the batch, because the queued vertices belong to the state in force
  // before the change. The last test keeps a continued batch within the present staging memory.
  const bool continues = texture == g_VB.texture && prim == g_VB.prim && format == g_VB.format &&
                         g_RenderStateManager.AnyDirty() == 0 && !g_VB.noContinue &&
                         static_cast<int64_t>(g_VB.count) + n <= g_VB.stagingVerts;
  int64_t needed = 0;
  if (continues) {
    needed = (static_cast<int64_t>(g_VB.count) + n) * g_VB.stride;
  } else {
    // Read before the flush, which sets the count to 0.
    const int32_t oldCount = g_VB.count;
    VertexBuilder_Flush();
    g_VB.prim = prim;
    g_VB.texture = texture;
    g_VB.format = format;
    g_VB.stride = VertexBuilder_Stride(format);
    // The same bytes hold a different number of vertices under the new stride.
    g_VB.stagingVerts = static_cast<int32_t>(g_VB.stagingBytes / g_VB.stride);
    g_VB.noContinue = prim == kPrimLineStrip || prim == kPrimTriangleStrip || prim == kPrimTriangleFan;
    // A batch that overflowed makes room for the whole merged batch next time.
    const int64_t merged = static_cast<int64_t>(oldCount) + n;
    // Example with stride 16 and 16384 bytes, room for 1024: 1000 vertices are open and 100 more
    // are asked for. If 1100 is within kVertexBuilderMaxVerts, 1100 * 16 = 17600 bytes are
    // reserved and staging grows to 32768, enough for 2048. Without the reserve the same sequence
    // would split in two every time.
    const int64_t reserve = merged > g_VB.stagingVerts && merged <= kVertexBuilderMaxVerts ? oldCount : 0;
    needed = (reserve + n) * g_VB.stride;
  }
  VertexBuilder_Reserve(needed);
  g_VB.stagingVerts = static_cast<int32_t>(g_VB.stagingBytes / g_VB.stride);
  void* out = g_VB.staging + static_cast<size_t>(g_VB.count) * g_VB.stride;
  g_VB.count += n;
  return out;
}

// Draws the open batch first and applies pending render state second; the other way round, queued
// vertices would be drawn with state set after them. The state is applied even when no batch is
// open.
void VertexBuilder_Flush() {
  if (g_VB.prim != -1) {
    VertexBuilder_DrawOpenBatch();
    g_VB.count = 0;
    g_VB.prim = -1;
    g_VB.noContinue = true;
  }
  g_RenderStateManager.ApplyDirty();
}

// Shows the open batch without drawing it. The pointer is the batcher's own memory and can move or
// be overwritten at the next request. With no batch open the count is 0 and the pointer null, but
// the format still shows the last one.
const void* VertexBuilder_PeekBatch(int32_t* count, int32_t* prim, uint32_t* format) {
  *count = g_VB.prim == -1 ? 0 : g_VB.count;
  *prim = g_VB.prim;
  *format = g_VB.format;
  return g_VB.prim == -1 ? nullptr : g_VB.staging;
}

// Gives back the unused tail of a request. Asking for more than is queued empties the batch (12
// from 10 leaves 0), and a negative n is ignored.
void VertexBuilder_ReturnVerts(int32_t n) {
  if (n > 0) g_VB.count = n > g_VB.count ? 0 : g_VB.count - n;
}

// Draws n vertices from a byte offset in a device buffer. It does not flush, so callers deal with
// the open batch first. An applied shader with a device shader takes the first path; the rest use
// the built-in programs, where a private program may step in.
void VertexBuilder_Draw(int32_t prim, int32_t n, int32_t offset, uint32_t format, HostGpuBuffer* buffer) {
  HostGpuDevice* device = GR_D3D_Device();
  if (device == nullptr) return;
  const CShader* user = Shader_GetApplied();
  if (user != nullptr && user->device_shader >= 0) {
    HostGpuProgram* program = nullptr;
    const HostGpuInputLayout* layout = nullptr;
    if (!DeviceShader_Prepare(format, &program, &layout)) {
      g_DebugConsole->Output("Draw failed due to invalid input layout\n");
      return;
    }
    HostGpu_SetVertexBuffer(device, buffer, offset);
    HostGpu_SetProgram(device, program, *layout);
    // The built-in programs' constants are the user program's uniforms now; they go up again at
    // the next built-in draw.
    g_StateManager.dirty |= kStateDirtyConstants;
    StateManager_Apply(false);
    // A primitive outside the range from point list to triangle strip is drawn as points, in both
    // paths.
    HostGpu_Draw(device, prim >= kPrimPointList && prim <= kPrimTriangleStrip ? prim : kPrimPointList, n);
    return;
  }
  // An applied shader that could not be made draws with the defaults; with the alpha test and fog
  // off, in their plain form.
  const int shader = user != nullptr ? 2 : VertexBuilder_ShaderFor(format);
  const bool plain = !g_DeviceState.alphaTestEnable && !g_DeviceState.fogEnable;
  // Plain forms sit kBuiltinShaderCount further on, so the offset keeps the same shader index.
  const int slot = plain ? shader + kBuiltinShaderCount : shader;
  HostGpuProgram* program = g_VB.programs[slot];
  HostGpuInputLayout layout;
  if (format & kVertexFormatUserBit) {
    // Layouts are cached per program slot, so a full form and its plain form keep separate ones.
    const HostGpuInputLayout* made =
        Shader_GetInputLayout(format, &g_VB.userLayouts[slot], VertexBuilder_BuiltinInputs(shader));
    if (made != nullptr) layout = *made;
    else program = nullptr;
  } else {
    layout = VertexBuilder_Layout(user != nullptr ? kVertexFormatNormal : format);
  }
  // A private program replaces the built-in choice for textured vertices alone, and an applied
  // shader takes precedence over it.
  bool useOwn = user == nullptr && g_VB.privateInUse >= 0 && format == kVertexFormatTextured;
  if (useOwn) {
    // A program that did not build leaves the built-in choice in place.
    HostGpuProgram* own = VertexBuilder_PrivateProgram(device, g_VB.privateInUse);
    useOwn = own != nullptr;
    if (useOwn) program = own;
  }
  if (program == nullptr) {
    g_DebugConsole->Output("Draw failed due to invalid input layout\n");
    return;
  }
  HostGpu_SetVertexBuffer(device, buffer, offset);
  HostGpu_SetProgram(device, program, layout);
  StateManager_Apply(user == nullptr);
  if (useOwn) {
    // Made at the first private draw and again after a device loss, since
    // VertexBuilder_ReleaseDeviceObjects drops it.
    if (g_VB.privateConstants == nullptr) {
      g_VB.privateConstants = HostGpu_CreateBuffer(device, kHostGpuConstantBuffer, kVertexBuilderPrivateConstantBytes, false);
    }
    if (g_VB.privateConstants != nullptr) {
      HostGpu_UpdateBuffer(g_VB.privateConstants, g_VB.privateConstantData, kVertexBuilderPrivateConstantBytes);
      HostGpu_SetConstantBuffer(device, kHostGpuPixelStage, kVertexBuilderPrivateConstantSlot, g_VB.privateConstants);
    }
  }
  HostGpu_Draw(device, prim >= kPrimPointList && prim <= kPrimTriangleStrip ? prim : kPrimPointList, n);
}

// Advancing the frame number makes the ring's buffers available for reuse. Vertices still queued
// are discarded, not drawn, so a flush has to come first if they are to appear.
void VertexBuilder_EndFrame() {
  ++g_VB.frame;
  if (g_VertexBuilderStats.frameVertices > g_VertexBuilderStats.maxFrameVertices) {
    g_VertexBuilderStats.maxFrameVertices = g_VertexBuilderStats.frameVertices;
  }
  g_VertexBuilderStats.frameVertices = 0;
  g_VB.prim = -1;
  g_VB.count = 0;
}

// Releases what exists before building, so it can be called again after a device loss. A program
// that does not build is reported and makes the result false, but the remaining ones are still
// built; draws that need the missing one are refused.
bool VertexBuilder_CreateDeviceObjects() {
  VertexBuilder_ReleaseDeviceObjects();
  HostGpuDevice* device = GR_D3D_Device();
  if (device == nullptr) return false;
  bool ok = true;
  for (int i = 0; i < kVertexBuilderProgramCount; ++i) {
    // Both forms share the vertex source of their shader and differ in the pixel source.
    const int shader = i % kBuiltinShaderCount;
    const char* pixel = i < kBuiltinShaderCount ? BuiltinShader_PixelSource(shader) : BuiltinShader_PlainPixelSource(shader);
    g_VB.programs[i] = HostGpu_CreateProgram(device, BuiltinShader_VertexSource(shader), pixel);
    if (g_VB.programs[i] == nullptr) {
      g_ReleaseConsole->Output("Built-in shader %d: %s\n", shader + 1, HostGpu_GetLastError());
      ok = false;
    }
  }
  return ok;
}

void VertexBuilder_ReleaseDeviceObjects() {
  for (DeviceVertexBuffer* r = g_VB.ringHead; r != nullptr;) {
    // Read before the record is deleted.
    DeviceVertexBuffer* next = r->next;
    HostGpu_ReleaseBuffer(r->buffer);
    delete r;
    r = next;
  }
  g_VB.ringHead = g_VB.ringCurrent = nullptr;
  g_VertexBuilderStats.ringCount = 0;
  for (HostGpuProgram*& program : g_VB.programs) {
    HostGpu_ReleaseProgram(program);
    program = nullptr;
  }
  // The cached layouts were made for the programs just released, so they go with them.
  for (ShaderInputLayoutCache& cache : g_VB.userLayouts) cache = ShaderInputLayoutCache();
  for (HostGpuProgram*& program : g_VB.privatePrograms) {
    HostGpu_ReleaseProgram(program);
    program = nullptr;
  }
  HostGpu_ReleaseBuffer(g_VB.privateConstants);
  g_VB.privateConstants = nullptr;
}

// Registers a source pair and returns its index as a handle. The pointers are compared and kept,
// not the text, so the strings must stay alive and the same pair gives the same handle. Entries
// are not removed, so handles stay valid across device losses.
int32_t VertexBuilder_AddPrivateProgram(const char* vertexSource, const char* pixelSource) {
  for (size_t i = 0; i < g_VB.privateSources.size(); ++i) {
    if (g_VB.privateSources[i].first == vertexSource && g_VB.privateSources[i].second == pixelSource) {
      return static_cast<int32_t>(i);
    }
  }
  g_VB.privateSources.emplace_back(vertexSource, pixelSource);
  return static_cast<int32_t>(g_VB.privateSources.size()) - 1;
}

// Flushes first so that queued vertices are drawn with the previous program and constants. The
// constants are copied, cut at the buffer's size and padded with zeros; a negative handle goes
// back to the built-in programs.
void VertexBuilder_UsePrivateProgram(int32_t handle, const void* constants, int32_t bytes) {
  VertexBuilder_Flush();
  g_VB.privateInUse = handle;
  memset(g_VB.privateConstantData, 0, sizeof g_VB.privateConstantData);
  if (constants != nullptr && bytes > 0) {
    memcpy(g_VB.privateConstantData, constants,
           static_cast<size_t>(bytes < kVertexBuilderPrivateConstantBytes ? bytes : kVertexBuilderPrivateConstantBytes));
  }
}

// Drops the batcher's pointer to a texture. Otherwise an open batch would draw with a freed
// record, or a new record at the same address would seem to continue the old batch. An open batch
// is not flushed here and is drawn without its texture.
void VertexBuilder_ForgetTexture(const D3DTexture* texture) {
  if (texture != nullptr && g_VB.texture == texture) g_VB.texture = nullptr;
}

// Draws a caller's own buffer. The flush keeps it behind the vertices queued earlier, and comes
// before the texture is set because drawing the batch binds the batch's texture.
void VertexBuilder_DrawBuffer(int32_t prim, int32_t count, int32_t offset, uint32_t format, D3DTexture* texture,
                              DeviceVertexBuffer* buffer) {
  if (buffer == nullptr) return;
  VertexBuilder_Flush();
  GR_D3D_SetTexture(Shader_GetBatchTextureStage(), texture);
  if (D3DTexture_HasFailed(texture)) return;
  VertexBuilder_Draw(prim, count, offset, format, buffer->buffer);
  ++g_VertexBuilderStats.batches;
}

// Fills in the record and makes its buffer. The result is true even when there is none, so callers
// that need the buffer test record->buffer.
bool DeviceVertexBuffer_Create(DeviceVertexBuffer* record, uint32_t format, int32_t count, int32_t flags) {
  record->format = format;
  record->stride = VertexBuilder_Stride(format);
  record->flags = flags;
  record->used = 0;
  record->lastFrame = -1;
  const int64_t size = static_cast<int64_t>(count) * record->stride;
  // The product is taken in 64 bits: 100,000,000 vertices of 36 bytes exceed INT32_MAX, so the
  // size becomes 0 and no buffer is asked for.
  record->size = size > 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : 0;
  record->buffer = record->size > 0 ? HostGpu_CreateBuffer(GR_D3D_Device(), kHostGpuVertexBuffer, record->size,
                                                           (flags & kDynamicBufferFlag) != 0)
                                    : nullptr;
  if (record->buffer == nullptr && record->size > 0) {
    GR_D3D_ReportHResult(kHResultFail, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
  }
  return true;
}

void DeviceVertexBuffer_Update(DeviceVertexBuffer* record, const void* data, int32_t length) {
  if (record == nullptr || record->buffer == nullptr || data == nullptr || length <= 0) return;
  // Data beyond the buffer's size is cut off.
  HostGpu_UpdateBuffer(record->buffer, data, length < record->size ? length : record->size);
}

void VertexBuilder_ResetForTests() {
  VertexBuilder_ReleaseDeviceObjects();
  free(g_VB.staging);
  // Kept over the reset because components hold handles that index this list. Assigning a fresh
  // state frees nothing behind raw pointers, which is why the device objects and staging memory
  // are released first.
  auto sources = std::move(g_VB.privateSources);
  g_VB = VertexBuilderState();
  g_VB.privateSources = std::move(sources);
  g_VertexBuilderStats = VertexBuilderStats{};
}

// ---- Clears ----------------------------------------------------------------------------------------

namespace {

// Clears the whole bound targets. In the flags, 1 is colour, 2 depth and 4 stencil.
void Clear_Direct(uint32_t colour, float depth, int32_t stencil, uint32_t flags) {
  HostGpuDevice* device = GR_D3D_Device();
  GR_D3D_SaveStateShadow();
  HostGpuTexture* colourTarget = GR_D3D_BoundColourTarget();
  HostGpuTexture* depthTarget = GR_D3D_BoundDepthTarget();
  if ((flags & 1) && colourTarget != nullptr) {
    // Red is the lowest byte and alpha the highest: 0xFF0000FF gives red 1, green 0, blue 0 and
    // alpha 1.
    const float rgba[4] = {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                           static_cast<float>((colour >> 16) & 0xFF) / 255.0f, static_cast<float>(colour >> 24) / 255.0f};
    HostGpu_ClearColour(device, colourTarget, rgba);
  }
  if ((flags & 6) != 0 && depthTarget != nullptr) {
    // The shift moves depth to bit 0 and stencil to bit 1, so flags 6 become 3 and flags 4 become
    // 2.
    HostGpu_ClearDepthStencil(device, depthTarget, (flags >> 1) & 3, depth, static_cast<uint8_t>(stencil));
  }
  GR_D3D_RestoreStateShadow();
}

// Only the viewport's area: a quad over the whole clip space with every test set to pass.
void Clear_ByDrawing(uint32_t colour, float depth, int32_t stencil, uint32_t flags) {
  float saved[3][16];
  for (int i = 0; i < 3; ++i) Graphics_GetMatrix(i, saved[i]);
  float identity[16];
  Matrix_Identity(identity);
  // With identity matrices the quad's corners are clip-space positions already.
  for (int i = 0; i < 3; ++i) Graphics_SetMatrix(i, identity);
  GR_D3D_SaveStateShadow();
  GR_D3D_SetRenderState(kRS_CullMode, 0);
  GR_D3D_SetRenderState(kRS_AlphaTestEnable, 0);
  GR_D3D_SetRenderState(kRS_AlphaBlendEnable, 0);
  // A depth or stencil clear alone must leave the colours as they are, so the quad then writes no
  // channel.
  GR_D3D_SetRenderState(kRS_ColorWriteEnable, (flags & 1) ? 15 : 0);
  GR_D3D_SetRenderState(kRS_FogEnable, 0);
  if (flags & 2) {
    // Depth is written only while the depth test is on, so it is enabled even though the
    // comparison lets everything through.
    GR_D3D_SetRenderState(kRS_ZEnable, 1);
    GR_D3D_SetRenderState(kRS_ZFunc, 8);
    GR_D3D_SetRenderState(kRS_ZWriteEnable, 1);
  } else {
    GR_D3D_SetRenderState(kRS_ZEnable, 0);
  }
  if (flags & 4) {
    GR_D3D_SetRenderState(kRS_StencilEnable, 1);
    GR_D3D_SetRenderState(kRS_StencilFunc, 8);
    GR_D3D_SetRenderState(kRS_StencilReadMask, 0xFFFFFFFFu);
    GR_D3D_SetRenderState(kRS_StencilWriteMask, 0xFFFFFFFFu);
    GR_D3D_SetRenderState(kRS_StencilPass, 3);
    // The clear value reaches the stencil buffer as the reference value.
    GR_D3D_SetRenderState(kRS_StencilRef, static_cast<uint32_t>(stencil));
  } else {
    GR_D3D_SetRenderState(kRS_StencilEnable, 0);
  }
  struct ClearVertex {
    float x, y, z;
    uint32_t colour;
  };
  // The format's value is used as the stride, so the struct must match it exactly.
  static_assert(sizeof(ClearVertex) == kVertexFormatColour);
  // A strip never continues a batch, so this request flushes older vertices and applies the states
  // set above before the quad is queued.
  auto* v = static_cast<ClearVertex*>(VertexBuilder_AllocVerts(kPrimTriangleStrip, nullptr, kVertexFormatColour, 4));
  v[0] = {-1.0f, -1.0f, depth, colour};
  v[1] = {-1.0f, 1.0f, depth, colour};
  v[2] = {1.0f, -1.0f, depth, colour};
  v[3] = {1.0f, 1.0f, depth, colour};
  // The quad must be drawn before the matrices and states go back, or it would be drawn with the
  // caller's.
  VertexBuilder_Flush();
  for (int i = 0; i < 3; ++i) Graphics_SetMatrix(i, saved[i]);
  GR_D3D_RestoreStateShadow();
}

}  // namespace

// Clears the viewport's area of the current targets; without a device or a known flag it does
// nothing.
void GR_D3D_Clear(uint32_t colour, float depth, int32_t stencil, uint32_t flags) {
  if (GR_D3D_Device() == nullptr || (flags & 7) == 0) return;
  // Target changes may still be pending, and the bound targets are read just below.
  GR_D3D_ApplyRenderTargets();
  int32_t width = 0;
  int32_t height = 0;
  HostGpuTexture* sized = GR_D3D_BoundColourTarget();
  if (sized == nullptr && GR_D3D_SwapChain() != nullptr) sized = HostGpu_GetBackBuffer(GR_D3D_SwapChain());
  HostGpu_GetTextureSize(sized, &width, &height);
  int32_t viewport[4];
  Graphics_GetViewport(viewport);
  // A direct clear ignores the viewport, so it is used only when the two match. On a 1920 by 1080
  // target, a viewport of 0, 0, 960, 1080 takes the quad and leaves the right half untouched.
  if (viewport[0] == 0 && viewport[1] == 0 && viewport[2] == width && viewport[3] == height) {
    Clear_Direct(colour, depth, stencil, flags);
  } else {
    Clear_ByDrawing(colour, depth, stencil, flags);
  }
}
