// Code_VM: bytecode buffers, their check and prepared tables, the value stack, CCode_Execute and
// the two run loops, call records, the native-stack check and the fatal error path. The
// instruction handlers live in Code_VMOps.cpp and Code_VMArith.cpp.
//
// Owns: g_VM, the value-stack pool (its own lock), the cache of prepared tables.
// Threads: main thread only, except the pool.
//
// Invariants: an accepted buffer's instructions, operands and jump targets lie inside it; the
// frame's call record bounds every pop of the running call; the positions of call records and
// with-records are kept as distances from the end of the stack block, so they survive growth.
#include "Files/Code/Code_VM.h"

#include <pthread.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Code_VMOps.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_MessageBox.h"
#include "Files/Script/Script_Table.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

const int32_t kVMOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
const int32_t kVMStackSize[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};

VMState g_VM;
VMConditionEvaluator g_VMConditionEvaluator = nullptr;

namespace {

constexpr int32_t kVMErrorBytes = 1024;
constexpr int64_t kNativeStackMargin = 64 * 1024;
constexpr int32_t kDebugServiceInterval = 20000;
constexpr int64_t kDebugServiceMicros = 500000;
constexpr int32_t kBreakSubKindMin = -11;

// ---- Value-stack pool ---------------------------------------------------------------------------------

struct VMStackPool {
  std::mutex lock;
  std::vector<uint8_t*> free;
};
// Made once and never destroyed: blocks may be released by a run that outlives static destruction,
// and the pooled blocks stay reachable to the end.
VMStackPool& g_vmPool = *new VMStackPool();

// A block carries its tags behind it: one byte per 4-byte word.
size_t VMStack_AllocationBytes(int64_t blockSize) { return static_cast<size_t>(blockSize + blockSize / 4); }

uint8_t* VMStack_Acquire(bool clear) {
  uint8_t* block = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_vmPool.lock);
    if (!g_vmPool.free.empty()) {
      block = g_vmPool.free.back();
      g_vmPool.free.pop_back();
    }
  }
  if (block == nullptr) block = MemoryManager_Required(static_cast<uint8_t*>(VL_ALLOC_RAW(VMStack_AllocationBytes(kVMStackBlockBytes))));
  if (clear) memset(block, 0, kVMStackBlockBytes);
  return block;
}

void VMStack_Release(uint8_t* block, bool fromPool) {
  if (block == nullptr) return;
  if (!fromPool) {
    VL_FREE(block);
    return;
  }
  std::lock_guard<std::mutex> hold(g_vmPool.lock);
  g_vmPool.free.push_back(block);
}

// ---- Cache of prepared tables -------------------------------------------------------------------------

// Keyed by the whole bytecode pointer: two buffers share tables only over the very same words.
std::unordered_map<const uint8_t*, VMBuffer*>& VMCache() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& cache = *new std::unordered_map<const uint8_t*, VMBuffer*>();
  return cache;
}

int32_t VM_InstructionSize(uint32_t word) {
  return 4 + ((word & kVMOperandBit) != 0 ? kVMOperandSize[VM_Type1(word)] : 0);
}

uint32_t VM_ReadWord(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}

// The fast handler for an instruction shape, else the general one.
VMHandler VM_ChooseHandler(uint32_t word, const uint8_t* operand) {
  const uint32_t op = VM_Opcode(word);
  const bool hasOperand = (word & kVMOperandBit) != 0;
  if (op == VMOP_CONV && ((word >> 8) & 0xF) == 0 && VM_Type1(word) == VMT_INT && VM_Type2(word) == VMT_VAR) {
    return VM_ConvIntToVarFast;
  }
  if (op == VMOP_CALL && VM_Type1(word) == VMT_INT && hasOperand) {
    int32_t m = 0;
    memcpy(&m, operand, 4);
    if (m >= 0 && m < kScriptIdBase) return VM_CallBuiltinFast;
  }
  return g_VMHandlerTable[op];
}

}  // namespace

// ---- Buffers ------------------------------------------------------------------------------------------------

VMBuffer::~VMBuffer() {
  VMBuffer_Free(this);
  if (ownsCode) VL_FREE(const_cast<uint8_t*>(code));
}

VMBuffer* VMBuffer_Create(const uint32_t* words, int32_t wordCount) {
  const size_t bytes = static_cast<size_t>(wordCount > 0 ? wordCount : 0) * 4;
  auto* copy = MemoryManager_Required(static_cast<uint8_t*>(VL_ALLOC_RAW(bytes > 0 ? bytes : 4)));
  auto* buffer = new (std::nothrow) VMBuffer();
  if (buffer == nullptr) {
    VL_FREE(copy);
    throw std::bad_alloc();
  }
  if (bytes > 0) memcpy(copy, words, bytes);
  buffer->code = copy;
  buffer->ownsCode = true;
  buffer->length = static_cast<int32_t>(bytes);
  return buffer;
}

const VMBuffer* VMBufferCache_Find(const uint8_t* code) {
  auto it = VMCache().find(code);
  return it != VMCache().end() ? it->second : nullptr;
}

void VMBuffer_Prepare(VMBuffer* buffer) {
  if (buffer->handlers != nullptr) return;
  auto& cache = VMCache();
  auto it = cache.find(buffer->code);
  if (it != cache.end() && it->second != buffer && it->second->handlers != nullptr) {
    buffer->handlers = it->second->handlers;
    buffer->indexMap = it->second->indexMap;
    return;
  }
  cache[buffer->code] = buffer;
  const int32_t length = buffer->length;
  int32_t count = 0;
  for (int32_t o = 0; o < length; o += VM_InstructionSize(VM_ReadWord(buffer->code + o))) ++count;
  // Both tables or neither: a buffer with handlers counts as prepared.
  auto* handlers = MemoryManager_Required(static_cast<VMHandler*>(VL_ALLOC_RAW(sizeof(VMHandler) * static_cast<size_t>(count + 1))));
  auto* indexMap = static_cast<int32_t*>(VL_ALLOC_RAW(sizeof(int32_t) * static_cast<size_t>(length / 4 + 1)));
  if (indexMap == nullptr) {
    VL_FREE(handlers);
    throw std::bad_alloc();
  }
  buffer->handlers = handlers;
  buffer->indexMap = indexMap;
  for (int32_t k = 0; k < length / 4; ++k) buffer->indexMap[k] = -1;
  buffer->indexMap[length / 4] = 0;
  int32_t n = 0;
  for (int32_t o = 0; o < length;) {
    uint32_t word = VM_ReadWord(buffer->code + o);
    buffer->indexMap[o / 4] = n;
    buffer->handlers[n++] = VM_ChooseHandler(word, buffer->code + o + 4);
    o += VM_InstructionSize(word);
  }
  buffer->handlers[n] = nullptr;
}

