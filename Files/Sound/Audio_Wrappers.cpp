// Audio_Wrappers: the guarded audio operations (see the header).
#include "Files/Sound/Audio_Wrappers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Misc.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Support/DS_Map.h"

namespace {

// The two sample formats this layer accepts, by code. The library is not given the code itself:
// BytesPerSample turns 1 into 1 byte and 4 into 2 bytes for it.
constexpr int32_t kFormatU8 = 1;
constexpr int32_t kFormatS16 = 4;
// Both limits are inclusive: 8000 and 48000 pass the checks in Audio_BufferSoundCreate and
// Audio_QueueCreate, while 7999 and 48001 are refused.
constexpr int32_t kMinRate = 8000;
constexpr int32_t kMaxRate = 48000;
// Valid channel codes are 0, 1 and 2. The checks cast the code to unsigned first, so one
// comparison refuses negatives as well: -1 becomes 4294967295, which is above 2.
constexpr uint32_t kMaxChannelCode = 2;
// Reported to scripts by Audio_InputGetInfo. It is not passed to the library, so changing it alone
// changes what scripts are told and not how input is recorded.
constexpr int32_t kInputRate = 16000;
constexpr int32_t kStreamPathBytes = 4096;

// Ids of streams whose file has already been found, so that Audio_SoundPlay looks for the file
// once and not at every play. Audio_StreamCreate and Audio_SoundPlay add ids; Audio_StreamFree and
// Audio_ResetWrappers take them out.
std::set<int32_t> g_VerifiedStreams;

// Guard, call, check: the default stays when the layer may not call or the library refuses.
template <typename Call>
bool Run(const char* name, Call call) {
  // When the guard refuses, the call is not made, so the locals its lambda captures by reference
  // keep the values they were given. The name is what the guard's warning prints.
  if (!Audio_Guard(name)) return false;
  // Any code but QnAL_Ok gives false, also QnAL_NoMoreData, which Audio_CheckResult passes without
  // a report. A false result therefore does not prove that something was reported.
  return Audio_CheckResult(call()) == QnAL_Ok;
}

// Everything other than kFormatU8 counts as 2 bytes, so callers must have refused unsupported
// formats before they ask.
int32_t BytesPerSample(int32_t format) { return format == kFormatU8 ? 1 : 2; }

// A missing member gives the fallback. Callers pass the field's present value as the fallback, so
// a struct changes just the fields it names.
double MemberReal(QnObjectBase* s, const char* name, double fallback) {
  RValue* v = QnObjectBase_FindMemberByName(s, name);
  return v ? RValue_ToReal(v) : fallback;
}

// The kind is tested before pObj is read, and pObj before its objectKind, so the order of the
// three tests matters. Objects of another kind than a plain one do not count as structs.
bool PositionIsStruct(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind == OBJECT_KIND_PLAIN;
}

// Gives the full path in the save area or in the bundle. An empty string stands for every failure,
// and Audio_StreamCreate reports it as a file that was not found.
std::string ResolvedPath(bool save, const char* name) {
  // The buffer holds 4097 bytes, terminator included. The length test below refuses 4096
  // characters or more, so the longest path that gets through has 4095.
  std::vector<char> path(kStreamPathBytes + 1);
  const int32_t r = save ? LoadSave_SavePath(path.data(), static_cast<int32_t>(path.size()), name)
                         : LoadSave_BundlePath(path.data(), static_cast<int32_t>(path.size()), name);
  // A path that fills the buffer may have been cut: refuse it rather than open another file.
  if (r != 0 || path[0] == 0 || strlen(path.data()) >= static_cast<size_t>(kStreamPathBytes)) return {};
  // The return type makes this a copy, which is needed because the vector holding the characters
  // ends with the function.
  return path.data();
}

}  // namespace

// Forgetting the ids costs no more than a fresh file check at the next play of each stream.
void Audio_ResetWrappers() { g_VerifiedStreams.clear(); }
int32_t Audio_VerifiedStreamCount() { return static_cast<int32_t>(g_VerifiedStreams.size()); }

// ---- Play and streams ----------------------------------------------------------------------------

void Audio_InitPlaySoundParams(AudioPlaySoundParams* params) { *params = AudioPlaySoundParams{}; }

