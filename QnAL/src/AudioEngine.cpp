// AudioEngine: the engine core, decoding tasks and workers, file access and the playback-end
// tracker (see the header).
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/SyncGroup.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/QnOpenAL/AL.h"

// Carries a streamed play from its creation to its end record. DecodingTask::Create wraps a stream
// and a buffer queue, AddDecodingTask hands the task to the least loaded worker and points the
// source at the queue, and the worker's passes open the stream and fill free chunks until it
// closes or fails. Commands travel as messages through the pool to the worker holding the sound id
// and take effect in a later pass. The tracker keeps play records per source, counts ends as they
// are reported, and Flush turns them into events for Pop.
PlaybackEndTracker* g_PlaybackEndTracker = nullptr;

namespace {

AudioEngine* g_Engine = nullptr;
bool g_DecoderThreadsEnabled = true;

struct OpenRequest {
  std::string path;
  void* user;
  void (*onOpen)(AudioFile*, void*);
  QnAL_FileFailedFn onFail;
};

// The request is the callback's from its first line, however the open ends (a refused
// allocation among them).
void OpenSucceeded(void* handle, void* user) {
  const std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(user));
  // The engine may have been destroyed while the open was under way. The handle is then closed
  // here, and neither onOpen nor onFail is called.
  if (!AudioEngine::Get()) {
    g_AudioPlatform.fileSystem.close(handle);
    return;
  }
  AudioFile* file = nullptr;
  // Until the AudioFile exists nothing owns the handle, so a refused allocation has to close it
  // before the exception goes on.
  try {
    file = new AudioFile{request->path, handle};
  } catch (const std::bad_alloc&) {
    g_AudioPlatform.fileSystem.close(handle);
    throw;
  }
  request->onOpen(file, request->user);
}

void OpenFailed(void* user) {
  const std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(user));
  request->onFail(request->user);
}

bool HasSoundId(const std::list<DecodingTask>& list, int32_t id) {
  return std::any_of(list.begin(), list.end(), [id](const DecodingTask& t) { return t.GetSoundId() == id; });
}

}  // namespace

// ---- Messages ------------------------------------------------------------------------------------

DecodingMessage DecodingMessage::Seconds(int32_t kind, double seconds) {
  DecodingMessage m{kind, 0};
  // The double's bits are copied, not converted, so the kind alone tells how to read the value. A
  // Flag message's 1 read through AsSeconds would give about 4.9e-324, not 1.0.
  memcpy(&m.value, &seconds, sizeof seconds);
  return m;
}

DecodingMessage DecodingMessage::Seek(double seconds, uint32_t rewind) {
  DecodingMessage m = Seconds(3, seconds);
  m.rewind = rewind;
  return m;
}

double DecodingMessage::AsSeconds() const {
  double seconds;
  memcpy(&seconds, &value, sizeof seconds);
  return seconds;
}

// ---- Decoding tasks ------------------------------------------------------------------------------

DecodingTask DecodingTask::Create(const AudioAsset* sound, const AudioNoise* voice) {
  DecodingTask task;
  task.m_soundId = voice->voiceId;
  // What may be refused comes before the queue is taken from the store: a refused allocation
  // leaves the store as it was. The source is pointed at the queue once a worker has the task.
  if (!sound->streamed)
    task.m_stream = std::make_unique<VorbisMemoryStream>(sound->compressedData, sound->compressedSize);
  else if (sound->compressed)
    task.m_stream = std::make_unique<VorbisFileStream>(sound->path.c_str());
  else
    task.m_stream = std::make_unique<WavFileStream>(sound->path.c_str());
  task.Post(DecodingMessage::Flag(0, voice->loop));
  task.Post(DecodingMessage::Seconds(1, voice->loopStart));
  task.Post(DecodingMessage::Seconds(2, voice->loopEnd));
  // A pending position of exactly -1.0 means none was set, and the asset's start position applies.
  // With startPosition 2.5, pending -1.0 starts at 2.5, pending 4.0 starts at 4.0, and pending 0.0
  // posts no seek at all. These seeks carry rewind 0, as the queue has not been rewound.
  if (voice->pendingPosition == -1.0 && sound->startPosition > 0.0)
    task.Post(DecodingMessage::Seconds(3, sound->startPosition));
  else if (voice->pendingPosition > 0.0)
    task.Post(DecodingMessage::Seconds(3, voice->pendingPosition));
  AudioEngine* engine = AudioEngine::Get();
  if (engine) task.m_queue = engine->AcquireBufferQueue();
  if (task.m_queue) {
    try {
      task.m_queue->NameBuffers(sound->name.c_str());
    } catch (const std::bad_alloc&) {
      // The task only borrows its queue and its destructor does not return it, so the queue must
      // go back to the store here or it would stay taken.
      engine->Store()->Release(task.m_queue);
      throw;
    }
  }
  task.m_sourceName = voice->sourceName;
  return task;
}

