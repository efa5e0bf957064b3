// Code_VMArith: the interpreter's arithmetic, logic and comparison instructions (mul to shr, neg,
// not, and the compare instruction "set").
//
// Every handler classifies its operands the same way (constants by their instruction type,
// variables by their kind), picks a result kind from the pair, and writes the result in the place
// of both operands: a variable when either type is a variable, an int32 for an int32 pair (and an
// int32 with a string), otherwise 8 bytes. The first type describes the top value b, the second
// the value a below it; reports name b ":1:" and a ":2:".
// Owns: nothing. Threads: main thread only.
// Integer arithmetic wraps: it is done in unsigned types and converted back, never left to signed
// overflow.
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/RValue_Convert.h"

namespace {

// Runs the two-operand arithmetic, logic, shift and compare instructions and the one-operand neg
// and not on the value stack. VM_Arith and VM_Compare first try a short path for two int32
// constants; otherwise they check the bytes, load b and then a through VMArg_Read, and work on the
// class found there rather than on raw bytes. VM_Arith passes a VMResult to VMResult_Write, which
// lays it over the end of a, while the compare writes an int32 0 or 1 there itself. Text operands
// must be released before the result is stored, because the result overlaps their slots. After a
// report the handlers return the stack pointer they were given.
enum VMArgClass { AC_DOUBLE, AC_INT32, AC_INT64, AC_STRING, AC_FLOAT, AC_BOOL, AC_POINTER, AC_UNDEFINED };

// One operand as the handlers see it. A string operand keeps its record until Release.
struct VMArg {
  VMArgClass cls = AC_DOUBLE;
  double d = 0;
  int32_t i = 0;
  int64_t l = 0;
  float f = 0;
  // Borrowed from the stack slot: reading an operand adds no reference, so the record lives only
  // until VMArg_Release drops the slot's own reference.
  const RefString* s = nullptr;
  uint64_t bits = 0;      // pointer and undefined payloads for the compare
  // Chooses how the operand is released: a variable goes through VMSlot_Free, a bare text record
  // through RefString_DecRef. VMArg_StringToReal clears it once the slot has been given up.
  bool fromVar = false;
  // A stack address that may be aligned to 4 bytes only, so it is read by copy and never used as
  // an RValue pointer.
  uint8_t* slot = nullptr;
  uint32_t type = 0;
};

// Applies to mod on doubles only: a divisor of 1e-11 is reported as a divide by zero, while
// integer pairs test for exactly 0.
constexpr double kVMModZeroLimit = 1e-10;
// The longest text a string record holds.
constexpr uint64_t kVMMaxStringBytes = 0x7FFFFFFF;

// Indexed by opcode - mul, from mul to the compare instruction.
const char* const kVMArithNames[] = {"DoMul", "DoDiv", "DoRem", "DoMod", "DoAdd", "DoSub", "DoAnd", "DoOr", "DoXor",
                                "DoNeg", "DoNot", "DoShl", "DoShr", "DoSet"};
// 21 - 8 + 1 = 14 names. A new opcode inside the range without a name would otherwise shift or
// overrun the table.
static_assert(sizeof kVMArithNames / sizeof kVMArithNames[0] == VMOP_SET - VMOP_MUL + 1, "one name per opcode");

// The opcode must lie from VMOP_MUL to VMOP_SET, as there is no range check. VMOP_ADD, 12, gives
// index 4 and so "DoAdd".
const char* VMArith_Name(uint32_t opcode) { return kVMArithNames[opcode - VMOP_MUL]; }

// The report of an operand kind the operation cannot use; Mul and Shl spell theirs differently.
void VMArith_KindError(VMExec* frame, uint32_t opcode, int which, const char* reason) {
  if (opcode == VMOP_MUL) {
    // The reason is recognised by its exact text, so rewording "Malformed variable" in VMArg_Read
    // would silently change what mul reports.
    VM_Error(frame, "%s", strcmp(reason, "Malformed variable") == 0 ? "Variable is malformed" : reason);
  } else if (opcode == VMOP_SHL && which == 1) {
    VM_Error(frame, "DoShl :: %s", reason);
  } else if (opcode == VMOP_NOT) {
    VM_Error(frame, "DoNot :: %s", reason);
  } else {
    VM_Error(frame, "%s :%d: %s", VMArith_Name(opcode), which, reason);
  }
}

// Used when the operand types as a whole do not fit the operation, so the text names no single
// operand, unlike VMArith_KindError.
void VMArith_ExecError(VMExec* frame, uint32_t opcode) {
  if (opcode == VMOP_SUB) {
    VM_Error(frame, "DoSub:: Execution Error");
  } else {
    VM_Error(frame, "%s :: Execution Error", VMArith_Name(opcode));
  }
}

// Reads the operand of a type at p; false after a fatal report.
bool VMArg_Read(VMArg* arg, uint32_t type, uint8_t* p, uint32_t opcode, int which, VMExec* frame, bool compare) {
  arg->slot = p;
  arg->type = type;
  // The tags are tested before any byte is interpreted. Without this, number bits named as text by
  // the instruction would be followed as a RefString pointer below.
  if (!VMTag_Holds(frame, p, type)) {
    VM_Error(frame, "%s :%d: Execution Error - the value on the stack is not of the instruction's type", VMArith_Name(opcode), which);
    return false;
  }
  switch (type) {
    case VMT_DOUBLE: arg->cls = AC_DOUBLE; memcpy(&arg->d, p, 8); return true;
    case VMT_FLOAT: arg->cls = AC_FLOAT; memcpy(&arg->f, p, 4); return true;
    case VMT_INT: arg->cls = AC_INT32; memcpy(&arg->i, p, 4); return true;
    case VMT_LONG: arg->cls = AC_INT64; memcpy(&arg->l, p, 8); return true;
    case VMT_BOOL: arg->cls = AC_BOOL; memcpy(&arg->i, p, 4); return true;
    // Classed as undefined, not as a number: arithmetic refuses it, and the compare orders it by
    // its bits against another undefined operand.
    case VMT_INT16: arg->cls = AC_UNDEFINED; memcpy(&arg->i, p, 4); arg->bits = static_cast<uint32_t>(arg->i); return true;
    case VMT_STRING:
    case VMT_DEBUGSTRING: arg->cls = AC_STRING; memcpy(&arg->s, p, 8); return true;
    case VMT_VAR: break;
    default:
      VMArith_ExecError(frame, opcode);
      return false;
  }
  arg->fromVar = true;
  // The bytes are copied into an aligned local because the slot may not be aligned for an RValue.
  // The copy takes no reference, so the slot stays the owner.
  RValue loaded;
  VMSlot_Load(&loaded, p);
  const RValue* v = &loaded;
  switch (RValue_Kind(v)) {
    case VALUE_REAL: arg->cls = AC_DOUBLE; arg->d = v->val; return true;
    // A bool in a variable is read as a double. AC_BOOL therefore stands only for a constant of
    // the bool type, which matters in VMArith_Logic.
    case VALUE_BOOL: arg->cls = AC_DOUBLE; arg->d = v->val; return true;
    case VALUE_STRING: arg->cls = AC_STRING; arg->s = v->pRefString; return true;
    case VALUE_INT32: arg->cls = AC_INT32; arg->i = v->v32; return true;
    case VALUE_INT64: arg->cls = AC_INT64; arg->l = v->v64; return true;
    default: break;
  }
  // Kinds that have no arithmetic meaning can still be compared: a reference by its int32 value,
  // arrays, pointers and objects by their payload bits.
  if (compare) {
    switch (RValue_Kind(v)) {
      case VALUE_REF: arg->cls = AC_INT32; arg->i = v->v32; return true;
      case VALUE_ARRAY:
      case VALUE_PTR:
      case VALUE_OBJECT: arg->cls = AC_POINTER; arg->bits = static_cast<uint64_t>(v->v64); return true;
      case VALUE_UNDEFINED: arg->cls = AC_UNDEFINED; arg->bits = static_cast<uint32_t>(v->v32); return true;
      default: VM_Error(frame, "DoSet :%d: Malformed variable", which); return false;
    }
  }
  switch (RValue_Kind(v)) {
    case VALUE_ARRAY: VMArith_KindError(frame, opcode, which, "illegal array use"); break;
    case VALUE_PTR: VMArith_KindError(frame, opcode, which, "illegal pointer use"); break;
    case VALUE_UNDEFINED: VMArith_KindError(frame, opcode, which, "undefined value"); break;
    // Only neg has a report of its own for references. For the other operations a reference falls
    // through to the malformed-variable text.
    case VALUE_REF:
      if (opcode == VMOP_NEG) {
        VMArith_KindError(frame, opcode, which, "illegal reference use");
        break;
      }
      [[fallthrough]];
    default: VMArith_KindError(frame, opcode, which, "Malformed variable"); break;
  }
  // Nothing is released on this path. The slot and its tag are unchanged, so the stack still owns
  // the value.
  return false;
}

// Gives up what the operand's slot owns. It may be called again on the same operand: a bare text
// record is dropped once only, because the pointer is cleared at the end.
void VMArg_Release(VMArg* arg, const VMExec* frame) {
  if (arg->cls != AC_STRING) {
    // Non-text variables are freed too, since in a compare the slot may hold an array or an
    // object.
    if (arg->fromVar) VMSlot_Free(arg->slot);
    return;
  }
  if (arg->fromVar) {
    VMSlot_Free(arg->slot);
  } else if (arg->s != nullptr) {
    RefString_DecRef(const_cast<RefString*>(arg->s));
    // The slot no longer holds the record: a run stopped now must not release it again.
    VMTag_MarkRaw(frame, arg->slot, 8);
  }
  // From here on VMArg_Text gives "" for this operand, and text pointers fetched earlier must no
  // longer be used.
  arg->s = nullptr;
}

// Gives "" for a missing record or missing text, so callers can hand the result to string
// functions without a null test.
const char* VMArg_Text(const VMArg* arg) { return arg->s != nullptr && arg->s->text != nullptr ? arg->s->text : ""; }

// An int64 beyond 2^53 in size is rounded here: 9007199254740993 becomes 9007199254740992. Classes
// without a numeric reading give 0, so callers must sort those out beforehand.
double VMArg_Real(const VMArg* arg) {
  switch (arg->cls) {
    case AC_DOUBLE: return arg->d;
    case AC_INT32: return arg->i;
    case AC_INT64: return static_cast<double>(arg->l);
    case AC_FLOAT: return arg->f;
    case AC_BOOL: return arg->i != 0 ? 1.0 : 0.0;
    default: return 0;
  }
}

// Doubles are cut toward zero, so -2.7 gives -2, with NaN and out-of-range values handled by
// VM_RealToInt64. A float has no case and would give 0; callers let only doubles, integers and
// bools through.
int64_t VMArg_Int64(const VMArg* arg) {
  switch (arg->cls) {
    case AC_DOUBLE: return VM_RealToInt64(arg->d);
    case AC_INT32: return arg->i;
    case AC_INT64: return arg->l;
    case AC_BOOL: return arg->i != 0 ? 1 : 0;
    default: return 0;
  }
}

// A string operand that must become a real; false after the report chain of a failed parse.
bool VMArg_StringToReal(VMArg* arg, uint32_t opcode, int which, VMExec* frame) {
  double d = 0;
  if (!String_ParseReal(VMArg_Text(arg), &d)) {
    // The report quotes the operand's text, so it has to come before the release on the next line.
    Error_Show("unable to convert string \"%s\" to float", VMArg_Text(arg));
    VMArg_Release(arg, frame);
    if ((opcode == VMOP_DIV || opcode == VMOP_REM) && which == 1 && arg->fromVar) {
      VM_Error(frame, "%s :1: Execution Engine - Cannot operate on string type", VMArith_Name(opcode));
    } else {
      VM_Error(frame, "%s :: Execution Engine - Cannot operate on string type", VMArith_Name(opcode));
    }
    return false;
  }
  // The record is released before the class changes, because VMArg_Release goes by the class and
  // would not drop a text reference from an operand marked as a double.
  VMArg_Release(arg, frame);
  arg->cls = AC_DOUBLE;
  arg->d = d;
  // The slot has already been freed, so later calls to VMArg_Release must leave it alone.
  arg->fromVar = false;
  return true;
}

// The result and where it goes.
struct VMResult {
  // Says which one of the fields below is valid and how VMResult_Write stores it.
  VMArgClass cls = AC_DOUBLE;
  double d = 0;
  int32_t i = 0;
  int64_t l = 0;
  // A reference owned by the result. Writing the result moves it into the stack slot without
  // adding another.
  RefString* s = nullptr;
};

// Writes the result over both operands (a at aSlot, which ends where the operands ended).
uint8_t* VMResult_Write(const VMExec* frame, const VMResult& r, uint32_t typeA, uint32_t typeB, uint8_t* end) {
  if (typeA == VMT_VAR || typeB == VMT_VAR) {
    // Ends where a ended. An int32 b of 4 bytes and a variable a of 16 put the end at sp + 20, so
    // the result starts at sp + 4.
    uint8_t* p = end - 16;
    RValue made;
    RValue* v = &made;
    v->flags = 0;
    switch (r.cls) {
      // The whole 64-bit payload is cleared before the 32-bit value is set, so no stale bytes go
      // to the stack with it.
      case AC_INT32: v->kind = VALUE_INT32; v->v64 = 0; v->v32 = r.i; break;
      case AC_INT64: v->kind = VALUE_INT64; v->v64 = r.l; break;
      case AC_STRING: v->kind = VALUE_STRING; v->pRefString = r.s; break;
      case AC_BOOL: v->kind = VALUE_BOOL; v->val = r.i != 0 ? 1.0 : 0.0; break;
      default: v->kind = VALUE_REAL; v->val = r.d; break;
    }
    VMSlot_Store(p, &made);
    VMTag_MarkVar(frame, p);
    return p;
  }
  // A text result (an int32 times a text) keeps its record whatever the pair: four bytes would
  // lose the text and the record with it.
  const bool narrow = r.cls != AC_STRING && ((typeA == VMT_INT && (typeB == VMT_INT || typeB == VMT_STRING)) ||
                                             (typeA == VMT_BOOL && typeB == VMT_BOOL));
  if (narrow) {
    uint8_t* p = end - 4;
    // An int32 a with a text b can produce a double, which is cut to fit. For 6 divided by the
    // text "4" the quotient is 1.5 and the stored value is 1.
    int32_t i = r.cls == AC_DOUBLE ? static_cast<int32_t>(VM_RealToInt64(r.d))
                : r.cls == AC_INT64 ? static_cast<int32_t>(r.l) : r.i;
    memcpy(p, &i, 4);
    VMTag_MarkRaw(frame, p, 4);
    return p;
  }
  uint8_t* p = end - 8;
  switch (r.cls) {
    // Widened with its sign, because the slot is 8 bytes and all of them must be defined.
    case AC_INT32: { int64_t l = r.i; memcpy(p, &l, 8); break; }
    case AC_INT64: memcpy(p, &r.l, 8); break;
    case AC_STRING: memcpy(p, &r.s, 8); break;
    case AC_BOOL: { int64_t l = r.i; memcpy(p, &l, 8); break; }
    default: memcpy(p, &r.d, 8); break;
  }
  // The tag must follow the stored class. A text marked raw would never be released, and a number
  // marked as text would later be followed as a pointer.
  if (r.cls == AC_STRING) {
    VMTag_MarkString(frame, p);
  } else {
    VMTag_MarkRaw(frame, p, 8);
  }
  return p;
}

// Keeps the low 32 bits: 2147483648 becomes -2147483648.
int32_t VMArith_Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int64_t VMArith_Add64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t VMArith_Sub64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t VMArith_Mul64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// Integer division and remainder with the one overflowing pair (minimum by -1) answered as the
// wrapped quotient and 0 instead of a hardware trap.
int64_t VMArith_Div64(int64_t a, int64_t b) { return b == -1 ? VMArith_Sub64(0, a) : a / b; }
// Like the division above, it needs a nonzero divisor; VMArith_Numbers and its rem case test for
// zero first.
int64_t VMArith_Mod64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

RefString* VMArith_NewString(const std::string& text) {
  RefString* record = nullptr;
  RefString_NewCopy(&record, text.c_str());
  return record;
}

// Constant bools and floats are left out, so arithmetic on them ends in an execution error. The
// compare has its own, wider test in VMCompare_IsNumber.
bool VMArith_IsNumber(VMArgClass c) { return c == AC_DOUBLE || c == AC_INT32 || c == AC_INT64; }

// Result class of a number pair for the add family: double wins, int32 pairs stay int32.
VMArgClass VMArith_NumberResult(const VMArg& a, const VMArg& b) {
  // A double on either side decides first, even against an int64. Of the integer pairs only int32
  // with int32 stays narrow.
  if (a.cls == AC_DOUBLE || b.cls == AC_DOUBLE) return AC_DOUBLE;
  if (a.cls == AC_INT32 && b.cls == AC_INT32) return AC_INT32;
  return AC_INT64;
}

// Add, sub, mul, div, rem, mod on two numbers; false after a fatal report.
bool VMArith_Numbers(uint32_t opcode, const VMArg& a, const VMArg& b, VMResult* r, VMExec* frame) {
  r->cls = VMArith_NumberResult(a, b);
  if (r->cls == AC_DOUBLE) {
    double x = VMArg_Real(&a), y = VMArg_Real(&b);
    switch (opcode) {
      case VMOP_ADD: r->d = x + y; return true;
      case VMOP_SUB: r->d = x - y; return true;
      case VMOP_MUL: r->d = x * y; return true;
      // A zero divisor is not reported for doubles: the result is an infinity or NaN. For two
      // integers div cuts toward zero and does report zero, so 7 by 2 gives 3 there and 3.5 here.
      case VMOP_DIV: r->d = x / y; return true;
      case VMOP_REM: {
        // Rem gives the whole quotient, not a remainder. Both sides are cut to integers first: 7.9
        // by 2.0 becomes 7 / 2 = 3, and a divisor of 0.5 becomes 0 and is reported.
        int64_t yi = VMArg_Int64(&b);
        if (yi == 0) {
          VM_Error(frame, "DoRem :: Divide by zero");
          return false;
        }
        int64_t q = VMArith_Div64(VMArg_Int64(&a), yi);
        // Only a double a with an int64 b turns the result into an int64; the opposite order keeps
        // the double.
        if (a.cls == AC_DOUBLE && b.cls == AC_INT64) {
          r->cls = AC_INT64;
          r->l = q;
        } else {
          r->d = static_cast<double>(q);
        }
        return true;
      }
      case VMOP_MOD:
        if (std::fabs(y) < kVMModZeroLimit) {
          VM_Error(frame, "DoMod :: Divide by zero");
          return false;
        }
        // The sign follows the dividend: -7 mod 3 gives -1.
        r->d = std::fmod(x, y);
        return true;
      default: return false;
    }
  }
  int64_t x = VMArg_Int64(&a), y = VMArg_Int64(&b);
  int64_t v = 0;
  switch (opcode) {
    case VMOP_ADD: v = VMArith_Add64(x, y); break;
    case VMOP_SUB: v = VMArith_Sub64(x, y); break;
    case VMOP_MUL: v = VMArith_Mul64(x, y); break;
    case VMOP_DIV:
    case VMOP_REM:
    case VMOP_MOD:
      if (y == 0) {
        VM_Error(frame, "%s :: Divide by zero", VMArith_Name(opcode == VMOP_REM ? VMOP_REM : opcode));
        return false;
      }
      if (r->cls == AC_INT32) {
        int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
        // The divisor -1 is handled apart because the smallest int32 divided by it does not fit
        // and could trap. Negated in 64 bits it is 2147483648, which wraps back to -2147483648.
        v = opcode == VMOP_MOD ? (yi == -1 ? 0 : xi % yi) : (yi == -1 ? VMArith_Wrap32(-static_cast<int64_t>(xi)) : xi / yi);
      } else {
        v = opcode == VMOP_MOD ? VMArith_Mod64(x, y) : VMArith_Div64(x, y);
      }
      break;
    default: return false;
  }
  if (r->cls == AC_INT32) {
    // The sum, difference or product was formed in 64 bits and is cut here, so 2147483647 + 1
    // gives -2147483648.
    r->i = VMArith_Wrap32(v);
  } else {
    r->l = v;
  }
  return true;
}

// And, or, xor on two operands that are numbers or bools; false after a fatal report.
bool VMArith_Logic(uint32_t opcode, const VMArg& a, const VMArg& b, VMResult* r, VMExec* frame) {
  // Two bool constants are combined as truth values, so any nonzero value counts as true and the
  // result is 0 or 1.
  if (a.cls == AC_BOOL && b.cls == AC_BOOL) {
    r->cls = AC_BOOL;
    bool x = a.i != 0, y = b.i != 0;
    r->i = opcode == VMOP_AND ? (x && y) : opcode == VMOP_OR ? (x || y) : (x != y);
    return true;
  }
  const bool boolWithDouble = (a.cls == AC_BOOL && b.cls == AC_DOUBLE) || (a.cls == AC_DOUBLE && b.cls == AC_BOOL);
  if (boolWithDouble && opcode != VMOP_XOR) {
    r->cls = AC_DOUBLE;
    // The bool counts as 1 or 0 and the operation works on bits: true and 6.0 gives 1 & 6 = 0,
    // true or 6.0 gives 7.
    int64_t x = VMArg_Int64(&a), y = VMArg_Int64(&b);
    r->d = static_cast<double>(opcode == VMOP_AND ? (x & y) : (x | y));
    return true;
  }
  // Xor of a bool with a double also arrives here and is refused, as is a bool with an integer.
  if (!VMArith_IsNumber(a.cls) || !VMArith_IsNumber(b.cls)) {
    VMArith_ExecError(frame, opcode);
    return false;
  }
  int64_t x = VMArg_Int64(&a), y = VMArg_Int64(&b);
  int64_t v = opcode == VMOP_AND ? (x & y) : opcode == VMOP_OR ? (x | y) : (x ^ y);
  const bool anyDouble = a.cls == AC_DOUBLE || b.cls == AC_DOUBLE;
  const bool anyInt64 = a.cls == AC_INT64 || b.cls == AC_INT64;
  // An int64 on either side outranks a double here, unlike in VMArith_NumberResult. 6.9 and an
  // int32 3 give 6 & 3 = 2 as a double; with an int64 3 the 2 is an int64.
  if (anyDouble && !anyInt64) {
    r->cls = AC_DOUBLE;
    r->d = static_cast<double>(v);
  } else if (a.cls == AC_INT32 && b.cls == AC_INT32) {
    r->cls = AC_INT32;
    r->i = static_cast<int32_t>(v);
  } else {
    r->cls = AC_INT64;
    r->l = v;
  }
  return true;
}

// Shl and shr: a shifted by b.
bool VMArith_Shift(uint32_t word, uint32_t opcode, const VMArg& a, const VMArg& b, VMResult* r, VMExec* frame) {
  if (!VMArith_IsNumber(a.cls) || !VMArith_IsNumber(b.cls)) {
    VMArith_ExecError(frame, opcode);
    return false;
  }
  const bool left = opcode == VMOP_SHL;
  // Bit 15 of the instruction word asks a right shift to clear the sign bit of its result; a left
  // shift ignores it.
  const bool clearSign = !left && (word & 0x8000u) != 0;
  const bool anyDouble = a.cls == AC_DOUBLE || b.cls == AC_DOUBLE;
  // An int32 shifted by an int64 count does not match and is widened to 64 bits further down.
  if (a.cls == AC_INT32 && (b.cls == AC_INT32 || b.cls == AC_DOUBLE)) {
    // An int32 count wraps at 32, so 33 shifts by 1. A double count wraps at 64, so 33.0 stays 33
    // and shifts every bit out.
    int32_t count = static_cast<int32_t>(VMArg_Int64(&b)) & (b.cls == AC_INT32 ? 31 : 63);
    int32_t v = 0;
    if (count < 32) {
      v = left ? static_cast<int32_t>(static_cast<uint32_t>(a.i) << count) : (a.i >> count);
    } else {
      // C++ leaves a shift of an int32 by 32 or more undefined, so the outcome is spelled out: 0,
      // or -1 when a negative value is shifted right.
      v = left ? 0 : (a.i < 0 ? -1 : 0);
    }
    // Only the top bit is cleared, after the sign-filling shift: -8 by 1 gives -4, then
    // 2147483644.
    if (clearSign) v &= 0x7FFFFFFF;
    if (anyDouble) {
      r->cls = AC_DOUBLE;
      // A right shift is read as unsigned when it becomes a double, so -8 shifted by 1.0 gives
      // 4294967292. A left shift keeps its sign.
      r->d = left ? static_cast<double>(v) : static_cast<double>(static_cast<uint32_t>(v));
    } else {
      r->cls = AC_INT32;
      r->i = v;
    }
    return true;
  }
  int64_t x = VMArg_Int64(&a);
  // Only the low six bits of the count are used, so it always lies from 0 to 63: 64 shifts by 0
  // and -1 by 63.
  int32_t count = static_cast<int32_t>(VMArg_Int64(&b)) & 63;
  int64_t v = left ? static_cast<int64_t>(static_cast<uint64_t>(x) << count) : (x >> count);
  if (clearSign) v &= INT64_MAX;
  if (anyDouble) {
    r->cls = AC_DOUBLE;
    r->d = left ? static_cast<double>(v) : static_cast<double>(static_cast<uint64_t>(v));
  } else {
    r->cls = AC_INT64;
    r->l = v;
  }
  return true;
}

// The string rules of add and mul; true when the pair was a string pair this handled (r is set or
// a fatal report was made: *ok tells which).
bool VMArith_Strings(uint32_t opcode, VMArg& a, VMArg& b, VMResult* r, VMExec* frame, bool* ok) {
  *ok = true;
  if (opcode == VMOP_ADD) {
    if (a.cls == AC_STRING && b.cls == AC_STRING) {
      // Each length is below 2^31, so the sum cannot wrap; a longer text has no string record.
      const uint64_t joinedBytes = static_cast<uint64_t>(RefString_Length(a.s)) + RefString_Length(b.s);
      if (joinedBytes > kVMMaxStringBytes) {
        VM_ScriptError(frame, "unable to add strings: result longer than %llu bytes",
                       static_cast<unsigned long long>(kVMMaxStringBytes));
        *ok = false;
        return true;
      }
      // Made in one block of its final size, as C text: the result ends at the first NUL of either
      // side. A block the allocator refuses leaves the empty string.
      const char* left = VMArg_Text(&a);
      const char* right = VMArg_Text(&b);
      const auto leftLength = static_cast<size_t>(RefString_Length(a.s));
      const size_t leftBytes = strnlen(left, leftLength);
      // A NUL inside the left text ends the result there. Left bytes "ab", NUL, "c" have length 4
      // but count as 2, so nothing of the right text is added.
      const size_t rightBytes = leftBytes < leftLength ? 0 : strnlen(right, static_cast<size_t>(RefString_Length(b.s)));
      RefString* made = nullptr;
      if (RefString_NewSized(&made, static_cast<int32_t>(leftBytes + rightBytes))) {
        char* out = const_cast<char*>(made->text);
        memcpy(out, left, leftBytes);
        memcpy(out + leftBytes, right, rightBytes);
      }
      r->cls = AC_STRING;
      r->s = made;
      // Both operands stay alive until the bytes are copied, since left and right point into their
      // records.
      VMArg_Release(&a, frame);
      VMArg_Release(&b, frame);
      return true;
    }
    if (b.cls == AC_STRING && VMArith_IsNumber(a.cls)) {
      if (a.cls == AC_DOUBLE) {
        bool failed = false;
        double d = String_ToReal(VMArg_Text(&b), true, &failed);
        VMArg_Release(&b, frame);
        r->cls = AC_DOUBLE;
        // The text's value is cut to an int32 before the addition: 1.5 plus a text read as 2.7
        // gives 1.5 + 2 = 3.5.
        r->d = a.d + static_cast<double>(static_cast<int32_t>(VM_RealToInt64(d)));
      } else {
        bool failed = false;
        int64_t l = String_ToInt64(VMArg_Text(&b), true, &failed);
        VMArg_Release(&b, frame);
        if (a.cls == AC_INT32) {
          r->cls = AC_INT32;
          // The text was read as an int64; the sum is cut back to the int32 of a and wraps.
          r->i = VMArith_Wrap32(static_cast<int64_t>(a.i) + l);
        } else {
          r->cls = AC_INT64;
          r->l = VMArith_Add64(a.l, l);
        }
      }
      return true;
    }
    // What remains is a text a with a non-text b, or a text b whose partner is not a number. Add
    // has no rule for either.
    if (a.cls == AC_STRING || b.cls == AC_STRING) {
      VMArith_ExecError(frame, opcode);
      *ok = false;
      return true;
    }
    return false;
  }
  // Mul: a number a repeats a string b.
  if (b.cls == AC_STRING && (a.cls == AC_DOUBLE || a.cls == AC_INT32)) {
    // A double count loses its fraction, so 2.9 repeats twice. Only a double or int32 on the a
    // side repeats; an int64 count or a text on the a side ends in the execution error below.
    int64_t count = a.cls == AC_DOUBLE ? VM_RealToInt64(a.d) : a.i;
    // The limit is divided by this length instead of multiplying first. A piece of 1000000000
    // bytes allows 2147483647 / 1000000000 = 2 repeats, so a count of 3 is refused.
    const uint64_t pieceBytes = static_cast<uint64_t>(RefString_Length(b.s));
    // Refused before anything is reserved; count < 2^63 and the piece < 2^31, so this cannot wrap.
    if (count > 0 && pieceBytes > 0 && (static_cast<uint64_t>(count) > kVMMaxStringBytes / pieceBytes)) {
      VM_ScriptError(frame, "unable to repeat string: result longer than %llu bytes",
                     static_cast<unsigned long long>(kVMMaxStringBytes));
      *ok = false;
      return true;
    }
    RefString* made = nullptr;
    const char* piece = VMArg_Text(&b);
    if (count <= 0 || pieceBytes == 0) {
      made = VMArith_NewString("");
    } else if (memchr(piece, 0, pieceBytes) != nullptr) {
      // Made as C text, a result holding a NUL ends at the first one.
      RefString_NewCopy(&made, piece);
    } else {
      // One block of the final size, filled by doubling what is already written.
      const uint64_t total = pieceBytes * static_cast<uint64_t>(count);
      if (RefString_NewSized(&made, static_cast<int32_t>(total))) {
        char* out = const_cast<char*>(made->text);
        memcpy(out, piece, pieceBytes);
        for (uint64_t done = pieceBytes; done < total;) {
          // Never copies more than is already written, so source and target do not overlap and
          // memcpy is allowed. Two bytes repeated 5 times grow 2, 4, 8, and then the last step
          // copies 2 to reach 10.
          const uint64_t n = done < total - done ? done : total - done;
          memcpy(out + done, out, n);
          done += n;
        }
      }
    }
    VMArg_Release(&b, frame);
    r->cls = AC_STRING;
    r->s = made;
    return true;
  }
  if (a.cls == AC_STRING || b.cls == AC_STRING) {
    VMArith_ExecError(frame, opcode);
    *ok = false;
    return true;
  }
  // Neither operand is text, so the caller goes on to the number rules.
  return false;
}

}  // namespace

