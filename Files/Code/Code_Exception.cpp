// Code_Exception: script exceptions (see the header).
//
// Invariants: the pending value owns its reference while set; the pending value's object and the
// installed handler's object each hold one counted collector root (GC_HoldRoot) exactly while they
// are pending or installed, so one object may be both, or be rooted by other code too; a
// QnVLSException owns one reference to its value.
#include "Files/Code/Code_Exception.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_FunctionTable.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Utility.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Struct_Text.h"
#include "Files/Extension/Extension_Table.h"
#include "Files/Run/CommandLine.h"
#include "Files/Script/Script_Table.h"
#include "Files/Support/Support_Json.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr const char* kExceptionClass = "QnVLSException";
constexpr const char* kExceptionPrototypeClass = "[[QnVLSException]]";
constexpr const char* kReferenceErrorClass = "Error";
constexpr uint32_t kHiddenFlags = 0;
constexpr uint32_t kConfigurableWritable = kPropConfigurable | kPropWritable;
constexpr int32_t kBannerWidth = 92;

RValue g_excUnhandledHandler;

// Stores a copy of the value in the member of the name's id with the given property flags.
void ExcMember_Set(QnObjectBase* object, const char* name, const RValue* value, uint32_t flags) {
  RValue* slot = QnObjectBase_FindOrAllocOwnMember(object, Variable_GetIdForName(name));
  RValue_Free(slot);
  RValue_CopyIn(object, slot, value);
  slot->flags = flags;
}

// The text goes with the refusal of the member's slot (std::bad_alloc) as it does once copied in.
void ExcMember_SetText(QnObjectBase* object, const char* name, const char* text, uint32_t flags) {
  RValue v;
  RValue_InitStringCopy(&v, text != nullptr ? text : "");
  try {
    ExcMember_Set(object, name, &v, flags);
  } catch (...) {
    RValue_Free(&v);
    throw;
  }
  RValue_Free(&v);
}

QnObjectBase* ExcStruct_New() {
  RValue v;
  RValue_InitUndefined(&v);
  v.flags = 0;
  JS_NewStructObject(&v);
  return v.pObj;
}

bool ExcValue_IsStructOfClass(const RValue* v, const char* className) {
  if (RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr) return false;
  const char* name = v->pObj->className;
  return name != nullptr && strcmp(name, className) == 0;
}

// The text form of a value for reports (the property model's conversion to text); false when
// the value has none, as an object with neither "toString" nor "valueOf" up its chain.
bool ExcText_Of(const RValue* v, std::string* out) {
  RValue text;
  RValue_InitUnset(&text);
  text.flags = 0;
  int32_t status = JS_ToString(&text, v);
  bool ok = status == kCallDone && RValue_Kind(&text) == VALUE_STRING;
  if (ok) *out = RValue_StringOrEmpty(&text);
  RValue_Free(&text);
  return ok;
}

// An error object that has no text of its own (the reference error has no prototype, so no
// "toString"): its "name" and "message" members, so that the fatal report of an uncaught one
// says what went wrong.
bool ExcText_OfErrorObject(const RValue* v, std::string* out) {
  if (RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr) return false;
  RValue* name = QnObjectBase_FindMemberByName(v->pObj, "name");
  RValue* message = QnObjectBase_FindMemberByName(v->pObj, "message");
  if (name == nullptr || message == nullptr) return false;
  if (RValue_Kind(name) != VALUE_STRING || RValue_Kind(message) != VALUE_STRING) return false;
  *out = std::string(RValue_StringOrEmpty(name)) + ": " + RValue_StringOrEmpty(message);
  return true;
}

// A number argument names a function index when it is a built-in, an existing script or an
// existing extension function.
bool ExcIndex_IsFunction(int32_t n) {
  if (n >= 0 && n < Function_GetCount()) return true;
  if (n >= kScriptIdBase) return Script_Exists(n - kScriptIdBase);
  return n > kExtensionIdBase && Extension_GetFunctionName(n - kExtensionIdBase) != nullptr;
}

