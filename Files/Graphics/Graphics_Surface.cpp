// Graphics_Surface: render-target surfaces and the surface target stack (see the header).
#include "Files/Graphics/Graphics_Surface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Platform/Assert.h"

// ---- Constants -------------------------------------------------------------------------------

constexpr float kDegreesToRadians = 0.017453292f;
constexpr int32_t kNoCamera = -1;

// ---- Types -----------------------------------------------------------------------------------

namespace {

struct SurfaceStackEntry {
  int32_t viewport[4];
  float viewArea[5];
  // The active camera's own matrices; meaningful only when cameraId is not kNoCamera.
  float cameraView[16];
  float cameraProjection[16];
  int32_t cameraId;
  bool spriteCullOff;
  int32_t targets[kSurfaceStages];
  int32_t depthTarget;
};

struct SurfaceState {
  std::map<int32_t, GR_Surface*> table;
  int32_t nextId = 0;
  int32_t targets[kSurfaceStages] = {-1, -1, -1, -1};
  int32_t depthTarget = -1;
  SurfaceStackEntry stack[kSurfaceStackSize] = {};
  int32_t depth = 0;
  bool depthEnabled = true;
};

SurfaceState g_Surfaces;

}  // namespace

ApplicationSurfaceState g_ApplicationSurface;
int32_t g_SurfaceTableLength = 0;

// ---- File-local helpers ----------------------------------------------------------------------

static D3DTexture* Surface_DeviceTexture(const GR_Surface* s) {
  return s != nullptr && s->texture >= 0 ? GR_Texture_GetD3DTexture(s->texture) : nullptr;
}

static void Surface_SetAppSize(int32_t id, int32_t width, int32_t height) {
  if (id != g_ApplicationSurface.id) return;
  g_ApplicationSurface.width = width;
  g_ApplicationSurface.height = height;
}

static void Surface_Remove(int32_t id) {
  auto it = g_Surfaces.table.find(id);
  if (it == g_Surfaces.table.end()) return;
  delete it->second;
  g_Surfaces.table.erase(it);
}

// Ids are never reused while the counter moves on: a script holding a freed surface's id must
// not find somebody else's surface behind it.
// A refused record or table entry lists nothing and takes no id.
static int32_t Surface_NewId() {
  int32_t id = g_Surfaces.nextId;
  while (g_Surfaces.table.count(id) != 0) ++id;
  auto record = std::make_unique<GR_Surface>();
  record->id = id;
  g_Surfaces.table.emplace(id, record.get());
  record.release();
  g_Surfaces.nextId = id + 1;
  g_SurfaceTableLength = std::max(g_SurfaceTableLength, id + 1);
  return id;
}

// A surface's colour target and, with depth enabled, its depth target. False when the device
// cannot make one; what was made is in *colour and *depth either way, for the caller to unload.
static bool Surface_MakeTargets(int32_t width, int32_t height, int32_t format, int32_t* colour, int32_t* depth) {
  *colour = GR_Texture_CreateRenderTarget(width, height, true, false, format);
  if (*colour < 0 || GR_Texture_GetD3DTexture(*colour) == nullptr) return false;
  if (!g_Surfaces.depthEnabled) return true;
  *depth = GR_Texture_CreateRenderTarget(width, height, false, false, kSurfaceFormatDepth);
  return *depth >= 0 && GR_Texture_GetD3DTexture(*depth) != nullptr;
}

static void Surface_UnloadTargets(int32_t colour, int32_t depth) {
  if (depth >= 0) GR_Texture_Unload(depth);
  if (colour >= 0) GR_Texture_Unload(colour);
}

// A surface made again under its own id that could not be: it is gone.
static void Surface_Drop(int32_t id) {
  Surface_SetAppSize(id, 1, 1);
  Surface_Remove(id);
}

static bool Surface_TargetChangesOnReset(const SurfaceStackEntry& e) {
  if (e.depthTarget != g_Surfaces.depthTarget) return true;
  for (int32_t i = 0; i < kSurfaceStages; ++i) {
    if (e.targets[i] != g_Surfaces.targets[i]) return true;
  }
  return false;
}

