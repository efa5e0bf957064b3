// Calls of function values: self and other of bound and unbound calls, callee kinds, values that
// are not callable, "Arguments" objects, accessors, array literals and the dispose call.
#include "tests/methods/MethodTestKit.h"

#include <cstdarg>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue_Text.h"
#include "Platform/MemoryManager.h"

namespace {
// The two recording callees write these variables and the tests read them once the call is over. A
// test sees just the latest call, so each recorded call is preceded by ResetSeen.
QnObjectBase* g_seenSelf = nullptr;
QnObjectBase* g_seenOther = nullptr;
// A count of -1 means neither recorder has run since the last reset; a call without arguments
// leaves 0, so the two can be told apart.
int g_seenArgc = -1;
// Copied during the call: the pointer array lives in the frame of Method_Call, gone once it returns.
RValue* g_seenArgPointers[2] = {};
// A native callee's arguments as it saw them, and how many of the slots past them read as 0.
RValue g_seenNativeArgs[2] = {};
// Set by RecordNative alone, so it stays at -1 after a call that reached RecordCall.
int g_seenZeroPast = -1;

// Callee in the compiled form: the arguments arrive as an array of pointers and the result slot is
// returned. It answers with a copy of its first argument; with no arguments the result keeps what
// the caller had in it.
RValue* RecordCall(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args) {
  g_seenSelf = self;
  g_seenOther = other;
  g_seenArgc = argc;
  // The recording array has two slots, so a longer call, such as the one with 40 arguments, stores
  // its first two pointers and still reports the full count.
  for (int i = 0; i < argc && i < 2; ++i) g_seenArgPointers[i] = args[i];
  if (argc > 0) {
    // The slot may still hold the result of an earlier call, so that value is released before a
    // new one is built in its place.
    RValue_Free(result);
    RValue_CopyConstruct(result, args[0]);
  }
  return result;
}

// Callee in the native form: the arguments arrive as one contiguous list of values and the result
// by reference. The fixed answer 42 shows that this function ran, since RecordCall would answer
// with the first argument instead.
void RecordNative(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  g_seenSelf = self;
  g_seenOther = other;
  g_seenArgc = argc;
  // Copying the bits takes no reference on a string. The records are therefore borrowed: they must
  // not be freed, and they are meaningful only while the caller's values live.
  for (int i = 0; i < argc && i < 2; ++i) RValue_CopyBits(&g_seenNativeArgs[i], &args[i]);
  g_seenZeroPast = 0;
  // The window starts right after the real arguments and is kFunctionStackArgs slots long. With
  // two arguments it covers slots 2 to kFunctionStackArgs + 1, so a fully zeroed tail gives the
  // same count for any argc.
  for (int i = argc; i < argc + kFunctionStackArgs; ++i)
    if (RValue_Kind(&args[i]) == VALUE_REAL && args[i].val == 0.0) ++g_seenZeroPast;
  RValue_Free(&result);
  RValue_InitReal(&result, 42.0);
}

// Call this before a call under test. Without it, a second call that never reached its callee
// would still pass on the values left by the first.
void ResetSeen() {
  g_seenSelf = g_seenOther = nullptr;
  g_seenArgc = -1;
  g_seenArgPointers[0] = g_seenArgPointers[1] = nullptr;
  // Overwritten without a free, because the old contents are borrowed bits whose owner releases
  // them.
  RValue_InitUndefined(&g_seenNativeArgs[0]);
  RValue_InitUndefined(&g_seenNativeArgs[1]);
  g_seenZeroPast = -1;
}

using MethodCall = MethodFixture;
}  // namespace

// A bound function replaces the caller's self with its own, and the caller's self moves to other.
// With self a, other b and bound self c, the callee sees c and a, and b is dropped. Three distinct
// structs make any mix-up visible.
TEST_F(MethodCall, BoundMethodRunsWithBoundSelfAndCallerSelfAsOther) {
  QnObjectBase* a = NewStruct();
  QnObjectBase* b = NewStruct();
  QnObjectBase* bound = NewStruct();
  CScriptRef* f = NewCompiledFunction(RecordCall);
  CScriptRef_SetBoundSelf(f, bound);
  Val fn, result;
  Val::Object(fn, f);
  ResetSeen();
  EXPECT_EQ(Method_Call(a, b, &result.v, &fn.v, 0, nullptr), kCallDone);
  EXPECT_EQ(g_seenSelf, bound);
  EXPECT_EQ(g_seenOther, a);
  ResetSeen();
  // This form takes no other at all, yet the callee must see the same pair as above.
  EXPECT_EQ(Method_CallOnSelf(a, &result.v, &fn.v, 0, nullptr), kCallDone);
  EXPECT_EQ(g_seenSelf, bound);
  EXPECT_EQ(g_seenOther, a);
}

