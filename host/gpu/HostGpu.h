// HostGpu: the graphics device and the window's swap chain, shaped after the desktop platform's
// Direct3D 11 device the engine's display code is written against, built on OpenGL 3.3 core.
// The device exists without a window (textures and shaders outlive swap chains); a swap chain
// belongs to one window, has its own back buffer of its own size, and presents it onto the window.
//
// The engine speaks Direct3D's conventions and the device converts at this boundary: every target
// (the back buffer too) keeps row 0 on top, as the engine's read-back and viewports expect; only
// the present flips onto the window. Clip space has depth 0 to 1 and y up; faces wound clockwise
// on the screen are front faces. Clears ignore scissor and write masks. State values (blend
// factors, comparisons, stencil operations, filters, address modes) are Direct3D 11's numbers.
//
// A null device records every call as a line of text and draws nothing, so that the engine's
// graphics layer can be tested where no GL exists.
//
// Owns: the GL context of each device, its framebuffer, vertex-array and program objects, and
// every texture, buffer, state and sampler object made through it.
// Deliberately does not: track the engine's render state, batches or frame timing.
// Threads: main thread only; every call makes the device's context current on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HostWindow;
struct HostGpuDevice;
struct HostGpuSwapChain;
struct HostGpuTexture;
struct HostGpuBuffer;
struct HostGpuProgram;

// Texture formats the engine asks for.
enum HostGpuFormat : int {
  kHostGpuFormatRGBA8 = 0,
  kHostGpuFormatDepth24Stencil8 = 1,
  // Sampled formats, made only by HostGpu_CreateTextureLevels.
  kHostGpuFormatR8,
  kHostGpuFormatRG8,
  kHostGpuFormatR16F,
  kHostGpuFormatR32F,
  kHostGpuFormatRGBA16F,
  kHostGpuFormatRGBA32F,
  kHostGpuFormatRGBA4,  // 16 bits: blue in bits 0-3, then green, red, alpha
  kHostGpuFormatBC1,    // 4 x 4 blocks (8 bytes for BC1, 16 for the others)
  kHostGpuFormatBC2,
  kHostGpuFormatBC3,
  kHostGpuFormatBC7,
};

enum HostGpuBufferKind : int {
  kHostGpuVertexBuffer = 0,
  kHostGpuConstantBuffer = 1,
};

enum HostGpuShaderStage : int {
  kHostGpuVertexStage = 0,
  kHostGpuPixelStage = 1,
};

// Constant-buffer slots of each stage the programs see.
inline constexpr int kHostGpuConstantSlots = 4;
inline constexpr int kHostGpuTextureStages = 8;

// Direct3D 11 topology numbers: 1 point list, 2 line list, 3 line strip, 4 triangle list,
// 5 triangle strip.
inline constexpr int kHostGpuPointList = 1;
inline constexpr int kHostGpuTriangleStrip = 5;

struct HostGpuBlendDesc {
  bool enable = false;
  uint32_t source = 2, destination = 1, op = 1;  // D3D11_BLEND and D3D11_BLEND_OP values
  uint32_t sourceAlpha = 2, destinationAlpha = 1, opAlpha = 1;
  uint32_t writeMask = 0xF;  // bit 0 red, 1 green, 2 blue, 3 alpha
};

struct HostGpuDepthStencilDesc {
  bool depthEnable = true;
  bool depthWrite = true;
  uint32_t depthFunc = 2;  // D3D11_COMPARISON_FUNC
  bool stencilEnable = false;
  uint8_t readMask = 0xFF, writeMask = 0xFF;
  uint32_t failOp = 1, depthFailOp = 1, passOp = 1, func = 8;  // D3D11_STENCIL_OP, comparison
};

struct HostGpuRasterizerDesc {
  uint32_t fillMode = 3;  // D3D11_FILL_MODE: 2 wireframe, 3 solid
  uint32_t cullMode = 1;  // D3D11_CULL_MODE: 1 none, 2 front, 3 back
  bool scissorEnable = false;
};

