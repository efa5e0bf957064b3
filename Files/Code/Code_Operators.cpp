// Code_Operators: value operators of compiled scripts (see the header).
//
// Every compound assignment reads what it needs from both operands before it changes the left
// one, so `a op= a` sees the old value on both sides. Integer arithmetic wraps modulo 2^32 or 2^64
// and never overflows in C++ terms: it is done on unsigned words.
#include "Files/Code/Code_Operators.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Run/CommandLine.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

// ---- Constants ---------------------------------------------------------------------------------

namespace {
constexpr size_t kWarningTextBytes = 1024;
// A string record's length field holds 31 bits.
constexpr uint64_t kMaxStringBytes = 0x7FFFFFFF;
}  // namespace

// ---- State -------------------------------------------------------------------------------------

StackTraceNode* g_StackTraceHead = nullptr;

// ---- File-local helpers ------------------------------------------------------------------------

namespace {

int32_t OpWrapAdd32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t OpWrapSub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t OpWrapMul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int64_t OpWrapAdd64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t OpWrapSub64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t OpWrapMul64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// Quotient and remainder truncated toward zero; the one overflowing pair (most negative / -1)
// wraps to the most negative value with remainder 0 instead of trapping. b is never 0 here.
int32_t OpDiv32(int32_t a, int32_t b) { return b == -1 ? OpWrapSub32(0, a) : a / b; }
int64_t OpDiv64(int64_t a, int64_t b) { return b == -1 ? OpWrapSub64(0, a) : a / b; }
int32_t OpRem32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
int64_t OpRem64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

int32_t OpInt32Of(const RValue& v) { return v.v32; }

// The processor's truncation: NaN and values outside the int64 range give 0x8000000000000000.
int64_t OpTruncToInt64(double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// The right operand as a real: its payload when it is one, else the conversion (which reports).
double OpRealOf(const RValue& v) { return RValue_Kind(&v) == VALUE_REAL ? v.val : RValue_ToReal(&v); }

void OpSetReal(RValue& v, double d) { RValue_SetReal(&v, d); }
void OpSetInt64(RValue& v, int64_t n) { RValue_SetInt64(&v, n); }

void OpSetInt32(RValue& v, int32_t n) {
  if (RValue_IsManagedKind(RValue_Kind(&v))) RValue_Free(&v);
  v.v64 = static_cast<uint32_t>(n);
  v.kind = VALUE_INT32;
}

// A bool left operand becomes a real with the same payload (1.0 or 0.0) before any arithmetic.
uint32_t OpLeftKind(RValue& left) {
  uint32_t kind = RValue_Kind(&left);
  if (kind == VALUE_BOOL) {
    left.kind = VALUE_REAL;
    return VALUE_REAL;
  }
  return kind;
}

const char* OpStringText(const RValue& v) {
  return (v.pRefString != nullptr && v.pRefString->text != nullptr) ? v.pRefString->text : "";
}

size_t OpStringLength(const RValue& v) {
  return v.pRefString != nullptr && v.pRefString->text != nullptr ? static_cast<size_t>(RefString_Length(v.pRefString))
                                                                   : 0;
}

// Replaces the left value by a new string record holding the text; the flags word stays, so a
// member keeps its property attributes.
void OpSetStringKeepFlags(RValue& v, const char* text) {
  uint32_t flags = v.flags;
  RValue_SetStringCopy(&v, text);
  v.flags = flags;
}

// L's text followed by R's text; a record L shares with other values keeps its text for them.
void OpConcatStrings(RValue& left, const RValue& right) {
  size_t leftLength = OpStringLength(left);
  size_t rightLength = OpStringLength(right);
  if (leftLength + rightLength > kMaxStringBytes) {
    Error_Show("unable to add strings: result longer than %llu bytes", static_cast<unsigned long long>(kMaxStringBytes));
    return;
  }
  // Grows the left record in place when left is its only owner, so a run of += stays linear.
  RValue_AppendStringBytes(&left, OpStringText(right), rightLength);
}

// count * "text": the text repeated; the empty string for a count of 0 or less or an empty text.
// A result that would not fit a string record is refused and the left value stays as it was.
void OpRepeatString(RValue& left, const RValue& right) {
  int32_t count = RValue_ToInt32(&left);
  size_t length = OpStringLength(right);
  if (count <= 0 || length == 0) {
    OpSetStringKeepFlags(left, "");
    return;
  }
  uint64_t total = static_cast<uint64_t>(length) * static_cast<uint64_t>(count);
  if (total > kMaxStringBytes) {
    Error_Show("unable to repeat string: result longer than %llu bytes", static_cast<unsigned long long>(kMaxStringBytes));
    return;
  }
  auto* block = static_cast<char*>(Code_Alloc(static_cast<size_t>(total) + 1));
  if (block == nullptr) return;
  const char* text = OpStringText(right);
  for (int32_t i = 0; i < count; ++i) memcpy(block + static_cast<size_t>(i) * length, text, length);
  block[total] = '\0';
  OpSetStringKeepFlags(left, block);
  Code_Free(block);
}

// The real remainder; a zero or NaN divisor is reported first, the result is still fmod's (NaN).
void OpRealMod(RValue& left, double a, double b) {
  if (b == 0.0 || std::isnan(b)) Error_Show("unable to mod by 0");
  OpSetReal(left, std::fmod(a, b));
}

void OpReportDivideByZero() { Error_Show("divide by zero"); }

void OpInitRealValue(RValue* v, double d) {
  RValue_InitReal(v, d);
  v->flags = 0;
}

void OpInitInt32Value(RValue* v, int32_t n) {
  v->v64 = static_cast<uint32_t>(n);
  v->flags = 0;
  v->kind = VALUE_INT32;
}

void OpInitInt64Value(RValue* v, int64_t n) {
  RValue_InitInt64(v, n);
  v->flags = 0;
}

// result = copy of left, then the compound assignment; the copy is released when the assignment
// unwinds, so a thrown error report never leaks it.
template <typename Apply>
void OpBinary(RValue* result, const RValue& left, Apply apply) {
  RValue_CopyConstruct(result, &left);
  try {
    apply(*result);
  } catch (...) {
    RValue_FreeNoExcept(result);
    RValue_InitUndefined(result);
    throw;
  }
}

bool OpCompare(const RValue& a, const RValue& b, bool ordering, int* r) {
  *r = RValue_Compare(&a, &b, g_CompareEpsilon, ordering);
  return *r != kCompareIncomparable;
}

// A value's text ("" when nothing was produced); the block is freed however the copy ends.
std::string OpValueText(const RValue& v) {
  TextBuilderBlock text;
  text.AppendValue(&v);
  return text.Text();
}

}  // namespace

// ---- Call frames -------------------------------------------------------------------------------

StackTraceNode* StackTrace_Push(StackTraceNode* node, const char* name) {
  node->name = name;
  node->line = 0;
  node->previous = g_StackTraceHead;
  g_StackTraceHead = node;
  return node;
}

void StackTrace_Pop(StackTraceNode* node) { g_StackTraceHead = node->previous; }

// ---- Compound assignments ----------------------------------------------------------------------

RValue& operator+=(RValue& left, const RValue& right) {
  uint32_t rightKind = RValue_Kind(&right);
  switch (OpLeftKind(left)) {
    case VALUE_STRING:
      if (rightKind == VALUE_STRING) {
        OpConcatStrings(left, right);
      } else {
        Error_Show("unable to add a number to string");
      }
      break;
    case VALUE_INT32:
      if (rightKind == VALUE_REAL) {
        OpSetReal(left, OpInt32Of(left) + right.val);
      } else if (rightKind == VALUE_INT64) {
        OpSetInt64(left, OpWrapAdd64(OpInt32Of(left), right.v64));
      } else {
        OpSetInt32(left, OpWrapAdd32(OpInt32Of(left), RValue_ToInt32(&right)));
      }
      break;
    case VALUE_INT64:
      if (rightKind == VALUE_REAL) {
        OpSetReal(left, static_cast<double>(left.v64) + right.val);
      } else {
        OpSetInt64(left, OpWrapAdd64(left.v64, RValue_ToInt64(&right)));
      }
      break;
    case VALUE_REAL:
      OpSetReal(left, left.val + OpRealOf(right));
      break;
    default:
      RValue_InvalidTypeError("+=", left, right);
      break;
  }
  return left;
}

RValue& operator-=(RValue& left, const RValue& right) {
  uint32_t rightKind = RValue_Kind(&right);
  switch (OpLeftKind(left)) {
    case VALUE_STRING: {
      double a = RValue_ToReal(&left);
      double b = OpRealOf(right);
      OpSetReal(left, a - b);
      break;
    }
    case VALUE_INT32:
      if (rightKind == VALUE_REAL) {
        OpSetReal(left, OpInt32Of(left) - right.val);
      } else if (rightKind == VALUE_INT64) {
        OpSetInt64(left, OpWrapSub64(OpInt32Of(left), right.v64));
      } else {
        OpSetInt32(left, OpWrapSub32(OpInt32Of(left), RValue_ToInt32(&right)));
      }
      break;
    case VALUE_INT64:
      if (rightKind == VALUE_REAL) {
        OpSetReal(left, static_cast<double>(left.v64) - right.val);
      } else {
        OpSetInt64(left, OpWrapSub64(left.v64, RValue_ToInt64(&right)));
      }
      break;
    case VALUE_REAL:
      OpSetReal(left, left.val - OpRealOf(right));
      break;
    default:
      RValue_InvalidTypeError("-=", left, right);
      break;
  }
  return left;
}

RValue& operator*=(RValue& left, const RValue& right) {
  uint32_t rightKind = RValue_Kind(&right);
  // A number times a string repeats the text; the kind word must be exactly a number's.
  bool leftIsNumber = left.kind == VALUE_REAL || left.kind == VALUE_INT32 || left.kind == VALUE_INT64 ||
                      left.kind == VALUE_BOOL;
  if (leftIsNumber && rightKind == VALUE_STRING) {
    OpRepeatString(left, right);
    return left;
  }
  switch (OpLeftKind(left)) {
    case VALUE_INT32:
      if (rightKind == VALUE_INT32) {
        OpSetInt32(left, OpWrapMul32(OpInt32Of(left), OpInt32Of(right)));
      } else if (rightKind == VALUE_INT64) {
        OpSetInt64(left, OpWrapMul64(OpInt32Of(left), right.v64));
      } else {
        OpSetReal(left, OpInt32Of(left) * OpRealOf(right));
      }
      break;
    case VALUE_INT64:
      if (rightKind == VALUE_INT32) {
        OpSetInt64(left, OpWrapMul64(left.v64, OpInt32Of(right)));
      } else if (rightKind == VALUE_INT64) {
        OpSetInt64(left, OpWrapMul64(left.v64, right.v64));
      } else {
        OpSetReal(left, static_cast<double>(left.v64) * OpRealOf(right));
      }
      break;
    case VALUE_REAL:
      OpSetReal(left, left.val * OpRealOf(right));
      break;
    default:
      RValue_InvalidTypeError("*=", left, right);
      break;
  }
  return left;
}

RValue& operator/=(RValue& left, const RValue& right) {
  uint32_t rightKind = RValue_Kind(&right);
  switch (OpLeftKind(left)) {
    case VALUE_STRING: {
      double a = RValue_ToReal(&left);
      double b = OpRealOf(right);
      OpSetReal(left, a / b);
      break;
    }
    case VALUE_INT32:
      if (rightKind == VALUE_INT32) {
        if (OpInt32Of(right) == 0) {
          OpReportDivideByZero();
        } else {
          OpSetInt32(left, OpDiv32(OpInt32Of(left), OpInt32Of(right)));
        }
      } else if (rightKind == VALUE_INT64) {
        if (right.v64 == 0) {
          OpReportDivideByZero();
        } else {
          OpSetInt64(left, OpDiv64(OpInt32Of(left), right.v64));
        }
      } else if (rightKind == VALUE_PTR) {
        RValue_InvalidTypeError("/=", left, right);
      } else {
        OpSetReal(left, OpInt32Of(left) / OpRealOf(right));
      }
      break;
    case VALUE_INT64:
      if (rightKind == VALUE_INT32 || rightKind == VALUE_INT64) {
        int64_t divisor = rightKind == VALUE_INT32 ? OpInt32Of(right) : right.v64;
        if (divisor == 0) {
          OpReportDivideByZero();
        } else {
          OpSetInt64(left, OpDiv64(left.v64, divisor));
        }
      } else if (rightKind == VALUE_PTR) {
        RValue_InvalidTypeError("/=", left, right);
      } else {
        OpSetReal(left, static_cast<double>(left.v64) / OpRealOf(right));
      }
      break;
    case VALUE_REAL:
      if (rightKind == VALUE_PTR) {
        RValue_InvalidTypeError("/=", left, right);
      } else {
        OpSetReal(left, left.val / OpRealOf(right));
      }
      break;
    default:
      RValue_InvalidTypeError("/=", left, right);
      break;
  }
  return left;
}

// Integer pairs take the C remainder (sign of the left operand); an integer zero divisor is not
// reported and leaves the left value as it was.
RValue& RValue_ModAssign(RValue& left, const RValue& right) {
  uint32_t rightKind = RValue_Kind(&right);
  switch (OpLeftKind(left)) {
    case VALUE_STRING: {
      double a = RValue_ToReal(&left);
      double b = OpRealOf(right);
      OpRealMod(left, a, b);
      break;
    }
    case VALUE_INT32:
      if (rightKind == VALUE_INT32) {
        if (OpInt32Of(right) != 0) OpSetInt32(left, OpRem32(OpInt32Of(left), OpInt32Of(right)));
      } else if (rightKind == VALUE_INT64) {
        if (right.v64 != 0) OpSetInt64(left, OpRem64(OpInt32Of(left), right.v64));
      } else if (rightKind == VALUE_PTR) {
        RValue_InvalidTypeError("%=", left, right);
      } else {
        OpRealMod(left, OpInt32Of(left), OpRealOf(right));
      }
      break;
    case VALUE_INT64:
      if (rightKind == VALUE_INT32 || rightKind == VALUE_INT64) {
        int64_t divisor = rightKind == VALUE_INT32 ? OpInt32Of(right) : right.v64;
        if (divisor != 0) OpSetInt64(left, OpRem64(left.v64, divisor));
      } else if (rightKind == VALUE_PTR) {
        RValue_InvalidTypeError("%=", left, right);
      } else {
        OpRealMod(left, static_cast<double>(left.v64), OpRealOf(right));
      }
      break;
    case VALUE_REAL:
      if (rightKind == VALUE_PTR) {
        RValue_InvalidTypeError("%=", left, right);
      } else {
        OpRealMod(left, left.val, OpRealOf(right));
      }
      break;
    default:
      RValue_InvalidTypeError("%=", left, right);
      break;
  }
  return left;
}

RValue& RValue_AddAssignInt(RValue& left, int32_t n) {
  switch (OpLeftKind(left)) {
    case VALUE_STRING:
      Error_Show("unable to add a number to string");
      break;
    case VALUE_INT32:
      OpSetInt32(left, OpWrapAdd32(OpInt32Of(left), n));
      break;
    case VALUE_INT64:
      OpSetInt64(left, OpWrapAdd64(left.v64, n));
      break;
    case VALUE_REAL:
      OpSetReal(left, left.val + n);
      break;
    default: {
      RValue shown;
      OpInitRealValue(&shown, n);
      RValue_InvalidTypeError("+=", left, shown);
      break;
    }
  }
  return left;
}

RValue& RValue_AddAssignReal(RValue& left, double x) {
  switch (OpLeftKind(left)) {
    case VALUE_STRING:
      Error_Show("unable to add a number to string");
      break;
    case VALUE_INT32:
      OpSetReal(left, OpInt32Of(left) + x);
      break;
    case VALUE_INT64:
      OpSetReal(left, static_cast<double>(left.v64) + x);
      break;
    case VALUE_REAL:
      OpSetReal(left, left.val + x);
      break;
    default: {
      RValue shown;
      OpInitRealValue(&shown, x);
      RValue_InvalidTypeError("+=", left, shown);
      break;
    }
  }
  return left;
}

RValue& RValue_Increment(RValue& left) {
  switch (OpLeftKind(left)) {
    case VALUE_STRING:
      OpSetReal(left, RValue_ToReal(&left) + 1.0);
      break;
    case VALUE_INT32:
      OpSetInt32(left, OpWrapAdd32(OpInt32Of(left), 1));
      break;
    case VALUE_INT64:
      OpSetInt64(left, OpWrapAdd64(left.v64, 1));
      break;
    case VALUE_REAL:
      OpSetReal(left, left.val + 1.0);
      break;
    default: {
      RValue one;
      OpInitRealValue(&one, 1.0);
      RValue_InvalidTypeError("++", left, one);
      break;
    }
  }
  return left;
}

// ---- Binary operators --------------------------------------------------------------------------

void RValue_Add(RValue* result, const RValue& left, const RValue& right) {
  OpBinary(result, left, [&](RValue& v) { v += right; });
}

void RValue_Sub(RValue* result, const RValue& left, const RValue& right) {
  OpBinary(result, left, [&](RValue& v) { v -= right; });
}

void RValue_Mul(RValue* result, const RValue& left, const RValue& right) {
  OpBinary(result, left, [&](RValue& v) { v *= right; });
}

void RValue_Div(RValue* result, const RValue& left, const RValue& right) {
  OpBinary(result, left, [&](RValue& v) { v /= right; });
}

void RValue_AddInt(RValue* result, const RValue& left, int32_t n) {
  RValue right;
  OpInitInt32Value(&right, n);
  OpBinary(result, left, [&](RValue& v) { v += right; });
}

void RValue_SubInt(RValue* result, const RValue& left, int32_t n) {
  RValue right;
  OpInitInt32Value(&right, n);
  OpBinary(result, left, [&](RValue& v) { v -= right; });
}

void RValue_MulInt(RValue* result, const RValue& left, int32_t n) {
  RValue right;
  OpInitInt32Value(&right, n);
  OpBinary(result, left, [&](RValue& v) { v *= right; });
}

void RValue_AddFloat(RValue* result, const RValue& left, float x) {
  OpBinary(result, left, [&](RValue& v) { RValue_AddAssignReal(v, x); });
}

void RValue_MulPoint2(RValue* result, const RValue& left) {
  RValue right;
  OpInitRealValue(&right, 0.2);
  OpBinary(result, left, [&](RValue& v) { v *= right; });
}

void RValue_DivInt(RValue* result, const RValue& left, int64_t n) {
  // The compiled code only divides by nonzero constants; a zero is reported, never trapped.
  if (n == 0) {
    OpReportDivideByZero();
    OpInitRealValue(result, 0.0);
    return;
  }
  if (left.kind == VALUE_INT32) {
    OpInitInt32Value(result, static_cast<int32_t>(OpDiv64(OpInt32Of(left), n)));
  } else if (left.kind == VALUE_INT64) {
    OpInitInt64Value(result, OpDiv64(left.v64, n));
  } else {
    double real = RValue_Kind(&left) == VALUE_REAL ? left.val : RValue_ToReal(&left);
    OpInitRealValue(result, static_cast<double>(OpDiv64(OpTruncToInt64(real), n)));
  }
}

// ---- Comparisons -------------------------------------------------------------------------------

bool operator==(const RValue& a, const RValue& b) {
  return RValue_Compare(&a, &b, g_CompareEpsilon, false) == 0;
}

bool RValue_NotEquals(const RValue& a, const RValue& b) {
  return RValue_Compare(&a, &b, g_CompareEpsilon, false) != 0;
}

bool RValue_Less(const RValue& a, const RValue& b) {
  int r;
  return OpCompare(a, b, true, &r) && r < 0;
}

bool RValue_LessEqual(const RValue& a, const RValue& b) {
  int r;
  return OpCompare(a, b, true, &r) && r <= 0;
}

bool RValue_Greater(const RValue& a, const RValue& b) {
  int r;
  return OpCompare(a, b, true, &r) && r > 0;
}

bool RValue_GreaterEqual(const RValue& a, const RValue& b) {
  int r;
  return OpCompare(a, b, true, &r) && r >= 0;
}

bool RValue_EqualsInt(const RValue& a, int32_t n) {
  RValue b;
  OpInitRealValue(&b, n);
  return a == b;
}

bool RValue_NotEqualsInt(const RValue& a, int32_t n) {
  RValue b;
  OpInitRealValue(&b, n);
  return RValue_NotEquals(a, b);
}

bool RValue_LessInt(const RValue& a, int32_t n) {
  RValue b;
  OpInitRealValue(&b, n);
  return RValue_Less(a, b);
}

bool RValue_LessEqualInt(const RValue& a, int32_t n) {
  RValue b;
  OpInitRealValue(&b, n);
  return RValue_LessEqual(a, b);
}

bool RValue_GreaterInt(const RValue& a, int32_t n) {
  RValue b;
  OpInitRealValue(&b, n);
  return RValue_Greater(a, b);
}

bool RValue_EqualsInt64(const RValue& a, int64_t n) {
  RValue b;
  OpInitInt64Value(&b, n);
  return a == b;
}

bool RValue_NotEqualsInt64(const RValue& a, int64_t n) {
  RValue b;
  OpInitInt64Value(&b, n);
  return RValue_NotEquals(a, b);
}

bool RValue_RealGreater(double x, const RValue& b) {
  RValue a;
  OpInitRealValue(&a, x);
  return RValue_Greater(a, b);
}

// ---- Member access thunks ----------------------------------------------------------------------

RValue* Object_GetVarRef(QnObjectBase* object, int32_t id) { return object->GetMemberRef(id); }

RValue* QnObjectBase_GetOwnMemberInline(QnObjectBase* object, int32_t id) { return object->GetOwnMemberRef(id); }

// ---- Argument lists ----------------------------------------------------------------------------

void RValueArgs_Init(RValueArgs* list, int32_t count, int32_t minimum, const RValue* values) {
  int32_t n = count > minimum ? count : minimum;
  if (n < 0) n = 0;
  list->count = 0;
  list->slots = nullptr;
  if (n == 0) return;
  // One block: n pointers, then the n values they point at.
  auto* block = static_cast<RValue**>(Code_Alloc(static_cast<size_t>(n) * (sizeof(RValue*) + sizeof(RValue))));
  if (block == nullptr) return;  // the allocator has reported it
  auto* slotValues = reinterpret_cast<RValue*>(block + n);
  for (int32_t i = 0; i < n; ++i) {
    if (i < count) {
      RValue_CopyConstruct(&slotValues[i], &values[i]);
    } else {
      RValue_InitUndefined(&slotValues[i]);
      slotValues[i].flags = 0;
    }
    block[i] = &slotValues[i];
  }
  list->count = n;
  list->slots = block;
}

void RValueArgs_Free(RValueArgs* list) noexcept {
  for (int32_t i = 0; i < list->count; ++i) {
    RValue* slot = list->slots[i];
    RValue_FreeNoExcept(slot);
    slot->v64 = 0;
    slot->kind = VALUE_UNDEFINED;
  }
  Code_Free(list->slots);
  list->slots = nullptr;
  list->count = 0;
}

// ---- Reports -----------------------------------------------------------------------------------

void RValue_InvalidTypeError(const char* op, const RValue& left, const RValue& right) {
  // The texts are taken before the report, which may unwind into the script.
  std::string leftText = OpValueText(left);
  std::string rightText = OpValueText(right);
  Error_Show("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", op, leftText.c_str(),
             static_cast<int>(RValue_Kind(&left)), rightText.c_str(), static_cast<int>(RValue_Kind(&right)));
}

void Script_Warning(const char* format, ...) {
  char text[kWarningTextBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // With warnings fatal, a warning is an error wherever it comes from; the error path queues one
  // of another thread for the main thread, which shows it between frames, where no script runs.
  if (g_ErrorOnWarning.load(std::memory_order_relaxed)) {
    Error_Show("%s", text);
    return;
  }
  // The frame chain belongs to the main thread: another thread's warning is no script's doing.
  const char* name = "<unknown>";
  int line = 0;
  if (IsMainThread() && g_StackTraceHead != nullptr) {
    name = g_StackTraceHead->name != nullptr ? g_StackTraceHead->name : "<unknown>";
    line = g_StackTraceHead->line + 1;
  }
  g_ReleaseConsole->Output("Warning! - %s(%d) : %s\n", name, line, text);
}

// ---- with blocks -------------------------------------------------------------------------------

void VMWith_FreeInstances(VMWithEnvironment* environment) noexcept {
  MemoryManager_Free(environment->instances);
  environment->instances = nullptr;
}

// ---- Running code objects ----------------------------------------------------------------------

namespace {
void Code_RunBody(QnObjectBase* self, QnObjectBase* other, CCode* code, RValue* result, int argc, RValue* args) {
  void* entry = code->linkRow != nullptr ? code->linkRow->function : nullptr;
  if (entry != nullptr) {
    if (code->scriptFlag == 1) {
      reinterpret_cast<ScriptFunction>(entry)(self, other, result, 0, nullptr);
    } else {
      reinterpret_cast<EventFunction>(entry)(self, other);
    }
  } else if (code->bytecode != nullptr && code->bytecode->length > 0) {
    const bool profiled = g_VM.debug.profilerPush != nullptr;
    if (profiled) g_VM.debug.profilerPush(1, code->index);
    CCode_Execute(code, self, other, result, nullptr, argc, args);
    if (profiled && g_VM.debug.profilerPop != nullptr) g_VM.debug.profilerPop();
  }
}
}  // namespace

bool Code_RunCode(QnObjectBase* self, QnObjectBase* other, CCode* code, RValue* result, int flag, int argc,
                  RValue* args) {
  (void)flag;
  if (!g_CommandLine.runCode) return true;
  g_ErrorPending = false;
  if (code == nullptr) return true;

  if (code->kind == kCodeKindEvent || code->kind == kCodeKindScript) {
    // The door of an event's (or room's, or script's) code: an allocation refused under it ends
    // the code with its report.
    Error_RunAtDoor([&] { Code_RunBody(self, other, code, result, argc, args); });
  } else if (code->kind == kCodeKindConstant && result != nullptr) {
    RValue_Assign(result, &code->constantValue);
  }
  return true;
}

void Code_Shutdown() {}
