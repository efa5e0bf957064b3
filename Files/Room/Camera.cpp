// Camera: least form of the cameras (see the header).
#include "Files/Room/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Save.h"
#include "Files/Script/Script_Table.h"

namespace {

// Keeps cameras in one table where a camera's id is its slot, and turns their rectangle and angle
// into the matrices used for drawing. The slots own the cameras; the active, default and view
// pointers beside them are borrowed, so removal goes through Destroy or Reset, which clear them.
// Update runs the camera's script or moves the rectangle after its target, and Apply hands the
// matrices to the graphics code. Script values under garbage collection are marked through a proxy
// object. Saving writes the table slot by slot, and CheckSaved can read it through before
// Deserialise replaces the live cameras.
constexpr float kCameraEyeDistance = -16000.0f;
// Measured from the eye at z -16000, this reaches z 16000, so the orthographic view covers equal
// depth on both sides of z 0.
constexpr float kCameraFar = 32000.0f;
constexpr float kCameraPi = 3.14159265358979f;
constexpr int32_t kCameraViewEntries = 9;
constexpr int32_t kCameraScriptIdBase = 100000;

struct CameraTable {
  // Starts with one empty slot; grows by doubling.
  std::vector<std::unique_ptr<CCamera>> slots = std::vector<std::unique_ptr<CCamera>>(1);
  // New cameras are placed from this slot on and EndRoom clears from here; lower slots are left
  // alone by both.
  int32_t firstRuntimeSlot = 0;
  // Slot of the camera last added or last found by the index check, -1 for none.
  // SetFirstRuntimeSlotToCached also builds on it.
  int32_t cachedIndex = -1;
  CCamera* active = nullptr;
  CCamera* defaultCamera = nullptr;
  CInstance* scriptInstance = nullptr;
  // Entry 0 the default view camera, 1 to 8 the current room's views; refreshed whenever a camera
  // goes, so no entry outlives its camera.
  CCamera* viewCameras[kCameraViewEntries] = {};
};

CameraTable& Camera_Table() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& table = *new CameraTable();
  return table;
}

// Numbers, methods and script references name a script.
bool Camera_IsScriptValue(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: return true;
    case VALUE_REF: return RefValue_TypeOf(v->v64) == kRefTypeScript;
    case VALUE_OBJECT: return v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_SCRIPTREF;
    default: return false;
  }
}

// One script value replaced: a collected value (a method, or an array that the check refused and
// the slot keeps all the same) gives the camera its proxy first, and the store names the proxy,
// which marks the slot, as its holder.
void Camera_StoreScript(CCamera* camera, RValue* slot, const RValue* value, const char* name) {
  // The check reports but does not stop the store: a string is kept after the error, and RunScript
  // later returns false for it.
  Script_CheckReference(value, name);
  // Plain numbers need no marking, so a camera that holds nothing else has no proxy and the
  // assignment below gets a null holder.
  if (RValue_IsCollectedKind(RValue_Kind(value)) && camera->proxy == nullptr) {
    camera->proxy = new Camera_GCProxy(camera);
  }
  RValue_AssignIn(camera->proxy, slot, value);
}

}  // namespace

bool Script_CheckReference(const RValue* value, const char* name) {
  if (Camera_IsScriptValue(value)) return true;
  Error_Show("%s :: invalid script reference", name);
  return false;
}

// Registered as a root, the proxy is kept by the collector until Detach, although no script value
// refers to it.
Camera_GCProxy::Camera_GCProxy(CCamera* owner) : QnObjectBase(0, VALUE_UNSET), camera(owner) {
  objectKind = OBJECT_KIND_CONTAINER;
  GC_RegisterRootedObject(this);
}

bool Camera_GCProxy::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  // Null after Detach: the script slots are part of the camera and may be gone while the proxy
  // still waits for collection.
  if (camera != nullptr) {
    RValue_MarkForGC(&camera->beginScript);
    RValue_MarkForGC(&camera->endScript);
    RValue_MarkForGC(&camera->updateScript);
  }
  return true;
}

void Camera_GCProxy::Free(bool recycle) {
  ReleaseMembers(recycle);
  prototype = nullptr;
  delete this;
}

