// Game_LinkRecord: fills the record through which the engine meets the compiled game: the script
// table in the row order of Game_Rows.h, with one name record per row.
//
// Owns: the script table and the rows' name records (static data, patched in place by the loader).
// Does not: hold the variable and built-in name records; each script file resolves its own on
// first use, so both lists stay empty here.
// Threads: main thread, during start-up.
#include "game/Game.h"
#include "game/GameCode.h"

namespace {

constexpr int32_t kGameScriptIdBase = 100000;

#define VORLANE_GAME_ROW(kind, name) {"vls_" #kind "_" #name, reinterpret_cast<void*>(&vls_##kind##_##name), nullptr},

// The compiled game's side of the link: what the loader reads and patches.
struct GameLinkState {
  LinkNameRecord rowRecords[kGameRowCount] = {};
  LinkScriptRow scriptRows[kGameRowCount] = {VORLANE_GAME_ROWS(VORLANE_GAME_ROW)};
  LinkNameRecord* noNames[1] = {nullptr};
};
GameLinkState g_GameLink;

#undef VORLANE_GAME_ROW

}  // namespace

LinkNameRecord* Game_RowRecord(int row) {
  return row >= 0 && row < kGameRowCount ? &g_GameLink.rowRecords[row] : nullptr;
}

void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) {
  *record = CompiledLinkRecord{};
  // The scripts' name records cache variable ids of the loaded game's name table: a new load
  // resolves them again against its own.
  GameCode_ForgetResolutions();
  for (int row = 0; row < kGameRowCount; ++row) {
    // Reset on every fill: a second load (tests, a restarted game) starts from the compiled ids.
    g_GameLink.rowRecords[row] = LinkNameRecord{kGameRowNames[row], kGameScriptIdBase + row, 0};
    g_GameLink.scriptRows[row].nameRecord = &g_GameLink.rowRecords[row];
  }
  record->scriptRowCount = kGameRowCount;
  record->scripts = g_GameLink.scriptRows;
  record->variables = g_GameLink.noNames;
  record->functions = g_GameLink.noNames;
}