// Fills the record from a script struct, starting from the defaults so that absent members keep
// them. It does not apply the guard, so it also works with audio off. An emitter wins over a
// position: when both members are there, the position is not looked at.
void Audio_ReadPlaySoundParams(AudioPlaySoundParams* p, QnObjectBase* s) {
  Audio_InitPlaySoundParams(p);
  if (RValue* v = QnObjectBase_FindMemberByName(s, "sound")) p->sound = RValue_ToInt32(v);
  p->priority = MemberReal(s, "priority", p->priority);
  if (RValue* v = QnObjectBase_FindMemberByName(s, "loop")) p->loop = RValue_ToBool(v);
  const double gain = MemberReal(s, "gain", p->gain);
  // Written as a test for greater than zero so that NaN fails it too: -0.5 and NaN both become
  // 0.0, while 1.5 stays.
  p->gain = gain > 0 ? gain : 0.0;
  const double offset = MemberReal(s, "offset", p->offset);
  // Exactly -1 is kept as a value of its own. Any other negative becomes 0: -1 stays -1, -0.5 and
  // -2 become 0, and 3.5 stays 3.5. NaN also ends as 0.
  p->offset = offset == -1.0 ? -1.0 : (offset > 0 ? offset : 0.0);
  const double pitch = MemberReal(s, "pitch", p->pitch);
  // DBL_MIN is the smallest positive normal double, so the pitch in the record is above zero
  // whatever the script gave: 0, -1 and NaN all become DBL_MIN.
  p->pitch = pitch > DBL_MIN ? pitch : DBL_MIN;
  if (RValue* e = QnObjectBase_FindMemberByName(s, "emitter")) {
    p->kind = 2;
    p->emitter = RValue_ToInt32(e);
    // The state is tested here first because Audio_EmitterExists goes through the guard, which
    // would warn when the audio is not running. For an emitter that does not exist the mask keeps
    // its default, though kind and emitter are still set.
    if (!g_AudioInterface.switchedOff && g_AudioInterface.state == 1 && Audio_EmitterExists(p->emitter))
      p->listenerMask = static_cast<uint32_t>(Audio_EmitterGetListenerMask(p->emitter));
  } else if (RValue* pos = QnObjectBase_FindMemberByName(s, "position"); pos && !PositionIsStruct(pos)) {
    // Members of anything but a struct are never read as one.
    Error_Show("Error: audio_play_sound_ext -> position must be a struct");
  } else if (pos) {
    // Reached only when PositionIsStruct accepted the value, so pObj is not null and its members
    // can be looked up.
    p->kind = 1;
    QnObjectBase* at = pos->pObj;
    p->x = static_cast<float>(MemberReal(at, "x", p->x));
    p->y = static_cast<float>(MemberReal(at, "y", p->y));
    p->z = static_cast<float>(MemberReal(at, "z", p->z));
    // The falloff values are read from the position struct, not from the outer one, so a falloff
    // member beside "position" has no effect here.
    p->falloffReference = static_cast<float>(MemberReal(at, "falloff_ref", p->falloffReference));
    p->falloffMaximum = static_cast<float>(MemberReal(at, "falloff_max", p->falloffMaximum));
    p->falloffFactor = static_cast<float>(MemberReal(at, "falloff_fac", p->falloffFactor));
  }
  // Read last so that a mask given by the script replaces the one taken from the emitter above. It
  // passes through a signed integer, so -1 becomes 0xFFFFFFFF, all 32 bits set.
  if (RValue* v = QnObjectBase_FindMemberByName(s, "listener_mask")) p->listenerMask = static_cast<uint32_t>(RValue_ToInt32(v));
}

// Plays a sound and returns the voice the library gives it, or -1. A sound with a stream path must
// first have its file found, either now or earlier under the same id.
int32_t Audio_SoundPlay(const AudioPlaySoundParams& params) {
  if (!Audio_Guard("Audio_SoundPlay")) return -1;
  const char* path = nullptr;
  Audio_CheckResult(QnAL_AudioGetStreamPath(params.sound, &path));
  // A null path, which is also what is left when the library refuses the question, skips the file
  // check and leaves the decision to QnAL_AudioPlay.
  if (path && !g_VerifiedStreams.count(params.sound)) {
    if (!LoadSave_PathIsFile(path)) {
      Audio_ReportError("Failed to find streamed sound with path '%s'\n", path);
      return -1;
    }
    // Recorded only after the file was found, so a stream whose file is missing is looked for
    // again at the next attempt.
    g_VerifiedStreams.insert(params.sound);
  }
  int32_t voice = -1;
  // The result code is not needed here: it has been reported already, and voice starts at -1 for
  // the case in which the library sets none.
  Audio_CheckResult(QnAL_AudioPlay(&params, &voice));
  return voice;
}

// Opens a file as a stream and returns its id, or -1. The save area is asked first, so a file
// there takes the place of a bundled one with the same name.
int32_t Audio_StreamCreate(const char* fileName) {
  if (!Audio_Guard("Audio_StreamCreate")) return -1;
  std::string path;
  if (LoadSave_SaveFileExists(fileName))
    path = ResolvedPath(true, fileName);
  else if (LoadSave_FileExists(fileName))
    path = ResolvedPath(false, fileName);
  // The path is empty when neither place has the file and also when ResolvedPath refused it, for
  // example for its length. Both cases get the same report.
  if (path.empty()) {
    Audio_ReportError("audio_create_stream: could not find file '%s'\n", fileName ? fileName : "");
    return -1;
  }
  int32_t id = -1;
  // The file was found just now, so the id goes straight into the set and its first play skips the
  // lookup. An id from a failed call must not get in.
  if (Audio_CheckResult(QnAL_StreamCreate(path.c_str(), 1, &id)) == QnAL_Ok) g_VerifiedStreams.insert(id);
  return id;
}

// Returns 1 when the stream was freed and -1 otherwise, not a truth value: both results are
// nonzero, so callers must compare.
int32_t Audio_StreamFree(int32_t id) {
  if (!Audio_Guard("Audio_StreamFree")) return -1;
  if (Audio_CheckResult(QnAL_StreamFree(id)) != QnAL_Ok) return -1;
  // Done only once the library has let go of the stream. If the id stayed in the set and were
  // later given to another stream, that one would be played without its file check.
  g_VerifiedStreams.erase(id);
  return 1;
}

// ---- Sounds and instances ------------------------------------------------------------------------

