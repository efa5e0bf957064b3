// Audio_Asset: the library's sounds: registering the game file's assets, attaching their data,
// preparing what a voice plays from, the asset queries, the buffer sounds made from script
// buffers, and the stretches that play queues are given (buffer sounds that no id names).
//
// Owns: the asset records (through the tables of g_QnAL) and their device buffers. Data blocks
// are the runner's: the game file image or a group file image, vouched for when it was read.
// Does not: play anything (Audio_Noise does) or load groups (AudioGroup does).
// Threads: main thread; Prepare also runs on a group's loader thread, which touches only the
// assets of its own group while that group is loading.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Platform/ListGrowth.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/AudioGroup.h"
#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/BufferQueue.h"
#include "QnAL/src/CompressedAudioStream.h"
#include "QnAL/src/QnOpenAL/AL.h"

namespace {

// Keeps the tables of sound records and turns their data into something a voice can play.
// QnAL_AudioCreate registers an asset, QnAL_AudioSetData attaches its block, and
// AudioAsset_Prepare, run after both, decodes it, builds a device buffer or just points into the
// block, by the flags Asset_ApplyKind set. Buffer sounds and streams are made at run time in
// tables of their own, and the table together with the slot gives the public id. Freed slots are
// emptied rather than removed, so other ids stay valid, and QnAL_TakeSoundSlot fills them again.
constexpr const char* kAssetFile = "QnAL/src/Audio_Asset";
constexpr int32_t kKindUncompressed = 101;
constexpr int32_t kKindStreamedFile = 100;
constexpr int32_t kKindCompressed = 102;
constexpr int32_t kKindDecodeOnLoad = 103;
constexpr int32_t kKindPlaceholder = 104;
constexpr int32_t kLayoutStereo = 1;

// A macro, so that __LINE__ is the line of the checked call and not one inside a shared helper.
#define ASSET_CHECK(action, function) Audio_CheckAL(action, kAssetFile, function, __LINE__)

// The flags set here steer AudioAsset_Prepare. Kind 37, for example, falls in 1 to 100 and is both
// streamed and compressed, so Prepare leaves it alone; kind 102 is compressed only and plays from
// the block in memory.
void Asset_ApplyKind(AudioAsset* a, int32_t kind) {
  if (kind >= 1 && kind <= kKindStreamedFile) {
    a->streamed = true;
    a->compressed = true;
  } else if (kind == kKindCompressed) {
    a->compressed = true;
  } else if (kind == kKindDecodeOnLoad) {
    a->decodeOnLoad = true;
  } else if (kind == kKindPlaceholder) {
    a->placeholder = true;
  }
  (void)kKindUncompressed;  // 0, 101 and above 104 play from a device buffer built from a WAV image
}

uint32_t ReadLength(const uint8_t* block) {
  uint32_t n;
  // Copied byte by byte because a block inside a file image need not be aligned for a uint32_t.
  // The value is read in the machine's own byte order.
  memcpy(&n, block, sizeof n);
  return n;
}

// Returns the id of a device buffer holding the fully decoded sound, or 0 when decoding or
// buffering fails. Each failure path deletes the buffer generated at the start, so nothing is left
// behind.
int32_t DecodeMemoryStream(const AudioAsset* a, const uint8_t* image, uint32_t size) {
  AudioLog(kQnALLogNote, "Decoding %s...\n", a->name.c_str());
  int32_t id = 0;
  qnalGenBuffers(1, &id);
  ASSET_CHECK("Generating buffer", "DecodeMemoryStream");
  BufferChunk* chunk = VorbisMemoryStream::DecodeAll(image, size);
  if (!chunk) {
    qnalDeleteBuffers(1, &id);
    ASSET_CHECK("Deleting buffer", "DecodeMemoryStream");
    return 0;
  }
  qnalBufferData(id, chunk->Format(), chunk->Data(), static_cast<int32_t>(chunk->Used()), chunk->Frequency());
  const bool failed = ASSET_CHECK("Buffering data", "DecodeMemoryStream") != AL_NO_ERROR;
  if (failed) {
    qnalDeleteBuffers(1, &id);
    // The device buffer has not taken the samples over yet, so they are freed here, and before the
    // chunk, which is what knows their address.
    Audio_Free(chunk->Data());
    delete chunk;
    return 0;
  }
  // Hands the decoded samples to the device buffer; from here on they must not be freed through
  // the chunk.
  qnalBufferTakeData(id);
  ASSET_CHECK("Flagging buffer", "DecodeMemoryStream");
  delete chunk;  // the samples now belong to the device buffer
  return id;
}

// Sound ids below the voice range, and the sound a voice id plays.
QnAL_Result ResolveSound(int32_t id, AudioAsset** out) {
  // An id at or above kVoiceIdThreshold is a voice, and the answer is the sound it plays. A
  // missing voice and a voice whose sound is gone give different errors.
  if (id >= kVoiceIdThreshold) {
    AudioNoise* voice = QnAL_FindVoice(id);
    if (!voice) return Audio_SetError(QnAL_InvalidSoundInstance, "Index did not map to an existing sound instance\n");
    *out = QnAL_FindSound(voice->soundId);
    if (!*out) return Audio_SetError(QnAL_Failed, "Sound instance did not map to a valid audio asset\n");
    return QnAL_Ok;
  }
  *out = QnAL_FindSound(id);
  if (!*out) return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio asset\n");
  return QnAL_Ok;
}

// Gives a record its own device buffer holding whole frames of the data, and the channels,
// duration and buffer id that go with them.
QnAL_Result BufferSound_Fill(AudioAsset* a, const void* data, int32_t bufferId, int32_t bytesPerSample, int32_t rate,
                             int32_t offset, int32_t length, int32_t layout) {
  int32_t device = 0;
  qnalGenBuffers(1, &device);
  if (ASSET_CHECK("Generating buffer", "QnAL_BufferSoundCreate") != AL_NO_ERROR)
    return Audio_SetError(QnAL_Failed, "Failed to generate an audio buffer for a buffer sound\n");
  // Only layout 1 means stereo; every other value is taken as mono. In the same way, every sample
  // size but 1 byte is taken as 16-bit.
  const bool stereo = layout == kLayoutStereo;
  const int32_t channels = stereo ? 2 : 1;
  const int32_t format = bytesPerSample == 1 ? (stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8)
                                             : (stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16);
  // For 16-bit stereo a frame is 2 * 2 = 4 bytes. A length of 176403 then gives 44100 frames, the
  // last 3 bytes are dropped, and at a rate of 44100 the duration is 1 second.
  const int32_t frameBytes = (bytesPerSample == 1 ? 1 : 2) * channels;
  // A trailing part of a frame is not sound: the device takes whole frames only.
  const int32_t frames = length / frameBytes;
  // `offset` is in bytes, not samples, and together with `length` has to lie within the caller's
  // data.
  qnalBufferData(device, format, static_cast<const uint8_t*>(data) + offset, frames * frameBytes, rate);
  if (ASSET_CHECK("Buffering data", "QnAL_BufferSoundCreate") != AL_NO_ERROR) {
    // Deleted here because the record does not know the buffer yet, so BufferSound_Delete would
    // not free it.
    qnalDeleteBuffers(1, &device);
    return Audio_SetError(QnAL_Failed, "Failed to buffer the given data\n");
  }
  // The record is filled in only after the upload has worked, and from here it owns the device
  // buffer.
  a->deviceBuffer = device;
  a->channels = channels;
  a->duration = static_cast<double>(static_cast<float>(frames) / static_cast<float>(rate));
  a->bufferId = bufferId;
  return QnAL_Ok;
}

// Frees the record in the slot and empties the slot; the record's buffer id.
int32_t BufferSound_Delete(std::vector<AudioAsset*>& table, size_t slot) {
  // Read first, as the record is gone after the next line. The caller gets it back to know which
  // script buffer the sound was made from.
  const int32_t bufferId = table[slot]->bufferId;
  AudioAsset_Delete(table[slot]);
  table[slot] = nullptr;
  return bufferId;
}

}  // namespace

