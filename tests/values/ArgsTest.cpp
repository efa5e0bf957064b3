// Argument getters and reference values: what built-ins read from their arguments, and what they
// report when an argument is of the wrong kind.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionTable.h"
#include "Files/Code/GC.h"
#include "Files/Code/Nursery.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"

namespace {

// Well below 2^24, so it is exact as a float and the float getter can be compared with it
// directly.
constexpr int32_t kTestInstanceId = 100123;

// Installed as g_InstanceIdOf during each test. It answers for objects marked as instances and
// returns false for others, leaving *id untouched; that is why instance_ reads as a number and
// plain_ is reported as a struct.
bool ArgsTestInstanceId(QnObjectBase* object, int32_t* id) {
  if (object->objectKind != OBJECT_KIND_INSTANCE) return false;
  *id = kTestInstanceId;
  return true;
}

// Argument slots built by the test, contiguous as a built-in receives them; strings get a record
// of their own and every slot is released at the end.
constexpr int kArgSlots = 4;

// The builders write the slot chosen by At and return the object, so a whole argument list can be
// chained: At(0).Real(1).At(1).Text("x") fills slots 0 and 1. The cursor stays where it was put,
// so a builder called without At rewrites the last chosen slot.
struct Args {
  RValue slots[kArgSlots];
  int cur = 0;  // the slot the builders below write

  // Each slot needs a valid kind from the start, because Set and the destructor both hand it to
  // RValue_Free.
  Args() {
    for (RValue& v : slots) {
      v.v64 = 0;
      v.flags = 0;
      v.kind = VALUE_UNDEFINED;
    }
  }
  // The destructor releases the slots, so copying is barred to keep one owner for them.
  Args(const Args&) = delete;
  ~Args() {
    for (RValue& v : slots) RValue_Free(&v);
  }
  // Lets an Args go straight to a getter that expects the argument pointer.
  operator RValue*() { return slots; }
  RValue& v() { return slots[cur]; }
  Args& At(int i) { cur = i; return *this; }
  // Releases the old value before overwriting it, so a test may reuse a slot. The bits are stored
  // as given and no count is taken on anything they point to; zero bits with a pointer kind make a
  // null pointer, which some tests want.
  Args& Set(uint32_t kind, int64_t bits) {
    RValue_Free(&v());
    v().v64 = bits;
    v().flags = 0;
    v().kind = kind;
    return *this;
  }
  // Set releases the old value and fixes the kind; the payload is then written as a double.
  Args& Real(double d) { Set(VALUE_REAL, 0); v().val = d; return *this; }
  Args& Bool(bool b) { Set(VALUE_BOOL, 0); v().val = b ? 1.0 : 0.0; return *this; }
  // The cast to uint32_t stops sign extension: -1 is stored as 0x00000000FFFFFFFF, with the upper
  // half zero, and not as 64 set bits.
  Args& Int(int32_t n) { return Set(VALUE_INT32, static_cast<uint32_t>(n)); }
  Args& Long(int64_t n) { return Set(VALUE_INT64, n); }
  // Going through undefined first releases whatever the slot held before the new string record is
  // put in.
  Args& Text(const char* s) { Set(VALUE_UNDEFINED, 0); RValue_InitStringCopy(&v(), s); return *this; }
  Args& Ref(int32_t type, int32_t index) { return Set(VALUE_REF, RefValue_Make(type, index)); }
  // The slot merely points at the caller's object, which has to outlive this Args.
  Args& Object(QnObjectBase* o) { Set(VALUE_OBJECT, 0); v().pObj = o; return *this; }
};

// The getters take their context from globals: g_CurrentFunction supplies the name that starts
// each report, and g_InstanceIdOf turns an object into an instance id. The fixture points both at
// its own data before a test and detaches them afterwards; the tests then compare returned values
// and the last error message.
class ArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests expect an empty message after good reads, so one left by an earlier test has
    // to go.
    Error_ClearLast();
    savedHook_ = g_InstanceIdOf;
    g_InstanceIdOf = &ArgsTestInstanceId;
    entry_ = {"test_builtin", nullptr, -1};
    // Points into the fixture, which is destroyed after the test; TearDown has to clear it.
    g_CurrentFunction = &entry_;
    // plain_ keeps the kind its constructor gave it, so the kind is the one difference between the
    // two objects.
    instance_.objectKind = OBJECT_KIND_INSTANCE;
  }
  // Runs even when an ASSERT ends a test early, so a method built-in installed by a test does not
  // reach the next one, which may count on there being none.
  void TearDown() override {
    g_InstanceIdOf = savedHook_;
    g_CurrentFunction = nullptr;
    g_MethodBuiltin = nullptr;
    Nursery_Reset();
  }

  InstanceIdFn savedHook_ = nullptr;
  BuiltinFunctionEntry entry_{};
  QnObjectBase instance_{0, static_cast<int32_t>(VALUE_UNSET)};
  QnObjectBase plain_{0, static_cast<int32_t>(VALUE_UNSET)};
};

