// IO_Main: the keyboard and mouse state that scripts see, the pending copy that the window
// procedure writes between frames, and the once-per-frame update that moves one into the other.
//
// Owns: the visible state (g_Input) and the pending state (g_PendingInput), the key translation
// table, the window-to-GUI transform the draw pass hands over, and the pointer slots shared by the
// mouse's left button and touch contacts (g_PointerTable, with the frame copy that the main loop
// takes before every frame and the virtual keys consume).
// Deliberately does not: raise events (IO_EventPass does), keep the virtual-key table
// (IO_VirtualKey), record or replay frames (IO_Record), or talk to the window system (the window
// procedure calls in here; the host layer answers the few questions asked of the system).
// Threads: main thread only. Messages are pumped between frames and inside modal dialogs, which
// is why input goes to the pending state first: what scripts see never changes mid-frame.
#pragma once

#include <cstdint>

constexpr int32_t kIOKeyCount = 256;
constexpr int32_t kIOFirstEventKey = 8;
constexpr int32_t kIODeviceCount = 10;
constexpr int32_t kIOButtonCount = 5;  // 1 left, 2 right, 3 middle, 4 and 5 the extra buttons
// Mouse buttons the mouse events know: 1 left, 2 right, 3 middle.
constexpr int32_t kIOMouseButtons = 3;
constexpr int32_t kIOKeyStringMax = 1024;
constexpr uint32_t kIOWheelNotch = 120;

// One pointer contact: the mouse's left button or a touch.
struct PointerSlot {
  uint32_t state;  // 0 free; kPointerPressed or kPointerMoved (the sign bit marks a slot in use)
  int32_t x, y;    // window client position
  int32_t unused;
  int32_t id;      // system pointer id of a touch, 0 the mouse, -1 released
};
constexpr int32_t kPointerSlotCount = 128;
constexpr uint32_t kPointerPressed = 0x80000003u;
constexpr uint32_t kPointerMoved = 0x80000002u;
inline bool PointerSlot_Active(const PointerSlot& slot) { return (slot.state & 0x80000000u) != 0; }

extern PointerSlot g_PointerTable[kPointerSlotCount];
// The copy the main loop takes before every frame; the virtual keys consume it.
extern PointerSlot g_PointerTablePrevious[kPointerSlotCount];

// Bits of a device word: the primary contact is down, and mouse_clear cleared it since the last
// update (which then raises no release edge).
constexpr uint32_t kDeviceWordDown = 0x1u;
constexpr uint32_t kDeviceWordCleared = 0x20000000u;

struct InputState {
  uint8_t keyDown[kIOKeyCount];
  uint8_t keyPressed[kIOKeyCount];
  uint8_t keyReleased[kIOKeyCount];
  int32_t currentKey;
  int32_t lastKey;
  int32_t lastChar;
  uint32_t keyString[kIOKeyStringMax + 1];
  // Shared by the visible and the pending string: the character handler, the setter and the
  // clears all count with this one number.
  int32_t keyStringLength;
  // Set only by a played-back recording; the keyboard pass ORs them into its any-key forms.
  uint8_t anyKeyPressed, anyKeyReleased, anyKeyDown;
  uint8_t buttonDown[kIODeviceCount][kIOButtonCount];
  uint8_t buttonPressed[kIODeviceCount][kIOButtonCount];
  uint8_t buttonReleased[kIODeviceCount][kIOButtonCount];
  int32_t currentButton[kIODeviceCount];
  int32_t lastButton[kIODeviceCount];
  uint8_t wheelUp[kIODeviceCount];
  uint8_t wheelDown[kIODeviceCount];
  float wheelDeltaX[kIODeviceCount];
  float wheelDeltaY[kIODeviceCount];
  int32_t mouseX, mouseY;
  int32_t deviceX[kIODeviceCount];
  int32_t deviceY[kIODeviceCount];
  uint8_t mouseLocked;
  int32_t lockSkipFrames;
  int32_t mouseDeltaX, mouseDeltaY;
  int32_t prevMouseX, prevMouseY;
  uint8_t pollCursor;
  int32_t keyMap[kIOKeyCount];
  int32_t updateCount;
};

struct PendingInput {
  uint8_t keyDown[kIOKeyCount];
  uint8_t keyPressed[kIOKeyCount];
  uint8_t keyReleased[kIOKeyCount];
  int32_t currentKey, lastKey, previousKey;
  int32_t lastChar;
  uint32_t keyString[kIOKeyStringMax + 1];
  int32_t currentButton, lastButton;
  uint8_t buttonDown[kIOButtonCount];
  uint8_t buttonPressed[kIOButtonCount];
  uint8_t buttonReleased[kIOButtonCount];
  uint8_t wheelUp, wheelDown;
  float wheelDeltaX, wheelDeltaY;
  int32_t mouseX, mouseY;
  uint32_t deviceWord[kIODeviceCount];
  uint32_t previousDeviceWord[kIODeviceCount];
  bool seedPending;
  int32_t highSurrogate;  // the first half of a typed character above U+FFFF, 0 when none
};

