// SyncGroup: sync groups and their library calls (see the header).
#include "QnAL/src/SyncGroup.h"

#include <memory>

#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/AudioGroup.h"
#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/QnOpenAL/AL.h"

int32_t QnAL_PrepareSyncVoice(int32_t soundId, bool loop, AudioNoise** out, float* priorityBefore);

namespace {

constexpr const char* kSyncFile = "QnAL/src/SyncGroup";

#define SYNC_CHECK(action, function) Audio_CheckAL(action, kSyncFile, function, __LINE__)

std::vector<std::unique_ptr<SyncGroup>> g_SyncGroups;

// A source leaves its sync master by being made its own master.
void DetachSource(int32_t source) {
  qnalSourcei(source, AL_SYNC_MASTER, source);
  SYNC_CHECK("Clearing sync master", "SyncGroup_Reset");
}

QnAL_Result NoSyncGroup() {
  return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio sync group\n");
}
QnAL_Result SyncGroup_NoEngine() { return Audio_SetError(QnAL_Uninitialised, "Audio engine is in an uninitialised state\n"); }

}  // namespace

// ---- Groups --------------------------------------------------------------------------------------

SyncGroup::~SyncGroup() {
  AudioLogNoThrow noThrow;
  if (m_state != kSyncStopped) ForceStop();
}

bool SyncGroup::Owns(const Track& t) const { return t.voice && t.voice->active && t.voice->voiceId == t.voiceId; }

std::vector<int32_t> SyncGroup::LiveSources() const {
  std::vector<int32_t> names;
  for (const Track& t : m_tracks)
    if (Owns(t)) names.push_back(t.voice->sourceName);
  return names;
}

void SyncGroup::AddTrack(int32_t soundId) {
  if (m_state == kSyncPlaying || m_state == kSyncPaused) {
    AudioLog(kQnALLogError, "Error: Cannot add assets to a sync group that isn't stopped\n");
    return;
  }
  m_tracks.push_back({soundId, nullptr, -1, 0.0f});
}

void SyncGroup::Reset() {
  // A voice handed on to another sound carries a new id: its source's sync master is no longer ours.
  for (const Track& t : m_tracks)
    if (t.voice && t.voice->voiceId == t.voiceId) DetachSource(t.voice->sourceName);
  for (Track& t : m_tracks) {
    t.voice = nullptr;
    t.voiceId = -1;
  }
  m_sources.clear();
  m_state = kSyncStopped;
}

// A play that failed part-way gives back what it took: its voices (never started) and sources,
// and nothing more. A source configured for a buffer sound holds that sound's buffer until it
// plays: it lets go of it, as the sound may be freed before the source plays again, and a play
// queue that takes the voice plays whatever buffer its source holds. A play queue's track is the
// queue's own voice: its stretches were queued before the group took it, and the next play of the
// queue plays them from the current one, so it keeps them all, and the priority a play of another
// sound must pass to take it.
void SyncGroup::Abandon() {
  for (Track& t : m_tracks) {
    if (!Owns(t)) continue;
    const AudioAsset* sound = QnAL_FindSound(t.soundId);
    if (sound && sound->isQueue) {
      t.voice->priority = t.priorityBefore;
    } else {
      qnalSourcei(t.voice->sourceName, AL_BUFFER, 0);
      SYNC_CHECK("Setting source buffer", "SyncGroup::Play");
    }
    QnAL_ReleaseVoice(t.voice);
  }
  Reset();
}

