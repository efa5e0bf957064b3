// Run_StepAndDraw: the body of one frame: input, one game step (Run_Update) as a fixed sequence of
// stages, and the draw; the per-instance animation advance the step begins with; and the hooks
// through which a rollback layer replaces the frame body.
//
// Owns: the draw counter, the draw switch and the rollback hooks (frame override with its record,
// the rollback and confirmed frames, the rollback-active flag).
// Does not: decide which instances receive an event (the event passes do), apply pending changes
// itself (Run_PendingChanges does), or carry out a room change (Run_Room does, after the draw).
// Threads: main thread only, under the frame lock taken by Run_Frame.
//
// Invariant: after every stage the changes queued during it are applied, and a pending room
// change ends the step at once: nothing more runs in a room that is being left, and that frame
// draws nothing.
#pragma once

#include <cstdint>

class CInstance;

using FrameOverrideCallback = void (*)(void* record);

// Frames drawn since the game started.
extern int64_t Run_DrawCounter;
// The draw-event switch: when clear the room is not drawn and frames are not presented.
extern bool Run_DrawEnabled;

// The frame body; a frame-override callback, when installed, runs instead.
void Run_StepAndDraw();
// One game step.
void Run_Update();
// The draw alone; nothing while a room change is pending.
void Run_Draw();
// A collector step, unless a room change is pending.
void Run_CollectGarbage();
void Run_PrepareFrame();
void Run_InputStep();
void Run_UpdateForward();
bool Run_HandlePendingRoomForward();

void SetFrameOverride(FrameOverrideCallback callback, void* record);
void* GetFrameOverrideRecord();
int64_t GetRollbackFrame();
void SetRollbackFrame(int64_t frame);
int64_t GetConfirmedFrame();
void SetConfirmedFrame(int64_t frame);
// While on, destroying a managed instance only marks it destroyed during rollback at the current
// rollback frame (a load may bring it back); a forced destroy still ends it.
void SetRollbackDeferredDestroy(bool on);
bool GetRollbackDeferredDestroy();
int32_t IsRollbackActive();
void SetRollbackActive(int32_t active);

// Advances the instance's image index by its speed and wraps it, performing Animation End when it
// wraps (or on every step when the sprite has no frames, or the instance no sprite).
void Run_AdvanceAnimation(CInstance* instance);
