// Code_VMOps: the instruction handlers of the interpreter other than arithmetic: pushes and pops
// of constants and variables, duplicate, conversion, branches, calls, with-blocks, return and exit,
// pop-discard and the break family.
//
// Every handler has the VMHandler shape and returns the new stack pointer. The stack grows
// downwards; b is the top value, a the one below it. Before a handler reads n bytes of the stack it
// checks that they lie inside the running call's area (VM_HasBytes), so bytecode can neither read
// nor overwrite a call record, a caller's values or memory outside the block; a value it takes as
// a string record or a variable must carry that tag (VMTag_Holds), and every value it writes
// records its tag.
// Owns: nothing besides the branch counter in g_VM. Threads: main thread only.
#include "Files/Code/Code_VMOps.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Extension/Extension_Table.h"
#include "Files/Run/LoadGame.h"
#include "Files/Script/Script_Table.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

// The negative target codes pick a branch in the read and write switches below. A target of zero
// or more has no case of its own and reaches their default branches, which look the object or
// instance up by number.
constexpr int32_t kVMTargetBuiltIn = -6;
constexpr int32_t kVMTargetLocal = -7;
constexpr int32_t kVMTargetLocalOrSelf = -8;
constexpr int32_t kVMTargetStack = -9;
constexpr int32_t kVMTargetContainer = -10;
constexpr int32_t kVMTargetArgumentSlot = -13;
constexpr int32_t kVMTargetNone = -14;
constexpr int32_t kVMTargetArguments = -15;
constexpr int32_t kVMTargetStatic = -16;
// Break -1 accepts indexes 0 to 31999; 32000 is the first one reported.
constexpr int32_t kVMArrayIndexLimit = 32000;
// A call operand above this value is an extension function numbered from the base, so 500001 is
// extension function 1. The value 500000 itself still takes the script path in VM_Call.
constexpr int32_t kVMExtensionIdBase = 500000;
// As a call operand this names no script of its own: VM_Call takes the script from the first
// argument instead.
constexpr int32_t kVMScriptFromArgument = 499999;
// The presence of this member on a static object is what break -6 tests, and break -7 creates it.
constexpr const char* kVMStaticReadyMember = "@@static_ready@@";

// Nothing is freed here, so the caller passes a value that owns nothing or whose content has
// already been given up.
void VMValue_Undefined(RValue* v) {
  RValue_InitUndefined(v);
  v->flags = 0;
}

// Reads go through memcpy because a 4-byte push can leave an 8-byte or 16-byte value at an address
// that is not aligned for its type, and because stack bytes may not be read through a pointer of
// another type.
template <typename T>
T VM_Load(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Pushes number bits.
template <typename T>
uint8_t* VM_PushRaw(const VMExec* frame, uint8_t* sp, T v) {
  // The deduced type sets the stack width: a uint64_t takes 8 bytes and two tags, an int32_t 4
  // bytes and one. Callers therefore cast to the exact width the instruction's type has on the
  // stack.
  sp -= sizeof v;
  memcpy(sp, &v, sizeof v);
  VMTag_MarkRaw(frame, sp, sizeof v);
  return sp;
}

// The slot takes over the reference the caller holds; no count is raised here, so the caller must
// not release the record afterwards. A null record is a legal value, which the handlers that later
// take it read as empty text.
uint8_t* VM_PushString(const VMExec* frame, uint8_t* sp, RefString* record) {
  sp -= sizeof record;
  memcpy(sp, &record, sizeof record);
  VMTag_MarkString(frame, sp);
  return sp;
}

// The report of a value on the stack that is not of the type the instruction takes.
void VM_TypeError(VMExec* frame, const char* what) {
  VM_Error(frame, "%s :: Execution Error - the value on the stack is not of the instruction's type", what);
}

const char* VM_VarName(int32_t id) { return Variable_GetName(0, id); }

// ---- Variable references --------------------------------------------------------------------------

// A decoded variable reference: what to pop and where the variable lives.
struct VMVarRef {
  // Stays -1 when the instruction carries no operand, since decoding then ends after the target
  // field.
  int32_t id = -1;
  // Keeps the whole-value index unless the decoding pops an element index off the stack.
  int32_t index = kWholeValueIndex;
  int32_t target = 0;
  bool arrayFlag = false;
};

// Pops the index and instance code a reference asks for; false after a fatal report.
bool VMVarRef_Decode(uint32_t word, const uint8_t* operand, uint8_t** sp, VMExec* frame, VMVarRef* ref,
                     const char* what) {
  // This is only the first candidate: unless bit 29 of the operand says to keep it, the instance
  // code popped from the stack replaces it.
  ref->target = VM_Field16(word);
  if ((word & kVMOperandBit) == 0) return true;
  // The low 27 bits are the variable id and the top bits say what to pop. For example 0xA0000005
  // has bits 31 and 29 set: id 5, no index, target from the instruction word, nothing popped. With
  // 0x00000005 an index and then an instance code come off, 8 bytes in all.
  const uint32_t bits = VM_Load<uint32_t>(operand);
  ref->id = static_cast<int32_t>(bits & 0x7FFFFFFu);
  ref->arrayFlag = (bits & (1u << 28)) != 0;
  const bool fromField = (bits & (1u << 29)) != 0;
  const bool bit31 = (bits & 0x80000000u) != 0;
  // Bit 31 suppresses the index, but the array flag in bit 28 overrides it, so a reference with
  // both bits still pops one.
  const bool popIndex = !bit31 || ref->arrayFlag;
  if (popIndex) {
    if (!VM_HasBytes(frame, *sp, 4) || !VMTag_IsRaw(frame, *sp, 4)) {
      VM_Error(frame, "%s :: Execution Error - Instruction malformed", what);
      return false;
    }
    // The index lies on top of the instance code, so it has to come off first; reading them in the
    // other order would swap the two.
    ref->index = VM_Load<int32_t>(*sp);
    *sp += 4;
  }
  if (!fromField) {
    if (!VM_HasBytes(frame, *sp, 4) || !VMTag_IsRaw(frame, *sp, 4)) {
      VM_Error(frame, "%s :: Execution Error - Instruction malformed", what);
      return false;
    }
    ref->target = VM_Load<int32_t>(*sp);
    *sp += 4;
  }
  // The instance code came off the stack and may be any 32-bit word: the offset wraps as the VM's
  // 32-bit arithmetic does, rather than overflowing.
  if ((bits & (1u << 30)) != 0)
    ref->target = static_cast<int32_t>(static_cast<uint32_t>(ref->target) + static_cast<uint32_t>(kAccessFirstInstanceId));
  return true;
}

// The object is made on first use and kept on the code, so every later call for that code gets the
// same one. The result is null when the frame has no code, and each caller tests for that.
QnObjectBase* VM_StaticObject(VMExec* frame) {
  if (frame->code == nullptr) return nullptr;
  if (frame->code->staticObject == nullptr) frame->code->staticObject = Code_NewMethodObject();
  return frame->code->staticObject;
}

// The object that a stack target value names for a read or write; null after a report (or, with
// *undefinedOk, for a tolerated undefined target).
QnObjectBase* VM_ObjectOfTargetValue(VMExec* frame, const RValue* target, int32_t id, int32_t index, bool* skip) {
  *skip = false;
  switch (RValue_Kind(target)) {
    case VALUE_OBJECT:
      return target->pObj;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
      // A number or reference names an instance through its integer value; when none is found the
      // report is made here, so callers must not add a second one.
      CInstance* instance = Instance_FindForTarget(RValue_ToInt32(target));
      if (instance == nullptr) {
        VM_Error(frame, "Unable to find instance for object index %d", RValue_ToInt32(target));
        return nullptr;
      }
      // The cast does not adjust the pointer, so it depends on the object base lying at the very
      // start of CInstance.
      return reinterpret_cast<QnObjectBase*>(instance);
    }
    case VALUE_STRING:
      VM_Error(frame, "Unable to use string \"%s\" as struct", RValue_StringOrEmpty(target));
      return nullptr;
    // The skip flag is set before the error is raised. If control comes back, the caller treats
    // the target as dealt with: a read yields undefined and a write counts as done, without
    // another report.
    case VALUE_UNSET: {
      char text[256];
      snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", VM_VarName(id), id, index);
      *skip = true;
      JS_ThrowReferenceError(text);
      return nullptr;
    }
    // An undefined target is passed over silently only while bad references are tolerated;
    // otherwise it falls into the report that the remaining kinds share.
    case VALUE_UNDEFINED:
      if (g_VM.badRefsIgnored) {
        *skip = true;
        return nullptr;
      }
      [[fallthrough]];
    default:
      // A pointer value is a raw address: it never names a target.
      VM_Error(frame, "Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", VM_VarName(id), id, index);
      return nullptr;
  }
}

int32_t VM_ArgumentVariableId() {
  // The lookup by name is made once and its result kept. The value -2 means that it has not run
  // yet; the reader of arguments tests separately for a negative result.
  static int32_t id = -2;
  if (id == -2) id = Variable_BuiltIn_Find("argument");
  return id;
}

// The member name an array-style key names: a text as it is, a number as its integer text.
bool VM_ContainerKeyName(VMExec* frame, const RValue* key, std::string* name) {
  switch (RValue_Kind(key)) {
    case VALUE_STRING: *name = RValue_StringOrEmpty(key); return true;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: *name = std::to_string(RValue_ToInt64(key)); return true;
    default: VM_Error(frame, "could not convert array-style access key to a string"); return false;
  }
}

// Reports a container that names nothing; false unless bad references are tolerated.
bool VM_ContainerUnresolved(VMExec* frame, const RValue* container, const RValue* key) {
  char text[256];
  std::string keyText;
  if (RValue_Kind(key) == VALUE_STRING) {
    keyText = RValue_StringOrEmpty(key);
  } else {
    keyText = std::to_string(RValue_ToInt64(key));
  }
  snprintf(text, sizeof text, "Variable %s[%s](%d, %d) cannot be resolved.", "<unknown_object>", keyText.c_str(), -1, -1);
  // An unset container raises a reference error whatever the tolerance setting is; only an
  // undefined one can be tolerated. The store passes this result on as its own outcome, while the
  // read ignores it because its slot is already undefined.
  if (RValue_Kind(container) == VALUE_UNSET) {
    JS_ThrowReferenceError(text);
    return false;
  }
  if (RValue_Kind(container) == VALUE_UNDEFINED && g_VM.badRefsIgnored) return true;
  VM_Error(frame, "%s", text);
  return false;
}

