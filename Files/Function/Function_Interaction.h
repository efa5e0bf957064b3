// Function_Interaction: the interaction built-ins: keyboard, mouse and wheel queries and actions
// over the input state, the key map, the system keyboard (synthesised keys, Num Lock, the input
// method standing in for a virtual keyboard), the modal and asynchronous dialogs, the file
// dialogs and the high-score table.
//
// Owns: the keys that keyboard_key_press holds down, the input-method flags and the high-score
// loaded flag. The files chosen in the file dialogs go to the file sandbox's allow lists.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

class QnObjectBase;

// Registers the interaction family in order.
void Interaction_RegisterFunctions();
// The bodies of the input built-ins that the platform family registers in its own order (the
// device mouse, input recording and virtual keys), by name; null for any other name.
BuiltinFunction Interaction_PlatformBody(const char* name);
// The direct form compiled scripts call: keyboard_check with a bool result.
bool IO_KeyboardCheck(int32_t key);
// Lets go of every key keyboard_key_press still holds (the end of the game).
void IO_ReleaseScriptKeys();
// Forgets the family's state (tests and the end of a run).
void Interaction_Reset();

// The mouse-button tests shared with device_mouse_check_button and its pressed and released forms.
void IO_MouseCheckButton(RValue& result, int32_t button, int32_t device);
void IO_MouseCheckButtonPressed(RValue& result, int32_t button, int32_t device);
void IO_MouseCheckButtonReleased(RValue& result, int32_t button, int32_t device);