void VMBuffer_Free(VMBuffer* buffer) {
  auto& cache = VMCache();
  auto it = cache.find(buffer->code);
  if (it != cache.end() && it->second == buffer) {
    VL_FREE(buffer->handlers);
    VL_FREE(buffer->indexMap);
    cache.erase(it);
  }
  buffer->handlers = nullptr;
  buffer->indexMap = nullptr;
}

namespace {

bool Verify_Fail(std::string* why, const char* format, int32_t a, int32_t b = 0) {
  char text[160];
  snprintf(text, sizeof text, format, a, b);
  if (why != nullptr) *why = text;
  return false;
}

// The per-instruction checks of what the instruction reads from the buffer and the tables.
bool Verify_Instruction(const VMBuffer* buffer, int32_t o, uint32_t word, const std::vector<uint8_t>& starts,
                        std::string* why) {
  const uint32_t op = VM_Opcode(word);
  const bool hasOperand = (word & kVMOperandBit) != 0;
  int32_t operand = 0;
  if (hasOperand && kVMOperandSize[VM_Type1(word)] >= 4) memcpy(&operand, buffer->code + o + 4, 4);
  auto isStart = [&](int64_t target, bool endAllowed) {
    if (target == buffer->length) return endAllowed;
    return target >= 0 && target < buffer->length && (target & 3) == 0 && starts[static_cast<size_t>(target / 4)] != 0;
  };
  switch (op) {
    case VMOP_PUSH:
      if (VM_Type1(word) >= VMT_DELETE && VM_Type1(word) != VMT_INT16) {
        return Verify_Fail(why, "push of type %d, which is no type, at %d", static_cast<int32_t>(VM_Type1(word)), o);
      }
      if (VM_Type1(word) != VMT_VAR && VM_Type1(word) < VMT_DELETE && !hasOperand) {
        return Verify_Fail(why, "push without its operand at %d", o);
      }
      if (VM_Type1(word) == VMT_STRING &&
          (operand < 0 || static_cast<uint32_t>(operand) >= LoadGame_State().stringCount)) {
        return Verify_Fail(why, "string index %d past the string table at %d", operand, o);
      }
      if (VM_Type1(word) == VMT_DEBUGSTRING &&
          (operand < 0 || static_cast<size_t>(operand) >= buffer->evalStrings.size())) {
        return Verify_Fail(why, "string index %d past the evaluation's strings at %d", operand, o);
      }
      return true;
    case VMOP_PUSHLOC:
    case VMOP_PUSHGLB:
    case VMOP_PUSHBLTN:
      if (!hasOperand || kVMOperandSize[VM_Type1(word)] < 4) return Verify_Fail(why, "variable push without its operand at %d", o);
      return true;
    case VMOP_B:
    case VMOP_BT:
    case VMOP_BF:
    case VMOP_POPENV:
      if (!isStart(static_cast<int64_t>(o) + 4 * static_cast<int64_t>(VM_BranchOffset(word)), op != VMOP_POPENV)) {
        return Verify_Fail(why, "jump target off an instruction at %d", o);
      }
      return true;
    case VMOP_PUSHENV: {
      int64_t target = static_cast<int64_t>(o) + 4 * static_cast<int64_t>(VM_BranchOffset(word));
      if (!isStart(target, false) || VM_Opcode(VM_ReadWord(buffer->code + target)) != VMOP_POPENV) {
        return Verify_Fail(why, "with-block end off a pop-env at %d", o);
      }
      return true;
    }
    case VMOP_CALL:
      if (VM_Type1(word) == VMT_INT) {
        if (!hasOperand) return Verify_Fail(why, "call without its function at %d", o);
        if (operand < 0) return Verify_Fail(why, "negative function index at %d", o);
        if (operand < kScriptIdBase && operand >= Function_GetCount()) {
          return Verify_Fail(why, "built-in index %d past the registry at %d", operand, o);
        }
      }
      return true;
    case VMOP_BREAK:
      if ((word >> 24) == kVMBreakTopByte) {
        int32_t sub = VM_Field16(word);
        if (sub > 0 || sub < kBreakSubKindMin) return Verify_Fail(why, "unknown break kind %d at %d", sub, o);
        if (sub == -11 && (!hasOperand || kVMOperandSize[VM_Type1(word)] < 4)) {
          return Verify_Fail(why, "reference push without its operand at %d", o);
        }
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

bool VMBuffer_Verify(VMBuffer* buffer, std::string* why) {
  if (buffer->verified != 0) {
    if (buffer->verified < 0 && why != nullptr && why->empty()) *why = "refused before";
    return buffer->verified > 0;
  }
  buffer->verified = -1;
  if (buffer->code == nullptr || buffer->length < 0 || (buffer->length & 3) != 0) {
    return Verify_Fail(why, "length %d is not a whole number of words", buffer->length);
  }
  // First pass: every instruction and its operand inside the buffer; mark the instruction starts.
  std::vector<uint8_t> starts(static_cast<size_t>(buffer->length / 4) + 1, 0);
  for (int64_t o = 0; o < buffer->length;) {
    uint32_t word = VM_ReadWord(buffer->code + o);
    starts[static_cast<size_t>(o / 4)] = 1;
    int64_t next = o + VM_InstructionSize(word);
    if (next > buffer->length) return Verify_Fail(why, "operand past the end at %d", static_cast<int32_t>(o));
    o = next;
  }
  if (buffer->start < 0 || buffer->start > buffer->length || (buffer->start & 3) != 0 ||
      (buffer->start < buffer->length && starts[static_cast<size_t>(buffer->start / 4)] == 0)) {
    return Verify_Fail(why, "start offset %d is not an instruction", buffer->start);
  }
  for (int32_t o = 0; o < buffer->length;) {
    uint32_t word = VM_ReadWord(buffer->code + o);
    if (!Verify_Instruction(buffer, o, word, starts, why)) return false;
    o += VM_InstructionSize(word);
  }
  buffer->verified = 1;
  return true;
}

// ---- State --------------------------------------------------------------------------------------------------

namespace {
[[noreturn]] void VM_DefaultExit(int code) {
  fflush(nullptr);
  _Exit(code);
}

[[noreturn]] void VM_ExitProcess(int code) {
  if (g_VM.exitProcess != nullptr) g_VM.exitProcess(code);
  VM_DefaultExit(code);
}
}  // namespace

void VM_Reset() {
  g_VM.current = nullptr;
  g_VM.branchCounter = 0;
  g_VM.listing = false;
  g_VM.badRefsIgnored = false;
  g_VM.lastError.clear();
  g_VM.errorFlag = false;
  g_VM.messagePump = nullptr;
  g_VM.exitProcess = VM_DefaultExit;
  g_VM.debug = VMDebugState();
}

namespace {
struct VMStateInit {
  VMStateInit() { g_VM.exitProcess = VM_DefaultExit; }
} g_vmStateInit;
}  // namespace

// ---- Fatal errors -------------------------------------------------------------------------------------------

namespace {
// Both kinds of error leave their text as the last error; a stopped frame runs no further.
void VM_NoteError(char (&text)[kVMErrorBytes], const char* format, va_list args) {
  vsnprintf(text, sizeof text, format, args);
  g_VM.lastError = text;
  g_VM.errorFlag = true;
}

void VM_StopFrame(VMExec* frame) {
  if (frame == nullptr) return;
  frame->stopped = true;
  frame->pc = frame->codeLength;
}
}  // namespace

void VM_Error(VMExec* frame, const char* format, ...) {
  char text[kVMErrorBytes];
  va_list args;
  va_start(args, format);
  VM_NoteError(text, format, args);
  va_end(args);
  if (g_ErrorsSuppressed) {
    g_ErrorPending = true;
    VM_StopFrame(frame);
    return;
  }
  Error_ReportScriptError(text, true, true);
  VM_ExitProcess(-1);
}

void VM_ScriptError(VMExec* frame, const char* format, ...) {
  char text[kVMErrorBytes];
  va_list args;
  va_start(args, format);
  VM_NoteError(text, format, args);
  va_end(args);
  Error_Show("%s", text);
  VM_StopFrame(frame);
}

// ---- Native stack ---------------------------------------------------------------------------------------

int64_t VM_NativeStackLeft() {
  // The bounds of this thread's stack are read once per thread.
  static thread_local uintptr_t low = 0;
  static thread_local bool known = false;
  static thread_local bool asked = false;
  if (!asked) {
    asked = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0 && base != nullptr) {
        low = reinterpret_cast<uintptr_t>(base);
        known = true;
      }
      pthread_attr_destroy(&attr);
    }
  }
  if (!known) return -1;
  char here = 0;
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(&here)) - static_cast<int64_t>(low);
}

void VM_CheckNativeStack(VMExec* frame) {
  int64_t left = VM_NativeStackLeft();
  if (left < 0 || left >= kNativeStackMargin) return;
  const char* notice = "Stack Overflow detected!!! exiting...";
  fputs(notice, stdout);
  fputs("\n", stdout);
  fflush(stdout);
  if (Console_GetConfig().outputDebugString) {
    fputs(notice, stderr);
    fflush(stderr);
  }
  const char* name = frame != nullptr && frame->name != nullptr ? frame->name : "<unknown>";
  if (g_CommandLine.headless) {
    Error_Show("Stack overflow detected - %s", name);
  } else {
    ShowErrorMessageBox(name);
  }
  VM_ExitProcess(1);
}

// ---- Stack slots -----------------------------------------------------------------------------------------

void VMSlot_Free(uint8_t* p) {
  RValue v;
  VMSlot_Load(&v, p);
  RValue_Free(&v);
  // Undefined rather than the released record: an array's record keeps its pointer, and a slot
  // released twice (a handler that released it and then threw) must not release it again.
  RValue_InitUndefined(&v);
  v.flags = 0;
  VMSlot_Store(p, &v);
}

VMSlotArray::VMSlotArray(uint8_t* p, int32_t count) : m_p(p), m_count(count) {
  if ((reinterpret_cast<uintptr_t>(p) % alignof(RValue)) == 0) {
    m_values = reinterpret_cast<RValue*>(p);
    return;
  }
  m_copy.reset(new RValue[static_cast<size_t>(count > 0 ? count : 1)]);
  if (count > 0) memcpy(static_cast<void*>(m_copy.get()), p, sizeof(RValue) * static_cast<size_t>(count));
  m_values = m_copy.get();
}

VMSlotArray::~VMSlotArray() {
  if (m_values != reinterpret_cast<RValue*>(m_p) && m_count > 0) {
    memcpy(m_p, static_cast<const void*>(m_values), sizeof(RValue) * static_cast<size_t>(m_count));
  }
}

// ---- Stack tags --------------------------------------------------------------------------------------------

void VMStack_ReleaseRange(VMExec* frame, uint8_t* from, uint8_t* to) {
  for (uint8_t* p = from; p < to; p += 4) {
    const uint8_t tag = *VMTag_At(frame, p);
    if (tag == kVMTagVar && p + 16 <= to && VMTag_IsVar(frame, p)) {
      VMSlot_Free(p);
    } else if (tag == kVMTagString && p + 8 <= to && VMTag_IsString(frame, p)) {
      RefString* record = nullptr;
      memcpy(&record, p, sizeof record);
      if (record != nullptr) RefString_DecRef(record);
    }
  }
  if (to > from) VMTag_MarkRaw(frame, from, static_cast<int32_t>(to - from));
}

// ---- Call records -----------------------------------------------------------------------------------------

namespace {

struct VMCallRecordView {
  uint32_t marker;
  int32_t callerPc;
  uint32_t callerReserved;
  int32_t callerArgc;
  int32_t enclosingPosition;
  int32_t callerLocalsKept;
  int32_t callerArgsPosition;
  int32_t alignShift;  // bytes the argument slots moved down to start on a value boundary
  QnObjectBase* self;
  QnObjectBase* other;
  CCode* code;
  VMBuffer* buffer;
  const void* lineTable;
  const char* sourceText;
  const char* name;
  void* tryRecord;
  QnObjectBase* locals;
  void* unused;
  void* selfPrototype;
};
static_assert(sizeof(VMCallRecordView) == kVMCallRecordBytes, "the call record is 120 bytes");

int32_t VM_PositionOf(const VMExec* frame, const uint8_t* p) {
  return static_cast<int32_t>((frame->block + frame->blockSize) - p);
}
uint8_t* VM_AtPosition(const VMExec* frame, int32_t position) { return frame->block + frame->blockSize - position; }

void VM_SwitchBuffer(VMExec* frame, CCode* code, VMBuffer* buffer) {
  frame->code = code;
  frame->buffer = buffer;
  frame->bytecode = buffer != nullptr ? buffer->code : nullptr;
  frame->codeLength = buffer != nullptr ? buffer->length : 0;
  frame->handlers = buffer != nullptr ? buffer->handlers : nullptr;
  frame->indexMap = buffer != nullptr ? buffer->indexMap : nullptr;
  frame->name = code != nullptr ? code->name : nullptr;
  frame->lineTable = code != nullptr ? code->lineTable : nullptr;
  frame->sourceText = code != nullptr ? code->sourceText : nullptr;
}

}  // namespace

void VM_Jump(VMExec* frame, int32_t target) {
  frame->pc = target;
  frame->handlerIndex = target < frame->codeLength ? frame->indexMap[target / 4] : 0;
}

uint8_t* VMStack_Grow(uint8_t* sp, VMExec* frame, int64_t extra) {
  const int64_t oldSize = frame->blockSize;
  // Doubling keeps deep recursion linear: each byte is copied a bounded number of times.
  int64_t newSize = oldSize * 2 > oldSize + extra ? oldSize * 2 : oldSize + extra;
  newSize = (newSize + kVMStackGrowBytes - 1) / kVMStackGrowBytes * kVMStackGrowBytes;
  if (newSize > kVMStackMaxBytes) newSize = kVMStackMaxBytes;
  if (newSize < oldSize + extra) {
    VM_StackOverflow(frame, "the value stack is full");
    return nullptr;
  }
  const int64_t added = newSize - oldSize;
  auto* grown = static_cast<uint8_t*>(VL_ALLOC_RAW(VMStack_AllocationBytes(newSize)));
  if (grown == nullptr) {
    VM_StopFrame(frame);
    return nullptr;
  }
  memcpy(grown + added, frame->block, static_cast<size_t>(oldSize));
  uint8_t* grownTags = grown + newSize;
  memcpy(grownTags + added / 4, frame->tags, static_cast<size_t>(oldSize / 4));
  const ptrdiff_t shift = (grown + added) - frame->block;
  VMStack_Release(frame->block, frame->blockFromPool);
  frame->block = grown;
  frame->tags = grownTags;
  frame->blockFromPool = false;
  frame->blockSize = newSize;
  frame->callRecord += shift;
  if (frame->args != nullptr) {
    if (g_ScriptArguments == frame->args) g_ScriptArguments = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(frame->args) + shift);
    frame->args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(frame->args) + shift);
  }
  return sp + shift;
}