static void Surface_PushEntry() {
  SurfaceStackEntry& e = g_Surfaces.stack[g_Surfaces.depth++];
  Graphics_GetViewport(e.viewport);
  if (const CCamera* camera = CCameraManager::GetActiveCamera()) {
    const float area[5] = {camera->viewX, camera->viewY, camera->viewWidth, camera->viewHeight, camera->angle};
    memcpy(e.viewArea, area, sizeof e.viewArea);
    memcpy(e.cameraView, camera->view, sizeof e.cameraView);
    memcpy(e.cameraProjection, camera->projection, sizeof e.cameraProjection);
    e.cameraId = camera->id;
  } else {
    memcpy(e.viewArea, g_GraphicsFrame.viewArea, sizeof e.viewArea);
    e.cameraId = kNoCamera;
  }
  e.spriteCullOff = g_DrawState.spriteCullOff;
  memcpy(e.targets, g_Surfaces.targets, sizeof e.targets);
  e.depthTarget = g_Surfaces.depthTarget;
}

// What popping the entry gives back besides the targets, once the stack's depth is already lowered.
static void Surface_RestoreView(const SurfaceStackEntry& e, bool changes) {
  g_DrawState.spriteCullOff = e.spriteCullOff;
  // Back on the back buffer inside the GUI pass: the GUI set-up, not the saved room view.
  if (g_RoomDraw.inGuiPass && g_Surfaces.depth == 0) {
    GUI_RestoreView();
    return;
  }
  if (!changes) return;
  Graphics_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
  auto giveSavedMatrices = [&e](CCamera* camera) {
    camera->SetViewMat(e.cameraView);
    camera->SetProjMat(e.cameraProjection);
    camera->Apply();
  };
  CCamera* saved = e.cameraId >= 0 ? CCameraManager::GetCamera(e.cameraId) : nullptr;
  if (saved != nullptr) {
    CCameraManager::SetActiveCamera(saved->id);
    giveSavedMatrices(saved);
    // The default view camera was set up for the target since: its rectangle goes back as well.
    if (saved->id != g_RoomDraw.defaultViewCamera) return;
  }
  CCamera* active = CCameraManager::GetActiveCamera();
  if (active == nullptr) {
    Graphics_SetView(e.viewArea[0], e.viewArea[1], e.viewArea[2], e.viewArea[3], e.viewArea[4]);
    return;
  }
  Camera_SetupView(e.viewArea[0], e.viewArea[1], e.viewArea[2], e.viewArea[3], e.viewArea[4], active);
  // Matrices are in the entry only when a camera was active at the set (a destroyed one included).
  if (e.cameraId != kNoCamera) giveSavedMatrices(active);
}

// Every target a script set lets go at once, as the resets of every set would leave it: the stack
// comes back to its first entry's view and sprite culling, and stages 1-3 (which no entry records
// and no reset can undo while the stack is empty) go back to nothing. Afterwards no surface texture
// is a bound target, so freeing one is never refused.
static void Surface_EndTargets() {
  SurfaceState& st = g_Surfaces;
  bool bound = st.depth > 0 || st.depthTarget != -1;
  for (const int32_t target : st.targets) bound = bound || target != -1;
  if (!bound) return;
  GR_D3D_ResetRenderTargets();
  for (int32_t& target : st.targets) target = -1;
  st.depthTarget = -1;
  const bool popped = st.depth > 0;
  st.depth = 0;
  if (popped) Surface_RestoreView(st.stack[0], true);
}

// Each id leaves the record once its texture is gone: a free refused part-way leaves the record
// naming only textures it still owns.
static void Surface_UnloadTextures(GR_Surface* s) {
  if (s->texture >= 0) {
    GR_Texture_Unload(s->texture);
    s->texture = -1;
  }
  if (s->depthTexture >= 0) {
    GR_Texture_Unload(s->depthTexture);
    s->depthTexture = -1;
  }
}

