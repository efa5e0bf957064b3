// The string built-ins as compiled scripts reach them: registered by name at start-up with the
// other core built-ins and called by table index.
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Core.h"
#include "Files/Function/Function_String.h"
#include "Platform/MemoryManager.h"
#include "strings/StringTestKit.h"

namespace {

class RegisteredString : public StringBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    if (Function_FindBuiltIn("string_split") < 0) Math_RegisterFunctions();
  }

  // Calls the built-in registered under the name as compiled code calls it.
  static RValue& CallByName(const char* name, BuiltinCall& call) { return call.RunByName(name); }
};

}  // namespace

TEST_F(RegisteredString, AcceptanceCasesByName) {
  BuiltinCall split;
  EXPECT_EQ(ArrayTexts(CallByName("string_split", split.Text("a,b,,c").Text(","))).size(), 4u);
  BuiltinCall splitRemoving;
  EXPECT_EQ(ArrayTexts(CallByName("string_split", splitRemoving.Text("a,b,,c").Text(",").Bool(true))).size(), 3u);
  BuiltinCall format;
  EXPECT_EQ(ResultText(CallByName("string_format", format.Real(3.14159).Real(5).Real(2))), "    3.14");
  BuiltinCall placeholders;
  EXPECT_EQ(ResultText(CallByName("string", placeholders.Text("{0}+{1}").Real(1).Real(2))), "1+2");
  BuiltinCall euro;
  EXPECT_EQ(ResultText(CallByName("chr", euro.Real(0x20AC))), "\xE2\x82\xAC");
}

TEST_F(RegisteredString, EveryStringRowNamesItsBody) {
  const CoreFunctionRow* rows = Core_FunctionRows();
  int32_t strings = 0;
  for (int32_t i = 0; i < kCoreFunctionRowCount; ++i) {
    const std::string name = rows[i].name;
    const bool isString = name.rfind("string_", 0) == 0 || name == "chr" || name == "ansi_char" || name == "ord";
    if (!isString) continue;
    ++strings;
    EXPECT_NE(rows[i].function, nullptr) << name;
    EXPECT_GE(Function_FindBuiltIn(rows[i].name), 0) << name;
  }
  EXPECT_EQ(strings, kStringFunctionCount);
}

TEST_F(RegisteredString, TextTheHeapRefusesLeavesTheResultUndefinedAndTheCallerGoingOn) {
  // Texts of 4 MiB under a budget that leaves 6 MiB: every built-in below builds at least twice
  // that, and the allocator refuses and reports it. The call must come back (the compiled caller
  // goes on) with its result undefined; without the budget the same call gives the whole text.
  const std::string big(size_t{4} << 20, 'x');
  struct Case {
    const char* name;
    std::vector<const char*> texts;
    double number;  // a last argument when >= 0
    size_t length;  // of the whole result
  };
  const Case cases[] = {
      {"string_join", {"-", big.c_str(), big.c_str()}, -1, 2 * big.size() + 1},
      {"string_concat", {big.c_str(), big.c_str()}, -1, 2 * big.size()},
      {"string_repeat", {big.c_str()}, 3, 3 * big.size()},
      {"string_replace_all", {big.c_str(), "x", "yy"}, -1, 2 * big.size()},
      {"string_insert", {big.c_str(), big.c_str()}, 2, 2 * big.size()},
  };
  struct Lift {
    ~Lift() { MemoryManager_SetHeapBudget(0); }
  } lift;
  for (const Case& c : cases) {
    BuiltinCall call;
    for (const char* text : c.texts) call.Text(text);
    if (c.number >= 0) call.Real(c.number);
    const uint64_t failures = MemoryManager_FailureCount();
    MemoryManager_SetHeapBudget(MemoryManager_HeapBytes() + kHeapBudgetReserve + (int64_t{6} << 20));
    EXPECT_NO_THROW(CallByName(c.name, call)) << c.name;
    MemoryManager_SetHeapBudget(0);
    EXPECT_GT(MemoryManager_FailureCount(), failures) << c.name;
    EXPECT_EQ(RValue_Kind(&call.result), static_cast<uint32_t>(VALUE_UNDEFINED)) << c.name;
    EXPECT_EQ(ResultText(CallByName(c.name, call)).size(), c.length) << c.name;
  }
}
