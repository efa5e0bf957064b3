// HostVideo: the video file reader (see the header).
#include "host/video/HostVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kTicksPerMicrosecond = 10;
// What a game's video may be: local files in common containers and codecs, nothing that makes the
// reader open further files or addresses.
constexpr const char* kVideoAllowedProtocols = "file";
constexpr const char* kVideoAllowedFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,ogg,nut,mpeg,mpegts,flv,wav";
constexpr const char* kVideoAllowedCodecs =
    "h264,hevc,vp8,vp9,av1,mpeg4,mpeg1video,mpeg2video,mjpeg,theora,rawvideo,ffv1,png,"
    "pcm_s16le,pcm_s16be,pcm_u8,pcm_f32le,pcm_s24le,aac,mp3,vorbis,opus,flac";

constexpr size_t kVideoLogLineBytes = 1024;

// The libraries' log is process-wide; only one file is played at a time, so its budget is the
// current file's. Guarded by the lock: decoders may log from their own threads.
struct HostVideoLog {
  std::mutex lock;
  HostVideoLogSink sink = nullptr;
  int32_t texts = 0;     // texts written for the current file (a line may come in several)
  bool noticed = false;  // the line telling that the rest is dropped has been written
  int printPrefix = 1;   // the libraries' own flag: 1 when the last text ended a line
};
HostVideoLog g_videoLog;
std::once_flag g_videoLogInstalled;

struct HostVideoCounterState {
  std::atomic<int64_t> packetsRead{0};
  std::atomic<int64_t> framesDecoded{0};
  std::atomic<int64_t> framesConverted{0};
  std::atomic<int64_t> blocksAllocated{0};
};
HostVideoCounterState g_videoCounters;

int64_t HostVideo_Saturate(__int128 value) {
  if (value > INT64_MAX) return INT64_MAX;
  if (value < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// numerator / denominator rounded to the nearest, halves away from zero; the denominator is
// positive.
__int128 HostVideo_DivideRounded(__int128 numerator, __int128 denominator) {
  const __int128 half = denominator / 2;
  return numerator >= 0 ? (numerator + half) / denominator : (numerator - half) / denominator;
}

// A stream time (its time base's units) in ticks. The time base comes from the file: one that is
// not a positive fraction gives 0. The product fits 128 bits: 63 + 31 + 24.
int64_t HostVideo_TicksFromStream(int64_t value, AVRational base) {
  if (value == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return 0;
  return HostVideo_Saturate(HostVideo_DivideRounded(static_cast<__int128>(value) * base.num * kTicksPerSecond, base.den));
}

int64_t HostVideo_StreamFromTicks(int64_t ticks, AVRational base) {
  if (base.num <= 0 || base.den <= 0) return 0;
  return HostVideo_Saturate(
      HostVideo_DivideRounded(static_cast<__int128>(ticks) * base.den, static_cast<__int128>(base.num) * kTicksPerSecond));
}

void HostVideo_LogWrite(const char* text) {
  if (g_videoLog.sink != nullptr) {
    g_videoLog.sink(text);
  } else {
    fputs(text, stderr);
  }
}

void HostVideo_LogCallback(void* context, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  std::lock_guard<std::mutex> guard(g_videoLog.lock);
  // Once the budget is spent, whole lines are dropped; a line already begun is finished, unless
  // its pieces go on past twice the budget.
  const bool spent = g_videoLog.texts >= kHostVideoLogLines;
  if ((spent && g_videoLog.printPrefix != 0) || g_videoLog.texts >= 2 * kHostVideoLogLines) {
    if (!g_videoLog.noticed) {
      g_videoLog.noticed = true;
      HostVideo_LogWrite("Further messages of the video decoder are not shown for this file\n");
    }
    return;
  }
  char line[kVideoLogLineBytes];
  av_log_format_line2(context, level, format, args, line, sizeof line, &g_videoLog.printPrefix);
  ++g_videoLog.texts;
  HostVideo_LogWrite(line);
}

AVCodecContext* HostVideo_OpenDecoder(AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) return nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "codec_whitelist", kVideoAllowedCodecs, 0);
  if (avcodec_parameters_to_context(c, stream->codecpar) < 0 || avcodec_open2(c, codec, &options) < 0) {
    av_dict_free(&options);
    avcodec_free_context(&c);
    return nullptr;
  }
  av_dict_free(&options);
  return c;
}

}  // namespace

