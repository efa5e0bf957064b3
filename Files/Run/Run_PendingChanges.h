// Run_PendingChanges: the changes that scripts queue while a stage of the step runs, applied
// together after the stage: the pending activation set and the changed-object list.
//
// LEAST FORM that later work extends: the depth-change list (layers), the particle-depth list and
// the layer elements waiting to move join the flush in their order when those subsystems exist;
// the audio sub-tick follows the queues.
// Threads: main thread only.
#pragma once

class CInstance;

// Takes the instance out of the pending activation set and the changed-object list. Called
// before an instance is destroyed or unlinked; does nothing for an instance in neither.
void RemoveInstanceFromPending(CInstance* instance);

// Applies the pending activation set (moving instances between the room's active and deactivated
// lists and in or out of their objects' lists), then the changed-object list (moving each instance
// to its new object's lists). A change queued while a queue is applied is applied in the same
// flush. Both are empty afterwards.
void FlushPendingChanges();