// Without a bound self, Method_Call hands both objects through unchanged. Method_CallOnSelf has
// one object to give, so the callee finds it as self and as other.
TEST_F(MethodCall, UnboundCallsKeepSelfAndOther) {
  QnObjectBase* a = NewStruct();
  QnObjectBase* b = NewStruct();
  Val fn, result;
  Val::Object(fn, NewCompiledFunction(RecordCall));
  ResetSeen();
  Method_Call(a, b, &result.v, &fn.v, 0, nullptr);
  EXPECT_EQ(g_seenSelf, a);
  EXPECT_EQ(g_seenOther, b);
  ResetSeen();
  Method_CallOnSelf(a, &result.v, &fn.v, 0, nullptr);
  EXPECT_EQ(g_seenSelf, a);
  EXPECT_EQ(g_seenOther, a);
}

// A compiled callee reads the caller's values in place; a native one (a built-in) their bit copies,
// borrowed, in a list whose slots past them read as 0, since a built-in may read past its count.
TEST_F(MethodCall, CompiledCalleesReadTheCallersArgumentsInPlaceNativeOnesTheirBits) {
  Val args[2];
  RValue_InitReal(&args[0].v, 7.0);
  RValue_InitStringCopy(&args[1].v, "x");
  Val result;

  Val compiled;
  Val::Object(compiled, NewCompiledFunction(RecordCall));
  ResetSeen();
  // The call needs its arguments side by side as plain values. These are bit copies, so args
  // remains the owner of the string and argValues must not be freed.
  RValue argValues[2];
  RValue_CopyBits(&argValues[0], &args[0].v);
  RValue_CopyBits(&argValues[1], &args[1].v);
  Method_Call(nullptr, nullptr, &result.v, &compiled.v, 2, argValues);
  ASSERT_EQ(g_seenArgc, 2);
  // Comparing addresses rather than contents proves that no copy was made: the callee's pointers
  // lead into argValues itself.
  EXPECT_EQ(g_seenArgPointers[0], &argValues[0]);
  EXPECT_EQ(g_seenArgPointers[1], &argValues[1]);
  EXPECT_EQ(RValue_Kind(&result.v), VALUE_REAL);
  EXPECT_EQ(result.v.val, 7.0);

  Val native;
  Val::Object(native, NewNativeFunction(RecordNative));
  ResetSeen();
  Method_Call(nullptr, nullptr, &result.v, &native.v, 2, argValues);
  ASSERT_EQ(g_seenArgc, 2);
  EXPECT_EQ(RValue_Kind(&g_seenNativeArgs[0]), VALUE_REAL);
  EXPECT_EQ(g_seenNativeArgs[0].val, 7.0);
  EXPECT_EQ(RValue_Kind(&g_seenNativeArgs[1]), VALUE_STRING);
  // The same string pointer with a count still at 1 shows that the native list shares the text
  // without adding a reference, so there is none to give back after the call.
  EXPECT_EQ(g_seenNativeArgs[1].pRefString, argValues[1].pRefString);
  EXPECT_EQ(argValues[1].pRefString->count, 1);
  EXPECT_EQ(g_seenZeroPast, kFunctionStackArgs);
  EXPECT_EQ(result.v.val, 42.0);
  // Also with fewer arguments than it reads, or none at all.
  ResetSeen();
  Method_Call(nullptr, nullptr, &result.v, &native.v, 1, argValues);
  EXPECT_EQ(g_seenZeroPast, kFunctionStackArgs);
  ResetSeen();
  // A null argument list is allowed when the count is 0. The callee still gets a real list, whose
  // zeroed window now begins at slot 0.
  Method_Call(nullptr, nullptr, &result.v, &native.v, 0, nullptr);
  EXPECT_EQ(g_seenArgc, 0);
  EXPECT_EQ(g_seenZeroPast, kFunctionStackArgs);
}

