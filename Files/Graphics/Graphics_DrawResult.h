// Graphics_DrawResult: how the graphics built-ins hand results back to scripts: append a value to
// a script array, read an array's length, build arrays of reals or of reals and strings, and turn
// one pixel of a render target in any surface format into a script value.
// Owns: nothing; arrays made here belong to the result value they are stored in.
// Threads: main thread only (script values and the collector's root stack are not guarded).
#pragma once

#include <cstdint>

struct RValue;
struct RefArray;

// Appends a copy of the value to the array the target holds; nothing for null values, a target
// that is not an array or an array value without a record.
void Array_PushRValue(RValue* target, const RValue* value);
// The same on an array record reached directly.
void Array_RecordPushRValue(RefArray* array, const RValue* value);
// The array's length; -1 when the value is not an array or has no record.
int32_t Array_ValueLength(const RValue* value);
// The result becomes a new array of n reals (its previous content is not released: callers pass a
// plain number).
void Array_CreateReals(RValue* result, int32_t n, ...);
void Array_CreateRealsFrom(RValue* result, int32_t n, const double* reals);
// Element i is a string copy of texts[i] when it is not null (an empty text counts), else reals[i].
void Array_CreateMixed(RValue* result, int32_t n, const double* reals, const char* const* texts);
// The result is the real 0 first. 1 when a value was produced, 0 for a null pixel, -1 for a
// format code that has no value form (the result stays 0).
int Pixel_ToValue(RValue* result, const void* pixel, int32_t format);
// The pixel at (x, y) of the bound colour target as Pixel_ToValue gives it, a real kept to its low
// 32 bits as an unsigned number. False, the result the real 0, when nothing can be read.
bool Graphics_ReadPixel(int32_t x, int32_t y, RValue* result);
