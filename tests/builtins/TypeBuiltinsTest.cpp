// Type and conversion built-ins: the kind tests over every kind of value, is_nan and is_infinity
// reading without reports, the text form of `string`, typeof, and the class names of instanceof
// and is_instanceof.
#include <cmath>
#include <limits>
#include <string>

#include "BuiltinTestKit.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Code/Struct.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Type.h"
#include "Files/Object/Instance.h"
#include "Files/Script/Script_Table.h"
#include "Files/Sprite/Asset_Lookup.h"

namespace {


// Tests the type and conversion built-ins by calling their functions directly through BuiltinCall,
// which gathers the arguments and holds the result. Objects and arrays made by Make and MakeArray
// are listed in the fixture and freed in TearDown, so a test hands them to calls without releasing
// them. Tests that change engine globals, such as the script count, the script names or the global
// object, save them first and put them back at their end, because those outlive the test.
class TypeBuiltins : public BuiltinTest {
 protected:
  void TearDown() override {
    // An array is freed through its owner object, since the RefArray itself is only the record
    // inside a value.
    for (QnObjectBase* object : made_) object->FreeObject(false);
    for (RefArray* array : arrays_) array->owner->FreeObject(false);
  }

  // The class name is kept as a bare pointer, so callers pass literals. The prototype is set
  // directly, which lets a test build any chain, including one with a nameless link.
  QnObjectBase* Make(int32_t objectKind, const char* className = nullptr, QnObjectBase* prototype = nullptr) {
    QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, objectKind);
    object->className = className;
    object->prototype = prototype;
    made_.push_back(object);
    return object;
  }
  // Fills the value in place with a new array. The fixture frees that array later, so the tests do
  // not call RValue_Free on the value.
  void MakeArray(RValue* v) {
    v->kind = VALUE_ARRAY;
    v->flags = 0;
    v->pRefArray = Array_Create();
    arrays_.push_back(v->pRefArray);
  }

  // Checks the kind as well as the answer: a built-in that returned the real 1 in place of a bool
  // would fail here. The truth is read from val, where a bool keeps its number.
  static bool Truth(BuiltinFunction f, BuiltinCall& call) {
    RValue& r = call.Run(f);
    EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
    return r.val != 0.0;
  }

  std::vector<QnObjectBase*> made_;
  std::vector<RefArray*> arrays_;
};

// ---- Kind tests ---------------------------------------------------------------------------------

enum SampleKind { kReal, kInt32, kInt64, kBool, kString, kUndefined, kRef, kPtr, kArray, kStruct, kMethod, kInstance,
                  kSampleCount };

TEST_F(TypeBuiltins, KindTestsOverEveryKind) {
  RValue array{};
  MakeArray(&array);
  // Adds one argument of the given kind to the call. The struct, method and instance samples
  // allocate a new object each time, and these pile up in the fixture until TearDown; the array is
  // one value shared by all rounds.
  auto sample = [&](BuiltinCall& call, int kind) {
    switch (kind) {
      case kReal: call.Real(1.5); break;
      case kInt32: call.Int32(3); break;
      case kInt64: call.Int64(3); break;
      case kBool: call.Bool(true); break;
      case kString: call.Text("12"); break;
      case kUndefined: call.Undefined(); break;
      case kRef: call.Ref(kRefTypeSprite, 1); break;
      case kPtr: call.Ptr(nullptr); break;
      case kArray: call.Value(array); break;
      case kStruct: call.Object(Make(OBJECT_KIND_PLAIN, "Object")); break;
      case kMethod: call.Object(Make(OBJECT_KIND_SCRIPTREF)); break;
      case kInstance: call.Object(Make(OBJECT_KIND_INSTANCE)); break;
    }
  };
  struct {
    const char* name;
    BuiltinFunction f;
    const char* truth;  // one character per sample kind, in enum order
  } const tests[] = {
      //                       R  I  L  B  S  U  F  P  A  S  M  I
      {"is_real", F_is_real, "100000000000"},
      {"is_int32", F_is_int32, "010000000000"},
      {"is_int64", F_is_int64, "001000000000"},
      {"is_bool", F_is_bool, "000100000000"},
      {"is_string", F_is_string, "000010000000"},
      {"is_undefined", F_is_undefined, "000001000000"},
      {"is_ptr", F_is_ptr, "000000010000"},
      {"is_array", F_is_array, "000000001000"},
      {"is_numeric", F_is_numeric, "111100100000"},
      {"is_struct", F_is_struct, "000000000110"},
      {"is_method", F_is_method, "000000000010"},
  };
  // The string's position is the sample kind, so a new kind needs a column in every row. Some
  // answers are not obvious: a reference counts as numeric, a method counts as a struct, and an
  // instance does not. For example, is_struct has its ones at positions 9 and 10, kStruct and
  // kMethod.
  for (const auto& t : tests) {
    for (int kind = 0; kind < kSampleCount; ++kind) {
      BuiltinCall call;
      sample(call, kind);
      EXPECT_EQ(Truth(t.f, call), t.truth[kind] == '1') << t.name << " of sample " << kind;
    }
  }
  EXPECT_EQ(LastReport(), "");
}

