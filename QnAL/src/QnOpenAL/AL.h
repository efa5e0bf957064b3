// QnOpenAL: the library's OpenAL-style device layer: enums, the source, buffer, context and
// device records, and every qnal/qnalc call.
//
// Owns: the current-context and last-error globals. The context owns its sources, buffers,
// playing set, ended list and processed-id map; a device owns its mixer thread.
// Does not: know about voices, assets or buses beyond the opaque bus and BufferQueue pointers a
// source carries.
// Threads: every source, buffer and listener call takes the context's recursive lock for its
// whole run; the device's mixer thread takes it once per block (after the mixer lock). The lock
// order of the library is kept where the context's lock is declared, below.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <deque>
#include <vector>

#include "QnAL/src/Audio_Platform.h"

class BufferQueue;
class MixerBus;
struct BufferMarker;

// ---- Enums ---------------------------------------------------------------------------------------

constexpr int32_t AL_NONE = 0;
constexpr int32_t AL_NO_ERROR = 0;
constexpr int32_t AL_INVALID_NAME = 0xA001;
constexpr int32_t AL_INVALID_ENUM = 0xA002;
constexpr int32_t AL_INVALID_VALUE = 0xA003;
constexpr int32_t AL_INVALID_OPERATION = 0xA004;
constexpr int32_t AL_OUT_OF_MEMORY = 0xA005;

constexpr int32_t AL_SOURCE_RELATIVE = 0x202;
constexpr int32_t AL_CONE_INNER_ANGLE = 0x1001;
constexpr int32_t AL_CONE_OUTER_ANGLE = 0x1002;
constexpr int32_t AL_PITCH = 0x1003;
constexpr int32_t AL_POSITION = 0x1004;
constexpr int32_t AL_DIRECTION = 0x1005;
constexpr int32_t AL_VELOCITY = 0x1006;
constexpr int32_t AL_LOOPING = 0x1007;
constexpr int32_t AL_BUFFER = 0x1009;
constexpr int32_t AL_GAIN = 0x100A;
constexpr int32_t AL_MIN_GAIN = 0x100D;
constexpr int32_t AL_MAX_GAIN = 0x100E;
constexpr int32_t AL_ORIENTATION = 0x100F;
constexpr int32_t AL_SOURCE_STATE = 0x1010;
constexpr int32_t AL_INITIAL = 0x1011;
constexpr int32_t AL_PLAYING = 0x1012;
constexpr int32_t AL_PAUSED = 0x1013;
constexpr int32_t AL_STOPPED = 0x1014;
constexpr int32_t AL_BUFFERS_QUEUED = 0x1015;
constexpr int32_t AL_BUFFERS_PROCESSED = 0x1016;
constexpr int32_t AL_LOOP_START = 0x1018;
constexpr int32_t AL_LOOP_END = 0x1019;
constexpr int32_t AL_WAITING = 0x101A;
constexpr int32_t AL_STOPPING = 0x101B;
constexpr int32_t AL_RESUME_STATE = 0x101C;
constexpr int32_t AL_REFERENCE_DISTANCE = 0x1020;
constexpr int32_t AL_ROLLOFF_FACTOR = 0x1021;
constexpr int32_t AL_CONE_OUTER_GAIN = 0x1022;
constexpr int32_t AL_MAX_DISTANCE = 0x1023;
constexpr int32_t AL_SEC_OFFSET = 0x1024;
constexpr int32_t AL_SAMPLE_OFFSET = 0x1025;
constexpr int32_t AL_BYTE_OFFSET = 0x1026;
constexpr int32_t AL_SOURCE_TYPE = 0x1027;
constexpr int32_t AL_STATIC = 0x1028;
constexpr int32_t AL_STREAMING = 0x1029;
constexpr int32_t AL_UNDETERMINED = 0x1030;
constexpr int32_t AL_SOURCE_BUS = 0x102A;
constexpr int32_t AL_SOURCE_BUFFER_QUEUE = 0x102B;
constexpr int32_t AL_SYNC_MASTER = 0x102C;
constexpr int32_t AL_NOTIFY_PROCESSED = 0x102D;
constexpr int32_t AL_DOPPLER_FACTOR = 0xC000;
constexpr int32_t AL_DIRECT_MIX = 0xE000;
constexpr int32_t AL_DISTANCE_MODEL = 0xD000;
constexpr int32_t AL_INVERSE_DISTANCE = 0xD001;
constexpr int32_t AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr int32_t AL_LINEAR_DISTANCE = 0xD003;
constexpr int32_t AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr int32_t AL_EXPONENT_DISTANCE = 0xD005;
constexpr int32_t AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
constexpr int32_t AL_INVERSE_DISTANCE_SCALED = 0xD007;
constexpr int32_t AL_EXPONENT_DISTANCE_SCALED = 0xD008;

