// ALsource: the device layer's sources and buffers: the source state machine, buffer data,
// queued buffers and the hand-over from a BufferQueue, synchronised starts, loop points,
// playback position, and buffers made from WAVE and PCM images.
//
// Owns: nothing beyond the context's records (the context owns sources and buffers).
// Does not: mix (ALmix) or hold the context (ALc).
// Invariant: a source that is not AL_INITIAL or AL_STOPPED can still make sound. It plays; it
// fades, in the playing set, so that a mix block brings it to silence; or it is paused or waiting
// and can still be fed: it holds a buffer (current or queued), its producer (a BufferQueue) may
// still deliver, or it has no producer, so that its owner may queue buffers on it at any time (a
// play queue, or a sync group's track on one). Such a source waits until it is fed or stopped, and
// keeps its group waiting with it. Every path that leaves a source unable to sound resets it: a
// waiting source whose producer can deliver nothing more ends in the next mix block, a fade that
// no block mixes ends with the block. So a source that reads stopped is all the layer above needs
// to give back whatever holds it.
// Threads: every call takes the current context's recursive lock for its whole run, so calls
// nest; BufferNewData takes each BufferQueue's lock inside it (context lock, then queue lock).
#include <algorithm>
#include <cstring>

#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/BufferQueue.h"
#include "QnAL/src/QnOpenAL/AL.h"

