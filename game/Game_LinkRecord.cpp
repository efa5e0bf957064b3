// Game_LinkRecord: fills the record through which the engine meets the compiled game: the script
// table in the row order of Game_Rows.h, with one name record per row.
//
// Owns: the script table and the rows' name records (static data, patched in place by the loader).
// Does not: hold the variable and built-in name records; each script file resolves its own on
// first use, so both lists stay empty here.
// Threads: main thread, during start-up.
#include "game/Game.h"

namespace {

constexpr int32_t kGameScriptIdBase = 100000;

LinkNameRecord g_gameRowRecords[kGameRowCount] = {};

#define VORLANE_GAME_ROW(kind, name) {"vls_" #kind "_" #name, reinterpret_cast<void*>(&vls_##kind##_##name), nullptr},
LinkScriptRow g_gameScriptRows[] = {VORLANE_GAME_ROWS(VORLANE_GAME_ROW)};
#undef VORLANE_GAME_ROW
static_assert(sizeof g_gameScriptRows / sizeof g_gameScriptRows[0] == static_cast<size_t>(kGameRowCount));

LinkNameRecord* g_gameNoNames[] = {nullptr};

}  // namespace

LinkNameRecord* Game_RowRecord(int row) {
  return row >= 0 && row < kGameRowCount ? &g_gameRowRecords[row] : nullptr;
}

void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) {
  *record = CompiledLinkRecord{};
  for (int row = 0; row < kGameRowCount; ++row) {
    // Reset on every fill: a second load (tests, a restarted game) starts from the compiled ids.
    g_gameRowRecords[row] = LinkNameRecord{kGameRowNames[row], kGameScriptIdBase + row, 0};
    g_gameScriptRows[row].nameRecord = &g_gameRowRecords[row];
  }
  record->scriptRowCount = kGameRowCount;
  record->scripts = g_gameScriptRows;
  record->variables = g_gameNoNames;
  record->functions = g_gameNoNames;
}
