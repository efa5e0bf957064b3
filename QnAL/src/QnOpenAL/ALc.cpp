// ALc: the device layer's context, errors, listener, speaker layouts and output devices: the
// null device's real-time loop and the sound card through the host's audio device.
//
// Owns: the current-context and last-error globals, the device-change signal and the mix clock.
// Threads: the current context is published with a release store and read with an acquire load,
// so a thread that sees it also sees the context's lock and records made before it; the global
// last error is a single atomic word. The device-change flag is exchanged atomically (set by the
// host's event pump, consumed by the library tick). A device's mixer thread runs from
// StartOutput to StopOutput: whoever opens a device has made and published everything that
// thread reads before the open, and closes the device before unmaking any of it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "QnAL/src/QnOpenAL/AL.h"
#include "QnAL/src/QnOpenAL/ALcapture.h"
#include "host/audio/HostAudio.h"

// Opens output devices and prepares what the mixer needs from them: sample format, channel order
// and a table of speaker gains by direction. qnalcOpenDevice takes a device through open, speaker
// layout, reset and start in that order, since the layout depends on the format chosen at open.
// After that, the null device's thread or the sound card's callback calls MixBlock and then
// AdvanceSources for each block. Listener and distance-model calls change the current context
// under its lock and return quietly when there is none. Failures travel through AL_RaiseError,
// whose global code also tells the open sequence to fall back to the null device.
MixClock g_MixClock;
std::atomic<uint64_t> g_PlayRegistrations{0};
int64_t g_AudioTickTime = 0;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;

std::atomic<DeviceContext*> g_CurrentContext{nullptr};
std::atomic<int32_t> g_LastALError{0};
std::atomic<int32_t> g_DeviceChangeArmed{1};
// Turns false at the first device-change signal and stays so; devices constructed from then on
// start with paceFirstBlock set.
std::atomic<bool> g_DefaultDeviceCurrent{true};

// Angle 0 is straight ahead, negative is left, positive is right and 180 is behind. The literals
// in LayoutForFormat are degrees until its helper converts them.
struct PlacedSpeaker {
  int32_t speaker;
  float angle;  // radians
};

struct LayoutName {
  const char* shortName;
  const char* longName;
  int32_t speaker;
};
// The low-frequency speaker has no entry because no layout gives it an angle, so layout text
// cannot move it.
constexpr LayoutName kLayoutNames[] = {
    {"fl", "front-left", kSpeakerFrontLeft},   {"fr", "front-right", kSpeakerFrontRight},
    {"fc", "front-center", kSpeakerFrontCenter}, {"bl", "back-left", kSpeakerBackLeft},
    {"br", "back-right", kSpeakerBackRight},   {"bc", "back-center", kSpeakerBackCenter},
    {"sl", "side-left", kSpeakerSideLeft},     {"sr", "side-right", kSpeakerSideRight},
};

float Degrees(float d) { return d * kPi / 180.0f; }

