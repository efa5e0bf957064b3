// Extension packages read from the game file and the queries scripts make of them.
#include "extension/ExtensionTestKit.h"

// Writes package descriptions into a game image, loads it, and checks the answers of the C++
// lookups and of the script built-ins. Load takes the descriptions and leaves any complaint in the
// last error report, which LastReport reads. ArgCall gathers the arguments of one built-in, and
// Call runs it by name and hands back its result. The damage test builds and patches its image by
// hand instead, so it has to reset the extensions and unload the game itself between rounds.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace extension_test {
namespace {

using PackageQueries = ExtensionTest;

// Seven options cover kinds 0, 1 and 2, an unknown kind 7, and the name "a" given twice. The tests
// rely on this order: the two "a" entries sit at positions 5 and 6.
PackageDesc OptionsPackage() {
  PackageDesc p;
  p.name = "opts";
  p.version = "2.1.0";
  p.options = {{"flag", "True", 0}, {"lower", "true", 0}, {"ratio", "2.5", 1}, {"label", "hi there", 2},
               {"odd", "x", 7},     {"a", "first", 2},    {"a", "second", 2}};
  return p;
}

// An option's kind number chooses the type of the answer: 0 a bool, 1 a real, 2 a string. Kind 7
// answers undefined, the same as a name that is not there. A bool is true for the exact text
// "True", so "lower" with "true" decodes to 0.
TEST_F(PackageQueries, OptionsDecodeByTheirKind) {
  Load({OptionsPackage()});
  const int32_t p = Extension_FindPackage("opts");
  // The only package loaded takes slot 0; the queries below use this index, so nothing further
  // makes sense without it.
  ASSERT_EQ(p, 0);
  struct Case {
    const char* option;
    uint32_t kind;
    double real;
    const char* text;
  };
  const Case cases[] = {
      {"flag", VALUE_BOOL, 1, nullptr}, {"lower", VALUE_BOOL, 0, nullptr}, {"ratio", VALUE_REAL, 2.5, nullptr},
      {"label", VALUE_STRING, 0, "hi there"}, {"odd", VALUE_UNDEFINED, 0, nullptr}, {"a", VALUE_STRING, 0, "first"},
      {"missing", VALUE_UNDEFINED, 0, nullptr},
  };
  for (const Case& c : cases) {
    RValue v;
    RValue_InitUndefined(&v);
    Extension_GetOptionValue(p, c.option, &v);
    EXPECT_EQ(RValue_Kind(&v), c.kind) << c.option;
    // A null text marks a case compared by number. An undefined result carries no value to
    // compare, so its kind alone is checked.
    if (c.text != nullptr) {
      EXPECT_EQ(Text(v), c.text) << c.option;
    } else if (c.kind != VALUE_UNDEFINED) {
      EXPECT_EQ(v.val, c.real) << c.option;
    }
    RValue_Free(&v);
  }
}

// A struct can hold one member for each name, so the second "a" has no place there, while the name
// list and the count follow the seven entries as declared.
TEST_F(PackageQueries, RepeatedOptionNamesKeepTheFirstInTheStructButAllInTheCountAndNames) {
  Load({OptionsPackage()});
  ArgCall options;
  options.Text("opts");
  RValue& s = Call(options, "extension_get_options");
  ASSERT_EQ(RValue_Kind(&s), VALUE_OBJECT);
  RValue* a = Member(s.pObj, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Text(*a), "first");
  ArgCall names;
  names.Text("opts");
  RValue& list = Call(names, "extension_get_option_names");
  ASSERT_EQ(RValue_Kind(&list), VALUE_ARRAY);
  ASSERT_EQ(list.pRefArray->length, 7);
  EXPECT_EQ(Text(list.pRefArray->items[5]), "a");
  EXPECT_EQ(Text(list.pRefArray->items[6]), "a");
  ArgCall count;
  count.Text("opts");
  EXPECT_EQ(Real(Call(count, "extension_get_option_count")), 7);
}

TEST_F(PackageQueries, BuiltinsAnswerForKnownAndUnknownPackages) {
  Load({OptionsPackage()});
  ArgCall exists;
  exists.Text("opts");
  EXPECT_EQ(Real(Call(exists, "extension_exists")), 1);
  ArgCall absent;
  absent.Text("nope");
  EXPECT_EQ(Real(Call(absent, "extension_exists")), 0);
  ArgCall version;
  version.Text("opts");
  EXPECT_EQ(Text(Call(version, "extension_get_version")), "2.1.0");
  ArgCall noVersion;
  noVersion.Text("nope");
  // An unknown package answers undefined rather than an empty text, so a script can tell it from a
  // package with no version.
  EXPECT_TRUE(IsUndefined(Call(noVersion, "extension_get_version")));
  ArgCall value;
  value.Text("opts").Text("ratio");
  EXPECT_EQ(Real(Call(value, "extension_get_option_value")), 2.5);
  ArgCall noOptions;
  noOptions.Text("nope");
  EXPECT_TRUE(IsUndefined(Call(noOptions, "extension_get_options")));
}

TEST_F(PackageQueries, WrongArgumentCountsAreReportedAndAnswerUndefined) {
  Load({OptionsPackage()});
  struct Case {
    const char* name;
    int args;
    const char* report;
  };
  const Case cases[] = {
      {"extension_exists", 2, "extension_exists() - requires one argument to be passed in"},
      {"extension_get_version", 0, "extension_get_version() - requires one argument to be passed in"},
      {"extension_get_options", 2, "extension_get_options() - requires one argument to be passed in"},
      {"extension_get_option_count", 2, "extension_get_option_count() - requires one argument to be passed in"},
      {"extension_get_option_names", 0, "extension_get_option_names() - requires one argument to be passed in"},
      {"extension_get_option_value", 1, "extension_get_option_value() - requires two arguments to be passed in"},
  };
  for (const Case& c : cases) {
    // The last report outlives a call, so without this a message from the previous round could be
    // taken for this one.
    Error_ClearLast();
    ArgCall call;
    // The first argument names a loaded package, so the number of arguments is the one thing wrong
    // with the call.
    for (int i = 0; i < c.args; ++i) call.Text(i == 0 ? "opts" : "y");
    EXPECT_TRUE(IsUndefined(Call(call, c.name))) << c.name;
    EXPECT_NE(LastReport().find(c.report), std::string::npos) << c.name << ": " << LastReport();
  }
}

TEST_F(PackageQueries, FunctionsResolveByExternalNameFirstAndKeepSixteenArgumentTypes) {
  PackageDesc p;
  p.name = "fns";
  // Twenty argument types, four more than the sixteen that are kept.
  FunctionDesc wide{"wide", "wide_ext", 3, std::vector<int32_t>(20, 1)};
  FunctionDesc shadow{"other", "first", 1, {}};
  FunctionDesc named{"first", "first_ext", 2, {}};
  p.files = {{"script.vls", 1, "", "", {shadow, named, wide}}};
  Load({p});
  // "first" is both the external name of id 1 and the script name of id 2. The external name is
  // tried first, so id 1 answers and the other function is reached through "first_ext".
  EXPECT_EQ(Extension_FindFunction("first"), 1);
  EXPECT_EQ(Extension_FindFunction("first_ext"), 2);
  EXPECT_EQ(Extension_FindFunction("nosuch"), -1);
  EXPECT_STREQ(Extension_GetFunctionName(2), "first");
  EXPECT_EQ(Extension_GetFunctionName(9), nullptr);
  const CExtensionFunction* f = Extension_GetPackage(0)->FindFunctionById(3);
  ASSERT_NE(f, nullptr);
  // The count still says 20 although the types stop at sixteen. Index 15 is the last stored type,
  // and index 16 gives 2 instead of reading past the table.
  EXPECT_EQ(f->argCount, 20);
  EXPECT_EQ(f->GetArgType(15), 1);
  EXPECT_EQ(f->GetArgType(16), 2);
  int32_t index = -1;
  EXPECT_TRUE(Function_Find("other", &index));
  // Scripts see extension functions at their id plus kExtensionIdBase, so "other" with id 1 lands
  // one above the base.
  EXPECT_EQ(index, kExtensionIdBase + 1);
}

TEST_F(PackageQueries, EmptySlotsAndTheEngineTagAreSkippedWhereTheyShouldBe) {
  PackageDesc engine;
  engine.name = "engine";
  engine.tag = kExtensionEngineTag;
  engine.files = {{"testext.so", 1, "", "", {{"answer", "answer", 0, {}}}}};
  // A description left at its defaults writes an empty slot. It still counts and keeps its index,
  // so the package after it is found at 1, not 0.
  PackageDesc empty;
  Load({empty, engine});
  EXPECT_EQ(Extension_PackageCount(), 2);
  EXPECT_EQ(Extension_GetPackage(0), nullptr);
  EXPECT_EQ(Extension_FindPackage("engine"), 1);
  EXPECT_EQ(Extension_FindFunction("answer"), 0);
  // The engine's own package loads no library, so its functions cannot be called.
  EXPECT_EQ(g_ExtensionLibraries.opens, 0);
  ArgCall c;
  // Starts true so that the false below must have been set by the call.
  bool called = true;
  CallExtension(c, "answer", &called);
  EXPECT_FALSE(called);
}

TEST_F(PackageQueries, DamagedChunksAreRefusedWholeAndLoadNothing) {
  struct Case {
    const char* what;
    // Patches the finished image in place; the second argument is the offset of the chunk's
    // contents, where a package count is followed by the package offsets.
    void (*patch)(std::vector<uint8_t>& image, uint32_t chunk);
  };
  // Each case damages the chunk of a one-package file in one place.
  const Case cases[] = {
      {"package offset past the end", [](std::vector<uint8_t>& image, uint32_t chunk) {
         GameFile_PutU32(image.data() + chunk + 4, static_cast<uint32_t>(image.size()) + 100);
       }},
      {"package count beyond the chunk", [](std::vector<uint8_t>& image, uint32_t chunk) {
         // At four bytes for each offset this count needs 0x100000000 bytes, which is 0 in 32
         // bits, so a size worked out in 32 bits would seem to fit.
         GameFile_PutU32(image.data() + chunk, 0x40000000u);
       }},
      {"text reference past the end", [](std::vector<uint8_t>& image, uint32_t chunk) {
         const uint32_t package = GameFile_U32(image.data() + chunk + 4);
         // The value lies 16 bytes below the top of the 32-bit range, so adding a small length to
         // it can wrap to a low offset.
         GameFile_PutU32(image.data() + package + 4, 0xFFFFFFF0u);
       }},
      {"file count that wraps", [](std::vector<uint8_t>& image, uint32_t chunk) {
         const uint32_t package = GameFile_U32(image.data() + chunk + 4);
         const uint32_t files = GameFile_U32(image.data() + package + 16);
         // 0x40000001 times 4 is 4 in 32 bits, the size of a single entry, so a wrapped product
         // would pass for a valid list.
         GameFile_PutU32(image.data() + files, 0x40000001u);
       }},
  };
  PackageDesc p;
  p.name = "pkg";
  p.files = {{"testext.so", 1, "", "", {{"answer", "answer", 0, {}}}}};
  for (const Case& c : cases) {
    // Clears the package count and the library opens, so the zeros checked below belong to this
    // round.
    ResetExtensions();
    Error_ClearLast();
    // The patches write into the image, so every round starts from a newly built one.
    std::vector<uint8_t> image = BuildGame({p});
    const GameFileWalk walk = GameFile_Walk(image.data(), static_cast<uint32_t>(image.size()));
    uint32_t chunk = 0;
    for (const GameFileChunk& k : walk.chunks)
      if (k.tag == GameFile_Tag("EXTN")) chunk = k.offset;
    // Zero means that no EXTN chunk was found; patching then would overwrite the start of the
    // image instead.
    ASSERT_NE(chunk, 0u);
    c.patch(image, chunk);
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_NE(LastReport().find("chunk EXTN"), std::string::npos) << c.what << ": " << LastReport();
    EXPECT_EQ(Extension_PackageCount(), 0) << c.what;
    EXPECT_EQ(g_ExtensionLibraries.opens, 0) << c.what;
    // Unloads while the image still exists, since the vector is destroyed at the end of the round.
    RunnerUnloadGame();
  }
}

TEST_F(PackageQueries, IdsTooLargeForTheTablesAreRefused) {
  PackageDesc p;
  p.name = "pkg";
  // One past the largest id, so it is the smallest that must be refused.
  p.files = {{"testext.so", 1, "", "", {{"answer", "answer", kExtensionMaxId + 1, {}}}}};
  Load({p});
  EXPECT_NE(LastReport().find("function id above 1048575"), std::string::npos) << LastReport();
  EXPECT_EQ(Extension_PackageCount(), 0);
  // The refused load is cleared away first, so the second half shows that the limit itself is
  // accepted.
  ResetExtensions();
  RunnerUnloadGame();
  p.files[0].functions[0].id = kExtensionMaxId;
  Load({p});
  // Ids count from 0, so a table reaching kExtensionMaxId needs one slot more than that number.
  EXPECT_EQ(g_ExtensionLibraries.idBound.size(), static_cast<size_t>(kExtensionMaxId) + 1);
}

}  // namespace
}  // namespace extension_test
