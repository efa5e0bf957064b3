// QnAL: the engine's own audio library, its public face.
//
// Owns: nothing here; this header declares the flat C-style calls, their result codes, the five
// platform tables the embedding program installs, and the records the take-next calls fill.
// Does not: throw. Every call but QnAL_GetLastError, QnAL_LogMustNotThrow and QnAL_CallUnderWay
// returns a QnAL_Result and hands results back through out-pointers, testing null out-pointers
// first. A call whose allocation is refused returns QnAL_Failed with an out-of-memory text.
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
// True while a log function called on this thread must not throw, whether or not a library call
// is under way: while the thread writes the lines the library kept under its locks (written as it
// lets go of its last lock, which a lock's destructor does), and inside a sync group's or a stream
// queue's destructor and the shutdown (QnAL_Quit, with every destructor it runs), which an
// exception would end the process from or leave half done.
bool QnAL_LogMustNotThrow();
// True while one of the library's calls runs on this thread: what the embedder's hooks or its
// allocator do then runs inside that call, which must return before the library may be quit, and
// an exception from them would cross the library.
bool QnAL_CallUnderWay();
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
// Voice ids run on across a quit and a new start, so that an id kept from before never names a
// new voice; once nothing can hold one (the end of a game's run), they start again at the first.
void QnAL_ResetVoiceIds();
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
// The buffer id of a stretch that a queue without events has finished; its hold is the caller's.
QnAL_Result QnAL_QueuePopReleasedBuffer(int32_t* outBufferId);
QnAL_Result QnAL_GroupPopLoadedEvent(int32_t* outGroup);
QnAL_Result QnAL_GroupPopReleasedData(void** outData);
QnAL_Result QnAL_InputGetNumActive(int32_t* out);
QnAL_Result QnAL_InputGetAvailable(int32_t handle, int32_t* outBytes);
QnAL_Result QnAL_InputRead(int32_t handle, void* data, int32_t bytes);

// ---- Sounds and voices ---------------------------------------------------------------------------

// One play request as the runner fills it; the library copies what it needs.
struct AudioPlaySoundParams {
  uint32_t kind = 0;  // 0 plain, 1 at a position, 2 on an emitter
  int32_t sound = -1;
  double priority = 0.0;
  bool loop = false;
  double gain = 1.0;
  double offset = -1.0;  // seconds; -1 plays from the sound's own start position
  double pitch = 1.0;
  uint32_t listenerMask = 1;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float falloffReference = 0.0f;
  float falloffMaximum = 0.0f;
  float falloffFactor = 1.0f;
  int32_t emitter = -1;
};

// One entry of the game file's sound list.
struct SoundAssetRecord {
  const char* name;
  const char* path;  // null unless the sound streams from its own file
  int32_t kind;
  float gain;
  int32_t groupId;
  int32_t groupIndex;
  float duration;
};

QnAL_Result QnAL_AudioCreate(const SoundAssetRecord* record, int32_t* outId);
// data: a u32 byte length followed by that many bytes, vouched for by the caller.
QnAL_Result QnAL_AudioSetData(int32_t groupId, int32_t groupIndex, const void* data);
QnAL_Result QnAL_Find(const char* name, int32_t* outId);
QnAL_Result QnAL_AudioGetCount(int32_t* out);
QnAL_Result QnAL_AudioList(int32_t* out);
QnAL_Result QnAL_AudioGetName(int32_t id, const char** out);
QnAL_Result QnAL_AudioGetType(int32_t id, int32_t* out);
QnAL_Result QnAL_AudioGetDuration(int32_t id, float* out);
QnAL_Result QnAL_AudioGetGroupId(int32_t id, int32_t* out);
QnAL_Result QnAL_AudioGetStreamPath(int32_t id, const char** out);

