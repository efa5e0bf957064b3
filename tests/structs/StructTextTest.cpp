// The text form of structs: what print and string() show for structs made by scripts and engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Code/Struct.h"
#include "Files/Code/Struct_Text.h"
#include "StructTestKit.h"

namespace {

// Builds structs, prints them through Kit_TextOf and compares the result with exact text. The
// structs come from Kit_NewStruct, as scripts make them, or from the engine's allocator followed
// by Struct_InitPlain or SetupNativeClass. Members print in map order rather than insertion order,
// so tests with several own members work out the order or accept both. The struct prototype is
// shared by the tests, and the one that blanks its toString has to put it back. StringResult frees
// what the result held before storing the new text.
void StringResult(RValue& result, const char* text) {
  RValue_Free(&result);
  RValue_InitStringCopy(&result, text);
}

TEST(StructText, EmptyStructPrintsBracesAroundTwoSpaces) {
  EXPECT_EQ(Kit_TextOf(Kit_NewStruct()), "{  }");
}

TEST(StructText, OneMemberPrintsNameColonValue) {
  QnObjectBase* s = Kit_NewStruct();
  s->AddReal(Id("a"), 1, 7);
  EXPECT_EQ(Kit_TextOf(s), "{ a : 1 }");
}

TEST(StructText, StructHoldingItselfPrintsTheRecursionWarning) {
  QnObjectBase* s = Kit_NewStruct();
  s->AddObject(Id("me"), s, 7);
  EXPECT_EQ(Kit_TextOf(s), "{ me : \"Warning: recursive struct found\" }");
  // Printing must take the struct out of the visited set again, or the next print of it would show
  // the warning at the top level.
  EXPECT_FALSE(VisitedSet_Contains(s));
}

TEST(StructText, UnsetMembersAreLeftOutAndUndefinedPrints) {
  QnObjectBase* s = Kit_NewStruct();
  s->GetOwnMemberRef(Id("gone"));  // made on access, still unset
  RValue undefined;
  RValue_InitUndefined(&undefined);
  undefined.flags = 0;
  s->AddRValue(Id("u"), &undefined, 7);
  EXPECT_EQ(Kit_TextOf(s), "{ u : undefined }");
}

TEST(StructText, CompilerNamesAreHiddenAndStringsAreQuoted) {
  QnObjectBase* s = Kit_NewStruct();
  // A hidden member must also leave no separator behind, so the expected text has no comma.
  s->AddString(Id("@@hidden@@"), "no", 7);
  s->AddString(Id("name"), "Ann", 7);
  EXPECT_EQ(Kit_TextOf(s), "{ name : \"Ann\" }");
}

TEST(StructText, MembersFollowTheMemberMapsOrderWithSeparators) {
  // A fresh map has 8 entries and a member id's home entry is (id + 1) & 7.
  QnObjectBase* s = Kit_NewStruct();
  const int32_t x = Id("text_order_x");
  const int32_t y = Id("text_order_y");
  // y is added before x, so x printing first can only come from the map's order and not from the
  // order of insertion.
  s->AddReal(y, 2, 7);
  s->AddReal(x, 1.5, 7);
  // With ids 10 and 11 the home entries are 3 and 4, so x prints first. With ids 14 and 15 they
  // are 7 and 0, so the higher id prints first.
  const bool xFirst = ((x + 1) & 7) < ((y + 1) & 7);
  EXPECT_EQ(Kit_TextOf(s), xFirst ? "{ text_order_x : 1.50, text_order_y : 2 }"
                                   : "{ text_order_y : 2, text_order_x : 1.50 }");
}

TEST(StructText, NestedStructsPrintInside) {
  QnObjectBase* inner = Kit_NewStruct();
  inner->AddString(Id("k"), "v", 7);
  QnObjectBase* outer = Kit_NewStruct();
  outer->AddObject(Id("in"), inner, 7);
  EXPECT_EQ(Kit_TextOf(outer), "{ in : { k : \"v\" } }");
  // The same struct twice side by side is no recursion.
  QnObjectBase* pair = Kit_NewStruct();
  // Both members hold the same inner struct. It must leave the visited set after its first print,
  // or the second would show the recursion warning.
  pair->AddObject(Id("p1"), inner, 7);
  pair->AddObject(Id("p2"), inner, 7);
  // Members print in the member map's order, which follows the names' ids: either order is right.
  const std::string text = Kit_TextOf(pair);
  EXPECT_TRUE(text == "{ p1 : { k : \"v\" }, p2 : { k : \"v\" } }" || text == "{ p2 : { k : \"v\" }, p1 : { k : \"v\" } }")
      << text;
}

TEST(StructText, ChainsNestedBeyondTheBoundPrintTheMarkerInsteadOfOverflowing) {
  // The first length is the longest chain that still prints in full. The second must end in the
  // marker and also shows that the depth of recursion is bounded.
  for (int32_t levels : {kTextMaxNesting, 100000}) {
    SCOPED_TRACE(levels);
    QnObjectBase* head = Kit_NewStruct();
    head->AddReal(Id("v"), 1, 7);
    // Wraps from the inside out. The innermost struct already counts as one level, so the loop
    // starts at 1 and head ends as the outermost of exactly that many structs.
    for (int32_t i = 1; i < levels; ++i) {
      QnObjectBase* outer = Kit_NewStruct();
      outer->AddObject(Id("next"), head, 7);
      head = outer;
    }
    const int32_t shown = std::min(levels, kTextMaxNesting);
    std::string expected;
    for (int32_t i = 1; i < shown; ++i) expected += "{ next : ";
    // If the bound were 3, a chain of 3 would give "{ next : { next : { v : 1 } } }". A chain of 5
    // would open the same two braces, and its third struct would show the marker as the value of
    // next.
    expected += levels <= kTextMaxNesting ? "{ v : 1 }" : "{ next : \"Warning: nesting too deep\" }";
    for (int32_t i = 1; i < shown; ++i) expected += " }";
    EXPECT_EQ(Kit_TextOf(head), expected);
  }
}

TEST(StructText, EngineStructsPrintTheSameWayAndInheritNoToString) {
  QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(s);
  s->AddIntByName("count", 3, 7);
  EXPECT_EQ(Kit_TextOf(s), "{ count : 3 }");
}

RValue* NativeWidth(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  RValue_InitReal(result, 640);
  return result;
}

TEST(StructText, InheritedNativePropertiesPrintTheirValue) {
  // The prototype pointer and the rows are static, so they stay valid after the test returns if
  // the class keeps using them.
  static QnObjectBase* classPrototype = nullptr;
  static const NativePropertyRow rows[] = {{"text_width", NativeWidth, nullptr}};
  QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  s->SetupNativeClass(&classPrototype, "Camera", "CameraPrototype", rows, 1);
  s->AddReal(Id("zoom"), 2, 7);
  // text_width is not an own member of s. Its 640 comes from calling NativeWidth, and it prints
  // after the struct's own members.
  EXPECT_EQ(Kit_TextOf(s), "{ zoom : 2, text_width : 640 }");
}

TEST(StructText, OwnToStringMethodWins) {
  QnObjectBase* s = Kit_NewStruct();
  // The lambda captures nothing, so it converts to a plain function pointer. That is why it
  // reports its caller through the global that Kit_Record fills.
  s->AddObject(Id("toString"),
               Kit_Function([](RValue& result, QnObjectBase* self, QnObjectBase* other, int, RValue*) {
                 Kit_Record(self, other);
                 StringResult(result, "custom");
               }),
               6);
  EXPECT_EQ(Kit_TextOf(s), "custom");
  EXPECT_EQ(g_lastKitCall.self, s);
  EXPECT_EQ(g_lastKitCall.other, s);
}

TEST(StructText, RootsWithoutToStringStillPrintStructs) {
  // The shared roots may predate function objects; structs then still print.
  QnObjectBase* s = Kit_NewStruct();
  s->AddReal(Id("a"), 1, 7);
  RValue* toString = g_StructPrototype->FindOwnMember(Id("toString"));
  ASSERT_NE(toString, nullptr);
  RValue saved;
  // The saved bits are the only copy of the member while its slot is unset. The text check is an
  // EXPECT and not an ASSERT, so the slot is restored even when the text differs.
  RValue_CopyBits(&saved, toString);
  RValue_InitUnset(toString);
  EXPECT_EQ(Kit_TextOf(s), "{ a : 1 }");
  RValue_CopyBits(toString, &saved);
}

TEST(StructText, ToStringBuiltInMakesAString) {
  QnObjectBase* s = Kit_NewStruct();
  s->AddBool(Id("ok"), 1, 7);
  RValue result;
  RValue_InitUndefined(&result);
  // Calls the built-in directly with no arguments, and self alone decides the text. The result
  // starts as undefined and ends as a string that the test has to free.
  Struct_ToString(result, s, s, 0, nullptr);
  ASSERT_EQ(RValue_Kind(&result), VALUE_STRING);
  EXPECT_STREQ(result.pRefString->text, "{ ok : 1 }");
  RValue_Free(&result);
}

}  // namespace
