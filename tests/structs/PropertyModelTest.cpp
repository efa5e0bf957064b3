// The property model: attributes, definition, deletion, prototype lookups, accessors, the generic
// write, conversions and the struct-literal built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "StructTestKit.h"

namespace {

// Short forms for the attribute bits, which travel in the flags of an RValue; a descriptor here is
// simply a value with these bits set.
constexpr uint32_t kE = kPropEnumerable;
constexpr uint32_t kC = kPropConfigurable;
constexpr uint32_t kW = kPropWritable;

// A real value with the given flags (the record is plain data: no reference is involved).
struct Real {
  RValue v{};
  Real(double d, uint32_t flags) {
    RValue_InitReal(&v, d);
    // Set after the init call, so the attributes the test asked for are the ones that stay.
    v.flags = flags;
  }
  // Lets a Real be passed as &d wherever an RValue* is wanted. It also means & no longer gives the
  // address of the Real itself. In an expression such as &tenth.v the member access binds first,
  // so that is the plain address of v.
  RValue* operator&() { return &v; }
};

// The own member as the lookup sees it.
struct Seen {
  uint32_t kind;
  // Copied whatever the kind is, so it carries meaning for numeric members and should be compared
  // after, or along with, the kind.
  double val;
  uint32_t flags;
  QnObjectBase* pObj;
};
// Reads through JS_GetOwnProperty, so a member that exists just on the prototype shows up as
// VALUE_UNSET. pObj is filled for objects alone; other kinds get null instead of payload bits read
// as a pointer.
Seen Own(QnObjectBase* o, const char* name) {
  RValue v{};
  JS_GetOwnProperty(o, &v, name);
  return {RValue_Kind(&v), v.val, v.flags, RValue_Kind(&v) == VALUE_OBJECT ? v.pObj : nullptr};
}

class PropertyModel : public ::testing::Test {
 protected:
  // Several tests expect the last message to be empty or to have an exact text, and a message left
  // by an earlier test would break them.
  void SetUp() override { Error_ClearLast(); }
};

// ---- Definition and deletion ------------------------------------------------------------------------

TEST_F(PropertyModel, DefineNewPropertyKeepsTheDescriptorsFlags) {
  QnObjectBase* s = Kit_NewStruct();
  Real d(4, kE | kW);
  EXPECT_EQ(JS_DefaultDefineOwnProperty(s, "pm_new", &d, false), kDefineAccepted);
  Seen got = Own(s, "pm_new");
  EXPECT_EQ(got.kind, static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(got.val, 4);
  EXPECT_EQ(got.flags, kE | kW);
}

TEST_F(PropertyModel, NonExtensibleObjectRefusesNewProperties) {
  QnObjectBase* s = Kit_NewStruct();
  // Without the extensible bit, a name the object lacks cannot be added. The last argument of the
  // define call is the strict switch: the refusal is the same, but the result code differs.
  s->flags &= ~kObjectExtensible;
  Real d(1, 7);
  EXPECT_EQ(JS_DefaultDefineOwnProperty(s, "pm_frozen", &d, false), kDefineRejected);
  EXPECT_EQ(JS_DefaultDefineOwnProperty(s, "pm_frozen", &d, true), kDefineRejectedStrict);
  EXPECT_EQ(Own(s, "pm_frozen").kind, VALUE_UNSET);
}

// Each row starts from a fresh struct whose pm_attr is 1 with currentFlags, then applies a second
// definition. A refused row must leave both value and flags as they were. For example, kW with new
// value 2 is stored, while flags 0 with new value 2 is rejected and still reads 1.
TEST_F(PropertyModel, RedefinitionFollowsTheAttributeRules) {
  struct Case {
    const char* what;
    uint32_t currentFlags;
    double newValue;
    uint32_t newFlags;
    int32_t result;
    double valueAfter;
    uint32_t flagsAfter;
  };
  const Case cases[] = {
      {"locked, same value and flags: accepted, unchanged", 0, 1, 0, kDefineAccepted, 1, 0},
      {"locked, other value: refused", 0, 2, 0, kDefineRejected, 1, 0},
      {"locked, asks writable: refused", 0, 1, kW, kDefineRejected, 1, 0},
      {"locked, asks configurable: refused", 0, 1, kC, kDefineRejected, 1, 0},
      {"locked, asks enumerable: refused", 0, 1, kE, kDefineRejected, 1, 0},
      {"writable only, other value: stored", kW, 2, kW, kDefineAccepted, 2, kW},
      {"configurable: anything goes", kC, 3, kE | kW, kDefineAccepted, 3, kE | kW},
  };
  for (const Case& c : cases) {
    QnObjectBase* s = Kit_NewStruct();
    Real current(1, c.currentFlags);
    // A first definition keeps the descriptor's flags exactly, which is what sets up the starting
    // state of the row. If it failed, the second define would be testing a new property instead of
    // a redefinition.
    ASSERT_EQ(JS_DefaultDefineOwnProperty(s, "pm_attr", &current, false), kDefineAccepted) << c.what;
    Real d(c.newValue, c.newFlags);
    EXPECT_EQ(JS_DefaultDefineOwnProperty(s, "pm_attr", &d, false), c.result) << c.what;
    Seen after = Own(s, "pm_attr");
    EXPECT_EQ(after.val, c.valueAfter) << c.what;
    EXPECT_EQ(after.flags, c.flagsAfter) << c.what;
  }
}

TEST_F(PropertyModel, AccessorReplacingADataPropertyLosesAttributesTheDataLacked) {
  QnObjectBase* s = Kit_NewStruct();
  Real current(1, kC | kW);
  JS_DefaultDefineOwnProperty(s, "pm_swap", &current, false);
  QnObjectBase* accessor = QnObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR);
  RValue d;
  Kit_ObjectValue(&d, accessor);
  // The descriptor asks for all three attributes, but the old data property lacked kE, so the
  // result keeps just the bits both have: (kC | kW) & (kE | kC | kW) = kC | kW. A data value
  // replacing a configurable data value behaves differently: in the table above it gains kE and
  // kW.
  d.flags = kE | kC | kW;
  EXPECT_EQ(JS_DefaultDefineOwnProperty(s, "pm_swap", &d, false), kDefineAccepted);
  Seen after = Own(s, "pm_swap");
  EXPECT_EQ(after.pObj, accessor);
  EXPECT_EQ(after.flags, kC | kW);
}

TEST_F(PropertyModel, DeleteGivesTrueForMissingAndConfigurableFalseForLocked) {
  QnObjectBase* s = Kit_NewStruct();
  RValue out{};
  // Deleting a name that does not exist counts as success. The answer is a bool value whose number
  // is in val, so 1.0 stands for true.
  JS_DefaultDeleteProperty(s, &out, "pm_never_there", false);
  EXPECT_EQ(RValue_Kind(&out), VALUE_BOOL);
  EXPECT_EQ(out.val, 1.0);

  s->AddString(Id("pm_loose"), "x", kC);
  JS_DefaultDeleteProperty(s, &out, "pm_loose", false);
  EXPECT_EQ(out.val, 1.0);
  EXPECT_FALSE(QnObjectBase_HasMemberByName(s, "pm_loose"));

  // Writable but not configurable: the write attribute does not permit deletion. Both calls answer
  // 0 and keep the member; strict mode adds the error message, which is why the message is checked
  // empty in between.
  s->AddReal(Id("pm_fixed"), 5, kE | kW);
  JS_DefaultDeleteProperty(s, &out, "pm_fixed", false);
  EXPECT_EQ(out.val, 0.0);
  EXPECT_EQ(Error_LastMessage(), "");
  JS_DefaultDeleteProperty(s, &out, "pm_fixed", true);
  EXPECT_EQ(out.val, 0.0);
  EXPECT_EQ(Error_LastMessage(), "Trying to delete a non-configurable variable in a strict mode script.");
  EXPECT_TRUE(QnObjectBase_HasMemberByName(s, "pm_fixed"));
}

TEST_F(PropertyModel, DeleteByIndexOnArgumentsClearsTheHolderSlot) {
  QnObjectBase* args = Kit_NewStruct();
  // The class name makes a numeric name address an element instead of a named member. The elements
  // live in a separate holder object stored in slot 1.
  args->className = "Arguments";
  QnObjectBase* holder = QnObjectBase_Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_PLAIN);
  args->AddObject(1, holder, 0);
  holder->AddReal(0, 10, 7);
  holder->AddReal(1, 11, 7);
  RValue out{};
  JS_DefaultDeleteProperty(args, &out, "1", false);
  EXPECT_EQ(out.val, 1.0);
  // The slot is set to undefined and the holder keeps its size, so the other elements do not move.
  // Index 2 lies past the two slots and answers false, unlike a missing named member, which
  // answers true.
  EXPECT_EQ(RValue_Kind(holder->FindOwnMember(1)), VALUE_UNDEFINED);
  JS_DefaultDeleteProperty(args, &out, "2", false);
  EXPECT_EQ(out.val, 0.0);
}

