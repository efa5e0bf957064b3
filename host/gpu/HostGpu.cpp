// HostGpu: device and swap chain on OpenGL 3.3 core (SDL makes the context, libepoxy resolves the
// calls). A device is a GL context made on a hidden helper window of its own, so it exists before
// and after any swap chain, as the platform's device does. A swap chain's back buffer is a
// framebuffer object of the swap chain's size: the engine draws and reads it like any target, and
// a present copies it onto the window's own framebuffer and swaps.
//
// Owns: contexts, helper windows, back-buffer framebuffers and renderbuffers.
// Invariant: every call leaves the GL state that the engine sets (bound framebuffers, scissor,
// write mask, clear colour, pack state) as it found it, as the platform's clear, present and
// copy calls leave the pipeline state alone.
// Threads: main thread only.
#include "host/gpu/HostGpu.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/window/HostWindow_SDL.h"

// Constants -----------------------------------------------------------------------------------------

namespace {

constexpr int kHostGpuMinGLVersion = 33;  // epoxy's form of 3.3
constexpr int kHostGpuBytesPerPixel = 4;

}  // namespace

// Types ---------------------------------------------------------------------------------------------

struct HostGpuDevice {
  SDL_Window* helper = nullptr;  // hidden window the context was made on
  SDL_GLContext context = nullptr;
  int swapChains = 0;
  int maxRenderbufferSize = 0;
  std::string description;
};

struct HostGpuSwapChain {
  HostGpuDevice* device = nullptr;
  HostWindow* window = nullptr;
  GLuint framebuffer = 0;
  GLuint colour = 0;
  int width = 0;
  int height = 0;
  int appliedInterval = -1;  // swap interval last given to the window's surface; -1 before any
};

// File-local state ----------------------------------------------------------------------------------

namespace {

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

bool HostGpu_MakeCurrent(HostGpuDevice* device, SDL_Window* window) {
  if (SDL_GL_GetCurrentContext() == device->context && SDL_GL_GetCurrentWindow() == window) return true;
  if (SDL_GL_MakeCurrent(window, device->context) != 0) {
    HostGpu_SetSDLError("The graphics context could not be made current");
    return false;
  }
  return true;
}

bool HostGpu_MakeCurrentOn(HostGpuSwapChain* swapChain) {
  return HostGpu_MakeCurrent(swapChain->device, HostWindow_GetSDLWindow(swapChain->window));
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

// The framebuffer bindings and per-fragment switches that our calls change and must restore.
struct HostGpuSavedState {
  GLint drawFramebuffer = 0;
  GLint readFramebuffer = 0;
  GLboolean scissor = GL_FALSE;
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
};

HostGpuSavedState HostGpu_SaveState() {
  HostGpuSavedState s;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFramebuffer);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
  s.scissor = glIsEnabled(GL_SCISSOR_TEST);
  glGetBooleanv(GL_COLOR_WRITEMASK, s.mask);
  return s;
}

void HostGpu_RestoreState(const HostGpuSavedState& s) {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.drawFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.readFramebuffer));
  if (s.scissor) glEnable(GL_SCISSOR_TEST);
  else glDisable(GL_SCISSOR_TEST);
  glColorMask(s.mask[0], s.mask[1], s.mask[2], s.mask[3]);
}

// Makes (or remakes) the back buffer at the swap chain's size and clears it to opaque black.
bool HostGpu_BuildBackBuffer(HostGpuSwapChain* swapChain) {
  HostGpu_DrainErrors();
  const HostGpuSavedState saved = HostGpu_SaveState();
  if (swapChain->colour == 0) glGenRenderbuffers(1, &swapChain->colour);
  if (swapChain->framebuffer == 0) glGenFramebuffers(1, &swapChain->framebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, swapChain->colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, swapChain->width, swapChain->height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, swapChain->framebuffer);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, swapChain->colour);
  const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
  bool ok = status == GL_FRAMEBUFFER_COMPLETE;
  if (ok) {
    GLfloat previousClear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previousClear);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previousClear[0], previousClear[1], previousClear[2], previousClear[3]);
  } else {
    char text[96];
    snprintf(text, sizeof text, "The back buffer is incomplete (status 0x%04X)", static_cast<unsigned>(status));
    HostGpu_SetError(text);
  }
  HostGpu_RestoreState(saved);
  return HostGpu_CheckErrors("Making the back buffer") && ok;
}