// ---- Public functions ------------------------------------------------------------------------

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
  const int32_t given = id;
  if (given >= 0 && GR_Surface_Get(given) == nullptr) return -1;
  // A new surface is listed only once its targets exist, and a surface made again keeps its old
  // textures until the new ones exist: a refusal while they are made lists nothing, keeps no new
  // texture and leaves a surface made again as it was (size, contents, id).
  int32_t colour = -1;
  int32_t depth = -1;
  bool made = false;
  try {
    made = Surface_MakeTargets(width, height, format, &colour, &depth);
    if (made && given < 0) id = Surface_NewId();
  } catch (...) {
    Surface_UnloadTargets(colour, depth);
    throw;
  }
  // The old textures go only now; when the device could not make the new ones (no refusal), the
  // surface made again goes with them.
  if (given >= 0) GR_Surface_ReleaseTextures(given);
  if (!made) {
    Surface_UnloadTargets(colour, depth);
    if (given >= 0) Surface_Drop(given);
    return -1;
  }
  GR_Surface* s = g_Surfaces.table[id];
  s->texture = colour;
  s->depthTexture = depth;
  s->width = width;
  s->height = height;
  Surface_SetAppSize(id, width, height);
  return id;
}

GR_Surface* GR_Surface_ReleaseTextures(int32_t id) {
  GR_Surface* s = GR_Surface_Get(id);
  if (s == nullptr) return nullptr;
  bool bound = id == g_Surfaces.depthTarget;
  for (int32_t i = 0; i < kSurfaceStages; ++i) bound = bound || g_Surfaces.targets[i] == id;
  if (bound) GR_Surface_ResetTarget();
  Surface_UnloadTextures(s);
  return s;
}

void GR_Surface_Free(int32_t id, bool force) {
  if (!force && id == g_ApplicationSurface.id) return;
  if (GR_Surface_Get(id) == nullptr) return;
  VertexBuilder_Flush();
  GR_Surface_ReleaseTextures(id);
  Surface_Remove(id);
}

void GR_Surface_FreeAll() {
  Surface_EndTargets();
  while (!g_Surfaces.table.empty()) {
    // Out of the table before its textures go: a free that throws leaves no freed record listed,
    // and the records still listed are whole for the next free-all.
    const std::unique_ptr<GR_Surface> s(g_Surfaces.table.extract(g_Surfaces.table.begin()).mapped());
    Surface_UnloadTextures(s.get());
  }
  g_ApplicationSurface.id = kApplicationSurfaceFreed;
}

bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) {
  if (GR_Surface_IsTarget(id)) {
    Error_Show(
        "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface "
        "stack.");
    return false;
  }
  if (GR_Surface_Get(id) == nullptr) return false;
  const int32_t format = GR_Surface_GetFormat(id);
  VertexBuilder_Flush();
  return GR_Surface_Create(width, height, id, format != 0 ? format : kSurfaceFormatRGBA8) >= 0;
}

GR_Surface* GR_Surface_Get(int32_t id) {
  auto it = g_Surfaces.table.find(id);
  return it == g_Surfaces.table.end() ? nullptr : it->second;
}

bool GR_Surface_Exists(int32_t id) { return GR_Surface_Get(id) != nullptr; }

int32_t GR_Surface_GetWidth(int32_t id) {
  if (id == g_ApplicationSurface.id) return g_ApplicationSurface.width;
  const GR_Surface* s = GR_Surface_Get(id);
  return s != nullptr ? s->width : -1;
}

int32_t GR_Surface_GetHeight(int32_t id) {
  if (id == g_ApplicationSurface.id) return g_ApplicationSurface.height;
  const GR_Surface* s = GR_Surface_Get(id);
  return s != nullptr ? s->height : -1;
}

int32_t GR_Surface_GetTexture(int32_t id) {
  const GR_Surface* s = GR_Surface_Get(id);
  return s != nullptr ? s->texture : -1;
}

int32_t GR_Surface_GetDepthTexture(int32_t id) {
  const GR_Surface* s = GR_Surface_Get(id);
  return s != nullptr ? s->depthTexture : -1;
}

bool GR_Surface_HasDepth(int32_t id) { return GR_Surface_GetDepthTexture(id) >= 0; }