TEST_F(TypeBuiltins, NaNAndInfinityTestsNeverReport) {
  RValue array{};
  MakeArray(&array);
  struct {
    const char* name;
    bool isNan;
    bool isInfinity;
  } expected[] = {{"digits", false, false}, {"letters", true, false}, {"array", true, false},
                  {"undefined", true, false}, {"pointer", false, false}, {"NaN", true, false},
                  {"5", false, false}, {"infinity", false, true}, {"-infinity", false, true},
                  {"struct", true, false}, {"unset", false, false}};
  // Each row is asked of both functions. Text is read as a number first, so "123" is not NaN while
  // "abc" is; arrays, undefined and structs also count as NaN, but a pointer and an unset value do
  // not.
  for (const auto& e : expected) {
    for (BuiltinFunction f : {F_is_nan, F_is_infinity}) {
      BuiltinCall call;
      const std::string name = e.name;
      if (name == "digits") call.Text("123");
      if (name == "letters") call.Text("abc");
      if (name == "array") call.Value(array);
      if (name == "undefined") call.Undefined();
      // Any address that is not null will do, as the pointer is only classified.
      if (name == "pointer") call.Ptr(&array);
      if (name == "NaN") call.Real(kNaN);
      if (name == "5") call.Real(5);
      if (name == "infinity") call.Real(kInf);
      if (name == "-infinity") call.Real(-kInf);
      if (name == "struct") call.Object(Make(OBJECT_KIND_PLAIN));
      if (name == "unset") call.Unset();
      const bool want = f == F_is_nan ? e.isNan : e.isInfinity;
      EXPECT_EQ(Truth(f, call), want) << (f == F_is_nan ? "is_nan of " : "is_infinity of ") << name;
    }
  }
  EXPECT_EQ(LastReport(), "");
  // An empty report text is not enough on its own: the pending flag must be clear too, or a later
  // step could act on an error nobody saw.
  EXPECT_FALSE(g_ErrorPending);
}

TEST_F(TypeBuiltins, CallableNumbersAndMethods) {
  const int32_t savedScripts = g_ScriptCount;
  // Script ids start at 100000, so with two scripts 100000 and 100001 are in range and 100002 is
  // the first one past the end. Only the count is set, without any script records behind it.
  g_ScriptCount = 2;
  BuiltinCall script, missing, method;
  EXPECT_TRUE(Truth(F_is_callable, script.Real(100001)));
  EXPECT_FALSE(Truth(F_is_callable, missing.Real(100002)));
  EXPECT_TRUE(Truth(F_is_callable, method.Object(Make(OBJECT_KIND_SCRIPTREF))));
  g_ScriptCount = savedScripts;
}

// ---- Conversions --------------------------------------------------------------------------------

