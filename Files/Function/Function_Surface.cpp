// Function_Surface: the surface and screen-capture built-ins (see the header).
#include "Files/Function/Function_Surface.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Function/Function_ResourceResult.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Run/GameHeader.h"

namespace {

constexpr uint32_t kOpaqueAlpha = 0xFF000000u;
constexpr uint32_t kSurfaceColourMask = 0xFFFFFFu;
constexpr uint32_t kSurfaceDefaultColour = 0xFFFFFFu;
constexpr const char* kSurfaceMissing = "Trying to use non-existing surface.";

// Reads the rectangle of the frame and writes it as a w x h PNG, every pixel made opaque: the
// window shows no transparency, so the file shows none either.
void Screen_SaveRect(const char* path, int32_t x, int32_t y, int32_t w, int32_t h, const char* name) {
  int32_t format = 0;
  // Held by scope: the report and a refused encoding both leave by exception.
  const std::unique_ptr<uint8_t, decltype(&free)> pixels(Graphics_ReadFrameTarget(x, y, w, h, &format), &free);
  if (pixels == nullptr) return;
  if (format != kSurfaceFormatRGBA8) {
    Error_Show("%s() trying to save screen from surface with unsupported format %s", name,
               GR_Surface_FormatName(format));
    return;
  }
  auto* words = reinterpret_cast<uint32_t*>(pixels.get());
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) words[i] |= kOpaqueAlpha;
  write_png_file(path, pixels.get(), w, h, -1);
}

}  // namespace

// What the window shows of the game: the application surface's rectangle, inside the letterbox
// when the game keeps its aspect ratio.
void F_ScreenSave(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const char* path = QnGetString(args, 0);
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  GetAppSurfaceRect(&left, &top, &right, &bottom);
  const int32_t w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return;
  Screen_SaveRect(path, left, top, w, h, "screen_save");
}

void F_ScreenSavePart(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const char* path = QnGetString(args, 0);
  int32_t x = QnGetInt32(args, 1), y = QnGetInt32(args, 2);
  int32_t w = QnGetInt32(args, 3), h = QnGetInt32(args, 4);
  int32_t windowWidth = 0, windowHeight = 0;
  Graphics_GetSize(&windowWidth, &windowHeight);
  if (!GR_ClipRegion(windowWidth, windowHeight, &x, &y, &w, &h)) return;
  Screen_SaveRect(path, x, y, w, h, "screen_save_part");
}

// ---- Surfaces --------------------------------------------------------------------------------

namespace {

int32_t SurfaceFn_Id(RValue* args, int n) { return QnGetRefChecked(args, n, kRefTypeSurface, nullptr, false, false); }

// Creation, resizing and freeing are logged for the debugger unless the game turned it off.
bool SurfaceFn_Logging() { return !g_GameHeader.debuggerOff; }

uint32_t SurfaceFn_Colour(RValue* args, int n) { return static_cast<uint32_t>(QnGetInt32(args, n)); }

// The pixel at (x, y) as the getpixel built-ins give it; 0 when nothing can be read there.
void SurfaceFn_GetPixel(RValue& result, RValue* args, bool dropAlpha) {
  RValue_SetReal(&result, 0);
  const int32_t id = SurfaceFn_Id(args, 0);
  if (!GR_Surface_Exists(id)) {
    Error_Show("%s", kSurfaceMissing);
    return;
  }
  const int32_t x = QnGetInt32(args, 1), y = QnGetInt32(args, 2);
  D3DTexture* texture = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(id));
  if (texture == nullptr) return;
  const int32_t format = texture->format;
  if (format != kSurfaceFormatRGBA8 && !GR_Surface_IsValidFormat(format)) {
    Error_Show("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
               GR_Surface_FormatName(format));
    return;
  }
  uint8_t* pixel = GR_Texture_ReadPixels(texture, x, y, 1, 1);
  if (pixel == nullptr) return;
  // The device reads back eight bits per channel: red in the low byte, alpha in the high byte.
  const uint32_t word = pixel[0] | (pixel[1] << 8) | (pixel[2] << 16) | (static_cast<uint32_t>(pixel[3]) << 24);
  free(pixel);
  if (format == kSurfaceFormatRGBA8 || format == kSurfaceFormatRGBA4) {
    RValue_SetReal(&result, dropAlpha ? (word & kSurfaceColourMask) : word);
  } else if (format == kSurfaceFormatR8) {
    RValue_SetReal(&result, word & 0xFF);
  } else if (format == kSurfaceFormatRG8) {
    RValue_SetReal(&result, word & 0xFFFF);
  } else {
    const double channels[4] = {(word & 0xFF) / 255.0, ((word >> 8) & 0xFF) / 255.0, ((word >> 16) & 0xFF) / 255.0,
                                (word >> 24) / 255.0};
    ResourceResult_Reals(result, channels, dropAlpha ? 3 : 4);
  }
}

