// IO_Main: keyboard and mouse state and the per-frame update (see the header).
#include "Files/IO/IO_Main.h"

#include <cstring>

#include "Files/Code/Code_UTF8.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/IO_VirtualKey.h"

// Gathers key, mouse and touch messages in a pending state and publishes them to the visible state
// that the queries read. The window-side handlers write g_PendingInput and the pointer slots, and
// IO_Update then clears the old edges and lets IO_ApplyWindowInput move the new ones across. Down
// states persist until something changes them, while pressed, released and wheel flags are edges
// of one update. The index of a slot in g_PointerTable doubles as the device number for the first
// ten slots. IO_Init or IO_Reset must run before the first key message, because a zero-filled key
// map would turn every key into key 0.
InputState g_Input;
PendingInput g_PendingInput;
IOHooks g_IOHooks;
PointerSlot g_PointerTable[kPointerSlotCount];
PointerSlot g_PointerTablePrevious[kPointerSlotCount];

namespace {

constexpr int32_t kKeyLeftShift = 160;
constexpr int32_t kKeyRightShift = 161;
constexpr int32_t kKeyShift = 16;
constexpr int32_t kCharBackspace = 8;
constexpr int32_t kCharFirstPrintable = 32;
constexpr int32_t kHighSurrogateFirst = 0xD800;
constexpr int32_t kLowSurrogateFirst = 0xDC00;
constexpr int32_t kSurrogateEnd = 0xE000;
constexpr int32_t kSupplementaryFirst = 0x10000;
constexpr int32_t kMouseLockSkipFrames = 10;
// Slots the mouse's left button and the devices 1 to 9 may take.
constexpr int32_t kDevicePointerSlots = kIODeviceCount;

float g_windowToGui[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool IO_KeyValid(int32_t key) { return key >= 0 && key < kIOKeyCount; }
bool IO_DeviceValid(int32_t device) { return device >= 0 && device < kIODeviceCount; }
// Buttons count from 1, so callers index the button arrays with button - 1 after this check
// passes.
bool IO_ButtonValid(int32_t button) { return button >= 1 && button <= kIOButtonCount; }

// Clears both states together: IO_ApplyKeys copies the pending keys over the visible ones, so a
// key left down in the pending state would come back at the next update. previousKey can stay,
// since IO_OnKeyUp returns to it only while its down flag is set. The key string is not touched
// here.
void IO_ClearKeysBoth() {
  InputState& v = g_Input;
  PendingInput& p = g_PendingInput;
  memset(v.keyDown, 0, sizeof v.keyDown);
  memset(v.keyPressed, 0, sizeof v.keyPressed);
  memset(v.keyReleased, 0, sizeof v.keyReleased);
  memset(p.keyDown, 0, sizeof p.keyDown);
  memset(p.keyPressed, 0, sizeof p.keyPressed);
  memset(p.keyReleased, 0, sizeof p.keyReleased);
  v.lastKey = v.currentKey = v.lastChar = 0;
  p.lastKey = p.currentKey = p.lastChar = 0;
  v.anyKeyPressed = v.anyKeyReleased = v.anyKeyDown = 0;
}

// The first time window input is applied the pending state starts from what scripts see, so a
// setter used before the first frame is not undone by it.
void IO_SeedPending() {
  InputState& v = g_Input;
  PendingInput& p = g_PendingInput;
  p.lastChar = v.lastChar;
  memcpy(p.keyString, v.keyString, sizeof p.keyString);
  p.lastKey = v.lastKey;
  p.currentKey = v.currentKey;
  memcpy(p.keyDown, v.keyDown, sizeof p.keyDown);
  memcpy(p.keyPressed, v.keyPressed, sizeof p.keyPressed);
  memcpy(p.keyReleased, v.keyReleased, sizeof p.keyReleased);
  p.lastButton = v.lastButton[0];
  p.currentButton = v.currentButton[0];
  memcpy(p.buttonDown, v.buttonDown[0], sizeof p.buttonDown);
  memcpy(p.buttonPressed, v.buttonPressed[0], sizeof p.buttonPressed);
  memcpy(p.buttonReleased, v.buttonReleased[0], sizeof p.buttonReleased);
  p.wheelUp = v.wheelUp[0];
  p.wheelDown = v.wheelDown[0];
  p.wheelDeltaX = v.wheelDeltaX[0];
  p.wheelDeltaY = v.wheelDeltaY[0];
  p.seedPending = false;
}

// The left and right shift keys never arrive as messages; their state is the system's, gated by
// the generic shift key as the messages left it.
void IO_ApplyShiftSide(int32_t key) {
  PendingInput& p = g_PendingInput;
  const bool r = g_IOHooks.systemKeyDown != nullptr && g_IOHooks.systemKeyDown(key);
  const bool s = p.keyDown[kKeyShift] != 0;
  const bool v = g_Input.keyDown[key] != 0;
  // The pressed edge is the difference from the visible state, which still holds the previous
  // update's value because IO_ApplyKeys runs later. With both shift tests true, the first update
  // sees the key up and sets the edge; the next sees it down and sets none.
  if (r && s) {
    p.keyDown[key] = 1;
    p.keyReleased[key] = 0;
    p.keyPressed[key] = r != v;
  } else {
    p.keyDown[key] = 0;
    p.keyPressed[key] = 0;
    p.keyReleased[key] = r != v;
  }
}

void IO_ApplyKeys() {
  InputState& v = g_Input;
  const PendingInput& p = g_PendingInput;
  v.lastChar = p.lastChar;
  memcpy(v.keyString, p.keyString, sizeof v.keyString);
  v.lastKey = p.lastKey;
  v.currentKey = p.currentKey;
  memcpy(v.keyDown, p.keyDown, sizeof v.keyDown);
  // Edges are merged, not copied, so an edge already visible survives a pending state that has
  // none. Down flags are copied whole, so a release reaches the visible state too.
  for (int32_t k = 0; k < kIOKeyCount; ++k) {
    if (p.keyPressed[k]) v.keyPressed[k] = 1;
    if (p.keyReleased[k]) v.keyReleased[k] = 1;
  }
}

void IO_ApplyMouseDevice0() {
  InputState& v = g_Input;
  const PendingInput& p = g_PendingInput;
  v.lastButton[0] = p.lastButton;
  v.currentButton[0] = p.currentButton;
  // Copies all five buttons to device 0. IO_ApplyPrimaryContacts runs later and replaces the left
  // button with what the device word says, which matters when a touch holds slot 0.
  memcpy(v.buttonDown[0], p.buttonDown, sizeof p.buttonDown);
  v.wheelUp[0] = p.wheelUp;
  v.wheelDown[0] = p.wheelDown;
  v.wheelDeltaX[0] = p.wheelDeltaX;
  v.wheelDeltaY[0] = p.wheelDeltaY;
  int32_t x = p.mouseX;
  int32_t y = p.mouseY;
  // The polled position wins over the one from the messages, but only when the hook reports
  // success; otherwise the pending position stands.
  if (v.pollCursor && g_IOHooks.pollCursor != nullptr) {
    int32_t cx = 0;
    int32_t cy = 0;
    if (g_IOHooks.pollCursor(&cx, &cy)) {
      x = cx;
      y = cy;
    }
  }
  v.mouseX = x;
  v.mouseY = y;
}

// The mouse is the device of the slot its left button holds; with none it is device 0 unless a
// touch holds slot 0, in which case its position and edges reach no device this frame.
void IO_ApplyMouseSlot() {
  InputState& v = g_Input;
  const PendingInput& p = g_PendingInput;
  int32_t d = -1;
  // Example: a touch holds slot 0 and the left button then takes slot 1. The loop finds id 0 in
  // slot 1, so the mouse position and button edges go to device 1 and device 0 stays with the
  // touch.
  for (int32_t i = 0; i < kDevicePointerSlots; ++i) {
    PointerSlot& slot = g_PointerTable[i];
    if (PointerSlot_Active(slot) && slot.id == 0) {
      slot.x = v.mouseX;
      slot.y = v.mouseY;
      slot.state = kPointerMoved;
      d = i;
      break;
    }
  }
  if (d < 0 && !PointerSlot_Active(g_PointerTable[0])) d = 0;
  if (d < 0) return;
  v.deviceX[d] = v.mouseX;
  v.deviceY[d] = v.mouseY;
  for (int32_t b = 0; b < kIOButtonCount; ++b) {
    if (p.buttonPressed[b]) v.buttonPressed[d][b] = 1;
    if (p.buttonReleased[b]) v.buttonReleased[d][b] = 1;
  }
}

// Derives the first button of every device from its device word, for mouse and touch alike.
// Comparing the word with the one kept from the last update gives the edges, so a contact that
// stays down raises its press once.
void IO_ApplyPrimaryContacts() {
  InputState& v = g_Input;
  PendingInput& p = g_PendingInput;
  for (int32_t d = 0; d < kIODeviceCount; ++d) {
    uint32_t w = p.deviceWord[d];
    const uint32_t c = w ^ p.previousDeviceWord[d];
    if (w & kDeviceWordDown) {
      v.buttonDown[d][0] = 1;
      if (c & kDeviceWordDown) v.buttonPressed[d][0] = 1;
    } else {
      v.buttonDown[d][0] = 0;
      // A release needs the down bit to have changed and the cleared bit not to have. Going from
      // 0x1 to 0 leaves 0x1 after the mask and raises the edge; going from 0x1 to 0x20000000, as
      // IO_ClearMouseButton leaves it for button 1, gives 0x20000001 and raises none.
      if ((c & (kDeviceWordCleared | kDeviceWordDown)) == kDeviceWordDown) v.buttonReleased[d][0] = 1;
    }
    // The cleared mark counts for one update only. Were it kept in both words, it would no longer
    // show up as a change.
    w &= ~kDeviceWordCleared;
    p.deviceWord[d] = w;
    p.previousDeviceWord[d] = w;
  }
}

// Runs last in IO_ApplyWindowInput, once every step has read the edges; otherwise the same press
// would be delivered again at the next update. The down flags stay, as no message repeats them for
// a held button.
void IO_ClearPendingEdges() {
  PendingInput& p = g_PendingInput;
  memset(p.keyPressed, 0, sizeof p.keyPressed);
  memset(p.keyReleased, 0, sizeof p.keyReleased);
  memset(p.buttonPressed, 0, sizeof p.buttonPressed);
  memset(p.buttonReleased, 0, sizeof p.buttonReleased);
  p.wheelUp = p.wheelDown = 0;
  p.wheelDeltaX = p.wheelDeltaY = 0.0f;
}

// Leaves the wheel deltas alone: IO_ApplyMouseDevice0 assigns those of device 0 afresh each time
// it runs.
void IO_ClearVisibleEdges() {
  InputState& v = g_Input;
  memset(v.keyPressed, 0, sizeof v.keyPressed);
  memset(v.keyReleased, 0, sizeof v.keyReleased);
  memset(v.buttonPressed, 0, sizeof v.buttonPressed);
  memset(v.buttonReleased, 0, sizeof v.buttonReleased);
  memset(v.wheelUp, 0, sizeof v.wheelUp);
  memset(v.wheelDown, 0, sizeof v.wheelDown);
}

// Needs the mouse position of this update, so it runs after IO_ApplyWindowInput. Unlocked,
// movement is the difference from the previous position; locked, it is the distance from the
// window centre, to which the cursor is returned each time.
void IO_MeasureMouseMovement() {
  InputState& v = g_Input;
  int32_t dx = v.mouseX - v.prevMouseX;
  int32_t dy = v.mouseY - v.prevMouseY;
  if (v.mouseLocked) {
    int32_t w = 0;
    int32_t h = 0;
    if (g_IOHooks.windowSize != nullptr) g_IOHooks.windowSize(&w, &h);
    // Example: a 1280 by 720 client has its centre at 640, 360, so a cursor found at 650, 355
    // gives a movement of 10, -5. Without a size hook the centre is 0, 0.
    const int32_t cx = w / 2;
    const int32_t cy = h / 2;
    // While the count runs, the cursor is still centred but the movement reads 0, so the jump from
    // wherever the cursor was to the centre is not taken for a movement of the player.
    if (v.lockSkipFrames > 0) {
      --v.lockSkipFrames;
      dx = dy = 0;
    } else {
      dx = v.mouseX - cx;
      dy = v.mouseY - cy;
    }
    if (g_IOHooks.setCursor != nullptr) g_IOHooks.setCursor(cx, cy);
  }
  v.mouseDeltaX = dx;
  v.mouseDeltaY = dy;
  // Kept up to date under the lock as well, so the first unlocked update measures from the last
  // known position and not from where the lock began.
  v.prevMouseX = v.mouseX;
  v.prevMouseY = v.mouseY;
}

}  // namespace

// ---- Life cycle ---------------------------------------------------------------------------------

void IO_Reset() {
  memset(&g_Input, 0, sizeof g_Input);
  memset(&g_PendingInput, 0, sizeof g_PendingInput);
  g_PendingInput.seedPending = true;
  IO_ResetKeyMap();
  memset(g_PointerTable, 0, sizeof g_PointerTable);
  memset(g_PointerTablePrevious, 0, sizeof g_PointerTablePrevious);
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  memcpy(g_windowToGui, kIdentity, sizeof g_windowToGui);
}

// Unlike IO_Reset, this keeps settings made earlier, such as cursor polling, the mouse lock and
// the GUI transform. It empties keys, key string and device 0, and asks for the pending state to
// be seeded again.
void IO_Init() {
  IO_Clear();
  g_PendingInput.seedPending = true;
  memset(g_PointerTablePrevious, 0, sizeof g_PointerTablePrevious);
  IO_ResetKeyMap();
  IO_OpenRecordFile();
  VirtualKey_CreateTable();
}

void IO_Shutdown() {
  if (g_IOHooks.gamepadShutdown != nullptr) g_IOHooks.gamepadShutdown();
  IO_CloseRecordFile();
  VirtualKey_FreeTable();
  if (g_IOHooks.releaseScriptKeys != nullptr) g_IOHooks.releaseScriptKeys();
}

// The order matters. Visible edges are cleared before anything sets new ones, and either a played
// frame or live input then fills the state, not both. The virtual keys and the recorder run after
// the window input so that they work on this update's state, and IO_RecordFileFrame closes both
// branches.
void IO_Update() {
  ++g_Input.updateCount;
  IO_ClearVisibleEdges();
  if (IO_PlaybackFileFrame()) {
    // The played frame holds the window mouse, not the devices: the mouse's device goes where the
    // recorded mouse went, as the window input would have put it, so a replayed aim or click lands
    // where the player made it.
    g_Input.deviceX[0] = g_Input.mouseX;
    g_Input.deviceY[0] = g_Input.mouseY;
  } else {
    IO_ApplyWindowInput();
    IO_MeasureMouseMovement();
    if (g_IOHooks.gamepadUpdate != nullptr) g_IOHooks.gamepadUpdate();
    VirtualKey_Update();
    InputRecorder_Frame();
  }
  IO_RecordFileFrame();
}

// Each step relies on the ones before it: seeding must precede all reads of the pending state, the
// shift sides must be settled before the keys are copied, and IO_ApplyMouseDevice0 must set the
// position that IO_ApplyMouseSlot hands to a device.
void IO_ApplyWindowInput() {
  if (g_PendingInput.seedPending) IO_SeedPending();
  IO_ApplyShiftSide(kKeyLeftShift);
  IO_ApplyShiftSide(kKeyRightShift);
  IO_ApplyKeys();
  IO_ApplyMouseDevice0();
  IO_ApplyMouseSlot();
  IO_ApplyPrimaryContacts();
  IO_ClearPendingEdges();
}

// ---- Window side ----------------------------------------------------------------------------------

void IO_OnKeyDown(int32_t vk, bool isRepeat) {
  const int32_t key = IO_MapKey(vk);
  // The check comes after the mapping because IO_SetKeyMap accepts any value, so a mapped key may
  // lie outside the arrays.
  if (!IO_KeyValid(key)) return;
  PendingInput& p = g_PendingInput;
  // Remembers the key held before this one, so that IO_OnKeyUp can fall back to it.
  p.previousKey = p.currentKey;
  p.currentKey = key;
  p.lastKey = key;
  // Only a change from up to down is a press. An auto-repeat marks the key down without an edge,
  // even if a clear had put it up in the meantime.
  if (p.keyDown[key] != 1 && !isRepeat) p.keyPressed[key] = 1;
  p.keyDown[key] = 1;
}

void IO_OnKeyUp(int32_t vk) {
  const int32_t key = IO_MapKey(vk);
  if (!IO_KeyValid(key)) return;
  PendingInput& p = g_PendingInput;
  if (key == p.currentKey) {
    // Example: key 65 goes down, then 66. Letting go of 66 makes 65 the current key again if it is
    // still down, and 0 if it is not. The test that the two keys differ is needed because the
    // released key's own down flag is still set here.
    const bool previousHeld = IO_KeyValid(p.previousKey) && p.keyDown[p.previousKey] == 1;
    p.currentKey = previousHeld && p.previousKey != key ? p.previousKey : 0;
  }
  // A key that a clear already put up raises no release edge. The pressed edge is left standing,
  // so a tap between two updates shows both edges.
  if (p.keyDown[key]) {
    p.keyDown[key] = 0;
    p.keyReleased[key] = 1;
  }
}

void IO_OnChar(int32_t unit) {
  // The overlay gets each raw UTF-16 unit, before the halves of a pair are joined.
  if (g_IOHooks.overlayChar != nullptr) g_IOHooks.overlayChar(unit);
  PendingInput& p = g_PendingInput;
  // A character above U+FFFF arrives as two UTF-16 units: the first waits for the second, and the
  // pair is kept as the one character it encodes (so the text stays UTF-8 and a backspace takes
  // the whole character). A half without its partner encodes nothing and is dropped.
  const int32_t high = p.highSurrogate;
  // Forgotten at once, so a waiting first half pairs only with the unit directly after it.
  p.highSurrogate = 0;
  if (unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst) {
    p.highSurrogate = unit;
    return;
  }
  if (unit >= kLowSurrogateFirst && unit < kSurrogateEnd) {
    if (high == 0) return;
    // Each half carries ten bits. Example: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    unit = kSupplementaryFirst + ((high - kHighSurrogateFirst) << 10) + (unit - kLowSurrogateFirst);
  }
  int32_t& length = g_Input.keyStringLength;
  p.lastChar = unit;
  // Leaves room for the new character and its terminator. At length 1023 the character at index
  // 1022 moves to the front, and the next printable one goes to index 1.
  if (length >= kIOKeyStringMax - 1) {
    // A full string keeps only its last character, so typing never stops.
    p.keyString[0] = length > 0 ? p.keyString[length - 1] : 0;
    length = 1;
  }
  if (unit == kCharBackspace) {
    if (p.keyString[0] != 0 && length > 0) --length;
  } else if (unit >= kCharFirstPrintable) {
    p.keyString[length++] = static_cast<uint32_t>(unit);
  }
  // Ends the string at the new length; after a backspace this is what actually removes the
  // character. Other control characters change lastChar but not the text.
  p.keyString[length] = 0;
}

// All buttons are recorded, but only the left one acts as a pointer contact. It takes the first
// free slot among the ten that map to a device, with id 0 to mark it as the mouse. When all ten
// are taken, the button state is still kept but no device word is set.
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y) {
  if (!IO_ButtonValid(button)) return;
  PendingInput& p = g_PendingInput;
  p.lastButton = p.currentButton = button;
  if (p.buttonDown[button - 1] == 0) p.buttonPressed[button - 1] = 1;
  p.buttonDown[button - 1] = 1;
  if (button != 1) return;
  for (int32_t i = 0; i < kDevicePointerSlots; ++i) {
    PointerSlot& slot = g_PointerTable[i];
    if (PointerSlot_Active(slot)) continue;
    slot = PointerSlot{kPointerPressed, x, y, 0, 0};
    p.deviceWord[i] = kDeviceWordDown;
    return;
  }
}

