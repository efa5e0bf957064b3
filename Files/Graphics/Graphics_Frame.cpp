// Graphics_Frame: frames, viewport, view area and read-back (see the header).
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Debug/Profiler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/PresentM.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Room/Room.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"
#include "host/window/HostWindow.h"

// Brackets drawing in scenes, keeps the size, view and culling data that drawing depends on, and
// moves pixels and depth between textures and memory. A frame runs from Graphics_BeginFrame to
// Graphics_EndFrame, which closes the scene before it presents or paces. A new graphics size
// passes through the viewport into Graphics_SetView, which records the area and derives bounds and
// matrices from it. g_GraphicsFrame keeps the game's viewport apart from the one last sent to the
// device, so a copy can borrow the device and then put the game's back. Draws are queued, so
// copies, reads and writes flush them before they move data.
GraphicsFrameState g_GraphicsFrame;

namespace {

// With the near and far planes below, the eye at z -16000 sees z from -15999 to 16000, which puts
// the 2D plane z = 0 in the middle of the range.
constexpr float kViewEyeDistance = -16000.0f;
constexpr float kViewNear = 1.0f;
constexpr float kViewFar = 32000.0f;
// Widens the bounds of an unrotated view by just under one unit on each side, so that things
// touching its edge still count as visible.
constexpr float kViewAreaMargin = 0.999f;
constexpr float kUnrotatedAngle = 0.001f;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kPixelBytes = 4;

// The window's client size bounds the graphics size (the shared block's size on the platform).
void Frame_ClampToClient(int32_t* width, int32_t* height) {
  if (g_Display.window == nullptr) return;
  int clientWidth = 0;
  int clientHeight = 0;
  HostWindow_GetClientSize(g_Display.window, &clientWidth, &clientHeight);
  // A client side of zero is ignored rather than applied, or the graphics size would collapse to
  // nothing.
  if (clientWidth > 0) *width = std::min(*width, clientWidth);
  if (clientHeight > 0) *height = std::min(*height, clientHeight);
}

// Safe to repeat within a frame: an open scene returns early, so the target is not set again and
// the overlay does not start a second frame. The presenting mark is cleared before that check, and
// so even without a device.
void BeginSceneM() {
  Present_ClearPresenting();
  if (g_GraphicsFrame.sceneOpen != 0 || GR_D3D_Device() == nullptr) return;
  GR_D3D_ResetTextureStages();
  GR_D3D_SetRenderTarget(GR_D3D_GetFrameTarget());
  g_GraphicsFrame.sceneOpen = 1;
  DebugOverlay_NewFrame();
}

// The counterpart of BeginSceneM; without an open scene it does nothing. The queue is flushed
// before the vertex builder ends its frame, so what was queued in this scene is still drawn in it.
// The open flag is cleared even when the device has gone, so that a later scene can begin.
void EndSceneM() {
  if (g_GraphicsFrame.sceneOpen == 0) return;
  DebugOverlay_EndFrame();
  if (GR_D3D_Device() != nullptr) {
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
  }
  g_GraphicsFrame.sceneOpen = 0;
}

// One axis of a region copy. Destination pixel d shows source pixel d + (from - to), whatever the
// sign of size, so the span drawn is the part of [to, to + size] on the destination and its ends'
// source coordinates follow by the same shift. Worked in doubles: the region comes from scripts,
// and a quad reaching billions of pixels past the target would also lose the source's texels to
// float rounding. Answers the two ends, in the order of to and to + size so that the quad keeps
// the winding it was given, and their texture coordinates; false when nothing of the span lies on
// the destination.
bool Frame_CopySpan(int32_t to, int32_t from, int32_t size, double extent, double sourceExtent, float span[4]) {
  // With to -10, from 0, size 50, a destination of 100 and a source of 64, the ends are -10 and
  // 40, cut to 0 and 40. The shift is 10, so the source runs from 10 to 50, which gives
  // coordinates 0.15625 and 0.78125.
  const double a = to, b = static_cast<double>(to) + size;
  const double low = std::max(std::min(a, b), 0.0), high = std::min(std::max(a, b), extent);
  // Also catches a size of zero, where both ends are equal.
  if (!(low < high)) return false;
  const double shift = static_cast<double>(from) - to;
  // A negative size swaps the ends back after the sorting above: to 40 with size -30 gives first
  // 40 and last 10.
  const double first = size >= 0 ? low : high, last = size >= 0 ? high : low;
  span[0] = static_cast<float>(first);
  span[1] = static_cast<float>(last);
  span[2] = static_cast<float>((first + shift) / sourceExtent);
  span[3] = static_cast<float>((last + shift) / sourceExtent);
  return true;
}

// A surface's textures are made on the device when it is first used; one not yet drawn into is
// made (and cleared) here, so that a read or write sees it whole and of its own size.
void Frame_EnsureDeviceObjects(D3DTexture* texture) {
  // Either object being present counts as made, so a texture that has only depth is not prepared
  // again and keeps its contents.
  if (texture->texture == nullptr && texture->depth == nullptr) PrepareD3DTexture(texture);
}

}  // namespace

