// HostGpu: device and swap chain on OpenGL 3.3 core (SDL makes the context, libepoxy resolves the
// calls). A device is a GL context made on a hidden helper window of its own, so it exists before
// and after any swap chain, as the platform's device does. Every target, the swap chain's back
// buffer included, is a texture drawn through one framebuffer object of the device; a present
// copies the back buffer (or the texture it is shown from) onto the window's own framebuffer,
// upside down, and swaps. Clears of the targets being drawn into are made in that framebuffer.
//
// Row 0 of every target is its top row: programs flip clip-space y (and move depth from 0..1 to
// GL's -1..1) after the engine's vertex stage, so viewports, scissors, read-back and uploads all
// use the engine's top-down rows unchanged, and only the present turns the picture round. The flip
// mirrors winding, so GL's counter-clockwise front faces are the engine's clockwise ones.
//
// Owns: contexts, helper windows, framebuffers, the vertex array, and every texture, buffer,
// sampler and program made through a device.
// Invariant: clears leave the scissor, write masks and bound framebuffer as they found them, as the
// platform's clears leave the pipeline state alone.
// Threads: main thread only.
#include "host/gpu/HostGpu.h"

#include <dlfcn.h>
#include <epoxy/gl.h>
#include <link.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cerrno>
#include <ctime>

#include "host/window/HostWindow_SDL.h"
#include "host/leakcheck/HostLeakCheck.h"

// Constants -----------------------------------------------------------------------------------------

namespace {

constexpr int kHostGpuMinGLVersion = 33;  // epoxy's form of 3.3
constexpr int kHostGpuBytesPerPixel = 4;
constexpr int kHostGpuLargestTexture = 16384;
constexpr GLuint kHostGpuAttribPosition = 0;
constexpr GLuint kHostGpuAttribColour = 1;
constexpr GLuint kHostGpuAttribTexCoord = 2;
constexpr GLuint kHostGpuAttribNormal = 3;
constexpr uint32_t kHostGpuDepthMax = 0xFFFFFF;  // 24-bit depth
// Lists of triangles, lines and points reach the GL in runs of at most this many vertices (a
// multiple of three and of two). Mesa's software rasterizer (what headless machines and CI draw
// with) sends a whole draw through its clipping stage once any of its primitives crosses the
// target's edge, and that stage walks every vertex of the draw again for each handful of
// primitives it passes on: a batch of sprites reaching past the window's edge cost in proportion
// to the square of its size. Runs of a few hundred keep it proportional.
constexpr GLsizei kHostGpuListRun = 384;
// Vertices drawn before the GL is flushed. A rasterizer that builds the frame on the CPU starts
// drawing only when flushed; this lets it draw the first part of a large frame while the engine
// is still building the rest, where a hardware GL merely hands its commands on a little earlier.
constexpr int kHostGpuFlushVertices = 12000;

// Turns the engine's clip space (depth 0 to 1, row 0 on top) into GL's after the engine's stage.
constexpr const char* kHostGpuVertexEpilogue =
    "\nvoid main() {\n"
    "  vl_main();\n"
    "  gl_Position.y = -gl_Position.y;\n"
    "  gl_Position.z = gl_Position.z * 2.0 - gl_Position.w;\n"
    "}\n";

}  // namespace

// Types ---------------------------------------------------------------------------------------------

struct HostGpuTexture {
  HostGpuDevice* device = nullptr;
  GLuint name = 0;
  GLenum target = GL_TEXTURE_2D;
  HostGpuFormat format = kHostGpuFormatRGBA8;
  int width = 0;
  int height = 0;
  int samples = 1;
  int levels = 1;
  std::vector<uint8_t> nullTexels;  // a null device's contents
  // A back buffer shown from another texture (HostGpu_ShowOnBackBuffer) whose pixels have not
  // been copied in yet.
  HostGpuTexture* shownSource = nullptr;
  // A depth-stencil clear not made yet (bit 0 depth, bit 1 stencil) and its values: made in the
  // framebuffer that next draws with the texture, or before anything reads or copies it.
  uint32_t pendingClear = 0;
  float pendingDepth = 1.0f;
  uint8_t pendingStencil = 0;
};

struct HostGpuBuffer {
  HostGpuDevice* device = nullptr;
  GLuint name = 0;
  GLenum target = GL_ARRAY_BUFFER;
  HostGpuBufferKind kind = kHostGpuVertexBuffer;
  int size = 0;
  bool dynamic = false;
  std::vector<uint8_t> nullBytes;
};

struct HostGpuProgram {
  HostGpuDevice* device = nullptr;
  GLuint name = 0;
};

struct HostGpuDevice {
  bool null = false;
  std::vector<std::string> log;
  SDL_Window* helper = nullptr;  // hidden window the context was made on
  SDL_GLContext context = nullptr;
  int swapChains = 0;
  int maxTextureSize = 0;
  uint32_t multisampleMask = 0;
  bool hardware = false;
  // Asked once: the GL answers extension questions by walking its whole extension list.
  bool anisotropicFiltering = false;
  std::string description;
  GLuint drawFramebuffer = 0;
  GLuint scratchFramebuffer = 0;
  GLuint vertexArray = 0;
  GLuint samplers[kHostGpuTextureStages] = {};
  HostGpuTexture* colourTarget = nullptr;  // slot 0, the target clears and viewports go to
  HostGpuTexture* extraTargets[kHostGpuColourTargets - 1] = {};  // slots 1 to 3
  HostGpuTexture* depthTarget = nullptr;
  // The depth-stencil target reaches the GL framebuffer only while the depth or stencil test is
  // on: without either it changes nothing, yet Mesa's software rasterizer draws about a third
  // slower with one attached.
  bool depthStencilInUse = false;
  HostGpuBuffer* vertexBuffer = nullptr;
  int vertexOffset = 0;
  HostGpuInputLayout layout;
  bool scissorEnable = false;
  int verticesSinceFlush = 0;
  std::vector<GLint> runFirsts;  // kept between draws: one long draw's runs
  std::vector<GLsizei> runCounts;
  std::vector<HostGpuTexture*> shownBackBuffers;  // back buffers with a shown source, not copied
};

struct HostGpuSwapChain {
  HostGpuDevice* device = nullptr;
  HostWindow* window = nullptr;
  HostGpuTexture* backBuffer = nullptr;
  int appliedInterval = -1;  // swap interval last given to the window's surface; -1 before any
  // Frame statistics: presents made, and the monotonic-clock time (nanoseconds) at which the last
  // present that waited for a vertical blank returned, -1 before any. Swaps that wait are
  // throttled to the display, so those times follow its blanks.
  uint32_t presentCount = 0;
  int64_t lastSyncNs = -1;
  bool lastPresentSynced = false;
  int fullscreenMode = 0;  // the recording device's answer; a real window's is the window's own
};

// File-local state ----------------------------------------------------------------------------------

namespace {

constexpr int64_t kHostGpuNanosPerSecond = 1000000000;
// The recording device has no display; its blanks come at the usual rate.
constexpr float kHostGpuNullRefreshRate = 60.0f;

std::string g_hostGpuLastError;

// File-local helpers --------------------------------------------------------------------------------

// A broken ownership rule is a fault in the engine, never a case to recover from.
[[noreturn]] void HostGpu_Fatal(const char* what) {
  fprintf(stderr, "HostGpu: %s\n", what);
  fflush(stderr);
  abort();
}

void HostGpu_SetError(const std::string& what) { g_hostGpuLastError = what; }

void HostGpu_SetSDLError(const char* what) {
  g_hostGpuLastError = what;
  const char* sdl = SDL_GetError();
  if (sdl && *sdl) {
    g_hostGpuLastError += ": ";
    g_hostGpuLastError += sdl;
  }
}

void HostGpu_Record(HostGpuDevice* device, const char* format, ...) __attribute__((format(printf, 2, 3)));
void HostGpu_Record(HostGpuDevice* device, const char* format, ...) {
  char line[160];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  device->log.emplace_back(line);
}

bool HostGpu_MakeCurrent(HostGpuDevice* device, SDL_Window* window) {
  if (SDL_GL_GetCurrentContext() == device->context && SDL_GL_GetCurrentWindow() == window) return true;
  if (SDL_GL_MakeCurrent(window, device->context) != 0) {
    HostGpu_SetSDLError("The graphics context could not be made current");
    return false;
  }
  return true;
}

// Device calls need the context current, on whichever of its windows.
bool HostGpu_Use(HostGpuDevice* device) {
  if (device->null) return false;
  if (SDL_GL_GetCurrentContext() == device->context) return true;
  return HostGpu_MakeCurrent(device, device->helper);
}

// Errors left by earlier calls are not ours to report; drop them before a call whose errors are.
void HostGpu_DrainErrors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

bool HostGpu_CheckErrors(const char* call) {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return true;
  char text[128];
  snprintf(text, sizeof text, "%s failed with GL error 0x%04X", call, static_cast<unsigned>(error));
  HostGpu_SetError(text);
  HostGpu_DrainErrors();
  return false;
}

bool HostGpu_SizeFits(const HostGpuDevice* device, int width, int height) {
  return width >= 1 && height >= 1 && width <= device->maxTextureSize && height <= device->maxTextureSize;
}

// Attaches a texture to the bound draw framebuffer at the attachment its format calls for.
void HostGpu_Attach(GLenum framebuffer, HostGpuTexture* texture, bool colourSlot) {
  const GLenum attachment = colourSlot ? GL_COLOR_ATTACHMENT0 : GL_DEPTH_STENCIL_ATTACHMENT;
  glFramebufferTexture2D(framebuffer, attachment, texture ? texture->target : GL_TEXTURE_2D,
                         texture ? texture->name : 0, 0);
}

void HostGpu_SettleClear(HostGpuDevice* device, HostGpuTexture* texture);

// Binds the scratch framebuffer for reading or clearing one texture; the caller rebinds the draw
// framebuffer with HostGpu_BindDrawTargets.
void HostGpu_BindScratch(HostGpuDevice* device, GLenum framebuffer, HostGpuTexture* texture) {
  if (texture->pendingClear != 0) HostGpu_SettleClear(device, texture);
  glBindFramebuffer(framebuffer, device->scratchFramebuffer);
  const bool colour = texture->format == kHostGpuFormatRGBA8;
  HostGpu_Attach(framebuffer, colour ? texture : nullptr, true);
  HostGpu_Attach(framebuffer, colour ? nullptr : texture, false);
  if (framebuffer == GL_READ_FRAMEBUFFER) glReadBuffer(colour ? GL_COLOR_ATTACHMENT0 : GL_NONE);
  else glDrawBuffer(colour ? GL_COLOR_ATTACHMENT0 : GL_NONE);
}

// Slot i draws to colour attachment i, so a pixel shader's output location i lands in slot i; an
// empty slot takes no output.
void HostGpu_BindDrawTargets(HostGpuDevice* device) {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, device->drawFramebuffer);
  HostGpu_Attach(GL_DRAW_FRAMEBUFFER, device->colourTarget, true);
  GLenum buffers[kHostGpuColourTargets] = {static_cast<GLenum>(device->colourTarget ? GL_COLOR_ATTACHMENT0 : GL_NONE)};
  GLsizei count = 1;
  for (int i = 1; i < kHostGpuColourTargets; ++i) {
    HostGpuTexture* t = device->extraTargets[i - 1];
    const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, t ? t->target : GL_TEXTURE_2D, t ? t->name : 0, 0);
    buffers[i] = t ? attachment : GL_NONE;
    if (t) count = i + 1;
  }
  HostGpuTexture* depth = device->depthStencilInUse ? device->depthTarget : nullptr;
  HostGpu_Attach(GL_DRAW_FRAMEBUFFER, depth, false);
  glDrawBuffers(count, buffers);
  // The clear left waiting is made in the framebuffer that draws with it, so that a software
  // rasterizer takes it into the same pass as the draws instead of a pass of its own.
  if (depth != nullptr && depth->pendingClear != 0) HostGpu_SettleClear(device, depth);
}

