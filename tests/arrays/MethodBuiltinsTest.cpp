// The method and weak-reference built-ins: argument slices of method_call, method values of
// function indices and their cache, taking methods apart, and weak references.
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Function/Function_Core.h"
#include "Files/Function/Function_Method.h"
#include "arrays/ArrayTestKit.h"

namespace {

// Runs the method and weak-reference built-ins on real objects and checks which object, kind or
// message comes back. Compiled test functions stand in for scripts where only the call matters;
// indices from the function table are used where a method has to name its function, so the suite
// fills that table first. A result is often passed on as the argument of the next call, so the
// BuiltinCall that holds it has to stay in scope. CallLog and the last report are shared by all
// calls and are cleared before a check that relies on them being empty.
class MethodBuiltins : public ArrayBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    if (Function_FindBuiltIn("method") < 0) Math_RegisterFunctions();
  }
};

// Hands back the bare object pointer and keeps no hold on it. A caller that needs the object to
// survive a collection has to root it.
QnObjectBase* NewPlainStruct() {
  RValue v;
  RValue_InitUndefined(&v);
  JS_NewStructObject(&v);
  return v.pObj;
}

}  // namespace

TEST_F(MethodBuiltins, MethodCallPassesTheSliceOfTheArray) {
  Fn log(vls_Script_log);
  Arr a({1, 2, 3});
  struct Case {
    int argc;
    double offset;
    double count;
    const char* passed;
  };
  // Offsets count from the end when negative and are pulled into the array when they overshoot:
  // -10 becomes 0 and 3 becomes the last index, 2. A negative count walks backwards, so {2, -2}
  // passes 3 and then 2, and a count that is too long stops at the edge. A count of 0 in the table
  // is not passed unless argc is 4.
  const Case cases[] = {
      {1, 0, 0, ";"},         {3, 1, 0, "2|3;"},         {3, -1, 0, "3;"},
      {4, 2, -2, "3|2;"},     {4, 0, 10, "1|2|3;"},      {4, -10, 2, "1|2;"},
      {4, 3, -1, "3;"},       {4, 1, -10, "2|1;"},       {2, 0, 0, "1|2|3;"},
  };
  for (const Case& c : cases) {
    // The callback appends to one shared log, so each case has to start from an empty one.
    CallLog().clear();
    BuiltinCall call;
    call.Value(log.v);
    if (c.argc > 1) call.Value(a.v);
    if (c.argc > 2) call.Real(c.offset);
    if (c.argc > 3) call.Real(c.count);
    call.Run(F_method_call);
    EXPECT_EQ(CallLog(), c.passed) << c.argc << " " << c.offset << " " << c.count;
  }
  BuiltinCall none;
  none.RunWith(F_method_call, 0);
  EXPECT_EQ(LastReport(), "method_call : wrong number of arguments");
  BuiltinCall notArray;
  // Cleared so that the empty log below proves the callback was not called at all.
  CallLog().clear();
  notArray.Value(log.v).Real(3).Run(F_method_call);
  EXPECT_EQ(LastReport(), "method_call : argument 1 must be an array");
  EXPECT_EQ(CallLog(), "");
}

TEST_F(MethodBuiltins, MethodsOfFunctionIndices) {
  const int32_t push = Function_FindBuiltIn("array_push");
  ASSERT_GE(push, 0);
  BuiltinCall first;
  // An undefined first argument makes a method with no self bound to it.
  first.Undefined().Real(push).Run(F_method);
  BuiltinCall second;
  second.Undefined().Real(push).Run(F_method);
  ASSERT_EQ(RValue_Kind(&first.result), VALUE_OBJECT);
  EXPECT_EQ(first.result.pObj, second.result.pObj);  // unbound methods are cached

  BuiltinCall index;
  index.Value(first.result).Run(F_method_get_index);
  ASSERT_EQ(RValue_Kind(&index.result), VALUE_REF);
  // The index comes back as a typed script reference, not as a plain number, so type and index are
  // taken out of the 64-bit value separately.
  EXPECT_EQ(RefValue_TypeOf(index.result.v64), kRefTypeScript);
  EXPECT_EQ(RefValue_IndexOf(index.result.v64), push);
  BuiltinCall ofReal;
  EXPECT_EQ(RValue_Kind(&ofReal.Real(3).Run(F_method_get_index)), VALUE_UNDEFINED);

  QnObjectBase* context = NewPlainStruct();
  BuiltinCall bound;
  bound.Object(context).Real(push).Run(F_method);
  ASSERT_EQ(RValue_Kind(&bound.result), VALUE_OBJECT);
  // Binding a self has to give an object of its own; sharing the cached unbound one would change
  // self for its other users.
  EXPECT_NE(bound.result.pObj, first.result.pObj);
  BuiltinCall self;
  self.Value(bound.result).Run(F_method_get_self);
  ASSERT_EQ(RValue_Kind(&self.result), VALUE_OBJECT);
  EXPECT_EQ(self.result.pObj, context);
  BuiltinCall unboundSelf;
  EXPECT_EQ(RValue_Kind(&unboundSelf.Value(first.result).Run(F_method_get_self)), VALUE_UNDEFINED);

  BuiltinCall minusOne;
  EXPECT_EQ(RValue_Kind(&minusOne.Undefined().Real(-1).Run(F_method)), VALUE_UNDEFINED);
  BuiltinCall noInstance;
  // No instance has this id, so the call reports it and answers undefined instead of making an
  // unbound method.
  noInstance.Real(123456).Real(push).Run(F_method);
  EXPECT_EQ(LastReport(), "Unable to find instance for id 123456");
  EXPECT_EQ(RValue_Kind(&noInstance.result), VALUE_UNDEFINED);

  // The shared prototype answers toString with the function's name.
  QnObjectBase* prototype = Method_GetPrototype();
  EXPECT_NE(QnObjectBase_FindMemberByName(prototype, "toString"), nullptr);
}

