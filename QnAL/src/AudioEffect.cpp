// AudioEffect: the effect base, the factory, the shared building blocks (ParamRamp,
// SmoothedValue, LFO) and the amplitude kinds: Gain, Bitcrusher, Tremolo, Compressor.
#include "QnAL/src/AudioEffect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "QnAL/src/Audio_Platform.h"

namespace {

// fetch_add hands out the value before the increment, so the first effect gets id 0.
std::atomic<int32_t> g_NextEffectId{0};

// The factor applies per frame and not per second, so at any sample rate the remaining distance to
// a target halves about every 26.5 frames.
constexpr double kSmoothingA = 0.9741597840043463;  // exp(-pi/120 rounded to float)
constexpr int kWaveTableSize = 512;
constexpr int kWaveShapes = 5;
constexpr double kWavePi = 3.14159265358979323846;

// Not-a-number clamps to the minimum.
double ClampParam(double v, double lo, double hi) {
  // Written as a negated test because a not-a-number fails every comparison; v < lo would let it
  // through.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

double g_WaveTables[kWaveShapes][kWaveTableSize];
std::atomic<bool> g_WaveTablesBuilt{false};

// Fills one cycle of each shape, scaled to 0..1: falling ramp, rising ramp, sine starting at its
// lowest point, square that is low first, and triangle. x stops at 511/512; LFO::Value closes the
// cycle by wrapping back to entry 0. Later calls return at the flag, so every tremolo shares one
// set.
void BuildWaveTables() {
  if (g_WaveTablesBuilt.load()) return;
  for (int i = 0; i < kWaveTableSize; ++i) {
    const double x = static_cast<double>(i) / kWaveTableSize;
    g_WaveTables[0][i] = 1.0 - x;
    g_WaveTables[1][i] = x;
    g_WaveTables[2][i] = (std::sin(2.0 * kWavePi * x - kWavePi / 2.0) + 1.0) * 0.5;
    g_WaveTables[3][i] = x < 0.5 ? 0.0 : 1.0;
    g_WaveTables[4][i] = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
  }
  g_WaveTablesBuilt.store(true);
}

// Wraps a phase into [0, 1). The check for 1.0 matters for tiny negative input: -1e-17 minus its
// floor of -1 rounds to exactly 1.0, which must become 0.
double Frac01(double v) {
  double f = v - std::floor(v);
  if (f >= 1.0) f -= 1.0;
  return f < 0.0 ? f + 1.0 : f;
}

}  // namespace

// ---- Base and factory ----------------------------------------------------------------------------

AudioEffect::AudioEffect() : m_id(g_NextEffectId.fetch_add(1)) {}

int32_t AudioEffect::PeekNextId() { return g_NextEffectId.load(); }

// Any value above 0 turns bypass on, so 0.2 counts as on. Negative values and not-a-number end up
// as 0, which is off.
void AudioEffect::SetBypass(double value) {
  double v = value > 1.0 ? 1.0 : value;
  v = v > 0.0 ? v : 0.0;
  m_bypass.store(v != 0.0, std::memory_order_relaxed);
}

// Null params are replaced by zeros, which then go through each kind's own clamps. A gain effect
// made here without params therefore has gain 0, while a GainEffect constructed directly with null
// has gain 1. A null format means rate 0 and no channels.
AudioEffectRef AudioEffect_Create(int32_t kind, const double* params, const DeviceFormat* format) {
  static const double kNoParams[8] = {};
  const double* p = params ? params : kNoParams;
  const DeviceFormat none{0, 0};
  const DeviceFormat* f = format ? format : &none;
  switch (kind) {
    case kEffectBitcrusher: return std::make_shared<BitcrusherEffect>(p);
    case kEffectDelay: return std::make_shared<DelayEffect>(p, f);
    case kEffectGain: return std::make_shared<GainEffect>(p);
    case kEffectReverb1: return std::make_shared<Reverb1Effect>(p, f);
    case kEffectTremolo: return std::make_shared<TremoloEffect>(p, f);
    case kEffectCompressor: return std::make_shared<CompressorEffect>(p, f);
    case kEffectHPF2: case kEffectLPF2: case kEffectPeakEQ: case kEffectHiShelf: case kEffectLoShelf:
      return std::make_shared<BiquadEffect>(kind, p, f);
    case kEffectEQ: return std::make_shared<EQEffect>(p);
    default:
      return {};
  }
}

// ---- Building blocks -----------------------------------------------------------------------------

void ParamRamp::Init(float value) {
  target.store(value);
  current = value;
  step = 0.0f;
  remaining.store(0);
}

// The glide starts from wherever current stands, so a change in the middle of a glide bends the
// line without a jump and takes a full 720 frames again. Going from 0 to 1 gives a step of about
// 0.00139.
void ParamRamp::Set(float value) {
  target.store(value);
  step = static_cast<float>(static_cast<double>(value - current) / kLength);
  remaining.store(kLength);
}

void ParamRamp::Step() {
  if (remaining.load(std::memory_order_relaxed) > 0) {
    remaining.fetch_sub(1, std::memory_order_relaxed);
    current += step;
  } else {
    // The first call after the countdown ends copies the target, which removes the rounding error
    // left by 720 float additions.
    current = target.load(std::memory_order_relaxed);
    step = 0.0f;
  }
}

SmoothedValue::SmoothedValue() : oneMinusA(1.0 - kSmoothingA), a(kSmoothingA) {}

void SmoothedValue::Init(double value) {
  target.store(value);
  current = value;
}

// Moves current a fixed fraction of the way to target. With current 0 and target 1 the first call
// gives about 0.0258 and the second about 0.0510.
double SmoothedValue::Step() {
  current = oneMinusA * target.load(std::memory_order_relaxed) + a * current;
  return current;
}

void LFO::SetRate(int32_t r) {
  rate = r;
  // Without a mixing rate the oscillator stands still rather than stepping by infinity.
  increment = rate > 0 ? freq / rate : 0.0;
}

void LFO::SetFreq(double f) {
  freq = f;
  increment = rate > 0 ? freq / rate : 0.0;
}

// Returns the table value at the present phase, interpolated between two entries, and then
// advances the phase by one frame. Call it once per frame for each oscillator, or the speed
// changes. With no tables or a shape out of range it returns 1.0, which leaves a tremolo's signal
// at full level, and the phase stays put.
double LFO::Value() {
  if (!g_WaveTablesBuilt.load(std::memory_order_relaxed) || shape < 0 || shape >= kWaveShapes) return 1.0;
  const double* table = g_WaveTables[shape];
  const double scaled = phase * kWaveTableSize;
  int i = static_cast<int>(scaled);
  const double u = scaled - i;
  i = std::clamp(i, 0, kWaveTableSize - 1);
  const double e = table[i];
  // The modulo makes the last entry blend towards entry 0, so the cycle joins up and the index
  // stays inside the table.
  const double f = table[(i + 1) % kWaveTableSize];
  phase += increment;
  while (phase >= 1.0) phase -= 1.0;
  return (f - e) * u + e;
}

// ---- Gain ----------------------------------------------------------------------------------------

GainEffect::GainEffect(const double* params) {
  if (params) {
    SetBypass(params[0]);
    m_gain.Init(ClampParam(params[1], 0.0, DBL_MAX));
  } else {
    m_gain.Init(1.0);
  }
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames) {
  for (int32_t f = 0; f < frames; ++f) {
    // Stepped before the bypass test, so the smoother keeps moving towards its target while the
    // effect is bypassed.
    const double g = m_gain.Step();
    if (IsBypassed()) continue;
    float* frame = samples + static_cast<size_t>(f) * channels;
    for (int32_t c = 0; c < channels; ++c) frame[c] = static_cast<float>(frame[c] * g);
  }
}

void GainEffect::SetParam(int32_t index, double value) {
  if (index == 0) return SetBypass(value);
  if (index == 1) m_gain.Init(ClampParam(value, 0.0, DBL_MAX));
}

// ---- Bitcrusher ----------------------------------------------------------------------------------

BitcrusherEffect::BitcrusherEffect(const double* params) {
  SetBypass(params[0]);
  m_gain.Init(ClampParam(params[1], 0.0, DBL_MAX));
  m_factor.store(static_cast<int32_t>(ClampParam(params[2], 1.0, 100.0)));
  m_resolution.store(static_cast<int32_t>(ClampParam(params[3], 2.0, 16.0)));
  m_mix.Init(static_cast<float>(ClampParam(params[4], 0.0, 1.0)));
}

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
  const int32_t n = std::min(channels, 8);
  const int32_t factor = std::max(1, m_factor.load(std::memory_order_relaxed));
  // Number of steps on the negative side of full scale: 32768 at 16 bits, 2 at 2 bits.
  const double s = std::ldexp(1.0, m_resolution.load(std::memory_order_relaxed) - 1);
  for (int32_t f = 0; f < frames; ++f) {
    const double g = m_gain.Step();
    m_mix.Step();
    const double m = m_mix.current;
    float* frame = samples + static_cast<size_t>(f) * n;
    const bool bypassed = IsBypassed();
    for (int32_t k = 0; k < n; ++k) {
      const double x = frame[k];
      // A new input is taken when the counter is 0 and held for factor frames; a factor of 4 takes
      // frames 0, 4, 8 and so on. This also happens in bypass, so the held values stay current.
      if (m_counter == 0) {
        const double v = x * g;
        // Not-a-number is tested first because std::clamp would pass it on into the held value.
        m_held[k] = std::isnan(v) ? -1.0 : std::clamp(v, -1.0, 1.0);
      }
      if (bypassed) continue;
      // The positive side has one step fewer, as in signed integers. At 2 bits, 0.6 rounds to 1.0
      // with one step, and -0.6 rounds to -0.5 with two.
      const double q = m_held[k] > 0.0 ? s - 1.0 : s;
      m_held[k] = std::round(m_held[k] * q) / q;
      frame[k] = static_cast<float>(static_cast<float>((1.0 - m) * x) + m * m_held[k]);
    }
    // The modulo also brings the counter back into range when the factor has just been lowered: 7
    // with a new factor of 3 becomes 2.
    m_counter = (m_counter + 1) % factor;
  }
}