constexpr int32_t AL_FORMAT_MONO8 = 0x1100;
constexpr int32_t AL_FORMAT_MONO16 = 0x1101;
constexpr int32_t AL_FORMAT_STEREO8 = 0x1102;
constexpr int32_t AL_FORMAT_STEREO16 = 0x1103;
constexpr int32_t AL_FORMAT_QUAD8 = 0x1204;
constexpr int32_t AL_FORMAT_QUAD16 = 0x1205;
constexpr int32_t AL_FORMAT_QUAD32 = 0x1206;
constexpr int32_t AL_FORMAT_51CHN8 = 0x120A;
constexpr int32_t AL_FORMAT_51CHN16 = 0x120B;
constexpr int32_t AL_FORMAT_51CHN32 = 0x120C;
constexpr int32_t AL_FORMAT_61CHN8 = 0x120D;
constexpr int32_t AL_FORMAT_61CHN16 = 0x120E;
constexpr int32_t AL_FORMAT_61CHN32 = 0x120F;
constexpr int32_t AL_FORMAT_71CHN8 = 0x1210;
constexpr int32_t AL_FORMAT_71CHN16 = 0x1211;
constexpr int32_t AL_FORMAT_71CHN32 = 0x1212;
constexpr int32_t AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr int32_t AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr int32_t AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr int32_t AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr int32_t AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr int32_t AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;

constexpr int32_t ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr int32_t ALC_CAPTURE_SAMPLES = 0x312;
constexpr int32_t ALC_DEVICE_SPECIFIER = 0x1005;

int32_t FormatChannels(int32_t format);
int32_t FormatBytes(int32_t format);

// Speakers of the channel order and the panning table.
enum Speaker : int32_t {
  kSpeakerFrontLeft = 0,
  kSpeakerFrontRight = 1,
  kSpeakerFrontCenter = 2,
  kSpeakerLowFrequency = 3,
  kSpeakerBackLeft = 4,
  kSpeakerBackRight = 5,
  kSpeakerBackCenter = 6,
  kSpeakerSideLeft = 7,
  kSpeakerSideRight = 8,
};
constexpr int kMaxOutputChannels = 9;
constexpr int kPanTableSize = 512;
constexpr int kFractionBits = 14;
constexpr uint32_t kFractionOne = 1u << kFractionBits;
constexpr uint32_t kFractionMask = kFractionOne - 1;

// ---- Records -------------------------------------------------------------------------------------

struct SourceParams {
  float gains[kMaxOutputChannels] = {};
  float pitchFactor = 0.0f;
};

struct DeviceBuffer {
  DeviceBuffer* next = nullptr;
  DeviceBuffer* previous = nullptr;
  DeviceBuffer* queueNext = nullptr;
  DeviceBuffer* queuePrevious = nullptr;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  int32_t format = 0;
  int32_t frequency = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t frames = 0;
  bool ownsData = false;
  int32_t id = 0;
  std::string name;
  const std::vector<BufferMarker>* markers = nullptr;
  int32_t queuedOn = 0;  // id of the source whose queue holds it (0: none)
};

struct DeviceSource {
  DeviceBuffer* queueHead = nullptr;
  DeviceBuffer* queueTail = nullptr;
  BufferQueue* bufferQueue = nullptr;
  int32_t queued = 0;
  int32_t processed = 0;
  bool notifyProcessed = false;
  int32_t listenerMask = 1;
  int32_t id = 0;
  int32_t state = AL_INITIAL;
  int32_t resumeState = 0;
  bool justStarted = false;
  bool directMix = false;
  SourceParams params;
  int64_t startTime = 0;
  int32_t firstBlockFrames = 0;
  float pitch = 1.0f;
  float gain = 1.0f;
  float targetGain = 1.0f;
  float coneOuterGain = 0.0f;
  float minGain = 0.0f;
  float maxGain = 1.0f;
  float coneInnerAngle = 360.0f;
  float coneOuterAngle = 360.0f;
  float referenceDistance = 1.0f;
  float maxDistance = 3.4028235e38f;
  float rolloffFactor = 1.0f;
  float position[3] = {};
  float velocity[3] = {};
  float direction[3] = {};
  bool relative = false;
  bool looping = false;
  int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
  uint32_t framePosition = 0;
  uint32_t fraction = 0;
  float dopplerFactor = 1.0f;
  DeviceBuffer* currentBuffer = nullptr;
  int32_t sourceType = AL_UNDETERMINED;
  float pitchFactor = 0.0f;
  MixerBus* bus = nullptr;
  DeviceSource* syncMaster = nullptr;
  std::vector<DeviceSource*> followers;
  bool inPlayingSet = false;
  bool live = false;  // on the source list (false while on the free list)
};