int32_t GR_Surface_GetFormat(int32_t id) {
  const D3DTexture* t = Surface_DeviceTexture(GR_Surface_Get(id));
  return t != nullptr ? t->format : 0;
}

bool GR_Surface_IsValidFormat(int32_t format) { return format == kSurfaceFormatRGBA8 || (format >= 9 && format <= 15); }

const char* GR_Surface_FormatName(int32_t format) {
  switch (format) {
    case kSurfaceFormatRGBA8: return "surface_rgba8unorm";
    case kSurfaceFormatR16F: return "surface_r16float";
    case kSurfaceFormatR32F: return "surface_r32float";
    case kSurfaceFormatRGBA4: return "surface_rgba4unorm";
    case kSurfaceFormatR8: return "surface_r8unorm";
    case kSurfaceFormatRG8: return "surface_rg8unorm";
    case kSurfaceFormatRGBA16F: return "surface_rgba16float";
    case kSurfaceFormatRGBA32F: return "surface_rgba32float";
    default: return "surface_unknown";
  }
}

bool GR_Surface_IsTarget(int32_t id) {
  if (id >= 0 && id == g_Surfaces.depthTarget) return true;
  for (int32_t i = 0; i < kSurfaceStages; ++i) {
    if (g_Surfaces.targets[i] == id) return true;
  }
  for (int32_t level = g_Surfaces.depth - 1; level >= 0; --level) {
    const SurfaceStackEntry& e = g_Surfaces.stack[level];
    if (e.depthTarget == id) return true;
    for (int32_t i = 0; i < kSurfaceStages; ++i) {
      if (e.targets[i] == id) return true;
    }
  }
  return false;
}