DecodingTask::~DecodingTask() {
  // A moved-from task has a null stream, so of all the moves between lists and arguments only the
  // last holder closes it.
  if (m_stream && m_stream->state != kStreamClosed && m_stream->state != kStreamFailed) m_stream->Close();
}

std::string DecodingTask::GetErrorText() const { return m_stream ? m_stream->error : "Stream was not created\n"; }

void DecodingTask::Open() {
  m_state = kTaskOpening;
  if (m_stream) m_stream->Open();
}

void DecodingTask::Fail() {
  if (g_PlaybackEndTracker) g_PlaybackEndTracker->MarkDecodingFailed(m_sourceName, m_soundId);
  if (m_queue) m_queue->SetFlags(kBufferQueueTaskReleased);
  m_state = kTaskFailed;
}

// Any stream state other than ready or failed leaves the task opening, and the next pass polls it
// again. A missing stream counts as a failure.
void DecodingTask::PollOpen() {
  if (!m_stream) {
    Fail();
    return;
  }
  if (m_stream->state == kStreamReady) {
    m_state = kTaskDecoding;
  } else if (m_stream->state == kStreamFailed) {
    Fail();
  }
}

void DecodingTask::Update() {
  CompressedAudioStream* s = m_stream.get();
  if (!s || !m_queue) return;
  // Messages are applied in posting order and before any chunk is filled, so the loop bounds and
  // start position from Create are in place for the first read. The stream is checked again for
  // each message because one of them may close it.
  while (!m_messages.empty() && s->IsActive()) {
    const DecodingMessage m = m_messages.front();
    m_messages.pop_front();
    switch (m.kind) {
      case 0: s->SetLooping((m.value & 0xFF) != 0); break;
      case 1: s->SetLoopStart(m.AsSeconds()); break;
      case 2: s->SetLoopEnd(m.AsSeconds()); break;
      case 3:
        // The stream moves first, so the queue is told of the rewind only when the next read
        // already comes from the new position.
        s->Seek(m.AsSeconds());
        m_queue->Sought(m.rewind);
        break;
      case 4: s->Close(); break;
      default: break;
    }
  }
  // Once the source has let the queue go nobody will play further data. Closing before the switch
  // lets the closed case finish the task in this same pass.
  if (s->IsActive() && (m_queue->GetFlags() & kBufferQueueSourceReleased)) s->Close();
  switch (s->state) {
    case kStreamClosed:
      // This is the task's last use of the queue: with both sides released the store may hand it
      // to another play.
      m_queue->SetFlags(kBufferQueueTaskReleased);
      m_state = kTaskFinished;
      return;
    case kStreamReady:
      m_queue->ClearEnded();
      // One pass fills every free chunk unless the stream stops being ready. With four free chunks
      // and the end reached in the third read, two are pushed as ready data, the third is pushed
      // if it holds any bytes, and the fourth stays free.
      while (BufferChunk* chunk = m_queue->PopFree()) {
        s->Read(chunk);
        if (s->state == kStreamReady) {
          m_queue->ClearEnded();
          m_queue->PushFilled(chunk);
          continue;
        }
        if (s->state == kStreamEnded) {
          if (chunk->Used() > 0)
            m_queue->PushFilled(chunk);
          else
            m_queue->PushFree(chunk);
          // Set after the last chunk is pushed, so that whoever sees the end flag can already find
          // the final data in the queue.
          m_queue->SetFlags(kBufferQueueEnded);
        } else if (s->state == kStreamFailed) {
          m_queue->PushFree(chunk);
          Fail();
        }
        return;
      }
      return;
    case kStreamEnded:
      // An ended stream does not finish its task. It stays with the worker and can still receive
      // messages until the stream is closed or fails.
      m_queue->SetFlags(kBufferQueueEnded);
      return;
    case kStreamFailed:
      Fail();
      return;
    default:
      return;
  }
}

