// Code_VMOps: the interpreter's instruction handlers other than arithmetic, and the services of
// Code_VM that they share (jumps, calls and returns, stack growth).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_VM.h"

class CScript;

// One handler per opcode, for the debug loop and for every instruction without a fast form.
extern const VMHandler g_VMHandlerTable[32];

uint8_t* VM_ConvIntToVarFast(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame);
uint8_t* VM_CallBuiltinFast(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame);

// Sets the program counter and the handler index of the next instruction.
void VM_Jump(VMExec* frame, int32_t target);
// Grows the stack block at its low end by at least extra bytes (doubling it when that is more);
// returns the moved stack pointer, or null after the stack-overflow report when the block would
// pass kVMStackMaxBytes, or null with the code stopped when the allocator refused the larger block
// (it has reported that; the stack stays as it was).
uint8_t* VMStack_Grow(uint8_t* sp, VMExec* frame, int64_t extra);
// Enters a script with argc arguments on top of the stack (argument 0 on top); returns the new
// stack pointer (the callee's call record, or the result slot when the script ran natively).
uint8_t* VM_CallScript(VMExec* frame, uint8_t* sp, CScript* script, int32_t scriptId, int32_t argc);
// Leaves the innermost call with retBytes bytes at sp as its result; returns the caller's top.
uint8_t* VM_ReturnFromCall(VMExec* frame, uint8_t* sp, int32_t retBytes);
void VM_ProfilerEnter(int32_t kind, int32_t index);
void VM_ProfilerLeave();