// ---- Lookups ----------------------------------------------------------------------------------------

// A get-own hook that answers every name with the number of the object it was called with.
QnObjectBase* g_hookSawObject = nullptr;
// Keeps just the latest object, so after a walk along the chain the global holds the last one
// asked. The default lookup then does the real work, leaving the results unchanged by the
// recording.
void RecordingHook(QnObjectBase* object, RValue* out, const char* name) {
  g_hookSawObject = object;
  JS_DefaultGetOwnProperty(object, out, name);
}

TEST_F(PropertyModel, LookupsWalkThePrototypeChainAndCallHooksWithTheirObject) {
  QnObjectBase* base = Kit_NewStruct();
  base->AddReal(Id("pm_inherited"), 7, kE | kW);
  QnObjectBase* child = Kit_NewStruct();
  child->prototype = base;
  // Clearing the hook forces the lookup to borrow one from the prototype. The borrowed function
  // still has to receive the object being searched, or the base's members would pass for the
  // child's own.
  child->getOwnProperty = nullptr;
  base->getOwnProperty = RecordingHook;

  RValue found{};
  EXPECT_EQ(JS_GetProperty(child, &found, "pm_inherited"), static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(found.val, 7);
  // The child has no hook of its own: the base's runs, for the child first, then for the base.
  EXPECT_EQ(g_hookSawObject, base);
  JS_GetOwnProperty(child, &found, "pm_inherited");
  EXPECT_EQ(g_hookSawObject, child);
  // found still held the 7 read earlier, so this also shows that a miss overwrites the output with
  // unset instead of leaving the old value there.
  EXPECT_EQ(RValue_Kind(&found), VALUE_UNSET);

  EXPECT_TRUE(JS_HasProperty(child, "pm_inherited"));
  EXPECT_FALSE(JS_HasProperty(child, "pm_nowhere"));
  EXPECT_EQ(JS_GetProperty(child, &found, "pm_nowhere"), VALUE_UNSET);
}

void GetterFortyTwo(RValue& result, QnObjectBase* self, QnObjectBase* other, int, RValue*) {
  Kit_Record(self, other);
  RValue_InitReal(&result, 42);
}
double g_setterSaw = 0;
QnObjectBase* g_setterSelf = nullptr;
void SetterRecord(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  g_setterSelf = self;
  // The -1 marks a call without arguments, and differs from the initial 0, which means the setter
  // has not run.
  g_setterSaw = argc > 0 ? args[0].val : -1;
}

// An accessor made as compiled code makes it: @@NewProperty@@(setter, getter).
QnObjectBase* MakeAccessor(BuiltinFunction getter, BuiltinFunction setter) {
  // The helper takes the getter first, but the built-in expects the setter in args[0] and the
  // getter in args[1]. Swapping the two would make reads call the setter.
  RValue args[2]{};
  Kit_ObjectValue(&args[0], setter ? Kit_Function(setter) : nullptr);
  // Replaces the null object value made just above, so a missing setter reaches the built-in as
  // undefined.
  if (setter == nullptr) RValue_InitUndefined(&args[0]);
  Kit_ObjectValue(&args[1], Kit_Function(getter));
  RValue result{};
  RValue_InitUndefined(&result);
  F_JS_NewProperty(result, nullptr, nullptr, 2, args);
  return result.pObj;
}

TEST_F(PropertyModel, AccessorPropertiesReadThroughTheGetterAndWriteThroughTheSetter) {
  QnObjectBase* accessor = MakeAccessor(GetterFortyTwo, SetterRecord);
  ASSERT_EQ(accessor->objectKind, OBJECT_KIND_ACCESSOR);
  EXPECT_EQ(RValue_Kind(accessor->FindOwnMember(0)), VALUE_ACCESSOR);
  EXPECT_EQ(RValue_Kind(accessor->FindOwnMember(1)), VALUE_ACCESSOR);

  QnObjectBase* proto = Kit_NewStruct();
  RValue d;
  Kit_ObjectValue(&d, accessor);
  // Enumerable but not writable, on purpose of the later check: JS_CanPut still answers true,
  // since for an accessor the presence of a setter decides and not kW.
  d.flags = kE;
  ASSERT_EQ(JS_DefaultDefineOwnProperty(proto, "pm_acc", &d, false), kDefineAccepted);
  QnObjectBase* s = Kit_NewStruct();
  s->prototype = proto;

  RValue value{};
  JS_GetPropertyValue(s, &value, "pm_acc");
  EXPECT_EQ(RValue_Kind(&value), VALUE_REAL);
  EXPECT_EQ(value.val, 42);
  // The getter was found on proto but runs with s as self, the object the read started from. The
  // setter below follows the same rule, so inherited accessors work on the state of the inheriting
  // object.
  EXPECT_EQ(g_lastKitCall.self, s);

  EXPECT_TRUE(JS_CanPut(s, "pm_acc"));
  Real seven(7, 0);
  JS_Put(s, &seven, "pm_acc", false);
  EXPECT_EQ(g_setterSaw, 7);
  EXPECT_EQ(g_setterSelf, s);
  EXPECT_EQ(Own(s, "pm_acc").kind, VALUE_UNSET);  // nothing was made on s
}

TEST_F(PropertyModel, AccessorWithoutSetterCannotBePut) {
  QnObjectBase* s = Kit_NewStruct();
  RValue d;
  Kit_ObjectValue(&d, MakeAccessor(GetterFortyTwo, nullptr));
  d.flags = kC;
  JS_DefaultDefineOwnProperty(s, "pm_readonly", &d, false);
  EXPECT_FALSE(JS_CanPut(s, "pm_readonly"));
}

TEST_F(PropertyModel, PutWritesDataPropertiesByTheirAttributes) {
  QnObjectBase* s = Kit_NewStruct();
  // The value's own flags are 0, yet the new property ends up with all three attributes: a put
  // takes the value and does not treat its flags as a descriptor.
  Real v(3, 0);
  JS_Put(s, &v, "pm_put", false);  // new: all three attributes
  Seen got = Own(s, "pm_put");
  EXPECT_EQ(got.val, 3);
  EXPECT_EQ(got.flags, kE | kC | kW);

  s->AddReal(Id("pm_ro"), 1, kE);
  EXPECT_FALSE(JS_CanPut(s, "pm_ro"));
  // The strict put leaves the 1 in place and reports through the last error message, whose text
  // here is literally "NoMessage".
  JS_Put(s, &v, "pm_ro", true);
  EXPECT_EQ(Own(s, "pm_ro").val, 1);
  EXPECT_EQ(Error_LastMessage(), "NoMessage");

  // A read-only data property up the chain blocks the write; a missing one defers to extensible.
  QnObjectBase* child = Kit_NewStruct();
  child->prototype = s;
  EXPECT_FALSE(JS_CanPut(child, "pm_ro"));
  EXPECT_TRUE(JS_CanPut(child, "pm_put"));
  // pm_elsewhere is not found anywhere on the chain, so the put would have to create it on child,
  // and that now depends on the extensible bit just cleared.
  child->flags &= ~kObjectExtensible;
  EXPECT_FALSE(JS_CanPut(child, "pm_elsewhere"));
}

TEST_F(PropertyModel, GetByValueReadsMembersAndArrayElements) {
  QnObjectBase* s = Kit_NewStruct();
  s->AddString(Id("pm_key"), "val", 7);
  RValue object;
  Kit_ObjectValue(&object, s);
  RValue key{};
  RValue_InitStringCopy(&key, "pm_key");
  RValue out{};
  ASSERT_TRUE(Object_GetByValue(&object, &key, &out));
  EXPECT_STREQ(out.pRefString->text, "val");
  // The read text holds a reference in out, so it is released before out is used again.
  RValue_Free(&out);
  RValue_Free(&key);
  RValue_InitStringCopy(&key, "pm_absent_key");
  EXPECT_FALSE(Object_GetByValue(&object, &key, &out));
  RValue_Free(&key);

  QnObjectBase* array = Kit_NewStruct();
  // Builds an array-like object by hand: the class name selects element access, and the elements
  // sit in the holder in slot 1. The holder has two slots, and index 1 holds 9.
  array->className = "Array";
  QnObjectBase* holder = QnObjectBase_Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_PLAIN);
  array->AddObject(1, holder, 0);
  holder->AddReal(1, 9, 7);
  Kit_ObjectValue(&object, array);
  // The index is cut to a whole number, so 1.7 reads element 1. Both 5 and -1 lie outside the two
  // slots and give undefined, yet the call still answers true; a missing named member answers
  // false.
  const struct { double index; uint32_t kind; } cases[] = {{1.7, VALUE_REAL}, {5, VALUE_UNDEFINED}, {-1, VALUE_UNDEFINED}};
  for (const auto& c : cases) {
    Real k(c.index, 0);
    ASSERT_TRUE(Object_GetByValue(&object, &k, &out)) << c.index;
    EXPECT_EQ(RValue_Kind(&out), c.kind) << c.index;
  }
  Real notObject(1, 0);
  EXPECT_FALSE(Object_GetByValue(&notObject, &notObject, &out));
}