// The masks and scissor a clear must ignore, saved and opened, then put back.
struct HostGpuClearScope {
  GLboolean scissor;
  GLboolean colourMask[4];
  GLboolean depthMask;
  GLint stencilMask;
  HostGpuClearScope() {
    scissor = glIsEnabled(GL_SCISSOR_TEST);
    glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
  }
  ~HostGpuClearScope() {
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    glDepthMask(depthMask);
    glStencilMask(static_cast<GLuint>(stencilMask));
  }
};

// Makes a depth-stencil texture's waiting clear: in the draw framebuffer when the texture is
// attached there, else through the scratch one.
void HostGpu_SettleClear(HostGpuDevice* device, HostGpuTexture* texture) {
  const uint32_t flags = texture->pendingClear;
  texture->pendingClear = 0;
  HostGpuClearScope open;
  const bool attached = device->depthStencilInUse && device->depthTarget == texture;
  if (!attached) HostGpu_BindScratch(device, GL_DRAW_FRAMEBUFFER, texture);
  const GLint stencilValue = texture->pendingStencil;
  if (flags == 3) glClearBufferfi(GL_DEPTH_STENCIL, 0, texture->pendingDepth, stencilValue);
  else if (flags & 1) glClearBufferfv(GL_DEPTH, 0, &texture->pendingDepth);
  else glClearBufferiv(GL_STENCIL, 0, &stencilValue);
  if (!attached) HostGpu_BindDrawTargets(device);
}

// The back buffer stops standing for the texture it was shown from (its pixels are not wanted, or
// have been copied).
void HostGpu_ForgetShown(HostGpuTexture* back) {
  if (back->shownSource == nullptr) return;
  back->shownSource = nullptr;
  std::vector<HostGpuTexture*>& shown = back->device->shownBackBuffers;
  shown.erase(std::remove(shown.begin(), shown.end(), back), shown.end());
}

void HostGpu_BlitRegion(HostGpuDevice* device, HostGpuTexture* destination, int x, int y, HostGpuTexture* source,
                        int sx, int sy, int width, int height);

// The one place a shown back buffer's pixels are brought in: before anything but the present reads
// it or draws into it.
void HostGpu_SettleShown(HostGpuTexture* back) {
  HostGpuTexture* source = back->shownSource;
  if (source == nullptr) return;
  HostGpu_ForgetShown(back);
  HostGpu_BlitRegion(back->device, back, 0, 0, source, 0, 0, back->width, back->height);
}

// Pack state set for tight rows from client memory, and put back.
struct HostGpuPackScope {
  GLint alignment = 4;
  GLint buffer = 0;
  HostGpuPackScope() {
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &buffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  ~HostGpuPackScope() {
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(buffer));
  }
};

GLenum HostGpu_BlendFactor(uint32_t factor) {
  switch (factor) {
    case 2: return GL_ONE;
    case 3: return GL_SRC_COLOR;
    case 4: return GL_ONE_MINUS_SRC_COLOR;
    case 5: return GL_SRC_ALPHA;
    case 6: return GL_ONE_MINUS_SRC_ALPHA;
    case 7: return GL_DST_ALPHA;
    case 8: return GL_ONE_MINUS_DST_ALPHA;
    case 9: return GL_DST_COLOR;
    case 10: return GL_ONE_MINUS_DST_COLOR;
    case 11: return GL_SRC_ALPHA_SATURATE;
    case 14: return GL_CONSTANT_COLOR;  // the blend factor, which the engine keeps at zero
    case 15: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ZERO;
  }
}

GLenum HostGpu_BlendOp(uint32_t op) {
  switch (op) {
    case 2: return GL_FUNC_SUBTRACT;
    case 3: return GL_FUNC_REVERSE_SUBTRACT;
    case 4: return GL_MIN;
    case 5: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLenum HostGpu_Comparison(uint32_t func) {
  static const GLenum kFuncs[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL,
                                  GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return func < 9 ? kFuncs[func] : GL_ALWAYS;
}

// Direct3D's saturating increment and decrement are GL's plain ones; its wrapping ones GL's _WRAP.
GLenum HostGpu_StencilOp(uint32_t op) {
  static const GLenum kOps[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR,
                                GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return op < 9 ? kOps[op] : GL_KEEP;
}

GLenum HostGpu_AddressMode(uint32_t mode) {
  switch (mode) {
    case 1: return GL_REPEAT;
    case 2: return GL_MIRRORED_REPEAT;
    case 4: return GL_CLAMP_TO_BORDER;
    default: return GL_CLAMP_TO_EDGE;
  }
}

GLenum HostGpu_Topology(int topology) {
  switch (topology) {
    case 2: return GL_LINES;
    case 3: return GL_LINE_STRIP;
    case 4: return GL_TRIANGLES;
    case 5: return GL_TRIANGLE_STRIP;
    default: return GL_POINTS;
  }
}

uint32_t HostGpu_QueryMultisampleMask() {
  GLint maxSamples = 0, colour = 0, depth = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &colour);
  glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &depth);
  const GLint limit = std::min({maxSamples, colour, depth});
  uint32_t mask = 0;
  for (uint32_t n = 2; n <= 16; n *= 2) {
    if (static_cast<GLint>(n) <= limit) mask |= n;
  }
  return mask;
}

bool HostGpu_IsSoftwareRenderer(const std::string& renderer) {
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "lavapipe"}) {
    if (renderer.find(name) != std::string::npos) return true;
  }
  return false;
}

bool HostGpu_RegionInside(const HostGpuTexture* t, int x, int y, int width, int height) {
  return x >= 0 && y >= 0 && width > 0 && height > 0 && static_cast<int64_t>(x) + width <= t->width &&
         static_cast<int64_t>(y) + height <= t->height;
}

GLuint HostGpu_Compile(GLenum stage, const std::string& source) {
  GLuint shader = glCreateShader(stage);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char log[1024] = {};
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  HostGpu_SetError(std::string("A shader did not compile: ") + log);
  glDeleteShader(shader);
  return 0;
}

// Constant slots and texture stages are fixed per program once it links.
void HostGpu_BindProgramSlots(GLuint program) {
  glUseProgram(program);
  for (int slot = 0; slot < kHostGpuConstantSlots; ++slot) {
    char name[32];
    snprintf(name, sizeof name, "VSConstants%d", slot);
    GLuint block = glGetUniformBlockIndex(program, name);
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, static_cast<GLuint>(slot));
    snprintf(name, sizeof name, "PSConstants%d", slot);
    block = glGetUniformBlockIndex(program, name);
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, static_cast<GLuint>(kHostGpuConstantSlots + slot));
  }
  const GLint base = glGetUniformLocation(program, "simpleTexture");
  if (base >= 0) glUniform1i(base, 0);
  for (int stage = 1; stage < kHostGpuTextureStages; ++stage) {
    char name[32];
    snprintf(name, sizeof name, "Texture%d", stage);
    const GLint location = glGetUniformLocation(program, name);
    if (location >= 0) glUniform1i(location, stage);
  }
}

void HostGpu_SetAttribute(GLuint location, int components, GLenum type, bool normalised, int offset,
                          const HostGpuInputLayout& layout, int bufferOffset, const float* fallback) {
  if (offset < 0) {
    glDisableVertexAttribArray(location);
    glVertexAttrib4fv(location, fallback);
    return;
  }
  glEnableVertexAttribArray(location);
  glVertexAttribPointer(location, components, type, normalised ? GL_TRUE : GL_FALSE, layout.stride,
                        reinterpret_cast<const void*>(static_cast<uintptr_t>(bufferOffset + offset)));
}

// The listed elements by location; every other location reads the constant (0, 0, 0, 1).
void HostGpu_SetElementAttributes(const HostGpuInputLayout& layout, int bufferOffset) {
  static const float kConstant[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  bool listed[kHostGpuMaxAttributes] = {};
  for (int i = 0; i < layout.elementCount && i < kHostGpuMaxAttributes; ++i) {
    const HostGpuInputElement& e = layout.elements[i];
    if (e.location < 0 || e.location >= kHostGpuMaxAttributes) continue;
    listed[e.location] = true;
    const GLuint location = static_cast<GLuint>(e.location);
    const void* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(bufferOffset + e.offset));
    glEnableVertexAttribArray(location);
    if (e.type == kHostGpuElementUInt8) {
      glVertexAttribIPointer(location, 4, GL_UNSIGNED_BYTE, layout.stride, pointer);
    } else if (e.type == kHostGpuElementUNorm8) {
      glVertexAttribPointer(location, 4, GL_UNSIGNED_BYTE, GL_TRUE, layout.stride, pointer);
    } else {
      glVertexAttribPointer(location, std::clamp(e.components, 1, 4), GL_FLOAT, GL_FALSE, layout.stride, pointer);
    }
  }
  for (GLuint location = 0; location < kHostGpuMaxAttributes; ++location) {
    if (listed[location]) continue;
    glDisableVertexAttribArray(location);
    glVertexAttrib4fv(location, kConstant);
  }
}

