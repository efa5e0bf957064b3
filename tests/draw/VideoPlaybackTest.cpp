// Video playback: a fixture video (64 x 48, one colour per frame, with PCM sound) written with the
// same libraries the reader uses, opened, drawn into the hand-over surface frame by frame, ended
// and looped; the start and end events; refusals.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "../ConsoleCapture.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Video.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/VideoPlayerM.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Support/DS_Map.h"
#include "Files/Platform/TBitmap.h"
#include "gpu/GpuTestSupport.h"

namespace {

constexpr int kVideoW = 64, kVideoH = 48, kVideoFps = 10;
const uint8_t kFrameColours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// A NUT file of raw RGB frames and 16-bit stereo sound, one colour per frame.
bool VideoFixture_Write(const std::string& path, int frames) {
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
  if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) {
    avformat_free_context(out);
    return false;
  }
  AVPacket* packet = av_packet_alloc();
  for (int f = 0; f < frames; ++f) {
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
    const int samples = 8000 / kVideoFps;
    av_new_packet(packet, samples * 4);
    memset(packet->data, 0, static_cast<size_t>(samples) * 4);
    packet->stream_index = audio->index;
    packet->pts = packet->dts = static_cast<int64_t>(f) * samples;
    packet->duration = samples;
    av_interleaved_write_frame(out, packet);
  }
  av_packet_free(&packet);
  av_write_trailer(out);
  avio_closep(&out->pb);
  avformat_free_context(out);
  return true;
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

}  // namespace