void VM_StackOverflow(VMExec* frame, const char* why) {
  constexpr int32_t kShownCallers = 16;
  std::string text = std::string("stack overflow: ") + why + "\ncall stack:\n\t" + (frame->name != nullptr ? frame->name : "<unknown>");
  VMCallerView callers[kShownCallers];
  const int32_t shown = VM_CallerViews(frame, callers, kShownCallers);
  for (int32_t i = 0; i < shown; ++i) {
    text += "\n\t";
    text += callers[i].code->name != nullptr ? callers[i].code->name : "<unknown>";
  }
  if (frame->callDepth > shown) text += "\n\t... " + std::to_string(frame->callDepth - shown) + " more";
  VM_ScriptError(frame, "%s", text.c_str());
}

void VM_ProfilerEnter(int32_t kind, int32_t index) {
  if (g_VM.debug.profilerPush != nullptr) g_VM.debug.profilerPush(kind, index);
}
void VM_ProfilerLeave() {
  if (g_VM.debug.profilerPop != nullptr) g_VM.debug.profilerPop();
}

namespace {

// A script without bytecode: its compiled function runs natively with the arguments as given (a
// script with neither answers undefined); the result takes the arguments' place.
uint8_t* VM_CallCompiledScript(VMExec* frame, uint8_t* sp, CScript* script, int32_t scriptId, int32_t argc) {
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  if (script->linkRow != nullptr) {
    VM_CheckNativeStack(frame);
    VMSlotArray args(sp, argc);
    Script_Call(scriptId, frame->self, frame->other, argc, &result, args.Values());
  }
  for (int32_t i = 0; i < argc; ++i) VMSlot_Free(sp + 16 * i);
  uint8_t* slot = sp + 16 * argc - 16;
  VMSlot_Store(slot, &result);
  VMTag_MarkVar(frame, slot);
  return slot;
}

// Writes the call record of a bytecode call below the callee's argument slots at args.
VMCallRecordView* VM_WriteCallRecord(VMExec* frame, uint8_t* args, int32_t alignShift) {
  auto* record = reinterpret_cast<VMCallRecordView*>(args - kVMCallRecordBytes);
  memset(record, 0, sizeof *record);
  record->marker = kVMCallRecordMarker;
  record->alignShift = alignShift;
  record->callerPc = frame->pc;
  record->callerReserved = frame->reserved;
  record->callerArgc = frame->argc;
  record->enclosingPosition = VM_PositionOf(frame, frame->callRecord);
  record->callerLocalsKept = frame->localsKept;
  record->callerArgsPosition = VM_PositionOf(frame, reinterpret_cast<uint8_t*>(frame->args));
  record->self = frame->self;
  record->other = frame->other;
  record->code = frame->code;
  record->buffer = frame->buffer;
  record->lineTable = frame->lineTable;
  record->sourceText = frame->sourceText;
  record->name = frame->name;
  record->locals = frame->locals;
  record->selfPrototype = frame->self != nullptr ? frame->self->prototype : nullptr;
  return record;
}

}  // namespace

