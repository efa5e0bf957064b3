// Shared fixture of the host-layer tests: the video system started headless, one hidden window whose
// procedure records every message, and helpers that feed SDL events in and pump them out.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/window/HostWindow.h"
#include "host/window/HostWindow_SDL.h"

struct RecordedMsg {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

// What the recording procedure does besides recording: pass messages on to the default procedure
// (as the engine's procedure does for most), and end the loop on WM_CLOSE (as it does).
struct RecordingWindow {
  std::vector<RecordedMsg> messages;
  bool passToDefault = true;
  int closeExitCode = 254;
};

inline intptr_t RecordingWindowProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                    void* user) {
  auto* rec = static_cast<RecordingWindow*>(user);
  rec->messages.push_back({message, wParam, lParam});
  if (message == WM_CLOSE) {
    HostWindow_PostQuitMessage(rec->closeExitCode);
    return 0;
  }
  return rec->passToDefault ? HostWindow_DefaultProc(window, message, wParam, lParam) : 0;
}

// Runs with no display whatever the developer's desktop, the way CI does.
inline void HostTest_ForgetDisplay() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
}

class HostWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HostTest_ForgetDisplay();
    ASSERT_TRUE(HostWindow_Init()) << HostWindow_GetLastError();
    HostWindowDesc desc;
    desc.title = "host test";
    desc.clientWidth = 64;
    desc.clientHeight = 48;
    desc.style = kHostWindowHidden;
    desc.proc = RecordingWindowProc;
    desc.user = &rec;
    window = HostWindow_Create(desc);
    ASSERT_NE(window, nullptr) << HostWindow_GetLastError();
    Pump();  // whatever the system says about the new window is not under test
    rec.messages.clear();
  }

  void TearDown() override {
    if (window) HostWindow_Destroy(window);
    HostWindow_Shutdown();
  }

  // Pumps until the queue is empty; true when WM_QUIT came out.
  bool Pump(int* exitCode = nullptr) { return HostWindow_PumpMessages(nullptr, nullptr, exitCode); }

  Uint32 WindowId() const { return SDL_GetWindowID(HostWindow_GetSDLWindow(window)); }

  void PushKey(bool down, SDL_Scancode scancode, SDL_Keycode keycode, Uint16 mod = KMOD_NONE, bool repeat = false) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.windowID = WindowId();
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.repeat = repeat ? 1 : 0;
    ev.key.keysym.scancode = scancode;
    ev.key.keysym.sym = keycode;
    ev.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
  }

  void PushWindowEvent(Uint8 event, Sint32 data1 = 0, Sint32 data2 = 0) {
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.windowID = WindowId();
    ev.window.event = event;
    ev.window.data1 = data1;
    ev.window.data2 = data2;
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
  }

  // The recorded messages of one number, in order.
  std::vector<RecordedMsg> Only(uint32_t message) const {
    std::vector<RecordedMsg> out;
    for (const RecordedMsg& m : rec.messages) {
      if (m.message == message) out.push_back(m);
    }
    return out;
  }

  RecordingWindow rec;
  HostWindow* window = nullptr;
};
