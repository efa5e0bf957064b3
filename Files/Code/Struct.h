// Struct: building plain structs for engine code that hands structured results to scripts
// (information structs of built-ins, statistics, error objects, asynchronous results).
//
// Owns: the shared plain-struct root ("___struct___"), the member setters of QnObjectBase by id
// and by name (declared in QnObject.h), the reference-part copy and the guarded member read.
// Does not: apply attribute rules (every setter stores the flags it is given; ObjectModel decides
// what script writes may do), or print structs (Struct_Text).
// Threads: main thread only.
#pragma once

#include "Files/Code/QnObject.h"

// The shared plain-struct root, null until the first plain struct is made.
extern QnObjectBase* g_PlainStructRoot;

// Makes the object a plain struct: extensible, class "Object", the default property hooks and the
// shared plain-struct root as prototype.
void Struct_InitPlain(QnObjectBase* object);
void Struct_InitPlain(RValue* value);
// Copies the managed part of source (string, array or object) into destination without releasing
// what destination held, taking the reference and running the collector's write barrier.
void Instance_CopyRefPart(RValue* destination, const RValue* source);
// The own member of that name when it exists and is not unset; nothing is made. *found (when
// given) is 1 or 0 accordingly.
RValue* Struct_TryGetMember(QnObjectBase* object, const char* name, int* found);
