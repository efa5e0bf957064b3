// HostWindow: windows, the message queue and message boxes on SDL2. SDL's events are translated
// lazily, one at a time, when the queue runs dry, so that the key-state table reflects exactly the
// events whose messages have been taken (as the platform's GetKeyState does).
//
// Owns: the video subsystem's reference count, the window list, the queue of posted and translated
// messages, the quit request, the key-state table, the mouse-button mask of mouse messages and the
// keys held by synthesised input (the system's own key state knows only the real keyboard).
// Deliberately does not: show cursors, handle touch contacts or translate IME composition (later
// work), and does not make GL contexts (the gpu layer does, on windows made here).
// Threads: main thread only.
#include "host/window/HostWindow.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/audio/HostAudio.h"
#include "host/signals/HostSignals.h"
#include "host/window/HostDisplay.h"
#include "host/window/HostWindow_SDL.h"
#include "host/window/HostX11.h"

// Constants -----------------------------------------------------------------------------------------

namespace {

constexpr int kHostKeyCount = 256;
constexpr int kHostGLMajor = 3;
constexpr int kHostGLMinor = 3;
constexpr int kHostColourBits = 8;
// Exit codes of a box's child process: a message box's answer, none, or the button chosen in a
// choice box (kHostBoxChildChoice plus its index).
constexpr int kHostBoxChildAnswered = 0;
constexpr int kHostBoxChildNotShown = 3;
constexpr int kHostBoxChildChoice = 16;
constexpr useconds_t kHostBoxPollMicros = 20000;
// What a box's child is sent when the process that showed the box ends.
constexpr int kHostBoxOrphanSignal = SIGHUP;

}  // namespace

// Types ---------------------------------------------------------------------------------------------

struct HostWindow {
  SDL_Window* sdl = nullptr;
  Uint32 id = 0;
  HostWindowProc proc = nullptr;
  void* user = nullptr;
  int swapChains = 0;
  bool destroying = false;
  uint64_t xid = 0;  // the X window behind it, 0 when not on X
  bool lost = false;  // another program destroyed it; its procedure has been told once
};

// File-local state ----------------------------------------------------------------------------------

namespace {

int g_hostInitCount = 0;
bool g_hostOffscreen = false;
std::string g_hostLastError;
std::vector<HostWindow*> g_hostWindows;
std::deque<HostMsg> g_hostQueue;
bool g_hostQuitPosted = false;
int g_hostQuitCode = 0;
bool g_hostKeyDown[kHostKeyCount] = {};
// Synthesised key input travels as an SDL event of this type (0 when none could be registered),
// so that it reaches the queue in order with the real keyboard's events.
Uint32 g_hostSynthKeyEvent = 0;
constexpr Sint32 kHostSynthKeyDown = 0x100;  // beside the virtual key in the event's code
// Keys that synthesised input holds down, sided for the modifiers: what the system reports for
// them "now", before their messages are taken. A real key's release lets go of it too.
bool g_hostSynthHeld[kHostKeyCount] = {};
uintptr_t g_hostMouseButtons = 0;  // MK_ button bits held, as of the last translated event

// File-local helpers --------------------------------------------------------------------------------

void HostWindow_SetError(const char* what) {
  g_hostLastError = what;
  const char* sdl = SDL_GetError();
  if (sdl && *sdl) {
    g_hostLastError += ": ";
    g_hostLastError += sdl;
  }
}

bool HostWindow_HasDisplay() {
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool HostWindow_DriverIsOffscreen(const char* driver) {
  return driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
}

HostWindow* HostWindow_FromId(Uint32 id) {
  for (HostWindow* w : g_hostWindows) {
    if (w->id == id && !w->destroying) return w;
  }
  return nullptr;
}

void HostWindow_Queue(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  g_hostQueue.push_back(HostMsg{window, message, wParam, lParam});
}

// Windows that another program destroyed are told so once, before anything else of theirs is
// taken; every later request about them fails again and marks them again.
void HostWindow_QueueLostWindows() {
  for (HostWindow* w : g_hostWindows) {
    if (w->destroying || !HostX11_TakeWindowLost(w->xid) || w->lost) continue;
    w->lost = true;
    HostWindow_Queue(w, kHostMessageWindowLost, 0, 0);
  }
}

// Ends the box's group, its helpers and itself, once the process that showed the box is gone:
// nobody is left to take its answer or to take it down.
void HostWindow_BoxChildOrphaned(int) { kill(0, SIGKILL); }

// The lambdas of the boxes below as a show function of the public start.
template <typename Show>
int HostWindow_RunShow(void* user) {
  return (*static_cast<Show*>(user))();
}

int HostWindow_MessageBoxInChild(const char* title, const char* text) {
  auto show = [title, text] {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, nullptr) == 0 ? kHostBoxChildAnswered
                                                                                          : kHostBoxChildNotShown;
  };
  const int64_t child = HostWindow_StartBoxChild(HostWindow_RunShow<decltype(show)>, &show);
  if (child < 0) return show() == kHostBoxChildAnswered ? kHostMessageBoxOk : kHostMessageBoxNotShown;
  return HostWindow_WaitForBoxChild(child);
}

uintptr_t HostWindow_MouseKeyFlags() {
  uintptr_t flags = g_hostMouseButtons;
  if (g_hostKeyDown[VK_SHIFT]) flags |= MK_SHIFT;
  if (g_hostKeyDown[VK_CONTROL]) flags |= MK_CONTROL;
  return flags;
}

// The sided key (left or right Shift, Ctrl, Alt) of a modifier scancode, else 0.
int HostWindow_SidedKey(SDL_Scancode scancode) {
  switch (scancode) {
    case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
    case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
    case SDL_SCANCODE_LALT: return VK_LMENU;
    case SDL_SCANCODE_RALT: return VK_RMENU;
    default: return 0;
  }
}

// The generic key whose messages a sided modifier's input carries; other keys are their own.
int HostWindow_GenericKey(int virtualKey) {
  switch (virtualKey) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return virtualKey;
  }
}

