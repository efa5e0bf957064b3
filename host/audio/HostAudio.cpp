// HostAudio: SDL2 audio output for the library's output device (see the header).
#include "host/audio/HostAudio.h"

#include <SDL.h>

#include "host/window/HostWindow_SDL.h"

namespace {

struct HostAudioState {
  SDL_AudioDeviceID device = 0;
  bool subsystemStarted = false;
  HostAudioRenderFn render = nullptr;
  void* user = nullptr;
  void (*changeCallback)() = nullptr;
  int bytesPerFrame = 8;
  Uint32 openTicks = 0;  // SDL announces the devices present at start-up as arrivals: not changes
};
HostAudioState g_HostAudio;

constexpr int kHostAudioWantFrequency = 48000;
constexpr int kHostAudioWantChannels = 2;
constexpr int kHostAudioMaxFrames = 1024;

void SDLCALL HostAudio_Callback(void*, Uint8* stream, int length) {
  if (!g_HostAudio.render) {
    SDL_memset(stream, 0, static_cast<size_t>(length));
    return;
  }
  g_HostAudio.render(g_HostAudio.user, stream, length / g_HostAudio.bytesPerFrame);
}

}  // namespace

bool HostAudio_Open(HostAudioRenderFn render, void* user, HostAudioFormat* out) {
  if (g_HostAudio.device) return false;
  if (!g_HostAudio.subsystemStarted) {
    if (!HostSDL_InitSubSystem(SDL_INIT_AUDIO)) return false;
    g_HostAudio.subsystemStarted = true;
  }
  SDL_AudioSpec want{};
  want.freq = kHostAudioWantFrequency;
  want.format = AUDIO_F32SYS;
  want.channels = kHostAudioWantChannels;
  want.samples = kHostAudioMaxFrames;
  want.callback = HostAudio_Callback;
  SDL_AudioSpec have{};
  g_HostAudio.render = render;
  g_HostAudio.user = user;
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(
      nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (id == 0) {
    g_HostAudio.render = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_HostAudio.subsystemStarted = false;
    return false;
  }
  g_HostAudio.device = id;
  g_HostAudio.openTicks = SDL_GetTicks();
  g_HostAudio.bytesPerFrame = static_cast<int>(sizeof(float)) * have.channels;
  out->frequency = have.freq;
  out->channels = have.channels;
  out->sampleKind = kHostAudioFloat32;  // the format was not allowed to change: SDL converts
  out->bufferFrames = have.samples;
  return true;
}

void HostAudio_Start() {
  if (g_HostAudio.device) SDL_PauseAudioDevice(g_HostAudio.device, 0);
}

void HostAudio_Stop() {
  if (!g_HostAudio.device) return;
  SDL_PauseAudioDevice(g_HostAudio.device, 1);
  // Pausing waits for a running callback to return: take and drop the device lock to be sure.
  SDL_LockAudioDevice(g_HostAudio.device);
  SDL_UnlockAudioDevice(g_HostAudio.device);
}

void HostAudio_Close() {
  if (!g_HostAudio.device) return;
  SDL_CloseAudioDevice(g_HostAudio.device);
  // The next open starts the audio subsystem again, so it picks the driver anew.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_HostAudio.subsystemStarted = false;
  g_HostAudio.device = 0;
  g_HostAudio.render = nullptr;
  g_HostAudio.user = nullptr;
}

void HostAudio_SetDeviceChangeCallback(void (*callback)()) { g_HostAudio.changeCallback = callback; }

void HostAudio_DeviceEvent(bool added, bool capture, uint32_t timestamp) {
  if (capture || !g_HostAudio.changeCallback) return;
  if (added && timestamp <= g_HostAudio.openTicks) return;
  g_HostAudio.changeCallback();
}