// The int32 pair of add, sub and mul, the commonest shape in loops, without classification.
inline bool VMArith_Int32Pair(uint32_t opcode, uint8_t* sp, uint8_t** top) {
  int32_t b, a;
  // b lies on top and a above it in memory. The order matters for sub, which computes a - b.
  memcpy(&b, sp, 4);
  memcpy(&a, sp + 4, 4);
  uint32_t r;
  switch (opcode) {
    case VMOP_ADD: r = static_cast<uint32_t>(a) + static_cast<uint32_t>(b); break;
    case VMOP_SUB: r = static_cast<uint32_t>(a) - static_cast<uint32_t>(b); break;
    case VMOP_MUL: r = static_cast<uint32_t>(a) * static_cast<uint32_t>(b); break;
    // Returns before writing anything, so the caller can still read both operands for the general
    // path.
    default: return false;
  }
  // No tag is written: the caller has already checked that both words are raw, and this result is
  // raw too.
  memcpy(sp + 4, &r, 4);
  *top = sp + 4;
  return true;
}

// The stack grows toward lower addresses, so b starts at sp and a at sp + sizeB. A successful
// result ends where a ended, and the returned pointer is its start.
uint8_t* VM_Arith(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  const uint32_t opcode = VM_Opcode(word);
  const uint32_t typeB = VM_Type1(word), typeA = VM_Type2(word);
  uint8_t* fastTop = nullptr;
  if (typeA == VMT_INT && typeB == VMT_INT && VM_HasBytes(frame, sp, 8) && VMTag_IsRaw(frame, sp, 8) &&
      VMArith_Int32Pair(opcode, sp, &fastTop)) {
    return fastTop;
  }
  const int32_t sizeB = kVMStackSize[typeB], sizeA = kVMStackSize[typeA];
  // Must come before the operands are read, since otherwise a short stack would let them reach
  // into the call record.
  if (!VM_HasBytes(frame, sp, sizeA + sizeB)) {
    VM_Error(frame, "%s :: Execution Error - stack underflow", VMArith_Name(opcode));
    return sp;
  }
  VMArg b, a;
  if (!VMArg_Read(&b, typeB, sp, opcode, 1, frame, false)) return sp;
  if (!VMArg_Read(&a, typeA, sp + sizeB, opcode, 2, frame, false)) return sp;
  uint8_t* end = sp + sizeA + sizeB;
  VMResult r;
  bool ok = true;
  // Text has rules of its own in add and mul and must be handled before the number code. These
  // rules also release the text operands they use.
  if ((opcode == VMOP_ADD || opcode == VMOP_MUL) && VMArith_Strings(opcode, a, b, &r, frame, &ok)) {
    if (!ok) {
      // A refused pair stops the code (or the process); its operands are not left holding text.
      VMArg_Release(&b, frame);
      VMArg_Release(&a, frame);
      return sp;
    }
    return VMResult_Write(frame, r, typeA, typeB, end);
  }
  // Every other operation reads a string operand as a real.
  if (opcode != VMOP_ADD && opcode != VMOP_MUL) {
    // b is converted before a, so when neither text parses only b is reported.
    if (b.cls == AC_STRING && !VMArg_StringToReal(&b, opcode, 1, frame)) return sp;
    if (a.cls == AC_STRING && !VMArg_StringToReal(&a, opcode, 2, frame)) return sp;
  }
  switch (opcode) {
    case VMOP_AND:
    case VMOP_OR:
    case VMOP_XOR: ok = VMArith_Logic(opcode, a, b, &r, frame); break;
    case VMOP_SHL:
    case VMOP_SHR: ok = VMArith_Shift(word, opcode, a, b, &r, frame); break;
    default:
      // Stops constant bools and floats, and the undefined class, none of which VMArith_Numbers
      // can compute with.
      if (!VMArith_IsNumber(a.cls) || !VMArith_IsNumber(b.cls)) {
        VMArith_ExecError(frame, opcode);
        ok = false;
      } else {
        ok = VMArith_Numbers(opcode, a, b, &r, frame);
      }
      break;
  }
  if (!ok) {
    VMArg_Release(&b, frame);
    VMArg_Release(&a, frame);
    return sp;
  }
  // Number operands held in variables carry no references, so nothing is released here.
  return VMResult_Write(frame, r, typeA, typeB, end);
}

