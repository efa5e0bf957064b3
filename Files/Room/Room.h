// Room: the running room's instance lists and the instance-id map.
//
// LEAST FORM that later work extends. Only what the instance record and the with-iterator need:
// the current room, its active and deactivated instance lists (chained through each instance's
// next-active and previous-active links, new instances at the tail) and the map from instance id
// to instance. Loading rooms from the game file, layers, views, persistence, activation passes,
// the room's removal of destroyed instances and drawing extend this header.
// Threads: main thread only.
#pragma once

#include <cstdint>

class CInstance;

class CRoom {
 public:
  CInstance* activeFirst = nullptr;
  CInstance* activeLast = nullptr;
  int32_t activeCount = 0;
  CInstance* deactivatedFirst = nullptr;
  CInstance* deactivatedLast = nullptr;
  int32_t deactivatedCount = 0;

  CRoom() = default;
  ~CRoom();
  CRoom(const CRoom&) = delete;
  CRoom& operator=(const CRoom&) = delete;

  // Appends an instance to the active list and the instance-id map.
  void AddInstance(CInstance* instance);
  // Appends an instance to the deactivated list (flag 0x80000: parked) and the instance-id map.
  void AddDeactivatedInstance(CInstance* instance);
  // Takes an instance out of whichever of the two lists holds it and out of the id map.
  void RemoveInstance(CInstance* instance);
};

// Null before the first room and while no room is active.
extern CRoom* CurrentRoom;

// The instance that the room's instance-id map holds for an id, or null.
CInstance* InstanceIdMap_Find(int32_t id);
