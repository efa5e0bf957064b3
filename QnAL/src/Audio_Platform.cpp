// Audio_Platform: the platform tables, their defaults and setters, logging and the holders
// (see the header).
#include "QnAL/src/Audio_Platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Assert.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/Audio_Main.h"

AudioPlatform g_AudioPlatform;

namespace {

char g_LastError[kAudioLastErrorSize] = {};

// Log lines of a thread that holds audio locks wait here until it holds none: the installed log
// function writes to the embedder's sinks (files opened per line, standard output into a pipe that
// may be full, a window's text under its own lock), and the main thread waits on these locks for
// every audio call, so a line written under one could stall the game or close a cycle of locks.
// Every kept line is written, in order; lines past the bound are counted and told in one line of
// their own. The bound is for memory alone and lies far above what one hold logs: the mixer holds
// its locks over one block of every voice, and each voice may warn a few times about itself in it.
static_assert(kAudioDeferredLogLines >= 8 * static_cast<size_t>(kMaxVoiceLimit),
              "one hold may keep a few lines of every voice the device allows");
constexpr size_t kDroppedLineBytes = 96;
struct AudioLogDeferred {
  int32_t locksHeld = 0;
  int32_t flushes = 0;  // nested when a sink takes a lock of the library and logs under it
  int32_t noThrow = 0;  // AudioLogNoThrow scopes alive
  int32_t apiCalls = 0;  // API calls under way, nested when one calls another
  std::vector<std::pair<int, std::string>> lines;
  size_t dropped = 0;
  int droppedLevel = 0;  // the most severe level among the dropped lines
};
thread_local AudioLogDeferred t_audioLog;

void AudioLog_Keep(int level, const char* text) {
  if (t_audioLog.lines.size() < kAudioDeferredLogLines) {
    t_audioLog.lines.emplace_back(level, text);
    return;
  }
  t_audioLog.droppedLevel = t_audioLog.dropped == 0 ? level : std::min(t_audioLog.droppedLevel, level);
  ++t_audioLog.dropped;
}

// Runs from the release of the thread's last lock, which is a destructor: the installed log
// function learns this through QnAL_LogMustNotThrow and must not throw while it is true.
void AudioLog_Flush() {
  // Taken out first: a line written here may be logged again by a lock taken inside the sink.
  std::vector<std::pair<int, std::string>> lines;
  lines.swap(t_audioLog.lines);
  const size_t dropped = std::exchange(t_audioLog.dropped, 0);
  if (!g_AudioPlatform.logging.log) return;
  struct FlushDepth {
    FlushDepth() { ++t_audioLog.flushes; }
    ~FlushDepth() { --t_audioLog.flushes; }
    FlushDepth(const FlushDepth&) = delete;
    FlushDepth& operator=(const FlushDepth&) = delete;
  } depth;
  for (const auto& [level, text] : lines) g_AudioPlatform.logging.log(level, text.c_str());
  if (dropped > 0) {
    char text[kDroppedLineBytes];
    snprintf(text, sizeof text, "Warning: %zu more audio log lines were dropped\n", dropped);
    g_AudioPlatform.logging.log(t_audioLog.droppedLevel, text);
  }
}

// ---- Defaults ------------------------------------------------------------------------------------

void* DefaultAlloc(size_t size) { return calloc(1, size ? size : 1); }
void* DefaultAllocAligned(size_t, size_t size) { return calloc(1, size ? size : 1); }
void DefaultFree(void* block) { free(block); }

void DefaultOpen(const char* path, void* user, QnAL_FileOpenedFn onOpen, QnAL_FileFailedFn onFail) {
  FILE* f = fopen(path, "rb");
  if (f)
    onOpen(f, user);
  else
    onFail(user);
}
int DefaultClose(void* handle) { return fclose(static_cast<FILE*>(handle)); }
size_t DefaultRead(void* buffer, size_t elementSize, size_t count, void* handle) {
  return fread(buffer, elementSize, count, static_cast<FILE*>(handle));
}
int DefaultSeek(void* handle, int32_t offset, int origin) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  return fseek(static_cast<FILE*>(handle), offset, whence);
}
int32_t DefaultTell(void* handle) { return static_cast<int32_t>(ftell(static_cast<FILE*>(handle))); }

void DefaultLog(int, const char* text) { fputs(text, stdout); }