// container[key] into slot (which holds nothing).
void VM_ReadContainer(VMExec* frame, RValue* container, const RValue* key, RValue* slot) {
  // The slot is made undefined first so that each early return below, after a bad key, a bad index
  // or an unresolved container, still leaves a value that can be stored on the stack.
  VMValue_Undefined(slot);
  if (RValue_Kind(container) == VALUE_ARRAY) {
    const int32_t index = RValue_ToInt32(key);
    RValue* element = Array_ElementForRead(container, index);
    if (element == nullptr) {
      // An array value without storage counts as length 0 in the report.
      const int32_t length = container->pRefArray != nullptr ? container->pRefArray->length : 0;
      VM_Error(frame, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", index, length,
               kVMTargetContainer, "[array]", -1, index);
      return;
    }
    RValue_CopyConstruct(slot, element);
    return;
  }
  if (RValue_Kind(container) == VALUE_OBJECT && container->pObj != nullptr) {
    std::string name;
    if (!VM_ContainerKeyName(frame, key, &name)) return;
    // The read only looks the name up; when it has no id the slot simply stays undefined, with no
    // report.
    const int32_t id = Variable_FindId(name.c_str());
    if (id >= 0) Variable_GetValue(container->pObj, id, kWholeValueIndex, slot, false, false);
    // A missing member reads as undefined here, so the caller never sees the unset kind from a
    // container read.
    if (RValue_Kind(slot) == VALUE_UNSET) VMValue_Undefined(slot);
    return;
  }
  VM_ContainerUnresolved(frame, container, key);
}

// container[key] = value.
bool VM_WriteContainer(VMExec* frame, RValue* container, const RValue* key, const RValue* value) {
  if (RValue_Kind(container) == VALUE_ARRAY) {
    Array_SetElement(container, value, frame->self, RValue_ToInt32(key));
    return true;
  }
  if (RValue_Kind(container) == VALUE_OBJECT && container->pObj != nullptr) {
    std::string name;
    if (!VM_ContainerKeyName(frame, key, &name)) return false;
    return Variable_SetValue(container->pObj, Variable_GetIdForName(name.c_str()), kWholeValueIndex, value);
  }
  return VM_ContainerUnresolved(frame, container, key);
}

// -9 and -10: the target (or the key and the container) lies on the stack above the slot at *sp,
// and the result takes their place.
bool VM_ReadStackTarget(VMExec* frame, const VMVarRef& ref, RValue* slot, uint8_t** sp) {
  switch (ref.target) {
    case kVMTargetStack: {
      // VM_PushVariable has already lowered the pointer by 16 for the result. If the target lay at
      // 1000, *sp is 984 here, the target is at *sp + 16, and the final advance makes 1000 the
      // result's place, so the stack depth does not change.
      if (!VM_HasBytes(frame, *sp + 16, 16) || !VMTag_IsVar(frame, *sp + 16)) {
        VM_Error(frame, "Push :: Execution Error - Instruction malformed");
        return false;
      }
      // The slot goes at *sp; the target value lies just above it and is replaced by the result.
      RValue target;
      VMSlot_Load(&target, *sp + 16);
      bool skip = false;
      QnObjectBase* holder = VM_ObjectOfTargetValue(frame, &target, ref.id, ref.index, &skip);
      if (holder != nullptr) Variable_GetValue(holder, ref.id, ref.index, slot, ref.arrayFlag, false);
      // Leaving before the release and the advance keeps the target on the stack, where its slot
      // still owns it. Freeing the loaded value here as well would release it twice.
      if (holder == nullptr && !skip) return false;
      if (holder == nullptr) VMValue_Undefined(slot);
      // The result is in its slot before the target is released, so the read does not depend on
      // what that release does to the object.
      RValue_Free(&target);
      *sp += 16;
      return true;
    }
    case kVMTargetContainer: {
      // With the key at 1000 and the container at 1016, *sp is 984 on entry and 1016 at the end:
      // two variables are consumed and one takes their place. Both tags are checked before either
      // value is loaded.
      if (!VM_HasBytes(frame, *sp + 16, 32) || !VMTag_AreVars(frame, *sp + 16, 2)) {
        VM_Error(frame, "Push :: Execution Error - Instruction malformed");
        return false;
      }
      // The slot goes at *sp; the key lies above it and the container above the key, and the
      // result takes the container's place.
      RValue key, container;
      VMSlot_Load(&key, *sp + 16);
      VMSlot_Load(&container, *sp + 32);
      VM_ReadContainer(frame, &container, &key, slot);
      RValue_Free(&key);
      RValue_Free(&container);
      *sp += 32;
      return true;
    }
    default:
      return false;
  }
}

// The arguments an enclosing call captured, `scope` steps up the locals object's scope links:
// the element holder of the "Arguments" object that the object reached keeps. Null when the chain
// is shorter or the object reached keeps no arguments.
QnObjectBase* VM_CapturedArguments(const VMExec* frame, int32_t scope) {
  QnObjectBase* reached = frame->locals;
  // Scope 1 follows one link and scope 2 follows two. The loop ends early on a null link, so a
  // scope deeper than the chain gives null instead of a read through a null pointer.
  for (int32_t step = 0; step < scope && reached != nullptr; ++step) reached = reached->prototype;
  if (reached == nullptr) return nullptr;
  const RValue* arguments = reached->FindOwnMember(kLocalsArgumentsSlot);
  if (arguments == nullptr || RValue_Kind(arguments) != VALUE_OBJECT || arguments->pObj == nullptr) return nullptr;
  const RValue* holder = arguments->pObj->FindOwnMember(kElementHolderSlot);
  if (holder == nullptr || RValue_Kind(holder) != VALUE_OBJECT) return nullptr;
  return holder->pObj;
}

// -13 and -15: an argument of the current call; past the argument count it reads undefined.
bool VM_ReadArgument(VMExec* frame, const VMVarRef& ref, RValue* slot) {
  switch (ref.target) {
    case kVMTargetArgumentSlot: {
      // The id packs two bytes: the low one is the argument number and the next one the scope. For
      // example 0x203 is argument 3 of the call two scope links up.
      const int32_t k = ref.id & 0xFF;
      const int32_t scope = (ref.id >> 8) & 0xFF;
      if (scope != 0) {
        QnObjectBase* captured = VM_CapturedArguments(frame, scope);
        if (captured == nullptr) {
          VM_Error(frame, "Unable to find any instance for argument scope '%d / %d'", scope, k);
          return false;
        }
        const RValue* argument = captured->FindOwnMember(k);
        // A missing or unset argument in captured arguments that do exist reads as undefined; only
        // the absence of the captured arguments themselves is an error.
        if (argument != nullptr && RValue_Kind(argument) != VALUE_UNSET) {
          RValue_Free(slot);
          RValue_CopyConstruct(slot, argument);
        } else {
          VMValue_Undefined(slot);
        }
        return true;
      }
      // The number is masked to 0 to 255 and cannot be negative, so the upper bound is the only
      // test needed.
      if (k < frame->argc) {
        RValue_Free(slot);
        RValue_CopyConstruct(slot, &frame->args[k]);
      } else {
        VMValue_Undefined(slot);
      }
      return true;
    }
    case kVMTargetArguments: {
      const int32_t base = VM_ArgumentVariableId();
      // The id after the base takes the argument number from the index, and the ids after that
      // stand for single arguments. With a base of 10, id 11 with index 3 and id 15 with any index
      // both give argument 3, and id 12 gives argument 0.
      int32_t k = ref.id == base + 1 ? ref.index : ref.id - base - 2;
      if (base >= 0 && k >= 0 && k < frame->argc) {
        RValue_Free(slot);
        RValue_CopyConstruct(slot, &frame->args[k]);
      } else {
        VMValue_Undefined(slot);
      }
      return true;
    }
    default:
      return false;
  }
}