int32_t VM_CallerViews(const VMExec* frame, VMCallerView* out, int32_t max) {
  int32_t n = 0;
  const uint8_t* at = frame->callRecord;
  for (int32_t depth = frame->callDepth; depth > 0 && n < max && at != nullptr; --depth) {
    if (at < frame->block || at + kVMCallRecordBytes > frame->block + frame->blockSize) break;
    VMCallRecordView record;
    memcpy(&record, at, sizeof record);
    // A record without the marker means the stack is not what the calls left; stop the walk.
    if (record.marker != kVMCallRecordMarker || record.code == nullptr) break;
    VMCallerView& v = out[n++];
    v.code = record.code;
    v.pc = record.callerPc;
    v.self = record.self;
    v.other = record.other;
    v.argc = record.callerArgc;
    v.args = record.callerArgsPosition > 0 && record.callerArgsPosition <= frame->blockSize
                 ? VM_AtPosition(frame, record.callerArgsPosition)
                 : nullptr;
    v.locals = record.locals;
    if (record.enclosingPosition <= 0 || record.enclosingPosition > frame->blockSize) break;
    at = VM_AtPosition(frame, record.enclosingPosition);
  }
  return n;
}

uint8_t* VM_CallScript(VMExec* frame, uint8_t* sp, CScript* script, int32_t scriptId, int32_t argc) {
  if (script == nullptr) {
    VM_Error(frame, "call to non-existent script\n");
    return sp;
  }
  CCode* code = script->code;
  if (code == nullptr || code->bytecode == nullptr) return VM_CallCompiledScript(frame, sp, script, scriptId, argc);
  if (g_CommandLine.trace) g_DebugConsole->Output("script call = %s\n", code->name != nullptr ? code->name : "");
  // A direct call is the script's error, not the process's end: reported, and the constructor
  // still runs.
  if ((code->codeFlags & kCodeFlagConstructor) != 0 && g_PendingNewCount <= 0) {
    Error_Show("calling a constructor directly - constructors should only be called using new");
  }
  std::string why;
  if (!VMBuffer_Verify(code->bytecode, &why)) {
    VM_Error(frame, "bytecode of %s refused: %s", code->name != nullptr ? code->name : "<unnamed>", why.c_str());
    return sp;
  }
  if (frame->callDepth >= kVMMaxCallDepth) {
    VM_StackOverflow(frame, ("more than " + std::to_string(kVMMaxCallDepth) + " nested script calls").c_str());
    return sp;
  }
  const int64_t declared = code->argCount;
  const int32_t extra = declared > argc ? static_cast<int32_t>(declared - argc) : 0;
  const int64_t need = 16 * static_cast<int64_t>(extra) + static_cast<int64_t>(alignof(RValue)) + kVMCallRecordBytes + kVMStackReserveBytes;
  if (need > kVMStackMaxBytes) {
    VM_StackOverflow(frame, "the value stack is full");
    return sp;
  }
  if (sp - frame->block < need) {
    uint8_t* grown = VMStack_Grow(sp, frame, need);
    if (grown == nullptr) return sp;
    sp = grown;
  }
  // The callee's argument slots move down to make room for the missing arguments and to start on
  // a value boundary, so that the callee and its built-ins see an aligned argument array; the
  // record keeps the alignment shift to find where the slots ended.
  const int32_t align = static_cast<int32_t>(reinterpret_cast<uintptr_t>(sp - 16 * extra) % alignof(RValue));
  if (extra > 0 || align > 0) {
    memmove(sp - 16 * extra - align, sp, static_cast<size_t>(16 * argc));
    sp -= 16 * extra + align;
    for (int32_t k = argc; k < argc + extra; ++k) {
      RValue undefined;
      RValue_InitUndefined(&undefined);
      undefined.flags = 0;
      VMSlot_Store(sp + 16 * k, &undefined);
    }
    for (int32_t k = 0; k < argc + extra; ++k) VMTag_MarkVar(frame, sp + 16 * k);
  }
  VMCallRecordView* record = VM_WriteCallRecord(frame, sp, align);

  VMBuffer_Prepare(code->bytecode);
  VM_SwitchBuffer(frame, code, code->bytecode);
  frame->reserved = 0;
  frame->callRecord = reinterpret_cast<uint8_t*>(record);
  frame->args = reinterpret_cast<RValue*>(sp);
  frame->argc = argc + extra;
  g_ScriptArguments = frame->args;
  g_ScriptArgumentCount = frame->argc;
  g_ArrayOwnerStamp = reinterpret_cast<int64_t>(frame->self);
  if (code->localsCount > 0) {
    frame->locals = VM_CreateLocals(code->localsCount);
    frame->localsKept = 0;
  } else {
    frame->locals = nullptr;
    frame->localsKept = 1;
  }
  frame->callDepth += 1;
  VM_ProfilerEnter(1, code->index);
  VM_Jump(frame, code->bytecode->start);
  return reinterpret_cast<uint8_t*>(record);
}

