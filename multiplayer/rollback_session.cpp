// rollback_session: session state, listener and frame driver (see the header).
#include "multiplayer/rollback_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Networking/Rollback.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/rollback_avatar.h"
#include "multiplayer/rollback_check.h"
#include "multiplayer/rollback_deserialize.h"
#include "multiplayer/rollback_diff.h"
#include "multiplayer/rollback_serialize.h"

// The one session that the listener callbacks and the frame driver share. Events fill in the
// player number, player count, seed and start frame; RollbackFrame_Body reads them each frame, and
// RollbackSession_Reset puts them back to their idle values.
RollbackSession g_RollbackSession;

namespace {

constexpr uint32_t kSessionMemberFlags = kPropEnumerable | kPropConfigurable | kPropWritable;
constexpr int32_t kStateBufferStart = 128;
constexpr int32_t kDumpBytesPerLine = 32;
constexpr const char* kLockBeforeStart = "Managed object can't be changed before the game has started";
constexpr const char* kLockDuringDraw = "Managed object can't be changed during the draw event";
constexpr const char* kNoPlayerLayer =
    "Could not get the layer to create players. You should pass layer name to the rollback_define_player function or "
    "create Instances layer.";
constexpr const char* kDashes = "--------------------------\n";

// The managed-object lock: raised around the parts of a frame that must not change managed
// instances, with the reason the refusals quote.
void Session_Lock(const char* reason) {
  // The depth is a counter, so locks may nest. The reason is simply replaced by the latest one and
  // stays in place after the unlock.
  ++Rollback_ReadOnlyDepth;
  Rollback_StatusText = reason;
}
void Session_Unlock() {
  // The test keeps an unmatched unlock from driving the depth below zero.
  if (Rollback_ReadOnlyDepth > 0) --Rollback_ReadOnlyDepth;
}

// Walks a state in the order WriteState lays it out: frame, room, instance records, input block,
// random state. It reads into detached instances, so the running room is not the source of what is
// printed.
void Session_PrintState(const uint8_t* bytes, int32_t size) {
  int64_t frame = 0;
  int32_t room = 0;
  // A state shorter than 12 bytes prints frame 0 and room 0 instead of reading past its end.
  if (size >= 12) {
    memcpy(&frame, bytes, 8);
    memcpy(&room, bytes + 8, 4);
  }
  g_DebugConsole->Output("** state summary **\n");
  g_DebugConsole->Output("current frame: %d, current room: %d\n", static_cast<int32_t>(frame), room);
  g_DebugConsole->Output("size: %d bytes\n\n", size);
  IBuffer* buffer = IBuffer::FromBytes(bytes, size, 1);
  buffer->position = std::min(12, size);
  std::vector<CInstance*> instances;
  Rollback_ReadDetachedInstances(buffer, &instances);
  g_DebugConsole->Output("number of instances: %d\n", static_cast<int32_t>(instances.size()));
  for (CInstance* i : instances) {
    const char* name = Object_GetName(i->object_index);
    g_DebugConsole->Output("- %s, x: %4f, y: %4f\n", name != nullptr ? name : "<undefined>", static_cast<double>(i->x),
                           static_cast<double>(i->y));
  }
  g_DebugConsole->Output("\n");
  // The state does not record the length of its input block, so the current size of the
  // previous-input buffer is used.
  const int32_t inputBytes = static_cast<int32_t>(RollbackInput_Previous().size());
  // Reading the records has left the buffer position just behind them, where the input block
  // starts.
  const int32_t inputAt = std::max(buffer->position, 0);
  g_DebugConsole->Output("\ninput data:\n");
  for (int32_t k = 0; k < inputBytes && inputAt + k < size; ++k) g_DebugConsole->Output("%02x ", bytes[inputAt + k]);
  g_DebugConsole->Output("\n");
  RandomState random{};
  // The random state is found from the end of the state, in its last 72 bytes.
  if (size >= kRollbackRandomStateBytes)
    memcpy(&random, bytes + size - kRollbackRandomStateBytes, kRollbackRandomStateBytes);
  g_DebugConsole->Output("random state:\n");
  g_DebugConsole->Output("seed: %d\n", static_cast<int32_t>(random.seed));
  g_DebugConsole->Output("index: %d\n", random.index);
  g_DebugConsole->Output("state: ");
  for (uint32_t word : random.s) g_DebugConsole->Output("%04x ", word);
  g_DebugConsole->Output("\n");
  // The instances were built for this printout alone and have to be released here.
  Rollback_FreeDetachedInstances(&instances);
  delete buffer;
}

// A state is loaded only whole: the header, an id list that matches the records, records that pass
// the loader's check walk, then exactly the input block and the random state. Without an id list
// the recorded room is switched to, so it must be one that exists. *recordsEnd is where the input
// block starts.
bool Session_CheckState(const uint8_t* state, int32_t size, const int32_t* ids, int32_t idsSize, size_t* recordsEnd,
                        std::string* why) {
  if (state == nullptr || size < kRollbackFrameAndRoomBytes) {
    *why = "a state of " + std::to_string(size) + " bytes has no room for its header";
    return false;
  }
  // The product is computed in 64 bits. A count of 1073741824 needs 4294967300 bytes; in 32 bits
  // that would wrap to 4 and match a list of 4 bytes.
  if (ids != nullptr && (idsSize < 4 || ids[0] < 0 || int64_t{4} * ids[0] + 4 != idsSize)) {
    *why = "its instance-id list of " + std::to_string(idsSize) + " bytes is not a count and that many ids";
    return false;
  }
  int32_t room = 0;
  memcpy(&room, state + 8, 4);
  if (ids == nullptr && room != Run_CurrentRoomIndex && !Room_Exists(room)) {
    *why = "room " + std::to_string(room) + " does not exist";
    return false;
  }
  // The check walk also finds where the records end, which the size test below and ReadState both
  // depend on.
  if (!Rollback_CheckInstances(state, static_cast<size_t>(size), kRollbackFrameAndRoomBytes, ids, recordsEnd, why))
    return false;
  // With 8 bytes of previous input the trailer is 8 + 72 = 80 bytes. Any other remainder, longer
  // or shorter, is refused.
  const size_t trailer = RollbackInput_Previous().size() + kRollbackRandomStateBytes;
  const size_t after = static_cast<size_t>(size) - *recordsEnd;
  if (after != trailer) {
    *why = std::to_string(after) + " bytes follow the records where the input block and random state take " +
           std::to_string(trailer);
    return false;
  }
  return true;
}

// The events' struct members and console lines.
void Session_OnRunning() {
  RollbackSession& s = g_RollbackSession;
  g_DebugConsole->Output("Game is running! You are player %u.\n", static_cast<uint32_t>(s.ownPlayer));
  // An id of -1 marks a player who has no instance yet. A sync test enters every player, other
  // sessions the own player; emplace leaves an entry that already exists as it was.
  if (!s.lateJoin) {
    if (s.type == kRollbackSessionSyncTest) {
      for (int32_t p = 0; p < s.players; ++p) s.playerInstances.emplace(p, -1);
    } else {
      s.playerInstances.emplace(s.ownPlayer, -1);
    }
  }
  // These two session types get their input buffers here; the server assignment event allocates
  // them for sessions that receive one.
  if (s.type == kRollbackSessionSinglePlayer || s.type == kRollbackSessionSyncTest) RollbackInput_Allocate(s.players);
  s.running = true;
  SetRollbackFrame(s.currentFrame);
  // A late joiner skips the reseeding and the animation reset below, because it enters a game
  // already in progress and not at its first frame.
  if (s.lateJoin) return;
  Random_SetSeed(s.startSeed);
  WithIterator it(kTargetAll, nullptr, nullptr, false);
  for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
    auto* i = static_cast<CInstance*>(o);
    // Animation frames advanced before the start would otherwise differ between players, so
    // managed instances begin again at frame 0.
    if ((i->instFlags & kInstanceManaged) != 0 && (i->instFlags & kInstanceDestroyStarted) == 0) i->image_index = 0.0f;
  }
}

