// Run_Room: the room flow and pending room changes (see the header).
#include "Files/UI/UILayer_List.h"
#include "Files/Run/Run_Room.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Option/Option.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Run/Run_Window.h"

#include <new>
#include <string>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventObjectList.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"
#include "Files/Physics/Physics_Instance.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_PendingChanges.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "Files/Time/TimeSource.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

int32_t Run_PendingRoom = kPendingRoomNone;
int32_t Run_CurrentRoomIndex = -1;
int32_t Run_PreviousRoomIndex = -1;

namespace {

// Set while the game's first room waits for the debugger to let the game go.
bool Run_FirstRoomOwed = false;

// The first room of the room order, entered at the game's start (the pending code may name
// another, or end the game first).
void Run_EnterFirstRoom();

constexpr size_t kKeptInitialCapacity = 10;
constexpr int32_t kRoomCreationEventType = -2;
constexpr const char* kMainLoopBanner = "**********************************.\n";

// Instances carried from the room being left into the next one, with the name of the layer each
// stood on (empty: none, or a layer made for a depth).
struct KeptInstances {
  std::vector<CInstance*> instances;
  std::vector<std::string> layerNames;
};

KeptInstances& Run_Kept() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& kept = *new KeptInstances();
  return kept;
}

void Run_ResetKept() {
  KeptInstances& kept = Run_Kept();
  kept.instances.clear();
  kept.layerNames.clear();
  kept.instances.shrink_to_fit();
  kept.layerNames.shrink_to_fit();
  // Room ahead of need: refused, the lists grow as instances are kept (a room end must not stop
  // part-way for it).
  try {
    CQuietRefusalScope quiet;
    kept.instances.reserve(kKeptInitialCapacity);
    kept.layerNames.reserve(kKeptInitialCapacity);
  } catch (const std::bad_alloc&) {
  }
}

// The current event that running creation code reports, put back however the code ends.
class RoomEventScope {
 public:
  RoomEventScope(int32_t type, int32_t subtype, int32_t object)
      : type_(CurrentEventType), subtype_(CurrentEventNumber), object_(CurrentEventObject) {
    CurrentEventType = type;
    CurrentEventNumber = subtype;
    CurrentEventObject = object;
  }
  ~RoomEventScope() {
    CurrentEventType = type_;
    CurrentEventNumber = subtype_;
    CurrentEventObject = object_;
  }
  RoomEventScope(const RoomEventScope&) = delete;
  RoomEventScope& operator=(const RoomEventScope&) = delete;

 private:
  int32_t type_;
  int32_t subtype_;
  int32_t object_;
};

// Room and instance creation code have no script caller that could catch what they throw: an
// exception that leaves them ends the game through the uncaught report, as an event's does.
void Run_ExecuteCode(QnObjectBase* self, CCode* code) {
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  try {
    Code_ExecuteOrReport(self, self, code, &result, 0);
  } catch (const QnVLSException& exception) {
    RValue_Free(&result);
    Exception_EndGameUncaught(exception.Value());
  }
  RValue_Free(&result);
}

// An instance's pre-creation or creation code. Neither runs once a room change is pending, unless
// the instance outlives the change (persistent, in a persistent room, or on a non-room layer).
void Run_InstanceCode(CInstance* instance, CCode* code, int32_t eventType) {
  if (code == nullptr) return;
  if (Run_RoomChangePending() && (instance->instFlags & kInstancePersistent) == 0 &&
      (CurrentRoom == nullptr || !CurrentRoom->persistent) && (instance->instFlags & kInstanceSpace1) == 0)
    return;
  RoomEventScope scope(eventType, 0, instance->object_index);
  Run_ExecuteCode(instance, code);
}

void Run_FlushAndRemoveDestroyed() {
  FlushPendingChanges();
  if (CurrentRoom != nullptr) CurrentRoom->RemoveDestroyedInstances();
}

