// Instances named by numbers: the first instance of a target, instances and structs from values,
// and the internal built-ins' registration.
#include <gtest/gtest.h>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_InternalFunctions.h"
#include "Files/Code/ObjectModel.h"
#include "StructTestKit.h"
#include "instances/InstanceTestKit.h"

namespace {

using instances_test::InstancesTest;
using instances_test::Obj;

// Adds nothing to the base fixture; the name merely groups the tests that need objects loaded and
// instances placed.
class InstanceLookup : public InstancesTest {};

TEST_F(InstanceLookup, FirstInstanceOfATargetSkipsThoseNotLive) {
  ASSERT_TRUE(Load({Obj("o_a"), Obj("o_b")}));
  CInstance* gone = Place(0);
  CInstance* first = Place(0);
  CInstance* other = Place(1);
  // Object 0 has two instances, and this flag leaves one of them eligible, so the lookup below has
  // to answer the other.
  gone->instFlags |= kInstanceDeactivated;
  QnObjectBase* found = Instance_FindFirst(nullptr, nullptr, 0);
  EXPECT_EQ(found, first);
  // One number names either an object or an instance: 0 and 7 are taken as object indexes, while
  // other->id picks that single instance. Negative targets are relative to the first two
  // arguments: -1 gives the first, -2 the second, and -4 gives null. With objects 0 and 1 loaded,
  // 7 matches nothing.
  EXPECT_EQ(Instance_FindFirst(nullptr, nullptr, other->id), other);
  EXPECT_EQ(Instance_FindFirst(first, other, -1), first);
  EXPECT_EQ(Instance_FindFirst(first, other, -2), other);
  EXPECT_EQ(Instance_FindFirst(nullptr, nullptr, 7), nullptr);       // no such object
  EXPECT_EQ(Instance_FindFirst(nullptr, nullptr, 199999), nullptr);  // no such instance
  EXPECT_EQ(Instance_FindFirst(nullptr, nullptr, -4), nullptr);

  RValue args[1]{};
  RValue_InitReal(&args[0], other->id);
  RValue result{};
  RValue_InitUndefined(&result);
  F_JS_GetInstance(result, nullptr, nullptr, 1, args);
  ASSERT_EQ(RValue_Kind(&result), static_cast<uint32_t>(VALUE_OBJECT));
  EXPECT_EQ(result.pObj, other);
}

TEST_F(InstanceLookup, ValuesNameInstancesOrStructs) {
  ASSERT_TRUE(Load({Obj("o_a")}));
  CInstance* a = Place(0);
  RValue v{};
  RValue_InitReal(&v, a->id);
  EXPECT_EQ(RValue_ToInstanceOrStruct(&v), a);
  RValue_InitReal(&v, 0);
  EXPECT_EQ(RValue_ToInstanceOrStruct(&v), a);
  v.kind = VALUE_REF;
  // A reference packs its type in the upper 32 bits and the id in the lower 32. The cast through
  // uint32_t keeps a negative id from spreading its sign into the type half. The same id under the
  // list type below gives null, so the type half decides.
  v.v64 = (static_cast<int64_t>(kRefTypeInstance) << 32) | static_cast<uint32_t>(a->id);
  EXPECT_EQ(RValue_ToInstanceOrStruct(&v), a);
  v.v64 = (static_cast<int64_t>(kRefTypeDsList) << 32) | static_cast<uint32_t>(a->id);
  EXPECT_EQ(RValue_ToInstanceOrStruct(&v), nullptr);
  QnObjectBase* s = Kit_NewStruct();
  Kit_ObjectValue(&v, s);
  EXPECT_EQ(RValue_ToInstanceOrStruct(&v), s);
  RValue_InitUndefined(&v);
  EXPECT_EQ(RValue_ToInstanceOrStruct(&v), nullptr);
}

TEST(InternalFunctions, RegisteredInOrderUnderTheirNames) {
  // Starts from an empty table, because the count of 28 further down covers everything registered;
  // the matching call at the end leaves no entries behind for other tests.
  Function_FreeTable();
  Code_RegisterInternalFunctions();
  const char* const inOrder[] = {"@@NewVLSObject@@", "@@NewVLSArray@@", "@@This@@", "$PRINT", "testFailed",
                                 "@@typeof@@", "@@GlobalScope@@", "@@NewObject@@", "@@SetStatic@@"};
  // Starting at -1 lets the first name sit at index 0. Each later name must have a higher index
  // than the one before, but other entries may stand between them.
  int32_t previous = -1;
  for (const char* name : inOrder) {
    int32_t index = Function_FindBuiltIn(name);
    EXPECT_GT(index, previous) << name;
    previous = index;
  }
  EXPECT_EQ(Function_GetEntry(Function_FindBuiltIn("@@NewObject@@"))->function, F_JS_NewObject);
  EXPECT_EQ(Function_GetEntry(Function_FindBuiltIn("@@try_hook@@"))->argCount, 2);
  EXPECT_EQ(Function_GetCount(), 28);
  Function_FreeTable();
}

}  // namespace
