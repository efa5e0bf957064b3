// Video playback: a fixture video (64 x 48, one colour per frame, with PCM sound) written with the
// same libraries the reader uses, opened, drawn into the hand-over surface frame by frame, ended
// and looped; the start and end events; refusals; looping videos that never give a frame to show;
// the work one draw may do; seeks; times out of range; the sound's buffers freed with the video.
// Videos that showed a fault from outside are kept in the tests' fixtures folder.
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
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../ConsoleCapture.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Video.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Run/CommandLine.h"
#include "Files/Sound/AudioBus_Struct.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/VideoPlayerM.h"
#include "Files/Run/Run_InitFunctions.h"
#include "host/video/HostVideo.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/QnOpenAL/AL.h"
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

// How a fixture's video packets are stamped: the first one's time and the step between them, in
// the stream's time base.
struct VideoTiming {
  AVRational base = {1, kVideoFps};
  int64_t first = 0;
  int64_t step = 1;
};

// A NUT file of raw RGB frames and 16-bit stereo sound, one colour per frame; without video
// packets the video stream is declared but carries no frame.
bool VideoFixture_Write(const std::string& path, int frames, bool videoPackets = true, VideoTiming timing = {}) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "nut", path.c_str()) < 0) return false;
  AVStream* video = avformat_new_stream(out, nullptr);
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  video->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
  video->codecpar->format = AV_PIX_FMT_RGB24;
  video->codecpar->codec_tag = avcodec_pix_fmt_to_codec_tag(AV_PIX_FMT_RGB24);
  video->codecpar->width = kVideoW;
  video->codecpar->height = kVideoH;
  video->time_base = timing.base;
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
      packet->pts = packet->dts = av_rescale_q(timing.first + f * timing.step, timing.base, video->time_base);
      packet->duration = av_rescale_q(timing.step, timing.base, video->time_base);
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
// zeros: it opens, and every packet fails to decode. With sound, a Matroska file instead, with a
// packet of silence after every soundEvery video packets.
bool ZeroedH264Fixture_Write(const std::string& path, int packets, int soundEvery = 0) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, soundEvery > 0 ? "matroska" : "mp4", path.c_str()) < 0) return false;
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
  AVStream* audio = nullptr;
  if (soundEvery > 0) {
    audio = avformat_new_stream(out, nullptr);
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    audio->codecpar->sample_rate = 8000;
    av_channel_layout_default(&audio->codecpar->ch_layout, 2);
    audio->time_base = {1, 8000};
  }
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
    if (audio != nullptr && (f + 1) % soundEvery == 0) {
      const int samples = 80;
      av_new_packet(packet, samples * 4);
      memset(packet->data, 0, static_cast<size_t>(samples) * 4);
      packet->stream_index = audio->index;
      packet->pts = packet->dts = av_rescale_q(f, {1, kVideoFps}, audio->time_base);
      packet->duration = av_rescale_q(samples, {1, 8000}, audio->time_base);
      av_interleaved_write_frame(out, packet);
    }
  }
  VideoFixture_End(out, packet);
  return true;
}

std::string FixturePath(const char* name) { return std::string(VORLANE_TEST_FIXTURES) + "/" + name; }

