// ALcapture: the capture device of the device layer: the list of capture device names, opening
// one by name, the conversion of every packet to signed 16-bit mono at 16000 Hz, and the locked
// byte ring between the capture thread and the library's reader.
//
// Owns: the process-wide name list (1024 bytes of zero-terminated names ended by an empty one)
// and each open device's ring.
// Threads: the host's capture thread converts and writes the ring; the library's main thread
// lists, opens, closes, sets capturing and reads. The ring's lock makes each index computation
// and copy whole; each side moves only its own index.
#include "QnAL/src/QnOpenAL/ALcapture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "QnAL/src/Audio_Platform.h"
#include "host/audio/HostCapture.h"

namespace {

constexpr int32_t kNameListBytes = 1024;
constexpr int32_t kCaptureRate = 16000;
constexpr int32_t kFractionShift = 14;
constexpr uint32_t kFractionMaskLow = (1u << kFractionShift) - 1;
constexpr float kSampleScale = 32767.0f;

char g_CaptureNames[kNameListBytes];

}  // namespace

// ---- Ring ----------------------------------------------------------------------------------------

CaptureRingBuffer::CaptureRingBuffer(int64_t capacity) : m_capacity(capacity > 1 ? capacity : 2) {
  m_storage = static_cast<uint8_t*>(Audio_Alloc(static_cast<size_t>(m_capacity)));
}

CaptureRingBuffer::~CaptureRingBuffer() { Audio_Free(m_storage); }

int64_t CaptureRingBuffer::Available() {
  AudioLock lock(m_lock);
  return (m_capacity + m_write - m_read) % m_capacity;
}

int64_t CaptureRingBuffer::Write(const uint8_t* source, int64_t length) {
  int64_t n;
  {
    AudioLock lock(m_lock);
    const int64_t space = (m_capacity + m_read - m_write - 1) % m_capacity;
    n = std::min(space, length) & ~int64_t{1};  // whole 16-bit samples only
  }
  AudioLock lock(m_lock);
  const int64_t first = std::min(n, m_capacity - m_write);
  memcpy(m_storage + m_write, source, static_cast<size_t>(first));
  memcpy(m_storage, source + first, static_cast<size_t>(n - first));
  m_write = (m_write + n) % m_capacity;
  return n;
}

int64_t CaptureRingBuffer::Read(uint8_t* destination, int64_t length) {
  const int64_t n = std::min(Available(), length);
  AudioLock lock(m_lock);
  const int64_t first = std::min(n, m_capacity - m_read);
  memcpy(destination, m_storage + m_read, static_cast<size_t>(first));
  memcpy(destination + first, m_storage, static_cast<size_t>(n - first));
  m_read = (m_read + n) % m_capacity;
  return n;
}

// ---- Conversion ----------------------------------------------------------------------------------

int32_t Capture_ConvertPacket(const float* in, int32_t frames, int32_t channels, int32_t rate, int16_t* out) {
  if (channels != 1 && channels != 2) {
    AudioLog(kQnALLogError, "Unhandled input format : %d channels, %d bits per sample\n", channels, 32);
    return 0;
  }
  const auto step = static_cast<uint32_t>(static_cast<float>(rate) / kCaptureRate * (1u << kFractionShift));
  if (step == 0) return 0;
  const int64_t end = static_cast<int64_t>(frames) * channels;
  int64_t position = 0;
  uint32_t fraction = 0;
  for (int32_t i = 0; i < kCapturePacketFrames; ++i) {
    out[i] = channels == 1
                 ? static_cast<int16_t>(in[position] * kSampleScale)
                 : static_cast<int16_t>((in[position + 1] * kSampleScale + in[position] * kSampleScale) * 0.5f);
    position += static_cast<int64_t>((fraction + step) >> kFractionShift) * channels;
    fraction = (fraction + step) & kFractionMaskLow;
    if (position >= end) return i;  // the sample just written is not handed on
  }
  return 0;  // a packet that would make more than the scratch holds is dropped
}

// ---- Device --------------------------------------------------------------------------------------

ALCdevice_capture::~ALCdevice_capture() { CloseInput(); }

