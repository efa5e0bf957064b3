// AudioGroup: the group registry and the group calls of the library (see the header).
#include "QnAL/src/AudioGroup.h"

#include <algorithm>
#include <cmath>

#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/Audio_Main.h"

namespace {

// Moves sound groups through Unloaded, Loading, Loaded and Unloading, and ramps their gains.
// AudioGroupRegistry::Load starts a thread that prepares the group's assets and raises `done`;
// Unload tells the group's voices to stop. Neither finishes the job: AudioGroupRegistry::Update
// has to be called repeatedly, completing a load once `done` is set and an unload once no voice of
// the group is active. Finished loads and data blocks no longer needed go into two queues, emptied
// by TakeLoadedGroup and TakeReleasedBlock. The QnAL_Group calls look groups up in the shared
// g_QnAL.groups and turn exhausted memory into a result code.
constexpr double kGroupFullProgress = 100.0;  // percent

const char* GroupStateName(int32_t state) {
  static const char* const kNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};
  return state >= 0 && state <= 3 ? kNames[state] : "?";
}

// Prepares every asset of the library that belongs to the group, in asset-table order.
int Group_LoaderThread(void* argument) {
  auto* group = static_cast<AudioGroup*>(argument);
  for (AudioAsset* a : g_QnAL.assets)
    if (a && a->groupId == group->id) AudioAsset_Prepare(a);
  // Has to be the last step: once Update reads true it joins this thread and reports the group
  // loaded, so the preparing must be over.
  group->done.store(true);
  return 0;
}

bool Group_HasActiveVoice(const AudioGroup* group) {
  for (AudioNoise* voice : g_QnAL.voices) {
    if (!voice || !voice->active) continue;
    const AudioAsset* a = QnAL_FindSound(voice->soundId);
    // Sound ids from kSoundIdSpan up name buffer sounds, play queues and streams, which are
    // outside the asset table.
    if (a && a->groupId == group->id && voice->soundId < kSoundIdSpan) return true;
  }
  return false;
}

// Made on first use, and only QnAL_GroupCreate asks for it; the other calls test g_QnAL.groups for
// null, so a query creates nothing.
AudioGroupRegistry* Registry() {
  if (!g_QnAL.groups) g_QnAL.groups = new AudioGroupRegistry();
  return g_QnAL.groups;
}

QnAL_Result MissingGroup() {
  return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio group\n");
}

}  // namespace

// ---- Groups --------------------------------------------------------------------------------------

void AudioGroup::AddAsset(AudioAsset* asset) {
  if (!asset) return;
  if (state == kGroupLoading || state == kGroupLoaded) AudioAsset_Prepare(asset);
  assets.push_back(asset);
}

void AudioGroup::SetState(int32_t next) {
  if (state == next) return;
  state = next;
  AudioLog(kQnALLogDetail, "Audio group %d -> %s\n", id, GroupStateName(next));
  // Only the step to Loaded has work of its own: the loader thread is joined and the id is queued
  // for TakeLoadedGroup.
  if (next == kGroupLoaded) {
    loader.Join();
    if (g_QnAL.groups) g_QnAL.groups->QueueLoaded(id);
  }
}

void AudioGroup::SetGain(float value, int32_t milliseconds) {
  // For example, a gain of -0.5 over -20 ms becomes a gain of 0 with a time of 0.
  const float g = value > 0.0f ? value : 0.0f;  // NaN too
  gain.Set(g, std::max(milliseconds, 0));
}

// ---- Registry ------------------------------------------------------------------------------------

AudioGroupRegistry::~AudioGroupRegistry() {
  // Runs only inside QnAL_Quit, whose scope keeps its reports from being thrown.
  for (auto& [id, group] : m_groups) {
    Release(group);
    // The ramp is a member of the group, so it has to leave the active ramps before the group's
    // memory goes.
    GainRamp_RemoveActive(&group->gain);
    group->loader.Join();
    delete group;
  }
}

