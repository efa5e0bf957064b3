// Camera: least form of the cameras (see the header).
#include "Files/Room/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Save.h"

namespace {

constexpr float kCameraEyeDistance = -16000.0f;
constexpr float kCameraFar = 32000.0f;
constexpr float kCameraPi = 3.14159265358979f;

struct CameraTable {
  // Starts with one empty slot; grows by doubling.
  std::vector<std::unique_ptr<CCamera>> slots = std::vector<std::unique_ptr<CCamera>>(1);
  int32_t firstRuntimeSlot = 0;
  int32_t cachedIndex = -1;
  CCamera* active = nullptr;
};

CameraTable& Camera_Table() {
  static CameraTable table;
  return table;
}

}  // namespace

void CCamera::GetInvViewProjMat(float out[16]) const { std::memcpy(out, invViewProj, sizeof invViewProj); }

void CCamera::SetProjMat(const float m[16]) {
  std::memcpy(projection, m, sizeof projection);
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
  ortho2D = p[1] == 0 && p[2] == 0 && p[4] == 0 && p[6] == 0 && p[8] == 0 && p[9] == 0 && p[11] == 0 &&
            view[2] == 0 && view[6] == 0;
}

void CCamera::BuildOrthoView(float cx, float cy) {
  const float a = -(angle * kCameraPi / 180.0f);
  float m[16];
  Matrix_BuildLookAt(m, cx, cy, kCameraEyeDistance, cx, cy, 0.0f, std::sin(a), std::cos(a), 0.0f);
  SetViewMat(m);
  Matrix_BuildOrtho(m, viewWidth, viewHeight, 0.0f, kCameraFar);
  SetProjMat(m);
  rebuildView = false;
}

void CCamera::BuildPerspectiveView(float cx, float cy) {
  const float a = -(angle * kCameraPi / 180.0f);
  float m[16];
  Matrix_BuildLookAt(m, cx, cy, -viewWidth, cx, cy, 0.0f, std::sin(a), std::cos(a), 0.0f);
  SetViewMat(m);
  Matrix_BuildPerspective(m, 1.0f, viewWidth != 0 ? -(viewHeight / viewWidth) : 0.0f, 1.0f, kCameraFar);
  SetProjMat(m);
  rebuildView = false;
}

void CCamera::RebuildView() {
  const float cx = viewX + viewWidth * 0.5f, cy = viewY + viewHeight * 0.5f;
  if (projection[11] == 0) {
    BuildOrthoView(cx, cy);
  } else {
    BuildPerspectiveView(cx, cy);
  }
}

void CCamera::Apply() {
  if (rebuildView) RebuildView();
  Graphics_UpdateViewArea(view, projection, invView, invViewProj);
  static const float kFlipY[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float flipped[16];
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
    return i != nullptr && (i->instFlags & kNotFollowed) == 0 ? i : nullptr;
  }
  CObject* object = Object_Find(target);
  if (object == nullptr) return nullptr;
  for (CInstanceListNode* n = object->allInstances.first; n != nullptr; n = n->next) {
    if (n->instance != nullptr && (n->instance->instFlags & kNotFollowed) == 0) return n->instance;
  }
  return nullptr;
}

float Camera_Follow(float pos, float size, float border, float target) {
  if (2 * border >= size) return target - size / 2;
  if (pos > target - border) return target - border;
  if (target + border > pos + size) return target + border - size;
  return pos;
}

float Camera_LimitMove(float from, float to, float speed) {
  if (speed < 0) return to;
  if (to < from - speed) to = from - speed;
  if (to > from + speed) to = from + speed;
  return to;
}

}  // namespace

void CCamera::Update() {
  CInstance* inst = target >= 0 ? Camera_FindTarget(target) : nullptr;
  if (inst != nullptr) {
    if (inst->instFlags & kInstanceBoxDirty) inst->ComputeBoundingBox(true);
    const float ix = std::floor(inst->x), iy = std::floor(inst->y);
    float nx = std::max(0.0f, Camera_Follow(viewX, viewWidth, borderX, ix));
    float ny = std::max(0.0f, Camera_Follow(viewY, viewHeight, borderY, iy));
    if (CurrentRoom != nullptr) {
      if (nx + viewWidth > static_cast<float>(CurrentRoom->width)) nx = static_cast<float>(CurrentRoom->width) - viewWidth;
      if (ny + viewHeight > static_cast<float>(CurrentRoom->height)) ny = static_cast<float>(CurrentRoom->height) - viewHeight;
    }
    viewX = Camera_LimitMove(viewX, nx, speedX);
    viewY = Camera_LimitMove(viewY, ny, speedY);
    RebuildView();
    return;
  }
  if (rebuildView) RebuildView();
}