// The side a synthesised key stands for: a generic modifier is its left-hand key, as the platform's
// input injection takes it; any other key is itself.
int HostWindow_SynthSide(int virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT: return VK_LSHIFT;
    case VK_CONTROL: return VK_LCONTROL;
    case VK_MENU: return VK_LMENU;
    default: return virtualKey;
  }
}

// sided is the left or right key of a modifier, or 0. The generic keys answer for either side.
void HostWindow_SetKeyState(int virtualKey, int sided, bool down) {
  g_hostKeyDown[virtualKey] = down;
  if (sided == 0) return;
  g_hostKeyDown[sided] = down;
  g_hostKeyDown[VK_SHIFT] = g_hostKeyDown[VK_LSHIFT] || g_hostKeyDown[VK_RSHIFT];
  g_hostKeyDown[VK_CONTROL] = g_hostKeyDown[VK_LCONTROL] || g_hostKeyDown[VK_RCONTROL];
  g_hostKeyDown[VK_MENU] = g_hostKeyDown[VK_LMENU] || g_hostKeyDown[VK_RMENU];
}

// Keys whose key-down also types a control character, as the platform's message translation does.
int HostWindow_ControlChar(int virtualKey) {
  switch (virtualKey) {
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_RETURN: return 13;
    case VK_ESCAPE: return 27;
    default: return 0;
  }
}

// The messages of one key going down or up. typed is the character that synthesised input types
// (0 for none); the real keyboard's text arrives as text events of its own.
void HostWindow_QueueKey(HostWindow* window, int virtualKey, bool extended, bool down, bool repeat, int typed) {
  // Alt held without Ctrl (Ctrl+Alt is AltGr on many layouts), Alt itself and F10 are system keys.
  const bool alt = g_hostKeyDown[VK_MENU];
  const bool ctrl = g_hostKeyDown[VK_CONTROL];
  const bool system = !ctrl && (alt || virtualKey == VK_MENU || virtualKey == VK_F10);

  intptr_t lParam = 1;  // repeat count
  if (extended) lParam |= kKeyLParamExtended;
  if (alt) lParam |= kKeyLParamAltDown;
  if (!down) lParam |= kKeyLParamWasDown | kKeyLParamReleased;
  if (down && repeat) lParam |= kKeyLParamWasDown;

  uint32_t message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  HostWindow_Queue(window, message, static_cast<uintptr_t>(virtualKey), lParam);

  const int controlChar = HostWindow_ControlChar(virtualKey);
  if (down && controlChar != 0 && !ctrl) {
    HostWindow_Queue(window, system ? WM_SYSCHAR : WM_CHAR, static_cast<uintptr_t>(controlChar), lParam);
  } else if (down && typed != 0 && !ctrl && !system) {
    HostWindow_Queue(window, WM_CHAR, static_cast<uintptr_t>(typed), lParam);
  }
}

