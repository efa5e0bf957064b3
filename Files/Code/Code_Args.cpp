// Code_Args: argument getters, reference values and the allocation wrappers of built-ins.
//
// Every getter reads one argument, converts it when its kind is one the getter accepts, and
// otherwise reports with the running built-in's name and returns its default. Nothing here throws
// on its own account; a report may still unwind when the error path throws into the script.
#include "Files/Code/Code_Args.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/Nursery.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/RValue_Text.h"
#include "Platform/MemoryManager.h"

// ---- Constants ---------------------------------------------------------------------------------

const RefTypeRow RefTypeTable[kRefTypeCount] = {
    {"instance", kRefTypeInstance},
    {"ds_list", kRefTypeDsList},
    {"ds_map", kRefTypeDsMap},
    {"ds_grid", kRefTypeDsGrid},
    {"ds_queue", kRefTypeDsQueue},
    {"ds_stack", kRefTypeDsStack},
    {"ds_priority", kRefTypeDsPriority},
    {"object", kRefTypeObject},
    {"sprite", kRefTypeSprite},
    {"sound", kRefTypeSound},
    {"room", kRefTypeRoom},
    {"path", kRefTypePath},
    {"script", kRefTypeScript},
    {"font", kRefTypeFont},
    {"timeline", kRefTypeTimeline},
    {"shader", kRefTypeShader},
    {"sequence", kRefTypeSequence},
    {"animcurve", kRefTypeAnimCurve},
    {"particle_system_resource", kRefTypeParticleSystemResource},
    {"dbgref", kRefTypeDbgRef},
    {"particle_system_instance", kRefTypeParticleSystemInstance},
    {"particle_emitter", kRefTypeParticleEmitter},
    {"particle_type", kRefTypeParticleType},
    {"buffer", kRefTypeBuffer},
    {"vertex_buffer", kRefTypeVertexBuffer},
    {"vertex_format", kRefTypeVertexFormat},
    {"surface", kRefTypeSurface},
    {"time_source", kRefTypeTimeSource},
    {"layer", kRefTypeLayer},
    {"flexpanel", kRefTypeFlexPanel},
    {"tilemap", kRefTypeTilemap},
    {"tileset", kRefTypeTileset},
};

// Null until something installs the method built-in. QnGetFunction tests it before turning a
// function index into a method value, and refuses the argument while it is null.
BuiltinFunction g_MethodBuiltin = nullptr;

