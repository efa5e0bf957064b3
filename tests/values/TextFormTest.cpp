// The text form of values, the raw text builder, TextBuffer and the visited set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue_Text.h"
#include "Platform/MemoryManager.h"
#include "ValueTestKit.h"

namespace {

// Ref() shifts such a type id into the high half of the 64-bit payload and puts the index in the
// low half.
constexpr uint32_t kRefSprite = 0x1000001;
constexpr uint32_t kRefDsList = 0x2000001;

// Starts with no buffer, so RValue_AppendText has to allocate one. The distance from start to
// position must equal the length up to the terminator, which shows that position ends on it. A
// start still null counts as empty text.
std::string TextOf(const RValue* v) {
  char* start = nullptr;
  char* position = nullptr;
  int32_t capacity = 0;
  RValue_AppendText(&position, &start, &capacity, v);
  std::string text = start ? std::string(start) : std::string();
  if (start) {
    EXPECT_EQ(static_cast<size_t>(position - start), text.size());
  }
  VL_FREE(start);
  return text;
}

// The holder has to live until the inner call returns, because a string value points at the record
// inside it.
std::string TextOf(const TestVal& t) {
  TestHolder h(t);
  return TextOf(&h.v);
}

// Stands in for the layers above the values: sprite 3 is "spr_a", sprite 5 is "<undefined>",
// and objects answer "toString" with the text kept in g_objectText.
const char* g_objectText = nullptr;

const char* FakeRefTypeName(uint32_t typeId) {
  switch (typeId) {
    case kRefSprite: return "sprite";
    case kRefDsList: return "ds_list";
    default: return "unknown";
  }
}

// Index 5 answers "<undefined>", and the table of kinds expects that to count as no name: the
// reference prints "ref sprite 5", just as index 9 with its null answer prints "ref sprite 9".
const char* FakeAssetName(int32_t index, int32_t kind) {
  if (kind != 1) return nullptr;
  if (index == 3) return "spr_a";
  if (index == 5) return "<undefined>";
  return nullptr;
}

// The service table is global, so it is saved and put back around each test and a hook set by one
// does not reach the next. SetUp leaves objectToString alone; tests that print objects install
// their own. The depth check in TearDown shows that printing left as many containers as it
// entered.
class TextFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_ValueTextServices;
    g_ValueTextServices.refTypeName = FakeRefTypeName;
    g_ValueTextServices.assetName = FakeAssetName;
    g_objectText = nullptr;
    Error_ClearLast();
  }
  void TearDown() override {
    g_ValueTextServices = saved_;
    EXPECT_EQ(g_TextContainerDepth, 0);
  }
  ValueTextServices saved_{};
};

// Whole numbers within the signed 64-bit range print as integers, the rest with two decimals. 1e19
// is whole but above about 9.22e18, so it gets ".00", while -2^63 is the lowest that still fits.
// Minus zero loses its sign.
TEST_F(TextFormTest, NumbersPrintAsIntegersOrWithTwoDecimals) {
  const struct {
    double d;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {0.5, "0.50"},
      {1.0 / 3.0, "0.33"},
      {1e15, "1000000000000000"},
      {1e19, "10000000000000000000.00"},
      {-0.0, "0"},
      {-2.5, "-2.50"},
      {-42.0, "-42"},
      {2.675, "2.67"},  // the double below 2.675 rounds down
      {0.125, "0.12"},  // exact ties round to even, as the C library does
      {-9223372036854775808.0, "-9223372036854775808"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextOf(R(c.d)), c.text);
  }
}