// The argument count must not be cut to some fixed limit on the way to the callee. Each value
// equals its index, so the recorder's copy of the first argument is 0.
TEST_F(MethodCall, ManyArgumentsReachACompiledCallee) {
  constexpr int kCount = 40;
  RValue values[kCount];
  for (int i = 0; i < kCount; ++i) RValue_InitReal(&values[i], i);
  Val fn, result;
  Val::Object(fn, NewCompiledFunction(RecordCall));
  ResetSeen();
  Method_Call(nullptr, nullptr, &result.v, &fn.v, kCount, values);
  ASSERT_EQ(g_seenArgc, kCount);
  EXPECT_EQ(result.v.val, 0.0);
}

// Covers a number, a string, undefined, a struct that is no function and an object value holding a
// null pointer. Both call forms must report the refusal and leave the result alone.
TEST_F(MethodCall, ValuesThatAreNotFunctionObjectsAreNotCalled) {
  Val real, text, undefined, structValue, nullObject;
  RValue_InitReal(&real.v, 3.0);
  RValue_InitStringCopy(&text.v, "f");
  Val::Object(structValue, NewStruct());
  Val::Object(nullObject, nullptr);
  for (Val* v : {&real, &text, &undefined, &structValue, &nullObject}) {
    Val result;
    // A known value is placed in the result so that a refused call which cleared or replaced it
    // would be noticed.
    RValue_InitReal(&result.v, 9.0);
    EXPECT_EQ(Method_Call(nullptr, nullptr, &result.v, &v->v, 0, nullptr), kCallNotCallable);
    EXPECT_EQ(Method_CallOnSelf(nullptr, &result.v, &v->v, 0, nullptr), kCallNotCallable);
    EXPECT_EQ(RValue_Kind(&result.v), VALUE_REAL);
    EXPECT_EQ(result.v.val, 9.0);
  }
}

// A function object with neither a compiled nor a native entry still counts as callable: the call
// reports kCallDone, the result keeps its 5 and no error is recorded. This differs from a value
// that is no function, which gives kCallNotCallable.
TEST_F(MethodCall, FunctionWithoutCalleeIsASilentNoOp) {
  Val fn, result;
  Val::Object(fn, new CScriptRef());
  RValue_InitReal(&result.v, 5.0);
  EXPECT_EQ(Method_Call(nullptr, nullptr, &result.v, &fn.v, 0, nullptr), kCallDone);
  EXPECT_EQ(result.v.val, 5.0);
  EXPECT_EQ(Error_LastMessage(), "");
}

// Pins the state that construction alone gives. The later steps that make a function usable, such
// as setting an entry or a bound self, start from these unset and null fields.
TEST_F(MethodCall, FreshFunctionObjectHasTheMethodPrototypeAndNoCallee) {
  auto* f = new CScriptRef();
  EXPECT_EQ(f->objectKind, OBJECT_KIND_SCRIPTREF);
  EXPECT_EQ(f->prototype, Method_GetPrototype());
  EXPECT_STREQ(Method_GetPrototype()->className, "[[Method]]");
  EXPECT_EQ(RValue_Kind(&f->scope), VALUE_UNSET);
  EXPECT_EQ(RValue_Kind(&f->boundSelf), VALUE_UNSET);
  EXPECT_EQ(f->extensionId, -1);
  EXPECT_EQ(f->hasInstance, nullptr);
  EXPECT_EQ(f->construct, nullptr);
  EXPECT_GE(f->tableSlot, 0);
  // The constructor enters the object into the collector's table, and the slot number it keeps
  // must lead back to the same object.
  EXPECT_EQ(g_GCObjectTable.slots[f->tableSlot], f);
}

// Unlike a bare CScriptRef, a function object made this way already has its hasInstance and
// construct hooks, and it runs through the same call path as the others.
TEST_F(MethodCall, BuiltinHeldAsValueIsANativeFunctionObject) {
  QnObjectBase* made = JS_NewFunctionObject(RecordNative, 2, true);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->objectKind, OBJECT_KIND_SCRIPTREF);
  auto* f = static_cast<CScriptRef*>(made);
  EXPECT_EQ(f->nativeEntry, RecordNative);
  EXPECT_NE(f->hasInstance, nullptr);
  EXPECT_NE(f->construct, nullptr);
  Val fn, result;
  Val::Object(fn, f);
  ResetSeen();
  EXPECT_EQ(Method_CallOnSelf(nullptr, &result.v, &fn.v, 0, nullptr), kCallDone);
  EXPECT_EQ(result.v.val, 42.0);
}