// Drops the with-records and try records of the innermost call level.
void VM_DropCallLevelRecords(VMExec* frame) {
  while (!frame->withRecords.empty() && frame->withRecords.back().callDepth >= frame->callDepth) {
    VMWithRecord& with = frame->withRecords.back();
    VMWith_FreeInstances(&with.environment);
    frame->self = with.savedSelf;
    frame->other = with.savedOther;
    frame->withRecords.pop_back();
  }
  while (!frame->tryRecords.empty() && frame->tryRecords.back().callDepth >= frame->callDepth) frame->tryRecords.pop_back();
}

uint8_t* VM_ReturnFromCall(VMExec* frame, uint8_t* sp, int32_t retBytes) {
  auto* record = reinterpret_cast<VMCallRecordView*>(frame->callRecord);
  if (record->marker != kVMCallRecordMarker) {
    // The stack below the record is checked on every pop, so a damaged record is an engine fault.
    fprintf(stderr, "interpreter call record damaged in %s\n", frame->name != nullptr ? frame->name : "<unknown>");
    fflush(nullptr);
    abort();
  }
  uint8_t returned[16] = {};
  uint8_t returnedTags[4] = {};
  if (retBytes > 0) {
    memcpy(returned, sp, static_cast<size_t>(retBytes));
    memcpy(returnedTags, VMTag_At(frame, sp), static_cast<size_t>(retBytes / 4));
  }
  // What the callee left on its stack besides the returned value goes with it.
  VMStack_ReleaseRange(frame, sp + retBytes, frame->callRecord);
  VM_DropCallLevelRecords(frame);
  frame->callDepth -= 1;
  VM_ProfilerLeave();
  if (record->buffer == nullptr) return frame->callRecord + kVMCallRecordBytes;

  RValue* args = frame->args;
  const int32_t argc = frame->argc;
  uint8_t* argsEnd = reinterpret_cast<uint8_t*>(args + argc) + record->alignShift;
  // The callee's locals made by this call stay for the collector, which runs only between frames.
  frame->self = record->self;
  frame->other = record->other;
  VM_SwitchBuffer(frame, record->code, record->buffer);
  frame->name = record->name;
  frame->lineTable = record->lineTable;
  frame->sourceText = record->sourceText;
  frame->reserved = record->callerReserved;
  frame->locals = record->locals;
  frame->localsKept = record->callerLocalsKept;
  frame->callRecord = VM_AtPosition(frame, record->enclosingPosition);
  frame->args = reinterpret_cast<RValue*>(VM_AtPosition(frame, record->callerArgsPosition));
  frame->argc = record->callerArgc;
  const int32_t callerPc = record->callerPc;
  for (int32_t i = 0; i < argc; ++i) RValue_Free(&args[i]);
  g_ScriptArguments = frame->args;
  g_ScriptArgumentCount = frame->argc;
  g_ArrayOwnerStamp = reinterpret_cast<int64_t>(frame->self);
  VM_Jump(frame, callerPc);
  uint8_t* top = argsEnd - retBytes;
  memcpy(top, returned, static_cast<size_t>(retBytes));
  memcpy(VMTag_At(frame, top), returnedTags, static_cast<size_t>(retBytes / 4));
  return top;
}

