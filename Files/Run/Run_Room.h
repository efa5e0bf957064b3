// Run_Room: the room flow: the pending room code that commands set, and carrying a change out
// after the frame's draw: ending the game, restarting it, switching rooms; starting the game and
// entering and leaving rooms with their events; and the instances kept across a room change
// (persistent instances, and those on layers that are not room layers).
//
// Owns: the pending room code, the current and previous room index, the kept-instance list and
// the draw counter's reset at game start.
// Does not: set the pending code on its own account (the commands of Run_Command and the error
// reports do), read rooms from the game file (Room), or perform events itself (Event).
// Threads: main thread only, under the frame lock when called from the frame.
//
// Invariant: while a room's events run (Room End, Game End) the pending code reads -1, so the
// events are not refused; the code that caused the room end is put back afterwards, so a change
// requested by those events is not carried out.
#pragma once

#include <cstdint>

class CInstance;

// Pending room codes; a value of 0 or more is the index of the room to go to.
constexpr int32_t kPendingRoomNone = -1;
constexpr int32_t kPendingRoomEndGame = -100;
constexpr int32_t kPendingRoomRestart = -200;
constexpr int32_t kPendingRoomLoadGame = -300;
constexpr int32_t kPendingRoomAbort = -400;

// Instance flag masks of the room flow.
constexpr uint32_t kRoomKeptFlags = 0x2000040;       // on a non-room layer, or persistent
constexpr uint32_t kRoomLeftBehindSkip = 0x2100043;  // not moved out of a persistent room's lists
constexpr uint32_t kRoomCreationSkip = 0x100001;     // destroyed or destroy deferred: not created

// Scripts never switch rooms on the spot: commands set this, and the frame carries it out after
// its draw.
extern int32_t Run_PendingRoom;
// Index of the room being run (-1 before the first); the previous one until the new room starts.
extern int32_t Run_CurrentRoomIndex;
extern int32_t Run_PreviousRoomIndex;

inline bool Run_RoomChangePending() { return Run_PendingRoom != kPendingRoomNone; }

// Carries out the pending code; true when the game has ended and the main loop must stop.
bool Run_HandlePendingRoom();
// Start of the game at the end of start-up: enters the first room and readies the frame clock.
void Run_Start();
void Run_StartGame(bool restart);
// A refusal before the room is made leaves no room current and, after the first room, the change
// pending for the next frame; the report is raised at the frame's door (where, uncaught, it ends
// the game).
void Run_RoomStart(int32_t index, bool first);
void Run_RoomEnd(bool gameEnd);
void Run_RoomSwitch(int32_t index);
// Ends the whole game: Room End and Game End events, every room record deleted.
void Run_EndGame();
// Game-start settings that PrepareGame makes: the game speed from the header and the draw counter
// (the room order came with the header).
void Run_PrepareGameStart();

void Run_KeepInstance(CInstance* instance);
void Run_FreeKeptInstances();
// Every instance of the game released, the rooms' live records, the kept list, the id map and the
// per-event object lists emptied: the end of a game's run, before its last collections.
void Run_FreeAllInstances();
void Run_CollectKeptInstances(bool roomEnd);
void Run_RestoreKeptInstances();
int32_t Run_KeptInstanceCount();
CInstance* Run_KeptInstance(int32_t i);