// Only the record is reset; nothing is sent to the device, whose viewport and scissor stay as they
// were.
void Graphics_FrameReset() { g_GraphicsFrame = GraphicsFrameState(); }

bool Graphics_BeginFrame() {
  if (GR_D3D_Device() == nullptr) return false;
  const ProfilerZone zone(kSectionStartFrame);
  BeginSceneM();
  return true;
}

bool Graphics_EndFrame(bool present) {
  if (GR_D3D_Device() == nullptr) return false;
  const ProfilerZone zone(kSectionEndFrame);
  EndSceneM();
  // Taken after the scene's draws are submitted but before presenting or pacing, so the frame's
  // end excludes both waits.
  g_GraphicsFrame.frameEndTime = Timing_Time();
  if (present) {
    const int64_t before = Timing_Time();
    Flip();
    // The limiter's own wait is taken out, leaving the time spent presenting: if Flip takes 9
    // units and 7 of them were the limiter's, 2 is stored.
    g_GraphicsFrame.presentDuration = Timing_Time() - before - Present_LimiterWait();
  } else {
    Timing_WaitForFrame();
    g_GraphicsFrame.presentDuration = 0;
  }
  return true;
}

bool GR_D3D_Reset() {
  // Queued draws may still use the surfaces freed next, so they must be drawn first.
  VertexBuilder_Flush();
  // Scripts see their surfaces gone (surface_exists is false) and make them again.
  GR_Surface_FreeAll();
  GraphicsResetM();
  g_Display.resetRequested = false;
  GR_D3D_Clear(0, 1.0f, 0, 7);
  // Comes after the display reset, so that the states reach the device in its new condition.
  g_RenderStateManager.ApplyAll();
  return true;
}

// The size and view are recorded even without a device; only the viewport needs one. The viewport
// goes back to the full size and the view to the same rectangle, unrotated, so any earlier
// viewport or view is lost.
void Graphics_SetSizeForced(int32_t width, int32_t height) {
  Frame_ClampToClient(&width, &height);
  g_GraphicsFrame.width = width;
  g_GraphicsFrame.height = height;
  if (GR_D3D_Device() != nullptr) {
    VertexBuilder_Flush();
    g_GraphicsFrame.viewport[0] = g_GraphicsFrame.viewport[1] = 0;
    g_GraphicsFrame.viewport[2] = width;
    g_GraphicsFrame.viewport[3] = height;
    GR_D3D_SetViewport(0, 0, width, height);
  }
  Graphics_SetView(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f);
}

void Graphics_SetSize(int32_t width, int32_t height) {
  // Clamped before the comparison, because the stored size is a clamped one. In a client 800 wide,
  // a repeated request for 1920 becomes 800 and is seen as unchanged; compared raw, it would reset
  // the view on every call.
  Frame_ClampToClient(&width, &height);
  if (width == g_GraphicsFrame.width && height == g_GraphicsFrame.height) return;
  Graphics_SetSizeForced(width, height);
}

void Graphics_GetSize(int32_t* width, int32_t* height) {
  if (width) *width = g_GraphicsFrame.width;
  if (height) *height = g_GraphicsFrame.height;
}

void Graphics_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (GR_D3D_Device() == nullptr) return;
  // What is queued was meant for the old viewport and must be drawn before it changes.
  VertexBuilder_Flush();
  const int32_t v[4] = {x, y, width, height};
  memcpy(g_GraphicsFrame.viewport, v, sizeof v);
  GR_D3D_SetViewport(x, y, width, height);
}

void Graphics_GetViewport(int32_t out[4]) { memcpy(out, g_GraphicsFrame.viewport, sizeof g_GraphicsFrame.viewport); }