void ALCdevice_capture::Consume(void* self, const float* samples, int32_t count) {
  auto* d = static_cast<ALCdevice_capture*>(self);
  const int32_t channels = d->m_channels > 0 ? d->m_channels : 1;
  int32_t frames = count / channels;
  // Packets longer than the scratch areas go through in pieces.
  while (frames > 0) {
    const int32_t piece = std::min(frames, kCapturePacketFrames);
    const size_t values = static_cast<size_t>(piece) * static_cast<size_t>(channels);
    if (d->m_capturing.load(std::memory_order_relaxed))
      memcpy(d->m_floatScratch.data(), samples, values * sizeof(float));
    else
      memset(d->m_floatScratch.data(), 0, values * sizeof(float));
    const int32_t n = Capture_ConvertPacket(d->m_floatScratch.data(), piece, channels, d->m_rate, d->m_outScratch.data());
    d->m_ring->Write(reinterpret_cast<const uint8_t*>(d->m_outScratch.data()), static_cast<int64_t>(n) * 2);
    samples += values;
    frames -= piece;
  }
}

void ALCdevice_capture::InitBuffers(int32_t bufferBytes, int32_t rate, int32_t channels) {
  m_floatScratch.assign(static_cast<size_t>(kCapturePacketFrames) * 2, 0.0f);
  m_outScratch.assign(static_cast<size_t>(kCapturePacketFrames), 0);
  m_ring = std::make_unique<CaptureRingBuffer>(static_cast<int64_t>(bufferBytes) * 2);
  m_rate = rate;
  m_channels = channels;
}

bool ALCdevice_capture::Open(const char* name, int32_t bufferBytes) {
  // The ring must exist before the host can deliver the first packet.
  InitBuffers(bufferBytes, kCaptureRate, 1);
  HostCaptureFormat format{};
  m_host = HostCapture_Open(name, Consume, this, &format);
  if (!m_host) return false;
  // The device is still paused: nothing reads these yet.
  m_rate = format.frequency;
  m_channels = format.channels;
  AudioLog(kQnALLogNote, "Using audio input with stream format: %d Hz - %d channel(s) - %d bits/sample\n", format.frequency,
           format.channels, format.bits);
  HostCapture_Start(m_host);
  return true;
}

void ALCdevice_capture::CloseInput() {
  HostCapture_Close(m_host);
  m_host = 0;
}

void ALCdevice_capture::StartInput() { m_capturing.store(true); }
void ALCdevice_capture::StopInput() { m_capturing.store(false); }

void ALCdevice_capture::ReadInput(void* destination, int32_t samples) {
  if (m_ring && samples > 0) m_ring->Read(static_cast<uint8_t*>(destination), static_cast<int64_t>(samples) * 2);
}

int32_t ALCdevice_capture::InputAvailable() { return m_ring ? static_cast<int32_t>(m_ring->Available() / 2) : 0; }

// ---- Calls ---------------------------------------------------------------------------------------

const char* Capture_ListDevices() {
  memset(g_CaptureNames, 0, sizeof g_CaptureNames);
  int32_t used = 0;
  const std::vector<std::string> names = HostCapture_ListDevices();
  for (size_t i = 0; i < names.size(); ++i) {
    const auto length = static_cast<int32_t>(names[i].size());
    if (used + length + 1 >= kNameListBytes) {
      AudioLog(kQnALLogError, "out of space for device string %d\n", static_cast<int32_t>(i));
      break;
    }
    memcpy(g_CaptureNames + used, names[i].c_str(), static_cast<size_t>(length) + 1);
    used += length + 1;
  }
  return g_CaptureNames;
}

ALCdevice_capture* qnalcCaptureOpenDevice(const char* name, int32_t, int32_t, int32_t bufferSamples) {
  for (const char* p = g_CaptureNames; *p; p += strlen(p) + 1) {
    if (strcmp(p, name ? name : "") != 0) continue;
    auto* device = new ALCdevice_capture();
    if (device->Open(name, bufferSamples)) return device;
    delete device;
    return nullptr;
  }
  AudioLog(kQnALLogError, "could not find device %s\n", name ? name : "");
  return nullptr;
}

void qnalcCaptureCloseDevice(ALCdevice_capture* device) {
  if (!device) return;
  device->StopInput();
  device->CloseInput();
  delete device;
}