// Placed speakers of a format in ascending angle, and its channel count; false for formats that
// place none.
bool LayoutForFormat(int32_t format, std::vector<PlacedSpeaker>* placed, int32_t* channels) {
  // Takes the angles in degrees and always returns true, so that each case can return its result
  // directly.
  auto set = [&](int32_t n, std::initializer_list<PlacedSpeaker> list) {
    *channels = n;
    placed->assign(list);
    for (PlacedSpeaker& p : *placed) p.angle = Degrees(p.angle);
    return true;
  };
  switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32:
      return set(1, {{kSpeakerFrontCenter, 0}});
    case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32:
      return set(2, {{kSpeakerFrontLeft, -90}, {kSpeakerFrontRight, 90}});
    case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32:
      return set(4, {{kSpeakerBackLeft, -135}, {kSpeakerFrontLeft, -45}, {kSpeakerFrontRight, 45},
                     {kSpeakerBackRight, 135}});
    case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32:
      // Six channels but five placed speakers: the low-frequency channel has no direction, so its
      // column in the panning table stays 0.
      return set(6, {{kSpeakerBackLeft, -110}, {kSpeakerFrontLeft, -30}, {kSpeakerFrontCenter, 0},
                     {kSpeakerFrontRight, 30}, {kSpeakerBackRight, 110}});
    case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32:
      return set(7, {{kSpeakerSideLeft, -90}, {kSpeakerFrontLeft, -30}, {kSpeakerFrontCenter, 0},
                     {kSpeakerFrontRight, 30}, {kSpeakerSideRight, 90}, {kSpeakerBackCenter, 180}});
    case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32:
      return set(8, {{kSpeakerBackLeft, -150}, {kSpeakerSideLeft, -90}, {kSpeakerFrontLeft, -30},
                     {kSpeakerFrontCenter, 0}, {kSpeakerFrontRight, 30}, {kSpeakerSideRight, 90},
                     {kSpeakerBackRight, 150}});
    // The double and Loki formats also end here, with both outputs left untouched.
    default:
      return false;
  }
}

// Applies "speaker=angle, ..." overrides; returns whether any text was given.
bool ApplyLayoutText(const char* text, std::vector<PlacedSpeaker>* placed) {
  if (!text || !*text) return false;
  // Only the first 255 characters of the text count.
  std::string layout(text, strnlen(text, 255));
  size_t pos = 0;
  while (pos < layout.size()) {
    while (pos < layout.size() && (layout[pos] == ' ' || layout[pos] == ',')) ++pos;
    size_t end = layout.find(',', pos);
    if (end == std::string::npos) end = layout.size();
    const std::string piece = layout.substr(pos, end - pos);
    // Stops on the comma itself; the skipping loop at the top of the next pass steps over it.
    pos = end;
    const size_t eq = piece.find('=');
    // A piece without "=" or without a name is dropped with no warning.
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = piece.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    int32_t speaker = -1;
    for (const LayoutName& n : kLayoutNames)
      if (name == n.shortName || name == n.longName) speaker = n.speaker;
    if (speaker < 0) {
      AudioLog(kQnALLogWarning, "Unknown speaker for %s: \"%s\"\n", "layout", piece.c_str());
      continue;
    }
    const char* value = piece.c_str() + eq + 1;
    while (*value == ' ') ++value;
    const long angle = strtol(value, nullptr, 10);
    if (angle < -180 || angle > 180) {
      AudioLog(kQnALLogWarning, "Invalid angle for speaker \"%s\": %ld\n", name.c_str(), angle);
      continue;
    }
    // A known speaker that this format does not place matches nothing, so its override has no
    // effect.
    for (PlacedSpeaker& p : *placed)
      if (p.speaker == speaker) p.angle = Degrees(static_cast<float>(angle));
  }
  // True even if every piece was rejected; the sort that follows in the caller then leaves the
  // order as it was.
  return true;
}

// Turns a table index into an angle in radians, 128 entries to a quarter turn. Within a quarter
// the tangent is f / (128 - f), so steps are finer than a lookup by equal angles would suggest
// nowhere but in ratio: k = 32 gives atan(32/96), about 18 degrees, and k = 64 gives 45. k = 128
// is right, k = 256 is behind (-180 degrees) and k = 384 is left. No divisor reaches 0, as each
// branch ends before its upper bound.
float PanDirection(int k) {
  const float fk = static_cast<float>(k);
  if (k < 128) return std::atan(fk / (128.0f - fk));
  if (k < 256) return std::atan((fk - 128.0f) / (256.0f - fk)) + kHalfPi;
  if (k < 384) return std::atan((fk - 256.0f) / (384.0f - fk)) - kPi;
  return std::atan((fk - 384.0f) / (512.0f - fk)) - kHalfPi;
}