// Negates in place. Every case writes a value as wide as its operand, so the stack pointer does
// not move.
uint8_t* VM_Neg(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  const uint32_t type = VM_Type1(word);
  if (!VM_HasBytes(frame, sp, kVMStackSize[type])) {
    VM_Error(frame, "DoNeg :: Execution Error - stack underflow");
    return sp;
  }
  VMArg v;
  if (!VMArg_Read(&v, type, sp, VMOP_NEG, 1, frame, false)) return sp;
  if (v.cls == AC_STRING && !VMArg_StringToReal(&v, VMOP_NEG, 1, frame)) return sp;
  switch (type) {
    case VMT_DOUBLE: { double d = -v.d; memcpy(sp, &d, 8); return sp; }
    case VMT_FLOAT: { float f = -v.f; memcpy(sp, &f, 4); return sp; }
    case VMT_INT:
    // Subtracted as unsigned so that the smallest int32, whose negative does not fit, stays itself
    // instead of overflowing.
    case VMT_BOOL: { int32_t i = static_cast<int32_t>(0u - static_cast<uint32_t>(v.i)); memcpy(sp, &i, 4); return sp; }
    case VMT_LONG: { int64_t l = VMArith_Sub64(0, v.l); memcpy(sp, &l, 8); return sp; }
    case VMT_VAR: {
      RValue loaded;
      VMSlot_Load(&loaded, sp);
      RValue* rv = &loaded;
      if (v.cls == AC_INT32) {
        rv->v32 = static_cast<int32_t>(0u - static_cast<uint32_t>(v.i));
      } else if (v.cls == AC_INT64) {
        rv->v64 = VMArith_Sub64(0, v.l);
      } else {
        // The kind has to be set because the variable may have held a bool, or a text whose slot
        // was already freed by the conversion above.
        rv->kind = VALUE_REAL;
        rv->val = -v.d;
      }
      rv->flags = 0;
      VMSlot_Store(sp, &loaded);
      return sp;
    }
    case VMT_STRING:
    // The parsed number takes the 8 bytes of the released text record, so they must count as raw
    // from now on.
    case VMT_DEBUGSTRING: { double d = -v.d; memcpy(sp, &d, 8); VMTag_MarkRaw(frame, sp, 8); return sp; }
    default: VM_Error(frame, "DoNeg :: Execution Error"); return sp;
  }
}