// Reads through the targets that name an object (or nothing): self, other, global, built-in,
// locals, static, an object index, an instance id, all instances.
bool VM_ReadOnTarget(VMExec* frame, const VMVarRef& ref, RValue* slot) {
  switch (ref.target) {
    case kAccessTargetSelf:
      // With no self the slot stays unset, and VM_ReadVariable turns that into its not-set report.
      // The other branches that skip the read on a null holder rely on the same check.
      if (frame->self != nullptr) Variable_GetValue(frame->self, ref.id, ref.index, slot, ref.arrayFlag, false);
      break;
    case kAccessTargetOther:
      if (frame->other != nullptr) Variable_GetValue(frame->other, ref.id, ref.index, slot, ref.arrayFlag, false);
      break;
    case kAccessTargetNoone:
      VM_Error(frame, "Unable to find any instance for object index '%d' name '%s'", ref.target, "<undefined>");
      return false;
    case kAccessTargetGlobal:
      Variable_GetGlobal(ref.id, ref.index, slot, ref.arrayFlag, false);
      break;
    case kVMTargetBuiltIn:
      // The order decides which meaning an id gets: first the global built-in range, then an id
      // marked as global, and last a variable of self.
      if (ref.id >= g_FirstGlobalBuiltInIndex && ref.id <= kMaxBuiltInVariableId) {
        Variable_GetBuiltIn(frame->self, ref.id, ref.index, slot);
      } else if (ref.id >= kAccessFirstInstanceId && Variable_IsGlobalMarked(ref.id)) {
        Variable_GetGlobal(ref.id, ref.index, slot, ref.arrayFlag, false);
      } else if (frame->self != nullptr) {
        Variable_GetValue(frame->self, ref.id, ref.index, slot, ref.arrayFlag, false);
      }
      break;
    case kVMTargetLocal:
      if (frame->locals != nullptr) Variable_GetValue(frame->locals, ref.id, ref.index, slot, ref.arrayFlag, false);
      // The test is made here as well as in VM_ReadVariable so that the message can say local. It
      // also covers a frame that has no locals object yet.
      if (RValue_Kind(slot) == VALUE_UNSET) {
        VM_Error(frame, "local variable %s(%d) not set before reading it.", VM_VarName(ref.id), ref.id);
        return false;
      }
      break;
    case kVMTargetLocalOrSelf: {
      QnObjectBase* holder = frame->self;
      // A local is used only when the locals object itself has the member; otherwise the read goes
      // to self. An existing local thus hides an instance variable with the same id.
      if (ref.id >= kAccessFirstInstanceId && frame->locals != nullptr && frame->locals->FindOwnMember(ref.id) != nullptr) {
        holder = frame->locals;
      }
      if (holder != nullptr) Variable_GetValue(holder, ref.id, ref.index, slot, ref.arrayFlag, false);
      break;
    }
    case kVMTargetNone:
      break;
    case kVMTargetStatic: {
      QnObjectBase* holder = VM_StaticObject(frame);
      if (holder != nullptr) Variable_GetValue(holder, ref.id, ref.index, slot, ref.arrayFlag, false);
      break;
    }
    default:
      // Negative codes without a case above are invalid, except the one for all instances, which
      // goes on to the lookup.
      if (ref.target < 0 && ref.target != kAccessTargetAll) {
        VM_Error(frame, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", ref.target, VM_VarName(ref.id), ref.id, ref.index);
        return false;
      }
      // The flag is global and could still be set from an earlier lookup, so it is cleared before
      // the call whose outcome it is read for.
      g_VariableNotFound = false;
      Variable_GetFromTargetId(ref.target, ref.id, ref.index, slot, ref.arrayFlag, false);
      if (g_VariableNotFound) {
        VM_Error(frame, "Unable to find any instance for object index '%d' name '%s'", ref.target, "<undefined>");
        return false;
      }
      break;
  }
  return true;
}

// Reads the variable of a decoded reference into slot (unset on entry). False after a report.
bool VM_ReadVariable(VMExec* frame, VMVarRef& ref, RValue* slot, uint8_t** sp) {
  // The index error is a global record; without this reset an error left by an earlier access
  // would be blamed on this one.
  g_ArrayIndexError.set = 0;
  switch (ref.target) {
    // These four targets return at once and do their own reporting, so the index check and the
    // not-set check below apply only to the targets that VM_ReadOnTarget handles.
    case kVMTargetStack:
    case kVMTargetContainer: return VM_ReadStackTarget(frame, ref, slot, sp);
    case kVMTargetArgumentSlot:
    case kVMTargetArguments: return VM_ReadArgument(frame, ref, slot);
    default: break;
  }
  if (!VM_ReadOnTarget(frame, ref, slot)) return false;
  // Tested before the unset check, so a bad index is reported with its range even when the slot
  // was left unset. The record is cleared again so that it is reported once.
  if (g_ArrayIndexError.set != 0) {
    g_ArrayIndexError.set = 0;
    VM_Error(frame, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", ref.index,
             g_ArrayIndexError.length, ref.target, VM_VarName(ref.id), ref.id, ref.index);
    return false;
  }
  if (RValue_Kind(slot) == VALUE_UNSET) {
    VM_Error(frame, "Variable %s.%s(%d, %d) not set before reading it.", "<unknown_object>", VM_VarName(ref.id), ref.id,
             ref.index);
    return false;
  }
  return true;
}

// Writes value (owned by the caller, released by it) to the variable of a decoded reference.
bool VM_WriteVariable(VMExec* frame, const VMVarRef& ref, const RValue* value, RValue* stackTarget) {
  bool ok = true;
  g_ArrayIndexError.set = 0;
  switch (ref.target) {
    case kAccessTargetSelf:
      ok = frame->self != nullptr && Variable_SetValue(frame->self, ref.id, ref.index, value);
      break;
    case kAccessTargetOther:
      ok = frame->other != nullptr && Variable_SetValue(frame->other, ref.id, ref.index, value);
      break;
    case kAccessTargetGlobal:
      ok = Variable_SetGlobal(ref.id, ref.index, value);
      break;
    case kVMTargetBuiltIn:
    // Both codes store to a variable marked as global or else to self; neither creates or changes
    // a local, although a read with -8 does look at the locals first.
    case kVMTargetLocalOrSelf:
      if (ref.id >= kAccessFirstInstanceId && Variable_IsGlobalMarked(ref.id)) {
        ok = Variable_SetGlobal(ref.id, ref.index, value);
      } else {
        ok = frame->self != nullptr && Variable_SetValue(frame->self, ref.id, ref.index, value);
      }
      break;
    case kVMTargetLocal:
      // A frame may run without a locals object until its first store, which creates one here. The
      // kept mark is reset because it would otherwise describe an object the frame no longer has.
      if (frame->locals == nullptr) {
        frame->locals = VM_CreateLocals(16);
        frame->localsKept = 0;
      }
      ok = Variable_SetValue(frame->locals, ref.id, ref.index, value);
      break;
    case kVMTargetStack: {
      bool skip = false;
      QnObjectBase* holder = VM_ObjectOfTargetValue(frame, stackTarget, ref.id, ref.index, &skip);
      // A tolerated target drops the store and counts as success. A target that was already
      // reported returns false from here and so avoids the read-only report at the end.
      if (holder == nullptr) return skip;
      ok = Variable_SetValue(holder, ref.id, ref.index, value);
      break;
    }
    case kVMTargetContainer:
      // VM_Pop loads the values from the top down, so element 0 is the key and element 1 the
      // container.
      return stackTarget != nullptr && VM_WriteContainer(frame, stackTarget + 1, stackTarget, value);
    case kVMTargetArgumentSlot:
    case kVMTargetArguments: {
      const int32_t scope = (ref.id >> 8) & 0xFF;
      if (ref.target == kVMTargetArgumentSlot && scope != 0) {
        QnObjectBase* captured = VM_CapturedArguments(frame, scope);
        if (captured == nullptr) {
          VM_Error(frame, "Unable to find any instance for argument scope '%d / %d'", scope, ref.id & 0xFF);
          return false;
        }
        RValue* argument = QnObjectBase_FindOrAllocOwnMember(captured, ref.id & 0xFF);
        // The assignment is meant to change the value only; the argument's own flags are put back
        // afterwards, so the flags of the stored value do not reach the captured member.
        const uint32_t flags = argument->flags;
        RValue_AssignIn(captured, argument, value);
        argument->flags = flags;
        return true;
      }
      const int32_t base = VM_ArgumentVariableId();
      // The mapping is the one VM_ReadArgument uses. The bounds differ in effect: with two
      // arguments, reading argument 2 gives undefined, while writing it is reported and stores
      // nothing.
      const int32_t k = ref.target == kVMTargetArgumentSlot ? (ref.id & 0xFF)
                        : ref.id == base + 1               ? ref.index
                                                           : ref.id - base - 2;
      if (k < 0 || k >= frame->argc || (ref.target == kVMTargetArgumentSlot && ((ref.id >> 8) & 0xFF) != 0)) {
        VM_Error(frame, "Unable to find any instance for argument scope '%d / %d'", (ref.id >> 8) & 0xFF, k);
        return false;
      }
      // The store goes into the running call's own argument, so later argument reads in the same
      // call see the new value.
      RValue_Assign(&frame->args[k], value);
      return true;
    }
    case kVMTargetStatic: {
      QnObjectBase* holder = VM_StaticObject(frame);
      ok = holder != nullptr && Variable_SetValue(holder, ref.id, ref.index, value);
      break;
    }
    default:
      if (ref.target < 0 && ref.target != kAccessTargetAll) {
        VM_Error(frame, "Pop :: Execution Error - Variable references invalid object (%d).%s", ref.target, VM_VarName(ref.id));
        return false;
      }
      ok = Variable_SetOnTarget(ref.target, ref.id, ref.index, value);
      break;
  }
  // The index error is tested before the general failure, so the report names the index and the
  // length instead of suggesting a read-only variable.
  if (g_ArrayIndexError.set != 0) {
    g_ArrayIndexError.set = 0;
    VM_Error(frame, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", ref.index,
             g_ArrayIndexError.length, ref.target, VM_VarName(ref.id), ref.id, ref.index);
    return false;
  }
  if (!ok) {
    VM_Error(frame, "Pop :: Execution Error - Variable set failed %s - read only variable?", VM_VarName(ref.id));
    return false;
  }
  return true;
}

// ---- Push ----------------------------------------------------------------------------------------------

uint8_t* VM_PushVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame) {
  VMVarRef ref;
  if (!VMVarRef_Decode(word, operand, &sp, frame, &ref, "Push")) return sp;
  // The result's slot is reserved before the read because the stack-target reads expect their
  // operands exactly 16 bytes above the pointer they are given.
  sp -= 16;
  RValue slot;
  RValue_InitUnset(&slot);
  slot.flags = 0;
  if (!VM_ReadVariable(frame, ref, &slot, &sp)) {
    // A failed read still pushes one variable, undefined, so the stack keeps the shape that the
    // following instructions expect if execution goes on after the report.
    RValue_Free(&slot);
    VMValue_Undefined(&slot);
  }
  VMSlot_Store(sp, &slot);
  VMTag_MarkVar(frame, sp);
  return sp;
}

uint8_t* VM_Push(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame) {
  switch (VM_Type1(word)) {
    // The 8 bytes are copied as plain bits, so a double and a 64-bit integer can share one path;
    // the instruction's type alone tells later handlers how to read them.
    case VMT_DOUBLE:
    case VMT_LONG: return VM_PushRaw(frame, sp, VM_Load<uint64_t>(operand));
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL: return VM_PushRaw(frame, sp, VM_Load<uint32_t>(operand));
    // The value lies in the instruction word itself and is widened to 4 bytes with its sign, so a
    // field of 0xFFFF pushes -1. After this push it is an ordinary int on the stack.
    case VMT_INT16: return VM_PushRaw(frame, sp, static_cast<int32_t>(VM_Field16(word)));
    case VMT_STRING: {
      RefString* record = nullptr;
      // The text is copied into a record of its own, so the stack can release its value without
      // touching the loaded string table.
      RefString_NewCopy(&record, LoadGame_String(VM_Load<uint32_t>(operand)));
      return VM_PushString(frame, sp, record);
    }
    case VMT_DEBUGSTRING: {
      const uint32_t n = VM_Load<uint32_t>(operand);
      RefString* record = nullptr;
      // The number must lie inside the list and its entry must be marked present; otherwise a null
      // record is pushed, which keeps the stack the right size.
      if (frame->buffer != nullptr && n < frame->buffer->evalStrings.size() && frame->buffer->evalStringPresent[n] != 0) {
        RefString_NewCopy(&record, frame->buffer->evalStrings[n].c_str());
      }
      return VM_PushString(frame, sp, record);
    }
    case VMT_VAR: return VM_PushVariable(word, sp, operand, frame);
    default: return sp;
  }
}

// This reads the holder's own member directly, without the lookup rules of Variable_GetValue. A
// missing holder, a missing member and an unset member all end in a report and an undefined value,
// so one 16-byte slot is pushed either way. The global argument only chooses the message.
uint8_t* VM_PushOwnMember(uint8_t* sp, QnObjectBase* holder, int32_t id, VMExec* frame, bool global) {
  sp -= 16;
  RValue slot;
  RValue* member = holder != nullptr ? holder->FindOwnMember(id) : nullptr;
  if (member != nullptr && RValue_Kind(member) != VALUE_UNSET) {
    RValue_CopyConstruct(&slot, member);
    // The member's flags belong to the variable and not to its value, so the copy on the stack
    // starts without them.
    slot.flags = 0;
    VMSlot_Store(sp, &slot);
    VMTag_MarkVar(frame, sp);
    return sp;
  }
  if (global) {
    VM_Error(frame, "global variable name '%s' index (%d) not set before reading it.", VM_VarName(id), id);
  } else {
    VM_Error(frame, "local variable %s(%d) not set before reading it.", VM_VarName(id), id);
  }
  VMValue_Undefined(&slot);
  VMSlot_Store(sp, &slot);
  VMTag_MarkVar(frame, sp);
  return sp;
}

uint8_t* VM_PushLocal(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec* frame) {
  // The mask keeps the same 27 id bits that VMVarRef_Decode uses; the flag bits above them have no
  // effect in this instruction.
  return VM_PushOwnMember(sp, frame->locals, static_cast<int32_t>(VM_Load<uint32_t>(operand) & 0x7FFFFFFu), frame, false);
}

uint8_t* VM_PushGlobal(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec* frame) {
  return VM_PushOwnMember(sp, g_GlobalObject, static_cast<int32_t>(VM_Load<uint32_t>(operand) & 0x7FFFFFFu), frame, true);
}