bool Audio_SoundExists(int32_t id) {
  uint8_t out = 0;
  // The result of Run can be ignored: when the guard refuses, out is still 0 and the answer is
  // false.
  Run("Audio_SoundExists", [&] { return QnAL_AudioExists(id, &out); });
  return out != 0;
}

int32_t Audio_SoundGetType(int32_t id) {
  int32_t out = -1;
  // The failure value is returned outright instead of out, so nothing the library may have written
  // before it failed reaches the caller. The other getters follow the same pattern.
  if (!Run("Audio_SoundGetType", [&] { return QnAL_AudioGetType(id, &out); })) return -1;
  return out;
}

std::string Audio_SoundGetName(int32_t id) {
  const char* name = nullptr;
  // A null name after a successful call is treated like a failure, because a std::string cannot be
  // built from a null pointer.
  if (!Run("Audio_SoundGetName", [&] { return QnAL_AudioGetName(id, &name); }) || !name) return "<undefined>";
  // The text is copied into the returned string, so callers do not depend on how long the library
  // keeps its own.
  return name;
}

int32_t Audio_SoundGetIdFromVoice(int32_t voice) {
  int32_t out = -1;
  if (!Run("Audio_SoundGetIdFromVoice", [&] { return QnAL_AudioGetIdFromVoice(voice, &out); })) return -1;
  return out;
}

int32_t Audio_SoundGetGroupId(int32_t id) {
  int32_t out = -1;
  if (!Run("Audio_SoundGetGroupId", [&] { return QnAL_AudioGetGroupId(id, &out); })) return -1;
  return out;
}

double Audio_SoundGetDuration(int32_t id) {
  float out = -1.0f;
  if (!Run("Audio_SoundGetDuration", [&] { return QnAL_AudioGetDuration(id, &out); })) return -1.0;
  // The library answers in float and the value is widened, not rounded: a float 0.1 comes back as
  // about 0.1000000015. Compare such results with a tolerance. The same holds for the gains,
  // pitches and positions below.
  return out;
}

void Audio_SoundStop(int32_t id) { Run("Audio_SoundStop", [&] { return QnAL_AudioStop(id); }); }
void Audio_SoundPause(int32_t id) { Run("Audio_SoundPause", [&] { return QnAL_AudioPause(id); }); }
void Audio_SoundResume(int32_t id) { Run("Audio_SoundResume", [&] { return QnAL_AudioResume(id); }); }
void Audio_SoundStopAll(uint8_t immediate) {
  Run("Audio_SoundStopAll", [&] { return QnAL_AudioStopAll(immediate); });
}
void Audio_SoundPauseAll() { Run("Audio_SoundPauseAll", [] { return QnAL_AudioPauseAll(); }); }
void Audio_SoundResumeAll() { Run("Audio_SoundResumeAll", [] { return QnAL_AudioResumeAll(); }); }

bool Audio_SoundIsPlaying(int32_t id) {
  uint8_t out = 0;
  // Both parts are needed: the call must have succeeded and the library's flag must be nonzero.
  // With audio off the answer is false, and no warning is given.
  return Run("Audio_SoundIsPlaying", [&] { return QnAL_AudioIsPlaying(id, &out); }) && out;
}

bool Audio_SoundIsPaused(int32_t id) {
  uint8_t out = 0;
  return Run("Audio_SoundIsPaused", [&] { return QnAL_AudioIsPaused(id, &out); }) && out;
}

void Audio_SoundSetGain(int32_t id, float gain, int32_t ms) {
  Run("Audio_SoundSetGain", [&] { return QnAL_AudioSetGain(id, gain, ms); });
}

double Audio_SoundGetGain(int32_t id) {
  float out = 0.0f;
  return Run("Audio_SoundGetGain", [&] { return QnAL_AudioGetGain(id, &out); }) ? out : 0.0;
}

void Audio_SoundSetPitch(int32_t id, float pitch) {
  Run("Audio_SoundSetPitch", [&] { return QnAL_AudioSetPitch(id, pitch); });
}

double Audio_SoundGetPitch(int32_t id) {
  float out = 1.0f;
  // The fallback is 1, the unchanged pitch, where the gain getters fall back to 0.
  return Run("Audio_SoundGetPitch", [&] { return QnAL_AudioGetPitch(id, &out); }) ? out : 1.0;
}

void Audio_SoundSetPlaybackPosition(int32_t id, float seconds) {
  Run("Audio_SoundSetPlaybackPosition", [&] { return QnAL_AudioSetPlaybackPosition(id, seconds); });
}

double Audio_SoundGetPlaybackPosition(int32_t id) {
  float out = 0.0f;
  return Run("Audio_SoundGetPlaybackPosition", [&] { return QnAL_AudioGetPlaybackPosition(id, &out); }) ? out : 0.0;
}

void Audio_SoundSetListenerMask(int32_t id, uint32_t mask) {
  Run("Audio_SoundSetListenerMask", [&] { return QnAL_AudioSetListenerMask(id, mask); });
}

int32_t Audio_SoundGetListenerMask(int32_t id) {
  uint32_t out = 0;
  // The mask is handed out as a signed number, so one with all 32 bits set reads as -1. A 0 can be
  // a real mask or a failed call.
  return Run("Audio_SoundGetListenerMask", [&] { return QnAL_AudioGetListenerMask(id, &out); })
             ? static_cast<int32_t>(out)
             : 0;
}

void Audio_LoopSetState(int32_t id, bool on) { Run("Audio_LoopSetState", [&] { return QnAL_LoopSetState(id, on); }); }