class ALCdevice_struct;

// A source that was reset, with the number of plays registered by then: its end counts only
// against those plays, never against one registered on the same source afterwards.
struct EndedSource {
  int32_t id;
  uint64_t registeredBefore;
};
// Plays registered so far (the playback-end tracker counts them up).
extern std::atomic<uint64_t> g_PlayRegistrations;

struct DeviceContext {
  int32_t lastError = 0;
  int32_t distanceModel = AL_NONE;
  float listenerPosition[3] = {0, 0, 0};
  float listenerVelocity[3] = {0, 0, 0};
  float listenerUp[3] = {0, 1, 0};
  float listenerAt[3] = {0, 0, -1};
  float listenerGain = 1.0f;
  float dopplerFactor = 1.0f;
  float dopplerVelocity = 1.0f;
  float speedOfSound = 343.3f;
  int32_t playMask = 1;
  // The library's locks nest in one order only: the mixer's, then this one, then a BufferQueue's,
  // then the BufferQueueStore's. So no call into this layer is made while a queue's or the
  // store's lock is held, and a queue is never waited for with the store's lock held.
  AudioMutex lock;
  std::vector<DeviceSource*> sources;
  int32_t nextSourceId = 1;
  std::vector<DeviceSource*> freeSources;
  // The playing set, kept in the order sources joined it so that a block's sums are repeatable.
  std::vector<DeviceSource*> playing;
  std::vector<EndedSource> endedSources;
  std::unordered_map<int32_t, std::deque<int32_t>> processedIds;
  DeviceBuffer* buffersHead = nullptr;
  DeviceBuffer* buffersTail = nullptr;
  int32_t nextBufferId = 1;
  ALCdevice_struct* device = nullptr;
};

class ALCdevice_struct {
 public:
  ALCdevice_struct();
  virtual ~ALCdevice_struct() = default;
  virtual void ApplyFormat();
  virtual void OpenOutput(const char*) {}
  virtual void CloseOutput() {}
  virtual void ResetOutput() {}
  virtual void StartOutput() {}
  virtual void StopOutput() {}
  virtual void OpenInput(int32_t, int32_t) {}
  virtual void CloseInput() {}
  virtual void StartInput() {}
  virtual void StopInput() {}
  virtual void ReadInput(void*, int32_t) {}
  virtual int32_t InputAvailable() { return 0; }
  void AdvanceSources(int32_t frames);

  int32_t format = AL_FORMAT_STEREO16;
  int32_t frequency = 48000;
  int32_t updateSize = 1600;
  int32_t listenerMask = 1;
  int32_t channels = 2;
  int32_t channelOrder[kMaxOutputChannels] = {};
  float panningTable[kPanTableSize][kMaxOutputChannels] = {};
  bool paceFirstBlock = false;
};

// The dummy output: mixes in real time on its own thread and throws the result away.
class ALCdevice_null : public ALCdevice_struct {
 public:
  ~ALCdevice_null() override;
  void StartOutput() override;
  void StopOutput() override;

 private:
  static int RenderThread(void* self);
  AudioThread m_thread;
  uint8_t* m_renderBuffer = nullptr;
};

// The sound card through the host's audio device: its callback is the render thread.
class ALCdevice_host : public ALCdevice_struct {
 public:
  ~ALCdevice_host() override;
  void OpenOutput(const char* name) override;
  void CloseOutput() override;
  void StartOutput() override;
  void StopOutput() override;

 private:
  static void Render(void* self, uint8_t* out, int32_t frames);
  bool m_open = false;
};

// The mix clock shared by the output devices and the mixer. The mixer thread writes the epoch
// after each block; the library tick only seeds it while it is still 0, by a compare-exchange, so
// the seed never overwrites a block's time. The other fields are the mixer thread's alone.
struct MixClock {
  std::atomic<int64_t> epoch{0};  // when the last block of the main device ended, ns
  int64_t clockBase = 0;          // epoch plus the block's whole seconds
  double carried = 0.0;           // fraction carried by the first-block pacing
  // Back to a device that has mixed nothing; only while no mixer thread runs.
  void Reset() {
    epoch.store(0, std::memory_order_relaxed);
    clockBase = 0;
    carried = 0.0;
  }
};
extern MixClock g_MixClock;
// The library tick's time stamp: sources started during this frame carry it.
extern int64_t g_AudioTickTime;

// Device-change signal: armed at 1, set to 0 by the platform's notification.
void Audio_SignalDeviceChange();
bool DeviceChanged();