uint8_t* VM_PushBuiltin(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec* frame) {
  // The mask also rules out a negative number, so testing against the count is enough.
  const int32_t n = static_cast<int32_t>(VM_Load<uint32_t>(operand) & 0x7FFFFFFu);
  const int32_t count = Variable_BuiltIn_Count();
  sp -= 16;
  RValue slot;
  // The slot starts as a real 0, which is what gets pushed when the index is out of range.
  RValue_InitReal(&slot, 0.0);
  slot.flags = 0;
  if (n >= count) {
    VM_Error(frame, "DoPushBuiltin :: variable index is out of range %d max is %d", n, count);
  } else {
    Variable_GetBuiltIn(frame->self, n, kWholeValueIndex, &slot);
  }
  VMSlot_Store(sp, &slot);
  VMTag_MarkVar(frame, sp);
  return sp;
}

uint8_t* VM_PushInt16(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  return VM_PushRaw(frame, sp, static_cast<int32_t>(VM_Field16(word)));
}

// ---- Pop ----------------------------------------------------------------------------------------------------

// The top-value swap of pop with first type 15.
uint8_t* VM_PopSwap(uint32_t word, uint8_t* sp, VMExec* frame) {
  const uint32_t t2 = VM_Type2(word);
  // The second type gives the size s of the top value. The low byte counts the 4-byte words that
  // it sinks below, and the next byte, which is signed, moves the stack pointer. With a variable
  // on top, a low byte of 4 and a next byte of 0, the top variable changes places with the 16
  // bytes under it.
  const int32_t s = t2 == VMT_VAR ? 16 : (t2 == VMT_DOUBLE || t2 == VMT_LONG || t2 == VMT_STRING) ? 8
                    : (t2 == VMT_FLOAT || t2 == VMT_INT || t2 == VMT_BOOL) ? 4 : 0;
  const int32_t d = static_cast<int8_t>(word & 0xFF) * 4;
  const int32_t move = static_cast<int8_t>((word >> 8) & 0xFF) * 4;
  // The move can go either way, so the new pointer is tested against the start of the block as
  // well as against the running call's area.
  if (d < 0 || !VM_HasBytes(frame, sp, s + d) || !VM_HasBytes(frame, sp + move, 0) || sp + move < frame->block) {
    VM_Error(frame, "Pop :: Execution Error - Instruction malformed");
    return sp;
  }
  // Each cut must fall between two values. A cut through the middle of one would separate the
  // halves of a pointer that is released later. A move down needs no such test because the words
  // it adds are marked as raw.
  if (!VMTag_IsBoundary(frame, sp) || !VMTag_IsBoundary(frame, sp + s) || !VMTag_IsBoundary(frame, sp + s + d) ||
      (move > 0 && !VMTag_IsBoundary(frame, sp + move))) {
    VM_TypeError(frame, "Pop");
    return sp;
  }
  uint8_t saved[16];
  // The top value is at most 16 bytes, so the fixed buffer holds it. The block below may be longer
  // than the top value and would then overlap its new place, hence memmove. With s = 4 and d = 8,
  // words A B C become B C A.
  memcpy(saved, sp, static_cast<size_t>(s));
  memmove(sp, sp + s, static_cast<size_t>(d));
  memcpy(sp + d, saved, static_cast<size_t>(s));
  // The tags move with the bytes; words that a move down brings back hold nothing.
  uint8_t* tags = VMTag_At(frame, sp);
  // There is one tag for each 4 bytes, so at most four are saved here and the same buffer can
  // serve again.
  memcpy(saved, tags, static_cast<size_t>(s / 4));
  memmove(tags, tags + s / 4, static_cast<size_t>(d / 4));
  memcpy(tags + d / 4, saved, static_cast<size_t>(s / 4));
  if (move < 0) VMTag_MarkRaw(frame, sp + move, -move);
  // A move up drops the values it passes; nothing else holds them.
  if (move > 0) VMStack_ReleaseRange(frame, sp, sp + move);
  return sp + move;
}

// Takes a value of a type off the stack at p as a variable value; false for a type that has none.
bool VM_TakeValue(uint32_t type, const uint8_t* p, bool keepInt64, RValue* out, VMExec* frame) {
  out->flags = 0;
  switch (type) {
    case VMT_DOUBLE: RValue_InitReal(out, VM_Load<double>(p)); break;
    // An int is stored into a variable as a real, so 5 becomes 5.0; scripts see no 32-bit integer
    // from this path.
    case VMT_INT: RValue_InitReal(out, VM_Load<int32_t>(p)); break;
    case VMT_LONG:
      // VM_Pop asks for the exact integer only when the first type is a variable. Otherwise the
      // value becomes a double, which is exact only up to 2 to the power 53: 9007199254740993
      // turns into 9007199254740992.
      if (keepInt64) {
        RValue_InitInt64(out, VM_Load<int64_t>(p));
      } else {
        RValue_InitReal(out, static_cast<double>(VM_Load<int64_t>(p)));
      }
      break;
    case VMT_BOOL: RValue_InitBool(out, VM_Load<int32_t>(p) != 0 ? 1 : 0); break;
    case VMT_STRING:
    case VMT_DEBUGSTRING:
      out->kind = VALUE_STRING;
      // The reference moves out of the stack slot without being counted again. The caller must
      // therefore free the value and drop the slot, or keep the slot and not free the value.
      out->pRefString = VM_Load<RefString*>(p);
      if (out->pRefString == nullptr) RValue_InitStringCopy(out, "");
      break;
    case VMT_VAR: VMSlot_Load(out, p); break;
    default: VM_Error(frame, "Pop :: Execution Engine"); return false;
  }
  out->flags = 0;
  return true;
}

// The two stack targets push nothing after the removal, while the other targets push a 4-byte
// truth. The caller has popped the operands already and releases the target values after this
// returns, so the holder stays usable throughout.
uint8_t* VM_PopDelete(VMExec* frame, uint8_t* sp, const VMVarRef& ref, RValue* stackTarget) {
  if (ref.target == kVMTargetStack || ref.target == kVMTargetContainer) {
    bool skip = false;
    QnObjectBase* holder = stackTarget != nullptr ? VM_ObjectOfTargetValue(frame, stackTarget, ref.id, ref.index, &skip) : nullptr;
    if (holder == nullptr || !Variable_RemoveMember(holder, ref.id)) JS_ThrowReferenceError("Cannot find variable to delete");
    return sp;
  }
  int32_t truth = 0;
  if (ref.target == kVMTargetLocal && frame->locals != nullptr) {
    RValue* member = frame->locals->FindOwnMember(ref.id);
    // The answer is worked out before the removal, while the member can still be looked at: 1 when
    // it is missing, undefined or unset, and 0 when it held anything else.
    truth = member == nullptr || RValue_Kind(member) == VALUE_UNDEFINED || RValue_Kind(member) == VALUE_UNSET ? 1 : 0;
    Variable_RemoveMember(frame->locals, ref.id);
  }
  return VM_PushRaw(frame, sp, truth);
}

uint8_t* VM_Pop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame) {
  const uint32_t t1 = VM_Type1(word), t2 = VM_Type2(word);
  if (t1 == VMT_INT16) return VM_PopSwap(word, sp, frame);
  if (t1 != VMT_INT && t1 != VMT_VAR) {
    VM_Error(frame, "Pop :: Execution Error - Instruction malformed");
    return sp;
  }
  const int32_t valueBytes = kVMStackSize[t2];
  uint8_t* valueAt = nullptr;
  // All popping is done on this copy of the pointer. A malformed instruction can then return the
  // original sp with nothing consumed and nothing released.
  uint8_t* cursor = sp;
  VMVarRef ref;
  RValue targets[2];
  RValue* stackTarget = nullptr;
  // A variable pop finds the index, the instance and the target above its value; an int pop finds
  // its value on top and them below it.
  if (t1 == VMT_INT) {
    if (!VM_HasBytes(frame, cursor, valueBytes)) {
      VM_Error(frame, "Pop :: Execution Error - Instruction malformed");
      return sp;
    }
    valueAt = cursor;
    cursor += valueBytes;
  }
  // Suppose sp is 1000 and the instruction has a variable value, an index, an instance code and
  // one stack target. An int pop finds them at 1000, 1016, 1020 and 1024; a variable pop finds the
  // index at 1000, the instance code at 1004, the target at 1008 and the value at 1024. Both end
  // at 1040.
  if (!VMVarRef_Decode(word, operand, &cursor, frame, &ref, "Pop")) return sp;
  // -9 takes its target from the stack, -10 its key and then its container.
  const int32_t targetBytes = ref.target == kVMTargetStack ? 16 : ref.target == kVMTargetContainer ? 32 : 0;
  if (targetBytes > 0) {
    if (!VM_HasBytes(frame, cursor, targetBytes) || !VMTag_AreVars(frame, cursor, targetBytes / 16)) {
      VM_Error(frame, "Pop :: Execution Error - Instruction malformed");
      return sp;
    }
    // The loaded targets share the references that the stack slots still hold. The error returns
    // below leave sp unchanged and so must not free them.
    for (int32_t k = 0; k < targetBytes / 16; ++k) VMSlot_Load(&targets[k], cursor + 16 * k);
    stackTarget = targets;
    cursor += targetBytes;
  }
  if (t1 == VMT_VAR) {
    if (!VM_HasBytes(frame, cursor, valueBytes)) {
      VM_Error(frame, "Pop :: Execution Error - Instruction malformed");
      return sp;
    }
    valueAt = cursor;
    cursor += valueBytes;
  }
  // This must run exactly once on each path that returns the advanced cursor, because those slots
  // are then gone from the stack. With no stack target the loop body does not run, so the null
  // pointer is not used.
  auto releaseTargets = [&]() {
    for (int32_t k = 0; k < targetBytes / 16; ++k) RValue_Free(stackTarget + k);
  };
  if (t2 == VMT_DELETE) {
    RValue* holder = ref.target == kVMTargetContainer ? stackTarget + 1 : stackTarget;
    cursor = VM_PopDelete(frame, cursor, ref, holder);
    releaseTargets();
    return cursor;
  }
  // With this second type the operands are popped and released, but no value is read and no
  // variable is written.
  if (t2 == VMT_NOTHING) {
    releaseTargets();
    return cursor;
  }
  // The tag is checked before the value is taken because a string type makes the next step treat
  // the 8 bytes as a record pointer and release it later.
  if (!VMTag_Holds(frame, valueAt, t2)) {
    VM_TypeError(frame, "Pop");
    return sp;
  }
  RValue value;
  if (!VM_TakeValue(t2, valueAt, t1 == VMT_VAR, &value, frame)) return sp;
  // The result is not needed: a failure has been reported, and the value and the targets have to
  // be released and popped in either case.
  VM_WriteVariable(frame, ref, &value, stackTarget);
  RValue_Free(&value);
  releaseTargets();
  return cursor;
}

// ---- Pop-discard, duplicate -------------------------------------------------------------------------------