namespace {

// Source tag under which built-ins' blocks are accounted by the allocator.
constexpr const char* kCodeAllocTag = "Files/Code/Code_Main";
constexpr int kCodeAllocLine = 2021;
constexpr int kCodeReallocLine = 2026;

// ---- File-local helpers ------------------------------------------------------------------------

const char* ArgsFunctionName() { return FunctionRecord_GetName(g_CurrentFunction); }

// Keeps the low 32 bits and sign-extends them, ignoring whatever the upper half holds:
// 0x00000005FFFFFFFF gives -1.
int64_t ArgsLow32Signed(const RValue* v) { return static_cast<int32_t>(static_cast<uint32_t>(v->v64)); }

// Truncation toward zero as the processor's conversion does it: NaN and values outside the
// target's range give its most negative value (the bit pattern 0x80...0), never undefined
// behaviour.
int64_t ArgsTruncToInt64(double d) {
  // NaN fails both comparisons, so the negated test catches it too. The upper bound is exclusive
  // because 2^63 is exact as a double while INT64_MAX is not.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

int32_t ArgsTruncToInt32(double d) {
  // The low bound sits one below INT32_MIN because the fraction is dropped: -2147483648.9 still
  // truncates to a value that fits, as does 2147483647.9 at the top.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// Writes the id only through the g_InstanceIdOf hook. A value that is not an object, a null object
// or a missing hook gives false and leaves the id unset, so callers read it only after true.
bool ArgsInstanceId(const RValue* v, int32_t* id) {
  if (RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr || g_InstanceIdOf == nullptr) return false;
  return g_InstanceIdOf(v->pObj, id);
}

// Never null: a missing string or text reads as "", so callers may look at the first character
// without a check.
const char* ArgsStringText(const RValue* v) {
  if (v->pRefString == nullptr || v->pRefString->text == nullptr) return "";
  return v->pRefString->text;
}

bool ArgsIsDigit(char c) { return c >= '0' && c <= '9'; }

// Looks at the first character only. "12abc" passes and then becomes NaN in ArgsTextToNumber,
// while "-5", " 5" and ".5" fail and are reported as the wrong type.
bool ArgsIsNumericText(const RValue* v) { return ArgsIsDigit(ArgsStringText(v)[0]); }

// The cast keeps bytes above 0x7F from arriving as negative numbers.
bool ArgsIsHexDigit(char c) { return IsDigitOfBase(static_cast<unsigned char>(c), 16); }

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool ArgsIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Numbers are always read in the "C" locale, whatever the process locale says.
locale_t ArgsCLocale() {
  // Created on the first call and kept for the rest of the process, so no caller frees it.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// The script language's text-to-number rule for texts that begin with a digit or a sign: a
// hexadecimal "0x" form, else the longest decimal prefix; trailing white space is allowed and any
// other character left makes the number NaN. Hexadecimal values outside the int32 range, and all
// of them in 64-bit mode, come back as int64 values.
void ArgsTextToNumber(const char* text, bool int64Mode, RValue* out) {
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    // A bare "0x", or one followed by something that is not a hexadecimal digit, is NaN rather
    // than zero.
    if (!ArgsIsHexDigit(*p)) {
      RValue_InitReal(out, NAN);
      return;
    }
    uint64_t value = 0;
    for (; ArgsIsHexDigit(*p); ++p) {
      // Setting bit 0x20 folds capitals to lower case, so 'F' and 'f' both give 15. "0x1F" runs 1,
      // then 1 * 16 + 15 = 31.
      int digit = (*p <= '9') ? *p - '0' : ((*p | 0x20) - 'a' + 10);
      // Unsigned arithmetic wraps, so a text with more than 16 significant digits keeps its low 64
      // bits.
      value = value * 16 + static_cast<uint64_t>(digit);
    }
    // The range test works on the signed reading: 0xFFFFFFFF is 4294967295 and stays an int64, but
    // sixteen F digits read as -1, which fits and becomes a real outside 64-bit mode.
    int64_t signedValue = static_cast<int64_t>(value);
    if (!int64Mode && signedValue >= INT32_MIN && signedValue <= INT32_MAX) {
      RValue_InitReal(out, static_cast<double>(signedValue));
    } else {
      RValue_InitInt64(out, signedValue);
    }
  } else {
    // Decimal only: a sign followed by "0x" would otherwise be read as a hexadecimal float.
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    char* end = nullptr;
    double d;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      d = 0.0;
      // Stops on the 'x', so the leftover check at the end turns a text such as "-0x10" into NaN.
      end = const_cast<char*>(digits + 1);
    } else {
      d = strtod_l(p, &end, ArgsCLocale());
    }
    p = end;
    RValue_InitReal(out, d);
  }
  while (ArgsIsSpace(*p)) ++p;
  // Replaces the result of either branch: "12  " stays 12, "12 px" becomes NaN, and so does
  // "0x1G".
  if (*p != '\0') RValue_InitReal(out, NAN);
}

// n counts from zero and the message from one. The tag tells which getter refused the value.
void ReportNumberKind(int n, const RValue* v, const char* tag) {
  Error_Show("%s argument %d incorrect type (%s) expecting a Number%s", ArgsFunctionName(), n + 1,
             RValue_KindName(v), tag);
}

// ---- One getter on one value (numeric texts come back here as numbers) -------------------------

double ArgsReal(const RValue* v, int n) {
  // There is no object case here, unlike in ArgsFloat and the integer getters, so an instance is
  // reported instead of giving its id.
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return v->val;
    case VALUE_INT32:
    case VALUE_REF:
      return static_cast<double>(ArgsLow32Signed(v));
    case VALUE_INT64:
      return static_cast<double>(v->v64);
    case VALUE_STRING:
      if (ArgsIsNumericText(v)) {
        RValue number;
        ArgsTextToNumber(ArgsStringText(v), false, &number);
        // ArgsTextToNumber yields only a real or an int64, both accepted above, so the recursion
        // goes one level deep and cannot come back to the string case.
        return ArgsReal(&number, n);
      }
      break;
    default:
      break;
  }
  ReportNumberKind(n, v, " (QnGR)");
  return 0.0;
}

float ArgsFloat(const RValue* v, int n) {
  int32_t id;
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return static_cast<float>(v->val);
    case VALUE_INT32:
    case VALUE_REF:
      return static_cast<float>(ArgsLow32Signed(v));
    case VALUE_INT64:
      return static_cast<float>(v->v64);
    case VALUE_OBJECT:
      if (ArgsInstanceId(v, &id)) return static_cast<float>(id);
      break;
    case VALUE_STRING: {
      const char* text = ArgsStringText(v);
      // Also lets a minus sign through when a digit follows, so "-5" gives -5 here while the other
      // number getters report it.
      if (ArgsIsDigit(text[0]) || (text[0] == '-' && ArgsIsDigit(text[1]))) {
        RValue number;
        ArgsTextToNumber(text, false, &number);
        return ArgsFloat(&number, n);
      }
      break;
    }
    default:
      break;
  }
  ReportNumberKind(n, v, " (QnGF)");
  return 0.0f;
}