void IO_OnMouseUp(int32_t button, int32_t x, int32_t y) {
  PendingInput& p = g_PendingInput;
  p.currentButton = 0;
  if (!IO_ButtonValid(button)) return;
  p.buttonDown[button - 1] = 0;
  // A press that no update has seen yet is withdrawn, so a down and up between two updates leave
  // only the release edge.
  p.buttonPressed[button - 1] = 0;
  p.buttonReleased[button - 1] = 1;
  if (button != 1) return;
  for (int32_t i = 0; i < kDevicePointerSlots; ++i) {
    PointerSlot& slot = g_PointerTable[i];
    if (!PointerSlot_Active(slot) || slot.id != 0) continue;
    slot = PointerSlot{0, x, y, 0, 0};
    p.deviceWord[i] = 0;
    return;
  }
}

void IO_OnWheelUp() { g_PendingInput.wheelUp = 1; }
void IO_OnWheelDown() { g_PendingInput.wheelDown = 1; }

// The first ten slots also act as devices; a contact in slot 10 or above is tracked in the table
// alone. The position goes straight to the visible state, while the button waits in the device
// word for the next update.
bool IO_OnPointerDown(int32_t pointerId, int32_t x, int32_t y) {
  for (int32_t i = 0; i < kPointerSlotCount; ++i) {
    PointerSlot& slot = g_PointerTable[i];
    if (PointerSlot_Active(slot)) continue;
    slot = PointerSlot{kPointerPressed, x, y, 0, pointerId};
    if (i < kIODeviceCount) {
      g_Input.deviceX[i] = x;
      g_Input.deviceY[i] = y;
      g_PendingInput.deviceWord[i] = kDeviceWordDown;
    }
    return true;
  }
  return false;
}