TEST_F(ArgsTest, NumericGettersConvertTheKindsTheyAccept) {
  // The make functions are lambdas without captures, so they convert to plain function pointers.
  // Two rows show the 32-bit getters keeping the low half of a 64-bit value: 0x100000007 gives 7,
  // and 4294967296.5 is first cut to 4294967296, or 0x100000000, whose low half is 0.
  struct Case {
    const char* name;
    void (*make)(Args&);
    double real;      // QnGetReal
    int32_t i32;      // QnGetInt32
    uint32_t u32;     // QnGetUint32
    int64_t i64;      // QnGetInt64
  } cases[] = {
      {"real", [](Args& a) { a.Real(12.75); }, 12.75, 12, 12, 12},
      {"negative real", [](Args& a) { a.Real(-1); }, -1, -1, 0xFFFFFFFFu, -1},
      {"bool", [](Args& a) { a.Bool(true); }, 1, 1, 1, 1},
      {"int32", [](Args& a) { a.Int(-5); }, -5, -5, 0xFFFFFFFBu, -5},
      {"int64", [](Args& a) { a.Long(0x100000007LL); }, 4294967303.0, 7, 7, 0x100000007LL},
      {"ref", [](Args& a) { a.Ref(kRefTypeDsList, 9); }, 9, 9, 9, 9},
      {"numeric text", [](Args& a) { a.Text("12"); }, 12, 12, 12, 12},
      {"hexadecimal text", [](Args& a) { a.Text("0x1F"); }, 31, 31, 31, 31},
      {"text with trailing blanks", [](Args& a) { a.Text("2.5  "); }, 2.5, 2, 2, 2},
      {"truncated to 64 bits first", [](Args& a) { a.Real(4294967296.5); }, 4294967296.5, 0, 0, 4294967296LL},
  };
  for (const Case& c : cases) {
    Args a;
    c.make(a);
    EXPECT_DOUBLE_EQ(QnGetReal(a, 0), c.real) << c.name;
    EXPECT_EQ(QnGetInt32(a, 0), c.i32) << c.name;
    EXPECT_EQ(QnGetUint32(a, 0), c.u32) << c.name;
    EXPECT_EQ(QnGetInt64(a, 0), c.i64) << c.name;
    // The expected float comes from the real column; 4294967303, for example, rounds to 4294967296
    // as a float.
    EXPECT_FLOAT_EQ(QnGetFloat(a, 0), static_cast<float>(c.real)) << c.name;
    // An accepted kind must convert silently, whichever of the five getters reads it.
    EXPECT_EQ(Error_LastMessage(), "") << c.name;
  }
}