uint8_t* VM_PopDiscard(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  const uint32_t type = VM_Type1(word);
  const int32_t bytes = type == VMT_VAR ? 16 : (type == VMT_STRING || type == VMT_DOUBLE || type == VMT_LONG) ? 8
                        : type >= VMT_DEBUGSTRING ? 0 : 4;
  if (!VM_HasBytes(frame, sp, bytes)) {
    VM_Error(frame, "DoPopNull :: Execution Error - Instruction malformed");
    return sp;
  }
  // The check must come before the release, since a string type would otherwise make arbitrary
  // bytes count as a record to release.
  if (bytes > 0 && !VMTag_Holds(frame, sp, type)) {
    VM_TypeError(frame, "DoPopNull");
    return sp;
  }
  if (type == VMT_VAR) {
    // A read can leave an unset value in its stack slot, and this is where a statement that only
    // discards it raises the reference error.
    if (VMSlot_Kind(sp) == VALUE_UNSET) JS_ThrowReferenceError("DoPopNull : Could not find variable");
    VMSlot_Free(sp);
  } else if (type == VMT_STRING) {
    RefString* record = VM_Load<RefString*>(sp);
    if (record != nullptr) RefString_DecRef(record);
  }
  return sp + bytes;
}

// With topDown the top bytes go below the next bytes; otherwise the bytes below the top next
// bytes come to the top.
void VMDup_Rotate(uint8_t* p, int32_t top, int32_t next, bool topDown) {
  // The length is not known beforehand: the swap form can ask for 2047 variables, or 32752 bytes,
  // so the part set aside goes into a growable buffer. With top = 2 and next = 3, bytes ABCDE
  // become CDEAB with topDown and DEABC without it.
  std::string saved;
  if (topDown) {
    saved.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(top));
    memmove(p, p + top, static_cast<size_t>(next));
    memcpy(p + next, saved.data(), static_cast<size_t>(top));
  } else {
    saved.assign(reinterpret_cast<const char*>(p + next), static_cast<size_t>(top));
    memmove(p + top, p, static_cast<size_t>(next));
    memcpy(p, saved.data(), static_cast<size_t>(top));
  }
}

uint8_t* VM_DupSwap(uint32_t word, uint8_t* sp, VMExec* frame, uint32_t type) {
  if (type == VMT_DOUBLE || type == VMT_FLOAT || type == VMT_LONG || type == VMT_BOOL || type == VMT_STRING) {
    Error_Show("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(type));
    return sp;
  }
  if (type != VMT_VAR && type != VMT_INT && type != VMT_INT16) return sp;
  // The counts are in units of 4 bytes for an int and 16 bytes for the other two types.
  const int32_t slot = type == VMT_INT ? 4 : 16;
  // The low 11 bits give n and the next four give m. For a variable type, low bits of 0x8801 mean
  // the swap flag, m = 1 and n = 1, so the top two variables change places.
  const int32_t n = static_cast<int32_t>(word & 0x7FF), m = static_cast<int32_t>((word >> 11) & 0xF);
  const int32_t top = n * slot, next = m * slot;
  if (!VM_HasBytes(frame, sp, top + next)) {
    VM_Error(frame, "DoDup :: Execution Error - Instruction malformed");
    return sp;
  }
  // The rotation cuts the range at a different point in each direction: after the top n units, or
  // for the int16 type after the first m units. The boundary test has to use the same point as the
  // rotation.
  const int32_t split = type != VMT_INT16 ? top : next;
  if (!VMTag_IsBoundary(frame, sp) || !VMTag_IsBoundary(frame, sp + split) || !VMTag_IsBoundary(frame, sp + top + next)) {
    VM_TypeError(frame, "DoDup");
    return sp;
  }
  // The tags take the same rotation as the bytes.
  VMDup_Rotate(sp, top, next, type != VMT_INT16);
  VMDup_Rotate(VMTag_At(frame, sp), top / 4, next / 4, type != VMT_INT16);
  return sp;
}

uint8_t* VM_Dup(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  const uint32_t type = (word >> 16) & 0xFF;
  if ((word & 0x8000u) != 0) return VM_DupSwap(word, sp, frame, type);
  if (type > VMT_STRING) return sp;
  const int32_t size = kVMStackSize[type];
  // The low 15 bits hold the count less one. A variable type with 2 there copies three values, 48
  // bytes, and keeps their order.
  const int32_t count = static_cast<int32_t>(word & 0x7FFF) + 1;
  const int32_t bytes = size * count;
  if (!VM_HasBytes(frame, sp, bytes)) {
    VM_Error(frame, "DoDup :: Execution Error - Instruction malformed");
    return sp;
  }
  // Every value is checked, not just the first, because the copy loop below follows the pointer in
  // each variable and string.
  for (int32_t k = 0; k < count; ++k) {
    if (!VMTag_Holds(frame, sp + k * size, type)) {
      VM_TypeError(frame, "DoDup");
      return sp;
    }
  }
  // The copies can take up to 32768 variables, 524288 bytes, so the handler checks the space left
  // in the block itself instead of relying on a fixed reserve.
  if (sp - bytes - frame->block < kVMStackReserveBytes) {
    uint8_t* grown = VMStack_Grow(sp, frame, bytes + kVMStackReserveBytes);
    if (grown == nullptr) return sp;
    // Growing can move the stack, so the new pointer replaces sp, and the destination and tag
    // addresses are worked out only after this point.
    sp = grown;
  }
  uint8_t* dst = sp - bytes;
  memcpy(dst, sp, static_cast<size_t>(bytes));
  uint8_t* dstTags = VMTag_At(frame, dst);
  const uint8_t* srcTags = VMTag_At(frame, sp);
  for (int32_t k = 0; k < bytes / 4; ++k) dstTags[k] = srcTags[k];
  for (int32_t k = 0; k < count; ++k) {
    uint8_t* p = dst + k * size;
    // The raw copy duplicated the pointers as well. Each variable and string copy now gets a value
    // of its own in place of the shared one, so that the original and the copy can be released
    // independently. The loaded original is not freed, since its slot still owns it.
    if (type == VMT_VAR) {
      RValue v, copy;
      VMSlot_Load(&v, p);
      RValue_CopyConstruct(&copy, &v);
      VMSlot_Store(p, &copy);
    } else if (type == VMT_STRING) {
      RefString* record = VM_Load<RefString*>(p);
      RefString* fresh = nullptr;
      if (record != nullptr) RefString_NewCopy(&fresh, record->text);
      memcpy(p, &fresh, 8);
    }
  }
  return dst;
}

// ---- Conversion -----------------------------------------------------------------------------------------

enum VMConvClass { CC_DOUBLE, CC_FLOAT, CC_INT, CC_LONG, CC_BOOL, CC_STRING, CC_POINTER };

// Only the field that belongs to the class is meaningful; int and bool share i. The string pointer
// is borrowed from the stack value and carries no reference of its own.
struct VMConvSource {
  VMConvClass cls = CC_DOUBLE;
  double d = 0;
  float f = 0;
  int32_t i = 0;
  int64_t l = 0;
  RefString* s = nullptr;
  uint64_t bits = 0;
};

bool VMConv_ReadVariable(const RValue* v, uint32_t to, VMConvSource* src, VMExec* frame) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    // A bool held in a variable counts as a double, so as text it becomes 1 or 0. A raw bool from
    // the stack keeps its own class and becomes true or false.
    case VALUE_BOOL: src->cls = CC_DOUBLE; src->d = v->val; return true;
    case VALUE_STRING: src->cls = CC_STRING; src->s = v->pRefString; return true;
    case VALUE_INT32:
    case VALUE_REF: src->cls = CC_INT; src->i = v->v32; return true;
    case VALUE_INT64: src->cls = CC_LONG; src->l = v->v64; return true;
    case VALUE_PTR:
    case VALUE_OBJECT: src->cls = CC_POINTER; src->bits = static_cast<uint64_t>(v->v64); return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      // Undefined and null convert only to a truth value; any other target type is reported.
      if (to == VMT_BOOL) {
        src->cls = CC_BOOL;
        src->i = v->v32 != 0 ? 1 : 0;
        return true;
      }
      VM_Error(frame, "DoConv :1: illegal undefined/null use");
      return false;
    case VALUE_ARRAY: VM_Error(frame, "DoConv :1: illegal array use"); return false;
    case VALUE_UNSET: VM_Error(frame, "DoConv :1: Could not find variable"); return false;
    default: VM_Error(frame, "DoConv :1: Malformed variable"); return false;
  }
}

std::string VMConv_Text(const VMConvSource& src) {
  char text[64];
  switch (src.cls) {
    // This format keeps six significant digits, so 1234567.0 becomes 1.23457e+06.
    case CC_DOUBLE: snprintf(text, sizeof text, "%g", src.d); break;
    case CC_FLOAT: snprintf(text, sizeof text, "%g", static_cast<double>(src.f)); break;
    case CC_INT: snprintf(text, sizeof text, "%d", src.i); break;
    case CC_LONG: snprintf(text, sizeof text, "%lld", static_cast<long long>(src.l)); break;
    case CC_BOOL: snprintf(text, sizeof text, "%s", src.i != 0 ? "true" : "false"); break;
    case CC_POINTER: snprintf(text, sizeof text, "%lld", static_cast<long long>(src.bits)); break;
    // String sources are copied by VMConv_Make and do not come here, so this branch only keeps the
    // buffer terminated.
    default: text[0] = 0; break;
  }
  return text;
}

// The source as a real / int64 / truth for the numeric targets.
double VMConv_Real(VMConvSource& src) {
  switch (src.cls) {
    case CC_DOUBLE: return src.d;
    case CC_FLOAT: return src.f;
    case CC_INT: return src.i;
    case CC_LONG: return static_cast<double>(src.l);
    case CC_BOOL: return src.i != 0 ? 1.0 : 0.0;
    case CC_POINTER: return static_cast<double>(src.bits);
    case CC_STRING: {
      bool failed = false;
      return String_ToReal(src.s != nullptr ? src.s->text : "", true, &failed);
    }
  }
  return 0;
}

int64_t VMConv_Int64(VMConvSource& src) {
  switch (src.cls) {
    case CC_DOUBLE: return VM_RealToInt64(src.d);
    case CC_FLOAT: return VM_RealToInt64(src.f);
    case CC_INT: return src.i;
    case CC_LONG: return src.l;
    case CC_BOOL: return src.i != 0 ? 1 : 0;
    case CC_POINTER: return static_cast<int64_t>(src.bits);
    case CC_STRING: {
      bool failed = false;
      return String_ToInt64(src.s != nullptr ? src.s->text : "", true, &failed);
    }
  }
  return 0;
}

bool VMConv_Truth(VMConvSource& src) {
  switch (src.cls) {
    // The threshold differs by class: a real must exceed 0.5, so 0.5 and -1.0 are false; an
    // integer must be positive, so -1 is false; a raw bool and a pointer are true for any non-zero
    // value.
    case CC_DOUBLE: return src.d > 0.5;
    case CC_FLOAT: return src.f > 0.5f;
    case CC_INT: return src.i > 0;
    case CC_LONG: return src.l > 0;
    case CC_BOOL: return src.i != 0;
    case CC_POINTER: return src.bits != 0;
    case CC_STRING: {
      bool failed = false;
      return String_ToBool(src.s != nullptr ? src.s->text : "", true, &failed);
    }
  }
  return false;
}

