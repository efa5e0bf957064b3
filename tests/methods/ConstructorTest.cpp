// new, instanceof and typeof: constructor chains with their static objects, direct constructor
// calls, script-index constructors, the instance test along prototype chains, and type names.
#include "tests/methods/MethodTestKit.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Constructor.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Script/Script_Table.h"

namespace {
// Compiled constructors have a fixed parameter list, so the static objects and the observations
// below reach them through globals. SetUp gives each test new values.
QnObjectBase* g_parentStatic = nullptr;
QnObjectBase* g_childStatic = nullptr;
// Holds the `other` that the parent constructor last received, so that a test can see which object
// a bound constructor was run with.
QnObjectBase* g_constructorOther = nullptr;
int g_parentRuns = 0;

// className keeps the pointer and not a copy of the text, so the name has to outlive the struct.
// The callers pass string literals.
QnObjectBase* NewStaticObject(const char* name) {
  QnObjectBase* s = NewStruct();
  s->className = name;
  return s;
}

// Compiled constructors as the compiler writes them: the prologue, then the body.
RValue* ParentConstructor(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args) {
  CompiledFrame frame("vls_Script_Parent", 1);
  // The check lowers g_PendingNewCount by one and hangs the static object on self as its
  // prototype. Under new the counter goes from 1 to 0. In a direct call it goes from 0 to -1,
  // which is reported, and while errors do not throw the body below still runs.
  VM_CheckConstructorCall(self, g_parentStatic);
  ++g_parentRuns;
  g_constructorOther = other;
  // The value -1 stands for a missing argument, which keeps a call with no arguments apart from
  // one that passed 0.
  SetMemberReal(self, "x", argc > 0 ? RValue_RealOf(args[0]) : -1);
  return result;
}

RValue* ChildConstructor(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args) {
  CompiledFrame frame("vls_Script_Child", 1);
  {
    // The inherited constructor runs first, on the same struct, with the counter raised by one for
    // its prologue; the child's own check follows, so the struct ends with the child's prototype.
    ++g_PendingNewCount;
    // The parent writes its result into a scratch value, so the child's own result is left as the
    // caller passed it.
    Val scratch;
    ParentConstructor(self, other, &scratch.v, argc, args);
  }
  // Under new the counter goes 1, 2 with the raise, 1 after the parent's check and 0 here. In a
  // direct call it goes 0, 1, 0 and then -1 here, so the missing new shows up in this check and
  // not in the parent's.
  VM_CheckConstructorCall(self, g_childStatic);
  // Both constructors get the same argument list: the parent takes the first entry and the child
  // the second, so arguments 1 and 2 give x = 1 and y = 2.
  SetMemberReal(self, "y", argc > 1 ? RValue_RealOf(args[1]) : -1);
  return result;
}

// The same child written the other way round: its own prologue first, then the parent's
// constructor with the counter raised by one for the parent's prologue.
RValue* ChildConstructorCheckingFirst(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args) {
  CompiledFrame frame("vls_Script_ChildFirst", 1);
  // Under new this check takes the counter from 1 to 0, the raise below makes it 1 again and the
  // parent's check brings it back to 0. In a direct call the steps are 0, -1, 0, -1.
  VM_CheckConstructorCall(self, g_childStatic);
  {
    ++g_PendingNewCount;
    Val scratch;
    // Here the parent's check comes last, on a struct that already has the child's static object
    // as its prototype. The struct must keep that object, or members and instance tests of the
    // child would be lost.
    ParentConstructor(self, other, &scratch.v, argc, args);
  }
  SetMemberReal(self, "y", argc > 1 ? RValue_RealOf(args[1]) : -1);
  return result;
}

class Constructor : public MethodFixture {
 protected:
  void SetUp() override {
    MethodFixture::SetUp();
    g_parentStatic = NewStaticObject("Parent");
    g_childStatic = NewStaticObject("Child");
    // This link is the inheritance itself: member lookup and instanceof both go from the child's
    // static object to the parent's through it.
    g_childStatic->prototype = g_parentStatic;
    // Only the parent's static object holds "shared", so a child instance finds it after two
    // steps: instance to child static, child static to parent static.
    SetMemberReal(g_parentStatic, "shared", 99);
    parent = NewCompiledFunction(ParentConstructor, true);
    parent->staticObject = g_parentStatic;
    child = NewCompiledFunction(ChildConstructor, true);
    child->staticObject = g_childStatic;
    // This function shares the child's static object, so both ways of writing the child can be
    // held to the same expectations.
    childFirst = NewCompiledFunction(ChildConstructorCheckingFirst, true);
    childFirst->staticObject = g_childStatic;
    // The globals outlive a single test, so the run count and the recorded `other` have to be
    // cleared here.
    g_parentRuns = 0;
    g_constructorOther = nullptr;
  }