void HostWindow_TranslateKey(const SDL_KeyboardEvent& key) {
  HostWindow* window = HostWindow_FromId(key.windowID);
  if (!window) return;
  const HostKeyCode code = HostKeys_FromSDL(key.keysym.scancode, key.keysym.sym, key.keysym.mod);
  if (code.virtualKey <= 0 || code.virtualKey >= kHostKeyCount) return;
  const bool down = key.type == SDL_KEYDOWN;
  const int sided = HostWindow_SidedKey(key.keysym.scancode);
  HostWindow_SetKeyState(code.virtualKey, sided, down);
  if (!down) {
    g_hostSynthHeld[code.virtualKey] = false;
    if (sided != 0) g_hostSynthHeld[sided] = false;
  }
  HostWindow_QueueKey(window, code.virtualKey, code.extended, down, key.repeat != 0, 0);
}

// Synthesised input taken from the queue: the key-state table and the lock keys change as for a
// real key, then its messages reach the window (when it still exists), with the character the key
// types on a US layout, the layout the key table names keys by.
void HostWindow_TranslateSynthKey(HostWindow* window, int key, bool down) {
  const int generic = HostWindow_GenericKey(key);
  const int side = generic != key ? key : HostWindow_SynthSide(key);
  const int sided = side != generic ? side : 0;
  const bool wasDown = g_hostKeyDown[side];
  HostWindow_SetKeyState(generic, sided, down);
  if (down && !wasDown && (generic == VK_NUMLOCK || generic == VK_CAPITAL)) {
    SDL_SetModState(static_cast<SDL_Keymod>(SDL_GetModState() ^ (generic == VK_NUMLOCK ? KMOD_NUM : KMOD_CAPS)));
  }
  if (!window) return;
  const bool capsLock = (SDL_GetModState() & KMOD_CAPS) != 0;
  const int typed = down ? HostKeys_TypedChar(generic, g_hostKeyDown[VK_SHIFT], capsLock) : 0;
  HostWindow_QueueKey(window, generic, side == VK_RCONTROL || side == VK_RMENU, down, down && wasDown, typed);
}

// Typed text arrives as UTF-8; character messages carry UTF-16 code units, surrogate pairs as two.
void HostWindow_TranslateText(const SDL_TextInputEvent& text) {
  HostWindow* window = HostWindow_FromId(text.windowID);
  if (!window) return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.text);
  const unsigned char* end = p + strnlen(text.text, sizeof(text.text));
  while (p < end) {
    uint32_t cp = *p;
    int extra = cp < 0x80 ? 0 : (cp >> 5) == 0x6 ? 1 : (cp >> 4) == 0xE ? 2 : (cp >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || end - p <= extra) break;  // malformed or cut short: drop the rest
    if (extra > 0) cp &= 0x3Fu >> extra;
    bool valid = true;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += extra + 1;
    if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      HostWindow_Queue(window, WM_CHAR, 0xD800 + (cp >> 10), 1);
      HostWindow_Queue(window, WM_CHAR, 0xDC00 + (cp & 0x3FF), 1);
    } else {
      HostWindow_Queue(window, WM_CHAR, cp, 1);
    }
  }
}

void HostWindow_TranslateButton(const SDL_MouseButtonEvent& button) {
  HostWindow* window = HostWindow_FromId(button.windowID);
  if (!window) return;
  const bool down = button.type == SDL_MOUSEBUTTONDOWN;
  uint32_t message = 0;
  uintptr_t flag = 0;
  uintptr_t xButton = 0;
  switch (button.button) {
    case SDL_BUTTON_LEFT: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; flag = MK_LBUTTON; break;
    case SDL_BUTTON_RIGHT: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; flag = MK_RBUTTON; break;
    case SDL_BUTTON_MIDDLE: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; flag = MK_MBUTTON; break;
    case SDL_BUTTON_X1: message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; flag = MK_XBUTTON1; xButton = XBUTTON1; break;
    case SDL_BUTTON_X2: message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; flag = MK_XBUTTON2; xButton = XBUTTON2; break;
    default: return;
  }
  if (down) g_hostMouseButtons |= flag;
  else g_hostMouseButtons &= ~flag;
  HostWindow_Queue(window, message, HostWindow_MouseKeyFlags() | (xButton << 16),
                   HostMsg_MakeLParam(button.x, button.y));
}

