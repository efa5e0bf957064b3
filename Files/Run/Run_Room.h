// Run_Room: the room flow's pending room code.
//
// LEAST FORM that later work extends. Only the pending room code that commands set and that event
// dispatch and the step sequence read; carrying a change out (ending the game, restarting,
// switching rooms, keeping persistent instances) extends this file.
// Threads: main thread only.
#pragma once

#include <cstdint>

// Pending room codes; a value of 0 or more is the index of the room to go to.
constexpr int32_t kPendingRoomNone = -1;
constexpr int32_t kPendingRoomEndGame = -100;
constexpr int32_t kPendingRoomRestart = -200;
constexpr int32_t kPendingRoomLoadGame = -300;
constexpr int32_t kPendingRoomAbort = -400;

// Scripts never switch rooms on the spot: commands set this, and the frame carries it out after
// its draw.
extern int32_t Run_PendingRoom;

inline bool Run_RoomChangePending() { return Run_PendingRoom != kPendingRoomNone; }
