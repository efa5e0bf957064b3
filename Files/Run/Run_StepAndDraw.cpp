// Run_StepAndDraw: the frame body, the step's stages and the draw (see the header).
#include "Files/Debug/DebugOverlay.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Particle/Particle_System.h"

#include <algorithm>
#include <cmath>

#include "Files/Buffer/SaveGame.h"
#include "Files/Code/GC.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Quenta_Functions.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/VideoPlayerM.h"
#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventPass.h"
#include "Files/Object/Instance.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Option/Option.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_PendingChanges.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Window.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Time/TimeLine.h"
#include "Files/Time/TimeSource.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Room/Room_Layers.h"
#include "wallpaper/wallpaper_functions.h"

int64_t Run_DrawCounter = 0;
bool Run_DrawEnabled = true;

namespace {

struct RollbackHooks {
  FrameOverrideCallback callback = nullptr;
  void* record = nullptr;
  int64_t rollbackFrame = 0;
  int64_t confirmedFrame = 0;
  int32_t active = 0;
  bool deferredDestroy = false;
};
RollbackHooks g_rollbackHooks;

// What the first stage notes for the later ones.
struct StepNotes {
  bool anyPath = false;
  bool anyTimeline = false;
};

// Applies the stage's queued changes; true when a room change is pending and the step must end.
bool Step_FlushStops() {
  FlushPendingChanges();
  return Run_RoomChangePending();
}

StepNotes Step_PreviousPositionsAndAnimation() {
  StepNotes notes;
  if (CurrentRoom == nullptr) return notes;
  CInstance* next = nullptr;
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = next) {
    next = i->next_active;
    i->xprevious = i->x;
    i->yprevious = i->y;
    if (i->path_state != nullptr && i->path_state->path_index >= 0) {
      i->path_state->path_positionprevious = i->path_state->path_position;
      notes.anyPath = true;
    }
    if ((i->instFlags & kInstanceTimelineRunning) != 0) notes.anyTimeline = true;
    Run_AdvanceAnimation(i);
    // The Animation End event may have unlinked the successor; read it again.
    next = i->next_active;
  }
  return notes;
}

// Friction, gravity, paths and speed, for every active instance in list order.
void Step_Motion(bool anyPath) {
  if (CurrentRoom != nullptr && CurrentRoom->physicsWorld != nullptr) {
    // The world moves its instances and raises their collision events from its contacts.
    CurrentRoom->physicsWorld->Update(static_cast<int32_t>(GameSpeed_GetFPS()), anyPath);
    return;
  }
  // The stamp keeps instances made during this pass from reaching their end of path in it.
  const int64_t stamp = EventPass_TakeStamp();
  if (CurrentRoom == nullptr) return;
  CInstance* next = nullptr;
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = next) {
    next = i->next_active;
    if ((i->instFlags & kInstanceNotLive) != 0) continue;
    i->ApplyFrictionAndGravity();
    if (i->AdvancePath() && i->pass_stamp <= stamp) PerformEventCatching(i, i, kEventOther, kOtherEndOfPath);
    if (i->hspeed != 0.0f || i->vspeed != 0.0f) i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
  }
}

// The room draw pass where a display exists; without one only the draw events run, in their
// order, world then GUI.
void Draw_Room() {
  if (GR_D3D_Device() != nullptr && CurrentRoom != nullptr) {
    Room_DrawPass();
    return;
  }
  static constexpr int32_t kDrawOrder[] = {kDrawPre, kDrawBegin, kDrawNormal, kDrawEnd,
                                           kDrawPost, kDrawGuiBegin, kDrawGui, kDrawGuiEnd};
  for (int32_t subtype : kDrawOrder) PerformDrawEvents(subtype);
}

}  // namespace

// ---- Rollback hooks ------------------------------------------------------------------------------