// Wheel messages carry the delta in units of WHEEL_DELTA per notch and, like the platform's, the
// pointer position in screen coordinates.
void HostWindow_TranslateWheel(const SDL_MouseWheelEvent& wheel) {
  HostWindow* window = HostWindow_FromId(wheel.windowID);
  if (!window) return;
  float amount = wheel.preciseY;
  if (wheel.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
  const int delta = static_cast<int>(amount * WHEEL_DELTA + (amount < 0 ? -0.5f : 0.5f));
  if (delta == 0) return;
  int wx = 0;
  int wy = 0;
  SDL_GetWindowPosition(window->sdl, &wx, &wy);
  const uintptr_t wParam = (static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16) | HostWindow_MouseKeyFlags();
  HostWindow_Queue(window, WM_MOUSEWHEEL, wParam, HostMsg_MakeLParam(wx + wheel.mouseX, wy + wheel.mouseY));
}

// Touch contacts become pointer messages: the pointer id in the low 16 bits of wParam, the
// position in screen coordinates as the platform's pointer messages carry it.
void HostWindow_TranslateFinger(const SDL_TouchFingerEvent& finger) {
  HostWindow* window = HostWindow_FromId(finger.windowID);
  if (!window) {
    SDL_Window* focus = SDL_GetMouseFocus();
    if (!focus) focus = SDL_GetKeyboardFocus();
    if (focus) window = HostWindow_FromId(SDL_GetWindowID(focus));
  }
  if (!window) return;
  int w = 0;
  int h = 0;
  int wx = 0;
  int wy = 0;
  SDL_GetWindowSize(window->sdl, &w, &h);
  SDL_GetWindowPosition(window->sdl, &wx, &wy);
  const int x = wx + static_cast<int>(finger.x * static_cast<float>(w));
  const int y = wy + static_cast<int>(finger.y * static_cast<float>(h));
  const uint32_t message = finger.type == SDL_FINGERDOWN ? WM_POINTERDOWN
                           : finger.type == SDL_FINGERUP ? WM_POINTERUP
                                                         : WM_POINTERUPDATE;
  const uintptr_t id = static_cast<uintptr_t>(finger.fingerId) & 0xFFFF;
  HostWindow_Queue(window, message, id, HostMsg_MakeLParam(x, y));
}

void HostWindow_TranslateWindowEvent(const SDL_WindowEvent& ev) {
  HostWindow* window = HostWindow_FromId(ev.windowID);
  if (!window) return;
  switch (ev.event) {
    case SDL_WINDOWEVENT_CLOSE:
      HostWindow_Queue(window, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      const bool maximised = (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MAXIMIZED) != 0;
      HostWindow_Queue(window, WM_SIZE, maximised ? SIZE_MAXIMIZED : SIZE_RESTORED,
                       HostMsg_MakeLParam(ev.data1, ev.data2));
      break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
      HostWindow_Queue(window, WM_SIZE, SIZE_MINIMIZED, 0);
      break;
    case SDL_WINDOWEVENT_RESTORED: {
      int w = 0;
      int h = 0;
      SDL_GetWindowSize(window->sdl, &w, &h);
      HostWindow_Queue(window, WM_SIZE, SIZE_RESTORED, HostMsg_MakeLParam(w, h));
      break;
    }
    // Activation arrives in the platform's order: the application, the frame, the window, the focus.
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      HostWindow_Queue(window, WM_ACTIVATEAPP, 1, 0);
      HostWindow_Queue(window, WM_NCACTIVATE, 1, 0);
      HostWindow_Queue(window, WM_ACTIVATE, WA_ACTIVE, 0);
      HostWindow_Queue(window, WM_SETFOCUS, 0, 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      HostWindow_Queue(window, WM_NCACTIVATE, 0, 0);
      HostWindow_Queue(window, WM_ACTIVATE, WA_INACTIVE, 0);
      HostWindow_Queue(window, WM_ACTIVATEAPP, 0, 0);
      HostWindow_Queue(window, WM_KILLFOCUS, 0, 0);
      break;
    default:
      break;
  }
}

void HostWindow_TranslateEvent(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_WINDOWEVENT:
      HostWindow_TranslateWindowEvent(ev.window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      HostWindow_TranslateKey(ev.key);
      break;
    case SDL_TEXTINPUT:
      HostWindow_TranslateText(ev.text);
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      HostWindow_TranslateFinger(ev.tfinger);
      break;
    case SDL_MOUSEMOTION: {
      // Touch contacts arrive as pointer messages; the mouse events SDL makes from them would
      // press the left button a second time.
      if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
      HostWindow* window = HostWindow_FromId(ev.motion.windowID);
      if (window) {
        HostWindow_Queue(window, WM_MOUSEMOVE, HostWindow_MouseKeyFlags(),
                         HostMsg_MakeLParam(ev.motion.x, ev.motion.y));
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (ev.button.which == SDL_TOUCH_MOUSEID) break;
      HostWindow_TranslateButton(ev.button);
      break;
    case SDL_MOUSEWHEEL:
      HostWindow_TranslateWheel(ev.wheel);
      break;
    case SDL_AUDIODEVICEADDED:
    case SDL_AUDIODEVICEREMOVED:
      HostAudio_DeviceEvent(ev.type == SDL_AUDIODEVICEADDED, ev.adevice.iscapture != 0, ev.adevice.timestamp);
      break;
    case SDL_SYSWMEVENT:
      HostX11_OnSystemEvent(ev.syswm.msg);
      HostWindow_QueueLostWindows();
      break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
      // Device arrival is told to every top-level window.
      for (HostWindow* w : g_hostWindows) {
        if (!w->destroying) HostWindow_Queue(w, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
      }
      break;
    default:
      if (g_hostSynthKeyEvent != 0 && ev.type == g_hostSynthKeyEvent) {
        HostWindow_TranslateSynthKey(HostWindow_FromId(ev.user.windowID), ev.user.code & 0xFF,
                                     (ev.user.code & kHostSynthKeyDown) != 0);
      }
      break;
  }
}

}  // namespace

// Internal to host/ -----------------------------------------------------------------------------------

SDL_Window* HostWindow_GetSDLWindow(const HostWindow* window) { return window ? window->sdl : nullptr; }

void HostWindow_AddSwapChain(HostWindow* window) { ++window->swapChains; }

void HostWindow_RemoveSwapChain(HostWindow* window) { --window->swapChains; }

bool HostSDL_InitSubSystem(uint32_t flags) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(flags) == 0;
}

// Public functions ------------------------------------------------------------------------------------

bool HostWindow_Init() {
  if (g_hostInitCount > 0) {
    ++g_hostInitCount;
    return true;
  }
  // A quit posted while no host ran (a report that ended the last game during its shutdown) was
  // that game's.
  g_hostQuitPosted = false;
  // Closing the last window is a window message like any other rather than a quit request of
  // SDL's own.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A peek answers "nothing waiting" only when nothing is, not at SDL's once-per-drain marker.
  SDL_SetHint(SDL_HINT_POLL_SENTINEL, "0");
  // Chosen here rather than left to SDL's probing, which would try a console display driver on a
  // machine without a desktop but with a graphics card.
  const char* wanted = getenv("SDL_VIDEODRIVER");
  if ((!wanted || !*wanted) && !HostWindow_HasDisplay()) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  setenv("SDL_VIDEO_X11_WMCLASS", kHostWindowClassName, 0);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", kHostWindowClassName, 0);

  HostX11_InstallErrorHandlers();
  if (!HostSDL_InitSubSystem(SDL_INIT_VIDEO)) {
    HostWindow_SetError("The video system could not start");
    HostX11_RestoreErrorHandlers();
    return false;
  }
  g_hostOffscreen = HostWindow_DriverIsOffscreen(SDL_GetCurrentVideoDriver());
  // The system's own events carry what SDL passes over: a window destroyed by another program.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  const Uint32 synth = SDL_RegisterEvents(1);
  g_hostSynthKeyEvent = synth != static_cast<Uint32>(-1) ? synth : 0;

  // Every window can take the gpu layer's context: 8-bit RGBA, double-buffered, no depth (the
  // engine draws into targets of its own and copies the frame onto the window).
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, kHostGLMajor);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, kHostGLMinor);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, kHostColourBits);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, kHostColourBits);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, kHostColourBits);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, kHostColourBits);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  g_hostInitCount = 1;
  return true;
}

