// Built-ins borrow their arguments on every path that reaches them: compiled code's call by index and
// its script_execute hand over bit copies of values the caller still holds, the interpreter and
// method calls hand over copies they release themselves. A built-in that released or replaced its
// argument would release a caller's value a second time. Each path is run here with a string that a
// global holds; after the caller has let go of whatever it held, the global must still hold its text
// with one count.
#include <functional>
#include <string>
#include <vector>

#include "CodeTestKit.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Function/Function_Array.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Script/Script_Table.h"
#include "Files/Time/TimeSource.h"
#include "bytecode/BytecodeAsm.h"

namespace {

constexpr const char* kHeldText = "a string the global holds";
constexpr int16_t kGlobalTarget = -5;

class ArgumentBorrow : public code_test::CodeTest {
 protected:
  void SetUp() override {
    CodeTest::SetUp();
    VM_Reset();
    g_GCHighestReleasedGeneration = -1;
    g_GCCurrentGeneration = kGCOldestGeneration;
    g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    GC_InitRoots(g_GlobalObject);
    g_GCCurrentGeneration = 0;
    g_GCThreadSwitch = false;
    InitVLSFunctions();
    Method_InstallServices();
    TimeSource_Init();
    heldId_ = Variable_GetIdForName("held");
  }

  void TearDown() override {
    RValue_SetUndefined(Held());
    VM_ReleaseGlobals();
    GC_CollectIfEnabled();
    GC_CollectIfEnabled();
    GC_DrainAndReset();
    GC_Shutdown();
    QnObjectBase_FreePooledObjects();
    g_GCThreadSwitch = true;
    g_GlobalObject = nullptr;
    VM_Reset();
    CodeTest::TearDown();
  }

 public:
  // global.held = a fresh string, counted once (by the global).
  void Hold() const {
    RValue text;
    RValue_InitStringCopy(&text, kHeldText);
    text.flags = 0;
    GC_PushRoot(g_GlobalObject);
    RValue_Assign(Held(), &text);
    GC_PopRoots(1);
    RValue_Free(&text);
  }
  RValue* Held() const { return QnObjectBase_FindOrAllocOwnMember(g_GlobalObject, heldId_); }
  int32_t HeldCount() const {
    const RValue* v = Held();
    return RValue_Kind(v) == VALUE_STRING && v->pRefString != nullptr ? v->pRefString->count : -1;
  }
  std::string HeldText() const { return RValue_Kind(Held()) == VALUE_STRING ? RValue_StringOrEmpty(Held()) : "<gone>"; }

  // The caller's own counted copy of the global, as compiled code reads one.
  void CallerCopy(RValue* v) const {
    RValue_InitUndefined(v);
    v->flags = 0;
    RValue_Assign(v, Held());
  }