// Sends a viewport without touching the game's own record in viewport, and does not flush: the
// caller must have done so. The scissor is set to the same rectangle, so a narrower scissor has to
// be set after this call, not before.
void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t v[4] = {x, y, width, height};
  memcpy(g_GraphicsFrame.deviceViewport, v, sizeof v);
  HostGpu_SetViewport(GR_D3D_Device(), x, y, width, height);
  GR_D3D_SetScissor(x, y, width, height);
}

void GR_D3D_SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t v[4] = {x, y, width, height};
  memcpy(g_GraphicsFrame.deviceScissor, v, sizeof v);
  // The device takes edges, not a size: x 10 with width 100 is sent as 10 and 110.
  HostGpu_SetScissor(GR_D3D_Device(), x, y, x + width, y + height);
}

void Graphics_SetView(float x, float y, float width, float height, float angle) {
  const float area[5] = {x, y, width, height, angle};
  memcpy(g_GraphicsFrame.viewArea, area, sizeof area);
  Graphics_SetViewArea(x, y, width, height, angle);
  Graphics_SetViewMatrices(x, y, width, height, angle);
}

void Graphics_SetViewMatrices(float x, float y, float width, float height, float angle) {
  const float cx = x + width / 2.0f;
  const float cy = y + height / 2.0f;
  // The angle is negated to tilt the camera's up vector: 0 degrees gives up (0, 1) and 90 degrees
  // gives (-1, 0).
  const double radians = -angle * kPi / 180.0;
  float view[16];
  Matrix_BuildLookAt(view, cx, cy, kViewEyeDistance, cx, cy, 0.0f, static_cast<float>(std::sin(radians)),
                     static_cast<float>(std::cos(radians)), 0.0f);
  float projection[16];
  // The negative height flips the vertical axis, so that y grows down the screen as 2D coordinates
  // do.
  Matrix_BuildOrtho(projection, width, -height, kViewNear, kViewFar);
  g_GraphicsFrame.orthographic = true;
  Graphics_SetMatrices(nullptr, view, projection);
}

// Finds the axis-aligned box that culling can test against. A rotated view is larger than its
// rectangle, so its box is grown around the same centre. For 200 by 100 at (0, 0) turned 90
// degrees, w is 100 and h is 200, which gives bounds 50, -50, 150, 150.
void Graphics_SetViewArea(float x, float y, float width, float height, float angle) {
  float* b = g_GraphicsFrame.visibleBounds;
  if (std::fabs(angle) < kUnrotatedAngle) {
    b[0] = x - kViewAreaMargin;
    b[1] = y - kViewAreaMargin;
    b[2] = x + width + kViewAreaMargin;
    b[3] = y + height + kViewAreaMargin;
    return;
  }
  // Absolute values make one formula serve every quadrant, since the box depends only on how far
  // each side reaches along each axis.
  const float s = static_cast<float>(std::fabs(std::sin(angle * kPi / 180.0)));
  const float c = static_cast<float>(std::fabs(std::cos(angle * kPi / 180.0)));
  const float w = c * width + s * height;
  const float h = s * width + c * height;
  b[0] = x + (width - w) / 2.0f;
  b[1] = y + (height - h) / 2.0f;
  b[2] = x + (width + w) / 2.0f;
  b[3] = y + (height + h) / 2.0f;
}