void BitcrusherEffect::SetParam(int32_t index, double value) {
  switch (index) {
    case 0: return SetBypass(value);
    case 1: m_gain.target.store(ClampParam(value, 0.0, DBL_MAX)); return;
    case 2: m_factor.store(static_cast<int32_t>(ClampParam(value, 1.0, 100.0))); return;
    case 3: m_resolution.store(static_cast<int32_t>(ClampParam(value, 2.0, 16.0))); return;
    case 4: m_mix.Set(static_cast<float>(ClampParam(value, 0.0, 1.0))); return;
    default: return;
  }
}

// ---- Tremolo -------------------------------------------------------------------------------------

TremoloEffect::TremoloEffect(const double* params, const DeviceFormat* format) {
  BuildWaveTables();
  // Rates and phases come first: SetParam(3) below shifts the odd oscillators from phase 0 to
  // their offset.
  for (LFO& lfo : m_lfos) {
    lfo.SetRate(format->sampleRate);
    lfo.phase = 0.0;
  }
  SetBypass(params[0]);
  SetParam(1, params[1]);
  SetParam(3, params[3]);
  SetParam(4, params[4]);
  // Init makes the effect start at its intensity; SetParam(2) would store the target and glide up
  // from 0.
  m_intensity.Init(ClampParam(params[2], 0.0, 1.0));
}