void HostWindow_Shutdown() {
  if (g_hostInitCount == 0) return;
  if (--g_hostInitCount > 0) return;
  while (!g_hostWindows.empty()) HostWindow_Destroy(g_hostWindows.back());
  g_hostQueue.clear();
  g_hostQuitPosted = false;
  std::fill(std::begin(g_hostKeyDown), std::end(g_hostKeyDown), false);
  std::fill(std::begin(g_hostSynthHeld), std::end(g_hostSynthHeld), false);
  g_hostSynthKeyEvent = 0;
  g_hostMouseButtons = 0;
  HostDisplay_Shutdown();
  HostX11_DisarmWaker();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  HostX11_RestoreErrorHandlers();
  // Other host layers may still hold subsystems of their own; the last one out cleans up SDL.
  if (SDL_WasInit(0) == 0) SDL_Quit();
}

bool HostWindow_IsOffscreen() { return g_hostInitCount > 0 ? g_hostOffscreen : !HostWindow_HasDisplay(); }

const char* HostWindow_GetLastError() { return g_hostLastError.c_str(); }

HostWindow* HostWindow_Create(const HostWindowDesc& desc) {
  if (g_hostInitCount == 0) {
    g_hostLastError = "The video system has not been started";
    return nullptr;
  }
  if (desc.clientWidth < 1 || desc.clientHeight < 1 || !desc.proc) {
    g_hostLastError = "A window needs a size of at least 1 by 1 and a window procedure";
    return nullptr;
  }
  Uint32 flags = SDL_WINDOW_OPENGL;
  if (desc.style & kHostWindowResizable) flags |= SDL_WINDOW_RESIZABLE;
  if (desc.style & kHostWindowBorderless) flags |= SDL_WINDOW_BORDERLESS;
  if (desc.style & kHostWindowFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  flags |= (desc.style & kHostWindowHidden) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  const int x = desc.x == kHostWindowCentered ? SDL_WINDOWPOS_CENTERED : desc.x;
  const int y = desc.y == kHostWindowCentered ? SDL_WINDOWPOS_CENTERED : desc.y;

  SDL_Window* sdl = SDL_CreateWindow(desc.title ? desc.title : "", x, y, desc.clientWidth, desc.clientHeight, flags);
  if (!sdl) {
    HostWindow_SetError("The window could not be created");
    return nullptr;
  }
  HostWindow* window = new HostWindow;
  window->sdl = sdl;
  window->id = SDL_GetWindowID(sdl);
  window->proc = desc.proc;
  window->user = desc.user;
  window->xid = HostX11_WindowOf(sdl);
  HostX11_WatchWindow(window->xid);
  HostX11_ArmWaker(sdl);
  g_hostWindows.push_back(window);
  return window;
}

void HostWindow_Destroy(HostWindow* window) {
  if (!window || window->destroying) return;
  if (window->swapChains != 0) {
    fprintf(stderr, "HostWindow: a window was destroyed while a swap chain still presented to it\n");
    fflush(stderr);
    abort();
  }
  window->destroying = true;
  window->proc(window, WM_DESTROY, 0, 0, window->user);
  // Nothing queued may reach a procedure through a window that no longer exists.
  g_hostQueue.erase(std::remove_if(g_hostQueue.begin(), g_hostQueue.end(),
                                   [window](const HostMsg& m) { return m.window == window; }),
                    g_hostQueue.end());
  g_hostWindows.erase(std::remove(g_hostWindows.begin(), g_hostWindows.end(), window), g_hostWindows.end());
  SDL_DestroyWindow(window->sdl);
  HostX11_UnwatchWindow(window->xid);
  delete window;
}

bool HostWindow_IsLost(HostWindow* window) {
  return window != nullptr && (window->lost || HostX11_WindowGone(window->sdl));
}

void HostWindow_Show(HostWindow* window, bool show) {
  if (!window) return;
  if (show) SDL_ShowWindow(window->sdl);
  else SDL_HideWindow(window->sdl);
}

void HostWindow_SetTitle(HostWindow* window, const char* utf8) {
  if (window) SDL_SetWindowTitle(window->sdl, utf8 ? utf8 : "");
}

void HostWindow_GetClientSize(const HostWindow* window, int* width, int* height) {
  int w = 0;
  int h = 0;
  if (window) SDL_GetWindowSize(window->sdl, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

void HostWindow_SetClientSize(HostWindow* window, int width, int height) {
  if (window && width > 0 && height > 0) SDL_SetWindowSize(window->sdl, width, height);
}

bool HostWindow_GetScreenSize(const HostWindow* window, int* width, int* height) {
  if (g_hostInitCount == 0) return false;
  int index = window ? SDL_GetWindowDisplayIndex(window->sdl) : 0;
  if (index < 0) index = 0;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(index, &mode) != 0) return false;
  if (width) *width = mode.w;
  if (height) *height = mode.h;
  return true;
}

void HostWindow_SetCapture(HostWindow* window, bool capture) {
  // Capture can be refused (no focus, or a driver without it); mouse messages then stop at the
  // window's edge, which is what an uncaptured window gets anyway.
  if (window) SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

bool HostWindow_PeekMessage(HostMsg* out) {
  if (g_hostInitCount == 0 || !out) return false;
  HostWindow_QueueLostWindows();
  SDL_Event ev;
  while (g_hostQueue.empty() && SDL_PollEvent(&ev)) HostWindow_TranslateEvent(ev);
  if (!g_hostQueue.empty()) {
    *out = g_hostQueue.front();
    g_hostQueue.pop_front();
    return true;
  }
  if (g_hostQuitPosted) {
    g_hostQuitPosted = false;
    *out = HostMsg{nullptr, WM_QUIT, static_cast<uintptr_t>(g_hostQuitCode), 0};
    return true;
  }
  return false;
}

intptr_t HostWindow_DispatchMessage(const HostMsg& msg) {
  if (!msg.window || msg.window->destroying) return 0;
  return msg.window->proc(msg.window, msg.message, msg.wParam, msg.lParam, msg.window->user);
}

intptr_t HostWindow_SendMessage(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!window || window->destroying) return 0;
  return window->proc(window, message, wParam, lParam, window->user);
}

void HostWindow_PostMessage(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (window && window->destroying) return;
  HostWindow_Queue(window, message, wParam, lParam);
}

void HostWindow_PostQuitMessage(int exitCode) {
  g_hostQuitPosted = true;
  g_hostQuitCode = exitCode;
}

intptr_t HostWindow_DefaultProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & kKeyLParamAltDown) && !(lParam & kKeyLParamWasDown)) {
        HostWindow_SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SYSCHAR:
      // Alt with a character opens the (absent) window menu: the procedure sees the request,
      // which is how Alt+Enter reaches it.
      HostWindow_SendMessage(window, WM_SYSCOMMAND, SC_KEYMENU, static_cast<intptr_t>(wParam));
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) HostWindow_SendMessage(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_CLOSE:
      HostWindow_Destroy(window);
      return 0;
    default:
      return 0;
  }
}

