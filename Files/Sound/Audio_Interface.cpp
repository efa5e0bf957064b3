// Audio_Interface: start, guard, tick and events of the runner's audio layer (see the header).
#include "Files/Sound/Audio_Interface.h"

#include <cstdio>
#include <new>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/CommandLine.h"
#include "Files/Support/DS_Map.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "QnAL/QnAL.h"
#include "Files/Sound/AudioBus_Struct.h"
#include "Files/Sound/Audio_Chunks.h"

AudioInterfaceState g_AudioInterface;

namespace {

constexpr int32_t kEventAudioGroupLoaded = 72;
constexpr int32_t kEventAudioRecording = 73;
constexpr int32_t kEventAudioQueue = 74;
constexpr int32_t kEventAudioSystemStatus = 75;
constexpr int32_t kEventAudioPlaybackEnded = 80;
constexpr int32_t kBufferTypeFast = 3;
constexpr int kAudioErrorTextSize = 1024;

// ---- Hooks ---------------------------------------------------------------------------------------

void* AudioHook_Alloc(size_t size) { return MemoryManager_Alloc(size, __FILE__, __LINE__, true); }
void* AudioHook_AllocAligned(size_t alignment, size_t size) {
  return MemoryManager_AllocAligned(size, alignment, __FILE__, __LINE__);
}
void AudioHook_Free(void* block) { MemoryManager_Free(block); }

void AudioHook_Log(int level, const char* text) {
  // Lines the library kept under its locks are written from the release of the last one, a
  // destructor, and its other destructors and its shutdown check for device errors: with warnings
  // fatal, the report made then waits for the main thread's next drain, as one made inside any
  // library call does when it would be thrown.
  ErrorQueueOnThisThread queued(QnAL_LogMustNotThrow() || Audio_ReportMustNotThrow());
  if (level == 2 || level == 3)
    Script_Warning("%s", text);
  else
    g_DebugConsole->Output("%s", text);
}

void* AudioHook_MutexCreate() { return new (std::nothrow) Mutex(); }
void AudioHook_MutexDestroy(void* m) { delete static_cast<Mutex*>(m); }
void AudioHook_MutexLock(void* m) { static_cast<Mutex*>(m)->Lock(); }
void AudioHook_MutexUnlock(void* m) { static_cast<Mutex*>(m)->Unlock(); }

struct AudioThreadHandle {
  Thread thread;
  bool exitRequested = false;
  Mutex* termMutex = nullptr;
};

struct AudioThreadStart {
  QnAL_ThreadEntry entry;
  void* argument;
};

int AudioHook_ThreadEntry(void* record) {
  auto* start = static_cast<AudioThreadStart*>(record);
  const QnAL_ThreadEntry entry = start->entry;
  void* argument = start->argument;
  delete start;
  return entry(argument);
}

// Runs inside a library call: a refused allocation leaves the handle null (the thread never
// started) rather than throwing through the library.
void AudioHook_ThreadCreate(void** out, QnAL_ThreadEntry entry, void* argument) {
  *out = nullptr;
  auto* start = new (std::nothrow) AudioThreadStart{entry, argument};
  auto* handle = new (std::nothrow) AudioThreadHandle();
  Mutex* termMutex = new (std::nothrow) Mutex("TermMutex");
  if (!start || !handle || !termMutex) {
    delete termMutex;
    delete handle;
    delete start;
    return;
  }
  handle->termMutex = termMutex;
  handle->thread.m_passSelf = false;
  *out = handle;
  if (!handle->thread.Start(AudioHook_ThreadEntry, start, nullptr, kThreadPriorityNormal)) delete start;
}

void AudioHook_ThreadJoin(void* h) {
  auto* handle = static_cast<AudioThreadHandle*>(h);
  if (!handle) return;
  handle->thread.Wake();
  handle->termMutex->Lock();
  handle->exitRequested = true;
  handle->termMutex->Unlock();
  handle->thread.Join();
  handle->thread.Close();
  delete handle->termMutex;
  delete handle;
}

void AudioHook_ThreadSleep(uint32_t ms) { Thread_Sleep(static_cast<int>(ms)); }

bool AudioHook_ThreadShouldExit(void* h) {
  auto* handle = static_cast<AudioThreadHandle*>(h);
  if (!handle) return true;
  handle->termMutex->Lock();
  const bool exit = handle->exitRequested;
  handle->termMutex->Unlock();
  return exit;
}

void PostMap(int32_t kind, std::initializer_list<DsMapInit> entries) { AsyncEvent_Post(CreateDsMap(entries), kind); }

void Audio_GenerateEndOfPlaybackEvents() {
  if (!Audio_Guard("Audio_GenerateEndOfPlaybackEvents")) return;
  QnAL_EndedEvent event{};
  while (QnAL_AudioPopEndedEvent(&event) == QnAL_Ok) {
    PostMap(kEventAudioPlaybackEnded, {{"sound_id", static_cast<double>(event.soundId), nullptr},
                                       {"asset_id", static_cast<double>(event.assetId), nullptr},
                                       {"was_stopped", event.wasStopped ? 1.0 : 0.0, nullptr}});
  }
}

void Audio_TickGroups() {
  if (!Audio_Guard("Audio_TickGroups")) return;
  Audio_ProcessLoadedGroups();
  int32_t group = 0;
  while (QnAL_GroupPopLoadedEvent(&group) == QnAL_Ok)
    PostMap(kEventAudioGroupLoaded, {{"type", 0.0, "audiogroup_load"}, {"group_id", static_cast<double>(group), nullptr}});
  void* data = nullptr;
  while (QnAL_GroupPopReleasedData(&data) == QnAL_Ok) MemoryManager_Free(data);
}

void Audio_TickInputs() {
  if (!Audio_Guard("Audio_TickInputs")) return;
  int32_t active = 0;
  Audio_CheckResult(QnAL_InputGetNumActive(&active));
  for (int32_t i = 0; i < active; ++i) {
    int32_t bytes = 0;
    if (QnAL_InputGetAvailable(i, &bytes) != QnAL_Ok || bytes <= 0) continue;
    const int32_t index = CreateBuffer(bytes, kBufferTypeFast, 0);
    IBuffer* buffer = GetBuffer(index);
    if (!buffer || QnAL_InputRead(i, buffer->data, bytes) != QnAL_Ok) {
      g_DebugConsole->Output("Error: Failed to fetch data for audio input handle %d\n", i);
      FreeBuffer(index);
      return;
    }
    buffer->used = bytes < buffer->size ? bytes : buffer->size;
    AsyncEvent_PostWithBuffer(CreateDsMap({{"buffer_id", static_cast<double>(index), nullptr},
                                           {"channel_index", static_cast<double>(i), nullptr},
                                           {"data_len", static_cast<double>(bytes), nullptr}}),
                              index, kEventAudioRecording);
  }
}

}  // namespace

