// Function_Surface: the screen-capture built-ins (screen_save, screen_save_part), which write what
// the frame shows as a PNG file in the save area.
//
// Does not: own surfaces (Graphics_Surface) or the PNG encoder (PNG_Main).
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

void F_ScreenSave(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ScreenSavePart(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
