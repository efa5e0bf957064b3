// Function_Surface: the surface built-ins (create, free, resize and query surfaces, push and pop
// them as render targets, read pixels back, copy between surfaces, save them as PNG files and draw
// them) and the screen-capture built-ins (screen_save, screen_save_part), which write what the
// frame shows as a PNG file in the save area.
//
// Does not: own surfaces or the target stack (Graphics_Surface) or the PNG encoder (PNG_Main).
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

#define VL_SURFACE_BUILTIN(name) \
  void name([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self,              \
            [[maybe_unused]] QnObjectBase* other, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

void F_ScreenSave(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ScreenSavePart(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
VL_SURFACE_BUILTIN(F_SurfaceCreate);
VL_SURFACE_BUILTIN(F_SurfaceCreateExt);
VL_SURFACE_BUILTIN(F_SurfaceFree);
VL_SURFACE_BUILTIN(F_SurfaceExists);
VL_SURFACE_BUILTIN(F_SurfaceResize);
VL_SURFACE_BUILTIN(F_SurfaceFormatIsSupported);
VL_SURFACE_BUILTIN(F_SurfaceGetFormat);
VL_SURFACE_BUILTIN(F_SurfaceGetWidth);
VL_SURFACE_BUILTIN(F_SurfaceGetHeight);
VL_SURFACE_BUILTIN(F_SurfaceGetTexture);
VL_SURFACE_BUILTIN(F_SurfaceGetTextureDepth);
VL_SURFACE_BUILTIN(F_SurfaceHasDepth);
VL_SURFACE_BUILTIN(F_SurfaceDepthDisable);
VL_SURFACE_BUILTIN(F_SurfaceGetDepthDisable);
VL_SURFACE_BUILTIN(F_SurfaceSetTarget);
VL_SURFACE_BUILTIN(F_SurfaceSetTargetExt);
VL_SURFACE_BUILTIN(F_SurfaceResetTarget);
VL_SURFACE_BUILTIN(F_SurfaceGetTarget);
VL_SURFACE_BUILTIN(F_SurfaceGetTargetExt);
VL_SURFACE_BUILTIN(F_SurfaceGetTargetDepth);
VL_SURFACE_BUILTIN(F_SurfaceGetPixel);
VL_SURFACE_BUILTIN(F_SurfaceGetPixelExt);
VL_SURFACE_BUILTIN(F_SurfaceCopy);
VL_SURFACE_BUILTIN(F_SurfaceCopyPart);
VL_SURFACE_BUILTIN(F_SurfaceSave);
VL_SURFACE_BUILTIN(F_SurfaceSavePart);
VL_SURFACE_BUILTIN(F_DrawSurface);
VL_SURFACE_BUILTIN(F_DrawSurfaceExt);
VL_SURFACE_BUILTIN(F_DrawSurfaceStretched);
VL_SURFACE_BUILTIN(F_DrawSurfaceStretchedExt);
VL_SURFACE_BUILTIN(F_DrawSurfacePart);
VL_SURFACE_BUILTIN(F_DrawSurfacePartExt);
VL_SURFACE_BUILTIN(F_DrawSurfaceGeneral);
VL_SURFACE_BUILTIN(F_DrawSurfaceTiled);
VL_SURFACE_BUILTIN(F_DrawSurfaceTiledExt);
