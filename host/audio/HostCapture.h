// HostCapture: audio input devices through SDL2's capture devices, behind the smallest set of
// calls the library's capture device needs.
//
// Owns: each open capture device (an SDL device id) and one start of SDL's audio subsystem per
// open device, so output and input can open and close in any order.
// Does not: convert or buffer samples: every packet SDL delivers goes to the consumer as it is.
// Threads: list, open, start and close run on the library's main thread; the consumer runs on
// SDL's capture thread for that device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostCaptureFormat {
  int32_t frequency;
  int32_t channels;
  int32_t bits;  // 32: float samples
};

// Called with every packet: `count` float samples, interleaved by the obtained channel count.
using HostCaptureFn = void (*)(void* user, const float* samples, int32_t count);

// The names of the capture devices present; empty when SDL's audio cannot start.
std::vector<std::string> HostCapture_ListDevices();
// Opens the named device asking 16000 Hz float mono; the obtained rate and channel count are the
// closest the device offers. Paused until HostCapture_Start. 0 when it cannot be opened. The
// consumer is called through SDL with `user`, which must outlive the device.
uint32_t HostCapture_Open(const char* name, HostCaptureFn consumer, void* user, HostCaptureFormat* out);
void HostCapture_Start(uint32_t device);
// When it returns no consumer call is running or will run.
void HostCapture_Close(uint32_t device);