  // new ctor(a, b) through the internal built-in.
  void New(Val& result, CScriptRef* ctor, QnObjectBase* self, double a, double b) {
    // The constructor itself is the first argument of the built-in and the rest go on to it, so
    // three values here mean two constructor arguments. The given self also serves as `other`.
    RValue args[3];
    RValue_InitObject(&args[0], ctor);
    RValue_InitReal(&args[1], a);
    RValue_InitReal(&args[2], b);
    F_NewVLSObject(result.v, self, self, 3, args);
  }

  CScriptRef* parent = nullptr;
  CScriptRef* child = nullptr;
  CScriptRef* childFirst = nullptr;
};
}  // namespace

TEST_F(Constructor, NewRunsTheConstructorChainWithItsStaticObjects) {
  Val made;
  // The arguments 1 and 2 end up in x through the parent and in y through the child, which shows
  // that both bodies ran on the one new struct.
  New(made, child, NewStruct(), 1, 2);
  EXPECT_EQ(Error_LastMessage(), "");
  QnObjectBase* s = made.v.pObj;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->prototype, g_childStatic);
  EXPECT_EQ(s->prototype->prototype, g_parentStatic);
  EXPECT_EQ(MemberOf(s, "x")->val, 1.0);
  EXPECT_EQ(MemberOf(s, "y")->val, 2.0);
  EXPECT_EQ(g_parentRuns, 1);
  // Static variables are found through the chain of static objects.
  RValue* shared = s->GetMemberRef(Variable_GetIdForName("shared"));
  EXPECT_EQ(shared->val, 99.0);
  // Every raise was matched by one check, so the counter is back where it stood before new.
  EXPECT_EQ(g_PendingNewCount, 0);
}

TEST_F(Constructor, CallingAConstructorWithoutNewReportsIt) {
  Val fn, result;
  Val::Object(fn, parent);
  QnObjectBase* self = NewStruct();
  // This call path does not touch the counter, so the constructor's check finds 0 and takes it to
  // -1.
  Method_CallOnSelf(self, &result.v, &fn.v, 0, nullptr);
  EXPECT_EQ(Error_LastMessage(), "calling a constructor directly - constructors should only be called using new\n");
  EXPECT_EQ(g_PendingNewCount, -1);
  EXPECT_EQ(g_parentRuns, 1);  // reported, and still run

  // A later new still runs without a report: it sets the counter to 1.
  Error_ClearLast();
  Val made;
  New(made, parent, self, 5, 0);
  EXPECT_EQ(Error_LastMessage(), "");
  // The built-in puts back the count it found, not 0: from -1 it sets 1, the parent's check lowers
  // that to 0, and afterwards the counter is -1 again.
  EXPECT_EQ(g_PendingNewCount, -1);
}

// A child constructor called without new is reported once, by its own check: the raise it makes
// for its parent is consumed by the parent's prologue, and the struct keeps the child's prototype.
TEST_F(Constructor, ChildConstructorCalledWithoutNewIsReportedOnce) {
  Val fn, result;
  Val::Object(fn, child);
  QnObjectBase* self = NewStruct();
  Method_CallOnSelf(self, &result.v, &fn.v, 0, nullptr);
  EXPECT_EQ(Error_LastMessage(), "calling a constructor directly - constructors should only be called using new\n");
  EXPECT_EQ(g_PendingNewCount, -1);
  EXPECT_EQ(g_parentRuns, 1);
  // The parent's check ran first and set its own static object. The child's check then replaced
  // it, and the parent's object is still reached one step further up.
  EXPECT_EQ(self->prototype, g_childStatic);
  EXPECT_EQ(self->prototype->prototype, g_parentStatic);
}