// The converted value's bytes for a target type; *release is cleared when the source's text moves
// into the result. False for a target the conversion does not make.
bool VMConv_Make(uint32_t to, VMConvSource& src, uint8_t* out, RefString** release) {
  switch (to) {
    case VMT_DOUBLE: {
      double d = src.cls == CC_FLOAT ? static_cast<double>(VM_RealToInt64(src.f)) : VMConv_Real(src);
      memcpy(out, &d, 8);
      break;
    }
    case VMT_FLOAT: { float f = static_cast<float>(VMConv_Real(src)); memcpy(out, &f, 4); break; }
    // The integer is worked out in 64 bits and then cut to its low 32, so 4294967301 becomes 5.
    case VMT_INT: { int32_t i = static_cast<int32_t>(VMConv_Int64(src)); memcpy(out, &i, 4); break; }
    case VMT_LONG: { int64_t l = VMConv_Int64(src); memcpy(out, &l, 8); break; }
    case VMT_BOOL: { int32_t b = VMConv_Truth(src) ? 1 : 0; memcpy(out, &b, 4); break; }
    case VMT_STRING: {
      RefString* record = nullptr;
      // The result gets a new record even though the text is the same. The source's record stays
      // marked for release, so VM_Conv drops the old one.
      if (src.cls == CC_STRING) {
        RefString_NewCopy(&record, src.s != nullptr ? src.s->text : "");
      } else {
        RefString_NewCopy(&record, VMConv_Text(src).c_str());
      }
      memcpy(out, &record, 8);
      break;
    }
    case VMT_VAR: {
      RValue v;
      v.flags = 0;
      switch (src.cls) {
        case CC_DOUBLE: RValue_InitReal(&v, src.d); break;
        case CC_FLOAT: RValue_InitReal(&v, src.f); break;
        // A plain int becomes a real in a variable, while a 64-bit integer keeps its type and all
        // its digits.
        case CC_INT: RValue_InitReal(&v, src.i); break;
        case CC_LONG: RValue_InitInt64(&v, src.l); break;
        case CC_BOOL: RValue_InitBool(&v, src.i != 0 ? 1 : 0); break;
        case CC_POINTER: RValue_InitInt64(&v, static_cast<int64_t>(src.bits)); break;
        case CC_STRING:
          // The record moves into the variable without a new reference, and clearing the release
          // mark is what keeps VM_Conv from dropping it afterwards.
          v.kind = VALUE_STRING;
          v.pRefString = src.s;
          if (v.pRefString == nullptr) RValue_InitStringCopy(&v, "");
          *release = nullptr;
          break;
      }
      v.flags = 0;
      memcpy(out, &v, 16);
      break;
    }
    default: return false;
  }
  return true;
}

uint8_t* VM_Conv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  const uint32_t from = VM_Type1(word), to = VM_Type2(word);
  const int32_t fromBytes = kVMStackSize[from], toBytes = kVMStackSize[to];
  // Types without a size on the stack cannot be converted, and int16 exists only inside
  // instruction words, since a push widens it to an int.
  if (fromBytes == 0 || toBytes == 0 || to == VMT_DEBUGSTRING || from == VMT_INT16 || to == VMT_INT16) {
    VM_Error(frame, "DoConv :: Execution Error");
    return sp;
  }
  if (!VM_HasBytes(frame, sp, fromBytes)) {
    VM_Error(frame, "DoConv :: Execution Error - Instruction malformed");
    return sp;
  }
  if (!VMTag_Holds(frame, sp, from)) {
    VM_TypeError(frame, "DoConv");
    return sp;
  }
  VMConvSource src;
  RValue variableValue;
  switch (from) {
    case VMT_DOUBLE: src.cls = CC_DOUBLE; src.d = VM_Load<double>(sp); break;
    case VMT_FLOAT: src.cls = CC_FLOAT; src.f = VM_Load<float>(sp); break;
    case VMT_INT: src.cls = CC_INT; src.i = VM_Load<int32_t>(sp); break;
    case VMT_LONG: src.cls = CC_LONG; src.l = VM_Load<int64_t>(sp); break;
    case VMT_BOOL: src.cls = CC_BOOL; src.i = VM_Load<int32_t>(sp); break;
    case VMT_STRING:
    case VMT_DEBUGSTRING: src.cls = CC_STRING; src.s = VM_Load<RefString*>(sp); break;
    case VMT_VAR:
      // Refusing variable to variable also matters for ownership: a string record taken from a
      // variable is then never moved into the result while the variable that owns it is freed.
      if (to == VMT_VAR) {
        VM_Error(frame, "DoConv :: Execution Error");
        return sp;
      }
      VMSlot_Load(&variableValue, sp);
      if (!VMConv_ReadVariable(&variableValue, to, &src, frame)) return sp;
      break;
    default: VM_Error(frame, "DoConv :: Execution Error"); return sp;
  }
  if (src.cls == CC_POINTER && to == VMT_LONG) {
    VM_Error(frame, "DoConv :: Execution Error");
    return sp;
  }
  // The string source's record is released once the result is made, except when it moves into a
  // variable or stays a string.
  RefString* release = src.cls == CC_STRING ? src.s : nullptr;
  RValue* variableSource = from == VMT_VAR ? &variableValue : nullptr;
  uint8_t out[16] = {};
  if (!VMConv_Make(to, src, out, &release)) {
    VM_Error(frame, "DoConv :: Execution Error");
    return sp;
  }
  // A variable source is freed as a whole, which also covers a string it holds; releasing the
  // record separately would drop it twice. A bare string on the stack is released through the
  // pointer, unless it moved into the result.
  if (variableSource != nullptr) {
    RValue_Free(variableSource);
  } else if (release != nullptr) {
    RefString_DecRef(release);
  }
  // The result ends at the same upper address as the source did. An int converted to a variable
  // moves the top down by 12 bytes, and a variable converted to an int moves it up by 12. The
  // result is built in a separate buffer because the two ranges overlap.
  uint8_t* top = sp + fromBytes - toBytes;
  if (top - frame->block < 0) {
    VM_Error(frame, "DoConv :: Execution Error");
    return sp;
  }
  memcpy(top, out, static_cast<size_t>(toBytes));
  VMTag_Mark(frame, top, to);
  return top;
}

// ---- Branches -----------------------------------------------------------------------------------------------

void VM_CountBranch() {
  // Every branch counts, and after a fixed number of them the message pump runs, so a long script
  // loop does not keep the program from handling its messages.
  if (++g_VM.branchCounter % kVMBranchPumpInterval == 0 && g_VM.messagePump != nullptr) g_VM.messagePump();
}

uint8_t* VM_Branch(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  VM_CountBranch();
  // The distance is in 4-byte words from the branch instruction itself, not from the one after it:
  // at offset 100, a distance of -3 leads to 88.
  VM_Jump(frame, frame->currentOffset + 4 * VM_BranchOffset(word));
  return sp;
}

uint8_t* VM_BranchIf(uint32_t word, uint8_t* sp, VMExec* frame, bool when) {
  // The count goes up before the condition is looked at, so a branch that is not taken also moves
  // the pump closer to its next run.
  VM_CountBranch();
  if (!VM_HasBytes(frame, sp, 4) || !VMTag_IsRaw(frame, sp, 4)) {
    VM_Error(frame, "Branch :: Execution Error - Instruction malformed");
    return sp;
  }
  const bool truth = VM_Load<int32_t>(sp) != 0;
  if (truth == when) VM_Jump(frame, frame->currentOffset + 4 * VM_BranchOffset(word));
  // The condition is popped whether or not the jump happens, so both paths continue with the same
  // stack depth.
  return sp + 4;
}

uint8_t* VM_BranchTrue(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) { return VM_BranchIf(word, sp, frame, true); }
uint8_t* VM_BranchFalse(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) { return VM_BranchIf(word, sp, frame, false); }

// ---- Calls ----------------------------------------------------------------------------------------------------

// Releases the argc arguments at sp and puts the result in one slot in their place.
uint8_t* VM_ReplaceArgsWithResult(const VMExec* frame, uint8_t* sp, int32_t argc, RValue* result) {
  // The arguments must be released before the store, because the result lands in the last
  // argument's slot. With three arguments at 1000, 1016 and 1032 it goes to 1032. With none it
  // goes to sp - 16, which is a plain push. The slot takes over the result, so callers do not free
  // it.
  for (int32_t i = 0; i < argc; ++i) VMSlot_Free(sp + 16 * i);
  uint8_t* slot = sp + 16 * argc - 16;
  VMSlot_Store(slot, result);
  VMTag_MarkVar(frame, slot);
  return slot;
}

uint8_t* VM_CallBuiltin(uint8_t* sp, int32_t index, int32_t argc, VMExec* frame) {
  const BuiltinFunctionEntry* entry = Function_GetEntry(index);
  if (entry == nullptr) {
    VM_Error(frame, "DoCall :: Execution Engine type error");
    return sp;
  }
  // A built-in can run script code again and so nest the interpreter, which is why the native
  // stack is checked before each call.
  VM_CheckNativeStack(frame);
  RValue result;
  VMValue_Undefined(&result);
  {
    VM_ProfilerEnter(0, index);
    StackTraceScope restoreChain;
    // The node is a local, so the chain head must not point at it once this block ends. The
    // restoring object is made before the head changes, so it covers a return and an exception
    // alike.
    StackTraceNode node{g_StackTraceHead, entry->name, -1};
    g_StackTraceHead = &node;
    ScopedRestore<const BuiltinFunctionEntry*> current(g_CurrentFunction, entry);
    // The position is the distance from the upper end of the block to the caller's values past the
    // arguments, so it does not depend on the block's address. It is put back afterwards because
    // calls can nest.
    ScopedRestore<int32_t> callSite(g_VM.callSitePosition, static_cast<int32_t>(frame->block + frame->blockSize - (sp + 16 * argc)));
    // The arguments are copied off the value stack: past them lie the caller's own values and raw
    // bytes, which a built-in reading past its count must not see.
    Function_CallBody(entry->function, result, frame->self, frame->other, argc, sp);
    VM_ProfilerLeave();
  }
  return VM_ReplaceArgsWithResult(frame, sp, argc, &result);
}

