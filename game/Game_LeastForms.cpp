// Game_LeastForms: the least form of every row of the script table, so that the game links and
// runs while its script files and objects are written one by one.
//
// Every definition here is weak: the source file of a script file or object (obj_player.cpp,
// scr_qorin_logic.cpp, ...) defines its rows normally and its definitions replace these at link
// time. A least script answers undefined; a least event or creation code does nothing.
// Threads: main thread only.
#include "game/Game.h"

#define VORLANE_GAME_LEAST_SCRIPT(prefix, name)                                                        \
  __attribute__((weak)) RValue* prefix##name(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) { \
    RValue_InitUndefined(result);                                                                      \
    return result;                                                                                     \
  }
#define VORLANE_GAME_LEAST_GlobalScript(name) VORLANE_GAME_LEAST_SCRIPT(vls_GlobalScript_, name)
#define VORLANE_GAME_LEAST_Script(name) VORLANE_GAME_LEAST_SCRIPT(vls_Script_, name)
#define VORLANE_GAME_LEAST_Object(name) \
  __attribute__((weak)) void vls_Object_##name(QnObjectBase*, QnObjectBase*) {}
#define VORLANE_GAME_LEAST_RoomCC(name) \
  __attribute__((weak)) void vls_RoomCC_##name(QnObjectBase*, QnObjectBase*) {}
#define VORLANE_GAME_LEAST(kind, name) VORLANE_GAME_LEAST_##kind(name)

VORLANE_GAME_ROWS(VORLANE_GAME_LEAST)
