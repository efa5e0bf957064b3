// AudioEffect: the base of every effect a bus runs, the factory that builds the twelve kinds,
// and the kinds that work on memory of the past signal (Delay, Reverb1) or on amplitude (Gain,
// Bitcrusher, Tremolo, Compressor).
//
// Owns: the run-wide instance-id counter and the tremolo's shared wave tables.
// Does not: lock. Process runs on the mixer thread under the mixer lock; SetParam runs on the
// main thread without it, so every value it stores is a single aligned word (or an atomic).
// Invariant: Process allocates nothing; every buffer is sized by construction or SetSampleRate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "QnAL/src/AudioBuffer.h"

struct DeviceFormat {
  int32_t sampleRate;
  int32_t channels;
};

enum AudioEffectKind : int32_t {
  kEffectBitcrusher = 0,
  kEffectDelay = 1,
  kEffectGain = 2,
  kEffectHPF2 = 3,
  kEffectLPF2 = 4,
  kEffectReverb1 = 5,
  kEffectTremolo = 6,
  kEffectPeakEQ = 7,
  kEffectHiShelf = 8,
  kEffectLoShelf = 9,
  kEffectEQ = 10,
  kEffectCompressor = 11,
  kEffectKindCount = 12,
};

class DeviceDependent {
 public:
  virtual void SetSampleRate(const DeviceFormat* format) = 0;
  virtual ~DeviceDependent() = default;
};

class AudioEffect : public DeviceDependent {
 public:
  AudioEffect();
  virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
  virtual void SetParam(int32_t index, double value) = 0;
  int32_t GetId() const { return m_id; }
  void SetBypass(double value);
  bool IsBypassed() const { return m_bypass.load(std::memory_order_relaxed); }
  // The next instance id, for tests that pin the counter's behaviour.
  static int32_t PeekNextId();

 private:
  int32_t m_id;
  std::atomic<bool> m_bypass{false};
};

using AudioEffectRef = std::shared_ptr<AudioEffect>;

// An empty reference, taking no id, for kinds outside 0..11.
AudioEffectRef AudioEffect_Create(int32_t kind, const double* params, const DeviceFormat* format);

// A parameter that glides to a new value over 720 frames.
struct ParamRamp {
  static constexpr int32_t kLength = 720;
  std::atomic<float> target{0.0f};
  float current = 0.0f;
  float step = 0.0f;
  std::atomic<int32_t> remaining{0};
  void Init(float value);
  void Set(float value);
  void Step();
};

// One-pole smoother stepped once per frame.
struct SmoothedValue {
  std::atomic<double> target{0.0};
  double oneMinusA = 0.0;
  double a = 0.0;
  double current = 0.0;
  SmoothedValue();
  void Init(double value);
  double Step();
};

class GainEffect : public AudioEffect {
 public:
  explicit GainEffect(const double* params = nullptr);
  void SetSampleRate(const DeviceFormat*) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  double GetGain() const { return m_gain.target.load(); }

 private:
  SmoothedValue m_gain;
};

class DelayEffect : public AudioEffect {
 public:
  DelayEffect(const double* params, const DeviceFormat* format);
  ~DelayEffect() override;
  void SetSampleRate(const DeviceFormat* format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;

 private:
  void ResizeLine(int32_t channels, int32_t rate);
  ParamRamp m_time, m_feedback, m_mix;
  AudioBuffer m_line;
  int32_t* m_writePos = nullptr;
  int32_t m_writeCapacity = 0;
  int32_t m_rate = 0;
};

class Reverb1Effect : public AudioEffect {
 public:
  static constexpr int kCombs = 8;
  static constexpr int kAllPasses = 4;
  static constexpr int kMaxChannels = 8;
  Reverb1Effect(const double* params, const DeviceFormat* format);
  ~Reverb1Effect() override;
  void SetSampleRate(const DeviceFormat* format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  int32_t CombSize(int channel, int comb) const { return m_combs[channel * kCombs + comb].size; }
  float CombFeedback(int channel, int comb) const { return m_combs[channel * kCombs + comb].feedback; }

 private:
  struct Comb {
    float* buffer = nullptr;
    int32_t size = 0;
    int32_t index = 0;
    float damp1 = 0, damp2 = 0, feedback = 0, filterstore = 0;
  };
  struct AllPass {
    float* buffer = nullptr;
    int32_t size = 0;
    int32_t index = 0;
    float feedback = 0;
  };
  void BuildChannel(int channel, int32_t rate);
  void FreeChannel(int channel);
  void TuneChannel(int channel);
  Comb m_combs[kMaxChannels * kCombs];
  AllPass m_allPasses[kMaxChannels * kAllPasses];
  ParamRamp m_mix;
  float m_roomsize = 0, m_damp = 0;
  int32_t m_rate = 0, m_channels = 0;
};

class BitcrusherEffect : public AudioEffect {
 public:
  explicit BitcrusherEffect(const double* params);
  void SetSampleRate(const DeviceFormat*) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;

