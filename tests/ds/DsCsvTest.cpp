// load_csv: comma-separated files read into new grids of strings.
#include <string>
#include <vector>

#include "DsTestKit.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/DS_Grid.h"
#include "files/FilesTestKit.h"

namespace ds_test {
namespace {

class DsCsv : public files_test::FilesTest {
 protected:
  void SetUp() override {
    files_test::FilesTest::SetUp();
    if (Function_FindBuiltIn("load_csv") < 0) File_InitFunctions();
    DS_ResetForTests();
  }
  void TearDown() override {
    DS_ResetForTests();
    files_test::FilesTest::TearDown();
  }
  // The grid load_csv makes of the text, as rows of cells joined by "|" and rows by "/".
  std::string Load(const std::string& text) {
    WriteFile(game_ + "in.csv", text);
    BuiltinCall c;
    const int32_t index = RefValue_IndexOf(c.Text("in.csv").RunByName("load_csv").v64);
    CDS_Grid* g = g_DsGrids.Get(index);
    if (g == nullptr) return "<none>";
    std::string out;
    for (int32_t y = 0; y < g->Height(); ++y) {
      if (y > 0) out += "/";
      for (int32_t x = 0; x < g->Width(); ++x) {
        if (x > 0) out += "|";
        const RValue* cell = g->Cell(x, y);
        out += RValue_Kind(cell) == VALUE_STRING ? RValue_StringOrEmpty(cell) : "#" + std::to_string(int(cell->val));
      }
    }
    return out;
  }
};

TEST_F(DsCsv, LinesFieldsAndQuotesBecomeStringCells) {
  struct Case {
    const char* what;
    std::string text;
    const char* grid;
  };
  const std::vector<Case> cases = {
      {"CR LF lines", "a,b\r\nc,d\r\n", "a|b/c|d"},
      {"empty lines skipped", "a,b\n\n\nc,d", "a|b/c|d"},
      {"CR-only lines", "a\rb\r", "a/b"},
      {"quoted comma and quote", "\"1,2\",\"say \"\"hi\"\"\"", "1,2|say \"hi\""},
      {"quoted line break", "\"x\ny\",z\nw", "x\ny|z/w|#0"},
      {"byte-order mark", "\xEF\xBB\xBF" "a,b", "a|b"},
      {"ragged rows", "a,b,c\nd", "a|b|c/d|#0|#0"},
      {"extra fields dropped", "a\nb,c", "a/b"},
      {"numbers stay strings", "42", "42"},
      {"empty file", "", "<none>"},
  };
  for (const Case& k : cases) EXPECT_EQ(Load(k.text), k.grid) << k.what;
}

TEST_F(DsCsv, MissingFilesAndWrongArgumentsGiveNoGrid) {
  BuiltinCall missing;
  EXPECT_EQ(RefValue_IndexOf(missing.Text("none.csv").RunByName("load_csv").v64), -1);
  BuiltinCall number;
  RValue& r = number.Real(3).RunByName("load_csv");
  EXPECT_EQ(r.kind, VALUE_REF);
  EXPECT_EQ(RefValue_IndexOf(r.v64), -1);
  EXPECT_EQ(Error_LastMessage(), "load_csv - parameter should be a filename");
  // The save folder is read before the game folder.
  WriteFile(game_ + "both.csv", "game");
  WriteFile(save() + "both.csv", "save");
  BuiltinCall both;
  CDS_Grid* g = g_DsGrids.Get(RefValue_IndexOf(both.Text("both.csv").RunByName("load_csv").v64));
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(RValue_StringOrEmpty(g->Cell(0, 0)), "save");
}

}  // namespace
}  // namespace ds_test