TEST_F(ArgsTest, WrongKindsAreReportedWithTheBuiltInNameAndGiveTheDefault) {
  Args args;
  args.At(2).Text("-12");
  EXPECT_EQ(QnGetInt32(args, 2), 0);
  // These reports count arguments from 1, so slot 2 appears as argument 3. The tag in brackets
  // tells which getter complained.
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 3 incorrect type (string) expecting a Number (QnGI32)");
  EXPECT_FLOAT_EQ(QnGetFloat(args, 2), -12.0f);  // a leading minus is taken by the float getter only

  // Slot 0 is still undefined, and each row reads it with another getter. The default is zero or
  // null, except for QnGetPtrOrInt, which gives -1. The array getter's report differs in form and
  // prints the slot index from 0.
  struct Case {
    const char* report;
    void (*read)(RValue* args);
  } cases[] = {
      {"test_builtin argument 1 incorrect type (undefined) expecting a Number (QnGR)", [](RValue* a) { EXPECT_EQ(QnGetReal(a, 0), 0.0); }},
      {"test_builtin argument 1 incorrect type (undefined) expecting a Number (QnGF)", [](RValue* a) { EXPECT_EQ(QnGetFloat(a, 0), 0.0f); }},
      {"test_builtin argument 1 incorrect type (undefined) expecting a Number (QnGU32)", [](RValue* a) { EXPECT_EQ(QnGetUint32(a, 0), 0u); }},
      {"test_builtin argument 1 incorrect type (undefined) expecting a Number", [](RValue* a) { EXPECT_EQ(QnGetInt64(a, 0), 0); }},
      {"test_builtin argument 1 incorrect type (undefined) expecting a Pointer", [](RValue* a) { EXPECT_EQ(QnGetPtr(a, 0), nullptr); }},
      {"test_builtin argument 1 incorrect type (undefined) expecting a Number or Pointer", [](RValue* a) { EXPECT_EQ(QnGetPtrOrInt(a, 0), -1); }},
      {"test_builtin argument 1 incorrect type (undefined) needs to be a struct", [](RValue* a) { EXPECT_EQ(QnGetStruct(a, 0), nullptr); }},
      {"test_builtin :: argument 0 is not an array", [](RValue* a) { EXPECT_EQ(QnGetArray(a, 0, false), nullptr); }},
  };
  for (const Case& c : cases) {
    // Without this a getter that reported nothing could be judged by the message of the row
    // before.
    Error_ClearLast();
    c.read(args);
    EXPECT_EQ(Error_LastMessage(), c.report);
  }

  // The word is not taken as a boolean: the getter reports the string and answers false.
  args.At(1).Text("true");
  Error_ClearLast();
  EXPECT_FALSE(QnGetBool(args, 1));
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 2 incorrect type (string) expecting a Boolean (QnGB)");
  // Text that does not start as a number is reported and gives 0, whereas "12abc" in the next test
  // gives NaN without a report.
  args.At(1).Text("abc");
  EXPECT_EQ(QnGetReal(args, 1), 0.0);
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 2 incorrect type (string) expecting a Number (QnGR)");

  // With no current built-in the report keeps its form and a fixed name takes the place of the
  // real one. Slot 1 still holds "abc".
  g_CurrentFunction = nullptr;
  EXPECT_EQ(QnGetInt32(args, 1), 0);
  EXPECT_EQ(Error_LastMessage(), "Unknown Function argument 2 incorrect type (string) expecting a Number (QnGI32)");
}

// Text that starts like a number but does not end as one counts as a Number argument, so the
// result is NaN and no error is raised. A bare "0x" prefix without digits belongs here too.
TEST_F(ArgsTest, NumericTextThatIsNotWhollyANumberReadsAsNaN) {
  Args a;
  a.Text("12abc");
  EXPECT_TRUE(std::isnan(QnGetReal(a, 0)));
  a.Text("0x");
  EXPECT_TRUE(std::isnan(QnGetReal(a, 0)));
  a.Text("0xFFFFFFFFF");  // beyond int32: read as an int64
  EXPECT_EQ(QnGetInt64(a, 0), 0xFFFFFFFFFLL);
  // 0xFFFFFFFFF is 2^36 - 1, which a double holds exactly.
  EXPECT_DOUBLE_EQ(QnGetReal(a, 0), 68719476735.0);
  EXPECT_EQ(Error_LastMessage(), "");
}

TEST_F(ArgsTest, InstancesReadAsTheirIdExceptForReals) {
  Args a;
  a.Object(&instance_);
  EXPECT_EQ(QnGetInt32(a, 0), kTestInstanceId);
  EXPECT_EQ(QnGetUint32(a, 0), static_cast<uint32_t>(kTestInstanceId));
  EXPECT_EQ(QnGetInt64(a, 0), kTestInstanceId);
  EXPECT_FLOAT_EQ(QnGetFloat(a, 0), static_cast<float>(kTestInstanceId));
  EXPECT_EQ(Error_LastMessage(), "");
  // The real getter does not accept the instance that the integer and float getters have just
  // turned into an id; it reports a struct and gives 0.
  EXPECT_EQ(QnGetReal(a, 0), 0.0);
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 1 incorrect type (struct) expecting a Number (QnGR)");

  Error_ClearLast();
  // The two objects behave in opposite ways: an instance reads as a number but is refused as a
  // struct, while a plain object passes as a struct and is refused as a number, because the hook
  // has no id for it.
  EXPECT_EQ(QnGetStruct(a, 0), nullptr);
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 1 cannot be an instance");
  a.Object(&plain_);
  EXPECT_EQ(QnGetStruct(a, 0), &plain_);
  EXPECT_EQ(QnGetInt32(a, 0), 0);
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 1 incorrect type (struct) expecting a Number (QnGI32)");
}