// ---- Workers -------------------------------------------------------------------------------------

DecoderWorker::DecoderWorker(DecoderPool* pool) : m_pool(pool) {
  // Started in the body, when the lock, the lists and the pool pointer that the thread uses are
  // all constructed.
  if (pool->ThreadsEnabled()) m_thread.Start(Run, this);
}

// The join comes before the lists are destroyed, so tasks still held are torn down with no pass
// running over them.
DecoderWorker::~DecoderWorker() { m_thread.Join(); }

int DecoderWorker::Run(void* self) {
  auto* worker = static_cast<DecoderWorker*>(self);
  while (!worker->m_thread.ShouldExit()) {
    // Taken before the pass, so decoding time counts towards the period: a pass of 5 ms is
    // followed by a wait of 11 ms, and one longer than 16 ms by none.
    const int64_t deadline = Audio_NowNs() + DecoderPool::kPassNs;
    worker->RunPass();
    if (worker->m_thread.ShouldExit()) break;
    worker->m_pool->WaitUntil(deadline);
  }
  return 0;
}

void DecoderWorker::RunPass() {
  {
    AudioLock lock(m_lock);
    // New tasks join the active list before the messages are handed out. The other order would
    // drop a message posted right after its task was added, since the loop below searches only the
    // active list.
    m_active.splice(m_active.end(), m_incoming);
    for (auto& [id, message] : m_messages) {
      for (DecodingTask& task : m_active)
        if (task.GetSoundId() == id) {
          task.Post(message);
          break;
        }
    }
    m_messages.clear();
  }
  // Decoding runs without the lock, so callers posting messages or adding tasks do not wait for
  // it. That holds because only the pass changes the active list, and it does so under the lock,
  // while other threads just read it.
  for (auto it = m_active.begin(); it != m_active.end();) {
    DecodingTask& task = *it;
    if (task.GetState() == kTaskCreated) task.Open();
    if (task.GetState() == kTaskOpening) task.PollOpen();
    if (task.GetState() == kTaskDecoding) task.Update();
    if (task.IsFinished()) {
      AudioLock lock(m_lock);
      // Fetched before the splice, after which the iterator belongs to the finished list. Splicing
      // relinks the node without allocating or moving the task.
      auto next = std::next(it);
      m_finished.splice(m_finished.end(), m_active, it);
      it = next;
    } else {
      ++it;
    }
  }
}

size_t DecoderWorker::Load() {
  AudioLock lock(m_lock);
  return m_active.size() + m_incoming.size();
}

void DecoderWorker::AddTask(DecodingTask task) {
  AudioLock lock(m_lock);
  m_incoming.push_back(std::move(task));
}

int DecoderWorker::PostMessage(int32_t soundId, const DecodingMessage& message) {
  AudioLock lock(m_lock);
  if (HasSoundId(m_active, soundId) || HasSoundId(m_incoming, soundId)) {
    m_messages.emplace_back(soundId, message);
    return 1;
  }
  return HasSoundId(m_finished, soundId) ? 0 : -1;
}

void DecoderWorker::TakeFinished(std::list<DecodingTask>* out) {
  AudioLock lock(m_lock);
  out->splice(out->end(), m_finished);
}

DecoderPool::DecoderPool(bool startThreads) : m_startThreads(startThreads) { StartWorkers(); }

DecoderPool::~DecoderPool() { StopWorkers(); }

void DecoderPool::StartWorkers() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Cleared before any worker starts; otherwise WaitUntil would return at once and the workers
    // would spin.
    m_stopping = false;
  }
  // Runs from destructors too (a voice-count change that failed): a refused allocation keeps the
  // workers made so far and is not thrown; the next start makes the rest.
  try {
    m_workers.reserve(kWorkers);
    while (m_workers.size() < kWorkers) m_workers.push_back(std::make_unique<DecoderWorker>(this));
  } catch (const std::bad_alloc&) {
  }
}

