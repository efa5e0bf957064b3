// Audio_Queue: play queues (sounds that scripts append buffer stretches to while they play) and
// audio inputs (capture devices whose samples the runner posts to scripts).
//
// Owns: the play-queue records (through g_QnAL.playQueues), the stretch a queue makes for each
// appended part of a buffer (freed when the device reports it finished), and the open inputs.
// Does not: post events: queue events wait in g_QnAL.queueEvents for the runner.
// Threads: main thread only.
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/QnOpenAL/AL.h"
#include "QnAL/src/QnOpenAL/ALcapture.h"

// Gives the voice that will play the queue's stretches; QnAL_QueueBuffer treats null as a failed
// reservation.
AudioNoise* QnAL_ReserveQueueVoice(int32_t queueId);

namespace {

constexpr const char* kQueueFile = "QnAL/src/Audio_Queue";

// A macro and not a function, so that __LINE__ names the line of the checked call.
#define QUEUE_CHECK(action, function) Audio_CheckAL(action, kQueueFile, function, __LINE__)

// Queue ids begin at 2 * kSoundIdSpan, so subtracting that gives the slot. The subtraction runs in
// 64 bits because a very negative id would overflow 32. An id out of range or an emptied slot
// gives null, and slotOut is then left unwritten.
AudioAsset* FindQueue(int32_t id, size_t* slotOut) {
  const int64_t slot = static_cast<int64_t>(id) - 2 * kSoundIdSpan;
  if (slot < 0 || slot >= static_cast<int64_t>(g_QnAL.playQueues.size()) || !g_QnAL.playQueues[slot]) return nullptr;
  *slotOut = static_cast<size_t>(slot);
  return g_QnAL.playQueues[slot];
}

QnAL_Result NoQueue() { return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio queue\n"); }

constexpr int32_t kInputRate = 16000;
// At 16000 samples a second this is room for 2 seconds of input between reads.
constexpr int32_t kInputBufferSamples = 32000;

// The device pointer is not closed when a record is destroyed or copied over; QnAL_InputStop and
// QnAL_StopAllInputs close it explicitly.
struct AudioInputDevice {
  std::string name;
  ALCdevice_capture* device = nullptr;
  bool capturing = false;
};

// The device names are the last list read, and QnAL_InputGetInfo hands out pointers into them. A
// handle given back waits in freeHandles, and nextHandle is the lowest number not yet used.
struct QueueInputState {
  std::vector<std::string> devices;
  std::map<int32_t, AudioInputDevice> inputs;
  std::deque<int32_t> freeHandles;
  int32_t nextHandle = 0;
};
QueueInputState g_Inputs;

// Reads the device list anew on each call, so an index is only good against the list as it stands
// at that moment. No list at all counts as no devices.
int32_t RefreshCaptureDevices() {
  const char* list = qnalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
  if (!list) {
    g_Inputs.devices.clear();
    return 0;
  }
  std::vector<std::string> names;
  // The list is a run of terminated strings closed by an empty one: "A\0B\0\0" yields A and B, and
  // the step over each terminator then lands on the empty string and stops.
  for (const char* p = list; *p; p += strlen(p) + 1) names.emplace_back(p);
  // Replaced only when it differs, so names handed out earlier stay valid while the devices stay
  // the same.
  if (names != g_Inputs.devices) g_Inputs.devices = std::move(names);
  return static_cast<int32_t>(g_Inputs.devices.size());
}

// The pointer refers into the map and is good until that input is erased.
AudioInputDevice* ActiveInput(int32_t handle) {
  auto it = g_Inputs.inputs.find(handle);
  return it != g_Inputs.inputs.end() && it->second.capturing ? &it->second : nullptr;
}

QnAL_Result NoInput() { return Audio_SetError(QnAL_InvalidHandle, "Handle did not map to an active audio input\n"); }

}  // namespace

// ---- Play queues ---------------------------------------------------------------------------------

QnAL_Result QnAL_QueueCreate(int32_t bytesPerSample, int32_t rate, int32_t layout, uint8_t events, int32_t* outId) try {
  const AudioApiCall call;
  if (!outId) return Audio_NullParameter();
  int32_t slot = 0;
  AudioAsset* q = QnAL_TakeSoundSlot(g_QnAL.playQueues, &slot);
  if (!q) return Audio_SetError(QnAL_Failed, "No audio queue id is free\n");
  q->isQueue = true;
  q->queueEvents = events != 0;
  q->sampleRate = rate;
  // These settings are handed to QnAL_StretchCreate for every stretch, so all parts of one queue
  // share a sample size, rate and layout.
  q->queueSampleType = bytesPerSample;
  q->queueLayout = layout;
  q->channels = 1;
  *outId = 2 * kSoundIdSpan + slot;
  AudioLog(kQnALLogDetail, "create queue %d\n", *outId);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_QueueBuffer(int32_t queue, const void* data, int32_t bufferId, int32_t offset, int32_t length,
                             int32_t* outVoice) try {
  const AudioApiCall call;
  if (!outVoice) return Audio_NullParameter();
  size_t slot = 0;
  AudioAsset* q = FindQueue(queue, &slot);
  if (!q) return NoQueue();
  AudioAsset* stretch = QnAL_StretchCreate(data, bufferId, q->queueSampleType, q->sampleRate, offset, length,
                                           q->queueLayout);
  if (!stretch) return Audio_SetError(QnAL_Failed, "Failed to create a buffer sound from a given buffer\n");
  // From here the stretch is known by its device buffer, which is what the source queues and what
  // QnAL_StretchRelease takes.
  int32_t device = stretch->deviceBuffer;
  // A fading voice is on its way out, so new sound goes to a fresh voice while the old one
  // finishes by itself.
  if (!q->queueVoice || q->queueVoice->fading) {
    q->queueVoice = QnAL_ReserveQueueVoice(queue);
    if (!q->queueVoice) {
      // No source holds the stretch yet, so nothing else would hand it back.
      QnAL_StretchRelease(device);
      return Audio_SetError(QnAL_Failed, "Failed to reserve a voice for an audio queue\n");
    }
  }
  AudioNoise* v = q->queueVoice;
  qnalSourceQueueBuffers(v->sourceName, 1, &device);
  QUEUE_CHECK("Queueing source buffer", "QnAL_QueueBuffer");
  // A looping source would repeat its queue and never report a buffer as processed, so its
  // stretches would never be freed.
  qnalSourcei(v->sourceName, AL_LOOPING, 0);
  QUEUE_CHECK("Setting source loop state", "QnAL_QueueBuffer");
  *outVoice = v->voiceId;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_QueueFree(int32_t queue) try {
  const AudioApiCall call;
  size_t slot = 0;
  AudioAsset* q = FindQueue(queue, &slot);
  if (!q) return NoQueue();
  // Its voice, and an old one still fading out, hand back every stretch.
  for (AudioNoise* v : g_QnAL.voices)
    if (v && v->soundId == queue) QnAL_DetachVoice(v, 1);
  // The record goes only after the voices carrying its id are detached. The emptied slot then
  // makes FindQueue refuse the id.
  AudioAsset_Delete(q);
  g_QnAL.playQueues[slot] = nullptr;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// A queue without a live voice is no error: it answers 0.
QnAL_Result QnAL_QueueGetNumBuffers(int32_t id, int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  size_t slot = 0;
  if (!FindQueue(id, &slot)) return NoQueue();
  *out = 0;
  for (AudioNoise* v : g_QnAL.voices) {
    if (!v || v->soundId != id || v->fading) continue;
    qnalGetSourcei(v->sourceName, AL_BUFFERS_QUEUED, out);
    QUEUE_CHECK("Getting source buffers queued", "QnAL_QueueGetNumBuffers");
    // One match is enough, since QnAL_QueueBuffer reserves another voice only when the last is
    // gone or fading.
    break;
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Audio input ---------------------------------------------------------------------------------

QnAL_Result QnAL_InputGetCount(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = RefreshCaptureDevices();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// The name belongs to the device list and lasts until a refresh finds that list changed; a caller
// that keeps it longer must copy it.
QnAL_Result QnAL_InputGetInfo(int32_t index, const char** outName) try {
  const AudioApiCall call;
  if (!outName) return Audio_NullParameter();
  const int32_t n = RefreshCaptureDevices();
  if (index < 0 || index >= n)
    return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio input device\n");
  *outName = g_Inputs.devices[static_cast<size_t>(index)].c_str();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_InputStart(int32_t index, int32_t* outHandle) try {
  const AudioApiCall call;
  if (!outHandle) return Audio_NullParameter();
  const int32_t n = RefreshCaptureDevices();
  if (index < 0 || index >= n)
    return Audio_SetError(QnAL_InvalidHandle, "Index does not map to an existing audio input device\n");
  const std::string& name = g_Inputs.devices[static_cast<size_t>(index)];
  // Active inputs are matched by name and not by index, because an index may shift when devices
  // come or go.
  for (const auto& [handle, input] : g_Inputs.inputs)
    if (input.name == name) return Audio_SetError(QnAL_NotAllowed, "Audio input device is already active\n");
  int32_t handle = g_Inputs.nextHandle;
  // Returned handles are reused first, oldest first: with 0, 1 and 2 given out and 1 then 0
  // stopped, the next starts get 1, 0 and then 3.
  if (!g_Inputs.freeHandles.empty()) {
    handle = g_Inputs.freeHandles.front();
    g_Inputs.freeHandles.pop_front();
  } else {
    ++g_Inputs.nextHandle;
  }
  AudioInputDevice input;
  input.name = name;
  input.device = qnalcCaptureOpenDevice(name.c_str(), kInputRate, AL_FORMAT_MONO16, kInputBufferSamples);
  if (!input.device) {
    AudioLog(kQnALLogError, "Error: Unable to open audio input device '%s'\n", input.name.c_str());
    // The handle was already taken, so a failed open puts it back.
    g_Inputs.freeHandles.push_back(handle);
    return Audio_SetError(QnAL_Failed, "Failed to open audio input device\n");
  }
  input.device->StartInput();
  input.capturing = true;
  g_Inputs.inputs[handle] = input;
  *outHandle = handle;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_InputStop(int32_t handle) try {
  const AudioApiCall call;
  AudioInputDevice* input = ActiveInput(handle);
  if (!input) return NoInput();
  qnalcCaptureCloseDevice(input->device);
  // The device is closed first because the record holds its pointer; input dangles after this
  // erase.
  g_Inputs.inputs.erase(handle);
  g_Inputs.freeHandles.push_back(handle);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_InputGetNumActive(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  int32_t n = 0;
  for (const auto& [handle, input] : g_Inputs.inputs) n += input.capturing;
  *out = n;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// Capture is 16-bit mono, so samples become bytes by doubling: 800 waiting samples answer 1600,
// the unit QnAL_InputRead takes.
QnAL_Result QnAL_InputGetAvailable(int32_t handle, int32_t* outBytes) try {
  const AudioApiCall call;
  if (!outBytes) return Audio_NullParameter();
  AudioInputDevice* input = ActiveInput(handle);
  if (!input) return NoInput();
  *outBytes = input->device->InputAvailable() * 2;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_InputRead(int32_t handle, void* data, int32_t bytes) try {
  const AudioApiCall call;
  if (!data) return Audio_NullParameter();
  // Tested apart from the evenness below, which -2 would pass.
  if (bytes < 0) return Audio_SetError(QnAL_InvalidValue, "Requested audio input data size cannot be less than 0\n");
  if (bytes % 2 != 0)
    return Audio_SetError(QnAL_InvalidValue, "Requested audio input data size must be a multiple of 2\n");
  AudioInputDevice* input = ActiveInput(handle);
  if (!input) return NoInput();
  // The device counts in samples, so 1600 bytes ask for 800.
  input->device->ReadInput(data, bytes / 2);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

void QnAL_StopAllInputs() {
  for (auto& [handle, input] : g_Inputs.inputs) qnalcCaptureCloseDevice(input.device);
  // Resetting the whole state also drops the device names and starts handles again from 0.
  g_Inputs = QueueInputState{};
}
