// HostCapture: SDL2 capture devices (see the header).
#include "host/audio/HostCapture.h"

#include <SDL.h>

#include "host/window/HostWindow_SDL.h"

namespace {

// Lists, opens, starts and closes SDL recording devices and passes their samples to a consumer
// function. Open pairs the consumer with its user pointer in a heap record that SDL hands back on
// each callback, and remembers it by device id so that close can free it. A device delivers
// nothing until it is started.
constexpr int kCaptureWantFrequency = 16000;
constexpr int kCaptureWantChannels = 1;
constexpr int kCaptureMaxFrames = 2048;
constexpr int kCaptureBits = 32;

// SDL keeps this record's address, so it is allocated on its own and not held by value in the
// growing vector.
struct CaptureDevice {
  HostCaptureFn consumer;
  void* user;
};

void SDLCALL HostCapture_Callback(void* record, Uint8* stream, int length) {
  auto* device = static_cast<CaptureDevice*>(record);
  // SDL gives bytes, the consumer wants floats over all channels: 4096 bytes are 1024 samples.
  device->consumer(device->user, reinterpret_cast<const float*>(stream),
                   length / static_cast<int>(sizeof(float)));
}

// One record per open device, found again by its id when it closes.
struct CaptureOpen {
  uint32_t id;
  CaptureDevice* device;
};
std::vector<CaptureOpen> g_CaptureOpen;

}  // namespace

std::vector<std::string> HostCapture_ListDevices() {
  std::vector<std::string> names;
  if (!HostSDL_InitSubSystem(SDL_INIT_AUDIO)) return names;
  const int n = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    // SDL may return null for a name, which a std::string cannot be built from.
    names.emplace_back(name ? name : "");
  }
  // Balances the start above, leaving SDL's count of audio users as it was.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return names;
}

uint32_t HostCapture_Open(const char* name, HostCaptureFn consumer, void* user, HostCaptureFormat* out) {
  if (!HostSDL_InitSubSystem(SDL_INIT_AUDIO)) return 0;
  auto* target = new CaptureDevice{consumer, user};
  SDL_AudioSpec want{};
  want.freq = kCaptureWantFrequency;
  want.format = AUDIO_F32SYS;
  want.channels = kCaptureWantChannels;
  want.samples = kCaptureMaxFrames;
  want.callback = HostCapture_Callback;
  want.userdata = target;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID id =
      SDL_OpenAudioDevice(name, 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (id == 0) {
    delete target;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
  }
  g_CaptureOpen.push_back({id, target});
  out->frequency = have.freq;
  out->channels = have.channels;
  out->bits = kCaptureBits;  // the format was not allowed to change: SDL converts to float
  return id;
}

void HostCapture_Start(uint32_t device) {
  if (device) SDL_PauseAudioDevice(device, 0);
}

void HostCapture_Close(uint32_t device) {
  if (!device) return;
  // Must come before the delete, since the callback reads the record.
  SDL_CloseAudioDevice(device);  // waits for a running callback
  for (size_t i = 0; i < g_CaptureOpen.size(); ++i) {
    if (g_CaptureOpen[i].id != device) continue;
    delete g_CaptureOpen[i].device;
    g_CaptureOpen.erase(g_CaptureOpen.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