int32_t ArgsInt32(const RValue* v, int n) {
  int32_t id;
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // Goes through 64 bits and keeps the low half, so large values wrap instead of saturating:
      // 4294967297.0 gives 1 and 2147483648.0 gives -2147483648. NaN becomes INT64_MIN, whose low
      // half is 0.
      return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ArgsTruncToInt64(v->val))));
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
      return static_cast<int32_t>(ArgsLow32Signed(v));
    case VALUE_OBJECT:
      if (ArgsInstanceId(v, &id)) return id;
      break;
    case VALUE_STRING:
      if (ArgsIsNumericText(v)) {
        RValue number;
        ArgsTextToNumber(ArgsStringText(v), false, &number);
        return ArgsInt32(&number, n);
      }
      break;
    default:
      break;
  }
  ReportNumberKind(n, v, " (QnGI32)");
  return 0;
}

uint32_t ArgsUint32(const RValue* v, int n) {
  int32_t id;
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // Negative values are truncated as int32 first, so -1.0 gives 4294967295 and anything below
      // the int32 range gives 0x80000000. Values from zero up take the 64-bit path, which keeps
      // 4294967295.0 intact.
      if (v->val < 0.0) return static_cast<uint32_t>(ArgsTruncToInt32(v->val));
      return static_cast<uint32_t>(static_cast<uint64_t>(ArgsTruncToInt64(v->val)));
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
      return static_cast<uint32_t>(v->v64);
    case VALUE_OBJECT:
      if (ArgsInstanceId(v, &id)) return static_cast<uint32_t>(id);
      break;
    case VALUE_STRING:
      if (ArgsIsNumericText(v)) {
        RValue number;
        ArgsTextToNumber(ArgsStringText(v), false, &number);
        return ArgsUint32(&number, n);
      }
      break;
    default:
      break;
  }
  ReportNumberKind(n, v, " (QnGU32)");
  return 0;
}

int64_t ArgsInt64(const RValue* v, int n) {
  int32_t id;
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return ArgsTruncToInt64(v->val);
    case VALUE_INT32:
    case VALUE_REF:
      return ArgsLow32Signed(v);
    case VALUE_INT64:
      return v->v64;
    case VALUE_OBJECT:
      if (ArgsInstanceId(v, &id)) return id;
      break;
    case VALUE_STRING:
      if (ArgsIsNumericText(v)) {
        RValue number;
        // 64-bit mode makes each hexadecimal text arrive as an int64, so the recursive call
        // returns its bits without passing through a double.
        ArgsTextToNumber(ArgsStringText(v), true, &number);
        return ArgsInt64(&number, n);
      }
      break;
    default:
      break;
  }
  ReportNumberKind(n, v, "");
  return 0;
}

