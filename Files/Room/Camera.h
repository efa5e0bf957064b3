// Camera: the cameras through which room views look, and the manager that holds them by id.
//
// LEAST FORM that later work extends. Only what the view regions of the boundary events read: a
// camera's inverse view-projection matrix (row-vector convention, 16 floats, row-major) and
// whether it builds its view from position and size. Camera movement, target following,
// projection building and the camera built-ins extend this header; until then a camera's matrix
// is whatever its maker stored.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CCamera {
 public:
  float invViewProj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bool autoView = false;

  bool IsAutoView() const { return autoView; }
  // Brings an auto-view camera's matrices up to date (nothing to do in this form).
  void UpdateView() {}
  void GetInvViewProjMat(float out[16]) const;
};

class CCameraManager {
 public:
  // The camera of an id, null when none.
  static CCamera* GetCamera(int32_t id);
  // Takes ownership; answers the new camera's id.
  static int32_t AddCamera(CCamera* camera);
  // Removes every camera.
  static void Reset();
};