void Session_StorePrefs(int32_t player, const uint8_t* bytes, int32_t length, QnObjectBase* details) {
  RollbackPrefsBlob blob;
  // A negative length becomes 0 and an oversized one is cut to the capacity of the event data.
  blob.length = static_cast<uint32_t>(std::clamp(length, 0, kRollbackEventDataBytes));
  memcpy(blob.bytes, bytes, blob.length);
  blob.present = true;
  // The encoded bytes are what is kept; Frame_CreatePlayer decodes them again for the player's
  // instance.
  g_RollbackSession.prefs[player] = blob;
  // Held on every way out: a refused store keeps no copy of the decoded preferences.
  struct DecodedPrefs {
    // Starting as undefined gives the destructor a valid value to free even if decoding stops
    // early.
    DecodedPrefs() { RValue_InitUndefined(&v); }
    DecodedPrefs(const DecodedPrefs&) = delete;
    DecodedPrefs& operator=(const DecodedPrefs&) = delete;
    ~DecodedPrefs() { RValue_FreeNoExcept(&v); }
    RValue v;
  } value;
  Rollback_DecodeValue(blob.bytes, blob.length, &value.v);
  details->AddRValueByName("preferences", &value.v, kSessionMemberFlags);
}

class VLSessionListener final : public SessionListener {
 public:
  // Layout: 8 bytes frame, 4 bytes room, the instance count and records, the previous input block,
  // then 72 bytes of random state. ReadState and Session_PrintState rely on this order. The state
  // and the id list both come from the engine allocator and pass to the caller.
  bool WriteState(uint8_t** state, int32_t* size, int32_t** ids, int32_t* idsSize) override {
    IBuffer buffer(kStateBufferStart, eBuffer_Grow, 1);
    RollbackBytes header;
    header.U64(static_cast<uint64_t>(g_RollbackSession.currentFrame));
    header.S32(Run_CurrentRoomIndex);
    buffer.WriteArray(eBuffer_U8, header.bytes.data(), static_cast<int32_t>(header.bytes.size()));
    int32_t count = 0;
    if (!Rollback_SaveInstances(&buffer, ids, idsSize, &count)) return false;
    // The block has no length of its own in the state, so a reader must have input buffers of the
    // same size.
    std::vector<uint8_t>& previous = RollbackInput_Previous();
    if (!previous.empty()) buffer.WriteArray(eBuffer_U8, previous.data(), static_cast<int32_t>(previous.size()));
    RandomState random{};
    Random_GetState(&random);
    buffer.WriteArray(eBuffer_U8, reinterpret_cast<const uint8_t*>(&random), kRollbackRandomStateBytes);
    *size = buffer.used;
    *state = static_cast<uint8_t*>(VL_ALLOC(static_cast<size_t>(std::max(buffer.used, 1))));
    // The growing buffer is local and goes away on return, so the result is copied into memory of
    // its own.
    memcpy(*state, buffer.data, static_cast<size_t>(buffer.used));
    return true;
  }

