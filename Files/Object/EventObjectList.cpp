// EventObjectList: per-event object lists and collision pairs (see the header).
#include "Files/Object/EventObjectList.h"

#include "Files/Code/Code_Console.h"
#include "Files/Object/Event.h"
#include "Files/Object/Object.h"
#include "Files/Run/GameHeader.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

// An item array's first size; it doubles when full, so filling a list of n objects copies O(n).
constexpr int32_t kEventListFirstCapacity = 8;
// Bit of the header's 64-bit mask that asks for collision pairs whatever the objects say.
constexpr uint64_t kHeaderCollisionPairsBit = 1ull << 57;

// Types that get lists and the last subtype each is filled to, in build order. Collision is
// listed with -1: its counts are reset and nothing is filled.
struct EventListBound {
  int32_t type;
  int32_t lastSubtype;
};
constexpr EventListBound kEventListBounds[] = {
    {kEventCreate, 0},    {kEventDestroy, 0},    {kEventAlarm, 12},       {kEventStep, 16},
    {kEventCollision, -1}, {kEventKeyboard, 128}, {kEventMouse, 128},     {kEventOther, 128},
    {kEventDraw, 77},     {kEventKeyPress, 128}, {kEventKeyRelease, 128}, {kEventGesture, 128},
    {kEventPreCreate, 0},
};

EventObjectList g_eventLists[kEventListTypes][kEventListSubtypes] = {};
int32_t g_eventListCounts[kEventListTypes][kEventListSubtypes] = {};
CollisionPairSet g_collisionPairs;
uint32_t g_collisionEventsGeneration = 0;

bool EventList_InRange(int32_t type, int32_t subtype) {
  return type >= 0 && type < kEventListTypes && subtype >= 0 && subtype < kEventListSubtypes;
}

void EventList_Append(int32_t type, int32_t subtype, int32_t objectIndex) {
  EventObjectList& list = g_eventLists[type][subtype];
  int32_t& count = g_eventListCounts[type][subtype];
  if (count >= list.capacity) {
    const int32_t capacity = list.capacity < kEventListFirstCapacity ? kEventListFirstCapacity : list.capacity * 2;
    auto* items = static_cast<int32_t*>(VL_REALLOC(list.items, sizeof(int32_t) * static_cast<size_t>(capacity)));
    if (items == nullptr) return;  // reported by the allocator; the list keeps what it holds
    list.items = items;
    list.capacity = capacity;
  }
  list.items[count++] = objectIndex;
}

// An alarm without code still counts down, so its object is listed; other events only with code.
bool EventList_Holds(CObject* object, int32_t type, int32_t subtype) {
  const CEvent* event = object->GetEvent(type, subtype);
  if (event == nullptr) return false;
  return event->code != nullptr || type == kEventAlarm;
}

void EventList_Fill(int32_t type, int32_t subtype) {
  for (int32_t j = 0; j < g_ObjectCount; ++j) {
    CObject* object = Object_Find(j);
    if (object != nullptr && EventList_Holds(object, type, subtype)) EventList_Append(type, subtype, j);
  }
}

bool ColPairs_Needed() {
  if ((g_GameHeader.functionMask & kHeaderCollisionPairsBit) != 0 || g_ObjectAnyManaged) return true;
  bool physics = false;
  Object_ForEach([&](CObject* object) { physics = physics || object->usesPhysics; });
  return physics;
}

// Calls fn(subtype) for every collision entry of the object's event map.
template <typename Fn>
void ColPairs_ForEachCollision(CObject* object, Fn fn) {
  const ObjectEventMap& map = object->events;
  if (map.entries == nullptr) return;
  for (int32_t i = 0; i < map.capacity; ++i) {
    if (map.entries[i].hash == 0) continue;
    if (ObjectEvent_Type(map.entries[i].key) == kEventCollision) fn(ObjectEvent_Subtype(map.entries[i].key));
  }
}

}  // namespace

void ObjectLists_BuildType(int32_t type, int32_t lastSubtype) {
  if (type < 0 || type >= kEventListTypes) return;
  for (int32_t s = 0; s < kEventListSubtypes; ++s) g_eventListCounts[type][s] = 0;
  if (lastSubtype >= kEventListSubtypes) lastSubtype = kEventListSubtypes - 1;
  for (int32_t s = 0; s <= lastSubtype; ++s) EventList_Fill(type, s);
}

void ObjectLists_Build() {
  for (const EventListBound& bound : kEventListBounds) ObjectLists_BuildType(bound.type, bound.lastSubtype);
  CreateColPairs();
}

void CreateColPairs() {
  const int64_t start = Timing_Time();
  const bool withPairs = ColPairs_Needed();
  g_collisionPairs.clear();
  ++g_collisionEventsGeneration;
  int32_t collidingObjects = 0;
  for (int32_t i = 0; i < g_ObjectCount; ++i) {
    CObject* object = Object_Find(i);
    if (object == nullptr) continue;
    bool any = false;
    ColPairs_ForEachCollision(object, [&](int32_t target) {
      any = true;
      object->flags |= kObjectFlagHasCollision;
      CObject* other = Object_Find(target);
      if (other == nullptr) return;
      other->flags |= kObjectFlagHasCollision;
      if (withPairs) g_collisionPairs.insert(CollisionPair_Key(i, target));
    });
    if (any && withPairs) ++collidingObjects;
  }
  const int64_t elapsed = Timing_Time() - start;
  g_DebugConsole->Output(
      "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size %d\n",
      static_cast<double>(elapsed) / 1000 / 1000.0, static_cast<long long>(elapsed), g_ObjectCount, 0,
      collidingObjects, 0, static_cast<int32_t>(g_collisionPairs.size()));
}

void ObjectLists_Free() {
  for (int32_t t = 0; t < kEventListTypes; ++t) {
    for (int32_t s = 0; s < kEventListSubtypes; ++s) {
      EventObjectList& list = g_eventLists[t][s];
      if (list.capacity > 0) VL_FREE(list.items);
      list.items = nullptr;
      list.capacity = 0;
      g_eventListCounts[t][s] = 0;
    }
  }
  g_collisionPairs.clear();
  ++g_collisionEventsGeneration;
}

int32_t ObjectLists_Count(int32_t type, int32_t subtype) {
  return EventList_InRange(type, subtype) ? g_eventListCounts[type][subtype] : 0;
}

const int32_t* ObjectLists_Items(int32_t type, int32_t subtype) {
  return EventList_InRange(type, subtype) ? g_eventLists[type][subtype].items : nullptr;
}

const CollisionPairSet& CollisionPairs() { return g_collisionPairs; }

uint32_t CollisionEvents_Generation() { return g_collisionEventsGeneration; }

bool CollisionPairs_Contains(int32_t a, int32_t b) { return g_collisionPairs.count(CollisionPair_Key(a, b)) != 0; }
