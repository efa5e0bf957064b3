// Function_Method: the method and weak-reference built-ins of scripts: making function values
// (`method`) with the cache of unbound methods made from function indices, calling one with an
// argument array (`method_call`), taking one apart (`method_get_index`, `method_get_self`), and
// references that do not keep their object alive (`weak_ref_create`, `weak_ref_alive`,
// `weak_ref_any_alive`). Also Method_GetFunctionIndex, through which other families turn a method
// back into a function index.
//
// Owns: the method cache (function index -> unbound function object). Cached function objects
// stay registered with the collector's root container and live until the program ends.
// Does not: call function values itself (the call services do) or free weak references (the
// collector does, and clears them when their target dies).
// Threads: main thread only; the cache is an unguarded global.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// The function index a function value names: 100000 + a script index, a built-in's table index,
// or -1 when it names neither (or is not a function value).
int32_t Method_GetFunctionIndex(const RValue* function);

// Forgets the method cache (the function objects stay with the collector); a new run starts afresh.
void Method_ResetCache();

#define VL_METHOD_BUILTIN(name) \
  void F_##name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

VL_METHOD_BUILTIN(method);
VL_METHOD_BUILTIN(method_call);
VL_METHOD_BUILTIN(method_get_index);
VL_METHOD_BUILTIN(method_get_self);
VL_METHOD_BUILTIN(weak_ref_create);
VL_METHOD_BUILTIN(weak_ref_alive);
VL_METHOD_BUILTIN(weak_ref_any_alive);
