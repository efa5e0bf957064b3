// Script values: makers, setters, copy, assign and release, and the string records they share.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// Holds one reference to a fresh string record and releases whatever the value contains when the
// scope ends.
struct StringValue {
  RValue v{};
  explicit StringValue(const char* text) { RValue_InitStringCopy(&v, text); }
  ~StringValue() { RValue_Free(&v); }
};

// Eight bytes of payload come first, then four of flags and four for the kind: 8 + 4 + 4 = 16.
TEST(ValueLayout, RecordIsSixteenBytesWithFixedOffsets) {
  EXPECT_EQ(sizeof(RValue), 16u);
  EXPECT_EQ(offsetof(RValue, flags), 8u);
  EXPECT_EQ(offsetof(RValue, kind), 12u);
  EXPECT_EQ(sizeof(RefString), 16u);
}

// The last row sets a bit above the kind proper and still reads "bool", so that bit is ignored
// when the name is looked up.
TEST(ValueKinds, NamesFollowTheKindTable) {
  struct Row {
    uint32_t kind;
    const char* name;
  } rows[] = {{VALUE_REAL, "number"},   {VALUE_STRING, "string"}, {VALUE_ARRAY, "array"},   {VALUE_PTR, "ptr"},
              {VALUE_UNDEFINED, "undefined"}, {VALUE_OBJECT, "struct"}, {VALUE_INT32, "int32"}, {VALUE_INT64, "int64"},
              {VALUE_NULL, "null"},     {VALUE_BOOL, "bool"},     {VALUE_REF, "ref"},       {16, "unknown"},
              {0xFFFFFE, "unknown"},    {0x01000000 | VALUE_BOOL, "bool"}};
  for (const Row& row : rows) {
    RValue v{};
    v.kind = row.kind;
    EXPECT_STREQ(RValue_KindName(&v), row.name) << "kind " << row.kind;
  }
}

// The name also depends on the object's own kind. The table above has VALUE_OBJECT with a null
// pointer, which reads "struct".
TEST(ValueKinds, ObjectOfKindThreeIsNamedMethod) {
  QnObjectBase* method = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_SCRIPTREF);
  RValue v{};
  RValue_InitObject(&v, method);
  EXPECT_STREQ(RValue_KindName(&v), "method");
  method->FreeObject(false);
}

TEST(ValueMakers, MakersSetKindAndPayloadWithoutTouchingFlags) {
  RValue v{};
  // Set once here, so the single check at the end covers the five makers called in between.
  v.flags = 7;
  RValue_InitUnset(&v);
  EXPECT_EQ(v.kind, VALUE_UNSET);
  EXPECT_EQ(v.v64, 0);
  RValue_InitRealFromInt(&v, -3);
  EXPECT_EQ(v.kind, VALUE_REAL);
  EXPECT_EQ(v.val, -3.0);
  RValue_InitRealFromFloat(&v, 0.5f);
  EXPECT_EQ(v.val, 0.5);
  RValue_InitInt64(&v, int64_t{1} << 40);
  EXPECT_EQ(v.kind, VALUE_INT64);
  RValue_InitBool(&v, 2);
  EXPECT_EQ(v.kind, VALUE_BOOL);
  // The maker stores its argument as a number without reducing it to 0 or 1.
  EXPECT_EQ(v.val, 2.0);
  EXPECT_EQ(v.flags, 7u);
}

// The top byte picks the type and the low 24 bits are the index: 0x05000012 gives type 0x1000005
// and index 0x12. Top bytes 0x0E and 0x0F do not follow that sum; they give 0x4000001 and
// 0x4000004.
TEST(ValueMakers, AssetReferencesPackTypeAndIndex) {
  struct Row {
    uint32_t packed;
    uint64_t type;
    uint32_t index;
  } rows[] = {{0x05000012, 0x1000005, 0x12}, {0x0E000003, 0x4000001, 3}, {0x0F00FFFF, 0x4000004, 0xFFFF},
              {0x00ABCDEF, 0x1000000, 0xABCDEF}};
  for (const Row& row : rows) {
    RValue v{};
    RValue_InitAssetRef(&v, row.packed);
    EXPECT_EQ(v.kind, VALUE_REF);
    EXPECT_EQ(static_cast<uint64_t>(v.v64) >> 32, row.type);
    EXPECT_EQ(static_cast<uint32_t>(v.v64), row.index);
  }
}

TEST(ValueSetters, SetBoolUsesOnlyTheLowByteAndKeepsFlags) {
  RValue v{};
  v.flags = kPropWritable;
  // 0x100 is not zero, but its low byte is, so the result is false; 0x101 has low byte 1.
  RValue_SetBool(&v, 0x100);
  EXPECT_EQ(v.kind, VALUE_BOOL);
  EXPECT_EQ(v.val, 0.0);
  RValue_SetBool(&v, 0x101);
  EXPECT_EQ(v.val, 1.0);
  EXPECT_EQ(v.flags, kPropWritable);
}

