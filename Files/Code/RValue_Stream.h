// RValue_Stream: one script value as a sequence of typed items in a byte buffer, the form in
// which saved games keep global and instance variables. Arrays nest; structs, methods and other
// collected objects keep only their kind.
//
// Owns: nothing; the buffer belongs to the caller.
// Does not: store objects or native pointers (neither survives into another run: an object value
// reads back with no object, a pointer value reads back as undefined).
// Threads: the caller's; values are touched on the main thread only.
#pragma once

#include "Files/Code/RValue.h"

class IBuffer;

// Arrays nested deeper than this are neither written nor read (written as undefined, refused on
// reading): a saved game never needs them, and the limit keeps a damaged or cyclic value from
// exhausting the stack.
constexpr int32_t kValueStreamMaxDepth = 1024;

// Writes the kind item and the payload. An array that contains itself is written as undefined
// where it recurs; an array value without a record is written as an empty array.
void RValue_WriteToBuffer(const RValue* value, IBuffer* buffer);
// Fills fresh value memory from the buffer (the old content is not released). Answers false,
// leaving the value undefined and releasing anything it had begun to build, when the data is
// truncated or damaged: an unknown kind, a text without its end, a negative count, or more array
// elements than the remaining bytes could hold.
bool RValue_ReadFromBuffer(RValue* value, IBuffer* buffer);