  bool CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }

  bool ReadState(const uint8_t* state, int32_t size, const int32_t* ids, int32_t idsSize) override {
    std::string why;
    size_t recordsEnd = 0;
    // Everything is checked before the first change, so a refused state leaves the frame, the room
    // and the instances as they were.
    if (!Session_CheckState(state, size, ids, idsSize, &recordsEnd, &why)) {
      Error_Show("Damaged rollback state not loaded: %s.", why.c_str());
      return false;
    }
    IBuffer* buffer = IBuffer::FromBytes(state, size, 1);
    int64_t frame = 0;
    int32_t room = 0;
    memcpy(&frame, state, 8);
    memcpy(&room, state + 8, 4);
    g_RollbackSession.currentFrame = frame;
    SetRollbackFrame(frame);
    // The instance count starts at byte 12, right after the frame and the room.
    buffer->position = kRollbackFrameAndRoomBytes;
    // Without an id list the state's room is entered first, and the managed instances found there
    // are then flagged as destroyed before the records are loaded.
    if (ids == nullptr) {
      if (room != Run_CurrentRoomIndex) Run_RoomSwitch(room);
      for (CInstance* i : Rollback_ManagedInstances()) {
        i->instFlags |= kInstanceDestroyed;
        // Rollback_ManagedInstances leaves out instances already destroyed, so each one flagged
        // here is counted once.
        ++g_InstanceUnsweptDestructions;
      }
    }
    const bool loaded = Rollback_LoadInstances(buffer, ids);
    // Freed before the result is looked at, so both outcomes release it.
    delete buffer;
    if (!loaded) return false;
    std::vector<uint8_t>& previous = RollbackInput_Previous();
    // Session_CheckState has established that exactly this many bytes, followed by the random
    // state, come after the records.
    if (!previous.empty()) memcpy(previous.data(), state + recordsEnd, previous.size());
    RandomState random{};
    memcpy(&random, state + size - kRollbackRandomStateBytes, kRollbackRandomStateBytes);
    Random_SetState(&random);
    return true;
  }

  bool DumpState(const char*, const uint8_t* state, int32_t size) override {
    g_DebugConsole->Output("%s", kDashes);
    Session_PrintState(state, size);
    g_DebugConsole->Output("\n");
    for (int32_t k = 0; k < size; ++k) {
      g_DebugConsole->Output("%02x ", state[k]);
      // Breaks the line after bytes 31, 63 and so on, giving 32 bytes per line.
      if ((k + 1) % kDumpBytesPerLine == 0) g_DebugConsole->Output("\n");
    }
    g_DebugConsole->Output("\n%s", kDashes);
    return false;
  }

  bool DiffGameStates(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize) override {
    RollbackStateDiff().Diff(a, aSize, b, bSize);
    return true;
  }

  void* AllocStateBuffer(int32_t size) override { return VL_ALLOC(static_cast<size_t>(std::max(size, 1))); }
  void FreeStateBuffer(void* memory) override { VL_FREE(memory); }
  // The listener steps the game through the same function as RollbackFrame_Body, so both run
  // identical frame logic.
  bool RunFrame() override { return RollbackFrame_Advance(); }

  // Each entered player needs a user record and a ready avatar sprite. With no players entered the
  // answer is true, and once the game runs nothing is checked any more.
  bool ArePlayersReady() override {
    const RollbackSession& s = g_RollbackSession;
    if (s.running) return true;
    for (const auto& [player, id] : s.playerInstances) {
      const auto user = s.users.find(player);
      if (user == s.users.end() || !Rollback_AvatarReady(user->second.avatarSprite)) return false;
    }
    return true;
  }

  // Updates the session from one event, collects its fields in a struct and raises the script
  // event with it. Running and timesync change the session alone and are not passed on to scripts.
  bool HandleEvent(const RollbackEvent& e) override {
    RollbackSession& s = g_RollbackSession;
    QnObjectBase* details = RollbackSession_NewStruct();
    // The struct is not reachable from anywhere else yet, so it is rooted while allocations and
    // script-visible calls may let the collector run.
    GC_AddRoot(details);
    bool deliver = true;
    switch (e.code) {
      case kRollbackEventConnected:
        g_DebugConsole->Output("Connected to player %d.\n", e.a);
        details->AddRealByName("player_id", e.a, kSessionMemberFlags);
        s.playerInstances[e.a] = -1;
        break;
      case kRollbackEventSynchronizing:
        // One line is printed, for the first step: with a total of 5 it shows 100 / 5 = 20%.
        if (e.b == 1) g_DebugConsole->Output("Synchronizing with player %d, progress: %d%%\n", e.a, e.c != 0 ? 100 / e.c : 0);
        details->AddRealByName("player_id", e.a, kSessionMemberFlags);
        details->AddRealByName("count", e.b, kSessionMemberFlags);
        details->AddRealByName("total", e.c, kSessionMemberFlags);
        break;
      case kRollbackEventSynchronized:
        g_DebugConsole->Output("Synchronized with player %d.\n", e.a);
        details->AddRealByName("player_id", e.a, kSessionMemberFlags);
        break;
      case kRollbackEventRunning:
        Session_OnRunning();
        deliver = false;
        break;
      case kRollbackEventDisconnected: {
        g_DebugConsole->Output("Disconnected from player %u.\n", static_cast<uint32_t>(e.a));
        details->AddRealByName("player_id", e.a, kSessionMemberFlags);
        const auto found = s.playerInstances.find(e.a);
        if (found != s.playerInstances.end()) {
          if (CInstance* i = InstanceIdMap_Find(found->second)) Instance_Destroy(i);
          // With the entry gone, a later RollbackFrame_CreatePlayers makes no object for this
          // player.
          s.playerInstances.erase(found);
        }
        break;
      }
      case kRollbackEventTimesync: {
        const double fps = std::max(GameSpeed_GetFPS(), 1.0);
        // Turns a number of frames into microseconds: 3 frames at 60 fps give a deadline 50000
        // later. The floor of 1 fps above keeps the division from blowing up at zero speed.
        s.waitDeadline = Timing_Time() + static_cast<int64_t>(e.a * 1000000.0 / fps);
        deliver = false;
        break;
      }
      case kRollbackEventInterrupted:
        g_DebugConsole->Output("Connection to player %u interrupted, timeout: %d\n", static_cast<uint32_t>(e.a), e.b);
        details->AddRealByName("player_id", e.a, kSessionMemberFlags);
        details->AddRealByName("timeout", e.b, kSessionMemberFlags);
        break;
      case kRollbackEventResumed:
        g_DebugConsole->Output("Connection to player %u resumed.\n", static_cast<uint32_t>(e.a));
        details->AddRealByName("player_id", e.a, kSessionMemberFlags);
        break;
      case kRollbackEventGameFull: g_DebugConsole->Output("Game is full!\n"); break;
      case kRollbackEventServerAssignment:
        g_DebugConsole->Output("Server says you are player %d of total %d players.\n", e.a, e.b);
        details->AddRealByName("player_id", e.a, kSessionMemberFlags);
        details->AddRealByName("num_players", e.b, kSessionMemberFlags);
        Random_SetSeed(s.startSeed);
        s.currentFrame = 0;
        // A frame of 0 or more means joining a running game at that frame; a negative one means
        // starting at frame 0.
        if (e.c >= 0) {
          s.lateJoin = true;
          s.currentFrame = e.c;
        }
        s.ownPlayer = e.a;
        s.players = e.b;
        s.connected = true;
        // Settings collected in the session beforehand are handed to the backend here, once the
        // player number and count are known.
        if (s.backend != nullptr) {
          s.backend->SetInputFrameDelay(s.inputFrameDelay);
          s.backend->SetExtraNetworkLatency(s.extraLatency);
          if (s.usePrefs && s.ownPrefs.present)
            s.backend->SetPlayerPrefs(s.ownPrefs.bytes, static_cast<int32_t>(s.ownPrefs.length));
        }
        // The buffers depend on the player count just received, and their size also decides how
        // long the input block of a state is.
        RollbackInput_Allocate(s.players);
        break;
      case kRollbackEventClientVersion: g_DebugConsole->Output("Client version unsupported\n"); break;
      case kRollbackEventProtocolVersion: {
        const std::string text(reinterpret_cast<const char*>(e.data) + 1, strnlen(reinterpret_cast<const char*>(e.data) + 1, kRollbackEventDataBytes));
        g_DebugConsole->Output("Unsupported protocol version. Error: %s\n", text.c_str());
        s.ended = true;
        s.running = false;
        break;
      }
      case kRollbackEventGameEnded: {
        // The length is bounded by the event data, so the text does not need a terminator.
        const std::string text(reinterpret_cast<const char*>(e.data), strnlen(reinterpret_cast<const char*>(e.data), kRollbackEventDataBytes));
        g_DebugConsole->Output("The game has ended. Error: %s\n", text.c_str());
        RollbackMode_Leave();
        // This just marks the end; RollbackFrame_Body does the reset at the start of its next run,
        // not in the middle of event handling.
        s.ended = true;
        s.running = false;
        break;
      }
      case kRollbackEventChat: {
        const std::string text(reinterpret_cast<const char*>(e.data), strnlen(reinterpret_cast<const char*>(e.data), kRollbackEventDataBytes));
        // A target of -1 addresses everyone.
        if (e.b == -1) {
          g_DebugConsole->Output("Received chat message from player %d to everyone: \"%s\".\n", e.a, text.c_str());
        } else {
          g_DebugConsole->Output("Received chat message from player %d to %d: \"%s\".\n", e.a, e.b, text.c_str());
        }
        details->AddStringByName("message", text.c_str(), kSessionMemberFlags);
        details->AddRealByName("from", e.a, kSessionMemberFlags);
        details->AddRealByName("to", e.b, kSessionMemberFlags);
        break;
      }
      case kRollbackEventPreferences:
        g_DebugConsole->Output("Preferences set for player %d.\n", e.a);
        Session_StorePrefs(e.a, e.data, e.b, details);
        details->AddRealByName("player_id", e.a, kSessionMemberFlags);
        break;
      case kRollbackEventLatency: g_DebugConsole->Output("Latency too high, not allowed to join game.\n"); break;
      case kRollbackEventPlayerJoined: {
        g_DebugConsole->Output("Player %d joined the game.\n", e.a);
        s.playerInstances[e.a] = -1;
        const char* layerName = s.playerLayer.empty() ? "Instances" : s.playerLayer.c_str();
        CLayer* layer = CurrentRoom != nullptr ? CLayerManager::GetLayerFromName(CurrentRoom, layerName) : nullptr;
        if (layer == nullptr) {
          Error_Show("%s", kNoPlayerLayer);
        } else {
          RollbackFrame_CreatePlayers();
        }
        break;
      }
      // A code without a case still reaches scripts, with an empty struct.
      default: break;
    }
    GC_RemoveRoot(details);
    if (!deliver) return true;
    // Stored before the event is raised, so handlers find the matching code and struct. This also
    // roots the struct again, right after the temporary root was given up.
    RollbackSession_SetLastEvent(e.code, details);
    PerformEventAll(kEventOther, kRollbackEventOther);
    return true;
  }
};