namespace {

// The active slot a touch pointer holds, -1 when none. The mouse's slots (id 0) never match a touch.
int32_t IO_FindPointer(int32_t pointerId) {
  for (int32_t i = 0; i < kPointerSlotCount; ++i) {
    if (PointerSlot_Active(g_PointerTable[i]) && g_PointerTable[i].id == pointerId) return i;
  }
  return -1;
}

}  // namespace

// An unknown id is ignored, so a move without an accepted down cannot claim a slot.
void IO_OnPointerUpdate(int32_t pointerId, int32_t x, int32_t y) {
  const int32_t i = IO_FindPointer(pointerId);
  if (i < 0) return;
  g_PointerTable[i].x = x;
  g_PointerTable[i].y = y;
  g_PointerTable[i].state = kPointerMoved;
  if (i < kIODeviceCount) {
    g_Input.deviceX[i] = x;
    g_Input.deviceY[i] = y;
    g_PendingInput.deviceWord[i] = kDeviceWordDown;
  }
}

void IO_OnPointerUp(int32_t pointerId, int32_t x, int32_t y) {
  const int32_t i = IO_FindPointer(pointerId);
  if (i < 0) return;
  // State 0 frees the slot for the next contact, while the last position stays readable in it.
  g_PointerTable[i] = PointerSlot{0, x, y, 0, -1};
  if (i < kIODeviceCount) {
    g_Input.deviceX[i] = x;
    g_Input.deviceY[i] = y;
    g_PendingInput.deviceWord[i] = 0;
  }
}