void* DefaultMutexCreate() { return new std::recursive_mutex(); }
void DefaultMutexDestroy(void* m) { delete static_cast<std::recursive_mutex*>(m); }
void DefaultMutexLock(void* m) { static_cast<std::recursive_mutex*>(m)->lock(); }
void DefaultMutexUnlock(void* m) { static_cast<std::recursive_mutex*>(m)->unlock(); }

struct DefaultThreadRecord {
  std::thread thread;
  std::atomic<bool> exit{false};
};
void DefaultThreadCreate(void** out, QnAL_ThreadEntry entry, void* argument) {
  auto* record = new DefaultThreadRecord();
  *out = record;
  record->thread = std::thread([entry, argument] { entry(argument); });
}
void DefaultThreadJoin(void* handle) {
  auto* record = static_cast<DefaultThreadRecord*>(handle);
  if (!record) return;
  record->exit.store(true);
  if (record->thread.joinable() && record->thread.get_id() != std::this_thread::get_id()) record->thread.join();
  delete record;
}
void DefaultThreadSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
bool DefaultThreadShouldExit(void* handle) {
  return handle && static_cast<DefaultThreadRecord*>(handle)->exit.load();
}

constexpr QnAL_AllocatorTable kDefaultAllocator = {DefaultAlloc, DefaultAllocAligned, DefaultFree};
// On this platform the "wide" open takes the UTF-8 path as it is: the file system speaks UTF-8.
constexpr QnAL_FileSystemTable kDefaultFileSystem = {DefaultOpen, DefaultClose, DefaultRead, DefaultSeek,
                                                     DefaultTell};
constexpr QnAL_LoggingTable kDefaultLogging = {DefaultLog};
constexpr QnAL_MutexTable kDefaultMutex = {DefaultMutexCreate, DefaultMutexDestroy, DefaultMutexLock,
                                           DefaultMutexUnlock};
constexpr QnAL_ThreadTable kDefaultThread = {DefaultThreadCreate, DefaultThreadJoin, DefaultThreadSleep,
                                             DefaultThreadShouldExit};

const QnAL_MutexTable& MutexTable() {
  return g_AudioPlatform.mutex.create ? g_AudioPlatform.mutex : kDefaultMutex;
}
const QnAL_ThreadTable& ThreadTable() {
  return g_AudioPlatform.thread.create ? g_AudioPlatform.thread : kDefaultThread;
}

}  // namespace

// ---- Setters -------------------------------------------------------------------------------------

