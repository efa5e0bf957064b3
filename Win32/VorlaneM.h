// VorlaneM: the desktop shell of the runner: the process entry with its run cycle, the game
// window with its window procedure, and the message pump.
//
// Owns: the game window and its geometry, the focus, capture and sizing state, the window mouse
// position and wheel amounts and the pointer table. Size changes from outside are handed to the
// display (its reset request and target canvas size), which the next frame carries out.
// Does not: keep input state for scripts (the input module does, fed from here), run frames (the
// main loop does), or draw (the graphics layer does).
// Threads: main thread only; messages are pumped only on the thread that entered WinMain.
#pragma once

#include <cstdint>
#include <string>

#include "Files/IO/IO_Main.h"
#include "host/window/HostMessages.h"

struct HostWindow;

// The request the window procedure hands to HandleThreadMessage on WM_SIZE.
constexpr uint32_t kMessageSizeRequest = WM_USER + 4;

// Header info flags that shape the window.
constexpr uint32_t kInfoFlagShowCursor = 0x20;
constexpr uint32_t kInfoFlagSizeable = 0x40;
constexpr uint32_t kInfoFlagBorderless = 0x4000;

struct WindowState {
  HostWindow* window = nullptr;
  bool recreate = false;       // set when the window was destroyed at shutdown
  bool focus = false;
  int32_t captureCount = 0;
  bool sizing = false;
  int32_t mouseX = 0, mouseY = 0;   // client coordinates
  float wheelX = 0.0f, wheelY = 0.0f;
  int32_t windowedWidth = 0, windowedHeight = 0;
  // Style words (kHostWindow* bits) kept for a game change: the windowed style chosen at creation
  // (borderless or framed) and the framed style the border switch returns to.
  uint32_t windowedStyle = 0;
  uint32_t framedStyle = 0;
  bool activationLogging = false;
};
extern WindowState g_Window;

// The process entry: runs the cycle of runs and answers the exit code. The command line is the
// whole UTF-8 text, the program path its first token.
int WinMain(const char* commandLine);
// One game's run of WinMain's cycle, in the halves around the main loop: the start reads the
// command line and starts the game; the end runs the game's end and shutdown and decides on the
// next run (g_RestartRequested). A host that steps frames itself calls them in place of WinMain.
void WinMain_StartRun(const std::string& exeFolder);
void WinMain_EndRun();

// Creates the game window with the requested client size (shrunk to the screen); logs and leaves
// the handle empty when it cannot.
void CreateMainWindow(int32_t width, int32_t height);
void DestroyMainWindow();
// The input the window had (focus, held-button capture, mouse) as before the first window; the
// sizes and styles stay for the next game's window (after DestroyMainWindow).
void Window_ResetRunState();
HostWindow* Window_GetHandle();

intptr_t MainWindowProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void* user);
void HandleThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
// Drains the queue on the main thread: WM_QUIT clears the running flag and sets quit received.
void ProcessMessages();

// The keys a key message reports, in order, into keys (at most 2): alt and control are followed by
// their left or right key (by the extended-key bit of lParam), shift is not split; a key-down of
// VK_PROCESSKEY or kVirtualKeyAttn reports none.
constexpr int32_t kVirtualKeyAttn = 0xF2;
int32_t Window_KeysOfMessage(int32_t virtualKey, intptr_t lParam, bool down, int32_t keys[2]);
// Shift (bit 0), alt (bit 1) and control (bit 2) as of the message being handled.
int32_t Window_ModifierMask();

// The client size of a window asked for w x h on a screen of screenW x screenH: never wider than
// the screen, never taller than the screen less the caption allowance (keeping the aspect ratio
// when keepAspect).
void Window_FitToScreen(int32_t* w, int32_t* h, int32_t screenW, int32_t screenH, int32_t captionAllowance,
                        bool keepAspect);