struct HostGpuSamplerDesc {
  uint32_t filter = 0x15;  // D3D11_FILTER: 0x10 linear minification, 0x4 magnification, 0x1 mip; 0x55 anisotropic
  uint32_t addressU = 3, addressV = 3, addressW = 3;  // D3D11_TEXTURE_ADDRESS_MODE: 1 wrap, 3 clamp
  float mipBias = 0.0f;
  uint32_t maxAnisotropy = 1;
  float minLevel = 0.0f, maxLevel = 3.4028235e38f;
};

// Data kinds of a vertex element read by attribute location.
enum HostGpuElementType : int {
  kHostGpuElementFloat = 0,   // components floats
  kHostGpuElementUNorm8 = 1,  // four unsigned bytes read as 0 to 1
  kHostGpuElementUInt8 = 2,   // four unsigned bytes read as integers
};

constexpr int kHostGpuMaxAttributes = 16;

struct HostGpuInputElement {
  int location;
  int components;
  HostGpuElementType type;
  int offset;
};

// Where a program reads each vertex element: offsets in bytes within a vertex, -1 when absent.
// With elementCount above 0 the list of elements by attribute location is used instead of the four
// named ones (user vertex formats and user programs); locations not listed read (0, 0, 0, 1).
struct HostGpuInputLayout {
  int stride = 0;
  int position = -1;  // three floats
  int colour = -1;    // four unsigned normalised bytes
  int texcoord = -1;  // two floats
  int normal = -1;    // three floats
  int elementCount = 0;
  HostGpuInputElement elements[kHostGpuMaxAttributes] = {};
};

// Attribute locations of the built-in programs' inputs.
constexpr int kHostGpuLocationPosition = 0;
constexpr int kHostGpuLocationColour = 1;
constexpr int kHostGpuLocationTexCoord = 2;
constexpr int kHostGpuLocationNormal = 3;

// Largest sync interval a present takes (vertical blanks to wait), as on the desktop platform.
inline constexpr int kHostGpuMaxSyncInterval = 4;

// Makes a device. Needs the window layer started (HostWindow_Init); null on failure, with
// HostGpu_GetLastError saying why (no OpenGL 3.3 core context, for one).
HostGpuDevice* HostGpu_CreateDevice();
// Every swap chain of the device must have been released first, and the device itself before
// HostWindow_Shutdown ends the video system.
void HostGpu_ReleaseDevice(HostGpuDevice* device);
// The renderer's name (for logs and the adapter description).
const char* HostGpu_GetDeviceDescription(const HostGpuDevice* device);

// A swap chain on a window, with a back buffer of width x height (at least 1 by 1) cleared to
// opaque black. The window must outlive it (destroying it first stops the program).
HostGpuSwapChain* HostGpu_CreateSwapChain(HostGpuDevice* device, HostWindow* window, int width, int height);
void HostGpu_ReleaseSwapChain(HostGpuSwapChain* swapChain);
// New back-buffer size; its contents are then undefined. False (nothing changed) for a size below
// 1 by 1 or beyond what the device can make.
bool HostGpu_ResizeSwapChain(HostGpuSwapChain* swapChain, int width, int height);
void HostGpu_GetSwapChainSize(const HostGpuSwapChain* swapChain, int* width, int* height);

