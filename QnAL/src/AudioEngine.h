// AudioEngine: the engine core under the library's public calls: the voice limit, the buffer-
// queue store, the four decoder workers with their decoding tasks, the stream registry with the
// library's file access, the debug signal, and the playback-end tracker that turns every play's
// end into exactly one record.
//
// Owns: the process-wide engine slot and the tracker. A decoding task owns its stream; its queue
// belongs to the store and returns there once the task and the source have both let it go.
// Threads: the main thread (the API and the tick), the four decoder workers, and the output
// mixer thread (ReportEndedSources, WriteDebugSignal). Each worker lock guards that worker's
// lists and message FIFO; no path of this file holds two of its locks at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/BufferQueue.h"
#include "QnAL/src/CompressedAudioStream.h"
#include "QnAL/src/GainRamp.h"

struct AudioEmitter;
struct EndedSource;

// A playable sound: a game-file asset, a buffer sound, a play queue or a stream. The table that
// holds the pointer owns the record; the data block belongs to the runner.
struct AudioAsset {
  std::string name;
  std::string path;
  GainRamp gain;
  float pitch = 1.0f;
  double loopStart = 0.0;
  double loopEnd = 0.0;
  const uint8_t* data = nullptr;  // u32 length word, then the bytes; vouched for by the reader
  int32_t bufferId = 0;
  int32_t groupIndex = 0;
  int32_t deviceBuffer = -1;
  bool streamed = false;
  bool compressed = false;
  bool decodeOnLoad = false;
  bool placeholder = false;
  const void* compressedData = nullptr;
  int64_t compressedSize = 0;
  double duration = -1.0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  double startPosition = 0.0;
  int32_t groupId = 0;
  int32_t queueSampleType = 0;
  int32_t queueLayout = 0;
  struct AudioNoise* queueVoice = nullptr;
  bool isQueue = false;
  bool queueEvents = false;
  bool NeedsStream() const { return streamed || compressed; }
};

// A voice: one sound instance on one device source (voice i plays on source i).
struct AudioNoise {
  int32_t sourceIndex = 0;
  int32_t sourceName = 0;
  int32_t voiceId = 0;
  int32_t soundId = -1;
  bool active = false;
  bool fading = false;
  bool streamed = false;
  bool loop = false;
  float priority = 1.0f;
  float pitch = 1.0f;
  uint32_t listenerMask = 1;
  double loopStart = 0.0;
  double loopEnd = 0.0;
  double pendingPosition = -1.0;
  // Seeks of this play that rewound its stream's queue: the device numbers them alike, and each
  // seek's message carries its number, so the decoder fills only after the latest one.
  uint32_t rewinds = 0;
  AudioEmitter* emitter = nullptr;
  GainRamp gain;
  bool IsLive() const { return active && !fading && sourceIndex != -1; }
  float EffectiveGain() const;
};

struct DecodingMessage {
  int32_t kind;  // 0 loop state, 1 loop start, 2 loop end, 3 position, 4 close
  int64_t value;
  uint32_t rewind = 0;  // a position: the queue rewind it answers (BufferQueue::Sought), 0 for none
  static DecodingMessage Flag(int32_t kind, bool on) { return {kind, on ? 1 : 0}; }
  static DecodingMessage Seconds(int32_t kind, double seconds);
  // A seek of a playing voice, made after its source's queue was rewound for the `rewind`th time.
  static DecodingMessage Seek(double seconds, uint32_t rewind);
  double AsSeconds() const;
};

enum DecodingTaskState : int32_t {
  kTaskCreated = 0,
  kTaskOpening = 1,
  kTaskDecoding = 2,
  kTaskFinished = 3,
  kTaskFailed = 4,
};

class DecodingTask {
 public:
  static DecodingTask Create(const AudioAsset* sound, const AudioNoise* voice);
  DecodingTask() = default;
  // A task torn down with its stream still open (workers stopped at shutdown or for a new voice
  // limit) closes it, so its file goes back to the platform.
  ~DecodingTask();
  DecodingTask(DecodingTask&&) = default;
  DecodingTask& operator=(DecodingTask&&) = default;

  int32_t GetState() const { return m_state; }
  int32_t GetSoundId() const { return m_soundId; }
  bool IsFinished() const { return m_state == kTaskFinished || m_state == kTaskFailed; }
  std::string GetErrorText() const;
  void Open();
  void PollOpen();
  void Update();
  void Post(const DecodingMessage& message) { m_messages.push_back(message); }
  BufferQueue* Queue() const { return m_queue; }
  // For tasks built by hand (tests, streams of the API).
  void SetStream(std::unique_ptr<CompressedAudioStream> stream) { m_stream = std::move(stream); }
  void SetQueue(BufferQueue* queue) { m_queue = queue; }
  void SetSoundId(int32_t id) { m_soundId = id; }
  int32_t SourceName() const { return m_sourceName; }

 private:
  // The stream failed: the play is marked stopped before the queue lets the source run dry, so
  // that however its end is found (the mixer ending the source or the tick collecting the task)
  // it is announced as stopped.
  void Fail();
  std::unique_ptr<CompressedAudioStream> m_stream;
  BufferQueue* m_queue = nullptr;
  int32_t m_state = kTaskCreated;
  std::deque<DecodingMessage> m_messages;
  int32_t m_soundId = 0;
  // The voice's source, pointed at the queue once the task is handed to a worker; -1 for none.
  int32_t m_sourceName = -1;
};