struct HostVideoReader {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;  // what a decoder hands out, until it is taken
  AVFrame* shown = nullptr;  // the last video frame read: the one a caller may ask pixels for
  bool shownConverted = false;
  std::vector<uint8_t> pixels;  // the converted frame, kept from frame to frame
  HostVideoInfo info;
  bool inputEnded = false;  // the decoders have been told so and hand out only what they hold
};

namespace {

int64_t HostVideo_Time(const HostVideoReader* r, int32_t stream, int64_t value) {
  return HostVideo_TicksFromStream(value, r->format->streams[stream]->time_base);
}

// Keeps the frame just decoded as the one shown, unconverted, and describes it.
void HostVideo_TakeVideoFrame(HostVideoReader* r, HostVideoSample* s) {
  const HostVideoInfo& info = r->info;
  av_frame_unref(r->shown);
  av_frame_move_ref(r->shown, r->frame);
  r->shownConverted = false;
  g_videoCounters.framesDecoded.fetch_add(1, std::memory_order_relaxed);
  s->kind = kHostVideoFrame;
  s->stream = info.videoStream;
  s->time = HostVideo_Time(r, info.videoStream, r->shown->best_effort_timestamp);
  s->duration = HostVideo_Time(r, info.videoStream, r->shown->pkt_duration);
  if (s->duration <= 0) {
    // Decoders do not always carry a frame's duration: one period of the stream's frame rate.
    AVStream* stream = r->format->streams[info.videoStream];
    s->duration = HostVideo_TicksFromStream(1, av_inv_q(av_guess_frame_rate(r->format, stream, nullptr)));
  }
  s->stride = info.width * 4;
}

// The frame just decoded as 16-bit sound; false when it cannot be converted.
bool HostVideo_TakeAudioFrame(HostVideoReader* r, HostVideoSample* s) {
  const AVFrame* f = r->frame;
  const HostVideoInfo& info = r->info;
  if (r->resampler == nullptr) {
    AVChannelLayout out{};
    av_channel_layout_default(&out, info.channels);
    if (swr_alloc_set_opts2(&r->resampler, &out, AV_SAMPLE_FMT_S16, info.sampleRate, const_cast<AVChannelLayout*>(&f->ch_layout),
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
        swr_init(r->resampler) < 0) {
      swr_free(&r->resampler);
      return false;
    }
  }
  const int capacity = swr_get_out_samples(r->resampler, f->nb_samples);
  if (capacity <= 0) return false;
  s->kind = kHostVideoAudio;
  s->stream = info.audioStream;
  s->time = HostVideo_Time(r, info.audioStream, f->best_effort_timestamp);
  s->data.resize(static_cast<size_t>(capacity) * static_cast<size_t>(info.channels) * 2);
  uint8_t* out[1] = {s->data.data()};
  const int got = swr_convert(r->resampler, out, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got <= 0) {
    *s = HostVideoSample{};
    return false;
  }
  s->data.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels) * 2);
  return true;
}

// The next frame either decoder holds, without handing it another packet. Frames are taken one at
// a time, so a packet that decodes to many costs only those a caller reads.
bool HostVideo_Receive(HostVideoReader* r, HostVideoSample* out) {
  if (r->video != nullptr && avcodec_receive_frame(r->video, r->frame) == 0) {
    HostVideo_TakeVideoFrame(r, out);
    return true;
  }
  while (r->audio != nullptr && avcodec_receive_frame(r->audio, r->frame) == 0) {
    const bool taken = HostVideo_TakeAudioFrame(r, out);
    av_frame_unref(r->frame);
    if (taken) return true;
  }
  return false;
}

}  // namespace