// Numbers are not tested for being non-zero: 0.5 and -1 are false, 0.51 and 2 are true. A bool
// slot holding NaN is true, a pointer is true unless null, and undefined is false without a
// report.
TEST_F(ArgsTest, BoolGetterTruthTable) {
  // Only its address is used, as a pointer that is not null.
  int dummy = 0;
  struct Case {
    const char* name;
    void (*make)(Args&, void*);
    bool want;
  } cases[] = {
      {"0.5", [](Args& a, void*) { a.Real(0.5); }, false},
      {"0.51", [](Args& a, void*) { a.Real(0.51); }, true},
      {"bool NaN", [](Args& a, void*) { a.Set(VALUE_BOOL, 0); a.v().val = NAN; }, true},
      {"bool 0", [](Args& a, void*) { a.Bool(false); }, false},
      {"ptr", [](Args& a, void* p) { a.Set(VALUE_PTR, 0); a.v().ptr = p; }, true},
      {"null ptr", [](Args& a, void*) { a.Set(VALUE_PTR, 0); }, false},
      {"int32 -1", [](Args& a, void*) { a.Int(-1); }, false},
      {"ref 1", [](Args& a, void*) { a.Ref(kRefTypeSprite, 1); }, true},
      {"int64 2", [](Args& a, void*) { a.Long(2); }, true},
      {"undefined", [](Args& a, void*) { a.Set(VALUE_UNDEFINED, 0); }, false},
  };
  for (const Case& c : cases) {
    Args a;
    c.make(a, &dummy);
    EXPECT_EQ(QnGetBool(a, 0), c.want) << c.name;
  }
  EXPECT_EQ(Error_LastMessage(), "");
}

// A real is written with two decimals, so 0.5 becomes "0.50", and a reference as its type name and
// index. A kind the getter refuses gives an empty string and a report, so the caller still gets a
// valid pointer.
TEST_F(ArgsTest, StringGetterGivesTextOrTheTextForm) {
  Args args;
  args.At(0).Text("hello");
  args.At(1).Real(0.5);
  args.At(2).Ref(kRefTypeDsList, 4);
  args.At(3).Set(VALUE_VEC3, 0);
  EXPECT_STREQ(QnGetString(args, 0), "hello");
  EXPECT_STREQ(QnGetString(args, 1), "0.50");
  EXPECT_STREQ(QnGetString(args, 2), "ref ds_list 4");
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_STREQ(QnGetString(args, 3), "");
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 4 incorrect type (vec3) expecting a String (QnGS)");
  // A slot of string kind without a record behind it also reads as an empty string.
  Args nullString;
  nullString.Set(VALUE_STRING, 0);
  EXPECT_STREQ(QnGetString(nullString, 0), "");
}

TEST_F(ArgsTest, ArrayGetterRefusesImmutableArraysWhenAskedTo) {
  RefArray record{};
  // The last argument of the getter decides whether this flag matters: false returns the record
  // all the same, true refuses it with a report and null.
  record.flags = kArrayImmutable;
  Args a;
  a.Set(VALUE_ARRAY, 0);
  a.v().pRefArray = &record;
  EXPECT_EQ(QnGetArray(a, 0, false), &record);
  EXPECT_EQ(QnGetArray(a, 0, true), nullptr);
  EXPECT_EQ(Error_LastMessage(), "test_builtin :: argument 0 cannot be an immutable array");
  a.Set(VALUE_UNDEFINED, 0);  // the record is the test's own
}

