// Struct_Text: the text form of structs ("{ a : 1, b : \"x\" }"), the native body of the
// "toString" member that the shared struct prototypes hold, and the object hook through which the
// value text form prints objects.
//
// Owns: nothing but the installation of the object hook.
// Does not: keep the visited set or the container depth (RValue_Text does; the object hook runs
// with the object already in the visited set), or write JSON.
// Threads: main thread only.
#pragma once

#include "Files/Code/QnObject.h"

// Built-in body: result becomes a new string with the text of self (left untouched without self).
void Struct_ToString(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// The value text form's object hook: calls the object's "toString" member on the object itself;
// a struct whose chain offers no callable "toString" prints through Struct_ToString.
bool StructText_ObjectToString(QnObjectBase* object, RValue* result);
// Installs StructText_ObjectToString as the value text form's object hook (idempotent; the
// shared struct prototypes do it when they are made).
void StructText_Install();