// ---- Try records ------------------------------------------------------------------------------------

namespace {
// A try position names an instruction of the running buffer, or -1 for none.
bool VM_IsTryTarget(const VMExec* frame, int32_t position) {
  if (position == -1) return true;
  return position >= 0 && position < frame->codeLength && (position & 3) == 0 && frame->indexMap[position / 4] >= 0;
}
}  // namespace

void VM_TryHook(int32_t catchPos, int32_t finallyPos) {
  VMExec* frame = g_VM.current;
  if (frame == nullptr) return;
  if (!VM_IsTryTarget(frame, catchPos) || !VM_IsTryTarget(frame, finallyPos)) {
    VM_Error(frame, "try position %d / %d is not an instruction", catchPos, finallyPos);
    return;
  }
  if (frame->tryRecords.size() >= kVMMaxTryRecords) {
    VM_StackOverflow(frame, ("more than " + std::to_string(kVMMaxTryRecords) + " open try blocks").c_str());
    return;
  }
  VMTryRecord record;
  record.callDepth = frame->callDepth;
  // The hook is a built-in call: its two arguments are still on the stack above the position.
  record.position = g_VM.callSitePosition;
  record.catchPos = catchPos;
  record.finallyPos = finallyPos;
  record.self = frame->self;
  record.other = frame->other;
  record.withCount = frame->withRecords.size();
  frame->tryRecords.push_back(record);
}

void VM_TryUnhook() {
  VMExec* frame = g_VM.current;
  if (frame == nullptr || frame->tryRecords.empty()) return;
  const VMTryRecord& record = frame->tryRecords.back();
  if (record.callDepth != frame->callDepth) return;
  frame->self = record.self;
  frame->other = record.other;
  frame->tryRecords.pop_back();
}

bool VM_HasTryRecord() {
  for (VMExec* f = g_VM.current; f != nullptr; f = f->caller) {
    for (const VMTryRecord& r : f->tryRecords) {
      if (r.catchPos >= 0 || r.finallyPos >= 0) return true;
    }
  }
  return false;
}

