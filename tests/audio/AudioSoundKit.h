// AudioSoundKit: the audio built-ins' test fixture. A game-file image with sound chunks written by
// hand, the library started on the offline device (the test mixes blocks) or on a device with its
// own mixer thread (as a game's), and helpers that call built-ins as compiled code calls them and
// read what a script would: event 74 and 80 maps, buffers, the voices still held.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "AudioTestKit.h"
#include "builtins/BuiltinTestKit.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Sound/AudioBus_Struct.h"
#include "QnAL/src/AudioEffect.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameFolders.h"
#include "Files/Sound/Audio_Chunks.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "Files/Support/DS_Map.h"
#include "tests/TestDeadline.h"
#include "tools/gamefile/FxSoundChunkWriters.h"

namespace audio_test {

// ---- A game-file image with sound chunks, written by hand ----

struct SoundImage {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(16, 0);  // offset 0 stays "none"

  uint32_t Here() const { return static_cast<uint32_t>(bytes.size()); }
  uint32_t U32(uint32_t v) {
    const uint32_t at = Here();
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return at;
  }
  void F32(float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    U32(v);
  }
  void Set32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // A text with its length word in front, as the game file stores them; answers its offset.
  uint32_t Text(const char* s) {
    U32(static_cast<uint32_t>(strlen(s)));
    const uint32_t at = Here();
    bytes.insert(bytes.end(), s, s + strlen(s) + 1);
    return at;
  }
  uint32_t Blob(const std::vector<uint8_t>& data) {
    const uint32_t at = U32(static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return at;
  }
  uint32_t Sond(uint32_t name, int32_t kind, int32_t group, int32_t index, float duration) {
    const uint32_t at = U32(name);
    U32(static_cast<uint32_t>(kind));
    U32(0);
    U32(0);
    U32(0);
    F32(1.0f);
    U32(0);
    U32(static_cast<uint32_t>(group));
    U32(static_cast<uint32_t>(index));
    F32(duration);
    return at;
  }
  uint32_t Agrp(uint32_t name, uint32_t fileName) {
    const uint32_t at = U32(name);
    U32(fileName);
    return at;
  }
  // A payload: count, then the offsets; answers the payload's offset.
  uint32_t Table(const std::vector<uint32_t>& offsets) {
    const uint32_t at = U32(static_cast<uint32_t>(offsets.size()));
    for (uint32_t o : offsets) U32(o);
    return at;
  }
};

// A RIFF WAVE image: mono 16-bit at 48000 Hz, a constant level.
inline std::vector<uint8_t> SoundTest_Wave(int32_t frames) { return gamefile::WaveImage_Build(frames); }

struct SoundTestEvent {
  int32_t kind;
  int32_t map;
};

inline std::vector<SoundTestEvent> SoundTest_Events() {
  std::vector<SoundTestEvent> events;
  for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r; r = r->next) {
    int32_t map = -1;
    const int32_t kind = AsyncEvent_GetResult(r, r->userData, &map);
    events.push_back({kind, map});
  }
  return events;
}

inline std::vector<SoundTestEvent> SoundTest_EventsOf(int32_t kind) {
  std::vector<SoundTestEvent> out;
  for (const SoundTestEvent& e : SoundTest_Events())
    if (e.kind == kind) out.push_back(e);
  return out;
}

inline double SoundTest_Number(int32_t map, const char* key) {
  RValue v;
  RValue_InitUndefined(&v);
  const double d = DsMapFindValue(map, key, &v) ? RValue_ToReal(&v) : -999;
  RValue_Free(&v);
  return d;
}

inline std::string SoundTest_Text(int32_t map, const char* key) {
  RValue v;
  RValue_InitUndefined(&v);
  std::string out = DsMapFindValue(map, key, &v) ? RValue_StringOrEmpty(&v) : "<missing>";
  RValue_Free(&v);
  return out;
}

class AudioSound : public testing::Test {
 protected:
  void SetUp() override {
    Audio_ResetInterface();
    Audio_ResetChunks();
    Audio_ResetWrappers();
    g_CommandLine.noAudio = false;
    qnalcSetDeviceFactory(MakeOfflineDevice);
    AudioEngine::SetDecoderThreadsEnabled(false);
    LoadSave_FreeAllRequests();
    Error_SetThrowEnabled(false);
    Error_ClearLast();
    if (Function_FindBuiltIn("audio_play_sound") < 0) Sound_RegisterFunctions();
  }
  void TearDown() override {
    LoadSave_FreeAllRequests();
    if (g_AudioInterface.state == 1) Audio_Quit();
    void* block = nullptr;
    while (QnAL_GroupPopReleasedData(&block) == QnAL_Ok) MemoryManager_Free(block);
    Audio_ResetChunks();
    Audio_ResetInterface();
    qnalcSetDeviceFactory(nullptr);
    unsetenv("SDL_AUDIODRIVER");
    AudioEngine::SetDecoderThreadsEnabled(true);
    AudioTest_ResetLibrary();
    AudioBus_Reset();
    Error_ClearLast();
    if (!folder_.empty()) {
      std::filesystem::remove_all(folder_);
      GameFolders_Reset();
      LoadSave_Reset();
    }
  }