// A bool's payload is a double, and NaN prints "1", which a test such as d > 0.5 would not give.
// Several kinds have no text form and yield an empty string.
TEST_F(TextFormTest, OtherKindsByTable) {
  const struct {
    TestVal v;
    const char* text;
  } cases[] = {
      {S("a"), "a"},  // a top-level string is not quoted
      {S(nullptr), ""},
      {SNull(), ""},
      {I32(-7), "-7"},
      {Kind(VALUE_INT32, 0x7FFFFFFF00000005LL), "5"},  // only the low half counts
      {I64(1LL << 40), "1099511627776"},
      {B(true), "1"},
      {B(false), "0"},
      {{VALUE_BOOL, kNaN, 0, nullptr, false}, "1"},
      {U(), "undefined"},
      {Kind(VALUE_PTR, 0), "null"},
      {Kind(VALUE_PTR, 0xABC), "0000000000000ABC"},
      {Kind(VALUE_OBJECT, 0), "null"},
      {Kind(VALUE_VEC3, 1), ""},
      {Kind(VALUE_ACCESSOR, 1), ""},
      {Kind(VALUE_NULL), ""},
      {Kind(VALUE_ITERATOR), ""},
      {Ref(kRefSprite, 3), "ref sprite spr_a"},
      {Ref(kRefSprite, 5), "ref sprite 5"},
      {Ref(kRefSprite, 9), "ref sprite 9"},
      {Ref(kRefSprite, -1), "ref sprite -1"},
      {Ref(kRefDsList, 4), "ref ds_list 4"},
      {Ref(0x2000040, 1), "ref unknown 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextOf(c.v), c.text);
  }
  // An empty text is not a fault for these kinds, unlike the unset value in the next test, which
  // reports.
  EXPECT_EQ(Error_LastMessage(), "");
}

TEST_F(TextFormTest, UnsetPrintsNothingAndReports) {
  EXPECT_EQ(TextOf(Unset()), "");
  EXPECT_EQ(Error_LastMessage(), "STRING argument is unset");
}

TEST_F(TextFormTest, StringsInsideContainersAreQuoted) {
  // Setting the depth by hand acts as if an array were being printed. It goes back to 0 because
  // TearDown checks it and other tests expect unquoted top-level strings.
  g_TextContainerDepth = 1;
  std::string text = TextOf(S("a"));
  g_TextContainerDepth = 0;
  EXPECT_EQ(text, "\"a\"");
}

TEST_F(TextFormTest, ObjectsPrintTheirToStringResultAsTopLevelText) {
  // The hook is entered at depth 0, so strings printed from within it follow the top-level rules,
  // and its result starts out unset. Returning false means there is no text to take.
  g_ValueTextServices.objectToString = [](QnObjectBase*, RValue* result) {
    EXPECT_EQ(g_TextContainerDepth, 0);
    EXPECT_EQ(RValue_Kind(result), VALUE_UNSET);
    if (g_objectText == nullptr) return false;
    RValue_InitStringCopy(result, g_objectText);
    return true;
  };
  // The address of an int serves as the object; the hook does not read through it.
  int object = 0;
  TestHolder v(Kind(VALUE_OBJECT, reinterpret_cast<intptr_t>(&object)));
  EXPECT_EQ(TextOf(&v.v), "");  // no callable toString
  g_objectText = "{ x : 1 }";
  EXPECT_EQ(TextOf(&v.v), "{ x : 1 }");
}

// The hook prints the same object again from within its own text, which would recurse without end
// if the inner call did not recognise the address. The inner call yields the quoted warning, and
// the outer text is built around it.
TEST_F(TextFormTest, AStructThatPrintsItselfShowsTheRecursionWarning) {
  g_ValueTextServices.objectToString = [](QnObjectBase* object, RValue* result) {
    RValue self{};
    self.kind = VALUE_OBJECT;
    self.pObj = object;
    std::string inner = "{ me : " + TextOf(&self) + " }";
    RValue_InitStringCopy(result, inner.c_str());
    return true;
  };
  int object = 0;
  TestHolder v(Kind(VALUE_OBJECT, reinterpret_cast<intptr_t>(&object)));
  EXPECT_EQ(TextOf(&v.v), "{ me : \"Warning: recursive struct found\" }");
  // The address has to leave the set once printing ends, or a second print of the same struct
  // would show the warning.
  EXPECT_FALSE(VisitedSet_Contains(&object));
}

// ---- Arrays ----------------------------------------------------------------------------------

// Appends a copy of the element to the array value (made on first use).
void Push(RValue* array, const RValue* element) {
  // Writing at the current length grows the array by one. For a value that is not an array yet the
  // index is 0.
  int32_t index = RValue_Kind(array) == VALUE_ARRAY && array->pRefArray ? array->pRefArray->length : 0;
  Array_SetElement(array, element, nullptr, index);
}

// Elements are joined by a comma without a space, inside "[ " and " ]". An empty array therefore
// has two spaces between its brackets.
TEST_F(TextFormTest, ArraysPrintElementsWithQuotedStrings) {
  RValue inner{};
  RValue_InitUndefined(&inner);
  TestHolder two(R(2));
  Push(&inner, &two.v);

  RValue outer{};
  RValue_InitUndefined(&outer);
  TestHolder one(R(1));
  Push(&outer, &one.v);
  RValue a;
  RValue_InitStringCopy(&a, "a");
  Push(&outer, &a);
  Push(&outer, &inner);

  EXPECT_EQ(TextOf(&outer), "[ 1,\"a\",[ 2 ] ]");

  RValue empty{};
  empty.kind = VALUE_ARRAY;
  empty.pRefArray = Array_Create();
  EXPECT_EQ(TextOf(&empty), "[  ]");

  RValue_Free(&a);
  RValue_Free(&inner);
  RValue_Free(&outer);
  RValue_Free(&empty);
}

std::string Repeated(const char* text, int32_t n) {
  std::string out;
  for (int32_t i = 0; i < n; ++i) out += text;
  return out;
}

TEST_F(TextFormTest, ArraysNestedBeyondTheBoundPrintTheMarkerInsteadOfOverflowing) {
  // The first depth sits exactly on the bound and must print whole; the second lies far beyond it.
  for (int32_t levels : {kTextMaxNesting, 100000}) {
    SCOPED_TRACE(levels);
    TestHolder one(R(1));
    RValue chain{};
    RValue_InitUndefined(&chain);
    Push(&chain, &one.v);
    for (int32_t i = 1; i < levels; ++i) {
      RValue outer{};
      RValue_InitUndefined(&outer);
      Push(&outer, &chain);
      RValue_Free(&chain);
      chain = outer;
    }
    // Past the bound, kTextMaxNesting brackets open, the quoted marker replaces the rest, and as
    // many brackets close.
    const int32_t shown = std::min(levels, kTextMaxNesting);
    const std::string inner = levels <= kTextMaxNesting ? "1" : "\"Warning: nesting too deep\"";
    EXPECT_EQ(TextOf(&chain), Repeated("[ ", shown) + inner + Repeated(" ]", shown));
    RValue_Free(&chain);
  }
}

TEST_F(TextFormTest, AnArrayInsideItselfPrintsTheRecursionWarning) {
  RValue array{};
  RValue_InitUndefined(&array);
  TestHolder one(R(1));
  Push(&array, &one.v);
  Push(&array, &array);
  // The slot must hold the very same record, not a copy, or there would be no cycle to detect.
  ASSERT_EQ(array.pRefArray->items[1].pRefArray, array.pRefArray);
  EXPECT_EQ(TextOf(&array), "[ 1,\"Warning: recursive array found\" ]");
  // An array leaves the set when its text is done, which is why small can appear twice in pair
  // without a warning.
  EXPECT_FALSE(VisitedSet_Contains(array.pRefArray));
  // The same array twice side by side is not a cycle.
  RValue pair{};
  RValue_InitUndefined(&pair);
  RValue small{};
  RValue_InitUndefined(&small);
  Push(&small, &one.v);
  Push(&pair, &small);
  Push(&pair, &small);
  EXPECT_EQ(TextOf(&pair), "[ [ 1 ],[ 1 ] ]");
  RValue_Free(&small);
  RValue_Free(&pair);
  RValue_Free(&array);
}

// ---- Raw builder and TextBuffer --------------------------------------------------------------

TEST_F(TextFormTest, BuilderGrowsAndStaysTerminated) {
  char* start = nullptr;
  char* position = nullptr;
  int32_t capacity = 0;
  std::string expected;
  // Rounds add 7 to 9 characters, from "abc0.25" to "abc199.25", 1690 in total, so the buffer has
  // to grow while both append functions share the same three variables.
  for (int i = 0; i < 200; ++i) {
    TextBuilder_Append(&position, &start, &capacity, "abc");
    TestHolder n(R(i + 0.25));
    RValue_AppendText(&position, &start, &capacity, &n.v);
    expected += "abc" + std::to_string(i) + ".25";
  }
  EXPECT_EQ(std::string(start), expected);
  EXPECT_EQ(position - start, static_cast<ptrdiff_t>(expected.size()));
  // Strictly greater, because the terminator needs a byte as well.
  EXPECT_GT(capacity, static_cast<int32_t>(expected.size()));
  VL_FREE(start);
}

TEST_F(TextFormTest, TextBufferAppendsValuesAndIntegers) {
  TextBuffer buffer{};
  TestHolder a(S("line "));
  buffer.AppendValue(&a.v);
  buffer.AppendInt(-42);
  TestHolder b(R(0.5));
  buffer.AppendValue(&b.v);
  // Pieces join without a separator: 5 + 3 + 4 characters make the 12 checked next.
  EXPECT_EQ(std::string(buffer.data), "line -420.50");
  EXPECT_EQ(buffer.length, 12);
  std::string longText(1000, 'x');
  TestHolder c(S(longText.c_str()));
  buffer.AppendValue(&c.v);
  EXPECT_EQ(buffer.length, 1012);
  EXPECT_EQ(std::string(buffer.data).substr(12), longText);
  TextBuffer_Free(&buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0);
  EXPECT_EQ(buffer.length, 0);
}

// Reserve returns the place for the next n characters but does not move length; the caller adds n
// after writing. The spare byte is what makes out[n] = 0 legal. A second Reserve must continue at
// data + n and keep the text already there.
TEST_F(TextFormTest, TextBufferReserveAlwaysLeavesRoomForTheTerminator) {
  for (int32_t n = 1; n < 8; ++n) {
    SCOPED_TRACE(n);
    TextBuffer buffer{};
    char* out = buffer.Reserve(n);
    EXPECT_GE(buffer.capacity - buffer.length - 1, n);
    memset(out, 'y', static_cast<size_t>(n));
    out[n] = 0;
    buffer.length += n;
    out = buffer.Reserve(n);
    EXPECT_GE(buffer.capacity - buffer.length - 1, n);
    EXPECT_EQ(out, buffer.data + n);
    EXPECT_EQ(std::string(buffer.data, static_cast<size_t>(n)), std::string(static_cast<size_t>(n), 'y'));
    TextBuffer_Free(&buffer);
  }
}

// ---- Visited set -----------------------------------------------------------------------------

TEST_F(TextFormTest, VisitedSetKeepsAddressesSortedAcrossGrowth) {
  // Elements of one array have rising addresses, so slot order is address order.
  static int slots[40];
  // Insert out of address order; positions follow the addresses.
  for (int i = 39; i >= 0; i -= 2) VisitedSet_Add(&slots[i]);
  for (int i = 0; i < 40; i += 2) VisitedSet_Add(&slots[i]);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(VisitedSet_Contains(&slots[i]));
  // Takes out slots 0, 3 and so on up to 39, which is 14 of the 40, from both ends and the middle.
  for (int i = 0; i < 40; i += 3) VisitedSet_Remove(&slots[i]);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(VisitedSet_Contains(&slots[i]), i % 3 != 0) << i;
  for (int i = 0; i < 40; ++i)
    if (i % 3 != 0) VisitedSet_Remove(&slots[i]);
  EXPECT_FALSE(VisitedSet_Contains(&slots[1]));
  // Add returns the position of the address, and 0 means no lower address is left. The set is
  // shared, so the entry is removed again.
  EXPECT_EQ(VisitedSet_Add(&slots[0]), 0);
  VisitedSet_Remove(&slots[0]);
}

}  // namespace
