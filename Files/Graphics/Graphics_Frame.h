// Graphics_Frame: the frame and view layer between the engine and the device: each frame's scene,
// display resets, the graphics size, viewport and scissor, the 2D view (view area, visible
// bounds, view and projection for a rectangle and an angle), the view frustum, and reading the
// frame and textures back.
//
// Owns: the frame and view record (graphics size, viewport, device viewport and scissor, view
// area, visible bounds, frustum planes, scene-open flag, frame end time, present duration).
// Does not: present or pace (PresentM), or own the targets (TexturesM).
// Threads: main thread only.
#pragma once

#include <cstdint>

struct D3DTexture;

struct GraphicsFrameState {
  int32_t width = 0, height = 0;  // graphics size
  int32_t viewport[4] = {0, 0, 0, 0};
  int32_t deviceViewport[4] = {0, 0, 0, 0};
  int32_t deviceScissor[4] = {0, 0, 0, 0};
  float viewArea[5] = {0, 0, 0, 0, 0};  // x, y, width, height, angle
  float visibleBounds[4] = {0, 0, 0, 0};
  float frustum[6][4] = {};
  bool orthographic = true;
  int32_t sceneOpen = 0;
  int64_t frameEndTime = 0;
  int64_t presentDuration = 0;
};
extern GraphicsFrameState g_GraphicsFrame;

// The record as at process start (display shut-down, test fixtures).
void Graphics_FrameReset();

// False without a device.
bool Graphics_BeginFrame();
// Ends the frame; presents it (copy to the back buffer, present, pacing) when asked, else only
// paces. False without a device.
bool Graphics_EndFrame(bool present);
// A display reset: the display's size and sync are applied, the targets cleared, states re-sent.
bool GR_D3D_Reset();

// Clamped to the window's client size; nothing when unchanged.
void Graphics_SetSize(int32_t width, int32_t height);
// The same without the unchanged check (start-up).
void Graphics_SetSizeForced(int32_t width, int32_t height);
void Graphics_GetSize(int32_t* width, int32_t* height);
void Graphics_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void Graphics_GetViewport(int32_t out[4]);
void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void GR_D3D_SetScissor(int32_t x, int32_t y, int32_t width, int32_t height);
void Graphics_SetView(float x, float y, float width, float height, float angle);
void Graphics_SetViewArea(float x, float y, float width, float height, float angle);
// The view and projection of Graphics_SetView alone: looking at the area's centre from in front,
// rotated by the angle, orthographic over the area with depths 1 to 32000.
void Graphics_SetViewMatrices(float x, float y, float width, float height, float angle);
// From a camera's matrices; the inverses may be null (computed here).
void Graphics_UpdateViewArea(const float view[16], const float projection[16], const float* inverseView,
                             const float* inverseViewProjection);
const float (*Graphics_GetFrustumPlanes())[4];

// Draws the region (sx, sy, width, height) of the source at (x, y) of the destination, which the
// caller has made the render target; matrices, viewport and scissor are as they were after.
void GR_Texture_CopyRegion(D3DTexture* destination, int32_t x, int32_t y, D3DTexture* source, int32_t sx, int32_t sy,
                           int32_t width, int32_t height);
// Whether surfaces of a surface format can be made, sampled, rendered and blended into. Without a
// device the answer is the formats every device has.
bool GR_D3D_IsSurfaceFormatSupported(int32_t format);

// Pixel blocks are malloc'd (free them), width x height x 4 bytes, rows top first; parts outside
// the texture read as zero. Null when the region lies wholly outside or nothing can be read.
uint8_t* Graphics_ReadFrameTarget(int32_t x, int32_t y, int32_t width, int32_t height, int32_t* format);
uint8_t* GR_Texture_ReadPixels(D3DTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// The depth of a render target's depth-stencil as floats 0 to 1 (malloc'd, width x height), and
// back (clamped to 0 to 1, the stencil kept). Null or false without a depth-stencil.
float* GR_Texture_ReadDepth(D3DTexture* texture);
bool GR_Texture_WriteDepth(const float* depth, D3DTexture* texture);
// Writes the part of the block that lies inside the texture.
void GR_Texture_WritePixels(const uint8_t* pixels, D3DTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height);
