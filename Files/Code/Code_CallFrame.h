// Code_CallFrame: the services that compiled code and the interpreter use around a call.
//
// LEAST FORM. Only the pending-new counter and the compiled constructor's prologue that `new`
// needs. Locals objects, method creation, static objects, calls of function values and the value
// operations of calls extend this file.
// Threads: main thread only; the counter is an unguarded global.
#pragma once

#include <cstdint>

class QnObjectBase;

// 0 outside new; new (and script_execute) set it to 1 around the constructor call, and the
// constructor's prologue lowers it.
extern int32_t g_PendingNewCount;

// The prologue of a compiled constructor: lowers the pending-new counter, reports a direct call
// (one without new) when it becomes negative, then gives self the prototype.
void VM_CheckConstructorCall(QnObjectBase* self, QnObjectBase* prototype);