// Reads the region and writes it as a PNG to the file name or buffer of argument 1. The file name
// goes through the save area's checks; a refused name writes nothing.
void SurfaceFn_Save(RValue* args, bool part, const char* name) {
  const int32_t id = SurfaceFn_Id(args, 0);
  const char* path = nullptr;
  int32_t buffer = -1;
  if (RValue_Kind(&args[1]) == VALUE_STRING)
    path = QnGetString(args, 1);
  else
    buffer = QnGetRef(args, 1, kRefTypeBuffer, BufferTable_Length(), nullptr, false, false);
  int32_t x = 0, y = 0, w = 0, h = 0;
  if (part) {
    x = QnGetInt32(args, 2);
    y = QnGetInt32(args, 3);
    w = QnGetInt32(args, 4);
    h = QnGetInt32(args, 5);
  }
  if (!GR_Surface_Exists(id)) {
    Error_Show("%s", kSurfaceMissing);
    return;
  }
  D3DTexture* texture = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(id));
  const int32_t format = texture != nullptr ? texture->format : 0;
  if (format != kSurfaceFormatRGBA8) {
    Error_Show("%s: surface format is %s but must be %s", name, GR_Surface_FormatName(format),
               GR_Surface_FormatName(kSurfaceFormatRGBA8));
    return;
  }
  if (!part) {
    w = GR_Surface_GetWidth(id);
    h = GR_Surface_GetHeight(id);
  }
  // An empty or negative part has no image to write; one wholly off the surface reads no block.
  if (!GR_Surface_BoundRegion(id, &x, &y, &w, &h)) return;
  // Held by scope: a buffer that is gone is reported, and the report may be thrown into the script.
  const std::unique_ptr<uint8_t, decltype(&free)> pixels(GR_Texture_ReadPixels(texture, x, y, w, h), &free);
  if (pixels == nullptr) return;
  write_png_file(path, pixels.get(), w, h, buffer);
}

void SurfaceFn_Copy(RValue* args, bool part) {
  const int32_t dest = SurfaceFn_Id(args, 0);
  const int32_t x = QnGetInt32(args, 1), y = QnGetInt32(args, 2);
  const int32_t source = SurfaceFn_Id(args, 3);
  if (!GR_Surface_Exists(dest) || !GR_Surface_Exists(source)) {
    Error_Show("%s", kSurfaceMissing);
    return;
  }
  int32_t sx = 0, sy = 0, sw = GR_Surface_GetWidth(source), sh = GR_Surface_GetHeight(source);
  if (part) {
    sx = QnGetInt32(args, 4);
    sy = QnGetInt32(args, 5);
    sw = QnGetInt32(args, 6);
    sh = QnGetInt32(args, 7);
  }
  if (!GR_Surface_SetTarget(0, dest, dest)) return;
  g_RenderStateManager.PushStates();
  g_RenderStateManager.SetRenderState(kRS_AlphaBlendEnable, 0);
  g_RenderStateManager.SetRenderState(kRS_ZEnable, 0);
  GR_Texture_CopyRegion(GR_Texture_GetD3DTexture(GR_Surface_GetTexture(dest)), x, y,
                        GR_Texture_GetD3DTexture(GR_Surface_GetTexture(source)), sx, sy, sw, sh);
  g_RenderStateManager.PopStates(true);
  GR_Surface_ResetTarget();
}

bool SurfaceFn_CheckDrawn(int32_t id) {
  if (GR_Surface_Exists(id)) return true;
  Error_Show("%s", kSurfaceMissing);
  return false;
}

}  // namespace