bool Audio_LoopGetState(int32_t id) {
  uint8_t out = 0;
  return Run("Audio_LoopGetState", [&] { return QnAL_LoopGetState(id, &out); }) && out;
}

void Audio_LoopSetStart(int32_t id, double s) { Run("Audio_LoopSetStart", [&] { return QnAL_LoopSetStart(id, s); }); }
void Audio_LoopSetEnd(int32_t id, double s) { Run("Audio_LoopSetEnd", [&] { return QnAL_LoopSetEnd(id, s); }); }

double Audio_LoopGetStart(int32_t id) {
  double out = 0.0;
  return Run("Audio_LoopGetStart", [&] { return QnAL_LoopGetStart(id, &out); }) ? out : 0.0;
}

double Audio_LoopGetEnd(int32_t id) {
  double out = 0.0;
  return Run("Audio_LoopGetEnd", [&] { return QnAL_LoopGetEnd(id, &out); }) ? out : 0.0;
}

int32_t Audio_Find(const char* name) {
  // The guard is called directly instead of through Run, because Run would pass the library's code
  // to Audio_CheckResult, and a name that is simply not a sound would then be reported.
  if (!Audio_Guard("Audio_Find")) return -1;
  int32_t out = -1;
  return QnAL_Find(name, &out) == QnAL_Ok ? out : -1;  // not a sound is no error
}

// Writes the library's sound ids into the caller's list. The list is left as it was when the count
// fails or is not positive.
void Audio_SoundList(std::vector<int32_t>* list) {
  int32_t n = 0;
  if (!Run("Audio_SoundList", [&] { return QnAL_AudioGetCount(&n); }) || n <= 0) return;
  // The list is grown but never shrunk: with a count of 3, a list of 5 stays at 5, so its size
  // does not tell the number of sounds. It must be large enough before the next call, since
  // QnAL_AudioList receives a pointer and no size.
  if (list->size() < static_cast<size_t>(n)) list->resize(static_cast<size_t>(n), 0);
  Audio_CheckResult(QnAL_AudioList(list->data()));
}

// ---- Engine --------------------------------------------------------------------------------------

bool Audio_EngineIsAvailable() {
  uint8_t out = 0;
  return Run("Audio_EngineIsAvailable", [&] { return QnAL_EngineIsAvailable(&out); }) && out;
}

void Audio_EngineSetFalloffModel(int32_t model) {
  Run("Audio_EngineSetFalloffModel", [&] { return QnAL_EngineSetFalloffModel(model); });
}

void Audio_EngineSetNumVoices(int32_t count) {
  Run("Audio_EngineSetNumVoices", [&] { return QnAL_EngineSetNumVoices(count); });
}

double Audio_LinToDb(double lin) {
  // Minus infinity is the decibel value of a linear gain of zero, so a refused call reads as
  // silence and not as 0 dB, which would be full level.
  double out = -std::numeric_limits<double>::infinity();
  return Run("Audio_LinToDb", [&] { return QnAL_LinToDb(lin, &out); }) ? out : -std::numeric_limits<double>::infinity();
}

int32_t Audio_EngineGetNumEmitters(int32_t* outLast, int32_t* outSize) {
  int32_t last = -1, size = 0, inUse = 0;
  // All three values are set back on failure, so that the caller never gets a mixture of new and
  // default ones. The function returns the number in use; the other two go out through pointers,
  // either of which may be null.
  if (!Run("Audio_EngineGetNumEmitters", [&] { return QnAL_EngineGetNumEmitters(&last, &size, &inUse); }))
    last = -1, size = 0, inUse = 0;
  if (outLast) *outLast = last;
  if (outSize) *outSize = size;
  return inUse;
}

void Audio_EngineSetDebugMode(bool on) {
  // The outcome is deliberately not consulted: the overlay flags below are set even when the guard
  // refuses the call. They are assigned as a whole, so other overlay windows are switched off
  // either way.
  Run("Audio_EngineSetDebugMode", [&] { return QnAL_EngineSetDebugMode(on ? 1 : 0); });
  // The audio debug view is the overlay with its Audio window alone, or nothing.
  g_Misc.debugOverlayFlags = on ? kOverlayShown | kOverlayAudioWindow : 0;
}

QnAL_DebugSignal Audio_EngineAcquireDebugSignal() {
  QnAL_DebugSignal out{};
  // The record is cleared again on failure, so a caller sees either a complete answer or an empty
  // one.
  if (!Run("Audio_EngineAcquireDebugSignal", [&] { return QnAL_EngineAcquireDebugSignal(&out); })) out = {};
  return out;
}

void Audio_EngineReleaseDebugSignal() {
  Run("Audio_EngineReleaseDebugSignal", [] { return QnAL_EngineReleaseDebugSignal(); });
}

std::vector<QnAL_DebugInfo> Audio_EngineGetDebugInfo() {
  int32_t n = 0;
  // The count comes first because QnAL_EngineGetDebugInfo takes only a pointer: the vector must
  // already have room for that many records. Nothing may change the number between the two calls.
  if (!Run("Audio_EngineGetDebugInfo", [&] { return QnAL_EngineGetDebugInfoCount(&n); }) || n <= 0) return {};
  std::vector<QnAL_DebugInfo> records(static_cast<size_t>(n));
  // Without this check a failure would hand back n blank records that look like real ones.
  if (Audio_CheckResult(QnAL_EngineGetDebugInfo(records.data())) != QnAL_Ok) return {};
  return records;
}

