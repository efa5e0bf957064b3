// variable_clone through the call path by name: shared references and cycles stay shared in the
// copy, methods bound to copied structs are rebound, unsupported objects are shared, and script
// depths and nestings that would exhaust memory or the stack are refused safely.
#include "MiscTestKit.h"

#include "Files/Code/Code_VariableAccess.h"
#include "Files/Function/Function_VariableClone.h"

namespace misc_test {
namespace {

using VariableCloneTest = MiscTest;

// Clones structs, arrays and instance variables and compares pointers to tell what was copied from
// what is still shared. Most tests build a small object graph, pass it to variable_clone through
// Call and look up members of the result; the instance test calls Instance_CopyVariables directly.
// Bound methods get a second check, on boundSelf, in both the copy and the source, because a clone
// must never change what it copies from. The helper here makes a one-element array stamped with
// the current owner, which the caller has to free.
void CloneTest_Array(RValue& a) {
  a.flags = 0;
  a.kind = VALUE_ARRAY;
  a.pRefArray = Array_Create();
  a.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  RValue one;
  RValue_InitReal(&one, 1);
  Array_SetElement(&a, &one, nullptr, 0);
}

// Looks only at the struct's own members, so an inherited one counts as absent. An unknown name,
// with its negative id, and a value that is not an object both give nullptr.
RValue* CloneTest_Member(const RValue& s, const char* name) {
  const int32_t id = Variable_FindId(name);
  return RValue_Kind(&s) == VALUE_OBJECT && id >= 0 ? s.pObj->FindOwnMember(id) : nullptr;
}

TEST_F(VariableCloneTest, MembersSharingOneArrayShareOneNewArray) {
  QnObjectBase* s = NewStruct();
  RValue array;
  CloneTest_Array(array);
  s->AddRValueByName("first", &array, 7);
  // Both members refer to the same array, so the source holds one array under two names.
  s->AddRValueByName("second", &array, 7);
  BuiltinCall c;
  c.Object(s);
  RValue& copy = Call(c, "variable_clone");
  ASSERT_EQ(RValue_Kind(&copy), VALUE_OBJECT);
  EXPECT_NE(copy.pObj, s);
  RValue* first = CloneTest_Member(copy, "first");
  RValue* second = CloneTest_Member(copy, "second");
  ASSERT_TRUE(first != nullptr && second != nullptr);
  // The copies must match each other yet differ from the source. Copying each member on its own
  // would give two arrays, and a later write through one would no longer show in the other.
  EXPECT_EQ(first->pRefArray, second->pRefArray);
  EXPECT_NE(first->pRefArray, array.pRefArray);
  EXPECT_EQ(first->pRefArray->length, 1);
  // The map is shared between clones, so nothing may remain in it once a call has returned.
  EXPECT_EQ(g_VariableCloneMap.Size(), 0u);
  // Drops the test's own reference, only after the checks that compare against its pointer.
  RValue_Free(&array);
}

TEST_F(VariableCloneTest, SelfReferenceInTheCopyReferstoTheCopy) {
  QnObjectBase* s = NewStruct();
  s->AddObjectByName("me", s, 7);
  BuiltinCall c;
  c.Object(s);
  RValue& copy = Call(c, "variable_clone");
  RValue* me = CloneTest_Member(copy, "me");
  ASSERT_NE(me, nullptr);
  // While s is being copied, its member leads back to s. The clone has to answer with the copy
  // already begun; starting another would never end.
  EXPECT_EQ(me->pObj, copy.pObj);
}

TEST_F(VariableCloneTest, MethodsBoundToTheStructAreReboundFromDepthOne) {
  QnObjectBase* s = NewStruct();
  auto* method = new CScriptRef();
  CScriptRef_SetBoundSelf(method, s);
  s->AddObjectByName("m", method, 7);
  // The second argument is the depth. At 0 the struct is new but its method is the same object,
  // still bound to s; at 1 the method is copied too and bound to the new struct.
  for (const int depth : {0, 1}) {
    BuiltinCall c;
    c.Object(s).Real(depth);
    RValue& copy = Call(c, "variable_clone");
    RValue* m = CloneTest_Member(copy, "m");
    ASSERT_NE(m, nullptr);
    auto* copied = static_cast<CScriptRef*>(m->pObj);
    if (depth == 0) {
      // A shared method must not be rebound, since the original struct uses the same object.
      EXPECT_EQ(copied, method);
      EXPECT_EQ(method->boundSelf.pObj, s);
    } else {
      EXPECT_NE(copied, method);
      EXPECT_EQ(copied->boundSelf.pObj, copy.pObj);
      EXPECT_EQ(method->boundSelf.pObj, s);  // the original keeps its binding
    }
  }
}

TEST_F(VariableCloneTest, InstancesAreSharedWithAConsoleLineAndKeepTheirMethods) {
  StartGame({instances_test::Obj("obj_shared")});
  CInstance* instance = Create(0);
  QnObjectBase* s = NewStruct();
  s->AddObjectByName("who", instance, 7);
  // A method the instance holds, bound to the struct being copied: the instance is not copied, so
  // its method must keep pointing at the original.
  auto* method = new CScriptRef();
  CScriptRef_SetBoundSelf(method, s);
  RValue mv;
  RValue_InitObject(&mv, method);
  Variable_SetValue(instance, Variable_GetIdForName("callback"), kWholeValueIndex, &mv);
  BuiltinCall direct;
  direct.Object(instance);
  RValue& same = Call(direct, "variable_clone");
  // An instance passed directly comes back as itself, and the notice goes to the debug output, not
  // to the error report.
  EXPECT_EQ(same.pObj, instance);
  EXPECT_NE(debug_.text.find("variable_clone(): Trying to clone unsupported object type - object will only be "
                             "shallow copied\n"),
            std::string::npos);
  BuiltinCall nested;
  nested.Object(s);
  RValue& copy = Call(nested, "variable_clone");
  // The same holds one level down: the struct is copied, but its member still points to the live
  // instance.
  EXPECT_EQ(CloneTest_Member(copy, "who")->pObj, instance);
  EXPECT_EQ(method->boundSelf.pObj, s);
}

TEST_F(VariableCloneTest, ArraysOfStructsAreCopiedElementByElement) {
  RValue array;
  array.flags = 0;
  array.kind = VALUE_ARRAY;
  array.pRefArray = Array_Create();
  std::vector<QnObjectBase*> originals;
  for (int i = 0; i < 3; ++i) {
    QnObjectBase* s = NewStruct();
    SetMember(s, "n", i);
    originals.push_back(s);
    RValue sv;
    RValue_InitObject(&sv, s);
    // The elements get n = 0, 1 and 2, so the values checked below also prove that the order is
    // kept.
    Array_SetElement(&array, &sv, nullptr, i);
  }
  BuiltinCall c;
  c.Value(array);
  RValue& copy = Call(c, "variable_clone");
  ASSERT_EQ(RValue_Kind(&copy), VALUE_ARRAY);
  // The kind and length are asserted first because the loop indexes items without a check of its
  // own.
  ASSERT_EQ(copy.pRefArray->length, 3);
  for (int i = 0; i < 3; ++i) {
    const RValue& e = copy.pRefArray->items[i];
    // New structs, not a new array around the old ones.
    EXPECT_NE(e.pObj, originals[i]);
    EXPECT_EQ(RValue_ToReal(Member(e.pObj, "n")), i);
  }
  RValue_Free(&array);
}

TEST_F(VariableCloneTest, HugeScriptDepthsAndDeepNestingAreSafe) {
  // A depth of two billion must not become a reservation of two billion entries.
  QnObjectBase* s = NewStruct();
  SetMember(s, "n", 1);
  BuiltinCall huge;
  huge.Object(s).Real(2000000000);
  // The depth is far beyond the single level in use, so the call has to finish with work in
  // proportion to the struct, not to the number.
  RValue& copy = Call(huge, "variable_clone");
  EXPECT_EQ(RValue_ToReal(CloneTest_Member(copy, "n")), 1);
  // A chain far deeper than the stack could follow is reported and shared from the limit on.
  QnObjectBase* head = NewStruct();
  QnObjectBase* tail = head;
  // Builds the chain with a loop, four times as long as the nesting limit, so the limit is reached
  // well before the end.
  for (int i = 0; i < 4 * kCloneNestingLimit; ++i) {
    QnObjectBase* next = NewStruct();
    tail->AddObjectByName("next", next, 7);
    tail = next;
  }
  BuiltinCall deep;
  deep.Object(head).Real(2000000000);
  RValue& chain = Call(deep, "variable_clone");
  // Reaching the limit does not cancel the clone: the head is still a new struct, and the report
  // is the only sign that the rest was not copied.
  EXPECT_NE(chain.pObj, head);
  EXPECT_NE(LastReport().find("nested too deeply"), std::string::npos);
}

TEST_F(VariableCloneTest, InstanceVariablesAreCopiedAndTheirMethodsFollowTheNewInstance) {
  StartGame({instances_test::Obj("obj_copied")});
  CInstance* original = Create(0);
  CInstance* copy = Create(0);
  QnObjectBase* stats = NewStruct();
  SetMember(stats, "hp", 3);
  RValue sv;
  RValue_InitObject(&sv, stats);
  Variable_SetValue(original, Variable_GetIdForName("stats"), kWholeValueIndex, &sv);
  auto* method = new CScriptRef();
  CScriptRef_SetBoundSelf(method, original);
  RValue mv;
  RValue_InitObject(&mv, method);
  Variable_SetValue(original, Variable_GetIdForName("on_hit"), kWholeValueIndex, &mv);
  // The destination comes first and the source second; swapping them would copy the empty instance
  // over the filled one.
  Instance_CopyVariables(copy, original, 1, &RValuePool_Alloc);
  RValue* copiedStats = copy->FindOwnMember(Variable_FindId("stats"));
  ASSERT_NE(copiedStats, nullptr);
  // The struct held by the variable is copied as well, so changing hp through one instance leaves
  // the other alone.
  EXPECT_NE(copiedStats->pObj, stats);
  EXPECT_EQ(RValue_ToReal(Member(copiedStats->pObj, "hp")), 3);
  RValue* copiedMethod = copy->FindOwnMember(Variable_FindId("on_hit"));
  ASSERT_NE(copiedMethod, nullptr);
  EXPECT_NE(copiedMethod->pObj, method);
  // The method was bound to the source instance, so its copy follows the destination, as a method
  // bound to a cloned struct does.
  EXPECT_EQ(static_cast<CScriptRef*>(copiedMethod->pObj)->boundSelf.pObj, copy);
  EXPECT_EQ(method->boundSelf.pObj, original);
}

TEST_F(VariableCloneTest, StaticStructsAreNotCopied) {
  QnObjectBase* s = NewStruct();
  // The object kind alone marks the struct as static here; its members play no part in the
  // refusal.
  s->objectKind = OBJECT_KIND_PROTOTYPE;
  BuiltinCall c;
  c.Object(s);
  // A refusal gives undefined, not the original struct, together with the report.
  EXPECT_TRUE(IsUndefined(Call(c, "variable_clone")));
  EXPECT_NE(LastReport().find("variable_clone(): Unable to clone a static structure"), std::string::npos);
  // Sets the kind back so that later handling of the struct sees a plain one.
  s->objectKind = OBJECT_KIND_PLAIN;
}

}  // namespace
}  // namespace misc_test
