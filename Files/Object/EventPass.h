// EventPass: the per-frame event passes that decide which instances receive which events (begin
// step, step, end step, alarms, the boundary events, the asynchronous events), the pass stamp that
// keeps instances made during a pass out of it, and the queue of method calls that the
// asynchronous pass runs.
//
// Owns: the queued method calls and `async_load`. The pass counter lives with the event records
// (Event.h) because instances copy it when they are made.
// Does not: perform events itself (Event), build the object lists it walks (EventObjectList),
// decide the order of the passes (the step sequence), or draw (the room draw performs the Draw
// events layer by layer; PerformDrawEvents below stands in for it where there is no display).
// Threads: main thread only. The asynchronous pass holds "HttpMutex" for its whole walk, including
// the events and method calls it runs; the lock is re-entrant, so a request started by that code
// can link itself in.
//
// Every pass takes a stamp (the counter's value, then raises the counter) and skips instances
// whose creation stamp is greater: an instance made while a pass runs waits for the next pass.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Object/EventObjectList.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"

// Instances with any of these flags are skipped by a pass: destroyed, deactivated, destruction
// deferred; most boundary sub-passes also skip instances on layers that are not room layers.
constexpr uint32_t kPassSkipFlags = kInstanceNotLive;
constexpr uint32_t kPassSkipFlagsRoomOnly = kInstanceNotLive | kInstanceSpace1;
// Set while an instance is outside the room, so Outside Room fires once per crossing.
constexpr uint32_t kInstanceWasOutside = 0x2000;

// The value of `async_load`: the map handed to the running asynchronous event, -1 when none.
extern int32_t AsyncLoad;

// Takes a pass stamp: the counter's current value, which the counter then passes.
int64_t EventPass_TakeStamp();

// Calls fn(instance) for each instance of each object listed for (type, subtype), object by object
// in list order, each object's own instances in list order (descendants are reached through their
// own objects). The next node is read before fn runs. Instances with a skip flag or made after the
// stamp are left out.
template <typename Fn>
void EventPass_Walk(int32_t type, int32_t subtype, int64_t stamp, uint32_t skipFlags, Fn fn) {
  const int32_t count = ObjectLists_Count(type, subtype);
  const int32_t* items = ObjectLists_Items(type, subtype);
  for (int32_t i = 0; i < count; ++i) {
    CObject* object = Object_Find(items[i]);
    if (object == nullptr) continue;
    CInstanceListNode* next = nullptr;
    for (CInstanceListNode* node = object->ownInstances.first; node != nullptr; node = next) {
      next = node->next;
      CInstance* instance = node->instance;
      if (instance == nullptr) break;
      if ((instance->instFlags & skipFlags) != 0 || instance->pass_stamp > stamp) continue;
      fn(instance);
    }
  }
}

// One stamp and one walk over (type, subtype), performing the event with each instance as self
// and other through PerformEventCatching. The keyboard, mouse and draw passes use it.
void EventPass_PerformListed(int32_t type, int32_t subtype);

// Performs Step (3, kind): 0 step, 1 begin step, 2 end step.
void PerformStepEvent(int32_t kind);
// Counts alarms 0 to 11 down on the instances listed for them and performs those that reach 0.
// An alarm set to 1 fires in the next pass; one set to 0 becomes -1 without firing.
void PerformAlarmEvents();
// Outside Room, Intersect Boundary, Outside View 0-7 and Boundary View 0-7; nothing without a
// current room.
void PerformBoundaryEvents();
// Runs the queued method calls (oldest first), then hands finished requests to scripts as
// asynchronous events, all under HttpMutex.
void PerformAsyncEvents();
// Performs Other kind on the instances listed for it (also while a room change is pending), after
// the sequences' hook; nothing unless kind is 60 to 64, 66 to 75 or 80.
void PerformAsyncEvent(int32_t kind);
// Queues a call for the next asynchronous pass, with the global object as self and other and one
// argument: the number 0 without text, else the value the JSON text describes (undefined when it
// is not JSON). The callable is a method or a function index (a number or a script reference); one
// that is none is reported when its turn comes. The text is the caller's and is not kept.
void QueueMethodCall(const RValue* method, const char* text);
// Number of calls waiting in the queue.
int32_t QueuedMethodCall_Count();
// Drops every queued call without running it (end of a run).
void QueuedMethodCall_Clear();

// The Draw events without the room draw (no display): performs Draw (8, subtype) on the listed
// instances.
void PerformDrawEvents(int32_t subtype);