// Opens a device through the four steps; with `check` the first pending error ends the attempt.
bool BringUp(ALCdevice_struct* device, bool check) {
  // StartOutput has to come last: from then on the mixer may read the format, channel order and
  // panning table set by the earlier steps. Each qnalGetError also clears the code it reads;
  // without `check`, an error stays pending for the caller.
  device->OpenOutput("null");
  if (check && qnalGetError() != AL_NO_ERROR) return false;
  BuildSpeakerLayout(device);
  if (check && qnalGetError() != AL_NO_ERROR) return false;
  device->ResetOutput();
  if (check && qnalGetError() != AL_NO_ERROR) return false;
  device->StartOutput();
  if (check && qnalGetError() != AL_NO_ERROR) return false;
  return true;
}

}  // namespace

// ---- Formats and errors --------------------------------------------------------------------------

int32_t FormatChannels(int32_t format) {
  // Unknown formats give 0. The double and Loki formats are counted here although LayoutForFormat
  // has no speakers for them.
  switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_MONO_DOUBLE_EXT:
      return 1;
    case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32: case AL_FORMAT_STEREO_DOUBLE_EXT:
      return 2;
    case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32: case AL_FORMAT_QUAD8_LOKI:
    case AL_FORMAT_QUAD16_LOKI:
      return 4;
    case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: return 6;
    case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: return 7;
    case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: return 8;
    default: return 0;
  }
}

int32_t FormatBytes(int32_t format) {
  // Bytes of one sample of one channel, so a frame takes this times the channel count: 5.1 at 16
  // bits is 2 * 6 = 12 bytes.
  switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_STEREO8: case AL_FORMAT_QUAD8: case AL_FORMAT_51CHN8:
    case AL_FORMAT_61CHN8: case AL_FORMAT_71CHN8: case AL_FORMAT_QUAD8_LOKI:
      return 1;
    case AL_FORMAT_MONO16: case AL_FORMAT_STEREO16: case AL_FORMAT_QUAD16: case AL_FORMAT_51CHN16:
    case AL_FORMAT_61CHN16: case AL_FORMAT_71CHN16: case AL_FORMAT_QUAD16_LOKI:
      return 2;
    case AL_FORMAT_QUAD32: case AL_FORMAT_51CHN32: case AL_FORMAT_61CHN32: case AL_FORMAT_71CHN32:
    case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_STEREO_FLOAT32:
      return 4;
    case AL_FORMAT_MONO_DOUBLE_EXT: case AL_FORMAT_STEREO_DOUBLE_EXT: return 8;
    default: return 0;
  }
}

void AL_RaiseError(int32_t code) {
  // With no current context only the global code is set, which is how a device opened before any
  // context still reports failure. A newer error replaces an unread older one.
  if (DeviceContext* c = qnalcGetCurrentContext()) c->lastError = code;
  g_LastALError.store(code);
}

// Reads and clears in one atomic step, so an error is reported once. The copy in the context's
// lastError stays.
int32_t qnalGetError() { return g_LastALError.exchange(AL_NO_ERROR); }

const char* qnalGetErrorName(int32_t code) {
  switch (code) {
    case AL_NO_ERROR: return "No error";
    case AL_INVALID_NAME: return "Invalid name";
    case AL_INVALID_ENUM: return "Invalid enum";
    case AL_INVALID_VALUE: return "Invalid value";
    case AL_INVALID_OPERATION: return "Invalid operation";
    case AL_OUT_OF_MEMORY: return "Out of memory";
    default: return "Unknown error";
  }
}

// ---- Context -------------------------------------------------------------------------------------

DeviceContext* qnalcCreateContext(ALCdevice_struct* device) {
  auto* context = new DeviceContext();
  // The context only borrows the device; qnalcDestroyContext does not close or delete it.
  context->device = device;
  return context;
}