TEST_F(PropertyModel, CallableOnlyForFunctionObjects) {
  RValue f;
  Kit_ObjectValue(&f, Kit_Function(GetterFortyTwo));
  EXPECT_TRUE(JS_IsCallable(&f));
  RValue s;
  Kit_ObjectValue(&s, Kit_NewStruct());
  EXPECT_FALSE(JS_IsCallable(&s));
  Real n(1, 0);
  EXPECT_FALSE(JS_IsCallable(&n));
  // A number is refused quietly, whereas the pointer kind below is refused with a message naming
  // its kind number. Checking here separates the two cases.
  EXPECT_EQ(Error_LastMessage(), "");
  RValue ptr{};
  ptr.kind = VALUE_PTR;
  EXPECT_FALSE(JS_IsCallable(&ptr));
  EXPECT_EQ(Error_LastMessage(), "unhandled type for JS_IsCallable 3");
}

// ---- Conversions ------------------------------------------------------------------------------------

TEST_F(PropertyModel, TextToNumber) {
  const double nan = std::nan("");
  struct Case {
    const char* text;
    uint32_t kind;
    double real;
    int64_t i64;
  };
  // Surrounding white space is skipped, including the three-byte em space, while trailing letters
  // make the whole text NaN. Hex that fits 32 bits stays real (0x1F gives 31), but 0x100000000 =
  // 4294967296 becomes an int64. The em space literal is split from "2.5" because a hex escape
  // would otherwise swallow the digit 2.
  const Case cases[] = {
      {" 0x1F ", VALUE_REAL, 31, 0},       {"0x", VALUE_REAL, nan, 0},
      {"0x100000000", VALUE_INT64, 0, 4294967296LL}, {"-Infinity", VALUE_REAL, -INFINITY, 0},
      {"+Infinity", VALUE_REAL, INFINITY, 0}, {"12abc", VALUE_REAL, nan, 0},
      {"", VALUE_REAL, 0, 0},              {" ", VALUE_REAL, 0, 0},
      {"\xE2\x80\x83" "2.5\t", VALUE_REAL, 2.5, 0},  {"-3e2", VALUE_REAL, -300, 0},
      {".5", VALUE_REAL, 0.5, 0},          {"abc", VALUE_REAL, nan, 0},
      {"infinity", VALUE_REAL, nan, 0},
  };
  for (const Case& c : cases) {
    RValue text{};
    RValue_InitStringCopy(&text, c.text);
    RValue out{};
    EXPECT_EQ(JS_ToNumber(&out, &text, false), kCallDone) << c.text;
    EXPECT_EQ(RValue_Kind(&out), c.kind) << c.text;
    if (c.kind == VALUE_INT64) {
      // NaN compares unequal to itself, so rows expecting it need their own test, and int64 rows
      // are compared through v64 because their real column is a filler.
      EXPECT_EQ(out.v64, c.i64) << c.text;
    } else if (std::isnan(c.real)) {
      EXPECT_TRUE(std::isnan(out.val)) << c.text;
    } else {
      EXPECT_EQ(out.val, c.real) << c.text;
    }
    RValue_Free(&text);
  }
  RValue small{};
  RValue_InitStringCopy(&small, "0x10");
  RValue out{};
  // With the last argument true, even a small hex text becomes an int64: 0x10 gives 16, where the
  // calls above would give a real.
  JS_ToNumber(&out, &small, true);
  EXPECT_EQ(RValue_Kind(&out), static_cast<uint32_t>(VALUE_INT64));
  EXPECT_EQ(out.v64, 16);
  RValue_Free(&small);
}

