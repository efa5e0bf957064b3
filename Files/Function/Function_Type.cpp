// Function_Type: type and conversion built-ins (see the header).
//
// Every body enters with its result undefined; the tests answer bools (kind 13), the conversions
// the kind they name. The conversions report through RValue_Convert and go on with its defaults.
#include "Files/Function/Function_Type.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_UTF8.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Object/Instance.h"
#include "Files/Script/Script_Table.h"
#include "Platform/MemoryManager.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

constexpr int32_t kTypeFunctionIdMask = 0xFFFFFF;
// A function id with this bit names a resource of another kind, never a constructor.
constexpr int32_t kTypeFunctionResourceBit = 0x1000000;

}  // namespace

// ---- File-local helpers ----------------------------------------------------------------------

namespace {

void TypeSetBool(RValue& result, bool truth) { RValue_SetBool(&result, truth ? 1 : 0); }

// The one argument of the single-value built-ins; a call without it tests undefined.
const RValue* TypeArg0(RValue* args, int argc) {
  static const RValue* const undefinedArg = [] {
    static RValue v;
    RValue_InitUndefined(&v);
    v.flags = 0;
    return &v;
  }();
  return argc > 0 ? &args[0] : undefinedArg;
}

bool TypeKindIs(RValue* args, int argc, uint32_t kind) { return RValue_Kind(TypeArg0(args, argc)) == kind; }

// Reads a number as the getter does, with error capture on: a wrong kind is neither reported nor
// left pending.
double TypeCapturedReal(const RValue* v) {
  const bool suppressed = g_ErrorsSuppressed;
  const bool pending = g_ErrorPending;
  g_ErrorsSuppressed = true;
  RValue copy;
  RValue_CopyBits(&copy, v);
  const double d = QnGetReal(&copy, 0);
  g_ErrorsSuppressed = suppressed;
  g_ErrorPending = pending;
  return d;
}

// The text of a value that is not a string, as the text form writes it.
void TypeSetTextForm(RValue& result, const RValue* v) {
  TextBuilderBlock text;
  text.AppendValue(v);
  RValue_SetStringCopy(&result, text.Text());
}

// "{0}", "{1}", ... of the format replaced by the texts of arguments 1 and up (non-strings by
// their text form).
void TypeFormatPlaceholders(RValue& result, int argc, RValue* args, bool escapes) {
  std::vector<const char*> texts(static_cast<size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) texts[static_cast<size_t>(i - 1)] = QnGetString(args, i);
  char* text = String_FormatPlaceholders(RValue_StringOrEmpty(&args[0]), texts.data(),
                                         static_cast<int32_t>(texts.size()), escapes, nullptr);
  RValue_SetStringCopy(&result, text != nullptr ? text : "");
  if (text != nullptr) VL_FREE(text);
}

void TypeStringBody(RValue& result, int argc, RValue* args, bool escapes) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  if (RValue_Kind(&a[0]) != VALUE_STRING) {
    TypeSetTextForm(result, &a[0]);
    return;
  }
  if (argc <= 1) {
    RValue_Assign(&result, &a[0]);
    return;
  }
  TypeFormatPlaceholders(result, argc, args, escapes);
}

// Strips the script prefix from a class name; what remains of an anonymous struct literal's
// name reads as "struct".
const char* TypeClassDisplayName(const char* name) {
  const size_t prefixLength = strlen(kScriptNamePrefix);
  if (strncmp(name, kScriptNamePrefix, prefixLength) == 0) name += prefixLength;
  if (strncmp(name, kAnonymousStructPrefix, strlen(kAnonymousStructPrefix)) == 0) return "struct";
  return name;
}

// The stored name of the script that a constructor argument names: a function object's script
// (its bytecode record, else the script bound to its compiled entry), or a function id (a
// built-in's registered name, else a script by id or by code index); null when it names none.
const char* TypeScriptName(const CScript* script) { return script != nullptr ? script->name : nullptr; }

const char* TypeScriptNameOfId(int32_t index) {
  const int32_t script = index - kScriptIdBase;
  if (!Script_Exists(script) || g_ScriptNames == nullptr) return nullptr;
  return g_ScriptNames[script];
}

const char* TypeConstructorName(RValue* a) {
  if (RValue_Kind(&a[1]) == VALUE_OBJECT) {
    QnObjectBase* object = a[1].pObj;
    if (object == nullptr || object->objectKind != OBJECT_KIND_SCRIPTREF) return nullptr;
    const CScriptRef* function = static_cast<const CScriptRef*>(object);
    if (function->script != nullptr) return TypeScriptName(function->script);
    return TypeScriptName(Script_FindByFunction(reinterpret_cast<const void*>(function->compiledEntry)));
  }
  const int32_t id = QnGetInt32(a, 1);
  if (id == -1) return nullptr;
  const int32_t index = id & kTypeFunctionIdMask;
  if (index < Function_GetCount()) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(index);
    return entry != nullptr ? entry->name : nullptr;
  }
  if ((id & kTypeFunctionResourceBit) != 0) return nullptr;
  if (index >= kScriptIdBase) return TypeScriptNameOfId(index);
  return TypeScriptName(Script_FindByCodeIndex(index));
}

}  // namespace

// ---- Conversions -----------------------------------------------------------------------------

void F_bool(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, RValue_ToBool(TypeArg0(args, argc)));
}

void F_real(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const RValue* v = TypeArg0(args, argc);
  RValue_SetReal(&result, RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v));
}