void SetFrameOverride(FrameOverrideCallback callback, void* record) {
  g_rollbackHooks.callback = callback;
  g_rollbackHooks.record = record;
}
void* GetFrameOverrideRecord() { return g_rollbackHooks.record; }
int64_t GetRollbackFrame() { return g_rollbackHooks.rollbackFrame; }
void SetRollbackFrame(int64_t frame) { g_rollbackHooks.rollbackFrame = frame; }
int64_t GetConfirmedFrame() { return g_rollbackHooks.confirmedFrame; }
void SetConfirmedFrame(int64_t frame) { g_rollbackHooks.confirmedFrame = frame; }
void SetRollbackDeferredDestroy(bool on) { g_rollbackHooks.deferredDestroy = on; }
bool GetRollbackDeferredDestroy() { return g_rollbackHooks.deferredDestroy; }
int32_t IsRollbackActive() { return g_rollbackHooks.active; }
void SetRollbackActive(int32_t active) { g_rollbackHooks.active = active; }

// ---- Animation -----------------------------------------------------------------------------------

namespace {

// The sprite-frame keys of a sprite's own sequence: its first track's own store (links are not
// followed), or the keys a texture group copied out for a sequence it made without tracks; null
// when the sequence drives no frames.
const CKeyFrameStore* Animation_FrameKeys(const CSequence* seq) {
  const CSequenceBaseTrack* first = seq->firstTrack;
  if (first != nullptr) return first->type == kSeqTrackSpriteFrames ? first->keyframeStore : nullptr;
  return seq->firstTrackType == kSequenceTrackSpriteFrames ? &seq->firstTrackKeyframes : nullptr;
}

// The sequence head that shows a script's image index: the index taken as a share of the
// sprite's images picks the keyframe of the same share, and its fraction a place inside that key.
float Animation_HeadForImage(const CKeyFrameStore* keys, float imageIndex, int32_t imageCount) {
  const double epsilon = g_CompareEpsilon;
  double t = static_cast<double>(imageIndex) / static_cast<double>(imageCount);
  t -= std::trunc(t);
  if (t < 0.0) t += 1.0;
  const int32_t count = keys->GetKeyframeCount();
  const double k = static_cast<double>(count) * t;
  auto i = static_cast<int32_t>(std::trunc(k));
  double f = k - static_cast<double>(i);
  if (f + epsilon >= 1.0) {
    ++i;
    f = 0.0;
  }
  i = std::clamp(i, 0, count - 1);
  const CKeyframe* key = keys->keyframes[static_cast<size_t>(i)];
  return key->frame + static_cast<float>(f) * key->length;
}

// A sprite whose own sequence gives its frames moves that sequence's head instead of its image
// index, so keyframes of uneven length hold their image and the sequence's messages are heard.
// False when the sprite's sequence drives no frames.
bool Animation_AdvanceSequence(CInstance* instance, const CSprite* sprite) {
  const CSequence* seq = sprite->sequence;
  const CKeyFrameStore* keys = Animation_FrameKeys(seq);
  if (keys == nullptr || keys->GetKeyframeCount() == 0) return false;
  // An image index that no longer matches the head was set by a script: the head follows it.
  const float shown = Sequence_SpriteFrameAt(keys, instance->sequence_position);
  const int32_t images = sprite->frameCount;
  if (images > 0 && std::fabs(static_cast<double>(instance->image_index) - static_cast<double>(shown)) > g_CompareEpsilon) {
    instance->MoveSequenceHead(Animation_HeadForImage(keys, instance->image_index, images), true);
  }
  float speed = seq->playbackSpeed;
  if (seq->playbackSpeedType == 0) {
    const double fps = GameSpeed_GetFPS();
    speed = fps > 0.0 ? static_cast<float>(speed / fps) : 0.0f;
  }
  instance->MoveSequenceHead(
      instance->sequence_position + instance->image_speed * instance->sequence_speed * speed, false);
  return true;
}

}  // namespace