// ---- Records -------------------------------------------------------------------------------------

AudioAsset* QnAL_TakeSoundSlot(std::vector<AudioAsset*>& table, int32_t* slot, size_t limit) {
  // The lowest empty slot is reused before the table grows: with slots 0 and 2 taken and 1 empty,
  // the new record goes into 1. The id of a freed sound can therefore come back for a new one.
  for (size_t i = 0; i < table.size(); ++i) {
    if (!table[i]) {
      table[i] = new AudioAsset();
      *slot = static_cast<int32_t>(i);
      return table[i];
    }
  }
  // Tested after the search, so a table at its limit still hands out its empty slots. Null means
  // that no slot is left.
  if (table.size() >= limit) return nullptr;
  // The room first: a refused growth of the table must not strand the record made for it.
  List_RoomForOneMore(table);
  table.push_back(new AudioAsset());
  *slot = static_cast<int32_t>(table.size() - 1);
  return table.back();
}

void AudioAsset_FreeDeviceBuffer(AudioAsset* a) {
  // Zero and -1 both mean that the record has no device buffer.
  if (a->deviceBuffer <= 0) return;
  bool known = false;
  qnalIsBuffer(a->deviceBuffer, &known);
  if (!known) return;
  qnalDeleteBuffers(1, &a->deviceBuffer);
  ASSET_CHECK("Deleting buffer", "FreeALBuffer");
  // Marks the buffer as gone, so a second call returns at the first test.
  a->deviceBuffer = -1;
}

