// Buffer queues and streams: the two-chunk queue and its store, WAV files with their header
// checks, loops and seeks, and whole-sound decoding limits.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "AudioTestKit.h"

namespace audio_test {
namespace {

// Writes a small PCM WAV file into the test temp directory and returns its path. A later call with
// the same name overwrites the earlier file. Rate, channels and bits go into the header unchecked,
// so callers can also produce headers the stream must refuse.
std::string StreamTest_Wav(const std::string& name, uint32_t rate, uint16_t channels, uint16_t bits, uint32_t dataBytes,
                           bool listFirst) {
  std::vector<uint8_t> f;
  // WAV fields are little-endian, so the low byte goes first whatever the host's byte order.
  auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto put16 = [&](uint16_t v) { f.push_back(v & 0xFF), f.push_back(static_cast<uint8_t>(v >> 8)); };
  auto tag = [&](const char* t) { f.insert(f.end(), t, t + 4); };
  // 36 is the 4 bytes of "WAVE", the 24-byte fmt chunk and the 8-byte header of the data chunk.
  tag("RIFF"), put32(36 + dataBytes), tag("WAVE");
  tag("fmt "), put32(16), put16(1), put16(channels), put32(rate), put32(rate * channels * bits / 8),
      put16(static_cast<uint16_t>(channels * bits / 8)), put16(bits);
  // The LIST chunk has the odd size 5 and a sixth padding byte, since RIFF chunks start on even
  // offsets. A reader that skips only 5 bytes misses the "data" tag.
  if (listFirst) tag("LIST"), put32(5), f.insert(f.end(), {1, 2, 3, 4, 5, 0});
  tag("data"), put32(dataBytes);
  for (uint32_t i = 0; i < dataBytes; ++i) f.push_back(static_cast<uint8_t>(i / 4));
  f.insert(f.end(), {9, 9, 9, 9});  // bytes after the data chunk are never samples
  // Named after the process: test programs of other builds may run at the same time.
  const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before a caller opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  return path;
}

using AudioStreams = AudioLibraryTest;

TEST_F(AudioStreams, WavHeaderChecksAndLengths) {
  struct Case {
    uint32_t rate;
    uint16_t channels, bits;
    const char* error;
  };
  const Case cases[] = {
      {44100, 2, 16, ""},
      {96000, 2, 16, "Invalid 'fmt' subchunk: Sample rate is not supported\n"},
      {44100, 3, 16, "Invalid 'fmt' subchunk: Number of channels is not supported\n"},
      {44100, 2, 24, "Invalid 'fmt' subchunk: Bit depth is not supported\n"},
  };
  for (const Case& c : cases) {
    // 4 * 44100 bytes at 4 bytes per stereo 16-bit frame make 44100 frames, which is one second at
    // 44100 Hz.
    WavFileStream stream(StreamTest_Wav("audio_case.wav", c.rate, c.channels, c.bits, 4 * 44100, true).c_str());
    stream.Open();
    EXPECT_EQ(stream.error, c.error) << c.rate;
    // An empty error text marks the one case that must open; the others end here in the failed
    // state.
    if (*c.error) {
      EXPECT_EQ(stream.state, kStreamFailed);
      continue;
    }
    ASSERT_EQ(stream.state, kStreamReady);
    EXPECT_EQ(stream.length, 44100);
    EXPECT_DOUBLE_EQ(stream.info.duration, 1.0);
    stream.Close();
  }
  const std::string empty = testing::TempDir() + std::to_string(getpid()) + "_audio_empty.wav";
  std::ofstream(empty, std::ios::binary).close();
  WavFileStream none(empty.c_str());
  none.Open();
  EXPECT_EQ(none.error, "Failed to read RIFF header\n");
  WavFileStream missing("/nonexistent/audio.wav");
  missing.Open();
  EXPECT_EQ(missing.error, "Failed to open file stream\n");
}

TEST_F(AudioStreams, WavLoopJumpsInsideOneChunkWithAMarkerAndSeekStaysInTheData) {
  WavFileStream stream(StreamTest_Wav("audio_loop.wav", 11025, 1, 16, 2 * 11025, false).c_str());
  stream.Open();
  ASSERT_EQ(stream.state, kStreamReady);
  // At 11025 Hz, 0.5 s is 5512.5 frames and 0.25 s is 2756.25; the expectations below show both
  // cut down to whole frames.
  stream.SetLoopEnd(0.5);
  stream.SetLoopStart(0.25);
  stream.SetLooping(true);
  std::vector<uint8_t> bytes(kBufferChunkBytes);
  BufferChunk chunk;
  chunk.Init(bytes.data(), kBufferChunkBytes, -1);
  stream.Read(&chunk);
  EXPECT_EQ(chunk.Used(), kBufferChunkBytes);
  // An assertion rather than an expectation, because the lines below index the second marker.
  ASSERT_GE(chunk.Markers().size(), 2u);
  // Frames 0 .. 5511, then back to 2756: the first read starts before the loop and still stops at
  // its end.
  EXPECT_EQ(chunk.Markers()[1].frameOffset, 5512);
  EXPECT_EQ(chunk.Markers()[1].position, 2756);
  stream.SetLooping(false);
  stream.Seek(100.0);  // far beyond the end: clamped to the data's end
  EXPECT_EQ(stream.position, stream.length);
  // The earlier read left the chunk full, so it must be emptied for Used() to show what the read
  // at the end adds.
  chunk.Clear();
  stream.Read(&chunk);
  EXPECT_EQ(chunk.Used(), 0);
  EXPECT_EQ(stream.state, kStreamEnded);
  stream.Close();
}

TEST_F(AudioStreams, QueueHandsOutChunksInOrderAndReturnsToTheStoreWhenBothLetGo) {
  BufferQueueStore* store = AudioEngine::Get()->Store();
  EXPECT_EQ(store->Count(), 64);
  BufferQueue* queue = store->Acquire();
  EXPECT_EQ(store->AvailableCount(), 63);
  BufferChunk* first = queue->PopFree();
  BufferChunk* second = queue->PopFree();
  EXPECT_EQ(first, &queue->Chunk(0));
  EXPECT_EQ(second, &queue->Chunk(1));
  EXPECT_EQ(queue->PopFree(), nullptr);
  queue->PushFilled(first);
  queue->SetFlags(kBufferQueueSourceReleased);
  queue->PushFilled(second);  // lands in free, cleared: nobody will play it
  // Once the source side is released, PopFree yields null even though a chunk has just been handed
  // back.
  EXPECT_EQ(queue->PopFree(), nullptr);
  // The ended flag together with the source's release does not return the queue; the count rises
  // to 64 only after the task's release as well.
  queue->SetFlags(kBufferQueueEnded);
  EXPECT_EQ(store->AvailableCount(), 63);
  queue->SetFlags(kBufferQueueTaskReleased);
  EXPECT_EQ(store->AvailableCount(), 64);
  EXPECT_EQ(queue->GetFlags(), 0);
  // The returned queue starts afresh: flags are zero and chunk 0 is free again, although it was
  // last pushed as filled.
  EXPECT_EQ(queue->PopFree(), &queue->Chunk(0));
  queue->PushFree(&queue->Chunk(0));
}

TEST_F(AudioStreams, VoiceLimitSizesTheQueueStore) {
  AudioEngine* engine = AudioEngine::Get();
  // Neither a plain copy nor a plain halving of the voice limit fits all three pairs: 20 stays 20,
  // 40 gives 32 and 128 gives 64.
  for (const auto& [voices, queues] : std::vector<std::pair<uint64_t, int32_t>>{{40, 32}, {20, 20}, {128, 64}}) {
    engine->SetMaxVoices(voices);
    EXPECT_EQ(engine->Store()->Count(), queues) << voices;
    EXPECT_EQ(engine->Store()->AvailableCount(), queues);
  }
}

TEST_F(AudioStreams, ChunkFormatsByChannelsAndBytes) {
  BufferChunk chunk;
  chunk.SetFormat(48000, 6, 2);
  EXPECT_EQ(chunk.Format(), 0x120B);
  chunk.SetFormat(48000, 3, 2);
  EXPECT_EQ(chunk.Format(), -1);
  // The "2:" is the log level added by the capture hook. The exact match also shows that the
  // six-channel call logged nothing.
  EXPECT_EQ(AudioLogCapture::Take(), "2:Error: Failed to set buffer format\n");
}

TEST_F(AudioStreams, DecodeAllRefusesDataThatIsNotVorbis) {
  const char junk[64] = "not an ogg stream at all";
  EXPECT_EQ(VorbisMemoryStream::DecodeAll(junk, sizeof junk), nullptr);
  // Take() empties the captured text, so the check after the next call can only pass on a newly
  // logged error.
  EXPECT_NE(AudioLogCapture::Take().find("2:"), std::string::npos);
  // An empty sound with no memory behind it: the reader copies nothing from it.
  EXPECT_EQ(VorbisMemoryStream::DecodeAll(nullptr, 0), nullptr);
  EXPECT_NE(AudioLogCapture::Take().find("2:"), std::string::npos);
}

}  // namespace
}  // namespace audio_test