bool HostWindow_PumpMessages(HostThreadProc threadProc, void* user, int* exitCode) {
  HostMsg msg;
  while (HostWindow_PeekMessage(&msg)) {
    if (msg.message == WM_QUIT) {
      if (exitCode) *exitCode = static_cast<int>(msg.wParam);
      return true;
    }
    if (!msg.window) {
      if (threadProc) threadProc(msg.message, msg.wParam, msg.lParam, user);
      continue;
    }
    HostWindow_DispatchMessage(msg);
  }
  return false;
}

bool HostWindow_IsKeyDown(int virtualKey) {
  return virtualKey >= 0 && virtualKey < kHostKeyCount && g_hostKeyDown[virtualKey];
}

bool HostWindow_IsKeyDownNow(int virtualKey) {
  if (g_hostInitCount == 0 || virtualKey <= 0 || virtualKey >= kHostKeyCount) return false;
  if (g_hostSynthHeld[virtualKey]) return true;
  const int side = HostWindow_SynthSide(virtualKey);
  if (side != virtualKey && (g_hostSynthHeld[side] || g_hostSynthHeld[side + 1])) return true;  // either side
  int count = 0;
  const Uint8* state = SDL_GetKeyboardState(&count);
  const uint16_t mods = static_cast<uint16_t>(SDL_GetModState());
  for (int sc = 0; sc < count; ++sc) {
    if (!state[sc]) continue;
    const SDL_Scancode scancode = static_cast<SDL_Scancode>(sc);
    const HostKeyCode code = HostKeys_FromSDL(scancode, SDL_GetKeyFromScancode(scancode), mods);
    if (code.virtualKey == virtualKey) return true;
    const int sided = HostWindow_SidedKey(scancode);
    if (sided == virtualKey) return true;
  }
  return false;
}