namespace {

constexpr uint32_t kWaveTagRiff = 0x46464952;  // "RIFF"
constexpr uint32_t kWaveTagWave = 0x45564157;  // "WAVE"
constexpr uint32_t kWaveTagFmt = 0x20746D66;   // "fmt "
constexpr uint32_t kWaveTagData = 0x61746164;  // "data"
constexpr int kWaveHeaderBytes = 12;
constexpr int kWaveFormatBytes = 16;

uint32_t ReadLE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The current context with its lock held for the caller's scope.
class ContextScope {
 public:
  ContextScope() : m_context(qnalcGetCurrentContext()) {
    if (m_context) m_context->lock.Lock();
  }
  ~ContextScope() {
    if (m_context) m_context->lock.Unlock();
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  DeviceContext* get() const { return m_context; }

 private:
  DeviceContext* m_context;
};

// Whether a source can still be fed: a buffer in hand or queued, a producer that may still
// deliver, or no producer at all (its owner queues buffers by hand).
bool CanBeFed(const DeviceSource* s) {
  if (s->currentBuffer || s->queueHead || !s->bufferQueue) return true;
  return s->bufferQueue->MayDeliver();
}

void Resume(DeviceContext* c, DeviceSource* s) {
  s->state = s->resumeState;
  s->resumeState = 0;
  if (s->state == AL_PLAYING) AL_JoinPlayingSet(c, s);
}

void BackToWaiting(DeviceContext* c, DeviceSource* s) {
  if (s->state != AL_PLAYING && s->state != AL_PAUSED) return;
  s->resumeState = s->state;
  s->state = AL_WAITING;
  AL_LeavePlayingSet(c, s);
}

// A group starts in one block or not at all.
void StartCheckGroup(DeviceContext* c, DeviceSource* master) {
  bool ready = master->currentBuffer != nullptr;
  for (DeviceSource* f : master->followers) ready = ready && f->currentBuffer;
  if (ready) {
    if (master->state == AL_WAITING) Resume(c, master);
    for (DeviceSource* f : master->followers)
      if (f->state == AL_WAITING) Resume(c, f);
    return;
  }
  BackToWaiting(c, master);
  for (DeviceSource* f : master->followers) BackToWaiting(c, f);
}

void LeaveMaster(DeviceSource* s) {
  if (!s->syncMaster) return;
  auto& followers = s->syncMaster->followers;
  followers.erase(std::remove(followers.begin(), followers.end(), s), followers.end());
  s->syncMaster = nullptr;
}

void StartSource(DeviceContext* c, DeviceSource* s) {
  switch (s->state) {
    case AL_INITIAL:
    case AL_STOPPED:
      // A start waits for data whatever the source holds: BufferNewData decides.
      s->state = AL_WAITING;
      s->resumeState = AL_PLAYING;
      break;
    case AL_PAUSED:
      s->state = AL_PLAYING;
      AL_JoinPlayingSet(c, s);
      break;
    case AL_WAITING:
      s->resumeState = AL_PLAYING;
      return;
    default:
      return;
  }
  s->listenerMask = c->playMask;
  s->startTime = g_AudioTickTime;
  s->justStarted = true;
  s->firstBlockFrames = 0;
}

void PauseSource(DeviceContext* c, DeviceSource* s) {
  // A fade moves only while its source is mixed: a paused fade would hold the source for ever.
  if (s->state == AL_STOPPING) return;
  AL_LeavePlayingSet(c, s);
  if (s->state == AL_PLAYING)
    s->state = AL_PAUSED;
  else if (s->state == AL_WAITING)
    s->resumeState = AL_PAUSED;
}

void StopImmediate(DeviceContext* c, DeviceSource* s) {
  AL_LeavePlayingSet(c, s);
  // A source never started keeps the buffers queued on it: they are still to be played.
  if (s->state == AL_PLAYING || s->state == AL_PAUSED || s->state == AL_WAITING || s->state == AL_STOPPING)
    ResetSource(c, s);
}

// Stop with fade: true when the source stopped at once, false when it fades over the next block;
// nothing written for states that do not stop.
void StopWithFade(DeviceContext* c, DeviceSource* s, bool* out) {
  if (s->state == AL_PLAYING && s->gain != 0.0f) {
    s->state = AL_STOPPING;
    s->targetGain = 0.0f;
    if (out) *out = false;
  } else if (s->state == AL_PLAYING || s->state == AL_PAUSED || s->state == AL_WAITING) {
    ResetSource(c, s);
    if (out) *out = true;
  }
}

void QueueOne(DeviceSource* s, DeviceBuffer* b) {
  if (b->queuedOn != 0) return;  // a buffer sits in at most one queue
  b->queueNext = nullptr;
  b->queuePrevious = s->queueTail;
  if (s->queueTail)
    s->queueTail->queueNext = b;
  else
    s->queueHead = b;
  s->queueTail = b;
  b->queuedOn = s->id;
  ++s->queued;
}

bool BufferInUse(const DeviceContext* c, const DeviceBuffer* b) {
  if (b->queuedOn != 0) return true;
  for (const DeviceSource* s : c->sources)
    if (s->currentBuffer == b) return true;
  return false;
}

void SetBufferData(DeviceContext* c, int32_t id, int32_t format, const void* data, int64_t size, int32_t frequency,
                   const std::vector<BufferMarker>* markers) {
  DeviceBuffer* b = id != 0 ? AL_FindBuffer(c, id) : nullptr;
  if (!b || size <= 0 || size > UINT32_MAX) return AL_RaiseError(AL_INVALID_VALUE);
  const int32_t channels = FormatChannels(format);
  if (channels != 1 && channels != 2) return AL_RaiseError(AL_INVALID_ENUM);
  const int64_t frameSize = static_cast<int64_t>(channels) * FormatBytes(format);
  if (frameSize == 0 || size % frameSize != 0) return AL_RaiseError(AL_INVALID_VALUE);
  if (b->ownsData && b->data != data) {
    Audio_Free(const_cast<uint8_t*>(b->data));
    b->ownsData = false;
  }
  b->data = static_cast<const uint8_t*>(data);
  b->size = static_cast<uint32_t>(size);
  b->format = format;
  b->frequency = frequency;
  b->frames = static_cast<uint32_t>(size / frameSize);
  b->loopEnd = b->frames;
  b->loopStart = 0;
  b->markers = markers;
}

}  // namespace

// ---- Context helpers -----------------------------------------------------------------------------

DeviceSource* AL_FindSource(DeviceContext* c, int32_t id) {
  if (!c) return nullptr;
  for (DeviceSource* s : c->sources)
    if (s->id == id) return s;
  return nullptr;
}

DeviceBuffer* AL_FindBuffer(DeviceContext* c, int32_t id) {
  if (!c || id == 0) return nullptr;
  for (DeviceBuffer* b = c->buffersHead; b; b = b->next)
    if (b->id == id) return b;
  return nullptr;
}

void AL_JoinPlayingSet(DeviceContext* c, DeviceSource* s) {
  if (s->inPlayingSet) return;
  s->inPlayingSet = true;
  c->playing.push_back(s);
}

void AL_LeavePlayingSet(DeviceContext* c, DeviceSource* s) {
  if (!s->inPlayingSet) return;
  s->inPlayingSet = false;
  c->playing.erase(std::remove(c->playing.begin(), c->playing.end(), s), c->playing.end());
}

void AL_UnqueueProcessed(DeviceContext* c, DeviceSource* s) {
  while (s->processed > 0 && s->queueHead) {
    DeviceBuffer* b = s->queueHead;
    s->queueHead = b->queueNext;
    if (s->queueHead)
      s->queueHead->queuePrevious = nullptr;
    else
      s->queueTail = nullptr;
    b->queueNext = b->queuePrevious = nullptr;
    b->queuedOn = 0;
    if (s->currentBuffer == b) s->currentBuffer = nullptr;
    --s->queued;
    --s->processed;
    if (s->bufferQueue) s->bufferQueue->ReturnChunk(b->id);
    if (s->notifyProcessed) c->processedIds[s->id].push_back(b->id);
  }
  s->processed = 0;
}

void ResetSource(DeviceContext* c, DeviceSource* s) {
  // Every queued buffer is counted finished and handed back whatever the source's type: a buffer
  // queued after an earlier reset (its type then undetermined) is still its owner's to collect.
  s->processed = s->queued;
  AL_UnqueueProcessed(c, s);
  s->currentBuffer = nullptr;
  if (s->bufferQueue) s->bufferQueue->SetFlags(kBufferQueueSourceReleased);
  s->bufferQueue = nullptr;
  s->state = AL_STOPPED;
  s->resumeState = 0;
  s->framePosition = 0;
  s->fraction = 0;
  s->sourceType = AL_UNDETERMINED;
  s->bus = nullptr;
  LeaveMaster(s);
  for (DeviceSource* f : s->followers) f->syncMaster = nullptr;
  s->followers.clear();
  AL_LeavePlayingSet(c, s);
  c->endedSources.push_back({s->id, g_PlayRegistrations.load()});
}

void BufferNewData(DeviceContext* c, DeviceSource* s) {
  const int32_t id = s->id;
  while (s->bufferQueue) {
    BufferChunk* chunk = s->bufferQueue->PopFilled();
    if (!chunk) break;
    qnalBufferFromChunk(*chunk);
    Audio_CheckAL("Buffering data", "QnAL/src/QnOpenAL/ALsource", "BufferNewData", __LINE__);
    {
      AudioLock lock(c->lock);
      DeviceSource* again = AL_FindSource(c, id);
      DeviceBuffer* b = AL_FindBuffer(c, chunk->BufferId());
      if (again && b) {
        QueueOne(again, b);
        if (!again->currentBuffer) again->currentBuffer = b;
      }
    }
    Audio_CheckAL("Queueing buffer", "QnAL/src/QnOpenAL/ALsource", "BufferNewData", __LINE__);
  }
  // A waiting source that can no longer be fed never starts: it ends, and leaves its group to start
  // without it. One that can still be fed waits, and holds its group with it.
  if (s->state == AL_WAITING && !CanBeFed(s)) return ResetSource(c, s);
  if (s->syncMaster) {
    StartCheckGroup(c, s->syncMaster);
  } else if (!s->followers.empty()) {
    StartCheckGroup(c, s);
  } else if (s->state == AL_WAITING && s->currentBuffer) {
    Resume(c, s);
  }
}

// ---- Sources -------------------------------------------------------------------------------------

void qnalGenSources(int32_t count, int32_t* ids) {
  ContextScope scope;
  DeviceContext* c = scope.get();
  if (!c || !ids) return;
  for (int32_t i = 0; i < count; ++i) {
    DeviceSource* s = nullptr;
    if (!c->freeSources.empty()) {
      s = c->freeSources.back();
      c->freeSources.pop_back();
    } else {
      s = new DeviceSource();
      s->id = c->nextSourceId++;
    }
    s->live = true;
    c->sources.push_back(s);
    ids[i] = s->id;
  }
}

void qnalDeleteSources(int32_t count, const int32_t* ids) {
  ContextScope scope;
  DeviceContext* c = scope.get();
  if (!c || !ids) return;
  int32_t taken = 0;
  for (size_t i = 0; i < c->sources.size() && taken < count;) {
    DeviceSource* s = c->sources[i];
    if (std::find(ids, ids + count, s->id) == ids + count) {
      ++i;
      continue;
    }
    // A source still sounding is reset first, so the mixer never visits a record on the free list.
    if (s->state != AL_INITIAL && s->state != AL_STOPPED) StopImmediate(c, s);
    AL_LeavePlayingSet(c, s);
    LeaveMaster(s);
    for (DeviceSource* f : s->followers) f->syncMaster = nullptr;
    s->followers.clear();
    s->live = false;
    c->sources.erase(c->sources.begin() + static_cast<ptrdiff_t>(i));
    c->freeSources.push_back(s);
    ++taken;
  }
}

void qnalSourcePlay(int32_t id) { qnalSourcePlayv(1, &id); }
void qnalSourcePlayv(int32_t count, const int32_t* ids) {
  ContextScope scope;
  if (!scope.get() || !ids) return;
  for (int32_t i = 0; i < count; ++i)
    if (DeviceSource* s = AL_FindSource(scope.get(), ids[i])) StartSource(scope.get(), s);
}

void qnalSourcePause(int32_t id) { qnalSourcePausev(1, &id); }
void qnalSourcePausev(int32_t count, const int32_t* ids) {
  ContextScope scope;
  if (!scope.get() || !ids) return;
  for (int32_t i = 0; i < count; ++i)
    if (DeviceSource* s = AL_FindSource(scope.get(), ids[i])) PauseSource(scope.get(), s);
}

// Resumes only what is paused (or waiting to start paused): a source that ended or stopped stays
// so, and its owner sees it ended.
void qnalSourceResumev(int32_t count, const int32_t* ids) {
  ContextScope scope;
  if (!scope.get() || !ids) return;
  for (int32_t i = 0; i < count; ++i) {
    DeviceSource* s = AL_FindSource(scope.get(), ids[i]);
    if (s && (s->state == AL_PAUSED || (s->state == AL_WAITING && s->resumeState == AL_PAUSED)))
      StartSource(scope.get(), s);
  }
}

void qnalSourceStop(int32_t id, bool* out) { qnalSourceStopv(1, &id, out); }
void qnalSourceStopv(int32_t count, const int32_t* ids, bool* out) {
  ContextScope scope;
  if (!scope.get() || !ids) return;
  for (int32_t i = 0; i < count; ++i)
    if (DeviceSource* s = AL_FindSource(scope.get(), ids[i])) StopWithFade(scope.get(), s, out ? out + i : nullptr);
}

void qnalSourceStopImmediate(int32_t id) { qnalSourceStopImmediatev(1, &id); }
void qnalSourceStopImmediatev(int32_t count, const int32_t* ids) {
  ContextScope scope;
  if (!scope.get() || !ids) return;
  for (int32_t i = 0; i < count; ++i)
    if (DeviceSource* s = AL_FindSource(scope.get(), ids[i])) StopImmediate(scope.get(), s);
}

void qnalSourceRestartQueue(int32_t id) {
  ContextScope scope;
  DeviceContext* c = scope.get();
  if (!c) return;
  DeviceSource* s = AL_FindSource(c, id);
  if (!s) return AL_RaiseError(AL_INVALID_NAME);
  // Only a source that holds or awaits sound restarts. A stopped one let its queue go (a restart
  // would wait for ever on nothing); a fading one is on its way out.
  if (s->state != AL_PLAYING && s->state != AL_PAUSED && s->state != AL_WAITING) return;
  if (s->bufferQueue) s->bufferQueue->Rewind();
  s->processed = s->queued;
  AL_UnqueueProcessed(c, s);
  s->framePosition = 0;
  s->fraction = 0;
  if (s->state != AL_WAITING) {
    AL_LeavePlayingSet(c, s);
    s->resumeState = s->state;
    s->state = AL_WAITING;
  }
}

void qnalSourceQueueBuffers(int32_t id, int32_t count, const int32_t* bufferIds) {
  ContextScope scope;
  DeviceContext* c = scope.get();
  DeviceSource* s = AL_FindSource(c, id);
  if (!s || !bufferIds) return;
  for (int32_t i = 0; i < count; ++i)
    if (DeviceBuffer* b = AL_FindBuffer(c, bufferIds[i])) QueueOne(s, b);
  // A source of no type yet becomes a streaming one: it plays through its queue.
  if (s->sourceType == AL_UNDETERMINED && s->queueHead) s->sourceType = AL_STREAMING;
  if (!s->currentBuffer) s->currentBuffer = s->queueHead;
}

void qnalSourcef(int32_t id, int32_t attribute, float value) {
  ContextScope scope;
  DeviceSource* s = AL_FindSource(scope.get(), id);
  if (!s) return;
  auto inRange = [&](float lo, float hi) { return value >= lo && value <= hi; };
  switch (attribute) {
    case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE:
      if (!inRange(0.0f, 360.0f)) return AL_RaiseError(AL_INVALID_VALUE);
      (attribute == AL_CONE_INNER_ANGLE ? s->coneInnerAngle : s->coneOuterAngle) = value;
      return;
    case AL_PITCH:
      if (!(value >= 0.0f)) return AL_RaiseError(AL_INVALID_VALUE);
      s->pitch = value;
      return;
    case AL_GAIN:
      if (!(value >= 0.0f)) return AL_RaiseError(AL_INVALID_VALUE);
      if (s->state != AL_STOPPING) s->targetGain = value;
      return;
    case AL_MIN_GAIN: case AL_MAX_GAIN: case AL_CONE_OUTER_GAIN: case AL_DOPPLER_FACTOR: {
      if (!inRange(0.0f, 1.0f)) return AL_RaiseError(AL_INVALID_VALUE);
      float* field = attribute == AL_MIN_GAIN ? &s->minGain
                     : attribute == AL_MAX_GAIN ? &s->maxGain
                     : attribute == AL_CONE_OUTER_GAIN ? &s->coneOuterGain
                                                       : &s->dopplerFactor;
      *field = value;
      return;
    }
    case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR: case AL_MAX_DISTANCE: {
      if (!(value >= 0.0f)) return AL_RaiseError(AL_INVALID_VALUE);
      float* field = attribute == AL_REFERENCE_DISTANCE ? &s->referenceDistance
                     : attribute == AL_ROLLOFF_FACTOR ? &s->rolloffFactor
                                                      : &s->maxDistance;
      *field = value;
      return;
    }
    case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: {
      if (!(value >= 0.0f)) return AL_RaiseError(AL_INVALID_VALUE);
      DeviceBuffer* b = s->currentBuffer;
      if (!b) return;
      const double frames = attribute == AL_SEC_OFFSET ? static_cast<double>(value) * b->frequency : value;
      s->framePosition = static_cast<uint32_t>(std::min<double>(frames, b->frames));
      return;
    }
    case AL_BYTE_OFFSET:
      if (!(value >= 0.0f)) return AL_RaiseError(AL_INVALID_VALUE);
      return;
    default:
      return AL_RaiseError(AL_INVALID_ENUM);
  }
}

void qnalSource3f(int32_t id, int32_t attribute, float x, float y, float z) {
  ContextScope scope;
  DeviceSource* s = AL_FindSource(scope.get(), id);
  if (!s) return;
  float* target = attribute == AL_POSITION ? s->position
                  : attribute == AL_DIRECTION ? s->direction
                  : attribute == AL_VELOCITY ? s->velocity
                                             : nullptr;
  if (!target) return AL_RaiseError(AL_INVALID_ENUM);
  target[0] = x, target[1] = y, target[2] = z;
}

void qnalSourcei(int32_t id, int32_t attribute, int32_t value) {
  ContextScope scope;
  DeviceContext* c = scope.get();
  DeviceSource* s = AL_FindSource(c, id);
  if (!s) return;
  switch (attribute) {
    case AL_SOURCE_RELATIVE: case AL_LOOPING:
      if (value != 0 && value != 1) return AL_RaiseError(AL_INVALID_VALUE);
      (attribute == AL_LOOPING ? s->looping : s->relative) = value != 0;
      return;
    case AL_BUFFER: {
      if (s->state != AL_STOPPED && s->state != AL_INITIAL) return AL_RaiseError(AL_INVALID_VALUE);
      DeviceBuffer* b = AL_FindBuffer(c, value);
      s->currentBuffer = b;
      s->framePosition = 0;
      if (!b) s->processed = 0;
      return;
    }
    case AL_SOURCE_TYPE:
      if (value != AL_STATIC && value != AL_STREAMING && value != AL_UNDETERMINED)
        return AL_RaiseError(AL_INVALID_VALUE);
      s->sourceType = value;
      return;
    case AL_SYNC_MASTER: {
      DeviceSource* master = AL_FindSource(c, value);
      if (!master) return AL_RaiseError(AL_INVALID_VALUE);
      LeaveMaster(s);
      if (master != s) {
        s->syncMaster = master;
        master->followers.push_back(s);
      }
      return;
    }
    case AL_NOTIFY_PROCESSED:
      if (value != 0 && value != 1) return AL_RaiseError(AL_INVALID_VALUE);
      s->notifyProcessed = value != 0;
      return;
    case AL_DISTANCE_MODEL: s->distanceModel = value; return;
    case AL_DIRECT_MIX: s->directMix = value != 0; return;
    default: return AL_RaiseError(AL_INVALID_ENUM);
  }
}

void qnalSourced(int32_t id, int32_t attribute, double seconds) {
  ContextScope scope;
  DeviceSource* s = AL_FindSource(scope.get(), id);
  if (!s) return;
  if (attribute != AL_LOOP_START && attribute != AL_LOOP_END) return AL_RaiseError(AL_INVALID_ENUM);
  DeviceBuffer* b = s->currentBuffer;
  if (!b) return;
  const double frames = seconds * b->frequency;
  const int64_t t = frames >= -9.2e18 && frames <= 9.2e18 ? static_cast<int64_t>(frames) : -1;
  const uint32_t n = b->frames;
  if (attribute == AL_LOOP_START) {
    uint32_t limit = b->loopEnd != 0 ? b->loopEnd : n;
    limit = limit < 2 ? 0 : limit - 1;
    b->loopStart = t < 0 ? limit : static_cast<uint32_t>(std::min<uint64_t>(limit, static_cast<uint64_t>(t)));
  } else if (t == 0) {
    b->loopEnd = n;
  } else {
    const uint64_t lower = std::min<uint64_t>(n, static_cast<uint64_t>(b->loopStart) + 1);
    const uint64_t tt = t < 0 ? 0 : static_cast<uint64_t>(t);
    b->loopEnd = static_cast<uint32_t>(std::min<uint64_t>(n, std::max(tt, lower)));
  }
}

void qnalSourcePointer(int32_t id, int32_t attribute, void* pointer) {
  ContextScope scope;
  if (!scope.get()) return;
  DeviceSource* s = AL_FindSource(scope.get(), id);
  if (!s) return AL_RaiseError(AL_INVALID_NAME);
  if (attribute == AL_SOURCE_BUS)
    s->bus = static_cast<MixerBus*>(pointer);
  else if (attribute == AL_SOURCE_BUFFER_QUEUE)
    s->bufferQueue = static_cast<BufferQueue*>(pointer);
  else
    AL_RaiseError(AL_INVALID_ENUM);
}

void qnalSourceReleaseQueue(int32_t id) {
  ContextScope scope;
  if (!scope.get()) return;
  DeviceSource* s = AL_FindSource(scope.get(), id);
  if (!s) return AL_RaiseError(AL_INVALID_NAME);
  if (s->bufferQueue) s->bufferQueue->SetFlags(kBufferQueueSourceReleased);
  s->bufferQueue = nullptr;
}

void qnalSourceSetListenerMask(int32_t id, int32_t mask) {
  ContextScope scope;
  if (DeviceSource* s = AL_FindSource(scope.get(), id)) s->listenerMask = mask;
}

namespace {

float SecondsOffset(const DeviceSource* s) {
  const DeviceBuffer* b = s->currentBuffer;
  if (!b || b->frequency <= 0 || s->state == AL_INITIAL || s->state == AL_STOPPED || s->state == AL_STOPPING)
    return 0.0f;
  if (s->sourceType != AL_STATIC && b->markers && !b->markers->empty()) {
    for (auto it = b->markers->rbegin(); it != b->markers->rend(); ++it) {
      if (it->frameOffset <= s->framePosition)
        return static_cast<float>(static_cast<double>(it->position + s->framePosition - it->frameOffset) / b->frequency);
    }
  }
  return static_cast<float>(static_cast<double>(s->framePosition) / b->frequency);
}

// Float attributes read as integers: truncated, and held inside the integer's range.
int32_t TruncToInt(float v) {
  if (!(v > -2147483520.0f)) return v != v ? 0 : INT32_MIN;
  return v < 2147483520.0f ? static_cast<int32_t>(v) : INT32_MAX;
}

uint32_t SampleOffset(const DeviceSource* s) {
  return s->state == AL_PLAYING || s->state == AL_PAUSED ? s->framePosition : 0;
}

}  // namespace

void qnalGetSourcef(int32_t id, int32_t attribute, float* out) {
  ContextScope scope;
  if (!out) return AL_RaiseError(AL_INVALID_VALUE);
  DeviceSource* s = AL_FindSource(scope.get(), id);
  if (!s) return AL_RaiseError(AL_INVALID_NAME);
  switch (attribute) {
    case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; return;
    case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; return;
    case AL_PITCH: *out = s->pitch; return;
    case AL_GAIN: *out = s->gain; return;
    case AL_MIN_GAIN: *out = s->minGain; return;
    case AL_MAX_GAIN: *out = s->maxGain; return;
    case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return;
    case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; return;
    case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return;
    case AL_MAX_DISTANCE: *out = s->maxDistance; return;
    case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; return;
    case AL_SEC_OFFSET: *out = SecondsOffset(s); return;
    case AL_SAMPLE_OFFSET: *out = static_cast<float>(SampleOffset(s)); return;
    case AL_BYTE_OFFSET: *out = 0.0f; return;
    default: return AL_RaiseError(AL_INVALID_ENUM);
  }
}

void qnalGetSourcei(int32_t id, int32_t attribute, int32_t* out) {
  ContextScope scope;
  if (!out) return AL_RaiseError(AL_INVALID_VALUE);
  DeviceSource* s = AL_FindSource(scope.get(), id);
  if (!s) return AL_RaiseError(AL_INVALID_NAME);
  switch (attribute) {
    case AL_SOURCE_RELATIVE: *out = s->relative; return;
    case AL_LOOPING: *out = s->looping; return;
    case AL_BUFFER: *out = s->currentBuffer ? 1 : 0; return;
    case AL_SOURCE_STATE: *out = s->state; return;
    case AL_BUFFERS_QUEUED: *out = s->queued; return;
    case AL_BUFFERS_PROCESSED: *out = s->processed; return;
    case AL_RESUME_STATE: *out = s->resumeState; return;
    case AL_SOURCE_TYPE: *out = s->sourceType; return;
    case AL_DISTANCE_MODEL: *out = s->distanceModel; return;
    case AL_SYNC_MASTER: *out = s->syncMaster ? s->syncMaster->id : -1; return;
    case AL_NOTIFY_PROCESSED: *out = s->notifyProcessed; return;
    case AL_SEC_OFFSET: *out = TruncToInt(SecondsOffset(s)); return;
    case AL_SAMPLE_OFFSET: *out = static_cast<int32_t>(SampleOffset(s)); return;
    case AL_BYTE_OFFSET: *out = 0; return;
    case AL_CONE_INNER_ANGLE: *out = TruncToInt(s->coneInnerAngle); return;
    case AL_CONE_OUTER_ANGLE: *out = TruncToInt(s->coneOuterAngle); return;
    case AL_REFERENCE_DISTANCE: *out = TruncToInt(s->referenceDistance); return;
    case AL_ROLLOFF_FACTOR: *out = TruncToInt(s->rolloffFactor); return;
    case AL_MAX_DISTANCE: *out = TruncToInt(s->maxDistance); return;
    case AL_DOPPLER_FACTOR: *out = TruncToInt(s->dopplerFactor); return;
    default: return AL_RaiseError(AL_INVALID_ENUM);
  }
}

// ---- Buffers -------------------------------------------------------------------------------------

void qnalGenBuffers(int32_t count, int32_t* ids) {
  ContextScope scope;
  DeviceContext* c = scope.get();
  if (!c || !ids) return;
  for (int32_t i = 0; i < count; ++i) {
    auto* b = new DeviceBuffer();
    b->id = c->nextBufferId++;
    b->previous = c->buffersTail;
    if (c->buffersTail)
      c->buffersTail->next = b;
    else
      c->buffersHead = b;
    c->buffersTail = b;
    ids[i] = b->id;
  }
}

void qnalDeleteBuffers(int32_t count, const int32_t* ids) {
  ContextScope scope;
  DeviceContext* c = scope.get();
  if (!c || !ids) return;
  for (int32_t i = 0; i < count; ++i) {
    DeviceBuffer* b = AL_FindBuffer(c, ids[i]);
    if (!b) continue;
    // A buffer a source still plays or holds queued is kept: freeing it would leave the mixer
    // reading freed memory.
    if (BufferInUse(c, b)) {
      AL_RaiseError(AL_INVALID_VALUE);
      continue;
    }
    if (b->previous)
      b->previous->next = b->next;
    else
      c->buffersHead = b->next;
    if (b->next)
      b->next->previous = b->previous;
    else
      c->buffersTail = b->previous;
    if (b->ownsData) Audio_Free(const_cast<uint8_t*>(b->data));
    delete b;
  }
}

void qnalIsBuffer(int32_t id, bool* out) {
  ContextScope scope;
  if (!out) return;
  *out = scope.get() && AL_FindBuffer(scope.get(), id) != nullptr;
}

void qnalBufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) {
  ContextScope scope;
  if (!scope.get()) return;
  SetBufferData(scope.get(), id, format, data, size, frequency, nullptr);
}