// Pre Create, pre-creation code, Create and creation code for the room's starting instances.
void Run_CreateRoomInstances(CRoom* room) {
  const std::vector<int32_t> order = room->creationOrder;
  for (int32_t id : order) {
    CInstance* instance = InstanceIdMap_Find(id);
    if (instance == nullptr) continue;
    if ((instance->instFlags & kInstanceSkipCreation) != 0) {
      instance->instFlags &= ~kInstanceSkipCreation;
      continue;
    }
    if ((instance->instFlags & kRoomCreationSkip) != 0) continue;
    PerformEventCatching(instance, instance, kEventPreCreate, 0);
    Run_InstanceCode(instance, instance->precreate_code, kEventPreCreate);
    PerformCreateEvent(instance);
    Run_InstanceCode(instance, instance->creation_code, kEventCreate);
  }
  room->creationOrder.clear();
  room->creationOrder.shrink_to_fit();
}

// A persistent room that is entered again: its instances rejoin the object lists, the id map and
// the collision tree where they left them.
void Run_ResumeRoom(CRoom* room) {
  for (CInstance* i = room->activeFirst; i != nullptr; i = i->next_active) {
    if (i->object != nullptr && i->listedObject != i->object) i->RelinkObjectLists();
    i->RebuildPhysicsBody(room);
    Instance_AddToIDHash(i);
    i->instFlags &= ~kInstanceInTree;
    i->UpdateInCollisionTree();
  }
  for (CInstance* i = room->deactivatedFirst; i != nullptr; i = i->next_active) {
    i->RebuildPhysicsBody(room);
    i->instFlags &= ~kInstanceInTree;
  }
}

// The room's own record of an id other than the instance itself, in either list.
CInstance* Run_RoomCopyOf(CRoom* room, const CInstance* kept) {
  for (CInstance* first : {room->activeFirst, room->deactivatedFirst}) {
    for (CInstance* i = first; i != nullptr; i = i->next_active) {
      if (i != kept && i->id == kept->id) return i;
    }
  }
  return nullptr;
}

// The layer of the new room that a kept instance enters: the one of its old layer's name, made at
// the instance's depth when the room has none of that name; none without a name (the instance
// then goes onto a layer for its depth, as the room's layers begin).
CLayer* Run_KeptInstanceLayer(CRoom* room, const CInstance* instance, const std::string& name) {
  if (name.empty()) return nullptr;
  if (CLayer* layer = CLayerManager::GetLayerFromName(room, name.c_str())) return layer;
  return CLayerManager::AddLayer(room, static_cast<int32_t>(instance->depth), name.c_str(), kLayerTypeRoom);
}

void Run_ReturnKeptInstance(CRoom* room, CInstance* instance, const std::string& layerName) {
  if (CInstance* copy = Run_RoomCopyOf(room, instance)) {
    // The room already had this instance (a persistent room visited before): one record of the
    // id stays, the one that was carried along with its newer state.
    room->UnlinkInstance(copy);
    copy->instFlags |= kInstanceDestroyed;
    copy->Unlink();
    GC_RemoveRoot(copy);
  }
  if (instance->object == nullptr) instance->object = Object_Find(instance->object_index);
  const bool deactivated = (instance->instFlags & kInstanceDeactivated) != 0;
  if (!deactivated && instance->object != nullptr && instance->listedObject != instance->object)
    instance->RelinkObjectLists();
  instance->instFlags |= kInstanceBoxDirty;
  instance->ComputeBoundingBox(false);
  instance->RebuildPhysicsBody(room);
  if ((instance->instFlags & kInstanceSpace1) != 0 && deactivated) {
    room->PrependDeactivatedInstance(instance);
  } else {
    room->PrependInstance(instance);
    if ((instance->instFlags & kInstanceSpace1) == 0) {
      instance->instFlags &= ~kInstanceOnLayer;
      if (CLayer* layer = Run_KeptInstanceLayer(room, instance, layerName))
        CLayerManager::AddInstanceToLayer(room, layer, instance);
    }
  }
  instance->instFlags |= kInstanceSkipCreation;
  instance->instFlags &= ~kInstanceInTree;
  // The room start's rebuild of the trees cleared the objects' marks: the returning instance's
  // object takes its own again when it or an ancestor keeps its instances in the tree.
  if (CObject* object = instance->object) {
    for (const CObject* o = object; o != nullptr; o = o->parent) {
      if ((o->flags & (kObjectFlagHasCollision | kObjectFlagInCollisionTree)) != 0) {
        object->flags |= kObjectFlagInCollisionTree;
        break;
      }
    }
  }
}