bool HostWindow_IsNumLockOn() {
  return g_hostInitCount > 0 && (SDL_GetModState() & KMOD_NUM) != 0 && !g_hostKeyDown[VK_NUMLOCK];
}

void HostWindow_SendKeyInput(HostWindow* window, int virtualKey, bool down) {
  if (g_hostInitCount == 0 || virtualKey <= 0 || virtualKey >= kHostKeyCount) return;
  g_hostSynthHeld[HostWindow_SynthSide(virtualKey)] = down;
  SDL_Event ev;
  SDL_zero(ev);
  ev.type = g_hostSynthKeyEvent;
  ev.user.windowID = window ? window->id : 0;
  ev.user.code = virtualKey | (down ? kHostSynthKeyDown : 0);
  // A full event queue takes it at once rather than losing it.
  if (g_hostSynthKeyEvent == 0 || SDL_PushEvent(&ev) != 1) HostWindow_TranslateSynthKey(window, virtualKey, down);
}

void HostWindow_ScreenToClient(const HostWindow* window, int32_t* x, int32_t* y) {
  int wx = 0;
  int wy = 0;
  if (window) SDL_GetWindowPosition(window->sdl, &wx, &wy);
  *x -= wx;
  *y -= wy;
}

bool HostWindow_GetCursorInClient(const HostWindow* window, int32_t* x, int32_t* y) {
  if (!window || !HostWindow_HasFocus(window)) return false;
  int32_t gx = 0;
  int32_t gy = 0;
  if (!HostWindow_GetGlobalCursor(&gx, &gy)) return false;
  *x = gx;
  *y = gy;
  HostWindow_ScreenToClient(window, x, y);
  return true;
}