// Fills the whole back buffer with a colour (red, green, blue, alpha, each 0 to 1), whatever the
// scissor and write mask in force, which it leaves as they were.
void HostGpu_ClearBackBuffer(HostGpuSwapChain* swapChain, const float rgba[4]);
// Shows the back buffer in the window, stretched to the window's size when the two differ. A sync
// interval of 0 presents at once; 1 to kHostGpuMaxSyncInterval waits for that many vertical blanks
// where the system allows. False for another interval or when the device failed.
bool HostGpu_Present(HostGpuSwapChain* swapChain, int syncInterval);
// Frame statistics of a swap chain: presents made so far, and the time the last present that
// waited for a vertical blank finished, in ticks of the monotonic clock at the given frequency.
// False when the last present did not wait for a blank (its time says nothing about the display).
struct HostGpuFrameStatistics {
  uint32_t presentCount = 0;
  int64_t syncTime = 0;
  int64_t frequency = 0;
};
bool HostGpu_GetFrameStatistics(const HostGpuSwapChain* swapChain, HostGpuFrameStatistics* out);
// Waits until the display's next vertical blank. GL has no wait of its own, so the blank is the
// one expected next from the last present that waited for one, at the display's refresh rate.
// Answers kHostGpuVBlankWaited, kHostGpuVBlankUnknown (no such present yet: nothing to go by, no
// wait) or kHostGpuVBlankUnsupported (no swap chain, or the display's refresh rate is unknown).
inline constexpr int kHostGpuVBlankWaited = 0;
inline constexpr int kHostGpuVBlankUnknown = 1;
inline constexpr int kHostGpuVBlankUnsupported = -1;
int HostGpu_WaitForVBlank(HostGpuSwapChain* swapChain);
// Fullscreen of the swap chain's window: 0 windowed, 1 exclusive (the display's mode is the
// window's), 2 borderless (the window covers its display at the desktop's mode). False when the
// system refuses; the window stays as it was.
bool HostGpu_SetFullscreenState(HostGpuSwapChain* swapChain, int mode);
// The fullscreen mode the swap chain's window is in (0, 1 or 2 as above).
int HostGpu_GetFullscreenState(const HostGpuSwapChain* swapChain);
// The pixel size of the display the swap chain's window is on; false when unknown.
bool HostGpu_GetOutputSize(const HostGpuSwapChain* swapChain, int* width, int* height);
// The refresh rate in Hz of the display the swap chain's window is on, 0 when the system does not
// say; and that display's index (-1 when unknown), to notice the window moving to another one.
float HostGpu_GetRefreshRate(const HostGpuSwapChain* swapChain);
int HostGpu_GetDisplayIndex(const HostGpuSwapChain* swapChain);
// Copies the back buffer out as 8-bit RGBA, rows top first (the window's top row first), packed.
// False, writing nothing, when size is below width x height x 4.
bool HostGpu_ReadBackBuffer(HostGpuSwapChain* swapChain, uint8_t* rgba, size_t size);

// A device that draws nothing and records each call (tests without GL). Its swap chains need no
// window; read-back gives zeros.
HostGpuDevice* HostGpu_CreateNullDevice();
bool HostGpu_IsNullDevice(const HostGpuDevice* device);
// The calls a null device recorded, oldest first, one line each ("Draw 4 4 0", ...).
const std::vector<std::string>& HostGpu_NullDeviceLog(const HostGpuDevice* device);
void HostGpu_ClearNullDeviceLog(HostGpuDevice* device);

// Largest texture side the device makes (at most 16384), and the sample counts of 2, 4, 8 and 16
// it can render colour and depth with, ORed together.
int HostGpu_GetMaxTextureSize(const HostGpuDevice* device);
uint32_t HostGpu_GetMultisampleMask(const HostGpuDevice* device);
// True for a hardware renderer, false for a software one (llvmpipe, softpipe, swrast).
bool HostGpu_IsHardware(const HostGpuDevice* device);

// ---- Textures and targets ----------------------------------------------------------------------
// A 2D texture; with samples above 1 a multisampled target (resolve before sampling). Pixels
// (RGBA8, rows top first) may be null. Null on failure.
HostGpuTexture* HostGpu_CreateTexture(HostGpuDevice* device, int width, int height, HostGpuFormat format,
                                      int samples, const void* pixels);
void HostGpu_ReleaseTexture(HostGpuTexture* texture);
// A sampled texture of any format with a chain of levels (each side halved, at least 1), contents
// undefined until written. Null on failure or for a format the device cannot sample.
HostGpuTexture* HostGpu_CreateTextureLevels(HostGpuDevice* device, int width, int height, HostGpuFormat format,
                                            int levels);
