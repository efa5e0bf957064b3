// Function_Sound: the audio built-ins and their registration (see the header).
#include "Files/Function/Function_Sound.h"

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Run/CommandLine.h"
#include "Files/Sound/AudioBus_Struct.h"
#include "Files/Sound/Audio_Chunks.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"

namespace {

// Adapts script calls to the audio engine. A handler wraps its raw argument list in SoundArgs,
// converts the values it needs, calls the matching Audio_ functions and stores any answer through
// one of the Set helpers. A handler that stores nothing leaves result as the caller prepared it.
// The kSoundRows table ties script names to handlers and argument counts, and
// Sound_RegisterFunctions passes its rows to Function_Add. The handlers keep no state of their own
// between calls: sounds, emitters, buses and groups are named by ids that go to the engine.
constexpr int32_t kListenerDefault = 0;
// The smallest positive normal double. It is the floor for pitch, so that a zero or negative
// request still ends up above zero.
constexpr double kMinNormalDouble = 2.2250738585072014e-308;

// The arguments as given: a position past the list is absent and reads as its default, quietly.
struct SoundArgs {
  int argc;
  RValue* args;
  // Checks the upper bound and a null list, but not a negative n, so positions must start at 0.
  // With argc 3, Has(2) is true and Has(3) is false.
  bool Has(int n) const { return n < argc && args; }
  // Stricter than Has: an argument that is present but undefined doesn't count. This lets a script
  // skip one optional argument and still pass a later one.
  bool Given(int n) const { return Has(n) && RValue_Kind(&args[n]) != VALUE_UNDEFINED; }
  // An absent argument gives 0, which is passed on like any other id. Use Has or Given first where
  // 0 and absent must differ.
  int32_t Int(int n) const { return Has(n) ? QnGetInt32(args, n) : 0; }
  uint32_t Uint(int n) const { return Has(n) ? QnGetUint32(args, n) : 0; }
  double Real(int n) const { return Has(n) ? QnGetReal(args, n) : 0.0; }
  float Float(int n) const { return Has(n) ? QnGetFloat(args, n) : 0.0f; }
  bool Bool(int n) const { return Has(n) && QnGetBool(args, n); }
  // A sound: a reference of type "sound" or a number; anything else is reported and gives -1.
  int32_t Sound(int n) const {
    // Unpacks the index from the reference. Unlike Int, an absent argument gives -1 here, so it
    // can't be mistaken for sound 0.
    return Has(n) ? RefValue_IndexOf(QnGetRefValue(args, n, kRefTypeSound, false)) : -1;
  }
  // A time in milliseconds, read only when given.
  int32_t Time(int n) const { return Given(n) ? QnGetInt32(args, n) : 0; }
};

// Leaves self and other unnamed, so a body written with this macro can't use them. Handlers that
// need self, such as F_GroupAssets, spell out the signature instead.
#define SOUND_FN(name) void name(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args)
// Opens a handler body by declaring the argument reader under the name a. The void cast and
// maybe_unused only silence warnings where a handler ignores result or its arguments; nothing is
// stored. The last statement has no semicolon, so the user of the macro must write it.
#define SOUND_ARGS(a) \
  [[maybe_unused]] SoundArgs a{argc, args}; \
  (void)result

void Sound_SetReal(RValue& r, double d) { RValue_SetReal(&r, d); }
// Frees the old content before writing the new, as the other helpers here that fill the fields
// themselves do. Overwriting first would lose whatever the slot still held.
void SetBool(RValue& r, bool b) {
  RValue_Free(&r);
  RValue_InitBool(&r, b ? 1 : 0);
}
void SetInt32(RValue& r, int32_t n) {
  RValue_Free(&r);
  // Clears the full 64 bits before the 32-bit value is written, so no upper half of an earlier
  // value remains. Doing this after the write could wipe n.
  r.v64 = 0;
  r.v32 = n;
  r.flags = 0;
  r.kind = VALUE_INT32;
}
void SetRef(RValue& r, int32_t type, int32_t index) {
  RValue_Free(&r);
  // Packs type and index into one 64-bit value. The index isn't checked here, so a caller for
  // which -1 means none, such as F_GetAsset, has to test it first.
  r.v64 = RefValue_Make(type, index);
  r.flags = 0;
  r.kind = VALUE_REF;
}
// Passes a C string, so text after an embedded null character would be cut off. The string is
// often a temporary that dies when the handler returns.
void SetString(RValue& r, const std::string& text) { RValue_SetStringCopy(&r, text.c_str()); }
// Builds a script array whose element order follows the vector: {4, 9} gives element 0 = 4 and
// element 1 = 9. An empty vector still gives an array, with no elements. asInt32 chooses whether
// the elements are 32-bit integers or reals.
void SetIntArray(RValue& r, const std::vector<int32_t>& values, QnObjectBase* self, bool asInt32) {
  RValue_Free(&r);
  r.pRefArray = Array_Create();
  // The owner stamp is set before the first Array_SetElement call, so the element writes already
  // find the array with its owner.
  r.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  r.flags = 0;
  r.kind = VALUE_ARRAY;
  for (size_t i = 0; i < values.size(); ++i) {
    // Value-initialised on each pass, so the fields that the int32 branch doesn't set are zero
    // rather than leftovers.
    RValue v{};
    if (asInt32) {
      v.v32 = values[i];
      v.kind = VALUE_INT32;
    } else {
      RValue_InitReal(&v, values[i]);
    }
    Array_SetElement(&r, &v, self, static_cast<int32_t>(i));
  }
}

// ---- Emitters ----

SOUND_FN(F_EmitterCreate) { SOUND_ARGS(a); SetInt32(result, Audio_EmitterCreate()); }
SOUND_FN(F_EmitterFree) { SOUND_ARGS(a); Audio_EmitterFree(a.Int(0)); }
SOUND_FN(F_EmitterExists) { SOUND_ARGS(a); SetBool(result, Audio_EmitterExists(a.Int(0))); }

// One body serves six built-ins. Axis selects x, y or z as 0, 1 or 2, and Velocity selects the
// source, so <1, true> becomes audio_emitter_get_vy. Both choices are fixed at compile time by the
// table row.
template <int Axis, bool Velocity>
SOUND_FN(F_EmitterGetAxis) {
  SOUND_ARGS(a);
  float v[3];
  // The engine hands over three components at once and one is kept, so a script that wants x, y
  // and z makes three of these calls.
  Velocity ? Audio_EmitterGetVelocity(a.Int(0), v) : Audio_EmitterGetPosition(a.Int(0), v);
  Sound_SetReal(result, v[Axis]);
}

SOUND_FN(F_EmitterPosition) { SOUND_ARGS(a); Audio_EmitterSetPosition(a.Int(0), a.Real(1), a.Real(2), a.Real(3)); }
SOUND_FN(F_EmitterVelocity) { SOUND_ARGS(a); Audio_EmitterSetVelocity(a.Int(0), a.Real(1), a.Real(2), a.Real(3)); }
SOUND_FN(F_EmitterFalloff) { SOUND_ARGS(a); Audio_EmitterSetFalloff(a.Int(0), a.Real(1), a.Real(2), a.Real(3)); }
SOUND_FN(F_EmitterGetGain) { SOUND_ARGS(a); Sound_SetReal(result, Audio_EmitterGetGain(a.Int(0))); }
// The third argument is an optional time in milliseconds, beyond the two that the table row
// states. Absent or undefined, it is passed as 0.
SOUND_FN(F_EmitterGain) { SOUND_ARGS(a); Audio_EmitterSetGain(a.Int(0), a.Real(1), a.Time(2)); }
SOUND_FN(F_EmitterGetPitch) { SOUND_ARGS(a); Sound_SetReal(result, Audio_EmitterGetPitch(a.Int(0))); }
SOUND_FN(F_EmitterPitch) { SOUND_ARGS(a); Audio_EmitterSetPitch(a.Int(0), a.Real(1)); }
// The mask goes back as a signed 32-bit number although setters read it unsigned. With all 32 bits
// set it reads as -1, which holds the same bits.
SOUND_FN(F_EmitterGetMask) { SOUND_ARGS(a); SetInt32(result, Audio_EmitterGetListenerMask(a.Int(0))); }
SOUND_FN(F_EmitterSetMask) { SOUND_ARGS(a); Audio_EmitterSetListenerMask(a.Int(0), a.Uint(1)); }

// ---- Listener and engine ----

SOUND_FN(F_ListenerPosition) { SOUND_ARGS(a); Audio_ListenerSetPosition(kListenerDefault, a.Real(0), a.Real(1), a.Real(2)); }
// The older listener built-ins have no listener argument: they act on kListenerDefault and their
// coordinates start at position 0.
SOUND_FN(F_ListenerVelocity) { SOUND_ARGS(a); Audio_ListenerSetVelocity(kListenerDefault, a.Real(0), a.Real(1), a.Real(2)); }
SOUND_FN(F_ListenerOrientation) {
  SOUND_ARGS(a);
  Audio_ListenerSetOrientation(kListenerDefault, a.Real(0), a.Real(1), a.Real(2), a.Real(3), a.Real(4), a.Real(5));
}
// Here argument 0 picks the listener, so the coordinates sit one position later than in
// audio_listener_position.
SOUND_FN(F_ListenerSetPosition) { SOUND_ARGS(a); Audio_ListenerSetPosition(a.Int(0), a.Real(1), a.Real(2), a.Real(3)); }
SOUND_FN(F_ListenerSetVelocity) { SOUND_ARGS(a); Audio_ListenerSetVelocity(a.Int(0), a.Real(1), a.Real(2), a.Real(3)); }
SOUND_FN(F_ListenerSetOrientation) {
  SOUND_ARGS(a);
  Audio_ListenerSetOrientation(a.Int(0), a.Real(1), a.Real(2), a.Real(3), a.Real(4), a.Real(5), a.Real(6));
}
SOUND_FN(F_ListenerGetData) { SOUND_ARGS(a); SetInt32(result, Audio_ListenerGetData(a.Int(0))); }
SOUND_FN(F_ListenerGetInfo) { SOUND_ARGS(a); Sound_SetReal(result, Audio_ListenerGetInfo(a.Int(0))); }
SOUND_FN(F_ListenerGetCount) { SOUND_ARGS(a); Sound_SetReal(result, Audio_ListenerGetCount()); }
SOUND_FN(F_GetListenerMask) { SOUND_ARGS(a); SetInt32(result, Audio_ListenerGetGlobalMask()); }
SOUND_FN(F_SetListenerMask) { SOUND_ARGS(a); Audio_ListenerSetGlobalMask(a.Uint(0)); }
SOUND_FN(F_MasterGain) { SOUND_ARGS(a); Audio_ListenerSetGain(kListenerDefault, static_cast<float>(a.Real(0))); }
SOUND_FN(F_SetMasterGain) { SOUND_ARGS(a); Audio_ListenerSetGain(a.Int(0), static_cast<float>(a.Real(1))); }
SOUND_FN(F_GetMasterGain) { SOUND_ARGS(a); Sound_SetReal(result, Audio_ListenerGetGain(a.Int(0))); }
SOUND_FN(F_FalloffSetModel) { SOUND_ARGS(a); Audio_EngineSetFalloffModel(a.Int(0)); }
SOUND_FN(F_ChannelNum) { SOUND_ARGS(a); Audio_EngineSetNumVoices(a.Int(0)); }

// ---- Playing ----

struct PlayForm {
  const char* tooFew;
  int fixed;
  uint32_t kind;
};

// Reads the optional gain, offset, pitch and listener mask after the fixed arguments.
void ReadOptionalPlayArgs(const SoundArgs& a, int fixed, AudioPlaySoundParams* p) {
  // Works out how many optional arguments follow the fixed ones. audio_play_sound has 3 fixed, so
  // a call with 5 arguments gives extra = 2, and gain and offset are read.
  const int extra = a.argc - fixed;
  // With more than four extras none of them is used, not even the first four. A call to
  // audio_play_sound with 8 arguments therefore plays with the values already in p.
  if (extra < 1 || extra > 4) return;
  // An undefined entry is skipped, so the value set in p beforehand stands.
  if (a.Given(fixed)) {
    const double g = a.Real(fixed);
    // Negative gain becomes 0. The test is written as g > 0 so that NaN, which fails every such
    // comparison, also ends as 0.
    p->gain = g > 0 ? g : 0.0;
  }
  if (extra >= 2 && a.Given(fixed + 1)) {
    const double o = a.Real(fixed + 1);
    // Exactly -1 passes through unchanged, while other negatives are raised to 0. So -1 stays -1,
    // -0.5 becomes 0 and 2.5 stays 2.5.
    p->offset = o == -1.0 ? -1.0 : (o > 0 ? o : 0.0);
  }
  if (extra >= 3 && a.Given(fixed + 2)) {
    const double pitch = a.Real(fixed + 2);
    // Zero, negative and NaN pitches all fail the comparison and become the tiny positive floor.
    p->pitch = pitch > kMinNormalDouble ? pitch : kMinNormalDouble;
  }
  if (extra >= 4 && a.Given(fixed + 3)) p->listenerMask = a.Uint(fixed + 3);
}

SOUND_FN(F_PlaySound) {
  SOUND_ARGS(a);
  // The rows whose count is -1 belong to handlers that check argc themselves, as here. On this
  // path nothing is played and result isn't written.
  if (argc < 3) return Error_Show("audio_play_sound requires at least 3 arguments");
  AudioPlaySoundParams p;
  // Defaults go in first, because the lines below set only some of the fields and the optional
  // reader leaves out whatever wasn't given.
  Audio_InitPlaySoundParams(&p);
  p.sound = a.Sound(0);
  p.priority = a.Real(1);
  p.loop = a.Bool(2);
  ReadOptionalPlayArgs(a, 3, &p);
  Sound_SetReal(result, Audio_SoundPlay(p));
}

SOUND_FN(F_PlaySoundAt) {
  SOUND_ARGS(a);
  if (argc < 9) return Error_Show("audio_play_sound_at requires at least 9 arguments");
  AudioPlaySoundParams p;
  Audio_InitPlaySoundParams(&p);
  // Marks the positioned form, which goes with the coordinates and falloff values below. The
  // emitter form uses 2, and audio_play_sound keeps what the initialiser set.
  p.kind = 1;
  p.sound = a.Sound(0);
  p.x = static_cast<float>(a.Real(1));
  p.y = static_cast<float>(a.Real(2));
  p.z = static_cast<float>(a.Real(3));
  p.falloffReference = static_cast<float>(a.Real(4));
  p.falloffMaximum = static_cast<float>(a.Real(5));
  p.falloffFactor = static_cast<float>(a.Real(6));
  // Loop comes before priority here and in audio_play_sound_on, but after it in audio_play_sound.
  // Scripts rely on these positions, so the forms can't be brought into line without breaking
  // calls.
  p.loop = a.Bool(7);
  p.priority = a.Real(8);
  ReadOptionalPlayArgs(a, 9, &p);
  Sound_SetReal(result, Audio_SoundPlay(p));
}

SOUND_FN(F_PlaySoundOn) {
  SOUND_ARGS(a);
  if (argc < 4) return Error_Show("audio_play_sound_on requires at least 4 arguments");
  AudioPlaySoundParams p;
  Audio_InitPlaySoundParams(&p);
  p.kind = 2;
  // The emitter comes first and the sound second, unlike the other positional forms, where the
  // sound is argument 0.
  p.emitter = a.Int(0);
  p.sound = a.Sound(1);
  p.loop = a.Bool(2);
  p.priority = a.Real(3);
  // Starts from the emitter's own mask. This must come before ReadOptionalPlayArgs, so that a mask
  // given as the eighth argument replaces it. An emitter that doesn't exist leaves the default
  // mask in place.
  if (Audio_EmitterExists(p.emitter)) p.listenerMask = static_cast<uint32_t>(Audio_EmitterGetListenerMask(p.emitter));
  ReadOptionalPlayArgs(a, 4, &p);
  Sound_SetReal(result, Audio_SoundPlay(p));
}

SOUND_FN(F_PlaySoundExt) {
  SOUND_ARGS(a);
  // The order matters: Has comes before args[0] is touched, and the kind is tested before pObj is
  // read as an object.
  if (!a.Has(0) || RValue_Kind(&args[0]) != VALUE_OBJECT || !args[0].pObj)
    return Error_Show("Error: audio_play_sound_ext -> argument must be a struct");
  AudioPlaySoundParams p;
  // This one call stands in for the initialiser and the positional reads of the other forms, so
  // the optional-argument rules above, such as the clamping, are not applied here.
  Audio_ReadPlaySoundParams(&p, args[0].pObj);
  Sound_SetReal(result, Audio_SoundPlay(p));
}

// ---- Sounds and instances ----

SOUND_FN(F_StopSound) { SOUND_ARGS(a); Audio_SoundStop(a.Int(0)); }
SOUND_FN(F_PauseSound) { SOUND_ARGS(a); Audio_SoundPause(a.Int(0)); }
SOUND_FN(F_ResumeSound) { SOUND_ARGS(a); Audio_SoundResume(a.Int(0)); }
SOUND_FN(F_StopAll) { SOUND_ARGS(a); Audio_SoundStopAll(0); }
SOUND_FN(F_PauseAll) { SOUND_ARGS(a); Audio_SoundPauseAll(); }
SOUND_FN(F_ResumeAll) { SOUND_ARGS(a); Audio_SoundResumeAll(); }
// Answers with a real 1 or 0 rather than a bool value, as do the paused, exists and playable
// queries. The group queries use SetBool, so the kind that a script sees differs between them.
SOUND_FN(F_IsPlaying) { SOUND_ARGS(a); Sound_SetReal(result, Audio_SoundIsPlaying(a.Int(0)) ? 1.0 : 0.0); }
SOUND_FN(F_IsPaused) { SOUND_ARGS(a); Sound_SetReal(result, Audio_SoundIsPaused(a.Int(0)) ? 1.0 : 0.0); }
SOUND_FN(F_Exists) {
  SOUND_ARGS(a);
  // Reads the reference as Sound does except for the last flag, which is true here and false
  // there. An absent argument is looked up as -1.
  const int32_t id = a.Has(0) ? RefValue_IndexOf(QnGetRefValue(args, 0, kRefTypeSound, true)) : -1;
  Sound_SetReal(result, Audio_SoundExists(id) ? 1.0 : 0.0);
}
// Asks the same engine question as audio_exists but reads a plain integer, so an absent argument
// looks up 0 instead of -1.
SOUND_FN(F_IsPlayable) { SOUND_ARGS(a); Sound_SetReal(result, Audio_SoundExists(a.Int(0)) ? 1.0 : 0.0); }
SOUND_FN(F_GetType) { SOUND_ARGS(a); Sound_SetReal(result, Audio_SoundGetType(a.Int(0))); }
SOUND_FN(F_GetName) { SOUND_ARGS(a); SetString(result, Audio_SoundGetName(a.Int(0))); }
SOUND_FN(F_GetAsset) {
  SOUND_ARGS(a);
  const int32_t id = Audio_SoundGetIdFromVoice(a.Int(0));
  // A reference is made only for a real id. On -1 result isn't touched, so the script gets
  // whatever the caller had put there.
  if (id != -1) SetRef(result, kRefTypeSound, id);
}
SOUND_FN(F_GetGroup) { SOUND_ARGS(a); SetInt32(result, Audio_SoundGetGroupId(a.Int(0))); }
SOUND_FN(F_Length) { SOUND_ARGS(a); Sound_SetReal(result, Audio_SoundGetDuration(a.Int(0))); }
// Gain is read as a float, and the optional third argument is a time in milliseconds, 0 when not
// given.
SOUND_FN(F_SoundGain) { SOUND_ARGS(a); Audio_SoundSetGain(a.Int(0), a.Float(1), a.Time(2)); }
SOUND_FN(F_SoundGetGain) { SOUND_ARGS(a); Sound_SetReal(result, Audio_SoundGetGain(a.Int(0))); }
SOUND_FN(F_SoundPitch) { SOUND_ARGS(a); Audio_SoundSetPitch(a.Int(0), a.Float(1)); }
SOUND_FN(F_SoundGetPitch) { SOUND_ARGS(a); Sound_SetReal(result, Audio_SoundGetPitch(a.Int(0))); }
SOUND_FN(F_SetTrackPos) { SOUND_ARGS(a); Audio_SoundSetPlaybackPosition(a.Int(0), a.Float(1)); }
SOUND_FN(F_GetTrackPos) { SOUND_ARGS(a); Sound_SetReal(result, Audio_SoundGetPlaybackPosition(a.Int(0))); }
SOUND_FN(F_Loop) { SOUND_ARGS(a); Audio_LoopSetState(a.Int(0), a.Bool(1)); }
SOUND_FN(F_GetLoop) { SOUND_ARGS(a); SetBool(result, Audio_LoopGetState(a.Int(0))); }
SOUND_FN(F_LoopStart) { SOUND_ARGS(a); Audio_LoopSetStart(a.Int(0), a.Real(1)); }
SOUND_FN(F_GetLoopStart) { SOUND_ARGS(a); Sound_SetReal(result, Audio_LoopGetStart(a.Int(0))); }
SOUND_FN(F_LoopEnd) { SOUND_ARGS(a); Audio_LoopSetEnd(a.Int(0), a.Real(1)); }
SOUND_FN(F_GetLoopEnd) { SOUND_ARGS(a); Sound_SetReal(result, Audio_LoopGetEnd(a.Int(0))); }
SOUND_FN(F_SoundSetMask) { SOUND_ARGS(a); Audio_SoundSetListenerMask(a.Int(0), a.Uint(1)); }
SOUND_FN(F_SoundGetMask) { SOUND_ARGS(a); SetInt32(result, Audio_SoundGetListenerMask(a.Int(0))); }

// ---- Groups ----

SOUND_FN(F_GroupLoad) { SOUND_ARGS(a); SetBool(result, Audio_GroupLoad(a.Int(0))); }
SOUND_FN(F_GroupUnload) { SOUND_ARGS(a); SetBool(result, Audio_GroupUnload(a.Int(0))); }
SOUND_FN(F_GroupIsLoaded) { SOUND_ARGS(a); SetBool(result, Audio_GroupIsLoaded(a.Int(0))); }
SOUND_FN(F_GroupProgress) { SOUND_ARGS(a); Sound_SetReal(result, Audio_GroupGetLoadProgress(a.Int(0))); }
SOUND_FN(F_GroupName) { SOUND_ARGS(a); SetString(result, Audio_GroupGetName(a.Int(0))); }
SOUND_FN(F_GroupStopAll) { SOUND_ARGS(a); Audio_GroupStopAll(a.Int(0)); }
SOUND_FN(F_GroupSetGain) { SOUND_ARGS(a); Audio_GroupSetGain(a.Int(0), a.Float(1), a.Time(2)); }
SOUND_FN(F_GroupGetGain) { SOUND_ARGS(a); Sound_SetReal(result, Audio_GroupGetGain(a.Int(0))); }
// Written without the macro because SetIntArray passes self on to the element writes. The ids go
// out as 32-bit integers, whereas audio_bus_get_emitters returns reals.
void F_GroupAssets(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  SoundArgs a{argc, args};
  SetIntArray(result, Audio_GroupGetAssetIds(a.Int(0)), self, true);
}

// ---- Buffer sounds, queues, recording ----

SOUND_FN(F_CreateBufferSound) {
  SOUND_ARGS(a);
  // The new buffer sound is tagged as a sound reference, the type that Sound() accepts, so it can
  // be handed to the play built-ins like a sound asset.
  SetRef(result, kRefTypeSound,
         Audio_BufferSoundCreate(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5)));
}
SOUND_FN(F_FreeBufferSound) { SOUND_ARGS(a); SetBool(result, Audio_BufferSoundFree(a.Int(0))); }
SOUND_FN(F_CreatePlayQueue) { SOUND_ARGS(a); SetInt32(result, Audio_QueueCreate(a.Int(0), a.Int(1), a.Int(2), 1)); }
SOUND_FN(F_FreePlayQueue) { SOUND_ARGS(a); SetBool(result, Audio_QueueFree(a.Int(0))); }
SOUND_FN(F_QueueSound) { SOUND_ARGS(a); SetInt32(result, Audio_QueueBuffer(a.Int(0), a.Int(1), a.Int(2), a.Int(3))); }