QnAL_Result QnAL_SetAllocator(const QnAL_AllocatorTable* t) try {
  const AudioApiCall call;
  if (!t) {
    g_AudioPlatform.allocator = kDefaultAllocator;
    return QnAL_Ok;
  }
  if (!t->alloc || !t->allocAligned || !t->free)
    return Audio_SetError(QnAL_NullParameter, "Required allocator function was not supplied\n");
  g_AudioPlatform.allocator = *t;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_SetFileSystem(const QnAL_FileSystemTable* t) try {
  const AudioApiCall call;
  if (!t) {
    g_AudioPlatform.fileSystem = kDefaultFileSystem;
    return QnAL_Ok;
  }
  if (!t->open || !t->close || !t->read || !t->seek || !t->tell)
    return Audio_SetError(QnAL_NullParameter, "Required filesystem function was not supplied\n");
  g_AudioPlatform.fileSystem = *t;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_SetLogging(const QnAL_LoggingTable* t) try {
  const AudioApiCall call;
  if (!t) {
    g_AudioPlatform.logging = kDefaultLogging;
    return QnAL_Ok;
  }
  if (!t->log) return Audio_SetError(QnAL_NullParameter, "Required logging function was not supplied\n");
  g_AudioPlatform.logging = *t;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_SetMutex(const QnAL_MutexTable* t) try {
  const AudioApiCall call;
  if (!t) {
    g_AudioPlatform.mutex = kDefaultMutex;
    return QnAL_Ok;
  }
  if (!t->create || !t->destroy || !t->lock || !t->unlock)
    return Audio_SetError(QnAL_NullParameter, "Required mutex function was not supplied\n");
  g_AudioPlatform.mutex = *t;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_SetThread(const QnAL_ThreadTable* t) try {
  const AudioApiCall call;
  if (!t) {
    g_AudioPlatform.thread = kDefaultThread;
    return QnAL_Ok;
  }
  if (!t->create || !t->join || !t->sleep || !t->shouldExit)
    return Audio_SetError(QnAL_NullParameter, "Required thread function was not supplied\n");
  g_AudioPlatform.thread = *t;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GetDefaultFileSystem(QnAL_FileSystemTable* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = kDefaultFileSystem;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Utilities -----------------------------------------------------------------------------------

void* Audio_Alloc(size_t size) {
  return g_AudioPlatform.allocator.alloc ? g_AudioPlatform.allocator.alloc(size) : DefaultAlloc(size);
}

void Audio_Free(void* block) {
  if (!block) return;
  if (g_AudioPlatform.allocator.free)
    g_AudioPlatform.allocator.free(block);
  else
    DefaultFree(block);
}

void AudioLog(int level, const char* format, ...) {
  if (!g_AudioPlatform.logging.log) return;
  char text[1024] = {};
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (t_audioLog.locksHeld > 0) {
    AudioLog_Keep(level, text);
    return;
  }
  g_AudioPlatform.logging.log(level, text);
}

bool QnAL_LogMustNotThrow() { return t_audioLog.flushes > 0 || t_audioLog.noThrow > 0; }

AudioLogNoThrow::AudioLogNoThrow() { ++t_audioLog.noThrow; }
AudioLogNoThrow::~AudioLogNoThrow() { --t_audioLog.noThrow; }

bool QnAL_CallUnderWay() { return t_audioLog.apiCalls > 0; }

AudioApiCall::AudioApiCall() { ++t_audioLog.apiCalls; }
AudioApiCall::~AudioApiCall() { --t_audioLog.apiCalls; }

QnAL_Result Audio_OutOfMemory() { return Audio_SetError(QnAL_Failed, "Audio library ran out of memory\n"); }

QnAL_Result Audio_SetError(QnAL_Result code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(g_LastError, sizeof g_LastError, format, args);
  va_end(args);
  return code;
}

QnAL_Result Audio_NullParameter() { return Audio_SetError(QnAL_NullParameter, "A given parameter was nullptr\n"); }

const char* QnAL_GetLastError() { return g_LastError; }

int64_t Audio_NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

AudioMutex::AudioMutex() : m_mutex(MutexTable().create()) {
  // The embedder's mutex is an allocation of its own: refused, it fails the call that needed it.
  if (!m_mutex) throw std::bad_alloc();
}
AudioMutex::~AudioMutex() { MutexTable().destroy(m_mutex); }
void AudioMutex::Lock() {
  MutexTable().lock(m_mutex);
  ++t_audioLog.locksHeld;
}
void AudioMutex::Unlock() {
  MutexTable().unlock(m_mutex);
  if (--t_audioLog.locksHeld == 0 && !t_audioLog.lines.empty()) AudioLog_Flush();
}

void AudioThread::Start(QnAL_ThreadEntry entry, void* argument) {
  if (m_handle) return;
  ThreadTable().create(&m_handle, entry, argument);
}
void AudioThread::Join() {
  if (!m_handle) return;
  // The thread polls ShouldExit through this holder, so the handle stays until it has ended.
  ThreadTable().join(m_handle);
  m_handle = nullptr;
}
bool AudioThread::ShouldExit() const { return m_handle && ThreadTable().shouldExit(m_handle); }
void AudioThread::Sleep(uint32_t milliseconds) { ThreadTable().sleep(milliseconds); }

// ---- Files ---------------------------------------------------------------------------------------

void AudioFile_Open(const char* path, void* user, void (*onOpen)(AudioFile*, void*), QnAL_FileFailedFn onFail) {
  if (AudioEngine* engine = AudioEngine::Get(); engine && engine->Registry()) {
    engine->Registry()->OpenAsync(path, user, onOpen, onFail);
    return;
  }
  onFail(user);
}

size_t AudioFile_Read(void* buffer, size_t elementSize, size_t count, AudioFile* file) {
  AudioEngine* engine = AudioEngine::Get();
  return engine && engine->Registry() ? engine->Registry()->Read(buffer, elementSize, count, file) : 0;
}
int AudioFile_Seek(AudioFile* file, int32_t offset, int origin) {
  AudioEngine* engine = AudioEngine::Get();
  return engine && engine->Registry() ? engine->Registry()->Seek(file, offset, origin) : -1;
}
int32_t AudioFile_Tell(AudioFile* file) {
  AudioEngine* engine = AudioEngine::Get();
  return engine && engine->Registry() ? engine->Registry()->Tell(file) : -1;
}
int AudioFile_Close(AudioFile* file) {
  AudioEngine* engine = AudioEngine::Get();
  return engine && engine->Registry() ? engine->Registry()->Close(file) : -1;
}