// Room End's events with the pending code cleared, so that they are performed; the code that
// caused the end is put back afterwards.
void Run_RoomEndEvents(bool gameEnd) {
  const int32_t saved = Run_PendingRoom;
  Run_PendingRoom = kPendingRoomNone;
  g_EffectsManager.CallLayerMethods("room_end", nullptr, false);
  PerformEventAll(kEventOther, kOtherRoomEnd);
  Run_FlushAndRemoveDestroyed();
  if (gameEnd) {
    PerformEventAll(kEventOther, kOtherGameEnd);
    for (CInstance* i = CurrentRoom != nullptr ? CurrentRoom->activeFirst : nullptr; i != nullptr;) {
      CInstance* next = i->next_active;
      if ((i->instFlags & kInstancePersistent) != 0 && (i->instFlags & kInstanceNotLive) == 0)
        PerformEventCatching(i, i, kEventCleanUp, 0);
      i = next;
    }
    Run_FlushAndRemoveDestroyed();
  }
  Run_PendingRoom = saved;
}

// A persistent room keeps its instances: those left behind leave the object lists and the id map
// until the room is entered again.
void Run_LeavePersistentRoom(CRoom* room) {
  CLayerManager::HoldUILayers(room);
  for (CInstance* i = room->activeFirst; i != nullptr; i = i->next_active) {
    if ((i->instFlags & kRoomLeftBehindSkip) != 0) continue;
    if (i->listedObject != nullptr) Object_RemoveInstance(i->listedObject, i);
    Instance_RemoveFromIDHash(i);
  }
  CLayerManager::DeactivateRoomLayers(room);
  InstanceRTree_Clear();
}

}  // namespace

// ---- Kept instances ----------------------------------------------------------------------------------

void Run_KeepInstance(CInstance* instance) {
  KeptInstances& kept = Run_Kept();
  // The name of the layer it stands on in the room being left, unless that layer was made for a
  // depth: the next room puts it on its own layer of that name.
  const CLayer* layer = (instance->instFlags & kInstanceOnLayer) != 0
                            ? CLayerManager::GetLayerFromID(CurrentRoom, instance->layer)
                            : nullptr;
  kept.layerNames.emplace_back(layer != nullptr && !layer->dynamic && layer->name != nullptr ? layer->name : "");
  try {
    kept.instances.push_back(instance);
  } catch (...) {
    kept.layerNames.pop_back();
    throw;
  }
}

int32_t Run_KeptInstanceCount() { return static_cast<int32_t>(Run_Kept().instances.size()); }

CInstance* Run_KeptInstance(int32_t i) {
  if (i < 0 || i >= Run_KeptInstanceCount()) return nullptr;
  return Run_Kept().instances[static_cast<size_t>(i)];
}

void Run_CollectKeptInstances(bool roomEnd) {
  Run_ResetKept();
  CRoom* room = CurrentRoom;
  if (room == nullptr) return;
  for (CInstance* first : {room->activeFirst, room->deactivatedFirst}) {
    for (CInstance* i = first; i != nullptr; i = i->next_active) {
      const uint32_t f = i->instFlags;
      const bool onOtherLayer = (f & kInstanceSpace1) != 0;
      const bool persistentAndLive = roomEnd && (f & (kInstanceNotLive | kInstanceDeactivated)) == 0 &&
                                     (f & kInstancePersistent) != 0;
      if (onOtherLayer || persistentAndLive) Run_KeepInstance(i);
    }
  }
  // Kept instances leave the room's lists (they keep their id entries), so that neither the
  // persistent room nor the deletion of a room that is not persistent takes them along; those not
  // on a UI layer leave their layer too.
  for (CInstance* i : Run_Kept().instances) {
    if ((i->instFlags & kInstanceSpace1) == 0) CLayerManager::RemoveInstance(room, i);
    room->UnlinkInstance(i);
  }
  Run_FlushAndRemoveDestroyed();
}

void Run_RestoreKeptInstances() {
  CRoom* room = CurrentRoom;
  KeptInstances& kept = Run_Kept();
  if (room != nullptr) {
    for (size_t i = 0; i < kept.instances.size(); ++i)
      Run_ReturnKeptInstance(room, kept.instances[i], kept.layerNames[i]);
  }
  kept.instances.clear();
  kept.layerNames.clear();
}