VLSessionListener g_listener;

// The game step and the drawing each have their own random state. This keeps the caller's
// presentation state aside and installs the simulation's.
void Frame_SwapToSimulation(RandomState* presentation) {
  RollbackSession& s = g_RollbackSession;
  Random_GetState(presentation);
  // The first swap of a session starts the simulation from a copy of the presentation state.
  if (!s.simulationSeeded) {
    s.simulation = *presentation;
    s.simulationSeeded = true;
  }
  Random_SetState(&s.simulation);
  Rollback_SeedLock = true;
}

void Frame_SwapToPresentation(const RandomState* presentation) {
  Rollback_SeedLock = false;
  // The simulation state must be saved before the presentation state replaces it, or the numbers
  // drawn during the step would be forgotten.
  Random_GetState(&g_RollbackSession.simulation);
  Random_SetState(presentation);
}

// Raised with first_start true once per session by RollbackFrame_Body, and with false after each
// room change in RollbackFrame_Advance. The event code stored with it is 0.
void Frame_RaiseStartEvent(bool firstStart, bool lateJoin) {
  RollbackSession& s = g_RollbackSession;
  QnObjectBase* details = RollbackSession_NewStruct();
  details->AddRealByName("num_players", s.players, kSessionMemberFlags);
  details->AddRealByName("player_id", s.ownPlayer, kSessionMemberFlags);
  details->AddBoolByName("first_start", firstStart ? 1 : 0, kSessionMemberFlags);
  details->AddBoolByName("late_join", lateJoin ? 1 : 0, kSessionMemberFlags);
  RollbackSession_SetLastEvent(0, details);
  PerformEventAll(kEventOther, kRollbackEventStart);
}