// Whichever order a compiled child takes between its own prologue and its parent's constructor,
// new reports nothing and the struct keeps the child's static object, with the parent's above it;
// called directly, it is reported once.
TEST_F(Constructor, AChildKeepsItsOwnPrototypeWhicheverPrologueRunsLast) {
  for (CScriptRef* ctor : {child, childFirst}) {
    SCOPED_TRACE(ctor == child ? "parent first" : "own prologue first");
    Error_ClearLast();
    // SetUp runs once for the whole loop, so the second constructor needs its count started from 0
    // again.
    g_parentRuns = 0;
    Val made;
    New(made, ctor, NewStruct(), 1, 2);
    EXPECT_EQ(Error_LastMessage(), "");
    EXPECT_EQ(made.v.pObj->prototype, g_childStatic);
    EXPECT_EQ(g_parentRuns, 1);
    EXPECT_EQ(g_PendingNewCount, 0);

    Val fn, result;
    Val::Object(fn, ctor);
    QnObjectBase* self = NewStruct();
    Method_CallOnSelf(self, &result.v, &fn.v, 0, nullptr);
    EXPECT_EQ(Error_LastMessage(), "calling a constructor directly - constructors should only be called using new\n");
    EXPECT_EQ(g_PendingNewCount, -1);
    EXPECT_EQ(self->prototype, g_childStatic);
    EXPECT_EQ(self->prototype->prototype, g_parentStatic);
    // The direct call left -1, and new restores whatever it finds. Without this reset the second
    // round would end its new at -1 and fail the check for 0.
    g_PendingNewCount = 0;
  }
}

TEST_F(Constructor, FunctionNotMarkedConstructorIsReportedAndStillRun) {
  // Only the constructor mark is removed. The compiled entry and the static object stay, so there
  // is still something for new to run after the report.
  parent->flags &= ~kObjectConstructor;
  Val made;
  New(made, parent, NewStruct(), 4, 0);
  EXPECT_EQ(Error_LastMessage(), "target function for 'new' must be a constructor");
  EXPECT_EQ(g_parentRuns, 1);
  // The 4 in x shows that the arguments still arrive after the report.
  EXPECT_EQ(MemberOf(made.v.pObj, "x")->val, 4.0);
}

TEST_F(Constructor, BoundConstructorRunsWithItsBoundSelfAsOther) {
  QnObjectBase* owner = NewStruct();
  CScriptRef_SetBoundSelf(parent, owner);
  Val made;
  New(made, parent, NewStruct(), 0, 0);
  // The helper passes the calling struct as `other` too, so finding the owner here shows that the
  // bound self takes precedence over the caller's.
  EXPECT_EQ(g_constructorOther, owner);
}

