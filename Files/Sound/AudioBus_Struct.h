// AudioBus_Struct: the script struct of an audio bus ("AudioBus": bypass, gain, effects). It
// holds one bus of the library's mixer and the eight effect structs placed in it, keeping the
// library's effect slots in step with its own.
//
// Owns: the main bus struct (a collector root for the whole run), the index from bus id to the
// structs made by AudioBus_Create (not keeping them alive), and the list of library buses whose
// struct the collector freed, destroyed at the next audio tick on the main thread.
// Threads: main thread, except that the collector's thread may free a struct (it only queues).
#pragma once

#include <cstdint>

#include "Files/Sound/AudioEffect_Struct.h"

class AudioBusStruct : public QnObjectBase {
 public:
  static constexpr int32_t kSlots = 8;
  explicit AudioBusStruct(int32_t busId);
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;

  int32_t GetBusId() const { return m_busId; }
  AudioEffectStruct* GetEffect(int32_t slot) const;
  void SetEffect(int32_t slot, AudioEffectStruct* effect);
  // Index 0 bypass, 1 gain; clamped, stored and sent to the library.
  void SetParam(int32_t index, double value);
  const double* GetParamValues() const { return m_values; }

 private:
  void Forget();
  int32_t m_busId;
  double m_values[2] = {0.0, 1.0};
  AudioEffectStruct* m_slots[kSlots] = {};
};

AudioBusStruct* AudioBus_Create();
void AudioBus_CreateMain();
AudioBusStruct* AudioBus_GetMain();
AudioBusStruct* AudioBus_FindById(int32_t id);
void AudioBus_Forget(int32_t id);
// Destroys the library buses of structs the collector freed (main thread, audio running).
void AudioBus_DestroyPending();
// Forgets the ids the collector queued: after the run's last collections they name buses of a
// library that has ended.
void AudioBus_DropPending();
int32_t AudioBus_PendingCount();
// Drops the main bus struct and the index (end of the library).
void AudioBus_Reset();