bool HostGpu_InitDeviceObjects(HostGpuDevice* device) {
  glGenFramebuffers(1, &device->drawFramebuffer);
  glGenFramebuffers(1, &device->scratchFramebuffer);
  glGenVertexArrays(1, &device->vertexArray);
  glBindVertexArray(device->vertexArray);
  glGenSamplers(kHostGpuTextureStages, device->samplers);
  for (int stage = 0; stage < kHostGpuTextureStages; ++stage) glBindSampler(static_cast<GLuint>(stage), device->samplers[stage]);
  glFrontFace(GL_CCW);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glBlendColor(0.0f, 0.0f, 0.0f, 0.0f);
  glEnable(GL_PROGRAM_POINT_SIZE);
  return HostGpu_CheckErrors("Making the device's objects");
}

HostGpuTexture* HostGpu_NewNullTexture(HostGpuDevice* device, int width, int height, HostGpuFormat format) {
  HostGpuTexture* texture = new HostGpuTexture;
  texture->device = device;
  texture->width = width;
  texture->height = height;
  texture->format = format;
  texture->nullTexels.assign(static_cast<size_t>(width) * height * kHostGpuBytesPerPixel, 0);
  return texture;
}

// Vertical blanks per present, as the system takes them; an interval it refuses falls back to 1.
// The interval belongs to the window's surface, so the context must be current on it.
int64_t HostGpu_MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kHostGpuNanosPerSecond + now.tv_nsec;
}

// Counts a present; one that waited for a blank marks the blank's time.
void HostGpu_NotePresent(HostGpuSwapChain* swapChain, bool synced) {
  ++swapChain->presentCount;
  swapChain->lastPresentSynced = synced;
  if (synced) swapChain->lastSyncNs = HostGpu_MonotonicNs();
}

int HostGpu_NoteDriverModule(dl_phdr_info* info, size_t, void* names) {
  if (HostLeakCheck_IsGraphicsModule(info->dlpi_name)) {
    static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
  }
  return 0;
}

// Keeps the OpenGL stack mapped until the process ends (host/leakcheck says why): SDL unloads it
// with the last OpenGL window, and its one-time state would then read as leaked memory to a leak
// checker. Nothing is gained by unmapping a driver before exit anyway. The modules are named while
// the loader's list is locked and marked after: marking takes the loader's main lock, which a
// thread that loads a module holds while it waits for the list.
void HostGpu_PinDriverModules() {
  std::vector<std::string> names;
  dl_iterate_phdr(HostGpu_NoteDriverModule, &names);
  for (const std::string& name : names) {
    dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);  // only marks it: NOLOAD takes no reference
  }
}

void HostGpu_ApplySwapInterval(HostGpuSwapChain* swapChain, int interval) {
  if (swapChain->appliedInterval == interval) return;
  if (SDL_GL_SetSwapInterval(interval) != 0 && interval > 1) SDL_GL_SetSwapInterval(1);
  swapChain->appliedInterval = interval;
}

}  // namespace

// Public functions: devices ------------------------------------------------------------------------

HostGpuDevice* HostGpu_CreateDevice() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    HostGpu_SetError("The window layer has not been started");
    return nullptr;
  }
  SDL_Window* helper = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!helper) {
    HostGpu_SetSDLError("The graphics device's window could not be created");
    return nullptr;
  }
  SDL_GLContext context = SDL_GL_CreateContext(helper);
  if (!context) {
    HostGpu_SetSDLError("No OpenGL 3.3 core context could be created");
    SDL_DestroyWindow(helper);
    return nullptr;
  }
  if (epoxy_gl_version() < kHostGpuMinGLVersion || !epoxy_is_desktop_gl()) {
    HostGpu_SetError("The OpenGL context is older than 3.3 core");
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(helper);
    return nullptr;
  }
  HostGpu_PinDriverModules();
  HostGpuDevice* device = new HostGpuDevice;
  device->helper = helper;
  device->context = context;
  GLint maxTexture = 0, maxRenderbuffer = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
  device->maxTextureSize = std::min({maxTexture, maxRenderbuffer, kHostGpuLargestTexture});
  device->multisampleMask = HostGpu_QueryMultisampleMask();
  const GLubyte* renderer = glGetString(GL_RENDERER);
  device->description = renderer ? reinterpret_cast<const char*>(renderer) : "";
  device->hardware = !HostGpu_IsSoftwareRenderer(device->description);
  device->anisotropicFiltering = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic");
  HostGpu_DrainErrors();
  if (!HostGpu_InitDeviceObjects(device)) {
    HostGpu_ReleaseDevice(device);
    return nullptr;
  }
  return device;
}

HostGpuDevice* HostGpu_CreateNullDevice() {
  HostGpuDevice* device = new HostGpuDevice;
  device->null = true;
  device->maxTextureSize = kHostGpuLargestTexture;
  device->multisampleMask = 2 | 4 | 8;
  device->description = "null device";
  return device;
}

bool HostGpu_IsNullDevice(const HostGpuDevice* device) { return device && device->null; }

const std::vector<std::string>& HostGpu_NullDeviceLog(const HostGpuDevice* device) { return device->log; }

void HostGpu_ClearNullDeviceLog(HostGpuDevice* device) { device->log.clear(); }

void HostGpu_ReleaseDevice(HostGpuDevice* device) {
  if (!device) return;
  if (device->swapChains != 0) HostGpu_Fatal("a device was released while it still had swap chains");
  if (!device->null) {
    if (HostGpu_MakeCurrent(device, device->helper)) {
      glDeleteFramebuffers(1, &device->drawFramebuffer);
      glDeleteFramebuffers(1, &device->scratchFramebuffer);
      glDeleteVertexArrays(1, &device->vertexArray);
      glDeleteSamplers(kHostGpuTextureStages, device->samplers);
    }
    SDL_GL_MakeCurrent(device->helper, nullptr);
    SDL_GL_DeleteContext(device->context);
    SDL_DestroyWindow(device->helper);
  }
  delete device;
}

const char* HostGpu_GetDeviceDescription(const HostGpuDevice* device) {
  return device ? device->description.c_str() : "";
}

int HostGpu_GetMaxTextureSize(const HostGpuDevice* device) { return device ? device->maxTextureSize : 0; }
uint32_t HostGpu_GetMultisampleMask(const HostGpuDevice* device) { return device ? device->multisampleMask : 0; }
bool HostGpu_IsHardware(const HostGpuDevice* device) { return device && device->hardware; }

// Public functions: swap chains --------------------------------------------------------------------

HostGpuSwapChain* HostGpu_CreateSwapChain(HostGpuDevice* device, HostWindow* window, int width, int height) {
  if (!device || (!device->null && !HostWindow_GetSDLWindow(window))) {
    HostGpu_SetError("A swap chain needs a device and a window");
    return nullptr;
  }
  if (!HostGpu_SizeFits(device, width, height)) {
    HostGpu_SetError("The swap chain's size is below 1 by 1 or beyond the device's limit");
    return nullptr;
  }
  HostGpuSwapChain* swapChain = new HostGpuSwapChain;
  swapChain->device = device;
  swapChain->window = window;
  if (!device->null && !HostGpu_MakeCurrent(device, HostWindow_GetSDLWindow(window))) {
    delete swapChain;
    return nullptr;
  }
  const uint8_t opaqueBlack[4] = {0, 0, 0, 255};
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * kHostGpuBytesPerPixel);
  for (size_t i = 0; i < pixels.size(); i += 4) memcpy(&pixels[i], opaqueBlack, 4);
  swapChain->backBuffer = HostGpu_CreateTexture(device, width, height, kHostGpuFormatRGBA8, 1, pixels.data());
  if (!swapChain->backBuffer) {
    if (!device->null) HostGpu_MakeCurrent(device, device->helper);
    delete swapChain;
    return nullptr;
  }
  ++device->swapChains;
  if (window) HostWindow_AddSwapChain(window);
  if (device->null) HostGpu_Record(device, "CreateSwapChain %d %d", width, height);
  return swapChain;
}

void HostGpu_ReleaseSwapChain(HostGpuSwapChain* swapChain) {
  if (!swapChain) return;
  HostGpuDevice* device = swapChain->device;
  if (device->colourTarget == swapChain->backBuffer) device->colourTarget = nullptr;
  HostGpu_ReleaseTexture(swapChain->backBuffer);
  // The window may go next: leave the context on the device's own window.
  if (!device->null) HostGpu_MakeCurrent(device, device->helper);
  --device->swapChains;
  if (swapChain->window) HostWindow_RemoveSwapChain(swapChain->window);
  delete swapChain;
}

bool HostGpu_ResizeSwapChain(HostGpuSwapChain* swapChain, int width, int height) {
  if (!swapChain || !HostGpu_SizeFits(swapChain->device, width, height)) {
    HostGpu_SetError("The swap chain's size is below 1 by 1 or beyond the device's limit");
    return false;
  }
  HostGpuDevice* device = swapChain->device;
  HostGpuTexture* fresh = HostGpu_CreateTexture(device, width, height, kHostGpuFormatRGBA8, 1, nullptr);
  if (!fresh) return false;
  const bool bound = device->colourTarget == swapChain->backBuffer;
  HostGpu_ReleaseTexture(swapChain->backBuffer);
  swapChain->backBuffer = fresh;
  if (bound) HostGpu_SetRenderTargets(device, fresh, device->depthTarget);
  if (device->null) HostGpu_Record(device, "ResizeSwapChain %d %d", width, height);
  return true;
}

void HostGpu_GetSwapChainSize(const HostGpuSwapChain* swapChain, int* width, int* height) {
  if (width) *width = swapChain ? swapChain->backBuffer->width : 0;
  if (height) *height = swapChain ? swapChain->backBuffer->height : 0;
}