void Camera_GCProxy::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// Does not delete the proxy. Without its root it is left to the collector, and the cleared pointer
// keeps a late marking pass away from the camera's memory.
void Camera_GCProxy::Detach() {
  camera = nullptr;
  GC_RemoveRoot(this);
}

CCamera::CCamera() {
  // -1 stands for no script: RunScript turns negative numbers down, so a new camera goes straight
  // to following its target.
  RValue_InitReal(&beginScript, -1.0);
  RValue_InitReal(&endScript, -1.0);
  RValue_InitReal(&updateScript, -1.0);
}

CCamera::~CCamera() { Release(); }

void CCamera::Release() {
  // Detach comes before the values are freed, so the collector cannot mark slots that no longer
  // hold anything.
  if (proxy != nullptr) proxy->Detach();
  proxy = nullptr;
  RValue_Free(&beginScript);
  RValue_Free(&endScript);
  RValue_Free(&updateScript);
}

void CCamera::SetBeginScript(const RValue* value) { Camera_StoreScript(this, &beginScript, value, "camera_set_begin_script"); }
void CCamera::SetEndScript(const RValue* value) { Camera_StoreScript(this, &endScript, value, "camera_set_end_script"); }
void CCamera::SetUpdateScript(const RValue* value) {
  Camera_StoreScript(this, &updateScript, value, "camera_set_update_script");
}

// Returns whether a call was made, not what the script returned. An object value is called as a
// method; other script values are reduced to an index.
bool CCamera::RunScript(const RValue* script) {
  const bool method = RValue_Kind(script) == VALUE_OBJECT;
  int32_t index = -1;
  if (!method) {
    if (!Camera_IsScriptValue(script)) return false;
    RValue copy;
    // The conversion takes a non-const value, so it works on a bit copy. The copy owns nothing and
    // is not freed.
    RValue_CopyBits(&copy, script);
    index = QnGetInt32(&copy, 0);
    if (index < 0) return false;
  }
  CInstance* self = CCameraManager::ScriptInstance();
  RValue result;
  RValue_InitUndefined(&result);
  if (method) {
    Method_CallOnSelf(self, &result, script, 0, nullptr);
  } else {
    // Indexes below 100000 are shifted into the script id range: 5 becomes 100005, while 100005
    // passes unchanged.
    Script_Call(index < kCameraScriptIdBase ? index + kCameraScriptIdBase : index, self, self, 0, &result, nullptr);
  }
  // The script may have returned a string or another value that holds memory, so the unused result
  // is released.
  RValue_Free(&result);
  return true;
}

// Takes over what the camera shows, not how it behaves: id, target, speeds, borders and scripts
// stay as they are. Duplicate is the fuller copy.
void CCamera::CopyFrom(const CCamera& source) {
  std::memcpy(projection, source.projection, sizeof projection);
  std::memcpy(view, source.view, sizeof view);
  std::memcpy(viewProj, source.viewProj, sizeof viewProj);
  std::memcpy(invProjection, source.invProjection, sizeof invProjection);
  std::memcpy(invView, source.invView, sizeof invView);
  std::memcpy(invViewProj, source.invViewProj, sizeof invViewProj);
  viewX = source.viewX;
  viewY = source.viewY;
  viewWidth = source.viewWidth;
  viewHeight = source.viewHeight;
  angle = source.angle;
}

void CCamera::GetInvViewProjMat(float out[16]) const { std::memcpy(out, invViewProj, sizeof invViewProj); }

void CCamera::SetProjMat(const float m[16]) {
  std::memcpy(projection, m, sizeof projection);
  // Matrix_Inverse works in place, so the inverse starts as a copy of the matrix. The combined
  // matrix and its inverse depend on both view and projection and are redone whichever of the two
  // changes.
  std::memcpy(invProjection, m, sizeof invProjection);
  Matrix_Inverse(invProjection);
  Matrix_Multiply(viewProj, view, projection);
  std::memcpy(invViewProj, viewProj, sizeof invViewProj);
  Matrix_Inverse(invViewProj);
  Update2DFlag();
}