void SyncGroup::Play() {
  if (m_state == kSyncStopping) ForceStop();
  if (m_state != kSyncStopped) {
    AudioLog(kQnALLogError, "Error: Cannot play a sync group that isn't stopped\n");
    return;
  }
  if (m_tracks.empty()) {
    AudioLog(kQnALLogError, "Error: Cannot play a sync group that contains no tracks\n");
    return;
  }
  // A refused allocation gives back what the play took so far, as a track without a voice does.
  size_t begun = 0;
  try {
    m_sources.reserve(m_tracks.size());
    Start(&begun);
  } catch (const std::bad_alloc&) {
    AudioEngine* engine = AudioEngine::Get();
    for (size_t i = 0; i < m_tracks.size(); ++i) {
      const Track& t = m_tracks[i];
      if (!Owns(t)) continue;
      // A stream's decoding that began is closed, and its source lets go of the queue, which goes
      // back to the store once both have.
      if (i < begun && t.voice->streamed) {
        if (engine) engine->PostDecodingMessage(t.voiceId, DecodingMessage::Flag(4, true));
        qnalSourceReleaseQueue(t.voice->sourceName);
        SYNC_CHECK("Releasing source queue", "SyncGroup::Play");
      }
      if (g_PlaybackEndTracker) g_PlaybackEndTracker->Withdraw(t.voice->sourceIndex, t.voiceId);
    }
    Abandon();
    throw;
  }
}

// Takes a voice for each track, then starts their decoding and records their ends; `begun` counts
// the tracks whose decoding started. The sources play together only once all that is done.
void SyncGroup::Start(size_t* begun) {
  for (Track& t : m_tracks) {
    AudioNoise* voice = nullptr;
    float priorityBefore = 0.0f;
    const int32_t refused = QnAL_PrepareSyncVoice(t.soundId, m_loop, &voice, &priorityBefore);
    if (refused) {
      AudioLog(kQnALLogError, refused == 1 ? "Error: Failed to play sync group - playback configuration was invalid\n"
                                           : "Error: Failed to play sync group - could not acquire voice for channel\n");
      Abandon();
      return;
    }
    // A queue named twice gets its own voice again at its second track: what that voice had
    // before the start is what the first track found, not the group's priority it set.
    for (const Track& earlier : m_tracks) {
      if (&earlier == &t) break;
      if (earlier.voice == voice) {
        priorityBefore = earlier.priorityBefore;
        break;
      }
    }
    m_sources.push_back(voice->sourceName);
    qnalSourcei(voice->sourceName, AL_SYNC_MASTER, m_sources.front());
    SYNC_CHECK("Setting sync master", "SyncGroup::Play");
    t.voice = voice;
    t.voiceId = voice->voiceId;
    t.priorityBefore = priorityBefore;
  }
  // Every track has its voice: only now do decoding tasks start and ends get recorded.
  for (Track& t : m_tracks) {
    AudioAsset* sound = QnAL_FindSound(t.soundId);
    if (t.voice->streamed) {
      if (AudioEngine* engine = AudioEngine::Get()) engine->AddDecodingTask(DecodingTask::Create(sound, t.voice));
    } else if (sound && sound->deviceBuffer > 0) {
      qnalBufferSetName(sound->deviceBuffer, sound->name.c_str());
      SYNC_CHECK("Setting source buffer name", "SyncGroup::Play");
    }
    ++*begun;
    if (g_PlaybackEndTracker) g_PlaybackEndTracker->Register(t.voice->sourceIndex, t.voiceId, t.soundId);
  }
  qnalSourcePlayv(static_cast<int32_t>(m_sources.size()), m_sources.data());
  SYNC_CHECK("Playing sources", "SyncGroup::Play");
  m_state = kSyncPlaying;
}

void SyncGroup::Pause() {
  if (m_state != kSyncPlaying) {
    AudioLog(kQnALLogError, "Error: Cannot pause a sync group that isn't playing\n");
    return;
  }
  const std::vector<int32_t> names = LiveSources();
  qnalSourcePausev(static_cast<int32_t>(names.size()), names.data());
  SYNC_CHECK("Pausing sources", "SyncGroup::Pause");
  m_state = kSyncPaused;
}

