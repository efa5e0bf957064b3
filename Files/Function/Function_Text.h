// Function_Text: the text drawing, text state and text measuring built-ins (draw_text and its
// forms, draw_set_font, the alignments, string_width and string_height), and the direct forms
// compiled scripts call (Draw_SetFont, Draw_SetHAlign).
//
// Does not: lay out or draw (Graphics_Text).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

#define VL_TEXT_BUILTIN(name) void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

VL_TEXT_BUILTIN(F_DrawText);
VL_TEXT_BUILTIN(F_DrawTextExt);
VL_TEXT_BUILTIN(F_DrawTextColour);
VL_TEXT_BUILTIN(F_DrawTextExtColour);
VL_TEXT_BUILTIN(F_DrawTextTransformed);
VL_TEXT_BUILTIN(F_DrawTextExtTransformed);
VL_TEXT_BUILTIN(F_DrawTextTransformedColour);
VL_TEXT_BUILTIN(F_DrawTextExtTransformedColour);
VL_TEXT_BUILTIN(F_DrawSetFont);
VL_TEXT_BUILTIN(F_DrawGetFont);
VL_TEXT_BUILTIN(F_DrawSetHAlign);
VL_TEXT_BUILTIN(F_DrawGetHAlign);
VL_TEXT_BUILTIN(F_DrawSetVAlign);
VL_TEXT_BUILTIN(F_DrawGetVAlign);
VL_TEXT_BUILTIN(F_StringWidth);
VL_TEXT_BUILTIN(F_StringWidthExt);
VL_TEXT_BUILTIN(F_StringHeight);
VL_TEXT_BUILTIN(F_StringHeightExt);

#undef VL_TEXT_BUILTIN

void Draw_SetFont(int32_t index);
void Draw_SetHAlign(int32_t value);
