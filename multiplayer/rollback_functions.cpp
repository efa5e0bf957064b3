// rollback_functions: the rollback built-ins and variables (see the header).
#include "multiplayer/rollback_functions.h"

#include <cstring>
#include <new>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/rollback_avatar.h"
#include "multiplayer/rollback_deserialize.h"
#include "multiplayer/rollback_serialize.h"
#include "multiplayer/rollback_session.h"

namespace {

// The host part of rollback_api_server when no "api_env" argument names another.
constexpr const char* kRollbackDefaultApiHost = "api.vorlane.invalid";
constexpr const char* kRollbackApiKey = "api_env";
// The report in rollback_create_game spells the range out as "1 to 4", so a change of these limits
// needs a change of that text too.
constexpr int32_t kMinPlayers = 1, kMaxPlayers = 4;
constexpr uint32_t kInfoMemberFlags = kPropEnumerable | kPropConfigurable | kPropWritable;

// Gives a built-in the signature that the BuiltinFunction field of the table below expects. The
// unused marks let a body ignore result, self, argc or args without a warning; the second object
// has no name and so can't be read in a body.
#define ROLLBACK_BUILTIN(name)                                                                        \
  void name([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self, QnObjectBase*, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// The value after the first "=" of the first program argument that begins with the key and holds
// "="; empty when there is none.
std::string Rollback_CommandLineValue(const char* key) {
  // Starts at 1, so parameter 0 is not searched.
  for (int32_t i = 1; i < CommandLine_ParameterCount(); ++i) {
    const char* p = CommandLine_Parameter(i);
    if (p == nullptr || strncmp(p, key, strlen(key)) != 0) continue;
    const char* eq = strchr(p, '=');
    // An argument without "=" does not end the search; a later one may still match. The value runs
    // from the first "=" to the end, so "api_env=a=b" gives "a=b", and "api_env=" gives the same
    // empty string as no argument at all.
    if (eq != nullptr) return eq + 1;
  }
  return "";
}

std::string Rollback_ApiHost() {
  const std::string host = g_RollbackSession.apiHost;
  return host.empty() ? kRollbackDefaultApiHost : host;
}

// True (after the report) when a session was already created or joined.
bool Rollback_TooLate(const char* name) {
  // The flag is set by both rollback_create_game and rollback_join_game, and rollback_leave_game
  // does not clear it.
  if (!g_RollbackSession.created) return false;
  Error_Show("%s must be called before rollback_create_game and rollback_join_game.", name);
  return true;
}

// Encodes the value into a blob of limited size. A value that is too long returns false before the
// blob is touched, so the caller's blob keeps its old contents.
bool Rollback_EncodePrefs(RValue* value, RollbackPrefsBlob* blob) {
  const std::vector<uint8_t> bytes = Rollback_EncodeValue(value);
  // Has to come before the memcpy below, which copies as many bytes as the encoding made.
  if (bytes.size() > static_cast<size_t>(kRollbackEventDataBytes)) return false;
  *blob = RollbackPrefsBlob{};
  blob->length = static_cast<uint32_t>(bytes.size());
  memcpy(blob->bytes, bytes.data(), bytes.size());
  // Readers test this flag and not the length to tell a stored preference from a blob that was not
  // filled.
  blob->present = true;
  return true;
}

// The player number a read names: the argument, else the caller's member "player_id".
int32_t Rollback_PlayerArg(int argc, RValue* args, QnObjectBase* self, const char* callName) {
  if (argc >= 1) return QnGetInt32(args, 0);
  // Built-ins may be called without a self, so the lookup is skipped then and the missing member
  // is reported below.
  RValue* member = self != nullptr ? QnObjectBase_FindMemberByName(self, "player_id") : nullptr;
  if (member == nullptr || (member->kind & kValueKindMask) == VALUE_UNSET) {
    Error_Show("Could not find player_id on this instance, you need to pass it in to %s.", callName);
    // If the report returns, the read goes on with player 0.
    return 0;
  }
  // The member is passed as if it were an argument list of one value, so it is converted by the
  // same rule as an argument.
  return QnGetInt32(member, 0);
}

// The user record is made whole, its new avatar with it, before it replaces the player's old one,
// whose avatar goes only then: a refusal part-way leaves the player as it was.
void Rollback_MakeUser(int32_t player) {
  RollbackUserRecord user;
  user.name = "player " + std::to_string(player);
  // Player 0 is the user and the higher numbers are guests: player 2 becomes "player 2" with the
  // guest flag set.
  user.guest = player > 0;
  user.avatarSprite = Rollback_MakeAvatarSprite(player);
  int32_t oldSprite = -1;
  try {
    // The map may have to allocate a new record here, which can throw; that is why the lookup sits
    // inside the try.
    RollbackUserRecord& slot = g_RollbackSession.users[player];
    oldSprite = slot.avatarSprite;
    slot = std::move(user);
  } catch (...) {
    // The new sprite has no record that holds it at this point, so it would leak if it were not
    // freed before the exception goes on.
    Rollback_FreeAvatarSprite(user.avatarSprite, player);
    throw;
  }
  if (oldSprite >= 0) Rollback_FreeAvatarSprite(oldSprite, player);
}

// Fills the struct of rollback_get_info from the user record. Without a record, a local session
// still gets a made-up name and no other member, while other session types report an error and
// leave the struct as it is.
void Rollback_SetInfoMembers(QnObjectBase* s, int32_t player) {
  const RollbackSession& session = g_RollbackSession;
  const auto user = session.users.find(player);
  if (user != session.users.end()) {
    s->AddStringByName("player_name", user->second.name.c_str(), kInfoMemberFlags);
    s->AddStringByName("player_avatar_url", user->second.avatarUrl.c_str(), kInfoMemberFlags);
    s->AddRealByName("player_avatar_sprite", user->second.avatarSprite, kInfoMemberFlags);
    s->AddStringByName("player_type", user->second.guest ? "Guest" : "User", kInfoMemberFlags);
    s->AddStringByName("player_user_id", user->second.userId.c_str(), kInfoMemberFlags);
  } else if (session.type == kRollbackSessionSinglePlayer || session.type == kRollbackSessionSyncTest) {
    // Differs from the name Rollback_MakeUser gives: player 1 is "local player 1" here and "player
    // 1" with a record.
    s->AddStringByName("player_name", ("local player " + std::to_string(player)).c_str(), kInfoMemberFlags);
  } else {
    Error_Show("Failed to get user info for player_id %d.", player);
  }
}

// ---- Built-ins ---------------------------------------------------------------------------------

ROLLBACK_BUILTIN(F_RollbackDefineInput) {
  if (Rollback_TooLate("rollback_define_input")) return;
  // A call without arguments passes null on instead of reading a struct.
  RollbackInput_Define(argc >= 1 ? QnGetStruct(args, 0) : nullptr);
}

ROLLBACK_BUILTIN(F_RollbackDefineMockInput) {
  if (Rollback_TooLate("rollback_define_mock_input")) return;
  // The pad must live as long as args is read, because the pointer that comes back for a short
  // argument list may lead into it. The same holds for the other built-ins that use one.
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  RollbackInput_DefineMock(QnGetInt32(args, 0), QnGetStruct(args, 1));
}

ROLLBACK_BUILTIN(F_RollbackDefinePlayer) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  RollbackSession& s = g_RollbackSession;
  const int32_t object = QnGetInt32(args, 0);
  // After the session is created the same object is still accepted, so a script can repeat the
  // call, for example to change the layer; a different object is refused.
  if (s.created && object != s.playerObject) {
    Error_Show("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  // The layer's name first: a refused copy of it leaves the player's object unchanged too.
  if (argc >= 2 && (args[1].kind & kValueKindMask) == VALUE_STRING) s.playerLayer = QnGetString(args, 1);
  s.playerObject = object;
}

// Has no check for a created session: the value is stored and, when a back end exists, handed to
// it at once. The extra latency and the random input below work the same way.
ROLLBACK_BUILTIN(F_RollbackDefineInputFrameDelay) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  g_RollbackSession.inputFrameDelay = QnGetInt32(args, 0);
  if (g_RollbackSession.backend != nullptr) g_RollbackSession.backend->SetInputFrameDelay(g_RollbackSession.inputFrameDelay);
}

ROLLBACK_BUILTIN(F_RollbackDefineExtraNetworkLatency) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  g_RollbackSession.extraLatency = QnGetInt32(args, 0);
  if (g_RollbackSession.backend != nullptr) g_RollbackSession.backend->SetExtraNetworkLatency(g_RollbackSession.extraLatency);
}

ROLLBACK_BUILTIN(F_RollbackUseManualStart) {
  if (Rollback_TooLate("rollback_use_manual_start")) return;
  // The back ends take this flag in their constructors, so a later change would not reach one that
  // already exists.
  g_RollbackSession.manualStart = true;
}

ROLLBACK_BUILTIN(F_RollbackUseLateJoin) {
  if (Rollback_TooLate("rollback_use_late_join")) return;
  g_RollbackSession.lateJoinWanted = true;
}

ROLLBACK_BUILTIN(F_RollbackUsePlayerPrefs) {
  if (Rollback_TooLate("rollback_use_player_prefs")) return;
  // Encoded before the session changes: a refused allocation leaves preferences unused.
  RollbackPrefsBlob blob;
  // No argument counts as encoded: preferences are then switched on without a blob of the player's
  // own.
  const bool encoded = argc < 1 || Rollback_EncodePrefs(&args[0], &blob);
  g_RollbackSession.usePrefs = true;
  // The blob is copied only when there was a value and it fitted. A value that is too long still
  // leaves preferences switched on.
  if (argc >= 1 && encoded) g_RollbackSession.ownPrefs = blob;
  if (!encoded) Error_Show("rollback_set_player_prefs failed to set the preferences.");
}

ROLLBACK_BUILTIN(F_RollbackSetPlayerPrefs) {
  RollbackSession& s = g_RollbackSession;
  if (!s.usePrefs) Error_Show("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
  // Preferences are fixed once the game runs.
  if (s.running) {
    Error_Show("rollback_set_player_prefs has to be called before rollback_start_game.");
    return;
  }
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  RollbackPrefsBlob blob;
  if (!Rollback_EncodePrefs(&args[0], &blob)) {
    Error_Show("rollback_set_player_prefs failed to set the preferences.");
    return;
  }
  // Without a back end, or before a networked session is connected, the blob waits in the session;
  // the start functions below hand it to the back end they create. Otherwise it goes straight to
  // the back end and ownPrefs keeps its old value.
  if (s.backend == nullptr || (s.type == kRollbackSessionNetworked && !s.connected)) {
    s.ownPrefs = blob;
  } else if (s.backend->SetPlayerPrefs(blob.bytes, static_cast<int32_t>(blob.length)) != kRollbackOk) {
    Error_Show("rollback_set_player_prefs failed to set the preferences.");
  }
}

ROLLBACK_BUILTIN(F_RollbackGetPlayerPrefs) {
  RollbackSession& s = g_RollbackSession;
  // The result becomes undefined first, so a player without stored preferences reads as undefined
  // on the early return below.
  RValue_Free(&result);
  RValue_InitUndefined(&result);
  if (!s.usePrefs) Error_Show("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
  const int32_t player = argc >= 1 ? QnGetInt32(args, 0) : s.ownPlayer;
  const RollbackPrefsBlob* blob = nullptr;
  // Before the connection the player's own blob is still the waiting one in the session, so it is
  // read from there and not from the map of players.
  if (s.type == kRollbackSessionNetworked && !s.connected && player == s.ownPlayer && s.ownPrefs.present) {
    blob = &s.ownPrefs;
  } else {
    const auto found = s.prefs.find(player);
    if (found != s.prefs.end()) blob = &found->second;
  }
  if (blob == nullptr || !blob->present) return;
  // The undefined value is released before the decoder writes a new one into the same place.
  RValue_Free(&result);
  Rollback_DecodeValue(blob->bytes, blob->length, &result);
}

// A call without an argument switches the display on.
ROLLBACK_BUILTIN(F_RollbackDisplayEvents) { g_RollbackSession.displayEvents = argc < 1 || QnGetBool(args, 0); }

ROLLBACK_BUILTIN(F_RollbackUseRandomInput) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  g_RollbackSession.randomInput = QnGetBool(args, 0);
  if (g_RollbackSession.backend != nullptr) g_RollbackSession.backend->SetRandomInput(g_RollbackSession.randomInput);
}

// Creates the back end that simulates frames twice, and registers the local players with it.
// rollback_create_game must have set the player count and made the default input first, as the
// constructor takes both the count and the input size.
void Rollback_StartSyncTest() {
  RollbackSession& s = g_RollbackSession;
  g_DebugConsole->Output("Starting in local synctest mode, all events will fire twice.\n");
  s.backend = std::make_unique<SyncTestBackend>(Rollback_Listener(), s.players, RollbackInput_InputSize(), s.manualStart,
                                                s.usePrefs);
  // The setting may have been chosen before there was a back end to receive it.
  s.backend->SetRandomInput(s.randomInput);
  RollbackFrame_Install();
  s.ownPlayer = 0;
  for (int32_t i = 0; i < s.players; ++i) {
    Rollback_MakeUser(i);
    int32_t handle = 0;
    // The first field is 0 for player 0 and 1 for the others, and the second counts from 1: i = 0
    // gives {0, 1} and i = 2 gives {1, 3}.
    s.backend->RegisterPlayer(RollbackPlayer{i > 0 ? 1 : 0, i + 1}, &handle);
    // The one blob of the session is given to the local players in turn, so they start with equal
    // preferences.
    if (s.ownPrefs.present &&
        s.backend->SetPlayerPrefsFor(s.ownPrefs.bytes, static_cast<int32_t>(s.ownPrefs.length), i) != kRollbackOk)
      Error_Show("rollback_create_game failed to set the default player preferences.");
  }
}

// Same order as the sync test, with a single player 0 and no input size to pass. The random input
// setting is not handed over here.
void Rollback_StartSinglePlayer() {
  RollbackSession& s = g_RollbackSession;
  g_DebugConsole->Output("Starting in single player mode.\n");
  s.backend = std::make_unique<SinglePlayerBackend>(Rollback_Listener(), s.manualStart, s.usePrefs);
  RollbackFrame_Install();
  s.ownPlayer = 0;
  Rollback_MakeUser(0);
  int32_t handle = 0;
  s.backend->RegisterPlayer(RollbackPlayer{0, 1}, &handle);
  if (s.ownPrefs.present && s.backend->SetPlayerPrefs(s.ownPrefs.bytes, static_cast<int32_t>(s.ownPrefs.length)) != kRollbackOk)
    Error_Show("rollback_create_game failed to set the default player preferences.");
}

// Works in stages: check the count, finish off a game that was left, remember what a failure must
// restore, then build the session inside a try. Reports about the session type come after the try.
ROLLBACK_BUILTIN(F_RollbackCreateGame) {
  RollbackSession& s = g_RollbackSession;
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 1, &pad);
  // Checked before anything changes: a script that catches the report must find no session.
  const int32_t players = QnGetInt32(a, 0);
  // Runs before the reset of an ended session as well, so a wrong count leaves that one in place
  // too.
  if (players < kMinPlayers || players > kMaxPlayers) {
    Error_Show("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", players);
    return;
  }
  // Set by rollback_leave_game, which leaves the back end and the rest of the session standing.
  if (s.ended) {
    // A rematch made in the step that left the last game: that game's reset is done now, so the
    // new one starts as a first one would. The old back end may be running this very step.
    s.retiredBackends.reserve(s.retiredBackends.size() + 1);
    // Taken out of the session before the reset, so that the reset has no back end to destroy.
    std::unique_ptr<Backend> old = std::move(s.backend);
    RollbackSession_Reset();
    s.retiredBackends.push_back(std::move(old));
  }
  // A missing or true second argument selects the sync test. With false the count decides: 1
  // player is single player, 3 players are networked.
  const int32_t type = (argc < 2 || QnGetBool(a, 1)) ? kRollbackSessionSyncTest
                                                       : (players == 1 ? kRollbackSessionSinglePlayer : kRollbackSessionNetworked);
  // These copies are taken before anything below is changed. They tell the handler whether this
  // was a first create and what to put back.
  const bool wasCreated = s.created;
  const bool wasActive = RollbackMode_Active();
  const std::string apiHost = s.apiHost;
  const int32_t ownPlayer = s.ownPlayer;
  RollbackMode_Enter();
  s.created = true;
  try {
    // Only a warning: creation goes on from an unmanaged instance.
    if (self != nullptr && self->objectKind == OBJECT_KIND_INSTANCE &&
        (static_cast<CInstance*>(self)->instFlags & kInstanceManaged) == 0)
      g_DebugConsole->Output("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    const std::string host = Rollback_CommandLineValue(kRollbackApiKey);
    // Without the argument the host already in the session stays.
    if (!host.empty()) s.apiHost = host;
    s.players = players;
    s.type = type;
    // Must precede the switch, because the sync test's back end is built with the size of the
    // input.
    RollbackInput_MakeDefault();
    switch (s.type) {
      case kRollbackSessionSyncTest: Rollback_StartSyncTest(); break;
      case kRollbackSessionSinglePlayer: Rollback_StartSinglePlayer(); break;
      // No back end is made for this type, which is why the other built-ins test the back end for
      // null before they use it.
      case kRollbackSessionNetworked: break;
      default: break;
    }
  } catch (const std::bad_alloc&) {
    // A refused first create leaves no session, as one refused for its player count does: what
    // it made of one goes, and the settings stay open to change.
    if (!wasCreated) {
      // Undoes the start in the case of a first create: the back end, the frame override, the
      // deferred destruction, then the users and the plain fields. A failed repeat of the call
      // skips this and keeps what the session holds.
      s.backend.reset();
      SetFrameOverride(nullptr, nullptr);
      SetRollbackDeferredDestroy(false);
      // The records hold just a sprite number, so the sprites are freed while the map still knows
      // them; clearing the map alone would lose them.
      for (const auto& [player, user] : s.users) Rollback_FreeAvatarSprite(user.avatarSprite, player);
      s.users.clear();
      s.ownPlayer = ownPlayer;
      s.players = 0;
      s.type = kRollbackSessionNone;
      s.apiHost = apiHost;
      s.created = false;
      // If rollback mode was already active before the call, it stays active.
      if (!wasActive) RollbackMode_Leave();
    }
    // The failure still reaches the caller once the session is cleaned up.
    throw;
  }
  if (s.type == kRollbackSessionNetworked) Error_Show("Multiplayer rollback is only supported in the velmora target.");
  else if (s.type != kRollbackSessionSyncTest && s.type != kRollbackSessionSinglePlayer)
    Error_Show("Failed to create a game (unknown session type).");
}

// Joins nothing and returns false, but it enters rollback mode and marks the session as created,
// so the settings that use Rollback_TooLate are refused from then on.
ROLLBACK_BUILTIN(F_RollbackJoinGame) {
  RollbackMode_Enter();
  g_RollbackSession.created = true;
  g_DebugConsole->Output("Warning: You can only join multiplayer games in the velmora target.\n");
  RValue_SetBool(&result, 0);
}

ROLLBACK_BUILTIN(F_RollbackStartGame) {
  RollbackSession& s = g_RollbackSession;
  // Does nothing without a back end or when the game already runs, so a repeated call is harmless
  // to a running game.
  if (s.backend != nullptr && !s.running) s.backend->StartGame();
}

// The back end is kept, since this call may come from a step it is running. The ended flag makes
// the next rollback_create_game do the reset.
ROLLBACK_BUILTIN(F_RollbackLeaveGame) {
  RollbackMode_Leave();
  g_RollbackSession.ended = true;
  g_RollbackSession.running = false;
}

ROLLBACK_BUILTIN(F_RollbackGetInput) {
  RollbackSession& s = g_RollbackSession;
  if (!s.running) {
    Error_Show("Do not read player input before the game has started. Call to rollback_get_input().");
    return;
  }
  const int32_t player = Rollback_PlayerArg(argc, args, self, "rollback_get_input()");
  RValue_Free(&result);
  // The second argument is true in a sync test alone.
  RollbackInput_GetStruct(player, s.type == kRollbackSessionSyncTest, &result);
}

ROLLBACK_BUILTIN(F_RollbackGetInfo) {
  RollbackSession& s = g_RollbackSession;
  if (!s.running) {
    Error_Show("Do not read player info before the game has started. Call to rollback_get_info().");
    return;
  }
  const int32_t player = Rollback_PlayerArg(argc, args, self, "rollback_get_info()");
  QnObjectBase* info = RollbackSession_NewStruct();
  RValue_Free(&result);
  // The result holds the struct before its members are added, so a player out of range gets an
  // empty struct if the report returns.
  RValue_InitObject(&result, info);
  // Valid numbers run from 0 to players - 1: with 2 players, 0 and 1 pass and 2 is refused.
  if (player < 0 || player >= s.players) {
    Error_Show("Info player_id %d is out of range.", player);
    return;
  }
  Rollback_SetInfoMembers(info, player);
}

ROLLBACK_BUILTIN(F_RollbackChat) {
  const RollbackSession& s = g_RollbackSession;
  if (s.type == kRollbackSessionNetworked && !s.connected) {
    Error_Show("Could not call rollback_chat before fully connected to the game. Try waiting for the rollback_game_info "
               "event.");
    return;
  }
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  (void)QnGetString(args, 0);
  // Both arguments are read for their conversion alone and the values are dropped; nothing is sent
  // from here.
  if (argc >= 2) (void)QnGetInt32(args, 1);
}

ROLLBACK_BUILTIN(F_RollbackSyncOnFrame) {
  Backend* backend = g_RollbackSession.backend.get();
  // False without a back end as well as when the back end answers with something other than
  // kRollbackOk.
  RValue_SetBool(&result, backend != nullptr && backend->SyncOnFrame(0) == kRollbackOk ? 1 : 0);
}

struct RollbackFunctionRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

// Rollback_RegisterFunctions walks this table from top to bottom, so the order of the rows is the
// order of registration.
const RollbackFunctionRow kRollbackRows[] = {
    {"rollback_define_input", F_RollbackDefineInput, 1},
    {"rollback_define_mock_input", F_RollbackDefineMockInput, 1},
    {"rollback_define_player", F_RollbackDefinePlayer, 1},
    {"rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1},
    {"rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1},
    {"rollback_use_manual_start", F_RollbackUseManualStart, 0},
    {"rollback_use_late_join", F_RollbackUseLateJoin, 0},
    {"rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1},
    {"rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1},
    {"rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1},
    {"rollback_display_events", F_RollbackDisplayEvents, 1},
    {"rollback_use_random_input", F_RollbackUseRandomInput, 1},
    {"rollback_create_game", F_RollbackCreateGame, 1},
    {"rollback_join_game", F_RollbackJoinGame, 1},
    {"rollback_start_game", F_RollbackStartGame, 1},
    {"rollback_leave_game", F_RollbackLeaveGame, 1},
    {"rollback_get_input", F_RollbackGetInput, 1},
    {"rollback_get_info", F_RollbackGetInfo, 1},
    {"rollback_chat", F_RollbackChat, 2},
    {"rollback_sync_on_frame", F_RollbackSyncOnFrame, 1},
};

// ---- Variables -------------------------------------------------------------------------------------

bool RollbackVar_CurrentFrame(QnObjectBase*, int32_t, RValue* out) {
  RValue_SetInt64(out, g_RollbackSession.currentFrame);
  return true;
}
bool RollbackVar_ConfirmedFrame(QnObjectBase*, int32_t, RValue* out) {
  RValue_SetInt64(out, RollbackSession_ConfirmedFrame());
  return true;
}
bool RollbackVar_EventId(QnObjectBase*, int32_t, RValue* out) {
  RValue_SetInt64(out, g_RollbackSession.lastEventCode);
  return true;
}
// Gives the struct of the last event itself and not a copy made here, or undefined when there is
// none.
bool RollbackVar_EventParam(QnObjectBase*, int32_t, RValue* out) {
  RValue_Free(out);
  if (g_RollbackSession.lastEventStruct != nullptr) {
    RValue_InitObject(out, g_RollbackSession.lastEventStruct);
  } else {
    RValue_InitUndefined(out);
  }
  return true;
}
bool RollbackVar_GameRunning(QnObjectBase*, int32_t, RValue* out) {
  RValue_SetBool(out, g_RollbackSession.running ? 1 : 0);
  return true;
}
bool RollbackVar_ApiServer(QnObjectBase*, int32_t, RValue* out) {
  // The argument is looked up at each read, so it takes effect before a session is created and
  // wins over the host stored in the session. With "api_env=host" the result is the scheme
  // followed by "host".
  const std::string fromArgs = Rollback_CommandLineValue(kRollbackApiKey);
  const std::string url = "https://" + (fromArgs.empty() ? Rollback_ApiHost() : fromArgs);
  RValue_SetStringCopy(out, url.c_str());
  return true;
}

}  // namespace

void Rollback_RegisterFunctions() {
  for (const RollbackFunctionRow& row : kRollbackRows) Function_Add(row.name, row.function, row.argCount, false);
}

// The null in the last place stands where a setter would go, which is what makes these variables
// read-only.
void Rollback_RegisterVariables() {
  Variable_BuiltIn_Add("rollback_current_frame", RollbackVar_CurrentFrame, nullptr);
  Variable_BuiltIn_Add("rollback_confirmed_frame", RollbackVar_ConfirmedFrame, nullptr);
  Variable_BuiltIn_Add("rollback_event_id", RollbackVar_EventId, nullptr);
  Variable_BuiltIn_Add("rollback_event_param", RollbackVar_EventParam, nullptr);
  Variable_BuiltIn_Add("rollback_game_running", RollbackVar_GameRunning, nullptr);
  Variable_BuiltIn_Add("rollback_api_server", RollbackVar_ApiServer, nullptr);
}

// Clears the session first, then the settings a script may have made, then the input definitions,
// the mode and the frame counters.
void Rollback_Reset() {
  RollbackSession_Reset();
  // The back ends kept from games that were left are destroyed here, so this must not be called
  // from a step that one of them is still running.
  g_RollbackSession.retiredBackends.clear();
  RollbackSession& s = g_RollbackSession;
  // -1 means that no player object is defined.
  s.playerObject = -1;
  s.playerLayer.clear();
  s.inputFrameDelay = -1;
  s.extraLatency = 0;
  s.manualStart = s.lateJoinWanted = false;
  // These two are on by default, unlike the other switches; a script has to turn them off.
  s.displayEvents = s.randomInput = true;
  s.apiHost.clear();
  RollbackInput_ResetAll();
  // The mode is left only if it is active, as a run without a session may not have entered it.
  if (RollbackMode_Active()) RollbackMode_Leave();
  SetRollbackFrame(0);
  SetConfirmedFrame(0);
  SetRollbackActive(0);
}