VL_SURFACE_BUILTIN(F_SurfaceCreate) {
  RValue_SetReal(&result, 0);
  const int32_t w = QnGetInt32(args, 0), h = QnGetInt32(args, 1);
  if (w <= 0 || h <= 0) {
    Error_Show("Can't create a surface with either a width or height with a value less than or equal to zero");
    return;
  }
  int32_t format = kSurfaceFormatRGBA8;
  if (argc >= 3) format = QnGetInt32(args, 2);
  if (!GR_Surface_IsValidFormat(format)) {
    Error_Show("Surface can't be created with format %d\n", format);
    return;
  }
  if (!GR_Texture_IsFormatSupported(format)) {
    Error_Show("Platform doesn't support surface created with format %d\n", format);
    return;
  }
  const int32_t id = GR_Surface_Create(w, h, -1, format);
  // A refused log line fails the call: the surface the script never receives goes with it.
  try {
    if (SurfaceFn_Logging()) Debug_LogEvent(kDebugEventGraphics, "Create %ix%i surface (id %i)", w, h, id);
  } catch (...) {
    GR_Surface_Free(id, true);
    throw;
  }
  ResourceResult_MakeRef(result, kRefTypeSurface, id);
}

VL_SURFACE_BUILTIN(F_SurfaceCreateExt) {
  RValue_SetReal(&result, -1);
  Error_Show("surface_create_ext() not supported");
}

VL_SURFACE_BUILTIN(F_SurfaceFree) {
  if (RValue_Kind(&args[0]) == VALUE_UNDEFINED) return;
  const int32_t id = SurfaceFn_Id(args, 0);
  if (id < 0) return;
  if (GR_Surface_IsTarget(id)) {
    Error_Show(
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
        "stack.");
    return;
  }
  // Made before the free, as for a resize: a refused line fails the call with the surface kept.
  const bool logging = SurfaceFn_Logging();
  DebugEvent line = logging ? Debug_PrepareEvent(kDebugEventGraphics, "Free surface (id %i)", id) : DebugEvent{};
  GR_Surface_Free(id, false);
  if (logging) Debug_QueueEvent(std::move(line));
}

VL_SURFACE_BUILTIN(F_SurfaceExists) {
  const int32_t id = QnGetRefChecked(args, 0, kRefTypeSurface, nullptr, false, true);
  RValue_SetReal(&result, GR_Surface_Exists(id) ? 1.0 : 0.0);
}

VL_SURFACE_BUILTIN(F_SurfaceResize) {
  const int32_t id = SurfaceFn_Id(args, 0);
  const int32_t w = QnGetInt32(args, 1), h = QnGetInt32(args, 2);
  if (w < 1 || h < 1 || w > kSurfaceMaxSide || h > kSurfaceMaxSide) {
    Error_Show("Invalid surface dimensions");
    return;
  }
  // The application surface may be the target of the pass under way, or not made yet (before the
  // first draw, after a display reset): the next pass that makes or keeps it resizes it. Without
  // one, application_surface reads the freed id.
  if (id == kApplicationSurfaceFreed || (id == g_ApplicationSurface.id && id >= 0)) {
    g_RoomDraw.pendingWidth = w;
    g_RoomDraw.pendingHeight = h;
    g_RoomDraw.resizePending = true;
    RValue_SetReal(&result, 1);
    return;
  }
  if (!GR_Surface_Exists(id)) {
    Error_Show("Surface does not exist");
    return;
  }
  // The log line is made before the resize, which cannot be taken back: a refusal while it is made
  // fails the call with the surface as it was.
  const bool logging = SurfaceFn_Logging();
  DebugEvent line = logging ? Debug_PrepareEvent(kDebugEventGraphics, "Resize surface to %ix%i (id %i)", w, h, id)
                            : DebugEvent{};
  if (!GR_Surface_Resize(id, w, h)) return;
  RValue_SetReal(&result, 1);
  if (logging) Debug_QueueEvent(std::move(line));
}

VL_SURFACE_BUILTIN(F_SurfaceFormatIsSupported) {
  const int32_t format = QnGetInt32(args, 0);
  RValue_SetReal(&result, GR_Surface_IsValidFormat(format) && GR_Texture_IsFormatSupported(format) ? 1.0 : 0.0);
}