TEST_F(TypeBuiltins, ConversionsGiveTheirKinds) {
  // Run returns a reference to a result held by its BuiltinCall, so each conversion has a call of
  // its own and the earlier results stay readable.
  BuiltinCall b, r, text, i, p;
  RValue& truth = b.Real(1).Run(F_bool);
  EXPECT_EQ(RValue_Kind(&truth), VALUE_BOOL);
  EXPECT_EQ(truth.val, 1.0);
  RValue& real = r.Int64(-7).Run(F_real);
  EXPECT_EQ(RValue_Kind(&real), VALUE_REAL);
  EXPECT_EQ(real.val, -7);
  EXPECT_EQ(text.Text("2.5").Run(F_real).val, 2.5);
  RValue& wide = i.Text("12").Run(F_int64);
  EXPECT_EQ(RValue_Kind(&wide), VALUE_INT64);
  EXPECT_EQ(wide.v64, 12);
  RValue& pointer = p.Real(0).Run(F_ptr);
  EXPECT_EQ(RValue_Kind(&pointer), VALUE_PTR);
  BuiltinCall real2;
  // The value 12 would fit a real, but is_real goes by the kind, which int64 left as VALUE_INT64.
  EXPECT_FALSE(Truth(F_is_real, real2.Value(wide)));
}

// An instance held as an object value (as compiled code's self hands it over) converts to its id
// in the conversion built-ins and in every number getter a built-in reads it with.
TEST_F(TypeBuiltins, AnInstanceConvertsToItsId) {
  constexpr int32_t kId = 100007;
  // Made with new and deleted at the end of the test, not listed in the fixture, so it must not be
  // added to made_ as well.
  CInstance* instance = new CInstance(0.0f, 0.0f, kId, 0, false);
  BuiltinCall r, w, c, expected;
  RValue& real = r.Object(instance).Run(F_real);
  EXPECT_EQ(RValue_Kind(&real), VALUE_REAL);
  EXPECT_EQ(real.val, kId);
  RValue& wide = w.Object(instance).Run(F_int64);
  EXPECT_EQ(RValue_Kind(&wide), VALUE_INT64);
  EXPECT_EQ(wide.v64, kId);
  // Comparing with chr of the plain id tests the conversion alone, without fixing what text chr
  // gives for 100007.
  EXPECT_EQ(ResultText(c.Object(instance).Run(F_chr)), ResultText(expected.Real(kId).Run(F_chr)));
  RValue arg;
  RValue_InitObject(&arg, instance);
  // The getters are called without a built-in around them, with the instance as argument 0. The id
  // is below 2^24, so the float getter can return it exactly.
  EXPECT_EQ(QnGetInt32(&arg, 0), kId);
  EXPECT_EQ(QnGetUint32(&arg, 0), static_cast<uint32_t>(kId));
  EXPECT_EQ(QnGetFloat(&arg, 0), static_cast<float>(kId));
  EXPECT_EQ(QnGetInt64(&arg, 0), kId);
  EXPECT_EQ(LastReport(), "");
  delete instance;
}

TEST_F(TypeBuiltins, StringOfAValueIsItsTextForm) {
  BuiltinCall five, ignored, undefinedText;
  EXPECT_EQ(ResultText(five.Real(5).Run(F_string)), "5");
  // Placeholders are looked for only when the first argument is a string; here it is a number, so
  // the 6 has no effect on the text.
  EXPECT_EQ(ResultText(ignored.Real(5).Real(6).Run(F_string)), "5");
  EXPECT_EQ(ResultText(undefinedText.Undefined().Run(F_string)), "undefined");
}

