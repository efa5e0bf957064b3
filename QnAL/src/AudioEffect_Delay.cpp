// AudioEffect_Delay: the effects with memory of the past signal: DelayEffect (an echo with
// fractional delay, feedback and mix) and Reverb1Effect (eight damped combs and four all-passes
// per channel).
//
// Owns: the delay line with its write positions, and every comb and all-pass buffer, all from
// the library allocator (zero-filled). SetSampleRate replaces them under the mixer lock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "QnAL/src/AudioEffect.h"
#include "QnAL/src/Audio_Platform.h"

namespace {

// ResizeLine has the same five seconds written into its frame count. Raise both together, or a
// longer delay wraps round the line and comes out short.
constexpr double kMaxDelaySeconds = 5.0;
constexpr float kReverbInputScale = 0.015f;
// Lengths in samples at 44100 Hz, with row 0 for even channels and row 1 for odd ones. Each odd
// length is 23 greater than its even partner, so neighbouring channels get different echoes.
constexpr int32_t kCombTuning[2][Reverb1Effect::kCombs] = {
    {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
    {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640},
};
constexpr int32_t kAllPassTuning[2][Reverb1Effect::kAllPasses] = {
    {556, 441, 341, 225},
    {579, 464, 364, 248},
};

// Not-a-number becomes 0, as in the negated test.
double ClampUnit(double v) {
  if (!(v >= 0.0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

// Zero and denormal values become 0, so a decaying tail never lands in slow arithmetic.
float Flush(float v) {
  // The bits are copied out to test the exponent field; infinity and not-a-number have it set and
  // pass through unchanged.
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7F800000u) == 0 ? 0.0f : v;
}

// Scales a length to the mixing rate so that its duration stays the same: 1116 at 48000 Hz becomes
// 1215. The minimum of 1 keeps a buffer and a valid index 0 when the rate is 0.
int32_t TunedSize(int32_t tuning, int32_t rate) {
  const double size = std::round(tuning * (static_cast<double>(rate) / 44100.0));
  return std::max(1, static_cast<int32_t>(size));
}

float* NewFilterBuffer(int32_t size) { return static_cast<float*>(Audio_Alloc(sizeof(float) * size)); }

}  // namespace

// ---- Delay ---------------------------------------------------------------------------------------

DelayEffect::DelayEffect(const double* params, const DeviceFormat* format) {
  SetBypass(params[0]);
  // The explicit test is needed because std::clamp returns not-a-number unchanged.
  m_time.Init(static_cast<float>(std::clamp(std::isnan(params[1]) ? 0.0 : params[1], 0.0, kMaxDelaySeconds)));
  m_feedback.Init(static_cast<float>(ClampUnit(params[2])));
  m_mix.Init(static_cast<float>(ClampUnit(params[3])));
  ResizeLine(format->channels, format->sampleRate);
  m_rate = format->sampleRate;
}

DelayEffect::~DelayEffect() { Audio_Free(m_writePos); }

void DelayEffect::ResizeLine(int32_t channels, int32_t rate) {
  // Equals five times the rate plus one, 240001 at 48000 Hz. The extra frame lets the longest
  // delay, 240000 frames back, reach a slot of its own instead of wrapping onto the newest one.
  const int32_t frames = 1 - static_cast<int32_t>(static_cast<float>(rate) * -5.0f);
  // Capacity and the null test must be read before Resize changes them.
  const int32_t oldCapacity = m_line.CapacityChannels();
  const bool fresh = m_line.Data() == nullptr;
  m_line.Resize(channels, frames);
  // New write positions are needed when the line first exists or gains channels. The zero-filled
  // block starts every channel at 0, which keeps them aligned; otherwise the old positions are
  // kept.
  if (fresh || channels > oldCapacity) {
    Audio_Free(m_writePos);
    m_writeCapacity = m_line.CapacityChannels();
    m_writePos = static_cast<int32_t*>(Audio_Alloc(sizeof(int32_t) * m_writeCapacity));
  }
  // Positions beyond the shorter line restart at its beginning.
  for (int32_t c = 0; c < m_writeCapacity; ++c)
    if (m_writePos[c] >= m_line.Frames()) m_writePos[c] = 0;
}

void DelayEffect::SetSampleRate(const DeviceFormat* format) {
  ResizeLine(format->channels, format->sampleRate);
  m_rate = format->sampleRate;
}

// For each sample it reads the echo, advances the write position, then stores the input plus
// feedback there. On entry p marks the newest stored sample, so a delay time of 0 still returns
// the sample from one frame earlier.
void DelayEffect::Process(float* samples, int32_t channels, int32_t frames) {
  const int32_t lineFrames = m_line.Frames();
  // Channels beyond the line have neither memory nor a write position, so their echo y stays 0.
  const int32_t lineChannels = std::min(m_line.Channels(), m_writeCapacity);
  for (int32_t f = 0; f < frames; ++f) {
    m_time.Step();
    m_feedback.Step();
    m_mix.Step();
    const double t = m_time.current, fb = m_feedback.current;
    // Bypass sets the mix to 0 but the line is still fed, so the echoes are up to date when bypass
    // ends.
    const double m = IsBypassed() ? 0.0 : static_cast<double>(m_mix.current);
    float* frame = samples + static_cast<size_t>(f) * channels;
    for (int32_t j = 0; j < channels; ++j) {
      const float x = frame[j];
      float y = 0.0f;
      if (j < lineChannels) {
        const double d = m_rate * t;
        const int64_t k = static_cast<int64_t>(d);
        // The fractional part blends two neighbouring samples. A delay of 480.25 frames takes
        // three quarters of the sample 480 back and one quarter of the one 481 back, so a gliding
        // time moves smoothly.
        const double frac = d - static_cast<double>(k);
        int32_t& p = m_writePos[j];
        // These may be negative and are wrapped below. With p at 10, a delay of 480 and 240001
        // frames, r1 goes from -470 to 239531.
        int64_t r1 = p - k, r2 = p - k - 1;
        while (r1 < 0) r1 += lineFrames;
        while (r2 < 0) r2 += lineFrames;
        const float g = m_line.GetSample(j, static_cast<int32_t>(r1));
        const float h = m_line.GetSample(j, static_cast<int32_t>(r2));
        y = static_cast<float>(static_cast<double>(h - g) * frac + g);
        p = (p + 1) % lineFrames;
        // Feeding the echo back repeats it, scaled by fb each time: 0.5 gives 1, 0.5, 0.25. At 1
        // the repeats do not fade.
        m_line.SetSample(j, p, static_cast<float>(y * fb + x));
      }
      frame[j] = static_cast<float>(static_cast<float>(x * (1.0 - m)) + y * m);
    }
  }
}

void DelayEffect::SetParam(int32_t index, double value) {
  switch (index) {
    case 0: return SetBypass(value);
    case 1: m_time.Set(static_cast<float>(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, kMaxDelaySeconds))); return;
    case 2: m_feedback.Set(static_cast<float>(ClampUnit(value))); return;
    case 3: m_mix.Set(static_cast<float>(ClampUnit(value))); return;
    default: return;
  }
}

// ---- Reverb1 -------------------------------------------------------------------------------------

Reverb1Effect::Reverb1Effect(const double* params, const DeviceFormat* format) {
  SetBypass(params[0]);
  // Maps 0..1 to a comb feedback of about 0.7 to 0.98. Staying below 1 is what makes the tail die
  // away. SetParam(1) repeats this formula, so change both together.
  m_roomsize = static_cast<float>(ClampUnit(params[1]) * 0.2800000011920929 + 0.699999988079071);
  m_damp = static_cast<float>(ClampUnit(params[2]) * 0.4000000059604645);
  m_mix.Init(static_cast<float>(ClampUnit(params[3])));
  // Comes last because TuneChannel reads the room size and damping set above. Rate and channel
  // count are still 0, so every channel is built as new.
  SetSampleRate(format);
}

Reverb1Effect::~Reverb1Effect() {
  for (int c = 0; c < kMaxChannels; ++c) FreeChannel(c);
}

// Resetting each struct leaves a null buffer and size 0, so a second call cannot free the same
// block again. The destructor also passes channels that were never built, whose buffers are null.
void Reverb1Effect::FreeChannel(int channel) {
  for (int i = 0; i < kCombs; ++i) {
    Audio_Free(m_combs[channel * kCombs + i].buffer);
    m_combs[channel * kCombs + i] = Comb{};
  }
  for (int i = 0; i < kAllPasses; ++i) {
    Audio_Free(m_allPasses[channel * kAllPasses + i].buffer);
    m_allPasses[channel * kAllPasses + i] = AllPass{};
  }
}

// FreeChannel has cleared feedback and damping as well, so TuneChannel must follow before the
// channel is used.
void Reverb1Effect::BuildChannel(int channel, int32_t rate) {
  FreeChannel(channel);
  const int parity = channel & 1;
  for (int i = 0; i < kCombs; ++i) {
    Comb& comb = m_combs[channel * kCombs + i];
    comb.size = TunedSize(kCombTuning[parity][i], rate);
    comb.buffer = NewFilterBuffer(comb.size);
  }
  for (int i = 0; i < kAllPasses; ++i) {
    AllPass& ap = m_allPasses[channel * kAllPasses + i];
    ap.size = TunedSize(kAllPassTuning[parity][i], rate);
    ap.buffer = NewFilterBuffer(ap.size);
  }
}

void Reverb1Effect::TuneChannel(int channel) {
  for (int i = 0; i < kCombs; ++i) {
    Comb& comb = m_combs[channel * kCombs + i];
    comb.feedback = std::clamp(m_roomsize, 0.0f, 1.0f);
    comb.damp1 = std::clamp(m_damp, 0.0f, 1.0f);
    // The two weights add up to 1, so damping dulls the loop's high frequencies without changing
    // its gain for a constant signal.
    comb.damp2 = 1.0f - comb.damp1;
  }
  for (int i = 0; i < kAllPasses; ++i) m_allPasses[channel * kAllPasses + i].feedback = 0.5f;
}

void Reverb1Effect::SetSampleRate(const DeviceFormat* format) {
  const int32_t newChannels = std::clamp(format->channels, 0, kMaxChannels);
  // At an unchanged rate existing channels keep their buffers and so their tails. Going from 2 to
  // 6 channels builds 2 to 5 and leaves 0 and 1 alone.
  const bool rateChanged = format->sampleRate != m_rate;
  if (rateChanged)
    for (int c = 0; c < m_channels; ++c) BuildChannel(c, format->sampleRate);
  for (int c = m_channels; c < newChannels; ++c) BuildChannel(c, format->sampleRate);
  if (rateChanged)
    for (int c = 0; c < m_channels; ++c) TuneChannel(c);
  for (int c = m_channels; c < newChannels; ++c) TuneChannel(c);
  for (int c = newChannels; c < m_channels; ++c) FreeChannel(c);
  m_rate = format->sampleRate;
  // Updated last, since the loops above compare the old count with the new one.
  m_channels = newChannels;
}

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
  // Frames are walked by the block's own layout and at most the block's channels are processed:
  // a network built for more channels than the block has must not read past its end.
  const int32_t stride = channels;
  const int32_t used = std::min(m_channels, channels);
  if (used <= 0) return;
  for (int32_t f = 0; f < frames; ++f) {
    m_mix.Step();
    // The filters run on in bypass with the mix at 0, so the tail keeps decaying and does not
    // freeze.
    const float m = IsBypassed() ? 0.0f : m_mix.current;
    float* frame = samples + static_cast<size_t>(f) * stride;
    for (int32_t j = 0; j < used; ++j) {
      const float x = frame[j];
      const float in = x * kReverbInputScale;
      float sum = 0.0f;
      for (int i = 0; i < kCombs; ++i) {
        Comb& c = m_combs[j * kCombs + i];
        // The eight combs run in parallel on the same input. Each reads the sample written size
        // frames ago, smooths it through filterstore, and writes it back scaled by feedback with
        // the new input added.
        const float out = Flush(c.buffer[c.index]);
        c.filterstore = Flush(out * c.damp2 + c.filterstore * c.damp1);
        c.buffer[c.index] = c.filterstore * c.feedback + in;
        if (++c.index >= c.size) c.index = 0;
        sum += out;
      }
      float signal = sum;
      // The all-passes run in series, each taking the previous output, which spreads the summed
      // comb echoes more densely in time.
      for (int i = 0; i < kAllPasses; ++i) {
        AllPass& a = m_allPasses[j * kAllPasses + i];
        const float b = Flush(a.buffer[a.index]);
        const float output = b - signal;
        a.buffer[a.index] = b * a.feedback + signal;
        if (++a.index >= a.size) a.index = 0;
        signal = output;
      }
      frame[j] = (1.0f - m) * x + signal * m;
    }
  }
}

void Reverb1Effect::SetParam(int32_t index, double value) {
  switch (index) {
    case 0: return SetBypass(value);
    case 1:
      m_roomsize = static_cast<float>(ClampUnit(value) * 0.2800000011920929 + 0.699999988079071);
      // Built channels are updated directly; channels built later pick up m_roomsize through
      // TuneChannel.
      for (int c = 0; c < m_channels; ++c)
        for (int i = 0; i < kCombs; ++i) m_combs[c * kCombs + i].feedback = m_roomsize;
      return;
    case 2:
      m_damp = static_cast<float>(ClampUnit(value) * 0.4000000059604645);
      for (int c = 0; c < m_channels; ++c)
        for (int i = 0; i < kCombs; ++i) {
          m_combs[c * kCombs + i].damp1 = m_damp;
          m_combs[c * kCombs + i].damp2 = 1.0f - m_damp;
        }
      return;
    case 3: m_mix.Set(static_cast<float>(ClampUnit(value))); return;
    default: return;
  }
}