// Copies text into a block of the frame's nursery; the empty text when the nursery refuses.
const char* ArgsNurseryText(const char* text, size_t length) {
  // One byte more than the text for the terminator. The block belongs to the nursery, so the
  // result must not be freed, nor kept beyond the life of the nursery's block.
  auto* block = static_cast<char*>(Nursery_Alloc(length + 1));
  if (block == nullptr) return "";
  memcpy(block, text, length);
  block[length] = '\0';
  return block;
}

// The middle name is the value's kind when the argument is no reference, and its reference type
// when it is a reference of the wrong type.
void ReportRefKind(int n, const char* kindOrTypeName, int32_t wantedType) {
  Error_Show("%s argument %d incorrect type (%s) expecting a %s", ArgsFunctionName(), n + 1, kindOrTypeName,
             RefType_Name(wantedType));
}

// Adapts RefType_Name to the unsigned id that the text services' hook passes.
const char* ArgsRefTypeNameHook(uint32_t typeId) { return RefType_Name(static_cast<int32_t>(typeId)); }

// The type table is static data, so the text form names reference types from the first value it
// prints, before any start-up step has run.
[[maybe_unused]] const bool g_argsRefTypeHookInstalled = (g_ValueTextServices.refTypeName = &ArgsRefTypeNameHook, true);

}  // namespace

// ---- Reference type table ------------------------------------------------------------------------

const char* RefType_Name(int32_t typeId) {
  // A linear search that never gives null, so the result can go straight into an error format.
  for (const RefTypeRow& row : RefTypeTable) {
    if (row.typeId == typeId) return row.name;
  }
  return "unknown";
}

// The match is exact and case-sensitive. Null and unknown names both give -1.
int32_t RefType_FromName(const char* name) {
  if (name == nullptr) return -1;
  for (const RefTypeRow& row : RefTypeTable) {
    if (strcmp(row.name, name) == 0) return row.typeId;
  }
  return -1;
}

// ---- Numbered argument getters -------------------------------------------------------------------

double QnGetReal(RValue* args, int n) { return ArgsReal(&args[n], n); }
// These getters see no argument count, so the caller must already know that args[n] exists. n is
// passed on for the error text as well.
float QnGetFloat(RValue* args, int n) { return ArgsFloat(&args[n], n); }
int32_t QnGetInt32(RValue* args, int n) { return ArgsInt32(&args[n], n); }
uint32_t QnGetUint32(RValue* args, int n) { return ArgsUint32(&args[n], n); }
int64_t QnGetInt64(RValue* args, int n) { return ArgsInt64(&args[n], n); }

bool QnGetBool(RValue* args, int n) {
  const RValue* v = &args[n];
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
      // 0.5 itself, negative numbers and NaN are false, so the rule differs from that of a bool
      // value, where anything but zero is true.
      return v->val > 0.5;
    case VALUE_BOOL:
      return v->val != 0.0 || std::isnan(v->val);
    case VALUE_PTR:
    case VALUE_OBJECT:
      return v->ptr != nullptr;
    case VALUE_INT32:
    case VALUE_REF:
      // Integers are true only above zero, so -1 is false.
      return ArgsLow32Signed(v) > 0;
    case VALUE_INT64:
      return v->v64 > 0;
    case VALUE_UNDEFINED:
      return false;
    default:
      break;
  }
  Error_Show("%s argument %d incorrect type (%s) expecting a Boolean (QnGB)", ArgsFunctionName(), n + 1,
             RValue_KindName(v));
  return false;
}

void* QnGetPtr(RValue* args, int n) {
  const RValue* v = &args[n];
  // No conversion is made: a number is reported and gives null. QnGetPtrOrInt is the getter that
  // takes both.
  if (RValue_Kind(v) == VALUE_PTR) return v->ptr;
  Error_Show("%s argument %d incorrect type (%s) expecting a Pointer", ArgsFunctionName(), n + 1,
             RValue_KindName(v));
  return nullptr;
}