void HostVideo_SetLogSink(HostVideoLogSink sink) {
  std::lock_guard<std::mutex> guard(g_videoLog.lock);
  g_videoLog.sink = sink;
}

HostVideoReader* HostVideo_Open(const char* path, std::string* error) {
  std::call_once(g_videoLogInstalled, [] { av_log_set_callback(HostVideo_LogCallback); });
  {
    std::lock_guard<std::mutex> guard(g_videoLog.lock);
    g_videoLog.texts = 0;
    g_videoLog.noticed = false;
  }
  auto* r = new HostVideoReader;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", kVideoAllowedProtocols, 0);
  av_dict_set(&options, "format_whitelist", kVideoAllowedFormats, 0);
  const int opened = avformat_open_input(&r->format, path, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0 || avformat_find_stream_info(r->format, nullptr) < 0) {
    *error = "the file could not be opened as a video";
    HostVideo_Close(r);
    return nullptr;
  }
  HostVideoInfo& info = r->info;
  info.videoStream = av_find_best_stream(r->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  info.audioStream = av_find_best_stream(r->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (info.videoStream >= 0) r->video = HostVideo_OpenDecoder(r->format->streams[info.videoStream]);
  if (info.audioStream >= 0) r->audio = HostVideo_OpenDecoder(r->format->streams[info.audioStream]);
  if (r->video == nullptr) info.videoStream = -1;
  if (r->audio == nullptr) info.audioStream = -1;
  if (r->video != nullptr) {
    info.width = r->video->width;
    info.height = r->video->height;
    if (info.width < 1 || info.height < 1 || info.width > kHostVideoMaxSide || info.height > kHostVideoMaxSide) {
      *error = "the video's frame size is out of range";
      HostVideo_Close(r);
      return nullptr;
    }
  }
  if (r->audio != nullptr) {
    info.sampleRate = r->audio->sample_rate;
    info.channels = r->audio->ch_layout.nb_channels == 1 ? 1 : 2;
  }
  if (info.videoStream < 0 && info.audioStream < 0) {
    *error = "the file holds no stream that can be decoded";
    HostVideo_Close(r);
    return nullptr;
  }
  const int64_t duration = r->format->duration;
  info.duration = duration != AV_NOPTS_VALUE && duration > 0 ? HostVideo_TicksFromMicroseconds(duration) : 0;
  info.seekable = r->format->pb != nullptr && (r->format->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
  r->packet = av_packet_alloc();
  r->frame = av_frame_alloc();
  r->shown = av_frame_alloc();
  if (r->packet == nullptr || r->frame == nullptr || r->shown == nullptr) {
    *error = "out of memory";
    HostVideo_Close(r);
    return nullptr;
  }
  return r;
}

const HostVideoInfo& HostVideo_Info(const HostVideoReader* reader) { return reader->info; }

bool HostVideo_ReadSample(HostVideoReader* r, HostVideoSample* out) {
  *out = HostVideoSample{};
  int32_t packets = 0;
  for (;;) {
    if (HostVideo_Receive(r, out)) break;
    if (r->inputEnded) {
      out->endOfStream = true;
      break;
    }
    if (packets == kHostVideoPacketsPerRead) break;
    const int read = av_read_frame(r->format, r->packet);
    if (read == AVERROR_EOF) {
      // Null packets tell the decoders to hand out the frames they still hold.
      r->inputEnded = true;
      if (r->video != nullptr) avcodec_send_packet(r->video, nullptr);
      if (r->audio != nullptr) avcodec_send_packet(r->audio, nullptr);
      continue;
    }
    if (read < 0) return false;
    ++packets;
    g_videoCounters.packetsRead.fetch_add(1, std::memory_order_relaxed);
    // Every frame was received before this packet was read, so a decoder takes it; one it cannot
    // decode is dropped.
    if (r->packet->stream_index == r->info.videoStream) {
      avcodec_send_packet(r->video, r->packet);
    } else if (r->packet->stream_index == r->info.audioStream) {
      avcodec_send_packet(r->audio, r->packet);
    }
    av_packet_unref(r->packet);
  }
  out->packets = packets;
  return true;
}

const uint8_t* HostVideo_FramePixels(HostVideoReader* r, size_t* bytes) {
  *bytes = 0;
  const AVFrame* f = r->shown;
  if (f->data[0] == nullptr) return nullptr;
  if (!r->shownConverted) {
    const HostVideoInfo& info = r->info;
    r->scaler = sws_getCachedContext(r->scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), info.width,
                                     info.height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (r->scaler == nullptr) return nullptr;
    const int32_t stride = info.width * 4;
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(info.height);
    if (r->pixels.size() != size) {
      r->pixels.resize(size);
      g_videoCounters.blocksAllocated.fetch_add(1, std::memory_order_relaxed);
    }
    uint8_t* planes[4] = {r->pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (sws_scale(r->scaler, f->data, f->linesize, 0, f->height, planes, strides) <= 0) return nullptr;
    r->shownConverted = true;
    g_videoCounters.framesConverted.fetch_add(1, std::memory_order_relaxed);
  }
  *bytes = r->pixels.size();
  return r->pixels.data();
}

bool HostVideo_Seek(HostVideoReader* r, int64_t time) {
  if (!r->info.seekable) return false;
  const int32_t stream = r->info.videoStream >= 0 ? r->info.videoStream : r->info.audioStream;
  const int64_t at = HostVideo_StreamFromTicks(time, r->format->streams[stream]->time_base);
  if (av_seek_frame(r->format, stream, at, AVSEEK_FLAG_BACKWARD) < 0) return false;
  if (r->video != nullptr) avcodec_flush_buffers(r->video);
  if (r->audio != nullptr) avcodec_flush_buffers(r->audio);
  r->inputEnded = false;
  return true;
}

void HostVideo_Close(HostVideoReader* r) {
  if (r == nullptr) return;
  av_packet_free(&r->packet);
  av_frame_free(&r->frame);
  av_frame_free(&r->shown);
  sws_freeContext(r->scaler);
  swr_free(&r->resampler);
  avcodec_free_context(&r->video);
  avcodec_free_context(&r->audio);
  avformat_close_input(&r->format);
  delete r;
}

HostVideoCounters HostVideo_Counters() {
  HostVideoCounters c;
  c.packetsRead = g_videoCounters.packetsRead.load(std::memory_order_relaxed);
  c.framesDecoded = g_videoCounters.framesDecoded.load(std::memory_order_relaxed);
  c.framesConverted = g_videoCounters.framesConverted.load(std::memory_order_relaxed);
  c.blocksAllocated = g_videoCounters.blocksAllocated.load(std::memory_order_relaxed);
  return c;
}

int64_t HostVideo_TicksFromMilliseconds(double milliseconds) {
  if (std::isnan(milliseconds)) return 0;
  const double ticks = milliseconds * static_cast<double>(kTicksPerMillisecond);
  // 2^63 is the first double past the range; every double below it converts exactly.
  constexpr double kPastRange = 9223372036854775808.0;
  if (ticks >= kPastRange) return INT64_MAX;
  if (ticks < -kPastRange) return INT64_MIN;
  return static_cast<int64_t>(ticks);
}

int64_t HostVideo_TicksFromMicroseconds(int64_t microseconds) {
  return HostVideo_Saturate(static_cast<__int128>(microseconds) * kTicksPerMicrosecond);
}

int64_t HostVideo_AddTicks(int64_t a, int64_t b) { return HostVideo_Saturate(static_cast<__int128>(a) + b); }