TEST_F(Constructor, WhatIsNotAConstructorLeavesAPlainStruct) {
  struct Case {
    uint32_t kind;
    const char* message;
  } cases[] = {
      {VALUE_REAL, "Trying to construct something that isn't a function"},
      {VALUE_OBJECT, "Trying to construct something that isn't a function"},
      // A reference error with no interpreter try open has no text to report.
      {VALUE_UNSET, ""},
  };
  for (const Case& c : cases) {
    Error_ClearLast();
    // Exactly one of the three lines below fills the argument, chosen by the kind of the case.
    RValue arg;
    if (c.kind == VALUE_REAL) RValue_InitReal(&arg, 3.0);
    if (c.kind == VALUE_OBJECT) RValue_InitObject(&arg, NewStruct());
    if (c.kind == VALUE_UNSET) RValue_InitUnset(&arg);
    Val made;
    F_NewVLSObject(made.v, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(Error_LastMessage(), c.message) << c.kind;
    ASSERT_EQ(RValue_Kind(&made.v), VALUE_OBJECT);
    // Whatever was refused, the result is still a usable struct with the default struct prototype,
    // so code that goes on after the report does not meet an undefined value.
    EXPECT_STREQ(made.v.pObj->className, "struct");
    EXPECT_EQ(made.v.pObj->prototype, Struct_CreatePrototype());
  }
  Val bare;
  // With a count of 0 the argument pointer is null, so the built-in has to look at the count
  // before it reads the constructor.
  F_NewVLSObject(bare.v, nullptr, nullptr, 0, nullptr);
  EXPECT_STREQ(bare.v.pObj->className, "struct");
}

// Compiled code's try blocks catch native exceptions only: with no interpreter try record the
// reference error is neither reported nor raised, even while errors throw, and `new` goes on.
TEST_F(Constructor, ReferenceErrorOutsideAnInterpretedTryIsNeitherReportedNorRaised) {
  Error_SetThrowEnabled(true);
  RValue arg;
  RValue_InitUnset(&arg);
  Val made;
  // With throwing enabled an ordinary report would leave the built-in as a QnVLSException. An
  // unset argument takes the reference error path, which must return normally.
  EXPECT_NO_THROW(F_NewVLSObject(made.v, nullptr, nullptr, 1, &arg));
  EXPECT_EQ(Error_LastMessage(), "");
  ASSERT_EQ(RValue_Kind(&made.v), VALUE_OBJECT);
  EXPECT_STREQ(made.v.pObj->className, "struct");
  // Although nothing was reported, the error is kept as the pending exception value, and its
  // message can be read from there.
  ASSERT_EQ(RValue_Kind(&g_ExceptionPendingValue), VALUE_OBJECT);
  EXPECT_EQ(TextOf(QnObjectBase_FindMemberByName(g_ExceptionPendingValue.pObj, "message")),
            "Trying to find a constructor which does not exist");
}

// ---- Script-index constructors -----------------------------------------------------------------

namespace {
int g_methodCalls = 0;
// Takes the place of the built-in that turns a script index into a function. It makes a new
// function object at each call, so the call counter tells whether a second new reused the first
// one.
void ScriptIndexMethodStub(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue*) {
  ++g_methodCalls;
  if (argc < 2) return;
  CScriptRef* f = NewCompiledFunction(ParentConstructor, true);
  f->staticObject = g_parentStatic;
  f->functionName = "Point";
  // The result may already hold a value, which has to be released before the new object is written
  // over it.
  RValue_Free(&result);
  RValue_InitObject(&result, f);
}
}  // namespace

TEST_F(Constructor, ScriptIndexMakesTheMethodOnceAndKeepsItInTheGlobalObject) {
  // The script table for this test has a single entry, so index 0 is its only valid script.
  static const char* const kNames[] = {"vls_Script_Point"};
  QnObjectBase* savedGlobal = g_GlobalObject;
  int32_t savedCount = g_ScriptCount;
  BuiltinFunction savedMethod = g_MethodBuiltin;
  // An empty global object makes sure that "Point" is not there yet, so the first new has to make
  // the method.
  g_GlobalObject = NewStruct();
  g_ScriptNames = kNames;
  g_ScriptCount = 1;
  g_MethodBuiltin = ScriptIndexMethodStub;
  g_methodCalls = 0;

  RValue args[2];
  // A script is named by its index plus kScriptIdBase, so this number selects entry 0 of the table
  // above. The 8 that follows is the constructor's argument.
  RValue_InitReal(&args[0], kScriptIdBase + 0);
  RValue_InitReal(&args[1], 8);
  Val first, second;
  F_NewVLSObject(first.v, nullptr, nullptr, 2, args);
  F_NewVLSObject(second.v, nullptr, nullptr, 2, args);
  // Two news made one method: the second took the function from the global object. The constructor
  // itself still ran twice, once for each struct.
  EXPECT_EQ(g_methodCalls, 1);
  RValue* stored = MemberOf(g_GlobalObject, "Point");
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(RValue_GetFunctionObject(stored), nullptr);
  EXPECT_EQ(stored->flags, 0u);
  EXPECT_EQ(g_parentRuns, 2);
  EXPECT_EQ(MemberOf(second.v.pObj, "x")->val, 8.0);

  // The table, the global object and the method built-in are shared by the whole program, so later
  // tests need them put back.
  g_GlobalObject = savedGlobal;
  g_ScriptNames = nullptr;
  g_ScriptCount = savedCount;
  g_MethodBuiltin = savedMethod;
}

// ---- An exception out of a constructor ---------------------------------------------------------------

namespace {
// It has no static object, so it passes null to the check. The check comes before the failure, so
// the exception leaves when the counter has already been lowered.
RValue* ThrowingConstructor(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  CompiledFrame frame("vls_Script_Bad", 2);
  VM_CheckConstructorCall(self, nullptr);
  Error_Show("constructor failed");
  return result;
}
}  // namespace

TEST_F(Constructor, ExceptionOutOfAConstructorRestoresTheCounterAndRoots) {
  Error_SetThrowEnabled(true);
  QnObjectBase* marker = NewStruct();
  // The marker is on top of the root stack before new runs. If it is on top again after the
  // exception, every root pushed above it was taken off during unwinding.
  GC_PushRoot(marker);
  g_PendingNewCount = 0;
  CScriptRef* bad = NewCompiledFunction(ThrowingConstructor, true);
  RValue arg;
  RValue_InitObject(&arg, bad);
  Val made;
  EXPECT_THROW(F_NewVLSObject(made.v, nullptr, nullptr, 1, &arg), QnVLSException);
  EXPECT_EQ(g_PendingNewCount, 0);
  EXPECT_EQ(GC_TopRoot(), marker);
  // Takes off the test's own marker, so the root stack has the same height as before the test.
  GC_PopRoots(1);
}

// ---- instanceof ------------------------------------------------------------------------------------

namespace {
// Function_HasInstance finds the object to look for in this slot of the function, so a function
// without it cannot be used for an instance test. The old slot value is released before it is
// overwritten.
void SetPrototypeSlot(CScriptRef* f, QnObjectBase* prototypeObject) {
  RValue* slot = QnObjectBase_FindOrAllocOwnMember(f, kFunctionPrototypeSlot);
  RValue_Free(slot);
  RValue_InitObject(slot, prototypeObject);
}

// The built-in takes the constructor first and the value second, the reverse of how instanceof is
// written. The arguments are bit copies that are not released here, so the caller's values must
// stay alive during the call. Even a refused test has to answer with a bool.
bool InstanceOf(const RValue* constructor, const RValue* value) {
  RValue args[2];
  RValue_CopyBits(&args[0], constructor);
  RValue_CopyBits(&args[1], value);
  Val result;
  F_InstanceOf(result.v, nullptr, nullptr, 2, args);
  EXPECT_EQ(RValue_Kind(&result.v), VALUE_BOOL);
  return result.v.val != 0.0;
}
}  // namespace

TEST_F(Constructor, InstanceofFollowsThePrototypeChain) {
  parent->hasInstance = Function_HasInstance;
  child->hasInstance = Function_HasInstance;
  // The slots get the very objects that the constructors' checks hang on a new struct, so walking
  // up from the struct can meet them by identity.
  SetPrototypeSlot(parent, g_parentStatic);
  SetPrototypeSlot(child, g_childStatic);
  Val made, parentFn, childFn, other;
  New(made, child, NewStruct(), 1, 2);
  Val::Object(parentFn, parent);
  Val::Object(childFn, child);
  Val::Object(other, NewStruct());
  EXPECT_TRUE(InstanceOf(&childFn.v, &made.v));
  // The match with the parent comes at the second step: struct, child static, parent static.
  EXPECT_TRUE(InstanceOf(&parentFn.v, &made.v));
  EXPECT_FALSE(InstanceOf(&parentFn.v, &other.v));
  Val number;
  RValue_InitReal(&number.v, 1.0);
  // A number has no prototype chain. As the tested value it is simply not an instance, without a
  // report; as the constructor it is an error, as the next test shows.
  EXPECT_FALSE(InstanceOf(&parentFn.v, &number.v));
  EXPECT_EQ(Error_LastMessage(), "");
}

TEST_F(Constructor, InstanceofReportsWhatItCannotTest) {
  Val made, plain, withHook, noHook, number, nullObject;
  New(made, child, NewStruct(), 0, 0);
  Val::Object(plain, NewStruct());
  CScriptRef* hooked = NewCompiledFunction(ParentConstructor, true);
  hooked->hasInstance = Function_HasInstance;  // but no "prototype" object in slot 0
  Val::Object(withHook, hooked);
  Val::Object(noHook, NewCompiledFunction(ParentConstructor, true));
  RValue_InitReal(&number.v, 2.0);
  // This value has the object kind but a null pointer, so a check of the kind alone would not be
  // enough before following it.
  Val::Object(nullObject, nullptr);
  struct Case {
    const RValue* constructor;
    const char* message;
  } cases[] = {
      {&withHook.v, "Left-hand side of instanceof is not an object"},
      {&noHook.v, "Trying to find instances of something which isn't a function (1)"},
      {&plain.v, "Trying to find instances of something which isn't a function (2)"},
      {&number.v, "Trying to look for instances of something which isn't an object"},
      {&nullObject.v, ""},
  };
  for (const Case& c : cases) {
    // Clearing before each case keeps an earlier message from being taken for this one, which
    // matters most where the expected text is empty.
    Error_ClearLast();
    EXPECT_FALSE(InstanceOf(c.constructor, &made.v));
    EXPECT_EQ(Error_LastMessage(), c.message);
  }
  RValue unset;
  RValue_InitUnset(&unset);
  Error_ClearLast();
  // The same constructor gave a message in the table above. With an unset value there is none, so
  // the unset value is dealt with before the missing prototype object is noticed.
  EXPECT_FALSE(InstanceOf(&withHook.v, &unset));
  EXPECT_EQ(Error_LastMessage(), "");  // a reference error, unreported with no interpreter try open
  Error_ClearLast();
  EXPECT_FALSE(InstanceOf(&unset, &made.v));
  EXPECT_EQ(Error_LastMessage(), "");
}

// ---- @@new@@ -------------------------------------------------------------------------------------

TEST_F(Constructor, GenericNewUsesTheConstructHook) {
  CScriptRef* f = NewCompiledFunction(ParentConstructor, true);
  f->construct = Function_ConstructStruct;
  RValue arg;
  RValue_InitObject(&arg, f);
  Val made;
  F_New(made.v, nullptr, nullptr, 1, &arg);
  ASSERT_EQ(RValue_Kind(&made.v), VALUE_OBJECT);
  EXPECT_STREQ(made.v.pObj->className, "struct");
  // The hook answers with a plain struct and does not run the compiled body, so the parent's count
  // stays at 0.
  EXPECT_EQ(g_parentRuns, 0);

  struct Case {
    int kind;  // 0 function without hook, 1 plain struct, 2 number, 3 no argument
    const char* message;
  } cases[] = {
      {0, "Trying to construct something that does not have a constructor"},
      {1, "Trying to construct something that isn't a function"},
      {2, "Trying to construct something which isn't an object"},
      {3, "Trying to construct something which isn't an object"},
  };
  for (const Case& c : cases) {
    Error_ClearLast();
    RValue a;
    if (c.kind == 0) RValue_InitObject(&a, NewCompiledFunction(ParentConstructor, true));
    if (c.kind == 1) RValue_InitObject(&a, NewStruct());
    if (c.kind == 2) RValue_InitReal(&a, 1.0);
    Val r;
    // For kind 3 the count is 0 and the value behind the pointer was never filled in, so the
    // built-in must not read it.
    F_New(r.v, nullptr, nullptr, c.kind == 3 ? 0 : 1, &a);
    EXPECT_EQ(Error_LastMessage(), c.message);
    // Unlike F_NewVLSObject, which falls back to a plain struct, this built-in leaves its result
    // undefined when it refuses.
    EXPECT_EQ(RValue_Kind(&r.v), VALUE_UNDEFINED);
  }
}

// ---- typeof ------------------------------------------------------------------------------------------

TEST_F(Constructor, TypeofNamesEveryKind) {
  Val fn, structValue, nullObject;
  Val::Object(fn, parent);
  Val::Object(structValue, NewStruct());
  Val::Object(nullObject, nullptr);
  RValue values[12];
  RValue_InitReal(&values[0], 1.0);
  // The kind and the payload are written directly, which gives an int32 value rather than the real
  // that RValue_InitReal makes.
  values[1].kind = VALUE_INT32;
  values[1].v64 = 3;
  RValue_InitInt64(&values[2], 4);
  RValue_InitUndefined(&values[3]);
  RValue_InitUnset(&values[4]);
  // The table holds bit copies of values owned by the Val objects around it, so those have to live
  // until the loop is done.
  RValue_CopyBits(&values[5], &fn.v);
  RValue_CopyBits(&values[6], &structValue.v);
  RValue_CopyBits(&values[7], &nullObject.v);
  values[8].kind = VALUE_NULL;
  values[8].v64 = 0;
  RValue_InitBool(&values[9], 1);
  values[10].kind = VALUE_PTR;
  values[10].ptr = nullptr;
  Val array;
  Array_CreateFromValues(&array.v, nullptr, 0);
  RValue_CopyBits(&values[11], &array.v);
  // Entries match the values by index. Numbers 5 to 7 all have the object kind: a function is told
  // apart from a struct, and a null pointer still counts as "object". A raw pointer and an array
  // have no name of their own.
  const char* expected[12] = {"number", "number", "number", "undefined", "undefined", "function",
                              "object", "object", "object", "boolean", "[[unknown]]", "[[unknown]]"};
  for (int i = 0; i < 12; ++i) {
    Val result;
    F_TypeOf(result.v, nullptr, nullptr, 1, &values[i]);
    EXPECT_EQ(TextOf(&result.v), expected[i]) << i;
  }
  Val text, textResult;
  RValue_InitStringCopy(&text.v, "s");
  F_TypeOf(textResult.v, nullptr, nullptr, 1, &text.v);
  EXPECT_EQ(TextOf(&textResult.v), "string");
}