void qnalBufferFromChunk(const BufferChunk& chunk) {
  ContextScope scope;
  if (!scope.get()) return;
  SetBufferData(scope.get(), chunk.BufferId(), chunk.Format(), chunk.Data(), chunk.Used(), chunk.Frequency(),
                &chunk.Markers());
}

void qnalBufferSetName(int32_t id, const char* name) {
  ContextScope scope;
  if (DeviceBuffer* b = AL_FindBuffer(scope.get(), id)) b->name = name ? name : "";
}

void qnalBufferTakeData(int32_t id) {
  ContextScope scope;
  if (DeviceBuffer* b = AL_FindBuffer(scope.get(), id)) b->ownsData = true;
}

int32_t CreateBufferFromWave(const uint8_t* image, int64_t size) {
  // The header needs all 12 bytes before "WAVE" can be read.
  if (!image || size < kWaveHeaderBytes) return 0;
  if (ReadLE32(image) != kWaveTagRiff || ReadLE32(image + 8) != kWaveTagWave) return 0;
  int64_t pos = kWaveHeaderBytes;
  bool haveFormat = false;
  int32_t channels = 0, rate = 0, bits = 0;
  while (pos + 8 <= size) {
    const uint32_t tag = ReadLE32(image + pos);
    const int64_t length = ReadLE32(image + pos + 4);
    const int64_t body = pos + 8;
    if (length > size - body) return 0;
    if (tag == kWaveTagFmt) {
      if (length < kWaveFormatBytes || ReadLE16(image + body) != 1) return 0;
      channels = ReadLE16(image + body + 2);
      rate = static_cast<int32_t>(ReadLE32(image + body + 4));
      bits = ReadLE16(image + body + 14);
      haveFormat = true;
    } else if (tag == kWaveTagData) {
      if (!haveFormat) return 0;
      return CreateBufferFromPCM(image + body, length, channels, bits, static_cast<float>(rate));
    }
    pos = body + length + (length & 1);
  }
  return 0;
}

// A buffer record lives on the context's list until deleted: every refusal after the record is
// made deletes it again, so a refused sound leaves the list as it found it.
int32_t CreateBufferFromPCM(const uint8_t* data, int64_t size, int32_t channels, int32_t bits, float frequency) {
  int32_t id = 0;
  qnalGenBuffers(1, &id);
  if (id == 0) return 0;
  const bool made = qnalGetError() == AL_NO_ERROR;
  const bool accepted = made && (channels == 1 || channels == 2) && (bits == 8 || bits == 16) && size <= INT32_MAX;
  if (accepted) {
    const int32_t format = (channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16) - (bits == 8 ? 1 : 0);
    qnalBufferData(id, format, data, static_cast<int32_t>(size), static_cast<int32_t>(frequency));
    if (qnalGetError() == AL_NO_ERROR) return id;
  }
  qnalDeleteBuffers(1, &id);
  return 0;
}