// ---- Clears -------------------------------------------------------------------------------------

void IO_Clear() {
  g_Input.keyStringLength = 0;
  g_Input.keyString[0] = 0;
  g_PendingInput.keyString[0] = 0;
  IO_ClearKeysBoth();
  IO_ClearMouseDevice(0);
}

void IO_ClearKeyboard() { IO_ClearKeysBoth(); }

// Clears the visible buttons and wheel flags and the device word of any device. Only device 0 has
// pending buttons and wheel flags of its own, hence the early return for the others.
void IO_ClearMouseDevice(int32_t device) {
  if (!IO_DeviceValid(device)) return;
  InputState& v = g_Input;
  v.lastButton[device] = v.currentButton[device] = 0;
  memset(v.buttonDown[device], 0, kIOButtonCount);
  memset(v.buttonPressed[device], 0, kIOButtonCount);
  memset(v.buttonReleased[device], 0, kIOButtonCount);
  v.wheelUp[device] = v.wheelDown[device] = 0;
  PendingInput& p = g_PendingInput;
  p.deviceWord[device] = 0;
  if (device != 0) return;
  p.lastButton = p.currentButton = 0;
  memset(p.buttonDown, 0, sizeof p.buttonDown);
  memset(p.buttonPressed, 0, sizeof p.buttonPressed);
  memset(p.buttonReleased, 0, sizeof p.buttonReleased);
  p.wheelUp = p.wheelDown = 0;
}

