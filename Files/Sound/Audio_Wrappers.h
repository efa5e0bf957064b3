// Audio_Wrappers: one guarded wrapper per audio operation the engine offers outside the library.
// Each applies the guard of the audio layer under its own name, presets its default result, calls
// the library operation of the same name, hands the code to Audio_CheckResult and returns the
// out-value, so audio that is off, not running or refusing always yields the default.
//
// Owns: the set of stream files already found, and the buffers' audio reference counts (through
// the buffer table): a buffer whose memory a buffer sound or a queued stretch still uses keeps
// its memory until the count is 0.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QnAL/QnAL.h"

class QnObjectBase;

// ---- Play and streams ----
void Audio_InitPlaySoundParams(AudioPlaySoundParams* params);
void Audio_ReadPlaySoundParams(AudioPlaySoundParams* params, QnObjectBase* source);
int32_t Audio_SoundPlay(const AudioPlaySoundParams& params);
int32_t Audio_StreamCreate(const char* fileName);
int32_t Audio_StreamFree(int32_t id);

// ---- Sounds and instances ----
bool Audio_SoundExists(int32_t id);
int32_t Audio_SoundGetType(int32_t id);
std::string Audio_SoundGetName(int32_t id);
int32_t Audio_SoundGetIdFromVoice(int32_t voice);
int32_t Audio_SoundGetGroupId(int32_t id);
double Audio_SoundGetDuration(int32_t id);
void Audio_SoundStop(int32_t id);
void Audio_SoundPause(int32_t id);
void Audio_SoundResume(int32_t id);
void Audio_SoundStopAll(uint8_t immediate);
void Audio_SoundPauseAll();
void Audio_SoundResumeAll();
bool Audio_SoundIsPlaying(int32_t id);
bool Audio_SoundIsPaused(int32_t id);
void Audio_SoundSetGain(int32_t id, float gain, int32_t milliseconds);
double Audio_SoundGetGain(int32_t id);
void Audio_SoundSetPitch(int32_t id, float pitch);
double Audio_SoundGetPitch(int32_t id);
void Audio_SoundSetPlaybackPosition(int32_t id, float seconds);
double Audio_SoundGetPlaybackPosition(int32_t id);
void Audio_SoundSetListenerMask(int32_t id, uint32_t mask);
int32_t Audio_SoundGetListenerMask(int32_t id);
void Audio_LoopSetState(int32_t id, bool on);
bool Audio_LoopGetState(int32_t id);
void Audio_LoopSetStart(int32_t id, double seconds);
double Audio_LoopGetStart(int32_t id);
void Audio_LoopSetEnd(int32_t id, double seconds);
double Audio_LoopGetEnd(int32_t id);
int32_t Audio_Find(const char* name);
void Audio_SoundList(std::vector<int32_t>* list);

// ---- Engine ----
bool Audio_EngineIsAvailable();
void Audio_EngineSetFalloffModel(int32_t model);
void Audio_EngineSetNumVoices(int32_t count);
double Audio_LinToDb(double lin);
// The emitters in use; the highest index and the table size go to the outs.
int32_t Audio_EngineGetNumEmitters(int32_t* outLast, int32_t* outSize);
void Audio_EngineSetDebugMode(bool on);
// Zeroed when debug mode is off (the library refuses it then).
QnAL_DebugSignal Audio_EngineAcquireDebugSignal();
void Audio_EngineReleaseDebugSignal();
// One record per device source; empty when there are none or they cannot be read.
std::vector<QnAL_DebugInfo> Audio_EngineGetDebugInfo();
double Audio_DbToLin(double db);