void Frame_CreatePlayer(CLayer* layer, int32_t player) {
  RollbackSession& s = g_RollbackSession;
  g_DebugConsole->Output("Creating player object for player %d.\n", player);
  // An object of -1 means scripts create the players themselves, so a reminder is printed and
  // nothing is made.
  if (s.playerObject == -1) {
    g_DebugConsole->Output(
        "If player objects are created manually, make sure they are managed or multiplayer may not work correctly.\n");
    return;
  }
  if (!Object_Exists(s.playerObject)) {
    g_DebugConsole->Output("Could not find the provided player object: %d.\n", s.playerObject);
    return;
  }
  CInstance* i = Room_CreateInstanceOnLayer(CurrentRoom, 0.0f, 0.0f, layer, s.playerObject);
  if (i == nullptr) return;
  // The error is shown, but setup of the instance carries on.
  if ((i->instFlags & kInstanceManaged) == 0) Error_Show("Player objects must be managed when running multiplayer games.");
  // Replaces the -1 placeholder, which lets the disconnect event find and destroy this instance.
  s.playerInstances[player] = i->id;
  const auto user = s.users.find(player);
  if (user != s.users.end()) {
    i->AddStringByName("player_name", user->second.name.c_str(), kSessionMemberFlags);
    i->AddStringByName("player_avatar_url", user->second.avatarUrl.c_str(), kSessionMemberFlags);
    i->AddRealByName("player_avatar_sprite", user->second.avatarSprite, kSessionMemberFlags);
    i->AddStringByName("player_type", user->second.guest ? "Guest" : "User", kSessionMemberFlags);
    i->AddStringByName("player_user_id", user->second.userId.c_str(), kSessionMemberFlags);
  } else if (s.type == kRollbackSessionSinglePlayer || s.type == kRollbackSessionSyncTest) {
    // Local sessions can run without user records, so a name such as "local player 0" stands in.
    i->AddStringByName("player_name", ("local player " + std::to_string(player)).c_str(), kSessionMemberFlags);
  } else {
    Error_Show("Failed to get user info for player_id %d.", player);
  }
  i->AddIntByName("player_id", player, kSessionMemberFlags);
  i->AddBoolByName("player_local", player == s.ownPlayer ? 1 : 0, kSessionMemberFlags);
  RValue prefs;
  // A player without stored preferences gets the member anyway, set to undefined.
  RValue_InitUndefined(&prefs);
  const auto blob = s.prefs.find(player);
  if (blob != s.prefs.end() && blob->second.present) Rollback_DecodeValue(blob->second.bytes, blob->second.length, &prefs);
  i->AddRValueByName("player_prefs", &prefs, kSessionMemberFlags);
  RValue_Free(&prefs);
  // All player members are in place before these events run, so the object's own code can read
  // them there.
  PerformEventCatching(i, i, kEventPreCreate, 0);
  PerformCreateEvent(i);
}

}  // namespace

