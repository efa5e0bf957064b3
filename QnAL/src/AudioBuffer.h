// AudioBuffer: an interleaved float scratch buffer, channels x frames, through the library
// allocator.
//
// Owns: its sample block. Resize reallocates only when a dimension grows.
// Threads: whoever owns the buffer; the mixer's buffers are touched under the mixer lock.
#pragma once

#include <cstdint>

class AudioBuffer {
 public:
  AudioBuffer() = default;
  virtual ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // Afterwards every sample in use is 0; sizes below 1 are raised to 1.
  virtual void Resize(int32_t channels, int32_t frames);
  float* Data() { return m_data; }
  const float* Data() const { return m_data; }
  int32_t Channels() const { return m_channels; }
  int32_t Frames() const { return m_frames; }
  int32_t CapacityChannels() const { return m_capacityChannels; }
  float GetSample(int32_t channel, int32_t frame) const;
  void SetSample(int32_t channel, int32_t frame, float value);

 private:
  float* m_data = nullptr;
  int32_t m_capacityChannels = 0;
  int32_t m_capacityFrames = 0;
  int32_t m_channels = 1;
  int32_t m_frames = 1;
};