// ---- "Arguments" ---------------------------------------------------------------------------------

TEST_F(MethodCall, ArgumentsObjectAnswersIndicesUpToTheDeclaredLength) {
  CScriptRef* f = NewCompiledFunction(RecordCall);
  // The declared length of 3 is larger than the single argument passed. Index 0 then answers 11,
  // index 2 answers undefined, and index 3 is unset, meaning there is no such property.
  SetMemberReal(f, "length", 3);
  RValue values[1];
  RValue_InitReal(&values[0], 11.0);
  Val arguments;
  Arguments_Create(&arguments.v, f, 1, values, false);
  QnObjectBase* a = arguments.v.pObj;
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->className, "Arguments");

  RValue* length = MemberOf(a, "length");
  ASSERT_NE(length, nullptr);
  // The object's own length is the number of arguments passed, 1, and not the 3 the function
  // declares.
  EXPECT_EQ(length->val, 1.0);
  EXPECT_EQ(length->flags, 6u);

  // A plain value that is never freed; the answers read into it here are a number, undefined and
  // unset, which hold nothing to release.
  RValue out;
  a->getOwnProperty(a, &out, "0");
  EXPECT_EQ(RValue_Kind(&out), VALUE_REAL);
  EXPECT_EQ(out.val, 11.0);
  a->getOwnProperty(a, &out, "2");
  EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED);
  a->getOwnProperty(a, &out, "3");
  EXPECT_EQ(RValue_Kind(&out), VALUE_UNSET);

  RValue* callee = MemberOf(a, "callee");
  ASSERT_NE(callee, nullptr);
  EXPECT_EQ(callee->pObj, f);
  EXPECT_EQ(callee->flags, 6u);
}

TEST_F(MethodCall, ArgumentsWithoutCalleeAndIndexedWrite) {
  CScriptRef* f = NewCompiledFunction(RecordCall);
  RValue values[2];
  RValue_InitReal(&values[0], 1.0);
  RValue_InitReal(&values[1], 2.0);
  Val arguments;
  // The last argument decides about the callee member: true leaves it out, while the test above
  // passes false and finds it.
  Arguments_Create(&arguments.v, f, 2, values, true);
  QnObjectBase* a = arguments.v.pObj;
  EXPECT_EQ(MemberOf(a, "callee"), nullptr);
  Val nine;
  RValue_InitReal(&nine.v, 9.0);
  // The index is given as text, like a property name, and the write replaces the second value, 2,
  // inside the object.
  Arguments_Put(a, &nine.v, "1", false);
  RValue out;
  a->getOwnProperty(a, &out, "1");
  EXPECT_EQ(out.val, 9.0);
  EXPECT_EQ(values[1].val, 2.0);  // the caller's value is a separate copy
}

// ---- Accessors -----------------------------------------------------------------------------------

namespace {
double g_setterSaw = 0;
void GetterNative(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_Free(&result);
  RValue_InitReal(&result, 123.0);
}
void SetterNative(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // A setter that ran without a value leaves -1, which differs from the 0 the test puts there
  // beforehand.
  g_setterSaw = argc > 0 ? args[0].val : -1;
}

// Builds an accessor by hand, with the getter as member 0 and the setter as member 1. A null
// function adds no member, which is how an accessor lacking one or both is made.
QnObjectBase* NewAccessor(CScriptRef* getter, CScriptRef* setter) {
  QnObjectBase* accessor = QnObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR);
  CScriptRef* fns[2] = {getter, setter};
  for (int i = 0; i < 2; ++i) {
    if (fns[i] == nullptr) continue;
    RValue* slot = QnObjectBase_FindOrAllocOwnMember(accessor, i);
    slot->pObj = fns[i];
    slot->kind = VALUE_ACCESSOR;
  }
  return accessor;
}
}  // namespace

TEST_F(MethodCall, AccessorGetterAndSetterRunOnSelf) {
  Val accessor;
  Val::Object(accessor, NewAccessor(NewNativeFunction(GetterNative), NewNativeFunction(SetterNative)));
  Val result, value;
  Accessor_CallGetter(NewStruct(), &result.v, &accessor.v);
  EXPECT_EQ(result.v.val, 123.0);
  RValue_InitReal(&value.v, 8.0);
  g_setterSaw = 0;
  // The assigned value reaches the setter as its first argument, so the 8 must turn up in
  // g_setterSaw.
  Accessor_CallSetter(NewStruct(), &value.v, &accessor.v);
  EXPECT_EQ(g_setterSaw, 8.0);
}

