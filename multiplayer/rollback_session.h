// rollback_session: one rollback session at a time: its settings and state, the wrapper around
// its back end, the session listener that saves and loads the game and turns session events into
// script events, and the frame driver that replaces the main loop's frame body while a session
// exists (two random streams kept apart, input fed to the back end, the step run only through the
// back end's frame cycle, player objects, the start event, the managed-object lock).
//
// Owns: RollbackSession g_RollbackSession (settings, maps, back end), the listener object.
// Does not: encode states (rollback_serialize, rollback_deserialize) or keep inputs (game_input).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Random.h"
#include "multiplayer/lib/sync.h"
#include "multiplayer/rollback_backend.h"

class QnObjectBase;

constexpr int32_t kRollbackSessionSinglePlayer = 0;
constexpr int32_t kRollbackSessionSyncTest = 1;
constexpr int32_t kRollbackSessionNetworked = 2;
constexpr int32_t kRollbackSessionNone = 3;
constexpr int32_t kRollbackEventStart = 77;  // Other event numbers
constexpr int32_t kRollbackEventOther = 78;

struct RollbackPrefsBlob {
  uint32_t length = 0;
  uint8_t bytes[kRollbackEventDataBytes] = {};
  bool present = false;
};

struct RollbackUserRecord {
  std::string name;
  std::string avatarUrl;
  int32_t avatarSprite = -1;
  bool guest = false;
  std::string userId;
};

struct RollbackSession {
  int32_t type = kRollbackSessionNone;
  bool created = false;
  bool connected = false;
  bool running = false;
  bool ended = false;
  int32_t players = 0;
  int32_t ownPlayer = -1;
  uint32_t startSeed = 0;
  int32_t playerObject = -1;
  std::string playerLayer;
  int32_t inputFrameDelay = -1;
  int32_t extraLatency = 0;
  bool manualStart = false;
  bool lateJoinWanted = false;
  bool lateJoin = false;
  bool usePrefs = false;
  bool displayEvents = true;
  bool randomInput = true;
  RollbackPrefsBlob ownPrefs;
  std::map<int32_t, RollbackPrefsBlob> prefs;
  std::map<int32_t, RollbackUserRecord> users;
  std::map<int32_t, int32_t> playerInstances;  // player number -> instance id (-1 until made)
  std::string apiHost;
  int64_t currentFrame = 0;
  int32_t lastEventCode = 0;
  QnObjectBase* lastEventStruct = nullptr;  // a collector root while held
  std::unique_ptr<Backend> backend;
  // Back ends of sessions reset while their frame cycle may still be on the stack (a rematch made
  // in the step that left the game); let go at the next frame body.
  std::vector<std::unique_ptr<Backend>> retiredBackends;
  // Rises at every reset, so that a frame cycle can tell its session is gone.
  uint32_t generation = 0;
  // Frame driver.
  bool startEventSent = false;
  bool playersPending = true;
  int64_t waitDeadline = 0;
  RandomState simulation{};
  bool simulationSeeded = false;
};
extern RollbackSession g_RollbackSession;

// The listener of the whole run.
SessionListener* Rollback_Listener();

// The wrapper: each call reaches the back end, 1 when there is none (-1 for the confirmed frame).
int32_t RollbackSession_Call(int32_t (Backend::*call)());
int32_t RollbackSession_ConfirmedFrame();

// Rollback mode: entered when a game is created or joined, left when it is left.
void RollbackMode_Enter();
void RollbackMode_Leave();
bool RollbackMode_Active();

// Replaces the last event's struct (the old one is let go).
void RollbackSession_SetLastEvent(int32_t code, QnObjectBase* details);
// A new plain struct, rooted by nobody.
QnObjectBase* RollbackSession_NewStruct();
// Everything back to no session; the settings that outlive a session are kept.
void RollbackSession_Reset();

// The frame driver.
void RollbackFrame_Body(void* record);
bool RollbackFrame_Advance();
void RollbackFrame_CreatePlayers();
void RollbackFrame_CheckReferences();
// Installs the frame driver and deferred destruction of managed instances.
void RollbackFrame_Install();