  // Registers sounds of the given lengths (frames at 48000 Hz) in group 0 and one further group
  // "music" with file "audiogroup1.dat" holding `groupSounds` sounds; then starts audio.
  void StartWith(const std::vector<int32_t>& frames, int groupSounds = 0) {
    std::vector<uint32_t> sond, audo;
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string name = "snd_" + std::to_string(i);
      sond.push_back(image_.Sond(image_.Text(name.c_str()), 0, 0, static_cast<int32_t>(i), frames[i] / 48000.0f));
      audo.push_back(image_.Blob(SoundTest_Wave(frames[i])));
    }
    for (int i = 0; i < groupSounds; ++i) {
      const std::string name = "mus_" + std::to_string(i);
      sond.push_back(image_.Sond(image_.Text(name.c_str()), 0, 1, i, 0.01f));
    }
    const uint32_t g0 = image_.Agrp(image_.Text("audiogroup_default"), image_.Text("audiogroup_default.dat"));
    const uint32_t g1 = image_.Agrp(image_.Text("music"), image_.Text("audiogroup1.dat"));
    const uint32_t sondAt = image_.Table(sond);
    const uint32_t audoAt = image_.Table(audo);
    const uint32_t agrpAt = image_.Table({g0, g1});
    Load(sondAt, audoAt, agrpAt);
    Audio_Init();
  }

  // Starts audio on a device that mixes on a thread of its own, as a game's does: the host's
  // (its dummy driver) or the null device.
  void StartWithMixerThread() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    qnalcSetDeviceFactory(nullptr);
    StartWith({480});
    ALCdevice_struct* device = qnalcGetCurrentContext()->device;
    ASSERT_TRUE(dynamic_cast<ALCdevice_host*>(device) != nullptr || dynamic_cast<ALCdevice_null*>(device) != nullptr);
  }

  void Load(uint32_t sondAt, uint32_t audoAt, uint32_t agrpAt) {
    uint8_t* base = image_.bytes.data();
    const auto size = static_cast<uint32_t>(image_.bytes.size());
    Audio_SetChunkImage(base, size);
    Audio_LoadSOND(base + sondAt, size - sondAt, base);
    Audio_LoadAGRP(base + agrpAt, size - agrpAt, base);
    if (audoAt) Audio_LoadAUDO(base + audoAt, size - audoAt, base, 0);
  }

  // Mixes blocks on the offline device until nothing plays, then ticks (unless told not to).
  void PlayOut(int blocks = 4, bool tick = true) {
    ALCdevice_struct* d = qnalcGetCurrentContext()->device;
    std::vector<int16_t> out(static_cast<size_t>(1600 * d->channels));
    for (int i = 0; i < blocks; ++i) {
      g_MixClock.epoch = 0;
      MixBlock(d, out.data(), 1600);
      d->AdvanceSources(1600);
    }
    if (tick) Audio_Tick();
  }

  std::string UseFolder() {
    char pattern[] = "/tmp/vorlane_audio_XXXXXX";
    // The sandbox compares where paths really lead: the folder is named by its link-free form.
    folder_ = std::filesystem::canonical(mkdtemp(pattern)).string();
    GameFolders_SetGamePath((folder_ + "/data.win").c_str());
    LoadSave_SetWorkingDirectory((folder_ + "/data.win").c_str());
    return folder_;
  }

  SoundImage image_;
  std::string folder_;
};

