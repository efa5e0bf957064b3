// The struct and variable built-ins through the call path by name: reads, writes, existence,
// listing, removal, hashes, globals and the static-struct pair.
#include "MiscTestKit.h"

#include "Files/Code/Code_VariableAccess.h"

namespace misc_test {
namespace {

using StructBuiltins = MiscTest;

// Runs struct and variable built-ins by their script names and checks the value they return, the
// state of the object or the last reported error. A test chains the arguments in script order onto
// a BuiltinCall, hands it to Call with the name, and then often reads the struct directly to
// confirm what the call did. Two pieces of state are shared beyond a single test: the list below,
// filled by the callback given to struct_foreach, and g_GlobalObject, which the globals test swaps
// for a fresh struct and must put back.
std::vector<std::string> g_foreachSeen;
// Records a visit as "name=value", with the value cut to an int so that 1 gives "a=1". A call with
// any argument count but two records nothing, which then shows up as a missing entry in the
// comparison.
void StructTest_RecordMember(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc == 2) g_foreachSeen.push_back(std::string(RValue_StringOrEmpty(&args[0])) + "=" +
                                         std::to_string(static_cast<int>(RValue_ToReal(&args[1]))));
}

// Sorting makes the comparison independent of the order in which names are listed. A result that
// is not an array gives an empty list, so a failed call fails the comparison instead of reading
// pRefArray from the wrong kind of value.
std::vector<std::string> StructTest_Names(const RValue& array) {
  std::vector<std::string> names;
  if (RValue_Kind(&array) != VALUE_ARRAY) return names;
  for (int32_t i = 0; i < array.pRefArray->length; ++i) names.push_back(RValue_StringOrEmpty(&array.pRefArray->items[i]));
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StructBuiltins, InheritedMembersExistButAreNotListed) {
  QnObjectBase* proto = NewStruct();
  SetMember(proto, "inherited", 1);
  QnObjectBase* s = NewStruct();
  // The prototype is linked by hand, so this test does not depend on static_set.
  s->prototype = proto;
  SetMember(s, "own", 2);
  for (const char* name : {"struct_exists", "variable_struct_exists"}) {
    BuiltinCall c;
    c.Object(s).Text("inherited");
    EXPECT_TRUE(RValue_TruthOf(&Call(c, name))) << name;
    BuiltinCall missing;
    missing.Object(s).Text("never_made_name");
    EXPECT_FALSE(RValue_TruthOf(&Call(missing, name))) << name;
  }
  BuiltinCall names;
  names.Object(s);
  // Existence follows the prototype, but the listing and the count stop at the struct itself: one
  // name, not two.
  EXPECT_EQ(StructTest_Names(Call(names, "struct_get_names")), std::vector<std::string>{"own"});
  BuiltinCall count;
  count.Object(s);
  EXPECT_EQ(Real(Call(count, "variable_struct_names_count")), 1);
  BuiltinCall inheritedRead;
  inheritedRead.Object(s).Text("inherited");
  // The read falls through to the prototype and finds its 1; the struct's only own value is 2.
  EXPECT_EQ(Real(Call(inheritedRead, "variable_struct_get")), 1);
}

TEST_F(StructBuiltins, GetsOfMissingOrUndefinedMembersAreUndefined) {
  QnObjectBase* s = NewStruct();
  RValue undefined;
  RValue_InitUndefined(&undefined);
  // This member exists but holds undefined, so a read cannot tell it from the name that was never
  // added.
  s->AddRValueByName("empty", &undefined, 7);
  for (const char* name : {"empty", "absent_member_name"}) {
    BuiltinCall c;
    c.Object(s).Text(name);
    EXPECT_TRUE(IsUndefined(Call(c, "variable_struct_get"))) << name;
  }
  BuiltinCall noTarget;
  noTarget.Real(-4).Text("empty");  // noone
  EXPECT_TRUE(IsUndefined(Call(noTarget, "struct_get")));
  BuiltinCall noCount;
  noCount.Real(-4);
  // Without a target the count is -1, so a caller must not use the result as a size unchecked.
  EXPECT_EQ(Real(Call(noCount, "struct_names_count")), -1);
}

TEST_F(StructBuiltins, SetReportsInternalAndEmptyNamesAndStillWrites) {
  QnObjectBase* s = NewStruct();
  BuiltinCall c;
  c.Object(s).Text("@@x").Real(1);
  Call(c, "struct_set");
  EXPECT_NE(LastReport().find("illegal to use internal names (names that start with @@)"), std::string::npos);
  // The report does not stop the call: the member is there afterwards with the value passed in.
  ASSERT_NE(Member(s, "@@x"), nullptr);
  EXPECT_EQ(RValue_ToReal(Member(s, "@@x")), 1);
  // Clears the first report so that the next check sees only what the empty name causes.
  Error_ClearLast();
  BuiltinCall empty;
  empty.Object(s).Text("").Real(2);
  Call(empty, "variable_struct_set");
  EXPECT_NE(LastReport().find("variable_struct_set: illegal to use empty names"), std::string::npos);
}

TEST_F(StructBuiltins, SetPreAndPostAnswerTheNewAndTheOldValue) {
  QnObjectBase* s = NewStruct();
  SetMember(s, "hp", 5);
  BuiltinCall post;
  post.Object(s).Text("hp").Real(6);
  // hp goes from 5 to 6 to 7. The post form answers what was there before its write, 5, while the
  // pre form below answers what it has just written, 7.
  EXPECT_EQ(Real(Call(post, "variable_struct_set_post")), 5);
  BuiltinCall pre;
  pre.Object(s).Text("hp").Real(7);
  EXPECT_EQ(Real(Call(pre, "variable_struct_set_pre")), 7);
  EXPECT_EQ(RValue_ToReal(Member(s, "hp")), 7);
  BuiltinCall fresh;
  fresh.Object(s).Text("fresh_member").Real(1);
  // A member that did not exist has no old value, so the post form answers undefined.
  EXPECT_TRUE(IsUndefined(Call(fresh, "variable_struct_set_post")));
}

TEST_F(StructBuiltins, HashesReadWriteAndRemoveTheSameMembers) {
  QnObjectBase* s = NewStruct();
  BuiltinCall hash;
  hash.Text("by_hash_member");
  // The id is taken before the struct has the member, then serves for every by-hash call below.
  const double id = Real(Call(hash, "variable_get_hash"));
  BuiltinCall dispose;
  dispose.Text("@@Dispose@@");
  // This name gets no usable id; -1 stands for none.
  EXPECT_EQ(Real(Call(dispose, "variable_get_hash")), -1);
  BuiltinCall set;
  set.Object(s).Text("by_hash_member").Real(42);
  Call(set, "struct_set");
  BuiltinCall get;
  get.Object(s).Real(id);
  EXPECT_EQ(Real(Call(get, "struct_get_from_hash")), 42);
  BuiltinCall exists;
  exists.Object(s).Real(id);
  EXPECT_TRUE(RValue_TruthOf(&Call(exists, "struct_exists_from_hash")));
  BuiltinCall negative;
  negative.Object(s).Real(-3);
  // A negative id is answered with false, not treated as an error of the test's struct.
  EXPECT_FALSE(RValue_TruthOf(&Call(negative, "struct_exists_from_hash")));
  BuiltinCall remove;
  remove.Object(s).Real(id);
  Call(remove, "struct_remove_from_hash");
  EXPECT_EQ(Member(s, "by_hash_member"), nullptr);
  BuiltinCall setByHash;
  setByHash.Object(s).Real(id).Real(3);
  // The member is gone by now, so this write by id makes it afresh for the removal by name that
  // follows.
  Call(setByHash, "struct_set_from_hash");
  BuiltinCall removeByName;
  removeByName.Object(s).Text("by_hash_member");
  Call(removeByName, "variable_struct_remove");
  EXPECT_EQ(Member(s, "by_hash_member"), nullptr);
}

TEST_F(StructBuiltins, InstanceExistsLooksAtEveryLiveInstanceOfAnObject) {
  StartGame({instances_test::Obj("obj_holder")});
  Create(0);
  CInstance* second = Create(0);
  RValue v;
  RValue_InitReal(&v, 9);
  // Only the second instance gets the variable. Object index 0 stands for both, so the existence
  // test finds it while the read, which stops at the first instance, does not.
  Variable_SetValue(second, Variable_GetIdForName("only_second"), kWholeValueIndex, &v);
  BuiltinCall c;
  c.Real(0).Text("only_second");
  EXPECT_TRUE(RValue_TruthOf(&Call(c, "variable_instance_exists")));
  BuiltinCall first;
  first.Real(0).Text("only_second");
  EXPECT_TRUE(IsUndefined(Call(first, "variable_instance_get")));  // the first instance is the target
}

TEST_F(StructBuiltins, ForeachCallsTheFunctionWithEveryNameAndValue) {
  QnObjectBase* s = NewStruct();
  SetMember(s, "a", 1);
  SetMember(s, "b", 2);
  // The list is a global and keeps its entries between runs, so it is emptied before use.
  g_foreachSeen.clear();
  QnObjectBase* fn = JS_NewFunctionObject(&StructTest_RecordMember, 2, false);
  BuiltinCall c;
  c.Object(s).Object(fn);
  Call(c, "struct_foreach");
  std::sort(g_foreachSeen.begin(), g_foreachSeen.end());
  EXPECT_EQ(g_foreachSeen, (std::vector<std::string>{"a=1", "b=2"}));
  BuiltinCall bad;
  // A plain number in place of the struct has to be reported by argument position.
  bad.Real(3).Object(fn);
  Call(bad, "struct_foreach");
  EXPECT_NE(LastReport().find("struct_foreach :: argument 0 should be of type struct"), std::string::npos);
}

TEST_F(StructBuiltins, StaticSetRefusesCyclesAndStaticGetReadsThePrototype) {
  QnObjectBase* a = NewStruct();
  QnObjectBase* b = NewStruct();
  QnObjectBase* oldProto = a->prototype;
  // With b already leading to a, giving a the prototype b would close the loop a, b, a, and a walk
  // up the chain would never end.
  b->prototype = a;
  BuiltinCall cycle;
  cycle.Object(a).Object(b);
  Call(cycle, "static_set");
  EXPECT_NE(LastReport().find("static_set :: infinite loop detected, unable to set"), std::string::npos);
  // A refused call must leave both links as they were.
  EXPECT_EQ(a->prototype, oldProto);
  EXPECT_EQ(b->prototype, a);
  QnObjectBase* c = NewStruct();
  BuiltinCall ok;
  ok.Object(c).Object(a);
  Call(ok, "static_set");
  EXPECT_EQ(c->prototype, a);
  BuiltinCall get;
  get.Object(c);
  RValue& r = Call(get, "static_get");
  ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
  // static_get hands back the prototype object itself, not a copy, so the pointers match.
  EXPECT_EQ(r.pObj, a);
}

TEST_F(StructBuiltins, GlobalsAreWrittenReadAndTested) {
  // The real global object is set aside until the last line. Keep to EXPECT checks in between: a
  // failing ASSERT returns early and would leave the temporary struct in place for later tests.
  QnObjectBase* saved = g_GlobalObject;
  g_GlobalObject = NewStruct();
  BuiltinCall set;
  set.Text("misc_global_score").Real(12);
  Call(set, "variable_global_set");
  BuiltinCall get;
  get.Text("misc_global_score");
  EXPECT_EQ(Real(Call(get, "variable_global_get")), 12);
  BuiltinCall exists;
  exists.Text("misc_global_score");
  EXPECT_TRUE(RValue_TruthOf(&Call(exists, "variable_global_exists")));
  // A global created through variable_global_set carries its own set of flags, which a check of
  // the value alone would not notice.
  EXPECT_EQ(Member(g_GlobalObject, "misc_global_score")->flags, kGlobalVariableFlags);
  BuiltinCall absent;
  absent.Text("misc_global_absent");
  EXPECT_FALSE(RValue_TruthOf(&Call(absent, "variable_global_exists")));
  g_GlobalObject = saved;
}

}  // namespace
}  // namespace misc_test
