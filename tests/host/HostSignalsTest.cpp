// Interrupt and termination signals belong to the runner (host/signals), whichever host layer starts
// SDL first: SDL takes them for itself at its first start unless told not to, and then a program
// that had not yet installed its own handlers would turn both into events nobody reads.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "host/audio/HostAudio.h"
#include "host/audio/HostCapture.h"
#include "host/gamepad/HostGamepad.h"
#include "host/window/HostWindow.h"

namespace {

bool SameHandler(int signal, const struct sigaction& before) {
  struct sigaction now = {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler == before.sa_handler;
}

void SilentRender(void*, uint8_t*, int32_t) {}

// Each start runs in a fresh process: SDL installs its handlers only at its very first start.
TEST(HostSignals, NoHostLayerThatStartsSDLTakesTheQuitSignals) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Start {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Start> starts = {
      {"gamepads", [] { HostGamepad_SDL()->xinputAvailable(); }},
      {"audio output",
       [] {
         HostAudioFormat format{};
         HostAudio_Open(&SilentRender, nullptr, &format);
       }},
      {"capture devices", [] { HostCapture_ListDevices(); }},
      {"window", [] { HostWindow_Init(); }},
  };
  for (const Start& start : starts) {
    EXPECT_EXIT(
        {
          setenv("SDL_AUDIODRIVER", "dummy", 1);
          struct sigaction term = {};
          struct sigaction interrupt = {};
          sigaction(SIGTERM, nullptr, &term);
          sigaction(SIGINT, nullptr, &interrupt);
          start.run();
          std::_Exit(SameHandler(SIGTERM, term) && SameHandler(SIGINT, interrupt) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << start.name;
  }
}

}  // namespace