QnAL_Result QnAL_AudioPlay(const AudioPlaySoundParams* params, int32_t* outVoice);
QnAL_Result QnAL_AudioStop(int32_t id);
QnAL_Result QnAL_AudioStopAll(uint8_t immediate);
QnAL_Result QnAL_AudioPause(int32_t id);
QnAL_Result QnAL_AudioResume(int32_t id);
QnAL_Result QnAL_AudioPauseAll();
QnAL_Result QnAL_AudioResumeAll();
QnAL_Result QnAL_AudioExists(int32_t id, uint8_t* out);
QnAL_Result QnAL_AudioIsPlaying(int32_t id, uint8_t* out);
QnAL_Result QnAL_AudioIsPaused(int32_t id, uint8_t* out);
QnAL_Result QnAL_AudioGetIdFromVoice(int32_t voice, int32_t* out);
QnAL_Result QnAL_AudioGetGain(int32_t id, float* out);
QnAL_Result QnAL_AudioSetGain(int32_t id, float gain, int32_t milliseconds);
QnAL_Result QnAL_AudioGetPitch(int32_t id, float* out);
QnAL_Result QnAL_AudioSetPitch(int32_t id, float pitch);
QnAL_Result QnAL_AudioGetListenerMask(int32_t id, uint32_t* out);
QnAL_Result QnAL_AudioSetListenerMask(int32_t id, uint32_t mask);
QnAL_Result QnAL_AudioGetPlaybackPosition(int32_t id, float* out);
QnAL_Result QnAL_AudioSetPlaybackPosition(int32_t id, float seconds);
QnAL_Result QnAL_LoopGetStart(int32_t id, double* out);
QnAL_Result QnAL_LoopGetEnd(int32_t id, double* out);
QnAL_Result QnAL_LoopGetState(int32_t id, uint8_t* out);
QnAL_Result QnAL_LoopSetStart(int32_t id, double seconds);
QnAL_Result QnAL_LoopSetEnd(int32_t id, double seconds);
QnAL_Result QnAL_LoopSetState(int32_t id, uint8_t on);
QnAL_Result QnAL_EngineSetNumVoices(int32_t count);

// ---- Audio groups --------------------------------------------------------------------------------

QnAL_Result QnAL_GroupCreate(const char* name, const char* fileName, int32_t* outId);
QnAL_Result QnAL_GroupGetCount(int32_t* out);
// 0 unloaded, 1 loading, 2 loaded, 3 unloading.
QnAL_Result QnAL_GroupIsLoaded(int32_t id, int32_t* outState);
QnAL_Result QnAL_GroupGetName(int32_t id, const char** out);
QnAL_Result QnAL_GroupGetFilePath(int32_t id, const char** out);
// The image becomes the library's until QnAL_GroupPopReleasedData hands it back.
QnAL_Result QnAL_GroupLoad(int32_t id, void* image);
QnAL_Result QnAL_GroupUnload(int32_t id);
QnAL_Result QnAL_GroupGetLoadProgress(int32_t id, double* out);
QnAL_Result QnAL_GroupSetGain(int32_t id, float gain, int32_t milliseconds);
QnAL_Result QnAL_GroupGetGain(int32_t id, float* out);
QnAL_Result QnAL_GroupStopAll(int32_t id);
QnAL_Result QnAL_GroupGetNumAssets(int32_t id, int32_t* out);
QnAL_Result QnAL_GroupGetAssetIds(int32_t id, int32_t* out);

// ---- Streams -------------------------------------------------------------------------------------

// A sound read from its file while it plays; the header is read at once when the file opens.
QnAL_Result QnAL_StreamCreate(const char* path, uint8_t ogg, int32_t* outId);
QnAL_Result QnAL_StreamFree(int32_t id);

// ---- Sync groups ---------------------------------------------------------------------------------

QnAL_Result QnAL_SyncGroupCreate(int32_t loop, int32_t* outIndex);
QnAL_Result QnAL_SyncGroupFree(int32_t index);
QnAL_Result QnAL_SyncGroupAddSound(int32_t index, int32_t soundId, int32_t* outPosition);
QnAL_Result QnAL_SyncGroupPlay(int32_t index);
QnAL_Result QnAL_SyncGroupPause(int32_t index);
QnAL_Result QnAL_SyncGroupResume(int32_t index);
QnAL_Result QnAL_SyncGroupStop(int32_t index);
QnAL_Result QnAL_SyncGroupIsPlaying(int32_t index, uint8_t* out);
QnAL_Result QnAL_SyncGroupIsPaused(int32_t index, uint8_t* out);
QnAL_Result QnAL_SyncGroupGetPlaybackPosition(int32_t index, float* out);

// ---- Buffer sounds and play queues ---------------------------------------------------------------

// The data must stay where it is until the sound is freed: the device reads it in place.
QnAL_Result QnAL_BufferSoundCreate(const void* data, int32_t bufferId, int32_t bytesPerSample, int32_t rate,
                                   int32_t offset, int32_t length, int32_t layout, int32_t* outId);
QnAL_Result QnAL_BufferSoundFree(int32_t id, int32_t* outBufferId);
QnAL_Result QnAL_QueueCreate(int32_t bytesPerSample, int32_t rate, int32_t layout, uint8_t events, int32_t* outId);
QnAL_Result QnAL_QueueBuffer(int32_t queue, const void* data, int32_t bufferId, int32_t offset, int32_t length,
                             int32_t* outVoice);
QnAL_Result QnAL_QueueFree(int32_t queue);
QnAL_Result QnAL_QueueGetNumBuffers(int32_t id, int32_t* out);

