// JSON conversions as scripts see them: json_stringify and json_parse over script values with
// their text markers, json_encode and json_decode over maps with nested lists and maps.
#include <malloc.h>

#include <cmath>
#include <functional>

#include "DsTestKit.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Function/Function_Json.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_Variable.h"
#include "Files/Option/Option.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/Support_Json.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes the program holds (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ds_test {
namespace {

class JsonTest : public DsTest {
 protected:
  static void SetUpTestSuite() {
    DsTest::SetUpTestSuite();
    if (Function_FindBuiltIn("json_parse") < 0) Json_RegisterFunctions();
  }
  void TearDown() override {
    g_Options.strictJsonEnd = true;
    DsTest::TearDown();
  }
  static std::string Stringify(BuiltinCall& c) {
    RValue& r = c.RunByName("json_stringify");
    return RValue_Kind(&r) == VALUE_STRING ? RValue_StringOrEmpty(&r) : "<not a string>";
  }
  static std::string StringifyReal(double v) {
    BuiltinCall c;
    c.Real(v);
    return Stringify(c);
  }
};

TEST_F(JsonTest, NumbersTakeMarkersOrPlainJsonAndReadBack) {
  EXPECT_EQ(StringifyReal(kNaN), "\"@@nan$$\"");
  EXPECT_EQ(StringifyReal(kInf), "\"@@infinity$$\"");
  EXPECT_EQ(StringifyReal(-kInf), "\"@@-infinity$$\"");
  struct Case {
    int64_t value;
    const char* text;
  } const cases[] = {
      {(int64_t{1} << 53) + 1, "\"@i64@20000000000001$i64$\""},
      {-1, "\"@i64@ffffffffffffffff$i64$\""},
      {2147483646, "2147483646"},
  };
  for (const Case& k : cases) {
    BuiltinCall c;
    c.Int64(k.value);
    if (k.value == -1) {
      EXPECT_EQ(Stringify(c), "-1") << "small negatives are plain ints";
      continue;
    }
    EXPECT_EQ(Stringify(c), k.text);
  }
  {
    BuiltinCall c;
    c.Int64(int64_t{1} << 53);
    EXPECT_NE(Stringify(c).find("9007199254740992"), std::string::npos) << "a double holds 2^53";
  }
  {
    BuiltinCall c;
    RValue& r = c.Text("\"@i64@20000000000001$i64$\"").RunByName("json_parse");
    ASSERT_EQ(RValue_Kind(&r), VALUE_INT64);
    EXPECT_EQ(r.v64, (int64_t{1} << 53) + 1);
  }
  {
    BuiltinCall c;
    RValue& r = c.Text("\"@@nan$$\"").RunByName("json_parse");
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_TRUE(std::isnan(r.val));
  }
  {
    BuiltinCall c;
    RValue& r = c.Text("\"@@nan$$\"").Undefined().Bool(true).RunByName("json_parse");
    EXPECT_EQ(std::string(RValue_StringOrEmpty(&r)), "@@nan$$") << "keep leaves markers as text";
  }
  {
    BuiltinCall c;
    RValue& big = c.Text("3000000000").RunByName("json_parse");
    EXPECT_EQ(RValue_Kind(&big), VALUE_INT64);
  }
  {
    BuiltinCall c;
    RValue& small = c.Text("5").RunByName("json_parse");
    EXPECT_EQ(RValue_Kind(&small), VALUE_REAL);
    EXPECT_EQ(small.val, 5.0);
  }
}

TEST_F(JsonTest, StructsAndArraysRoundTripAndCyclesBecomeNull) {
  QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(s);
  RValue a, b;
  RValue_InitReal(&a, 1);
  RValue_InitStringCopy(&b, "x");
  s->AddRValueByName("a", &a, 7);
  s->AddRValueByName("b", &b, 7);
  RValue_Free(&b);
  {
    BuiltinCall c;
    c.Object(s);
    const std::string text = Stringify(c);
    EXPECT_TRUE(text == "{\"a\":1.0,\"b\":\"x\"}" || text == "{\"b\":\"x\",\"a\":1.0}") << text;
  }
  {
    BuiltinCall c;
    c.Object(s).Bool(true);
    EXPECT_NE(Stringify(c).find("\n"), std::string::npos);
  }
  {
    BuiltinCall c;
    RValue& r = c.Text("{\"k\":[1,{\"n\":true}]}").RunByName("json_parse");
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
    EXPECT_STREQ(r.pObj->className, "___struct___");
    RValue* k = r.pObj->FindOwnMember(Variable_FindId("k"));
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(RValue_Kind(k), VALUE_ARRAY);
    EXPECT_EQ(k->pRefArray->length, 2);
  }
  RValue self;
  RValue_InitUndefined(&self);
  RValue one;
  RValue_InitReal(&one, 1);
  Array_SetElement(&self, &one, nullptr, 0);
  Array_SetElement(&self, &self, nullptr, 1);
  {
    BuiltinCall c;
    c.Value(self);
    EXPECT_EQ(Stringify(c), "[1.0,null]");
  }
  RValue_Free(&self);
}

std::vector<std::string>& FilterCalls() {
  static std::vector<std::string> calls;
  return calls;
}

// A script function value in `out` whose body is the built-in `entry`; the function it holds.
CScriptRef* JsonTest_NativeFunction(BuiltinFunction entry, RValue* out) {
  auto* callback = new CScriptRef();
  callback->nativeEntry = entry;
  RValue_InitObject(out, callback);
  out->flags = 0;
  return callback;
}

// A parse filter that notes "key=value" (arrays as "[]") and doubles every number it sees.
void JsonTest_RecordingFilter(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ASSERT_EQ(argc, 2);
  const std::string key = RValue_StringOrEmpty(&args[0]);
  const bool number = RValue_Kind(&args[1]) == VALUE_REAL;
  FilterCalls().push_back(key + "=" + (number ? std::to_string(static_cast<int>(args[1].val)) : "[]"));
  RValue_Free(&result);
  if (number) RValue_InitReal(&result, args[1].val * 2);
  else RValue_Assign(&result, &args[1]);
}

// The filter sees children before their parent, array elements from the last, each with its
// index as the key, and the whole value last with the empty key; its results replace the values.
TEST_F(JsonTest, ParseFilterSeesEveryValueWithItsKeyChildrenFirst) {
  RValue filter;
  JsonTest_NativeFunction(JsonTest_RecordingFilter, &filter);
  FilterCalls().clear();
  BuiltinCall c;
  RValue& r = c.Text("[1,[2,3]]").Value(filter).RunByName("json_parse");
  EXPECT_EQ(FilterCalls(), (std::vector<std::string>{"1=3", "0=2", "1=[]", "0=1", "=[]"}));
  ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
  EXPECT_EQ(r.pRefArray->items[0].val, 2);
  EXPECT_EQ(r.pRefArray->items[1].pRefArray->items[1].val, 6);
  FilterCalls().clear();
  BuiltinCall plain;
  plain.Text("[1,[2,3]]").RunByName("json_parse");
  EXPECT_TRUE(FilterCalls().empty());
}

TEST_F(JsonTest, ParseErrorsAndTheStrictEnd) {
  {
    BuiltinCall c;
    RValue& r = c.Text("[1] x").RunByName("json_parse");
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
    EXPECT_EQ(LastReport(), "JSON parse error : extra characters at the end of JSON");
  }
  {
    Error_ClearLast();
    BuiltinCall c;
    RValue& r = c.Text("[1]  \n").RunByName("json_parse");
    EXPECT_EQ(RValue_Kind(&r), VALUE_ARRAY);
    EXPECT_EQ(LastReport(), "");
  }
  // A comment after the value is more text, whichever form it takes; comments and brackets
  // inside the value, or inside its strings, are not.
  struct Case {
    const char* text;
    bool refused;
  } const ends[] = {
      {"{\"a\":1} // saved by hand", true},
      {"{\"a\":1} /* c */", true},
      {"{\"a\":1}/* c */  \n", true},
      {"42 // c", true},
      {"\"t\" /**/", true},
      {"[1] ]", true},
      {"/* lead */ {\"a\" /* in */ : [1, 2 // in\n]}\n\t ", false},
      {"{\"a\":\"} // not a comment\"}", false},
      {"[\"\\\"]\"]", false},
      {"-1.5e3  ", false},
  };
  for (const Case& e : ends) {
    SCOPED_TRACE(e.text);
    Error_ClearLast();
    BuiltinCall c;
    RValue& r = c.Text(e.text).RunByName("json_parse");
    if (e.refused) {
      EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
      EXPECT_EQ(LastReport(), "JSON parse error : extra characters at the end of JSON");
    } else {
      EXPECT_NE(RValue_Kind(&r), VALUE_UNDEFINED);
      EXPECT_EQ(LastReport(), "");
    }
  }
  g_Options.strictJsonEnd = false;
  {
    BuiltinCall c;
    RValue& r = c.Text("[1] x").RunByName("json_parse");
    EXPECT_EQ(RValue_Kind(&r), VALUE_ARRAY);
  }
  {
    BuiltinCall c;
    RValue& r = c.Text("{\"a\":1} // saved by hand").RunByName("json_parse");
    EXPECT_EQ(RValue_Kind(&r), VALUE_OBJECT);
  }
  {
    BuiltinCall c;
    c.Text("{\"a\":").RunByName("json_parse");
    EXPECT_EQ(LastReport().rfind("JSON parse error : ", 0), 0u) << LastReport();
  }
  {
    BuiltinCall c;
    c.Real(3).RunByName("json_parse");
    EXPECT_EQ(LastReport(), "json_parse : expects a string argument");
  }
}

TEST_F(JsonTest, DecodeMakesMapsWithNestedContainersAndDefaults) {
  struct Case {
    const char* text;
    double number;
    const char* string;
  } const cases[] = {{"42", 42, nullptr}, {"not json", 0, "not json"}};
  for (const Case& k : cases) {
    BuiltinCall c;
    RValue& r = c.Text(k.text).RunByName("json_decode");
    ASSERT_EQ(RValue_Kind(&r), VALUE_REF);
    RValue value;
    ASSERT_TRUE(DsMapFindValue(RefValue_IndexOf(r.v64), "default", &value)) << k.text;
    if (k.string != nullptr) {
      EXPECT_EQ(std::string(RValue_StringOrEmpty(&value)), k.string);
    } else {
      EXPECT_EQ(RValue_RealOf(&value), k.number);
    }
    RValue_Free(&value);
  }
  BuiltinCall c;
  RValue& r = c.Text("{\"b\":true,\"l\":[1,2],\"m\":{\"x\":\"y\"}}").RunByName("json_decode");
  const int32_t map = RefValue_IndexOf(r.v64);
  RValue b;
  ASSERT_TRUE(DsMapFindValue(map, "b", &b));
  EXPECT_EQ(RValue_Kind(&b), VALUE_REAL) << "booleans become reals inside maps";
  EXPECT_EQ(b.val, 1.0);
  BuiltinCall e;
  const std::string text = RValue_StringOrEmpty(&e.Real(map).RunByName("json_encode"));
  EXPECT_NE(text.find("\"l\":[1.0,2.0]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"m\":{\"x\":\"y\"}"), std::string::npos) << text;
  DsMap_DestroyAt(map);
  BuiltinCall gone;
  EXPECT_EQ(std::string(RValue_StringOrEmpty(&gone.Real(map).RunByName("json_encode"))), "");
  EXPECT_EQ(JsonTextToMap("[1]", -1), -1);
}

// Converting, printing and releasing a JSON tree all recurse natively: nesting past the bound is
// an error and an empty text, at the bound the whole text comes out.
TEST_F(JsonTest, NestingPastTheBoundIsRefusedInsteadOfFollowed) {
  struct Case {
    int depth;
    bool whole;
  } const cases[] = {{kJsonMaxNesting, true}, {kJsonMaxNesting + 1, false}, {200000, false}};
  for (const Case& k : cases) {
    Error_ClearLast();
    const int32_t map = NestedListsUnderAMap(k.depth);
    BuiltinCall encode;
    const std::string text = ResultText(encode.Real(map).RunByName("json_encode"));
    if (k.whole) {
      EXPECT_EQ(Occurrences(text, "["), k.depth);
      EXPECT_EQ(LastReport(), "");
    } else {
      EXPECT_EQ(text, "") << k.depth;
      EXPECT_EQ(LastReport(), "json_encode : value nested deeper than " + std::to_string(kJsonMaxNesting) + " levels");
    }
    BuiltinCall destroy;
    destroy.Real(map).RunByName("ds_map_destroy");
  }

  // Script values: an array holding an array ..., and a struct holding a struct ...
  for (const bool structs : {false, true}) {
    Error_ClearLast();
    RValue nest;
    RValue_InitReal(&nest, 1);
    for (int i = 0; i < 200000; ++i) {
      RValue outer;
      if (structs) {
        QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
        Struct_InitPlain(s);
        s->AddRValueByName("in", &nest, 0);
        RValue_InitObject(&outer, s);
      } else {
        RValue_InitUndefined(&outer);
        Array_SetElement(&outer, &nest, nullptr, 0);
      }
      RValue_Free(&nest);
      nest = outer;
    }
    GC_PushRoot(structs ? nest.pObj : nest.pRefArray->owner);
    BuiltinCall c;
    c.Value(nest);
    EXPECT_EQ(Stringify(c), "") << (structs ? "structs" : "arrays");
    EXPECT_EQ(LastReport(), "json_stringify : value nested deeper than " + std::to_string(kJsonMaxNesting) + " levels");
    GC_PopRoots(1);
    RValue_Free(&nest);
  }
}

// A weak reference writes what a script reads through its "ref": the target, or null once the
// target is gone; never the engine's record behind the member.
TEST_F(JsonTest, WeakReferenceWritesItsTargetAsItsRefReadsIt) {
  BuiltinCall parse;
  RValue& target = parse.Text("{\"k\":1}").RunByName("json_parse");
  ASSERT_EQ(RValue_Kind(&target), VALUE_OBJECT);
  GC_PushRoot(target.pObj);
  BuiltinCall make;
  make.Value(target).Run(F_weak_ref_create);
  ASSERT_EQ(RValue_Kind(&make.result), VALUE_OBJECT);
  {
    BuiltinCall c;
    c.Value(make.result);
    EXPECT_EQ(Stringify(c), "{\"ref\":{\"k\":1.0}}");
  }
  // The uncaught-exception report writes values with the same reading.
  EXPECT_EQ(Json_StringifyPretty(&make.result), "{\n  \"ref\": {\n    \"k\": 1\n  }\n}");
  static_cast<CWeakRef*>(make.result.pObj)->Unregister(nullptr);  // as when the target is freed
  BuiltinCall dead;
  dead.Value(make.result);
  EXPECT_EQ(Stringify(dead), "{\"ref\":null}");
  GC_PopRoots(1);
}

// A function that throws the number 1 when it is given the key (or member name) it was set for,
// and answers its value otherwise.
std::string& ThrowingKey() {
  static std::string key;
  return key;
}
void JsonTest_ThrowAtKey(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc >= 1 && RValue_StringOrEmpty(&args[0]) == ThrowingKey()) {
    // As a script's throw travels when a try block is open: a number, so the throw itself
    // makes nothing that outlives it.
    RValue one;
    RValue_InitReal(&one, 1);
    one.flags = 0;
    throw QnVLSException(&one);
  }
  RValue_Free(&result);
  if (argc >= 2) RValue_Assign(&result, &args[1]);
}

