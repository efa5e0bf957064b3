// AudioEffect_Filter: the spectrum-shaping effects: five biquads (high-pass, low-pass, peak, high
// shelf, low shelf) and the multi-band EQ that runs other effects as its bands.
//
// Owns: each biquad's coefficients and per-channel history (zero at creation, never cleared).
// Threads: Process on the mixer thread under the mixer lock; SetParam on the main thread without
// it, so every stored value is an atomic word. A coefficient set may be read half old, half new
// for one block; the next block reads the whole new set.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "QnAL/src/AudioEffect.h"
#include "QnAL/src/AudioMixer.h"

namespace {

// 2 pi rounded to single precision, then widened.
constexpr double kFilterTwoPi = 6.2831854820251465;
constexpr double kFilterMaxRateShare = 0.45;

double Filter_ClampBetween(double value, double lo, double hi) {
  if (value > hi) value = hi;
  return value > lo ? value : lo;  // NaN becomes lo
}

}  // namespace

// ---- Biquads -------------------------------------------------------------------------------------

BiquadEffect::BiquadEffect(int32_t kind, const double* params, const DeviceFormat* format) : m_kind(kind) {
  m_rate.store(format ? format->sampleRate : 0);
  SetBypass(params[0]);
  Store(1, params[1]);
  Store(2, params[2]);
  if (kind != kEffectHPF2 && kind != kEffectLPF2) Store(3, params[3]);
  Recompute();
}

void BiquadEffect::Store(int32_t index, double value) {
  switch (index) {
    case 1:
      m_freq.store(Filter_ClampBetween(value, kMinFreq, kFilterMaxRateShare * static_cast<double>(m_rate.load())));
      break;
    case 2:
      m_q.store(Filter_ClampBetween(value, kMinQ, kMaxQ));
      break;
    case 3:
      m_gain.store(Filter_ClampBetween(value, kMinGain, DBL_MAX));
      break;
    default:
      break;
  }
}

void BiquadEffect::SetParam(int32_t index, double value) {
  if (index == 0) {
    SetBypass(value);
    return;
  }
  const bool hasGain = m_kind != kEffectHPF2 && m_kind != kEffectLPF2;
  if (index < 1 || index > (hasGain ? 3 : 2)) return;
  Store(index, value);
  Recompute();
}

void BiquadEffect::SetSampleRate(const DeviceFormat* format) {
  if (!format) return;
  m_rate.store(format->sampleRate);
  Recompute();  // the stored frequency is kept as it is
}

void BiquadEffect::Recompute() {
  const int32_t rate = m_rate.load();
  if (rate <= 0) return;
  const double w0 = m_freq.load() * kFilterTwoPi / rate;
  const double c = std::cos(w0), s = std::sin(w0);
  const double alpha = s / (2.0 * m_q.load());
  const double A = std::sqrt(m_gain.load());
  const double beta = 2.0 * std::sqrt(A) * alpha;
  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (m_kind) {
    case kEffectHPF2:
      b0 = (1 + c) * 0.5, b1 = -1 - c, b2 = b0, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
      break;
    case kEffectLPF2:
      b0 = (1 - c) * 0.5, b1 = 1 - c, b2 = b0, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
      break;
    case kEffectPeakEQ:
      b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
      break;
    case kEffectHiShelf:
      b0 = A * ((A + 1) + (A - 1) * c + beta);
      b1 = -2 * A * ((A - 1) + (A + 1) * c);
      b2 = A * ((A + 1) + (A - 1) * c - beta);
      a0 = (A + 1) - (A - 1) * c + beta;
      a1 = 2 * ((A - 1) - (A + 1) * c);
      a2 = (A + 1) - (A - 1) * c - beta;
      break;
    case kEffectLoShelf:
      b0 = A * ((A + 1) - (A - 1) * c + beta);
      b1 = 2 * A * ((A - 1) - (A + 1) * c);
      b2 = A * ((A + 1) - (A - 1) * c - beta);
      a0 = (A + 1) + (A - 1) * c + beta;
      a1 = -2 * ((A - 1) + (A + 1) * c);
      a2 = (A + 1) + (A - 1) * c - beta;
      break;
    default:
      break;
  }
  m_b0.store(b0 / a0);
  m_b1.store(b1 / a0);
  m_b2.store(b2 / a0);
  m_a1.store(a1 / a0);
  m_a2.store(a2 / a0);
}

void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames) {
  const int32_t n = std::min(channels, kMaxChannels);
  const double b0 = m_b0.load(), b1 = m_b1.load(), b2 = m_b2.load(), a1 = m_a1.load(), a2 = m_a2.load();
  const bool bypassed = IsBypassed();
  float* frame = samples;
  for (int32_t f = 0; f < frames; ++f, frame += n) {
    for (int32_t k = 0; k < n; ++k) {
      History& h = m_history[k];
      const float x = frame[k];
      const double sum = b0 * x + b1 * h.x1 + b2 * h.x2 - a1 * h.y1 - a2 * h.y2;
      const auto y = static_cast<float>(sum);
      h.x2 = h.x1;
      h.x1 = x;
      h.y2 = h.y1;
      h.y1 = y;
      if (!bypassed) frame[k] = y;
    }
  }
}

// ---- Multi-band EQ -------------------------------------------------------------------------------

EQEffect::EQEffect(const double* params) { SetBypass(params[0]); }

void EQEffect::SetParam(int32_t index, double value) {
  if (index == 0) SetBypass(value);
}

void EQEffect::SetBand(int32_t slot, const AudioEffectRef& band) {
  if (slot < 0 || slot >= kBands) return;
  if (g_AudioMixer) {
    AudioLock lock(g_AudioMixer->Lock());
    m_bands[slot] = band;
  } else {
    m_bands[slot] = band;
  }
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
  const int32_t n = std::min(channels, 8);
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(frames);
  m_scratch.Resize(n, frames);
  memcpy(m_scratch.Data(), samples, count * sizeof(float));
  for (std::weak_ptr<AudioEffect>& slot : m_bands) {
    if (AudioEffectRef band = slot.lock()) band->Process(samples, n, frames);
  }
  if (IsBypassed()) memcpy(samples, m_scratch.Data(), count * sizeof(float));
}