intptr_t QnGetPtrOrInt(RValue* args, int n) {
  const RValue* v = &args[n];
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
      return static_cast<intptr_t>(ArgsTruncToInt64(v->val));
    case VALUE_PTR:
    case VALUE_INT64:
      return static_cast<intptr_t>(v->v64);
    case VALUE_INT32:
    case VALUE_REF:
      return static_cast<intptr_t>(ArgsLow32Signed(v));
    default:
      break;
  }
  Error_Show("%s argument %d incorrect type (%s) expecting a Number or Pointer", ArgsFunctionName(), n + 1,
             RValue_KindName(v));
  // A numeric argument of -1 gives the same result, so the return value alone does not show that a
  // report was made.
  return -1;
}

const char* QnGetString(RValue* args, int n) {
  RValue* v = &args[n];
  switch (RValue_Kind(v)) {
    case VALUE_STRING:
      // Points into the argument's own string without a copy, so it is good only while that string
      // lives. The other kinds get a nursery copy instead.
      return ArgsStringText(v);
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
      TextBuffer buffer = {};
      buffer.AppendValue(v);
      // The text is copied before the buffer is freed below. A buffer that never received any data
      // is read as "".
      const char* text = ArgsNurseryText(buffer.data != nullptr ? buffer.data : "", static_cast<size_t>(buffer.length));
      TextBuffer_Free(&buffer);
      return text;
    }
    default:
      break;
  }
  Error_Show("%s argument %d incorrect type (%s) expecting a String (QnGS)", ArgsFunctionName(), n + 1,
             RValue_KindName(v));
  return "";
}

QnObjectBase* QnGetStruct(RValue* args, int n) {
  const RValue* v = &args[n];
  if (RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr) {
    // Instances are objects too, so they need their own refusal. Other object kinds pass, and a
    // null object falls through to the wrong type report.
    if (v->pObj->objectKind == OBJECT_KIND_INSTANCE) {
      Error_Show("%s argument %d cannot be an instance", ArgsFunctionName(), n + 1);
      return nullptr;
    }
    return v->pObj;
  }
  Error_Show("%s argument %d incorrect type (%s) needs to be a struct", ArgsFunctionName(), n + 1,
             RValue_KindName(v));
  return nullptr;
}

RefArray* QnGetArray(RValue* args, int n, bool mustBeMutable) {
  const RValue* v = &args[n];
  if (RValue_Kind(v) != VALUE_ARRAY) {
    Error_Show("%s :: argument %d is not an array", ArgsFunctionName(), n);
    return nullptr;
  }
  RefArray* array = v->pRefArray;
  if (mustBeMutable && array != nullptr && (array->flags & kArrayImmutable) != 0) {
    Error_Show("%s :: argument %d cannot be an immutable array", ArgsFunctionName(), n);
    return nullptr;
  }
  // A value of array kind whose pointer is null comes back as null with no report, so callers
  // still have to test the result.
  return array;
}

RValue* QnGetFunction(RValue* args, int n, QnObjectBase* self, QnObjectBase* other) {
  RValue* v = &args[n];
  if (!RValue_IsCallable(v)) {
    Error_Show("%s :: argument %d is neither a method or a function", ArgsFunctionName(), n);
    return nullptr;
  }
  bool isNumber = v->kind == VALUE_REAL || v->kind == VALUE_INT32 || v->kind == VALUE_INT64 || v->kind == VALUE_BOOL;
  bool isScriptRef = RValue_Kind(v) == VALUE_REF && RefValue_TypeOf(v->v64) == kRefTypeScript;
  // Callable values that are neither a number nor a script reference are returned in place, so the
  // result points into args. Only the two index forms go on to be converted.
  if (!isNumber && !isScriptRef) return v;

  // A function index becomes a method value through the method built-in. Until that built-in is
  // installed there is no way to make one, and the argument is refused as not callable.
  if (g_MethodBuiltin == nullptr) {
    Error_Show("%s :: argument %d is neither a method or a function", ArgsFunctionName(), n);
    return nullptr;
  }
  int32_t index = RValue_ToInt32(v);
  RValue methodArgs[2];
  // The method built-in takes two arguments: the value to bind to, left undefined here, and the
  // function index as a real.
  RValue_InitUndefined(&methodArgs[0]);
  RValue_InitRealFromInt(&methodArgs[1], index);
  methodArgs[0].flags = methodArgs[1].flags = 0;
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  g_MethodBuiltin(result, self, other, 2, methodArgs);
  // The result is a local, so the caller needs a copy that outlives this call. The nursery block
  // supplies it, and the caller does not free it.
  auto* block = static_cast<RValue*>(Nursery_Alloc(sizeof(RValue)));
  if (block == nullptr) {
    // Without a block nobody would own the new method value, so it is released here. The null that
    // follows comes without a report.
    RValue_Free(&result);
    return nullptr;
  }
  // A plain copy of the bits: what the result holds passes to the block, which is why the result
  // is not freed on this path.
  RValue_CopyBits(block, &result);
  return block;
}

