// Runner_RunState: the run's end as one ordered list of what a game's run holds (see the header).
#include "Files/Runner/Runner_RunState.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Buffer/SaveGame.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Ref.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_FileHandles.h"
#include "Files/Function/Function_FileSystem.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Function/Function_Http.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Quenta_Functions.h"
#include "Files/Function/Function_Video.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_MatrixStack.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/PresentM.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Object/EventPass.h"
#include "Files/Object/Event_Context.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_Planning.h"
#include "Files/Object/Instance.h"
#include "Files/Object/MPGrid.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_DrawTilemap.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemaps.h"
#include "Files/Option/Option.h"
#include "Files/Run/HighScore.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Runner/Runner.h"
#include "Files/Script/Script_Table.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sound/AudioBus_Struct.h"
#include "Files/Sound/AudioEffect_Struct.h"
#include "Files/Sound/Audio_Chunks.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "Files/Sprite/Sprite_VectorCache.h"
#include "Files/Support/DS_Shared.h"
#include "Files/Support/DS_Tables.h"
#include "multiplayer/rollback_functions.h"
#include "Files/Time/TimeLine.h"
#include "Files/Time/TimeSource.h"
#include "Files/UI/FlexNode.h"
#include "Files/UI/FlexPanel_Style.h"
#include "Files/UI/UILayer_List.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/JobManager.h"
#include "Platform/Random.h"
#include "QnAL/QnAL.h"
#include "Win32/Shell.h"
#include "Win32/VorlaneM.h"
#include "Win32/Wallpaper_Window.h"
#include "host/http/HostHttp.h"
#include "wallpaper/wallpaper_functions.h"

