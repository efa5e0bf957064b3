// IO_VirtualKey: virtual keys (see the header).
#include "Files/IO/IO_VirtualKey.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/SaveGame.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/IO_Main.h"

namespace {

constexpr float kVirtualKeyDepth = 0.5f;
constexpr uint32_t kVirtualKeyColour = 0xFFFFFFFFu;
constexpr int32_t kVirtualKeyShortsPerSlot = 2;
constexpr int32_t kVirtualKeyWordsPerSlot = 10;
// 2 * 2 + 10 * 4 = 44 bytes per slot. This must match what VK_WriteSlot puts out, as
// VK_ReadSectionHead judges the saved count by it.
constexpr int32_t kVirtualKeySlotBytes = kVirtualKeyShortsPerSlot * 2 + kVirtualKeyWordsPerSlot * 4;
constexpr int32_t kHighestKeyCode = 255;

// The one table and the hooks that draw it. Replacing the table also resets touchMask, since bit k
// of the mask says that slot k was touched in the last VirtualKey_Update; the hooks outlast the
// table.
struct VirtualKeyState {
  std::vector<VirtualKey> keys;  // empty when the table does not exist
  uint32_t touchMask = 0;
  VirtualKeyViewFn view = nullptr;
  VirtualKeyDrawSink sink = nullptr;
};
VirtualKeyState g_virtualKeys;

// The far edge of a key, in 64 bits and held to the int32 range: a key whose size takes it past
// the range ends at its end instead of wrapping round to the other side.
int32_t VK_FarEdge(int32_t from, int32_t size) {
  // From 2147483640 with size 100 the sum is 2147483740, which is held to 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{from} + size, INT32_MIN, INT32_MAX));
}

bool VK_IndexValid(int32_t index) { return index >= 0 && index < static_cast<int32_t>(g_virtualKeys.keys.size()); }

// The slots the active contacts of this frame's pointer copy lie in. Each copy is consumed once.
uint32_t VK_HitMask() {
  uint32_t mask = 0;
  const std::vector<VirtualKey>& keys = g_virtualKeys.keys;
  // The mask has one bit per slot, so a slot beyond kVirtualKeyMaskBits can be drawn but does not
  // react to touch.
  const int32_t reacting = static_cast<int32_t>(keys.size()) < kVirtualKeyMaskBits ? static_cast<int32_t>(keys.size())
                                                                                   : kVirtualKeyMaskBits;
  for (PointerSlot& contact : g_PointerTablePrevious) {
    if (!PointerSlot_Active(contact)) continue;
    float gx = 0.0f;
    float gy = 0.0f;
    Input_WindowToGuiXY(static_cast<float>(contact.x), static_cast<float>(contact.y), &gx, &gy);
    const int32_t px = static_cast<int32_t>(gx);
    const int32_t py = static_cast<int32_t>(gy);
    for (int32_t k = 0; k < reacting; ++k) {
      const VirtualKey& key = keys[k];
      if ((key.flags & kVirtualKeyInUse) == 0) continue;
      // The far edges are outside: a key at x 10 with width 20 covers 10 to 29, so keys side by
      // side do not share a pixel. Overlapping keys are all hit by one contact.
      if (px >= key.x1 && px < key.x2 && py >= key.y1 && py < key.y2) mask |= 1u << k;
    }
    contact.state = 0;
  }
  return mask;
}

// now says that the slot is touched, changed that this differs from the last update. A key code
// above 0 wins over the mouse button. An untouched, unchanged key writes nothing, so it does not
// disturb what other input has set.
void VK_ApplyKey(const VirtualKey& key, bool now, bool changed) {
  InputState& v = g_Input;
  if (key.keyCode > 0) {
    if (key.keyCode > kHighestKeyCode) return;  // scripts set the code unchecked
    // keyDown is set again on each touched frame, keyPressed just on the first.
    if (now) {
      v.keyDown[key.keyCode] = 1;
      if (changed) v.keyPressed[key.keyCode] = 1;
    } else if (changed) {
      v.keyDown[key.keyCode] = 0;
      v.keyReleased[key.keyCode] = 1;
    }
    return;
  }
  if (key.keyCode < 0 || key.mouseButton < 1 || key.mouseButton > kIOButtonCount) return;
  const int32_t b = key.mouseButton - 1;
  // A mouse button sets one array per frame: a touch of three frames sets buttonPressed, then
  // buttonDown twice, and buttonReleased on the frame after.
  if (now && changed) v.buttonPressed[0][b] = 1;
  else if (now) v.buttonDown[0][b] = 1;
  else if (changed) v.buttonReleased[0][b] = 1;
}

void VK_WriteSlot(IBuffer* buffer, const VirtualKey& key) {
  buffer->WriteNumber(eBuffer_S16, key.flags);
  buffer->WriteNumber(eBuffer_S16, key.id);
  const int32_t words[kVirtualKeyWordsPerSlot] = {key.x1,     key.y1,        key.x2,        key.y2,
                                                  key.width,  key.height,    key.reserved1, key.reserved2,
                                                  key.keyCode, key.mouseButton};
  for (int32_t w : words) buffer->WriteNumber(eBuffer_S32, w);
}

bool VK_ReadShort(IBuffer* buffer, int32_t* out) {
  if (buffer->Read(eBuffer_S16) != kBufferOk) return false;
  *out = RValue_Int32Of(&buffer->scratch);
  return true;
}

// Reads everything into locals first, so a short buffer leaves *key as it was. The order has to
// agree with VK_WriteSlot.
bool VK_ReadSlot(IBuffer* buffer, VirtualKey* key) {
  int32_t flags = 0;
  int32_t id = 0;
  int32_t words[kVirtualKeyWordsPerSlot];
  if (!VK_ReadShort(buffer, &flags) || !VK_ReadShort(buffer, &id)) return false;
  for (int32_t& w : words)
    if (!buffer->ReadInt32(&w)) return false;
  key->flags = static_cast<uint16_t>(flags);
  key->id = static_cast<int16_t>(id);
  key->x1 = words[0];
  key->y1 = words[1];
  key->x2 = words[2];
  key->y2 = words[3];
  key->width = words[4];
  key->height = words[5];
  key->reserved1 = words[6];
  key->reserved2 = words[7];
  key->keyCode = words[8];
  key->mouseButton = words[9];
  return true;
}

// Reads the tag and the count; the count must fit the table and the bytes left.
bool VK_ReadSectionHead(IBuffer* buffer, int32_t* count) {
  int32_t tag = 0;
  if (!buffer->ReadInt32(&tag) || tag != kSaveGameTag) return false;
  if (!buffer->ReadInt32(count) || *count < 0 || *count > kVirtualKeySlots) return false;
  return *count <= buffer->Remaining() / kVirtualKeySlotBytes;
}

}  // namespace