void DecoderPool::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Set under the lock that WaitUntil holds while testing it, so a worker about to sleep cannot
    // miss the wake-up. The lock is released before the workers are cleared, because their threads
    // need it to leave WaitUntil and be joined.
    m_stopping = true;
  }
  m_wake.notify_all();
  m_workers.clear();
}

void DecoderPool::WaitUntil(int64_t deadlineNs) {
  std::unique_lock<std::mutex> lock(m_lock);
  const int64_t wait = deadlineNs - Audio_NowNs();
  if (wait <= 0 || m_stopping) return;
  m_wake.wait_for(lock, std::chrono::nanoseconds(wait), [this] { return m_stopping; });
}

void DecoderPool::AddTask(DecodingTask task) {
  if (m_workers.empty()) return;
  DecoderWorker* best = m_workers[0].get();
  size_t bestLoad = best->Load();
  // The strict comparison keeps the first of equals: loads of 3, 1, 1 and 2 choose the second
  // worker. Finished tasks awaiting collection do not count as load.
  for (size_t i = 1; i < m_workers.size(); ++i) {
    const size_t load = m_workers[i]->Load();
    if (load < bestLoad) best = m_workers[i].get(), bestLoad = load;
  }
  best->AddTask(std::move(task));
}

void DecoderPool::PostMessage(int32_t soundId, const DecodingMessage& message) {
  for (auto& worker : m_workers) {
    // Only -1 moves on to the next worker; a finished task ends the search, and its message is
    // dropped with a warning.
    const int result = worker->PostMessage(soundId, message);
    if (result == 1) return;
    if (result == 0) {
      AudioLog(kQnALLogWarning,
               "Warning: Message for sound with id %d was rejected as it has finished and is waiting to deinitialise\n",
               soundId);
      return;
    }
  }
  AudioLog(kQnALLogError, "Error: Could not find decoding task for sound with id %d\n", soundId);
}

std::list<DecodingTask> DecoderPool::TakeFinishedTasks() {
  std::list<DecodingTask> out;
  for (auto& worker : m_workers) worker->TakeFinished(&out);
  return out;
}

// ---- File access ---------------------------------------------------------------------------------

void StreamRegistry::OpenAsync(const char* path, void* user, void (*onOpen)(AudioFile*, void*),
                               QnAL_FileFailedFn onFail) {
  if (!g_AudioPlatform.fileSystem.open) QnAL_SetFileSystem(nullptr);
  // Ownership passes through the file system as its user pointer, and whichever of the two
  // callbacks runs frees it. That may happen inside open itself, so the request must not be
  // touched after the call.
  auto* request = new OpenRequest{path ? path : "", user, onOpen, onFail};
  g_AudioPlatform.fileSystem.open(request->path.c_str(), request, OpenSucceeded, OpenFailed);
}

int StreamRegistry::Close(AudioFile* file) {
  if (!file) return -1;
  const int result = g_AudioPlatform.fileSystem.close(file->handle);
  // The record is freed whatever the platform's close returned, so the file pointer is dead even
  // after an error result.
  delete file;
  return result;
}

size_t StreamRegistry::Read(void* buffer, size_t elementSize, size_t count, AudioFile* file) {
  return file ? g_AudioPlatform.fileSystem.read(buffer, elementSize, count, file->handle) : 0;
}

int StreamRegistry::Seek(AudioFile* file, int32_t offset, int origin) {
  return file ? g_AudioPlatform.fileSystem.seek(file->handle, offset, origin) : -1;
}

int32_t StreamRegistry::Tell(AudioFile* file) { return file ? g_AudioPlatform.fileSystem.tell(file->handle) : -1; }

// ---- Engine --------------------------------------------------------------------------------------

bool AudioEngine::Create() {
  if (g_Engine) return false;
  g_Engine = new AudioEngine();
  return true;
}

AudioEngine* AudioEngine::Get() { return g_Engine; }

void AudioEngine::Destroy() {
  // The slot is emptied before the deletion, so Get returns null to anything that asks while the
  // engine is being torn down.
  AudioEngine* engine = std::exchange(g_Engine, nullptr);
  delete engine;
}