CCamera* CCameraManager::GetCamera(int32_t id) {
  auto& slots = Camera_Table().slots;
  if (id < 0 || static_cast<size_t>(id) >= slots.size()) return nullptr;
  return slots[static_cast<size_t>(id)].get();
}

int32_t CCameraManager::AddCamera(CCamera* camera) {
  CameraTable& t = Camera_Table();
  size_t slot = static_cast<size_t>(t.firstRuntimeSlot);
  while (slot < t.slots.size() && t.slots[slot] != nullptr) ++slot;
  if (slot >= t.slots.size()) t.slots.resize(std::max(slot + 1, t.slots.size() * 2));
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
  camera->BuildOrthoView(camera->viewX + camera->viewWidth * 0.5f, camera->viewY + camera->viewHeight * 0.5f);
  return camera;
}

CCamera* CCameraManager::Duplicate(int32_t id) {
  const CCamera* source = GetCamera(id);
  if (source == nullptr) return nullptr;
  auto* camera = new CCamera(*source);
  camera->madeForView = true;
  AddCamera(camera);
  return camera;
}

void CCameraManager::Destroy(int32_t id) {
  CameraTable& t = Camera_Table();
  CCamera* camera = GetCamera(id);
  if (camera == nullptr) return;
  if (t.active == camera) t.active = nullptr;
  GR_Surface_ForgetCamera(id);
  t.slots[static_cast<size_t>(id)].reset();
  if (t.cachedIndex == id) t.cachedIndex = -1;
}

void CCameraManager::EndRoom() {
  CameraTable& t = Camera_Table();
  for (size_t i = static_cast<size_t>(t.firstRuntimeSlot); i < t.slots.size(); ++i) {
    const CCamera* c = t.slots[i].get();
    if (c != nullptr && c->madeForView && !c->kept) Destroy(static_cast<int32_t>(i));
  }
}

void CCameraManager::SetFirstRuntimeSlotToCached() {
  CameraTable& t = Camera_Table();
  t.firstRuntimeSlot = t.cachedIndex < 0 ? 0 : t.cachedIndex + 1;
}

int32_t CCameraManager::FirstRuntimeSlot() { return Camera_Table().firstRuntimeSlot; }

void CCameraManager::Reset() {
  CameraTable& t = Camera_Table();
  t.slots.clear();
  t.slots.resize(1);
  t.firstRuntimeSlot = 0;
  t.cachedIndex = -1;
  t.active = nullptr;
}

// ---- Saved games ----------------------------------------------------------------------------------

namespace {

// The three script values of a camera; a method would be saved as -1 (the camera holds numbers in
// this form).
void Camera_WriteScript(IBuffer* buffer, int32_t script) { SaveGame_WriteInt(buffer, script); }

}  // namespace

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
  beginScript = r.Int();
  endScript = r.Int();
  updateScript = r.Int();
  ortho2D = r.Bool();
  rebuildView = r.Bool();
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

bool CCameraManager::CheckSaved(IBuffer* buffer) {
  SaveReader r(buffer);
  if (Camera_ReadTable(r, [](std::unique_ptr<CCamera>) {})) return true;
  g_DebugConsole->Output("WARNING: Game load failed, the saved cameras are damaged\n");
  return false;
}

bool CCameraManager::Deserialise(IBuffer* buffer) {
  CameraTable& t = Camera_Table();
  for (size_t i = 0; i < t.slots.size(); ++i) Destroy(static_cast<int32_t>(i));
  SaveReader r(buffer);
  return Camera_ReadTable(r, [&t](std::unique_ptr<CCamera> camera) {
    const auto slot = static_cast<size_t>(camera->id);
    if (slot >= t.slots.size()) t.slots.resize(slot + 1);
    Destroy(camera->id);
    t.slots[slot] = std::move(camera);
  });
}
