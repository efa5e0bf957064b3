// HostWindow: the game's top-level windows, their message queue and the plain message box, standing
// in for the desktop platform's window manager. Events of the system underneath become the window
// messages of HostMessages.h and reach each window's procedure through the usual peek and dispatch
// loop; posted messages and the quit request wait in a queue of our own.
//
// Owns: the video system's lifetime (reference counted), every window made here, the posted-message
// queue, the key-state table that HostWindow_IsKeyDown answers from, and the keys synthesised
// input holds.
// Deliberately does not: draw (the gpu layer does), pace frames, or keep input state for scripts
// (the engine's input module does, fed by the window procedure).
// Threads: main thread only, like the windows themselves.
#pragma once

#include <cstdint>

#include "host/window/HostMessages.h"

struct HostWindow;

// A window procedure. Messages it does not handle go to HostWindow_DefaultProc.
using HostWindowProc = intptr_t (*)(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                    void* user);

// Window style bits.
inline constexpr uint32_t kHostWindowResizable = 0x1;   // the player may resize it (sizeable frame)
inline constexpr uint32_t kHostWindowBorderless = 0x2;  // no caption and no frame
inline constexpr uint32_t kHostWindowFullscreen = 0x4;  // covers its display (desktop resolution)
inline constexpr uint32_t kHostWindowHidden = 0x8;      // made hidden; HostWindow_Show shows it

inline constexpr int kHostWindowCentered = -0x8000;  // x or y: centre on the display

struct HostWindowDesc {
  const char* title = "";  // UTF-8
  int x = kHostWindowCentered;
  int y = kHostWindowCentered;
  int clientWidth = 0;
  int clientHeight = 0;
  uint32_t style = 0;
  HostWindowProc proc = nullptr;
  void* user = nullptr;
};