// Flips the bits of the integer value; only a bool constant is negated as a truth value. It works
// in place and keeps the width, like VM_Neg.
uint8_t* VM_Not(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  const uint32_t type = VM_Type1(word);
  if (!VM_HasBytes(frame, sp, kVMStackSize[type])) {
    VM_Error(frame, "DoNot :: Execution Error - stack underflow");
    return sp;
  }
  VMArg v;
  if (!VMArg_Read(&v, type, sp, VMOP_NOT, 1, frame, false)) return sp;
  if (v.cls == AC_STRING && !VMArg_StringToReal(&v, VMOP_NOT, 1, frame)) return sp;
  switch (type) {
    case VMT_DOUBLE:
    case VMT_STRING:
    // The fraction is cut before the bits are flipped: 5.7 becomes 5 and then -6.
    case VMT_DEBUGSTRING: { double d = static_cast<double>(~VM_RealToInt64(v.d)); memcpy(sp, &d, 8); VMTag_MarkRaw(frame, sp, 8); return sp; }
    case VMT_FLOAT: { float f = static_cast<float>(~static_cast<int32_t>(VM_RealToInt64(v.f))); memcpy(sp, &f, 4); return sp; }
    case VMT_INT: { int32_t i = ~v.i; memcpy(sp, &i, 4); return sp; }
    case VMT_LONG: { int64_t l = ~v.l; memcpy(sp, &l, 8); return sp; }
    case VMT_BOOL: { int32_t i = v.i == 0 ? 1 : 0; memcpy(sp, &i, 4); return sp; }
    case VMT_VAR: {
      RValue loaded;
      VMSlot_Load(&loaded, sp);
      RValue* rv = &loaded;
      if (v.cls == AC_INT32) {
        rv->v32 = ~v.i;
      } else if (v.cls == AC_INT64) {
        rv->v64 = ~v.l;
      } else {
        // Reals, bools and parsed texts all leave as a real, while integer variables keep their
        // kind.
        rv->kind = VALUE_REAL;
        rv->val = static_cast<double>(~VM_RealToInt64(v.d));
      }
      rv->flags = 0;
      VMSlot_Store(sp, &loaded);
      return sp;
    }
    default: VM_Error(frame, "DoNot :: Malformed variable"); return sp;
  }
}