bool GR_Surface_SetTarget(int32_t stage, int32_t id, int32_t depth) {
  if (stage > 3 || stage < 0) {
    g_DebugConsole->Output("surface_set_target failing as stage not valid %d %d\n", stage, g_Surfaces.depth);
    return false;
  }
  if (stage == 0 && depth == -1) depth = id;
  const bool changes =
      id != g_Surfaces.targets[stage] || (stage == 0 && depth != g_Surfaces.depthTarget);
  if (changes) {
    if (GR_D3D_Device() == nullptr) {
      g_DebugConsole->Output("surface_set_target failing as graphics are not valid %d\n", g_Surfaces.depth);
      return false;
    }
    VertexBuilder_Flush();
  }
  GR_Surface* s = GR_Surface_Get(id);
  if (s == nullptr) {
    Error_Show("Trying to set a surface target that does not exist.");
    return false;
  }
  D3DTexture* depthBuffer = nullptr;
  if (depth != -1) {
    GR_Surface* d = GR_Surface_Get(depth);
    if (d == nullptr) {
      Error_Show("Trying to use a depth buffer of a surface target that does not exist.");
      return false;
    }
    depthBuffer = d->depthTexture >= 0 ? GR_Texture_GetD3DTexture(d->depthTexture) : nullptr;
  }
  D3DTexture* colour = Surface_DeviceTexture(s);
  if (colour == nullptr) {
    g_DebugConsole->Output("surface_set_target failing as texture is NULL\n");
    return false;
  }
  if (g_Surfaces.depth >= kSurfaceStackSize) {
    Error_Show("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  if (stage != 0) {
    if (!changes) return true;
    g_Surfaces.targets[stage] = id;
    return GR_D3D_SetRenderTarget(stage, colour, nullptr);
  }
  // The device level is taken before the entry: a refused set leaves both stacks as they were, so
  // the script's resets still pair with the sets that succeeded.
  if (changes && !GR_D3D_PushRenderTarget()) {
    Error_Show("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  Surface_PushEntry();
  if (!changes) return true;
  if (!GR_D3D_SetRenderTarget(0, colour, depthBuffer)) {
    g_DebugConsole->Output("surface_set_target failing as SetRenderTarget failed %d\n", g_Surfaces.depth);
    return false;
  }
  Graphics_SetViewport(0, 0, s->width, s->height);
  Room_SetDefaultView(0.0f, 0.0f, static_cast<float>(s->width), static_cast<float>(s->height), 0.0f);
  g_Surfaces.targets[0] = id;
  g_Surfaces.depthTarget = depth;
  return true;
}

bool GR_Surface_ResetTarget() {
  if (g_Surfaces.depth <= 0) {
    Error_Show("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    return false;
  }
  const SurfaceStackEntry& e = g_Surfaces.stack[g_Surfaces.depth - 1];
  const bool changes = Surface_TargetChangesOnReset(e);
  if (changes) {
    if (GR_D3D_Device() == nullptr) {
      g_DebugConsole->Output("surface_reset_target failing as graphics not valid %d\n", g_Surfaces.depth);
      return false;
    }
    VertexBuilder_Flush();
    if (!GR_D3D_PopRenderTarget()) {
      g_DebugConsole->Output("surface_reset_target failing as RestoreRenderTarget fails %d\n", g_Surfaces.depth);
      return false;
    }
  }
  --g_Surfaces.depth;
  memcpy(g_Surfaces.targets, e.targets, sizeof e.targets);
  g_Surfaces.depthTarget = e.depthTarget;
  Surface_RestoreView(e, changes);
  return true;
}

int32_t GR_Surface_GetTarget() { return g_Surfaces.targets[0]; }
int32_t GR_Surface_GetDepthTarget() { return g_Surfaces.depthTarget; }
int32_t GR_Surface_GetTargetExt(int32_t stage) {
  return stage >= 0 && stage < kSurfaceStages ? g_Surfaces.targets[stage] : -1;
}
int32_t GR_Surface_StackDepth() { return g_Surfaces.depth; }
int32_t GR_Surface_NextId() { return g_Surfaces.nextId; }

void GR_Surface_ForgetCamera(int32_t cameraId) {
  for (int32_t i = 0; i < g_Surfaces.depth; ++i) {
    if (g_Surfaces.stack[i].cameraId == cameraId) g_Surfaces.stack[i].cameraId = -2;
  }
}

void GR_Surface_SetDepthEnabled(bool enabled) { g_Surfaces.depthEnabled = enabled; }
bool GR_Surface_DepthEnabled() { return g_Surfaces.depthEnabled; }

void GR_Surface_Draw(int32_t id, float x, float y) {
  const GR_Surface* s = GR_Surface_Get(id);
  if (s != nullptr) GR_Texture_DrawSimple(s->texture, x, y);
}

void GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                        float alpha) {
  const GR_Surface* s = GR_Surface_Get(id);
  if (s != nullptr) GR_Texture_Draw(s->texture, 0, 0, x, y, xscale, yscale, angle * kDegreesToRadians, colour, alpha);
}

void GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha) {
  const GR_Surface* s = GR_Surface_Get(id);
  if (s == nullptr || width <= 0 || height <= 0 || s->width <= 0 || s->height <= 0) return;
  GR_Texture_Draw(s->texture, 0, 0, x, y, width / static_cast<float>(s->width), height / static_cast<float>(s->height),
                  0.0f, colour, alpha);
}

bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                         float yscale, uint32_t colour, float alpha) {
  const GR_Surface* s = GR_Surface_Get(id);
  if (s == nullptr) {
    Error_Show("Trying to use non-existing surface.");
    return false;
  }
  GR_Texture_DrawPart(s->texture, left, top, width, height, x, y, xscale, yscale, 0.0f, colour, alpha);
  return true;
}

void GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            float alpha) {
  const GR_Surface* s = GR_Surface_Get(id);
  if (s == nullptr) return;
  GR_Texture_DrawGeneral(s->texture, left, top, width, height, x, y, xscale, yscale, angle * kDegreesToRadians, c1, c2,
                         c3, c4, alpha);
}

void GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileAcross, bool tileDown,
                          float areaLeft, float areaTop, float areaWidth, float areaHeight, uint32_t colour,
                          float alpha) {
  const GR_Surface* s = GR_Surface_Get(id);
  if (s == nullptr) return;
  GR_Texture_DrawTiled(s->texture, 0, 0, x, y, xscale, yscale, tileAcross, tileDown, areaLeft, areaTop, areaWidth,
                       areaHeight, colour, alpha);
}