void qnalcDestroyContext(DeviceContext* context) {
  if (!context) return;
  DeviceContext* current = context;
  // Clears the current context only if it is this one. The exchange works on a copy because a
  // failed attempt overwrites its first argument. No lock is taken in this function, so the mixer
  // thread must have stopped already.
  g_CurrentContext.compare_exchange_strong(current, nullptr, std::memory_order_acq_rel);
  for (DeviceSource* s : context->sources) delete s;
  for (DeviceSource* s : context->freeSources) delete s;
  for (DeviceBuffer* b = context->buffersHead; b;) {
    // The link is read before the buffer that holds it is deleted.
    DeviceBuffer* next = b->next;
    // Sample data the buffer does not own is left to whoever supplied it.
    if (b->ownsData) Audio_Free(const_cast<uint8_t*>(b->data));
    delete b;
    b = next;
  }
  delete context;
}

bool qnalcMakeContextCurrent(DeviceContext* context) {
  // Null is accepted and leaves no current context.
  g_CurrentContext.store(context, std::memory_order_release);
  return true;
}

DeviceContext* qnalcGetCurrentContext() { return g_CurrentContext.load(std::memory_order_acquire); }
ALCdevice_struct* qnalcGetContextsDevice(DeviceContext* context) { return context ? context->device : nullptr; }

void SetContextDevice(DeviceContext* context, ALCdevice_struct* device) {
  if (!context) return;
  // Keeps the pointer from changing under a holder of the context's lock. The replaced device is
  // neither stopped nor deleted.
  AudioLock lock(context->lock);
  context->device = device;
}

// ---- Listener ------------------------------------------------------------------------------------

void qnalListener3f(int32_t attribute, float x, float y, float z) {
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c) return;
  AudioLock lock(c->lock);
  float* target = attribute == AL_POSITION ? c->listenerPosition
                  : attribute == AL_VELOCITY ? c->listenerVelocity
                                             : nullptr;
  if (!target) return AL_RaiseError(AL_INVALID_ENUM);
  target[0] = x, target[1] = y, target[2] = z;
}

void qnalListenerf(int32_t attribute, float value) {
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c) return;
  AudioLock lock(c->lock);
  if (attribute != AL_GAIN) return AL_RaiseError(AL_INVALID_ENUM);
  // Written as a negated comparison so that NaN is refused along with negative values.
  if (!(value >= 0.0f)) return AL_RaiseError(AL_INVALID_VALUE);
  c->listenerGain = value;
}

void qnalListenerfv(int32_t attribute, const float* v) {
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c || !v) return;
  // The calls below take the same lock again, which works because it is recursive.
  AudioLock lock(c->lock);
  switch (attribute) {
    case AL_POSITION: case AL_VELOCITY: return qnalListener3f(attribute, v[0], v[1], v[2]);
    case AL_GAIN: return qnalListenerf(attribute, v[0]);
    case AL_ORIENTATION:
      // Orientation needs six floats: the forward vector first, then the up vector.
      memcpy(c->listenerAt, v, sizeof c->listenerAt);
      memcpy(c->listenerUp, v + 3, sizeof c->listenerUp);
      return;
    default: return AL_RaiseError(AL_INVALID_ENUM);
  }
}

void qnalDistanceModel(int32_t model) {
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c) return;
  AudioLock lock(c->lock);
  // AL_NONE is tested apart because it is 0, outside the unbroken run of models from 0xD001 to
  // 0xD008.
  if (model != AL_NONE && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_SCALED))
    return AL_RaiseError(AL_INVALID_VALUE);
  c->distanceModel = model;
}

void qnalSetPlayMask(int32_t mask) {
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c) return;
  AudioLock lock(c->lock);
  c->playMask = mask;
}

// ---- Devices -------------------------------------------------------------------------------------

ALCdevice_struct::ALCdevice_struct() : paceFirstBlock(!g_DefaultDeviceCurrent.load()) {}

