// Conversions between value kinds, the number parsers and RValue_Compare.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue_Convert.h"
#include "ValueTestKit.h"

namespace {

// These limits serve as results as well as inputs. A real outside the int32 range converts to
// kI32Min on either side, while a numeric string that is too large parses to kI32Max, so the two
// paths cannot share one clamp.
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// g_StrictNumberParse is a global that changes what the parsers accept, and the last error message
// is kept between calls. Both are put in a known state before a test starts, and strict mode is
// set again in TearDown so that the test for lax parsing cannot alter the ones after it.
class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Error_ClearLast();
    g_StrictNumberParse = 1;
  }
  void TearDown() override { g_StrictNumberParse = 1; }
};

// ---- Parsers ---------------------------------------------------------------------------------

struct ParseCase {
  // One text with the answer of three parsers. The number beside a false flag is checked too: a
  // failed parse still stores what it read up to the point of failure, such as 12 for "12abc", or
  // 0 if it read no digits.
  const char* text;
  bool realOk;
  double real;
  bool i64Ok;
  int64_t i64;
  bool i32Ok;
  int32_t i32;
};

// The parsers differ on the same text. "1_000" is 1000 to the integer parsers, but the real parser
// stops at the underscore and fails with 1; "1e3" is 1000 as a real, but the integer parsers stop
// at the letter. For 2^64 the int64 parser gives -1, which has all 64 bits set, while the int32
// parser gives kI32Max, so its answer is not the int64 answer clamped.
TEST_F(ConvertTest, ParsersReadPrefixedUnderscoredAndReferenceForms) {
  const ParseCase cases[] = {
      {"0x1F", true, 31, true, 31, true, 31},
      {"0b1010_1010", true, 170, true, 170, true, 170},
      {"0xFF_FF", true, 65535, true, 65535, true, 65535},
      // Hexadecimal runs after '_' continue only with an upper-case letter.
      {"0xFF_ff", false, 255, false, 255, false, 255},
      {"1_000", false, 1, true, 1000, true, 1000},
      {"-1_500", false, -1, true, -1500, true, -1500},
      {"ref 7", true, 7, true, 7, true, 7},
      {"12abc", false, 12, false, 12, false, 12},
      {"  3.5", true, 3.5, false, 3, false, 3},
      {"1e3", true, 1000, false, 1, false, 1},
      {"2147483648", true, 2147483648.0, true, 2147483648LL, true, kI32Max},
      {"-2147483649", true, -2147483649.0, true, -2147483649LL, true, kI32Min},
      {"18446744073709551616", true, 18446744073709551616.0, true, -1, true, kI32Max},
      {"0x", false, 0, false, 0, false, 0},
      {"0b", false, 0, false, 0, false, 0},
      {"", false, 0, false, 0, false, 0},
      {"abc", false, 0, false, 0, false, 0},
      {"ref sprite", false, 0, false, 0, false, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -99, so a parser that returned without storing a result would be caught. This
    // matters for rows such as "abc" and "", where the call fails and must still write 0.
    double r = -99;
    int64_t i64 = -99;
    int32_t i32 = -99;
    EXPECT_EQ(String_ParseReal(c.text, &r), c.realOk);
    EXPECT_DOUBLE_EQ(r, c.real);
    EXPECT_EQ(String_ParseInt64(c.text, &i64), c.i64Ok);
    EXPECT_EQ(i64, c.i64);
    EXPECT_EQ(String_ParseInt32(c.text, &i32), c.i32Ok);
    EXPECT_EQ(i32, c.i32);
  }
}

TEST_F(ConvertTest, ParsersReadWordsAndTheirSigns) {
  double r = 0;
  EXPECT_TRUE(String_ParseReal("inf", &r));
  // Infinity passes std::isinf with either sign, so the sign is compared separately. NaN differs
  // from itself and can only be recognised with std::isnan.
  EXPECT_TRUE(std::isinf(r) && r > 0);
  EXPECT_TRUE(String_ParseReal("-infinity", &r));
  EXPECT_TRUE(std::isinf(r) && r < 0);
  EXPECT_TRUE(String_ParseReal("nan", &r));
  EXPECT_TRUE(std::isnan(r));
  EXPECT_TRUE(String_ParseReal("-0.25", &r));
  EXPECT_EQ(r, -0.25);
  // A null text is a failed parse rather than a crash. Only the return value is fixed here; what
  // happens to r is left open.
  EXPECT_FALSE(String_ParseReal(nullptr, &r));
}

// Lax mode changes the verdict and not the number: "12abc" reads as 12 in both modes, but now
// counts as a success for reals. "1_000" still gives 1 as a real, because the underscore and what
// follows it become ignored trailing text. The int32 parser does not follow the switch and goes on
// rejecting "12abc".
TEST_F(ConvertTest, LaxParsingAcceptsTrailingTextForRealsAndInt64ButNeverForInt32) {
  g_StrictNumberParse = 0;
  double r = 0;
  int64_t i64 = 0;
  int32_t i32 = 0;
  EXPECT_TRUE(String_ParseReal("1_000", &r));
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(String_ParseReal("12abc", &r));
  EXPECT_EQ(r, 12);
  EXPECT_TRUE(String_ParseInt64("1e3", &i64));
  EXPECT_EQ(i64, 1);
  EXPECT_FALSE(String_ParseInt32("12abc", &i32));
  EXPECT_EQ(i32, 12);
}

// A number is true only when it is above 0.5, so "0.6" is true and "0.5" is a successful parse of
// false. Words must match to the end of the text: "truex" fails.
TEST_F(ConvertTest, ParseBoolAcceptsNumbersAndTheTwoWordsInAnyCase) {
  struct {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {{"TRUE", true, true}, {"False", true, false}, {"0.6", true, true}, {"0.5", true, false},
               {"yes", false, false}, {"", false, false}, {"truex", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from the opposite of the expected value proves that the parser writes its output.
    // For "yes", b begins as true and must come back false even though the call fails.
    bool b = !c.value;
    EXPECT_EQ(String_ParseBool(c.text, &b), c.ok);
    EXPECT_EQ(b, c.value);
  }
}

TEST_F(ConvertTest, CharacterTests) {
  EXPECT_TRUE(IsDigitOfBase('1', 2));
  EXPECT_FALSE(IsDigitOfBase('2', 2));
  EXPECT_TRUE(IsDigitOfBase('f', 16));
  EXPECT_TRUE(IsDigitOfBase('F', 16));
  EXPECT_FALSE(IsDigitOfBase('g', 16));
  EXPECT_FALSE(IsDigitOfBase('a', 10));
  // This set is not the same as Unicode's White_Space property: 0xFEFF, 0xE000 and 0x903 are
  // accepted here although Unicode leaves them out. Replacing the function with a standard library
  // test would therefore change how scripts' text is split.
  for (uint32_t cp : {32u, 9u, 13u, 160u, 8232u, 0x2029u, 0x3000u, 0xFEFFu, 0xE000u, 0x903u}) {
    SCOPED_TRACE(cp);
    EXPECT_TRUE(IsWhiteSpace(cp));
  }
  // The values 8 and 14 sit just outside the range from 9 to 13, and 0x110000 is one past the last
  // Unicode code point, so it must be answered without reading past a table. 0x85 is refused
  // although Unicode counts it as white space.
  for (uint32_t cp : {0u, 8u, 14u, 65u, 0x85u, 0x41Au, 0x4E00u, 0x110000u}) {
    SCOPED_TRACE(cp);
    EXPECT_FALSE(IsWhiteSpace(cp));
  }
  EXPECT_TRUE(IsInfinite(kInf));
  EXPECT_TRUE(IsInfinite(-kInf));
  // A large finite number must not pass: 1e308 is still below the largest double, which is about
  // 1.8e308.
  EXPECT_FALSE(IsInfinite(1e308));
}

// ---- Conversions -----------------------------------------------------------------------------

template <typename T>
struct ConvCase {
  TestVal in;
  T expected;
  const char* error;  // expected report, or "" for none
};

// T has to be named by the caller, because it cannot be deduced from nested braces. The error is
// cleared before each conversion and compared afterwards, so an empty string in the table demands
// silence and cannot be met by a message left over from the case before. The holder keeps the
// value alive until both checks are done.
template <typename T, typename F>
void CheckConversions(const char* name, std::initializer_list<ConvCase<T>> cases, F convert) {
  int n = 0;
  for (const ConvCase<T>& c : cases) {
    SCOPED_TRACE(std::string(name) + " case " + std::to_string(n++));
    Error_ClearLast();
    TestHolder h(c.in);
    EXPECT_EQ(convert(&h.v), c.expected);
    EXPECT_EQ(Error_LastMessage(), c.error);
  }
}

// A string that does not parse completely yields its leading number together with a report:
// "12abc" gives 12 and a message. Null strings give 0 silently, whereas undefined, unset, arrays,
// structs and vectors give 0 with a report. A reference converts as its index, so Ref(0x1000001,
// 3) is 3.
TEST_F(ConvertTest, ToRealByKind) {
  CheckConversions<double>("real",
                           {
                               {R(2.5), 2.5, ""},
                               {B(true), 1.0, ""},
                               {S("12.5"), 12.5, ""},
                               {S("0b1010_1010"), 170.0, ""},
                               {S("ref 7"), 7.0, ""},
                               {S("12abc"), 12.0, "unable to convert string \"12abc\" to number"},
                               {S("abc"), 0.0, "unable to convert string \"abc\" to number"},
                               {SNull(), 0.0, ""},
                               {S(nullptr), 0.0, ""},
                               {I32(-5), -5.0, ""},
                               {Ref(0x1000001, 3), 3.0, ""},
                               {I64(1LL << 40), 1099511627776.0, ""},
                               {U(), 0.0, "REAL argument incorrect type undefined"},
                               {Kind(VALUE_ARRAY), 0.0, "REAL argument incorrect type array"},
                               {Kind(VALUE_OBJECT), 0.0, "REAL argument incorrect type struct"},
                               {Unset(), 0.0, "REAL argument is unset"},
                               {Kind(VALUE_VEC3), 0.0, "REAL argument incorrect type vec3"},
                           },
                           RValue_ToReal);
}

// Reals outside the range and NaN become kI32Min, including 3e9, which is too large rather than
// too small. The fraction is dropped toward zero first, so 2147483647.9 still fits and gives
// kI32Max. Wider integers and pointers keep their low 32 bits: 0x100000005 becomes 5. Trailing
// white space makes a string fail, as "42 " shows.
TEST_F(ConvertTest, ToInt32ByKind) {
  CheckConversions<int32_t>("int32",
                            {
                                {R(3e9), kI32Min, ""},
                                {R(-3e9), kI32Min, ""},
                                {R(kNaN), kI32Min, ""},
                                {R(-3.9), -3, ""},
                                {R(2147483647.9), kI32Max, ""},
                                {S("0x1F"), 31, ""},
                                {S("1_000"), 1000, ""},
                                {S("42 "), 42, "unable to convert string \"42 \" to integer"},
                                {I64(0x100000005LL), 5, ""},
                                {Kind(VALUE_PTR, 0x100000007LL), 7, ""},
                                {Ref(0x2000001, -4), -4, ""},
                                {U(), 0, "I32 argument is undefined"},
                                {Kind(VALUE_ARRAY), 0, "I32 argument is array"},
                                {Kind(VALUE_OBJECT), 0, "I32 argument incorrect type 6"},
                                {Unset(), 0, "I32 argument is unset"},
                                {Kind(VALUE_VEC3), 0, "I32 argument incorrect type 4"},
                            },
                            RValue_ToInt32);
}

// Infinities go to the limit of their own sign, but a finite real that is too large, such as 1e30,
// becomes kI64Min. NaN gives 0 here, unlike the int32 conversion. The message text is compared
// exactly, so the array report must keep its INT64 prefix where the others have I64.
TEST_F(ConvertTest, ToInt64ByKind) {
  CheckConversions<int64_t>("int64",
                            {
                                {R(1e30), kI64Min, ""},
                                {R(-1e30), kI64Min, ""},
                                {R(kInf), kI64Max, ""},
                                {R(-kInf), kI64Min, ""},
                                {R(kNaN), 0, ""},
                                {R(-2.7), -2, ""},
                                {S("-1"), -1, ""},
                                {S("0b"), 0, "unable to convert string \"0b\" to int64"},
                                {I32(-7), -7, ""},
                                {Ref(0x2000001, -7), -7, ""},
                                {Kind(VALUE_PTR, 1LL << 40), 1LL << 40, ""},
                                {U(), 0, "I64 argument is undefined"},
                                {Kind(VALUE_ARRAY), 0, "INT64 argument is array"},
                                {Unset(), 0, "I64 argument is unset"},
                                {Kind(VALUE_NULL), 0, "I64 argument incorrect type 12"},
                            },
                            RValue_ToInt64);
}

// Truth means above 0.5 for reals and above zero for int32, so I32(-1) is false. Objects go by
// their pointer, and a null one is false. Undefined is quietly false, while the numeric
// conversions report it; arrays, unset values and vectors do report.
TEST_F(ConvertTest, ToBoolByKind) {
  CheckConversions<bool>("bool",
                         {
                             {R(0.6), true, ""},
                             {R(0.5), false, ""},
                             {S("TRUE"), true, ""},
                             {S("0.7"), true, ""},
                             {S("yes"), false, "unable to convert string \"yes\" to bool"},
                             {SNull(), false, ""},
                             {I32(1), true, ""},
                             {I32(-1), false, ""},
                             {I64(2), true, ""},
                             {Kind(VALUE_PTR, 16), true, ""},
                             {Kind(VALUE_OBJECT, 0), false, ""},
                             {U(), false, ""},
                             {Kind(VALUE_ARRAY), false, "bool argument is array"},
                             {Unset(), false, "bool argument is unset"},
                             {Kind(VALUE_VEC4), false, "bool argument incorrect type 8"},
                         },
                         RValue_ToBool);
}

// Strings are read as hexadecimal here, so "-10" is -16 and " ff" is 255 after its leading space
// is skipped. Text without a hexadecimal digit gives 0 with no report. An int32 is sign-extended,
// which makes I32(-1) an address with all bits set.
TEST_F(ConvertTest, ToPtrByKind) {
  // The pointer is turned into an integer of the same width so that the shared checker can compare
  // it with plain numbers, negative ones included.
  auto asBits = [](const RValue* v) { return reinterpret_cast<intptr_t>(RValue_ToPtr(v)); };
  CheckConversions<intptr_t>("ptr",
                             {
                                 {S(" ff"), 0xff, ""},
                                 {S("-10"), -16, ""},
                                 {S("zz"), 0, ""},
                                 {R(16.9), 16, ""},
                                 {I32(-1), -1, ""},
                                 {Kind(VALUE_ARRAY, 0x1234), 0x1234, ""},
                                 {U(), 0, "PTR argument is undefined"},
                                 {Unset(), 0, "PTR argument is unset"},
                                 {Kind(VALUE_VEC3), 0, "PTR argument incorrect type 4"},
                             },
                             asBits);
}

// A string's hash is an unsigned 32-bit number widened without its sign, so "abc" stays at
// 3403398717 instead of turning negative. The two null string forms hash differently, to
// 0xFFFFFFFF and to 0, and undefined hashes to 1. Changing one of these results would move
// existing keys.
TEST_F(ConvertTest, HashKeys) {
  CheckConversions<int64_t>("hash",
                            {
                                {S("abc"), 3403398717LL, ""},
                                {S(nullptr), 0xFFFFFFFFLL, ""},
                                {SNull(), 0, ""},
                                {U(), 1, ""},
                                {I32(-1), -1, ""},
                                {I64(1LL << 40), 1LL << 40, ""},
                                {Unset(), 0, "HASH argument is unset"},
                            },
                            RValue_ToHash);
  // The 32-bit form keeps the low half of the integer value: 0x100000009 becomes 9, and -1.0
  // becomes 0xFFFFFFFF. Reals lose their fraction first, so 3.7 and 3 share a key.
  CheckConversions<uint32_t>("hash32",
                             {
                                 {R(3.7), 3u, ""},
                                 {R(-1.0), 0xFFFFFFFFu, ""},
                                 {S("abc"), 3403398717u, ""},
                                 {U(), 1u, ""},
                                 {I64(0x100000009LL), 9u, ""},
                                 {Unset(), 0u, "HASH argument is unset"},
                             },
                             RValue_ToHash32);
}

// An array is hashed by where its items are stored and not by their contents, so its key changes
// if that block moves. The address is cut to its low 32 bits, and an array value without a record
// gives 0.
TEST_F(ConvertTest, ArrayHash32IsItsItemsBlockAddress) {
  RValue items[1];
  RefArray record{};
  record.items = items;
  RValue v{};
  v.kind = VALUE_ARRAY;
  v.pRefArray = &record;
  EXPECT_EQ(RValue_ToHash32(&v), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(items)));
  v.pRefArray = nullptr;
  EXPECT_EQ(RValue_ToHash32(&v), 0u);
}

TEST_F(ConvertTest, InstancesConvertAsTheirIdOnceTheInstanceLayerAnswers) {
  InstanceIdFn saved = g_InstanceIdOf;
  // The hook is a plain function pointer, which is why the lambda captures nothing. It answers
  // 100007 for whatever object it is given, and returning true tells the conversions to use that
  // id instead of reporting a struct.
  g_InstanceIdOf = [](QnObjectBase*, int32_t* id) {
    *id = 100007;
    return true;
  };
  // Only the address of dummy is used. There is no real object behind it, so the conversions have
  // to get the id from the hook and must not read the object themselves.
  int dummy = 0;
  RValue v{};
  v.kind = VALUE_OBJECT;
  v.pObj = reinterpret_cast<QnObjectBase*>(&dummy);
  EXPECT_EQ(RValue_ToReal(&v), 100007.0);
  EXPECT_EQ(RValue_ToInt32(&v), 100007);
  EXPECT_EQ(RValue_ToInt64(&v), 100007);
  EXPECT_EQ(Error_LastMessage(), "");
  // The hook is global. Left in place, it would make the struct cases of the other conversion
  // tests return an id instead of their error.
  g_InstanceIdOf = saved;
}

// ---- Comparison ------------------------------------------------------------------------------

struct CompareCase {
  TestVal a;
  TestVal b;
  bool ordering;
  int expected;
  const char* error;
};

// Both holders live until the comparison has returned, so the strings and other payloads stay
// valid during it. The ordering flag tells a less-or-greater question from an equality one, which
// decides whether some failures are reported.
int CompareOf(const TestVal& a, const TestVal& b, bool ordering) {
  TestHolder ha(a), hb(b);
  return RValue_Compare(&ha.v, &hb.v, g_CompareEpsilon, ordering);
}

TEST_F(ConvertTest, CompareNumbersWithinEpsilon) {
  // 16777217 is 2^24 + 1, which a float cannot hold; it rounds to 16777216 and the two compare
  // equal. The rows with extreme integers rule out comparing by subtraction, since kI32Max - (-1)
  // overflows and would come out negative.
  const CompareCase cases[] = {
      {R(0.1 + 0.2), R(0.3), false, 0, ""},
      {R(1), R(1.00002), false, -1, ""},
      {R(1.000001), R(1), false, 0, ""},
      {R(kNaN), R(kNaN), false, kCompareIncomparable, ""},
      {R(kNaN), R(1), true, kCompareIncomparable, ""},
      {R(kInf), R(kInf), false, 0, ""},
      {R(-kInf), R(-kInf), false, 0, ""},
      {R(kInf), R(-kInf), true, 1, ""},
      {B(true), R(1), false, 0, ""},
      // Reals against 32-bit integers compare in single precision.
      {I32(16777217), R(16777216), false, 0, ""},
      {R(2.5), I32(2), true, 1, ""},
      {R(5), Ref(0x2000001, 5), false, 0, ""},
      {R(1e18), I64(1000000000000000000LL), false, 0, ""},
      {I64(3), R(2), true, 1, ""},
      {I32(kI32Max), I32(-1), true, 1, ""},
      {I32(kI32Min), I32(kI32Max), true, -1, ""},
      {I32(5), Ref(0x2000001, 5), false, 0, ""},
      {Ref(0x2000001, 1), Ref(0x2000002, 1), false, -1, ""},
      {I64(1LL << 40), I32(0), true, 1, ""},
      {I32(-1), I64(kI64Max), true, -1, ""},
      {I64(kI64Min), I64(kI64Max), true, -1, ""},
      {B(true), I32(1), false, 0, ""},
      {B(true), I32(2), true, -1, ""},
      {I64(0), B(true), true, -1, ""},
  };
  int n = 0;
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(n++);
    EXPECT_EQ(CompareOf(c.a, c.b, c.ordering), c.expected);
  }
}

// A string that does not parse gives 1 whichever side it is on, and it is reported only for an
// ordering question; equality simply answers "different". A null string equals an empty one, yet
// it gives 1 against "a" in both directions, so this result is not a consistent order for sorting.
// Bytes compare as unsigned, which puts "\xff" after "a".
TEST_F(ConvertTest, CompareStringsWithEachOtherAndWithNumbers) {
  const CompareCase cases[] = {
      {S("10"), R(10), false, 0, ""},
      {R(10), S("10.000001"), false, 0, ""},
      {S("abc"), R(10), false, 1, ""},
      {S("abc"), R(10), true, 1, "unable to convert string \"abc\" to float"},
      {R(10), S("abc"), true, 1, "unable to convert string \"abc\" to float"},
      {S("inf"), R(kInf), false, 0, ""},
      {S("nan"), R(1), false, 1, ""},
      {S("abc"), S("abd"), true, -1, ""},
      {S("b"), S("a"), true, 1, ""},
      {S("\xff"), S("a"), true, 1, ""},
      {SNull(), S(""), false, 0, ""},
      {SNull(), S("a"), true, 1, ""},
      {S("a"), SNull(), true, 1, ""},
      {S("12"), I32(12), false, 0, ""},
      // Against an int32 the parsed number is cut to 32 bits: 2^32 + 12 reads as 12.
      {S("4294967308"), I32(12), false, 0, ""},
      {I32(3), S("0x1F"), true, -1, ""},
      {S("4294967308"), I64(12), true, 1, ""},
      {S("x"), I64(12), true, 1, "unable to convert string \"x\" to int64"},
      {S("true"), B(true), false, 0, ""},
      {B(false), S("TRUE"), true, -1, ""},
      {S("maybe"), B(true), true, 1, "unable to convert string \"maybe\" to bool"},
  };
  int n = 0;
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(n++);
    Error_ClearLast();
    EXPECT_EQ(CompareOf(c.a, c.b, c.ordering), c.expected);
    EXPECT_EQ(Error_LastMessage(), c.error);
  }
}

