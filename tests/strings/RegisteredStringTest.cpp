// The string built-ins as compiled scripts reach them: registered by name at start-up with the
// other core built-ins and called by table index.
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Core.h"
#include "Files/Function/Function_String.h"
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
