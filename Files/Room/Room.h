// Room: the running room's instance lists and the instance-id map.
//
// LEAST FORM that later work extends. Only what the instance record and the with-iterator need:
// the current room, its active and deactivated instance lists (chained through each instance's
// next-active and previous-active links, new instances at the tail) and the map from instance id
// to instance; and what the event passes read: size, the persistent flag, and per view its
// visibility and camera. Loading rooms from the game file, layers, the rest of the views,
// persistence, activation passes, the room's removal of destroyed instances and drawing extend
// this header.
// Threads: main thread only.
#pragma once

#include <cstdint>

class CInstance;

constexpr int32_t kRoomViewCount = 8;

// One of a room's eight views: whether it shows and the camera it looks through (-1 none).
struct CView {
  bool visible = false;
  int32_t camera = -1;
};

class CRoom {
 public:
  int32_t width = 0;
  int32_t height = 0;
  bool persistent = false;
  bool viewsEnabled = false;
  CView views[kRoomViewCount];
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