VL_SURFACE_BUILTIN(F_SurfaceGetFormat) { RValue_SetReal(&result, GR_Surface_GetFormat(SurfaceFn_Id(args, 0))); }
VL_SURFACE_BUILTIN(F_SurfaceGetWidth) { RValue_SetReal(&result, GR_Surface_GetWidth(SurfaceFn_Id(args, 0))); }
VL_SURFACE_BUILTIN(F_SurfaceGetHeight) { RValue_SetReal(&result, GR_Surface_GetHeight(SurfaceFn_Id(args, 0))); }
VL_SURFACE_BUILTIN(F_SurfaceGetTexture) { RValue_SetInt64(&result, GR_Surface_GetTexture(SurfaceFn_Id(args, 0))); }
VL_SURFACE_BUILTIN(F_SurfaceGetTextureDepth) {
  RValue_SetInt64(&result, GR_Surface_GetDepthTexture(SurfaceFn_Id(args, 0)));
}

VL_SURFACE_BUILTIN(F_SurfaceHasDepth) {
  const int32_t id = SurfaceFn_Id(args, 0);
  if (!GR_Surface_Exists(id)) {
    RValue_SetBool(&result, 0);
    Error_Show("surface_has_depth() - surface does not exist!");
    return;
  }
  RValue_SetBool(&result, GR_Surface_HasDepth(id));
}

VL_SURFACE_BUILTIN(F_SurfaceDepthDisable) { GR_Surface_SetDepthEnabled(!QnGetBool(args, 0)); }
VL_SURFACE_BUILTIN(F_SurfaceGetDepthDisable) { RValue_SetReal(&result, GR_Surface_DepthEnabled() ? 0.0 : 1.0); }

VL_SURFACE_BUILTIN(F_SurfaceSetTarget) {
  const int32_t id = SurfaceFn_Id(args, 0);
  const int32_t depth = argc >= 2 ? SurfaceFn_Id(args, 1) : id;
  RValue_SetReal(&result, GR_Surface_SetTarget(0, id, depth) ? 1.0 : 0.0);
}

VL_SURFACE_BUILTIN(F_SurfaceSetTargetExt) {
  const int32_t stage = QnGetInt32(args, 0);
  RValue_SetReal(&result, GR_Surface_SetTarget(stage, SurfaceFn_Id(args, 1), -1) ? 1.0 : 0.0);
}

VL_SURFACE_BUILTIN(F_SurfaceResetTarget) { RValue_SetReal(&result, GR_Surface_ResetTarget() ? 1.0 : 0.0); }
VL_SURFACE_BUILTIN(F_SurfaceGetTarget) { RValue_SetReal(&result, GR_Surface_GetTarget()); }
VL_SURFACE_BUILTIN(F_SurfaceGetTargetExt) { RValue_SetReal(&result, GR_Surface_GetTargetExt(QnGetInt32(args, 0))); }
VL_SURFACE_BUILTIN(F_SurfaceGetTargetDepth) { RValue_SetReal(&result, GR_Surface_GetDepthTarget()); }

VL_SURFACE_BUILTIN(F_SurfaceGetPixel) { SurfaceFn_GetPixel(result, args, true); }
VL_SURFACE_BUILTIN(F_SurfaceGetPixelExt) { SurfaceFn_GetPixel(result, args, false); }
VL_SURFACE_BUILTIN(F_SurfaceCopy) { SurfaceFn_Copy(args, false); }
VL_SURFACE_BUILTIN(F_SurfaceCopyPart) { SurfaceFn_Copy(args, true); }
VL_SURFACE_BUILTIN(F_SurfaceSave) { SurfaceFn_Save(args, false, "F_SurfaceSave"); }
VL_SURFACE_BUILTIN(F_SurfaceSavePart) { SurfaceFn_Save(args, true, "F_SurfaceSavePart"); }

// ---- Drawing surfaces ------------------------------------------------------------------------

VL_SURFACE_BUILTIN(F_DrawSurface) {
  const int32_t id = SurfaceFn_Id(args, 0);
  if (!SurfaceFn_CheckDrawn(id)) return;
  GR_Surface_DrawExt(id, QnGetFloat(args, 1), QnGetFloat(args, 2), 1.0f, 1.0f, 0.0f, kSurfaceDefaultColour,
                     Draw_GetAlpha());
}