// A live wallpaper shows no recording devices, and the recording built-ins say they are out of
// place there before they carry on.
void Sound_WallpaperRecordingNote(const char* builtin) {
  if (g_CommandLine.wallpaper) Error_Show("Error :: %s invalid in a Live Wallpaper\n", builtin);
}

SOUND_FN(F_RecorderCount) {
  SOUND_ARGS(a);
  SetInt32(result, g_CommandLine.wallpaper ? 0 : Audio_InputGetCount());
}
SOUND_FN(F_RecorderInfo) {
  SOUND_ARGS(a);
  Sound_WallpaperRecordingNote("audio_get_recorder_info");
  // Tags the returned index as a map reference, so the script receives a typed handle and not a
  // bare number.
  SetRef(result, kRefTypeDsMap, Audio_InputGetInfo(a.Int(0)));
}
SOUND_FN(F_StartRecording) {
  SOUND_ARGS(a);
  Sound_WallpaperRecordingNote("audio_start_recording");
  SetInt32(result, Audio_InputStart(a.Int(0)));
}
SOUND_FN(F_StopRecording) {
  SOUND_ARGS(a);
  Sound_WallpaperRecordingNote("audio_stop_recording");
  SetInt32(result, Audio_InputStop(a.Int(0)));
}

// ---- Streams ----