void HostWindow_WarpCursor(HostWindow* window, int32_t x, int32_t y) {
  if (window) SDL_WarpMouseInWindow(window->sdl, x, y);
}

void HostWindow_SetTextInputRect(int32_t x, int32_t y) {
  if (g_hostInitCount == 0) return;
  SDL_Rect rect = {x, y, 1, 1};
  SDL_SetTextInputRect(&rect);
}

int HostWindow_MessageBox(const char* titleUtf8, const char* textUtf8) {
  const char* title = titleUtf8 ? titleUtf8 : "";
  const char* text = textUtf8 ? textUtf8 : "";
  if (!HostWindow_IsOffscreen()) {
    const int result = HostWindow_MessageBoxInChild(title, text);
    if (result != kHostMessageBoxNotShown) return result;
  }
  fprintf(stderr, "%s: %s\n", title, text);
  fflush(stderr);
  return kHostMessageBoxNotShown;
}

// SDL's own box waits for a child of its own that nothing can stop, so a box shown in this process
// would keep a quit request waiting for the player: each box is a child process instead.
int64_t HostWindow_StartBoxChild(HostBoxShow show, void* user) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // A parent that dies without its quit path (SIGKILL, a crash) would leave the box on screen
    // with nobody behind it. The request does not cover a parent that died before it was made.
    signal(kHostBoxOrphanSignal, HostWindow_BoxChildOrphaned);
    if (prctl(PR_SET_PDEATHSIG, kHostBoxOrphanSignal) != 0 || getppid() != parent) _exit(kHostBoxChildNotShown);
    HostX11_DetachInChild(g_hostWindows.empty() ? nullptr : g_hostWindows.front()->sdl, kHostBoxChildNotShown);
    _exit(show(user));
  }
  if (child > 0) setpgid(child, child);  // both sides set it: the group exists before any kill
  return child;
}

int HostWindow_WaitForBoxExit(int64_t child) {
  const pid_t pid = static_cast<pid_t>(child);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return kHostBoxExitNone;
    if (HostSignals_QuitPending()) {
      kill(-pid, SIGTERM);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return kHostBoxExitQuit;
    }
    usleep(kHostBoxPollMicros);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kHostBoxExitNone;
}

int HostWindow_WaitForBoxChild(int64_t child) {
  const int exit = HostWindow_WaitForBoxExit(child);
  if (exit == kHostBoxExitQuit) return kHostMessageBoxQuit;
  return exit == kHostBoxChildAnswered ? kHostMessageBoxOk : kHostMessageBoxNotShown;
}

int HostWindow_ChoiceBox(const char* titleUtf8, const char* textUtf8, const char* const* buttonsUtf8, int buttonCount) {
  if (buttonsUtf8 == nullptr || buttonCount <= 0 || buttonCount > kHostChoiceBoxMaxButtons) return -1;
  if (HostWindow_IsOffscreen()) return -1;
  SDL_MessageBoxButtonData buttons[kHostChoiceBoxMaxButtons];
  for (int i = 0; i < buttonCount; ++i) {
    buttons[i].flags = i == 0 ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
    buttons[i].buttonid = i;
    buttons[i].text = buttonsUtf8[i] ? buttonsUtf8[i] : "";
  }
  SDL_MessageBoxData box = {};
  box.flags = SDL_MESSAGEBOX_ERROR;
  box.title = titleUtf8 ? titleUtf8 : "";
  box.message = textUtf8 ? textUtf8 : "";
  box.numbuttons = buttonCount;
  box.buttons = buttons;
  auto show = [&box, buttonCount] {
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) != 0 || chosen < 0 || chosen >= buttonCount) return kHostBoxChildNotShown;
    return kHostBoxChildChoice + chosen;
  };
  const int64_t child = HostWindow_StartBoxChild(HostWindow_RunShow<decltype(show)>, &show);
  const int exit = child < 0 ? show() : HostWindow_WaitForBoxExit(child);
  // A quit request took the box down unanswered: no button was chosen, and the request stays
  // for the pump.
  return exit >= kHostBoxChildChoice && exit < kHostBoxChildChoice + buttonCount ? exit - kHostBoxChildChoice : -1;
}

bool HostWindow_SetClipboardText(const char* utf8) {
  if (g_hostInitCount == 0 || utf8 == nullptr || HostWindow_IsOffscreen()) return false;
  return SDL_SetClipboardText(utf8) == 0;
}