double Audio_DbToLin(double db) {
  double out = 0.0;
  // A refused call gives 0.0, which is silence on the linear scale and so matches the minus
  // infinity of Audio_LinToDb.
  return Run("Audio_DbToLin", [&] { return QnAL_DbToLin(db, &out); }) ? out : 0.0;
}

// ---- Emitters ------------------------------------------------------------------------------------

int32_t Audio_EmitterCreate() {
  int32_t out = -1;
  return Run("Audio_EmitterCreate", [&] { return QnAL_EmitterCreate(&out); }) ? out : -1;
}

void Audio_EmitterFree(int32_t id) { Run("Audio_EmitterFree", [&] { return QnAL_EmitterFree(id); }); }

bool Audio_EmitterExists(int32_t id) {
  uint8_t out = 0;
  return Run("Audio_EmitterExists", [&] { return QnAL_EmitterExists(id, &out); }) && out;
}

void Audio_EmitterGetPosition(int32_t id, float out[3]) {
  // Set before the call so that the caller's array holds defined values on every path, and set
  // again after a failure in case some components had been written.
  out[0] = out[1] = out[2] = 0.0f;
  if (!Run("Audio_EmitterGetPosition", [&] { return QnAL_EmitterGetPosition(id, &out[0], &out[1], &out[2]); }))
    out[0] = out[1] = out[2] = 0.0f;
}

void Audio_EmitterGetVelocity(int32_t id, float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  if (!Run("Audio_EmitterGetVelocity", [&] { return QnAL_EmitterGetVelocity(id, &out[0], &out[1], &out[2]); }))
    out[0] = out[1] = out[2] = 0.0f;
}

void Audio_EmitterSetPosition(int32_t id, double x, double y, double z) {
  // Coordinates go in as doubles but come back from Audio_EmitterGetPosition as floats, so large
  // ones can lose precision: 16777217 has no float of its own and cannot be read back exactly.
  Run("Audio_EmitterSetPosition", [&] { return QnAL_EmitterSetPosition(id, x, y, z); });
}

void Audio_EmitterSetVelocity(int32_t id, double x, double y, double z) {
  Run("Audio_EmitterSetVelocity", [&] { return QnAL_EmitterSetVelocity(id, x, y, z); });
}

void Audio_EmitterSetFalloff(int32_t id, double reference, double maximum, double factor) {
  Run("Audio_EmitterSetFalloff", [&] { return QnAL_EmitterSetFalloff(id, reference, maximum, factor); });
}

double Audio_EmitterGetGain(int32_t id) {
  float out = 0.0f;
  return Run("Audio_EmitterGetGain", [&] { return QnAL_EmitterGetGain(id, &out); }) ? out : 0.0;
}

void Audio_EmitterSetGain(int32_t id, double gain, int32_t ms) {
  Run("Audio_EmitterSetGain", [&] { return QnAL_EmitterSetGain(id, gain, ms); });
}

double Audio_EmitterGetPitch(int32_t id) {
  float out = 1.0f;
  return Run("Audio_EmitterGetPitch", [&] { return QnAL_EmitterGetPitch(id, &out); }) ? out : 1.0;
}

void Audio_EmitterSetPitch(int32_t id, double pitch) {
  Run("Audio_EmitterSetPitch", [&] { return QnAL_EmitterSetPitch(id, pitch); });
}

int32_t Audio_EmitterGetListenerMask(int32_t id) {
  // An emitter's mask falls back to 1, the lowest bit alone, where a sound's falls back to 0.
  // Audio_ReadPlaySoundParams takes its mask from here, so a failed read gives a play mask of 1
  // and not an empty one.
  uint32_t out = 1;
  return Run("Audio_EmitterGetListenerMask", [&] { return QnAL_EmitterGetListenerMask(id, &out); })
             ? static_cast<int32_t>(out)
             : 1;
}

void Audio_EmitterSetListenerMask(int32_t id, uint32_t mask) {
  Run("Audio_EmitterSetListenerMask", [&] { return QnAL_EmitterSetListenerMask(id, mask); });
}

// ---- Listener ------------------------------------------------------------------------------------

void Audio_ListenerSetPosition(int32_t index, double x, double y, double z) {
  Run("Audio_ListenerSetPosition", [&] { return QnAL_ListenerSetPosition(index, x, y, z); });
}

void Audio_ListenerSetVelocity(int32_t index, double x, double y, double z) {
  Run("Audio_ListenerSetVelocity", [&] { return QnAL_ListenerSetVelocity(index, x, y, z); });
}

void Audio_ListenerSetOrientation(int32_t index, double fx, double fy, double fz, double ux, double uy, double uz) {
  Run("Audio_ListenerSetOrientation", [&] { return QnAL_ListenerSetOrientation(index, fx, fy, fz, ux, uy, uz); });
}