namespace {

bool VM_FrameHasTry(const VMExec* frame) {
  for (const VMTryRecord& r : frame->tryRecords) {
    if (r.catchPos >= 0 || r.finallyPos >= 0) return true;
  }
  return false;
}

// Resumes this frame at its innermost usable try record with the thrown value on top.
uint8_t* VM_ResumeAtCatch(VMExec* frame, uint8_t* sp, const RValue* thrown) {
  while (!frame->tryRecords.empty()) {
    VMTryRecord& r = frame->tryRecords.back();
    if (r.catchPos < 0 && r.finallyPos < 0) {
      frame->tryRecords.pop_back();
      continue;
    }
    while (frame->callDepth > r.callDepth) {
      // Leave the inner calls without running any of their instructions; what each left on its
      // stack is released with it.
      sp = VM_ReturnFromCall(frame, sp, 0);
    }
    while (frame->withRecords.size() > r.withCount) {
      VMWithRecord& with = frame->withRecords.back();
      VMWith_FreeInstances(&with.environment);
      frame->withRecords.pop_back();
    }
    const int32_t target = r.catchPos >= 0 ? r.catchPos : r.finallyPos;
    // A throw from inside the catch block goes on to the finally block or outwards, never back
    // into the same catch.
    r.catchPos = -1;
    if (r.finallyPos == target) r.finallyPos = -1;
    frame->self = r.self;
    frame->other = r.other;
    // The hook's position must still lie in this call's stack area.
    uint8_t* resume = r.position > 16 && r.position <= frame->blockSize && (r.position & 3) == 0 ? VM_AtPosition(frame, r.position) - 16 : nullptr;
    if (resume == nullptr || resume < frame->block || resume + 16 > frame->callRecord) {
      frame->tryRecords.pop_back();
      continue;
    }
    // Values pushed since the hook are left behind; words above the old top were popped and hold
    // nothing any more.
    if (resume + 16 > sp) {
      VMStack_ReleaseRange(frame, sp, resume + 16);
    } else {
      VMTag_MarkRaw(frame, resume + 16, static_cast<int32_t>(sp - (resume + 16)));
    }
    sp = resume;
    RValue copy;
    RValue_CopyConstruct(&copy, thrown);
    VMSlot_Store(sp, &copy);
    VMTag_MarkVar(frame, sp);
    g_ScriptArguments = frame->args;
    g_ScriptArgumentCount = frame->argc;
    VM_Jump(frame, target);
    return sp;
  }
  return nullptr;
}

// ---- Run loops ----------------------------------------------------------------------------------------

bool VM_StepWanted(VMExec* frame, int32_t offset) {
  VMDebugState& d = g_VM.debug;
  if (d.breakNow) return true;
  if (d.stepKind < 0 || frame->sourceText == nullptr || frame->sourceText[0] == 0) return false;
  const int32_t line = VM_LineOfOffset(frame, offset);
  if (line == d.stepLine && frame->code == d.stepCode && frame->self == d.stepSelf) return false;
  if (d.stepKind == 0) return true;
  int32_t depth = 0;
  for (const VMExec* f = frame; f != nullptr; f = f->caller) depth += 1 + f->callDepth;
  if (depth > d.stepDepth) return false;
  return d.stepKind == 1 || frame->code != d.stepCode || frame->self != d.stepSelf;
}

template <bool Debug>
uint8_t* VM_RunLoop(VMExec* frame, uint8_t* sp) {
  uint32_t serviceCounter = 0;
  for (;;) {
    try {
      if (!Debug) frame->handlerIndex = frame->pc < frame->codeLength ? frame->indexMap[frame->pc / 4] : 0;
      for (;;) {
        while (frame->pc < frame->codeLength) {
          if (sp - frame->block < kVMStackReserveBytes) {
            uint8_t* grown = VMStack_Grow(sp, frame, kVMStackGrowBytes);
            if (grown == nullptr) break;
            sp = grown;
          }
          const int32_t offset = frame->pc;
          frame->currentOffset = offset;
          const uint32_t word = VM_ReadWord(frame->bytecode + offset);
          frame->pc = offset + VM_InstructionSize(word);
          const uint8_t* operand = frame->bytecode + offset + 4;
          if (Debug) {
            g_VM.current = frame;
            if (g_VM.debug.periodicService && g_VM.debug.service != nullptr && ++serviceCounter >= kDebugServiceInterval) {
              serviceCounter = 0;
              int64_t now = Timing_Time();
              if (now - g_VM.debug.lastServiceMicros > kDebugServiceMicros) {
                g_VM.debug.lastServiceMicros = now;
                g_VM.debug.service();
              }
            }
            if (Debug_IsConnected() && VM_StepWanted(frame, offset)) {
              g_VM.debug.stepKind = -1;
              g_VM.debug.breakNow = false;
              if (g_VM.debug.onBreak != nullptr) g_VM.debug.onBreak(frame, offset);
            }
            frame->handlerIndex = frame->indexMap[offset / 4] + 1;
            sp = g_VMHandlerTable[VM_Opcode(word)](word, sp, operand, frame);
          } else {
            // An armed breakpoint replaced the word the handler array was prepared from.
            VMHandler handler = frame->handlers[frame->handlerIndex++];
            if ((word >> 24) == kVMBreakTopByte) handler = g_VMHandlerTable[VMOP_BREAK];
            sp = handler(word, sp, operand, frame);
          }
        }
        if (frame->callDepth <= 0 || frame->stopped) break;
        // Running past the end of a called script returns the real 0.
        sp = VM_ReturnFromCall(frame, sp, 0) - 16;
        RValue zero;
        RValue_InitReal(&zero, 0.0);
        zero.flags = 0;
        VMSlot_Store(sp, &zero);
        VMTag_MarkVar(frame, sp);
      }
      return sp;
    } catch (const QnVLSException& e) {
      if (!VM_FrameHasTry(frame)) throw;
      uint8_t* resumed = VM_ResumeAtCatch(frame, sp, e.Value());
      if (resumed == nullptr) throw;
      g_ExceptionPending = false;
      sp = resumed;
    } catch (const std::bad_alloc&) {
      // A block that an instruction asked for through new was refused, and the instruction cannot
      // finish. The code stops as after any fatal report, whose text the door of the call that
      // runs it raises; the values the instruction still held are released with the rest of the
      // stack, as when a report is thrown past it.
      VM_StopFrame(frame);
      return sp;
    }
  }
}

// Puts the interpreter state back however CCode_Execute is left.
class VMExecScope {
 public:
  VMExecScope(VMExec* frame, RValue* savedArgs, int32_t savedArgc, int32_t argumentSlots)
      : m_frame(frame), m_savedArgs(savedArgs), m_savedArgc(savedArgc), m_argumentSlots(argumentSlots) {}
  VMExecScope(const VMExecScope&) = delete;
  VMExecScope& operator=(const VMExecScope&) = delete;
  ~VMExecScope() {
    VMExec* frame = m_frame;
    for (VMWithRecord& with : frame->withRecords) VMWith_FreeInstances(&with.environment);
    frame->withRecords.clear();
    if (frame->caller != nullptr) frame->caller->callee = nullptr;
    g_VM.current = frame->caller;
    g_ScriptArguments = m_savedArgs;
    g_ScriptArgumentCount = m_savedArgc;
    // The outermost argument slots hold counted copies, however the code changed them.
    auto* slots = reinterpret_cast<RValue*>(frame->block + frame->blockSize - 16 - 16 * m_argumentSlots);
    for (int32_t i = 0; i < m_argumentSlots; ++i) RValue_FreeNoExcept(&slots[i]);
    VMStack_Release(frame->block, frame->blockFromPool);
    frame->block = nullptr;
  }

 private:
  VMExec* m_frame;
  RValue* m_savedArgs;
  int32_t m_savedArgc;
  int32_t m_argumentSlots;
};

}  // namespace

// ---- CCode_Execute ------------------------------------------------------------------------------------