// Replaces the by-angle channel order with the order in which samples are interleaved. Entries are
// Speaker values: in quad, output channel 2 is 4, the back left speaker. Mono and stereo keep the
// order BuildSpeakerLayout wrote.
void ALCdevice_struct::ApplyFormat() {
  static constexpr int32_t kQuad[] = {0, 1, 4, 5};
  static constexpr int32_t k51[] = {0, 1, 2, 3, 4, 5};
  static constexpr int32_t k61[] = {0, 1, 2, 3, 6, 7, 8};
  static constexpr int32_t k71[] = {0, 1, 2, 3, 4, 5, 7, 8};
  auto apply = [this](const int32_t* order, int n) { memcpy(channelOrder, order, sizeof(int32_t) * n); };
  switch (format) {
    case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32: apply(kQuad, 4); break;
    case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: apply(k51, 6); break;
    case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: apply(k61, 7); break;
    case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: apply(k71, 8); break;
    default: break;
  }
}

void BuildSpeakerLayout(ALCdevice_struct* device, const char* layout) {
  std::vector<PlacedSpeaker> placed;
  int32_t channels = device->channels;
  // A format without a layout keeps its channel count and panning table; only ApplyFormat still
  // runs.
  if (LayoutForFormat(device->format, &placed, &channels)) {
    device->channels = channels;
    // Written before the overrides, so layout text changes how sound is panned but not which
    // output channel a speaker is.
    for (size_t i = 0; i < placed.size(); ++i) device->channelOrder[i] = placed[i].speaker;
    if (placed.size() > 1 && ApplyLayoutText(layout, &placed)) {
      // The search below needs neighbours in ascending angle, and an override may have broken that
      // order.
      std::stable_sort(placed.begin(), placed.end(),
                       [](const PlacedSpeaker& a, const PlacedSpeaker& b) { return a.angle < b.angle; });
    }
    for (int k = 0; k < kPanTableSize; ++k) {
      float* row = device->panningTable[k];
      std::fill(row, row + kMaxOutputChannels, 0.0f);
      // With a single speaker, every direction plays on it at full gain.
      if (placed.size() == 1) {
        row[placed[0].speaker] = 1.0f;
        continue;
      }
      const float theta = PanDirection(k);
      bool found = false;
      for (size_t i = 0; i + 1 < placed.size(); ++i) {
        if (placed[i].angle <= theta && theta < placed[i + 1].angle) {
          // Maps the gap between two neighbours onto a quarter turn, so the squares of the cosine
          // and sine gains add up to 1. In stereo (-90 and 90 degrees), straight ahead gives t =
          // 45 degrees and about 0.707 on each side. Two speakers at the same angle never match
          // the test above, so the divisor is not 0.
          const float t = (theta - placed[i].angle) * kHalfPi / (placed[i + 1].angle - placed[i].angle);
          row[placed[i].speaker] = std::cos(t);
          row[placed[i + 1].speaker] = std::sin(t);
          found = true;
          break;
        }
      }
      // The direction lies in the gap that runs from the last speaker through the back to the
      // first. Adding a full turn makes that gap continuous: in stereo, -180 becomes 180, t is
      // (180 - 90) * 90 / 180 = 45 degrees, and both sides get about 0.707.
      if (!found) {
        const PlacedSpeaker& first = placed.front();
        const PlacedSpeaker& last = placed.back();
        const float wrapped = theta < first.angle ? theta + kTwoPi : theta;
        const float t = (wrapped - last.angle) * kHalfPi / (first.angle + kTwoPi - last.angle);
        row[last.speaker] = std::cos(t);
        row[first.speaker] = std::sin(t);
      }
    }
  }
  // Has to follow the loop that fills channelOrder by angle, since it overwrites that order for
  // the larger formats.
  device->ApplyFormat();
}

namespace {
ALCdevice_struct* (*g_DeviceFactory)() = nullptr;
}

void qnalcSetDeviceFactory(ALCdevice_struct* (*factory)()) { g_DeviceFactory = factory; }

