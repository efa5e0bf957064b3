// Call services: locals objects, the constructor prologue, methods and static objects, calls of
// function values, string records and conversions, and the breakpoint table.
#include "AccessTestKit.h"

#include "Files/Code/Code_Constructor.h"
#include "Files/Code/Code_Method.h"
#include "Files/Function/Function_Object.h"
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

// The compiled constructor checks its call in its own prologue, once, whichever door enters it:
// new and script_execute leave a new pending and run it without a report; a call of the value,
// method_call and a script call by id are reported once and still run. Either way the struct
// built is the one given the constructor's static object as prototype.
TEST_F(AccessTest, ConstructorIsCheckedOnceWhicheverDoorEntersIt) {
  LoadGame();
  QnObjectBase* const statics = Code_GetStaticObject(kScriptIdBase + kScriptPoint);
  ASSERT_NE(statics, nullptr);
  const std::string direct = "calling a constructor directly - constructors should only be called using new\n";
  Val point, h(4.0);
  RValue_NewMethod(&point.v, vls_Script_Point, nullptr);
  ASSERT_EQ(RValue_GetFunctionObject(&point.v)->staticObject, statics);
  QnObjectBase* const caller = NewStruct();
  QnObjectBase* const target = NewStruct();

  // Each door runs Point(4) and answers the struct it built.
  // made keeps what new builds for the checks after it.
  using Door = QnObjectBase* (*)(const RValue& point, QnObjectBase* caller, QnObjectBase* target, RValue& h, Val& made);
  struct Case {
    const char* door;
    Door run;
    bool reported;
  } const cases[] = {
      {"new", [](const RValue& fn, QnObjectBase* self, QnObjectBase*, RValue& arg, Val& made) -> QnObjectBase* {
         RValue args[2];
         RValue_CopyBits(&args[0], &fn);
         RValue_CopyBits(&args[1], &arg);
         F_NewVLSObject(made.v, self, self, 2, args);
         return RValue_Kind(&made.v) == VALUE_OBJECT ? made.v.pObj : nullptr;
       },
       false},
      {"script_execute", [](const RValue&, QnObjectBase* self, QnObjectBase*, RValue& arg, Val&) -> QnObjectBase* {
         Val result;
         RValue args[2];
         RValue_InitReal(&args[0], kScriptIdBase + kScriptPoint);
         RValue_CopyBits(&args[1], &arg);
         F_ScriptExecute(result.v, self, self, 2, args);
         return self;
       },
       false},
      {"a call of the value", [](const RValue& fn, QnObjectBase* self, QnObjectBase*, RValue& arg, Val&) -> QnObjectBase* {
         Val result;
         RValue* args[] = {&arg};
         Method_CallValue(self, self, &result.v, 1, &fn, args);
         return self;
       },
       true},
      {"method_call of a bound method", [](const RValue&, QnObjectBase* self, QnObjectBase* bound, RValue& arg, Val&) -> QnObjectBase* {
         Val method, list, result;
         RValue_NewMethod(&method.v, vls_Script_Point, bound);
         Array_CreateFromValues(&list.v, nullptr, 1, static_cast<const RValue*>(&arg));
         RValue args[2];
         RValue_CopyBits(&args[0], &method.v);
         RValue_CopyBits(&args[1], &list.v);
         F_method_call(result.v, self, self, 2, args);
         return bound;
       },
       true},
      {"a script call by id", [](const RValue&, QnObjectBase* self, QnObjectBase*, RValue& arg, Val&) -> QnObjectBase* {
         Val result;
         Script_Call(kScriptIdBase + kScriptPoint, self, self, 1, &result.v, &arg);
         return self;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.door);
    Error_ClearLast();
    g_PendingNewCount = 0;
    caller->prototype = nullptr;
    target->prototype = nullptr;
    Val made;
    QnObjectBase* built = c.run(point.v, caller, target, h.v, made);
    EXPECT_EQ(Error_LastMessage(), c.reported ? direct : std::string());
    // A door that ran the check as well would leave the counter one lower.
    EXPECT_EQ(g_PendingNewCount, c.reported ? -1 : 0);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(MemberReal(built, Names().hp.id), 4.0);
    EXPECT_EQ(built->prototype, statics);
  }

  // The constructor's static variables live on that object: what new built reads them.
  Val twelve(12.0), made, read;
  Variable_SetValue(statics, Names().score.id, kWholeValueIndex, &twelve.v);
  RValue args[2];
  RValue_CopyBits(&args[0], &point.v);
  RValue_CopyBits(&args[1], &h.v);
  F_NewVLSObject(made.v, caller, caller, 2, args);
  ASSERT_EQ(made.Kind(), static_cast<uint32_t>(VALUE_OBJECT));
  Variable_GetValue(made.v.pObj, Names().score.id, kWholeValueIndex, &read.v, false, false);
  EXPECT_EQ(read.Kind() == VALUE_REAL ? read.Real() : -1.0, 12.0);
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