void SyncGroup::Resume() {
  if (m_state != kSyncPaused) {
    AudioLog(kQnALLogError, "Error: Cannot resume a sync group that isn't paused\n");
    return;
  }
  const std::vector<int32_t> names = LiveSources();
  qnalSourceResumev(static_cast<int32_t>(names.size()), names.data());
  SYNC_CHECK("Playing sources", "SyncGroup::Resume");
  m_state = kSyncPlaying;
}

void SyncGroup::Stop() {
  if (m_state != kSyncPlaying && m_state != kSyncPaused) {
    AudioLog(kQnALLogError, "Error: Cannot stop a sync group that isn't playing\n");
    return;
  }
  std::vector<Track*> live;
  for (Track& t : m_tracks)
    if (Owns(t)) live.push_back(&t);
  std::vector<int32_t> names;
  for (Track* t : live) {
    if (g_PlaybackEndTracker) g_PlaybackEndTracker->MarkStopped(t->voice->sourceIndex);
    names.push_back(t->voice->sourceName);
  }
  std::unique_ptr<bool[]> stopped(new bool[names.size() + 1]());
  qnalSourceStopv(static_cast<int32_t>(names.size()), names.data(), stopped.get());
  SYNC_CHECK("Fading sources", "SyncGroup::Stop");
  // A fading track's voice is marked as a voice stopped alone is: a play queue's next stretch and
  // play then take another voice, which the fade does not end.
  bool all = true;
  for (size_t i = 0; i < live.size(); ++i) {
    if (stopped[i]) {
      QnAL_ReleaseVoice(live[i]->voice);
    } else {
      QnAL_MarkVoiceFading(live[i]->voice);
      all = false;
    }
  }
  if (all)
    Reset();
  else
    m_state = kSyncStopping;
}

void SyncGroup::ForceStop() {
  if (m_state == kSyncStopped) {
    AudioLog(kQnALLogError, "Error: Cannot force stop a sync group that is already stopped\n");
    return;
  }
  std::vector<int32_t> names;
  for (Track& t : m_tracks) {
    if (!Owns(t)) continue;
    if (m_state != kSyncStopping && g_PlaybackEndTracker) g_PlaybackEndTracker->MarkStopped(t.voice->sourceIndex);
    names.push_back(t.voice->sourceName);
  }
  qnalSourceStopImmediatev(static_cast<int32_t>(names.size()), names.data());
  SYNC_CHECK("Stopping sources", "SyncGroup::ForceStop");
  // As when a fade ends: a play queue that took another voice during the fade has its stretches
  // on the old one handed back, and the old one no longer stands for the queue.
  for (Track& t : m_tracks)
    if (Owns(t)) QnAL_ReleaseStoppedVoice(t.voice);
  Reset();
}

// The position of the first track that still owns its voice: the group's master while it plays.
// A track whose sound ended has let its voice go, and another play may have its source since.
float SyncGroup::GetPlaybackPosition() {
  if (m_state != kSyncPlaying && m_state != kSyncPaused) return 0.0f;
  const std::vector<int32_t> names = LiveSources();
  if (names.empty()) return 0.0f;
  float seconds = 0.0f;
  qnalGetSourcef(names.front(), AL_SEC_OFFSET, &seconds);
  SYNC_CHECK("Getting source offset", "SyncGroup::GetPlaybackPosition");
  return seconds;
}

void SyncGroup::Update() {
  if (m_state == kSyncStopped) return;
  for (const Track& t : m_tracks)
    if (Owns(t)) return;
  Reset();
}

// ---- Table ---------------------------------------------------------------------------------------

int32_t SyncGroup_Create(bool loop) {
  for (size_t i = 0; i < g_SyncGroups.size(); ++i) {
    if (!g_SyncGroups[i]) {
      g_SyncGroups[i] = std::make_unique<SyncGroup>(loop);
      return static_cast<int32_t>(i);
    }
  }
  g_SyncGroups.push_back(std::make_unique<SyncGroup>(loop));
  return static_cast<int32_t>(g_SyncGroups.size() - 1);
}