// sequence_speed is the head's direction through the sprite's sequence: a ping-pong turn flips it.
void CInstance::MoveSequenceHead(float head, bool noEvents) {
  const CSprite* sprite = Sprite_Get(sprite_index);
  const CSequence* seq = sprite != nullptr ? sprite->sequence : nullptr;
  if (seq == nullptr) return;
  sequence_position_previous = sequence_position;
  sequence_position = head;
  bool finished = false, passedEnd = false;
  Sequence_HandleHeadWrap(seq, &sequence_position, &sequence_speed, &finished, &passedEnd,
                          image_speed * seq->playbackSpeed);
  if (const CKeyFrameStore* keys = Animation_FrameKeys(seq)) image_index = Sequence_SpriteFrameAt(keys, sequence_position);
  if (!noEvents && seq->playbackSpeed != 0.0f && seq->messageKeyframes.GetKeyframeCount() > 0) {
    // The broadcast names the element that holds the instance on its layer.
    const auto* element = CurrentRoom != nullptr && (instFlags & kInstanceOnLayer) != 0
                              ? static_cast<const CLayerElement*>(CurrentRoom->instanceMap.Find(id))
                              : nullptr;
    Sequence_CollectMessageEvents(seq, element != nullptr ? element->id : -1, GameSpeed_GetFPS(), image_speed,
                                  sequence_speed, sequence_position_previous, sequence_position);
  }
  if (passedEnd) PerformEventCatching(this, this, kEventOther, kOtherAnimationEnd);
}

void Run_AdvanceAnimation(CInstance* instance) {
  CSprite* sprite = Sprite_Get(instance->sprite_index);
  if (sprite == nullptr) {
    instance->image_index += instance->image_speed;
  } else if (sprite->sequence != nullptr && Animation_AdvanceSequence(instance, sprite)) {
    return;
  } else if (sprite->playbackSpeedType != 0) {
    instance->image_index += instance->image_speed * sprite->playbackSpeed;
  } else {
    // Frames per second: a game with no speed leaves the image where it is.
    const double fps = GameSpeed_GetFPS();
    if (fps != 0.0) instance->image_index += static_cast<float>(sprite->playbackSpeed / fps) * instance->image_speed;
  }
  // A skeleton sprite's frames are its track-0 animation's length; what the wrap removes is
  // carried to the skeleton, which runs on past the end instead of jumping back.
  const int32_t count = sprite == nullptr                        ? 0
                        : sprite->kind == kSpriteKindSkeleton ? instance->GetImageNumber()
                                                                : sprite->frameCount;
  const float index = instance->image_index;
  if (count != 0 && index < static_cast<float>(count) && index >= 0.0f) return;
  if (count != 0) {
    float wrapped = std::fmod(index, static_cast<float>(count));
    if (wrapped < 0.0f) wrapped += static_cast<float>(count);
    instance->image_index_carry += index - wrapped;
    instance->image_index = wrapped;
  }
  PerformEventCatching(instance, instance, kEventOther, kOtherAnimationEnd);
}

// ---- The frame body ------------------------------------------------------------------------------

// Colours of the frame's timing marks in the overlay's frame-time window (GUI packed, red low).
constexpr uint32_t kRunMarkInput = 0xFF00C0C0u;
constexpr uint32_t kRunMarkCollector = 0xFF0000C0u;
constexpr uint32_t kRunMarkUpdate = 0xFF00C000u;
constexpr uint32_t kRunMarkDraw = 0xFFC08000u;

// A timing mark around a phase with early returns.
class RunTimingMark {
 public:
  RunTimingMark(uint32_t colour, const char* name) { DebugOverlay_PushTimingMark(colour, name); }
  ~RunTimingMark() { DebugOverlay_PopTimingMark(); }
  RunTimingMark(const RunTimingMark&) = delete;
  RunTimingMark& operator=(const RunTimingMark&) = delete;
};

void Run_PrepareFrame() {
  DebugOverlay_PushTimingMark(kRunMarkCollector, "Garbage Collector");
  DebugOverlay_PopTimingMark();
  // Once a pass the device layer takes every state again, whatever it was left holding.
  g_RenderStateManager.ApplyAll();
}