int32_t Audio_ListenerGetData(int32_t index) {
  // Twelve floats, three each for position, velocity, look-at and up vector, in that order. The
  // indices in the map below depend on it.
  float d[12] = {};
  if (!Run("Audio_ListenerGetData", [&] { return QnAL_ListenerGetData(index, d); })) return -1;
  // A new map is made for every successful call and its id is returned. On failure none is made,
  // so a result of -1 leaves nothing to destroy.
  return CreateDsMap({{"x", d[0], nullptr},
                      {"y", d[1], nullptr},
                      {"z", d[2], nullptr},
                      {"vx", d[3], nullptr},
                      {"vy", d[4], nullptr},
                      {"vz", d[5], nullptr},
                      {"lookat_x", d[6], nullptr},
                      {"lookat_y", d[7], nullptr},
                      {"lookat_z", d[8], nullptr},
                      {"up_x", d[9], nullptr},
                      {"up_y", d[10], nullptr},
                      {"up_z", d[11], nullptr}});
}

int32_t Audio_ListenerGetInfo(int32_t index) {
  const char* name = nullptr;
  uint32_t mask = 0;
  int32_t at = 0;
  if (!Run("Audio_ListenerGetInfo", [&] { return QnAL_ListenerGetInfo(index, &name, &mask, &at); })) return -1;
  // The mask goes into the map as an unsigned value, which a double holds exactly: all 32 bits set
  // gives 4294967295 here, while Audio_ListenerGetGlobalMask would return -1 for the same bits.
  // The index is the one the library reports, not the one passed in.
  return CreateDsMap({{"name", 0.0, name ? name : ""},
                      {"mask", static_cast<double>(mask), nullptr},
                      {"index", static_cast<double>(at), nullptr}});
}

int32_t Audio_ListenerGetCount() {
  int32_t out = 0;
  return Run("Audio_ListenerGetCount", [&] { return QnAL_ListenerGetCount(&out); }) ? out : 0;
}

void Audio_ListenerSetGain(int32_t index, float gain) {
  Run("Audio_ListenerSetGain", [&] { return QnAL_ListenerSetGain(index, gain); });
}

double Audio_ListenerGetGain(int32_t index) {
  float out = 0.0f;
  return Run("Audio_ListenerGetGain", [&] { return QnAL_ListenerGetGain(index, &out); }) ? out : 0.0;
}

int32_t Audio_ListenerGetGlobalMask() {
  uint32_t out = 0;
  return Run("Audio_ListenerGetGlobalMask", [&] { return QnAL_ListenerGetGlobalMask(&out); }) ? static_cast<int32_t>(out) : 0;
}

void Audio_ListenerSetGlobalMask(uint32_t mask) {
  Run("Audio_ListenerSetGlobalMask", [&] { return QnAL_ListenerSetGlobalMask(mask); });
}

// ---- Groups --------------------------------------------------------------------------------------

bool Audio_GroupUnload(int32_t id) { return Run("Audio_GroupUnload", [&] { return QnAL_GroupUnload(id); }); }

bool Audio_GroupIsLoaded(int32_t id) {
  int32_t state = 0;
  // Only state 2 counts as loaded. Every other state, and a failed call, reads as not loaded.
  return Run("Audio_GroupIsLoaded", [&] { return QnAL_GroupIsLoaded(id, &state); }) && state == 2;
}

double Audio_GroupGetLoadProgress(int32_t id) {
  double out = 0.0;
  return Run("Audio_GroupGetLoadProgress", [&] { return QnAL_GroupGetLoadProgress(id, &out); }) ? out : 0.0;
}

std::string Audio_GroupGetName(int32_t id) {
  const char* name = nullptr;
  if (!Run("Audio_GroupGetName", [&] { return QnAL_GroupGetName(id, &name); }) || !name) return "<undefined>";
  return name;
}

void Audio_GroupStopAll(int32_t id) { Run("Audio_GroupStopAll", [&] { return QnAL_GroupStopAll(id); }); }

void Audio_GroupSetGain(int32_t id, float gain, int32_t ms) {
  Run("Audio_GroupSetGain", [&] { return QnAL_GroupSetGain(id, gain, ms); });
}

double Audio_GroupGetGain(int32_t id) {
  float out = 0.0f;
  return Run("Audio_GroupGetGain", [&] { return QnAL_GroupGetGain(id, &out); }) ? out : 0.0;
}

std::vector<int32_t> Audio_GroupGetAssetIds(int32_t id) {
  int32_t n = 0;
  if (!Run("Audio_GroupGetAssetIds", [&] { return QnAL_GroupGetNumAssets(id, &n); }) || n <= 0) return {};
  std::vector<int32_t> ids(static_cast<size_t>(n));
  // The ids start at 0, and 0 could be taken for an asset, so a failed fill returns an empty list
  // rather than a list of zeros.
  if (Audio_CheckResult(QnAL_GroupGetAssetIds(id, ids.data())) != QnAL_Ok) return {};
  return ids;
}

// ---- Buffer sounds, queues, input ----------------------------------------------------------------

