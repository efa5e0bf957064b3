// Buses and effects through the library's calls: parameters, effect slots with their codes,
// emitters moved back to the main bus, and the EQ taking other effects as its bands.
#include "AudioTestKit.h"

namespace audio_test {
namespace {

class AudioBusApi : public AudioLibraryTest {};

TEST_F(AudioBusApi, BusParametersAndSlotsAnswerWithTheirCodes) {
  // Bus 0 is the main bus, which cannot be destroyed. That is NotAllowed, whereas a bus already
  // destroyed is InvalidHandle, as the last line shows.
  EXPECT_EQ(QnAL_BusDestroy(0), QnAL_NotAllowed);
  int32_t bus = -1;
  ASSERT_EQ(QnAL_BusCreate(&bus), QnAL_Ok);
  // Parameter 0 does not keep the number it is given: 0.5 is accepted and reads back as 1.0.
  // Parameter 1 returns its 2.0 unchanged.
  EXPECT_EQ(QnAL_BusSetParameter(bus, 0, 0.5), QnAL_Ok);
  double value = -1;
  EXPECT_EQ(QnAL_BusGetParameter(bus, 0, &value), QnAL_Ok);
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(QnAL_BusSetParameter(bus, 1, 2.0), QnAL_Ok);
  EXPECT_EQ(QnAL_BusGetParameter(bus, 1, &value), QnAL_Ok);
  EXPECT_EQ(value, 2.0);
  EXPECT_EQ(QnAL_BusGetParameter(bus, 2, &value), QnAL_NotAllowed);
  // Starts at a value the call would not give, so the -1 read below must have been written by it.
  // An empty slot is Ok with effect -1, not an error.
  int32_t effect = -7;
  EXPECT_EQ(QnAL_BusGetEffect(bus, 3, &effect), QnAL_Ok);
  EXPECT_EQ(effect, -1);
  // The codes differ by cause: slot 8 is InvalidValue, while a negative slot and an empty one are
  // both NotAllowed. Once slot 3 is filled, clearing it is Ok.
  EXPECT_EQ(QnAL_BusClearEffect(bus, 8), QnAL_InvalidValue);
  EXPECT_EQ(QnAL_BusClearEffect(bus, -1), QnAL_NotAllowed);
  EXPECT_EQ(QnAL_BusClearEffect(bus, 3), QnAL_NotAllowed);
  const double params[3] = {0, 1000, 1};
  int32_t lpf = -1;
  ASSERT_EQ(QnAL_EffectCreate(kEffectLPF2, params, &lpf), QnAL_Ok);
  EXPECT_EQ(QnAL_BusSetEffect(bus, 3, lpf), QnAL_Ok);
  EXPECT_EQ(QnAL_BusGetEffect(bus, 3, &effect), QnAL_Ok);
  EXPECT_EQ(effect, lpf);
  EXPECT_EQ(QnAL_BusClearEffect(bus, 3), QnAL_Ok);
  // Putting an unknown effect into a slot fails, yet destroying an unknown effect is Ok.
  EXPECT_EQ(QnAL_BusSetEffect(bus, 0, 999999), QnAL_InvalidHandle);
  EXPECT_EQ(QnAL_EffectDestroy(999999), QnAL_Ok);
  EXPECT_EQ(QnAL_BusDestroy(bus), QnAL_Ok);
  EXPECT_EQ(QnAL_BusDestroy(bus), QnAL_InvalidHandle);
}

TEST_F(AudioBusApi, ClearingEmittersSendsThemToTheMainBus) {
  int32_t bus = -1, a = -1, b = -1, count = -1;
  QnAL_BusCreate(&bus);
  QnAL_EmitterCreate(&a);
  QnAL_EmitterCreate(&b);
  EXPECT_EQ(QnAL_EmitterSetBus(a, bus), QnAL_Ok);
  EXPECT_EQ(QnAL_EmitterSetBus(b, bus), QnAL_Ok);
  EXPECT_EQ(QnAL_BusGetNumEmitters(bus, &count), QnAL_Ok);
  EXPECT_EQ(count, 2);
  // The call takes no size, so the buffer must have room for the count that QnAL_BusGetNumEmitters
  // gave.
  int32_t ids[2] = {-1, -1};
  EXPECT_EQ(QnAL_BusGetEmitterIds(bus, ids), QnAL_Ok);
  EXPECT_EQ(ids[0], a);
  EXPECT_EQ(ids[1], b);
  // Refused for the main bus, since that is where cleared emitters are sent.
  EXPECT_EQ(QnAL_BusClearEmitters(0), QnAL_NotAllowed);
  EXPECT_EQ(QnAL_BusClearEmitters(bus), QnAL_Ok);
  EXPECT_EQ(QnAL_BusGetNumEmitters(bus, &count), QnAL_Ok);
  EXPECT_EQ(count, 0);
  int32_t on = -1;
  EXPECT_EQ(QnAL_EmitterGetBus(a, &on), QnAL_Ok);
  EXPECT_EQ(on, 0);
}

TEST_F(AudioBusApi, AnEQTakesOtherEffectsAsItsBands) {
  const double bypass[1] = {0};
  const double halve[2] = {0, 0.5};
  int32_t eq = -1, gain = -1;
  ASSERT_EQ(QnAL_EffectCreate(kEffectEQ, bypass, &eq), QnAL_Ok);
  ASSERT_EQ(QnAL_EffectCreate(kEffectGain, halve, &gain), QnAL_Ok);
  // The first handle must be the EQ and the last the effect that becomes its band.
  EXPECT_EQ(QnAL_EffectSetSubEffect(gain, 0, eq), QnAL_InvalidHandle);  // not an EQ
  EXPECT_EQ(QnAL_EffectSetSubEffect(eq, 0, gain), QnAL_Ok);
  std::vector<float> block(4800, 0.8f);
  g_AudioMixer->FindEffect(eq)->Process(block.data(), 1, 4800);
  // The band's gain of 0.5 turns 0.8 into 0.4. Only the last sample of the block is checked.
  EXPECT_NEAR(block.back(), 0.4f, 1e-3);
  EXPECT_EQ(QnAL_EffectSetParam(gain, 1, 1.0), QnAL_Ok);
  EXPECT_EQ(QnAL_EffectSetParam(123456, 1, 1.0), QnAL_InvalidHandle);
}

}  // namespace
}  // namespace audio_test