// Read only when Init builds the pool. A pool that exists keeps its setting, even through a stop
// and restart for a new voice limit.
void AudioEngine::SetDecoderThreadsEnabled(bool on) { g_DecoderThreadsEnabled = on; }

bool AudioEngine::Init() {
  m_store = std::make_unique<BufferQueueStore>();
  m_registry = std::make_unique<StreamRegistry>();
  m_pool.reset();
  m_pool = std::make_unique<DecoderPool>(g_DecoderThreadsEnabled);
  m_state.exchange(2);
  return true;
}

void AudioEngine::UpdateSyncGroups() { SyncGroup_UpdateAll(); }

void AudioEngine::Shutdown() {
  // The pool goes first: that joins the workers, whose tasks hold plain pointers to queues the
  // store owns.
  m_pool.reset();
  m_registry.reset();
  m_store.reset();
  m_state.exchange(0);
}

int32_t AudioEngine_QueuesForVoices(uint64_t n) {
  // The steps meet without a jump: 20 voices give 20 queues, 32 to 64 give 32, and 128 give 64.
  // The clamp keeps a huge limit within the signed result.
  if (n >= 64) return static_cast<int32_t>(std::min<uint64_t>(n / 2, INT32_MAX));
  if (n <= 32) return static_cast<int32_t>(n);
  return 32;
}

void AudioEngine::SetMaxVoices(uint64_t n) {
  if (n == m_maxVoices) return;
  // The workers run again however the resize ends: a refused allocation throws out of it, and
  // streams played after that still need decoding.
  struct WorkersStopped {
    DecoderPool* pool;
    explicit WorkersStopped(DecoderPool* p) : pool(p) {
      if (pool) pool->StopWorkers();
    }
    ~WorkersStopped() {
      if (pool) pool->StartWorkers();
    }
    WorkersStopped(const WorkersStopped&) = delete;
    WorkersStopped& operator=(const WorkersStopped&) = delete;
  } stopped(m_pool.get());
  // By now the workers are joined and their tasks destroyed, so no decoder thread uses a queue
  // during the resize. The limit is stored only after it succeeds; after a throw, asking for the
  // same limit again is not taken for no change.
  if (m_store) m_store->Resize(AudioEngine_QueuesForVoices(n));
  m_maxVoices = n;
}

void AudioEngine::AddDecodingTask(DecodingTask task) {
  // Both values are read before the task is moved away. The source gets the queue only after a
  // hand-over that did not throw, so it is not left pointing at a queue given back to the store.
  BufferQueue* queue = task.Queue();
  const int32_t source = task.SourceName();
  try {
    if (m_pool) m_pool->AddTask(std::move(task));
  } catch (const std::bad_alloc&) {
    // The task is gone with its hand-over: its queue goes back to the store unread.
    if (queue && m_store) m_store->Release(queue);
    throw;
  }
  if (source >= 0) qnalSourcePointer(source, AL_SOURCE_BUFFER_QUEUE, queue);
}

void AudioEngine::PostDecodingMessage(int32_t soundId, const DecodingMessage& message) {
  if (m_pool) m_pool->PostMessage(soundId, message);
}

// ---- Playback ends -------------------------------------------------------------------------------

size_t PlaybackEndTracker::PendingCount(uint32_t source) const {
  // A source stands in the pending list once for each end not yet flushed, so this is how many of
  // its oldest records are already spoken for. Callers hold the lock and keep the count from
  // exceeding the records.
  return static_cast<size_t>(std::count(m_pending.begin(), m_pending.end(), source));
}

void PlaybackEndTracker::Register(int32_t sourceIndex, int32_t soundId, int32_t assetId) {
  const int32_t name = QnAL_SourceName(sourceIndex);
  if (name < 0) return;
  AudioLock lock(m_lock);
  // Drawn under the lock, so sequences rise from front to back in each source's records.
  const uint64_t sequence = g_PlayRegistrations.fetch_add(1);
  auto failed = std::find(m_failedUnregistered.begin(), m_failedUnregistered.end(), soundId);
  const uint8_t stopped = failed != m_failedUnregistered.end() ? 1 : 0;
  m_records[static_cast<uint32_t>(name)].push_back({{soundId, assetId, stopped}, sequence});
  // The note of the early failure is dropped only once the record carries it, so a push that
  // throws does not lose it.
  if (stopped) m_failedUnregistered.erase(failed);
}

