// Video playback: a fixture video (64 x 48, one colour per frame, with PCM sound) written with the
// same libraries the reader uses, opened, drawn into the hand-over surface frame by frame, ended
// and looped; the start and end events; refusals; looping videos that never give a frame to show.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../ConsoleCapture.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Video.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/VideoPlayerM.h"
#include "host/video/HostVideo.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "tests/TestDeadline.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Support/DS_Map.h"
#include "Files/Platform/TBitmap.h"
#include "gpu/GpuTestSupport.h"

namespace {

constexpr int kVideoW = 64, kVideoH = 48, kVideoFps = 10;
const uint8_t kFrameColours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// Opens the file of a fixture whose streams are declared and writes its header; on failure the
// context is freed.
bool VideoFixture_Begin(AVFormatContext* out, const std::string& path) {
  if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0) return true;
  avformat_free_context(out);
  return false;
}

// Ends a fixture's file and frees what writing it took.
void VideoFixture_End(AVFormatContext* out, AVPacket* packet) {
  av_packet_free(&packet);
  av_write_trailer(out);
  avio_closep(&out->pb);
  avformat_free_context(out);
}

// A NUT file of raw RGB frames and 16-bit stereo sound, one colour per frame; without video
// packets the video stream is declared but carries no frame.
bool VideoFixture_Write(const std::string& path, int frames, bool videoPackets = true) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "nut", path.c_str()) < 0) return false;
  AVStream* video = avformat_new_stream(out, nullptr);
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  video->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
  video->codecpar->format = AV_PIX_FMT_RGB24;
  video->codecpar->codec_tag = avcodec_pix_fmt_to_codec_tag(AV_PIX_FMT_RGB24);
  video->codecpar->width = kVideoW;
  video->codecpar->height = kVideoH;
  video->time_base = {1, kVideoFps};
  AVStream* audio = avformat_new_stream(out, nullptr);
  audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  audio->codecpar->format = AV_SAMPLE_FMT_S16;
  audio->codecpar->sample_rate = 8000;
  av_channel_layout_default(&audio->codecpar->ch_layout, 2);
  audio->time_base = {1, 8000};
  if (!VideoFixture_Begin(out, path)) return false;
  AVPacket* packet = av_packet_alloc();
  for (int f = 0; f < frames; ++f) {
    if (videoPackets) {
      std::vector<uint8_t> pixels(kVideoW * kVideoH * 3);
      for (size_t i = 0; i < pixels.size(); i += 3) {
        for (int c = 0; c < 3; ++c) pixels[i + c] = kFrameColours[f % 3][c];
      }
      av_new_packet(packet, static_cast<int>(pixels.size()));
      memcpy(packet->data, pixels.data(), pixels.size());
      packet->stream_index = video->index;
      packet->pts = packet->dts = av_rescale_q(f, {1, kVideoFps}, video->time_base);
      packet->duration = av_rescale_q(1, {1, kVideoFps}, video->time_base);
      packet->flags |= AV_PKT_FLAG_KEY;
      av_interleaved_write_frame(out, packet);
    }
    const int samples = 8000 / kVideoFps;
    av_new_packet(packet, samples * 4);
    memset(packet->data, 0, static_cast<size_t>(samples) * 4);
    packet->stream_index = audio->index;
    packet->pts = packet->dts = static_cast<int64_t>(f) * samples;
    packet->duration = samples;
    av_interleaved_write_frame(out, packet);
  }
  VideoFixture_End(out, packet);
  return true;
}

// The decoder configuration (avcC) of a 64 x 48 H.264 stream: one sequence and one picture
// parameter set.
const uint8_t kH264Config64x48[] = {0x01, 0x42, 0xc0, 0x0a, 0xff, 0xe1, 0x00, 0x14, 0x67, 0x42, 0xc0, 0x0a,
                                    0xda, 0x11, 0xe8, 0x40, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x05,
                                    0x03, 0xc4, 0x89, 0xa8, 0x01, 0x00, 0x05, 0x68, 0xce, 0x01, 0x97, 0x20};