// ---- Guard and errors ----------------------------------------------------------------------------

namespace {

void Audio_Stop() {
  g_AudioInterface.quitPending = false;
  Audio_CheckResult(QnAL_Quit());
  g_AudioInterface.state = 2;
  // Group images the library gave back while stopping.
  void* data = nullptr;
  while (QnAL_GroupPopReleasedData(&data) == QnAL_Ok) MemoryManager_Free(data);
}

}  // namespace

bool Audio_LibraryCallUnderWay() { return QnAL_CallUnderWay(); }

bool Audio_ReportMustNotThrow() { return QnAL_CallUnderWay() && Error_ThrowEnabled(); }

bool Audio_LibraryReady() {
  if (g_AudioInterface.switchedOff) return false;
  // Every audio operation starts here, outside any library call: a quit that had to wait for the
  // one under way is done before this operation reaches the library.
  if (g_AudioInterface.quitPending && !QnAL_CallUnderWay()) Audio_Stop();
  return g_AudioInterface.state == 1;
}

bool Audio_Guard(const char* operation) {
  if (g_AudioInterface.switchedOff) return false;
  if (!Audio_LibraryReady()) {
    Script_Warning("Warning: Prevented call into an uninitialised qnal from %s\n", operation);
    return false;
  }
  return true;
}

void Audio_SetThrowOnError(bool on) { g_AudioInterface.throwOnError = on; }

void Audio_ReportError(const char* format, ...) {
  char text[kAudioErrorTextSize];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (g_AudioInterface.throwOnError)
    Error_Show("%s", text);
  else
    Script_Warning("Error: %s", text);
}

int32_t Audio_CheckResult(int32_t code) {
  switch (code) {
    case QnAL_Ok:
    case QnAL_NoMoreData:
      break;
    case QnAL_Failed:
    case QnAL_Uninitialised:
    case QnAL_NullParameter:
    case QnAL_InvalidSoundInstance:
      Script_Warning("Error: %s", QnAL_GetLastError());
      break;
    case QnAL_NotAllowed:
    case QnAL_InvalidHandle:
    case QnAL_InvalidValue:
      // The library's text is reported as it is, never used as a format.
      Audio_ReportError("%s", QnAL_GetLastError());
      break;
    default:
      Audio_ReportError("%s", "Unknown qnal error - please report this as a bug!\n");
      break;
  }
  return code;
}