SessionListener* Rollback_Listener() { return &g_listener; }

// Calls a backend method that takes no arguments and returns its result, or kRollbackNoBackend
// when no session has one.
int32_t RollbackSession_Call(int32_t (Backend::*call)()) {
  Backend* backend = g_RollbackSession.backend.get();
  return backend != nullptr ? (backend->*call)() : kRollbackNoBackend;
}

int32_t RollbackSession_ConfirmedFrame() {
  Backend* backend = g_RollbackSession.backend.get();
  return backend != nullptr ? backend->GetConfirmedFrame() : -1;
}

// The flag goes up before the rebuild and down before it, so that the rebuilt trees hold managed
// instances exactly when no rollback game runs.
void RollbackMode_Enter() {
  Rollback_GameRunning = true;
  Rollback_ManagedCheckOn = true;
  InstanceRTree_ExcludeManaged(true);
}

void RollbackMode_Leave() {
  Rollback_GameRunning = false;
  Rollback_ManagedCheckOn = false;
  InstanceRTree_ExcludeManaged(false);
}

bool RollbackMode_Active() { return Rollback_GameRunning; }

// The struct comes back unrooted. A caller that does more than fill it and pass it to
// RollbackSession_SetLastEvent must root it, as HandleEvent does.
QnObjectBase* RollbackSession_NewStruct() {
  QnObjectBase* s = QnObjectBase_Alloc(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PLAIN);
  Struct_InitPlain(s);
  return s;
}

