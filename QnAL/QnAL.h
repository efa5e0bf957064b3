// QnAL: the engine's own audio library, its public face.
//
// Owns: nothing here; this header declares the flat C-style calls, their result codes, the five
// platform tables the embedding program installs, and the records the take-next calls fill.
// Does not: throw. Every call but QnAL_GetLastError returns a QnAL_Result and hands results back
// through out-pointers, testing null out-pointers first.
// Threads: the API is called from the embedding program's main thread only; the library's own
// threads (the output mixer, four decoder workers) reach the OS only through the platform tables.
#pragma once

#include <cstddef>
#include <cstdint>

enum QnAL_Result : int32_t {
  QnAL_Ok = 0,
  QnAL_Failed = 1,
  QnAL_Uninitialised = 2,
  QnAL_NullParameter = 3,
  QnAL_NotAllowed = 4,
  QnAL_InvalidHandle = 5,
  QnAL_InvalidSoundInstance = 6,
  QnAL_InvalidValue = 7,
  QnAL_NoMoreData = 8,
};

// ---- Platform tables -----------------------------------------------------------------------------

using QnAL_FileOpenedFn = void (*)(void* handle, void* user);
using QnAL_FileFailedFn = void (*)(void* user);
using QnAL_ThreadEntry = int (*)(void* argument);

struct QnAL_AllocatorTable {
  // Must return zero-filled memory: delay lines and decoded sounds are used without clearing.
  void* (*alloc)(size_t size);
  void* (*allocAligned)(size_t alignment, size_t size);
  void (*free)(void* block);
};

struct QnAL_FileSystemTable {
  // Continuation-passing: calls exactly one of onOpen or onFail, possibly before it returns.
  void (*open)(const char* path, void* user, QnAL_FileOpenedFn onOpen, QnAL_FileFailedFn onFail);
  int (*close)(void* handle);
  size_t (*read)(void* buffer, size_t elementSize, size_t count, void* handle);
  int (*seek)(void* handle, int32_t offset, int origin);
  int32_t (*tell)(void* handle);
};

struct QnAL_LoggingTable {
  void (*log)(int level, const char* text);
};

struct QnAL_MutexTable {
  // Mutexes must be recursive: several paths lock one they already hold.
  void* (*create)();
  void (*destroy)(void* mutex);
  void (*lock)(void* mutex);
  void (*unlock)(void* mutex);
};

struct QnAL_ThreadTable {
  void (*create)(void** outHandle, QnAL_ThreadEntry entry, void* argument);
  // Asks the thread to stop (what shouldExit then answers), waits for it and releases the handle.
  void (*join)(void* handle);
  void (*sleep)(uint32_t milliseconds);
  bool (*shouldExit)(void* handle);
};

// Log levels of the library.
constexpr int kQnALLogError = 2;
constexpr int kQnALLogWarning = 3;
constexpr int kQnALLogNote = 4;
constexpr int kQnALLogDetail = 5;

// A null table installs the library's defaults.
QnAL_Result QnAL_SetAllocator(const QnAL_AllocatorTable* table);
QnAL_Result QnAL_SetFileSystem(const QnAL_FileSystemTable* table);
QnAL_Result QnAL_SetLogging(const QnAL_LoggingTable* table);
QnAL_Result QnAL_SetMutex(const QnAL_MutexTable* table);
QnAL_Result QnAL_SetThread(const QnAL_ThreadTable* table);
// The "wide" file table: the runner installs this one.
QnAL_Result QnAL_GetDefaultFileSystem(QnAL_FileSystemTable* out);

// ---- Records -------------------------------------------------------------------------------------

struct QnAL_EndedEvent {
  int32_t soundId;   // the voice id
  int32_t assetId;   // the sound the voice played
  uint8_t wasStopped;
};

struct QnAL_DebugSignal {
  const float* samples;
  int32_t frames;
  int32_t channels;
};

struct QnAL_DebugInfo {
  int32_t sourceId;
  int32_t bufferId;
  const char* bufferName;
  int32_t syncMasterId;
  int32_t queuedBuffers;
  int32_t gain65535;
  uint32_t sampleOffset;
  float seconds;
  int32_t state;
};

struct QnAL_QueueEvent {
  int32_t queueId;
  int32_t bufferId;
  uint8_t queueShutdown;
};

// ---- Frame ---------------------------------------------------------------------------------------

QnAL_Result QnAL_Init();
QnAL_Result QnAL_Quit();
QnAL_Result QnAL_Tick();
QnAL_Result QnAL_SubTick();
const char* QnAL_GetLastError();

QnAL_Result QnAL_EngineIsAvailable(uint8_t* out);
QnAL_Result QnAL_EngineSetDebugMode(int32_t on);
QnAL_Result QnAL_EngineAcquireDebugSignal(QnAL_DebugSignal* out);
QnAL_Result QnAL_EngineReleaseDebugSignal();
QnAL_Result QnAL_EngineGetDebugInfoCount(int32_t* out);
QnAL_Result QnAL_EngineGetDebugInfo(QnAL_DebugInfo* out);
QnAL_Result QnAL_EngineGetSampleRate(int32_t* out);
QnAL_Result QnAL_DbToLin(double db, double* out);
QnAL_Result QnAL_LinToDb(double lin, double* out);
QnAL_Result QnAL_AudioPopEndedEvent(QnAL_EndedEvent* out);

// Queue events and audio input (their producers come with the play-queue and input calls).
QnAL_Result QnAL_QueueGetNumEvents(int32_t* out);
QnAL_Result QnAL_QueueGetEvents(QnAL_QueueEvent* out, int32_t count);
QnAL_Result QnAL_GroupPopLoadedEvent(int32_t* outGroup);
QnAL_Result QnAL_GroupPopReleasedData(void** outData);
QnAL_Result QnAL_InputGetNumActive(int32_t* out);
QnAL_Result QnAL_InputGetAvailable(int32_t handle, int32_t* outBytes);
QnAL_Result QnAL_InputRead(int32_t handle, void* data, int32_t bytes);
