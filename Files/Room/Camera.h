// Camera: the cameras through which room views look, and the manager that holds them by id.
//
// A camera holds its view rectangle, speeds, borders, angle, target, the flags that room ends read
// (made for a live room's view, kept), its six matrices (kept consistent by the matrix setters:
// each inverse and the view-projection follow the matrix stored), and three script values (begin,
// end, update: a script index, a script reference or a method; -1 none). It builds its
// orthographic or perspective view, applies it to the device, runs its scripts with the manager's
// script instance as self, and follows its target each frame unless its update script ran.
// The manager knows the active camera, the one whose matrices the device uses while a view draws,
// and keeps the cameras of the default view and of the current room's eight views at hand.
// Threads: main thread only.
//
// Invariants: a camera's id is its slot in the manager's table; the slots up to the first run-time
// slot hold the cameras of the game file's views and live for the whole run. A camera whose script
// value is an object has a collector proxy, a root until the camera goes, that marks the values.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"

class IBuffer;
class SaveReader;
class CCamera;
class CInstance;

// The collector's view of a camera: keeps the methods stored as the camera's scripts reachable.
class Camera_GCProxy : public QnObjectBase {
 public:
  CCamera* camera;

  explicit Camera_GCProxy(CCamera* camera);
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  // The camera goes: the proxy forgets it and stops being a root, so the collector frees it.
  void Detach();
};

// Numbers, methods and script references pass; anything else is reported as
// "<name> :: invalid script reference" (and stored all the same by the setters).
bool Script_CheckReference(const RValue* value, const char* name);

#define VL_IDENTITY_MATRIX {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}

class CCamera {
 public:
  Camera_GCProxy* proxy = nullptr;
  float projection[16] = VL_IDENTITY_MATRIX;
  float view[16] = VL_IDENTITY_MATRIX;
  float viewProj[16] = VL_IDENTITY_MATRIX;
  float invProjection[16] = VL_IDENTITY_MATRIX;
  float invView[16] = VL_IDENTITY_MATRIX;
  float invViewProj[16] = VL_IDENTITY_MATRIX;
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
  RValue beginScript;
  RValue endScript;
  RValue updateScript;
  bool ortho2D = true;
  bool rebuildView = false;
  bool autoView = false;
  bool madeForView = false;
  bool kept = false;

  CCamera();
  ~CCamera();
  CCamera(const CCamera&) = delete;
  CCamera& operator=(const CCamera&) = delete;

  bool IsAutoView() const { return autoView; }
  // Brings an auto-view camera's matrices up to date.
  void UpdateView() {
    if (rebuildView) RebuildView();
  }
  void GetInvViewProjMat(float out[16]) const;

  // Store the matrix with its inverse and the view-projection with its inverse.
  void SetProjMat(const float m[16]);
  void SetViewMat(const float m[16]);
  void Update2DFlag();
  void BuildOrthoView(float centreX, float centreY);
  void BuildPerspectiveView(float centreX, float centreY);
  // Orthographic or perspective by the projection, at the rectangle's centre.
  void RebuildView();
  // Makes the camera's view and projection the device's.
  void Apply();
  // The per-frame update: the update script, else following the target within the borders,
  // speeds and room.
  void Update();
  // Copies the six matrices and the view rectangle and angle.
  void CopyFrom(const CCamera& source);

  // Runs a script value with the manager's script instance as self and other; false when the value
  // names no script (-1 or another negative number).
  bool RunScript(const RValue* script);
  bool RunBeginScript() { return RunScript(&beginScript); }
  bool RunEndScript() { return RunScript(&endScript); }
  // Checked under the built-in's name, then stored (objects through the collector proxy).
  void SetBeginScript(const RValue* value);
  void SetEndScript(const RValue* value);
  void SetUpdateScript(const RValue* value);
  // Drops the proxy's hold and the three script values (they become undefined).
  void Release();

  // The camera's record in a saved game.
  void Serialise(IBuffer* buffer) const;
  // Fills the camera from a record; false when the record is cut short (the camera is then only
  // partly filled: callers read into a camera of their own).
  bool Deserialise(SaveReader& reader);
};

#undef VL_IDENTITY_MATRIX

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
  // The slot of an id, -1 when none (the view-camera entries are not consulted).
  static int32_t FindIndex(int32_t id);
  // Takes ownership; answers the new camera's id (its slot: the first free one at or after the
  // first run-time slot; on a full table the table doubles and the first new slot is taken).
  static int32_t AddCamera(CCamera* camera);
  static CCamera* CreateCamera();
  static int32_t SlotCount();
  static CCamera* GetActiveCamera();
  // -1 or an id that names no camera leaves none active.
  static void SetActiveCamera(int32_t id);
  // A new camera from a room's view record.
  static CCamera* CreateFromView(const RoomViewRecord& record);
  // A copy of the camera of an id made for a live room's view; null when the id names none.
  static CCamera* Duplicate(int32_t id);
  static void Destroy(int32_t id);
  // Entry 0: the default view camera; 1 to 8: the current room's view cameras.
  static void UpdateViewCameras();
  // Makes the script instance when there is none; refreshes the view-camera entries.
  static void StartRoom();
  // Forgets the script instance, destroys every run-time camera made for a view and not kept and
  // clears the view-camera entries.
  static void EndRoom();
  // The camera made on the first request.
  static CCamera* GetDefaultCamera();
  // The instance camera scripts run with (made when missing).
  static CInstance* ScriptInstance();
  // The cameras made so far are the game file's: room ends never free them.
  static void SetFirstRuntimeSlotToCached();
  static int32_t FirstRuntimeSlot();
  // Removes every camera.
  static void Reset();
  // The camera table in a saved game: the slot count, then per slot a present flag and the record.
  static void Serialise(IBuffer* buffer);
  // Walks a saved table without changing anything: false when it is cut short, its slot count
  // cannot fit the bytes left, or a camera's id is not one of its slots.
  static bool CheckSaved(IBuffer* buffer);
  // Destroys every camera and puts each saved one in the slot of its id. Call only after
  // CheckSaved passed on the same bytes.
  static bool Deserialise(IBuffer* buffer);
  static void Clear() { Reset(); }
};
