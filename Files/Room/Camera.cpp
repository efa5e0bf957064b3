// Camera: least form of the cameras (see the header).
#include "Files/Room/Camera.h"

#include <cstring>
#include <memory>

#include "Files/Code/Code_Console.h"
#include "Files/Room/Room_Save.h"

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