void F_int64(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetInt64(&result, RValue_ToInt64(TypeArg0(args, argc)));
}

void F_ptr(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  void* p = RValue_ToPtr(TypeArg0(args, argc));
  RValue_Free(&result);
  result.ptr = p;
  result.flags = 0;
  result.kind = VALUE_PTR;
}

void F_string(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeStringBody(result, argc, args, true);
}

void F_string_noescape(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeStringBody(result, argc, args, false);
}

// ---- Kind tests ------------------------------------------------------------------------------

void F_is_real(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, TypeKindIs(args, argc, VALUE_REAL));
}

void F_is_string(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, TypeKindIs(args, argc, VALUE_STRING));
}

void F_is_array(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, TypeKindIs(args, argc, VALUE_ARRAY));
}

void F_is_undefined(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, TypeKindIs(args, argc, VALUE_UNDEFINED));
}

void F_is_bool(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, TypeKindIs(args, argc, VALUE_BOOL));
}

void F_is_int32(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, TypeKindIs(args, argc, VALUE_INT32));
}

void F_is_int64(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, TypeKindIs(args, argc, VALUE_INT64));
}

void F_is_ptr(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, TypeKindIs(args, argc, VALUE_PTR));
}

// References count as numbers.
void F_is_numeric(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const uint32_t kind = RValue_Kind(TypeArg0(args, argc));
  TypeSetBool(result, kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                          kind == VALUE_REF);
}

// Any collected object but an instance: function objects and weak references count.
void F_is_struct(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const RValue* v = TypeArg0(args, argc);
  TypeSetBool(result, RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr &&
                          v->pObj->objectKind != OBJECT_KIND_INSTANCE);
}

void F_is_method(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const RValue* v = TypeArg0(args, argc);
  TypeSetBool(result, RValue_Kind(v) == VALUE_OBJECT && JS_IsCallable(v));
}

void F_is_callable(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, RValue_IsCallable(TypeArg0(args, argc)));
}

void F_is_nan(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const RValue* v = TypeArg0(args, argc);
  switch (RValue_Kind(v)) {
    case VALUE_STRING: {
      double number;
      const char* text = v->pRefString != nullptr ? v->pRefString->text : nullptr;
      TypeSetBool(result, text == nullptr || !String_ParseReal(text, &number));
      return;
    }
    case VALUE_ARRAY:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
      TypeSetBool(result, true);
      return;
    default:
      TypeSetBool(result, std::isnan(TypeCapturedReal(v)));
      return;
  }
}

void F_is_infinity(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, std::isinf(TypeCapturedReal(TypeArg0(args, argc))));
}

// ---- Type and class names --------------------------------------------------------------------

void F_typeof(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const RValue* v = TypeArg0(args, argc);
  if (RValue_Kind(v) == VALUE_UNSET) {
    Error_Show("typeof : argument is unset");
    return;
  }
  RValue_SetStringCopy(&result, RValue_KindName(v));
}

void F_instanceof(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc != 1) {
    Error_Show("too many arguments to instanceof");
    return;
  }
  if (RValue_Kind(&args[0]) != VALUE_OBJECT || args[0].pObj == nullptr) return;
  QnObjectBase* object = args[0].pObj;
  switch (object->objectKind) {
    case OBJECT_KIND_INSTANCE: RValue_SetStringCopy(&result, "instance"); return;
    case OBJECT_KIND_ACCESSOR: RValue_SetStringCopy(&result, "accessor"); return;
    case OBJECT_KIND_SCRIPTREF: RValue_SetStringCopy(&result, "function"); return;
    case OBJECT_KIND_WEAKREF: RValue_SetStringCopy(&result, "weakref"); return;
    case OBJECT_KIND_PLAIN: break;
    default: return;
  }
  // A struct is named by its prototype's class (what made it), else by its own class name.
  const char* name = object->prototype != nullptr && object->prototype->className != nullptr
                         ? object->prototype->className
                         : object->className;
  if (name == nullptr) {
    RValue_SetStringCopy(&result, object == g_GlobalObject ? "global" : "<unknown>");
    return;
  }
  RValue_SetStringCopy(&result, TypeClassDisplayName(name));
}

void F_is_instanceof(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TypeSetBool(result, false);
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  const char* constructor = TypeConstructorName(a);
  if (constructor == nullptr) return;
  if (RValue_Kind(&a[0]) != VALUE_OBJECT || a[0].pObj == nullptr) return;
  QnObjectBase* object = a[0].pObj;
  switch (object->objectKind) {
    case OBJECT_KIND_PLAIN:
      // Prototypes without a class name are passed over: they can match nothing.
      for (QnObjectBase* p = object->prototype; p != nullptr; p = p->prototype) {
        if (p->className != nullptr && strcmp(p->className, constructor) == 0) {
          TypeSetBool(result, true);
          return;
        }
      }
      return;
    case OBJECT_KIND_INSTANCE: {
      const char* objectName = Instance_GetObjectName(object);
      TypeSetBool(result, objectName != nullptr && strcmp(objectName, constructor) == 0);
      return;
    }
    case OBJECT_KIND_ACCESSOR: TypeSetBool(result, strcmp("accessor", constructor) == 0); return;
    case OBJECT_KIND_SCRIPTREF: TypeSetBool(result, strcmp("function", constructor) == 0); return;
    case OBJECT_KIND_WEAKREF: TypeSetBool(result, strcmp("weakref", constructor) == 0); return;
    default: return;
  }
}