// Works back from a camera's matrices to the rectangle and angle that Graphics_SetView would have
// been given directly, then refreshes the visible bounds. The matrices themselves are not changed
// or sent.
void Graphics_UpdateViewArea(const float view[16], const float projection[16], const float* inverseView,
                             const float* inverseViewProjection) {
  float* area = g_GraphicsFrame.viewArea;
  // This element feeds depth into w, which is what makes a projection perspective; an orthographic
  // one has zero here.
  if (projection[11] != 0.0f) {
    // A perspective view sees no rectangle of its own: culling must keep the whole room.
    const float whole[5] = {0.0f, 0.0f, CurrentRoom != nullptr ? static_cast<float>(CurrentRoom->width) : 1.0f,
                            CurrentRoom != nullptr ? static_cast<float>(CurrentRoom->height) : 1.0f, 0.0f};
    memcpy(area, whole, sizeof whole);
    Graphics_SetViewArea(area[0], area[1], area[2], area[3], area[4]);
    return;
  }
  float invView[16];
  float invViewProjection[16];
  if (inverseView != nullptr) {
    memcpy(invView, inverseView, sizeof invView);
  } else {
    memcpy(invView, view, sizeof invView);
    Matrix_Inverse(invView);
  }
  if (inverseViewProjection != nullptr) {
    memcpy(invViewProjection, inverseViewProjection, sizeof invViewProjection);
  } else {
    // View comes before projection because points are row vectors here; the other order would give
    // a different matrix.
    Matrix_Multiply(invViewProjection, view, projection);
    Matrix_Inverse(invViewProjection);
  }
  const float* r0 = invViewProjection;
  const float* r1 = invViewProjection + 4;
  // Row 0 of the inverse is the world step for one clip unit across. Clip space runs from -1 to 1,
  // two units, so the width is twice its length: a step of 320 means a view 640 wide. Row 1 gives
  // the height in the same way.
  const float width = 2.0f * std::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2] + r0[3] * r0[3]);
  const float height = 2.0f * std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2] + r1[3] * r1[3]);
  area[2] = width;
  area[3] = height;
  // Row 3 of the inverse view holds the camera's position, taken as the centre of the area; half
  // the size leads back to its corner.
  area[0] = invView[12] - width / 2.0f;
  area[1] = invView[13] - height / 2.0f;
  const float length = std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
  // A zero-length row would divide by zero, so it falls back to (0, 1), which gives angle 0.
  const float uy = length > 0.0f ? r1[1] / length : 1.0f;
  const float ux = length > 0.0f ? r1[0] / length : 0.0f;
  // Rounding can push the cosine slightly past 1, where acos would give a non-number.
  double radians = std::acos(std::clamp(static_cast<double>(uy), -1.0, 1.0));
  // acos covers only half a turn, so the sign of ux picks the half: with ux -1 and uy 0 it gives
  // 90 degrees, corrected to 270.
  if (ux < 0.0f) radians = 2.0 * kPi - radians;
  area[4] = static_cast<float>(radians / (2.0 * kPi) * 360.0);
  Graphics_SetViewArea(area[0], area[1], area[2], area[3], area[4]);
}

// Recomputes the planes only after the view or projection has changed, and clears the flag that
// says so. The result points into g_GraphicsFrame, so a later call may overwrite it; copy the
// planes to keep them.
const float (*Graphics_GetFrustumPlanes())[4] {
  if (g_MatrixStore.viewProjectionChanged) {
    float v[16];
    Matrix_Multiply(v, Graphics_GetMatrixPtr(kMatrixView), Graphics_GetMatrixPtr(kMatrixProjection));
    g_MatrixStore.viewProjectionChanged = false;
    // With row vectors, clip coordinate i of a point is its dot product with column i, so the
    // planes are built from columns.
    auto column = [&v](int i, float out[4]) {
      out[0] = v[i];
      out[1] = v[4 + i];
      out[2] = v[8 + i];
      out[3] = v[12 + i];
    };
    float c[4][4];
    for (int i = 0; i < 4; ++i) column(i, c[i]);
    float(*p)[4] = g_GraphicsFrame.frustum;
    // Each plane comes from a clip inequality and is positive on the inside: x >= -w becomes
    // column 3 plus column 0. Depth runs from 0 to w, not from -w, so the near plane is column 2
    // alone.
    for (int k = 0; k < 4; ++k) {
      p[0][k] = c[3][k] + c[0][k];  // left
      p[1][k] = c[3][k] - c[0][k];  // right
      p[2][k] = c[3][k] - c[1][k];  // top
      p[3][k] = c[3][k] + c[1][k];  // bottom
      p[4][k] = c[2][k];            // near
      p[5][k] = c[3][k] - c[2][k];  // far
    }
    for (float(&plane)[4] : g_GraphicsFrame.frustum) {
      // Scaled to a unit normal, so that a point's plane value is its distance in world units and
      // can be compared with a radius.
      const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
      if (length > 0.0f) {
        for (float& value : plane) value /= length;
      }
    }
  }
  return g_GraphicsFrame.frustum;
}