// ---- Reference getters ---------------------------------------------------------------------------

int64_t QnGetRefValue(RValue* args, int n, int32_t wantedType, bool quiet) {
  RValue* v = &args[n];
  switch (RValue_Kind(v)) {
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
      // Undefined and objects are refused here, before QnGetInt32 could take an instance's id for
      // an index.
      if (!quiet) ReportRefKind(n, RValue_KindName(v), wantedType);
      return -1;
    case VALUE_REF: {
      int32_t type = RefValue_TypeOf(v->v64);
      // Returns the whole 64-bit value, type included. Callers take the index out with
      // RefValue_IndexOf.
      if (type == wantedType) return v->v64;
      if (!quiet) ReportRefKind(n, RefType_Name(type), wantedType);
      return -1;
    }
    default:
      // Plain numbers and numeric texts count as an index of the wanted type, with no type to
      // check. The quiet flag does not reach QnGetInt32, so a kind it refuses is still reported.
      return QnGetInt32(args, n);
  }
}

int32_t QnGetRef(RValue* args, int n, int32_t wantedType, int32_t max, void* const* table, bool skipCheck,
                 bool quiet) {
  int32_t index = RefValue_IndexOf(QnGetRefValue(args, n, wantedType, quiet));
  if (!skipCheck) {
    // The table is read only inside [0, max), so a bad index never reads outside it.
    bool valid = index >= 0 && index < max && (table == nullptr || table[index] != nullptr);
    if (!valid) {
      // Not silenced by quiet, which covers only the type report. A caller that wants no report
      // here passes skipCheck.
      Error_Show("%s argument %d invalid reference to (%s) - requested %d max is %d", ArgsFunctionName(), n + 1,
                 RefType_Name(wantedType), index, max);
    }
  }
  // The index is returned even after an invalid report, so a caller that continues must not take
  // it as proof that the entry exists.
  return index;
}

// Works like QnGetRef for resources without a plain table: the validator decides alone, and a null
// validator accepts any index.
int32_t QnGetRefChecked(RValue* args, int n, int32_t wantedType, RefValidator validator, bool skipCheck,
                        bool quiet) {
  int32_t index = RefValue_IndexOf(QnGetRefValue(args, n, wantedType, quiet));
  if (!skipCheck && validator != nullptr && !validator(index)) {
    Error_Show("%s argument %d invalid reference to (%s) - requested %d", ArgsFunctionName(), n + 1,
               RefType_Name(wantedType), index);
  }
  return index;
}

// ---- Other services ------------------------------------------------------------------------------

bool CheckInstanceContext(QnObjectBase* self) {
  // A null self and a struct both fail. The false result lets the built-in stop when the report
  // itself returns.
  if (self != nullptr && self->objectKind == OBJECT_KIND_INSTANCE) return true;
  Error_Show("%s() must be called in an instance context", ArgsFunctionName());
  return false;
}

void* Code_Alloc(size_t size) { return MemoryManager_Alloc(size, kCodeAllocTag, kCodeAllocLine, false); }

// Uses the same tag as Code_Alloc with its own line value, so the allocator can tell the two
// callers apart. Callers must go on with the returned pointer, since the block may have moved.
void* Code_Realloc(void* block, size_t size) {
  return MemoryManager_Realloc(block, size, kCodeAllocTag, kCodeReallocLine, false);
}

// Releases blocks from Code_Alloc and Code_Realloc. Nursery results of the getters above do not
// belong here.
void Code_Free(void* block) { MemoryManager_Free(block); }