SOUND_FN(F_CreateStream) {
  SOUND_ARGS(a);
  const char* name = a.Has(0) ? QnGetString(args, 0) : "";
  SetRef(result, kRefTypeSound, Audio_StreamCreate(name));
}
// Takes the sound reference that audio_create_stream returned, which is why it reads through
// Sound() and not Int().
SOUND_FN(F_DestroyStream) { SOUND_ARGS(a); Sound_SetReal(result, Audio_StreamFree(a.Sound(0))); }

// ---- Sync groups ----

SOUND_FN(F_CreateSyncGroup) { SOUND_ARGS(a); SetInt32(result, Audio_SyncGroupCreate(a.Int(0) > 0)); }
SOUND_FN(F_DestroySyncGroup) { SOUND_ARGS(a); Audio_SyncGroupFree(a.Int(0)); }
SOUND_FN(F_PlayInSyncGroup) { SOUND_ARGS(a); SetInt32(result, Audio_SyncGroupAddSound(a.Int(0), a.Sound(1))); }
SOUND_FN(F_StartSyncGroup) { SOUND_ARGS(a); Audio_SyncGroupPlay(a.Int(0)); }
SOUND_FN(F_PauseSyncGroup) { SOUND_ARGS(a); Audio_SyncGroupPause(a.Int(0)); }
SOUND_FN(F_ResumeSyncGroup) { SOUND_ARGS(a); Audio_SyncGroupResume(a.Int(0)); }
SOUND_FN(F_StopSyncGroup) { SOUND_ARGS(a); Audio_SyncGroupStop(a.Int(0)); }
SOUND_FN(F_SyncGroupTrackPos) { SOUND_ARGS(a); Sound_SetReal(result, Audio_SyncGroupGetPlaybackPosition(a.Int(0))); }
SOUND_FN(F_SyncGroupDebug) { SOUND_ARGS(a); }
SOUND_FN(F_SyncGroupIsPlaying) { SOUND_ARGS(a); SetBool(result, Audio_SyncGroupIsPlaying(a.Int(0))); }
SOUND_FN(F_SyncGroupIsPaused) { SOUND_ARGS(a); SetBool(result, Audio_SyncGroupIsPaused(a.Int(0))); }