void TremoloEffect::SetSampleRate(const DeviceFormat* format) {
  for (LFO& lfo : m_lfos) lfo.SetRate(format->sampleRate);
  // Oscillator 0 keeps offset 0, so its phase is the reference. Deriving the others from it
  // removes any drift between channels that rounding has built up.
  const double base = m_lfos[0].phase;
  for (LFO& lfo : m_lfos) lfo.phase = Frac01(base + lfo.offset);
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames) {
  const int32_t n = std::min(channels, 8);
  for (int32_t f = 0; f < frames; ++f) {
    const double intensity = m_intensity.Step();
    const bool bypassed = IsBypassed();
    float* frame = samples + static_cast<size_t>(f) * n;
    for (int32_t k = 0; k < n; ++k) {
      // Read ahead of the bypass test so that the phases run on during bypass.
      const double l = m_lfos[k].Value();
      if (bypassed) continue;
      const double x = frame[k];
      // Intensity blends between the dry signal and the modulated one. At intensity 0.5 the level
      // swings between 0.5 for an oscillator value of 0 and 1.0 for a value of 1.
      frame[k] = static_cast<float>(static_cast<float>((1.0 - intensity) * x) + x * l * intensity);
    }
  }
}

void TremoloEffect::SetParam(int32_t index, double value) {
  switch (index) {
    case 0: return SetBypass(value);
    case 1: {
      const double freq = value > 0.0 ? ClampParam(value, 0.0, 20.0) : 0.0;
      for (LFO& lfo : m_lfos) lfo.SetFreq(freq);
      return;
    }
    case 2: m_intensity.target.store(ClampParam(value, 0.0, 1.0)); return;
    case 3: {
      const double offset = ClampParam(value, 0.0, 1.0);
      // The odd channels alone are offset, which sets them against the even ones. Shifting by the
      // difference from the old offset keeps the oscillators running: phase 0.9 with the offset
      // going from 0 to 0.25 gives 1.15, wrapped to 0.15.
      for (int k = 1; k < 8; k += 2) {
        double phase = m_lfos[k].phase + (offset - m_lfos[k].offset);
        while (phase >= 1.0) phase -= 1.0;
        while (phase < 0.0) phase += 1.0;
        m_lfos[k].phase = phase;
        m_lfos[k].offset = offset;
      }
      return;
    }
    case 4: {
      // Fractions are cut off, so 2.9 selects shape 2. The upper limit of 4 must match the last
      // row of the wave tables.
      const double shape = std::isnan(value) ? 0.0 : std::trunc(value);
      for (LFO& lfo : m_lfos) lfo.shape = static_cast<int32_t>(ClampParam(shape, 0.0, 4.0));
      return;
    }
    default: return;
  }
}

