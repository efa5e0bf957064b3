// Run_Command: the room and game commands (see the header).
#include "Files/Run/Run_Command.h"

#include <memory>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Room/Room.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_Room.h"

int32_t Run_TransitionKind = 0;

namespace {

bool g_inGameEnd = false;
bool g_gameEndScriptsRan = false;

// Each game-end script once, with the global object as self and other. A script exception goes
// on to game_end's caller, whose catching entry reports it; the code object and the result are
// released on the way.
void Command_RunGameEndScripts() {
  const uint32_t count = LoadGame_State().gameEndCount;
  for (uint32_t i = 0; i < count; ++i) {
    const std::unique_ptr<CCode> code = std::make_unique<CCode>(LoadGame_GameEndId(i), 0);
    RValue result;
    RValue_InitUndefined(&result);
    result.flags = 0;
    struct ResultRelease {
      RValue* value;
      ~ResultRelease() { RValue_FreeNoExcept(value); }
    } release{&result};
    Code_ExecuteOrReport(g_GlobalObject, g_GlobalObject, code.get(), &result, 0);
  }
}

}  // namespace

void Command_RoomGoto(int32_t room) {
  if (Run_PendingRoom == kPendingRoomAbort || Run_PendingRoom == kPendingRoomEndGame) {
    g_DebugConsole->Output("Unable to change room when exiting the game\n");
    return;
  }
  Run_TransitionKind = 0;
  if (Room_Exists(room)) {
    Run_PendingRoom = room;
    return;
  }
  // The abort is requested before the report (here and past either end of the room order): a
  // report thrown into the script and caught there must still end the game.
  Run_PendingRoom = kPendingRoomAbort;
  Error_Show("Unexisting room number: %d", room);
}

void Command_RoomGotoNext() {
  if (Run_CurrentRoomIndex == RoomOrder_Last()) {
    Run_PendingRoom = kPendingRoomAbort;
    Error_Show("Moving to next room after the last room.");
    return;
  }
  Command_RoomGoto(RoomOrder_Next(Run_CurrentRoomIndex));
}

void Command_RoomGotoPrevious() {
  if (Run_CurrentRoomIndex == RoomOrder_First()) {
    Run_PendingRoom = kPendingRoomAbort;
    Error_Show("Moving to previous room before the first room.");
    return;
  }
  Command_RoomGoto(RoomOrder_Previous(Run_CurrentRoomIndex));
}

void Command_GameRestart() {
  Run_PendingRoom = kPendingRoomRestart;
  if (!g_GameHeader.debuggerOff) Debug_LogEvent(kDebugEventGameFlow, "Game restarted");
}

void Command_GameEnd() {
  if (g_Debugger.restartPending) return;
  {
    // Cleared also when a script exception leaves the scripts.
    struct InGameEnd {
      InGameEnd() { g_inGameEnd = true; }
      ~InGameEnd() { g_inGameEnd = false; }
    } scope;
    if (!g_gameEndScriptsRan) {
      g_gameEndScriptsRan = true;
      Command_RunGameEndScripts();
    }
  }
  Run_PendingRoom = kPendingRoomEndGame;
}

bool Command_InGameEnd() { return g_inGameEnd; }

void Command_ResetGameEnd() {
  g_inGameEnd = false;
  g_gameEndScriptsRan = false;
}