  int32_t heldId_ = -1;
};

int32_t Fn(const char* name) { return Function_FindBuiltIn(name); }

void InitReal(RValue* v, double d) {
  RValue_InitReal(v, d);
  v->flags = 0;
}

// Compiled code's call: the caller's copies go by pointer, and the caller releases them afterwards.
void CallByIndex(int32_t index, std::vector<RValue*> args) {
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  Function_CallByIndex(nullptr, nullptr, result, static_cast<int>(args.size()), index, args.data());
  RValue_Free(&result);
}

// array_foreach calls the built-in on an array whose one element is the held string; answers the
// element's text after the call. The array lets go of the element without releasing it: the
// global still owns the string.
std::string ForEachOverHeld(ArgumentBorrow& t, const char* builtin) {
  RValue array;
  RValue_InitUndefined(&array);
  array.kind = VALUE_ARRAY;
  array.flags = 0;
  array.pRefArray = Array_Create();
  GC_PushRoot(array.pRefArray->owner);
  Array_SetElement(&array, t.Held(), nullptr, 0);
  RValue method;
  RValue_InitUndefined(&method);
  Method_FromFunctionIndex(&method, Fn(builtin));
  CallByIndex(Fn("array_foreach"), {&array, &method});
  const std::string element = RValue_StringOrEmpty(&array.pRefArray->items[0]);
  RValue_SetUndefined(&array.pRefArray->items[0]);
  GC_PopRoots(1);
  RValue_Free(&method);
  RValue_Free(&array);
  return element;
}

void RunBytecode(bytecode_test::Asm code) {
  bytecode_test::Program program(code.Finish(), "borrow_check");
  RValue result;
  RValue_InitUnset(&result);
  result.flags = 0;
  program.Run(&result, g_GlobalObject);
  RValue_Free(&result);
  EXPECT_EQ(g_VM.lastError, "");
}

TEST_F(ArgumentBorrow, DeleteLeavesTheCallersValueWholeOnEveryCallPath) {
  using Path = std::function<void(ArgumentBorrow&)>;
  struct Case {
    const char* path;
    Path run;
  } const cases[] = {
      {"call by index",
       [](ArgumentBorrow& t) {
         RValue x;
         t.CallerCopy(&x);
         CallByIndex(Fn("@@delete@@"), {&x});
         EXPECT_EQ(std::string(RValue_StringOrEmpty(&x)), kHeldText);
         RValue_Free(&x);
       }},
      {"script_execute by index",
       [](ArgumentBorrow& t) {
         RValue x;
         t.CallerCopy(&x);
         RValue id;
         InitReal(&id, Fn("@@delete@@"));
         CallByIndex(Fn("script_execute"), {&id, &x});
         EXPECT_EQ(std::string(RValue_StringOrEmpty(&x)), kHeldText);
         RValue_Free(&x);
       }},
      {"method value of the index",
       [](ArgumentBorrow& t) {
         RValue x;
         t.CallerCopy(&x);
         RValue function;
         InitReal(&function, Fn("@@delete@@"));
         RValue* args[] = {&x};
         RValue result;
         RValue_InitUndefined(&result);
         Method_CallValue(nullptr, nullptr, &result, 1, &function, args);
         RValue_Free(&result);
         EXPECT_EQ(std::string(RValue_StringOrEmpty(&x)), kHeldText);
         RValue_Free(&x);
       }},
      {"array_foreach callback",
       [](ArgumentBorrow& t) {
         const std::string element = ForEachOverHeld(t, "@@delete@@");
         EXPECT_EQ(element, kHeldText);
       }},
      {"interpreter call",
       [](ArgumentBorrow& t) {
         bytecode_test::Asm a;
         a.PushVar(kGlobalTarget, t.heldId_).Call(Fn("@@delete@@"), 1).PopZ(VMT_VAR).Exit();
         RunBytecode(a);
       }},
      {"interpreter script_execute",
       [](ArgumentBorrow& t) {
         bytecode_test::Asm a;
         a.PushVar(kGlobalTarget, t.heldId_).PushI(Fn("@@delete@@")).Conv(VMT_INT, VMT_VAR);
         a.Call(Fn("script_execute"), 2).PopZ(VMT_VAR).Exit();
         RunBytecode(a);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Hold();
    c.run(*this);
    EXPECT_EQ(HeldText(), kHeldText);
    EXPECT_EQ(HeldCount(), 1);
    // A string released behind the global's back is dropped, not released once more.
    if (HeldCount() != 1) RValue_InitUndefined(Held());
    Error_ClearLast();
  }
}

// How many of the slots past its arguments, as far as the promise goes (kFunctionStackArgs), the
// last call of the probe read as the number 0.
int g_borrowZeroPast = -1;
void BorrowPastCountProbe(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  int zero = 0;
  for (int i = argc; i < argc + kFunctionStackArgs; ++i)
    if (RValue_Kind(&args[i]) == VALUE_REAL && args[i].val == 0.0) ++zero;
  g_borrowZeroPast = zero;
}

// A built-in that reads past the count it was given sees the number 0 there on every path: never an
// earlier call's values, the interpreter's stack below its arguments, or whatever lies past a
// caller's own array (a method call's copies, or none at all).
TEST_F(ArgumentBorrow, ArgumentsPastTheGivenCountReadAsZeroOnEveryCallPath) {
  Function_Add("@@past_probe@@", BorrowPastCountProbe, -1);
  using Path = std::function<void(ArgumentBorrow&)>;
  struct Case {
    const char* path;
    Path run;
  } const cases[] = {
      {"call by index",
       [](ArgumentBorrow& t) {
         RValue x;
         t.CallerCopy(&x);
         CallByIndex(Fn("@@past_probe@@"), {&x, &x, &x, &x, &x, &x});
         RValue one;
         InitReal(&one, 1);
         CallByIndex(Fn("@@past_probe@@"), {&one});
         RValue_Free(&x);
       }},
      {"script_execute by index",
       [](ArgumentBorrow& t) {
         RValue x;
         t.CallerCopy(&x);
         RValue id;
         InitReal(&id, Fn("@@past_probe@@"));
         CallByIndex(Fn("script_execute"), {&id, &x, &x, &x, &x, &x});
         CallByIndex(Fn("script_execute"), {&id, &x});
         RValue_Free(&x);
       }},
      {"method value of the index",
       [](ArgumentBorrow& t) {
         RValue x;
         t.CallerCopy(&x);
         RValue function;
         InitReal(&function, Fn("@@past_probe@@"));
         RValue* args[] = {&x};
         RValue result;
         RValue_InitUndefined(&result);
         Method_CallValue(nullptr, nullptr, &result, 1, &function, args);
         RValue_Free(&result);
         RValue_Free(&x);
       }},
      {"array_foreach callback", [](ArgumentBorrow& t) { ForEachOverHeld(t, "@@past_probe@@"); }},
      {"interpreter call",
       [](ArgumentBorrow& t) {
         bytecode_test::Asm a;
         // The value pushed first lies past the call's one argument on the value stack.
         a.PushVar(kGlobalTarget, t.heldId_).PushVar(kGlobalTarget, t.heldId_);
         a.Call(Fn("@@past_probe@@"), 1).PopZ(VMT_VAR).PopZ(VMT_VAR).Exit();
         RunBytecode(a);
       }},
      {"interpreter script_execute",
       [](ArgumentBorrow& t) {
         bytecode_test::Asm a;
         a.PushVar(kGlobalTarget, t.heldId_).PushVar(kGlobalTarget, t.heldId_);
         a.PushI(Fn("@@past_probe@@")).Conv(VMT_INT, VMT_VAR).Call(Fn("script_execute"), 2);
         a.PopZ(VMT_VAR).PopZ(VMT_VAR).Exit();
         RunBytecode(a);
       }},
      {"script call without arguments",
       [](ArgumentBorrow&) {
         RValue result;
         RValue_InitUndefined(&result);
         result.flags = 0;
         Script_Call(Fn("@@past_probe@@"), nullptr, nullptr, 0, &result, nullptr);
         RValue_Free(&result);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Hold();
    g_borrowZeroPast = -1;
    c.run(*this);
    EXPECT_EQ(g_borrowZeroPast, kFunctionStackArgs);
    EXPECT_EQ(HeldText(), kHeldText);
    EXPECT_EQ(HeldCount(), 1);
    if (HeldCount() != 1) RValue_InitUndefined(Held());
    Error_ClearLast();
  }
}

}  // namespace