// Gives each slot its own index as id, which VirtualKey_Add later returns. An existing table is
// replaced, keys and touches included.
void VirtualKey_CreateTable() {
  g_virtualKeys.keys.assign(kVirtualKeySlots, VirtualKey{});
  for (int32_t i = 0; i < kVirtualKeySlots; ++i) g_virtualKeys.keys[i].id = static_cast<int16_t>(i);
  g_virtualKeys.touchMask = 0;
}

void VirtualKey_FreeTable() {
  g_virtualKeys.keys.clear();
  g_virtualKeys.keys.shrink_to_fit();
  g_virtualKeys.touchMask = 0;
}

bool VirtualKey_TableExists() { return !g_virtualKeys.keys.empty(); }

// Takes the first slot whose flags are all zero; a slot with just the shown bit set counts as
// taken. The answer is the slot's id, or -1 when the table is full or does not exist.
int32_t VirtualKey_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t keyCode) {
  for (VirtualKey& key : g_virtualKeys.keys) {
    if (key.flags != 0) continue;
    key.x1 = x;
    key.y1 = y;
    key.width = width;
    key.height = height;
    key.x2 = VK_FarEdge(x, width);
    key.y2 = VK_FarEdge(y, height);
    key.keyCode = keyCode;
    // The shown bit is not set, so a new key reacts to touch but is not drawn until
    // VirtualKey_SetShown.
    key.flags = kVirtualKeyInUse;
    key.reserved1 = key.reserved2 = key.mouseButton = 0;
    return key.id;
  }
  return -1;
}

void VirtualKey_Remove(int32_t index) {
  // Clears the shown bit as well, which frees the slot for VirtualKey_Add.
  if (VK_IndexValid(index)) g_virtualKeys.keys[index].flags = 0;
}

void VirtualKey_RemoveAll() {
  for (VirtualKey& key : g_virtualKeys.keys) key.flags = 0;
}