void HostGpu_DeleteBackBuffer(HostGpuSwapChain* swapChain) {
  if (swapChain->framebuffer != 0) glDeleteFramebuffers(1, &swapChain->framebuffer);
  if (swapChain->colour != 0) glDeleteRenderbuffers(1, &swapChain->colour);
  swapChain->framebuffer = 0;
  swapChain->colour = 0;
}

bool HostGpu_SizeFits(const HostGpuDevice* device, int width, int height) {
  return width >= 1 && height >= 1 && width <= device->maxRenderbufferSize && height <= device->maxRenderbufferSize;
}

// Vertical blanks per present, as the system takes them; an interval it refuses falls back to 1.
// The interval belongs to the window's surface, so the context must be current on it.
void HostGpu_ApplySwapInterval(HostGpuSwapChain* swapChain, int interval) {
  if (swapChain->appliedInterval == interval) return;
  if (SDL_GL_SetSwapInterval(interval) != 0 && interval > 1) SDL_GL_SetSwapInterval(1);
  swapChain->appliedInterval = interval;
}

}  // namespace

// Public functions ------------------------------------------------------------------------------------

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
  HostGpuDevice* device = new HostGpuDevice;
  device->helper = helper;
  device->context = context;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &device->maxRenderbufferSize);
  const GLubyte* renderer = glGetString(GL_RENDERER);
  device->description = renderer ? reinterpret_cast<const char*>(renderer) : "";
  return device;
}

void HostGpu_ReleaseDevice(HostGpuDevice* device) {
  if (!device) return;
  if (device->swapChains != 0) HostGpu_Fatal("a device was released while it still had swap chains");
  SDL_GL_MakeCurrent(device->helper, nullptr);
  SDL_GL_DeleteContext(device->context);
  SDL_DestroyWindow(device->helper);
  delete device;
}

const char* HostGpu_GetDeviceDescription(const HostGpuDevice* device) {
  return device ? device->description.c_str() : "";
}

HostGpuSwapChain* HostGpu_CreateSwapChain(HostGpuDevice* device, HostWindow* window, int width, int height) {
  if (!device || !HostWindow_GetSDLWindow(window)) {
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
  swapChain->width = width;
  swapChain->height = height;
  if (!HostGpu_MakeCurrentOn(swapChain) || !HostGpu_BuildBackBuffer(swapChain)) {
    HostGpu_DeleteBackBuffer(swapChain);
    HostGpu_MakeCurrent(device, device->helper);
    delete swapChain;
    return nullptr;
  }
  ++device->swapChains;
  HostWindow_AddSwapChain(window);
  return swapChain;
}

void HostGpu_ReleaseSwapChain(HostGpuSwapChain* swapChain) {
  if (!swapChain) return;
  HostGpuDevice* device = swapChain->device;
  if (HostGpu_MakeCurrentOn(swapChain)) HostGpu_DeleteBackBuffer(swapChain);
  // The window may go next: leave the context on the device's own window.
  HostGpu_MakeCurrent(device, device->helper);
  --device->swapChains;
  HostWindow_RemoveSwapChain(swapChain->window);
  delete swapChain;
}

bool HostGpu_ResizeSwapChain(HostGpuSwapChain* swapChain, int width, int height) {
  if (!swapChain || !HostGpu_SizeFits(swapChain->device, width, height)) {
    HostGpu_SetError("The swap chain's size is below 1 by 1 or beyond the device's limit");
    return false;
  }
  if (!HostGpu_MakeCurrentOn(swapChain)) return false;
  const int oldWidth = swapChain->width;
  const int oldHeight = swapChain->height;
  swapChain->width = width;
  swapChain->height = height;
  if (HostGpu_BuildBackBuffer(swapChain)) return true;
  swapChain->width = oldWidth;
  swapChain->height = oldHeight;
  HostGpu_BuildBackBuffer(swapChain);
  return false;
}

void HostGpu_GetSwapChainSize(const HostGpuSwapChain* swapChain, int* width, int* height) {
  if (width) *width = swapChain ? swapChain->width : 0;
  if (height) *height = swapChain ? swapChain->height : 0;
}

void HostGpu_ClearBackBuffer(HostGpuSwapChain* swapChain, const float rgba[4]) {
  if (!swapChain || !rgba || !HostGpu_MakeCurrentOn(swapChain)) return;
  const HostGpuSavedState saved = HostGpu_SaveState();
  GLfloat previousClear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, previousClear);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, swapChain->framebuffer);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(previousClear[0], previousClear[1], previousClear[2], previousClear[3]);
  HostGpu_RestoreState(saved);
}