class DecoderPool;

class DecoderWorker {
 public:
  explicit DecoderWorker(DecoderPool* pool);
  ~DecoderWorker();
  void RunPass();
  size_t Load();
  void AddTask(DecodingTask task);
  // 1 queued, 0 finished (rejected), -1 not here.
  int PostMessage(int32_t soundId, const DecodingMessage& message);
  void TakeFinished(std::list<DecodingTask>* out);

 private:
  static int Run(void* self);
  AudioThread m_thread;
  AudioMutex m_lock;
  std::list<DecodingTask> m_active, m_incoming, m_finished;
  std::deque<std::pair<int32_t, DecodingMessage>> m_messages;
  DecoderPool* m_pool;
};

class DecoderPool {
 public:
  static constexpr int kWorkers = 4;
  static constexpr int64_t kPassNs = 16000000;
  explicit DecoderPool(bool startThreads = true);
  ~DecoderPool();
  void StartWorkers();
  void StopWorkers();
  void AddTask(DecodingTask task);
  void PostMessage(int32_t soundId, const DecodingMessage& message);
  std::list<DecodingTask> TakeFinishedTasks();
  DecoderWorker* Worker(int i) { return m_workers[i].get(); }
  size_t WorkerCount() const { return m_workers.size(); }
  // Waits until the deadline or until the pool is woken for a stop.
  void WaitUntil(int64_t deadlineNs);
  bool ThreadsEnabled() const { return m_startThreads; }

 private:
  std::vector<std::unique_ptr<DecoderWorker>> m_workers;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stopping = false;
  bool m_startThreads;
};

struct AudioFile {
  std::string path;
  void* handle;
};

class StreamRegistry {
 public:
  void Register(const char*, int32_t) {}
  int32_t Find(const char*) { return -1; }
  void Unregister(const char*) {}
  void OpenAsync(const char* path, void* user, void (*onOpen)(AudioFile*, void*), QnAL_FileFailedFn onFail);
  int Close(AudioFile* file);
  size_t Read(void* buffer, size_t elementSize, size_t count, AudioFile* file);
  int Seek(AudioFile* file, int32_t offset, int origin);
  int32_t Tell(AudioFile* file);
};

class AudioEngine {
 public:
  static constexpr uint64_t kDefaultVoices = 128;
  static bool Create();
  static AudioEngine* Get();
  static void Destroy();
  // Tests run the workers' passes themselves: no decoder threads are started.
  static void SetDecoderThreadsEnabled(bool on);
  bool Init();
  void Shutdown();
  uint64_t GetMaxVoices() const { return m_maxVoices; }
  void SetMaxVoices(uint64_t n);
  BufferQueue* AcquireBufferQueue() { return m_store ? m_store->Acquire() : nullptr; }
  void AddDecodingTask(DecodingTask task);
  void PostDecodingMessage(int32_t soundId, const DecodingMessage& message);
  void SetDebugMode(bool on) { m_debugMode.store(on); }
  bool GetDebugMode() const { return m_debugMode.load(std::memory_order_relaxed); }
  AudioBuffer* AcquireDebugSignal() { return m_debugSignal.AcquireFront(); }
  void ReleaseDebugSignal() { m_debugSignal.Release(); }
  void WriteDebugSignal(const AudioBuffer& block) { m_debugSignal.Write(block); }
  void UpdateSyncGroups();
  StreamRegistry* Registry() { return m_registry.get(); }
  BufferQueueStore* Store() { return m_store.get(); }
  DecoderPool* Pool() { return m_pool.get(); }
  int32_t State() const { return m_state.load(); }

 private:
  uint64_t m_maxVoices = kDefaultVoices;
  std::unique_ptr<BufferQueueStore> m_store;
  std::unique_ptr<DecoderPool> m_pool;
  std::unique_ptr<StreamRegistry> m_registry;
  std::atomic<int32_t> m_state{0};
  DebugSignalPair m_debugSignal;
  std::atomic<bool> m_debugMode{false};
};

// Queue sizes for a voice limit: half the voices from 64 up, all of them up to 32, else 32.
int32_t AudioEngine_QueuesForVoices(uint64_t voices);

class PlaybackEndTracker {
 public:
  // Source index: the voice's index in the library's source-name array.
  void Register(int32_t sourceIndex, int32_t soundId, int32_t assetId);
  void MarkStopped(int32_t sourceIndex);
  // A decoder worker's: the play of the voice on that device source failed to decode. Its record
  // is marked stopped, or is made so when it is registered after this.
  void MarkDecodingFailed(int32_t sourceName, int32_t soundId) noexcept;
  // Drops the source's newest record if it is the voice's: a play that failed after recording it.
  void Withdraw(int32_t sourceIndex, int32_t soundId);
  void ReportEndedSources(std::vector<EndedSource>& ended);
  void Flush();
  void FlushAll();
  bool Pop(QnAL_EndedEvent* out);

 private:
  struct Record {
    QnAL_EndedEvent event;
    uint64_t sequence;
  };
  size_t PendingCount(uint32_t source) const;
  AudioMutex m_lock;
  std::map<uint32_t, std::deque<Record>> m_records;
  std::deque<uint32_t> m_pending;
  std::deque<QnAL_EndedEvent> m_output;
  // Voices whose decoding failed before their play was registered (emptied by every Flush).
  std::vector<int32_t> m_failedUnregistered;
};

extern PlaybackEndTracker* g_PlaybackEndTracker;