void PlaybackEndTracker::MarkDecodingFailed(int32_t sourceName, int32_t soundId) noexcept {
  AudioLock lock(m_lock);
  auto it = m_records.find(static_cast<uint32_t>(sourceName));
  if (it != m_records.end())
    for (Record& r : it->second)
      if (r.event.soundId == soundId) {
        // Only the flag is set. The end itself is still counted by whoever finds it, so the play
        // is not announced twice.
        r.event.wasStopped = 1;
        return;
      }
  // The worker may fail a task before the play that made it has registered its record.
  try {
    m_failedUnregistered.push_back(soundId);
  } catch (const std::bad_alloc&) {
    // Without room the play is announced as the mixer or the tick finds its end.
  }
}

void PlaybackEndTracker::Withdraw(int32_t sourceIndex, int32_t soundId) {
  const int32_t name = QnAL_SourceName(sourceIndex);
  if (name < 0) return;
  AudioLock lock(m_lock);
  std::erase(m_failedUnregistered, soundId);
  auto it = m_records.find(static_cast<uint32_t>(name));
  // If every record is already matched by a pending end, removing one would leave an end without
  // its play, so nothing is withdrawn.
  if (it == m_records.end() || it->second.size() <= PendingCount(it->first)) return;
  if (it->second.back().event.soundId == soundId) it->second.pop_back();
}

void PlaybackEndTracker::MarkStopped(int32_t sourceIndex) {
  const int32_t name = QnAL_SourceName(sourceIndex);
  if (name < 0) return;
  AudioLock lock(m_lock);
  auto it = m_records.find(static_cast<uint32_t>(name));
  if (it == m_records.end() || it->second.empty()) return;
  // A repeated stop adds nothing once each record has its pending end. The mark goes on the newest
  // record, while Flush announces from the oldest.
  if (PendingCount(it->first) < it->second.size()) {
    it->second.back().event.wasStopped = 1;
    m_pending.push_back(it->first);
  }
}

void PlaybackEndTracker::ReportEndedSources(std::vector<EndedSource>& ended) {
  AudioLock lock(m_lock);
  for (const EndedSource& e : ended) {
    auto it = m_records.find(static_cast<uint32_t>(e.id));
    if (it == m_records.end()) continue;
    // Only plays registered before the source ended can have ended with it.
    const size_t eligible = static_cast<size_t>(std::count_if(
        it->second.begin(), it->second.end(), [&](const Record& r) { return r.sequence < e.registeredBefore; }));
    // With records of sequence 5 and 9 and an end stamped 8, one record is eligible: the first
    // report adds a pending end, a repeated one adds none, and play 9 is left alone.
    if (PendingCount(it->first) < eligible) m_pending.push_back(it->first);
  }
  ended.clear();
}

void PlaybackEndTracker::Flush() {
  AudioLock lock(m_lock);
  // Each entry takes one record, the source's oldest: pending 7, 7, 3 announces two plays of
  // source 7, then one of source 3.
  for (uint32_t source : m_pending) {
    auto it = m_records.find(source);
    if (it == m_records.end() || it->second.empty()) continue;
    m_output.push_back(it->second.front().event);
    it->second.pop_front();
    if (it->second.empty()) m_records.erase(it);
  }
  m_pending.clear();
  // A play registers in the same call that hands its task over, so by a tick every failed task's
  // play that will ever be registered has been: what is left belongs to no record.
  m_failedUnregistered.clear();
}

void PlaybackEndTracker::FlushAll() {
  AudioLock lock(m_lock);
  for (auto& [source, records] : m_records)
    for (Record& r : records) {
      // Plays whose end was already pending are marked stopped as well. The pending list is
      // emptied with the records, or its entries would later end new plays on the same sources.
      r.event.wasStopped = 1;
      m_output.push_back(r.event);
    }
  m_records.clear();
  m_pending.clear();
  m_failedUnregistered.clear();
}

bool PlaybackEndTracker::Pop(QnAL_EndedEvent* out) {
  AudioLock lock(m_lock);
  if (m_output.empty()) return false;
  *out = m_output.front();
  m_output.pop_front();
  return true;
}