void GR_Texture_CopyRegion(D3DTexture* destination, int32_t x, int32_t y, D3DTexture* source, int32_t sx, int32_t sy,
                           int32_t width, int32_t height) {
  if (destination == nullptr || source == nullptr || GR_D3D_Device() == nullptr) return;
  float across[4], down[4];
  // Tested before anything is flushed or changed, so a copy that misses the destination costs
  // nothing and leaves all state alone.
  if (!Frame_CopySpan(x, sx, width, destination->width, source->width, across) ||
      !Frame_CopySpan(y, sy, height, destination->height, source->height, down)) {
    return;
  }
  // Earlier draws were queued under the game's matrices and must be drawn before these are
  // replaced.
  VertexBuilder_Flush();
  float saved[3][16];
  for (int i = 0; i < 3; ++i) Graphics_GetMatrix(i, saved[i]);
  // The destination's own 2D view; the view area stays the game's.
  const float dw = static_cast<float>(destination->width);
  const float dh = static_cast<float>(destination->height);
  float view[16];
  float projection[16];
  Matrix_BuildLookAt(view, dw / 2.0f, dh / 2.0f, kViewEyeDistance, dw / 2.0f, dh / 2.0f, 0.0f, 0.0f, 1.0f, 0.0f);
  Matrix_BuildOrtho(projection, dw, -dh, kViewNear, kViewFar);
  Graphics_SetMatrices(nullptr, view, projection);
  // Sent straight to the device, so that the recorded viewports keep their values.
  HostGpu_SetViewport(GR_D3D_Device(), 0, 0, destination->width, destination->height);
  HostGpu_SetScissor(GR_D3D_Device(), 0, 0, destination->width, destination->height);
  // The vertex builder's memory is filled through this struct, so its fields must match the layout
  // of kVertexFormatTextured in order and size.
  struct CopyVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
  };
  const float x0 = across[0], x1 = across[1], u0 = across[2], u1 = across[3];
  const float y0 = down[0], y1 = down[1], v0 = down[2], v1 = down[3];
  auto* v = static_cast<CopyVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, source, kVertexFormatTextured, 6));
  const CopyVertex a = {u0, v0, 0xFFFFFFFFu, x0, y0, 0.0f}, b = {u1, v0, 0xFFFFFFFFu, x1, y0, 0.0f},
                   c = {u0, v1, 0xFFFFFFFFu, x0, y1, 0.0f}, d = {u1, v1, 0xFFFFFFFFu, x1, y1, 0.0f};
  // Two triangles, a b c and b d c, share the diagonal from b to c and turn the same way, so
  // culling treats both halves alike.
  v[0] = a;
  v[1] = b;
  v[2] = c;
  v[3] = b;
  v[4] = d;
  v[5] = c;
  // The quad must be drawn before the matrices are restored, or it would land where the game's
  // view puts it.
  VertexBuilder_Flush();
  Graphics_SetMatrices(saved[kMatrixWorld], saved[kMatrixView], saved[kMatrixProjection]);
  const int32_t* vp = g_GraphicsFrame.viewport;
  GR_D3D_SetViewport(vp[0], vp[1], vp[2], vp[3]);
}

bool GR_D3D_IsSurfaceFormatSupported(int32_t format) {
  // GL 3.3 requires every one of these to be a colour-renderable, filterable texture format with
  // blending (4-bit RGBA included); the depth format is no colour target.
  if (GR_D3D_Device() != nullptr && g_Display.deviceReady) return format == 6 || (format >= 9 && format <= 15);
  switch (format) {
    case 6: case 9: case 10: case 12: case 13: case 14: case 15: return true;
    default: return false;
  }
}

// Flushes so that the pixels include everything drawn so far. The format is written even when the
// read then gives null, so test the returned pointer and not the format.
uint8_t* Graphics_ReadFrameTarget(int32_t x, int32_t y, int32_t width, int32_t height, int32_t* format) {
  VertexBuilder_Flush();
  if (format) *format = kSurfaceFormatRGBA8;
  return GR_Texture_ReadPixels(GR_D3D_GetFrameTarget(), x, y, width, height);
}