VL_SURFACE_BUILTIN(F_DrawSurfaceExt) {
  const int32_t id = SurfaceFn_Id(args, 0);
  if (!SurfaceFn_CheckDrawn(id)) return;
  GR_Surface_DrawExt(id, QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4),
                     QnGetFloat(args, 5), SurfaceFn_Colour(args, 6), QnGetFloat(args, 7));
}

VL_SURFACE_BUILTIN(F_DrawSurfaceStretched) {
  const int32_t id = SurfaceFn_Id(args, 0);
  if (!SurfaceFn_CheckDrawn(id)) return;
  GR_Surface_DrawStretched(id, QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4),
                           kSurfaceDefaultColour, Draw_GetAlpha());
}

VL_SURFACE_BUILTIN(F_DrawSurfaceStretchedExt) {
  const int32_t id = SurfaceFn_Id(args, 0);
  if (!SurfaceFn_CheckDrawn(id)) return;
  GR_Surface_DrawStretched(id, QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4),
                           SurfaceFn_Colour(args, 5), QnGetFloat(args, 6));
}

VL_SURFACE_BUILTIN(F_DrawSurfacePart) {
  const float left = QnGetFloat(args, 1), top = QnGetFloat(args, 2), w = QnGetFloat(args, 3), h = QnGetFloat(args, 4);
  const float x = QnGetFloat(args, 5), y = QnGetFloat(args, 6);
  if (!GR_Surface_DrawPart(SurfaceFn_Id(args, 0), left, top, w, h, x, y, 1.0f, 1.0f, kSurfaceDefaultColour,
                           Draw_GetAlpha()))
    Error_Show("%s", kSurfaceMissing);
}

VL_SURFACE_BUILTIN(F_DrawSurfacePartExt) {
  const float left = QnGetFloat(args, 1), top = QnGetFloat(args, 2), w = QnGetFloat(args, 3), h = QnGetFloat(args, 4);
  const float x = QnGetFloat(args, 5), y = QnGetFloat(args, 6), xs = QnGetFloat(args, 7), ys = QnGetFloat(args, 8);
  const uint32_t colour = SurfaceFn_Colour(args, 9);
  const float alpha = QnGetFloat(args, 10);
  if (!GR_Surface_DrawPart(SurfaceFn_Id(args, 0), left, top, w, h, x, y, xs, ys, colour, alpha))
    Error_Show("%s", kSurfaceMissing);
}

VL_SURFACE_BUILTIN(F_DrawSurfaceGeneral) {
  const int32_t id = SurfaceFn_Id(args, 0);
  if (!SurfaceFn_CheckDrawn(id)) return;
  GR_Surface_DrawGeneral(id, QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4),
                         QnGetFloat(args, 5), QnGetFloat(args, 6), QnGetFloat(args, 7), QnGetFloat(args, 8),
                         QnGetFloat(args, 9), SurfaceFn_Colour(args, 10), SurfaceFn_Colour(args, 11),
                         SurfaceFn_Colour(args, 12), SurfaceFn_Colour(args, 13), QnGetFloat(args, 14));
}

VL_SURFACE_BUILTIN(F_DrawSurfaceTiled) {
  // Tiles cover the room: without one there is nothing to cover, and nothing is checked.
  if (CurrentRoom == nullptr) return;
  const int32_t id = SurfaceFn_Id(args, 0);
  if (!SurfaceFn_CheckDrawn(id)) return;
  GR_Surface_DrawTiled(id, QnGetFloat(args, 1), QnGetFloat(args, 2), 1.0f, 1.0f, true, true, 0.0f, 0.0f,
                       static_cast<float>(CurrentRoom->width), static_cast<float>(CurrentRoom->height),
                       kSurfaceDefaultColour, Draw_GetAlpha());
}

VL_SURFACE_BUILTIN(F_DrawSurfaceTiledExt) {
  // Tiles cover the room: without one there is nothing to cover, and nothing is checked.
  if (CurrentRoom == nullptr) return;
  const int32_t id = SurfaceFn_Id(args, 0);
  if (!SurfaceFn_CheckDrawn(id)) return;
  GR_Surface_DrawTiled(id, QnGetFloat(args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3), QnGetFloat(args, 4), true,
                       true, 0.0f, 0.0f, static_cast<float>(CurrentRoom->width),
                       static_cast<float>(CurrentRoom->height), SurfaceFn_Colour(args, 5), QnGetFloat(args, 6));
}