bool ExcValue_IsNumber(const RValue* v) {
  uint32_t k = RValue_Kind(v);
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF;
}
}  // namespace

RValue g_ExceptionPendingValue;

namespace {
// Start state of the two global values: no pending value, no handler.
[[maybe_unused]] const bool g_excStateInitialised = [] {
  RValue_InitUnset(&g_ExceptionPendingValue);
  g_ExceptionPendingValue.flags = 0;
  RValue_InitUndefined(&g_excUnhandledHandler);
  g_excUnhandledHandler.flags = 0;
  return true;
}();

// The collected object a value keeps alive (struct, array holder), or null.
QnObjectBase* ExcValue_Object(const RValue* v) {
  uint32_t kind = RValue_Kind(v);
  if (kind == VALUE_OBJECT) return v->pObj;
  if (kind == VALUE_ARRAY && v->pRefArray != nullptr) return v->pRefArray->owner;
  return nullptr;
}

// Replaces the pending value by a value the caller hands over (no reference taken here). The
// pending value may outlive the frame that threw it, so its object is a collector root while it
// is pending; the value it replaces gives up its hold.
void ExcPending_Replace(const RValue* handedOver) {
  QnObjectBase* old = ExcValue_Object(&g_ExceptionPendingValue);
  RValue_Free(&g_ExceptionPendingValue);
  RValue_CopyBits(&g_ExceptionPendingValue, handedOver);
  // The new hold is taken before the old one is let go: the two may name one object.
  GC_HoldRoot(ExcValue_Object(&g_ExceptionPendingValue));
  GC_ReleaseRoot(old);
}
}  // namespace

bool g_ExceptionPending = false;
bool g_ExceptionHandled = false;

// ---- QnVLSException -------------------------------------------------------------------------------

QnVLSException::QnVLSException(const RValue* thrown) { RValue_CopyConstruct(&m_value, thrown); }

QnVLSException::QnVLSException(const QnVLSException& other) { RValue_CopyConstruct(&m_value, &other.m_value); }

QnVLSException::~QnVLSException() { RValue_FreeNoExcept(&m_value); }

const RValue* QnVLSException::Member(const char* name) const {
  if (RValue_Kind(&m_value) != VALUE_OBJECT || m_value.pObj == nullptr) return nullptr;
  return QnObjectBase_FindMemberByName(m_value.pObj, name);
}

// ---- Records --------------------------------------------------------------------------------------

void Exception_CreateRecord(RValue* out, const char* message, const char* longMessage, const char* script,
                            double line, char** stackTexts, int32_t count) {
  QnObjectBase* record = ExcStruct_New();
  RValue_InitObject(out, record);
  out->flags = 0;
  GCRootScope rootRecord(record);

  // Each record gets a prototype of its own, whose "toString" prints the record as a struct.
  QnObjectBase* prototype = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
  prototype->flags |= kObjectExtensible;
  prototype->className = kExceptionPrototypeClass;
  prototype->getOwnProperty = JS_DefaultGetOwnProperty;
  record->prototype = prototype;
  GC_WriteBarrier(record, prototype);
  QnObjectBase* toString = JS_NewFunctionObject(Struct_ToString, 0, false);
  if (toString != nullptr) {
    RValue toStringValue;
    RValue_InitObject(&toStringValue, toString);
    ExcMember_Set(prototype, "toString", &toStringValue, kConfigurableWritable);
  }
  record->className = kExceptionClass;

  ExcMember_SetText(record, "message", message, kHiddenFlags);
  ExcMember_SetText(record, "longMessage", longMessage, kHiddenFlags);
  ExcMember_SetText(record, "script", script, kHiddenFlags);
  RValue lineValue;
  RValue_InitReal(&lineValue, line);
  ExcMember_Set(record, "line", &lineValue, kHiddenFlags);

  RValue trace;
  RValue_InitUndefined(&trace);
  trace.flags = 0;
  if (count > 0) {
    for (int32_t i = count - 1; i >= 0; --i) {
      RValue text;
      RValue_InitStringCopy(&text, stackTexts != nullptr && stackTexts[i] != nullptr ? stackTexts[i] : "");
      try {
        Array_SetElement(&trace, &text, nullptr, i);
      } catch (...) {
        RValue_Free(&text);
        RValue_Free(&trace);
        throw;
      }
      RValue_Free(&text);
      if (stackTexts != nullptr) {
        VL_FREE(stackTexts[i]);
        stackTexts[i] = nullptr;
      }
    }
  } else {
    // An empty trace is still an array, so scripts can read its length.
    RValue_Free(&trace);
    trace.pRefArray = Array_Create();
    trace.kind = VALUE_ARRAY;
  }
  try {
    ExcMember_Set(record, "stacktrace", &trace, kHiddenFlags);
  } catch (...) {
    RValue_Free(&trace);
    throw;
  }
  RValue_Free(&trace);
}

