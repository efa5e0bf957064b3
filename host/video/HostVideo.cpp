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

#include <cstdio>
#include <deque>
#include <mutex>

namespace {

constexpr AVRational kHundredNanoseconds = {1, 10000000};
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
  AVFrame* frame = nullptr;
  HostVideoInfo info;
  bool inputEnded = false;
  bool finished = false;
  std::deque<HostVideoSample> pending;
};

namespace {

int64_t HostVideo_Time(const HostVideoReader* r, int32_t stream, int64_t value) {
  if (value == AV_NOPTS_VALUE) return 0;
  return av_rescale_q(value, r->format->streams[stream]->time_base, kHundredNanoseconds);
}

void HostVideo_TakeVideoFrame(HostVideoReader* r) {
  const AVFrame* f = r->frame;
  const HostVideoInfo& info = r->info;
  r->scaler = sws_getCachedContext(r->scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), info.width,
                                   info.height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (r->scaler == nullptr) return;
  HostVideoSample s;
  s.kind = kHostVideoFrame;
  s.stream = info.videoStream;
  s.time = HostVideo_Time(r, info.videoStream, f->best_effort_timestamp);
  s.duration = HostVideo_Time(r, info.videoStream, f->pkt_duration);
  if (s.duration <= 0) {
    // Decoders do not always carry a frame's duration: one period of the stream's frame rate.
    AVStream* stream = r->format->streams[info.videoStream];
    const AVRational rate = av_guess_frame_rate(r->format, stream, nullptr);
    if (rate.num > 0 && rate.den > 0) s.duration = av_rescale_q(1, av_inv_q(rate), kHundredNanoseconds);
  }
  s.stride = info.width * 4;
  s.data.resize(static_cast<size_t>(s.stride) * static_cast<size_t>(info.height));
  uint8_t* planes[4] = {s.data.data(), nullptr, nullptr, nullptr};
  int strides[4] = {s.stride, 0, 0, 0};
  sws_scale(r->scaler, f->data, f->linesize, 0, f->height, planes, strides);
  r->pending.push_back(std::move(s));
}

void HostVideo_TakeAudioFrame(HostVideoReader* r) {
  const AVFrame* f = r->frame;
  const HostVideoInfo& info = r->info;
  if (r->resampler == nullptr) {
    AVChannelLayout out{};
    av_channel_layout_default(&out, info.channels);
    if (swr_alloc_set_opts2(&r->resampler, &out, AV_SAMPLE_FMT_S16, info.sampleRate, const_cast<AVChannelLayout*>(&f->ch_layout),
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
        swr_init(r->resampler) < 0) {
      swr_free(&r->resampler);
      return;
    }
  }
  const int capacity = swr_get_out_samples(r->resampler, f->nb_samples);
  if (capacity <= 0) return;
  HostVideoSample s;
  s.kind = kHostVideoAudio;
  s.stream = info.audioStream;
  s.time = HostVideo_Time(r, info.audioStream, f->best_effort_timestamp);
  s.data.resize(static_cast<size_t>(capacity) * static_cast<size_t>(info.channels) * 2);
  uint8_t* out[1] = {s.data.data()};
  const int got = swr_convert(r->resampler, out, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got <= 0) return;
  s.data.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels) * 2);
  r->pending.push_back(std::move(s));
}

// Hands a packet (null to drain) to a decoder and takes every frame it gives.
void HostVideo_Decode(HostVideoReader* r, AVCodecContext* decoder, const AVPacket* packet, bool video) {
  if (avcodec_send_packet(decoder, packet) < 0 && packet != nullptr) return;
  while (avcodec_receive_frame(decoder, r->frame) == 0) {
    if (video) {
      HostVideo_TakeVideoFrame(r);
    } else {
      HostVideo_TakeAudioFrame(r);
    }
    av_frame_unref(r->frame);
  }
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
  info.duration = r->format->duration != AV_NOPTS_VALUE ? r->format->duration * 10 : 0;
  info.seekable = r->format->pb != nullptr && (r->format->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
  r->packet = av_packet_alloc();
  r->frame = av_frame_alloc();
  return r;
}

const HostVideoInfo& HostVideo_Info(const HostVideoReader* reader) { return reader->info; }

bool HostVideo_ReadSample(HostVideoReader* r, HostVideoSample* out) {
  int32_t packets = 0;
  while (r->pending.empty() && !r->finished) {
    if (r->inputEnded) {
      if (r->video != nullptr) HostVideo_Decode(r, r->video, nullptr, true);
      if (r->audio != nullptr) HostVideo_Decode(r, r->audio, nullptr, false);
      r->finished = true;
      break;
    }
    if (packets == kHostVideoPacketsPerRead) {
      *out = HostVideoSample{};
      return true;
    }
    ++packets;
    const int read = av_read_frame(r->format, r->packet);
    if (read == AVERROR_EOF) {
      r->inputEnded = true;
      continue;
    }
    if (read < 0) return false;
    if (r->packet->stream_index == r->info.videoStream) {
      HostVideo_Decode(r, r->video, r->packet, true);
    } else if (r->packet->stream_index == r->info.audioStream) {
      HostVideo_Decode(r, r->audio, r->packet, false);
    }
    av_packet_unref(r->packet);
  }
  *out = HostVideoSample{};
  if (r->pending.empty()) {
    out->endOfStream = true;
    return true;
  }
  *out = std::move(r->pending.front());
  r->pending.pop_front();
  return true;
}

bool HostVideo_Seek(HostVideoReader* r, int64_t time) {
  if (!r->info.seekable) return false;
  if (av_seek_frame(r->format, -1, time / 10, AVSEEK_FLAG_BACKWARD) < 0) return false;
  if (r->video != nullptr) avcodec_flush_buffers(r->video);
  if (r->audio != nullptr) avcodec_flush_buffers(r->audio);
  r->pending.clear();
  r->inputEnded = false;
  r->finished = false;
  return true;
}

void HostVideo_Close(HostVideoReader* r) {
  if (r == nullptr) return;
  av_packet_free(&r->packet);
  av_frame_free(&r->frame);
  sws_freeContext(r->scaler);
  swr_free(&r->resampler);
  avcodec_free_context(&r->video);
  avcodec_free_context(&r->audio);
  avformat_close_input(&r->format);
  delete r;
}