bool SyncGroup_Free(int32_t index) {
  if (!SyncGroup_Get(index)) return false;
  g_SyncGroups[static_cast<size_t>(index)].reset();
  return true;
}

SyncGroup* SyncGroup_Get(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= g_SyncGroups.size()) return nullptr;
  return g_SyncGroups[static_cast<size_t>(index)].get();
}

int32_t SyncGroup_Count() { return static_cast<int32_t>(g_SyncGroups.size()); }

void SyncGroup_UpdateAll() {
  for (auto& group : g_SyncGroups)
    if (group) group->Update();
}

void SyncGroup_StopAll() {
  for (auto& group : g_SyncGroups)
    if (group && group->GetState() != kSyncStopped) group->ForceStop();
}

void SyncGroup_FreeAll() { g_SyncGroups.clear(); }

// ---- Library calls -------------------------------------------------------------------------------

QnAL_Result QnAL_SyncGroupCreate(int32_t loop, int32_t* outIndex) try {
  const AudioApiCall call;
  if (!outIndex) return Audio_NullParameter();
  if (!AudioEngine::Get()) return SyncGroup_NoEngine();
  *outIndex = SyncGroup_Create(loop != 0);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_SyncGroupFree(int32_t index) try {
  const AudioApiCall call;
  if (!AudioEngine::Get()) return SyncGroup_NoEngine();
  return SyncGroup_Free(index) ? QnAL_Ok : NoSyncGroup();
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_SyncGroupAddSound(int32_t index, int32_t soundId, int32_t* outPosition) try {
  const AudioApiCall call;
  if (!outPosition) return Audio_NullParameter();
  if (!AudioEngine::Get()) return SyncGroup_NoEngine();
  const AudioAsset* a = QnAL_FindSound(soundId);
  if (!a) return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio asset\n");
  if (a->groupId != 0 && !(g_QnAL.groups && g_QnAL.groups->IsLoaded(a->groupId)))
    return Audio_SetError(QnAL_NotAllowed, "Audio group for asset has not been loaded\n");
  SyncGroup* group = SyncGroup_Get(index);
  if (!group) return NoSyncGroup();
  group->AddTrack(soundId);
  *outPosition = group->GetTrackCount() - 1;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

#define SYNC_CALL(name, method)                             \
  QnAL_Result name(int32_t index) try {                     \
    const AudioApiCall call;                                \
    if (!AudioEngine::Get()) return SyncGroup_NoEngine();   \
    SyncGroup* group = SyncGroup_Get(index);                \
    if (!group) return NoSyncGroup();                       \
    group->method();                                        \
    return QnAL_Ok;                                         \
  } catch (const std::bad_alloc&) {                         \
    return Audio_OutOfMemory();                             \
  }
SYNC_CALL(QnAL_SyncGroupPlay, Play)
SYNC_CALL(QnAL_SyncGroupPause, Pause)
SYNC_CALL(QnAL_SyncGroupResume, Resume)
SYNC_CALL(QnAL_SyncGroupStop, Stop)
#undef SYNC_CALL

QnAL_Result QnAL_SyncGroupIsPlaying(int32_t index, uint8_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (!AudioEngine::Get()) return SyncGroup_NoEngine();
  SyncGroup* group = SyncGroup_Get(index);
  if (!group) return NoSyncGroup();
  *out = group->GetState() == kSyncPlaying || group->GetState() == kSyncPaused;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_SyncGroupIsPaused(int32_t index, uint8_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (!AudioEngine::Get()) return SyncGroup_NoEngine();
  SyncGroup* group = SyncGroup_Get(index);
  if (!group) return NoSyncGroup();
  *out = group->GetState() == kSyncPaused;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_SyncGroupGetPlaybackPosition(int32_t index, float* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (!AudioEngine::Get()) return SyncGroup_NoEngine();
  SyncGroup* group = SyncGroup_Get(index);
  if (!group) return NoSyncGroup();
  *out = group->GetPlaybackPosition();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}