bool VirtualKey_SetShown(int32_t index, bool shown) {
  if (!VK_IndexValid(index)) return false;
  uint16_t& flags = g_virtualKeys.keys[index].flags;
  flags = shown ? static_cast<uint16_t>(flags | kVirtualKeyShown) : static_cast<uint16_t>(flags & ~kVirtualKeyShown);
  return true;
}

// The pointer holds until the table is created again, freed or loaded from a save.
const VirtualKey* VirtualKey_Get(int32_t index) { return VK_IndexValid(index) ? &g_virtualKeys.keys[index] : nullptr; }
int32_t VirtualKey_Count() { return static_cast<int32_t>(g_virtualKeys.keys.size()); }

void VirtualKey_Update() {
  if (g_virtualKeys.keys.empty()) return;
  const uint32_t mask = VK_HitMask();
  // Touched now 0011, before 0110: changed is 0101, so slot 0 is pressed, slot 1 held and slot 2
  // released.
  const uint32_t changedMask = mask ^ g_virtualKeys.touchMask;
  const int32_t reacting = VirtualKey_Count() < kVirtualKeyMaskBits ? VirtualKey_Count() : kVirtualKeyMaskBits;
  for (int32_t k = 0; k < reacting; ++k) {
    const VirtualKey& key = g_virtualKeys.keys[k];
    if ((key.flags & kVirtualKeyInUse) == 0) continue;
    VK_ApplyKey(key, (mask >> k) & 1u, (changedMask >> k) & 1u);
  }
  g_virtualKeys.touchMask = mask;
}

void VirtualKey_SetDrawHooks(VirtualKeyViewFn view, VirtualKeyDrawSink sink) {
  g_virtualKeys.view = view;
  g_virtualKeys.sink = sink;
}

// out needs room for kVirtualKeyVertsPerKey vertices per shown key. A given view wins over the
// hook, and without either a default one is used.
int32_t VirtualKey_BuildVertices(VirtualKeyVertex* out, const VirtualKeyView* given) {
  const VirtualKeyView view =
      given != nullptr ? *given : (g_virtualKeys.view != nullptr ? g_virtualKeys.view() : VirtualKeyView{});
  const float guiW = static_cast<float>(view.guiWidth > 0 ? view.guiWidth : view.windowWidth);
  const float guiH = static_cast<float>(view.guiHeight > 0 ? view.guiHeight : view.windowHeight);
  if (guiW <= 0.0f || guiH <= 0.0f) return 0;
  // The border is taken off both sides. With a GUI 640 wide, a window of 1280 and surfaceLeft 40
  // the area is 1200, and x 320 maps to 320 / 640 * 1200 + 40 = 640, the middle.
  const float areaW = static_cast<float>(view.windowWidth - 2 * view.surfaceLeft);
  const float areaH = static_cast<float>(view.windowHeight - 2 * view.surfaceTop);
  int32_t n = 0;
  for (const VirtualKey& key : g_virtualKeys.keys) {
    // The shown bit alone decides: a removed key still marked shown is drawn too.
    if ((key.flags & kVirtualKeyShown) == 0) continue;
    const float left = static_cast<float>(key.x1) / guiW * areaW + static_cast<float>(view.surfaceLeft);
    const float right = static_cast<float>(key.x2) / guiW * areaW + static_cast<float>(view.surfaceLeft);
    const float top = static_cast<float>(key.y1) / guiH * areaH + static_cast<float>(view.surfaceTop);
    const float bottom = static_cast<float>(key.y2) / guiH * areaH + static_cast<float>(view.surfaceTop);
    const float corners[kVirtualKeyVertsPerKey][2] = {{left, top}, {right, top}, {right, bottom},
                                                      {left, top}, {right, bottom}, {left, bottom}};
    for (const auto& c : corners) out[n++] = VirtualKeyVertex{c[0], c[1], kVirtualKeyDepth, 0, 0, kVirtualKeyColour};
  }
  return n;
}

void VirtualKey_DrawAll() {
  if (g_virtualKeys.sink == nullptr) return;
  // Static storage is reused: the next call overwrites what the sink was given.
  static VirtualKeyVertex vertices[kVirtualKeySlots * kVirtualKeyVertsPerKey];
  const VirtualKeyView view = g_virtualKeys.view != nullptr ? g_virtualKeys.view() : VirtualKeyView{};
  const int32_t n = VirtualKey_BuildVertices(vertices, &view);
  if (n > 0) g_virtualKeys.sink(vertices, n, view);
}

