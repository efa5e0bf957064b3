// ALcapture: the device layer's capture device and its ring buffer (see ALcapture.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/QnOpenAL/AL.h"

// Frames of one converted packet: the size of both scratch areas.
constexpr int32_t kCapturePacketFrames = 2048;

class CaptureRingBuffer {
 public:
  explicit CaptureRingBuffer(int64_t capacity);
  ~CaptureRingBuffer();
  CaptureRingBuffer(const CaptureRingBuffer&) = delete;
  CaptureRingBuffer& operator=(const CaptureRingBuffer&) = delete;
  int64_t Available();
  // One byte always stays free; only whole 16-bit samples are written. Answers bytes written.
  int64_t Write(const uint8_t* source, int64_t length);
  int64_t Read(uint8_t* destination, int64_t length);

 private:
  AudioMutex m_lock;
  uint8_t* m_storage = nullptr;
  int64_t m_capacity;
  int64_t m_read = 0;
  int64_t m_write = 0;
};

class ALCdevice_capture : public ALCdevice_struct {
 public:
  ~ALCdevice_capture() override;
  bool Open(const char* name, int32_t bufferBytes);
  // The scratch areas and a ring of twice the bytes, at the given rate and channel count.
  void InitBuffers(int32_t bufferBytes, int32_t rate, int32_t channels);
  void CloseInput() override;
  void StartInput() override;
  void StopInput() override;
  void ReadInput(void* destination, int32_t samples) override;
  int32_t InputAvailable() override;
  // One packet from the host: `count` float samples at the device's rate and channel count.
  static void Consume(void* self, const float* samples, int32_t count);

 private:
  uint32_t m_host = 0;
  std::unique_ptr<CaptureRingBuffer> m_ring;
  int32_t m_rate = 16000;
  int32_t m_channels = 1;
  std::atomic<bool> m_capturing{false};
  std::vector<float> m_floatScratch;
  std::vector<int16_t> m_outScratch;
};

// Float samples (1 or 2 channels at `rate`) to 16-bit mono at 16000 Hz; answers the samples made.
int32_t Capture_ConvertPacket(const float* in, int32_t frames, int32_t channels, int32_t rate, int16_t* out);
// The names as one text of zero-terminated names ended by an empty one.
const char* Capture_ListDevices();
ALCdevice_capture* qnalcCaptureOpenDevice(const char* name, int32_t frequency, int32_t format, int32_t bufferSamples);
void qnalcCaptureCloseDevice(ALCdevice_capture* device);