// Both states are cleared, or the next update would copy the pending down flag back.
void IO_ClearKey(int32_t key) {
  if (!IO_KeyValid(key)) return;
  g_Input.keyDown[key] = g_Input.keyPressed[key] = g_Input.keyReleased[key] = 0;
  g_PendingInput.keyDown[key] = g_PendingInput.keyPressed[key] = g_PendingInput.keyReleased[key] = 0;
}

void IO_ClearMouseButton(int32_t button, int32_t device) {
  if (!IO_ButtonValid(button) || !IO_DeviceValid(device)) return;
  const int32_t b = button - 1;
  g_Input.buttonDown[device][b] = g_Input.buttonPressed[device][b] = g_Input.buttonReleased[device][b] = 0;
  if (device == 0) {
    g_PendingInput.buttonDown[b] = g_PendingInput.buttonPressed[b] = g_PendingInput.buttonReleased[b] = 0;
  }
  // Bit 0 is the down bit, so only button 1 ends the contact here. The mark added next tells
  // IO_ApplyPrimaryContacts that the contact was cleared and not let go.
  g_PendingInput.deviceWord[device] &= ~(1u << b);
  g_PendingInput.deviceWord[device] |= kDeviceWordCleared;
}

// ---- Queries and setters ------------------------------------------------------------------------

