// Function_Variable: the struct and variable built-ins of the miscellaneous family: members of
// structs, instances and the global object read, written, tested, listed and removed by name or
// by variable id, struct_foreach, variable_get_hash and the static-struct pair.
//
// Owns: nothing; members live in the objects' member maps and names in the variable-name table.
// Reads and writes go through the engine's variable access, so built-in variables, property
// accessors and prototype lookup behave as they do for compiled code.
// Does not: register its built-ins (Function_Misc does, in the family's order).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class QnObjectBase;

// The member id the script machine puts on a function's static object once its statics ran.
constexpr int32_t kStaticInitialisedMarker = 99999;

// The object a target argument designates: an object value itself, else the first live instance
// that the with-iterator yields for the number (-1 self, -2 other, -3 all, object index, id);
// null when none.
QnObjectBase* Variable_ResolveTarget(const RValue* target, QnObjectBase* self, QnObjectBase* other);

#define VARIABLE_BUILTIN(name) void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)
VARIABLE_BUILTIN(F_StructGet);
VARIABLE_BUILTIN(F_StructGetFromHash);
VARIABLE_BUILTIN(F_StructSet);
VARIABLE_BUILTIN(F_StructSetFromHash);
VARIABLE_BUILTIN(F_VariableStructSetPre);
VARIABLE_BUILTIN(F_VariableStructSetPost);
VARIABLE_BUILTIN(F_StructExists);
VARIABLE_BUILTIN(F_StructExistsFromHash);
VARIABLE_BUILTIN(F_StructGetNames);
VARIABLE_BUILTIN(F_StructNamesCount);
VARIABLE_BUILTIN(F_StructRemove);
VARIABLE_BUILTIN(F_StructRemoveFromHash);
VARIABLE_BUILTIN(F_StructForeach);
VARIABLE_BUILTIN(F_VariableGetHash);
VARIABLE_BUILTIN(F_VariableGlobalExists);
VARIABLE_BUILTIN(F_VariableGlobalGet);
VARIABLE_BUILTIN(F_VariableGlobalSet);
VARIABLE_BUILTIN(F_StaticGet);
VARIABLE_BUILTIN(F_StaticSet);
#undef VARIABLE_BUILTIN
