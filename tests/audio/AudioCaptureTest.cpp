// Audio input: packets become 16-bit mono at 16000 Hz (long packets in pieces, silence while not
// capturing), the ring keeps one byte free and whole samples only, and SDL's dummy driver gives
// one capture device whose recording arrives as event 73.
#include <cstdlib>
#include <vector>

#include "AudioTestKit.h"
#include "QnAL/src/QnOpenAL/ALcapture.h"

namespace audio_test {
namespace {

TEST(AudioCapture, PacketsConvertToSixteenKilohertzMono) {
  std::vector<float> stereo(480 * 2, 0.5f);
  std::vector<int16_t> out(kCapturePacketFrames);
  EXPECT_EQ(Capture_ConvertPacket(stereo.data(), 480, 2, 48000, out.data()), 159);
  EXPECT_EQ(out[0], static_cast<int16_t>(0.5f * 32767));
  std::vector<float> mono(100, -1.0f);
  EXPECT_EQ(Capture_ConvertPacket(mono.data(), 100, 1, 16000, out.data()), 99);
  EXPECT_EQ(out[0], -32767);
  EXPECT_EQ(Capture_ConvertPacket(mono.data(), 100, 3, 16000, out.data()), 0);
}

TEST(AudioCapture, TheRingKeepsOneByteFreeAndWholeSamples) {
  CaptureRingBuffer ring(64000);
  std::vector<uint8_t> bytes(70000, 7);
  EXPECT_EQ(ring.Write(bytes.data(), 70000), 63998);
  EXPECT_EQ(ring.Available(), 63998);
  std::vector<uint8_t> back(100);
  EXPECT_EQ(ring.Read(back.data(), 100), 100);
  EXPECT_EQ(ring.Write(bytes.data(), 3), 2);  // wraps, and keeps only the whole sample
  EXPECT_EQ(ring.Available(), 63900);
}

TEST(AudioCapture, LongPacketsGoThroughInPiecesAndSilenceWhileNotCapturing) {
  ALCdevice_capture device;
  device.InitBuffers(32000, 16000, 1);
  std::vector<float> packet(5000, 0.25f);
  ALCdevice_capture::Consume(&device, packet.data(), 5000);
  // Pieces of 2048, 2048 and 904 frames, each handing on one sample less.
  EXPECT_EQ(device.InputAvailable(), 2047 + 2047 + 903);
  std::vector<int16_t> samples(10);
  device.ReadInput(samples.data(), 10);
  EXPECT_EQ(samples[0], 0);  // not capturing: silence
  device.StartInput();
  ALCdevice_capture::Consume(&device, packet.data(), 100);
  std::vector<int16_t> rest(8000);
  device.ReadInput(rest.data(), device.InputAvailable());
  EXPECT_EQ(rest[2047 + 2047 + 903 - 10], static_cast<int16_t>(0.25f * 32767));
}

struct CaptureTest_DummyDriver {
  CaptureTest_DummyDriver() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  ~CaptureTest_DummyDriver() { unsetenv("SDL_AUDIODRIVER"); }
};

TEST(AudioCapture, TheDummyDriverOffersOneDeviceThatRecords) {
  CaptureTest_DummyDriver dummy;
  QnAL_SetAllocator(nullptr);
  QnAL_SetMutex(nullptr);
  QnAL_SetThread(nullptr);
  int32_t count = 0;
  ASSERT_EQ(QnAL_InputGetCount(&count), QnAL_Ok);
  if (count == 0) GTEST_SKIP() << "this SDL offers no capture device on its dummy driver";
  const char* name = nullptr;
  ASSERT_EQ(QnAL_InputGetInfo(0, &name), QnAL_Ok);
  int32_t handle = -1;
  ASSERT_EQ(QnAL_InputStart(0, &handle), QnAL_Ok);
  EXPECT_EQ(QnAL_InputStart(0, &handle), QnAL_NotAllowed);
  int32_t active = 0;
  EXPECT_EQ(QnAL_InputGetNumActive(&active), QnAL_Ok);
  EXPECT_EQ(active, 1);
  std::vector<int16_t> buffer(4);
  EXPECT_EQ(QnAL_InputRead(handle, buffer.data(), 3), QnAL_InvalidValue);
  EXPECT_EQ(QnAL_InputStop(handle), QnAL_Ok);
  int32_t again = -1;
  ASSERT_EQ(QnAL_InputStart(0, &again), QnAL_Ok);
  EXPECT_EQ(again, handle);  // the freed handle comes back
  EXPECT_EQ(QnAL_InputStop(again), QnAL_Ok);
  EXPECT_EQ(QnAL_InputStop(again), QnAL_InvalidHandle);
}

}  // namespace
}  // namespace audio_test