int32_t Audio_BufferSoundCreate(int32_t index, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels) {
  // Makes a sound from part of a script buffer and returns its id, or -1. All arguments are
  // checked before the library is called, so a refusal leaves the buffer's use count untouched.
  if (!Audio_Guard("Audio_BufferSoundCreate")) return -1;
  IBuffer* buffer = GetBuffer(index);
  // The comma expression reports first and then yields -1. The report is a script error or a
  // warning, depending on throwOnError, so the -1 is still needed for the case in which execution
  // goes on.
  if (!buffer) return Audio_ReportError("audio_create_buffer_sound: invalid buffer id: %d\n", index), -1;
  if (buffer->type == eBuffer_Grow)
    return Audio_ReportError("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"), -1;
  if (buffer->used == 0) return Audio_ReportError("audio_create_buffer_sound: buffer with index %d is empty\n", index), -1;
  if (format != kFormatU8 && format != kFormatS16)
    return Audio_ReportError("audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n"), -1;
  if (rate < kMinRate || rate > kMaxRate)
    return Audio_ReportError("audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n"), -1;
  if (offset < 0) return Audio_ReportError("audio_create_buffer_sound: offset cannot be a negative value\n"), -1;
  // The sum is made in 64 bits, since offset 2147483647 plus length 1 would overflow 32. With 1000
  // bytes used, offset 600 and length 400 pass and length 401 is refused. A negative length can
  // slip under this test and is caught by the length check further down.
  if (static_cast<int64_t>(offset) + length > buffer->used)
    return Audio_ReportError("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d\n",
                             offset, length),
           -1;
  if (static_cast<uint32_t>(channels) > kMaxChannelCode)
    return Audio_ReportError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d\n"), -1;
  if (length <= 0) return Audio_ReportError("audio_create_buffer_sound: length must be greater than zero\n"), -1;
  int32_t id = -1;
  Audio_CheckResult(
      QnAL_BufferSoundCreate(buffer->data, index, BytesPerSample(format), rate, offset, length, channels, &id));
  // Counts the sound as a user of the buffer, whose data pointer the library was given. It is done
  // only when a sound came into being, because Audio_BufferSoundFree gives back exactly one use
  // for each sound freed.
  if (id != -1) ++buffer->audioRefCount;
  return id;
}

bool Audio_BufferSoundFree(int32_t id) {
  int32_t bufferIndex = -1;
  // The library names the buffer the sound was made from. The index, not the result of Run,
  // decides what follows: if it is still -1 there is no use to give back.
  Run("Audio_BufferSoundFree", [&] { return QnAL_BufferSoundFree(id, &bufferIndex); });
  if (bufferIndex == -1) return false;
  // This must come after the library has freed the sound, since it may let go of a buffer the
  // script has already deleted.
  Buffer_ReleaseAudioUse(bufferIndex);
  return true;
}

// Creates an empty queue and returns its id, or -1. No buffer is involved yet; uses are counted by
// Audio_QueueBuffer, one for each stretch it adds.
int32_t Audio_QueueCreate(int32_t format, int32_t rate, int32_t channels, uint8_t events) {
  if (!Audio_Guard("Audio_QueueCreate")) return -1;
  if (static_cast<uint32_t>(channels) > kMaxChannelCode)
    return Audio_ReportError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d\n"), -1;
  if (rate < kMinRate || rate > kMaxRate)
    return Audio_ReportError("audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n"), -1;
  if (format != kFormatU8 && format != kFormatS16)
    return Audio_ReportError("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)\n"), -1;
  int32_t id = -1;
  Audio_CheckResult(QnAL_QueueCreate(BytesPerSample(format), rate, channels, events, &id));
  return id;
}

bool Audio_QueueFree(int32_t queue) {
  if (!Run("Audio_QueueFree", [&] { return QnAL_QueueFree(queue); })) return false;
  // Collects what the free has released at once instead of at the next tick: the buffer uses are
  // given back and the queue events posted before this returns.
  Audio_GenerateQueueEvents();
  return true;
}

// Adds part of a buffer to a queue and returns the library's number for it, or -1. The buffer
// checks are those of Audio_BufferSoundCreate; format, rate and channels are not asked for because
// the queue got them when it was created.
int32_t Audio_QueueBuffer(int32_t queue, int32_t index, int32_t offset, int32_t length) {
  if (!Audio_Guard("Audio_QueueBuffer")) return -1;
  IBuffer* buffer = GetBuffer(index);
  if (!buffer) return Audio_ReportError("audio_queue_sound: invalid buffer id: %d\n", index), -1;
  if (buffer->type == eBuffer_Grow)
    return Audio_ReportError("audio_queue_sound: unsupported buffer type (buffer_grow)\n"), -1;
  if (buffer->used == 0) return Audio_ReportError("audio_queue_sound: buffer with index %d is empty\n", index), -1;
  if (offset < 0) return Audio_ReportError("audio_queue_sound: offset cannot be a negative value\n"), -1;
  if (static_cast<int64_t>(offset) + length > buffer->used)
    return Audio_ReportError("audio_queue_sound: not enough data in buffer to queue sound with offset %d and length %d\n",
                             offset, length),
           -1;
  if (length <= 0) return Audio_ReportError("audio_queue_sound: length must be greater than zero\n"), -1;
  int32_t voice = -1;
  Audio_CheckResult(QnAL_QueueBuffer(queue, buffer->data, index, offset, length, &voice));
  // A buffer queued twice is counted twice. Each use is given back in Audio_GenerateQueueEvents,
  // through the released-buffer list or through a queue event.
  if (voice != -1) ++buffer->audioRefCount;
  return voice;
}

int32_t Audio_QueueGetNumBuffers(int32_t id) {
  int32_t out = 0;
  return Run("Audio_QueueGetNumBuffers", [&] { return QnAL_QueueGetNumBuffers(id, &out); }) ? out : 0;
}

int32_t Audio_InputGetCount() {
  int32_t out = 0;
  return Run("Audio_InputGetCount", [&] { return QnAL_InputGetCount(&out); }) ? out : 0;
}