// ---- Calls ---------------------------------------------------------------------------------------

DeviceContext* qnalcCreateContext(ALCdevice_struct* device);
void qnalcDestroyContext(DeviceContext* context);
bool qnalcMakeContextCurrent(DeviceContext* context);
DeviceContext* qnalcGetCurrentContext();
ALCdevice_struct* qnalcGetContextsDevice(DeviceContext* context);
void SetContextDevice(DeviceContext* context, ALCdevice_struct* device);
ALCdevice_struct* qnalcOpenDevice(const char* name);
// Tests open their own thread-less device instead of the sound card; null restores the default.
void qnalcSetDeviceFactory(ALCdevice_struct* (*factory)());
bool qnalcCloseDevice(ALCdevice_struct* device);
void qnalcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t size, int32_t* out);
const char* qnalcGetString(ALCdevice_struct* device, int32_t parameter);
int32_t qnalGetError();
const char* qnalGetErrorName(int32_t code);
void BuildSpeakerLayout(ALCdevice_struct* device, const char* layout = "");
void AL_RaiseError(int32_t code);

void qnalListener3f(int32_t attribute, float x, float y, float z);
void qnalListenerf(int32_t attribute, float value);
void qnalListenerfv(int32_t attribute, const float* values);
void qnalDistanceModel(int32_t model);
void qnalSetPlayMask(int32_t mask);

void qnalGenSources(int32_t count, int32_t* ids);
void qnalDeleteSources(int32_t count, const int32_t* ids);
void qnalSourcePlay(int32_t id);
void qnalSourcePlayv(int32_t count, const int32_t* ids);
void qnalSourcePause(int32_t id);
void qnalSourcePausev(int32_t count, const int32_t* ids);
void qnalSourceResumev(int32_t count, const int32_t* ids);
void qnalSourceStop(int32_t id, bool* outStopped);
void qnalSourceStopv(int32_t count, const int32_t* ids, bool* outStopped);
void qnalSourceStopImmediate(int32_t id);
void qnalSourceStopImmediatev(int32_t count, const int32_t* ids);
void qnalSourceRestartQueue(int32_t id);
void qnalSourceQueueBuffers(int32_t id, int32_t count, const int32_t* bufferIds);
void qnalSourcef(int32_t id, int32_t attribute, float value);
void qnalSource3f(int32_t id, int32_t attribute, float x, float y, float z);
void qnalSourcei(int32_t id, int32_t attribute, int32_t value);
void qnalSourced(int32_t id, int32_t attribute, double value);
void qnalSourcePointer(int32_t id, int32_t attribute, void* pointer);
// A source that never played lets go of its decoding queue (its play failed before it started).
void qnalSourceReleaseQueue(int32_t id);
void qnalSourceSetListenerMask(int32_t id, int32_t mask);
void qnalGetSourcef(int32_t id, int32_t attribute, float* out);
void qnalGetSourcei(int32_t id, int32_t attribute, int32_t* out);

void qnalGenBuffers(int32_t count, int32_t* ids);
void qnalDeleteBuffers(int32_t count, const int32_t* ids);
void qnalIsBuffer(int32_t id, bool* out);
void qnalBufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency);
class BufferChunk;
void qnalBufferFromChunk(const BufferChunk& chunk);
void qnalBufferSetName(int32_t id, const char* name);
void qnalBufferTakeData(int32_t id);
int32_t CreateBufferFromWave(const uint8_t* image, int64_t size);
int32_t CreateBufferFromPCM(const uint8_t* data, int64_t size, int32_t channels, int32_t bits, float frequency);

// Context-internal helpers shared by the source, mix and device files; the caller holds the lock.
DeviceSource* AL_FindSource(DeviceContext* context, int32_t id);
DeviceBuffer* AL_FindBuffer(DeviceContext* context, int32_t id);
void ResetSource(DeviceContext* context, DeviceSource* source);
void BufferNewData(DeviceContext* context, DeviceSource* source);
void AL_UnqueueProcessed(DeviceContext* context, DeviceSource* source);
void AL_LeavePlayingSet(DeviceContext* context, DeviceSource* source);
void AL_JoinPlayingSet(DeviceContext* context, DeviceSource* source);

// Mixing (the device's mixer thread).
void MixBlock(ALCdevice_struct* device, void* output, int32_t frames);
int32_t PanTableIndex(float forward, float right);
float ChannelMixCoefficient(const ALCdevice_struct* device, int32_t sourceChannels, int32_t outputChannels,
                            int32_t inputChannel, int32_t outputChannel);
void SpatialiseSource(const DeviceSource* source, const DeviceContext* context, const ALCdevice_struct* device,
                      float gain, SourceParams* out);