// Arrays are equal only if they share one non-null record. Two null arrays differ, yet undefined
// equals a null array. An unset value usually gives 0 with a report, but against a string it gives
// 1 silently, so the order in which the kinds are examined matters.
TEST_F(ConvertTest, CompareUndefinedArraysPointersAndUnset) {
  RefArray recordA{}, recordB{};
  const int64_t arrayA = static_cast<int64_t>(reinterpret_cast<intptr_t>(&recordA));
  const int64_t arrayB = static_cast<int64_t>(reinterpret_cast<intptr_t>(&recordB));
  // Two elements of one array have a guaranteed address order, which two separate variables would
  // not. The ordering cases depend on low being below high.
  int objects[2];
  const int64_t low = static_cast<int64_t>(reinterpret_cast<intptr_t>(&objects[0]));
  const int64_t high = static_cast<int64_t>(reinterpret_cast<intptr_t>(&objects[1]));
  const CompareCase cases[] = {
      {U(), U(), false, 0, ""},
      {U(), R(0), false, kCompareIncomparable, ""},
      {I32(0), U(), true, kCompareIncomparable, ""},
      {Kind(VALUE_ARRAY, arrayA), Kind(VALUE_ARRAY, arrayA), false, 0, ""},
      {Kind(VALUE_ARRAY, arrayA), Kind(VALUE_ARRAY, arrayB), false, 1, ""},
      {Kind(VALUE_ARRAY, 0), Kind(VALUE_ARRAY, 0), false, 1, ""},
      {Kind(VALUE_ARRAY, arrayA), U(), false, 1, ""},
      {U(), Kind(VALUE_ARRAY, 0), false, 0, ""},
      {Kind(VALUE_ARRAY, arrayA), R(1), false, 1, ""},
      {R(1), Kind(VALUE_ARRAY, arrayA), true, 1, "Illegal array use"},
      {Kind(VALUE_OBJECT, low), Kind(VALUE_OBJECT, low), false, 0, ""},
      // The lower address sorts after the higher one.
      {Kind(VALUE_OBJECT, low), Kind(VALUE_OBJECT, high), true, 1, ""},
      {Kind(VALUE_PTR, high), Kind(VALUE_PTR, low), true, -1, ""},
      {Unset(), R(1), false, 0, "Cannot compare unset variables"},
      {Unset(), Unset(), false, 0, "Cannot compare unset variables"},
      {Kind(VALUE_ARRAY, arrayA), Unset(), true, 0, "Cannot compare unset variables"},
      // Every other pair: -1 when the first is a real, else 1.
      {R(1), Kind(VALUE_PTR, low), false, -1, ""},
      {Kind(VALUE_PTR, low), R(1), false, 1, ""},
      {S("a"), U(), false, 1, ""},
      {Unset(), S("a"), false, 1, ""},
      {Kind(VALUE_OBJECT, low), Kind(VALUE_PTR, low), false, 1, ""},
      {Kind(VALUE_VEC3), Kind(VALUE_VEC3), false, 1, ""},
  };
  int n = 0;
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(n++);
    Error_ClearLast();
    EXPECT_EQ(CompareOf(c.a, c.b, c.ordering), c.expected);
    EXPECT_EQ(Error_LastMessage(), c.error);
  }
}

// The difference is 0.05, so the values differ under the default epsilon and match under 0.1. The
// last check makes sure that passing an epsilon does not change the global one.
TEST_F(ConvertTest, CompareUsesTheEpsilonItIsGiven) {
  TestHolder a(R(1)), b(R(1.05));
  EXPECT_EQ(RValue_Compare(&a.v, &b.v, kDefaultCompareEpsilon, false), -1);
  EXPECT_EQ(RValue_Compare(&a.v, &b.v, 0.1, false), 0);
  EXPECT_EQ(g_CompareEpsilon, kDefaultCompareEpsilon);
}

}  // namespace