namespace {

// One thing a run holds. `end` returns it to a first start's state (null: an earlier entry's end
// does it, as the game image's unload does for the tables the chunks filled); `probe` reads that
// state (null: a step with nothing left to read, such as a collection).
struct RunStateEntry {
  const char* name;
  void (*end)();
  int64_t (*probe)();
};

// ---- probes ---------------------------------------------------------------------------------------

// Live collected objects, and what gc_get_stats answers of the last collection (its times aside:
// whether the collector's thread has timed a collection at a game's start depends on the clock).
int64_t Probe_CollectedObjects() {
  const GCObjectTable& t = g_GCObjectTable;
  int64_t live = 0;
  for (int32_t w = 0; w < t.bitmapWords && t.alive != nullptr; ++w) live += __builtin_popcount(t.alive[w]);
  return live + (int64_t{g_GCGenerationCollected} << 32) + (int64_t{g_GCFrame} << 40) +
         (g_GCStepFinished ? 1LL << 48 : 0);
}

int64_t Probe_CollectorRoots() {
  return g_GCRootContainer != nullptr && g_GCRootContainer->set != nullptr ? g_GCRootContainer->set->count : 0;
}

int64_t g_engineHeldValues = 0;
void Probe_CountValue(const RValue*) { ++g_engineHeldValues; }
int64_t Probe_EngineHeldValues() {
  g_engineHeldValues = 0;
  for (const GCValueList* list = g_GCValueLists; list != nullptr; list = list->next) list->walk(Probe_CountValue);
  return g_engineHeldValues;
}

int64_t Probe_ExceptionState() {
  return (g_ExceptionPending ? 1 : 0) | (g_ExceptionHandled ? 2 : 0) |
         (RValue_Kind(&g_ExceptionPendingValue) != VALUE_UNSET ? 4 : 0) |
         (RValue_Kind(Exception_GetUnhandledHandler()) != VALUE_UNDEFINED ? 8 : 0);
}

int64_t Probe_Effects() {
  const EffectsManager& e = g_EffectsManager;
  return static_cast<int64_t>(e.infos.size()) + (e.initialised ? 1000 : 0) + (e.rootInstance != nullptr ? 2000 : 0) +
         static_cast<int64_t>(e.tempSurfaces.size()) * 10000;
}

int64_t Probe_Overlay() {
  return (g_DebugOverlay.contextCreated ? 1 : 0) + (g_DebugOverlay.windows != nullptr ? 2 : 0) +
         DebugOverlay_RefCount() * 4;
}

int64_t Probe_PresentTiming() {
  const PresentTiming& t = g_PresentTiming;
  return t.presentCounter + (t.windowShown ? 1 << 24 : 0) + (t.lastFrameEnd != -1 ? 1 << 25 : 0) +
         (t.lastVerticalBlank != -1 ? 1 << 26 : 0);
}

int64_t Probe_RenderStates() {
  const RenderStateManager& m = g_RenderStateManager;
  return m.StackDepth() + (m.GetRenderState(kRS_BlendOp) + m.GetRenderState(kRS_BlendOpAlpha)) * 100;
}

int64_t Probe_Surfaces() {
  return GR_Surface_NextId() + GR_Surface_StackDepth() * 1000 + (GR_Surface_GetDepthTarget() != -1 ? 100000 : 0) +
         (g_ApplicationSurface.id != -1 ? 200000 : 0) + g_SurfaceTableLength * 1000000LL;
}

int64_t Probe_DeviceTextures() {
  int64_t n = 0;
  for (const D3DTexture* t = D3DTexture_ListHead(); t != nullptr; t = t->next) ++n;
  return n + GR_D3D_RenderTargetLevel() * 1000;
}

int64_t Probe_Gestures() {
  return Gesture_TrackCount() + Gesture_Count() * 100 + Gesture_NextIds() * 10000 +
         (Gesture_ListenerCount() + 1) * 1000000LL;
}

int64_t Probe_Drawing() {
  int64_t lit = 0;
  for (const DeviceLight& light : g_DeviceLights) lit += light.enabled ? 1 : 0;
  for (float enabled : g_LightState.enabled) lit += enabled != 0.0f ? 1 : 0;
  const DrawState& d = g_DrawState;
  return lit + (g_LightState.lightingEnabled ? 100 : 0) + (g_LightState.ambient != 0xFF000000u ? 200 : 0) +
         g_MatrixStack.depth * 1000 + (d.cornerIds ? 100000 : 0) + (d.spriteCullOff ? 200000 : 0) +
         (d.depth != 0.0f ? 400000 : 0) + (d.startColour != 0xFFFFFFFFu ? 800000 : 0) +
         (Image_GetGlobalScale() != 1 ? 1600000 : 0) + Draw_PrimitiveVertexCount() * 10000000LL +
         (Draw_PrimitiveHasEntry() ? 1 : 0) * 100000000000LL;
}

int64_t Probe_Input() {
  // Keys a script mapped to another key. Before the first game's input start every entry is 0,
  // after it each key maps to itself: both are unmapped.
  int64_t remapped = 0;
  for (int32_t k = 0; k < kIOKeyCount; ++k) remapped += IO_MapKey(k) != k && IO_MapKey(k) != 0 ? 1 : 0;
  return (IO_GetMouseLock() ? 1 : 0) + (InputRecorder_IsRecording() ? 2 : 0) + (InputRecorder_IsPlaying() ? 4 : 0) +
         (Joystick_Decided() ? 8 : 0) + remapped * 16;
}

// Folds a field's bits into a reading: many settings, one number that a first start's defaults fix.
void Probe_Fold(uint64_t& h, uint64_t bits) { h = (h ^ bits) * 1099511628211ull; }
void Probe_FoldReal(uint64_t& h, double d) {
  uint64_t bits = 0;
  static_assert(sizeof bits == sizeof d);
  memcpy(&bits, &d, sizeof bits);
  Probe_Fold(h, bits);
}

// Every field the script-settings step puts back that can be read here. The id counter stays
// readable in the low bits; the rest is folded above them.
int64_t Probe_ScriptSettings() {
  uint64_t h = 14695981039346656037ull;
  Probe_Fold(h, Run_DrawEnabled);
  Probe_Fold(h, Room_FirstRoomStarted);
  Probe_Fold(h, static_cast<uint32_t>(AsyncRequest_NextId));
  Probe_FoldReal(h, g_CompareEpsilon);
  Probe_FoldReal(h, g_DS.precision);
  Probe_Fold(h, g_DateLocalTime);
  Probe_Fold(h, g_ErrorOnWarning.load());
  Probe_Fold(h, static_cast<uint64_t>(g_GCTargetFrameTime));
  Probe_Fold(h, g_GCThreadSwitch);
  Probe_Fold(h, static_cast<uint32_t>(g_FrameState.timingMethod));
  Probe_Fold(h, g_FrameState.vsync);
  Probe_Fold(h, static_cast<uint32_t>(g_FrameState.swapInterval));
  Probe_Fold(h, g_FrameState.pacingEnabled);
  Probe_Fold(h, g_GameSpeed.fpsMode.load());
  Probe_Fold(h, Runner_ArgumentChecks());
  return static_cast<int64_t>(g_InstanceIdCounter) + static_cast<int64_t>((h >> 24) << 24);
}

// The library's settings, which its quit (the "audio" step) puts back; the group files and stream
// checks of the game; the overlay audio window's debug mode in the library that ended.
int64_t Probe_AudioSettings() {
  int32_t falloff = 0;
  uint32_t mask = 1;
  // Read only while the library runs; once quit, or before it starts, they are the defaults.
  if (Audio_LibraryReady()) {
    QnAL_EngineGetFalloffModel(&falloff);
    QnAL_ListenerGetGlobalMask(&mask);
  }
  return falloff + (mask != 1 ? 100 : 0) + Audio_PendingGroupFiles() * 1000 + Audio_VerifiedStreamCount() * 100000LL +
         (DebugOverlay_AudioDebugOn() ? 1LL << 40 : 0);
}

int64_t Probe_SkeletonAndVectors() {
  const SkeletonGlueState& s = g_Skeleton;
  const SpriteCacheState& c = g_SpriteCache;
  return (s.blendModes ? 1 : 0) + (!s.blendOverride ? 2 : 0) + (s.lastShader != nullptr ? 4 : 0) +
         (g_VectorAA.swfEnabled || g_VectorAA.svgEnabled ? 8 : 0) + (g_VectorAA.swfLevel != 1.0f ? 16 : 0) +
         (g_VectorAA.svgLevel != 1.0f ? 32 : 0) + (c.limit != kSpriteCacheDefaultLimit ? 64 : 0) + c.maxUsed * 128LL +
         c.entryCount * (1LL << 40);
}

// Slots of the six handle tables, live or not: their count bounds what handles a script may name.
int64_t Probe_DataStructures() {
  return int64_t{g_DsLists.count} + g_DsMaps.count + g_DsGrids.count + g_DsQueues.count + g_DsStacks.count +
         g_DsPriorities.count;
}

// What scripts read of the layer manager between rooms: the tilemap global mask, the target room,
// UI layers held across rooms.
int64_t Probe_Layers() {
  return (CLayerManager::TilemapGlobalMask() != kTileDefaultMask ? 1 : 0) +
         (CLayerManager::TargetRoomIndex() != -1 ? 2 : 0) + CLayerManager::HeldLayerCount() * int64_t{4};
}

// The report's context and current event, the last report and the report switches.
int64_t Probe_ErrorState() {
  return EventContext_RunStateReading() + (Error_ThrowEnabled() ? 1 << 8 : 0) +
         (!Error_LastMessage().empty() ? 1 << 9 : 0) + (g_ErrorOccurred ? 1 << 10 : 0) +
         (g_ErrorPending ? 1 << 11 : 0) + (g_ErrorAborting ? 1 << 12 : 0) + Error_QueuedCount() * (int64_t{1} << 16);
}

// ---- end steps that are more than one call ---------------------------------------------------------

void End_Drawing() {
  Light_ResetState();
  MatrixStack_Reset();
  Draw_ResetState();
  Draw_PrimitiveReset();
  Image_SetGlobalScale(1);
  TextureGroup_SetDebugLevel(0);
}

void End_Input() {
  IO_Reset();
  InputRecorder_Reset();
  Gamepad_ResetBackends();
  // Mappings a script added go; the database is read again, as the first registration read it.
  GamepadMapping_FreeAll();
  GamepadMapping_LoadDatabase();
}

void End_AudioLoads() {
  Audio_ResetChunks();
  Audio_ResetWrappers();
  QnAL_ResetVoiceIds();
}

void End_Debugger() {
  Debug_ResetRunState();
  Debug_ResetPick();
}

void End_AudioDestroys() {
  AudioBus_DropPending();
  AudioEffectStruct_DropPending();
}

void End_Profiler() { g_Profiler.Free(); }

void End_Layers() {
  CLayerManager::ResetRunState();
  LayerFunctions_Reset();
}

void End_FileState() {
  // Text files and the open ini go as binary files do, as a closing script would leave them.
  FileHandles_Reset();
  Ini_CloseCurrent();
  FileFind_Reset();
}

// What scripts switch and set for the rest of a game (built-in settings, ids handed out, the
// error report's state): the next game starts with what a new process starts with.
void End_ScriptSettings() {
  // Reports queued during the shutdown (the audio quit's check of a device error, with warnings
  // fatal) are shown while the game's options still say whether they end it, and so with the exit
  // code they give; the error state's row would otherwise clear them unseen.
  Error_ShowQueued();
  Option_Reset();
  Misc_Reset();
  DS_ResetState();
  Http_ResetSettings();
  Interaction_Reset();
  PauseEvent_Reset();
  PotentialSettings_Reset();
  Tilemap_SetCullingOff(false);
  Room_DrawReset();
  Run_DrawEnabled = true;
  Room_FirstRoomStarted = false;
  g_InstanceIdCounter = 0;
  AsyncRequest_NextId = 0;
  g_CompareEpsilon = kDefaultCompareEpsilon;
  g_DateLocalTime = true;
  g_ErrorOnWarning = false;
  g_GCTargetFrameTime = kGCDefaultTargetFrameTime;
  g_GCThreadSwitch = true;
  // The timing a script chose; the wallpaper's timer and the debugger stop the loop's own pacing
  // while they drive frames.
  const FrameState first;
  g_FrameState.timingMethod = first.timingMethod;
  g_FrameState.vsync = first.vsync;
  g_FrameState.swapInterval = first.swapInterval;
  g_FrameState.pacingEnabled = first.pacingEnabled;
  g_GameSpeed.fpsMode.store(true);
  Runner_SetArgumentChecks(true);
}

void End_ErrorState() {
  Error_ClearLast();
  // The next game's loading reports through the dialog until its name tables exist.
  Error_SetThrowEnabled(false);
  // What heads a report made outside an event: no shader, room or event of this game (a shader's
  // name lives in the game image, which is gone).
  EventContext_ResetRun();
}

void End_Fonts() {
  // The font table, the built-in font and FreeType go before the textures they hold.
  Font_Shutdown();
  GR_Text_Shutdown();
  Font_ShutdownFreeType();
}

void End_Audio() {
  // A run whose start-up ended before the audio started has nothing to stop, and the guard would
  // only warn about it after the report that ended the run.
  if (g_AudioInterface.state != 0) Audio_Quit();
  // The main bus is a rooted struct: the next game's library start makes its own.
  AudioBus_Reset();
  Audio_ResetInterface();
}

void End_Objects() {
  // The last collections free every object of the run, also where the game switched collections
  // off or ran under -headless: the next game of the process must not inherit them. The switch
  // starts the next game where a new process starts it. The game is over (under -headless its
  // loop never ran): these collections run no dispose method.
  g_GCEnabled = true;
  Run_MainLoopRunning = false;
  VM_ReleaseGlobals();
  GC_CollectIfEnabled();
  Object_FreeTable();
  GC_CollectIfEnabled();
  GC_DrainAndReset();
  GC_Shutdown();
  Option_RestoreArraySharing();
}

void End_Jobs() {
  if (g_JobManager != nullptr) {
    g_JobManager->Shutdown();
    delete g_JobManager;
    g_JobManager = nullptr;
  }
  // After the workers are joined: no decode job still reads a request's bytes.
  TextureLoadManager_Shutdown();
}

// In order. Whatever holds collected values, collector holds or roots ends before "objects" (the
// last collections); whatever holds device objects ends before "graphics device".
constexpr RunStateEntry kRunState[] = {
    {"gestures", Gesture_ClearAll, nullptr},
    {"video hand-over", Video_ResetHandOver, nullptr},
    {"sockets", Network_Reset, nullptr},
    {"wallpaper", Wallpaper_Reset, nullptr},
    // UI layers hold room layers and flex nodes: they go before both.
    {"UI layers", UILayer_Reset, [] { return static_cast<int64_t>(UILayer_Count()); }},
    {"high scores", HighScore_Save, nullptr},
    {"motion grids", MPGrid_FreeAll, nullptr},
    {"profiler", End_Profiler, nullptr},
    // Before the instances: leaving rollback mode takes managed instances back into the trees.
    {"multiplayer session", Rollback_Reset, [] { return static_cast<int64_t>(IsRollbackActive() != 0 || GetFrameOverrideRecord() != nullptr); }},
    // Every instance, those kept across rooms and those of a game that ended without its end
    // events among them, with the rooms' live records and the id map.
    {"instances", Run_FreeAllInstances, [] { return static_cast<int64_t>(InstanceIdMap_Count()); }},
    {"kept instances", nullptr, [] { return static_cast<int64_t>(Run_KeptInstanceCount()); }},
    {"live rooms", nullptr, [] { return static_cast<int64_t>(RoomTable_Length()); }},
    {"current room", nullptr, [] { return static_cast<int64_t>(CurrentRoom != nullptr); }},
    {"collision trees", Collision_Reset, [] { return static_cast<int64_t>(Collision_PassCounter()); }},
    // Cameras own collected proxies and script values.
    {"cameras", CCameraManager::Reset, [] { return static_cast<int64_t>(CCameraManager::SlotCount()); }},
    {"layers", End_Layers, Probe_Layers},
    {"temporary folder", TempFolder_Remove, nullptr},
    // Vertex buffers and shaders hold device objects.
    {"vertex buffers", VertexBuffer_FreeAll, [] { return static_cast<int64_t>(g_VertexBufferTableView.count); }},
    // The next id handed out: the next game's first format gets a first start's.
    {"vertex formats", VertexFormat_FreeAll, [] { return static_cast<int64_t>(VertexFormatTable_Length()); }},
    {"shaders", Shader_FreeAll, nullptr},
    {"particle systems", Particle_Shutdown, [] { return static_cast<int64_t>(ParticleSystem_Count()); }},
    {"particle types", nullptr, [] { return static_cast<int64_t>(ParticleType_Count()); }},
    {"particle assets", ParticleAssets_Reset, nullptr},
    {"scripts", Script_Free, nullptr},
    {"built-in variables", Variable_BuiltIn_Free, nullptr},
    {"fonts", End_Fonts, nullptr},
    // Open binary files are written back as a closing script would have them.
    {"files", File_CloseAll, nullptr},
    {"text files, ini and listings", End_FileState, nullptr},
    {"timelines", TimeLine_Free, nullptr},
    {"time sources", TimeSource_Free, nullptr},
    // The collector keeps what the queue holds: calls that never ran let go before the last
    // collections.
    {"queued method calls", QueuedMethodCall_Clear, nullptr},
    // Function objects by index: the last collections free them.
    {"method cache", Method_ResetCache, nullptr},
    {"exception state", Exception_Reset, Probe_ExceptionState},
    // The overlay's textures are device objects; its references and controls hold values. Its
    // flex-panel view frees its own nodes, before the table's release takes what scripts left.
    {"debug overlay", DebugOverlay_Reset, Probe_Overlay},
    {"flex nodes", FlexNode_DeleteAll, [] { return static_cast<int64_t>(FlexNode_LiveCount()) + g_FlexNodes.next * 1000; }},
    // Before the texture table goes with the game image (a surface's textures are rows of it): a
    // surface still set as a target at the end lets go of it first, then each surface is freed.
    {"surfaces and their targets", GR_Surface_FreeAll, nullptr},
    // Cleanup takes the effects off the rooms' layers; the game image's unload resets the rest.
    {"effects", [] { g_EffectsManager.Cleanup(); }, Probe_Effects},
    // Cached vector shapes hold device buffers, detached ones (a lowered limit) too: they go while
    // their sprites and the device still exist.
    {"vector sprite cache", SpriteCache_Clear, nullptr},
    {"game image", RunnerUnloadGame, nullptr},
    // Room and UI-layer codes, after the rooms and layers that name them.
    {"code table", Code_FreeTable, [] { return static_cast<int64_t>(Code_TableCount()); }},
    {"sequences", nullptr, [] { return static_cast<int64_t>(CSequenceManager::LiveCount()); }},
    {"animation curves", nullptr, [] { return static_cast<int64_t>(CAnimCurveManager::LiveCount()); }},
    {"rooms", nullptr, [] { return static_cast<int64_t>(Room_Count()); }},
    {"audio", End_Audio, [] { return static_cast<int64_t>(AudioBus_GetMain() != nullptr); }},
    {"graphics device", GR_D3D_Shutdown, nullptr},
    {"window", DestroyMainWindow, nullptr},
    // Frame ends, render-state and target stacks, surface ids: after the device, against a clock
    // and a device that the next run starts afresh.
    {"present timing", Present_Reset, Probe_PresentTiming},
    {"render states", RenderStateManager_Reset, Probe_RenderStates},
    {"surfaces", GR_Surface_Reset, Probe_Surfaces},
    {"drawing state", End_Drawing, Probe_Drawing},
    {"window input", Window_ResetRunState,
     [] { return static_cast<int64_t>(g_Window.focus) + g_Window.captureCount * int64_t{2}; }},
    {"wallpaper window", WallpaperWindow_Reset,
     [] { return static_cast<int64_t>(g_WallpaperWindow.hooked) + (g_WallpaperWindow.timerArmed ? 2 : 0); }},
    {"input", End_Input, Probe_Input},
    // Games seed it from the clock: only whether it is at its first state reads alike run to run.
    {"random generator", Random_Reset, [] { return static_cast<int64_t>(!Random_AtFirstState()); }},
    {"audio settings and loads", End_AudioLoads, Probe_AudioSettings},
    {"skeleton and vector sprites", [] { Skeleton_Reset(); SpriteCache_Reset(); }, Probe_SkeletonAndVectors},
    {"flex styles", FlexPanel_ResetStyle, [] { return static_cast<int64_t>(FlexPanel_StyleKeysRegistered()); }},
    {"debugger", End_Debugger, Debug_RunStateReading},
    // Undelivered requests are deleted before the buffers and maps they hold go with their tables.
    {"load and save requests", LoadSave_FreeAllRequests, nullptr},
    {"saved games", SaveGame_Reset, [] { return static_cast<int64_t>(SaveGame_HeldCount()); }},
    // Encoders write into buffers: they go first.
    {"gif encoders", Gif_FreeAll, nullptr},
    {"buffer requests", Buffer_AsyncReset, nullptr},
    {"buffers", FreeAllBuffers, [] { return static_cast<int64_t>(g_BufferTableLength); }},
    // The recogniser's queued events hold maps; its listener count and tracks are the game's.
    {"gesture recogniser", Gesture_Reset, Probe_Gestures},
    {"debugger watch instance", Debug_ReleaseWatchDummy, [] { return static_cast<int64_t>(Debug_HasWatchDummy()); }},
    {"data structures", DS_FreeAll, Probe_DataStructures},
    // After everything that may still call into a native library.
    {"extension libraries", Extension_ResetLibraries, nullptr},
    {"script settings", End_ScriptSettings, Probe_ScriptSettings},
    {"error state", End_ErrorState, Probe_ErrorState},
    {"objects", End_Objects, Probe_CollectedObjects},
    {"collector roots", nullptr, Probe_CollectorRoots},
    {"engine-held values", nullptr, Probe_EngineHeldValues},
    // The final collections queue the destroys of buses and effects of a library that has ended.
    {"audio destroys", End_AudioDestroys,
     [] { return static_cast<int64_t>(AudioBus_PendingCount() + AudioEffectStruct_PendingCount()); }},
    // Last of what runs engine code that may name variables: every id of the next game, and with
    // them the member order of every struct, comes from its own names alone.
    {"variable names", Variable_FreeNameTables,
     [] { return int64_t{Variable_NameCount()} + int64_t{Variable_LoadPassCount()} * 1000000; }},
    {"jobs", End_Jobs, nullptr},
    // Once no worker reads them or runs a transfer: the game's file grants and cookies.
    {"file allow lists", LoadSave_AllowListsClear,
     [] { return int64_t{LoadSave_AllowListLength(kFileAllowRead)} + LoadSave_AllowListLength(kFileAllowWrite); }},
    {"cookie jar", HostHttp_ForgetCookies, nullptr},
    // Records whose owner never freed them.
    {"device textures", Textures_Reset, Probe_DeviceTextures},
};

}  // namespace

void Runner_Shutdown() {
  for (const RunStateEntry& entry : kRunState) {
    if (entry.end != nullptr) entry.end();
  }
}

std::vector<RunStateReading> RunState_Read() {
  std::vector<RunStateReading> readings;
  for (const RunStateEntry& entry : kRunState) {
    if (entry.probe != nullptr) readings.push_back({entry.name, entry.probe()});
  }
  return readings;
}