// ---- Buses and effects ----

// A struct of the wanted class, else the type error and null.
QnObjectBase* StructArg(const SoundArgs& a, int n, int32_t objectKind, const char* function, const char* wanted) {
  // Stays null when the argument is absent, which the error text below reports as "undefined"
  // instead of reading past the list.
  RValue* v = a.Has(n) ? &a.args[n] : nullptr;
  // The class is decided by objectKind alone. An object value with a null pointer counts as the
  // wrong type too, so a non-null return always has the wanted kind.
  if (v && RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind == objectKind) return v->pObj;
  // Positions count from 0 in code but from 1 in messages: a wrong bus passed to audio_emitter_bus
  // is n = 1 and is reported as argument 2.
  Error_Show("%s argument %d incorrect type (%s) expecting a %s", function, n + 1, v ? RValue_KindName(v) : "undefined",
             wanted);
  return nullptr;
}

AudioBusStruct* BusArg(const SoundArgs& a, int n, const char* function) {
  // The downcast is valid because StructArg has already matched the kind, and a null result stays
  // null through it. Callers must test for null, but needn't report the error again.
  return static_cast<AudioBusStruct*>(StructArg(a, n, kObjectKindAudioBus, function, "Struct.AudioBus"));
}

// The object may be null: callers pass null when the engine guard refuses or when an emitter has
// no bus.
void SetStruct(RValue& r, QnObjectBase* object) {
  RValue_Free(&r);
  RValue_InitObject(&r, object);
}

