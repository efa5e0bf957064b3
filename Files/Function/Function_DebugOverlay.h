// Function_DebugOverlay: the debug-overlay built-ins: ref_create and the dbg_* family that builds
// script-made views, sections and controls, and the two queries of what the overlay takes.
//
// Owns: the counter of the hidden globals that hold button functions ("@@DbgRef%d@@").
// Does not: keep references, views or controls (DebugOverlay_Ref and DebugOverlay_Views do);
// it reads arguments, checks handles and calls their bodies.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

#define VL_DBG_BUILTIN(name)                                                                  \
  void name([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self,              \
            [[maybe_unused]] QnObjectBase* other, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

VL_DBG_BUILTIN(F_RefCreate);
VL_DBG_BUILTIN(F_DbgView);
VL_DBG_BUILTIN(F_DbgSection);
VL_DBG_BUILTIN(F_DbgSlider);
VL_DBG_BUILTIN(F_DbgDropDown);
VL_DBG_BUILTIN(F_DbgWatch);
VL_DBG_BUILTIN(F_DbgSameLine);
VL_DBG_BUILTIN(F_DbgButton);
VL_DBG_BUILTIN(F_DbgTextInput);
VL_DBG_BUILTIN(F_DbgCheckbox);
VL_DBG_BUILTIN(F_DbgColour);
VL_DBG_BUILTIN(F_DbgText);
VL_DBG_BUILTIN(F_DbgTextSeparator);
VL_DBG_BUILTIN(F_DbgSprite);
VL_DBG_BUILTIN(F_DbgViewDelete);
VL_DBG_BUILTIN(F_DbgViewExists);
VL_DBG_BUILTIN(F_DbgSectionDelete);
VL_DBG_BUILTIN(F_DbgSectionExists);
VL_DBG_BUILTIN(F_DbgSliderInt);
VL_DBG_BUILTIN(F_DbgAddFontGlyphs);
VL_DBG_BUILTIN(F_DbgSpriteButton);
VL_DBG_BUILTIN(F_DbgSetView);
VL_DBG_BUILTIN(F_DbgSetSection);
VL_DBG_BUILTIN(F_DbgControlDelete);
VL_DBG_BUILTIN(F_DbgControlExists);
VL_DBG_BUILTIN(F_DbgGetGamepadInput);
VL_DBG_BUILTIN(F_IsMouseOverDebugOverlay);
VL_DBG_BUILTIN(F_IsKeyboardUsedDebugOverlay);

// The counter of the button functions' globals back to 0 (tests).
void DebugOverlay_ResetFunctionCounter();
