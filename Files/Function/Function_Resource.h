// Function_Resource: registration of the resource family's built-ins (sprites, textures and
// texture groups, fonts, scripts, paths, timelines, objects, rooms, assets, sequences and curves,
// effects, tags) under their script names, in their fixed order.
// Threads: start-up, main thread.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// Enters every resource name into the built-in table with its body.
void Function_Resource_Init();
// How many names Function_Resource_Init registers.
int32_t Function_Resource_RowCount();