inline RValue& Play(BuiltinCall& call, int32_t sound, double priority) {
  return call.Ref(kRefTypeSound, sound).Real(priority).Bool(false).RunByName("audio_play_sound");
}

// A buffer of 8820 bytes of 16-bit samples, made and filled as a script makes it.
inline int32_t SoundTest_FilledBuffer() {
  if (Function_FindBuiltIn("buffer_delete") < 0) Buffer_InitFunctions();
  BuiltinCall create, fill;
  const int32_t b = RefValue_IndexOf(create.Real(8820).Real(eBuffer_Fixed).Real(1).RunByName("buffer_create").v64);
  fill.Ref(kRefTypeBuffer, b).Real(0).Real(eBuffer_S16).Real(1000).Real(8820).RunByName("buffer_fill");
  return b;
}

inline bool SoundTest_BufferExists(int32_t index) {
  BuiltinCall exists;
  return RValue_TruthOf(&exists.Ref(kRefTypeBuffer, index).RunByName("buffer_exists"));
}

inline int32_t SoundTest_ScriptDelete(int32_t index) {
  BuiltinCall del;
  del.Ref(kRefTypeBuffer, index).RunByName("buffer_delete");
  return index;
}

// A built-in called with numbers, as compiled code calls it; a reference answers its index, no
// result 0.
inline double SoundTest_Call(const char* name, std::initializer_list<double> args) {
  BuiltinCall call;
  for (const double d : args) call.Real(d);
  RValue& r = call.RunByName(name);
  if (RValue_Kind(&r) == VALUE_UNDEFINED) return 0;
  return RValue_Kind(&r) == VALUE_REF ? RefValue_IndexOf(r.v64) : RValue_ToReal(&r);
}

// Three frames of about 33 ms while the device's thread mixes.
inline void SoundTest_Frames() {
  for (int i = 0; i < 3; ++i) {
    Audio_Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
}

// The sounds these tests wait on last 3 s at most, played by the device in real time: a wait for
// one gives up a few seconds after that, so that a sound that never ends fails its own test and
// leaves the binary's time to the others.
inline constexpr std::chrono::seconds kSoundWait{10};

inline std::string SoundTest_WaitedText() { return "gave up after " + std::to_string(kSoundWait.count()) + " s"; }

// Waits, running no frame, until `done` holds or the sound wait is over: for the device's own
// thread to end a sound.
template <typename Done>
bool SoundTest_WaitUntil(Done done) {
  return testdeadline::WaitUntilAtMost(kSoundWait, done);
}

// Runs frames, as a game does, until `done` holds or the sound wait is over.
template <typename Done>
bool SoundTest_TickUntil(Done done) {
  return testdeadline::WaitUntilAtMost(kSoundWait, [&] {
    Audio_Tick();
    return done();
  });
}

// A stream of the test folder's file, or -1.
inline double SoundTest_Stream(const char* file) {
  BuiltinCall create;
  RValue& made = create.Text(file).RunByName("audio_create_stream");
  return RefValue_TypeOf(made.v64) == kRefTypeSound ? RefValue_IndexOf(made.v64) : -1;
}

// Voices held by a play or by a fade; none once every sound has given its voice back.
inline int32_t SoundTest_VoicesHeld() {
  int32_t held = 0;
  for (const AudioNoise* v : g_QnAL.voices) held += v && (v->active || v->fading);
  return held;
}

}  // namespace audio_test
