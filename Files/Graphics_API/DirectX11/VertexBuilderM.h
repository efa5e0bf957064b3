// VertexBuilderM: the vertex batcher, the one way to draw. Callers ask for room for n vertices of
// a primitive type, texture and vertex format, write them, and go on; requests that share texture,
// primitive list type, format and render state merge into one draw, made when any of them changes.
// Also the final draw with the built-in shader choice, and the clear of the bound targets.
//
// Owns: the staging buffer, the ring of dynamic device vertex buffers, the built-in programs.
// A user vertex-format word takes its stride from the vertex format; an applied user shader draws
// with its own program and input layout (ShaderM), the built-in programs otherwise.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct D3DTexture;
struct HostGpuBuffer;

constexpr int32_t kPrimPointList = 1;
constexpr int32_t kPrimLineList = 2;
constexpr int32_t kPrimLineStrip = 3;
constexpr int32_t kPrimTriangleList = 4;
constexpr int32_t kPrimTriangleStrip = 5;
constexpr int32_t kPrimTriangleFan = 6;

constexpr uint32_t kVertexFormatColour = 16;    // x, y, z, colour
constexpr uint32_t kVertexFormatTextured = 24;  // u, v, colour, x, y, z
constexpr uint32_t kVertexFormatNormal = 36;    // x, y, z, nx, ny, nz, colour, u, v
constexpr uint32_t kVertexFormatUserBit = 0x1000000;
constexpr int32_t kVertexBuilderMaxVerts = 0x4000;
constexpr int32_t kVertexBuilderMaxBatchBytes = 0x90000;

struct DeviceVertexBuffer {
  DeviceVertexBuffer* next;
  int32_t flags;
  HostGpuBuffer* buffer;
  uint32_t format;
  int32_t stride;
  int32_t used;
  int32_t size;
  int64_t lastFrame;
};

struct VertexBuilderStats {
  int64_t batches;
  int64_t frameVertices;
  int64_t maxFrameVertices;
  int32_t maxBatchCount;
  int32_t ringCount;
  int64_t stagingGrowths;  // reallocations of the staging memory
  int64_t requests;        // VertexBuilder_AllocVerts calls
  int32_t lastRequest;     // vertices the last of them asked for
};
extern VertexBuilderStats g_VertexBuilderStats;

void* VertexBuilder_AllocVerts(int32_t prim, D3DTexture* texture, uint32_t format, int32_t n);
void VertexBuilder_Flush();
void VertexBuilder_ReturnVerts(int32_t n);
// The open batch as written so far (test fixtures): its vertices, with their count, primitive type
// and format; null when no batch is open.
const void* VertexBuilder_PeekBatch(int32_t* count, int32_t* prim, uint32_t* format);
inline int32_t VertexBuilder_GetMaxVerts() { return kVertexBuilderMaxVerts; }
inline int32_t VertexBuilder_GetMaxBatchBytes() { return kVertexBuilderMaxBatchBytes; }
void VertexBuilder_Draw(int32_t prim, int32_t n, int32_t offset, uint32_t format, HostGpuBuffer* buffer);
void VertexBuilder_EndFrame();
// The open batch stops naming a texture that is being freed.
void VertexBuilder_ForgetTexture(const D3DTexture* texture);
// Flushes the batch, then draws a range of a frozen buffer with the texture; counts one batch.
void VertexBuilder_DrawBuffer(int32_t prim, int32_t count, int32_t offset, uint32_t format, D3DTexture* texture,
                              DeviceVertexBuffer* buffer);
// Fills the record and makes its device buffer (flags bit 2: dynamic); true.
bool DeviceVertexBuffer_Create(DeviceVertexBuffer* record, uint32_t format, int32_t count, int32_t flags);
void DeviceVertexBuffer_Update(DeviceVertexBuffer* record, const void* data, int32_t length);
// False when a built-in program could not be made (the device cannot draw).
bool VertexBuilder_CreateDeviceObjects();
void VertexBuilder_ReleaseDeviceObjects();
// The batcher as at process start, staging memory freed (test fixtures; device objects first).
void VertexBuilder_ResetForTests();

// Programs of engine components (the SDF text passes): registered once by their GLSL sources
// (static text, as HostGpu_CreateProgram takes it), made on first use with the device. While one is
// in use, textured draws go through it instead of the built-in choice, with the given constants in
// the pixel stage's uniform block "PSConstants1". Using one (or -1 for none) flushes the batch.
constexpr int32_t kVertexBuilderPrivateConstantBytes = 256;
constexpr int kVertexBuilderPrivateConstantSlot = 1;
int32_t VertexBuilder_AddPrivateProgram(const char* vertexSource, const char* pixelSource);
void VertexBuilder_UsePrivateProgram(int32_t handle, const void* constants, int32_t bytes);

// Clears the bound targets: colour 0xAABBGGRR; flags bit 0 colour, 1 depth, 2 stencil.
void GR_D3D_Clear(uint32_t colour, float depth, int32_t stencil, uint32_t flags);
