// A stand-in method layer for the struct tests: function objects over built-ins that the property
// model and the text form can make and call, installed for the whole test program.
#pragma once

#include <string>

#include "Files/Code/ObjectModel.h"
#include "Files/Code/QnObject.h"

// Calls made through the stand-in, for tests that check self and other.
struct StubCall {
  QnObjectBase* self;
  QnObjectBase* other;
};
extern StubCall g_lastStubCall;

// A function object over entry, made through the stand-in's services.
QnObjectBase* Stub_Function(BuiltinFunction entry);
// A plain struct as script code makes it (prototype the root struct prototype).
QnObjectBase* Stub_NewStruct();
// The value text form of an object value.
std::string Stub_TextOf(QnObjectBase* object);
std::string Stub_TextOfValue(const RValue* v);
// Makes *v an object value (structs are collected, not counted: no reference is taken).
void Stub_ObjectValue(RValue* v, QnObjectBase* object);