// ---- Compare -------------------------------------------------------------------------------------------

namespace {

// Judges a - b with a tolerance, so exactly one of less, equal and greater holds for an ordinary
// difference. With an epsilon of 0.001, a difference of 0.0005 is equal, also satisfies <= and >=,
// and fails < and >. A kind outside 1 to 6 gives false.
bool VMCompare_Difference(double d, int32_t kind) {
  const double e = g_CompareEpsilon;
  switch (kind) {
    case VMCMP_LT: return d < -e;
    case VMCMP_LE: return d <= e;
    case VMCMP_EQ: return std::fabs(d) <= e;
    case VMCMP_NE: return std::fabs(d) > e;
    case VMCMP_GE: return d >= -e;
    case VMCMP_GT: return d > e;
    default: return false;
  }
}

// Turns the sign of an exact three-way result into the answer, without a tolerance; used for
// texts, pointers and undefined values.
bool VMCompare_Ordering(int c, int32_t kind) {
  switch (kind) {
    case VMCMP_LT: return c < 0;
    case VMCMP_LE: return c <= 0;
    case VMCMP_EQ: return c == 0;
    case VMCMP_NE: return c != 0;
    case VMCMP_GE: return c >= 0;
    case VMCMP_GT: return c > 0;
    default: return false;
  }
}

bool VMCompare_IsNumber(VMArgClass c) { return c == AC_DOUBLE || c == AC_INT32 || c == AC_INT64 || c == AC_BOOL; }

bool VMCompare_Numbers(const VMArg& a, const VMArg& b, int32_t kind) {
  double d = 0;
  if (a.cls == AC_DOUBLE || b.cls == AC_DOUBLE) {
    double x = VMArg_Real(&a), y = VMArg_Real(&b);
    d = x - y;
    if (std::isnan(d)) {
      // Subtracting two equal infinities gives NaN, yet they must compare as equal. With a real
      // NaN operand only "not equal" is true.
      if (std::isinf(x) && std::isinf(y) && x == y) {
        d = 0;
      } else {
        return kind == VMCMP_NE;
      }
    }
  } else {
    // Subtracting as integers keeps neighbours apart: 9007199254740993 and 9007199254740992 differ
    // by 1 here but would round to the same double.
    d = static_cast<double>(VMArith_Sub64(VMArg_Int64(&a), VMArg_Int64(&b)));
  }
  return VMCompare_Difference(d, kind);
}

// A string against a number: the string is parsed by the number's class.
bool VMCompare_StringNumber(const VMArg& str, const VMArg& num, bool stringIsA, int32_t kind) {
  const char* text = VMArg_Text(&str);
  // Text that does not parse is simply unequal to a number and gives no report. An ordering needs
  // a value, so for doubles and integers the failure is shown and 0 is used.
  const bool ordering = kind != VMCMP_EQ && kind != VMCMP_NE;
  VMArg parsed;
  if (num.cls == AC_BOOL) {
    bool failed = false;
    bool t = String_ToBool(text, ordering, &failed);
    if (failed && !ordering) return kind == VMCMP_NE;
    parsed.cls = AC_BOOL;
    parsed.i = t ? 1 : 0;
  } else if (num.cls == AC_DOUBLE || num.cls == AC_FLOAT) {
    double d = 0;
    if (!String_ParseReal(text, &d)) {
      if (!ordering) return kind == VMCMP_NE;
      Error_Show("unable to convert string \"%s\" to float", text);
      d = 0;
    }
    parsed.cls = AC_DOUBLE;
    parsed.d = d;
  } else {
    int64_t l = 0;
    // Against an integer the text is read as an int64, so large values are not rounded through a
    // double.
    if (!String_ParseInt64(text, &l)) {
      if (!ordering) return kind == VMCMP_NE;
      Error_Show("unable to convert string \"%s\" to int64", text);
      l = 0;
    }
    parsed.cls = AC_INT64;
    parsed.l = l;
  }
  VMArg number = num;
  if (number.cls == AC_FLOAT) {
    number.cls = AC_DOUBLE;
    number.d = number.f;
  }
  // Puts the operands back in their a and b order; swapping them would turn < into >.
  return stringIsA ? VMCompare_Numbers(parsed, number, kind) : VMCompare_Numbers(number, parsed, kind);
}

bool VMCompare_Strings(const VMArg& a, const VMArg& b, int32_t kind) {
  const int32_t la = RefString_Length(a.s), lb = RefString_Length(b.s);
  const char* ta = VMArg_Text(&a);
  const char* tb = VMArg_Text(&b);
  if (kind == VMCMP_EQ || kind == VMCMP_NE) {
    // One shared record is equal at once. The lengths are compared before the bytes, so memcmp
    // never runs past the shorter text.
    bool equal = a.s == b.s || (la == lb && memcmp(ta, tb, static_cast<size_t>(la)) == 0);
    return kind == VMCMP_EQ ? equal : !equal;
  }
  int c = memcmp(ta, tb, static_cast<size_t>(la < lb ? la : lb));
  // With equal common bytes the shorter text comes first: "ab" and "abc" match over 2 bytes, so c
  // becomes -1.
  if (c == 0) c = la < lb ? -1 : la > lb ? 1 : 0;
  return VMCompare_Ordering(c, kind);
}

}  // namespace

