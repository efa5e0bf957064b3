// Function_Array: the array built-ins of scripts: length and element access (also the 2D forms and
// the internal element reads compiled code calls by index), creation, copying, resizing, the stack
// and queue operations, insertion and deletion, sorting and shuffling, searching, the set
// operations (unique, union, intersection), reversal and concatenation; and the callback forms
// that call a script function per element (all, any, find, foreach, reduce, filter, map, copy
// while, create with a function). Also Array_SetLength, which other families use to size the
// arrays they answer.
//
// Owns: nothing beyond the call; arrays belong to their collected holders.
// Does not: copy on write when changing an argument array (a built-in changes the array itself),
// or catch script exceptions: an exception thrown by a callback passes through, and every copy a
// built-in holds and every global it changed is put back on the way out.
// Threads: main thread only (the current array-owner stamp is a global).
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// Sets the length of a record: a negative length counts as 0; elements cut off are released and
// left undefined in place (the capacity stays); a length past the capacity reallocates to exactly
// that length with the new room reading as real 0. False, with a report and nothing changed, when
// the length cannot be held (its items block would pass the allocator's limit).
bool Array_SetLength(RefArray* array, int32_t newLength);

#define VL_ARRAY_BUILTIN(name) \
  void F_##name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

VL_ARRAY_BUILTIN(array_length);  // also array_length_1d
VL_ARRAY_BUILTIN(array_length_2d);
VL_ARRAY_BUILTIN(array_height_2d);
VL_ARRAY_BUILTIN(array_get_internal);  // "@@array_get@@"
VL_ARRAY_BUILTIN(array_get);
VL_ARRAY_BUILTIN(array_set);
VL_ARRAY_BUILTIN(array_set_pre);
VL_ARRAY_BUILTIN(array_set_post);
VL_ARRAY_BUILTIN(array_get_2D_internal);  // "@@array_get_2D@@"
VL_ARRAY_BUILTIN(array_set_2D);
VL_ARRAY_BUILTIN(array_set_2D_pre);
VL_ARRAY_BUILTIN(array_set_2D_post);
VL_ARRAY_BUILTIN(array_equals);
VL_ARRAY_BUILTIN(array_create);
VL_ARRAY_BUILTIN(array_copy);
VL_ARRAY_BUILTIN(array_resize);
VL_ARRAY_BUILTIN(array_push);
VL_ARRAY_BUILTIN(array_pop);
VL_ARRAY_BUILTIN(array_shift);
VL_ARRAY_BUILTIN(array_insert);
VL_ARRAY_BUILTIN(array_delete);
VL_ARRAY_BUILTIN(array_sort);
VL_ARRAY_BUILTIN(array_shuffle);
VL_ARRAY_BUILTIN(array_shuffle_ext);
VL_ARRAY_BUILTIN(array_first);
VL_ARRAY_BUILTIN(array_last);
VL_ARRAY_BUILTIN(array_create_ext);
VL_ARRAY_BUILTIN(array_find_index);
VL_ARRAY_BUILTIN(array_get_index);
VL_ARRAY_BUILTIN(array_contains);
VL_ARRAY_BUILTIN(array_contains_ext);
VL_ARRAY_BUILTIN(array_any);
VL_ARRAY_BUILTIN(array_all);
VL_ARRAY_BUILTIN(array_foreach);
VL_ARRAY_BUILTIN(array_reduce);
VL_ARRAY_BUILTIN(array_filter);
VL_ARRAY_BUILTIN(array_filter_ext);
VL_ARRAY_BUILTIN(array_map);
VL_ARRAY_BUILTIN(array_map_ext);
VL_ARRAY_BUILTIN(array_copy_while);
VL_ARRAY_BUILTIN(array_unique);
VL_ARRAY_BUILTIN(array_unique_ext);
VL_ARRAY_BUILTIN(array_reverse);
VL_ARRAY_BUILTIN(array_reverse_ext);
VL_ARRAY_BUILTIN(array_concat);
VL_ARRAY_BUILTIN(array_union);
VL_ARRAY_BUILTIN(array_intersection);
VL_ARRAY_BUILTIN(array_set_owner);  // "@@array_set_owner@@"
