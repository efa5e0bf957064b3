// FlexPanel_Style: flex-panel trees as structs. The reader applies a struct (style keys, name,
// data, layer elements, child nodes) to a node and builds its subtree; the writer turns a node and
// its subtree back into a struct. Enumerated styles are strings in struct form and numbers in the
// style built-ins.
//
// Owns: the style key ids and the last "unknown flexpanel style key" text.
// Does not: create or delete nodes other than the children a struct asks for (FlexNode).
// Threads: main thread only.
#pragma once

#include <yoga/Yoga.h>

#include <cstdint>
#include <string>

#include "Files/Code/RValue.h"

// Registers the style key ids once.
void FlexPanel_InitStyleKeys();
// False when an unknown key was met anywhere in the tree; the walk goes on regardless.
bool FlexNode_ApplyStruct(YGNodeRef node, RValue* value);
void FlexNode_ToStruct(YGNodeRef node, RValue* out);
const std::string& FlexPanel_LastError();
bool FlexPanel_StyleKeysRegistered();
// Keys unregistered, no error (the end of a run: the key ids are the ended game's variable ids, and
// the next game's variable table needs the key names entered again).
void FlexPanel_ResetStyle();

// Lengths: units 0 undefined, 1 points, 2 percent, 3 auto (Yoga's numbering).
enum FlexLengthTarget : int32_t {
  kFlexWidth, kFlexHeight, kFlexMinWidth, kFlexMinHeight, kFlexMaxWidth, kFlexMaxHeight, kFlexBasis
};
// Sets a length by unit as the game file and structs do: points, percent, auto where allowed;
// undefined and auto elsewhere leave the style alone.
void FlexNode_SetLengthStyle(YGNodeRef node, FlexLengthTarget target, float value, int32_t unit);
