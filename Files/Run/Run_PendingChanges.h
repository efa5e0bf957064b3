// Run_PendingChanges: the step's deferred instance changes: the pending activation set and the
// changed-object list, applied together once per step.
//
// LEAST FORM that later work extends. Only removing an instance from the pending changes and a
// flush that applies them to the room's lists and the object lists; the pending layer-change list
// and the main loop's call of the flush extend this file.
// Threads: main thread only.
#pragma once

class CInstance;

// Takes the instance out of the pending activation set and the changed-object list. Called
// before an instance is destroyed or unlinked; does nothing for an instance in neither.
void RemoveInstanceFromPending(CInstance* instance);

// Applies the pending activation set (moving instances between the room's active and deactivated
// lists and in or out of their objects' lists) and the changed-object list (moving each instance
// to its new object's lists), then empties both.
void FlushPendingChanges();