SOUND_FN(F_BusCreate) {
  SOUND_ARGS(a);
  // The guard is asked first, so no bus struct is created when it refuses.
  SetStruct(result, Audio_Guard("Audio_BusCreate") ? AudioBus_Create() : nullptr);
}

SOUND_FN(F_EffectCreate) {
  SOUND_ARGS(a);
  if (argc < 1) return Error_Show("audio_effect_create requires at least 1 argument");
  const int32_t kind = a.Int(0);
  QnObjectBase* params = nullptr;
  // The parameters are read from whatever struct the value holds, of any class: an effect or a
  // bus struct hands over its members as a plain one does.
  if (a.Given(1)) {
    // For a value that isn't an object, StructArg is called only for its error report, and its
    // null return is ignored. params then stays null and, if the report returns, the effect is
    // still created without parameters.
    if (RValue_Kind(&args[1]) == VALUE_OBJECT) params = args[1].pObj;
    else StructArg(a, 1, OBJECT_KIND_PLAIN, "audio_effect_create", "Struct");
  }
  // Comes after the argument checks, so wrong arguments are reported even when the guard refuses.
  if (!Audio_Guard("Audio_EffectStructCreate")) return SetStruct(result, nullptr);
  SetStruct(result, AudioEffectStruct_Create(kind, params));
}