bool IO_KeyDown(int32_t key) { return IO_KeyValid(key) && g_Input.keyDown[key] != 0; }
bool IO_KeyPressed(int32_t key) { return IO_KeyValid(key) && g_Input.keyPressed[key] != 0; }
bool IO_KeyReleased(int32_t key) { return IO_KeyValid(key) && g_Input.keyReleased[key] != 0; }

bool IO_ButtonDown(int32_t button, int32_t device) {
  return IO_ButtonValid(button) && IO_DeviceValid(device) && g_Input.buttonDown[device][button - 1] != 0;
}
bool IO_ButtonPressed(int32_t button, int32_t device) {
  return IO_ButtonValid(button) && IO_DeviceValid(device) && g_Input.buttonPressed[device][button - 1] != 0;
}
bool IO_ButtonReleased(int32_t button, int32_t device) {
  return IO_ButtonValid(button) && IO_DeviceValid(device) && g_Input.buttonReleased[device][button - 1] != 0;
}

int32_t IO_GetKey() { return g_Input.currentKey; }
// Changes the visible key only, so the next update replaces it with the pending one. Before the
// first update it lasts, because IO_SeedPending copies it across.
void IO_SetKey(int32_t key) {
  if (IO_KeyValid(key)) g_Input.currentKey = key;
}
int32_t IO_GetLastKey() { return g_Input.lastKey; }
// Writes both states so the value outlives the next update. It also drops the pending current key,
// so IO_GetKey answers 0 from that update on unless another key goes down.
void IO_SetLastKey(int32_t key) {
  g_Input.lastKey = g_PendingInput.lastKey = key;
  g_PendingInput.currentKey = 0;
}
int32_t IO_GetLastChar() { return g_Input.lastChar; }
void IO_SetLastChar(int32_t unit) { g_Input.lastChar = g_PendingInput.lastChar = unit; }