TEST_F(ArgsTest, ReferenceValuesCheckTypeAndRange) {
  Args args;
  args.At(0).Ref(kRefTypeDsMap, 2);
  EXPECT_EQ(QnGetRefValue(args, 0, kRefTypeDsList, false), -1);
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 1 incorrect type (ds_map) expecting a ds_list");
  // The mismatch still gives -1 when the last argument is true; that argument silences the report
  // alone.
  Error_ClearLast();
  EXPECT_EQ(QnGetRefValue(args, 0, kRefTypeDsList, true), -1);
  EXPECT_EQ(Error_LastMessage(), "");
  // A matching reference comes back whole, with type and index still packed together, and not as
  // the bare index 2.
  EXPECT_EQ(QnGetRefValue(args, 0, kRefTypeDsMap, false), RefValue_Make(kRefTypeDsMap, 2));

  // A plain number carries no type to check, so it is returned as it is.
  args.At(1).Real(3);
  EXPECT_EQ(QnGetRefValue(args, 1, kRefTypeDsList, false), 3);
  args.At(1).Set(VALUE_UNDEFINED, 0);
  EXPECT_EQ(QnGetRefValue(args, 1, kRefTypeBuffer, false), -1);
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 2 incorrect type (undefined) expecting a buffer");

  Error_ClearLast();
  args.At(0).Ref(kRefTypeDsList, 2);
  // Entries 0 and 2 are present and 1 is empty. The addresses merely serve as pointers that are
  // not null.
  void* table[3] = {&args.slots[0], nullptr, &args.slots[1]};
  // Unlike QnGetRefValue, this getter returns the bare index.
  EXPECT_EQ(QnGetRef(args, 0, kRefTypeDsList, 3, table, false, false), 2);
  EXPECT_EQ(Error_LastMessage(), "");
  // An empty entry inside the range gets the same report as an index past the end. The "max" in it
  // is the table size, so with 3 the highest index is 2.
  args.At(0).Ref(kRefTypeDsList, 1);
  EXPECT_EQ(QnGetRef(args, 0, kRefTypeDsList, 3, table, false, false), 1);
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 1 invalid reference to (ds_list) - requested 1 max is 3");
  args.At(0).Ref(kRefTypeDsList, 7);
  EXPECT_EQ(QnGetRef(args, 0, kRefTypeDsList, 3, table, false, false), 7);  // index returned even so
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 1 invalid reference to (ds_list) - requested 7 max is 3");
  Error_ClearLast();
  // The first of the two flags silences the report; the index is still returned.
  EXPECT_EQ(QnGetRef(args, 0, kRefTypeDsList, 3, table, true, false), 7);
  EXPECT_EQ(Error_LastMessage(), "");
  // With no table to look in, the range check still applies, and -1 fails it.
  args.At(0).Int(-1);
  EXPECT_EQ(QnGetRef(args, 0, kRefTypeSurface, 5, nullptr, false, false), -1);
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 1 invalid reference to (surface) - requested -1 max is 5");

  Error_ClearLast();
  args.At(0).Ref(kRefTypeBuffer, 6);
  // A validator takes the place of the table and size, so its report names the requested index but
  // no maximum.
  RefValidator evenOnly = [](int32_t i) { return i % 2 == 0; };
  EXPECT_EQ(QnGetRefChecked(args, 0, kRefTypeBuffer, evenOnly, false, false), 6);
  EXPECT_EQ(Error_LastMessage(), "");
  args.At(0).Ref(kRefTypeBuffer, 5);
  EXPECT_EQ(QnGetRefChecked(args, 0, kRefTypeBuffer, evenOnly, false, false), 5);
  EXPECT_EQ(Error_LastMessage(), "test_builtin argument 1 invalid reference to (buffer) - requested 5");
  Error_ClearLast();
  // Without a validator no index is refused: the 5 reported just before now passes.
  EXPECT_EQ(QnGetRefChecked(args, 0, kRefTypeBuffer, nullptr, false, false), 5);
  EXPECT_EQ(Error_LastMessage(), "");
}

TEST_F(ArgsTest, ReferenceTypeTableLookups) {
  struct Case {
    const char* name;
    int32_t id;
  } cases[] = {
      {"instance", 0x4000001}, {"ds_priority", 0x2000020}, {"object", 0x1000000}, {"script", 0x1000005},
      {"particle_system_resource", 0x100000B}, {"particle_type", 0x4000010}, {"flexpanel", 0x8000007},
      {"tilemap", 0x100000C}, {"tileset", 0x100000D},
  };
  // Each pair is looked up both ways, so a name and its id have to agree in the two directions.
  for (const Case& c : cases) {
    EXPECT_STREQ(RefType_Name(c.id), c.name);
    EXPECT_EQ(RefType_FromName(c.name), c.id);
  }
  // An id that is not in the table gets a printable name, not null, so it can go into a message.
  // Names must match in full and in case; anything else, a null name included, gives -1.
  EXPECT_STREQ(RefType_Name(0x1000010), "unknown");
  EXPECT_EQ(RefType_FromName("Sprite"), -1);
  EXPECT_EQ(RefType_FromName("sprit"), -1);
  EXPECT_EQ(RefType_FromName(nullptr), -1);
}