TEST_F(PropertyModel, ValuesToText) {
  Real tenth(0.1, 0), nan(std::nan(""), 0), inf(-INFINITY, 0), zero(-0.0, 0);
  RValue yes{}, five{}, undef{}, array{};
  RValue_InitBool(&yes, 1);
  five.kind = VALUE_INT32;
  five.v32 = 5;
  RValue_InitUndefined(&undef);
  // Just the kind is set and the array pointer stays null, which is enough because the expected
  // text does not depend on any elements.
  array.kind = VALUE_ARRAY;
  const std::pair<RValue*, const char*> cases[] = {
      {&tenth.v, "0.1"}, {&nan.v, "NaN"}, {&inf.v, "-Infinity"}, {&zero.v, "0"},
      {&yes, "true"},  {&five, "5"},  {&undef, "undefined"}, {&array, "[[unknown]]"},
  };
  for (const auto& [v, text] : cases) {
    RValue out{};
    EXPECT_EQ(JS_ToString(&out, v), kCallDone) << text;
    ASSERT_EQ(RValue_Kind(&out), VALUE_STRING) << text;
    EXPECT_STREQ(out.pRefString->text, text);
    RValue_Free(&out);
  }
}

void ReturnsHello(RValue& result, QnObjectBase* self, QnObjectBase* other, int, RValue*) {
  Kit_Record(self, other);
  RValue_InitStringCopy(&result, "hello");
}
// Returning an object makes this an unusable valueOf, since a conversion needs a primitive.
void ReturnsStruct(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_InitObject(&result, Kit_NewStruct());
}

