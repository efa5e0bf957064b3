// The spectrum effects: parameters clamp to their ranges (frequency to 0.45 x the rate), the
// low-pass passes a steady level and the high-pass removes it, unity-gain peaks and shelves pass
// the signal, bypass leaves samples alone while the history follows, and the EQ runs its bands in
// series without owning them.
#include <cmath>
#include <memory>
#include <vector>

#include "QnAL/src/AudioEffect.h"

namespace {

const DeviceFormat kFilterFormat{48000, 2};

std::shared_ptr<BiquadEffect> MakeFilter(int32_t kind, double freq, double q, double gain = 1.0) {
  const double params[4] = {0.0, freq, q, gain};
  return std::static_pointer_cast<BiquadEffect>(AudioEffect_Create(kind, params, &kFilterFormat));
}

TEST(AudioFilter, ParametersClampToTheirRanges) {
  struct Case {
    int32_t kind;
    double freq, q, gain;
    double wantFreq, wantQ, wantGain;
  };
  const Case cases[] = {
      {kEffectLPF2, 30000, 0.5, 1, 21600, 1, 1},
      {kEffectHPF2, 5, 250, 1, 10, 100, 1},
      {kEffectPeakEQ, 1000, 2, 0, 1000, 2, 0.000001},
      {kEffectHiShelf, NAN, NAN, NAN, 10, 1, 0.000001},
      {kEffectLoShelf, 100, 3, 4, 100, 3, 4},
  };
  for (const Case& c : cases) {
    auto f = MakeFilter(c.kind, c.freq, c.q, c.gain);
    ASSERT_TRUE(f) << c.kind;
    EXPECT_EQ(f->GetFreq(), c.wantFreq) << c.kind;
    EXPECT_EQ(f->GetQ(), c.wantQ) << c.kind;
    if (c.kind != kEffectLPF2 && c.kind != kEffectHPF2) {
      EXPECT_EQ(f->GetGain(), c.wantGain) << c.kind;
    }
  }
  auto f = MakeFilter(kEffectLPF2, 1000, 1);
  f->SetParam(1, 30000);
  EXPECT_EQ(f->GetFreq(), 21600);
  // A lower rate keeps the stored frequency.
  const DeviceFormat low{8000, 2};
  f->SetSampleRate(&low);
  EXPECT_EQ(f->GetFreq(), 21600);
}

// A steady level through the filter, long enough to settle; answers the last sample.
float Settle(AudioEffect& effect, float level, int32_t channels = 1) {
  std::vector<float> block(static_cast<size_t>(4800 * channels), level);
  effect.Process(block.data(), channels, 4800);
  return block.back();
}

TEST(AudioFilter, LowPassKeepsASteadyLevelAndHighPassRemovesIt) {
  auto low = MakeFilter(kEffectLPF2, 1000, 1);
  auto high = MakeFilter(kEffectHPF2, 1000, 1);
  EXPECT_NEAR(Settle(*low, 0.5f), 0.5f, 1e-4);
  EXPECT_NEAR(Settle(*high, 0.5f), 0.0f, 1e-4);
  for (int32_t kind : {kEffectPeakEQ, kEffectHiShelf, kEffectLoShelf}) {
    auto unity = MakeFilter(kind, 1000, 2, 1.0);
    std::vector<float> block(480);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(std::sin(i * 0.3));
    std::vector<float> out = block;
    unity->Process(out.data(), 1, 480);
    for (size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(out[i], block[i], 1e-5) << kind << " at " << i;
  }
}

TEST(AudioFilter, BypassLeavesSamplesWhileTheHistoryFollowsTheInput) {
  auto bypassed = MakeFilter(kEffectLPF2, 1000, 1);
  bypassed->SetParam(0, 1);
  std::vector<float> block(4800, 0.5f);
  bypassed->Process(block.data(), 1, 4800);
  for (float s : block) ASSERT_EQ(s, 0.5f);
  bypassed->SetParam(0, 0);
  // The history already holds the steady level: the first filtered sample is settled, not a
  // step from silence.
  float next = 0.5f;
  bypassed->Process(&next, 1, 1);
  EXPECT_NEAR(next, 0.5f, 1e-4);
}

TEST(AudioFilter, EachChannelKeepsItsOwnHistory) {
  auto low = MakeFilter(kEffectLPF2, 1000, 1);
  std::vector<float> block(2 * 4800);
  for (size_t i = 0; i < block.size(); i += 2) block[i] = 0.5f, block[i + 1] = -0.25f;
  low->Process(block.data(), 2, 4800);
  EXPECT_NEAR(block[block.size() - 2], 0.5f, 1e-4);
  EXPECT_NEAR(block[block.size() - 1], -0.25f, 1e-4);
}

TEST(AudioFilter, TheEQRunsItsBandsInSeriesAndForgetsDestroyedOnes) {
  const double none[1] = {0.0};
  auto eq = std::static_pointer_cast<EQEffect>(AudioEffect_Create(kEffectEQ, none, &kFilterFormat));
  ASSERT_TRUE(eq);
  EXPECT_EQ(Settle(*eq, 0.5f), 0.5f);  // no bands: unchanged
  const double halve[2] = {0.0, 0.5};
  AudioEffectRef gain = AudioEffect_Create(kEffectGain, halve, &kFilterFormat);
  eq->SetBand(0, gain);
  eq->SetBand(3, gain);
  EXPECT_NEAR(Settle(*eq, 0.8f), 0.2f, 1e-3);
  eq->SetParam(0, 1);  // bypassed: the bands still run, the output is the input
  EXPECT_EQ(Settle(*eq, 0.8f), 0.8f);
  eq->SetParam(0, 0);
  gain.reset();  // the EQ holds its bands weakly
  EXPECT_EQ(Settle(*eq, 0.8f), 0.8f);
}

}  // namespace