// A missing getter must overwrite the result with undefined, so the 4 may not survive. A function
// object without a callee behaves differently and leaves the result as it was.
TEST_F(MethodCall, AccessorWithoutGetterYieldsUndefined) {
  Val accessor, result;
  Val::Object(accessor, NewAccessor(nullptr, nullptr));
  RValue_InitReal(&result.v, 4.0);
  Accessor_CallGetter(NewStruct(), &result.v, &accessor.v);
  EXPECT_EQ(RValue_Kind(&result.v), VALUE_UNDEFINED);
  Val value;
  Accessor_CallSetter(NewStruct(), &value.v, &accessor.v);  // nothing to run, nothing happens
}

// ---- Array literals ------------------------------------------------------------------------------

TEST_F(MethodCall, ArrayLiteralsHoldTheirValuesInOrder) {
  Val empty;
  // A count of 0 still has to produce an array, one of length 0, rather than leave the value
  // undefined.
  Array_CreateFromValues(&empty.v, nullptr, 0);
  ASSERT_EQ(RValue_Kind(&empty.v), VALUE_ARRAY);
  EXPECT_EQ(empty.v.pRefArray->length, 0);

  Val a, b, c, literal;
  RValue_InitReal(&a.v, 1.0);
  RValue_InitStringCopy(&b.v, "two");
  RValue_InitReal(&c.v, 3.0);
  int64_t savedStamp = g_ArrayOwnerStamp;
  // A nonzero stamp makes two things checkable: building an array must leave the global at 77, and
  // the new array must carry 0 instead of taking the 77 over.
  g_ArrayOwnerStamp = 77;
  Array_CreateFromValues(&literal.v, nullptr, 3, &a.v, &b.v, &c.v);
  EXPECT_EQ(g_ArrayOwnerStamp, 77);
  ASSERT_EQ(literal.v.pRefArray->length, 3);
  EXPECT_EQ(literal.v.pRefArray->items[0].val, 1.0);
  EXPECT_EQ(TextOf(&literal.v.pRefArray->items[1]), "two");
  EXPECT_EQ(literal.v.pRefArray->items[2].val, 3.0);
  EXPECT_EQ(literal.v.pRefArray->ownerStamp, 0);

  RValue args[2];
  RValue_InitReal(&args[0], 5.0);
  RValue_InitReal(&args[1], 6.0);
  Val built;
  // The same contract through the built-in, which takes its values as one contiguous list instead
  // of separate pointers.
  F_NewVLSArray(built.v, nullptr, nullptr, 2, args);
  EXPECT_EQ(g_ArrayOwnerStamp, 77);
  ASSERT_EQ(built.v.pRefArray->length, 2);
  EXPECT_EQ(built.v.pRefArray->items[0].val, 5.0);
  EXPECT_EQ(built.v.pRefArray->items[1].val, 6.0);
  g_ArrayOwnerStamp = savedStamp;
}

// ---- The collector's dispose call ----------------------------------------------------------------

TEST_F(MethodCall, DisposeCallRunsTheMethodOnTheObject) {
  // The collector reaches the call code through this pointer, so the test stops here if it is not
  // installed rather than call through null.
  ASSERT_NE(g_GCDisposeCall, nullptr);
  QnObjectBase* object = NewStruct();
  Val fn, result;
  Val::Object(fn, NewCompiledFunction(RecordCall));
  ResetSeen();
  // The object must arrive as both self and other with no arguments, as in a Method_CallOnSelf
  // call on an unbound function.
  EXPECT_EQ(g_GCDisposeCall(object, &result.v, &fn.v), kCallDone);
  EXPECT_EQ(g_seenSelf, object);
  EXPECT_EQ(g_seenOther, object);
  EXPECT_EQ(g_seenArgc, 0);
}

// ---- Exceptions pass through calls ----------------------------------------------------------------

namespace {
// Fails inside an open stack trace frame. The frame's destructor pops it while the exception
// unwinds; the return is reached only when throwing is off.
RValue* FailingCompiled(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  CompiledFrame frame("vls_Script_fails", 3);
  Error_Show("failed inside");
  return result;
}
}  // namespace