TEST_F(PropertyModel, ObjectsConvertThroughTheirMethods) {
  QnObjectBase* s = Kit_NewStruct();
  s->AddObject(Id("toString"), Kit_Function(ReturnsHello), 6);
  s->AddObject(Id("valueOf"), Kit_Function(ReturnsStruct), 6);
  RValue v;
  Kit_ObjectValue(&v, s);
  RValue out{};
  EXPECT_EQ(JS_ToString(&out, &v), kCallDone);
  EXPECT_STREQ(out.pRefString->text, "hello");
  RValue_Free(&out);
  // A method called by a conversion gets the converted object as both self and other.
  EXPECT_EQ(g_lastKitCall.self, s);
  EXPECT_EQ(g_lastKitCall.other, s);
  // valueOf gives a struct, which is no primitive: a number conversion ends as NaN.
  EXPECT_EQ(JS_ToNumber(&out, &v, false), kCallDone);
  EXPECT_TRUE(std::isnan(out.val));

  // Text without any method that gives a primitive is not convertible.
  QnObjectBase* bare = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  // Allocated directly because structs from Kit_NewStruct inherit a toString from
  // g_StructPrototype, which would make the conversion succeed. The hooks are installed by hand so
  // that member lookups on it work.
  JS_SetDefaultHooks(bare);
  Kit_ObjectValue(&v, bare);
  RValue prim{};
  RValue_InitUnset(&prim);
  EXPECT_EQ(F_JS_ToPrimitive(&prim, &v, kHintString), kCallNotCallable);
  RValue ptr{};
  ptr.kind = VALUE_PTR;
  EXPECT_EQ(F_JS_ToPrimitive(&prim, &ptr, kHintNumber), kCallNotCallable);
  EXPECT_EQ(Error_LastMessage(), "unhandled type for F_JS_ToPrimitive (3)");
}