uint8_t* VM_CallValue(uint8_t* sp, int32_t argc, VMExec* frame) {
  // The function lies on top, then the self value, then the arguments, which explains the 32 extra
  // bytes and the two extra tags.
  if (!VM_HasBytes(frame, sp, 32 + 16 * argc) || !VMTag_AreVars(frame, sp, argc + 2)) {
    VM_Error(frame, "DoCall :: Execution Engine type error");
    return sp;
  }
  RValue functionValue, selfHolder;
  VMSlot_Load(&functionValue, sp);
  VMSlot_Load(&selfHolder, sp + 16);
  RValue* function = &functionValue;
  RValue* selfValue = &selfHolder;
  // If control comes back from this error, the unset kind matches none of the callable kinds
  // below, so nothing is called and the result stays undefined.
  if (RValue_Kind(function) == VALUE_UNSET) {
    JS_ThrowReferenceError("Invalid callv target");
  }
  QnObjectBase* self = frame->self;
  // Only a real object replaces self; with any other value in that slot the call runs on the
  // caller's self.
  if (RValue_Kind(selfValue) == VALUE_OBJECT && selfValue->pObj != nullptr) self = selfValue->pObj;
  RValue result;
  VMValue_Undefined(&result);
  const uint32_t kind = RValue_Kind(function);
  if (kind == VALUE_OBJECT || kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_REF) {
    VM_CheckNativeStack(frame);
    VMSlotArray argValues(sp + 32, argc);
    RValue* args = argValues.Values();
    RValue* pointers[kFunctionStackArgs];
    std::vector<RValue*> many;
    RValue** list = pointers;
    // Short argument lists use the fixed array and avoid an allocation; longer ones need the
    // vector, which has to outlive the call that reads from it.
    if (argc > kFunctionStackArgs) {
      many.resize(static_cast<size_t>(argc));
      list = many.data();
    }
    for (int32_t i = 0; i < argc; ++i) list[i] = &args[i];
    Method_CallValue(self, frame->other, &result, argc, function, list);
  } else if (!g_VM.badRefsIgnored) {
    Error_Show("Invalid callv target #2");
  }
  // These two are released here because the next step frees only the arguments. With sp at 1000
  // and two arguments at 1032 and 1048, the result goes to 1048 and everything above it on the
  // stack is gone.
  RValue_Free(function);
  RValue_Free(selfValue);
  return VM_ReplaceArgsWithResult(frame, sp + 32, argc, &result);
}

uint8_t* VM_Call(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame) {
  int32_t argc = static_cast<int32_t>(word & 0xFFFF);
  if (VM_Type1(word) == VMT_VAR) return VM_CallValue(sp, argc, frame);
  if (VM_Type1(word) != VMT_INT || !VM_HasBytes(frame, sp, 16 * argc) || !VMTag_AreVars(frame, sp, argc)) {
    VM_Error(frame, "DoCall :: Execution Engine type error");
    return sp;
  }
  int32_t m = VM_Load<int32_t>(operand);
  // The operand's range selects the kind of function: below the script base a built-in, up to and
  // including the extension base a script, and above that an extension function.
  if (m < kScriptIdBase) return VM_CallBuiltin(sp, m, argc, frame);
  if (m <= kVMExtensionIdBase) {
    if (m == kVMScriptFromArgument) {
      if (argc < 1) {
        VM_Error(frame, "call to non-existent script\n");
        return sp;
      }
      RValue first;
      VMSlot_Load(&first, sp);
      m = RValue_ToInt32(&first);
      // The argument may be a bare script index or a full id; a number below the base is taken as
      // an index and raised into the id range, so both forms reach the same script.
      if (m < kScriptIdBase) m += kScriptIdBase;
      RValue_Free(&first);
      // The argument that named the script is dropped from the list. A call with three arguments
      // passes two, and the script sees the second one as its argument 0.
      sp += 16;
      argc -= 1;
    }
    return VM_CallScript(frame, sp, Script_GetByIndex(m - kScriptIdBase), m, argc);
  }
  // An extension function: an id that names none callable answers undefined.
  RValue result;
  // The result is undefined before the call, so an extension function that sets nothing still
  // leaves a proper value to push.
  VMValue_Undefined(&result);
  {
    VMSlotArray args(sp, argc);
    Extension_Call(frame->self, frame->other, m - kVMExtensionIdBase, argc, args.Values(), &result);
  }
  return VM_ReplaceArgsWithResult(frame, sp, argc, &result);
}

// ---- With-blocks -----------------------------------------------------------------------------------------

uint8_t* VM_PushEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  RValue target;
  VMValue_Undefined(&target);
  // Worked out from this instruction's own offset; it is used only when the block has nothing to
  // run on.
  const int32_t popEnv = frame->currentOffset + 4 * VM_BranchOffset(word);
  // With this bit set the object itself lies on top of the stack. Otherwise a 4-byte instance code
  // does, and code -9 sends the handler on to a variable lying above it in memory.
  if ((word & 0x800000u) != 0) {
    if (!VM_HasBytes(frame, sp, 16) || !VMTag_IsVar(frame, sp) || VMSlot_Kind(sp) != VALUE_OBJECT) {
      VM_Error(frame, "FOo");
      return sp;
    }
    VMSlot_Load(&target, sp);
    sp += 16;
  } else {
    if (!VM_HasBytes(frame, sp, 4) || !VMTag_IsRaw(frame, sp, 4)) {
      VM_Error(frame, "PushEnv :: Execution Error - Instruction malformed");
      return sp;
    }
    int32_t code = VM_Load<int32_t>(sp);
    sp += 4;
    if (code == kVMTargetStack) {
      if (!VM_HasBytes(frame, sp, 16) || !VMTag_IsVar(frame, sp)) {
        VM_Error(frame, "PushEnv :: Execution Error - Instruction malformed");
        return sp;
      }
      VMSlot_Load(&target, sp);
      sp += 16;
      // A raw pointer or an array cannot name instances. It is released and replaced by undefined,
      // so the block still gets its record and its matching end.
      if (RValue_Kind(&target) == VALUE_PTR || RValue_Kind(&target) == VALUE_ARRAY) {
        RValue_Free(&target);
        Error_Show("invalid with reference");
        VMValue_Undefined(&target);
      }
    } else if (code == kAccessTargetGlobal || code == kVMTargetLocal) {
      VM_Error(frame, code == kAccessTargetGlobal ? "Cannot use global in with statement" : "Cannot use local in with statement");
      return sp;
    } else {
      // Code -6 has no instances of its own and is treated as self; any other code is passed on as
      // a plain number.
      RValue_InitReal(&target, code == kVMTargetBuiltIn ? kAccessTargetSelf : code);
      target.flags = 0;
    }
  }
  VMWithRecord record{};
  record.callDepth = frame->callDepth;
  // Self and other are saved before the next call, which receives their addresses and may replace
  // them.
  record.savedSelf = frame->self;
  record.savedOther = frame->other;
  const int32_t count = VMWith_Begin(&record.environment, &frame->self, &frame->other, &target);
  RValue_Free(&target);
  sp -= kVMWithRecordBytes;
  // The stack only holds zeroed filler with its own tag. The working state, including the saved
  // self and other, is kept in the frame's list, out of reach of the values that bytecode pushes
  // and pops.
  memset(sp, 0, kVMWithRecordBytes);
  memset(VMTag_At(frame, sp), kVMTagWith, kVMWithRecordBytes / 4);
  // The distance from the upper end of the block identifies the record's place without an address;
  // PopEnv computes the same figure and compares the two.
  record.position = static_cast<int32_t>(frame->block + frame->blockSize - sp);
  frame->withRecords.push_back(record);
  // An empty block still keeps its record, because the jump lands on the instruction that ends the
  // block and expects to remove one. Self and other are put back at once, as the start may have
  // changed them.
  if (count <= 0) {
    frame->self = record.savedSelf;
    frame->other = record.savedOther;
    VM_Jump(frame, popEnv);
  }
  return sp;
}

uint8_t* VM_PopEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  const int32_t position = static_cast<int32_t>(frame->block + frame->blockSize - sp);
  // The innermost record must match this exact stack position and call depth. That keeps a script
  // from ending a block its caller opened, and catches values left on the stack inside the block.
  // The emptiness test comes first so that the later ones have a record to read.
  if (frame->withRecords.empty() || frame->withRecords.back().position != position ||
      frame->withRecords.back().callDepth != frame->callDepth || !VM_HasBytes(frame, sp, kVMWithRecordBytes) ||
      *VMTag_At(frame, sp) != kVMTagWith) {
    VM_Error(frame, "PopEnv :: Execution Error - no with-block to end");
    return sp;
  }
  VMWithRecord& record = frame->withRecords.back();
  // This form leaves the block at once, without going on to further instances.
  const bool leave = ((word >> 16) & 0xFF) == 0xF0;
  // While another instance remains, self moves to it and control goes back to the block's start;
  // the record and the stack stay as they are for the next round.
  if (!leave && record.environment.instances != nullptr && VMWith_Next(&record.environment, &frame->self)) {
    VM_CountBranch();
    VM_Jump(frame, frame->currentOffset + 4 * VM_BranchOffset(word));
    return sp;
  }
  VMWith_FreeInstances(&record.environment);
  frame->self = record.savedSelf;
  frame->other = record.savedOther;
  // The local name refers to the element in the list, so the removal has to come after its last
  // use.
  frame->withRecords.pop_back();
  return sp + kVMWithRecordBytes;
}

// ---- Return, exit -----------------------------------------------------------------------------------------

uint8_t* VM_Return(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  const uint32_t type = (word >> 16) & 0xFF;
  // The type is taken from a full byte and can exceed the size table, so a value of 16 or more
  // counts as no bytes.
  int32_t bytes = type < 16 ? kVMStackSize[type] : 0;
  // This type stands for a return without a value of its own, so an undefined variable is pushed
  // to serve as the result.
  if (type == VMT_INT16) {
    sp -= 16;
    RValue undefined;
    VMValue_Undefined(&undefined);
    VMSlot_Store(sp, &undefined);
    VMTag_MarkVar(frame, sp);
    bytes = 16;
  } else if (bytes > 0 && !VM_HasValue(frame, sp, type)) {
    // Also at the outermost level, where the caller would otherwise get no result at all.
    VM_Error(frame, sp < frame->callRecord ? "Ret :: Execution Error - the value on the stack is not of the returned type"
                                           : "Ret :: Execution Error - nothing on the stack to return");
    return sp;
  }
  // There is no caller to return to at the outermost level. Putting the position at the end of the
  // code stops the run, and the value stays at sp.
  if (frame->callDepth == 0) {
    frame->pc = frame->codeLength;
    return sp;
  }
  return VM_ReturnFromCall(frame, sp, bytes);
}

uint8_t* VM_Exit(uint32_t, uint8_t* sp, const uint8_t*, VMExec* frame) {
  if (frame->callDepth == 0) {
    frame->pc = frame->codeLength;
    return sp;
  }
  // The call is left first with no bytes carried over, and the undefined result is then pushed on
  // the caller's part of the stack. Doing it in the other order would put the value in the area of
  // the call that is ending.
  sp = VM_ReturnFromCall(frame, sp, 0) - 16;
  RValue undefined;
  VMValue_Undefined(&undefined);
  VMSlot_Store(sp, &undefined);
  VMTag_MarkVar(frame, sp);
  return sp;
}

// ---- Break family ----------------------------------------------------------------------------------------