// ---- Emitters ----
int32_t Audio_EmitterCreate();
void Audio_EmitterFree(int32_t id);
bool Audio_EmitterExists(int32_t id);
void Audio_EmitterGetPosition(int32_t id, float out[3]);
void Audio_EmitterGetVelocity(int32_t id, float out[3]);
void Audio_EmitterSetPosition(int32_t id, double x, double y, double z);
void Audio_EmitterSetVelocity(int32_t id, double x, double y, double z);
void Audio_EmitterSetFalloff(int32_t id, double reference, double maximum, double factor);
double Audio_EmitterGetGain(int32_t id);
void Audio_EmitterSetGain(int32_t id, double gain, int32_t milliseconds);
double Audio_EmitterGetPitch(int32_t id);
void Audio_EmitterSetPitch(int32_t id, double pitch);
int32_t Audio_EmitterGetListenerMask(int32_t id);
void Audio_EmitterSetListenerMask(int32_t id, uint32_t mask);

// ---- Listener ----
void Audio_ListenerSetPosition(int32_t index, double x, double y, double z);
void Audio_ListenerSetVelocity(int32_t index, double x, double y, double z);
void Audio_ListenerSetOrientation(int32_t index, double fx, double fy, double fz, double ux, double uy, double uz);
int32_t Audio_ListenerGetData(int32_t index);
int32_t Audio_ListenerGetInfo(int32_t index);
int32_t Audio_ListenerGetCount();
void Audio_ListenerSetGain(int32_t index, float gain);
double Audio_ListenerGetGain(int32_t index);
int32_t Audio_ListenerGetGlobalMask();
void Audio_ListenerSetGlobalMask(uint32_t mask);

// ---- Groups ----
bool Audio_GroupUnload(int32_t id);
bool Audio_GroupIsLoaded(int32_t id);
double Audio_GroupGetLoadProgress(int32_t id);
std::string Audio_GroupGetName(int32_t id);
void Audio_GroupStopAll(int32_t id);
void Audio_GroupSetGain(int32_t id, float gain, int32_t milliseconds);
double Audio_GroupGetGain(int32_t id);
std::vector<int32_t> Audio_GroupGetAssetIds(int32_t id);

// ---- Buffer sounds, queues, input ----
int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
bool Audio_BufferSoundFree(int32_t id);
int32_t Audio_QueueCreate(int32_t format, int32_t rate, int32_t channels, uint8_t events);
bool Audio_QueueFree(int32_t queue);
int32_t Audio_QueueBuffer(int32_t queue, int32_t buffer, int32_t offset, int32_t length);
int32_t Audio_QueueGetNumBuffers(int32_t id);
int32_t Audio_InputGetCount();
int32_t Audio_InputGetInfo(int32_t index);
int32_t Audio_InputStart(int32_t index);
int32_t Audio_InputStop(int32_t handle);

// ---- Sync groups ----
int32_t Audio_SyncGroupCreate(bool loop);
void Audio_SyncGroupFree(int32_t index);
int32_t Audio_SyncGroupAddSound(int32_t index, int32_t sound);
void Audio_SyncGroupPlay(int32_t index);
void Audio_SyncGroupPause(int32_t index);
void Audio_SyncGroupResume(int32_t index);
void Audio_SyncGroupStop(int32_t index);
double Audio_SyncGroupGetPlaybackPosition(int32_t index);
bool Audio_SyncGroupIsPlaying(int32_t index);
bool Audio_SyncGroupIsPaused(int32_t index);

// ---- Buses and effects (by library bus id; the structs hold the ids) ----
double Audio_BusGetParameter(int32_t bus, int32_t parameter);
void Audio_BusSetParameter(int32_t bus, int32_t parameter, double value);
void Audio_BusClearEmitters(int32_t bus);
std::vector<int32_t> Audio_BusGetEmitterIds(int32_t bus);
int32_t Audio_EmitterGetBusId(int32_t emitter);
void Audio_EmitterSetBus(int32_t emitter, int32_t bus);

// Forgets the found stream files (tests, the end of a run: the next game's ids name other files).
void Audio_ResetWrappers();
int32_t Audio_VerifiedStreamCount();