// ---- Creation and struct literals ---------------------------------------------------------------------

TEST_F(PropertyModel, StructLiteralsShareTheRootPrototypeWithItsToString) {
  QnObjectBase* a = Kit_NewStruct();
  QnObjectBase* b = Kit_NewStruct();
  // Checked after the two structs were made, and as an assertion, because the lines below read
  // through the pointer.
  ASSERT_NE(g_StructPrototype, nullptr);
  EXPECT_EQ(a->prototype, g_StructPrototype);
  EXPECT_EQ(b->prototype, g_StructPrototype);
  EXPECT_STREQ(a->className, "struct");
  EXPECT_EQ(g_StructPrototype->objectKind, OBJECT_KIND_PROTOTYPE);
  RValue* toString = g_StructPrototype->FindOwnMember(Id("toString"));
  ASSERT_NE(toString, nullptr);
  EXPECT_TRUE(QnObjectBase_IsFunction(toString->pObj));
  // Not enumerable, so the inherited toString is not marked for listing among a struct's members,
  // though it can be replaced or deleted. The function's length has no attributes at all, which
  // locks it.
  EXPECT_EQ(toString->flags, kC | kW);
  EXPECT_STREQ(toString->pObj->className, "Function");
  RValue* length = toString->pObj->FindOwnMember(Id("length"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->val, 0);
  EXPECT_EQ(length->flags, 0u);
}

TEST_F(PropertyModel, NewObjectBuildsAStructFromNameValuePairs) {
  // Five arguments make two name and value pairs plus a final name without a value, which is
  // dropped without creating a member.
  RValue args[5]{};
  RValue_InitStringCopy(&args[0], "pm_lit_a");
  RValue_InitReal(&args[1], 1);
  RValue_InitStringCopy(&args[2], "pm_lit_b");
  RValue_InitStringCopy(&args[3], "two");
  RValue_InitStringCopy(&args[4], "pm_lit_dangling");
  RValue result{};
  RValue_InitUndefined(&result);
  F_JS_NewObject(result, nullptr, nullptr, 5, args);
  ASSERT_EQ(RValue_Kind(&result), VALUE_OBJECT);
  QnObjectBase* s = result.pObj;
  EXPECT_EQ(Own(s, "pm_lit_a").val, 1);
  EXPECT_EQ(Own(s, "pm_lit_a").flags, 7u);
  EXPECT_EQ(args[3].pRefString->count, 2);  // the member shares the argument's string
  EXPECT_FALSE(QnObjectBase_HasMemberByName(s, "pm_lit_dangling"));
  // Releases the arguments' own references. The text "two" had a count of 2, so the member's share
  // remains after this.
  for (RValue& a : args) RValue_Free(&a);
}

TEST_F(PropertyModel, InternalBuiltInsAnswerSelfOtherAndNull) {
  QnObjectBase* self = Kit_NewStruct();
  QnObjectBase* other = Kit_NewStruct();
  RValue result{};
  RValue_InitUndefined(&result);
  F_JS_This(result, self, other, 0, nullptr);
  EXPECT_EQ(result.pObj, self);
  F_JS_Other(result, self, other, 0, nullptr);
  EXPECT_EQ(result.pObj, other);
  // Two different nulls: this one has the kind VALUE_NULL, while the next has the kind
  // VALUE_OBJECT with a null pointer. Code that checks just the kind must still test pObj before
  // using it.
  F_JS_Null(result, self, other, 0, nullptr);
  EXPECT_EQ(RValue_Kind(&result), VALUE_NULL);
  F_JS_NullObject(result, self, other, 0, nullptr);
  EXPECT_EQ(RValue_Kind(&result), VALUE_OBJECT);
  EXPECT_EQ(result.pObj, nullptr);
  RValue arg{};
  RValue_InitStringCopy(&arg, "lent");
  F_JS_Delete(result, self, other, 1, &arg);
  EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
  // The argument is only lent: it stays the caller's, whole, to release.
  ASSERT_EQ(RValue_Kind(&arg), VALUE_STRING);
  // A count of 1 shows that the built-in neither released the text nor kept a reference to it. Had
  // it released the argument, the free below would be a second one.
  EXPECT_EQ(arg.pRefString->count, 1);
  EXPECT_STREQ(RValue_StringOrEmpty(&arg), "lent");
  RValue_Free(&arg);
  RValue_InitStringCopy(&arg, "failed here");
  F_JS_Fail(result, self, other, 1, &arg);
  EXPECT_EQ(Error_LastMessage(), "failed here");
  RValue_Free(&arg);
}

}  // namespace