// An MP4 of H.264 video at 10 frames a second, sound in every way but its media bytes, which are
// zeros: it opens, and every packet fails to decode.
bool ZeroedH264Fixture_Write(const std::string& path, int packets) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "mp4", path.c_str()) < 0) return false;
  AVStream* video = avformat_new_stream(out, nullptr);
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  video->codecpar->codec_id = AV_CODEC_ID_H264;
  video->codecpar->width = kVideoW;
  video->codecpar->height = kVideoH;
  video->codecpar->extradata =
      static_cast<uint8_t*>(av_mallocz(sizeof kH264Config64x48 + AV_INPUT_BUFFER_PADDING_SIZE));
  memcpy(video->codecpar->extradata, kH264Config64x48, sizeof kH264Config64x48);
  video->codecpar->extradata_size = sizeof kH264Config64x48;
  video->time_base = {1, kVideoFps};
  if (!VideoFixture_Begin(out, path)) return false;
  AVPacket* packet = av_packet_alloc();
  for (int f = 0; f < packets; ++f) {
    av_new_packet(packet, 10);
    memset(packet->data, 0, 10);
    packet->stream_index = video->index;
    packet->pts = packet->dts = av_rescale_q(f, {1, kVideoFps}, video->time_base);
    packet->duration = av_rescale_q(1, {1, kVideoFps}, video->time_base);
    if (f == 0) packet->flags |= AV_PKT_FLAG_KEY;
    av_interleaved_write_frame(out, packet);
  }
  VideoFixture_End(out, packet);
  return true;
}

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The types of the video events waiting in the asynchronous list, oldest first.
std::vector<std::string> VideoEvents() {
  std::vector<std::string> types;
  for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) {
    const auto* record = static_cast<const AsyncEventRecord*>(r->userData);
    if (record == nullptr || record->kind != kAsyncKindVideo) continue;
    RValue value;
    RValue_InitUndefined(&value);
    if (DsMapFindValue(record->map, "type", &value)) types.push_back(RValue_StringOrEmpty(&value));
    RValue_Free(&value);
  }
  return types;
}

class VideoPlayback : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_Surface_ResetForTests();
    Video_ResetHandOver();
    LoadSave_FreeAllRequests();
    path_ = "/tmp/vorlane_video_" + std::to_string(getpid()) + ".nut";
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    // The fixture lives in the temporary folder, outside the game's folders.
    LoadSave_SetSandboxOff(true);
  }
  void TearDown() override {
    g_DebugConsole = saved_;
    LoadSave_SetSandboxOff(false);
    Video_ResetHandOver();
    LoadSave_FreeAllRequests();
    unlink(path_.c_str());
    GR_Surface_ResetForTests();
    GpuRenderFixture::TearDown();
  }
  // video_draw's answer: status, surface id.
  std::pair<double, int32_t> Draw() {
    RValue result;
    RValue_InitUndefined(&result);
    F_VideoDraw(result, nullptr, nullptr, 0, nullptr);
    std::pair<double, int32_t> answer{-99, -99};
    if (RValue_Kind(&result) == VALUE_ARRAY && result.pRefArray->length == 3) {
      answer.first = result.pRefArray->items[0].val;
      answer.second = static_cast<int32_t>(result.pRefArray->items[1].v64 & 0xFFFFFFFF);
    }
    RValue_Free(&result);
    return answer;
  }
  // One frame of the game's clock passing.
  void Tick(int64_t micros) {
    g_FrameState.deltaTime = micros;
    VideoPlayer_Update();
  }
  std::vector<uint8_t> Pixel(int32_t surface) {
    TBitmap* b = GR_Surface_Screenshot_Part(surface, 10, 10, 1, 1);
    std::vector<uint8_t> rgba(4, 0);
    if (b == nullptr) return rgba;
    uint8_t* row = nullptr;
    int32_t pitch = 0;
    b->Lock(0, &row, &pitch);
    if (row != nullptr) rgba.assign(row, row + 4);
    b->Unlock();
    b->Destroy();
    return rgba;
  }
  void Open() {
    RValue arg;
    RValue_InitStringCopy(&arg, path_.c_str());
    RValue result;
    RValue_InitUndefined(&result);
    F_VideoOpen(result, nullptr, nullptr, 1, &arg);
    RValue_Free(&arg);
  }

  // Draws and lets 100 ms pass until the video is gone, at most max steps; the steps taken.
  int PlayUntilGone(int max) {
    int steps = 0;
    while (VideoPlayer_CheckState() == 0 && steps < max) {
      Draw();
      Tick(100000);
      ++steps;
    }
    return steps;
  }

  std::string path_;
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(VideoPlayback, FramesArriveInTurnAndTheEndIsReportedOnce) {
  ASSERT_TRUE(VideoFixture_Write(path_, 3));
  Open();
  EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start"}));
  EXPECT_EQ(VideoPlayer_GetStatus(), 2);
  auto first = Draw();
  EXPECT_EQ(first.first, 0.0);
  ASSERT_GE(first.second, 0);
  EXPECT_EQ(Pixel(first.second), (std::vector<uint8_t>{255, 0, 0, 255}));
  // The second frame waits for its time.
  EXPECT_EQ(VideoPlayer_GetFrame(nullptr, 0, 0), 2);
  Tick(100000);
  auto second = Draw();
  EXPECT_EQ(Pixel(second.second), (std::vector<uint8_t>{0, 255, 0, 255}));
  for (int i = 0; i < 6; ++i) {
    Tick(100000);
    Draw();
  }
  Tick(0);
  EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start", "video_end"}));
  EXPECT_EQ(VideoPlayer_GetStatus(), 0);
  EXPECT_EQ(VideoPlayer_CheckState(), -1);
  auto gone = Draw();
  EXPECT_EQ(gone, (std::pair<double, int32_t>{-1.0, -1}));
}