HostGpuTexture* HostGpu_GetBackBuffer(HostGpuSwapChain* swapChain) { return swapChain ? swapChain->backBuffer : nullptr; }

bool HostGpu_ShowOnBackBuffer(HostGpuSwapChain* swapChain, HostGpuTexture* source) {
  if (!swapChain || !source) return false;
  HostGpuTexture* back = swapChain->backBuffer;
  if (source == back) return true;
  if (source->device != back->device || source->format != kHostGpuFormatRGBA8 || source->samples != 1 ||
      source->width != back->width || source->height != back->height) {
    return false;
  }
  HostGpuDevice* device = back->device;
  if (device->null) {
    HostGpu_Record(device, "ShowOnBackBuffer %d %d", back->width, back->height);
    back->nullTexels = source->nullTexels;
    return true;
  }
  if (back->shownSource == nullptr) device->shownBackBuffers.push_back(back);
  back->shownSource = source;
  return true;
}

void HostGpu_ClearBackBuffer(HostGpuSwapChain* swapChain, const float rgba[4]) {
  if (!swapChain || !rgba) return;
  HostGpu_ClearColour(swapChain->device, swapChain->backBuffer, rgba);
}

bool HostGpu_Present(HostGpuSwapChain* swapChain, int syncInterval) {
  if (!swapChain || syncInterval < 0 || syncInterval > kHostGpuMaxSyncInterval) {
    HostGpu_SetError("Present needs a swap chain and a sync interval of 0 to 4");
    return false;
  }
  HostGpuDevice* device = swapChain->device;
  if (device->null) {
    HostGpu_Record(device, "Present %d", syncInterval);
    HostGpu_NotePresent(swapChain, syncInterval > 0);
    return true;
  }
  SDL_Window* window = HostWindow_GetSDLWindow(swapChain->window);
  if (!HostGpu_MakeCurrent(device, window)) return false;
  HostGpu_DrainErrors();
  int drawableWidth = 0;
  int drawableHeight = 0;
  SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
  if (drawableWidth > 0 && drawableHeight > 0) {
    HostGpuTexture* back = swapChain->backBuffer;
    // A back buffer shown from another texture shows that texture itself: one pass to the window.
    HostGpuTexture* shown = back->shownSource != nullptr ? back->shownSource : back;
    const bool sameSize = drawableWidth == back->width && drawableHeight == back->height;
    HostGpuClearScope open;
    if (shown == device->colourTarget) {
      // Read where the frame was drawn: the draw framebuffer already holds it.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, device->drawFramebuffer);
      glReadBuffer(GL_COLOR_ATTACHMENT0);
    } else {
      HostGpu_BindScratch(device, GL_READ_FRAMEBUFFER, shown);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    // Row 0 of the back buffer is the window's top row; GL's window rows run bottom up.
    glBlitFramebuffer(0, 0, back->width, back->height, 0, drawableHeight, drawableWidth, 0, GL_COLOR_BUFFER_BIT,
                      sameSize ? GL_NEAREST : GL_LINEAR);
  }
  HostGpu_BindDrawTargets(device);
  HostGpu_ApplySwapInterval(swapChain, syncInterval);
  SDL_GL_SwapWindow(window);
  device->verticesSinceFlush = 0;
  // The surface may have refused the interval (no vertical sync there): such swaps say nothing
  // about the display's blanks.
  HostGpu_NotePresent(swapChain, syncInterval > 0 && SDL_GL_GetSwapInterval() != 0);
  return HostGpu_CheckErrors("Present");
}

bool HostGpu_GetFrameStatistics(const HostGpuSwapChain* swapChain, HostGpuFrameStatistics* out) {
  if (!swapChain || !out || !swapChain->lastPresentSynced || swapChain->lastSyncNs < 0) return false;
  out->presentCount = swapChain->presentCount;
  out->syncTime = swapChain->lastSyncNs;
  out->frequency = kHostGpuNanosPerSecond;
  return true;
}

int HostGpu_WaitForVBlank(HostGpuSwapChain* swapChain) {
  if (!swapChain) return kHostGpuVBlankUnsupported;
  const float refresh = swapChain->device->null ? kHostGpuNullRefreshRate : HostGpu_GetRefreshRate(swapChain);
  if (refresh <= 0.0f) return kHostGpuVBlankUnsupported;
  if (swapChain->lastSyncNs < 0) return kHostGpuVBlankUnknown;
  const auto period = static_cast<int64_t>(static_cast<double>(kHostGpuNanosPerSecond) / refresh);
  const int64_t now = HostGpu_MonotonicNs();
  // The first blank strictly after now, counted in whole periods from the last one seen.
  const int64_t next = swapChain->lastSyncNs + ((now - swapChain->lastSyncNs) / period + 1) * period;
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(next / kHostGpuNanosPerSecond);
  deadline.tv_nsec = static_cast<long>(next % kHostGpuNanosPerSecond);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
  return kHostGpuVBlankWaited;
}

bool HostGpu_SetFullscreenState(HostGpuSwapChain* swapChain, int mode) {
  if (!swapChain || mode < 0 || mode > 2) return false;
  if (swapChain->device->null) {
    HostGpu_Record(swapChain->device, "SetFullscreenState %d", mode);
    swapChain->fullscreenMode = mode;
    return true;
  }
  if (!swapChain->window) return false;
  const Uint32 flags = mode == 1 ? SDL_WINDOW_FULLSCREEN : mode == 2 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
  if (SDL_SetWindowFullscreen(HostWindow_GetSDLWindow(swapChain->window), flags) != 0) {
    HostGpu_SetSDLError("The window's fullscreen state could not be changed");
    return false;
  }
  return true;
}

int HostGpu_GetFullscreenState(const HostGpuSwapChain* swapChain) {
  if (!swapChain) return 0;
  if (swapChain->device->null || !swapChain->window) return swapChain->fullscreenMode;
  const Uint32 flags = SDL_GetWindowFlags(HostWindow_GetSDLWindow(swapChain->window));
  if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) return 2;
  return (flags & SDL_WINDOW_FULLSCREEN) != 0 ? 1 : 0;
}

bool HostGpu_GetOutputSize(const HostGpuSwapChain* swapChain, int* width, int* height) {
  if (!swapChain) return false;
  if (swapChain->device->null || !swapChain->window) {
    HostGpu_GetSwapChainSize(swapChain, width, height);
    return true;
  }
  int index = SDL_GetWindowDisplayIndex(HostWindow_GetSDLWindow(swapChain->window));
  if (index < 0) index = 0;
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(index, &mode) != 0) return false;
  if (width) *width = mode.w;
  if (height) *height = mode.h;
  return true;
}

float HostGpu_GetRefreshRate(const HostGpuSwapChain* swapChain) {
  if (!swapChain || !swapChain->window) return 0.0f;
  SDL_DisplayMode mode{};
  if (SDL_GetWindowDisplayMode(HostWindow_GetSDLWindow(swapChain->window), &mode) != 0) return 0.0f;
  return static_cast<float>(mode.refresh_rate);
}

int HostGpu_GetDisplayIndex(const HostGpuSwapChain* swapChain) {
  if (!swapChain || !swapChain->window) return -1;
  return SDL_GetWindowDisplayIndex(HostWindow_GetSDLWindow(swapChain->window));
}

bool HostGpu_ReadBackBuffer(HostGpuSwapChain* swapChain, uint8_t* rgba, size_t size) {
  if (!swapChain || !rgba) return false;
  HostGpuTexture* back = swapChain->backBuffer;
  const size_t needed = static_cast<size_t>(back->width) * back->height * kHostGpuBytesPerPixel;
  if (size < needed) {
    HostGpu_SetError("The read-back block is smaller than the back buffer");
    return false;
  }
  return HostGpu_ReadTexture(back, 0, 0, back->width, back->height, rgba);
}

// Public functions: textures -----------------------------------------------------------------------

HostGpuTexture* HostGpu_CreateTexture(HostGpuDevice* device, int width, int height, HostGpuFormat format,
                                      int samples, const void* pixels) {
  if (!device || !HostGpu_SizeFits(device, width, height)) {
    HostGpu_SetError("The texture's size is below 1 by 1 or beyond the device's limit");
    return nullptr;
  }
  if (samples < 1) samples = 1;
  if (device->null) {
    HostGpu_Record(device, "CreateTexture %d %d %d %d", width, height, static_cast<int>(format), samples);
    HostGpuTexture* texture = HostGpu_NewNullTexture(device, width, height, format);
    texture->samples = samples;
    if (pixels && format == kHostGpuFormatRGBA8) memcpy(texture->nullTexels.data(), pixels, texture->nullTexels.size());
    return texture;
  }
  if (!HostGpu_Use(device)) return nullptr;
  HostGpu_DrainErrors();
  HostGpuTexture* texture = new HostGpuTexture;
  texture->device = device;
  texture->width = width;
  texture->height = height;
  texture->format = format;
  texture->samples = samples;
  texture->target = samples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
  glGenTextures(1, &texture->name);
  glActiveTexture(GL_TEXTURE0);
  GLint previous = 0;
  glGetIntegerv(samples > 1 ? GL_TEXTURE_BINDING_2D_MULTISAMPLE : GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(texture->target, texture->name);
  const GLenum internal = format == kHostGpuFormatRGBA8 ? GL_RGBA8 : GL_DEPTH24_STENCIL8;
  if (samples > 1) {
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, internal, width, height, GL_TRUE);
  } else {
    HostGpuPackScope pack;
    // One level: sampler level ranges stay within what the texture has.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (format == kHostGpuFormatRGBA8) {
      // Targets and the back buffer are kept in the window's own byte order (an unsized format made
      // from BGRA data lets the GL pick it): a software GL then moves the frame target onto the back
      // buffer, and the back buffer onto the window, as plain copies instead of drawing them again.
      // Pixels still go in and come out as RGBA; the GL turns them around.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      if (pixels) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                   nullptr);
    }
  }
  glBindTexture(texture->target, static_cast<GLuint>(previous));
  if (!HostGpu_CheckErrors("Making a texture")) {
    HostGpu_ReleaseTexture(texture);
    return nullptr;
  }
  return texture;
}

