// AudioGroup: the library's audio groups: their states, gains and data images, the loader
// threads that prepare a group's sounds, and the two FIFOs the runner empties every frame
// (groups that finished loading, images no longer needed).
//
// Owns: the groups; not the images (the runner's, handed back through the released FIFO) and not
// the assets (the asset table's).
// Threads: main thread, except a loader thread, which prepares its group's assets and then sets
// `done`; the tick reads `done` and only then joins the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/GainRamp.h"

struct AudioAsset;

enum AudioGroupState : int32_t {
  kGroupUnloaded = 0,
  kGroupLoading = 1,
  kGroupLoaded = 2,
  kGroupUnloading = 3,
};

struct AudioGroup {
  int32_t state = kGroupUnloaded;
  int32_t id = 0;
  std::atomic<bool> done{false};
  void* data = nullptr;
  std::string name;
  std::string fileName;
  AudioThread loader;
  std::vector<AudioAsset*> assets;
  GainRamp gain;

  void AddAsset(AudioAsset* asset);
  void SetState(int32_t next);
  void SetGain(float value, int32_t milliseconds);
  float GetGain() const { return gain.Get(); }
};

class AudioGroupRegistry {
 public:
  ~AudioGroupRegistry();
  AudioGroup* Create(const char* name, const char* fileName);
  AudioGroup* Find(int32_t id);
  int32_t Count() const { return m_nextId; }
  bool Load(int32_t id, void* data);
  bool Unload(int32_t id);
  bool IsLoaded(int32_t id);
  double GetLoadProgress(int32_t id);
  void Update();
  int32_t TakeLoadedGroup();
  void* TakeReleasedBlock();
  void QueueLoaded(int32_t id) { m_loaded.push_back(id); }

 private:
  void Release(AudioGroup* group);
  std::map<int32_t, AudioGroup*> m_groups;
  std::deque<int32_t> m_loaded;
  int32_t m_nextId = 0;
};