struct HostMsg {
  HostWindow* window;  // null for a thread message (posted without a window) and for WM_QUIT
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

// Results of HostWindow_MessageBox.
inline constexpr int kHostMessageBoxNotShown = 0;  // nobody could see one: the text went to stderr
inline constexpr int kHostMessageBoxOk = 1;
inline constexpr int kHostMessageBoxQuit = 2;  // a quit request took the box down unanswered

// Starts the video system once per process user; every successful call is paired with
// HostWindow_Shutdown. Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) and without an
// explicit SDL_VIDEODRIVER, the offscreen driver is chosen: windows then exist and can be drawn
// into and read back, but nothing is shown. False on failure (HostWindow_GetLastError says why).
bool HostWindow_Init();
void HostWindow_Shutdown();
// True when windows are drawn off screen (no display): dialogs cannot be answered there.
bool HostWindow_IsOffscreen();
const char* HostWindow_GetLastError();

// Window class name, where the system underneath asks for one.
inline constexpr const char* kHostWindowClassName = "QnVorlaneQn";

HostWindow* HostWindow_Create(const HostWindowDesc& desc);
// Sends WM_DESTROY to the procedure, drops the window's queued messages and destroys it.
void HostWindow_Destroy(HostWindow* window);
void HostWindow_Show(HostWindow* window, bool show);
// Whether another program destroyed the window. Asking may find the loss first; the pump still
// reports it to the window's procedure.
bool HostWindow_IsLost(HostWindow* window);
void HostWindow_SetTitle(HostWindow* window, const char* utf8);
void HostWindow_GetClientSize(const HostWindow* window, int* width, int* height);
void HostWindow_SetClientSize(HostWindow* window, int width, int height);
// Size of the display that holds the window (the primary display for null); false when unknown.
bool HostWindow_GetScreenSize(const HostWindow* window, int* width, int* height);
// Keeps mouse messages coming while a button is held outside the window.
void HostWindow_SetCapture(HostWindow* window, bool capture);

// The queue. Peek removes the next message: posted ones first, then one event of the system
// underneath translated into its messages, and WM_QUIT only once nothing else is waiting.
bool HostWindow_PeekMessage(HostMsg* out);
// Calls the procedure of msg.window; thread messages and WM_QUIT are the caller's and give 0.
intptr_t HostWindow_DispatchMessage(const HostMsg& msg);
intptr_t HostWindow_SendMessage(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts to a window's queue, or as a thread message when window is null.
void HostWindow_PostMessage(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void HostWindow_PostQuitMessage(int exitCode);
// What the system does with a message the procedure passes on: Alt+F4 and the system menu's close
// become WM_CLOSE, Alt+Enter becomes WM_SYSCOMMAND (SC_KEYMENU, 13), WM_CLOSE destroys the window.
intptr_t HostWindow_DefaultProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Drains the queue: thread messages go to threadProc (when given), others are dispatched. Returns
// true when WM_QUIT was taken, with its exit code in *exitCode (when given).
using HostThreadProc = void (*)(uint32_t message, uintptr_t wParam, intptr_t lParam, void* user);
bool HostWindow_PumpMessages(HostThreadProc threadProc, void* user, int* exitCode);

// Whether a virtual key was down as of the message most recently taken from the queue. The generic
// VK_SHIFT, VK_CONTROL and VK_MENU answer for either side.
bool HostWindow_IsKeyDown(int virtualKey);

// Whether the system reports a virtual key down right now (the keyboard's own state, not the
// queue's), and whether Num Lock is toggled on.
bool HostWindow_IsKeyDownNow(int virtualKey);
// Num Lock toggled on and its key not held, as of the message most recently taken.
bool HostWindow_IsNumLockOn();
// Synthesised input, as the platform's input injection makes it: the key (1 to 255; a generic
// Shift, Ctrl or Alt stands for its left-hand key) counts as down for HostWindow_IsKeyDownNow at
// once, and comes back through the queue in order with the real keyboard's events, to the window
// given: when its messages are taken, the key-state table and Num Lock or Caps Lock change as for
// a real key, and a key that types a character sends it.
void HostWindow_SendKeyInput(HostWindow* window, int virtualKey, bool down);
// Converts a screen position to the window's client coordinates.
void HostWindow_ScreenToClient(const HostWindow* window, int32_t* x, int32_t* y);
// The cursor in the window's client coordinates while the window has the input focus; false otherwise.
bool HostWindow_GetCursorInClient(const HostWindow* window, int32_t* x, int32_t* y);
// Moves the cursor to a client position of the window.
void HostWindow_WarpCursor(HostWindow* window, int32_t x, int32_t y);
// Where typed text is being composed, for the input method's candidate window.
void HostWindow_SetTextInputRect(int32_t x, int32_t y);

// A modal message box with one OK button, above all windows. Without a display the text is written
// to stderr instead and kHostMessageBoxNotShown returned, so that no message is lost and nothing
// waits for an answer that cannot come. A quit request (HostSignals) while the box is up takes it
// down (kHostMessageBoxQuit) and stays pending for the pump.
int HostWindow_MessageBox(const char* titleUtf8, const char* textUtf8);
// Starts the child process that shows a box: it runs show(user) and exits with its answer. It
// leads a process group of its own, so that the box's helpers go with it, and it takes that group
// down when the process that started it ends by any means (a SIGKILL or a crash included). -1
// when no child could be made.
using HostBoxShow = int (*)(void* user);
int64_t HostWindow_StartBoxChild(HostBoxShow show, void* user);
// The wait behind HostWindow_MessageBox, for a box shown by a child process that leads a process
// group of its own: the child's answer (kHostMessageBoxOk when it exited 0, else
// kHostMessageBoxNotShown), or, as soon as a quit request is pending, kHostMessageBoxQuit once
// the whole group has been sent SIGTERM and the child reaped.
int HostWindow_WaitForBoxChild(int64_t child);
// The same wait for any box's child: its exit code, kHostBoxExitNone when it did not exit
// normally, or kHostBoxExitQuit once a quit request took its group down.
inline constexpr int kHostBoxExitNone = -1;
inline constexpr int kHostBoxExitQuit = -2;
int HostWindow_WaitForBoxExit(int64_t child);

// A modal message box with buttons (at most kHostChoiceBoxMaxButtons, the first the default),
// above all windows. Answers the index of the chosen button, or -1 when no box could be shown (no
// display) or a quit request (HostSignals) took it down, which stays pending for the pump; unlike
// HostWindow_MessageBox it writes nothing then, the caller decides.
inline constexpr int kHostChoiceBoxMaxButtons = 4;
int HostWindow_ChoiceBox(const char* titleUtf8, const char* textUtf8, const char* const* buttonsUtf8, int buttonCount);

// Puts UTF-8 text on the system clipboard. False when there is none to put it on (no display, or
// the video system is not started).
bool HostWindow_SetClipboardText(const char* utf8);
