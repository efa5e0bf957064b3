// The built-in variable registry and the variable-name tables.
#include <string>
#include <vector>

#include "CodeTestKit.h"
#include "Files/Function/Function_Date.h"
#include "Platform/MemoryManager.h"

namespace {

using code_test::CodeTest;

struct GetterCall {
  int calls = 0;
  QnObjectBase* instance = nullptr;
  int32_t arrayIndex = 0;
};
GetterCall g_getter;

bool TestGetter(QnObjectBase* instance, int32_t arrayIndex, RValue* out) {
  ++g_getter.calls;
  g_getter.instance = instance;
  g_getter.arrayIndex = arrayIndex;
  RValue_InitReal(out, 12.5);
  return true;
}
bool TestSetter(QnObjectBase*, int32_t, RValue*) { return true; }

class VariableRegistryTest : public CodeTest {
 protected:
  void SetUp() override {
    CodeTest::SetUp();
    g_getter = GetterCall{};
  }
  // x, y (read-only) and room, in that order.
  static void RegisterThree() {
    Variable_BuiltIn_Add("x", TestGetter, TestSetter);
    Variable_BuiltIn_Add("y", TestGetter, nullptr);
    Variable_BuiltIn_Add("room", TestGetter, TestSetter);
  }
};

TEST_F(VariableRegistryTest, BuiltInVariablesTakeSlotsInRegistrationOrder) {
  std::string name = "x";
  Variable_BuiltIn_Add(name.c_str(), TestGetter, TestSetter);
  name = "changed";  // the registry keeps its own copy
  Variable_BuiltIn_Add("y", TestGetter, nullptr);
  EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
  EXPECT_EQ(Variable_BuiltIn_Find("y"), 1);
  EXPECT_EQ(Variable_BuiltIn_Find("changed"), -1);
  EXPECT_EQ(Variable_BuiltIn_Find(nullptr), -1);
  EXPECT_STREQ(Variable_BuiltIn_GetName(0), "x");
  EXPECT_EQ(Variable_BuiltIn_GetEntry(0)->canSet, 1);
  EXPECT_EQ(Variable_BuiltIn_GetEntry(1)->canSet, 0);
  for (int32_t index : {-1, 2, 499, 10000})
    EXPECT_STREQ(Variable_BuiltIn_GetName(index), "<unknown built-in variable>") << index;
}

TEST_F(VariableRegistryTest, NamesKeepTheirSlotsWhenTheMapGrows) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("builtin_var_" + std::to_string(i));
  for (const std::string& n : names) Variable_BuiltIn_Add(n.c_str(), TestGetter, nullptr);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(Variable_BuiltIn_Find(names[i].c_str()), i);
}

TEST_F(VariableRegistryTest, The501stRegistrationIsDroppedAndTheCountStays500) {
  std::vector<std::string> names;
  for (int i = 0; i <= kBuiltInVariableSlots; ++i) names.push_back("v" + std::to_string(i));
  testing::internal::CaptureStderr();
  for (const std::string& n : names) Variable_BuiltIn_Add(n.c_str(), TestGetter, nullptr);
  const std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("INTERNAL ERROR: Adding too many variables"), std::string::npos);
  EXPECT_EQ(Variable_BuiltIn_Count(), kBuiltInVariableSlots);
  EXPECT_EQ(Variable_BuiltIn_Find("v499"), 499);
  EXPECT_EQ(Variable_BuiltIn_Find("v500"), -1);
}

TEST_F(VariableRegistryTest, CompiledReadsCallTheGetterOnlyForRegisteredSlots) {
  RegisterThree();
  auto* instance = reinterpret_cast<QnObjectBase*>(0x40);
  RValue out;
  ASSERT_TRUE(Variable_GetBuiltIn(instance, 2, 7, &out));
  EXPECT_EQ(out.val, 12.5);
  EXPECT_EQ(g_getter.instance, instance);
  EXPECT_EQ(g_getter.arrayIndex, 7);

  // Negative, past the registered slots (a slot the table has but nobody filled), past the
  // table, and past the id space: refused, out value unset, no getter run.
  for (int32_t index : {-1, 3, 499, 500, 9999, 10000}) {
    SCOPED_TRACE(index);
    out.kind = VALUE_REAL;
    EXPECT_FALSE(Variable_GetBuiltIn(instance, index, 0, &out));
    EXPECT_EQ(out.kind, VALUE_UNSET);
  }
  EXPECT_EQ(g_getter.calls, 1);
}

