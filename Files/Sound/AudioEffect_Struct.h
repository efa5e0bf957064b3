// AudioEffect_Struct: the script structs of the twelve audio effect kinds. A struct makes no
// sound itself: each placement in a bus slot makes one library effect from its current values,
// and every later parameter change is clamped here and sent to all of them.
//
// Owns: each struct's parameter values and the ids of the library effects made from it (an EQ
// also its eight sub-effect structs), and the list of library effects whose struct the collector
// freed, destroyed at the next audio tick on the main thread.
// Threads: main thread, except that the collector's thread may free a struct (it only queues).
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/QnObject.h"

constexpr int32_t kObjectKindAudioBus = 26;
constexpr int32_t kObjectKindAudioEffect = 27;
constexpr int32_t kEffectStructKinds = 12;
constexpr int32_t kEffectStructKindEQ = 10;
constexpr int32_t kEQSubEffects = 8;

struct AudioEffectParamRow {
  const char* name;
  double min;
  double max;
  double defaultValue;
  bool integer;
};

class AudioEffectStruct : public QnObjectBase {
 public:
  AudioEffectStruct(int32_t kind, QnObjectBase* params);
  ~AudioEffectStruct() override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;

  int32_t Kind() const { return m_kind; }
  // A new library effect from the current values; its id, or -1.
  int32_t CreateInstance();
  void RemoveInstance(int32_t id);
  void SetParam(int32_t index, double value);
  double GetParam(int32_t index) const { return m_values[static_cast<size_t>(index)]; }
  const std::vector<AudioEffectParamRow>& GetParamTable() const;
  const std::vector<double>& GetParamValues() const { return m_values; }
  AudioEffectStruct* SubEffect(int32_t i) const { return m_sub[i]; }

 private:
  void BuildEQ(QnObjectBase* params);
  void ReleaseInstances();
  int32_t m_kind;
  std::vector<double> m_values;
  std::vector<int32_t> m_instances;
  AudioEffectStruct* m_sub[kEQSubEffects] = {};
};

// A struct of the kind, filled from the optional parameter struct; null for a kind outside 0..11.
AudioEffectStruct* AudioEffectStruct_Create(int32_t kind, QnObjectBase* params);
// Destroys the library effects of structs the collector freed (main thread, audio running).
void AudioEffectStruct_DestroyPending();
// Forgets the ids the collector queued (as AudioBus_DropPending).
void AudioEffectStruct_DropPending();
int32_t AudioEffectStruct_PendingCount();