// Without a table this still writes the tag and a count of 0, so the section can be read back.
bool VirtualKey_Serialise(IBuffer* buffer) {
  buffer->WriteNumber(eBuffer_S32, kSaveGameTag);
  buffer->WriteNumber(eBuffer_S32, VirtualKey_Count());
  for (const VirtualKey& key : g_virtualKeys.keys) VK_WriteSlot(buffer, key);
  return true;
}

// Walks the section with the same reads as VirtualKey_Deserialise and moves the buffer's position
// just as far, but leaves the table alone.
bool VirtualKey_CheckSection(IBuffer* buffer) {
  int32_t count = 0;
  if (!VK_ReadSectionHead(buffer, &count)) return false;
  VirtualKey scratch{};
  for (int32_t i = 0; i < count; ++i)
    if (!VK_ReadSlot(buffer, &scratch)) return false;
  return true;
}

// Reads into a new vector and moves it in at the end, so a bad section leaves the current table in
// place. The table takes the saved size; a count of 0 leaves none.
bool VirtualKey_Deserialise(IBuffer* buffer) {
  int32_t count = 0;
  if (!VK_ReadSectionHead(buffer, &count)) return false;
  std::vector<VirtualKey> keys(static_cast<size_t>(count), VirtualKey{});
  for (VirtualKey& key : keys)
    if (!VK_ReadSlot(buffer, &key)) return false;
  g_virtualKeys.keys = std::move(keys);
  // With the old touches forgotten, a contact still down counts as a new press at the next update.
  g_virtualKeys.touchMask = 0;
  return true;
}

// ---- Built-ins ------------------------------------------------------------------------------------

namespace {

#define VK_BUILTIN(name) \
  void name([[maybe_unused]] RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args)

// A missing argument counts as 0, so virtual_key_add with three arguments makes a key of height 0,
// which no contact can hit.
int32_t VK_Arg(int argc, RValue* args, int n) { return argc > n ? QnGetInt32(args, n) : 0; }

// The slot a script handle names, reported when it is outside the table.
int32_t VK_HandleSlot(int argc, RValue* args) {
  // Handles are slots plus one; below 1 (the lowest int32 too) there is no slot to name.
  const int32_t handle = VK_Arg(argc, args, 0);
  const int32_t slot = handle < 1 ? -1 : handle - 1;
  if (!VK_IndexValid(slot)) {
    Error_Show("Illegal virtual key handle");
    return -1;
  }
  return slot;
}

VK_BUILTIN(F_VirtualKeyAdd) {
  const int32_t slot = VirtualKey_Add(VK_Arg(argc, args, 0), VK_Arg(argc, args, 1), VK_Arg(argc, args, 2),
                                      VK_Arg(argc, args, 3), VK_Arg(argc, args, 4));
  // Slot 0 becomes handle 1; a failure is -1, which VK_HandleSlot rejects.
  RValue_SetReal(&result, slot >= 0 ? slot + 1 : -1);
}

// A bad handle has been reported by VK_HandleSlot, and nothing is changed. result is left as the
// caller set it.
VK_BUILTIN(F_VirtualKeyDelete) {
  const int32_t slot = VK_HandleSlot(argc, args);
  if (slot >= 0) VirtualKey_Remove(slot);
  (void)result;
}

VK_BUILTIN(F_VirtualKeyShow) {
  const int32_t slot = VK_HandleSlot(argc, args);
  if (slot >= 0) VirtualKey_SetShown(slot, true);
  (void)result;
}

VK_BUILTIN(F_VirtualKeyHide) {
  const int32_t slot = VK_HandleSlot(argc, args);
  if (slot >= 0) VirtualKey_SetShown(slot, false);
  (void)result;
}

}  // namespace

// Names are compared exactly, case included; an unknown one gives nullptr.
BuiltinFunction VirtualKey_Body(const char* name) {
  static const std::pair<const char*, BuiltinFunction> kBodies[] = {{"virtual_key_add", F_VirtualKeyAdd},
                                                                     {"virtual_key_delete", F_VirtualKeyDelete},
                                                                     {"virtual_key_show", F_VirtualKeyShow},
                                                                     {"virtual_key_hide", F_VirtualKeyHide}};
  for (const auto& [n, body] : kBodies)
    if (std::strcmp(n, name) == 0) return body;
  return nullptr;
}
