// VorlaneM: process entry, game window and window procedure (see the header).
#include "Win32/VorlaneM.h"

#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Quenta_Functions.h"
#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_Dialogs.h"
#include "Files/Run/Run_ErrorDialog.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Window.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "host/window/HostDisplay.h"
#include "Files/Option/Option.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/RunnerBlock.h"
#include "Win32/CrashFilter.h"
#include "Win32/Wallpaper_Window.h"
#include "host/signals/HostSignals.h"
#include "host/window/HostWindow.h"

WindowState g_Window;

namespace {

// Room left for the frame and caption of a decorated window when fitting it to the screen: two
// frame borders and a caption bar of the usual desktop metrics.
constexpr int32_t kCaptionAllowance = 2 * 4 + 23;
constexpr intptr_t kMenuCharCloseMenu = 0x10000;
constexpr intptr_t kAltEnterKeyMenu = 13;
constexpr int32_t kUnclaimedPointerId = -1;
constexpr int32_t kWindowLostExitCode = 1;

bool g_windowSystemUp = false;

// ---- the window procedure's pieces ------------------------------------------------------------------

// The activation texts go to the debug console only while the debugger has asked for them.
void Window_LogActivation(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Window_LogActivation(const char* format, ...) {
  if (!g_Window.activationLogging) return;
  char text[kConsoleLineBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_DebugConsole->Output("%s", text);
}

// Closing the window ends the game; the exit code stays what game_end set.
void Window_Close() {
  g_ReleaseConsole->Output("###game_end###254\n");
  HostWindow_PostQuitMessage(g_ExitCode);
}

// Another program destroyed the window: nothing the game draws can show any more. The game ends
// as after a failure, through its shutdown; the exit code says it did not end as asked.
void Window_Lost() {
  fprintf(stderr, "The game window was destroyed by another program: the game ends.\n");
  fflush(stderr);
  g_ExitCode = kWindowLostExitCode;
  HostWindow_PostQuitMessage(g_ExitCode);
}

void Window_ReleasePointers() {
  for (PointerSlot& slot : g_PointerTable) {
    if (!PointerSlot_Active(slot)) continue;
    slot.state = 0;
    slot.id = kUnclaimedPointerId;
  }
}

void Window_MouseCapture(HostWindow* window, bool down) {
  if (g_CommandLine.wallpaper) return;
  if (down) {
    if (++g_Window.captureCount == 1) HostWindow_SetCapture(window, true);
  } else if (g_Window.captureCount > 0 && --g_Window.captureCount == 0) {
    HostWindow_SetCapture(window, false);
  }
}

void Window_NcActivate(uintptr_t wParam) {
  if (!g_Window.focus && wParam == 1) {
    Window_LogActivation("WM_NCACTIVATE when we don't have focus, forcing focus\n");
    g_Window.focus = true;
  } else {
    Window_LogActivation("WM_NCACTIVATE when we do already have focus\n");
  }
  // A fullscreen lost while the window was inactive comes back through a display reset.
  if (g_Display.fullscreenWanted && !g_Display.borderless && !g_Display.exclusiveActive) {
    Window_LogActivation("Trying to reset display as we're not in fullscreen but should be\n");
    if (HostWindow_IsMinimised(g_Window.window)) {
      Window_LogActivation("Restoring minimized window before retrying fullscreen\n");
      HostWindow_Restore(g_Window.window);
    }
    g_Display.resetRequested = true;
  }
}

bool Window_CoversDisplay(const HostWindow* window, int32_t clientWidth, int32_t clientHeight) {
  int screenWidth = 0;
  int screenHeight = 0;
  return HostWindow_GetScreenSize(window, &screenWidth, &screenHeight) && clientWidth >= screenWidth &&
         clientHeight >= screenHeight;
}

// The button of a mouse message: 1 left, 2 right, 3 middle, 4 and 5 the extra buttons.
int32_t Window_ButtonOf(uint32_t message, uintptr_t wParam) {
  switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: return 1;
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: return 2;
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: return 3;
    default: return HostMsg_HiWord(wParam) == XBUTTON2 ? 5 : 4;
  }
}

bool Window_IsButtonMessage(uint32_t message, bool* down) {
  switch (message) {
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: case WM_XBUTTONDOWN:
      *down = true;
      return true;
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: case WM_XBUTTONUP:
      *down = false;
      return true;
    default:
      return false;
  }
}

// ---- the entry's pieces -------------------------------------------------------------------------------

std::string Entry_FullPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

bool Entry_FileOpens(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

bool g_entryInShutdown = false;

// An uncaught script exception during start-up or shutdown ends the process after the finalisers;
// one thrown by a finaliser does not start them over.
void Entry_FatalShutdown(int32_t exitCode) {
  g_ExitCode = exitCode;
  if (g_entryInShutdown) return;
  g_entryInShutdown = true;
  // The game is over, as after the loop's end: the finalisers' collections run no dispose method.
  Run_MainLoopRunning = false;
  Runner_Shutdown();
}

template <typename Step>
void Entry_RunCatching(Step step) {
  try {
    step();
  } catch (const QnVLSException& e) {
    Exception_EndGameUncaught(e.Value());
  }
}

void Entry_MainLoop() {
  const std::string& dump = g_CommandLine.profileFile;
  g_Profiler.Init(dump.empty() ? nullptr : dump.c_str(), g_CommandLine.profileSeconds);
  while (Run_MainLoopRunning) {
    memcpy(g_PointerTablePrevious, g_PointerTable, sizeof g_PointerTable);
    // With the wallpaper's frame deadline armed, frames run when it is due; the loop still serves
    // the window's messages in between.
    if (!g_WallpaperWindow.timerArmed || Wallpaper_FrameDue()) Run_Frame();
    ProcessMessages();
  }
}

}  // namespace

void WinMain_StartRun(const std::string& exeFolder) {
  g_RestartRequested = false;
  g_QuitReceived = false;
  // An interrupt or termination request ends the game as closing the window does; a signal of
  // the run before has given way to the default handler, so each run arms them again.
  HostSignals_InstallQuit();
  g_RunnerGamePath.clear();
  const std::string beside = (exeFolder.empty() ? std::string(".") : exeFolder) + "/data.win";
  if (Entry_FileOpens(beside)) g_RunnerGamePath = beside;
  ParseCommandLine(g_RunnerCommandLine.c_str(), !g_RunnerGamePath.empty());
  if (g_CommandLine.gameFileGiven) g_RunnerGamePath = g_CommandLine.gameFile;
  LoadSave_SetLiveWallpaper(g_CommandLine.wallpaper);
  CrashFilter_Install();
  g_RunnerGamePath = Entry_FullPath(g_RunnerGamePath);
  Entry_RunCatching(Runner_EarlyInit);
  Timer_SetResolution(1);
  // The process priority and the multimedia scheduling class have no stand-in here.
  Entry_RunCatching(Runner_Startup);
  // A quit that the pump took during start-up (the window closed or destroyed by another program)
  // was spent before the game set its running flag: the game ends here as it would in play.
  if (g_QuitReceived) Run_MainLoopRunning = false;
  if (!g_CommandLine.headless && Window_GetHandle() != nullptr) HostWindow_Show(Window_GetHandle(), true);
}

void WinMain_EndRun() {
  // Under -headless the game never ends on its own: no Room End or Game End events run.
  if (!Run_MainLoopRunning) Entry_RunCatching(Run_EndGame);
  Runner_EndOfRun();
  g_entryInShutdown = true;
  Entry_RunCatching(Runner_Shutdown);
  g_entryInShutdown = false;
  Runner_PrepareRestart();
  Runner_ResetRunState();
}

int WinMain(const char* commandLine) {
  g_ExitCode = 0;
  g_MainThreadMarker = kMainThreadMarker;
  g_RunnerCommandLine = commandLine != nullptr ? commandLine : "";
  const std::string exeFolder = Runner_ExecutableFolder();
  Runner_UnpackAtFiles(exeFolder);
  Exception_SetShutdownHook(Entry_FatalShutdown);
  do {
    WinMain_StartRun(exeFolder);
    // Script code runs in the loop too (room changes, restarts, asynchronous callbacks): an
    // exception that nothing caught there ends the game through the same report as at start-up.
    if (!g_CommandLine.headless) Entry_RunCatching(Entry_MainLoop);
    WinMain_EndRun();
  } while (g_RestartRequested);
  Timer_SetResolution(0);
  HostSignals_Restore();
  return g_ExitCode;
}

int32_t Window_KeysOfMessage(int32_t virtualKey, intptr_t lParam, bool down, int32_t keys[2]) {
  const bool extended = (lParam & kKeyLParamExtended) != 0;
  switch (virtualKey) {
    case VK_MENU:
      keys[0] = VK_MENU;
      keys[1] = extended ? VK_RMENU : VK_LMENU;
      return 2;
    case VK_CONTROL:
      keys[0] = VK_CONTROL;
      keys[1] = extended ? VK_RCONTROL : VK_LCONTROL;
      return 2;
    case VK_PROCESSKEY:
    case kVirtualKeyAttn:
      // Input-method and attention keys press nothing; their release still goes through.
      if (down) return 0;
      [[fallthrough]];
    default:
      keys[0] = virtualKey;
      return 1;
  }
}

int32_t Window_ModifierMask() {
  return (HostWindow_IsKeyDown(VK_SHIFT) ? 1 : 0) | (HostWindow_IsKeyDown(VK_MENU) ? 2 : 0) |
         (HostWindow_IsKeyDown(VK_CONTROL) ? 4 : 0);
}

void Window_FitToScreen(int32_t* w, int32_t* h, int32_t screenW, int32_t screenH, int32_t captionAllowance,
                        bool keepAspect) {
  if (screenW > 0 && screenW < *w) {
    if (keepAspect) *h = static_cast<int32_t>(static_cast<int64_t>(*h) * screenW / *w);
    *w = screenW;
  }
  const int32_t room = screenH - captionAllowance;
  if (screenH > 0 && room > 0 && room < *h) {
    if (keepAspect) *w = static_cast<int32_t>(static_cast<double>(room) / *h * *w);
    *h = room;
  }
}

namespace {

// A game started by game_change takes over the old game's window: its client size and place, its
// style and whether it was fullscreen. The old game keeps its window on screen until this one has
// presented, so the switch shows no gap.
void Window_TakeOverFromBlock(const SharedRunnerBlock& block, HostWindowDesc* desc) {
  if (block.windowWidth > 0 && block.windowHeight > 0) {
    desc->clientWidth = block.windowWidth;
    desc->clientHeight = block.windowHeight;
    desc->x = block.windowX;
    desc->y = block.windowY;
  }
  g_Window.windowedStyle = block.windowedStyle & (kHostWindowBorderless | kHostWindowResizable);
  g_Window.framedStyle = block.framedStyle & kHostWindowResizable;
  desc->style = kHostWindowHidden | (block.style & (kHostWindowBorderless | kHostWindowResizable));
  if (block.fullscreenWanted != 0) desc->style |= kHostWindowFullscreen;
  const bool saved = block.savedWidth > 0 && block.savedHeight > 0;
  g_Window.windowedWidth = saved ? block.savedWidth : desc->clientWidth;
  g_Window.windowedHeight = saved ? block.savedHeight : desc->clientHeight;
}

// After creation: the window commands' record follows the taken-over style, and the old window's
// placement (maximised or minimised) is applied.
void Window_ApplyBlockState(const SharedRunnerBlock& block) {
  WindowCommandState& commands = g_WindowCommands;
  commands.bordered = (block.style & kHostWindowBorderless) == 0;
  commands.borderlessFullscreen = block.fullscreenBorderless != 0;
  if (block.savedWidth > 0 && block.savedHeight > 0) {
    commands.savedWidth = block.savedWidth;
    commands.savedHeight = block.savedHeight;
  }
  RunnerBlockPlacement placement;
  memcpy(&placement, block.placement, sizeof placement);
  if (placement.length != sizeof placement || commands.fullscreen) return;
  if (placement.showCommand == kPlacementShowMaximised) HostWindow_Maximise(g_Window.window);
  else if (placement.showCommand == kPlacementShowMinimised) HostWindow_Minimise(g_Window.window);
}

}  // namespace

void CreateMainWindow(int32_t width, int32_t height) {
  DInput_CreatePads();
  if (!g_windowSystemUp) {
    if (!HostWindow_Init()) {
      g_ReleaseConsole->Output("Failed to create mainwindow\n");
      g_ReleaseConsole->Output("%s\n", HostWindow_GetLastError());
      return;
    }
    g_windowSystemUp = true;
  }
  const uint32_t flags = g_GameHeader.infoFlags;
  const bool borderless = (flags & kInfoFlagBorderless) != 0;
  const bool fullscreen = (flags & kInfoFlagFullscreen) != 0;  // -inawindow has cleared it already
  int32_t w = width > 0 ? width : 1;
  int32_t h = height > 0 ? height : 1;
  int32_t screenW = 0;
  int32_t screenH = 0;
  HostWindow_GetScreenSize(nullptr, &screenW, &screenH);
  Window_FitToScreen(&w, &h, screenW, screenH, borderless ? 0 : kCaptionAllowance, Option_KeepAspect());
  g_Window.windowedWidth = w;
  g_Window.windowedHeight = h;

  g_Window.framedStyle = (flags & kInfoFlagSizeable) != 0 ? kHostWindowResizable : 0;
  g_Window.windowedStyle = borderless ? kHostWindowBorderless : g_Window.framedStyle;

  HostWindowDesc desc;
  desc.title = GameHeader_Caption();
  desc.clientWidth = w;
  desc.clientHeight = h;
  desc.style = kHostWindowHidden | g_Window.windowedStyle;
  if (fullscreen) desc.style |= kHostWindowFullscreen;
  const bool takingOver = !RunnerBlock_FreshProcess() && !g_CommandLine.wallpaper;
  if (takingOver) Window_TakeOverFromBlock(*RunnerBlock_Get(), &desc);
  if (g_CommandLine.wallpaper) {
    // A wallpaper covers its chosen monitors without a frame; with no desktop host to parent it,
    // the window itself stands on the area.
    Wallpaper_FindHost();
    Wallpaper_ChooseArea();
    if (g_WallpaperWindow.width > 0 && g_WallpaperWindow.height > 0) {
      desc.x = g_WallpaperWindow.x;
      desc.y = g_WallpaperWindow.y;
      desc.clientWidth = g_WallpaperWindow.width;
      desc.clientHeight = g_WallpaperWindow.height;
      g_Window.windowedWidth = desc.clientWidth;
      g_Window.windowedHeight = desc.clientHeight;
    }
    desc.style = kHostWindowHidden | kHostWindowBorderless;
  }
  desc.proc = MainWindowProc;
  g_StartupConsole->Output("CreateWindowEx\n");
  g_Window.window = HostWindow_Create(desc);
  if (g_Window.window == nullptr) {
    g_ReleaseConsole->Output("Failed to create mainwindow\n");
    return;
  }
  g_Window.recreate = false;
  Window_ResetCommands();
  g_WindowCommands.fullscreen = (desc.style & kHostWindowFullscreen) != 0;
  if (takingOver) Window_ApplyBlockState(*RunnerBlock_Get());
  // A game that hides the cursor hides it from the first frame; window_set_cursor shows others.
  if (!g_Options.showCursor) HostWindow_SetCursorImage(kHostCursorNone);
  ErrorDialog_SetReady(!g_CommandLine.headless);
}

void DestroyMainWindow() {
  // Dialogs of the game close with its window.
  Dialog_Reset();
  if (g_Window.window != nullptr) {
    HostWindow_Destroy(g_Window.window);
    g_Window.window = nullptr;
    g_Window.recreate = true;
  }
  ErrorDialog_SetReady(false);
  if (g_windowSystemUp) {
    HostWindow_Shutdown();
    g_windowSystemUp = false;
  }
}

void Window_ResetRunState() {
  WindowState& w = g_Window;
  w.focus = false;
  w.captureCount = 0;
  w.sizing = false;
  w.mouseX = w.mouseY = 0;
  w.wheelX = w.wheelY = 0.0f;
}

HostWindow* Window_GetHandle() { return g_Window.window; }

intptr_t MainWindowProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void*) {
  bool down = false;
  if (Window_IsButtonMessage(message, &down)) {
    Window_MouseCapture(window, down);
    const int32_t button = Window_ButtonOf(message, wParam);
    if (down) IO_OnMouseDown(button, HostMsg_X(lParam), HostMsg_Y(lParam));
    else IO_OnMouseUp(button, HostMsg_X(lParam), HostMsg_Y(lParam));
    return HostWindow_DefaultProc(window, message, wParam, lParam);
  }
  if (message == WM_POINTERDOWN || message == WM_POINTERUPDATE || message == WM_POINTERUP) {
    // Touch contacts: the pointer id is the low word; positions come in screen coordinates.
    const int32_t id = HostMsg_LoWord(wParam);
    int32_t x = HostMsg_X(lParam);
    int32_t y = HostMsg_Y(lParam);
    HostWindow_ScreenToClient(window, &x, &y);
    if (message == WM_POINTERUPDATE) IO_OnPointerUpdate(id, x, y);
    else if (message == WM_POINTERUP) IO_OnPointerUp(id, x, y);
    else if (!IO_OnPointerDown(id, x, y)) return HostWindow_DefaultProc(window, message, wParam, lParam);
    return 0;
  }
  switch (message) {
    case WM_DESTROY:
      // The window refuses posts while it is destroyed; the quit goes through the queue's own
      // quit request.
      HostWindow_PostQuitMessage(g_ExitCode);
      break;
    case WM_SIZE:
      HandleThreadMessage(kMessageSizeRequest, wParam, lParam);
      break;
    case WM_ACTIVATE:
      HandleThreadMessage(WM_ACTIVATE, wParam, lParam);
      break;
    case WM_SETFOCUS:
      Window_LogActivation("WM_SETFOCUS setting focus to true\n");
      g_Window.focus = true;
      break;
    case WM_KILLFOCUS:
      Window_LogActivation("WM_KILLFOCUS setting focus to false\n");
      g_Window.focus = false;
      Window_ReleasePointers();
      break;
    case WM_CLOSE:
      Window_Close();
      return 0;
    case kHostMessageWindowLost:
      Window_Lost();
      return 0;
    case WM_ACTIVATEAPP:
      if (g_Window.focus)
        Window_LogActivation("WM_ACTIVATEAPP when we do already have focus, setting it to %d\n", wParam != 0 ? 1 : 0);
      else
        Window_LogActivation("WM_ACTIVATEAPP when we don't have focus, setting it to %d\n", wParam != 0 ? 1 : 0);
      HandleThreadMessage(WM_ACTIVATEAPP, wParam, lParam);
      g_Window.focus = wParam != 0;
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCACTIVATE:
      Window_NcActivate(wParam);
      break;
    case WM_SYSKEYDOWN:
      if (wParam == static_cast<uintptr_t>(VK_F4)) break;  // Alt+F4 closes through default processing
      [[fallthrough]];
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      const bool keyDown = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      int32_t keys[2];
      const int32_t count = Window_KeysOfMessage(static_cast<int32_t>(wParam), lParam, keyDown, keys);
      const bool isRepeat = (lParam & kKeyLParamWasDown) != 0;
      for (int32_t i = 0; i < count; ++i) {
        if (keyDown) IO_OnKeyDown(keys[i], isRepeat);
        else IO_OnKeyUp(keys[i]);
      }
      return 0;
    }
    case WM_CHAR:
      HandleThreadMessage(WM_CHAR, wParam, lParam);
      return 0;
    case WM_SYSCOMMAND:
      if (wParam == SC_KEYMENU && lParam == kAltEnterKeyMenu) {
        // Alt+Enter never opens the system menu; it switches fullscreen when the game allows it.
        if (g_Options.altEnterTogglesFullscreen) {
          Window_LogActivation("Toggle fullscreen\n");
          Window_SetFullscreen(!Window_GetFullscreen());
        }
        return 0;
      }
      break;
    case WM_MENUCHAR:
      return kMenuCharCloseMenu;
    case WM_MOUSEMOVE:
    case WM_DEVICECHANGE:
      HandleThreadMessage(message, wParam, lParam);
      break;
    case WM_MOUSEWHEEL:
      if (static_cast<int16_t>(HostMsg_HiWord(wParam)) == 0) return 1;
      HandleThreadMessage(WM_MOUSEWHEEL, wParam, lParam);
      return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HostWindow*>(lParam) != window) g_Window.captureCount = 0;
      break;
    case WM_SIZING:
      g_Window.sizing = true;
      return 0;
    case WM_EXITSIZEMOVE:
      g_Window.sizing = false;
      return 0;
    default:
      break;
  }
  return HostWindow_DefaultProc(window, message, wParam, lParam);
}

void HandleThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_ACTIVATE:
      if (HostMsg_LoWord(wParam) == 0 && lParam == 0) {
        Window_LogActivation("WM_ACTIVATE called with wParam %d raising pause event\n", static_cast<int>(wParam));
        PauseEvent_Raise();
      } else {
        Window_LogActivation("WM_ACTIVATE called with wParam %d being ignored\n", static_cast<int>(wParam));
      }
      break;
    case WM_CLOSE:
      Window_Close();
      break;
    case WM_ACTIVATEAPP:
      // Keys held while the game lost the desktop's attention would otherwise stay down.
      IO_ClearKeyboard();
      IO_ClearMouseDevice(0);
      break;
    case WM_CHAR:
      IO_OnChar(static_cast<int32_t>(wParam));
      break;
    case WM_MOUSEMOVE:
      g_Window.mouseX = g_PendingInput.mouseX = HostMsg_X(lParam);
      g_Window.mouseY = g_PendingInput.mouseY = HostMsg_Y(lParam);
      break;
    case WM_MOUSEWHEEL: {
      const int16_t delta = static_cast<int16_t>(HostMsg_HiWord(wParam));
      g_Window.wheelX = g_PendingInput.wheelDeltaX = 0.0f;
      g_Window.wheelY = g_PendingInput.wheelDeltaY = static_cast<float>(delta) / WHEEL_DELTA;
      if (delta > 0) IO_OnWheelUp();
      else if (delta < 0) IO_OnWheelDown();
      break;
    }
    case WM_DEVICECHANGE:
      Joystick_Refresh();
      XInput_Enumerate();
      if (!g_CommandLine.noDirectInput) DInput_Reenumerate();
      break;
    case kMessageSizeRequest: {
      HostWindow* window = Window_GetHandle();
      if (window == nullptr || GR_D3D_Device() == nullptr) break;
      int32_t w = 0;
      int32_t h = 0;
      HostWindow_GetClientSize(window, &w, &h);
      // A fullscreen the window manager made or ended of its own is the game's from here on,
      // unless the game's own switch is still on its way. A manager may tell the window its new
      // size before it names the new state: a window still covering its display has not left.
      const bool windowFullscreen = HostWindow_IsFullscreen(window);
      if (windowFullscreen != Window_GetFullscreen() && !Display_FullscreenSwitchPending() &&
          (windowFullscreen || !Window_CoversDisplay(window, w, h))) {
        Window_OnFullscreenFromOutside(windowFullscreen);
        break;
      }
      const bool scriptSize = g_Display.requestedWidth > 0 && g_Display.requestedHeight > 0;
      if (g_Display.fullscreenWanted) {
        Window_LogActivation("VL_Size missed setting canvas width height to %d by %d wParam %d User request %d\n", h, w,
                             static_cast<int>(wParam), scriptSize ? 1 : 0);
        break;
      }
      if ((g_GameHeader.infoFlags & kInfoFlagSizeable) == 0 || scriptSize) break;
      const bool shown = w > 0 && h > 0 && !HostWindow_IsMinimised(window);
      if (shown) Window_LogActivation("VL_Size setting canvas width height to %d by %d\n", w, h);
      Display_OnWindowSized(shown ? w : -1, shown ? h : -1);
      break;
    }
    default:
      break;
  }
}

void ProcessMessages() {
  if (!IsMainThread()) return;
  // A quit request from a signal waits for the loop: taken during start-up, its quit would be
  // spent before the running flag is set, and the game would go on.
  if (Run_MainLoopRunning && HostSignals_TakeQuit()) Window_Close();
  // The dialog on screen is a child of its own; its answer is taken between frames.
  Dialog_Poll();
  if (HostWindow_PumpMessages([](uint32_t m, uintptr_t w, intptr_t l, void*) { HandleThreadMessage(m, w, l); },
                              nullptr, nullptr)) {
    Run_MainLoopRunning = false;
    g_QuitReceived = true;
  }
}