int32_t IO_GetKeyString(char* out, int32_t outBytes) {
  if (out == nullptr || outBytes <= 0) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < kIOKeyStringMax && g_Input.keyString[i] != 0; ++i) {
    char bytes[4];
    const int32_t len = UTF8_EncodeChar(bytes, g_Input.keyString[i]);
    // Stops before a character that would not fit whole, always keeping a byte for the terminator.
    // Example: with outBytes 4, characters of 1 and 2 bytes bring n to 3, and a further 1-byte
    // character is left out.
    if (n + len >= outBytes) break;
    memcpy(out + n, bytes, static_cast<size_t>(len));
    n += len;
  }
  out[n] = '\0';
  return n;
}

// Takes at most 1024 characters, and the array has one more element for the terminator. Null
// empties the string.
void IO_SetKeyString(const char* utf8) {
  int32_t n = 0;
  if (utf8 != nullptr) {
    const char* p = utf8;
    while (*p != '\0' && n < kIOKeyStringMax) g_Input.keyString[n++] = static_cast<uint32_t>(UTF8_GetChar(&p));
  }
  g_Input.keyString[n] = 0;
  g_Input.keyStringLength = n;
  // Without this copy the next update would put the old pending text back.
  memcpy(g_PendingInput.keyString, g_Input.keyString, sizeof g_PendingInput.keyString);
}

