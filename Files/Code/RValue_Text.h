// RValue_Text: the text form of every value (RValue_AppendText), the raw text builder it writes
// into, the growable TextBuffer of the error reports, and the visited set that catches cycles
// while containers are printed.
//
// Owns: the container depth, the nesting bound, the visited set, the text-form service hooks.
// Does not: produce the text of structs and methods itself (their "toString" member does, through
// the object hook below), or write JSON (the JSON writer shares only the visited set).
// Threads: main thread only (the depths and the visited set are plain globals).
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// ---- Service hooks ---------------------------------------------------------------------------

// What the text form needs from layers that are built on top of the values. Each starts as a
// least form, so that values print before those layers exist; the owning layer installs its own
// at start-up.
struct ValueTextServices {
  // Calls the object's "toString" member on the object itself, with no arguments, writing the
  // result into *result (which holds an unset value on entry). Returns false when the object has
  // no callable "toString"; the object then prints as nothing.
  bool (*objectToString)(QnObjectBase* object, RValue* result);
  // The name of a reference type id ("ds_list"), "unknown" when there is none.
  const char* (*refTypeName)(uint32_t typeId);
  // The name of the asset of that kind (0 object ... 13 tileset) and index, or null.
  const char* (*assetName)(int32_t index, int32_t assetKind);
};
extern ValueTextServices g_ValueTextServices;

// ---- Limits ----------------------------------------------------------------------------------

// Containers nested deeper than this (arrays in arrays, structs holding structs, counted across
// "toString" calls) print as the text "Warning: nesting too deep" in double quotes instead of
// their contents: each level costs native stack, and script data can nest without end. A level
// of a struct chain passes through a method call and takes about 1.6 KB of stack in sanitizer
// builds, so the deepest text stays under 1 MB of the main thread's 8 MB, leaving the rest to
// the script frames below it and to script "toString" methods at each level.
constexpr int32_t kTextMaxNesting = 512;

// ---- State -----------------------------------------------------------------------------------

// Above 0 while the elements of an array or the members of a struct are printed; strings are then
// printed in double quotes.
extern int32_t g_TextContainerDepth;

// ---- Raw text builder ------------------------------------------------------------------------

// The caller owns three variables: write position, block start and capacity. The block (from the
// memory manager; start may be null with capacity 0) stays zero-terminated at the position. A
// refused allocation throws std::bad_alloc and leaves the block as it was, still the caller's to
// free: hold it in a TextBuilderBlock.
void RValue_AppendText(char** position, char** start, int32_t* capacity, const RValue* v);
void TextBuilder_Append(char** position, char** start, int32_t* capacity, const char* text);

// The three variables of a raw text builder, with its block freed when the scope ends: a value's
// text runs script code ("toString" methods, getters) whose errors may unwind through the caller.
struct TextBuilderBlock {
  char* position = nullptr;
  char* start = nullptr;
  int32_t capacity = 0;

  TextBuilderBlock() = default;
  TextBuilderBlock(const TextBuilderBlock&) = delete;
  TextBuilderBlock& operator=(const TextBuilderBlock&) = delete;
  ~TextBuilderBlock();
  void AppendValue(const RValue* v) { RValue_AppendText(&position, &start, &capacity, v); }
  const char* Text() const { return start != nullptr ? start : ""; }
};

// ---- TextBuffer ------------------------------------------------------------------------------

struct TextBuffer {
  char* data;        // null while empty
  int32_t capacity;
  int32_t length;    // without the terminator

  // Room for n more bytes and a terminator; returns data + length. std::bad_alloc when refused,
  // the buffer as it was (AppendValue too).
  char* Reserve(int32_t n);
  void AppendValue(const RValue* v);
  void AppendInt(int64_t n);
};

void TextBuffer_Free(TextBuffer* buffer);

// ---- Visited set of containers being printed --------------------------------------------------

int32_t VisitedSet_Add(const void* p);
bool VisitedSet_Contains(const void* p);
void VisitedSet_Remove(const void* p);