void RollbackSession_SetLastEvent(int32_t code, QnObjectBase* details) {
  RollbackSession& s = g_RollbackSession;
  // The new struct is rooted before the old one is let go. Passing null just drops the old one, as
  // the reset does.
  if (details != nullptr) GC_AddRoot(details);
  if (s.lastEventStruct != nullptr) GC_RemoveRoot(s.lastEventStruct);
  s.lastEventStruct = details;
  s.lastEventCode = code;
}

void RollbackSession_Reset() {
  RollbackSession& s = g_RollbackSession;
  s.backend.reset();
  // Lets a RollbackFrame_Advance still on the stack notice that the session it started in is gone.
  ++s.generation;
  s.playersPending = true;
  s.startEventSent = s.created = s.ended = s.connected = s.running = s.lateJoin = false;
  s.players = 0;
  s.playerInstances.clear();
  // The sprite ids live in the user records, so the sprites have to be freed before the records
  // are cleared.
  for (const auto& [player, user] : s.users) Rollback_FreeAvatarSprite(user.avatarSprite, player);
  s.users.clear();
  s.prefs.clear();
  s.ownPrefs = RollbackPrefsBlob{};
  s.ownPlayer = -1;
  s.startSeed = 0;
  s.type = kRollbackSessionNone;
  s.currentFrame = 0;
  RollbackSession_SetLastEvent(0, nullptr);
  s.usePrefs = false;
  s.waitDeadline = 0;
  s.simulationSeeded = false;
  // Takes back both settings made by RollbackFrame_Install, so frames no longer go through
  // RollbackFrame_Body.
  SetFrameOverride(nullptr, nullptr);
  SetRollbackDeferredDestroy(false);
  RollbackInput_Reset();
}

void RollbackFrame_Install() {
  SetFrameOverride(RollbackFrame_Body, &g_RollbackSession);
  SetRollbackDeferredDestroy(true);
}

void RollbackFrame_CheckReferences() { Rollback_CheckReferences(); }

void RollbackFrame_CreatePlayers() {
  RollbackSession& s = g_RollbackSession;
  g_DebugConsole->Output("Creating %d player objects in room.\n", static_cast<int32_t>(s.playerInstances.size()));
  const char* layerName = s.playerLayer.empty() ? "Instances" : s.playerLayer.c_str();
  CLayer* layer = CurrentRoom != nullptr ? CLayerManager::GetLayerFromName(CurrentRoom, layerName) : nullptr;
  if (layer == nullptr) {
    Error_Show("%s", kNoPlayerLayer);
    return;
  }
  // The player numbers are copied first because creating a player runs its create event, and a
  // change to the map from there could invalidate a running iterator.
  std::vector<int32_t> players;
  for (const auto& [player, id] : s.playerInstances) players.push_back(player);
  for (int32_t player : players) Frame_CreatePlayer(layer, player);
}