void CCode_Execute(CCode* code, QnObjectBase* self, QnObjectBase* other, RValue* result, QnObjectBase* locals,
                   int32_t argc, RValue* args) {
  if (code == nullptr || code->bytecode == nullptr || code->bytecode->length <= 0) return;
  VMBuffer* buffer = code->bytecode;
  const char* name = code->name != nullptr ? code->name : "<unnamed>";
  std::string why;
  if (!VMBuffer_Verify(buffer, &why)) {
    g_VM.lastError = std::string("bytecode of ") + name + " refused: " + why;
    Error_Show("%s", g_VM.lastError.c_str());
    return;
  }
  VMExec frame;
  frame.name = name;
  VM_CheckNativeStack(&frame);
  if (g_CommandLine.trace) g_DebugConsole->Output("script = %s\n", name);
  if (argc < 0) argc = 0;

  const int32_t n = argc > code->argCount ? argc : code->argCount;
  const int64_t need = 16 + 16 * static_cast<int64_t>(n) + kVMCallRecordBytes + kVMStackReserveBytes;
  if (need > INT32_MAX / 2) {
    Error_Show("bytecode of %s refused: too many arguments", name);
    return;
  }
  frame.blockSize = kVMStackBlockBytes;
  frame.block = VMStack_Acquire(false);
  frame.blockFromPool = true;
  if (need > frame.blockSize) {
    VMStack_Release(frame.block, true);
    frame.block = nullptr;
    frame.blockSize = ((need / kVMStackGrowBytes) + 2) * kVMStackGrowBytes;
    frame.block = MemoryManager_Required(static_cast<uint8_t*>(VL_ALLOC_RAW(VMStack_AllocationBytes(frame.blockSize))));
    frame.blockFromPool = false;
  }
  frame.tags = frame.block + frame.blockSize;
  auto* slots = reinterpret_cast<RValue*>(frame.block + frame.blockSize - 16 - 16 * n);
  // Counted copies rather than the caller's bits: code may assign to its arguments, which would
  // otherwise release values the caller still owns.
  for (int32_t i = 0; i < argc; ++i) {
    RValue_CopyConstruct(&slots[i], &args[i]);
    slots[i].flags = 0;
  }
  for (int32_t i = argc; i < n; ++i) {
    RValue_InitUndefined(&slots[i]);
    slots[i].flags = 0;
  }
  VMExecScope scope(&frame, g_ScriptArguments, g_ScriptArgumentCount, n);
  g_ScriptArguments = slots;
  g_ScriptArgumentCount = n;
  g_ArrayOwnerStamp = reinterpret_cast<int64_t>(self);

  auto* record = reinterpret_cast<VMCallRecordView*>(reinterpret_cast<uint8_t*>(slots) - kVMCallRecordBytes);
  memset(record, 0, sizeof *record);
  record->marker = kVMCallRecordMarker;
  record->callerArgc = n;
  record->enclosingPosition = -1;
  record->callerArgsPosition = static_cast<int32_t>(reinterpret_cast<uint8_t*>(slots) - frame.block);
  frame.callRecord = reinterpret_cast<uint8_t*>(record);
  uint8_t* sp = frame.callRecord;

  VMBuffer_Prepare(buffer);
  VM_SwitchBuffer(&frame, code, buffer);
  frame.name = name;
  frame.self = self;
  frame.other = other;
  frame.args = slots;
  frame.argc = n;
  frame.pc = buffer->start;
  frame.caller = g_VM.current;
  if (frame.caller != nullptr) frame.caller->callee = &frame;
  g_VM.current = &frame;

  QnObjectBase* madeLocals = nullptr;
  if (locals != nullptr) {
    frame.locals = locals;
    frame.localsKept = 1;
  } else if (code->localsCount > 0) {
    madeLocals = VM_CreateLocals(code->localsCount);
    frame.locals = madeLocals;
    frame.localsKept = 0;
  }
  GCRootScope keepLocals(madeLocals);

  sp = Debug_IsConnected() ? VM_RunLoop<true>(&frame, sp) : VM_RunLoop<false>(&frame, sp);
  // A run stopped by a suppressed fatal error leaves its calls without running them.
  while (frame.callDepth > 0) sp = VM_ReturnFromCall(&frame, sp, 0);
  // The value on top is the result when it is a variable; the rest of the stack is released.
  if (!frame.stopped && result != nullptr && sp + 16 <= frame.callRecord && VMTag_IsVar(&frame, sp)) {
    RValue_Free(result);
    VMSlot_Load(result, sp);
    VMTag_MarkRaw(&frame, sp, 16);
  }
  if (sp < frame.callRecord) VMStack_ReleaseRange(&frame, sp, frame.callRecord);
}

// ---- Debugging hooks ----------------------------------------------------------------------------------

int32_t VM_LineOfOffset(const VMExec* frame, int32_t offset) {
  // The line table's words are {bytecode offset, character position} pairs in offset order.
  const auto* table = static_cast<const VMBuffer*>(frame->lineTable);
  if (table == nullptr || table->code == nullptr || frame->sourceText == nullptr) return -1;
  const auto* entries = reinterpret_cast<const DebugLineEntry*>(table->code);
  return Debug_GetSourceLine(Debug_FindLineEntry(entries, table->length / 8, offset), frame->sourceText, nullptr);
}

const char* VM_LineTextOfOffset(const VMExec* frame, int32_t offset) {
  const auto* table = static_cast<const VMBuffer*>(frame->lineTable);
  if (table == nullptr || table->code == nullptr || frame->sourceText == nullptr) return nullptr;
  const auto* entries = reinterpret_cast<const DebugLineEntry*>(table->code);
  return Debug_GetSourceLineText(Debug_FindLineEntry(entries, table->length / 8, offset), frame->sourceText);
}

bool VM_SetBreakpoint(CCode* code, int32_t offset, int32_t conditionSize, const uint8_t* condition) {
  if (code == nullptr || code->bytecode == nullptr) return false;
  VMBuffer* buffer = code->bytecode;
  std::string why;
  if (!VMBuffer_Verify(buffer, &why)) return false;
  VMBuffer_Prepare(buffer);
  if (offset < 0 || offset >= buffer->length || (offset & 3) != 0 || buffer->indexMap[offset / 4] < 0) return false;
  VMDebug_AddBreakpoint(reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(buffer->code + offset)), conditionSize, condition);
  return true;
}

// ---- debug_get_callstack -----------------------------------------------------------------------------------

void F_DebugGetCallstack(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const int32_t depth = argc > 0 ? RValue_ToInt32(&args[0]) : 100;
  int32_t count = 0;
  for (const StackTraceNode* n = g_StackTraceHead; n != nullptr; n = n->previous) ++count;
  const int32_t shown = depth < 0 ? 0 : (count < depth ? count : depth);
  RValue_Free(&result);
  result.pRefArray = Array_Create();
  result.kind = VALUE_ARRAY;
  result.flags = 0;
  RValue item;
  RValue_InitReal(&item, 0.0);
  item.flags = 0;
  // The last element, the real 0, is written first so the array has its whole length at once.
  Array_SetElement(&result, &item, nullptr, shown);
  const StackTraceNode* node = g_StackTraceHead;
  for (int32_t i = 0; i < shown && node != nullptr; ++i, node = node->previous) {
    const char* name = node->name != nullptr ? node->name : "";
    std::string text = name;
    if (node->line >= 0) text += ":" + std::to_string(static_cast<int64_t>(node->line) + 1);
    RValue_InitStringCopy(&item, text.c_str());
    item.flags = 0;
    Array_SetElement(&result, &item, nullptr, i);
    RValue_Free(&item);
  }
}