void AudioGroupRegistry::Release(AudioGroup* group) {
  // With no block held there is nothing to give back, so a second Release does nothing.
  if (!group->data) return;
  for (AudioAsset* a : group->assets) AudioAsset_FreeDeviceBuffer(a);
  // Queued only after the device buffers are freed, as whoever takes the block may discard it.
  g_QnAL.releasedBlocks.push_back(group->data);
  group->data = nullptr;
}

AudioGroup* AudioGroupRegistry::Create(const char* name, const char* fileName) {
  auto* group = new AudioGroup();
  // Ids run from 0 in creation order and are not given out twice, which is why Count can return
  // m_nextId.
  group->id = m_nextId++;
  group->name = name ? name : "";
  group->fileName = fileName ? fileName : "";
  m_groups[group->id] = group;
  return group;
}

AudioGroup* AudioGroupRegistry::Find(int32_t id) {
  auto it = m_groups.find(id);
  return it == m_groups.end() ? nullptr : it->second;
}

bool AudioGroupRegistry::Load(int32_t id, void* data) {
  AudioGroup* group = Find(id);
  if (!group || group->assets.empty() || group->state != kGroupUnloaded) return false;
  group->state = kGroupLoading;
  AudioLog(kQnALLogDetail, "Audio group %d -> %s\n", id, GroupStateName(kGroupLoading));
  // Kept only so that Release can hand it back. The loader reads each asset's own data pointer, so
  // QnAL_AudioSetData has to come before the load: AudioAsset_Prepare skips an asset without data.
  group->data = data;
  // After an earlier load the flag is still true; left so, Update would take the new load as
  // finished at once.
  group->done.store(false);
  group->loader.Join();
  group->loader.Start(Group_LoaderThread, group);
  return true;
}

bool AudioGroupRegistry::Unload(int32_t id) {
  AudioGroup* group = Find(id);
  if (id == 0 || !group || group->state != kGroupLoaded) return false;
  group->state = kGroupUnloading;
  AudioLog(kQnALLogDetail, "Audio group %d -> %s\n", id, GroupStateName(kGroupUnloading));
  // The voices are told to stop, but the buffers and the block stay until Update finds none of
  // them active.
  QnAL_GroupStopAll(id);
  return true;
}

bool AudioGroupRegistry::IsLoaded(int32_t id) {
  if (id == 0) return true;
  AudioGroup* group = Find(id);
  return group && group->state == kGroupLoaded;
}

// There is nothing in between: 0 until the group is Loaded, then 100.
double AudioGroupRegistry::GetLoadProgress(int32_t id) { return IsLoaded(id) ? kGroupFullProgress : 0.0; }

void AudioGroupRegistry::Update() {
  for (auto& [id, group] : m_groups) {
    // Comes before the test for group 0, so that group's gain ramps too, although its state is
    // left alone here.
    group->gain.Update();
    if (id == 0) continue;
    if (group->state == kGroupUnloading && !Group_HasActiveVoice(group)) {
      Release(group);
      group->state = kGroupUnloaded;
      AudioLog(kQnALLogDetail, "Audio group %d -> %s\n", id, GroupStateName(kGroupUnloaded));
    } else if (group->state == kGroupLoading && group->done.load()) {
      // Goes through SetState because a bare assignment would skip the join and the queue entry.
      group->SetState(kGroupLoaded);
    }
  }
}

int32_t AudioGroupRegistry::TakeLoadedGroup() {
  if (m_loaded.empty()) return -1;
  const int32_t id = m_loaded.front();
  m_loaded.pop_front();
  return id;
}

void* AudioGroupRegistry::TakeReleasedBlock() {
  // The queue lives in g_QnAL, so blocks released by the registry's destructor stay queued after
  // it. Release does not queue null, so null can mean empty.
  if (g_QnAL.releasedBlocks.empty()) return nullptr;
  void* block = g_QnAL.releasedBlocks.front();
  g_QnAL.releasedBlocks.pop_front();
  return block;
}

// ---- Library calls -------------------------------------------------------------------------------

