// Function_Type: the type and conversion built-ins of scripts: conversions to bool, real, int64,
// pointer and text (`string` and its internal twin "@@string@@"), the kind tests (`is_*`), and
// the names of a value's type and class (`typeof`, `instanceof`, `is_instanceof`).
//
// Owns: nothing; the kinds, kind names and conversions are those of the values (RValue,
// RValue_Convert, RValue_Text).
// Does not: test handles (Function_Math's is_handle) or enforce argument counts.
// Threads: main thread only. is_nan and is_infinity switch error capture on around one read and
// put both error flags back afterwards.
#pragma once

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// Stored names of scripts carry this prefix; class names of what constructors make do too.
constexpr const char* kScriptNamePrefix = "vls_Script_";
// Class names of anonymous struct literals begin with this.
constexpr const char* kAnonymousStructPrefix = "___struct___";

#define VL_TYPE_BUILTIN(name) \
  void F_##name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

VL_TYPE_BUILTIN(bool);
VL_TYPE_BUILTIN(real);
VL_TYPE_BUILTIN(int64);
VL_TYPE_BUILTIN(ptr);
VL_TYPE_BUILTIN(string);
VL_TYPE_BUILTIN(string_noescape);  // "@@string@@"
VL_TYPE_BUILTIN(is_real);
VL_TYPE_BUILTIN(is_string);
VL_TYPE_BUILTIN(is_array);
VL_TYPE_BUILTIN(is_undefined);
VL_TYPE_BUILTIN(is_bool);
VL_TYPE_BUILTIN(is_int32);
VL_TYPE_BUILTIN(is_int64);
VL_TYPE_BUILTIN(is_ptr);
VL_TYPE_BUILTIN(is_numeric);
VL_TYPE_BUILTIN(is_struct);
VL_TYPE_BUILTIN(is_method);
VL_TYPE_BUILTIN(is_callable);
VL_TYPE_BUILTIN(is_nan);
VL_TYPE_BUILTIN(is_infinity);
VL_TYPE_BUILTIN(typeof);
VL_TYPE_BUILTIN(instanceof);
VL_TYPE_BUILTIN(is_instanceof);

#undef VL_TYPE_BUILTIN
