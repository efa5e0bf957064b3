// SyncGroup: tracks that start together, sample-aligned, and pause, resume and stop as one.
// Alignment comes from the device layer: every track's source follows the first track's source
// (its sync master), and all of them start in one call.
//
// Owns: the sync-group table (a freed group leaves an empty slot that the next one reuses) and
// each group's tracks. Voices belong to the voice table; a track holds its voice only while the
// voice is active with the id the track recorded.
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AudioNoise;

enum SyncGroupState : int32_t {
  kSyncStopped = 0,
  kSyncPlaying = 1,
  kSyncPaused = 2,
  kSyncStopping = 3,
};

class SyncGroup {
 public:
  explicit SyncGroup(bool loop) : m_loop(loop) {}
  ~SyncGroup();
  void AddTrack(int32_t soundId);
  int32_t GetTrackCount() const { return static_cast<int32_t>(m_tracks.size()); }
  int32_t GetState() const { return m_state; }
  void Play();
  void Pause();
  void Resume();
  void Stop();
  void ForceStop();
  float GetPlaybackPosition();
  void Update();

 private:
  struct Track {
    int32_t soundId;
    AudioNoise* voice;
    int32_t voiceId;
    float priorityBefore;  // the voice's priority before the group took it
  };
  bool Owns(const Track& t) const;
  // Source names of the tracks whose voice still plays for them, in track order.
  std::vector<int32_t> LiveSources() const;
  void Reset();
  void Abandon();
  void Start(size_t* begun);
  std::vector<Track> m_tracks;
  std::vector<int32_t> m_sources;
  int32_t m_state = kSyncStopped;
  bool m_loop;
};

int32_t SyncGroup_Create(bool loop);
bool SyncGroup_Free(int32_t index);
SyncGroup* SyncGroup_Get(int32_t index);
int32_t SyncGroup_Count();
void SyncGroup_UpdateAll();
// Every group stops at once: their tracks let go of their voices.
void SyncGroup_StopAll();
void SyncGroup_FreeAll();