// Storing a number has to give up the value's share of the record first. Otherwise the count would
// stay at 2 and the text would outlive its last user.
TEST(ValueSetters, SettingOverAStringDropsItsReference) {
  StringValue keep("shared");
  RValue other{};
  RValue_CopyConstruct(&other, &keep.v);
  EXPECT_EQ(keep.v.pRefString->count, 2);
  RValue_SetReal(&other, 4.0);
  EXPECT_EQ(keep.v.pRefString->count, 1);
  EXPECT_EQ(other.kind, VALUE_REAL);
}

// The record has a single reference. Releasing the target before taking the source's reference
// would free the record while it is still being assigned, so both the function and the operator
// are tried.
TEST(ValueAssign, SelfAssignmentChangesNothing) {
  StringValue s("self");
  RefString* record = s.v.pRefString;
  RValue_Assign(&s.v, &s.v);
  s.v = s.v;
  EXPECT_EQ(s.v.pRefString, record);
  EXPECT_EQ(record->count, 1);
  EXPECT_STREQ(record->text, "self");
}

// Source and target already share the record, so the reference taken and the one dropped cancel
// out and 2 stays 2.
TEST(ValueAssign, AssigningTheSameRecordLeavesItsCount) {
  StringValue a("same");
  RValue b{};
  RValue_CopyConstruct(&b, &a.v);
  ASSERT_EQ(a.v.pRefString->count, 2);
  RValue_Assign(&b, &a.v);
  EXPECT_EQ(a.v.pRefString->count, 2);
  RValue_Free(&b);
  EXPECT_EQ(a.v.pRefString->count, 1);
}

TEST(ValueAssign, AssignCopiesKindFlagsAndTakesAReference) {
  StringValue a("text");
  a.v.flags = kPropEnumerable | kPropWritable;
  RValue b{};
  RValue_InitReal(&b, 1.0);
  b = a.v;
  EXPECT_EQ(b.kind, VALUE_STRING);
  // Unlike RValue_SetBool, which keeps the target's flags, assignment brings the source's flags
  // along.
  EXPECT_EQ(b.flags, kPropEnumerable | kPropWritable);
  EXPECT_EQ(b.pRefString, a.v.pRefString);
  EXPECT_EQ(a.v.pRefString->count, 2);
  RValue_Free(&b);
}

// Overwriting an object reference notes the object's generation for the collector: -1 becomes 3.
// The object itself lives on and is freed by hand. The global goes back to -1 so that later tests
// do not see the 3.
TEST(ValueAssign, UndefinedOverAnObjectNotesItsGeneration) {
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  object->generation = 3;
  RValue v{};
  RValue_InitObject(&v, object);
  RValue undefinedValue{};
  RValue_InitUndefined(&undefinedValue);
  g_GCHighestReleasedGeneration = -1;
  RValue_Assign(&v, &undefinedValue);
  EXPECT_EQ(g_GCHighestReleasedGeneration, 3);
  EXPECT_EQ(v.kind, VALUE_UNDEFINED);
  g_GCHighestReleasedGeneration = -1;
  object->FreeObject(false);
}

// Release has to accept a string value without a record, and it leaves the kind as it was.
TEST(ValueRelease, NullStringRecordStaysNull) {
  RValue v{};
  v.kind = VALUE_STRING;
  v.pRefString = nullptr;
  RValue_Free(&v);
  EXPECT_EQ(v.pRefString, nullptr);
  EXPECT_EQ(v.kind, VALUE_STRING);
}

// The count goes 1, 2, 1, 0. Reaching zero does not free the array, which is why its fields can
// still be read afterwards.
TEST(ValueRelease, ReleasingAnArrayOnlyLowersItsCount) {
  RValue a{};
  a.kind = VALUE_ARRAY;
  a.pRefArray = Array_Create();
  RValue b{};
  RValue_CopyConstruct(&b, &a);
  EXPECT_EQ(a.pRefArray->count, 2);
  RValue_Free(&b);
  RValue_Free(&a);
  EXPECT_EQ(a.pRefArray->count, 0);
  EXPECT_EQ(a.pRefArray->owner->array, a.pRefArray);  // still alive: its holder is collected
  a.pRefArray->owner->FreeObject(false);
}