// Whether a breakpoint stops: always without a condition; with one, when the condition's bytecode,
// run on the frame's self and other with errors suppressed, yields more than 0.5 or fails.
bool VMDebug_ConditionHolds(const VMBreakpoint* breakpoint, VMExec* frame) {
  if (breakpoint->conditionSize <= 0 || breakpoint->condition == nullptr) return true;
  // An installed evaluator takes over completely; the code below runs only when there is none.
  if (g_VMConditionEvaluator != nullptr) return g_VMConditionEvaluator(breakpoint->condition, breakpoint->conditionSize, frame);
  // Bytecode consists of 4-byte words, so a condition of any other length cannot be run, and the
  // breakpoint then stops as if it had no condition.
  if ((breakpoint->conditionSize & 3) != 0) return true;
  CCode condition;
  condition.kind = kCodeKindScript;
  condition.name = "breakpoint condition";
  condition.bytecode = VMBuffer_Create(reinterpret_cast<const uint32_t*>(breakpoint->condition), breakpoint->conditionSize / 4);
  RValue result;
  RValue_InitReal(&result, 0.0);
  result.flags = 0;
  bool failed = false;
  {
    // Both flags are restored when this block ends, so a failing condition leaves no trace of an
    // error in the script being debugged.
    ScopedRestore<bool> quiet(g_ErrorsSuppressed, true);
    ScopedRestore<bool> pending(g_ErrorPending, false);
    const std::string before = g_VM.lastError;
    try {
      CCode_Execute(&condition, frame->self, frame->other, &result, nullptr, 0, nullptr);
    } catch (const QnVLSException&) {
      failed = true;
    }
    // A failure can show in three ways: an exception, the pending flag, or a changed error text.
    // The text is compared with a copy taken before the run.
    failed = failed || g_ErrorPending || g_VM.lastError != before;
  }
  const bool holds = failed || RValue_ToReal(&result) > 0.5;
  RValue_Free(&result);
  // The buffer was created here and is freed here; clearing the pointer keeps the condition's own
  // destruction from seeing a freed one.
  delete condition.bytecode;
  condition.bytecode = nullptr;
  return holds;
}

uint8_t* VM_Breakpoint(uint32_t word, uint8_t* sp, VMExec* frame) {
  auto* address = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(frame->bytecode + frame->currentOffset));
  const VMBreakpoint* table = VMDebug_BreakpointTable();
  const VMBreakpoint* found = nullptr;
  for (int32_t i = 0; i < kBreakpointCount; ++i) {
    if (table[i].address == address) {
      found = &table[i];
      break;
    }
  }
  // A saved word that is itself a break is refused, because passing it on through the table could
  // lead straight back into this handler.
  if (found == nullptr || VM_Opcode(found->savedWord) == VMOP_BREAK) {
    VM_Error(frame, "Unhandled break instruction %08x", word);
    return sp;
  }
  if (VMDebug_ConditionHolds(found, frame) && g_VM.debug.onBreak != nullptr) g_VM.debug.onBreak(frame, frame->currentOffset);
  // The replaced instruction runs as it stood; its operand still follows the trap word.
  const uint32_t saved = found->savedWord;
  // The length must come from the saved word, as the trap word does not tell whether an operand
  // follows. At offset 40, an instruction with a 4-byte operand continues at 48 and one without at
  // 44. Both positions are set before the handler runs, so a saved branch or call can still change
  // them.
  frame->pc = frame->currentOffset + 4 + (((saved & kVMOperandBit) != 0) ? kVMOperandSize[VM_Type1(saved)] : 0);
  frame->handlerIndex = frame->indexMap[frame->currentOffset / 4] + 1;
  return g_VMHandlerTable[VM_Opcode(saved)](saved, sp, frame->bytecode + frame->currentOffset + 4, frame);
}

// The element read of break -2: the array below the index becomes its element.
uint8_t* VM_PushElement(uint8_t* sp, VMExec* frame) {
  // The 20 bytes are a 4-byte index with a 16-byte variable behind it. With sp at 1000 the array
  // is at 1004, and the element replaces it there, so the stack shrinks by 4 bytes.
  if (!VM_HasBytes(frame, sp, 20) || !VMTag_IsRaw(frame, sp, 4) || !VMTag_IsVar(frame, sp + 4)) {
    VM_Error(frame, "Break :: Execution Error - Instruction malformed");
    return sp;
  }
  const int32_t index = VM_Load<int32_t>(sp);
  RValue containerValue;
  VMSlot_Load(&containerValue, sp + 4);
  RValue* container = &containerValue;
  if (RValue_Kind(container) != VALUE_ARRAY) {
    VM_Error(frame, "variable is not an array");
    return sp;
  }
  RValue* element = Array_ElementForRead(container, index);
  if (element == nullptr) {
    const int32_t length = container->pRefArray != nullptr ? container->pRefArray->length : 0;
    VM_Error(frame, "Variable Index [%d] out of range [%d]", index, length);
    return sp;
  }
  RValue copy;
  // The element is copied before the array is released, since that release may free the storage
  // the element lies in.
  RValue_CopyConstruct(&copy, element);
  RValue_Free(container);
  VMSlot_Store(sp + 4, &copy);
  VMTag_MarkVar(frame, sp + 4);
  return sp + 4;
}

uint8_t* VM_Break(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame) {
  // A word with another top byte is handled as a discard with that word's own type.
  if ((word >> 24) != kVMBreakTopByte) return VM_PopDiscard(word, sp, operand, frame);
  switch (VM_Field16(word)) {
    case 0: return VM_Breakpoint(word, sp, frame);
    case -1: {
      // A failed check in this switch breaks out to the malformed report at the end; the other
      // paths return directly.
      if (!VM_HasBytes(frame, sp, 4) || !VMTag_IsRaw(frame, sp, 4)) break;
      const int32_t index = VM_Load<int32_t>(sp);
      // This only checks the index and leaves it on the stack for the instruction that uses it.
      if (index < 0) VM_Error(frame, "Array index must be positive");
      if (index >= kVMArrayIndexLimit) VM_Error(frame, "Array index must be < %d", kVMArrayIndexLimit);
      return sp;
    }
    case -2: return VM_PushElement(sp, frame);
    case -3:
      VM_Error(frame, "Array setup incorrect");
      return sp;
    case -4:
      VM_Error(frame, "variable is not an array");
      return sp;
    case -5:
      if (!VM_HasBytes(frame, sp, 4) || !VMTag_IsRaw(frame, sp, 4)) break;
      // The stamp is popped into a global, so it stays in force for later array writes until
      // another one replaces it.
      g_ArrayOwnerStamp = VM_Load<int32_t>(sp);
      return sp + 4;
    case -6:
    case -7: {
      QnObjectBase* holder = VM_StaticObject(frame);
      // The two codes work as a pair on the static object: -6 pushes 1 when the marker exists and
      // 0 when it does not, and -7 creates it. Without a static object -6 answers 0 and -7 does
      // nothing.
      if (VM_Field16(word) == -7) {
        if (holder != nullptr) {
          RValue* marker = QnObjectBase_FindOrAllocMemberByName(holder, kVMStaticReadyMember);
          RValue_Free(marker);
          RValue_InitReal(marker, 1.0);
        }
        return sp;
      }
      int32_t ready = holder != nullptr && QnObjectBase_FindMemberByName(holder, kVMStaticReadyMember) != nullptr ? 1 : 0;
      return VM_PushRaw(frame, sp, ready);
    }
    // There is one place to save to, so a second -8 before a -9 replaces the first saved owner.
    // The -9 clears the place after restoring from it.
    case -8: g_VM.savedArrayOwner = g_ArrayElementOwner; return sp;
    case -9:
      g_ArrayElementOwner = static_cast<GCArrayThing*>(const_cast<void*>(g_VM.savedArrayOwner));
      g_VM.savedArrayOwner = nullptr;
      return sp;
    case -10: {
      if (!VM_HasBytes(frame, sp, 16) || !VMTag_IsVar(frame, sp)) break;
      RValue topValue;
      VMSlot_Load(&topValue, sp);
      const RValue* top = &topValue;
      // The value is only looked at and stays on the stack, with the 4-byte answer pushed on top.
      // Undefined, unset and a null pointer give 1; a real 0 gives 0.
      int32_t nullish = RValue_Kind(top) == VALUE_UNDEFINED || RValue_Kind(top) == VALUE_UNSET ||
                                (RValue_Kind(top) == VALUE_PTR && top->ptr == nullptr)
                            ? 1 : 0;
      return VM_PushRaw(frame, sp, nullish);
    }
    case -11: {
      // The reference is packed into the operand, so this code takes nothing off the stack and
      // adds one variable.
      const uint32_t packed = VM_Load<uint32_t>(operand);
      RValue ref;
      RValue_InitAssetRef(&ref, packed);
      ref.flags = 0;
      sp -= 16;
      VMSlot_Store(sp, &ref);
      VMTag_MarkVar(frame, sp);
      return sp;
    }
    default: VM_Error(frame, "Unhandled break instruction %08x", word); return sp;
  }
  VM_Error(frame, "Break :: Execution Error - Instruction malformed");
  return sp;
}

}  // namespace

// ---- Fast forms -------------------------------------------------------------------------------------------

uint8_t* VM_ConvIntToVarFast(uint32_t, uint8_t* sp, const uint8_t*, VMExec* frame) {
  if (!VM_HasBytes(frame, sp, 4) || !VMTag_IsRaw(frame, sp, 4)) {
    VM_Error(frame, "DoConv :: Execution Error - Instruction malformed");
    return sp;
  }
  const int32_t i = VM_Load<int32_t>(sp);
  // The 4-byte int grows into a 16-byte variable that ends at the same address, so the pointer
  // moves by 12. The int has to be read before this, because the store overwrites it. The result
  // is the real that VM_Conv makes for the same types.
  sp -= 12;
  RValue v;
  v.val = i;
  v.flags = 0;
  v.kind = VALUE_REAL;
  VMSlot_Store(sp, &v);
  VMTag_MarkVar(frame, sp);
  return sp;
}

uint8_t* VM_CallBuiltinFast(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* frame) {
  // The tests of VM_Call on the type and the id range are left out here, so this form fits only
  // calls whose operand is a built-in function's index. The argument checks remain.
  const int32_t argc = static_cast<int32_t>(word & 0xFFFF);
  if (!VM_HasBytes(frame, sp, 16 * argc) || !VMTag_AreVars(frame, sp, argc)) {
    VM_Error(frame, "DoCall :: Execution Engine type error");
    return sp;
  }
  return VM_CallBuiltin(sp, VM_Load<int32_t>(operand), argc, frame);
}

// The table is indexed by opcode, so the position of each entry is part of the instruction format:
// 7 is the conversion, 25 the call and 31 the break family. VM_Breakpoint uses the same table to
// run the instruction that a trap word replaced.
const VMHandler g_VMHandlerTable[32] = {
    VM_Push,     VM_PushLocal, VM_PushGlobal, VM_PushBuiltin, VM_PushInt16, VM_Pop,       VM_Dup,      VM_Conv,
    VM_Arith,    VM_Arith,     VM_Arith,      VM_Arith,       VM_Arith,     VM_Arith,     VM_Arith,    VM_Arith,
    VM_Arith,    VM_Neg,       VM_Not,        VM_Arith,       VM_Arith,     VM_Compare,   VM_Branch,   VM_BranchTrue,
    VM_BranchFalse, VM_Call,   VM_PushEnv,    VM_PopEnv,      VM_Return,    VM_Exit,      VM_PopDiscard, VM_Break,
};