void AudioAsset_Delete(AudioAsset* a) {
  if (!a) return;
  AudioAsset_FreeDeviceBuffer(a);
  a->queueVoice = nullptr;
  // The ramp is part of the record and must leave the active ramps before the record is deleted.
  GainRamp_RemoveActive(&a->gain);
  delete a;
}

void AudioAsset_Prepare(AudioAsset* a) {
  // Streamed sounds are read from their file, so there is nothing to prepare for them in memory.
  if (!a->data || a->streamed) return;
  const uint32_t n = ReadLength(a->data);
  // The block starts with its length in 4 bytes and the sound follows: a stored 5000 means 5000
  // bytes from data + 4.
  const uint8_t* bytes = a->data + sizeof(uint32_t);
  if (a->decodeOnLoad) {
    // A failed decode stores 0, which AudioAsset_FreeDeviceBuffer treats as no buffer.
    a->deviceBuffer = DecodeMemoryStream(a, bytes, n);
    return;
  }
  if (a->compressed) {
    // Points into the data block without a copy, so the block has to stay as long as the sound may
    // play. This is one reason a group's image is queued for return only after its voices have
    // ended.
    a->compressedData = bytes;
    a->compressedSize = n;
    return;
  }
  const int32_t id = CreateBufferFromWave(bytes, n);
  // There is no result to return, so a failure is only logged and deviceBuffer keeps its earlier
  // value.
  if (ASSET_CHECK("Creating buffer from image", "Prepare") != AL_NO_ERROR || id == 0) {
    AudioLog(kQnALLogError, "Error: Failed to create AL buffer from file image\n");
    return;
  }
  a->deviceBuffer = id;
}

// ---- Registration --------------------------------------------------------------------------------