TEST_F(VideoPlayback, LoopingRestartsWithoutAnEndAndASecondOpenIsRefused) {
  ASSERT_TRUE(VideoFixture_Write(path_, 3));
  Open();
  VideoPlayer_SetLoop(true);
  Open();
  EXPECT_NE(debug_.text.find("Please close video player before attempting to play a new one\n"), std::string::npos);
  for (int i = 0; i < 12; ++i) {
    Draw();
    Tick(100000);
  }
  EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start"}));
  EXPECT_EQ(VideoPlayer_GetStatus(), 2);
}

TEST_F(VideoPlayback, WithoutAVideoTheQueriesAnswerTheirDefaults) {
  auto none = Draw();
  EXPECT_EQ(none, (std::pair<double, int32_t>{-1.0, -1}));
  EXPECT_EQ(VideoPlayer_GetVolume(), 1.0);
  EXPECT_EQ(VideoPlayer_GetStatus(), 0);
  // A file that is no video leaves the player without a reader, status 0.
  FILE* f = fopen(path_.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("not a video", f);
  fclose(f);
  Open();
  EXPECT_NE(debug_.text.find("Failed to get file video source."), std::string::npos);
  EXPECT_EQ(VideoPlayer_GetStatus(), 0);
}

// Looping videos that never give a frame to show end as damaged within a second of their first
// draw, like a finished video, with one line; the decoder's complaints are capped.
struct NeverShownCase {
  const char* name;
  bool (*write)(const std::string& path);
  bool decoderComplains;  // every packet fails to decode and says so
};

const NeverShownCase kNeverShownCases[] = {
    {"every packet fails to decode", [](const std::string& p) { return ZeroedH264Fixture_Write(p, 30); }, true},
    {"failing packets read over several steps",
     [](const std::string& p) { return ZeroedH264Fixture_Write(p, 3 * kHostVideoPacketsPerRead); }, true},
    {"no video frame, only sound", [](const std::string& p) { return VideoFixture_Write(p, 3, false); }, false},
};

TEST_F(VideoPlayback, LoopingVideoThatNeverShowsAFrameEndsAsDamaged) {
  for (const NeverShownCase& c : kNeverShownCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.write(path_));
    LoadSave_FreeAllRequests();
    debug_.Take();
    Open();
    ASSERT_EQ(VideoPlayer_GetStatus(), 2) << debug_.text;
    VideoPlayer_SetLoop(true);
    EXPECT_LE(PlayUntilGone(20), 10);
    EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start", "video_end"}));
    EXPECT_EQ(VideoPlayer_GetStatus(), 0);
    const std::string console = debug_.Take();
    EXPECT_EQ(Occurrences(console, "Video stream gave no frame since it looped, ending it as damaged\n"), 1u);
    EXPECT_EQ(console.find("Failed to reset source reader position."), std::string::npos);
    if (c.decoderComplains) {
      EXPECT_EQ(Occurrences(console, "Further messages of the video decoder are not shown for this file\n"), 1u);
    }
    EXPECT_LE(LineCount(console), static_cast<size_t>(kHostVideoLogLines) + 4) << console;
    unlink(path_.c_str());
  }
}

// A source that cannot go back to its start (a pipe) ends at its end instead of looping.
TEST_F(VideoPlayback, LoopingVideoWhoseSeekFailsEndsAtItsEnd) {
  ASSERT_TRUE(VideoFixture_Write(path_, 3));
  std::ifstream in(path_, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  unlink(path_.c_str());
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  std::thread feeder([&] {
    // Waits for the player to open the pipe (until the test's deadline), then hands it the whole
    // file. A player that closed the pipe early makes a write fail here, not end the binary.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    int fd = -1;
    testdeadline::WaitUntil([&] { return (fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
                            std::chrono::milliseconds(10));
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(fd);
  });
  Open();
  VideoPlayer_SetLoop(true);
  EXPECT_LE(PlayUntilGone(20), 10);
  feeder.join();
  EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start", "video_end"}));
  EXPECT_EQ(Occurrences(debug_.text, "Failed to reset source reader position. Error: 80004005.\n"), 1u);
}

// A file whose packets all fail is read a bounded number of packets per draw, not whole in one.
TEST_F(VideoPlayback, FailingPacketsAreReadOverSeveralDraws) {
  ASSERT_TRUE(ZeroedH264Fixture_Write(path_, 3 * kHostVideoPacketsPerRead));
  Open();
  Draw();
  Tick(100000);
  EXPECT_EQ(VideoPlayer_GetStatus(), 2);
  EXPECT_LE(PlayUntilGone(20), 4);
  EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start", "video_end"}));
  EXPECT_EQ(debug_.text.find("ending it as damaged"), std::string::npos);
}

}  // namespace