ALCdevice_struct* qnalcOpenDevice(const char*) {
  if (g_DeviceFactory) {
    ALCdevice_struct* device = g_DeviceFactory();
    // A factory device is kept whatever errors its steps raise.
    BringUp(device, false);
    return device;
  }
  auto* card = new ALCdevice_host();
  if (BringUp(card, true)) return card;
  // The destructor closes the host device if it had been opened before a later step failed.
  delete card;
  AudioLog(kQnALLogWarning, "Warning: Could not initialize audio output device. Falling back to dummy device.\n");
  AudioLog(kQnALLogWarning, "Note: No audio will be heard.\n");
  auto* dummy = new ALCdevice_null();
  // The null device keeps the default format, 16-bit stereo at 48000 Hz in blocks of 1600 frames.
  BringUp(dummy, false);
  return dummy;
}

bool qnalcCloseDevice(ALCdevice_struct* device) {
  if (!device) return true;
  // Output stops before anything is released, because the render thread or callback uses the
  // device object itself.
  device->StopOutput();
  device->CloseOutput();
  delete device;
  return true;
}

void qnalcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t size, int32_t* out) {
  if (parameter == ALC_CAPTURE_SAMPLES) {
    // Without a device, or without room for a value, the caller's variable is left as it was.
    if (out && size > 0 && device) *out = device->InputAvailable();
    return;
  }
  AudioLog(1, "QnOpenAl qnalcGetIntegerv currently does not support parameter %d\n", parameter);
}

const char* qnalcGetString(ALCdevice_struct* device, int32_t parameter) {
  if (parameter == ALC_CAPTURE_DEVICE_SPECIFIER) {
    if (!device) return Capture_ListDevices();
    AudioLog(1, "QnOpenAl qnalcGetString currently does not support getting the name of a device\n");
    return nullptr;
  }
  if (parameter == ALC_DEVICE_SPECIFIER) return device ? "QnOpenAL Device" : nullptr;
  AudioLog(1, "QnOpenAl qnalcGetString currently does not support parameter %d\n", parameter);
  return nullptr;
}

// ---- Device-change signal ------------------------------------------------------------------------

void Audio_SignalDeviceChange() {
  g_DeviceChangeArmed.exchange(0);
  g_DefaultDeviceCurrent.store(false);
}

// Rearms the flag as it reads it: the first call after a signal returns true, the next false.
// Several signals between two calls count as one.
bool DeviceChanged() { return g_DeviceChangeArmed.exchange(1) == 0; }

// ---- Null device ---------------------------------------------------------------------------------

ALCdevice_null::~ALCdevice_null() {
  // The thread mixes into m_renderBuffer, so it has to end before the buffer is freed.
  m_thread.Join();
  Audio_Free(m_renderBuffer);
}

void ALCdevice_null::StartOutput() {
  // Allocated at the first start and kept for later ones, so format, channels and updateSize must
  // not grow afterwards. The defaults need 2 * 2 * 1600 = 6400 bytes.
  if (!m_renderBuffer)
    m_renderBuffer = static_cast<uint8_t*>(Audio_Alloc(static_cast<size_t>(FormatBytes(format)) * channels * updateSize));
  m_thread.Start(RenderThread, this);
}

void ALCdevice_null::StopOutput() { m_thread.Join(); }

int ALCdevice_null::RenderThread(void* self) {
  auto* device = static_cast<ALCdevice_null*>(self);
  int64_t start = Audio_NowNs();
  const double period = static_cast<double>(device->updateSize) / device->frequency;
  // One block's length in nanoseconds, cut to whole microseconds: 1600 frames at 48000 Hz give
  // 33333000.
  const int64_t step = static_cast<int64_t>(period * 1000000.0) * 1000;
  while (!device->m_thread.ShouldExit()) {
    int64_t elapsed =
        static_cast<int64_t>(static_cast<double>(Audio_NowNs() - start) / 1e9 * device->frequency);
    if (elapsed < device->updateSize) {
      AudioThread::Sleep(1);
      continue;
    }
    // Catches up after a late wake-up: 5000 elapsed frames give three blocks of 1600 and leave
    // 200. Because start moves on by whole blocks rather than jumping to the present, those 200
    // count in the next pass. A stop request is noticed only once this loop is done.
    while (elapsed >= device->updateSize) {
      MixBlock(device, device->m_renderBuffer, device->updateSize);
      device->AdvanceSources(device->updateSize);
      elapsed -= device->updateSize;
      start += step;
    }
  }
  return 0;
}

