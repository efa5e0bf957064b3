// Effects and the bus graph: the factory, bypass, the delay's echo, the reverb's network, the
// amplitude effects at their edges, and what a bus adds to the mix.
#include <algorithm>
#include <cmath>

#include "AudioTestKit.h"

namespace audio_test {
namespace {

// The single 1.0 sits in channel 0 of frame 0, and other channels stay silent. The write to v[0]
// needs at least one frame and one channel.
std::vector<float> EffectTest_Impulse(int frames, int channels = 1) {
  std::vector<float> v(static_cast<size_t>(frames) * channels, 0.0f);
  v[0] = 1.0f;
  return v;
}

TEST(AudioEffects, FactoryBuildsKnownKindsAndTakesNoIdForOthers) {
  const DeviceFormat format{48000, 2};
  const double params[8] = {};
  // Peeking reads the id counter without advancing it, so the equal value after the two refused
  // kinds shows that a failed creation uses up no id.
  const int32_t next = AudioEffect::PeekNextId();
  EXPECT_EQ(AudioEffect_Create(12, params, &format), nullptr);
  EXPECT_EQ(AudioEffect_Create(-1, params, &format), nullptr);
  EXPECT_EQ(AudioEffect::PeekNextId(), next);
  AudioEffectRef a = AudioEffect_Create(kEffectGain, params, &format);
  AudioEffectRef b = AudioEffect_Create(kEffectDelay, params, &format);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->GetId(), a->GetId() + 1);
  struct Case {
    double value;
    bool bypassed;
  };
  // Parameter 0 is the bypass switch. 0.5 turns it on, so the value is not truncated to an integer
  // first; zero, negatives and NaN leave the effect running.
  for (const Case& c : {Case{2.0, true}, Case{0.5, true}, Case{0.0, false}, Case{-3.0, false}, Case{NAN, false}}) {
    a->SetParam(0, c.value);
    EXPECT_EQ(a->IsBypassed(), c.bypassed) << c.value;
  }
}

TEST(AudioEffects, DelayTurnsAnImpulseIntoOneEchoRateTimesTimePlusOneFramesLater) {
  const DeviceFormat format{48000, 1};
  // Half a second at 48000 Hz is 24000 frames, and the line adds one more, so the echo lands on
  // frame 24001. The last parameter at 1.0 leaves no dry signal, which is why frame 0 must read
  // zero.
  const double params[4] = {0.0, 0.5, 0.0, 1.0};
  DelayEffect delay(params, &format);
  std::vector<float> block = EffectTest_Impulse(30000);
  delay.Process(block.data(), 1, 30000);
  for (int f = 0; f < 30000; ++f) ASSERT_EQ(block[f], f == 24001 ? 1.0f : 0.0f) << f;
}

TEST(AudioEffects, BypassedDelayPassesInputButKeepsFillingItsLine) {
  const DeviceFormat format{1000, 1};
  // 0.01 s at 1000 Hz is 10 frames, so the echo is due at frame 11 counted from the impulse. The
  // first block holds only five frames, which puts the echo at index 6 of the second.
  const double params[4] = {1.0, 0.01, 0.0, 1.0};
  DelayEffect delay(params, &format);
  std::vector<float> block = EffectTest_Impulse(5);
  delay.Process(block.data(), 1, 5);
  EXPECT_EQ(block[0], 1.0f);
  delay.SetParam(0, 0.0);
  std::vector<float> next(20, 0.0f);
  delay.Process(next.data(), 1, 20);
  EXPECT_NEAR(next[11 - 5], 1.0f, 1e-5);  // the bypassed impulse comes back when bypass ends
}

TEST(AudioEffects, DelayOnMoreChannelsThanItsLineLeavesTheRestDry) {
  const DeviceFormat format{48000, 1};
  // With a mix of 0.5, a channel that gets nothing from the line keeps 1.0 * 0.5 = 0.5 of its
  // input.
  const double params[4] = {0.0, 0.0, 0.0, 0.5};
  DelayEffect delay(params, &format);
  std::vector<float> block(8 * 4, 1.0f);
  delay.Process(block.data(), 4, 8);
  EXPECT_EQ(block[1], 0.5f);  // channel 1 has no line: dry half only
}

TEST(AudioEffects, ReverbSizesItsCombsForTheRateAndAlternatesTunings) {
  const DeviceFormat format{48000, 2};
  const double params[4] = {0.0, 1.0, 1.0, 1.0};
  Reverb1Effect reverb(params, &format);
  // A tuning of 1116 frames at 44100 Hz becomes 1116 * 48000 / 44100 = 1214.7, rounded to 1215.
  // The second channel starts from a longer tuning, so the two sides do not ring alike.
  EXPECT_EQ(reverb.CombSize(0, 0), 1215);
  EXPECT_EQ(reverb.CombSize(1, 0), 1240);  // round(1139 * 48000 / 44100)
  // Feedback stays below one even with every parameter after the bypass at 1.0, so the combs'
  // tails die away.
  EXPECT_FLOAT_EQ(reverb.CombFeedback(0, 0), 0.98f);
  const DeviceFormat cd{44100, 2};
  reverb.SetSampleRate(&cd);
  // At 44100 Hz the tuning is used unscaled, so the new size shows that a rate change resizes the
  // combs.
  EXPECT_EQ(reverb.CombSize(0, 7), 1617);
  // A mono block on a stereo network processes its one channel and reads nothing beyond it.
  std::vector<float> mono = EffectTest_Impulse(3000);
  reverb.Process(mono.data(), 1, 3000);
  // The output is wet only and no comb has returned anything yet, so the impulse itself must not
  // come through. The 3000 frames outlast comb 7's 1617, which gives the network time to sound.
  EXPECT_EQ(mono[0], 0.0f);
  bool sounded = false;
  for (float v : mono) sounded = sounded || std::fabs(v) > 1e-6f;
  EXPECT_TRUE(sounded);
}

TEST(AudioEffects, TremoloAndCompressorAtRateZeroStayStillAndFinite) {
  // A step or coefficient worked out by dividing by this rate would turn infinite or NaN, and the
  // finite check on each sample would catch it.
  const DeviceFormat none{0, 0};
  const double tremolo[5] = {0.0, 5.0, 1.0, 0.0, 2.0};
  TremoloEffect t(tremolo, &none);
  const double compressor[7] = {0.0, 1.0, 0.125, 4.0, 0.05, 0.25, 1.0};
  CompressorEffect c(compressor, &none);
  std::vector<float> block(64, 0.8f);
  t.Process(block.data(), 2, 32);
  c.Process(block.data(), 2, 32);
  for (float v : block) ASSERT_TRUE(std::isfinite(v));
}

TEST(AudioEffects, TremoloSquareWaveSilencesTheFirstHalfPeriod) {
  const DeviceFormat format{48000, 1};
  // 5 Hz at 48000 Hz makes a period of 9600 frames, exactly the block. Frames 0 and 4000 lie in
  // the silent half, and frame 6000 in the half that passes at full level.
  const double params[5] = {0.0, 5.0, 1.0, 0.0, 3.0};
  TremoloEffect t(params, &format);
  std::vector<float> block(9600, 1.0f);
  t.Process(block.data(), 1, 9600);
  EXPECT_EQ(block[0], 0.0f);
  EXPECT_EQ(block[4000], 0.0f);
  EXPECT_FLOAT_EQ(block[6000], 1.0f);
}

TEST(AudioEffects, CompressorSettlesAtTheThresholdOvershoot) {
  const DeviceFormat format{48000, 1};
  // The threshold 0.125 is -18.06 dB, so a full-scale input overshoots by 18.06 dB. A ratio of 4
  // lets a quarter of that through, a cut of 18.06 * 3/4 = 13.55 dB. Two seconds of input give the
  // envelope time to settle.
  const double params[7] = {0.0, 1.0, 0.125, 4.0, 0.05, 0.25, 1.0};
  CompressorEffect c(params, &format);
  std::vector<float> block(48000 * 2, 1.0f);
  c.Process(block.data(), 1, 48000 * 2);
  EXPECT_NEAR(c.Envelope(), 18.06, 0.01);
  EXPECT_NEAR(20.0 * std::log10(block.back()), -13.55, 0.02);
}

TEST(AudioEffects, BitcrusherQuantisesItsHeldValue) {
  const double params[5] = {0.0, 1.0, 1.0, 2.0, 1.0};
  BitcrusherEffect b(params);
  std::vector<float> block = {0.3f, 0.7f, -0.3f, -0.8f};
  b.Process(block.data(), 1, 4);
  // The results fit a signed two-bit code from -2 to 1, with positives scaled by 1 and negatives
  // by 2: 0.7 rounds to 1 and gives 1.0, while -0.3 * 2 = -0.6 rounds to -1 and gives -0.5.
  EXPECT_EQ(block, (std::vector<float>{0.0f, 1.0f, -0.5f, -1.0f}));
}

TEST(AudioEffects, GainFromOneToZeroSilencesTheNextFrame) {
  GainEffect g;
  g.SetParam(1, 0.0);
  std::vector<float> block(4, 1.0f);
  g.Process(block.data(), 2, 2);
  // Even the first frame is silent, so the change is not spread over the block as a ramp.
  EXPECT_EQ(block, std::vector<float>(4, 0.0f));
}

using AudioBuses = AudioLibraryTest;

TEST_F(AudioBuses, BusWithoutEmittersAddsSilenceAndRunsNoEffects) {
  AudioMixer* mixer = g_AudioMixer;
  MixerBus* bus = mixer->FindBus(mixer->CreateBus());
  // A delay time of zero still holds the signal back by one frame, and the mix of 1.0 drops the
  // dry part. Frame 0 therefore tells whether the effect ran: 1.0 if not, 0.0 if so.
  const double params[4] = {0.0, 0.0, 0.0, 1.0};
  const int32_t delayId = mixer->CreateEffect(kEffectDelay, params);
  bus->SetEffect(0, mixer->FindEffect(delayId));
  mixer->Prepare(2, 2, 16);
  bus->Buffer().Data()[0] = 1.0f;  // what a stale tail would leave
  std::vector<float> out(32, 0.0f);
  mixer->Mix(out.data(), 2, 16);
  EXPECT_EQ(out[0], 1.0f);  // added as it is: the delay did not run
  AudioEmitter emitter;
  mixer->AttachEmitter(&emitter, bus);
  mixer->Prepare(2, 2, 16);
  bus->Buffer().Data()[0] = 1.0f;
  // Clears the 1.0 left by the first mix, which could otherwise pass for new output.
  std::fill(out.begin(), out.end(), 0.0f);
  mixer->Mix(out.data(), 2, 16);
  EXPECT_EQ(out[0], 0.0f);  // the delay ran and holds the impulse back
  // The id is read before the bus goes, since the pointer must not be used afterwards. Destroying
  // the bus moves its emitter to the main bus, and a later bus gets a higher id, not the freed
  // one.
  const int32_t id = bus->GetId();
  mixer->DestroyBus(bus);
  EXPECT_EQ(emitter.bus, mixer->GetMainBus());
  EXPECT_GT(mixer->CreateBus(), id);
  bus = nullptr;
  // The effect exists, yet slot 8 does not take it and reads back null.
  mixer->GetMainBus()->SetEffect(8, mixer->FindEffect(delayId));
  EXPECT_EQ(mixer->GetMainBus()->GetEffect(8), nullptr);
  mixer->AttachEmitterToMain(&emitter);
  auto& list = mixer->GetMainBus()->Emitters();
  // The emitter lives on this function's stack while the bus lists it by pointer, so it must leave
  // the list before the test returns.
  list.erase(std::remove(list.begin(), list.end(), &emitter), list.end());
}

TEST_F(AudioBuses, BypassedMainBusPassesTheSumUntouched) {
  AudioMixer* mixer = g_AudioMixer;
  // A gain of zero would silence the bus if it were applied, so the surviving 0.25 proves that
  // bypass skips the gain.
  mixer->GetMainBus()->SetGain(0.0);
  mixer->GetMainBus()->SetBypass(true);
  mixer->Prepare(2, 2, 4);
  mixer->GetMainBus()->Buffer().Data()[0] = 0.25f;
  std::vector<float> out(8, 0.0f);
  mixer->Mix(out.data(), 2, 4);
  EXPECT_EQ(out[0], 0.25f);
}

TEST(AudioGainRamps, RampsMoveOnTheClockAndSettleExactly) {
  GainRamp ramp;
  ramp.Init(0.0f);
  ramp.Set(1.0f, 1000);
  EXPECT_TRUE(GainRamp_IsActive(&ramp));
  // Ramp times are in nanoseconds, so moving both ends back by 250 ms puts a 1000 ms ramp a
  // quarter of the way from 0 to 1 without sleeping. The tolerance of 0.01 allows about 10 ms of
  // real time to pass meanwhile.
  ramp.startTime -= 250000000;
  ramp.endTime -= 250000000;
  GainRamp_UpdateActive();
  EXPECT_NEAR(ramp.Get(), 0.25f, 0.01f);
  // A duration of zero takes effect at once and ends the running ramp, with no update needed.
  ramp.Set(0.5f, 0);
  EXPECT_EQ(ramp.Get(), 0.5f);
  EXPECT_FALSE(GainRamp_IsActive(&ramp));
  ramp.Set(1.0f, 10);
  // An end time in the past makes the next update land exactly on the target and retire the ramp.
  ramp.endTime = 0;
  GainRamp_UpdateActive();
  EXPECT_EQ(ramp.Get(), 1.0f);
  EXPECT_FALSE(GainRamp_IsActive(&ramp));
}

}  // namespace
}  // namespace audio_test