// An asset reference prints with its asset's name, for every kind that names its assets; a
// missing asset and the tile map (whose assets have no names) print the index.
TEST_F(TypeBuiltins, StringOfAnAssetReferenceNamesTheAsset) {
  static const char* const kNames[] = {"a_first", "a_second", "a_third"};
  struct Case {
    int32_t kind;
    const char* text;
  } cases[] = {
      {kAssetKindObject, "ref object a_third"},     {kAssetKindSprite, "ref sprite a_third"},
      {kAssetKindSound, "ref sound a_third"},       {kAssetKindRoom, "ref room a_third"},
      {kAssetKindPath, "ref path a_third"},         {kAssetKindScript, "ref script a_third"},
      {kAssetKindFont, "ref font a_third"},         {kAssetKindTimeline, "ref timeline a_third"},
      {kAssetKindShader, "ref shader a_third"},     {kAssetKindSequence, "ref sequence a_third"},
      {kAssetKindAnimCurve, "ref animcurve a_third"},
      {kAssetKindParticleSystem, "ref particle_system_resource a_third"},
      {kAssetKindTileset, "ref tileset a_third"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Names are installed for one kind at a time and removed at the end of the round, so a kind
    // that looked in another kind's table would print an index and fail.
    Asset_SetNames(c.kind, kNames, 3);
    BuiltinCall named, missing;
    // Index 2 is the last of the three names, and index 7 below is past the end.
    EXPECT_EQ(ResultText(named.Ref(kAssetRefTypeBase + c.kind, 2).Run(F_string)), c.text);
    std::string missingText = c.text;
    // Replaces what follows the last space, so "ref sprite a_third" becomes "ref sprite 7". A kind
    // name with underscores, such as particle_system_resource, stays whole.
    missingText.replace(missingText.rfind(' ') + 1, std::string::npos, "7");
    EXPECT_EQ(ResultText(missing.Ref(kAssetRefTypeBase + c.kind, 7).Run(F_string)), missingText);
    Asset_SetNames(c.kind, nullptr, 0);
  }
  BuiltinCall tilemap, list;
  EXPECT_EQ(ResultText(tilemap.Ref(kAssetRefTypeBase + kAssetKindTilemap, 2).Run(F_string)), "ref tilemap 2");
  // A list is not an asset, so its reference prints the type's name and the handle number.
  EXPECT_EQ(ResultText(list.Ref(kRefTypeDsList, 4).Run(F_string)), "ref ds_list 4");
}

// Arrays nested as deep as the text form prints, a string at the bottom, and each allocation of
// `string` refused in turn through the door a script's call takes (the text grows some ten times,
// the set of containers being printed about as often): the call ends with the allocator's report
// or answers the whole text, and the text form is left as found, so the same call then prints
// every level again, the string quoted. A refusal there once ended the process.
TEST_F(TypeBuiltins, ARefusedTextOfNestedArraysIsTheReportAndLeavesTheTextFormWhole) {
  // Reports become exceptions while this object lives, which is what lets a refused allocation
  // come back as call.thrown.
  ReportsThrownAsInAGame reports;
  RValue chain;
  RValue_InitStringCopy(&chain, "s");
  std::string whole = "\"s\"";
  // Builds from the inside out, with the expected text alongside: after two rounds the value is an
  // array holding an array holding "s", and the text is [ [ "s" ] ].
  for (int32_t level = 0; level < kTextMaxNesting; ++level) {
    RValue outer;
    RValue_InitUndefined(&outer);
    Array_SetElement(&outer, &chain, nullptr, 0);
    // The outer array has its own hold on the element after the set, so this gives up only the
    // test's hold. The bit copy on the next line then passes the hold on the outer array to chain,
    // and outer must not be freed.
    RValue_Free(&chain);
    chain = outer;
    whole = "[ " + whole + " ]";
  }
  // The refusal moves one allocation further each round. The loop ends at the first round whose
  // refusal never came, when the call made no more allocations than were allowed, so each
  // allocation before that has been refused once.
  for (int64_t refused = 0;; ++refused) {
    SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
    Error_ClearLast();
    RValue args[1 + kFunctionStackArgs] = {};
    // A borrowed copy of the bits: chain keeps the hold, so args is not freed after the call.
    RValue_CopyBits(&args[0], &chain);
    RValue result;
    RValue_InitUndefined(&result);
    const RefusedCall call = BuiltinKit_CallRefusing(F_string, result, 1, args, refused);
    if (call.thrown) {
      // rfind with position 0 matches only at the start, so this is a prefix test. The size that
      // follows differs from one allocation to the next.
      EXPECT_EQ(LastReport().rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << LastReport();
    } else {
      EXPECT_EQ(ResultText(result), whole);
    }
    RValue_Free(&result);
    // A depth left above zero would make the next text start as if already inside a container. As
    // the chain is as deep as the text form prints, even one leftover level would cut the text of
    // the call below.
    EXPECT_EQ(g_TextContainerDepth, 0);
    BuiltinCall again;
    EXPECT_EQ(ResultText(again.Value(chain).Run(F_string)), whole);
    if (!call.came) {
      // Fails if the very first round met no refusal, since the loop would then have tested
      // nothing.
      EXPECT_GT(refused, 0);
      break;
    }
  }
  RValue_Free(&chain);
}

TEST_F(TypeBuiltins, StringFormatsPlaceholders) {
  struct {
    BuiltinFunction f;
    const char* format;
    const char* expected;
  } const cases[] = {
      {F_string, "{0}+{1}", "1+2"},
      {F_string, "{{0}}", "{0}"},             // doubled braces are escapes
      {F_string_noescape, "{{0}}", "{1}"},    // not escapes: the inner placeholder is replaced
      {F_string, "{1}{0}{2}", "21{2}"},       // placeholders past the arguments stay
  };
  for (const auto& c : cases) {
    BuiltinCall call;
    call.Text(c.format).Real(1);
    // The doubled-brace formats get argument 0 only. The unescaped form yields "{1}", and with no
    // argument 1 that text cannot be taken for a placeholder with a value, so the expected result
    // is clear.
    if (std::string(c.format) != "{{0}}") call.Real(2);
    EXPECT_EQ(ResultText(call.Run(c.f)), c.expected) << c.format;
  }
  BuiltinCall mixed;
  // A string put in for a placeholder appears without quotes, unlike a string printed inside an
  // array.
  EXPECT_EQ(ResultText(mixed.Text("<{0}|{1}>").Text("a").Undefined().Run(F_string)), "<a|undefined>");
  EXPECT_EQ(LastReport(), "");
}

TEST_F(TypeBuiltins, StringOfAStringSharesTheRecord) {
  BuiltinCall call;
  call.Text("hello");
  // The record is taken before the call, so the checks below can show that the result points to
  // the same string and adds exactly one hold, with no copy made.
  RefString* record = call.Args()[0].pRefString;
  const int32_t before = record->count;
  RValue& r = call.Run(F_string);
  EXPECT_EQ(r.pRefString, record);
  EXPECT_EQ(record->count, before + 1);
}

// ---- typeof and class names ---------------------------------------------------------------------

TEST_F(TypeBuiltins, TypeofNamesKinds) {
  BuiltinCall method, number, text;
  EXPECT_EQ(ResultText(method.Object(Make(OBJECT_KIND_SCRIPTREF)).Run(F_typeof)), "method");
  EXPECT_EQ(ResultText(number.Real(3).Run(F_typeof)), "number");
  EXPECT_EQ(ResultText(text.Text("a").Run(F_typeof)), "string");
  // An unset argument gives undefined as well as a report, so a caller that goes on after the
  // report still gets a value.
  BuiltinCall unset;
  EXPECT_EQ(RValue_Kind(&unset.Unset().Run(F_typeof)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "typeof : argument is unset");
}

TEST_F(TypeBuiltins, InstanceofNamesTheClass) {
  QnObjectBase* pointStatic = Make(OBJECT_KIND_PLAIN, "vls_Script_Point");
  // The name comes from the prototype when there is one: the struct literal below is itself called
  // "Object", but this root makes it read "struct". Script class names lose their "vls_Script_"
  // prefix, so "vls_Script_Point" reads "Point".
  QnObjectBase* anonymousRoot = Make(OBJECT_KIND_PROTOTYPE, "___struct___");
  QnObjectBase* savedGlobal = g_GlobalObject;
  // Must come before the cases, which copy the pointer. The fixture frees this object in TearDown,
  // so the old global is put back before the test ends and no freed object stays in the global.
  g_GlobalObject = Make(OBJECT_KIND_PLAIN);
  struct {
    const char* name;
    QnObjectBase* object;
    const char* expected;
  } const cases[] = {
      {"made by new Point", Make(OBJECT_KIND_PLAIN, "vls_Script_Point", pointStatic), "Point"},
      {"struct literal", Make(OBJECT_KIND_PLAIN, "Object", anonymousRoot), "struct"},
      {"own class name only", Make(OBJECT_KIND_PLAIN, "vls_Script_Lonely"), "Lonely"},
      {"global object", g_GlobalObject, "global"},
      {"nameless struct", Make(OBJECT_KIND_PLAIN), "<unknown>"},
      {"method", Make(OBJECT_KIND_SCRIPTREF), "function"},
      {"instance", Make(OBJECT_KIND_INSTANCE), "instance"},
      {"weak reference", Make(OBJECT_KIND_WEAKREF), "weakref"},
  };
  for (const auto& c : cases) {
    BuiltinCall call;
    EXPECT_EQ(ResultText(call.Object(c.object).Run(F_instanceof)), c.expected) << c.name;
  }
  BuiltinCall real, container;
  // A number or a container object has no class name, which is an answer and not an error: the
  // result is undefined and the report stays empty. The extra argument further down gives
  // undefined too, but with a report.
  EXPECT_EQ(RValue_Kind(&real.Real(1).Run(F_instanceof)), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_Kind(&container.Object(Make(OBJECT_KIND_CONTAINER)).Run(F_instanceof)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "");
  BuiltinCall two;
  EXPECT_EQ(RValue_Kind(&two.Real(1).Real(2).Run(F_instanceof)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "too many arguments to instanceof");
  g_GlobalObject = savedGlobal;
}

TEST_F(TypeBuiltins, IsInstanceofWalksThePrototypeChainByName) {
  // The position gives the script id: Shape is 100000 and Point is 100001.
  static const char* const kNames[] = {"vls_Script_Shape", "vls_Script_Point"};
  const int32_t savedCount = g_ScriptCount;
  const char* const* savedNames = g_ScriptNames;
  g_ScriptCount = 2;
  g_ScriptNames = kNames;

  QnObjectBase* shapeStatic = Make(OBJECT_KIND_PLAIN, "vls_Script_Shape");
  QnObjectBase* nameless = Make(OBJECT_KIND_PLAIN, nullptr, shapeStatic);
  QnObjectBase* pointStatic = Make(OBJECT_KIND_PLAIN, "vls_Script_Point", nameless);
  // The chain is point, pointStatic, nameless, shapeStatic. Asking for Shape has to step over the
  // link without a name and go on, where stopping at it would answer false.
  QnObjectBase* point = Make(OBJECT_KIND_PLAIN, "vls_Script_Point", pointStatic);
  QnObjectBase* shapeOnly = Make(OBJECT_KIND_PLAIN, "vls_Script_Point");  // no prototype: itself is not asked

  struct {
    const char* name;
    QnObjectBase* object;
    double constructor;
    bool expected;
  } const cases[] = {
      {"point is a Point", point, 100001, true},
      {"point is a Shape past a nameless prototype", point, 100000, true},
      {"shape static is not a Point", shapeStatic, 100001, false},
      {"the struct itself is not asked", shapeOnly, 100001, false},
      {"a missing script", point, 100002, false},
      {"-1", point, -1, false},
      {"a resource id", point, 0x1000000 | 100001, false},
  };
  // In the resource id case the low bits equal Point's id 100001, so the answer is false only if
  // the whole number is compared and the high bit is not masked off.
  for (const auto& c : cases) {
    BuiltinCall call;
    EXPECT_EQ(Truth(F_is_instanceof, call.Object(c.object).Real(c.constructor)), c.expected) << c.name;
  }
  BuiltinCall method, real;
  // A method has no class here and -1 names none; two missing names must not count as a match. A
  // plain number as the value is simply false.
  EXPECT_FALSE(Truth(F_is_instanceof, method.Object(Make(OBJECT_KIND_SCRIPTREF)).Real(-1)));
  EXPECT_FALSE(Truth(F_is_instanceof, real.Real(3).Real(100001)));

  g_ScriptCount = savedCount;
  g_ScriptNames = savedNames;
}

// Neither function is run by the test. Only their addresses count: the first is the entry in
// Point's link row, the second belongs to no script.
RValue* TypeBuiltins_PointConstructor(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) { return result; }
RValue* TypeBuiltins_Stranger(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) { return result; }

// The constructor as the method `new` stores under its name (a compiled script's function object,
// or one over a bytecode script) names the same class as its script id; a code index names the
// script of that code.
TEST_F(TypeBuiltins, IsInstanceofTakesTheConstructorAsAMethodOrACodeIndex) {
  // Past the built-ins, whose ids a number names first.
  const int32_t kShapeCodeIndex = Function_GetCount() + 5;
  // A local that the script points to, so it has to outlive every lookup; Script_Free at the end
  // empties the table before the row goes out of scope.
  LinkScriptRow row{"vls_Script_Point", reinterpret_cast<void*>(&TypeBuiltins_PointConstructor), nullptr};
  auto* point = new CScript();
  point->name = "vls_Script_Point";
  point->linkRow = &row;
  // The position Script_Append gives is kept, as the id in the second case is built from it and
  // not from a fixed number.
  const int32_t pointIndex = Script_Append(point);
  auto* shape = new CScript();
  shape->name = "vls_Script_Shape";
  shape->code = new CCode();
  // Shape has no link row, so it can be found only through its script record or this code index.
  shape->code->index = kShapeCodeIndex;
  Script_Append(shape);

  // A method names its class in one of two ways: by a compiled entry, matched against the scripts'
  // link rows, or by a direct script pointer. Each call below sets one and leaves the other null.
  auto method = [&](ScriptFunction entry, CScript* script) {
    auto* f = new CScriptRef();
    f->compiledEntry = entry;
    f->script = script;
    made_.push_back(f);
    return f;
  };
  QnObjectBase* pointMethod = method(TypeBuiltins_PointConstructor, nullptr);
  QnObjectBase* shapeMethod = method(nullptr, shape);
  QnObjectBase* stranger = method(TypeBuiltins_Stranger, nullptr);
  QnObjectBase* shapeStatic = Make(OBJECT_KIND_PLAIN, "vls_Script_Shape");
  // The prototype chain runs from made to pointStatic to shapeStatic, so both Point and its parent
  // Shape must be found from the one value.
  QnObjectBase* pointStatic = Make(OBJECT_KIND_PLAIN, "vls_Script_Point", shapeStatic);
  QnObjectBase* made = Make(OBJECT_KIND_PLAIN, "vls_Script_Point", pointStatic);
  // Both the struct and its prototype are named "struct", so a valid constructor is still refused
  // when no link of the chain has its name.
  QnObjectBase* plain = Make(OBJECT_KIND_PLAIN, "struct", Make(OBJECT_KIND_PLAIN, "struct"));

  struct {
    const char* name;
    QnObjectBase* value;
    QnObjectBase* constructor;  // null: the number below
    double id;
    bool expected;
  } const cases[] = {
      {"the compiled constructor's method", made, pointMethod, 0, true},
      {"the script id, as before", made, nullptr, kScriptIdBase + pointIndex, true},
      {"a bytecode script's method up the chain", made, shapeMethod, 0, true},
      {"the code index of the parent", made, nullptr, kShapeCodeIndex, true},
      {"a method of no script", made, stranger, 0, false},
      {"a plain struct is no Point", plain, pointMethod, 0, false},
  };
  for (const auto& c : cases) {
    BuiltinCall call;
    call.Object(c.value);
    // A constructor object takes precedence over the id, which is 0 and unused in those rows.
    if (c.constructor != nullptr) call.Object(c.constructor); else call.Real(c.id);
    EXPECT_EQ(Truth(F_is_instanceof, call), c.expected) << c.name;
  }
  Script_Free();
}

}  // namespace
