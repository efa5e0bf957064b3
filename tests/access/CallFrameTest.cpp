// Call services: locals objects, the constructor prologue, methods and static objects, calls of
// function values, string records and conversions, and the breakpoint table.
#include "AccessTestKit.h"

#include "Files/Code/Code_Method.h"
#include "Files/Function/Function_Method.h"
#include "Files/Option/Option.h"

namespace access_test {
namespace {

TEST_F(AccessTest, LocalsObjectsAreClassLocalsWithoutPrototype) {
  EXPECT_EQ(VM_CreateLocals(0), nullptr);
  EXPECT_EQ(VM_CreateLocals(-2), nullptr);
  QnObjectBase* locals = VM_CreateLocals(3);
  ASSERT_NE(locals, nullptr);
  structs_.push_back(locals);
  EXPECT_STREQ(locals->className, "Locals");
  EXPECT_EQ(locals->prototype, nullptr);
  EXPECT_EQ(RValue_Kind(QnObjectBase_FindOrAllocOwnMember(locals, 100000)), VALUE_UNSET);
}

// A compiled constructor called without new, through the doors a script calls a value by (a call
// of the value and the method_call built-in): reported, still run, and self given the
// constructor's prototype, whether self is the caller's or the struct the method is bound to.
TEST_F(AccessTest, ConstructorCalledWithoutNewIsReportedAndStillRuns) {
  LoadGame();
  QnObjectBase* const prototype = Code_GetStaticObject(kScriptIdBase + 5);
  ASSERT_NE(prototype, nullptr);
  g_PendingNewCount = 0;
  QnObjectBase* self = NewStruct();
  Val point, h(4.0), result;
  RValue_NewMethod(&point.v, vls_Script_Point, nullptr);
  Method_CallValue(self, self, &result.v, 1, &point.v, std::vector<RValue*>{&h.v}.data());
  EXPECT_EQ(Error_LastMessage(), "calling a constructor directly - constructors should only be called using new\n");
  EXPECT_EQ(g_PendingNewCount, -1);
  EXPECT_EQ(MemberReal(self, Names().hp.id), 4.0);
  EXPECT_EQ(self->prototype, prototype);

  // method_call(method(target, Point), [7]): the bound struct is the one constructed.
  Error_ClearLast();
  g_PendingNewCount = 0;
  QnObjectBase* target = NewStruct();
  Val bound, list, seven(7.0);
  RValue_NewMethod(&bound.v, vls_Script_Point, target);
  Array_CreateFromValues(&list.v, nullptr, 1, static_cast<const RValue*>(&seven.v));
  RValue args[2];
  RValue_CopyBits(&args[0], &bound.v);
  RValue_CopyBits(&args[1], &list.v);
  F_method_call(result.v, self, self, 2, args);
  EXPECT_EQ(Error_LastMessage(), "calling a constructor directly - constructors should only be called using new\n");
  EXPECT_EQ(MemberReal(target, Names().hp.id), 7.0);
  EXPECT_EQ(target->prototype, prototype);

  // A pending new (script_execute and new set the counter to 1) runs it without a report.
  Error_ClearLast();
  g_PendingNewCount = 1;
  QnObjectBase* made = NewStruct();
  Method_CallValue(made, made, &result.v, 1, &point.v, std::vector<RValue*>{&h.v}.data());
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(g_PendingNewCount, 0);
  EXPECT_EQ(made->prototype, prototype);
  g_PendingNewCount = 0;
}

TEST_F(AccessTest, MethodsOfOneFunctionShareTheScriptsStaticObject) {
  LoadGame();
  Val first, second;
  RValue_NewMethod(&first.v, vls_Script_Point, nullptr);
  RValue_NewMethod(&second.v, vls_Script_Point, nullptr);
  CScriptRef* a = RValue_GetFunctionObject(&first.v);
  CScriptRef* b = RValue_GetFunctionObject(&second.v);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  ASSERT_NE(a->staticObject, nullptr);
  EXPECT_EQ(a->staticObject, b->staticObject);
  EXPECT_STREQ(a->staticObject->className, "vls_Script_Point");
  EXPECT_NE(a->flags & kObjectConstructor, 0);
  EXPECT_EQ(Code_GetStaticObject(kScriptIdBase + 5), a->staticObject);

  // Ids with neither a script nor a code object give null, and keep giving it from the cache.
  EXPECT_EQ(Code_GetStaticObject(99999), nullptr);
  EXPECT_EQ(Code_GetStaticObject(kScriptIdBase + 3), nullptr);
  CCode late(3, 0);  // a code object with that index made afterwards is not asked
  EXPECT_EQ(Code_GetStaticObject(kScriptIdBase + 3), nullptr);
}

QnObjectBase** g_seenSelfOther = nullptr;
RValue* SelfOtherSpy(QnObjectBase* self, QnObjectBase* other, RValue* result, int, RValue**) {
  g_seenSelfOther[0] = self;
  g_seenSelfOther[1] = other;
  return result;
}

TEST_F(AccessTest, CallingValuesSetsSelfAndOtherAsTheyAreMade) {
  LoadGame();
  CInstance* caller = Place(0);
  QnObjectBase* callerOther = NewStruct();

  // A script's number runs it with the caller's self and other.
  Val scriptNumber(static_cast<double>(kScriptIdBase + kRowAddHp)), two(2.0), result;
  RValue* args[] = {&two.v};
  Method_CallValue(caller, callerOther, &result.v, 1, &scriptNumber.v, args);
  EXPECT_EQ(result.Real(), 2.0);
  EXPECT_EQ(MemberReal(caller, Names().hp.id), 2.0);

  // A method bound to a struct runs with self = the struct and other = the caller's self.
  QnObjectBase* bound = NewStruct();
  Val method;
  RValue_NewMethod(&method.v, vls_Script_add_hp, bound);
  Method_CallValue(caller, callerOther, &result.v, 1, &method.v, args);
  EXPECT_EQ(MemberReal(bound, Names().hp.id), 2.0);
  EXPECT_EQ(MemberReal(caller, Names().hp.id), 2.0);
  QnObjectBase* seen[2] = {};
  g_seenSelfOther = seen;
  Val spy;
  RValue_NewMethod(&spy.v, SelfOtherSpy, bound);
  Method_CallValue(caller, callerOther, &result.v, 0, &spy.v, nullptr);
  EXPECT_EQ(seen[0], bound);
  EXPECT_EQ(seen[1], caller);
  g_Options.boundMethodCallerAsOther = false;  // the game options turned the bound call off
  Method_CallValue(caller, callerOther, &result.v, 0, &spy.v, nullptr);
  g_Options.boundMethodCallerAsOther = true;
  EXPECT_EQ(seen[0], bound);
  EXPECT_EQ(seen[1], callerOther);
  g_seenSelfOther = nullptr;

  // A built-in's index is called through a method of it, with copies of the arguments.
  Val builtin(static_cast<double>(Function_FindBuiltIn("test_plus")));
  Method_CallValue(caller, callerOther, &result.v, 1, &builtin.v, args);
  EXPECT_EQ(result.Real(), 3.0);
}

TEST_F(AccessTest, CallingWhatIsNoFunctionIsReportedAndLeavesTheResult) {
  LoadGame();
  Val text("add_hp"), missing(static_cast<double>(kScriptIdBase + 3)), result(77.0);
  Method_CallValue(nullptr, nullptr, &result.v, 0, &text.v, nullptr);
  EXPECT_EQ(Error_LastMessage(), "argument is not a method, unable to call");
  EXPECT_EQ(result.Real(), 77.0);
  Error_ClearLast();
  Method_CallValue(nullptr, nullptr, &result.v, 0, &missing.v, nullptr);
  EXPECT_EQ(Error_LastMessage(), "argument is not a method, unable to call");
  EXPECT_EQ(result.Real(), 77.0);
  Val otherRef;
  otherRef.v.kind = VALUE_REF;
  otherRef.v.v64 = static_cast<int64_t>((uint64_t{0x1000001} << 32) | 1u);  // a sprite reference
  Method_CallValue(nullptr, nullptr, &result.v, 0, &otherRef.v, nullptr);
  EXPECT_EQ(result.Real(), 77.0);
}

TEST_F(AccessTest, TextConversionsReportOnlyWhenAsked) {
  struct {
    const char* text;
    bool value;
    bool failed;
  } const bools[] = {{"TRUE", true, false}, {"0.6", true, false}, {"0.4", false, false},
                     {"False", false, false}, {"yes", false, true}, {"", false, true}};
  for (const auto& b : bools) {
    bool failed = !b.failed;
    EXPECT_EQ(String_ToBool(b.text, false, &failed), b.value) << b.text;
    EXPECT_EQ(failed, b.failed) << b.text;
  }
  EXPECT_EQ(Error_LastMessage(), "");
  bool failed = false;
  String_ToBool("yes", true, &failed);
  EXPECT_EQ(Error_LastMessage(), "unable to convert string \"yes\" to bool");
  EXPECT_EQ(String_ToReal("2.5", true, &failed), 2.5);
  EXPECT_FALSE(failed);
  EXPECT_EQ(String_ToReal("x1", true, &failed), 0.0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(Error_LastMessage(), "unable to convert string \"x1\" to float");
  EXPECT_EQ(String_ToInt64("0x10", false, &failed), 16);
  EXPECT_FALSE(failed);
  String_ToInt64("ten", true, &failed);
  EXPECT_EQ(Error_LastMessage(), "unable to convert string \"ten\" to int64");
}

TEST_F(AccessTest, AppendingToASharedStringLeavesTheOtherHoldersText) {
  Val shared("abc");
  Val copy;
  RValue_Assign(&copy.v, &shared.v);
  ASSERT_EQ(copy.v.pRefString, shared.v.pRefString);
  RefString* tail = nullptr;
  RefString_NewCopy(&tail, "de");
  RefString_Append(&copy.v.pRefString, tail);
  EXPECT_STREQ(copy.v.pRefString->text, "abcde");
  EXPECT_EQ(RefString_Length(copy.v.pRefString), 5);
  EXPECT_STREQ(shared.v.pRefString->text, "abc");
  EXPECT_EQ(shared.v.pRefString->count, 1);
  RefString_Append(&copy.v.pRefString, nullptr);
  EXPECT_STREQ(copy.v.pRefString->text, "abcde");
  RefString_DecRef(tail);

  RefString* empty = nullptr;
  RefString_NewCopy(&empty, nullptr);
  EXPECT_EQ(empty->text, nullptr);
  EXPECT_EQ(empty->length, 0);
  RefString_DecRef(empty);
}

TEST_F(AccessTest, ReferenceCopiesTakeTheirReferencesAndTheCallsArrayOwner) {
  Val text("shared");
  RValue copy;
  VM_CopyRefPart(&copy, &text.v);
  EXPECT_EQ(copy.pRefString, text.v.pRefString);
  EXPECT_EQ(text.v.pRefString->count, 2);
  RValue_Free(&copy);
  EXPECT_EQ(text.v.pRefString->count, 1);

  Val array;
  array.v.kind = VALUE_ARRAY;
  array.v.pRefArray = Array_Create();
  array.v.pRefArray->ownerStamp = 0;
  const int32_t before = array.v.pRefArray->count;
  QnObjectBase* holder = NewStruct();
  VMOwnerStack_Push(77, holder);
  VM_CopyRefPart(&copy, &array.v);
  VMOwnerStack_Pop();
  VMOwnerStack_Pop();  // never below empty
  EXPECT_EQ(VMOwnerStack_Count(), 0);
  EXPECT_EQ(copy.pRefArray, array.v.pRefArray);
  EXPECT_EQ(array.v.pRefArray->count, before + 1);
  EXPECT_EQ(array.v.pRefArray->ownerStamp, 77);
  RValue_Free(&copy);
}

TEST_F(AccessTest, BreakpointsSaveAndRestoreTheWordsTheyPatch) {
  uint32_t code[3] = {0x11, 0x22, 0x33};
  VMDebug_ClearBreakpoints();
  VMDebug_AddBreakpoint(&code[0], 0, nullptr);
  VMDebug_AddBreakpoint(&code[2], 0, nullptr);
  VMDebug_AddBreakpoint(&code[2], 0, nullptr);  // already there
  VMBreakpoint* table = VMDebug_BreakpointTable();
  EXPECT_EQ(table[0].address, &code[0]);
  EXPECT_EQ(table[1].address, &code[2]);
  EXPECT_EQ(table[2].address, kBreakpointFree);
  code[0] = code[2] = 0xFFFF0000u;  // armed
  VMDebug_RemoveBreakpoint(&code[0]);
  EXPECT_EQ(table[0].address, kBreakpointFree);
  VMDebug_RemoveAllBreakpoints();
  EXPECT_EQ(code[2], 0x33u);
  EXPECT_EQ(code[0], 0xFFFF0000u);  // its entry was freed first
  VMDebug_ClearBreakpoints();
}

}  // namespace
}  // namespace access_test