// ---- Emitters, listener, falloff -----------------------------------------------------------------

QnAL_Result QnAL_EmitterCreate(int32_t* outId);
QnAL_Result QnAL_EmitterExists(int32_t id, uint8_t* out);
QnAL_Result QnAL_EmitterFree(int32_t id);
QnAL_Result QnAL_EmitterGetGain(int32_t id, float* out);
QnAL_Result QnAL_EmitterSetGain(int32_t id, double gain, int32_t milliseconds);
QnAL_Result QnAL_EmitterGetPitch(int32_t id, float* out);
QnAL_Result QnAL_EmitterSetPitch(int32_t id, double pitch);
QnAL_Result QnAL_EmitterGetListenerMask(int32_t id, uint32_t* out);
QnAL_Result QnAL_EmitterSetListenerMask(int32_t id, uint32_t mask);
QnAL_Result QnAL_EmitterGetPosition(int32_t id, float* x, float* y, float* z);
QnAL_Result QnAL_EmitterGetVelocity(int32_t id, float* x, float* y, float* z);
QnAL_Result QnAL_EmitterSetPosition(int32_t id, double x, double y, double z);
QnAL_Result QnAL_EmitterSetVelocity(int32_t id, double x, double y, double z);
QnAL_Result QnAL_EmitterSetFalloff(int32_t id, double reference, double maximum, double factor);
QnAL_Result QnAL_EngineGetNumEmitters(int32_t* outLast, int32_t* outSize, int32_t* outInUse);
QnAL_Result QnAL_EngineSetFalloffModel(int32_t model);
QnAL_Result QnAL_EngineGetFalloffModel(int32_t* out);
QnAL_Result QnAL_ListenerGetCount(int32_t* out);
QnAL_Result QnAL_ListenerGetData(int32_t index, float* out12);
QnAL_Result QnAL_ListenerGetGain(int32_t index, float* out);
QnAL_Result QnAL_ListenerSetGain(int32_t index, float gain);
QnAL_Result QnAL_ListenerSetPosition(int32_t index, double x, double y, double z);
QnAL_Result QnAL_ListenerSetVelocity(int32_t index, double x, double y, double z);
QnAL_Result QnAL_ListenerSetOrientation(int32_t index, double fx, double fy, double fz, double ux, double uy,
                                        double uz);
QnAL_Result QnAL_ListenerGetInfo(int32_t index, const char** outName, uint32_t* outMask, int32_t* outIndex);
QnAL_Result QnAL_ListenerGetGlobalMask(uint32_t* out);
QnAL_Result QnAL_ListenerSetGlobalMask(uint32_t mask);

// ---- Audio input ---------------------------------------------------------------------------------

QnAL_Result QnAL_InputGetCount(int32_t* out);
QnAL_Result QnAL_InputGetInfo(int32_t index, const char** outName);
QnAL_Result QnAL_InputStart(int32_t index, int32_t* outHandle);
QnAL_Result QnAL_InputStop(int32_t handle);

// ---- Buses and effects ---------------------------------------------------------------------------

QnAL_Result QnAL_BusCreate(int32_t* outHandle);
QnAL_Result QnAL_BusDestroy(int32_t handle);
// Parameter 0 is bypass (0 or 1), 1 the gain.
QnAL_Result QnAL_BusGetParameter(int32_t handle, int32_t parameter, double* out);
QnAL_Result QnAL_BusSetParameter(int32_t handle, int32_t parameter, double value);
QnAL_Result QnAL_BusGetEffect(int32_t handle, int32_t slot, int32_t* outEffect);
QnAL_Result QnAL_BusSetEffect(int32_t handle, int32_t slot, int32_t effect);
QnAL_Result QnAL_BusClearEffect(int32_t handle, int32_t slot);
QnAL_Result QnAL_BusClearEmitters(int32_t handle);
QnAL_Result QnAL_BusGetNumEmitters(int32_t handle, int32_t* out);
QnAL_Result QnAL_BusGetEmitterIds(int32_t handle, int32_t* out);
QnAL_Result QnAL_EmitterGetBus(int32_t emitter, int32_t* outHandle);
QnAL_Result QnAL_EmitterSetBus(int32_t emitter, int32_t handle);
QnAL_Result QnAL_EffectCreate(int32_t kind, const double* params, int32_t* outHandle);
QnAL_Result QnAL_EffectDestroy(int32_t handle);
QnAL_Result QnAL_EffectSetParam(int32_t handle, int32_t parameter, double value);
QnAL_Result QnAL_EffectSetSubEffect(int32_t eq, int32_t slot, int32_t effect);