TEST(ValueRelease, OwnedPointerIsDestroyedOnce) {
  // Static because a member function of a local struct cannot use the automatic variables of the
  // enclosing function.
  static int destroyed;
  destroyed = 0;  // counts from zero in every repetition of the test
  struct Native : OwnedNativeObject {
    ~Native() override { ++destroyed; }
  };
  RValue v{};
  v.kind = VALUE_PTR;
  v.flags = kValueOwnsPointer;
  v.ptr = new Native();
  RValue_FreeManaged(&v);
  // The first call deleted the object, so it must also have left the value in a state where this
  // one finds nothing to delete.
  RValue_FreeManaged(&v);
  EXPECT_EQ(destroyed, 1);
}

// ---- Strings ------------------------------------------------------------------------------------

TEST(Strings, CopyOwnsItsTextAndCountsOne) {
  // A writable array, so that the original can be changed after the copy is made.
  char text[] = "hello";
  RValue v{};
  v.flags = 5;
  RValue_SetStringCopy(&v, text);
  text[0] = 'j';
  EXPECT_STREQ(v.pRefString->text, "hello");
  EXPECT_EQ(v.pRefString->count, 1);
  EXPECT_EQ(RefString_Length(v.pRefString), 5);
  EXPECT_EQ(v.flags, 0u);
  RValue_Free(&v);
}

// The source text belongs to the record that the call replaces, so it has to be copied before that
// record is released.
TEST(Strings, SetStringCopyOfItsOwnTextSurvives) {
  StringValue s("again");
  RValue_SetStringCopy(&s.v, s.v.pRefString->text);
  EXPECT_STREQ(RValue_StringOrEmpty(&s.v), "again");
}

// Null text still produces a record, with length 0, and RValue_StringOrEmpty turns the missing
// text into "".
TEST(Strings, NullTextGivesARecordWithoutText) {
  RValue v{};
  RValue_InitStringCopy(&v, nullptr);
  ASSERT_NE(v.pRefString, nullptr);
  EXPECT_EQ(v.pRefString->text, nullptr);
  EXPECT_EQ(v.pRefString->length, 0);
  EXPECT_STREQ(RValue_StringOrEmpty(&v), "");
  RValue_Free(&v);
}

TEST(Strings, StaticTextIsNeverFreedAndReadsNegative) {
  static const char kText[] = "static";
  RValue v{};
  RValue_SetStaticString(&v, kText);
  // The static mark shares the length field and makes it negative, so the true length has to come
  // from RefString_Length, here 6.
  EXPECT_LT(v.pRefString->length, 0);
  EXPECT_EQ(RefString_Length(v.pRefString), 6);
  EXPECT_EQ(v.pRefString->text, kText);
  RValue_Free(&v);  // the last reference: the record goes, the text stays
  EXPECT_STREQ(kText, "static");
}

TEST(Strings, SetStringRecordMakesAnIndependentOwner) {
  // The record handed in keeps its own owners; the value gets a record of its own, so releasing
  // either side never frees what the other still reads.
  auto* external = static_cast<RefString*>(VL_ALLOC(sizeof(RefString)));
  external->text = String_Duplicate("borrowed");
  // Three owners are claimed by hand, so a reference wrongly taken or dropped would show as 4 or
  // 2.
  external->count = 3;
  external->length = 8;
  RValue v{};
  v.flags = 6;
  RValue_SetStringRecord(&v, external);
  EXPECT_NE(v.pRefString, external);
  EXPECT_NE(v.pRefString->text, external->text);
  EXPECT_EQ(v.pRefString->count, 1);
  EXPECT_EQ(external->count, 3);
  EXPECT_EQ(v.flags, 0u);
  RValue_Free(&v);
  EXPECT_STREQ(external->text, "borrowed");
  VL_FREE(const_cast<char*>(external->text));
  VL_FREE(external);
}

TEST(Strings, SetStringRecordOfStaticTextSharesTheText) {
  static const char kText[] = "fixed";
  // Static text with nine owners and length 5. The new record may point at the same characters,
  // since they are not freed with it, but it starts its own count at 1.
  RefString record{kText, 9, 5 | kRefStringStaticBit};
  RValue v{};
  RValue_SetStringRecord(&v, &record);
  EXPECT_EQ(v.pRefString->text, kText);
  EXPECT_EQ(v.pRefString->count, 1);
  EXPECT_EQ(record.count, 9);
  RValue_Free(&v);
}

TEST(Strings, DuplicateOfNullIsNull) {
  EXPECT_EQ(String_Duplicate(nullptr), nullptr);
  char* copy = String_Duplicate("abc");
  EXPECT_STREQ(copy, "abc");
  VL_FREE(copy);
}

TEST(Strings, DestroyWithDeleteFlagNeverFreesTwice) {
  RValue v{};
  RValue_InitStringCopy(&v, "once");
  RefString* record = v.pRefString;
  // The last reference: the drop frees the record; the delete flag must not free it again
  // (the sanitizer build catches a double free here).
  RefString_Destroy(record, 1);
}

}  // namespace
