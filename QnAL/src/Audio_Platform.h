// Audio_Platform: the five installed platform tables and the thin utilities built on them.
//
// Owns: the process-wide copies of the allocator, filesystem, logging, mutex and thread tables,
// the library's last-error text, and the holders AudioMutex and AudioThread.
// Does not: restore or clear the tables; the embedding program installs them before QnAL_Init
// and leaves them alone while the library runs.
// Threads: the tables are read from every library thread without a lock, which is safe because
// they no longer change once the library runs. AudioLog formats on the caller's stack; a line
// logged while the thread holds an AudioMutex is written when the thread lets go of its last one,
// so no library thread waits on the embedder's log sinks with a lock of the library held. Those
// lines are written from AudioMutex::Unlock, and so from ~AudioLock: QnAL_LogMustNotThrow tells
// the installed log function so, which must not throw then; AudioLogNoThrow tells it the same for
// the library's destructors and its shutdown. Every API call counts itself on its thread while it
// runs (AudioApiCall) and turns a refused allocation into a failed result: no exception leaves it.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "Platform/ListGrowth.h"
#include "QnAL/QnAL.h"

struct AudioPlatform {
  QnAL_AllocatorTable allocator{};
  QnAL_FileSystemTable fileSystem{};
  QnAL_LoggingTable logging{};
  QnAL_MutexTable mutex{};
  QnAL_ThreadTable thread{};
};
extern AudioPlatform g_AudioPlatform;

constexpr int kAudioLastErrorSize = 1024;
// Lines a thread keeps while it holds the library's locks; past these, lines are only counted.
constexpr size_t kAudioDeferredLogLines = 32768;

// Library allocation through the installed table (defaults when none was installed yet).
void* Audio_Alloc(size_t size);
void Audio_Free(void* block);

void AudioLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into the last-error text and returns the code, so failures read `return Fail(...)`.
QnAL_Result Audio_SetError(QnAL_Result code, const char* format, ...) __attribute__((format(printf, 2, 3)));
QnAL_Result Audio_NullParameter();

// While one is alive on a thread, QnAL_LogMustNotThrow answers true there: for destructors and the
// shutdown, whose checks may log a pending device error that the installed log function would
// otherwise turn into an exception.
class AudioLogNoThrow {
 public:
  AudioLogNoThrow();
  ~AudioLogNoThrow();
  AudioLogNoThrow(const AudioLogNoThrow&) = delete;
  AudioLogNoThrow& operator=(const AudioLogNoThrow&) = delete;
};

// Alive for the whole of each API call, on the calling thread: QnAL_CallUnderWay answers true there,
// so that the embedder, reached from inside the call through its hooks or its allocator, knows not
// to shut the library down under it.
class AudioApiCall {
 public:
  AudioApiCall();
  ~AudioApiCall();
  AudioApiCall(const AudioApiCall&) = delete;
  AudioApiCall& operator=(const AudioApiCall&) = delete;
};

// The result of an API call whose allocation was refused (the allocator has reported it already).
QnAL_Result Audio_OutOfMemory();

// Steady clock in nanoseconds.
int64_t Audio_NowNs();

// A mutex from the installed table. It always holds one: a table that makes none stops the
// process, since a lock that quietly locks nothing lets two threads into what it guards.
class AudioMutex {
 public:
  AudioMutex();
  ~AudioMutex();
  AudioMutex(AudioMutex&&) = delete;
  AudioMutex& operator=(AudioMutex&&) = delete;
  AudioMutex(const AudioMutex&) = delete;
  AudioMutex& operator=(const AudioMutex&) = delete;
  void Lock();
  void Unlock();

 private:
  void* m_mutex = nullptr;
};

class AudioLock {
 public:
  explicit AudioLock(AudioMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~AudioLock() { m_mutex.Unlock(); }
  AudioLock(const AudioLock&) = delete;
  AudioLock& operator=(const AudioLock&) = delete;

 private:
  AudioMutex& m_mutex;
};

class AudioThread {
 public:
  AudioThread() = default;
  ~AudioThread() { Join(); }
  AudioThread(AudioThread&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  AudioThread& operator=(AudioThread&&) = delete;
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;
  void Swap(AudioThread& other) { std::swap(m_handle, other.m_handle); }

  void Start(QnAL_ThreadEntry entry, void* argument);
  void Join();
  bool ShouldExit() const;
  bool Started() const { return m_handle != nullptr; }
  static void Sleep(uint32_t milliseconds);

 private:
  void* m_handle = nullptr;
};

// File functions over the engine's stream registry; without an engine they fail quietly.
struct AudioFile;
void AudioFile_Open(const char* path, void* user, void (*onOpen)(AudioFile* file, void* user),
                    QnAL_FileFailedFn onFail);
size_t AudioFile_Read(void* buffer, size_t elementSize, size_t count, AudioFile* file);
int AudioFile_Seek(AudioFile* file, int32_t offset, int origin);
int32_t AudioFile_Tell(AudioFile* file);
int AudioFile_Close(AudioFile* file);