namespace {

struct HostGpuFormatInfo {
  GLenum internal, format, type;
  int bytes;       // per texel; 0 for block formats
  int blockBytes;  // per 4 x 4 block
};

HostGpuFormatInfo HostGpu_FormatInfo(HostGpuFormat format) {
  switch (format) {
    case kHostGpuFormatRGBA8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0};
    case kHostGpuFormatDepth24Stencil8: return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, 0};
    case kHostGpuFormatR8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 0};
    case kHostGpuFormatRG8: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, 0};
    case kHostGpuFormatR16F: return {GL_R16F, GL_RED, GL_HALF_FLOAT, 2, 0};
    case kHostGpuFormatR32F: return {GL_R32F, GL_RED, GL_FLOAT, 4, 0};
    case kHostGpuFormatRGBA16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, 0};
    case kHostGpuFormatRGBA32F: return {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, 0};
    case kHostGpuFormatRGBA4: return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, 0};
    case kHostGpuFormatBC1: return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_RGBA, GL_UNSIGNED_BYTE, 0, 8};
    case kHostGpuFormatBC2: return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_RGBA, GL_UNSIGNED_BYTE, 0, 16};
    case kHostGpuFormatBC3: return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE, 0, 16};
    case kHostGpuFormatBC7: return {GL_COMPRESSED_RGBA_BPTC_UNORM, GL_RGBA, GL_UNSIGNED_BYTE, 0, 16};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0};
}

int HostGpu_LevelSide(int side, int level) { return std::max(side >> level, 1); }

}  // namespace

size_t HostGpu_LevelBytes(HostGpuFormat format, int width, int height) {
  const HostGpuFormatInfo info = HostGpu_FormatInfo(format);
  if (info.blockBytes > 0) {
    return static_cast<size_t>((width + 3) / 4) * static_cast<size_t>((height + 3) / 4) * static_cast<size_t>(info.blockBytes);
  }
  return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(info.bytes);
}

bool HostGpu_IsFormatSupported(const HostGpuDevice* device, HostGpuFormat format) {
  if (!device) return false;
  if (device->null) return true;
  switch (format) {
    case kHostGpuFormatBC1:
    case kHostGpuFormatBC2:
    case kHostGpuFormatBC3: return epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    case kHostGpuFormatBC7:
      return epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_texture_compression_bptc");
    default: return true;
  }
}

HostGpuTexture* HostGpu_CreateTextureLevels(HostGpuDevice* device, int width, int height, HostGpuFormat format,
                                            int levels) {
  if (!device || !HostGpu_SizeFits(device, width, height) || format == kHostGpuFormatDepth24Stencil8) {
    HostGpu_SetError("The texture's size is below 1 by 1 or beyond the device's limit");
    return nullptr;
  }
  if (!HostGpu_IsFormatSupported(device, format)) {
    HostGpu_SetError("The device cannot sample the texture's format");
    return nullptr;
  }
  levels = std::max(levels, 1);
  if (device->null) {
    HostGpu_Record(device, "CreateTextureLevels %d %d %d %d", width, height, static_cast<int>(format), levels);
    HostGpuTexture* texture = HostGpu_NewNullTexture(device, width, height, format);
    texture->levels = levels;
    return texture;
  }
  if (!HostGpu_Use(device)) return nullptr;
  HostGpu_DrainErrors();
  HostGpuTexture* texture = new HostGpuTexture;
  texture->device = device;
  texture->width = width;
  texture->height = height;
  texture->format = format;
  texture->levels = levels;
  glGenTextures(1, &texture->name);
  glActiveTexture(GL_TEXTURE0);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture->name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  const HostGpuFormatInfo info = HostGpu_FormatInfo(format);
  for (int level = 0; level < levels; ++level) {
    const int w = HostGpu_LevelSide(width, level);
    const int h = HostGpu_LevelSide(height, level);
    if (info.blockBytes > 0) {
      std::vector<uint8_t> zero(HostGpu_LevelBytes(format, w, h), 0);
      glCompressedTexImage2D(GL_TEXTURE_2D, level, info.internal, w, h, 0, static_cast<GLsizei>(zero.size()), zero.data());
    } else {
      glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(info.internal), w, h, 0, info.format, info.type, nullptr);
    }
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (!HostGpu_CheckErrors("Making a texture")) {
    HostGpu_ReleaseTexture(texture);
    return nullptr;
  }
  return texture;
}

bool HostGpu_WriteTextureLevel(HostGpuTexture* texture, int level, const void* data, size_t size) {
  if (!texture || !data || level < 0 || level >= texture->levels || texture->samples > 1 ||
      texture->format == kHostGpuFormatDepth24Stencil8) {
    return false;
  }
  const int w = HostGpu_LevelSide(texture->width, level);
  const int h = HostGpu_LevelSide(texture->height, level);
  const size_t bytes = HostGpu_LevelBytes(texture->format, w, h);
  if (size < bytes) return false;
  HostGpuDevice* device = texture->device;
  if (device->null) {
    HostGpu_Record(device, "WriteTextureLevel %d %d %d", level, w, h);
    if (level == 0 && texture->format == kHostGpuFormatRGBA8) memcpy(texture->nullTexels.data(), data, bytes);
    return true;
  }
  if (!HostGpu_Use(device)) return false;
  HostGpu_DrainErrors();
  HostGpuPackScope pack;
  glActiveTexture(GL_TEXTURE0);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture->name);
  const HostGpuFormatInfo info = HostGpu_FormatInfo(texture->format);
  if (info.blockBytes > 0) {
    glCompressedTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, info.internal, static_cast<GLsizei>(bytes), data);
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, info.format, info.type, data);
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return HostGpu_CheckErrors("Writing a texture level");
}

int HostGpu_GetTextureLevels(const HostGpuTexture* texture) { return texture ? texture->levels : 0; }
HostGpuFormat HostGpu_GetTextureFormat(const HostGpuTexture* texture) {
  return texture ? texture->format : kHostGpuFormatRGBA8;
}

void HostGpu_ReleaseTexture(HostGpuTexture* texture) {
  if (!texture) return;
  HostGpuDevice* device = texture->device;
  if (device->colourTarget == texture) device->colourTarget = nullptr;
  for (HostGpuTexture*& extra : device->extraTargets) {
    if (extra == texture) extra = nullptr;
  }
  if (device->depthTarget == texture) device->depthTarget = nullptr;
  HostGpu_ForgetShown(texture);
  // A back buffer still standing for this texture takes its pixels before they go.
  for (size_t i = 0; i < device->shownBackBuffers.size();) {
    HostGpuTexture* back = device->shownBackBuffers[i];
    if (back->shownSource == texture && HostGpu_Use(device)) HostGpu_SettleShown(back);
    else if (back->shownSource == texture) HostGpu_ForgetShown(back);
    else ++i;
  }
  if (device->null) HostGpu_Record(device, "ReleaseTexture");
  else if (HostGpu_Use(device)) glDeleteTextures(1, &texture->name);
  delete texture;
}

void HostGpu_GetTextureSize(const HostGpuTexture* texture, int* width, int* height) {
  if (width) *width = texture ? texture->width : 0;
  if (height) *height = texture ? texture->height : 0;
}

bool HostGpu_WriteTexture(HostGpuTexture* texture, int x, int y, int width, int height, const void* rgba) {
  if (!texture || !rgba || texture->format != kHostGpuFormatRGBA8 || texture->samples > 1 ||
      !HostGpu_RegionInside(texture, x, y, width, height)) {
    return false;
  }
  HostGpuDevice* device = texture->device;
  if (device->null) {
    const uint8_t* in = static_cast<const uint8_t*>(rgba);
    for (int row = 0; row < height; ++row) {
      memcpy(&texture->nullTexels[(static_cast<size_t>(y + row) * texture->width + x) * 4],
             in + static_cast<size_t>(row) * width * 4, static_cast<size_t>(width) * 4);
    }
    return true;
  }
  if (!HostGpu_Use(device)) return false;
  HostGpu_DrainErrors();
  HostGpu_SettleShown(texture);
  HostGpuPackScope pack;
  glActiveTexture(GL_TEXTURE0);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture->name);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return HostGpu_CheckErrors("Writing a texture");
}

bool HostGpu_ReadTexture(HostGpuTexture* texture, int x, int y, int width, int height, uint8_t* rgba) {
  if (!texture || !rgba || texture->format != kHostGpuFormatRGBA8 || texture->samples > 1 ||
      !HostGpu_RegionInside(texture, x, y, width, height)) {
    HostGpu_SetError("The region to read is not inside a plain colour texture");
    return false;
  }
  HostGpuDevice* device = texture->device;
  if (device->null) {
    for (int row = 0; row < height; ++row) {
      memcpy(rgba + static_cast<size_t>(row) * width * 4,
             &texture->nullTexels[(static_cast<size_t>(y + row) * texture->width + x) * 4], static_cast<size_t>(width) * 4);
    }
    return true;
  }
  if (!HostGpu_Use(device)) return false;
  HostGpu_DrainErrors();
  HostGpu_SettleShown(texture);
  HostGpuPackScope pack;
  HostGpu_BindScratch(device, GL_READ_FRAMEBUFFER, texture);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  return HostGpu_CheckErrors("Reading a texture");
}

bool HostGpu_ReadDepth(HostGpuTexture* texture, float* out) {
  if (!texture || !out || texture->format != kHostGpuFormatDepth24Stencil8 || texture->samples > 1) return false;
  HostGpuDevice* device = texture->device;
  const size_t count = static_cast<size_t>(texture->width) * texture->height;
  if (device->null) {
    std::fill(out, out + count, 1.0f);
    return true;
  }
  if (!HostGpu_Use(device)) return false;
  HostGpu_DrainErrors();
  HostGpuPackScope pack;
  std::vector<uint32_t> packed(count);
  HostGpu_BindScratch(device, GL_READ_FRAMEBUFFER, texture);
  glReadPixels(0, 0, texture->width, texture->height, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, packed.data());
  // The 24-bit depth sits above the 8-bit stencil in each word.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(packed[i] >> 8) / static_cast<float>(kHostGpuDepthMax);
  return HostGpu_CheckErrors("Reading depth");
}