void JS_ThrowReferenceError(const char* message) {
  QnObjectBase* error = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  error->flags |= kObjectExtensible;
  error->className = kReferenceErrorClass;
  JS_SetDefaultHooks(error);
  {
    GCRootScope rootError(error);
    ExcMember_SetText(error, "message", message, kHiddenFlags);
    ExcMember_SetText(error, "name", "ReferenceError", kHiddenFlags);
    ExcMember_SetText(error, "callstack", "", kHiddenFlags);
    QnObjectBase* prototypeObject = ExcStruct_New();
    RValue errorValue;
    RValue_InitObject(&errorValue, error);
    ExcMember_Set(prototypeObject, "constructor", &errorValue, kConfigurableWritable);
    RValue* slot = QnObjectBase_FindOrAllocOwnMember(error, 0);
    RValue_Free(slot);
    RValue_InitObject(slot, prototypeObject);
    slot->flags = kConfigurableWritable;
    GC_WriteBarrier(error, prototypeObject);
  }
  RValue errorValue;
  RValue_InitObject(&errorValue, error);
  errorValue.flags = 0;
  ExcPending_Replace(&errorValue);
  g_ExceptionPending = true;
  Exception_ThrowPending();
}

// ---- Throwing -------------------------------------------------------------------------------------

void Exception_ThrowPending() {
  g_ExceptionHandled = false;

  // With a try block open in a running interpreter frame, every thrown value travels as the native
  // exception: the interpreter catches it at its loop and resumes at the catch.
  if (ExcValue_IsStructOfClass(&g_ExceptionPendingValue, kExceptionClass) || VM_HasTryRecord()) {
    throw QnVLSException(&g_ExceptionPendingValue);
  }

  // A value without a text form goes unreported and the code that threw it goes on: so does a
  // reference error, whose missing prototype leaves it no "toString".
  std::string text;
  if (!ExcText_Of(&g_ExceptionPendingValue, &text)) return;
  RValue* callstack = nullptr;
  if (RValue_Kind(&g_ExceptionPendingValue) == VALUE_OBJECT && g_ExceptionPendingValue.pObj != nullptr) {
    callstack = QnObjectBase_FindMemberByName(g_ExceptionPendingValue.pObj, "callstack");
  }
  if (callstack != nullptr && RValue_Kind(callstack) != VALUE_UNSET) {
    std::string callstackText;
    if (!ExcText_Of(callstack, &callstackText)) callstackText.clear();
    Error_Show("Unable to find a handler for exception %s\n%s\n", text.c_str(), callstackText.c_str());
  } else {
    Error_Show("Unable to find a handler for exception %s\n", text.c_str());
  }
}

void Exception_ThrowValue(const RValue* value) {
  RValue copy;
  RValue_CopyConstruct(&copy, value);
  ExcPending_Replace(&copy);
  g_ExceptionPending = true;
  g_ArrayIndexError.set = 0;
  Exception_ThrowPending();
}