void Run_FreeKeptInstances() {
  // Instances belong to the collector: releasing the list lets it free them.
  for (CInstance* i : Run_Kept().instances) Room_ReleaseInstance(i);
  Run_Kept().instances.clear();
  Run_Kept().layerNames.clear();
}

void Run_FreeAllInstances() {
  // A game that ended without its end events (under -headless, or through a fatal report) still
  // has its rooms: their instances go without events, as the Clean Up of a game that is over
  // would run scripts against a world that is being taken apart.
  for (int32_t r = 0; r < RoomTable_Length(); ++r) {
    if (CRoom* room = RoomTable_Get(r)) room->ReleaseInstances();
  }
  RoomTable_SetLength(0);
  CLayerManager::FreeHeldLayers();
  Room_SetCurrent(nullptr);
  Run_CurrentRoomIndex = -1;
  Run_PreviousRoomIndex = -1;
  Run_PendingRoom = kPendingRoomNone;
  Run_FirstRoomOwed = false;
  Run_FreeKeptInstances();
  Run_ResetKept();
  Instance_ClearIDHash();
  ObjectLists_Free();
}

// ---- Rooms ------------------------------------------------------------------------------------------

namespace {

// Makes the live copy of a room that is not kept and lists it as the current room; a refusal
// while it is made takes the half-made copy out of the table again and frees it.
CRoom* Run_MakeRoom(int32_t index) {
  CRoom* room = new CRoom;
  try {
    room->index = index;
    RoomTable_Set(index, room);
    Room_SetCurrent(room);
    if (CRoom* source = Room_Get(index)) {
      room->name = Room_Name(index);
      CRoom::CopyFrom(room, source, false, true);
    }
  } catch (...) {
    if (RoomTable_Get(index) == room) RoomTable_Set(index, nullptr);
    if (CurrentRoom == room) Room_SetCurrent(nullptr);
    room->ReleaseInstances();
    delete room;
    throw;
  }
  return room;
}

}  // namespace

void Run_RoomStart(int32_t index, bool first) {
  Run_PendingRoom = kPendingRoomNone;
  if (first) IO_Clear();
  Effect_Clear();
  // The room table's length, the cameras' script instance and the live copy of a room not kept
  // are made before the room's start goes on: a refusal there comes after the room before has
  // ended, and leaves no room current rather than part of one (the copy is taken back). The change
  // stays pending, so that the next frame makes the room whole; the first room's start runs the
  // Game Start event with it and is not retried.
  const int32_t endedIndex = Run_CurrentRoomIndex, previousIndex = Run_PreviousRoomIndex;
  CRoom* room = nullptr;
  bool isNew = false;
  try {
    if (index >= RoomTable_Length()) RoomTable_SetLength(index + 1);
    CCameraManager::ScriptInstance();
    Run_PreviousRoomIndex = Run_CurrentRoomIndex;
    Run_CurrentRoomIndex = index;
    room = RoomTable_Get(index);
    isNew = room == nullptr;
    if (isNew) room = Run_MakeRoom(index);
  } catch (...) {
    Run_CurrentRoomIndex = endedIndex;
    Run_PreviousRoomIndex = previousIndex;
    if (!first) Run_PendingRoom = index;
    throw;
  }
  if (!isNew) {
    Room_SetCurrent(room);
    Run_ResumeRoom(room);
  }
  CLayerManager::RestoreHeldLayers(room);
  CCameraManager::StartRoom();
  InstanceRTree_Rebuild(true);
  ParticleSystem_RoomStart();
  Room_ApplyWindowSize();
  Run_RestoreKeptInstances();
  CLayerManager::ActivateRoomLayers(room);
  UILayer_StartAll();
  if (isNew) Run_CreateRoomInstances(room);
  Run_FlushAndRemoveDestroyed();
  if (first) {
    PerformEventAll(kEventOther, kOtherGameStart);
    Run_FlushAndRemoveDestroyed();
  }
  if (isNew && room->creationCode != nullptr) {
    QnObjectBase* self = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    Struct_InitPlain(self);
    GC_PushRoot(self);
    {
      RoomEventScope scope(kRoomCreationEventType, -1, -1);
      Run_ExecuteCode(self, room->creationCode);
    }
    GC_PopRoots(1);
  }
  PerformEventAll(kEventOther, kOtherRoomStart);
  g_EffectsManager.CallLayerMethods("room_start", nullptr, false);
  Run_FlushAndRemoveDestroyed();
  room->started = true;
}