// Reads the part of the region that lies on the texture into a zeroed block of the region's size.
// A region wholly off the texture reads nothing: the block stays zero.
static uint8_t* Surface_ReadClipped(D3DTexture* t, int32_t x, int32_t y, int32_t width, int32_t height) {
  g_DebugConsole->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y,
                         width, height);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  auto* block = static_cast<uint8_t*>(calloc(static_cast<size_t>(height), rowBytes));
  if (block == nullptr) return nullptr;
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + width, t->width);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + height, t->height);
  if (right <= left || bottom <= top) return block;
  const auto w = static_cast<int32_t>(right - left), h = static_cast<int32_t>(bottom - top);
  uint8_t* part = GR_Texture_ReadPixels(t, static_cast<int32_t>(left), static_cast<int32_t>(top), w, h);
  if (part == nullptr) return block;
  for (int32_t row = 0; row < h; ++row) {
    memcpy(block + (static_cast<size_t>(top - y) + row) * rowBytes + static_cast<size_t>(left - x) * 4,
           part + static_cast<size_t>(row) * w * 4, static_cast<size_t>(w) * 4);
  }
  free(part);
  return block;
}

TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (GR_D3D_Device() == nullptr || width <= 0 || height <= 0) return nullptr;
  VertexBuilder_Flush();
  D3DTexture* t = Surface_DeviceTexture(GR_Surface_Get(id));
  if (t == nullptr) return nullptr;
  if (t->format != kSurfaceFormatRGBA8) {
    g_DebugConsole->Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                           GR_Surface_FormatName(t->format), "surface_rgba8unorm");
    return nullptr;
  }
  const bool inside = x >= 0 && y >= 0 && static_cast<int64_t>(x) + width <= t->width &&
                      static_cast<int64_t>(y) + height <= t->height;
  // Both held until the image is handed out: a refused bitmap or image block frees them.
  const std::unique_ptr<uint8_t, decltype(&free)> pixels(
      inside ? GR_Texture_ReadPixels(t, x, y, width, height) : Surface_ReadClipped(t, x, y, width, height), &free);
  if (pixels == nullptr) return nullptr;
  std::unique_ptr<TBitmap, void (*)(TBitmap*)> bitmap(TBitmap_New(), [](TBitmap* b) { b->Destroy(); });
  bitmap->SetFormat(kBitmapFormat32);
  bitmap->SetWidth(width);
  bitmap->SetHeight(height);
  uint8_t* row = nullptr;
  int32_t pitch = 0;
  bitmap->Lock(0, &row, &pitch);
  for (int32_t i = 0; i < height && row != nullptr; ++i) {
    memcpy(row + static_cast<ptrdiff_t>(i) * pitch, pixels.get() + static_cast<size_t>(i) * width * 4,
           static_cast<size_t>(width) * 4);
  }
  bitmap->Unlock();
  return bitmap.release();
}

bool GR_ClipRegion(int32_t areaWidth, int32_t areaHeight, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  const int64_t left = std::max<int64_t>(*x, 0), top = std::max<int64_t>(*y, 0);
  const int64_t right = std::min<int64_t>(int64_t{*x} + *width, areaWidth);
  const int64_t bottom = std::min<int64_t>(int64_t{*y} + *height, areaHeight);
  if (right <= left || bottom <= top) return false;
  *x = static_cast<int32_t>(left);
  *y = static_cast<int32_t>(top);
  *width = static_cast<int32_t>(right - left);
  *height = static_cast<int32_t>(bottom - top);
  return true;
}

bool GR_Surface_BoundRegion(int32_t id, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  if (!GR_Surface_Exists(id) || *width <= 0 || *height <= 0) return false;
  if (*width <= kSurfaceMaxSide && *height <= kSurfaceMaxSide) return true;
  return GR_ClipRegion(GR_Surface_GetWidth(id), GR_Surface_GetHeight(id), x, y, width, height);
}

void GR_Surface_Reset() {
  GR_Surface_FreeAll();
  g_Surfaces = SurfaceState();
  g_ApplicationSurface = ApplicationSurfaceState();
  g_SurfaceTableLength = 0;
}