// ---- Uncaught exceptions --------------------------------------------------------------------------

namespace {
ExceptionShutdownHook g_excShutdownHook = nullptr;
int32_t g_excExitCode = 0;

// Calls the installed handler; true with its result as the exit code when it ran to its end.
bool ExcUncaught_CallHandler(const RValue* exception, int32_t* code) {
  RValue handler;
  RValue_CopyConstruct(&handler, &g_excUnhandledHandler);
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  RValue argument;
  RValue_CopyConstruct(&argument, exception);
  bool handled = true;
  try {
    Method_Call(g_GlobalObject, g_GlobalObject, &result, &handler, 1, &argument);
  } catch (const QnVLSException&) {
    // A handler that fails itself cannot decide the exit code; the original exception is
    // reported as if no handler were installed.
    handled = false;
  }
  if (handled) {
    // Suppressed for good: the game is ending, and the conversion of what the handler answered
    // reports nothing.
    g_ErrorsSuppressed = true;
    *code = RValue_ToInt32(&result);
  }
  RValue_Free(&argument);
  RValue_Free(&result);
  RValue_Free(&handler);
  return handled;
}
}  // namespace

std::string Exception_FormatUncaught(const RValue* exception) {
  TErrStreamConsole text;
  if (ExcValue_IsStructOfClass(exception, kExceptionClass)) {
    const std::string banner(kBannerWidth, '#');
    text.Output("%s\n", banner.c_str());
    RValue* longMessage = QnObjectBase_FindMemberByName(exception->pObj, "longMessage");
    if (longMessage != nullptr) text.Output("%s", RValue_StringOrEmpty(longMessage));
    text.Output("%s\n", banner.c_str());
    RValue* trace = QnObjectBase_FindMemberByName(exception->pObj, "stacktrace");
    if (trace != nullptr && RValue_Kind(trace) == VALUE_ARRAY && trace->pRefArray != nullptr) {
      for (int32_t i = 0; i < trace->pRefArray->length; ++i) {
        text.Output("%s\n", RValue_StringOrEmpty(&trace->pRefArray->items[i]));
      }
    }
  } else {
    std::string valueText;
    if (!ExcText_Of(exception, &valueText)) ExcText_OfErrorObject(exception, &valueText);
    text.Output("%s\n", valueText.c_str());
  }
  return text.Text() != nullptr ? std::string(text.Text()) : std::string();
}

int32_t Exception_ReportUncaught(const RValue* exception) {
  int32_t code = 1;
  if (RValue_IsCallable(&g_excUnhandledHandler) && ExcUncaught_CallHandler(exception, &code)) return code;
  if (g_CommandLine.jsonErrors) {
    const std::string json = Json_StringifyPretty(exception);
    fprintf(stderr, "FATAL ERROR:\n%s\n", json.c_str());
    fflush(stderr);
    return 1;
  }
  const std::string text = Exception_FormatUncaught(exception);
  Error_ShowReport(text.c_str(), true);
  return 1;
}

void Exception_SetShutdownHook(ExceptionShutdownHook hook) { g_excShutdownHook = hook; }

int32_t Exception_GetExitCode() { return g_excExitCode; }

void Exception_EndGameUncaught(const RValue* exception) {
  g_excExitCode = Exception_ReportUncaught(exception);
  if (g_excShutdownHook != nullptr) {
    // The process ends either way: a shutdown that fails cannot change the report or the code.
    try {
      g_excShutdownHook(g_excExitCode);
    } catch (...) {
    }
  }
  fflush(nullptr);
  _Exit(g_excExitCode);
}

const RValue* Exception_GetUnhandledHandler() { return &g_excUnhandledHandler; }