// What the process holds: the engine's guarded blocks and the C heap (the JSON library's trees).
struct HeapUse {
  int64_t blocks;
  int64_t bytes;
  static HeapUse Now() {
#if defined(__SANITIZE_ADDRESS__)
    const auto bytes = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const auto bytes = static_cast<int64_t>(mallinfo2().uordblks);
#endif
    return {MemoryManager_HeapBlocks(), bytes};
  }
};

// A script function that throws inside json_parse, json_stringify (at the root or at a member
// half way through the tree) or struct_foreach leaves nothing behind: the parsed tree, the value
// built so far, the partly built tree, the key and member texts are all released. Each case runs
// many times over values made once, so that anything it keeps shows as growth.
TEST_F(JsonTest, AFunctionThatThrowsInsideTheBuiltInLeavesNothingBehind) {
  RValue function;
  GCRootScope rootFunction(JsonTest_NativeFunction(JsonTest_ThrowAtKey, &function));

  BuiltinCall make;
  RValue& tree = make.Text("[\"alpha, a text of some length\", \"bravo, another text of some length\", \"c\"]")
                     .RunByName("json_parse");
  ASSERT_EQ(RValue_Kind(&tree), VALUE_ARRAY);
  RValue list;
  RValue_CopyBits(&list, &tree);
  GCRootScope rootList(list.pRefArray->owner);
  RValue made;
  RValue_InitUndefined(&made);
  JS_NewStructObject(&made);
  QnObjectBase* record = made.pObj;
  GCRootScope rootRecord(record);
  for (const char* name : {"first_member_name_of_length", "second_member_name_of_length"}) {
    RValue* slot = QnObjectBase_FindOrAllocMemberByName(record, name);
    RValue_SetStringCopy(slot, "a member value");
  }
  RValue structValue;
  RValue_InitObject(&structValue, record);
  structValue.flags = 0;

  struct Case {
    const char* what;
    const char* key;
    std::function<void()> call;
  } const cases[] = {
      {"json_parse, thrown at the first element converted", "1",
       [&] {
         BuiltinCall c;
         c.Text("[\"a text long enough to be its own block\", \"and another one as long as that\"]")
             .Value(function)
             .RunByName("json_parse");
       }},
      {"json_parse, thrown at the root", "",
       [&] {
         BuiltinCall c;
         c.Text("\"a text long enough to be its own block\"").Value(function).RunByName("json_parse");
       }},
      {"json_stringify, thrown at the root", "",
       [&] {
         BuiltinCall c;
         c.Value(list).Bool(false).Value(function).RunByName("json_stringify");
       }},
      {"json_stringify, thrown at a member half way", "2",
       [&] {
         BuiltinCall c;
         c.Value(list).Bool(false).Value(function).RunByName("json_stringify");
       }},
      {"struct_foreach", "second_member_name_of_length",
       [&] {
         BuiltinCall c;
         c.Value(structValue).Value(function).Run(F_StructForeach);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ThrowingKey() = k.key;
    auto once = [&] {
      bool thrown = false;
      try {
        k.call();
      } catch (const QnVLSException&) {
        thrown = true;
      }
      EXPECT_TRUE(thrown);
    };
    for (int i = 0; i < 4; ++i) once();
    const HeapUse before = HeapUse::Now();
    constexpr int kRuns = 512;
    for (int i = 0; i < kRuns; ++i) once();
    const HeapUse after = HeapUse::Now();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_LT(after.bytes - before.bytes, kRuns * 8);
  }
  Exception_Reset();
}

}  // namespace
}  // namespace ds_test