 private:
  SmoothedValue m_gain;
  std::atomic<int32_t> m_factor{1};
  std::atomic<int32_t> m_resolution{16};
  ParamRamp m_mix;
  double m_held[8] = {};
  int32_t m_counter = 0;
};

struct LFO {
  int32_t rate = 48000;
  int32_t shape = 0;
  double freq = 1.0;
  double phase = 0.0;
  double increment = 0.0;
  double offset = 0.0;
  void SetRate(int32_t r);
  void SetFreq(double f);
  double Value();
};

class TremoloEffect : public AudioEffect {
 public:
  TremoloEffect(const double* params, const DeviceFormat* format);
  void SetSampleRate(const DeviceFormat* format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;

 private:
  SmoothedValue m_intensity;
  LFO m_lfos[8];
};

class CompressorEffect : public AudioEffect {
 public:
  CompressorEffect(const double* params, const DeviceFormat* format);
  void SetSampleRate(const DeviceFormat*) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  double Envelope() const { return m_envelope; }

 private:
  SmoothedValue m_ingain;
  std::atomic<double> m_threshold{0.125}, m_ratio{4.0}, m_attack{0.05}, m_release{0.25};
  SmoothedValue m_outgain;
  double m_envelope = 0.0;
  double m_attackCoef = 0.0, m_releaseCoef = 0.0;
  int32_t m_rate = 0;
  double m_attackTime = 0.05, m_releaseTime = 0.25;
};

// A second-order filter of the cookbook's Q form: high-pass, low-pass, peak and the two shelves.
// Coefficients are recomputed on every parameter or rate change, never per sample.
class BiquadEffect : public AudioEffect {
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr double kMinFreq = 10.0;
  static constexpr double kMinQ = 1.0;
  static constexpr double kMaxQ = 100.0;
  static constexpr double kMinGain = 0.000001;
  BiquadEffect(int32_t kind, const double* params, const DeviceFormat* format);
  void SetSampleRate(const DeviceFormat* format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  double GetFreq() const { return m_freq.load(); }
  double GetQ() const { return m_q.load(); }
  double GetGain() const { return m_gain.load(); }

 private:
  struct History {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  void Store(int32_t index, double value);
  void Recompute();
  int32_t m_kind;
  std::atomic<int32_t> m_rate{0};
  std::atomic<double> m_freq{0}, m_q{1}, m_gain{1};
  std::atomic<double> m_b0{1}, m_b1{0}, m_b2{0}, m_a1{0}, m_a2{0};
  History m_history[kMaxChannels];
};

// Runs up to eight other effects in series as its bands; does not own them.
class EQEffect : public AudioEffect {
 public:
  static constexpr int kBands = 8;
  explicit EQEffect(const double* params);
  void SetSampleRate(const DeviceFormat*) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  // Takes the mixer lock when there is a mixer: the mixer thread reads the slots.
  void SetBand(int32_t slot, const AudioEffectRef& band);

 private:
  std::weak_ptr<AudioEffect> m_bands[kBands];
  AudioBuffer m_scratch;
};