// ---- Compressor ----------------------------------------------------------------------------------

namespace {

// Without a mixing rate the follower holds its value instead of jumping.
double FollowerCoefficient(int32_t rate, double seconds) {
  // After rate * seconds frames the distance to the goal has shrunk to 1/e, about 37 percent. For
  // 0.05 s at 48000 Hz that is 2400 frames and a coefficient of about 0.99958.
  return rate > 0 && seconds > 0.0 ? std::exp(-1.0 / (rate * seconds)) : 1.0;
}

}  // namespace

CompressorEffect::CompressorEffect(const double* params, const DeviceFormat* format) : m_rate(format->sampleRate) {
  SetBypass(params[0]);
  m_ingain.Init(ClampParam(params[1], 0.0, DBL_MAX));
  m_threshold.store(ClampParam(params[2], 0.001, 1.0));
  m_ratio.store(ClampParam(params[3], 1.0, DBL_MAX));
  m_attack.store(ClampParam(params[4], 0.001, 0.1));
  m_release.store(ClampParam(params[5], 0.01, 1.0));
  m_outgain.Init(ClampParam(params[6], 0.0, DBL_MAX));
  // The times still hold their defaults here. Process compares them with the stored parameters and
  // recomputes the coefficients on its first frame if they differ.
  m_attackCoef = FollowerCoefficient(m_rate, m_attackTime);
  m_releaseCoef = FollowerCoefficient(m_rate, m_releaseTime);
}

void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames) {
  const int32_t n = std::min(channels, 8);
  for (int32_t f = 0; f < frames; ++f) {
    float* frame = samples + static_cast<size_t>(f) * n;
    const double gin = m_ingain.Step();
    double v[8] = {};
    double peak = 0.0;
    for (int32_t k = 0; k < n; ++k) {
      v[k] = frame[k] * gin;
      // One peak across all channels gives them a common gain, so the balance between them is
      // kept.
      peak = std::max(peak, std::fabs(v[k]));
    }
    // Level above the threshold in decibels. Silence gives minus infinity, which the next line
    // turns into 0; the threshold's lower clamp of 0.001 keeps its own logarithm finite.
    const double over = 20.0 * std::log10(peak) - 20.0 * std::log10(m_threshold.load(std::memory_order_relaxed));
    const double in = over > 0.0 ? over : 0.0;
    const double attack = m_attack.load(std::memory_order_relaxed);
    const double release = m_release.load(std::memory_order_relaxed);
    // The exponential is recomputed when a time has changed, not on every frame. The assignment
    // inside the call records the time just used.
    if (attack != m_attackTime) m_attackCoef = FollowerCoefficient(m_rate, m_attackTime = attack);
    if (release != m_releaseTime) m_releaseCoef = FollowerCoefficient(m_rate, m_releaseTime = release);
    const double c = in > m_envelope ? m_attackCoef : m_releaseCoef;
    // The envelope is in decibels above the threshold. It rises with the attack coefficient and
    // falls with the release one, and it follows the signal in bypass too.
    m_envelope = in + (m_envelope - in) * c;
    if (IsBypassed()) continue;
    const double ratio = m_ratio.load(std::memory_order_relaxed);
    // Reduces the excess to excess / ratio. With threshold 0.125, ratio 4 and a steady peak of
    // 1.0, the envelope settles at 18.06 dB, the gain is -13.55 dB, and the factor is about 0.21.
    const double gainFactor = std::pow(10.0, (m_envelope / ratio - m_envelope) / 20.0);
    const double gout = m_outgain.Step();
    for (int32_t k = 0; k < n; ++k) frame[k] = static_cast<float>(v[k] * gainFactor * gout);
  }
}

void CompressorEffect::SetParam(int32_t index, double value) {
  switch (index) {
    case 0: return SetBypass(value);
    case 1: m_ingain.target.store(ClampParam(value, 0.0, DBL_MAX)); return;
    case 2: m_threshold.exchange(ClampParam(value, 0.001, 1.0)); return;
    case 3: m_ratio.exchange(ClampParam(value, 1.0, DBL_MAX)); return;
    case 4: m_attack.exchange(ClampParam(value, 0.001, 0.1)); return;
    case 5: m_release.exchange(ClampParam(value, 0.01, 1.0)); return;
    case 6: m_outgain.target.store(ClampParam(value, 0.0, DBL_MAX)); return;
    default: return;
  }
}
