// AudioMixer: the bus graph. Every playing source mixes into the buffer of its bus; each bus
// runs its effect slots and gain stage and is summed into the main bus in creation order; the
// main bus's result goes to the output device.
//
// Owns: the main bus, the other buses, the two scratch buffers and the registry of live effects
// by id. Emitters are owned elsewhere and only routed here.
// Threads: the device's mixer thread holds the lock for its whole block; it is the outermost of the
// library's locks (the order is kept at DeviceContext::lock). On the main thread bus
// creation and destruction, slot changes and sample-rate changes take the same lock; lookups and
// the registry are main-thread only and take none.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "QnAL/src/AudioBuffer.h"
#include "QnAL/src/AudioEffect.h"
#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/GainRamp.h"

struct AudioNoise;
class MixerBus;

// The bus side of an emitter; the emitter calls extend this record.
// An emitter: a script-made sound position that voices play from. Records live until the
// library stops; freeing only clears the in-use flag.
struct AudioEmitter {
  MixerBus* bus = nullptr;
  std::vector<AudioNoise*> voices;  // an entry may be empty
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  bool inUse = false;
  float falloffReference = 100.0f;
  float falloffMaximum = 100000.0f;
  float falloffFactor = 1.0f;
  GainRamp gain;
  float pitch = 1.0f;
  uint32_t listenerMask = 1;
  void SetBus(MixerBus* target);
  // The first slot that is empty or holds an inactive voice, else a new one.
  void AddVoice(AudioNoise* voice);
  void RemoveVoice(AudioNoise* voice);
};

class MixerBus {
 public:
  static constexpr int kSlots = 8;
  explicit MixerBus(int32_t id) : m_id(id) {}
  int32_t GetId() const { return m_id; }
  bool IsBypassed() const { return m_bypass.load(std::memory_order_relaxed); }
  void SetBypass(bool on) { m_bypass.store(on, std::memory_order_relaxed); }
  double GetGain() const { return m_gainStage.GetGain(); }
  void SetGain(double value) { m_gainStage.SetParam(1, value); }
  AudioEffectRef GetEffect(int32_t slot) const;
  void SetEffect(int32_t slot, AudioEffectRef effect);
  AudioBuffer& Buffer() { return m_buffer; }
  std::vector<AudioEmitter*>& Emitters() { return m_emitters; }
  // Runs the slots and the gain stage over the bus buffer (the caller decides when).
  void RunEffects(int32_t channels, int32_t frames);

 private:
  int32_t m_id;
  std::atomic<bool> m_bypass{false};
  GainEffect m_gainStage;
  AudioEffectRef m_slots[kSlots];
  AudioBuffer m_buffer;
  std::vector<AudioEmitter*> m_emitters;
};

class AudioMixer {
 public:
  AudioMixer();
  ~AudioMixer();
  AudioMutex& Lock() { return m_lock; }
  int32_t CreateBus();
  MixerBus* GetMainBus() { return m_mainBus; }
  MixerBus* FindBus(int32_t id);
  void DestroyBus(MixerBus* bus);
  int32_t CreateEffect(int32_t kind, const double* params);
  AudioEffectRef FindEffect(int32_t id);
  void DestroyEffect(int32_t id);
  void AttachEmitter(AudioEmitter* emitter, MixerBus* bus);
  void AttachEmitterToMain(AudioEmitter* emitter) { AttachEmitter(emitter, m_mainBus); }
  void SetSampleRate(const DeviceFormat* format);
  void Prepare(int32_t sourceChannels, int32_t outChannels, int32_t frames);
  void Mix(float* out, int32_t channels, int32_t frames);
  AudioBuffer& SourceScratch() { return m_sourceScratch; }
  AudioBuffer& DirectScratch() { return m_directScratch; }
  const std::vector<MixerBus*>& Buses() const { return m_buses; }

 private:
  AudioMutex m_lock;
  MixerBus* m_mainBus = nullptr;
  std::vector<MixerBus*> m_buses;
  AudioBuffer m_sourceScratch;
  AudioBuffer m_directScratch;
  std::unordered_map<int32_t, AudioEffectRef> m_effects;
};

// The library's mixer, from QnAL_Init to QnAL_Quit.
extern AudioMixer* g_AudioMixer;
// The current output device's format, {0, 0} without one.
DeviceFormat AudioMixer_CurrentFormat();
