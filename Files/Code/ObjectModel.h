// ObjectModel: the named property model of collected objects (property hooks, prototypes,
// lookups by name).
//
// LEAST FORM. Only what member maps and native classes need now: the three default property
// hooks and the root struct prototype (made without its "toString" member until function objects
// exist). The full property model (lookups along the chain, define and delete with attributes,
// accessors, conversions, function prototype) extends this file.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/QnObject.h"

// The root struct prototype (class "struct"), null until first made.
extern QnObjectBase* g_StructPrototype;

void JS_DefaultGetOwnProperty(QnObjectBase* object, RValue* out, const char* name);
void JS_DefaultDeleteProperty(QnObjectBase* object, RValue* out, const char* name, bool strict);
int32_t JS_DefaultDefineOwnProperty(QnObjectBase* object, const char* name, RValue* descriptor, bool strict);

// Gives an object the three default hooks.
void JS_SetDefaultHooks(QnObjectBase* object);
QnObjectBase* Struct_CreatePrototype();
