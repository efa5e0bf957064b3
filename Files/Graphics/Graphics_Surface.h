// Graphics_Surface: render-target surfaces: the surface table (id to record), their creation,
// resizing and freeing, the queries, drawing a surface as a textured quad, the target stack that
// scripts push with surface_set_target and pop with surface_reset_target, and reading a region of
// a surface back into a bitmap.
//
// Owns: every surface record, the next-id counter, the current colour targets of the four stages
// and the depth target, the surface stack (at most 17 entries in use), and the application
// surface's id and size (which the room draw pass decides and the queries answer for).
// Does not: make device textures (the texture table does), or own the device's render-target
// levels (TexturesM); each stage-0 set that changes the target pushes one device level.
// Invariants: every successful stage-0 set pushes exactly one stack entry and pairs with exactly
// one reset; a refused set (the device's levels full included) pushes nothing.
// Threads: main thread only.
#pragma once

#include <cstdint>

class TBitmap;

constexpr int32_t kSurfaceStackSize = 17;
constexpr int32_t kSurfaceStages = 4;
// The largest side a script may give a surface (surface_resize refuses more).
constexpr int32_t kSurfaceMaxSide = 8192;
// The application surface's id after every surface was freed (no live surface has it).
constexpr int32_t kApplicationSurfaceFreed = static_cast<int32_t>(0xFEEEDEADu);

struct GR_Surface {
  int32_t id = -1;
  int32_t texture = -1;       // colour texture; -1 while being recreated
  int32_t depthTexture = -1;  // -1 when the surface has none
  int32_t width = 0;
  int32_t height = 0;
};

struct ApplicationSurfaceState {
  int32_t id = -1;
  int32_t width = 0;
  int32_t height = 0;
};
extern ApplicationSurfaceState g_ApplicationSurface;

// Highest id handed out so far plus one: handle checks compare surface indices with it.
extern int32_t g_SurfaceTableLength;
inline int32_t SurfaceTable_Length() { return g_SurfaceTableLength; }

// A new surface (id -1) or the textures of an existing one made again (id >= 0), the old ones
// freed only once the new ones exist. -1 on failure; the device failing to make them removes a
// surface made again, a refused allocation (std::bad_alloc) leaves it as it was.
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
// Without force the application surface is left alone.
void GR_Surface_Free(int32_t id, bool force);
// The display's reset, the device's loss and the game's end: every target is let go first (stages
// 1-3 and the whole stack), then each surface is freed once, with no report.
void GR_Surface_FreeAll();
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
bool GR_Surface_Exists(int32_t id);
GR_Surface* GR_Surface_Get(int32_t id);
int32_t GR_Surface_GetWidth(int32_t id);
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);
int32_t GR_Surface_GetDepthTexture(int32_t id);
bool GR_Surface_HasDepth(int32_t id);
int32_t GR_Surface_GetFormat(int32_t id);
bool GR_Surface_IsValidFormat(int32_t format);
const char* GR_Surface_FormatName(int32_t format);
bool GR_Surface_IsTarget(int32_t id);
bool GR_Surface_SetTarget(int32_t stage, int32_t id, int32_t depth);
bool GR_Surface_ResetTarget();
int32_t GR_Surface_GetTarget();
int32_t GR_Surface_GetDepthTarget();
int32_t GR_Surface_GetTargetExt(int32_t stage);
int32_t GR_Surface_StackDepth();
// The id the next new surface takes.
int32_t GR_Surface_NextId();
// Stack entries that name the camera name -2 instead (the camera was destroyed).
void GR_Surface_ForgetCamera(int32_t cameraId);
GR_Surface* GR_Surface_ReleaseTextures(int32_t id);
void GR_Surface_SetDepthEnabled(bool enabled);
bool GR_Surface_DepthEnabled();

void GR_Surface_Draw(int32_t id, float x, float y);
void GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                        float alpha);
void GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha);
bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                         float yscale, uint32_t colour, float alpha);
void GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            float alpha);
void GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileAcross, bool tileDown,
                          float areaLeft, float areaTop, float areaWidth, float areaHeight, uint32_t colour, float alpha);

// A 32-bit bitmap of the region; parts outside the surface are zero. Null without a device, for a
// missing surface or one that is not RGBA8. The caller destroys it.
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
// Cuts a script's region down to the part that lies inside an area of areaWidth x areaHeight
// pixels, in 64-bit arithmetic; false when nothing of it does.
bool GR_ClipRegion(int32_t areaWidth, int32_t areaHeight, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// A script's surface region made safe to read back; false for a missing surface or an empty
// region. A region whose sides are within kSurfaceMaxSide is kept whole, so its image has the size
// asked for with zero pixels where it leaves the surface. A larger side would size a block for
// pixels no surface can have (gigabytes, or a product that wraps 64 bits): such a region is cut to
// the surface instead, and false when nothing of it lies on the surface.
bool GR_Surface_BoundRegion(int32_t id, int32_t* x, int32_t* y, int32_t* width, int32_t* height);

// Every surface freed, the stack, targets and ids as at start (the end of a run, after the
// display shut down; test fixtures).
void GR_Surface_Reset();