void F_BusGetEmitters(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  SoundArgs a{argc, args};
  AudioBusStruct* bus = BusArg(a, 0, "audio_bus_get_emitters");
  // A wrong or absent bus gives an empty array after the error, so a script that loops over the
  // result needs no special case.
  SetIntArray(result, bus ? Audio_BusGetEmitterIds(bus->GetBusId()) : std::vector<int32_t>{}, self, false);
}

SOUND_FN(F_BusClearEmitters) {
  SOUND_ARGS(a);
  if (AudioBusStruct* bus = BusArg(a, 0, "audio_bus_clear_emitters")) Audio_BusClearEmitters(bus->GetBusId());
}

SOUND_FN(F_EmitterGetBus) {
  SOUND_ARGS(a);
  const int32_t id = Audio_EmitterGetBusId(a.Int(0));
  // A negative id means no bus, and the lookup is skipped for it.
  SetStruct(result, id >= 0 ? AudioBus_FindById(id) : nullptr);
}

SOUND_FN(F_EmitterBus) {
  SOUND_ARGS(a);
  const int32_t emitter = a.Int(0);
  // If the second argument isn't a bus, the error is reported and the emitter keeps the bus it
  // had.
  if (AudioBusStruct* bus = BusArg(a, 1, "audio_emitter_bus")) Audio_EmitterSetBus(emitter, bus->GetBusId());
}