void Run_RoomEnd(bool gameEnd) {
  CRoom* room = CurrentRoom;
  if (room == nullptr) return;
  for (const CView& v : room->views) {
    if (CCamera* camera = CCameraManager::GetCamera(v.camera)) camera->kept = room->persistent;
  }
  CCameraManager::EndRoom();
  Run_FlushAndRemoveDestroyed();
  Run_RoomEndEvents(gameEnd);
  ParticleSystem_RoomEnd();
  VirtualKey_RemoveAll();
  FlushPendingChanges();
  // Bodies belong to the room's world; kept instances and a persistent room rebuild theirs when
  // they are back in a room.
  for (CInstance* first : {room->activeFirst, room->deactivatedFirst}) {
    for (CInstance* i = first; i != nullptr; i = i->next_active) {
      if (i->physics_body == nullptr) continue;
      Physics_DestroyBody(room, i->physics_body);
      i->physics_body = nullptr;
    }
  }
  Run_CollectKeptInstances(true);
  g_InstanceChangeMarks[0] = true;
  g_InstanceChangeMarks[1] = true;
  if (room->persistent) {
    Run_LeavePersistentRoom(room);
  } else {
    CLayerManager::DeactivateRoomLayers(room);
    const int32_t slot = room->index;
    room->Clear();
    if (RoomTable_Get(slot) == room) RoomTable_Set(slot, nullptr);
    delete room;
  }
  Room_SetCurrent(nullptr);
  Instance_PendingActivation().clear();
}

void Run_RoomSwitch(int32_t index) {
  if (!g_GameHeader.debuggerOff) {
    Debug_LogEvent(kDebugEventGameFlow, "Room switch from %s to %s", Room_Name(Run_CurrentRoomIndex), Room_Name(index));
  }
  Run_RoomEnd(false);
  Run_RoomStart(index, false);
}

// ---- The game -------------------------------------------------------------------------------------


void Run_PrepareGameStart() {
  GameSpeed_SetFPS(g_GameHeader.frameRate);
  Run_DrawCounter = 0;
  Run_TransitionKind = 0;
  Command_ResetGameEnd();
  Window_SetCursor(g_Options.showCursor ? kWindowCursorArrow : kWindowCursorNone);
  LegacyScoreState& legacy = Variable_LegacyScore();
  legacy.lives = -1;
  legacy.score = 0;
  Variable_CursorSprite() = -1;
  GR_D3D_ResetSamplerStates(g_Display.interpolate);
  // The draw colour is the game's start colour: PrepareGame sets it right after this.
}

void Run_StartGame(bool restart) {
  g_EffectsManager.Init();
  g_ReleaseConsole->Output("Done g_EffectsManager.Init()\n");
  // Every game starts from the states saved when the game was prepared, whatever pushes the game
  // before left unpopped.
  g_RenderStateManager.PopToBase();
  g_RenderStateManager.PushStates();
  g_ReleaseConsole->Output("Done RenderStateManager\n");
  ObjectLists_Build();
  g_ReleaseConsole->Output("Done ObjectLists\n");
  // A package whose start function is missing has been reported; no room starts without it.
  if (!Extension_RunInitialisers()) return;
  g_ReleaseConsole->Output("Done Extension_Initialize\n");
  if (restart) {
    Room_FirstRoomStarted = false;
    UILayer_Rebuild();
  }
  RoomTable_SetLength(Room_Count());
  KeptInstances& kept = Run_Kept();
  if (!kept.instances.empty()) {
    g_ReleaseConsole->Output("Doing Persistent Instances\n");
    // A restart keeps only instances on non-room layers; persistent ones start again.
    size_t out = 0;
    for (size_t i = 0; i < kept.instances.size(); ++i) {
      CInstance* instance = kept.instances[i];
      const bool drop = !restart || (instance->instFlags & kInstancePersistent) != 0;
      if (drop) {
        Room_ReleaseInstance(instance);
        continue;
      }
      kept.instances[out] = instance;
      kept.layerNames[out] = kept.layerNames[i];
      ++out;
    }
    kept.instances.resize(out);
    kept.layerNames.resize(out);
    g_ReleaseConsole->Output("Done Persistent Instances\n");
  }
  if (!restart) Run_ResetKept();
  // A game that waits for the debugger enters its first room once the tool has let it go (the
  // frame after the wait ends), so that the tool sees the first room's events from their start.
  if (g_Debugger.waitForDebugger) {
    Run_FirstRoomOwed = true;
    return;
  }
  Run_EnterFirstRoom();
}

