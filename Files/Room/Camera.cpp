// Camera: least form of the cameras (see the header).
#include "Files/Room/Camera.h"

#include <cstring>
#include <memory>

namespace {

std::vector<std::unique_ptr<CCamera>>& Camera_Slots() {
  static std::vector<std::unique_ptr<CCamera>> slots;
  return slots;
}

}  // namespace

void CCamera::GetInvViewProjMat(float out[16]) const { std::memcpy(out, invViewProj, sizeof invViewProj); }

CCamera* CCameraManager::GetCamera(int32_t id) {
  auto& slots = Camera_Slots();
  if (id < 0 || static_cast<size_t>(id) >= slots.size()) return nullptr;
  return slots[static_cast<size_t>(id)].get();
}

int32_t CCameraManager::AddCamera(CCamera* camera) {
  Camera_Slots().emplace_back(camera);
  return static_cast<int32_t>(Camera_Slots().size() - 1);
}

void CCameraManager::Reset() { Camera_Slots().clear(); }
