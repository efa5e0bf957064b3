// Variable access by id: compiled code's reads and writes of built-in, instance, global and
// struct variables, target reads and writes, the reporting read, globals and their saved form.
#include "AccessTestKit.h"

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Method.h"
#include "Files/Networking/Rollback.h"

namespace access_test {
namespace {

TEST_F(AccessTest, CompiledCodeReadsAndWritesEveryKindOfVariableById) {
  LoadGame();
  CInstance* a = Place(0);
  a->x = 3.0f;

  // An event: x (a built-in variable) through its getter and setter.
  CCode step(kRowEvent, 0);
  // The event adds 1 to x, so 3 becomes 4 on the instance itself.
  Val result;
  Code_RunCode(a, a, &step, &result.v, 0);
  EXPECT_FLOAT_EQ(a->x, 4.0f);

  // A script: the instance's own hp, by the id the loader wrote into its record.
  Val five(5.0);
  // hp does not exist before the first call. Two calls with 5 leave 5 and then 10, and the script
  // returns the new total.
  ASSERT_TRUE(Script_Call(kScriptIdBase + kRowAddHp, a, a, 1, &result.v, &five.v));
  ASSERT_TRUE(Script_Call(kScriptIdBase + kRowAddHp, a, a, 1, &result.v, &five.v));
  EXPECT_EQ(result.Real(), 10.0);
  Val hp;
  // Reads the same member from outside, through the instance's id instead of its pointer.
  ASSERT_TRUE(Variable_GetFromTargetId(a->id, Names().hp.id, kWholeValueIndex, &hp.v, false, false));
  EXPECT_EQ(hp.Real(), 10.0);

  // The same script with a struct as self writes the struct's member.
  QnObjectBase* s = NewStruct();
  // Self is now the struct while other is still the instance. The struct's hp starts from nothing
  // and ends at 5, so the 10 already stored on the instance played no part.
  ASSERT_TRUE(Script_Call(kScriptIdBase + kRowAddHp, s, a, 1, &result.v, &five.v));
  EXPECT_EQ(MemberReal(s, Names().hp.id), 5.0);

  // The global initialisation ran at preparation: a whole global and an element of another.
  Val score, item, items;
  ASSERT_TRUE(Variable_GetGlobal(Names().score.id, kWholeValueIndex, &score.v, false, false));
  EXPECT_EQ(score.Real(), 10.0);
  // Writing element 2 of a global that did not exist made an array of length 3, as the length
  // check below confirms.
  ASSERT_TRUE(Variable_GetGlobal(Names().items.id, 2, &item.v, false, false));
  EXPECT_EQ(item.Real(), 7.0);
  ASSERT_TRUE(Variable_GetGlobal(Names().items.id, kWholeValueIndex, &items.v, false, false));
  ASSERT_EQ(items.Kind(), VALUE_ARRAY);
  EXPECT_EQ(items.v.pRefArray->length, 3);
  EXPECT_EQ(g_GlobalObject->FindOwnMember(Names().score.id)->flags, kGlobalVariableFlags);
}

TEST_F(AccessTest, BuiltInIdsReadTheGetterOnInstancesAndAMemberOnStructs) {
  LoadGame();
  CInstance* a = Place(0);
  a->x = 8.0f;
  const int32_t xId = Names().x.id;
  Val shadow(99.0);
  // The member is planted directly, because Variable_SetValue would go through the setter of x.
  // The read must then answer 8 from the getter and not the planted 99.
  QnObjectBase_FindOrAllocOwnMember(a, xId);
  RValue_Assign(a->FindOwnMember(xId), &shadow.v);
  Val x;
  ASSERT_TRUE(Variable_GetValue(a, xId, kWholeValueIndex, &x.v, false, false));
  EXPECT_EQ(x.Real(), 8.0);

  QnObjectBase* s = NewStruct();
  Val two(2.0);
  // A struct has no built-in variables, so the same id simply names an ordinary member there.
  ASSERT_TRUE(Variable_SetValue(s, xId, kWholeValueIndex, &two.v));
  Val sx;
  ASSERT_TRUE(Variable_GetValue(s, xId, kWholeValueIndex, &sx.v, false, false));
  EXPECT_EQ(sx.Real(), 2.0);
}

TEST_F(AccessTest, MissingMembersReadUnsetOrBecomeArraysAndPrototypesAnswer) {
  LoadGame();
  QnObjectBase* proto = NewStruct();
  QnObjectBase* s = NewStruct();
  s->prototype = proto;
  const int32_t hp = Names().hp.id;
  // Starts at 1.0, so that the unset kind checked below must have been written by the failed read.
  Val out(1.0);
  EXPECT_FALSE(Variable_GetValue(s, hp, kWholeValueIndex, &out.v, false, false));
  EXPECT_EQ(out.Kind(), VALUE_UNSET);

  Val seven(7.0);
  Variable_SetValue(proto, hp, kWholeValueIndex, &seven.v);
  Val inherited;
  ASSERT_TRUE(Variable_GetValue(s, hp, kWholeValueIndex, &inherited.v, false, false));
  EXPECT_EQ(inherited.Real(), 7.0);
  // Reading through the prototype finds the 7 but does not copy it into the struct, so a later
  // change to the prototype would still be seen.
  EXPECT_EQ(s->FindOwnMember(hp), nullptr);
  EXPECT_TRUE(Variable_HasVariable(s, "hp"));
  EXPECT_FALSE(Variable_HasVariable(s, "score"));

  Val made;
  // The first flag asks for an array: a missing member is then created on the struct itself, and
  // the read succeeds where the plain read of hp above failed.
  ASSERT_TRUE(Variable_GetValue(s, Names().items.id, kWholeValueIndex, &made.v, true, false));
  ASSERT_NE(s->FindOwnMember(Names().items.id), nullptr);
  EXPECT_EQ(RValue_Kind(s->FindOwnMember(Names().items.id)), VALUE_ARRAY);
  EXPECT_EQ(g_VariableCurrentHolder, nullptr);
}

TEST_F(AccessTest, WritingAReadOnlyBuiltInIsReportedAndRefused) {
  LoadGame();
  CInstance* a = Place(0);
  const int32_t before = a->id;
  Val nine(9.0);
  // A refused write answers false and also leaves a report, and the instance keeps its id.
  EXPECT_FALSE(Variable_SetValue(a, Names().id.id, kWholeValueIndex, &nine.v));
  EXPECT_EQ(Error_LastMessage(), "unable to set built in variable id\n");
  EXPECT_EQ(a->id, before);
}

TEST_F(AccessTest, ObjectTargetsReachChildrenAndInstancesChangedThisStep) {
  LoadGame();
  CInstance* a = Place(0);
  CInstance* b = Place(1);  // a child of obj_a
  CInstance* c = Place(2);
  c->ChangeObject(0);       // into obj_a, lists not flushed yet
  CInstance* dead = Place(0);
  // Marked as destroyed but not yet removed, so the write has to skip it by its flag.
  dead->instFlags |= kInstanceDestroyed;
  const int32_t hp = Names().hp.id;
  Val three(3.0);
  // Target 0 is an object index. The write reaches a directly, b through its parent object and c
  // through its changed object.
  EXPECT_TRUE(Variable_SetOnTarget(0, hp, kWholeValueIndex, &three.v));
  EXPECT_EQ(MemberReal(a, hp), 3.0);
  EXPECT_EQ(MemberReal(b, hp), 3.0);
  EXPECT_EQ(MemberReal(c, hp), 3.0);
  EXPECT_EQ(dead->FindOwnMember(hp), nullptr);

  // An element write through a target: copy-on-write element writes into each instance.
  Val four(4.0);
  EXPECT_TRUE(Variable_SetArrayOnTargetId(1, Names().items.id, 1, &four.v));
  Val element;
  ASSERT_TRUE(Variable_GetValue(b, Names().items.id, 1, &element.v, false, false));
  EXPECT_EQ(element.Real(), 4.0);

  struct {
    int32_t target;
    const char* report;
  } const missing[] = {
      {7, "Unable to find any instance for object index '7' name '(null)'"},
      {123456, "Unable to find any instance for object index '123456'"},
  };
  for (const auto& m : missing) {
    // Cleared in each round, so the text compared below cannot be left over from the case before.
    Error_ClearLast();
    EXPECT_FALSE(Variable_SetOnTarget(m.target, hp, kWholeValueIndex, &three.v)) << m.target;
    EXPECT_EQ(Error_LastMessage(), m.report);
  }
  EXPECT_FALSE(Variable_SetOnTarget(-1, hp, kWholeValueIndex, &three.v));
}

TEST_F(AccessTest, ReportingReadOfAGoneInstanceAnswersUndefinedAndReports) {
  LoadGame();
  CInstance* a = Place(0);
  const int32_t id = a->id;
  const int32_t hp = Names().hp.id;
  Val ten(10.0);
  Variable_SetValue(a, hp, kWholeValueIndex, &ten.v);
  // The instance is only flagged, so hp still holds 10 in memory. Both reads below must
  // nevertheless treat it as gone.
  a->instFlags |= kInstanceDestroyed;

  // The plain read: false with the not-found flag.
  Val plain(42.0);
  EXPECT_FALSE(Variable_GetFromTargetId(id, hp, kWholeValueIndex, &plain.v, false, false));
  EXPECT_TRUE(g_VariableNotFound);

  // The reporting read: the result must not keep what it held before.
  Val target(static_cast<double>(id));
  Val checked(42.0);
  EXPECT_FALSE(Variable_GetFromTargetChecked(&target.v, hp, kWholeValueIndex, &checked.v, false, false));
  EXPECT_EQ(checked.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Error_LastMessage(), "Unable to find any instance for object index '" + std::to_string(id) +
                                     "' name '<undefined>'");

  // No-one reads undefined; the global object is a target of its own.
  Val noone(-4.0), global(-5.0);
  Val none(1.0), score;
  // No-one is a valid target: the read answers true and overwrites the 1.0 with undefined, unlike
  // the gone instance above, which answers false.
  EXPECT_TRUE(Variable_GetFromTargetChecked(&noone.v, hp, kWholeValueIndex, &none.v, false, false));
  EXPECT_EQ(none.Kind(), VALUE_UNDEFINED);
  EXPECT_TRUE(Variable_GetFromTargetChecked(&global.v, Names().score.id, kWholeValueIndex, &score.v, false, false));
  EXPECT_EQ(score.Real(), 10.0);
}

TEST_F(AccessTest, ReportsThrowIntoTheScriptAndLeaveTheAccessStateAsItWas) {
  LoadGame();
  CInstance* a = Place(0);
  Val items;
  RValue_Free(&items.v);
  Variable_GetValue(a, Names().items.id, kWholeValueIndex, &items.v, true, false);  // an empty array
  Val two(2.0);
  // Writing element 2 gives the array a length of 3, which is the [3] in the expected message when
  // element 5 is read.
  Variable_SetValue(a, Names().items.id, 2, &two.v);
  QnObjectBase* marker = NewStruct();
  // The marker is on top of the root stack before each read. If a throw left a root behind,
  // GC_TopRoot would answer something else.
  GC_PushRoot(marker);
  Error_SetThrowEnabled(true);

  struct {
    const char* name;
    double target;
    int32_t arrayIndex;
    std::string message;
  } const cases[] = {
      {"index out of range", static_cast<double>(a->id), 5,
       "Variable Index [5] out of range [3] - " + std::to_string(a->id) + "." + std::to_string(Names().items.id) + "(" +
           std::to_string(Names().items.id) + ",5)"},
      {"no instance of the object", 2.0, kWholeValueIndex,
       "Unable to find any instance for object index '2' name 'obj_c'"},
  };
  // The first case fails at the element, after the instance and its variable were found, and the
  // second at the target, as no instance of object 2 was placed. The holder and the root stack
  // must be restored from both depths.
  for (const auto& c : cases) {
    Val target(c.target), out;
    bool caught = false;
    try {
      Variable_GetFromTargetChecked(&target.v, Names().items.id, c.arrayIndex, &out.v, false, false);
    } catch (const QnVLSException& e) {
      caught = true;
      const RValue* message = e.Member("message");
      ASSERT_NE(message, nullptr);
      EXPECT_NE(std::string(RValue_StringOrEmpty(message)).find(c.message), std::string::npos) << c.name;
    }
    // Without this flag, a read that returned normally would pass through the loop unnoticed.
    EXPECT_TRUE(caught) << c.name;
    EXPECT_EQ(g_VariableCurrentHolder, nullptr) << c.name;
    EXPECT_EQ(GC_TopRoot(), marker) << c.name;
  }
  Error_SetThrowEnabled(false);
  // Balances the push of the marker, as the reads must have left the root stack at the same
  // height.
  GC_PopRoots(1);
}

TEST_F(AccessTest, UnsetGlobalNamedLikeAFunctionReadsAsItsMethod) {
  LoadGame();
  const int32_t id = Id("test_plus");
  Val method;
  ASSERT_TRUE(Variable_GetGlobal(id, kWholeValueIndex, &method.v, false, false));
  CScriptRef* function = RValue_GetFunctionObject(&method.v);
  ASSERT_NE(function, nullptr);
  // The method refers to a native function, so its entry point must be filled in.
  EXPECT_NE(function->nativeEntry, nullptr);
  EXPECT_EQ(RValue_Kind(g_GlobalObject->FindOwnMember(id)), VALUE_UNSET);  // a read leaves the global
  IBuffer saved(64, eBuffer_Grow, 1);
  Variable_SaveGlobals(&saved);  // saving gives the global the method it saves
  EXPECT_NE(RValue_GetFunctionObject(g_GlobalObject->FindOwnMember(id)), nullptr);

  const int32_t other = Id("nothing_by_this_name");
  Val unset;
  // The read answers true even when no function has this name, so only the kind tells an unset
  // global from a found one.
  ASSERT_TRUE(Variable_GetGlobal(other, kWholeValueIndex, &unset.v, false, false));
  EXPECT_EQ(unset.Kind(), VALUE_UNSET);
}

TEST_F(AccessTest, GlobalsRoundTripThroughASavedGame) {
  LoadGame();
  g_GlobalObject->FindOwnMember(Names().items.id);  // made by the initialisation
  IBuffer saved(64, eBuffer_Grow, 1);
  Variable_SaveGlobals(&saved);
  // The position after writing is the length of the saved data. The buffer grows, so its capacity
  // may be larger than what was written.
  const int32_t savedSize = saved.position;

  // Changing score after saving makes the load prove itself: 10 can only come back from the
  // buffer.
  Val changed(55.0);
  Variable_SetGlobal(Names().score.id, kWholeValueIndex, &changed.v);
  IBuffer* reader = IBuffer::FromBytes(saved.data, savedSize, 1);
  EXPECT_TRUE(Variable_LoadGlobals(reader, nullptr));
  delete reader;
  Val score, item;
  Variable_GetGlobal(Names().score.id, kWholeValueIndex, &score.v, false, false);
  Variable_GetGlobal(Names().items.id, 2, &item.v, false, false);
  EXPECT_EQ(score.Real(), 10.0);
  EXPECT_EQ(item.Real(), 7.0);

  // A saved game of another variable layout changes nothing.
  Variable_SetGlobal(Names().score.id, kWholeValueIndex, &changed.v);
  reader = IBuffer::FromBytes(saved.data, savedSize, 1);
  // One more global than were saved imitates another layout. The count is put back before anything
  // else uses it.
  ++g_UserGlobalVariableCount;
  EXPECT_FALSE(Variable_LoadGlobals(reader, nullptr));
  --g_UserGlobalVariableCount;
  delete reader;
  EXPECT_EQ(Error_LastMessage(), "Save game format has changed");
  Val kept;
  Variable_GetGlobal(Names().score.id, kWholeValueIndex, &kept.v, false, false);
  // Still the 55 set just before, so the layout check refused the data before any global was
  // written.
  EXPECT_EQ(kept.Real(), 55.0);

  // A damaged marker count is refused instead of being taken as a length.
  IBuffer damaged(64, eBuffer_Grow, 1);
  // The first number matches the current count and passes the layout check, so it is the second
  // that gets refused. 1e9 still fits a signed 32-bit number and arrives as written.
  Val count(static_cast<double>(g_UserGlobalVariableCount)), huge(1e9);
  damaged.Write(eBuffer_S32, &count.v);
  damaged.Write(eBuffer_S32, &huge.v);
  reader = IBuffer::FromBytes(damaged.data, damaged.position, 1);
  EXPECT_FALSE(Variable_LoadGlobals(reader, nullptr));
  delete reader;
}

TEST_F(AccessTest, ManagedObjectsRefuseWritesInReadOnlyPhases) {
  LoadGame();
  CInstance* a = Place(0);
  a->object->flags |= kObjectFlagManaged;
  Rollback_ManagedCheckOn = true;
  // The guard needs all three settings made here: the managed flag on the object, the check
  // switched on and a read-only depth above 0.
  Rollback_ReadOnlyDepth = 1;
  Val one(1.0);
  // The write answers true although nothing is stored, so callers cannot learn from the result
  // that it was dropped; only the missing member and the report show it.
  EXPECT_TRUE(Variable_SetValue(a, Names().hp.id, kWholeValueIndex, &one.v));
  EXPECT_EQ(a->FindOwnMember(Names().hp.id), nullptr);
  EXPECT_EQ(Error_LastMessage(), "Writing to variable 'hp' in managed object 'obj_a' which is read-only. No error");
  // The settings are global, and the flag belongs to the object and not to this instance, so all
  // of them are undone.
  Rollback_ReadOnlyDepth = 0;
  Rollback_ManagedCheckOn = false;
  a->object->flags &= ~kObjectFlagManaged;
}

}  // namespace
}  // namespace access_test
