// load_csv: comma-separated files read into new grids of strings.
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "DsTestKit.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_Tables.h"
#include "files/FilesTestKit.h"

#if defined(__SANITIZE_ADDRESS__)
// A shape too large to hold asks the C heap for more than it can give; the answer must be null.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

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

// Each allocation of a load refused in turn: the call ends with the allocator's report and lists no
// grid, half-filled or empty; once nothing is refused the same load makes the whole grid.
TEST_F(DsCsv, RefusedAllocationListsNoGrid) {
  WriteFile(game_ + "in.csv", "a,b,c\n\"d,e\",f,g\nh,i,j\n");
  const BuiltinFunction body = Function_GetEntry(Function_FindBuiltIn("load_csv"))->function;
  ReportsThrownAsInAGame reports;
  int64_t refused = 0;
  for (;; ++refused) {
    ASSERT_LT(refused, 5000) << "the load makes no end of allocations";
    SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
    Error_ClearLast();
    const int32_t before = g_DsGrids.Usage(nullptr, nullptr);
    RValue args[1];
    RValue_InitStringCopy(&args[0], "in.csv");
    RValue result;
    RValue_InitUndefined(&result);
    const RefusedCall call = BuiltinKit_CallRefusing(body, result, 1, args, refused);
    RValue_Free(&args[0]);
    if (!call.came) {
      CDS_Grid* g = g_DsGrids.Get(RefValue_IndexOf(result.v64));
      ASSERT_NE(g, nullptr);
      EXPECT_STREQ(RValue_StringOrEmpty(g->Cell(2, 2)), "j");
      RValue_Free(&result);
      break;
    }
    RValue_Free(&result);
    if (!call.thrown) continue;
    EXPECT_EQ(Error_LastMessage().rfind("Memory allocation failed: ", 0), 0u) << Error_LastMessage();
    EXPECT_EQ(g_DsGrids.Usage(nullptr, nullptr), before) << "the refused load left a grid listed " << Error_LastMessage();
  }
  EXPECT_GT(refused, 3);
}

// Pages of the cell block that are in memory. Untouched pages of the zero-filled block are not.
size_t DsCsv_ResidentPages(const RValue* cells, size_t count) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(cells) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(cells + count)) & ~(page - 1);
  std::vector<unsigned char> in((end - first) / page);
  if (mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char b : in) resident += b & 1;
  return resident;
}

bool DsCsv_HugePagesAlways() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(in, modes);
  return modes.find("[always]") != std::string::npos;
}

// A first row of 8,192 fields over 1,024 one-field lines makes a grid of 8 M cells (128 MiB); only
// the pages the fields land in are ever touched, by the load or by the collector's pass over the
// grid.
TEST_F(DsCsv, WideFirstRowCostsItsFieldsNotItsArea) {
  if (DsCsv_HugePagesAlways()) GTEST_SKIP() << "huge pages fault whole 2 MB runs of cells in at once";
  // 128 MiB of cells: above the C heap's largest threshold for mapping a block of its own, so the
  // block is always fresh zero pages, whatever earlier tests freed.
  constexpr int32_t kColumns = 8192, kRows = 1024;
  std::string text(kColumns - 1, ',');
  for (int32_t j = 1; j < kRows; ++j) text += "\nx";
  WriteFile(game_ + "in.csv", text);
  BuiltinCall c;
  CDS_Grid* g = g_DsGrids.Get(RefValue_IndexOf(c.Text("in.csv").RunByName("load_csv").v64));
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->Width(), kColumns);
  ASSERT_EQ(g->Height(), kRows);
  const RValue* cells = g->Cell(0, 0);
  const size_t count = static_cast<size_t>(kColumns) * kRows;
  const size_t pages = count * sizeof(RValue) / static_cast<size_t>(sysconf(_SC_PAGESIZE));
  g->MarkValues();
  // A page or two a line (16 each) and the first row's: far below the block's pages.
  EXPECT_LT(DsCsv_ResidentPages(cells, count), pages / 4);
  EXPECT_STREQ(RValue_StringOrEmpty(g->Cell(0, kRows - 1)), "x");
  EXPECT_EQ(RValue_Kind(g->Cell(kColumns - 1, 0)), VALUE_STRING);
  const RValue* unfilled = g->Cell(kColumns / 2, kRows / 2);
  EXPECT_EQ(RValue_Kind(unfilled), VALUE_REAL);
  EXPECT_EQ(unfilled->val, 0.0);
}

// 1,048,576 x 1,048,576 cells (16 TiB) from a 3 MB file: no grid, and a message that says why.
TEST_F(DsCsv, ShapeWhoseCellsCannotBeHeldGivesNoGrid) {
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int mode = 0;
  if (overcommit >> mode && mode == 1) GTEST_SKIP() << "the kernel grants any allocation the address range holds";
  constexpr int32_t kSide = 1 << 20;
  std::string text(kSide - 1, ',');
  text.reserve(text.size() + 2 * static_cast<size_t>(kSide));
  for (int32_t j = 1; j < kSide; ++j) text += "\nx";
  WriteFile(game_ + "in.csv", text);
  const int32_t before = g_DsGrids.Usage(nullptr, nullptr);
  TestConsoleCapture console;
  tagIConsole* saved = g_DebugConsole;
  g_DebugConsole = &console;
  BuiltinCall c;
  EXPECT_EQ(RefValue_IndexOf(c.Text("in.csv").RunByName("load_csv").v64), -1);
  g_DebugConsole = saved;
  EXPECT_EQ(console.Take(), "load_csv :: in.csv needs a grid of 1048576 x 1048576 cells, more than can be held\n");
  EXPECT_EQ(g_DsGrids.Usage(nullptr, nullptr), before);
}

}  // namespace
}  // namespace ds_test