TEST_F(MethodBuiltins, MethodOfAValueWithoutAScriptComesBackUnchanged) {
  Fn log(vls_Script_log);  // a compiled function no script of the table runs
  BuiltinCall again;
  again.Undefined().Value(log.v).Run(F_method);
  ASSERT_EQ(RValue_Kind(&again.result), VALUE_OBJECT);
  EXPECT_EQ(again.result.pObj, log.v.pObj);
  // No table entry runs this compiled function, so it has no index, and the built-in passes the
  // same object through.
  EXPECT_EQ(Method_GetFunctionIndex(&log.v), -1);
}

TEST_F(MethodBuiltins, WeakReferences) {
  QnObjectBase* alive = NewPlainStruct();
  QnObjectBase* dying = NewPlainStruct();
  // Keeps this target alive through the test; the matching pop is the last statement. The other
  // target gets no root because it is meant to count as dead.
  GC_PushRoot(alive);
  BuiltinCall makeAlive;
  makeAlive.Object(alive).Run(F_weak_ref_create);
  BuiltinCall makeDead;
  makeDead.Object(dying).Run(F_weak_ref_create);
  ASSERT_EQ(RValue_Kind(&makeAlive.result), VALUE_OBJECT);
  ASSERT_EQ(RValue_Kind(&makeDead.result), VALUE_OBJECT);
  // What the collector does when the target is freed.
  static_cast<CWeakRef*>(makeDead.result.pObj)->Unregister(nullptr);

  BuiltinCall isAlive;
  EXPECT_EQ(Truth(isAlive.Value(makeAlive.result).Run(F_weak_ref_alive)), 1);
  BuiltinCall isDead;
  EXPECT_EQ(Truth(isDead.Value(makeDead.result).Run(F_weak_ref_alive)), 0);
  // Clears the report so that the check below shows a plain number is answered with undefined and
  // without a message.
  Error_ClearLast();
  BuiltinCall ofReal;
  EXPECT_EQ(RValue_Kind(&ofReal.Real(1).Run(F_weak_ref_alive)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "");
  BuiltinCall noTarget;
  noTarget.Real(-4).Run(F_weak_ref_create);
  EXPECT_EQ(LastReport(), "invalid argument passed to weak_ref_create");

  auto build = [&](std::initializer_list<const RValue*> values, Arr& out) {
    int32_t i = 0;
    for (const RValue* v : values) Array_SetElement(&out.v, v, nullptr, i++);
  };
  RValue five;
  RValue_InitReal(&five, 5);
  five.flags = 0;
  Arr deadAlive({}), deadDead({}), aliveFive({}), aliveDead({});
  build({&makeDead.result, &makeAlive.result}, deadAlive);
  build({&makeDead.result, &makeDead.result}, deadDead);
  build({&makeAlive.result, &five}, aliveFive);
  build({&makeAlive.result, &makeDead.result}, aliveDead);
  BuiltinCall any1;
  // The dead reference comes first, so the answer 1 shows that the search goes on past it.
  EXPECT_EQ(Truth(any1.Value(deadAlive.v).Run(F_weak_ref_any_alive)), 1);
  BuiltinCall any2;
  EXPECT_EQ(Truth(any2.Value(deadDead.v).Run(F_weak_ref_any_alive)), 0);
  BuiltinCall any3;
  // An entry that is no weak reference makes the whole answer undefined, even with a live
  // reference before it.
  EXPECT_EQ(RValue_Kind(&any3.Value(aliveFive.v).Run(F_weak_ref_any_alive)), VALUE_UNDEFINED);
  BuiltinCall any4;
  // Offset 5 lies outside the two entries. Here that gives undefined, whereas method_call pulls
  // such an offset back into the array.
  EXPECT_EQ(RValue_Kind(&any4.Value(deadAlive.v).Real(5).Run(F_weak_ref_any_alive)), VALUE_UNDEFINED);
  BuiltinCall any5;
  // The last entry is the dead one, so looking at it alone would answer 0. The 1 shows that offset
  // -1 still reaches the live reference at index 0.
  EXPECT_EQ(Truth(any5.Value(aliveDead.v).Real(-1).Run(F_weak_ref_any_alive)), 1);
  BuiltinCall any6;
  any6.Real(1).Run(F_weak_ref_any_alive);
  EXPECT_EQ(LastReport(), "first argument to weak_ref_any_alive is not an array");
  GC_PopRoots(1);
}
