// Camera: least form of the cameras (see the header).
#include "Files/Room/Camera.h"

#include <cstring>
#include <memory>

namespace {

struct CameraTable {
  std::vector<std::unique_ptr<CCamera>> slots;
  int32_t firstRuntimeSlot = 0;
  int32_t cachedIndex = -1;
};

CameraTable& Camera_Table() {
  static CameraTable table;
  return table;
}

}  // namespace

void CCamera::GetInvViewProjMat(float out[16]) const { std::memcpy(out, invViewProj, sizeof invViewProj); }

CCamera* CCameraManager::GetCamera(int32_t id) {
  auto& slots = Camera_Table().slots;
  if (id < 0 || static_cast<size_t>(id) >= slots.size()) return nullptr;
  return slots[static_cast<size_t>(id)].get();
}

int32_t CCameraManager::AddCamera(CCamera* camera) {
  CameraTable& t = Camera_Table();
  size_t slot = static_cast<size_t>(t.firstRuntimeSlot);
  while (slot < t.slots.size() && t.slots[slot] != nullptr) ++slot;
  if (slot >= t.slots.size()) t.slots.resize(slot + 1);
  t.slots[slot].reset(camera);
  camera->id = static_cast<int32_t>(slot);
  t.cachedIndex = camera->id;
  return camera->id;
}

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
  if (GetCamera(id) == nullptr) return;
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
  t.firstRuntimeSlot = 0;
  t.cachedIndex = -1;
}