void Run_InputStep() {
  DebugOverlay_PushTimingMark(kRunMarkInput, "IO&Quenta");
  IO_Update();
  PauseEvent_Update();
  DebugOverlay_PopTimingMark();
}

void Run_CollectGarbage() {
  if (Run_RoomChangePending()) return;
  DebugOverlay_PushTimingMark(kRunMarkCollector, "Garbage Collector");
  GC_Collect(-1);
  DebugOverlay_PopTimingMark();
}

void Run_Update() {
  const RunTimingMark mark(kRunMarkUpdate, "Update");
  const StepNotes notes = Step_PreviousPositionsAndAnimation();
  if (CurrentRoom != nullptr) CurrentRoom->UpdateLayers();
  Sequence_PerformEvent(CurrentRoom, kEventStep, kStepBegin);
  PerformStepEvent(kStepBegin);
  if (Step_FlushStops()) return;
  Network_Poll();
  if (Step_FlushStops()) return;
  if (notes.anyTimeline) TimeLine_StepInstances();
  if (Step_FlushStops()) return;
  TimeSource_TickAll(g_FrameState.deltaTime);
  if (Step_FlushStops()) return;
  PerformAlarmEvents();
  if (Step_FlushStops()) return;
  PerformKeyboardEvents();
  if (Step_FlushStops()) return;
  Joystick_Step();
  if (Step_FlushStops()) return;
  PerformMouseEvents();
  if (Step_FlushStops()) return;
  g_EffectsManager.Step(nullptr);
  Sequence_UpdateRoom(CurrentRoom);
  if (Step_FlushStops()) return;
  Sequence_PerformEvent(CurrentRoom, kEventStep, kStepNormal);
  PerformStepEvent(kStepNormal);
  if (Step_FlushStops()) return;
  // No flush here: a room change asked for by a broadcast message still lets this step's motion
  // run, and the flush after the motion ends the step.
  Sequence_BroadcastSpriteMessages();
  Sequence_ClearPendingMessages();
  Step_Motion(notes.anyPath);
  if (Step_FlushStops()) return;
  PerformBoundaryEvents();
  if (Step_FlushStops()) return;
  PerformAsyncEvents();
  if (Step_FlushStops()) return;
  if (CurrentRoom == nullptr || CurrentRoom->physicsWorld == nullptr) {
    HandleCollision();
    if (Step_FlushStops()) return;
  }
  Sequence_PerformEvent(CurrentRoom, kEventStep, kStepEnd);
  PerformStepEvent(kStepEnd);
  if (Step_FlushStops()) return;
  ParticleSystem_UpdateAll();
  NetworkManager_Process();
}

void Run_Draw() {
  if (Run_RoomChangePending()) return;
  {
    const RunTimingMark mark(kRunMarkDraw, "Draw");
    TextureLoadManager_Update();
    if (CurrentRoom != nullptr) CurrentRoom->RemoveDestroyedInstances();
    if (Run_DrawEnabled) {
      Draw_Room();
      FlushPendingChanges();
    }
  }
  VideoPlayer_Update();
  FlushPendingChanges();
  ++Run_DrawCounter;
}

void Run_UpdateForward() { Run_Update(); }

bool Run_HandlePendingRoomForward() { return Run_HandlePendingRoom(); }

void Run_StepAndDraw() {
  if (g_rollbackHooks.callback != nullptr) {
    g_rollbackHooks.callback(g_rollbackHooks.record);
    return;
  }
  Run_PrepareFrame();
  ApplyPendingLoad();
  Run_InputStep();
  // A game that pauses while another window is active still updates its input, but neither steps
  // nor draws. On this desktop the active window is the one with the input focus.
  if (g_Options.pauseWhileInactive && !Window_IsForeground()) return;
  const bool measured = g_ProfilerActive;
  if (measured) g_Profiler.BeginStep();
  Run_Update();
  if (measured && g_ProfilerActive) g_Profiler.EndStep();
  if (Run_RoomChangePending()) return;
  Run_Draw();
  if (!Run_RoomChangePending()) Run_CollectGarbage();
}