// The most video frames one draw may read at a frame size: the frame budget, cut short once their
// pixels reach the pixel budget, and never less than one.
int64_t FramesAllowedPerDraw(int64_t width, int64_t height) {
  const int64_t pixels = width * height;
  return std::clamp<int64_t>((kVideoPixelsPerDraw + pixels - 1) / pixels, 1, kVideoFramesPerDraw);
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
    GR_Surface_Reset();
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
    GR_Surface_Reset();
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
  void Open() { Open(path_); }
  void Open(const std::string& path) {
    RValue arg;
    RValue_InitStringCopy(&arg, path.c_str());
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

// The calls that only act answer the real 0, through the registry as compiled code calls them,
// on an open video as on none.
TEST_F(VideoPlayback, CallsThatOnlyActAnswerZero) {
  ASSERT_TRUE(VideoFixture_Write(path_, 3));
  InitVLSFunctions();
  struct Row {
    const char* name;
    bool text;  // the argument is the video's path, else the number
    double number;
  };
  const Row rows[] = {
      {"video_open", true, 0},        {"video_set_volume", false, 0.5}, {"video_enable_loop", false, 1},
      {"video_seek_to", false, 100},  {"video_pause", false, 0},        {"video_resume", false, 0},
      {"video_close", false, 0},      {"video_pause", false, 0},        {"video_seek_to", false, 0},
  };
  for (const Row& row : rows) {
    RValue arg;
    if (row.text) RValue_InitStringCopy(&arg, path_.c_str());
    else RValue_InitReal(&arg, row.number);
    RValue* pointers[] = {&arg};
    RValue result;
    RValue_InitUndefined(&result);
    const int32_t index = Function_FindBuiltIn(row.name);
    ASSERT_GE(index, 0) << row.name;
    Function_CallByIndex(nullptr, nullptr, result, 1, index, pointers);
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL) << row.name;
    EXPECT_EQ(result.val, 0.0) << row.name;
    RValue_Free(&result);
    RValue_Free(&arg);
  }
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

// One draw reads a bounded number of frames, however close together their times are, and converts
// only the one it shows, into a block made once; with looping on, the next draws go on where it
// stopped, round the end and back, without ending.
struct DrawWorkCase {
  const char* name;
  std::string (*path)(const std::string& own);
  int draws;
};

const DrawWorkCase kDrawWorkCases[] = {
    {"300 frames of 4096 x 4096, 1 ns apart",
     [](const std::string&) { return FixturePath("video-4096-frames-1ns-apart.mkv"); }, 4},
    {"100 frames of 64 x 48, 1 ns apart, over the end three times",
     [](const std::string& own) {
       return VideoFixture_Write(own, 100, true, VideoTiming{{1, 1000000000}, 0, 1}) ? own : std::string();
     },
     20},
};

TEST_F(VideoPlayback, DrawReadsABoundedNumberOfFramesAndConvertsOnlyTheOneShown) {
  for (const DrawWorkCase& c : kDrawWorkCases) {
    SCOPED_TRACE(c.name);
    Video_ResetHandOver();
    LoadSave_FreeAllRequests();
    const std::string path = c.path(path_);
    ASSERT_FALSE(path.empty());
    const HostVideoCounters opened = HostVideo_Counters();
    Open(path);
    ASSERT_EQ(VideoPlayer_GetStatus(), 2) << debug_.text;
    VideoPlayer_SetLoop(true);
    const int64_t allowed = FramesAllowedPerDraw(VideoPlayer_GetWidth(), VideoPlayer_GetHeight());
    int64_t decoded = 0;
    for (int i = 0; i < c.draws; ++i) {
      SCOPED_TRACE(i);
      Tick(16667);
      const HostVideoCounters before = HostVideo_Counters();
      EXPECT_EQ(Draw().first, 0.0);
      const HostVideoCounters after = HostVideo_Counters();
      EXPECT_LE(after.framesDecoded - before.framesDecoded, allowed);
      EXPECT_LE(after.framesConverted - before.framesConverted, 1);
      decoded += after.framesDecoded - before.framesDecoded;
    }
    EXPECT_EQ(HostVideo_Counters().blocksAllocated - opened.blocksAllocated, 1);
    EXPECT_GE(decoded, c.draws);
    EXPECT_EQ(VideoPlayer_GetStatus(), 2);
    EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start"}));
    EXPECT_EQ(debug_.text.find("ending it as damaged"), std::string::npos);
  }
}

// Video packets that all fail to decode with sound between them: every read gives a sample, and
// one draw stops once it has read its packets; the next draws go on to the end.
TEST_F(VideoPlayback, DrawReadsABoundedNumberOfPackets) {
  ASSERT_TRUE(ZeroedH264Fixture_Write(path_, 3000, 50));
  Open();
  ASSERT_EQ(VideoPlayer_GetStatus(), 2) << debug_.text;
  int draws = 0;
  while (VideoPlayer_CheckState() == 0 && draws < 20) {
    SCOPED_TRACE(draws);
    const HostVideoCounters before = HostVideo_Counters();
    Draw();
    EXPECT_LE(HostVideo_Counters().packetsRead - before.packetsRead, kVideoPacketsPerDraw + kHostVideoPacketsPerRead);
    Tick(100000);
    ++draws;
  }
  EXPECT_GE(draws, 3);
  EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start", "video_end"}));
}

// After a seek the next draws show the target's frames in turn, and the position reads the target
// at once; frames between the key frame and the target are not shown.
struct SeekCase {
  const char* name;
  int stepsBefore;  // 100-ms steps played before the seek
  double target;    // milliseconds
  int shown;        // the frame the first draw after the seek shows; the next ones follow it
};

const SeekCase kSeekCases[] = {
    {"back to the start", 15, 0, 0},
    {"forward to a frame's start", 5, 2000, 20},
    {"forward into a frame", 5, 2050, 20},
    {"back into a frame", 25, 1250, 12},
};

TEST_F(VideoPlayback, SeekMovesThePictureAndThePositionToTheTarget) {
  ASSERT_TRUE(VideoFixture_Write(path_, 30));
  for (const SeekCase& c : kSeekCases) {
    SCOPED_TRACE(c.name);
    Video_ResetHandOver();
    Open();
    ASSERT_EQ(VideoPlayer_GetStatus(), 2) << debug_.text;
    Draw();
    for (int i = 0; i < c.stepsBefore; ++i) {
      Tick(100000);
      Draw();
    }
    ASSERT_EQ(VideoPlayer_GetPosition(), (c.stepsBefore + 1) * 100.0);
    VideoPlayer_Seek(c.target);
    EXPECT_EQ(VideoPlayer_GetPosition(), c.target);
    for (int frame = c.shown; frame < c.shown + 3; ++frame) {
      SCOPED_TRACE(frame);
      const auto drawn = Draw();
      EXPECT_EQ(VideoPlayer_GetPosition(), (frame + 1) * 100.0);
      EXPECT_EQ(Pixel(drawn.second), (std::vector<uint8_t>{kFrameColours[frame % 3][0], kFrameColours[frame % 3][1],
                                                             kFrameColours[frame % 3][2], 255}));
      Tick(100000);
    }
  }
}

// A long video with one key frame: a seek back to the start after 5 s shows the start at the next
// draw, reading no more than a draw's frames to get there.
TEST_F(VideoPlayback, SeekBackInALongVideoShowsTheStartAtOnce) {
  Open(FixturePath("video-1080p-100s.mkv"));
  ASSERT_EQ(VideoPlayer_GetStatus(), 2) << debug_.text;
  const int64_t allowed = FramesAllowedPerDraw(VideoPlayer_GetWidth(), VideoPlayer_GetHeight());
  for (int i = 0; i < 20 && VideoPlayer_GetPosition() < 5000.0; ++i) {
    Tick(500000);
    Draw();
  }
  ASSERT_GE(VideoPlayer_GetPosition(), 5000.0);
  VideoPlayer_Seek(0);
  for (int i = 0; i < 2; ++i) {
    const HostVideoCounters before = HostVideo_Counters();
    Draw();
    EXPECT_LE(HostVideo_Counters().framesDecoded - before.framesDecoded, allowed);
    Tick(16667);
  }
  EXPECT_GT(VideoPlayer_GetPosition(), 0.0);
  EXPECT_LE(VideoPlayer_GetPosition(), 100.0);
}

// Seek targets in milliseconds from any real: before the start is the start; past the end is the
// end, where the video ends within a draw or two.
struct SeekTargetCase {
  double target;
  bool pastTheEnd;
};

const SeekTargetCase kSeekTargetCases[] = {
    {std::numeric_limits<double>::quiet_NaN(), false},
    {-std::numeric_limits<double>::infinity(), false},
    {-1e300, false},
    {-5, false},
    {1e300, true},
    {std::numeric_limits<double>::infinity(), true},
    {9.3e14, true},
};

TEST_F(VideoPlayback, SeekTargetsOutsideTheVideoAreClamped) {
  ASSERT_TRUE(VideoFixture_Write(path_, 30));
  for (const SeekTargetCase& c : kSeekTargetCases) {
    SCOPED_TRACE(c.target);
    Video_ResetHandOver();
    LoadSave_FreeAllRequests();
    Open();
    const double duration = VideoPlayer_GetDuration();
    ASSERT_GT(duration, 2000.0);
    for (int i = 0; i < 5; ++i) {
      Draw();
      Tick(100000);
    }
    VideoPlayer_Seek(c.target);
    if (c.pastTheEnd) {
      EXPECT_EQ(VideoPlayer_GetPosition(), duration);
      EXPECT_LE(PlayUntilGone(10), 2);
      EXPECT_EQ(VideoEvents(), (std::vector<std::string>{"video_start", "video_end"}));
    } else {
      EXPECT_EQ(VideoPlayer_GetPosition(), 0.0);
      Draw();
      EXPECT_EQ(VideoPlayer_GetPosition(), 100.0);
    }
  }
}

// Durations and time stamps past the range of 100-ns units read as the farthest time there is,
// never as a wrapped negative one.
TEST_F(VideoPlayback, TimesPastTheRangeReadAsFarAway) {
  const double farthest = static_cast<double>(INT64_MAX / 10000);
  Open(FixturePath("video-duration-9.3e14.mkv"));
  ASSERT_EQ(VideoPlayer_GetStatus(), 2) << debug_.text;
  EXPECT_EQ(VideoPlayer_GetDuration(), farthest);
  Video_ResetHandOver();
  // A first frame at 9.3e14 ms: 9.3e18 units of 100 ns.
  ASSERT_TRUE(VideoFixture_Write(path_, 3, true, VideoTiming{{1, 1000}, 930000000000000, 100}));
  Open();
  ASSERT_EQ(VideoPlayer_GetStatus(), 2) << debug_.text;
  Draw();
  EXPECT_EQ(VideoPlayer_GetPosition(), farthest);
}

// A video's sound plays from buffers of the video's own through a play queue that posts no events:
// closing the video gives back the hold of every stretch still queued, so those buffers go with it
// and their indices are free again at once.
TEST_F(VideoPlayback, ClosingAVideoFreesTheBuffersItsSoundPlaysFrom) {
  ASSERT_TRUE(VideoFixture_Write(path_, 3));
  g_CommandLine.noAudio = false;
  qnalcSetDeviceFactory([]() -> ALCdevice_struct* { return new ALCdevice_struct(); });  // nothing mixes
  AudioEngine::SetDecoderThreadsEnabled(false);
  Audio_Init();
  const int32_t firstFree = CreateBuffer(16, eBuffer_Fixed, 1);
  FreeBuffer(firstFree);
  Open();
  ASSERT_EQ(VideoPlayer_GetStatus(), 2) << debug_.text;
  for (int i = 0; i < 3; ++i) {
    Draw();
    Tick(100000);
  }
  ASSERT_NE(GetBuffer(firstFree), nullptr);
  EXPECT_GT(GetBuffer(firstFree)->audioRefCount, 0);  // the sound's first stretch is queued
  VideoPlayer_Close();
  Tick(0);
  const int32_t next = CreateBuffer(16, eBuffer_Fixed, 1);
  EXPECT_EQ(next, firstFree);
  FreeBuffer(next);
  Audio_Quit();
  Audio_ResetInterface();
  AudioBus_Reset();
  qnalcSetDeviceFactory(nullptr);
  AudioEngine::SetDecoderThreadsEnabled(true);
  g_QnAL = QnALState{};
}

}  // namespace