extern InputState g_Input;
extern PendingInput g_PendingInput;

// Hooks of the stages IO_Update runs that live in other modules (gamepads, the mouse lock's
// cursor move, the system's cursor and shift keys). Start-up installs them; tests install fakes.
struct IOHooks {
  void (*gamepadUpdate)() = nullptr;
  // Moves the system cursor to a client position (the mouse lock re-centres it every frame).
  void (*setCursor)(int32_t x, int32_t y) = nullptr;
  // The client size, for the mouse lock's centre.
  void (*windowSize)(int32_t* w, int32_t* h) = nullptr;
  // Whether the system reports a key down now (the left and right shift keys come only from here).
  bool (*systemKeyDown)(int32_t key) = nullptr;
  // The system cursor in client coordinates while the game window is in front; false otherwise.
  bool (*pollCursor)(int32_t* x, int32_t* y) = nullptr;
  void (*gamepadShutdown)() = nullptr;
  // Lets go of the keys that keyboard_key_press holds down.
  void (*releaseScriptKeys)() = nullptr;
  // The debug overlay's text input, which takes characters only while it is shown.
  void (*overlayChar)(int32_t unit) = nullptr;
};
extern IOHooks g_IOHooks;

// Life cycle.
void IO_Init();
void IO_Shutdown();
void IO_Update();
// Puts the whole module back to its state before IO_Init (tests and the end of a run).
void IO_Reset();

// Window side.
void IO_OnKeyDown(int32_t vk, bool isRepeat = false);
void IO_OnKeyUp(int32_t vk);
void IO_OnChar(int32_t unit);
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y);
void IO_OnMouseUp(int32_t button, int32_t x, int32_t y);
void IO_OnWheelUp();
void IO_OnWheelDown();
// Touch contacts (pointer messages): down takes the first free slot (false when none is free),
// update and up find the slot of the pointer id.
bool IO_OnPointerDown(int32_t pointerId, int32_t x, int32_t y);
void IO_OnPointerUpdate(int32_t pointerId, int32_t x, int32_t y);
void IO_OnPointerUp(int32_t pointerId, int32_t x, int32_t y);
// Moves the window input into the visible state (step 4 of IO_Update).
void IO_ApplyWindowInput();

// Clears.
void IO_Clear();
void IO_ClearKeyboard();
void IO_ClearMouseDevice(int32_t device);
void IO_ClearKey(int32_t key);
void IO_ClearMouseButton(int32_t button, int32_t device);

// Queries and setters.
bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
bool IO_ButtonDown(int32_t button, int32_t device);
bool IO_ButtonPressed(int32_t button, int32_t device);
bool IO_ButtonReleased(int32_t button, int32_t device);
int32_t IO_GetKey();
void IO_SetKey(int32_t key);
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
int32_t IO_GetLastChar();
void IO_SetLastChar(int32_t unit);
// The key string as UTF-8 into out (at most outBytes, terminated); answers the bytes written.
int32_t IO_GetKeyString(char* out, int32_t outBytes);
// Room enough for any key string as UTF-8 with its terminator.
constexpr int32_t kIOKeyStringUtf8Bytes = kIOKeyStringMax * 4 + 1;
void IO_SetKeyString(const char* utf8);
int32_t IO_GetMouseButton(int32_t device);
void IO_SetMouseButton(int32_t device, int32_t button);
int32_t IO_GetLastMouseButton(int32_t device);
void IO_SetLastMouseButton(int32_t device, int32_t button);
bool IO_WheelUp(int32_t device);
bool IO_WheelDown(int32_t device);
float IO_WheelDeltaX(int32_t device);
float IO_WheelDeltaY(int32_t device);
int32_t IO_MapKey(int32_t key);
void IO_SetKeyMap(int32_t key, int32_t value);
void IO_ResetKeyMap();
int32_t Input_GetDeviceMouseX(int32_t device);
int32_t Input_GetDeviceMouseY(int32_t device);

// Whether the updates take the mouse position from the system cursor while the game window is in
// front (a game option sets it; IO_Reset turns it off).
void IO_SetPollCursor(bool poll);

// The mouse lock of the window (the lock call re-centres the cursor for ten updates without
// movement) and the movement the update measured.
void IO_SetMouseLock(bool locked);
bool IO_GetMouseLock();
int32_t IO_GetMouseDeltaX();
int32_t IO_GetMouseDeltaY();

// Window-to-GUI transform, a row-vector 4 by 4 matrix that the draw pass hands over; identity
// until it does.
void Input_SetWindowToGuiTransform(const float m[16]);
float Input_WindowToGuiX(float x, float y);
float Input_WindowToGuiY(float x, float y);
void Input_WindowToGuiXY(float x, float y, float* gx, float* gy);