// The check reads the object it is handed, not the arguments, and its report puts "()" after the
// built-in's name.
TEST_F(ArgsTest, InstanceContextCheckNamesTheBuiltIn) {
  EXPECT_TRUE(CheckInstanceContext(&instance_));
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_FALSE(CheckInstanceContext(&plain_));
  EXPECT_EQ(Error_LastMessage(), "test_builtin() must be called in an instance context");
  g_CurrentFunction = nullptr;
  EXPECT_FALSE(CheckInstanceContext(&plain_));
  EXPECT_EQ(Error_LastMessage(), "Unknown Function() must be called in an instance context");
}

// Stands in for the method built-in: answers a method value made from the index it is given.
QnObjectBase* g_argsTestMethod = nullptr;
int32_t g_argsTestMethodIndex = -1;
QnObjectBase* g_argsTestMethodSelf = nullptr;

// Fixes the call the getter has to make: two arguments, undefined first and the function index
// second, as a real. The count is asserted before the slots are read and the kind before val is
// used.
void ArgsTestMethodBuiltin(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ASSERT_EQ(argc, 2);
  EXPECT_EQ(RValue_Kind(&args[0]), VALUE_UNDEFINED);
  ASSERT_EQ(RValue_Kind(&args[1]), VALUE_REAL);
  g_argsTestMethodIndex = static_cast<int32_t>(args[1].val);
  g_argsTestMethodSelf = self;
  RValue_InitObject(&result, g_argsTestMethod);
}

TEST_F(ArgsTest, FunctionGetterTurnsFunctionIndicesIntoMethods) {
  // Declared before the argument slots, so it is destroyed after them and no slot outlives the
  // object it points to.
  QnObjectBase method(0, static_cast<int32_t>(VALUE_UNSET));
  method.objectKind = OBJECT_KIND_SCRIPTREF;
  int32_t savedCount = g_FunctionCount;
  // Puts index 3 inside the registered range and index 12 outside it, whatever the real table
  // holds.
  g_FunctionCount = 10;

  Args a;
  a.At(0).Object(&method).At(1).Real(3).At(2).Text("not a function").At(3).Real(12);
  EXPECT_EQ(QnGetFunction(a, 0, nullptr, nullptr), &a.slots[0]);  // a method is passed through

  EXPECT_EQ(QnGetFunction(a, 1, nullptr, nullptr), nullptr);  // no method built-in installed yet
  EXPECT_EQ(Error_LastMessage(), "test_builtin :: argument 1 is neither a method or a function");

  g_MethodBuiltin = &ArgsTestMethodBuiltin;
  g_argsTestMethod = &method;
  RValue* made = QnGetFunction(a, 1, &instance_, nullptr);
  ASSERT_NE(made, nullptr);
  // The method comes back in a value of its own, so the argument slot keeps its number.
  EXPECT_NE(made, &a.slots[1]);
  EXPECT_EQ(RValue_Kind(made), VALUE_OBJECT);
  EXPECT_EQ(made->pObj, &method);
  EXPECT_EQ(g_argsTestMethodIndex, 3);
  EXPECT_EQ(g_argsTestMethodSelf, &instance_);

  // A script reference works like a number: its index is taken out and passed on, here 4.
  a.At(1).Ref(kRefTypeScript, 4);
  ASSERT_NE(QnGetFunction(a, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(g_argsTestMethodIndex, 4);

  Error_ClearLast();
  EXPECT_EQ(QnGetFunction(a, 2, nullptr, nullptr), nullptr);
  // This report counts from 0, so it names the slot index itself.
  EXPECT_EQ(Error_LastMessage(), "test_builtin :: argument 2 is neither a method or a function");
  EXPECT_EQ(QnGetFunction(a, 3, nullptr, nullptr), nullptr);  // 12 is past the registered built-ins
  // The last message was not cleared, but the argument number in it has changed from 2 to 3, which
  // shows that it is new.
  EXPECT_EQ(Error_LastMessage(), "test_builtin :: argument 3 is neither a method or a function");
  g_FunctionCount = savedCount;
}

// The 16 bytes are 15 characters and the terminator, so the block can be compared as a string
// after growing to 4096 bytes has kept its contents.
TEST_F(ArgsTest, AllocationWrappersRoundTrip) {
  auto* block = static_cast<char*>(Code_Alloc(16));
  ASSERT_NE(block, nullptr);
  memcpy(block, "0123456789abcde", 16);
  block = static_cast<char*>(Code_Realloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "0123456789abcde");
  Code_Free(block);
}

}  // namespace
