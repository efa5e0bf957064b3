// Code_VM: the bytecode interpreter. A code object whose code is a bytecode buffer (VMBuffer) runs
// here through CCode_Execute: the buffer is checked once, its handler array and index map are
// prepared (and shared through the cache by every buffer over the same words), a value-stack block
// is taken from the pool and the fast or debug loop runs it.
//
// Owns: the interpreter's global state (g_VM: current frame, branch counter, cache, stack pool,
// last fatal message, the least debugger state), the value-stack pool, the cache of prepared
// tables.
// Does not: decode arithmetic (Code_VMArith), know the debugger's packets (the debugger link
// extends the hooks kept here), or load bytecode from the game file (this program runs compiled
// code; buffers come from the development tool's debugger and from tests).
// Threads: main thread only, except the value-stack pool, which takes its own lock.
//
// Invariants: a buffer runs only after VMBuffer_Verify accepted it, so every handler may trust that
// its operand lies inside the buffer, every branch lands on an instruction and every string and
// built-in index is in range. The value stack of one call lies between the stack pointer and that
// call's record: no handler reads or writes above the record (VM_HasBytes checks every pop). Each
// word of the stack carries a tag (VMTag) of what was written there; a handler takes a string
// record or a variable only where one was pushed and not yet released, so bytecode that mixes up
// its types gets a script error, never a forged pointer. Script recursion stops at
// kVMMaxCallDepth calls and the stack at kVMStackMaxBytes, both with a "stack overflow" error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_With.h"
#include "Files/Code/RValue.h"

class CCode;
class QnObjectBase;
struct VMExec;

// ---- Instruction word --------------------------------------------------------------------------------

constexpr uint32_t kVMOperandBit = 0x40000000u;
constexpr int32_t kVMOpcodeShift = 24;
constexpr uint32_t kVMOpcodeMask = 0x1F;
constexpr uint32_t kVMBreakTopByte = 0xFF;
// The trap word an armed breakpoint writes, and the word stepping runs in place of an instruction.
constexpr uint32_t kVMBreakpointWord = 0xFFFF0000u;
constexpr uint32_t kVMStepBreakWord = 0xFF0F0000u;

enum VMOpcode : uint32_t {
  VMOP_PUSH = 0, VMOP_PUSHLOC = 1, VMOP_PUSHGLB = 2, VMOP_PUSHBLTN = 3, VMOP_PUSHI = 4, VMOP_POP = 5,
  VMOP_DUP = 6, VMOP_CONV = 7, VMOP_MUL = 8, VMOP_DIV = 9, VMOP_REM = 10, VMOP_MOD = 11, VMOP_ADD = 12,
  VMOP_SUB = 13, VMOP_AND = 14, VMOP_OR = 15, VMOP_XOR = 16, VMOP_NEG = 17, VMOP_NOT = 18, VMOP_SHL = 19,
  VMOP_SHR = 20, VMOP_SET = 21, VMOP_B = 22, VMOP_BT = 23, VMOP_BF = 24, VMOP_CALL = 25, VMOP_PUSHENV = 26,
  VMOP_POPENV = 27, VMOP_RET = 28, VMOP_EXIT = 29, VMOP_POPZ = 30, VMOP_BREAK = 31,
};

// Data types of the instruction's type fields.
enum VMType : uint32_t {
  VMT_DOUBLE = 0, VMT_FLOAT = 1, VMT_INT = 2, VMT_LONG = 3, VMT_BOOL = 4, VMT_VAR = 5, VMT_STRING = 6,
  VMT_DEBUGSTRING = 7, VMT_DELETE = 8, VMT_NOTHING = 9, VMT_INT16 = 15,
};

// Comparison kinds (bits 8-11 of the compare instruction).
enum VMCompareKind : int32_t { VMCMP_LT = 1, VMCMP_LE = 2, VMCMP_EQ = 3, VMCMP_NE = 4, VMCMP_GE = 5, VMCMP_GT = 6 };

