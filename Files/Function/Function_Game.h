// Function_Game: the game family of built-ins: ending, restarting, saving, loading and switching
// the game, room changes, sleeping and the scheduler resolution, with the direct-call forms that
// compiled scripts use for game_end and game_restart; and the registration routine of the whole
// family (collision, motion, motion-planning, instance and geometry built-ins among them).
//
// Owns: the family's ordered list of names with their registered argument counts.
// Does not: switch rooms or end the game (the commands only set the pending room code, which the
// main loop carries out), or implement the instance, collision and motion built-ins (their own
// files do; the rows without a body here are the instance family's, whose bodies take over the
// entries the family registers for them).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

struct GameFunctionRow {
  const char* name;
  BuiltinFunction function;  // null: the instance family gives the body
  int32_t argCount;
};

constexpr int32_t kGameFunctionRowCount = 100;

// The rows in registration order.
const GameFunctionRow* Game_FunctionRows();

// Registers every row in the order of the rows, those without a body as not available until the
// instance family takes their entries over; answers the number registered.
int32_t Game_RegisterFunctions();

void F_GameEnd(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_GameChange(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_GameRestart(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomGoto(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomGotoNext(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomGotoPrevious(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomRestart(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomNext(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomPrevious(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_Sleep(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SchedulerResolutionSet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SchedulerResolutionGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);

// Compiled scripts' direct calls of game_end and game_restart.
void Fast_game_end(int argc, RValue* args);
void Fast_game_restart(int argc, RValue* args);