void CCamera::SetViewMat(const float m[16]) {
  std::memcpy(view, m, sizeof view);
  std::memcpy(invView, m, sizeof invView);
  Matrix_Inverse(invView);
  Matrix_Multiply(viewProj, view, projection);
  std::memcpy(invViewProj, viewProj, sizeof invViewProj);
  Matrix_Inverse(invViewProj);
  Update2DFlag();
}

// Rows and columns of the elements whose zero makes the camera plain 2D.
void CCamera::Update2DFlag() {
  const float* p = projection;
  // Element 11 is the one RebuildView tests to tell a perspective projection from an orthographic
  // one, so a perspective camera does not count as 2D.
  ortho2D = p[1] == 0 && p[2] == 0 && p[4] == 0 && p[6] == 0 && p[8] == 0 && p[9] == 0 && p[11] == 0 &&
            view[2] == 0 && view[6] == 0;
}

void CCamera::BuildOrthoView(float cx, float cy) {
  // Degrees become radians with the sign turned. Angle 0 gives the up vector (0, 1, 0), and angle
  // 90 gives about (-1, 0, 0).
  const float a = -(angle * kCameraPi / 180.0f);
  float m[16];
  Matrix_BuildLookAt(m, cx, cy, kCameraEyeDistance, cx, cy, 0.0f, std::sin(a), std::cos(a), 0.0f);
  SetViewMat(m);
  Matrix_BuildOrtho(m, viewWidth, viewHeight, 0.0f, kCameraFar);
  // After SetViewMat the combined matrix still holds the old projection; this second setter brings
  // it up to date.
  SetProjMat(m);
  rebuildView = false;
}

void CCamera::BuildPerspectiveView(float cx, float cy) {
  const float a = -(angle * kCameraPi / 180.0f);
  float m[16];
  // The eye stands one view width in front of z 0, so a wider view moves it further back instead
  // of using the fixed orthographic distance.
  Matrix_BuildLookAt(m, cx, cy, -viewWidth, cx, cy, 0.0f, std::sin(a), std::cos(a), 0.0f);
  SetViewMat(m);
  // A 640 by 480 view gives -0.75 here. The test avoids a division by zero for a view without
  // width.
  Matrix_BuildPerspective(m, 1.0f, viewWidth != 0 ? -(viewHeight / viewWidth) : 0.0f, 1.0f, kCameraFar);
  SetProjMat(m);
  rebuildView = false;
}

// Keeps the kind of projection the camera already has, but replaces both matrices, so custom ones
// set earlier are lost. The centre of a view at x 100 with width 640 is 420.
void CCamera::RebuildView() {
  const float cx = viewX + viewWidth * 0.5f, cy = viewY + viewHeight * 0.5f;
  if (projection[11] == 0) {
    BuildOrthoView(cx, cy);
  } else {
    BuildPerspectiveView(cx, cy);
  }
}