QnAL_Result QnAL_GroupCreate(const char* name, const char* fileName, int32_t* outId) try {
  const AudioApiCall call;
  if (!outId) return Audio_NullParameter();
  AudioGroup* group = Registry()->Create(name, fileName);
  // Sounds may be registered before their group exists; those are collected here, and later ones
  // are added by QnAL_AudioCreate.
  for (AudioAsset* a : g_QnAL.assets)
    if (a && a->groupId == group->id) group->AddAsset(a);
  *outId = group->id;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupGetCount(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = g_QnAL.groups ? g_QnAL.groups->Count() : 0;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupIsLoaded(int32_t id, int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  // The answer is the AudioGroupState number, not a yes or no: 1 while loading, 2 when loaded.
  // Group 0 reads as 2 whatever its state, but it must exist.
  AudioGroup* group = g_QnAL.groups ? g_QnAL.groups->Find(id) : nullptr;
  if (!group) return MissingGroup();
  *out = id == 0 ? kGroupLoaded : group->state;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupGetName(int32_t id, const char** out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  // An unknown group gives an empty string and QnAL_Ok. A found name points into the group's own
  // string and lasts no longer than the group.
  AudioGroup* group = g_QnAL.groups ? g_QnAL.groups->Find(id) : nullptr;
  *out = group ? group->name.c_str() : "";
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupGetFilePath(int32_t id, const char** out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioGroup* group = g_QnAL.groups ? g_QnAL.groups->Find(id) : nullptr;
  *out = group ? group->fileName.c_str() : "";
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupLoad(int32_t id, void* image) try {
  const AudioApiCall call;
  if (!g_QnAL.groups || !g_QnAL.groups->Load(id, image))
    return Audio_SetError(QnAL_NotAllowed, "Failed to load audio group\n");
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupUnload(int32_t id) try {
  const AudioApiCall call;
  // Success means the unload has begun; the image comes back through TakeReleasedBlock after a
  // later Update.
  if (!g_QnAL.groups || !g_QnAL.groups->Unload(id))
    return Audio_SetError(QnAL_NotAllowed, "Failed to unload audio group\n");
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupGetLoadProgress(int32_t id, double* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  // The default group is loaded from the start, also in a game whose file names no group (the
  // registry is made with the first group created).
  *out = id == 0 ? kGroupFullProgress : g_QnAL.groups ? g_QnAL.groups->GetLoadProgress(id) : 0.0;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupSetGain(int32_t id, float gain, int32_t milliseconds) try {
  const AudioApiCall call;
  AudioGroup* group = g_QnAL.groups ? g_QnAL.groups->Find(id) : nullptr;
  if (!group) return MissingGroup();
  group->SetGain(gain, milliseconds);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupGetGain(int32_t id, float* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioGroup* group = g_QnAL.groups ? g_QnAL.groups->Find(id) : nullptr;
  if (!group) return MissingGroup();
  *out = group->GetGain();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupStopAll(int32_t id) try {
  const AudioApiCall call;
  // A group that does not exist has no sound playing: there is nothing to stop.
  AudioGroup* group = g_QnAL.groups ? g_QnAL.groups->Find(id) : nullptr;
  if (!group) return QnAL_Ok;
  for (AudioNoise* voice : g_QnAL.voices) {
    if (!voice || !voice->active || voice->soundId >= kSoundIdSpan) continue;
    const AudioAsset* a = QnAL_FindSound(voice->soundId);
    if (a && a->groupId == id) QnAL_StopVoice(voice, false);
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupGetNumAssets(int32_t id, int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioGroup* group = g_QnAL.groups ? g_QnAL.groups->Find(id) : nullptr;
  if (!group) return MissingGroup();
  *out = static_cast<int32_t>(group->assets.size());
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// The array needs room for as many ids as QnAL_GroupGetNumAssets reports.
QnAL_Result QnAL_GroupGetAssetIds(int32_t id, int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioGroup* group = g_QnAL.groups ? g_QnAL.groups->Find(id) : nullptr;
  if (!group) return MissingGroup();
  int32_t k = 0;
  for (AudioAsset* a : group->assets) {
    // An asset's id is its position in the asset table, so the third entry gives 2. The table is
    // searched anew for each asset of the group.
    const auto it = std::find(g_QnAL.assets.begin(), g_QnAL.assets.end(), a);
    out[k++] = static_cast<int32_t>(it - g_QnAL.assets.begin());
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}