// ---- System ----

SOUND_FN(F_System) { SOUND_ARGS(a); SetInt32(result, 1); }
SOUND_FN(F_IsAvailable) { SOUND_ARGS(a); SetBool(result, Audio_EngineIsAvailable()); }
// A fixed answer that doesn't ask the engine, unlike audio_system_is_available.
SOUND_FN(F_IsInitialised) { SOUND_ARGS(a); SetBool(result, true); }
SOUND_FN(F_ThrowOnError) { SOUND_ARGS(a); Audio_SetThrowOnError(a.Bool(0)); }
SOUND_FN(F_Debug) {
  SOUND_ARGS(a);
  Audio_EngineSetDebugMode(a.Bool(0));
}
SOUND_FN(F_DbToLin) { SOUND_ARGS(a); Sound_SetReal(result, Audio_DbToLin(a.Real(0))); }
SOUND_FN(F_LinToDb) { SOUND_ARGS(a); Sound_SetReal(result, Audio_LinToDb(a.Real(0))); }

// Generates one handler per message, since the table holds plain function pointers that can't
// carry a text with them. These handlers only print and leave result alone.
template <const char* Text>
SOUND_FN(F_Deprecated) {
  SOUND_ARGS(a);
  g_DebugConsole->Output("%s", Text);
}
// Named arrays are needed because a string literal can't be a template argument, while an array at
// namespace scope can.
constexpr char kPlayMusic[] = "audio_play_music :: deprecated function\n";
constexpr char kStopMusic[] = "audio_stop_music :: deprecated function\n";
constexpr char kPauseMusic[] = "audio_pause_music :: deprecated function\n";
constexpr char kResumeMusic[] = "audio_resume_music :: deprecated function\n";
constexpr char kMusicGain[] = "audio_music_gain :: deprecated function\n";
// Has its own body because, besides printing the notice, it must give the script an answer: false.
SOUND_FN(F_MusicIsPlaying) {
  SOUND_ARGS(a);
  g_DebugConsole->Output("audio_music_is_playing :: deprecated function\n");
  SetBool(result, false);
}