// ---- Start, stop, tick ---------------------------------------------------------------------------

void Audio_Init() {
  g_AudioInterface.switchedOff = g_CommandLine.noAudio;
  if (g_AudioInterface.switchedOff) return;
  const QnAL_AllocatorTable allocator = {AudioHook_Alloc, AudioHook_AllocAligned, AudioHook_Free};
  Audio_CheckResult(QnAL_SetAllocator(&allocator));
  QnAL_FileSystemTable files{};
  Audio_CheckResult(QnAL_GetDefaultFileSystem(&files));
  Audio_CheckResult(QnAL_SetFileSystem(&files));
  const QnAL_LoggingTable logging = {AudioHook_Log};
  Audio_CheckResult(QnAL_SetLogging(&logging));
  const QnAL_MutexTable mutexes = {AudioHook_MutexCreate, AudioHook_MutexDestroy, AudioHook_MutexLock,
                                   AudioHook_MutexUnlock};
  Audio_CheckResult(QnAL_SetMutex(&mutexes));
  const QnAL_ThreadTable threads = {AudioHook_ThreadCreate, AudioHook_ThreadJoin, AudioHook_ThreadSleep,
                                    AudioHook_ThreadShouldExit};
  Audio_CheckResult(QnAL_SetThread(&threads));
  Audio_CheckResult(QnAL_Init());
  g_AudioInterface.state = 1;
  AudioBus_CreateMain();
}

void Audio_Quit() {
  if (g_AudioInterface.switchedOff || g_AudioInterface.state == 2) return;
  if (g_AudioInterface.state != 1) {
    Audio_Guard("Audio_Quit");
    return;
  }
  // Asked from inside a library call (a report that ends the game, made from the library's log or
  // from a refused allocation): the call still runs, and the library is quit once it has returned.
  if (QnAL_CallUnderWay()) {
    g_AudioInterface.quitPending = true;
    return;
  }
  Audio_Stop();
}

void Audio_Tick() {
  if (!Audio_Guard("Audio_Tick")) return;
  Audio_CheckResult(QnAL_Tick());
  Audio_GenerateEndOfPlaybackEvents();
  Audio_GenerateQueueEvents();
  Audio_TickGroups();
  Audio_TickInputs();
  // Buses and effects whose structs the collector freed since the last frame.
  AudioBus_DestroyPending();
  AudioEffectStruct_DestroyPending();
}

void Audio_DropPendingEvents() {
  if (!Audio_LibraryReady()) return;
  // The tick hands over the ends that stops marked since the last one, the game's last stops too.
  Audio_CheckResult(QnAL_Tick());
  QnAL_EndedEvent event{};
  while (QnAL_AudioPopEndedEvent(&event) == QnAL_Ok) {
  }
}

void Audio_SubTick() {
  if (!Audio_Guard("Audio_SubTick")) return;
  Audio_CheckResult(QnAL_SubTick());
}

void Audio_GenerateQueueEvents() {
  if (!Audio_Guard("Audio_GenerateQueueEvents")) return;
  // Stretches of queues that post no events (a video's sound) end their holds all the same.
  for (int32_t bufferId = -1; QnAL_QueuePopReleasedBuffer(&bufferId) == QnAL_Ok;) Buffer_ReleaseAudioUse(bufferId);
  int32_t n = 0;
  Audio_CheckResult(QnAL_QueueGetNumEvents(&n));
  if (n <= 0) return;
  std::vector<QnAL_QueueEvent> events(static_cast<size_t>(n));
  Audio_CheckResult(QnAL_QueueGetEvents(events.data(), n));
  for (const QnAL_QueueEvent& e : events) {
    // A buffer the script deleted meanwhile is held until this count reaches 0.
    Buffer_ReleaseAudioUse(e.bufferId);
    PostMap(kEventAudioQueue, {{"queue_id", static_cast<double>(e.queueId), nullptr},
                               {"buffer_id", static_cast<double>(e.bufferId), nullptr},
                               {"queue_shutdown", e.queueShutdown ? 1.0 : 0.0, nullptr}});
  }
}

void Audio_PostSystemStatusEvent() {
  bool available = false;
  if (Audio_Guard("Audio_EngineIsAvailable")) {
    uint8_t flag = 0;
    Audio_CheckResult(QnAL_EngineIsAvailable(&flag));
    available = flag != 0;
  }
  PostMap(kEventAudioSystemStatus,
          {{"event_type", 0.0, "audio_system_status"}, {"status", 0.0, available ? "available" : "unavailable"}});
}

void Audio_ResetInterface() { g_AudioInterface = AudioInterfaceState{}; }