namespace {

void Run_EnterFirstRoom() {
  Run_FirstRoomOwed = false;
  if (Run_PendingRoom == kPendingRoomEndGame || Run_PendingRoom == kPendingRoomAbort) {
    g_DebugConsole->Output("Game ended before loading first room\n");
    Run_MainLoopRunning = false;
    return;
  }
  if (Run_PendingRoom == kPendingRoomNone || Run_PendingRoom == kPendingRoomRestart)
    Run_PendingRoom = RoomOrder_First();
  g_ReleaseConsole->Output("About to startroom\n");
  if (Run_PendingRoom < 0) {
    // No room to enter: the game has no rooms.
    Run_PendingRoom = kPendingRoomNone;
    return;
  }
  Run_RoomStart(Run_PendingRoom, true);
  if (Run_PendingRoom >= 0) Run_RoomSwitch(Run_PendingRoom);
}

}  // namespace

void Run_Start() {
  if (!Run_MainLoopRunning) {
    Run_MainLoopRunning = true;
    Run_StartGame(false);
  }
  g_Debugger.paused = false;
  Run_ResetFrameClock();
  g_ReleaseConsole->Output("%s", kMainLoopBanner);
  g_ReleaseConsole->Output("Entering main loop.\n");
  g_ReleaseConsole->Output("%s", kMainLoopBanner);
  // The profiler is started by the main loop's entry, with the -profiledump file.
  if (g_Debugger.waitForDebugger) {
    g_Debugger.paused = true;
    g_ReleaseConsole->Output("...Waiting for debugger to connect...\n");
  }
}

void Run_EndGame() {
  Run_FirstRoomOwed = false;
  UILayer_DestroyAll();
  Run_RoomEnd(true);
  RoomTable_SetLength(0);
  CLayerManager::FreeHeldLayers();
  Room_SetCurrent(nullptr);
  Run_CurrentRoomIndex = -1;
  // A package whose end function failed has been reported, and the rest of the ending is left.
  if (!Extension_RunFinalisers()) return;
  Window_SetCursor(kWindowCursorArrow);
  // Audio that was never started (a game ended during its preparation) has nothing to stop.
  if (Audio_LibraryReady()) {
    Audio_SoundStopAll(1);
    Audio_DropPendingEvents();
  }
  g_RenderStateManager.PopToBase();
  InstanceRTree_Clear();
  g_EffectsManager.Cleanup();
  Draw_ResetToStartColour();
  GR_Text_ResetState();
  TimeSource_ClearCallLater();
  GC_Collect(kGCOldestGeneration);
}

bool Run_HandlePendingRoom() {
  if (Run_FirstRoomOwed && !g_Debugger.waitForDebugger) {
    // What a script asked for before the first room (an end in the global code) is carried out
    // as a first start carries it out.
    Run_EnterFirstRoom();
    Debug_OnRoomChange();
    return !Run_MainLoopRunning;
  }
  switch (Run_PendingRoom) {
    case kPendingRoomNone:
      return false;
    case kPendingRoomEndGame:
    case kPendingRoomAbort:
      Run_MainLoopRunning = false;
      return true;
    case kPendingRoomRestart:
      Run_EndGame();
      Gamepad_AnnounceConnected();
      Run_StartGame(true);
      // A restart the debugger asked for ends here: its breakpoints are armed again.
      Debug_OnRoomChange();
      return false;
    case kPendingRoomLoadGame:
      Run_PendingRoom = kPendingRoomNone;
      IO_Clear();
      return false;
    default:
      if (Run_PendingRoom < 0) {
        // A code no command sets: nothing to carry out.
        Run_PendingRoom = kPendingRoomNone;
        return false;
      }
      Run_RoomSwitch(Run_PendingRoom);
      Debug_OnRoomChange();
      return false;
  }
}