int32_t IO_GetMouseButton(int32_t device) { return IO_DeviceValid(device) ? g_Input.currentButton[device] : 0; }
// For device 0 this is overwritten by the pending button at the next update, unless that update
// still has to seed the pending state. IO_SetLastMouseButton behaves the same way.
void IO_SetMouseButton(int32_t device, int32_t button) {
  if (IO_DeviceValid(device) && IO_ButtonValid(button)) g_Input.currentButton[device] = button;
}
int32_t IO_GetLastMouseButton(int32_t device) { return IO_DeviceValid(device) ? g_Input.lastButton[device] : 0; }
void IO_SetLastMouseButton(int32_t device, int32_t button) {
  if (IO_DeviceValid(device) && IO_ButtonValid(button)) g_Input.lastButton[device] = button;
}

bool IO_WheelUp(int32_t device) { return IO_DeviceValid(device) && g_Input.wheelUp[device] != 0; }
bool IO_WheelDown(int32_t device) { return IO_DeviceValid(device) && g_Input.wheelDown[device] != 0; }
float IO_WheelDeltaX(int32_t device) { return IO_DeviceValid(device) ? g_Input.wheelDeltaX[device] : 0.0f; }
float IO_WheelDeltaY(int32_t device) { return IO_DeviceValid(device) ? g_Input.wheelDeltaY[device] : 0.0f; }

// A single lookup, not a chain: with 65 mapped to 66 and 66 to 67, key 65 gives 66. A key outside
// the table comes back unchanged, for the caller to reject.
int32_t IO_MapKey(int32_t key) { return IO_KeyValid(key) ? g_Input.keyMap[key] : key; }
void IO_SetKeyMap(int32_t key, int32_t value) {
  if (IO_KeyValid(key)) g_Input.keyMap[key] = value;
}
void IO_ResetKeyMap() {
  for (int32_t k = 0; k < kIOKeyCount; ++k) g_Input.keyMap[k] = k;
}

int32_t Input_GetDeviceMouseX(int32_t device) { return IO_DeviceValid(device) ? g_Input.deviceX[device] : 0; }
int32_t Input_GetDeviceMouseY(int32_t device) { return IO_DeviceValid(device) ? g_Input.deviceY[device] : 0; }

void IO_SetPollCursor(bool poll) { g_Input.pollCursor = poll ? 1 : 0; }

void IO_SetMouseLock(bool locked) {
  // Setting the lock to the state it already has must not restart the count, or a script that sets
  // it every frame would never see any movement.
  if ((g_Input.mouseLocked != 0) == locked) return;
  g_Input.mouseLocked = locked ? 1 : 0;
  g_Input.lockSkipFrames = kMouseLockSkipFrames;
}
bool IO_GetMouseLock() { return g_Input.mouseLocked != 0; }
int32_t IO_GetMouseDeltaX() { return g_Input.mouseDeltaX; }
int32_t IO_GetMouseDeltaY() { return g_Input.mouseDeltaY; }

void Input_SetWindowToGuiTransform(const float m[16]) { memcpy(g_windowToGui, m, sizeof g_windowToGui); }
// The point counts as a row vector (x, y, 0, 1), so elements 12 and 13 are the offset. Example:
// with element 0 at 0.5, element 4 at 0 and element 12 at -10, window x 100 becomes 40.
float Input_WindowToGuiX(float x, float y) { return x * g_windowToGui[0] + y * g_windowToGui[4] + g_windowToGui[12]; }
float Input_WindowToGuiY(float x, float y) { return x * g_windowToGui[1] + y * g_windowToGui[5] + g_windowToGui[13]; }
// Either output may be null when the caller needs only one coordinate.
void Input_WindowToGuiXY(float x, float y, float* gx, float* gy) {
  if (gx != nullptr) *gx = Input_WindowToGuiX(x, y);
  if (gy != nullptr) *gy = Input_WindowToGuiY(x, y);
}