bool HostGpu_WriteDepth(HostGpuTexture* texture, const float* depth) {
  if (!texture || !depth || texture->format != kHostGpuFormatDepth24Stencil8 || texture->samples > 1) return false;
  HostGpuDevice* device = texture->device;
  if (device->null) return true;
  if (!HostGpu_Use(device)) return false;
  HostGpu_DrainErrors();
  HostGpuPackScope pack;
  const size_t count = static_cast<size_t>(texture->width) * texture->height;
  std::vector<uint32_t> packed(count);
  HostGpu_BindScratch(device, GL_READ_FRAMEBUFFER, texture);
  glReadPixels(0, 0, texture->width, texture->height, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, packed.data());
  for (size_t i = 0; i < count; ++i) {
    const float d = std::isnan(depth[i]) ? 0.0f : std::clamp(depth[i], 0.0f, 1.0f);
    const uint32_t bits = static_cast<uint32_t>(std::lround(d * static_cast<float>(kHostGpuDepthMax)));
    packed[i] = (bits << 8) | (packed[i] & 0xFF);
  }
  GLint previous = 0;
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture->name);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture->width, texture->height, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                  packed.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return HostGpu_CheckErrors("Writing depth");
}

namespace {

// The copy itself, of regions already checked, on GL.
void HostGpu_BlitRegion(HostGpuDevice* device, HostGpuTexture* destination, int x, int y, HostGpuTexture* source,
                        int sx, int sy, int width, int height) {
  HostGpuClearScope open;
  const GLbitfield mask = source->format == kHostGpuFormatRGBA8 ? GL_COLOR_BUFFER_BIT : GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  HostGpu_BindScratch(device, GL_READ_FRAMEBUFFER, source);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, device->drawFramebuffer);
  HostGpu_Attach(GL_DRAW_FRAMEBUFFER, mask == GL_COLOR_BUFFER_BIT ? destination : nullptr, true);
  HostGpu_Attach(GL_DRAW_FRAMEBUFFER, mask == GL_COLOR_BUFFER_BIT ? nullptr : destination, false);
  glDrawBuffer(mask == GL_COLOR_BUFFER_BIT ? GL_COLOR_ATTACHMENT0 : GL_NONE);
  glBlitFramebuffer(sx, sy, sx + width, sy + height, x, y, x + width, y + height, mask, GL_NEAREST);
  HostGpu_BindDrawTargets(device);
}

}  // namespace

bool HostGpu_CopyTexture(HostGpuTexture* destination, int x, int y, HostGpuTexture* source, int sx, int sy, int width,
                         int height) {
  if (!destination || !source || destination->format != source->format ||
      !HostGpu_RegionInside(source, sx, sy, width, height) || !HostGpu_RegionInside(destination, x, y, width, height)) {
    return false;
  }
  HostGpuDevice* device = destination->device;
  if (device->null) {
    HostGpu_Record(device, "CopyTexture %d %d %d %d", x, y, width, height);
    std::vector<uint8_t> block(static_cast<size_t>(width) * height * 4);
    HostGpu_ReadTexture(source, sx, sy, width, height, block.data());
    return HostGpu_WriteTexture(destination, x, y, width, height, block.data());
  }
  if (!HostGpu_Use(device)) return false;
  HostGpu_DrainErrors();
  HostGpu_SettleShown(source);
  HostGpu_SettleShown(destination);
  if (destination->pendingClear != 0) HostGpu_SettleClear(device, destination);
  HostGpu_BlitRegion(device, destination, x, y, source, sx, sy, width, height);
  return HostGpu_CheckErrors("Copying a texture");
}

bool HostGpu_ResolveTexture(HostGpuTexture* destination, HostGpuTexture* source) {
  if (!destination || !source || destination->width != source->width || destination->height != source->height) return false;
  return HostGpu_CopyTexture(destination, 0, 0, source, 0, 0, source->width, source->height);
}

// Public functions: targets, viewport and clears ----------------------------------------------------

void HostGpu_SetRenderTargets(HostGpuDevice* device, HostGpuTexture* colour, HostGpuTexture* depth) {
  HostGpuTexture* colours[kHostGpuColourTargets] = {colour};
  HostGpu_SetRenderTargetsMulti(device, colours, depth);
}

void HostGpu_SetRenderTargetsMulti(HostGpuDevice* device, HostGpuTexture* const colours[kHostGpuColourTargets],
                                   HostGpuTexture* depth) {
  if (!device) return;
  device->colourTarget = colours[0];
  int extras = 0;
  for (int i = 1; i < kHostGpuColourTargets; ++i) {
    device->extraTargets[i - 1] = colours[i];
    extras += colours[i] ? 1 : 0;
  }
  device->depthTarget = depth;
  if (device->null) {
    if (extras == 0) {
      HostGpu_Record(device, "SetRenderTargets %s %s", colours[0] ? "colour" : "none", depth ? "depth" : "none");
    } else {
      HostGpu_Record(device, "SetRenderTargets %s %s +%d", colours[0] ? "colour" : "none", depth ? "depth" : "none",
                     extras);
    }
    return;
  }
  if (HostGpu_Use(device)) HostGpu_BindDrawTargets(device);
}

void HostGpu_SetViewport(HostGpuDevice* device, int x, int y, int width, int height) {
  if (!device) return;
  if (device->null) {
    HostGpu_Record(device, "SetViewport %d %d %d %d", x, y, width, height);
    return;
  }
  if (HostGpu_Use(device)) glViewport(x, y, std::max(width, 0), std::max(height, 0));
}

void HostGpu_SetScissor(HostGpuDevice* device, int left, int top, int right, int bottom) {
  if (!device) return;
  if (device->null) {
    HostGpu_Record(device, "SetScissor %d %d %d %d", left, top, right, bottom);
    return;
  }
  if (HostGpu_Use(device)) glScissor(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
}

void HostGpu_ClearColour(HostGpuDevice* device, HostGpuTexture* target, const float rgba[4]) {
  if (!device || !target || target->format != kHostGpuFormatRGBA8) return;
  if (device->null) {
    HostGpu_Record(device, "ClearColour %g %g %g %g", rgba[0], rgba[1], rgba[2], rgba[3]);
    uint8_t texel[4];
    for (int i = 0; i < 4; ++i) texel[i] = static_cast<uint8_t>(std::lround(std::clamp(rgba[i], 0.0f, 1.0f) * 255.0f));
    for (size_t i = 0; i < target->nullTexels.size(); i += 4) memcpy(&target->nullTexels[i], texel, 4);
    return;
  }
  if (!HostGpu_Use(device)) return;
  HostGpu_ForgetShown(target);  // every pixel is replaced
  HostGpuClearScope open;
  // The target drawn into is cleared where it is drawn: draw buffer 0 of the draw framebuffer.
  if (target == device->colourTarget) {
    glClearBufferfv(GL_COLOR, 0, rgba);
    return;
  }
  HostGpu_BindScratch(device, GL_DRAW_FRAMEBUFFER, target);
  glClearBufferfv(GL_COLOR, 0, rgba);
  HostGpu_BindDrawTargets(device);
}

void HostGpu_ClearDepthStencil(HostGpuDevice* device, HostGpuTexture* target, uint32_t flags, float depth,
                               uint8_t stencil) {
  if (!device || !target || target->format != kHostGpuFormatDepth24Stencil8 || (flags & 3) == 0) return;
  if (device->null) {
    HostGpu_Record(device, "ClearDepthStencil %u %g %u", flags & 3, depth, stencil);
    return;
  }
  if (!HostGpu_Use(device)) return;
  // The clear waits for the framebuffer that next draws with the texture (made at once when that
  // is the one bound): a target whose depth and stencil tests stay off then binds no framebuffer
  // of its own to be cleared.
  if (flags & 1) target->pendingDepth = depth;
  if (flags & 2) target->pendingStencil = stencil;
  target->pendingClear |= flags & 3;
  if (device->depthStencilInUse && device->depthTarget == target) HostGpu_SettleClear(device, target);
}

// Public functions: pipeline state -----------------------------------------------------------------

void HostGpu_SetBlendState(HostGpuDevice* device, const HostGpuBlendDesc& d) {
  if (!device) return;
  if (device->null) {
    HostGpu_Record(device, "SetBlendState %d %u %u %u %u %u %u %x", d.enable ? 1 : 0, d.source, d.destination, d.op,
                   d.sourceAlpha, d.destinationAlpha, d.opAlpha, d.writeMask);
    return;
  }
  if (!HostGpu_Use(device)) return;
  if (d.enable) glEnable(GL_BLEND);
  else glDisable(GL_BLEND);
  glBlendFuncSeparate(HostGpu_BlendFactor(d.source), HostGpu_BlendFactor(d.destination),
                      HostGpu_BlendFactor(d.sourceAlpha), HostGpu_BlendFactor(d.destinationAlpha));
  glBlendEquationSeparate(HostGpu_BlendOp(d.op), HostGpu_BlendOp(d.opAlpha));
  glColorMask((d.writeMask & 1) != 0, (d.writeMask & 2) != 0, (d.writeMask & 4) != 0, (d.writeMask & 8) != 0);
}

void HostGpu_SetDepthStencilState(HostGpuDevice* device, const HostGpuDepthStencilDesc& d, uint32_t stencilRef) {
  if (!device) return;
  if (device->null) {
    HostGpu_Record(device, "SetDepthStencilState %d %d %u %d %u", d.depthEnable ? 1 : 0, d.depthWrite ? 1 : 0,
                   d.depthFunc, d.stencilEnable ? 1 : 0, stencilRef);
    return;
  }
  if (!HostGpu_Use(device)) return;
  if (device->depthStencilInUse != (d.depthEnable || d.stencilEnable)) {
    device->depthStencilInUse = d.depthEnable || d.stencilEnable;
    if (device->depthTarget) HostGpu_BindDrawTargets(device);
  }
  // Direct3D writes depth only where its depth test is on, as GL does: without the test the depth
  // target is left alone.
  if (d.depthEnable) glEnable(GL_DEPTH_TEST);
  else glDisable(GL_DEPTH_TEST);
  glDepthFunc(HostGpu_Comparison(d.depthFunc));
  glDepthMask(d.depthWrite && d.depthEnable ? GL_TRUE : GL_FALSE);
  if (d.stencilEnable) glEnable(GL_STENCIL_TEST);
  else glDisable(GL_STENCIL_TEST);
  glStencilFunc(HostGpu_Comparison(d.func), static_cast<GLint>(stencilRef & 0xFF), d.readMask);
  glStencilOp(HostGpu_StencilOp(d.failOp), HostGpu_StencilOp(d.depthFailOp), HostGpu_StencilOp(d.passOp));
  glStencilMask(d.writeMask);
}

void HostGpu_SetRasterizerState(HostGpuDevice* device, const HostGpuRasterizerDesc& d) {
  if (!device) return;
  device->scissorEnable = d.scissorEnable;
  if (device->null) {
    HostGpu_Record(device, "SetRasterizerState %u %u %d", d.fillMode, d.cullMode, d.scissorEnable ? 1 : 0);
    return;
  }
  if (!HostGpu_Use(device)) return;
  glPolygonMode(GL_FRONT_AND_BACK, d.fillMode == 2 ? GL_LINE : GL_FILL);
  if (d.cullMode == 2 || d.cullMode == 3) {
    glEnable(GL_CULL_FACE);
    glCullFace(d.cullMode == 2 ? GL_FRONT : GL_BACK);
  } else {
    glDisable(GL_CULL_FACE);
  }
  if (d.scissorEnable) glEnable(GL_SCISSOR_TEST);
  else glDisable(GL_SCISSOR_TEST);
}

void HostGpu_SetSampler(HostGpuDevice* device, int stage, const HostGpuSamplerDesc& d) {
  if (!device || stage < 0 || stage >= kHostGpuTextureStages) return;
  if (device->null) {
    HostGpu_Record(device, "SetSampler %d %x %u %u", stage, d.filter, d.addressU, d.addressV);
    return;
  }
  if (!HostGpu_Use(device)) return;
  const GLuint s = device->samplers[stage];
  const bool anisotropic = d.filter == 0x55;
  const bool minLinear = anisotropic || (d.filter & 0x10) != 0;
  const bool magLinear = anisotropic || (d.filter & 0x4) != 0;
  const bool mipLinear = anisotropic || (d.filter & 0x1) != 0;
  const GLenum minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                     : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, static_cast<GLint>(HostGpu_AddressMode(d.addressU)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, static_cast<GLint>(HostGpu_AddressMode(d.addressV)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, static_cast<GLint>(HostGpu_AddressMode(d.addressW)));
  glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.mipBias);
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.minLevel);
  glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, std::min(d.maxLevel, 1000.0f));
  const GLfloat border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
  if (device->anisotropicFiltering) {
    glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropic ? static_cast<float>(std::max(d.maxAnisotropy, 1u)) : 1.0f);
  }
}