TEST_F(MethodCall, ExceptionFromCalleePassesThroughAndLeavesRootStackAsItWas) {
  // The fixture starts with throwing off, so a test that expects an exception from Error_Show has
  // to turn it on first.
  Error_SetThrowEnabled(true);
  QnObjectBase* marker = NewStruct();
  // The marker is on top of the root stack before the call. If the interrupted call left a root
  // behind, the top would no longer be the marker.
  GC_PushRoot(marker);
  Val fn, result;
  Val::Object(fn, NewCompiledFunction(FailingCompiled));
  QnObjectBase* self = NewStruct();
  bool caught = false;
  try {
    StackTraceScope frames;
    Method_Call(self, self, &result.v, &fn.v, 0, nullptr);
  } catch (const QnVLSException& e) {
    caught = true;
    EXPECT_EQ(TextOf(e.Member("message")), "failed inside");
  }
  EXPECT_TRUE(caught);
  EXPECT_EQ(GC_TopRoot(), marker);
  EXPECT_EQ(g_StackTraceHead, nullptr);
  GC_PopRoots(1);
}

TEST_F(MethodCall, ExceptionFromToStringLeavesTheTextFormClean) {
  Error_SetThrowEnabled(true);
  QnObjectBase* object = NewStruct();
  RValue* member = QnObjectBase_FindOrAllocMemberByName(object, "toString");
  RValue_Free(member);
  RValue_InitObject(member, NewCompiledFunction(FailingCompiled));
  member->flags = 6;
  Val value;
  Val::Object(value, object);
  // The text form starts without a buffer and has to obtain one as it grows.
  char* start = nullptr;
  char* position = nullptr;
  int32_t capacity = 0;
  EXPECT_THROW(
      {
        StackTraceScope frames;
        RValue_AppendText(&position, &start, &capacity, &value.v);
      },
      QnVLSException);
  // The buffer stays with the caller even when the append throws, so it is released here.
  VL_FREE(start);
  // Nesting depth and the visited set outlive a single print. Both must be back at their idle
  // state after the unwind, or the next value would be printed as if it were nested or already
  // being printed.
  EXPECT_EQ(g_TextContainerDepth, 0);
  EXPECT_FALSE(VisitedSet_Contains(object));
}

// An element whose text fails unwinds through the array being printed: a later top-level string
// must print without quotes, and the array its elements rather than the recursion warning.
TEST_F(MethodCall, ErrorsWhilePrintingAnArrayLeaveTheTextFormClean) {
  QnObjectBase* failing = NewStruct();
  RValue* member = QnObjectBase_FindOrAllocMemberByName(failing, "toString");
  RValue_Free(member);
  RValue_InitObject(member, NewCompiledFunction(FailingCompiled));
  member->flags = 6;
  const struct {
    const char* what;
    bool unset;
  } cases[] = {{"toString that throws", false}, {"unset element", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Val array, element;
    Val::Object(element, failing);
    Array_SetElement(&array.v, &element.v, nullptr, 0);
    RValue* slot = &array.v.pRefArray->items[0];
    // The second case swaps the throwing object for an unset element, so the failure comes from
    // the array element itself and not from script code.
    if (c.unset) {
      RValue_Free(slot);
      RValue_InitUnset(slot);
    }
    Error_SetThrowEnabled(true);
    EXPECT_THROW(
        {
          StackTraceScope frames;
          TextBuilderBlock text;
          text.AppendValue(&array.v);
        },
        QnVLSException);
    // The checks below must run as ordinary prints, so throwing goes off and the pending exception
    // is cleared before them.
    Error_SetThrowEnabled(false);
    Exception_Reset();

    Val word;
    RValue_InitStringCopy(&word.v, "a");
    TextBuilderBlock wordText;
    wordText.AppendValue(&word.v);
    EXPECT_STREQ(wordText.Text(), "a");
    // The same array is printed again with a harmless element. A fresh array would not do, since a
    // leftover visited entry would name this one.
    RValue_Free(slot);
    RValue_InitReal(slot, 1);
    TextBuilderBlock arrayText;
    arrayText.AppendValue(&array.v);
    EXPECT_STREQ(arrayText.Text(), "[ 1 ]");
  }
}
