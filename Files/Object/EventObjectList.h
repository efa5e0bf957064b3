// EventObjectList: for every event type and subtype, the ascending list of object indices whose
// event map holds that event (own or inherited), so that a pass touches only the objects that
// answer it; the objects that take part in collisions; and the set of object pairs that have
// collision events with each other.
//
// Owns: the 15 x 256 lists with their item arrays (kept across rebuilds, freed only by
// ObjectLists_Free) and the collision pair set.
// Does not: walk instances or perform events (EventPass), or follow objects made at run time:
// the lists are built once per game start and are read-only until the next build.
// Threads: main thread only.
//
// Invariants: a list holds each object index at most once, in ascending order; a list holds an
// object only when its event for that entry has code, except Alarm lists, which also hold events
// without code so that those alarms still count down. Types 4 (collisions use the pair set), 11
// and 12 have empty lists, and so has every subtype above the bound its type is built to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

constexpr int32_t kEventListTypes = 15;
constexpr int32_t kEventListSubtypes = 256;

struct EventObjectList {
  int32_t capacity;
  int32_t* items;
};

// Resets and fills every list in type order, then CreateColPairs.
void ObjectLists_Build();
// Resets the 256 counts of the type and fills subtypes 0 to lastSubtype.
void ObjectLists_BuildType(int32_t type, int32_t lastSubtype);
// Marks the collision objects (object flag 8) and fills the pair set when the game needs it.
void CreateColPairs();
// Frees every item array and empties the pair set.
void ObjectLists_Free();

// The number of objects listed for (type, subtype) and their indices; 0 and null outside the
// tables.
int32_t ObjectLists_Count(int32_t type, int32_t subtype);
const int32_t* ObjectLists_Items(int32_t type, int32_t subtype);

// Key of a pair of objects with a collision event between them: (larger << 32) | smaller.
inline uint64_t CollisionPair_Key(int32_t a, int32_t b) {
  const uint32_t ua = static_cast<uint32_t>(a);
  const uint32_t ub = static_cast<uint32_t>(b);
  return ua > ub ? (static_cast<uint64_t>(ua) << 32 | ub) : (static_cast<uint64_t>(ub) << 32 | ua);
}

// 64-bit FNV-1a over the key's bytes.
struct CollisionPairHash {
  std::size_t operator()(uint64_t key) const {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (int i = 0; i < 8; ++i) {
      hash ^= (key >> (8 * i)) & 0xFF;
      hash *= 0x100000001B3ull;
    }
    return static_cast<std::size_t>(hash);
  }
};
using CollisionPairSet = std::unordered_set<uint64_t, CollisionPairHash>;

// The pairs built by the last CreateColPairs (empty when the game needed none); the collision
// pass consults it.
const CollisionPairSet& CollisionPairs();
bool CollisionPairs_Contains(int32_t a, int32_t b);
// Changes whenever the objects' collision events may have changed (every CreateColPairs and
// ObjectLists_Free), so that what is derived from them knows when to derive it again.
uint32_t CollisionEvents_Generation();