uint8_t* VM_Compare(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* frame) {
  const uint32_t typeB = VM_Type1(word), typeA = VM_Type2(word);
  const int32_t kind = static_cast<int32_t>((word >> 8) & 0xF);
  if (typeA == VMT_INT && typeB == VMT_INT && VM_HasBytes(frame, sp, 8) && VMTag_IsRaw(frame, sp, 8)) {
    // An int32 pair: the difference compared with the epsilon, as for every number pair.
    int32_t b, a;
    memcpy(&b, sp, 4);
    memcpy(&a, sp + 4, 4);
    // Widened to 64 bits before subtracting, since the difference of two int32 values may not fit
    // in 32.
    int32_t bit = VMCompare_Difference(static_cast<double>(static_cast<int64_t>(a) - b), kind) ? 1 : 0;
    memcpy(sp + 4, &bit, 4);
    return sp + 4;
  }
  const int32_t sizeB = kVMStackSize[typeB], sizeA = kVMStackSize[typeA];
  if (!VM_HasBytes(frame, sp, sizeA + sizeB)) {
    VM_Error(frame, "DoSet :: Execution Error - stack underflow");
    return sp;
  }
  VMArg b, a;
  if (!VMArg_Read(&b, typeB, sp, VMOP_SET, 1, frame, true)) return sp;
  if (!VMArg_Read(&a, typeA, sp + sizeB, VMOP_SET, 2, frame, true)) return sp;
  // An array on the a side can be ordered only against another array or an undefined variable;
  // equality is open to every partner. The return leaves both operands on the stack, still tagged.
  if (a.fromVar && VMSlot_Kind(a.slot) == VALUE_ARRAY && kind != VMCMP_EQ && kind != VMCMP_NE &&
      !(b.fromVar && (VMSlot_Kind(b.slot) == VALUE_ARRAY || b.cls == AC_UNDEFINED))) {
    VM_Error(frame, "illegal array use");
    return sp;
  }
  bool truth = false;
  if (VMCompare_IsNumber(a.cls) && VMCompare_IsNumber(b.cls)) {
    truth = VMCompare_Numbers(a, b, kind);
  } else if (a.cls == AC_STRING && b.cls == AC_STRING) {
    truth = VMCompare_Strings(a, b, kind);
  } else if (a.cls == AC_STRING && (VMCompare_IsNumber(b.cls) || b.cls == AC_FLOAT)) {
    truth = VMCompare_StringNumber(a, b, true, kind);
  } else if (b.cls == AC_STRING && (VMCompare_IsNumber(a.cls) || a.cls == AC_FLOAT)) {
    truth = VMCompare_StringNumber(b, a, false, kind);
  } else if (a.cls == AC_POINTER && b.cls == AC_POINTER) {
    // Payload bits are compared, not contents, so two arrays are equal only when their payloads
    // are the same.
    truth = VMCompare_Ordering(a.bits < b.bits ? -1 : a.bits > b.bits ? 1 : 0, kind);
  } else if (a.cls == AC_UNDEFINED && b.cls == AC_UNDEFINED) {
    int32_t x = static_cast<int32_t>(a.bits), y = static_cast<int32_t>(b.bits);
    truth = VMCompare_Ordering(x < y ? -1 : x > y ? 1 : 0, kind);
  } else {
    // Pairs with no common ground, such as undefined against a number, are unequal: != is true and
    // every other kind is false.
    truth = kind == VMCMP_NE;
  }
  // Both operands are released before the answer is stored, because the answer covers the last 4
  // bytes of a and would damage the record pointer or variable still to be released.
  VMArg_Release(&b, frame);
  VMArg_Release(&a, frame);
  // Two variables take 32 bytes, so the answer lands at sp + 28 and the stack shrinks by 28.
  uint8_t* p = sp + sizeA + sizeB - 4;
  int32_t bit = truth ? 1 : 0;
  memcpy(p, &bit, 4);
  // This word may still be tagged as the tail of a variable; without the raw mark the next
  // instruction could not pop it as a number.
  VMTag_MarkRaw(frame, p, 4);
  return p;
}