// Runs one simulation frame: collect synced inputs, commit them, step the game, count the frame,
// then enter a pending room and close the frame with the backend. False means the frame was not
// completed.
bool RollbackFrame_Advance() {
  RollbackSession& s = g_RollbackSession;
  if (s.backend == nullptr) return false;
  std::vector<uint8_t>& synced = RollbackInput_Synced();
  int32_t flags = 0;
  if (s.backend->CollectInputs(synced.data(), static_cast<int32_t>(synced.size()), &flags) != kRollbackOk) return false;
  RollbackInput_Commit();
  // Game code may end or reset the session during the step; the remembered number reveals a reset
  // even if a new session has started since.
  const uint32_t generation = s.generation;
  Run_UpdateForward();
  if (s.ended || s.generation != generation) return false;
  if (Run_RoomChangePending()) {
    // A room change needs the backend's agreement. If refused, the request is dropped and the
    // function returns before the frame counter moves, so the same frame is run again.
    if (s.backend->SyncOnFrame(1) != kRollbackOk) {
      g_DebugConsole->Output("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                             static_cast<long>(s.currentFrame), Run_PendingRoom);
      Run_PendingRoom = kPendingRoomNone;
      return false;
    }
    g_DebugConsole->Output("Success sync_on_frame: %ld, change room to %d.\n", static_cast<long>(s.currentFrame),
                           Run_PendingRoom);
  }
  ++s.currentFrame;
  SetRollbackFrame(s.currentFrame);
  SetConfirmedFrame(RollbackSession_ConfirmedFrame());
  if (Run_RoomChangePending()) {
    // Stops here when the pending room asks for it; no players are created and EndFrame is not
    // reached.
    if (Run_HandlePendingRoom()) return false;
    RollbackFrame_CheckReferences();
    RollbackFrame_CreatePlayers();
    // The new room has its player objects by now, so start handlers can use them.
    Frame_RaiseStartEvent(false, false);
  }
  s.backend->EndFrame();
  return true;
}

void RollbackFrame_Body(void*) {
  RollbackSession& s = g_RollbackSession;
  s.retiredBackends.clear();
  if (s.ended) {
    g_DebugConsole->Output("Resetting the game state\n");
    // The reset also removes this function as the frame override. Returning at once keeps the rest
    // of the frame from working on a cleared session.
    RollbackSession_Reset();
    return;
  }
  RandomState presentation{};
  // From here to the last line the simulation's random state is installed, except while drawing.
  // Each swap must be paired, or one state overwrites the other.
  Frame_SwapToSimulation(&presentation);
  Run_PrepareFrame();
  if (s.backend != nullptr) s.backend->Service();
  // Tested after Service, so a deadline set during that call already holds back this frame. While
  // waiting, neither the step nor the drawing runs.
  const bool waiting = s.waitDeadline != 0 && Timing_Time() < s.waitDeadline;
  if (!waiting) {
    s.waitDeadline = 0;
    Run_InputStep();
    if (!s.running) {
      // Before the start the room still updates, but managed objects are locked so that no player
      // begins with a changed one.
      Session_Lock(kLockBeforeStart);
      Run_UpdateForward();
      Session_Unlock();
    } else {
      bool stepped = false;
      if (!s.startEventSent) {
        s.startEventSent = true;
        Frame_RaiseStartEvent(true, s.lateJoin);
        // If a start handler asked for another room, the step and player creation are put off to a
        // later frame.
        stepped = Run_RoomChangePending();
      }
      if (!stepped) {
        if (s.playersPending) {
          s.playersPending = false;
          RollbackFrame_CheckReferences();
          // A late joiner creates no player objects here.
          if (!s.lateJoin) RollbackFrame_CreatePlayers();
        }
        // Without an own player number there is no local input to merge, so the frame advances
        // directly.
        if (s.ownPlayer == -1) {
          RollbackFrame_Advance();
        } else if (s.backend != nullptr) {
          const uint8_t* input = RollbackInput_Sample();
          // The game steps only when the backend accepts the local input; otherwise this frame is
          // drawn without a step.
          if (s.backend->MergeLocalInput(s.ownPlayer, input, RollbackInput_InputSize()) == kRollbackOk)
            RollbackFrame_Advance();
        }
      }
    }
    // Drawing uses the presentation state, so random numbers drawn there do not shift the
    // simulation's sequence, which has to stay equal between players.
    Frame_SwapToPresentation(&presentation);
    Session_Lock(kLockDuringDraw);
    Run_Draw();
    Session_Unlock();
    // Needed for the final swap, which saves the installed state as the simulation's; without this
    // step it would save the presentation state there.
    Frame_SwapToSimulation(&presentation);
  }
  Run_CollectGarbage();
  Frame_SwapToPresentation(&presentation);
}
