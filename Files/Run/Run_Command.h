// Run_Command: the room and game commands behind room_goto, room_goto_next, room_goto_previous,
// room_restart, game_restart, game_end and writes of the built-in variable `room`. They only
// request: each writes the pending room code (game_end first runs the game-end scripts), and the
// room flow carries the request out after the current stage of the step.
//
// Owns: the transition kind, the in-game-end flag and the record that the game-end scripts ran.
// Does not: switch rooms or end the game (Run_Room does), or read its arguments (the built-ins of
// Function_Game do).
// Threads: main thread only.
#pragma once

#include <cstdint>

// The global behind `transition_kind`; a room change sets it to 0.
extern int32_t Run_TransitionKind;

// Requests the room. Ignored (with a debug-console line) while the game is ending or aborting; a
// room that does not exist is reported and aborts the game.
void Command_RoomGoto(int32_t room);
// Requests the room after / before the current one in the room order; past either end the game
// is aborted after the report.
void Command_RoomGotoNext();
void Command_RoomGotoPrevious();
void Command_GameRestart();
// Runs the game-end scripts once per run of the game and requests the end.
void Command_GameEnd();
// True while the game-end scripts run.
bool Command_InGameEnd();
// A new run of the game: its game-end scripts may run again.
void Command_ResetGameEnd();

// ---- Motion commands (Run_CommandMotion.cpp): self moves by probing free places ----
class QnObjectBase;
void Command_MoveBounce(QnObjectBase* self, bool advanced, bool all);
void Command_MoveContact(QnObjectBase* self, float direction, float maxDistance, bool all);
void Command_MoveOutside(QnObjectBase* self, float direction, float maxDistance, bool all);
void Command_MoveTowardsPoint(QnObjectBase* self, float x, float y, float speed);
// Wraps self across the room's edges when it stands more than margin beyond them.
void Command_MoveWrap(QnObjectBase* self, bool horizontal, bool vertical, float margin);
void Command_MoveSnap(QnObjectBase* self, float hsnap, float vsnap);