// Writes a whole level from data of the format's layout (rows packed, top first; blocks in rows
// for the block formats). False when size is short of the level or the level does not exist.
bool HostGpu_WriteTextureLevel(HostGpuTexture* texture, int level, const void* data, size_t size);
// Bytes of a level of width x height in the format.
size_t HostGpu_LevelBytes(HostGpuFormat format, int width, int height);
int HostGpu_GetTextureLevels(const HostGpuTexture* texture);
HostGpuFormat HostGpu_GetTextureFormat(const HostGpuTexture* texture);
// Whether the device samples the format (block formats need the GL's extensions).
bool HostGpu_IsFormatSupported(const HostGpuDevice* device, HostGpuFormat format);
void HostGpu_GetTextureSize(const HostGpuTexture* texture, int* width, int* height);
// The swap chain's back buffer as a render target (owned by the swap chain).
HostGpuTexture* HostGpu_GetBackBuffer(HostGpuSwapChain* swapChain);
// The back buffer takes the pixels of source (a plain RGBA8 texture of the back buffer's size)
// without a pass of its own: the present shows source itself, and its pixels are copied into the
// back buffer only when something else reads the back buffer or draws into it, as they are then.
// A clear of the back buffer or a release of its swap chain just ends it; a release of source
// copies first. False, changing nothing, for a source of another size or kind.
bool HostGpu_ShowOnBackBuffer(HostGpuSwapChain* swapChain, HostGpuTexture* source);
// Copies RGBA8 rows (top first) into a region inside the texture.
bool HostGpu_WriteTexture(HostGpuTexture* texture, int x, int y, int width, int height, const void* rgba);
// Reads a region inside an RGBA8 texture as RGBA8 rows, top first; false when it lies outside.
bool HostGpu_ReadTexture(HostGpuTexture* texture, int x, int y, int width, int height, uint8_t* rgba);
// Depth as floats 0 to 1 and back, for a depth-stencil texture (the stencil is kept on writes).
bool HostGpu_ReadDepth(HostGpuTexture* texture, float* out);
bool HostGpu_WriteDepth(HostGpuTexture* texture, const float* depth);
bool HostGpu_CopyTexture(HostGpuTexture* destination, int x, int y, HostGpuTexture* source, int sx, int sy, int width,
                         int height);
// Resolves a multisampled texture into a plain one of the same size.
bool HostGpu_ResolveTexture(HostGpuTexture* destination, HostGpuTexture* source);

// Binds colour (may be null) and depth-stencil (may be null) targets for drawing and clearing.
void HostGpu_SetRenderTargets(HostGpuDevice* device, HostGpuTexture* colour, HostGpuTexture* depth);
// Up to four colour targets at once: pixel-shader output i draws into slot i (null slots take
// nothing). Clears and the back-buffer fallback concern slot 0 only.
constexpr int kHostGpuColourTargets = 4;
void HostGpu_SetRenderTargetsMulti(HostGpuDevice* device, HostGpuTexture* const colours[kHostGpuColourTargets],
                                   HostGpuTexture* depth);
void HostGpu_SetViewport(HostGpuDevice* device, int x, int y, int width, int height);
void HostGpu_SetScissor(HostGpuDevice* device, int left, int top, int right, int bottom);
// Clear whole targets whatever the scissor and write masks.
void HostGpu_ClearColour(HostGpuDevice* device, HostGpuTexture* target, const float rgba[4]);
// flags: bit 0 depth, bit 1 stencil. The clear is made when the texture next takes part in a draw,
// or before it is read, copied or sampled, whichever comes first.
void HostGpu_ClearDepthStencil(HostGpuDevice* device, HostGpuTexture* target, uint32_t flags, float depth,
                               uint8_t stencil);

// ---- Pipeline state -----------------------------------------------------------------------------
void HostGpu_SetBlendState(HostGpuDevice* device, const HostGpuBlendDesc& desc);
void HostGpu_SetDepthStencilState(HostGpuDevice* device, const HostGpuDepthStencilDesc& desc, uint32_t stencilRef);
void HostGpu_SetRasterizerState(HostGpuDevice* device, const HostGpuRasterizerDesc& desc);
void HostGpu_SetSampler(HostGpuDevice* device, int stage, const HostGpuSamplerDesc& desc);
void HostGpu_SetTexture(HostGpuDevice* device, int stage, HostGpuTexture* texture);