// ---- Sound card ----------------------------------------------------------------------------------

ALCdevice_host::~ALCdevice_host() { CloseOutput(); }

void ALCdevice_host::OpenOutput(const char*) {
  HostAudioFormat got{};
  // m_open stays false here, so the later start, stop and close calls do nothing; the raised error
  // makes BringUp give up on the card.
  if (!HostAudio_Open(Render, this, &got)) return AL_RaiseError(AL_INVALID_VALUE);
  m_open = true;
  // The host decides the rate and channel count, replacing the defaults before the speaker layout
  // is built from them.
  frequency = got.frequency;
  channels = got.channels;
  switch (got.channels) {
    case 2: format = AL_FORMAT_STEREO_FLOAT32; break;
    case 4: format = AL_FORMAT_QUAD32; break;
    case 6: format = AL_FORMAT_51CHN32; break;
    case 7: format = AL_FORMAT_61CHN32; break;
    case 8: format = AL_FORMAT_71CHN32; break;
    default: format = AL_FORMAT_MONO_FLOAT32; break;
  }
  HostAudio_SetDeviceChangeCallback(Audio_SignalDeviceChange);
}

void ALCdevice_host::CloseOutput() {
  // Makes a second call harmless: qnalcCloseDevice closes the output and then deletes the device,
  // whose destructor closes it again.
  if (!m_open) return;
  HostAudio_Stop();
  HostAudio_Close();
  m_open = false;
}

void ALCdevice_host::StartOutput() {
  if (m_open) HostAudio_Start();
}

void ALCdevice_host::StopOutput() {
  // Stops the callback but leaves the host device open, so StartOutput can follow.
  if (m_open) HostAudio_Stop();
}

// The card's callback: pacing of a reopened device's first block, then exactly the frames asked.
void ALCdevice_host::Render(void* self, uint8_t* out, int32_t frames) {
  auto* device = static_cast<ALCdevice_host*>(self);
  if (device->paceFirstBlock) {
    double x = 0.0;
    int64_t c = 0;
    for (;;) {
      // Frames that have passed since the mix clock's base, plus the fraction carried over; the
      // loop waits until they cover this block.
      x = static_cast<double>(Audio_NowNs() - g_MixClock.clockBase) / 1e9 * device->frequency + g_MixClock.carried;
      c = static_cast<int64_t>(x);
      if (c >= frames) break;
      AudioThread::Sleep(1);
    }
    g_MixClock.carried = x - static_cast<double>(c);
    // Time beyond this block is skipped before mixing, so sources keep pace with the clock across
    // the device change. With 480 frames asked and x = 1000.25, 0.25 is carried and 520 frames go
    // to AdvanceSources. The clamp fits its 32-bit parameter.
    const int64_t r = c - frames;
    if (r > 0) device->AdvanceSources(static_cast<int32_t>(std::min<int64_t>(r, INT32_MAX)));
    device->paceFirstBlock = false;
  }
  // A card opened on its own (no library started) has no context or mixer: MixBlock writes nothing.
  memset(out, 0, static_cast<size_t>(frames) * FormatBytes(device->format) * device->channels);
  // Mixes straight into the host's buffer, with the block length taken from the callback rather
  // than from updateSize.
  MixBlock(device, out, frames);
  device->AdvanceSources(frames);
}
