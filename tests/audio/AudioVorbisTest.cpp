// Ogg Vorbis streams over a sound the reference encoder wrote at build time (3 s of stereo sine
// at 44100 Hz): stream information, the loop jump inside one chunk, seeks, and whole-sound decoding.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "AudioTestKit.h"

#ifdef VORLANE_TEST_OGG

namespace audio_test {
namespace {

using AudioVorbis = AudioLibraryTest;

// Success shows in state, and error is printed when the stream is not ready. The length counts
// frames, so 3 s at 44100 Hz is 132300 whatever the number of channels.
TEST_F(AudioVorbis, FileStreamReportsItsInformation) {
  VorbisFileStream stream(VORLANE_TEST_OGG);
  stream.Open();
  ASSERT_EQ(stream.state, kStreamReady) << stream.error;
  EXPECT_EQ(stream.info.rate, 44100);
  EXPECT_EQ(stream.info.channels, 2);
  EXPECT_EQ(stream.length, 3 * 44100);
  EXPECT_DOUBLE_EQ(stream.info.duration, 3.0);
  stream.Close();
  StreamInfo info;
  EXPECT_TRUE(VorbisFileStream::ReadInfo(VORLANE_TEST_OGG, &info));
  EXPECT_EQ(info.channels, 2);
}

TEST_F(AudioVorbis, LoopingStreamJumpsBackInsideTheSameChunkWithAMarker) {
  VorbisFileStream stream(VORLANE_TEST_OGG);
  stream.Open();
  ASSERT_EQ(stream.state, kStreamReady);
  stream.SetLoopEnd(2.0);
  stream.SetLoopStart(1.0);
  stream.SetLooping(true);
  // Seek takes seconds while position counts frames. 85995 / 44100 is 1.95 s, 2205 frames before
  // the loop end at frame 88200, so one chunk of 4096 stereo frames has to cross it.
  stream.Seek(85995.0 / 44100.0);
  ASSERT_EQ(stream.position, 85995);
  std::vector<uint8_t> bytes(kBufferChunkBytes);
  BufferChunk chunk;
  chunk.Init(bytes.data(), kBufferChunkBytes, -1);
  stream.Read(&chunk);
  EXPECT_EQ(chunk.Used(), kBufferChunkBytes);
  // One marker stands for the start of the chunk and one for the jump, since after a jump the
  // offset in the chunk no longer gives the position in the sound.
  ASSERT_EQ(chunk.Markers().size(), 2u);
  EXPECT_EQ(chunk.Markers()[0].position, 85995);
  // Frames 85995 .. 88199 fill the first 2205 frames; frame 44100 follows them.
  EXPECT_EQ(chunk.Markers()[1].frameOffset, 2205);
  EXPECT_EQ(chunk.Markers()[1].position, 44100);
  // The 1891 frames left after the jump are read from the loop start, which ends at frame 45991.
  EXPECT_EQ(stream.position, 44100 + 4096 - 2205);
  stream.Seek(static_cast<double>(stream.position) / 44100.0);  // its own frame: nothing happens
  EXPECT_EQ(stream.position, 44100 + 4096 - 2205);
  stream.Close();
}

TEST_F(AudioVorbis, StreamAtItsEndReturnsToReadyWhenSeekedBack) {
  VorbisFileStream stream(VORLANE_TEST_OGG);
  stream.Open();
  // Only 441 frames remain after 2.99 s, less than a chunk, so a single Read reaches the end.
  stream.Seek(2.99);
  std::vector<uint8_t> bytes(kBufferChunkBytes);
  BufferChunk chunk;
  chunk.Init(bytes.data(), kBufferChunkBytes, -1);
  stream.Read(&chunk);
  EXPECT_EQ(stream.state, kStreamEnded);
  stream.Seek(1.0);
  EXPECT_EQ(stream.state, kStreamReady);
  stream.Close();
}

TEST_F(AudioVorbis, MemorySoundDecodesWholeIntoOneChunk) {
  std::ifstream file(VORLANE_TEST_OGG, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  BufferChunk* chunk = VorbisMemoryStream::DecodeAll(image.data(), static_cast<int64_t>(image.size()));
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->Used(), 3 * 44100 * 4);
  EXPECT_EQ(chunk->Format(), AL_FORMAT_STEREO16);
  const auto* samples = reinterpret_cast<const int16_t*>(chunk->Data());
  int16_t peak = 0;
  // Samples are interleaved, so the step of 2 looks at the first channel over one second.
  for (int i = 0; i < 44100; ++i) peak = std::max<int16_t>(peak, samples[i * 2]);
  EXPECT_NEAR(peak, 16384, 1500);  // a sine of amplitude one half
  // The sample block is released separately from the chunk object that points to it.
  Audio_Free(chunk->Data());
  delete chunk;
  EXPECT_EQ(AudioLogCapture::Take(), "");
}

}  // namespace
}  // namespace audio_test

#endif
