// Function_Graphics: registration of the graphics family's built-ins (drawing, colours, text and
// fonts, window and display, surfaces, sprite drawing, skeletons, vector sprites, debug-overlay
// controls) under their script names, in their fixed order.
// Threads: start-up, main thread.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// Enters every graphics name into the built-in table with its body.
void Function_Graphics_Init();
// How many names Function_Graphics_Init registers.
int32_t Function_Graphics_RowCount();