inline uint32_t VM_Opcode(uint32_t word) { return (word >> kVMOpcodeShift) & kVMOpcodeMask; }
inline uint32_t VM_Type1(uint32_t word) { return (word >> 16) & 0xF; }
inline uint32_t VM_Type2(uint32_t word) { return (word >> 20) & 0xF; }
inline int32_t VM_Field16(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
// Signed 23-bit word offset of branches, push-env and pop-env.
inline int32_t VM_BranchOffset(uint32_t word) { return static_cast<int32_t>(word << 9) >> 9; }

// A real truncated to int64; NaN gives 0 and values past the range clamp to its ends, where a
// plain conversion would be undefined.
inline int64_t VM_RealToInt64(double d) {
  if (!(d == d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Operand bytes by first type (when the operand bit is set), and bytes a value of a type takes on
// the value stack.
extern const int32_t kVMOperandSize[16];
extern const int32_t kVMStackSize[16];

// ---- Buffers --------------------------------------------------------------------------------------------

using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame);

// The bytecode of one code object.
class VMBuffer {
 public:
  VMBuffer() = default;
  VMBuffer(const VMBuffer&) = delete;
  VMBuffer& operator=(const VMBuffer&) = delete;
  // Frees the tables (VMBuffer_Free), then the words when the buffer owns them.
  virtual ~VMBuffer();

  int32_t length = 0;        // bytes
  int32_t localsCount = 0;
  int32_t argWord = 0;       // declared argument count in the low 16 bits
  int32_t start = 0;         // byte offset where the code object's code begins
  const uint8_t* code = nullptr;
  bool ownsCode = false;     // the words were allocated for this buffer (debugger or test code)
  VMHandler* handlers = nullptr;
  int32_t* indexMap = nullptr;
  // The per-evaluation string table of debugger-sent code (type 7); entries may be null.
  std::vector<std::string> evalStrings;
  std::vector<uint8_t> evalStringPresent;
  int8_t verified = 0;       // 0 not checked, 1 accepted, -1 refused
};

// A buffer owning a copy of the words.
VMBuffer* VMBuffer_Create(const uint32_t* words, int32_t wordCount);
// Builds or shares the handler array and index map.
void VMBuffer_Prepare(VMBuffer* buffer);
// Frees the tables when this buffer built them (the cache maps its words to it).
void VMBuffer_Free(VMBuffer* buffer);
// Checks the buffer as outside input. False with the reason when it must not run.
bool VMBuffer_Verify(VMBuffer* buffer, std::string* why);
// Whether the cache holds tables for these words (tests read it).
const VMBuffer* VMBufferCache_Find(const uint8_t* code);

// ---- Frames -----------------------------------------------------------------------------------------------

// One active with-block. The frame keeps it off the value stack, where bytecode cannot forge it;
// the value stack holds only a placeholder of kVMWithRecordBytes whose position must match.
struct VMWithRecord {
  int32_t position;        // stack position (bytes back from the block's end) of the placeholder
  int32_t callDepth;
  QnObjectBase* savedSelf;
  QnObjectBase* savedOther;
  VMWithEnvironment environment;  // the instances still to visit
};
constexpr int32_t kVMWithRecordBytes = 24;

// One try block of a call level, pushed by the try hook.
struct VMTryRecord {
  int32_t callDepth;
  int32_t position;        // stack position (bytes back from the block's end) at the hook
  int32_t catchPos;
  int32_t finallyPos;
  QnObjectBase* self;
  QnObjectBase* other;
  size_t withCount;
};

struct VMExec {
  VMExec* callee = nullptr;
  VMExec* caller = nullptr;
  uint8_t* block = nullptr;
  uint8_t* tags = nullptr;   // one VMTag per 4-byte word of the block, in the same allocation
  int32_t localsKept = 0;
  QnObjectBase* locals = nullptr;
  QnObjectBase* self = nullptr;
  QnObjectBase* other = nullptr;
  CCode* code = nullptr;
  RValue* args = nullptr;
  int32_t argc = 0;
  const uint8_t* bytecode = nullptr;
  uint8_t* callRecord = nullptr;
  VMBuffer* buffer = nullptr;
  uint32_t reserved = 0;
  const char* name = nullptr;
  const void* lineTable = nullptr;
  const char* sourceText = nullptr;
  int64_t blockSize = 0;
  int32_t pc = 0;
  int32_t handlerIndex = 0;
  int32_t callDepth = 0;
  int32_t codeLength = 0;
  int32_t currentOffset = 0;
  VMHandler* handlers = nullptr;
  int32_t* indexMap = nullptr;
  bool blockFromPool = true;
  bool stopped = false;    // a fatal error under suppression stopped the run
  std::vector<VMWithRecord> withRecords;
  std::vector<VMTryRecord> tryRecords;
};

// The 120-byte call record on the value stack.
constexpr int32_t kVMCallRecordBytes = 120;
constexpr uint32_t kVMCallRecordMarker = 0xAABBCCDDu;
constexpr int32_t kVMStackBlockBytes = 32768;
constexpr int32_t kVMStackGrowBytes = 16384;
constexpr int32_t kVMStackReserveBytes = 1024;
constexpr int32_t kVMBranchPumpInterval = 4096;
// Script recursion ends in a "stack overflow" script error at this many nested bytecode calls, and
// the value stack never grows past kVMStackMaxBytes (which keeps every stack position an int32).
constexpr int32_t kVMMaxCallDepth = 50000;
// Try blocks open at once in one run (each nested call may hold its own); past it the hook is a
// "stack overflow" too, since code that hooks in a loop without unhooking would grow for ever.
constexpr size_t kVMMaxTryRecords = 2 * kVMMaxCallDepth;
constexpr int64_t kVMStackMaxBytes = int64_t{64} << 20;

// ---- Value-stack tags -------------------------------------------------------------------------------------

// What each 4-byte word of the value stack holds. The stack itself is untyped bytes and bytecode
// names the types of what it pops, so every value written records its shape here and every read
// of a string record or a variable checks it: numbers pushed by bytecode can never be taken as a
// pointer, and a released value can never be taken again.
enum VMTag : uint8_t {
  kVMTagRaw = 0,      // number bits: any numeric read may take them
  kVMTagString = 1,   // first word of a RefString pointer (one kVMTagPart follows)
  kVMTagVar = 2,      // first word of a 16-byte variable (three kVMTagPart follow)
  kVMTagPart = 3,
  kVMTagWith = 4,     // a with-block placeholder, read by nothing but pop-env
};

inline uint8_t* VMTag_At(const VMExec* frame, const uint8_t* p) { return frame->tags + ((p - frame->block) >> 2); }
inline void VMTag_MarkRaw(const VMExec* frame, const uint8_t* p, int32_t bytes) {
  uint8_t* t = VMTag_At(frame, p);
  // Most values are one or two words: no call for those. No bytes mark nothing: the word at p may
  // start a live value.
  if (bytes <= 8) {
    if (bytes >= 4) t[0] = kVMTagRaw;
    if (bytes == 8) t[1] = kVMTagRaw;
    return;
  }
  memset(t, kVMTagRaw, static_cast<size_t>(bytes >> 2));
}
inline void VMTag_MarkVar(const VMExec* frame, const uint8_t* p) {
  uint8_t* t = VMTag_At(frame, p);
  t[0] = kVMTagVar;
  t[1] = t[2] = t[3] = kVMTagPart;
}
inline void VMTag_MarkString(const VMExec* frame, const uint8_t* p) {
  uint8_t* t = VMTag_At(frame, p);
  t[0] = kVMTagString;
  t[1] = kVMTagPart;
}
inline bool VMTag_IsRaw(const VMExec* frame, const uint8_t* p, int32_t bytes) {
  const uint8_t* t = VMTag_At(frame, p);
  for (int32_t k = 0; k < (bytes >> 2); ++k) {
    if (t[k] != kVMTagRaw) return false;
  }
  return true;
}
inline bool VMTag_IsVar(const VMExec* frame, const uint8_t* p) {
  const uint8_t* t = VMTag_At(frame, p);
  return t[0] == kVMTagVar && t[1] == kVMTagPart && t[2] == kVMTagPart && t[3] == kVMTagPart;
}
inline bool VMTag_IsString(const VMExec* frame, const uint8_t* p) {
  const uint8_t* t = VMTag_At(frame, p);
  return t[0] == kVMTagString && t[1] == kVMTagPart;
}
// Whether no value spans p: a value starts there, or p ends the call's area. Rotations move whole
// values only, so that none is split into parts that nothing can take (or release) again.
inline bool VMTag_IsBoundary(const VMExec* frame, const uint8_t* p) {
  return p >= frame->callRecord || *VMTag_At(frame, p) != kVMTagPart;
}
// Whether p holds a value of the stack type (kVMStackSize bytes); types without stack bytes
// always fit.
inline bool VMTag_Holds(const VMExec* frame, const uint8_t* p, uint32_t type) {
  switch (type) {
    case VMT_VAR: return VMTag_IsVar(frame, p);
    case VMT_STRING:
    case VMT_DEBUGSTRING: return VMTag_IsString(frame, p);
    default: return VMTag_IsRaw(frame, p, kVMStackSize[type & 15]);
  }
}
// Records a value of the stack type at p.
inline void VMTag_Mark(const VMExec* frame, const uint8_t* p, uint32_t type) {
  switch (type) {
    case VMT_VAR: VMTag_MarkVar(frame, p); break;
    case VMT_STRING:
    case VMT_DEBUGSTRING: VMTag_MarkString(frame, p); break;
    default: VMTag_MarkRaw(frame, p, kVMStackSize[type & 15]); break;
  }
}
// Whether count variables lie at p.
inline bool VMTag_AreVars(const VMExec* frame, const uint8_t* p, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!VMTag_IsVar(frame, p + 16 * i)) return false;
  }
  return true;
}
// Releases the strings and variables still held in [from, to) and marks the words raw: values
// that a return, a catch or the end of the run leaves behind.
void VMStack_ReleaseRange(VMExec* frame, uint8_t* from, uint8_t* to);

// ---- The least debugger state --------------------------------------------------------------------------

// What the interpreter needs of the debugger; whether one is attached is Debug_IsConnected. The
// debugger link takes these fields over once it is built.
struct VMDebugState {
  int32_t stepKind = -1;            // -1 none, 0 into, 1 over, 2 out
  bool breakNow = false;
  bool periodicService = false;     // ask for the per-frame step during long scripts
  void (*service)() = nullptr;      // the debugger's per-frame step
  // Told at a breakpoint or a finished step; answers when the game may go on.
  void (*onBreak)(VMExec* frame, int32_t offset) = nullptr;
  int64_t lastServiceMicros = 0;
  bool breakpointsDisabled = false;
  // Where a step began.
  const char* stepSource = nullptr;
  int32_t stepLine = -1;
  int32_t stepDepth = 0;
  QnObjectBase* stepSelf = nullptr;
  CCode* stepCode = nullptr;
  // Profiler hooks (kind, index); null while no profiler runs.
  void (*profilerPush)(int32_t kind, int32_t index) = nullptr;
  void (*profilerPop)() = nullptr;
};

// The debugger link's reading of a breakpoint condition (its watch-code form): whether the break
// happens. Null leaves conditions as plain bytecode. VM_Reset keeps it: the link installs it once
// at start-up.
using VMConditionEvaluator = bool (*)(const uint8_t* bytes, int32_t size, VMExec* frame);
extern VMConditionEvaluator g_VMConditionEvaluator;

// ---- Global state -----------------------------------------------------------------------------------

struct VMState {
  VMExec* current = nullptr;
  uint32_t branchCounter = 0;
  bool listing = false;
  bool badRefsIgnored = false;
  int32_t callSitePosition = 0;     // stack position just above a built-in call's arguments
  const void* savedArrayOwner = nullptr;
  std::string lastError;            // the last fatal message (kept under suppression too)
  bool errorFlag = false;
  void (*messagePump)() = nullptr;  // the window's message pump; none in tests and headless runs
  // The end of the process after a fatal error; tests replace it to observe the exit code (a
  // replacement that returns is followed by the real end of the process).
  void (*exitProcess)(int code) = nullptr;
  VMDebugState debug;
};
extern VMState g_VM;

// Back to the start state: no frame, no cache entries of freed buffers, the default hooks.
void VM_Reset();

// ---- Running ------------------------------------------------------------------------------------------

// Runs the bytecode of the code object. Refuses (with a report) a buffer that fails the check.
void CCode_Execute(CCode* code, QnObjectBase* self, QnObjectBase* other, RValue* result, QnObjectBase* locals,
                   int32_t argc, RValue* args);

// A fatal interpreter error: reported, then the process ends with exit code -1; while errors are
// suppressed only the flag is set and the running bytecode stops.
void VM_Error(VMExec* frame, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A script error of the running code (a limit it passed, not a malformed instruction): reported
// through the script error path, so the game's exception handling sees it when it catches errors
// (the report is then thrown); otherwise the report is shown and the running bytecode stops.
void VM_ScriptError(VMExec* frame, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether the native stack has room for another interpreter entry or native call; when it has not,
// the stack-overflow notice ends the process with exit code 1.
void VM_CheckNativeStack(VMExec* frame);
// Bytes of native stack left below the caller, -1 when the bounds are unknown.
int64_t VM_NativeStackLeft();

// Try hooks of the running frame (the exception built-ins call them).
void VM_TryHook(int32_t catchPos, int32_t finallyPos);
void VM_TryUnhook();
// Whether any running interpreter frame holds a try record: a throw then travels as a native
// exception so that the interpreter can catch it.
bool VM_HasTryRecord();

// Pops checked against the current call's area.
inline bool VM_HasBytes(const VMExec* frame, const uint8_t* sp, int32_t n) { return sp + n <= frame->callRecord; }
// A pop of a value of the stack type: inside the call's area and holding that type.
inline bool VM_HasValue(const VMExec* frame, const uint8_t* sp, uint32_t type) {
  return VM_HasBytes(frame, sp, kVMStackSize[type & 15]) && VMTag_Holds(frame, sp, type);
}
// The script error that ends a run whose recursion or value stack passed its limit: reported
// through the script error path with the bytecode call stack, so that the game's error handling
// sees it; the run stops unless the report was thrown.
void VM_StackOverflow(VMExec* frame, const char* why);

// Values on the value stack are packed, so a variable may start at any 4-byte boundary: handlers
// copy it through an aligned record and never use a stack address as an RValue pointer.
inline void VMSlot_Load(RValue* out, const uint8_t* p) { memcpy(static_cast<void*>(out), p, sizeof(RValue)); }
inline void VMSlot_Store(uint8_t* p, const RValue* v) { memcpy(p, static_cast<const void*>(v), sizeof(RValue)); }
inline uint32_t VMSlot_Kind(const uint8_t* p) {
  uint32_t kind;
  memcpy(&kind, p + offsetof(RValue, kind), sizeof kind);
  return kind & kValueKindMask;
}
// Releases the variable at p, which then holds undefined.
void VMSlot_Free(uint8_t* p);
// count variables at p as an aligned array for a native callee; written back when it goes.
class VMSlotArray {
 public:
  VMSlotArray(uint8_t* p, int32_t count);
  VMSlotArray(const VMSlotArray&) = delete;
  VMSlotArray& operator=(const VMSlotArray&) = delete;
  ~VMSlotArray();
  RValue* Values() { return m_values; }

 private:
  uint8_t* m_p;
  int32_t m_count;
  RValue* m_values;
  std::unique_ptr<RValue[]> m_copy;
};

// One enclosing script call inside a frame, as its call record keeps it: the caller's code,
// position, self, other, arguments (packed values on the value stack; load them by copy) and locals.
struct VMCallerView {
  CCode* code;
  int32_t pc;
  QnObjectBase* self;
  QnObjectBase* other;
  const uint8_t* args;
  int32_t argc;
  QnObjectBase* locals;
};
// The frame's enclosing calls, innermost first, at most max; the walk stops at a record without
// the call-record marker or without code.
int32_t VM_CallerViews(const VMExec* frame, VMCallerView* out, int32_t max);

// Line lookup for stepping: the source line of an offset through the code's line table (pairs of
// bytecode offset and character position), -1 without a table or source text.
int32_t VM_LineOfOffset(const VMExec* frame, int32_t offset);
// The source text of that line (at most 255 bytes, valid until the next call), null without a
// table or source text.
const char* VM_LineTextOfOffset(const VMExec* frame, int32_t offset);

// Sets a breakpoint at an instruction of a code object's buffer; false when the offset is not an
// instruction start of that buffer.
bool VM_SetBreakpoint(CCode* code, int32_t offset, int32_t conditionSize, const uint8_t* condition);

// ---- Handlers (Code_VMArith.cpp) ------------------------------------------------------------------

uint8_t* VM_Arith(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame);
uint8_t* VM_Neg(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame);
uint8_t* VM_Not(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame);
uint8_t* VM_Compare(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame);

// The built-in `debug_get_callstack`.
void F_DebugGetCallstack(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