// Each row holds the script name, the handler and the argument count, with -1 for handlers that
// check argc themselves. kSoundFunctionRowCount must change along with the rows: too many won't
// compile, while too few would leave zeroed rows at the end that still get registered. The names
// are what scripts call, so renaming one breaks its callers.
const SoundFunctionRow kSoundRows[kSoundFunctionRowCount] = {
    {"audio_listener_position", F_ListenerPosition, 3},
    {"audio_listener_velocity", F_ListenerVelocity, 3},
    {"audio_listener_orientation", F_ListenerOrientation, 6},
    {"audio_emitter_create", F_EmitterCreate, 0},
    {"audio_emitter_free", F_EmitterFree, 1},
    {"audio_emitter_exists", F_EmitterExists, 1},
    {"audio_emitter_get_x", F_EmitterGetAxis<0, false>, 1},
    {"audio_emitter_get_y", F_EmitterGetAxis<1, false>, 1},
    {"audio_emitter_get_z", F_EmitterGetAxis<2, false>, 1},
    {"audio_emitter_position", F_EmitterPosition, 4},
    {"audio_emitter_get_vx", F_EmitterGetAxis<0, true>, 1},
    {"audio_emitter_get_vy", F_EmitterGetAxis<1, true>, 1},
    {"audio_emitter_get_vz", F_EmitterGetAxis<2, true>, 1},
    {"audio_emitter_velocity", F_EmitterVelocity, 4},
    {"audio_emitter_falloff", F_EmitterFalloff, 4},
    {"audio_emitter_get_gain", F_EmitterGetGain, 1},
    {"audio_emitter_gain", F_EmitterGain, 2},
    {"audio_emitter_get_pitch", F_EmitterGetPitch, 1},
    {"audio_emitter_pitch", F_EmitterPitch, 2},
    {"audio_emitter_get_listener_mask", F_EmitterGetMask, 1},
    {"audio_emitter_set_listener_mask", F_EmitterSetMask, 2},
    {"audio_emitter_get_bus", F_EmitterGetBus, 1},
    {"audio_emitter_bus", F_EmitterBus, 2},
    {"audio_system", F_System, 0},
    {"audio_play_sound", F_PlaySound, -1},
    {"audio_play_sound_on", F_PlaySoundOn, -1},
    {"audio_play_sound_at", F_PlaySoundAt, -1},
    {"audio_play_sound_ext", F_PlaySoundExt, 1},
    {"audio_falloff_set_model", F_FalloffSetModel, 1},
    {"audio_stop_sound", F_StopSound, 1},
    {"audio_pause_sound", F_PauseSound, 1},
    {"audio_resume_sound", F_ResumeSound, 1},
    {"audio_pause_all", F_PauseAll, 0},
    {"audio_resume_all", F_ResumeAll, 0},
    {"audio_is_playing", F_IsPlaying, 1},
    {"audio_is_paused", F_IsPaused, 1},
    {"audio_exists", F_Exists, 1},
    {"audio_system_is_available", F_IsAvailable, 0},
    {"audio_system_is_initialised", F_IsInitialised, 0},
    {"audio_sound_is_playable", F_IsPlayable, 1},
    {"audio_master_gain", F_MasterGain, 1},
    {"audio_get_type", F_GetType, 1},
    {"audio_channel_num", F_ChannelNum, 1},
    {"audio_play_music", F_Deprecated<kPlayMusic>, 2},
    {"audio_stop_music", F_Deprecated<kStopMusic>, 0},
    {"audio_pause_music", F_Deprecated<kPauseMusic>, 0},
    {"audio_resume_music", F_Deprecated<kResumeMusic>, 0},
    {"audio_music_is_playing", F_MusicIsPlaying, 0},
    {"audio_music_gain", F_Deprecated<kMusicGain>, 2},
    {"audio_sound_gain", F_SoundGain, 2},
    {"audio_sound_pitch", F_SoundPitch, 2},
    {"audio_stop_all", F_StopAll, 0},
    {"audio_sound_length", F_Length, 1},
    {"audio_listener_set_position", F_ListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_ListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_ListenerSetOrientation, 7},
    {"audio_listener_get_data", F_ListenerGetData, 1},
    {"audio_set_master_gain", F_SetMasterGain, 2},
    {"audio_get_master_gain", F_GetMasterGain, 1},
    {"audio_sound_get_gain", F_SoundGetGain, 1},
    {"audio_sound_get_pitch", F_SoundGetPitch, 1},
    {"audio_get_name", F_GetName, 1},
    {"audio_sound_get_asset", F_GetAsset, 1},
    {"audio_sound_set_track_position", F_SetTrackPos, 2},
    {"audio_sound_get_track_position", F_GetTrackPos, 1},
    {"audio_sound_loop", F_Loop, 2},
    {"audio_sound_get_loop", F_GetLoop, 1},
    {"audio_sound_loop_start", F_LoopStart, 2},
    {"audio_sound_get_loop_start", F_GetLoopStart, 1},
    {"audio_sound_loop_end", F_LoopEnd, 2},
    {"audio_sound_get_loop_end", F_GetLoopEnd, 1},
    {"audio_group_load", F_GroupLoad, 1},
    {"audio_group_unload", F_GroupUnload, 1},
    {"audio_group_is_loaded", F_GroupIsLoaded, 1},
    {"audio_group_load_progress", F_GroupProgress, 1},
    {"audio_group_name", F_GroupName, 1},
    {"audio_group_stop_all", F_GroupStopAll, 1},
    {"audio_group_set_gain", F_GroupSetGain, 2},
    {"audio_group_get_gain", F_GroupGetGain, 1},
    {"audio_group_get_assets", F_GroupAssets, 1},
    {"audio_sound_get_audio_group", F_GetGroup, 1},
    {"audio_create_buffer_sound", F_CreateBufferSound, 6},
    {"audio_free_buffer_sound", F_FreeBufferSound, 1},
    {"audio_create_play_queue", F_CreatePlayQueue, 3},
    {"audio_free_play_queue", F_FreePlayQueue, 0},
    {"audio_queue_sound", F_QueueSound, 4},
    {"audio_start_recording", F_StartRecording, 1},
    {"audio_stop_recording", F_StopRecording, 1},
    {"audio_get_recorder_count", F_RecorderCount, 0},
    {"audio_get_recorder_info", F_RecorderInfo, 1},
    {"audio_sound_get_listener_mask", F_SoundGetMask, 1},
    {"audio_sound_set_listener_mask", F_SoundSetMask, 2},
    {"audio_get_listener_mask", F_GetListenerMask, 0},
    {"audio_set_listener_mask", F_SetListenerMask, 1},
    {"audio_get_listener_info", F_ListenerGetInfo, 0},
    {"audio_get_listener_count", F_ListenerGetCount, 0},
    {"audio_create_sync_group", F_CreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_DestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_PlayInSyncGroup, 4},
    {"audio_start_sync_group", F_StartSyncGroup, 1},
    {"audio_pause_sync_group", F_PauseSyncGroup, 1},
    {"audio_resume_sync_group", F_ResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_StopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_SyncGroupTrackPos, 1},
    {"audio_sync_group_debug", F_SyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_SyncGroupIsPlaying, 1},
    {"audio_sync_group_is_paused", F_SyncGroupIsPaused, 1},
    {"audio_create_stream", F_CreateStream, 1},
    {"audio_destroy_stream", F_DestroyStream, 1},
    {"audio_bus_create", F_BusCreate, 0},
    {"audio_effect_create", F_EffectCreate, -1},
    {"audio_bus_get_emitters", F_BusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_BusClearEmitters, 1},
    {"audio_debug", F_Debug, 1},
    {"audio_throw_on_error", F_ThrowOnError, 1},
    {"lin_to_db", F_LinToDb, 1},
    {"db_to_lin", F_DbToLin, 1},
};

}  // namespace

// Exposes the table without its length, so a caller has to use kSoundFunctionRowCount as the
// bound. The array is static and constant, so the pointer stays valid for the whole run.
const SoundFunctionRow* Sound_FunctionRows() { return kSoundRows; }

// Walks the array itself and not the pointer from Sound_FunctionRows, so the bound comes from its
// type. It has to run before a script can call these names.
void Sound_RegisterFunctions() {
  for (const SoundFunctionRow& row : kSoundRows) Function_Add(row.name, row.function, row.argCount);
}
