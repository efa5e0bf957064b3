// Game: the compiled game's functions, one per row of its script table (Game_Rows.h).
//
// Script rows (vls_Script_*, vls_GlobalScript_*) take the script signature; object events and
// room instance creation codes (vls_Object_*, vls_RoomCC_*) the event signature. Each script file
// and object of the game defines its functions in a source file of its own name (scr_qorin_logic,
// obj_player, ...). A row whose code is not written yet keeps its least form from
// Game_LeastForms.cpp: a script answers undefined, an event does nothing.
// Threads: main thread only, inside the frame, like all script code.
#pragma once

#include "Files/Code/Code_Link.h"
#include "Files/Code/RValue.h"
#include "game/Game_Rows.h"

class QnObjectBase;

#define VORLANE_GAME_DECLARE_GlobalScript(name) \
  RValue* vls_GlobalScript_##name(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args);
#define VORLANE_GAME_DECLARE_Script(name) \
  RValue* vls_Script_##name(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc, RValue** args);
#define VORLANE_GAME_DECLARE_Object(name) void vls_Object_##name(QnObjectBase* self, QnObjectBase* other);
#define VORLANE_GAME_DECLARE_RoomCC(name) void vls_RoomCC_##name(QnObjectBase* self, QnObjectBase* other);
#define VORLANE_GAME_DECLARE(kind, name) VORLANE_GAME_DECLARE_##kind(name)
VORLANE_GAME_ROWS(VORLANE_GAME_DECLARE)

// The name record through which compiled code calls a row (id 100000 + row until the loader
// patches it with the script id, which is the same number for script rows).
LinkNameRecord* Game_RowRecord(int row);