TEST_F(VariableRegistryTest, BuiltInNamesGetTheirSlotNeverAUserId) {
  RegisterThree();
  EXPECT_EQ(Variable_GetIdForName("x"), 0);
  EXPECT_EQ(Variable_GetIdForName("room"), 2);
  EXPECT_EQ(Variable_LookupId("y"), 1);
  EXPECT_EQ(Variable_FindOrAddByName("room"), 2);
  EXPECT_EQ(Variable_NameCount(), 0);
  EXPECT_EQ(Variable_FindIdOrBuiltIn("y"), 1);
  EXPECT_EQ(Variable_FindId("y"), -1);
  for (int32_t kind : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(Variable_FindIdOfKind("x", kind), 0) << kind;
}

TEST_F(VariableRegistryTest, UserNamesTakeIdsFrom100000OnceEach) {
  RegisterThree();
  EXPECT_EQ(Variable_GetIdForName("___struct___0"), 100000);
  EXPECT_EQ(Variable_GetIdForName("score"), 100001);
  EXPECT_EQ(Variable_GetIdForName("score"), 100001);
  EXPECT_EQ(Variable_FindOrAddByName("lives"), 100002);
  EXPECT_EQ(Variable_NameCount(), 3);

  EXPECT_STREQ(Variable_GetName(0, 100000), "___struct___0");
  EXPECT_STREQ(Variable_GetName(0, 100002), "lives");
  EXPECT_STREQ(Variable_GetName(0, 1), "y");
  EXPECT_STREQ(Variable_GetName(0, 99999), "<unknown built-in variable>");
  EXPECT_STREQ(Variable_GetName(0, -1), "<unknown built-in variable>");
  EXPECT_STREQ(Variable_GetName(0, 100003), "<unknown variable>");
  EXPECT_STREQ(Variable_GetName(0, 0x7FFFFFFF), "<unknown variable>");

  EXPECT_EQ(Variable_FindIdOfKind("score", 1), 100001);
  EXPECT_EQ(Variable_FindIdOfKind("score", 3), -1);
  EXPECT_EQ(Variable_FindIdOfKind("missing", 0), -1);
}

TEST_F(VariableRegistryTest, SecondPassNamesAndLaterNamesNeverShareAnId) {
  // The loader's second pass gives a name it has not seen an id; a name an engine class asks for
  // afterwards must get a different one, and each id must name its own text.
  Variable_InitNameTables(2, 2);
  EXPECT_EQ(Variable_FindOrAddByName("a"), 100000);
  EXPECT_EQ(Variable_FindOrAddByName("b"), 100001);
  const int32_t late = Variable_LookupId("undefined");
  const int32_t property = Variable_GetIdForName("toString");
  EXPECT_NE(late, property);
  EXPECT_STREQ(Variable_GetName(0, late), "undefined");
  EXPECT_STREQ(Variable_GetName(0, property), "toString");
  EXPECT_EQ(Variable_LookupId("a"), 100000);
  EXPECT_EQ(Variable_LookupId("undefined"), late);
}

// A name the loader adds with its id, each of its allocations refused in turn (the name's copy, the
// map's growth) while the map fills: a refused add keeps nothing and leaves the name unknown; the
// add that meets no refusal makes it known.
TEST_F(VariableRegistryTest, ARefusedNameAddKeepsNothing) {
  Variable_InitNameTables(0, 0);
  for (int32_t i = 0; i < 40; ++i) {
    const std::string name = "loaded" + std::to_string(i);
    for (int64_t allowed = 0;; ++allowed) {
      ASSERT_LT(allowed, 10);
      const int32_t blocks = MemoryManager_HeapBlocks();
      MemoryManager_RefuseOnThisThreadAfter(allowed);
      try {
        Variable_AddName(name.c_str(), kFirstUserVariableId + i);
      } catch (const std::bad_alloc&) {
      }
      const bool came = !MemoryManager_RefusalPending();
      MemoryManager_RefuseOnThisThreadAfter(-1);
      if (!came) break;
      EXPECT_EQ(Variable_FindId(name.c_str()), -1) << name << ", allocation " << allowed;
      EXPECT_EQ(MemoryManager_HeapBlocks(), blocks) << name << ", allocation " << allowed;
    }
    EXPECT_EQ(Variable_FindId(name.c_str()), kFirstUserVariableId + i) << name;
  }
}

TEST_F(VariableRegistryTest, InitNameTablesStartsTheIdsAfresh) {
  Variable_GetIdForName("old");
  Variable_InitNameTables(4, 4);
  EXPECT_EQ(Variable_FindId("old"), -1);
  EXPECT_EQ(Variable_NameCount(), 0);
  EXPECT_EQ(Variable_GetIdForName("new"), 100000);
  // Growth past the room given keeps earlier names.
  for (int i = 0; i < 40; ++i) Variable_GetIdForName(("n" + std::to_string(i)).c_str());
  EXPECT_STREQ(Variable_GetName(0, 100000), "new");
  EXPECT_STREQ(Variable_GetName(0, 100040), "n39");
}

}  // namespace

namespace {

TEST(DateNow, FollowsTheTimeZoneSetting) {
  // Read back into seconds since the epoch, each by its own zone's rule: both must give now.
  const time_t before = time(nullptr);
  g_DateLocalTime = false;
  struct tm utc = Date_GetNowTm();
  g_DateLocalTime = true;
  struct tm local = Date_GetNowTm();
  const time_t after = time(nullptr);
  EXPECT_GE(timegm(&utc), before);
  EXPECT_LE(timegm(&utc), after);
  EXPECT_GE(mktime(&local), before);
  EXPECT_LE(mktime(&local), after);
}

}  // namespace