int32_t Audio_InputGetInfo(int32_t index) {
  const char* name = nullptr;
  if (!Run("Audio_InputGetInfo", [&] { return QnAL_InputGetInfo(index, &name); })) return -1;
  // Only the name comes from the library. Format, rate and channels are fixed values, the same for
  // every input, and the index is the caller's own.
  return CreateDsMap({{"name", 0.0, name ? name : ""},
                      {"index", static_cast<double>(index), nullptr},
                      {"data_format", static_cast<double>(kFormatS16), nullptr},
                      {"sample_rate", static_cast<double>(kInputRate), nullptr},
                      {"channels", 0.0, nullptr}});
}

int32_t Audio_InputStart(int32_t index) {
  int32_t out = -1;
  // The library's value is returned only on success, so -1 means that no recording was started.
  return Run("Audio_InputStart", [&] { return QnAL_InputStart(index, &out); }) ? out : -1;
}

int32_t Audio_InputStop(int32_t handle) {
  // Success is 0 and failure is -1 here, unlike Audio_StreamFree, which returns 1 for success.
  return Run("Audio_InputStop", [&] { return QnAL_InputStop(handle); }) ? 0 : -1;
}

// ---- Sync groups ---------------------------------------------------------------------------------

int32_t Audio_SyncGroupCreate(bool loop) {
  int32_t out = -1;
  return Run("Audio_SyncGroupCreate", [&] { return QnAL_SyncGroupCreate(loop ? 1 : 0, &out); }) ? out : -1;
}

void Audio_SyncGroupFree(int32_t index) { Run("Audio_SyncGroupFree", [&] { return QnAL_SyncGroupFree(index); }); }

int32_t Audio_SyncGroupAddSound(int32_t index, int32_t sound) {
  int32_t out = -1;
  // Returns what the library gives for the added sound, or -1 when it was not added.
  return Run("Audio_SyncGroupAddSound", [&] { return QnAL_SyncGroupAddSound(index, sound, &out); }) ? out : -1;
}

void Audio_SyncGroupPlay(int32_t index) { Run("Audio_SyncGroupPlay", [&] { return QnAL_SyncGroupPlay(index); }); }
void Audio_SyncGroupPause(int32_t index) { Run("Audio_SyncGroupPause", [&] { return QnAL_SyncGroupPause(index); }); }
void Audio_SyncGroupResume(int32_t index) { Run("Audio_SyncGroupResume", [&] { return QnAL_SyncGroupResume(index); }); }
void Audio_SyncGroupStop(int32_t index) { Run("Audio_SyncGroupStop", [&] { return QnAL_SyncGroupStop(index); }); }

double Audio_SyncGroupGetPlaybackPosition(int32_t index) {
  float out = 0.0f;
  return Run("Audio_SyncGroupGetPlaybackPosition", [&] { return QnAL_SyncGroupGetPlaybackPosition(index, &out); })
             ? out
             : 0.0;
}

bool Audio_SyncGroupIsPlaying(int32_t index) {
  uint8_t out = 0;
  return Run("Audio_SyncGroupIsPlaying", [&] { return QnAL_SyncGroupIsPlaying(index, &out); }) && out;
}

bool Audio_SyncGroupIsPaused(int32_t index) {
  uint8_t out = 0;
  return Run("Audio_SyncGroupIsPaused", [&] { return QnAL_SyncGroupIsPaused(index, &out); }) && out;
}

// ---- Buses ---------------------------------------------------------------------------------------

double Audio_BusGetParameter(int32_t bus, int32_t parameter) {
  double out = 0.0;
  // A failed read gives 0.0, which can also be a parameter's real value, so callers cannot tell
  // the two apart from the result.
  return Run("Audio_BusGetParameter", [&] { return QnAL_BusGetParameter(bus, parameter, &out); }) ? out : 0.0;
}

void Audio_BusSetParameter(int32_t bus, int32_t parameter, double value) {
  Run("Audio_BusSetParameter", [&] { return QnAL_BusSetParameter(bus, parameter, value); });
}

void Audio_BusClearEmitters(int32_t bus) { Run("Audio_BusClearEmitters", [&] { return QnAL_BusClearEmitters(bus); }); }

std::vector<int32_t> Audio_BusGetEmitterIds(int32_t bus) {
  int32_t n = 0;
  if (!Run("Audio_BusGetEmitterIds", [&] { return QnAL_BusGetNumEmitters(bus, &n); }) || n <= 0) return {};
  // The count takes every emitter on the bus's list, freed ones too, while the ids are only those
  // in use and come first: what is left unfilled is no emitter.
  std::vector<int32_t> ids(static_cast<size_t>(n), -1);
  if (Audio_CheckResult(QnAL_BusGetEmitterIds(bus, ids.data())) != QnAL_Ok) return {};
  // Cuts the list at the first -1. With a count of 4 and three emitters in use, 7, 9, 12, -1
  // becomes 7, 9, 12. When all places are filled, find returns the end and nothing is erased.
  ids.erase(std::find(ids.begin(), ids.end(), -1), ids.end());
  return ids;
}

int32_t Audio_EmitterGetBusId(int32_t emitter) {
  int32_t out = -1;
  return Run("Audio_EmitterGetBus", [&] { return QnAL_EmitterGetBus(emitter, &out); }) ? out : -1;
}

void Audio_EmitterSetBus(int32_t emitter, int32_t bus) {
  Run("Audio_EmitterSetBus", [&] { return QnAL_EmitterSetBus(emitter, bus); });
}