void HostGpu_SetTexture(HostGpuDevice* device, int stage, HostGpuTexture* texture) {
  if (!device || stage < 0 || stage >= kHostGpuTextureStages) return;
  if (device->null) {
    HostGpu_Record(device, "SetTexture %d %s", stage, texture ? "texture" : "none");
    return;
  }
  if (!HostGpu_Use(device)) return;
  if (texture != nullptr) {
    HostGpu_SettleShown(texture);
    if (texture->pendingClear != 0) HostGpu_SettleClear(device, texture);
  }
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
  glBindTexture(GL_TEXTURE_2D, texture && texture->samples == 1 ? texture->name : 0);
  glActiveTexture(GL_TEXTURE0);
}

// Public functions: buffers, programs and draws -----------------------------------------------------

HostGpuBuffer* HostGpu_CreateBuffer(HostGpuDevice* device, HostGpuBufferKind kind, int size, bool dynamic) {
  if (!device || size <= 0) return nullptr;
  HostGpuBuffer* buffer = new HostGpuBuffer;
  buffer->device = device;
  buffer->kind = kind;
  buffer->size = size;
  buffer->dynamic = dynamic;
  buffer->target = kind == kHostGpuConstantBuffer ? GL_UNIFORM_BUFFER : GL_ARRAY_BUFFER;
  if (device->null) {
    HostGpu_Record(device, "CreateBuffer %d %d %d", static_cast<int>(kind), size, dynamic ? 1 : 0);
    buffer->nullBytes.assign(static_cast<size_t>(size), 0);
    return buffer;
  }
  if (!HostGpu_Use(device)) {
    delete buffer;
    return nullptr;
  }
  HostGpu_DrainErrors();
  glGenBuffers(1, &buffer->name);
  glBindBuffer(buffer->target, buffer->name);
  glBufferData(buffer->target, size, nullptr, dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
  if (!HostGpu_CheckErrors("Making a buffer")) {
    HostGpu_ReleaseBuffer(buffer);
    return nullptr;
  }
  return buffer;
}

void HostGpu_ReleaseBuffer(HostGpuBuffer* buffer) {
  if (!buffer) return;
  HostGpuDevice* device = buffer->device;
  if (device->vertexBuffer == buffer) device->vertexBuffer = nullptr;
  if (!device->null && HostGpu_Use(device)) glDeleteBuffers(1, &buffer->name);
  delete buffer;
}

void* HostGpu_MapBuffer(HostGpuBuffer* buffer, bool discard) {
  if (!buffer) return nullptr;
  HostGpuDevice* device = buffer->device;
  if (device->null) {
    HostGpu_Record(device, "MapBuffer %s", discard ? "discard" : "no-overwrite");
    return buffer->nullBytes.data();
  }
  if (!HostGpu_Use(device)) return nullptr;
  glBindBuffer(buffer->target, buffer->name);
  GLbitfield access = GL_MAP_WRITE_BIT;
  // Discard orphans the storage; no-overwrite promises not to touch what a draw may still read.
  if (discard) access |= GL_MAP_INVALIDATE_BUFFER_BIT;
  else access |= GL_MAP_UNSYNCHRONIZED_BIT;
  return glMapBufferRange(buffer->target, 0, buffer->size, access);
}

void HostGpu_UnmapBuffer(HostGpuBuffer* buffer) {
  if (!buffer || buffer->device->null || !HostGpu_Use(buffer->device)) return;
  glBindBuffer(buffer->target, buffer->name);
  glUnmapBuffer(buffer->target);
}

void HostGpu_UpdateBuffer(HostGpuBuffer* buffer, const void* data, int size) {
  if (!buffer || !data || size <= 0) return;
  size = std::min(size, buffer->size);
  HostGpuDevice* device = buffer->device;
  if (device->null) {
    memcpy(buffer->nullBytes.data(), data, static_cast<size_t>(size));
    return;
  }
  if (!HostGpu_Use(device)) return;
  glBindBuffer(buffer->target, buffer->name);
  glBufferSubData(buffer->target, 0, size, data);
}

void HostGpu_SetConstantBuffer(HostGpuDevice* device, HostGpuShaderStage stage, int slot, HostGpuBuffer* buffer) {
  if (!device || slot < 0 || slot >= kHostGpuConstantSlots) return;
  if (device->null) {
    HostGpu_Record(device, "SetConstantBuffer %d %d", static_cast<int>(stage), slot);
    return;
  }
  if (!HostGpu_Use(device)) return;
  const GLuint binding = static_cast<GLuint>(stage == kHostGpuPixelStage ? kHostGpuConstantSlots + slot : slot);
  glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer ? buffer->name : 0);
}

void HostGpu_SetVertexBuffer(HostGpuDevice* device, HostGpuBuffer* buffer, int offset) {
  if (!device) return;
  device->vertexBuffer = buffer;
  device->vertexOffset = offset;
}

HostGpuProgram* HostGpu_CreateProgram(HostGpuDevice* device, const char* vertexSource, const char* pixelSource) {
  if (!device || !vertexSource || !pixelSource) return nullptr;
  HostGpuProgram* program = new HostGpuProgram;
  program->device = device;
  if (device->null) {
    HostGpu_Record(device, "CreateProgram");
    return program;
  }
  if (!HostGpu_Use(device)) {
    delete program;
    return nullptr;
  }
  HostGpu_DrainErrors();
  const std::string header = "#version 330 core\n";
  const GLuint vs = HostGpu_Compile(GL_VERTEX_SHADER, header + vertexSource + kHostGpuVertexEpilogue);
  const GLuint fs = vs ? HostGpu_Compile(GL_FRAGMENT_SHADER, header + pixelSource) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    delete program;
    return nullptr;
  }
  program->name = glCreateProgram();
  glAttachShader(program->name, vs);
  glAttachShader(program->name, fs);
  glBindAttribLocation(program->name, kHostGpuAttribPosition, "in_Position");
  glBindAttribLocation(program->name, kHostGpuAttribColour, "in_Colour");
  glBindAttribLocation(program->name, kHostGpuAttribTexCoord, "in_TexCoord");
  glBindAttribLocation(program->name, kHostGpuAttribNormal, "in_Normal");
  glLinkProgram(program->name);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program->name, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program->name, sizeof log, nullptr, log);
    HostGpu_SetError(std::string("A program did not link: ") + log);
    HostGpu_ReleaseProgram(program);
    return nullptr;
  }
  HostGpu_BindProgramSlots(program->name);
  if (!HostGpu_CheckErrors("Making a program")) {
    HostGpu_ReleaseProgram(program);
    return nullptr;
  }
  return program;
}

void HostGpu_ReleaseProgram(HostGpuProgram* program) {
  if (!program) return;
  if (!program->device->null && HostGpu_Use(program->device)) glDeleteProgram(program->name);
  delete program;
}

void HostGpu_SetProgram(HostGpuDevice* device, HostGpuProgram* program, const HostGpuInputLayout& layout) {
  if (!device) return;
  device->layout = layout;
  if (device->null) {
    HostGpu_Record(device, "SetProgram %d", layout.stride);
    return;
  }
  if (HostGpu_Use(device)) glUseProgram(program ? program->name : 0);
}