void Exception_Reset() {
  RValue unset;
  RValue_InitUnset(&unset);
  unset.flags = 0;
  ExcPending_Replace(&unset);
  g_ExceptionPending = false;
  g_ExceptionHandled = false;
  GC_ReleaseRoot(ExcValue_Object(&g_excUnhandledHandler));
  RValue_Free(&g_excUnhandledHandler);
  RValue_InitUndefined(&g_excUnhandledHandler);
  g_excUnhandledHandler.flags = 0;
}

// ---- Internal built-ins ---------------------------------------------------------------------------

void F_Throw(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue copy;
  if (argc > 0) {
    RValue_CopyConstruct(&copy, &args[0]);
  } else {
    RValue_InitUndefined(&copy);
    copy.flags = 0;
  }
  ExcPending_Replace(&copy);
  g_ExceptionPending = true;
  Exception_ThrowPending();
}

// Try records live in interpreter frames; with no interpreter frame running both hooks do nothing.
void F_TryHook(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const int32_t catchPos = argc > 0 ? RValue_ToInt32(&args[0]) : -1;
  const int32_t finallyPos = argc > 1 ? RValue_ToInt32(&args[1]) : -1;
  VM_TryHook(catchPos, finallyPos);
}
void F_TryUnhook(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { VM_TryUnhook(); }

void F_FinishCatch(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  g_ExceptionPending = false;
  g_ExceptionHandled = false;
}

void F_FinishFinally(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  if (!g_ExceptionPending) return;
  RValue_Assign(&result, &g_ExceptionPendingValue);
  Exception_ThrowPending();
}

void F_ExceptionUnhandledHandler(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  RValue handler;
  if (argc > 0) {
    RValue_CopyConstruct(&handler, &args[0]);
  } else {
    RValue_InitUndefined(&handler);
    handler.flags = 0;
  }
  if (ExcValue_IsNumber(&handler)) {
    int32_t index = RValue_ToInt32(&handler);
    if (ExcIndex_IsFunction(index) && g_MethodBuiltin != nullptr) {
      RValue methodArgs[2];
      RValue_InitUndefined(&methodArgs[0]);
      methodArgs[0].flags = 0;
      RValue_InitRealFromInt(&methodArgs[1], index);
      methodArgs[1].flags = 0;
      RValue method;
      RValue_InitUndefined(&method);
      method.flags = 0;
      g_MethodBuiltin(method, self, other, 2, methodArgs);
      RValue_Free(&handler);
      RValue_CopyBits(&handler, &method);
    } else {
      Error_Show("attempting to call invalid function with script index %d", index);
    }
  }
  if (RValue_Kind(&handler) != VALUE_UNDEFINED && !(RValue_Kind(&handler) == VALUE_OBJECT && RValue_GetFunctionObject(&handler) != nullptr)) {
    // While a script runs the report is thrown into it, and the refused value is not installed:
    // the copy goes with the throw.
    try {
      Error_Show("argument needs to be callable");
    } catch (...) {
      RValue_Free(&handler);
      throw;
    }
  }
  // A refused value is installed when the report did not throw (no script running): whatever it
  // holds stays a root while it is.
  GC_HoldRoot(ExcValue_Object(&handler));
  GC_ReleaseRoot(ExcValue_Object(&g_excUnhandledHandler));
  RValue_Assign(&result, &g_excUnhandledHandler);
  RValue_Free(&g_excUnhandledHandler);
  RValue_CopyBits(&g_excUnhandledHandler, &handler);
}

// ---- Scope guards ---------------------------------------------------------------------------------

GCRootScope::GCRootScope(QnObjectBase* object) {
  if (object != nullptr) GC_PushRoot(object);
  // The root stack may refuse a push (collector switched off); then nothing is popped either.
  m_pushed = object != nullptr && GC_TopRoot() == object;
}

GCRootScope::~GCRootScope() {
  if (m_pushed) GC_PopRoots(1);
}

StackTraceScope::StackTraceScope() : m_saved(g_StackTraceHead) {}

StackTraceScope::~StackTraceScope() { g_StackTraceHead = m_saved; }
