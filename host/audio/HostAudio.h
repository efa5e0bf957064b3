// HostAudio: the sound card, through SDL2's audio output, behind the smallest set of calls the
// audio library's output device needs.
//
// Owns: the one open output device (one at a time) and the default-device change callback.
// Does not: mix. The device's callback thread is the render thread: it calls the renderer for
// exactly the frames the card asks for.
// Threads: open, start, stop and close run on the library's main thread; the renderer runs on
// SDL's audio thread; the change callback runs on the thread that pumps SDL's events.
#pragma once

#include <cstdint>

enum HostAudioSampleKind : int32_t {
  kHostAudioFloat32 = 0,
  kHostAudioInt16 = 1,
  kHostAudioUInt8 = 2,
};

struct HostAudioFormat {
  int32_t frequency;
  int32_t channels;
  int32_t sampleKind;
  int32_t bufferFrames;
};

// Called for every block the card asks for: fill `frames` frames of interleaved samples.
using HostAudioRenderFn = void (*)(void* user, uint8_t* out, int32_t frames);

// Opens the default output asking for 48000 Hz float stereo in blocks of at most 1024 frames; the
// card may change the rate and channel count. False (nothing open) when there is no card or no
// audio driver.
bool HostAudio_Open(HostAudioRenderFn render, void* user, HostAudioFormat* out);
void HostAudio_Start();
// Stops the callbacks; when it returns no render call is running or will run.
void HostAudio_Stop();
void HostAudio_Close();

// Told when an output device arrives or goes away (the default may have changed).
void HostAudio_SetDeviceChangeCallback(void (*callback)());
// The window layer's event pump hands audio device events here, with the event's time stamp (ms).
void HostAudio_DeviceEvent(bool added, bool capture, uint32_t timestamp);