// ---- Buffers, programs and draws -----------------------------------------------------------------
// Dynamic buffers are written by maps; others by updates.
HostGpuBuffer* HostGpu_CreateBuffer(HostGpuDevice* device, HostGpuBufferKind kind, int size, bool dynamic);
void HostGpu_ReleaseBuffer(HostGpuBuffer* buffer);
// Discard gives fresh storage (the device may still read the old); otherwise bytes written
// before stay as they are. Null on failure. Unmap before drawing from it.
void* HostGpu_MapBuffer(HostGpuBuffer* buffer, bool discard);
void HostGpu_UnmapBuffer(HostGpuBuffer* buffer);
void HostGpu_UpdateBuffer(HostGpuBuffer* buffer, const void* data, int size);
void HostGpu_SetConstantBuffer(HostGpuDevice* device, HostGpuShaderStage stage, int slot, HostGpuBuffer* buffer);
void HostGpu_SetVertexBuffer(HostGpuDevice* device, HostGpuBuffer* buffer, int offset);

// A program from GLSL 330 sources without their "#version" line. Attributes are read by name:
// "in_Position", "in_Colour", "in_TexCoord", "in_Normal"; uniform blocks "VSConstants0" to
// "VSConstants3" and "PSConstants0" to "PSConstants3" take the constant slots, samplers
// "simpleTexture" and "Texture1" to "Texture7" the stages. The vertex stage's entry point is
// "vl_main", which writes gl_Position in the engine's clip space; the device converts it. Null on
// failure, the compiler's log in HostGpu_GetLastError.
HostGpuProgram* HostGpu_CreateProgram(HostGpuDevice* device, const char* vertexSource, const char* pixelSource);
void HostGpu_ReleaseProgram(HostGpuProgram* program);
void HostGpu_SetProgram(HostGpuDevice* device, HostGpuProgram* program, const HostGpuInputLayout& layout);
// ---- User programs -------------------------------------------------------------------------------
// A user program's uniforms as the linker reports them, in the register layout the engine keeps
// their values in: every vector element and every matrix row starts a 16-byte register.
enum HostGpuUniformType : int {
  kHostGpuUniformFloat = 0,
  kHostGpuUniformInt = 1,  // ints and bools
  kHostGpuUniformMatrix = 2,
  kHostGpuUniformSampler = 3,
};

struct HostGpuUniformInfo {
  std::string name;  // without an array's "[0]"
  HostGpuUniformType type = kHostGpuUniformFloat;
  int columns = 1;   // components of a vector; a matrix's side
  int rows = 1;      // 1, or a matrix's side
  int elements = 0;  // 0 when not an array
  int location = -1;
};

// A program from user GLSL 330 sources (a first "#version" line is dropped; the stages' entry
// points are main()). Vertex inputs take attribute locations in the order of attributeNames
// (sources may also fix them with layout qualifiers); the vertex stage writes gl_Position in the
// engine's clip space, as the built-in programs do. The active uniforms and samplers are listed in
// uniforms. Null on failure, the compiler's log in HostGpu_GetLastError and in failedStage the
// stage that failed (0 vertex; 1 pixel, or the link); the null device makes an empty program with
// no uniforms.
HostGpuProgram* HostGpu_CreateUserProgram(HostGpuDevice* device, const std::string& vertexSource,
                                          const std::string& pixelSource,
                                          const std::vector<std::string>& attributeNames,
                                          std::vector<HostGpuUniformInfo>* uniforms, int* failedStage);
// The sampler uniform reads the texture stage from now on.
void HostGpu_SetProgramSampler(HostGpuProgram* program, const HostGpuUniformInfo& sampler, int stage);
// Sends a uniform's value, held in the register layout (see HostGpuUniformInfo), to the program.
// registers holds at least HostGpu_UniformBytes(info) bytes. Matrices arrive row by row and are
// read by the program as written (its code multiplies row vectors: v * M).
void HostGpu_SetProgramUniform(HostGpuProgram* program, const HostGpuUniformInfo& info, const uint8_t* registers);
// Bytes a uniform takes in the register layout: every element but the last whole registers.
int HostGpu_UniformBytes(const HostGpuUniformInfo& info);

// Draws count vertices from the bound vertex buffer with a topology of 1 to 5.
void HostGpu_Draw(HostGpuDevice* device, int topology, int count);

const char* HostGpu_GetLastError();
