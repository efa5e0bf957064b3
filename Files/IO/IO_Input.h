// IO_Input: keyboard and mouse state of the game.
//
// LEAST FORM that the input module extends. Only IO_Clear, which the error report calls after its
// dialog so that keys held while the dialog was up do not stay pressed. No input state is kept
// yet, so there is nothing to clear; the input module fills this in.
// Threads: main thread.
#pragma once

// Clears keyboard and mouse state (keys, key string, last key and character, buttons).
void IO_Clear();