void HostGpu_Draw(HostGpuDevice* device, int topology, int count) {
  if (!device || count <= 0) return;
  if (device->null) {
    HostGpu_Record(device, "Draw %d %d %d", topology, count, device->vertexOffset);
    return;
  }
  if (!device->vertexBuffer || !HostGpu_Use(device)) return;
  if (!device->shownBackBuffers.empty()) {
    // Drawing into a shown back buffer draws over the pixels it stands for.
    HostGpuTexture* targets[kHostGpuColourTargets] = {device->colourTarget, device->extraTargets[0],
                                                      device->extraTargets[1], device->extraTargets[2]};
    for (HostGpuTexture* t : targets) {
      if (t != nullptr) HostGpu_SettleShown(t);
    }
  }
  const HostGpuInputLayout& l = device->layout;
  static const float kZero[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  glBindVertexArray(device->vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, device->vertexBuffer->name);
  const int offset = device->vertexOffset;
  if (l.elementCount > 0) {
    HostGpu_SetElementAttributes(l, offset);
  } else {
    for (GLuint location = kHostGpuAttribNormal + 1; location < kHostGpuMaxAttributes; ++location) {
      glDisableVertexAttribArray(location);
    }
    HostGpu_SetAttribute(kHostGpuAttribPosition, 3, GL_FLOAT, false, l.position, l, offset, kZero);
    HostGpu_SetAttribute(kHostGpuAttribColour, 4, GL_UNSIGNED_BYTE, true, l.colour, l, offset, kWhite);
    HostGpu_SetAttribute(kHostGpuAttribTexCoord, 2, GL_FLOAT, false, l.texcoord, l, offset, kZero);
    HostGpu_SetAttribute(kHostGpuAttribNormal, 3, GL_FLOAT, false, l.normal, l, offset, kZero);
  }
  const GLenum mode = HostGpu_Topology(topology);
  if ((mode == GL_TRIANGLES || mode == GL_LINES || mode == GL_POINTS) && count > kHostGpuListRun) {
    const size_t runs = static_cast<size_t>((count + kHostGpuListRun - 1) / kHostGpuListRun);
    device->runFirsts.resize(runs);
    device->runCounts.resize(runs);
    for (size_t i = 0; i < runs; ++i) {
      device->runFirsts[i] = static_cast<GLint>(i) * kHostGpuListRun;
      device->runCounts[i] = std::min(kHostGpuListRun, count - device->runFirsts[i]);
    }
    glMultiDrawArrays(mode, device->runFirsts.data(), device->runCounts.data(), static_cast<GLsizei>(runs));
  } else {
    glDrawArrays(mode, 0, count);
  }
  device->verticesSinceFlush += count;
  if (device->verticesSinceFlush >= kHostGpuFlushVertices) {
    glFlush();
    device->verticesSinceFlush = 0;
  }
}

// Public functions: user programs ---------------------------------------------------------------------

namespace {

// The user's source with its own "#version" line dropped and main renamed, so that the device's
// epilogue can turn the engine's clip space into GL's after it.
std::string HostGpu_UserVertexSource(const std::string& source) {
  std::string body = source;
  const size_t start = body.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && body.compare(start, 8, "#version") == 0) {
    const size_t end = body.find('\n', start);
    body = end == std::string::npos ? std::string() : body.substr(end + 1);
  }
  return "#define main vl_main\n#line 1\n" + body + "\n#undef main\n";
}

std::string HostGpu_UserPixelSource(const std::string& source) {
  std::string body = source;
  const size_t start = body.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && body.compare(start, 8, "#version") == 0) {
    const size_t end = body.find('\n', start);
    body = end == std::string::npos ? std::string() : body.substr(end + 1);
  }
  return body;
}

bool HostGpu_DescribeUniformType(GLenum type, HostGpuUniformInfo* info) {
  info->rows = 1;
  switch (type) {
    case GL_FLOAT: info->type = kHostGpuUniformFloat; info->columns = 1; return true;
    case GL_FLOAT_VEC2: info->type = kHostGpuUniformFloat; info->columns = 2; return true;
    case GL_FLOAT_VEC3: info->type = kHostGpuUniformFloat; info->columns = 3; return true;
    case GL_FLOAT_VEC4: info->type = kHostGpuUniformFloat; info->columns = 4; return true;
    case GL_INT: case GL_BOOL: info->type = kHostGpuUniformInt; info->columns = 1; return true;
    case GL_INT_VEC2: case GL_BOOL_VEC2: info->type = kHostGpuUniformInt; info->columns = 2; return true;
    case GL_INT_VEC3: case GL_BOOL_VEC3: info->type = kHostGpuUniformInt; info->columns = 3; return true;
    case GL_INT_VEC4: case GL_BOOL_VEC4: info->type = kHostGpuUniformInt; info->columns = 4; return true;
    case GL_FLOAT_MAT2: info->type = kHostGpuUniformMatrix; info->columns = info->rows = 2; return true;
    case GL_FLOAT_MAT3: info->type = kHostGpuUniformMatrix; info->columns = info->rows = 3; return true;
    case GL_FLOAT_MAT4: info->type = kHostGpuUniformMatrix; info->columns = info->rows = 4; return true;
    case GL_SAMPLER_2D: info->type = kHostGpuUniformSampler; info->columns = 1; return true;
    default: return false;
  }
}

void HostGpu_ListUniforms(GLuint program, std::vector<HostGpuUniformInfo>* out) {
  GLint count = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[256] = {};
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
    HostGpuUniformInfo info;
    if (!HostGpu_DescribeUniformType(type, &info)) continue;
    // Members of uniform blocks have no location of their own: only plain uniforms are listed.
    info.location = glGetUniformLocation(program, name);
    if (info.location < 0) continue;
    info.name = name;
    const size_t bracket = info.name.find('[');
    const bool isArray = bracket != std::string::npos;
    if (isArray) info.name.resize(bracket);
    info.elements = isArray ? size : 0;
    out->push_back(info);
  }
}

}  // namespace

HostGpuProgram* HostGpu_CreateUserProgram(HostGpuDevice* device, const std::string& vertexSource,
                                          const std::string& pixelSource,
                                          const std::vector<std::string>& attributeNames,
                                          std::vector<HostGpuUniformInfo>* uniforms, int* failedStage) {
  if (uniforms != nullptr) uniforms->clear();
  int ignored = 0;
  if (failedStage == nullptr) failedStage = &ignored;
  *failedStage = 0;
  if (!device) return nullptr;
  HostGpuProgram* program = new HostGpuProgram;
  program->device = device;
  if (device->null) {
    HostGpu_Record(device, "CreateProgram");
    return program;
  }
  if (!HostGpu_Use(device)) {
    delete program;
    return nullptr;
  }
  HostGpu_DrainErrors();
  const std::string header = "#version 330 core\n";
  const GLuint vs =
      HostGpu_Compile(GL_VERTEX_SHADER, header + HostGpu_UserVertexSource(vertexSource) + kHostGpuVertexEpilogue);
  const GLuint fs = vs ? HostGpu_Compile(GL_FRAGMENT_SHADER, header + HostGpu_UserPixelSource(pixelSource)) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    *failedStage = vs ? 1 : 0;
    delete program;
    return nullptr;
  }
  *failedStage = 1;
  program->name = glCreateProgram();
  glAttachShader(program->name, vs);
  glAttachShader(program->name, fs);
  for (size_t i = 0; i < attributeNames.size() && i < static_cast<size_t>(kHostGpuMaxAttributes); ++i) {
    glBindAttribLocation(program->name, static_cast<GLuint>(i), attributeNames[i].c_str());
  }
  glLinkProgram(program->name);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program->name, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program->name, sizeof log, nullptr, log);
    HostGpu_SetError(std::string("A program did not link: ") + log);
    HostGpu_ReleaseProgram(program);
    return nullptr;
  }
  if (uniforms != nullptr) HostGpu_ListUniforms(program->name, uniforms);
  if (!HostGpu_CheckErrors("Making a program")) {
    HostGpu_ReleaseProgram(program);
    return nullptr;
  }
  return program;
}

void HostGpu_SetProgramSampler(HostGpuProgram* program, const HostGpuUniformInfo& sampler, int stage) {
  if (!program || program->device->null || sampler.location < 0 || !HostGpu_Use(program->device)) return;
  glUseProgram(program->name);
  glUniform1i(sampler.location, stage);
}

int HostGpu_UniformBytes(const HostGpuUniformInfo& info) {
  const int count = std::max(info.elements, 1);
  const int registers = count * info.rows;
  return (registers - 1) * 16 + info.columns * 4;
}

void HostGpu_SetProgramUniform(HostGpuProgram* program, const HostGpuUniformInfo& info, const uint8_t* registers) {
  if (!program || !registers || program->device->null || info.location < 0 ||
      info.type == kHostGpuUniformSampler || !HostGpu_Use(program->device)) {
    return;
  }
  glUseProgram(program->name);
  const int count = std::max(info.elements, 1);
  const int columns = std::clamp(info.columns, 1, 4);
  const int rows = std::clamp(info.rows, 1, 4);
  // Packed as GL takes it: every register's first columns components, one after the other.
  std::vector<uint32_t> packed(static_cast<size_t>(count) * rows * columns);
  for (int r = 0; r < count * rows; ++r) {
    memcpy(&packed[static_cast<size_t>(r) * columns], registers + 16 * r, static_cast<size_t>(columns) * 4);
  }
  const GLint at = info.location;
  if (info.type == kHostGpuUniformInt) {
    const GLint* v = reinterpret_cast<const GLint*>(packed.data());
    if (columns == 1) glUniform1iv(at, count, v);
    else if (columns == 2) glUniform2iv(at, count, v);
    else if (columns == 3) glUniform3iv(at, count, v);
    else glUniform4iv(at, count, v);
    return;
  }
  const GLfloat* v = reinterpret_cast<const GLfloat*>(packed.data());
  if (info.type == kHostGpuUniformMatrix) {
    // The engine's rows: transposed on the way in, so that v * M in the program is the engine's
    // own product.
    if (rows == 2) glUniformMatrix2fv(at, count, GL_TRUE, v);
    else if (rows == 3) glUniformMatrix3fv(at, count, GL_TRUE, v);
    else glUniformMatrix4fv(at, count, GL_TRUE, v);
    return;
  }
  if (columns == 1) glUniform1fv(at, count, v);
  else if (columns == 2) glUniform2fv(at, count, v);
  else if (columns == 3) glUniform3fv(at, count, v);
  else glUniform4fv(at, count, v);
}

const char* HostGpu_GetLastError() { return g_hostGpuLastError.c_str(); }