QnAL_Result QnAL_AudioCreate(const SoundAssetRecord* record, int32_t* outId) try {
  const AudioApiCall call;
  if (!record || !outId) return Audio_NullParameter();
  auto* a = new AudioAsset();
  a->name = record->name ? record->name : "";
  if (record->path) a->path = record->path;
  a->gain.Set(record->gain, 0);
  a->deviceBuffer = 0;
  a->duration = record->duration;
  a->groupId = record->groupId;
  a->groupIndex = record->groupIndex;
  Asset_ApplyKind(a, record->kind);
  // Taken before the push, so it is the position the record is about to get. The names list grows
  // in step, which lets the same index serve QnAL_AudioGetName.
  const auto index = static_cast<int32_t>(g_QnAL.assets.size());
  g_QnAL.assets.push_back(a);
  g_QnAL.assetNames.push_back(a->name);
  g_QnAL.assetByName.emplace(a->name, index);  // a repeated name keeps its first index
  // The group may not exist yet; QnAL_GroupCreate then picks the asset up from the table when it
  // is made.
  if (g_QnAL.groups)
    if (AudioGroup* group = g_QnAL.groups->Find(a->groupId)) group->AddAsset(a);
  if (!a->path.empty())
    if (AudioEngine* engine = AudioEngine::Get()) engine->Registry()->Register(a->path.c_str(), index);
  *outId = index;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioSetData(int32_t groupId, int32_t groupIndex, const void* data) try {
  const AudioApiCall call;
  for (AudioAsset* a : g_QnAL.assets) {
    if (!a || a->groupId != groupId || a->groupIndex != groupIndex) continue;
    // The device buffer was built from the earlier data. Nothing is rebuilt here: the new data
    // takes effect with the next AudioAsset_Prepare.
    AudioAsset_FreeDeviceBuffer(a);
    a->data = static_cast<const uint8_t*>(data);
    // Stops at the first match, so the pair of group and index should name one asset only.
    return QnAL_Ok;
  }
  return Audio_SetError(QnAL_InvalidHandle,
                        "An audio asset from the given audio group with the given index could not be found\n");
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Queries -------------------------------------------------------------------------------------

QnAL_Result QnAL_Find(const char* name, int32_t* outId) try {
  const AudioApiCall call;
  if (!outId) return Audio_NullParameter();
  // A null name is looked up as an empty one.
  auto it = g_QnAL.assetByName.find(name ? name : "");
  if (it == g_QnAL.assetByName.end()) return Audio_SetError(QnAL_InvalidValue, "Name did not map to an existing audio asset\n");
  *outId = it->second;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioGetCount(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  int32_t n = 0;
  // Counts by the same rule as QnAL_AudioList, placeholders left out, so the result is the room
  // that call's array needs. The two must change together.
  for (AudioAsset* a : g_QnAL.assets) n += a && !a->placeholder;
  for (auto* table : {&g_QnAL.bufferSounds, &g_QnAL.playQueues, &g_QnAL.streams})
    for (AudioAsset* a : *table) n += a != nullptr;
  *out = n;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioList(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  int32_t k = 0;
  for (size_t i = 0; i < g_QnAL.assets.size(); ++i)
    if (g_QnAL.assets[i] && !g_QnAL.assets[i]->placeholder) out[k++] = static_cast<int32_t>(i);
  // Each table has an id range of its own, kSoundIdSpan apart, in the order of the loop below.
  // Slot 4 of the streams becomes 3 * kSoundIdSpan + 4, matching QnAL_StreamCreate, so the order
  // of the tables is part of the id scheme.
  int32_t base = kSoundIdSpan;
  for (auto* table : {&g_QnAL.bufferSounds, &g_QnAL.playQueues, &g_QnAL.streams}) {
    for (size_t i = 0; i < table->size(); ++i)
      if ((*table)[i]) out[k++] = base + static_cast<int32_t>(i);
    base += kSoundIdSpan;
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioGetName(int32_t id, const char** out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (id >= kVoiceIdThreshold) {
    AudioNoise* voice = QnAL_FindVoice(id);
    if (!voice) return Audio_SetError(QnAL_InvalidSoundInstance, "Index did not map to an existing sound instance\n");
    // From here on the call answers for the sound that the voice plays.
    id = voice->soundId;
  }
  *out = nullptr;
  // Only the names of registered assets are searched. An id outside that list, or an empty name,
  // gives null with QnAL_Ok.
  if (id >= 0 && static_cast<size_t>(id) < g_QnAL.assetNames.size() && !g_QnAL.assetNames[id].empty())
    *out = g_QnAL.assetNames[id].c_str();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioGetType(int32_t id, int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  // The result is 1 only for a sound that is streamed and also has a path; a streamed record
  // without a path reads as 0.
  AudioAsset* a = QnAL_FindSound(id);
  if (!a) return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio asset\n");
  *out = a->streamed && !a->path.empty() ? 1 : 0;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioGetDuration(int32_t id, float* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioAsset* a = nullptr;
  // A voice id works here too and gives the duration of the sound it plays.
  if (QnAL_Result r = ResolveSound(id, &a); r != QnAL_Ok) return r;
  *out = static_cast<float>(a->duration);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioGetGroupId(int32_t id, int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioAsset* a = nullptr;
  if (QnAL_Result r = ResolveSound(id, &a); r != QnAL_Ok) return r;
  *out = a->groupId;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioGetStreamPath(int32_t id, const char** out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  // A sound without a path gives null and QnAL_Ok. Otherwise the pointer is into the record and
  // ends with it.
  AudioAsset* a = QnAL_FindSound(id);
  if (!a) return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio asset\n");
  *out = a->path.empty() ? nullptr : a->path.c_str();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Buffer sounds -------------------------------------------------------------------------------

QnAL_Result QnAL_BufferSoundCreate(const void* data, int32_t bufferId, int32_t bytesPerSample, int32_t rate,
                                   int32_t offset, int32_t length, int32_t layout, int32_t* outId) try {
  const AudioApiCall call;
  if (!data || !outId) return Audio_NullParameter();
  int32_t slot = 0;
  AudioAsset* a = QnAL_TakeSoundSlot(g_QnAL.bufferSounds, &slot);
  if (!a) return Audio_SetError(QnAL_Failed, "No buffer sound id is free\n");
  if (QnAL_Result r = BufferSound_Fill(a, data, bufferId, bytesPerSample, rate, offset, length, layout); r != QnAL_Ok) {
    // Gives the slot back, or a record with nothing to play would hold on to an id.
    BufferSound_Delete(g_QnAL.bufferSounds, static_cast<size_t>(slot));
    return r;
  }
  const int32_t id = kSoundIdSpan + slot;
  char name[64];
  snprintf(name, sizeof name, "buffer sound: %d", id);
  // The name is kept in the record only; it is not added to assetNames or to the lookup QnAL_Find
  // uses.
  a->name = name;
  *outId = id;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// Only the script's own buffer sounds live in this table: a queue's stretches never have an id.
QnAL_Result QnAL_BufferSoundFree(int32_t id, int32_t* outBufferId) try {
  const AudioApiCall call;
  if (!outBufferId) return Audio_NullParameter();
  // Worked out in 64 bits, so that a very low id cannot overflow in the subtraction and is refused
  // as a negative slot.
  const int64_t slot = static_cast<int64_t>(id) - kSoundIdSpan;
  if (slot < 0 || slot >= static_cast<int64_t>(g_QnAL.bufferSounds.size()) || !g_QnAL.bufferSounds[slot])
    return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing buffer sound\n");
  // The voices play from the device buffer that is about to be deleted, so they are stopped first.
  for (AudioNoise* voice : g_QnAL.voices)
    if (voice && voice->soundId == id) QnAL_StopVoice(voice, true);
  *outBufferId = BufferSound_Delete(g_QnAL.bufferSounds, static_cast<size_t>(slot));
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Play-queue stretches ------------------------------------------------------------------------

AudioAsset* QnAL_StretchCreate(const void* data, int32_t bufferId, int32_t bytesPerSample, int32_t rate, int32_t offset,
                               int32_t length, int32_t layout) {
  // The caller gets the record, but the stretch table goes on owning it until QnAL_StretchRelease.
  // Null means the data could not be buffered, and the slot is free again.
  int32_t slot = 0;
  AudioAsset* a = QnAL_TakeSoundSlot(g_QnAL.stretches, &slot, SIZE_MAX);  // no id names a stretch
  if (BufferSound_Fill(a, data, bufferId, bytesPerSample, rate, offset, length, layout) == QnAL_Ok) return a;
  BufferSound_Delete(g_QnAL.stretches, static_cast<size_t>(slot));
  return nullptr;
}

int32_t QnAL_StretchRelease(int32_t deviceBuffer) {
  for (size_t slot = 0; slot < g_QnAL.stretches.size(); ++slot) {
    const AudioAsset* a = g_QnAL.stretches[slot];
    // A stretch has no id, so its device buffer is the key. The result is the script buffer it was
    // made from, or -1 when no stretch uses that device buffer.
    if (a && a->deviceBuffer == deviceBuffer) return BufferSound_Delete(g_QnAL.stretches, slot);
  }
  return -1;
}

// ---- Streams -------------------------------------------------------------------------------------

QnAL_Result QnAL_StreamCreate(const char* path, uint8_t ogg, int32_t* outId) try {
  const AudioApiCall call;
  if (!outId) return Audio_NullParameter();
  if (!AudioEngine::Get()) return Audio_SetError(QnAL_Uninitialised, "Audio engine is in an uninitialised state\n");
  // Every create is a stream of its own, even of a file another stream reads: each is freed on
  // its own, so a script may make a fresh stream of a file and free the old one.
  const std::string file = path ? path : "";
  int32_t slot = 0;
  AudioAsset* a = QnAL_TakeSoundSlot(g_QnAL.streams, &slot);
  if (!a) return Audio_SetError(QnAL_Failed, "No audio stream id is free\n");
  a->deviceBuffer = 0;
  a->channels = 1;
  a->streamed = true;
  // Also chooses the header reader below: nonzero reads the file as Ogg Vorbis, zero as WAV.
  a->compressed = ogg != 0;
  a->name = file;
  a->path = file;
  // A header that cannot be read leaves the defaults (duration -1): the play reports the file.
  StreamInfo info;
  if (a->compressed ? VorbisFileStream::ReadInfo(file.c_str(), &info) : WavFileStream::ReadInfo(file.c_str(), &info)) {
    a->duration = info.duration;
    a->sampleRate = info.rate;
    a->channels = info.channels;
  }
  *outId = 3 * kSoundIdSpan + slot;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_StreamFree(int32_t id) try {
  const AudioApiCall call;
  if (!AudioEngine::Get()) return Audio_SetError(QnAL_Uninitialised, "Audio engine is in an uninitialised state\n");
  const int64_t slot = static_cast<int64_t>(id) - 3 * kSoundIdSpan;
  if (slot < 0 || slot >= static_cast<int64_t>(g_QnAL.streams.size()) || !g_QnAL.streams[slot])
    return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio stream\n");
  // Voices are stopped before the delete, as they refer to the stream by this id.
  for (AudioNoise* voice : g_QnAL.voices)
    if (voice && voice->soundId == id) QnAL_StopVoice(voice, true);
  AudioAsset_Delete(g_QnAL.streams[slot]);
  // The slot is now free, so the next QnAL_StreamCreate may return the same id for another file.
  g_QnAL.streams[slot] = nullptr;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}