bool HostGpu_Present(HostGpuSwapChain* swapChain, int syncInterval) {
  if (!swapChain || syncInterval < 0 || syncInterval > kHostGpuMaxSyncInterval) {
    HostGpu_SetError("Present needs a swap chain and a sync interval of 0 to 4");
    return false;
  }
  if (!HostGpu_MakeCurrentOn(swapChain)) return false;
  SDL_Window* window = HostWindow_GetSDLWindow(swapChain->window);
  HostGpu_DrainErrors();
  const HostGpuSavedState saved = HostGpu_SaveState();
  int drawableWidth = 0;
  int drawableHeight = 0;
  SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
  if (drawableWidth > 0 && drawableHeight > 0) {
    const bool sameSize = drawableWidth == swapChain->width && drawableHeight == swapChain->height;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, swapChain->framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlitFramebuffer(0, 0, swapChain->width, swapChain->height, 0, 0, drawableWidth, drawableHeight,
                      GL_COLOR_BUFFER_BIT, sameSize ? GL_NEAREST : GL_LINEAR);
  }
  HostGpu_RestoreState(saved);
  HostGpu_ApplySwapInterval(swapChain, syncInterval);
  SDL_GL_SwapWindow(window);
  return HostGpu_CheckErrors("Present");
}

bool HostGpu_ReadBackBuffer(HostGpuSwapChain* swapChain, uint8_t* rgba, size_t size) {
  if (!swapChain || !rgba) return false;
  const size_t rowBytes = static_cast<size_t>(swapChain->width) * kHostGpuBytesPerPixel;
  const size_t needed = rowBytes * static_cast<size_t>(swapChain->height);
  if (size < needed) {
    HostGpu_SetError("The read-back block is smaller than the back buffer");
    return false;
  }
  if (!HostGpu_MakeCurrentOn(swapChain)) return false;
  HostGpu_DrainErrors();
  const HostGpuSavedState saved = HostGpu_SaveState();
  GLint packAlignment = 4;
  GLint packBuffer = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, swapChain->framebuffer);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, swapChain->width, swapChain->height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
  HostGpu_RestoreState(saved);
  if (!HostGpu_CheckErrors("Reading the back buffer")) return false;

  // GL's rows run bottom to top; the window's top row comes first in the block.
  std::vector<uint8_t> row(rowBytes);
  for (int top = 0, bottom = swapChain->height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = rgba + static_cast<size_t>(top) * rowBytes;
    uint8_t* b = rgba + static_cast<size_t>(bottom) * rowBytes;
    memcpy(row.data(), a, rowBytes);
    memcpy(a, b, rowBytes);
    memcpy(b, row.data(), rowBytes);
  }
  return true;
}

const char* HostGpu_GetLastError() { return g_hostGpuLastError.c_str(); }
