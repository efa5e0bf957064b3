// Camera: the cameras through which room views look, and the manager that holds them by id.
//
// LEAST FORM that later work extends. A camera holds its view rectangle, speeds, borders, angle,
// target and the flags that room ends read (made for a live room's view, kept), and the inverse
// view-projection matrix that the view regions of the boundary events read. Projection building,
// following, scripts and the camera built-ins extend this header; until then a camera's matrix is
// whatever its maker stored.
// Threads: main thread only.
//
// Invariant: a camera's id is its slot in the manager's table; the slots up to the first run-time
// slot hold the cameras of the game file's views and live for the whole run.
#pragma once

#include <cstdint>
#include <vector>

class CCamera {
 public:
  float invViewProj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float viewX = 0.0f;
  float viewY = 0.0f;
  float viewWidth = 0.0f;
  float viewHeight = 0.0f;
  float speedX = 0.0f;
  float speedY = 0.0f;
  float borderX = 0.0f;
  float borderY = 0.0f;
  float angle = 0.0f;
  int32_t target = -1;
  int32_t id = -1;
  bool autoView = false;
  bool madeForView = false;
  bool kept = false;

  bool IsAutoView() const { return autoView; }
  // Brings an auto-view camera's matrices up to date (nothing to do in this form).
  void UpdateView() {}
  void GetInvViewProjMat(float out[16]) const;
};

// A view record of the game file, as the camera maker reads it.
struct RoomViewRecord {
  int32_t viewX, viewY, viewWidth, viewHeight;
  int32_t speedX, speedY, borderX, borderY;
  int32_t follow;
};

class CCameraManager {
 public:
  // The camera of an id, null when none.
  static CCamera* GetCamera(int32_t id);
  // Takes ownership; answers the new camera's id (its slot: the first free one at or after the
  // first run-time slot, else a new one).
  static int32_t AddCamera(CCamera* camera);
  // A new camera from a room's view record.
  static CCamera* CreateFromView(const RoomViewRecord& record);
  // A copy of the camera of an id made for a live room's view; null when the id names none.
  static CCamera* Duplicate(int32_t id);
  static void Destroy(int32_t id);
  // Destroys every run-time camera made for a view and not kept.
  static void EndRoom();
  // The cameras made so far are the game file's: room ends never free them.
  static void SetFirstRuntimeSlotToCached();
  static int32_t FirstRuntimeSlot();
  // Removes every camera.
  static void Reset();
  static void Clear() { Reset(); }
};
