// Struct: building plain structs for engine code that hands structured results to scripts.
//
// LEAST FORM. Only Struct_InitPlain and the shared plain-struct root ("___struct___", made without
// its "toString" member until function objects exist). The member setters by id and by name, the
// reference-part copy and the guarded member read extend this file.
// Threads: main thread only.
#pragma once

#include "Files/Code/QnObject.h"

// The shared plain-struct root, null until the first plain struct is made.
extern QnObjectBase* g_PlainStructRoot;

void Struct_InitPlain(QnObjectBase* object);
