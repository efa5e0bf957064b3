// Function_Draw: the script layer over the drawing core: draw-state setters and getters, the
// colour built-ins, the shape, clear, user-primitive and pixel built-ins, and the two mode
// switches. Each reads its arguments, calls one primitive or conversion and writes a real result
// where it has one. Registered by the graphics family's table.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

#define VL_DRAW_BUILTIN(name)                                                                       \
  void name([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self,                   \
            [[maybe_unused]] QnObjectBase* other, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

VL_DRAW_BUILTIN(F_DrawSetColour);
VL_DRAW_BUILTIN(F_DrawGetColour);
VL_DRAW_BUILTIN(F_DrawSetAlpha);
VL_DRAW_BUILTIN(F_DrawGetAlpha);
VL_DRAW_BUILTIN(F_DrawSetCirclePrecision);
VL_DRAW_BUILTIN(F_DrawGetCirclePrecision);
VL_DRAW_BUILTIN(F_ShaderEnableCornerId);
VL_DRAW_BUILTIN(F_DrawEnableDrawEvent);

VL_DRAW_BUILTIN(F_ColourGetRed);
VL_DRAW_BUILTIN(F_ColourGetGreen);
VL_DRAW_BUILTIN(F_ColourGetBlue);
VL_DRAW_BUILTIN(F_ColourGetHue);
VL_DRAW_BUILTIN(F_ColourGetSaturation);
VL_DRAW_BUILTIN(F_ColourGetValue);
VL_DRAW_BUILTIN(F_MakeColourRGB);
VL_DRAW_BUILTIN(F_MakeColourHSV);
VL_DRAW_BUILTIN(F_MergeColour);

VL_DRAW_BUILTIN(F_DrawPoint);
VL_DRAW_BUILTIN(F_DrawPointColour);
VL_DRAW_BUILTIN(F_DrawLine);
VL_DRAW_BUILTIN(F_DrawLineColour);
VL_DRAW_BUILTIN(F_DrawLineWidth);
VL_DRAW_BUILTIN(F_DrawLineWidthColour);
VL_DRAW_BUILTIN(F_DrawArrow);
VL_DRAW_BUILTIN(F_DrawRectangle);
VL_DRAW_BUILTIN(F_DrawRectangleColour);
VL_DRAW_BUILTIN(F_DrawRoundRect);
VL_DRAW_BUILTIN(F_DrawRoundRectColour);
VL_DRAW_BUILTIN(F_DrawRoundRectExt);
VL_DRAW_BUILTIN(F_DrawRoundRectColourExt);
VL_DRAW_BUILTIN(F_DrawCircle);
VL_DRAW_BUILTIN(F_DrawCircleColour);
VL_DRAW_BUILTIN(F_DrawEllipse);
VL_DRAW_BUILTIN(F_DrawEllipseColour);
VL_DRAW_BUILTIN(F_DrawTriangle);
VL_DRAW_BUILTIN(F_DrawTriangleColour);
VL_DRAW_BUILTIN(F_DrawButton);
VL_DRAW_BUILTIN(F_DrawHealthbar);
VL_DRAW_BUILTIN(F_DrawPath);

VL_DRAW_BUILTIN(F_DrawClear);
VL_DRAW_BUILTIN(F_DrawClearAlpha);
VL_DRAW_BUILTIN(F_DrawClearDepth);
VL_DRAW_BUILTIN(F_DrawClearStencil);
VL_DRAW_BUILTIN(F_DrawClearExt);

VL_DRAW_BUILTIN(F_DrawPrimitiveBegin);
VL_DRAW_BUILTIN(F_DrawPrimitiveBeginTexture);
VL_DRAW_BUILTIN(F_DrawVertex);
VL_DRAW_BUILTIN(F_DrawVertexColour);
VL_DRAW_BUILTIN(F_DrawVertexTexture);
VL_DRAW_BUILTIN(F_DrawVertexTextureColour);
VL_DRAW_BUILTIN(F_DrawPrimitiveEnd);

VL_DRAW_BUILTIN(F_DrawGetPixel);
VL_DRAW_BUILTIN(F_DrawGetPixelExt);

// Direct forms for compiled scripts.
int32_t Colour_GetRed(int32_t colour);
int32_t Colour_GetGreen(int32_t colour);
int32_t Colour_GetBlue(int32_t colour);