void CCamera::Apply() {
  // Matrices may lag behind the view fields while the flag is set, so they are rebuilt before
  // anything reads them.
  if (rebuildView) RebuildView();
  Graphics_UpdateViewArea(view, projection, invView, invViewProj);
  static const float kFlipY[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float flipped[16];
  // The flip goes into a local matrix. The stored projection stays unflipped, so repeated calls do
  // not turn the picture back, and the view area above is worked out from the unflipped one.
  Matrix_Multiply(flipped, projection, kFlipY);
  Graphics_SetMatrices(nullptr, view, flipped);
}

namespace {

// The instance a camera follows: an id from 100000 on, else the first live instance of an object
// (descendants included).
CInstance* Camera_FindTarget(int32_t target) {
  constexpr uint32_t kNotFollowed = 0x100003;
  if (target >= kFirstInstanceId) {
    CInstance* i = InstanceIdMap_Find(target);
    // An instance id that is missing or passed over gives null; there is no fallback to an object.
    return i != nullptr && (i->instFlags & kNotFollowed) == 0 ? i : nullptr;
  }
  CObject* object = Object_Find(target);
  if (object == nullptr) return nullptr;
  for (CInstanceListNode* n = object->allInstances.first; n != nullptr; n = n->next) {
    if (n->instance != nullptr && (n->instance->instFlags & kNotFollowed) == 0) return n->instance;
  }
  return nullptr;
}

// Returns the new near edge of the view on one axis, moving it no further than needed to keep the
// target a border's width inside.
float Camera_Follow(float pos, float size, float border, float target) {
  // Borders that meet leave no free band, so the target is centred: size 640, border 400 and
  // target 1000 give 680.
  if (2 * border >= size) return target - size / 2;
  // Too near the low edge: position 100, border 50 and target 120 give 70.
  if (pos > target - border) return target - border;
  // Too near the high edge: position 0, size 640, border 100 and target 600 give 60.
  if (target + border > pos + size) return target + border - size;
  return pos;
}

float Camera_LimitMove(float from, float to, float speed) {
  // A negative speed means no limit. Otherwise the step is capped, so going from 100 to 130 at
  // speed 8 ends at 108, and speed 0 holds the view still.
  if (speed < 0) return to;
  if (to < from - speed) to = from - speed;
  if (to > from + speed) to = from + speed;
  return to;
}

}  // namespace

void CCamera::Update() {
  // A script that ran replaces the following altogether. It may have changed the view, hence the
  // check of the flag.
  if (RunScript(&updateScript)) {
    if (rebuildView) RebuildView();
    return;
  }
  CInstance* inst = target >= 0 ? Camera_FindTarget(target) : nullptr;
  if (inst != nullptr) {
    inst->PrepareCollision(true);
    const float ix = std::floor(inst->x), iy = std::floor(inst->y);
    float nx = std::max(0.0f, Camera_Follow(viewX, viewWidth, borderX, ix));
    float ny = std::max(0.0f, Camera_Follow(viewY, viewHeight, borderY, iy));
    if (CurrentRoom != nullptr) {
      // Stops the view at the room's far edge: 640 wide in a room of 1000, it goes no further than
      // 360. This runs after the limit at 0 and wins when the room is smaller than the view.
      if (nx + viewWidth > static_cast<float>(CurrentRoom->width)) nx = static_cast<float>(CurrentRoom->width) - viewWidth;
      if (ny + viewHeight > static_cast<float>(CurrentRoom->height)) ny = static_cast<float>(CurrentRoom->height) - viewHeight;
    }
    // The speed limit comes last, so a view outside the room glides back at its own speed instead
    // of jumping.
    viewX = Camera_LimitMove(viewX, nx, speedX);
    viewY = Camera_LimitMove(viewY, ny, speedY);
    RebuildView();
    return;
  }
  if (rebuildView) RebuildView();
}

// The cached slot and the view-camera entries answer the common lookups; an id is its slot, so
// the rest is one index check.
CCamera* CCameraManager::GetCamera(int32_t id) {
  CameraTable& t = Camera_Table();
  // The cached slot may have been emptied or lie beyond the table, so both are checked before its
  // camera is used.
  if (t.cachedIndex >= 0 && static_cast<size_t>(t.cachedIndex) < t.slots.size()) {
    CCamera* cached = t.slots[static_cast<size_t>(t.cachedIndex)].get();
    if (cached != nullptr && cached->id == id) return cached;
  }
  for (CCamera* c : t.viewCameras) {
    if (c != nullptr && c->id == id) return c;
  }
  const int32_t slot = FindIndex(id);
  if (slot < 0) return nullptr;
  t.cachedIndex = slot;
  return t.slots[static_cast<size_t>(slot)].get();
}

// Gives -1 for an id outside the table and also for an empty slot, so a result of 0 or more can be
// used without a null test.
int32_t CCameraManager::FindIndex(int32_t id) {
  const auto& slots = Camera_Table().slots;
  if (id < 0 || static_cast<size_t>(id) >= slots.size() || slots[static_cast<size_t>(id)] == nullptr) return -1;
  return id;
}

int32_t CCameraManager::AddCamera(CCamera* camera) {
  CameraTable& t = Camera_Table();
  // The search starts at the first runtime slot, so gaps below it are not filled again.
  size_t slot = static_cast<size_t>(t.firstRuntimeSlot);
  while (slot < t.slots.size() && t.slots[slot] != nullptr) ++slot;
  // A full table of 4 grows to 8. The first runtime slot can lie past the end, and the larger of
  // the two sizes then makes sure the chosen slot exists.
  if (slot >= t.slots.size()) t.slots.resize(std::max(slot + 1, t.slots.size() * 2));
  // The table owns the camera from here on; callers keep a borrowed pointer.
  t.slots[slot].reset(camera);
  camera->id = static_cast<int32_t>(slot);
  t.cachedIndex = camera->id;
  return camera->id;
}

CCamera* CCameraManager::CreateCamera() {
  auto* camera = new CCamera;
  AddCamera(camera);
  return camera;
}

int32_t CCameraManager::SlotCount() { return static_cast<int32_t>(Camera_Table().slots.size()); }

CCamera* CCameraManager::GetActiveCamera() { return Camera_Table().active; }

// An id without a camera leaves no camera active.
void CCameraManager::SetActiveCamera(int32_t id) { Camera_Table().active = GetCamera(id); }

CCamera* CCameraManager::CreateFromView(const RoomViewRecord& r) {
  auto* camera = new CCamera;
  camera->viewX = static_cast<float>(r.viewX);
  camera->viewY = static_cast<float>(r.viewY);
  camera->viewWidth = static_cast<float>(r.viewWidth);
  camera->viewHeight = static_cast<float>(r.viewHeight);
  camera->speedX = static_cast<float>(r.speedX);
  camera->speedY = static_cast<float>(r.speedY);
  camera->borderX = static_cast<float>(r.borderX);
  camera->borderY = static_cast<float>(r.borderY);
  camera->target = r.follow;
  AddCamera(camera);
  // Called directly and not through RebuildView, which would choose by a projection this new
  // camera has not been given yet.
  camera->BuildOrthoView(camera->viewX + camera->viewWidth * 0.5f, camera->viewY + camera->viewHeight * 0.5f);
  return camera;
}

CCamera* CCameraManager::Duplicate(int32_t id) {
  CCamera* source = GetCamera(id);
  if (source == nullptr) return nullptr;
  auto* camera = new CCamera;
  camera->viewX = source->viewX;
  camera->viewY = source->viewY;
  camera->viewWidth = source->viewWidth;
  camera->viewHeight = source->viewHeight;
  camera->speedX = source->speedX;
  camera->speedY = source->speedY;
  camera->borderX = source->borderX;
  camera->borderY = source->borderY;
  camera->angle = source->angle;
  camera->target = source->target;
  // The setters give the copy a proxy of its own when a script is a method. Copying the values
  // directly would leave them unmarked by the collector.
  camera->SetBeginScript(&source->beginScript);
  camera->SetEndScript(&source->endScript);
  camera->SetUpdateScript(&source->updateScript);
  // Setting both matrices also works out the copy's inverses, combined matrix and 2D flag.
  camera->SetViewMat(source->view);
  camera->SetProjMat(source->projection);
  // Marks the copy for removal in EndRoom, unless the source's kept flag came along.
  camera->madeForView = true;
  camera->kept = source->kept;
  AddCamera(camera);
  return camera;
}

void CCameraManager::Destroy(int32_t id) {
  CameraTable& t = Camera_Table();
  CCamera* camera = GetCamera(id);
  if (camera == nullptr) return;
  if (t.active == camera) t.active = nullptr;
  if (t.defaultCamera == camera) t.defaultCamera = nullptr;
  GR_Surface_ForgetCamera(id);
  // Cleared by hand because UpdateViewCameras does nothing when there is no current room.
  for (CCamera*& c : t.viewCameras) {
    if (c == camera) c = nullptr;
  }
  t.slots[static_cast<size_t>(id)].reset();
  if (t.cachedIndex == id) t.cachedIndex = -1;
  // Must follow the emptying of the slot: the room's views may still name this id, and the refresh
  // would otherwise put the camera back.
  UpdateViewCameras();
}

void CCameraManager::UpdateViewCameras() {
  if (CurrentRoom == nullptr) return;
  CameraTable& t = Camera_Table();
  auto slotCamera = [&t](int32_t id) {
    const int32_t slot = FindIndex(id);
    return slot < 0 ? nullptr : t.slots[static_cast<size_t>(slot)].get();
  };
  t.viewCameras[0] = slotCamera(g_RoomDraw.defaultViewCamera);
  // View v sits in entry v + 1, as entry 0 is the default view camera. The lookup goes through
  // FindIndex and so leaves the cached slot alone.
  for (int32_t v = 0; v < kRoomViewCount; ++v) t.viewCameras[v + 1] = slotCamera(CurrentRoom->views[v].camera);
}

// Made on first use and shared by all camera scripts as their self. EndRoom and Reset drop it, and
// the next call makes a new one.
CInstance* CCameraManager::ScriptInstance() {
  CameraTable& t = Camera_Table();
  if (t.scriptInstance == nullptr) {
    // Kept only once it is a root: a refused root leaves the new instance to the collector.
    CInstance* made = new CInstance(0.0f, 0.0f, 0, g_InternalObjectIndex, false);
    GC_AddRoot(made);
    t.scriptInstance = made;
  }
  return t.scriptInstance;
}

void CCameraManager::StartRoom() {
  ScriptInstance();
  UpdateViewCameras();
}

// The script instance is left to the collector once it is no root.
static void Camera_ForgetScriptInstance(CameraTable& t) {
  if (t.scriptInstance == nullptr) return;
  GC_RemoveRoot(t.scriptInstance);
  t.scriptInstance = nullptr;
}

void CCameraManager::EndRoom() {
  CameraTable& t = Camera_Table();
  Camera_ForgetScriptInstance(t);
  for (size_t i = static_cast<size_t>(t.firstRuntimeSlot); i < t.slots.size(); ++i) {
    const CCamera* c = t.slots[i].get();
    if (c != nullptr && c->madeForView && !c->kept) Destroy(static_cast<int32_t>(i));
  }
  // Comes after the loop because each Destroy fills these entries again from the current room.
  for (CCamera*& c : t.viewCameras) c = nullptr;
}

CCamera* CCameraManager::GetDefaultCamera() {
  CameraTable& t = Camera_Table();
  // The default camera takes an ordinary slot. Destroy clears this pointer, so a later call makes
  // another one.
  if (t.defaultCamera == nullptr) t.defaultCamera = CreateCamera();
  return t.defaultCamera;
}

void CCameraManager::SetFirstRuntimeSlotToCached() {
  CameraTable& t = Camera_Table();
  // Relies on the cached slot being that of the last camera added, so call it before another
  // lookup moves the cache. Cached slot 4 makes 5 the first runtime slot.
  t.firstRuntimeSlot = t.cachedIndex < 0 ? 0 : t.cachedIndex + 1;
}

int32_t CCameraManager::FirstRuntimeSlot() { return Camera_Table().firstRuntimeSlot; }

void CCameraManager::Reset() {
  CameraTable& t = Camera_Table();
  for (CCamera*& c : t.viewCameras) c = nullptr;
  // Deletes the cameras themselves; the borrowed pointers to them are cleared in this same
  // function.
  t.slots.clear();
  t.slots.resize(1);
  t.firstRuntimeSlot = 0;
  t.cachedIndex = -1;
  t.active = nullptr;
  t.defaultCamera = nullptr;
  Camera_ForgetScriptInstance(t);
}

// ---- Saved games ----------------------------------------------------------------------------------

namespace {

// The three script values of a camera as script numbers: a method or a value that names no script
// is saved as -1 (a saved game holds no methods).
void Camera_WriteScript(IBuffer* buffer, const RValue& script) {
  int32_t index = -1;
  if (Camera_IsScriptValue(&script) && RValue_Kind(&script) != VALUE_OBJECT) {
    RValue copy;
    RValue_CopyBits(&copy, &script);
    index = QnGetInt32(&copy, 0);
  }
  SaveGame_WriteInt(buffer, index);
}

void Camera_ReadScript(SaveReader& r, RValue* slot) {
  RValue_Free(slot);
  // Saved scripts come back as plain numbers, which need no proxy.
  RValue_InitReal(slot, r.Int());
}

}  // namespace

// The order here is the saved format, and Deserialise must read in the same one: id, six matrices
// of 16 floats, nine view floats, target, three scripts, two flags.
void CCamera::Serialise(IBuffer* buffer) const {
  SaveGame_WriteInt(buffer, id);
  for (const float* m : {projection, view, viewProj, invProjection, invView, invViewProj}) {
    for (int32_t i = 0; i < 16; ++i) SaveGame_WriteFloat(buffer, m[i]);
  }
  for (float f : {viewX, viewY, viewWidth, viewHeight, speedX, speedY, borderX, borderY, angle}) SaveGame_WriteFloat(buffer, f);
  SaveGame_WriteInt(buffer, target);
  Camera_WriteScript(buffer, beginScript);
  Camera_WriteScript(buffer, endScript);
  Camera_WriteScript(buffer, updateScript);
  SaveGame_WriteInt(buffer, ortho2D ? 1 : 0);
  SaveGame_WriteInt(buffer, rebuildView ? 1 : 0);
}

bool CCamera::Deserialise(SaveReader& r) {
  id = r.Int();
  for (float* m : {projection, view, viewProj, invProjection, invView, invViewProj}) {
    for (int32_t i = 0; i < 16; ++i) m[i] = r.Float();
  }
  for (float* f : {&viewX, &viewY, &viewWidth, &viewHeight, &speedX, &speedY, &borderX, &borderY, &angle}) *f = r.Float();
  target = r.Int();
  Camera_ReadScript(r, &beginScript);
  Camera_ReadScript(r, &endScript);
  Camera_ReadScript(r, &updateScript);
  ortho2D = r.Bool();
  rebuildView = r.Bool();
  // Fields are filled even when the data runs out, so a caller has to drop the camera on false.
  return r.ok();
}

void CCameraManager::Serialise(IBuffer* buffer) {
  const auto& slots = Camera_Table().slots;
  SaveGame_WriteInt(buffer, static_cast<int32_t>(slots.size()));
  for (const auto& camera : slots) {
    SaveGame_WriteInt(buffer, camera != nullptr ? 1 : 0);
    if (camera != nullptr) camera->Serialise(buffer);
  }
}

namespace {

// Reads the table through the reader; each present camera goes to the visitor.
template <typename Visit>
bool Camera_ReadTable(SaveReader& r, Visit visit) {
  const int32_t slots = r.Count(4);  // an empty slot is its flag alone
  for (int32_t i = 0; i < slots && r.ok(); ++i) {
    if (r.Int() == 0) continue;
    // Held by a unique_ptr until the visitor takes it, so a camera that fails to read is deleted
    // on the way out.
    auto camera = std::make_unique<CCamera>();
    // A camera's id is its slot: one outside the saved table would make the load grow the table
    // to whatever the bytes say.
    if (!camera->Deserialise(r) || camera->id < 0 || camera->id >= slots) {
      r.Fail();
      break;
    }
    visit(std::move(camera));
  }
  return r.ok();
}

}  // namespace

// Reads the whole table and drops the cameras it builds. The live table is untouched, so a damaged
// save can be turned down before Deserialise destroys anything.
bool CCameraManager::CheckSaved(IBuffer* buffer) {
  SaveReader r(buffer);
  if (Camera_ReadTable(r, [](std::unique_ptr<CCamera>) {})) return true;
  g_DebugConsole->Output("WARNING: Game load failed, the saved cameras are damaged\n");
  return false;
}

bool CCameraManager::Deserialise(IBuffer* buffer) {
  CameraTable& t = Camera_Table();
  // Goes from slot 0, not from the first runtime slot, so cameras below it are replaced too.
  for (size_t i = 0; i < t.slots.size(); ++i) Destroy(static_cast<int32_t>(i));
  SaveReader r(buffer);
  return Camera_ReadTable(r, [&t](std::unique_ptr<CCamera> camera) {
    const auto slot = static_cast<size_t>(camera->id);
    if (slot >= t.slots.size()) t.slots.resize(slot + 1);
    // If two saved cameras carry the same id, the later one wins. Destroy clears the borrowed
    // pointers to the earlier one before it is deleted.
    Destroy(camera->id);
    t.slots[slot] = std::move(camera);
  });
}