uint8_t* GR_Texture_ReadPixels(D3DTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (texture == nullptr || width <= 0 || height <= 0) return nullptr;
  VertexBuilder_Flush();
  Frame_EnsureDeviceObjects(texture);
  // Must come before the read, which takes its pixels from texture->texture.
  D3DTexture_Resolve(texture);
  // The part inside the texture, in 64-bit arithmetic: the region comes from scripts.
  const int64_t left = std::max<int64_t>(x, 0);
  const int64_t top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + width, texture->width);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + height, texture->height);
  if (left >= right || top >= bottom) return nullptr;
  // The stride of the returned block follows the width asked for, not the clipped one, so callers
  // can index it as they requested it.
  const size_t rowBytes = static_cast<size_t>(width) * kPixelBytes;
  const int32_t innerWidth = static_cast<int32_t>(right - left);
  const int32_t innerHeight = static_cast<int32_t>(bottom - top);
  // Made before the C heap block that is returned, so that a refusal of it (std::bad_alloc)
  // leaves nothing behind.
  std::vector<uint8_t> inner(static_cast<size_t>(innerWidth) * innerHeight * kPixelBytes);
  // Zeroed, because the parts outside the texture are never written below.
  auto* pixels = static_cast<uint8_t*>(calloc(static_cast<size_t>(height), rowBytes));
  if (pixels == nullptr) return nullptr;
  // Held until returned: the device read may itself be refused (std::bad_alloc).
  std::unique_ptr<uint8_t, decltype(&free)> block(pixels, &free);
  if (!HostGpu_ReadTexture(texture->texture, static_cast<int>(left), static_cast<int>(top), innerWidth, innerHeight,
                           inner.data())) {
    return nullptr;
  }
  for (int32_t row = 0; row < innerHeight; ++row) {
    // Puts each clipped row where it belongs in the full block. For x -2 and width 10 on a texture
    // 8 wide, left is 0 and 8 pixels are copied, starting 8 bytes into each 40-byte row.
    memcpy(block.get() + static_cast<size_t>(top - y + row) * rowBytes + static_cast<size_t>(left - x) * kPixelBytes,
           inner.data() + static_cast<size_t>(row) * innerWidth * kPixelBytes, static_cast<size_t>(innerWidth) * kPixelBytes);
  }
  return block.release();
}

void GR_Texture_WritePixels(const uint8_t* pixels, D3DTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height) {
  if (pixels == nullptr || texture == nullptr || width <= 0 || height <= 0) return;
  const int64_t left = std::max<int64_t>(x, 0);
  const int64_t top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + width, texture->width);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + height, texture->height);
  if (left >= right || top >= bottom) return;
  // Queued draws that sample this texture must see its old pixels, so they are drawn before the
  // write.
  VertexBuilder_Flush();
  Frame_EnsureDeviceObjects(texture);
  const int32_t innerWidth = static_cast<int32_t>(right - left);
  const int32_t innerHeight = static_cast<int32_t>(bottom - top);
  const size_t rowBytes = static_cast<size_t>(width) * kPixelBytes;
  // Equal widths mean nothing was cut at the sides, so only rows above the texture need skipping:
  // y -3 starts three rows into the block.
  if (innerWidth == width) {
    // Whole rows are already packed as the device takes them: no copy. A video writes a frame
    // the size of its surface at every draw.
    HostGpu_WriteTexture(texture->texture, static_cast<int>(left), static_cast<int>(top), innerWidth, innerHeight,
                         pixels + static_cast<size_t>(top - y) * rowBytes);
    return;
  }
  // The source rows are wider than the part to write, so that part is packed into rows of its own
  // first.
  std::vector<uint8_t> inner(static_cast<size_t>(innerWidth) * innerHeight * kPixelBytes);
  for (int32_t row = 0; row < innerHeight; ++row) {
    memcpy(inner.data() + static_cast<size_t>(row) * innerWidth * kPixelBytes,
           pixels + static_cast<size_t>(top - y + row) * rowBytes + static_cast<size_t>(left - x) * kPixelBytes,
           static_cast<size_t>(innerWidth) * kPixelBytes);
  }
  HostGpu_WriteTexture(texture->texture, static_cast<int>(left), static_cast<int>(top), innerWidth, innerHeight,
                       inner.data());
}

float* GR_Texture_ReadDepth(D3DTexture* texture) {
  if (texture == nullptr) return nullptr;
  // Done before the depth test, since a texture not yet used has no depth object until it is
  // prepared.
  Frame_EnsureDeviceObjects(texture);
  if (texture->depth == nullptr) return nullptr;
  VertexBuilder_Flush();
  auto* depth = static_cast<float*>(malloc(static_cast<size_t>(texture->width) * texture->height * sizeof(float)));
  if (depth == nullptr) return nullptr;
  // Held until returned: the device read may itself be refused (std::bad_alloc).
  std::unique_ptr<float, decltype(&free)> block(depth, &free);
  if (!HostGpu_ReadDepth(texture->depth, block.get())) return nullptr;
  return block.release();
}

bool GR_Texture_WriteDepth(const float* depth, D3DTexture* texture) {
  if (depth == nullptr || texture == nullptr) return false;
  Frame_EnsureDeviceObjects(texture);
  if (texture->depth == nullptr) return false;
  VertexBuilder_Flush();
  // No size is passed, so the caller's block must hold width x height floats for this texture.
  return HostGpu_WriteDepth(texture->depth, depth);
}
