// VideoPlayerM: video playback (see the header).
#include "Files/Graphics_API/DirectX11/VideoPlayerM.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "Files/Support/DS_Map.h"
#include "host/video/HostVideo.h"

namespace {

constexpr int32_t kVideoQueueBuffers = 16;
constexpr int32_t kVideoQueueBufferBytes = 4096;
constexpr int32_t kVideoQueueBufferType = 3;
constexpr int32_t kVideoQueueBufferAlignment = 2;
constexpr int32_t kVideoQueueFormat = 4;  // 16-bit samples
constexpr int32_t kAudioMono = 0, kAudioStereo = 1;
constexpr double kVideoSoundPriority = 100.0;
constexpr int32_t kVideoDefaultWidth = 1280, kVideoDefaultHeight = 720;
constexpr uint32_t kVideoCanSeek = 2;
constexpr uint32_t kVideoErrorCode = 0x80004005u;  // the platform's general failure code

struct VideoAudioQueue {
  int32_t queue = -1;
  int32_t sound = -1;
  double gain = 1.0;
  int32_t buffers[kVideoQueueBuffers];
  int32_t next = 0;
  int32_t freeCount = kVideoQueueBuffers;
};

struct VideoPlayer {
  std::atomic<int32_t> state{kVideoStateMade};
  int64_t duration = 0;
  bool loop = false;
  double appliedVolume = -1.0, requestedVolume = 1.0;
  int32_t width = kVideoDefaultWidth, height = kVideoDefaultHeight;
  int32_t stride = 0;
  uint32_t characteristics = 0;
  int32_t audioStream = -1, videoStream = -1;
  bool clockStarted = false;
  int64_t videoPosition = 0;
  int64_t playbackTime = 0;
  HostVideoReader* reader = nullptr;
  int32_t sampleRate = 0, channels = 0;
  // The reader holds the last frame read; it is shown from the first one on.
  bool hasKept = false;
  // Set when the loop seeks back to the start, cleared by the first frame kept after it. Reaching
  // the end again while it is set means a whole pass gave nothing to show: a damaged stream, which
  // would otherwise restart for ever, a draw's reading at a time.
  bool restartUnshown = false;
  // After a game's seek the reader starts at the key frame before the target: the frames and sound
  // before the target are read and dropped, so that the next picture shown is the target's.
  bool seeking = false;
  int64_t seekTarget = 0;
};

// What one draw has read so far.
struct VideoDrawBudget {
  int32_t frames = 0;
  int64_t pixels = 0;
  int32_t packets = 0;
};

struct VideoState {
  int32_t availability = 0;  // 0 not checked, 1 unavailable, 2 available
  std::unique_ptr<VideoPlayer> player;
  std::unique_ptr<VideoAudioQueue> audio;
};
VideoState g_video;

void Video_PostEvent(const char* type) {
  AsyncEvent_Post(CreateDsMap({{"type", 0.0, type}}), kAsyncKindVideo);
}

void Video_Report(const char* message) {
  g_DebugConsole->Output("%s", message);
  g_DebugConsole->Output(" Error: %.2X.\n", kVideoErrorCode);
}

// Ends a video that cannot go on, as its end would: state 8, and the next update closes it with
// the "video_end" event.
void Video_EndDamaged(VideoPlayer* p) {
  p->state.exchange(kVideoStateEnding);
  g_DebugConsole->Output("Video stream gave no frame since it looped, ending it as damaged\n");
}

// The decoders' own diagnostics, already capped per video by the reader.
void Video_LogLine(const char* line) { g_DebugConsole->Output("%s", line); }

void Video_MakeAudioQueue() {
  auto audio = std::make_unique<VideoAudioQueue>();
  for (int32_t& b : audio->buffers) b = CreateBuffer(kVideoQueueBufferBytes, kVideoQueueBufferType, kVideoQueueBufferAlignment);
  g_video.audio = std::move(audio);
}

void Video_FreeAudioQueue() {
  VideoAudioQueue* a = g_video.audio.get();
  if (a == nullptr) return;
  if (a->sound >= 0) Audio_SoundStop(a->sound);
  if (a->queue >= 0) Audio_QueueFree(a->queue);
  for (int32_t b : a->buffers) {
    if (b >= 0) FreeBuffer(b);
  }
  g_video.audio.reset();
}

// Queues as much of an audio sample as free buffers hold; a sample longer than one buffer fills
// several instead of losing the rest.
void Video_QueueAudio(const HostVideoSample& sample) {
  VideoAudioQueue* a = g_video.audio.get();
  VideoPlayer* p = g_video.player.get();
  if (a == nullptr) return;
  if (a->queue >= 0) a->freeCount = kVideoQueueBuffers - Audio_QueueGetNumBuffers(a->queue);
  size_t at = 0;
  while (at < sample.data.size() && a->freeCount > 0) {
    if (a->queue < 0) {
      a->queue = Audio_QueueCreate(kVideoQueueFormat, p->sampleRate, p->channels == 1 ? kAudioMono : kAudioStereo, 0);
      if (a->queue < 0) return;
    }
    IBuffer* buffer = GetBuffer(a->buffers[a->next]);
    if (buffer == nullptr) return;
    const auto n = static_cast<int32_t>(std::min<size_t>(sample.data.size() - at, kVideoQueueBufferBytes));
    memcpy(buffer->data, sample.data.data() + at, static_cast<size_t>(n));
    // The queue takes only bytes the buffer counts as written.
    if (buffer->used < n) buffer->used = n;
    Audio_QueueBuffer(a->queue, a->buffers[a->next], 0, n);
    a->next = (a->next + 1) % kVideoQueueBuffers;
    --a->freeCount;
    at += static_cast<size_t>(n);
  }
  if (a->queue >= 0 && (a->sound < 0 || !Audio_SoundIsPlaying(a->sound))) {
    AudioPlaySoundParams params;
    Audio_InitPlaySoundParams(&params);
    params.sound = a->queue;
    params.priority = kVideoSoundPriority;
    params.gain = a->gain;
    a->sound = Audio_SoundPlay(params);
  }
}

int32_t Video_OpenFile(VideoPlayer* p, const char* path) {
  std::string why;
  HostVideo_SetLogSink(Video_LogLine);
  p->reader = HostVideo_Open(path, &why);
  if (p->reader == nullptr) {
    Video_Report("Failed to get file video source.");
    return 0;
  }
  const HostVideoInfo& info = HostVideo_Info(p->reader);
  if (info.videoStream < 0) {
    Video_Report("Error retrieving current media type from first video stream.");
    return 0;
  }
  p->width = info.width;
  p->height = info.height;
  if (info.audioStream >= 0) {
    p->sampleRate = info.sampleRate;
    p->channels = info.channels;
  }
  p->state.exchange(kVideoStateReady);
  p->duration = info.duration;
  p->characteristics = info.seekable ? kVideoCanSeek : 0;
  p->audioStream = p->videoStream = -1;
  p->stride = 0;
  if (info.audioStream >= 0) {
    p->audioStream = info.audioStream;
    if (g_video.audio == nullptr) Video_MakeAudioQueue();
  }
  p->videoStream = info.videoStream;
  Video_PostEvent("video_start");
  p->videoPosition = p->playbackTime = 0;
  p->clockStarted = false;
  p->hasKept = false;
  p->restartUnshown = false;
  p->seeking = false;
  p->state.exchange(kVideoStatePlaying);
  return 0;
}

// At the end of the stream: false when reading stops (the video ends), true when it goes on from
// the start.
bool Video_Restart(VideoPlayer* p) {
  if (!p->loop || p->state.load() == kVideoStateEnding) {
    p->state.exchange(kVideoStateEnding);
    return false;
  }
  if (p->restartUnshown) {
    Video_EndDamaged(p);
    return false;
  }
  // A stream that cannot go back to its start cannot loop: it ends here like one without loop.
  if (!HostVideo_Seek(p->reader, 0)) {
    Video_Report("Failed to reset source reader position.");
    p->state.exchange(kVideoStateEnding);
    return false;
  }
  p->videoPosition = p->playbackTime = 0;
  p->restartUnshown = true;
  p->seeking = false;
  return true;
}

// Whether a frame lies wholly before a time: one of unknown duration covers only its start.
bool Video_EndsBefore(const HostVideoSample& frame, int64_t time) {
  return frame.duration > 0 ? HostVideo_AddTicks(frame.time, frame.duration) <= time : frame.time < time;
}

// Keeps a frame just read as the one shown, unless a seek drops it; true when it is due after the
// playback time, so that reading stops at it.
bool Video_TakeFrame(VideoPlayer* p, const HostVideoSample& frame) {
  p->stride = std::abs(frame.stride);
  if (p->seeking) {
    if (Video_EndsBefore(frame, p->seekTarget)) return false;
    p->seeking = false;
  }
  if (frame.duration > 0) p->videoPosition = HostVideo_AddTicks(frame.time, frame.duration);
  p->hasKept = true;
  p->restartUnshown = false;
  return p->playbackTime < p->videoPosition;
}

// Reads until a frame is due after the playback time, the stream ends, or the draw's budget is
// spent; the frame shown is then the last one kept.
void Video_ReadForDraw(VideoPlayer* p) {
  VideoDrawBudget budget;
  const int64_t framePixels = static_cast<int64_t>(p->width) * p->height;
  for (int32_t samples = 0; samples < kVideoSamplesPerDraw && budget.packets < kVideoPacketsPerDraw; ++samples) {
    HostVideoSample sample;
    if (!HostVideo_ReadSample(p->reader, &sample)) return;
    budget.packets += sample.packets;
    if (sample.endOfStream) {
      if (!Video_Restart(p)) return;
      continue;
    }
    if (sample.kind == kHostVideoNoSample) return;
    p->clockStarted = true;
    if (sample.kind == kHostVideoFrame) {
      if (Video_TakeFrame(p, sample)) return;
      ++budget.frames;
      budget.pixels += framePixels;
      if (budget.frames >= kVideoFramesPerDraw || budget.pixels >= kVideoPixelsPerDraw) return;
    } else if (sample.kind == kHostVideoAudio && !(p->seeking && sample.time < p->seekTarget)) {
      Video_QueueAudio(sample);
    }
  }
}

}  // namespace

void VideoPlayer_Open(const char* path) {
  if (g_video.availability == 0) g_video.availability = 2;  // the decoders are linked in
  if (g_video.availability != 2) return;
  if (g_video.player == nullptr) {
    g_video.player = std::make_unique<VideoPlayer>();
  } else if (g_video.player->state.load() != kVideoStateClosed) {
    g_DebugConsole->Output("Please close video player before attempting to play a new one\n");
    return;
  }
  VideoPlayer* p = g_video.player.get();
  p->appliedVolume = -1.0;
  p->requestedVolume = 1.0;
  if (Video_OpenFile(p, path) != 0) {
    g_DebugConsole->Output("Video player being freed\n");
    HostVideo_Close(p->reader);
    g_video.player.reset();
  }
}

int32_t VideoPlayer_GetFrame(uint8_t* destination, int32_t width, int32_t height) {
  VideoPlayer* p = g_video.player.get();
  if (p == nullptr || p->reader == nullptr) return 0;
  if (p->state.load() == kVideoStatePaused || p->playbackTime < p->videoPosition) return 2;
  Video_ReadForDraw(p);
  if (!p->hasKept) return 2;
  size_t bytes = 0;
  const uint8_t* pixels = HostVideo_FramePixels(p->reader, &bytes);
  if (pixels == nullptr || p->stride <= 0 || bytes < static_cast<size_t>(height) * static_cast<size_t>(p->stride) ||
      width * 4 > p->stride)
    return 0;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* from = pixels + static_cast<size_t>(row) * static_cast<size_t>(p->stride);
    uint8_t* to = destination + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x) {
      to[x * 4 + 0] = from[x * 4 + 2];
      to[x * 4 + 1] = from[x * 4 + 1];
      to[x * 4 + 2] = from[x * 4 + 0];
      to[x * 4 + 3] = 255;
    }
  }
  return 1;
}

void VideoPlayer_Update() {
  VideoPlayer* p = g_video.player.get();
  if (p == nullptr) return;
  if (p->requestedVolume != p->appliedVolume) {
    p->appliedVolume = p->requestedVolume;
    if (VideoAudioQueue* a = g_video.audio.get()) {
      a->gain = p->appliedVolume;
      if (a->sound >= 0 && Audio_SoundIsPlaying(a->sound)) Audio_SoundSetGain(a->sound, static_cast<float>(a->gain), 0);
    }
  }
  if (p->state.load() == kVideoStatePlaying && p->clockStarted) {
    p->playbackTime = HostVideo_AddTicks(p->playbackTime, HostVideo_TicksFromMicroseconds(g_FrameState.deltaTime));
  }
  if (p->state.load() == kVideoStateEnding) {
    p->state.exchange(kVideoStateClosed);
    Video_FreeAudioQueue();
    HostVideo_Close(p->reader);
    p->reader = nullptr;
    p->hasKept = false;
    Video_PostEvent("video_end");
  }
}

int32_t VideoPlayer_GetStatus() {
  const VideoPlayer* p = g_video.player.get();
  if (p == nullptr) return 0;
  switch (p->state.load()) {
    case kVideoStateReady: return 1;
    case kVideoStatePlaying: return 2;
    case kVideoStatePaused: return 3;
    default: return 0;
  }
}

int32_t VideoPlayer_CheckState() {
  const VideoPlayer* p = g_video.player.get();
  return p != nullptr && p->state.load() != kVideoStateClosed ? 0 : -1;
}

int32_t VideoPlayer_GetWidth() { return g_video.player != nullptr ? g_video.player->width : 0; }
int32_t VideoPlayer_GetHeight() { return g_video.player != nullptr ? g_video.player->height : 0; }
void VideoPlayer_SetLoop(bool loop) {
  if (g_video.player != nullptr) g_video.player->loop = loop;
}
bool VideoPlayer_IsLooping() { return g_video.player != nullptr && g_video.player->loop; }
double VideoPlayer_GetDuration() {
  return g_video.player != nullptr ? static_cast<double>(g_video.player->duration / 10000) : 0.0;
}
double VideoPlayer_GetPosition() {
  return g_video.player != nullptr ? static_cast<double>(g_video.player->videoPosition / 10000) : 0.0;
}
int32_t VideoPlayer_GetFormat() { return 0; }

void VideoPlayer_Seek(double milliseconds) {
  VideoPlayer* p = g_video.player.get();
  if (p == nullptr) return;
  if ((p->characteristics & kVideoCanSeek) == 0) {
    g_DebugConsole->Output("Error seeking video (No capability)\n");
    return;
  }
  if (p->reader == nullptr) return;
  // A target before the start is the start; past a known end, the end.
  int64_t target = std::max<int64_t>(HostVideo_TicksFromMilliseconds(milliseconds), 0);
  if (p->duration > 0) target = std::min(target, p->duration);
  if (!HostVideo_Seek(p->reader, target)) {
    Video_Report("Error seeking video");
    return;
  }
  // A pass from a position of the game's choosing may end without a frame to show; only a pass
  // from the loop's own restart tells that the stream is damaged.
  p->restartUnshown = false;
  // The clock and the position move to the target: left where they were, a seek back would read
  // its way to the old time at once, and a seek forward would hold its first picture until the
  // clock got there.
  p->playbackTime = p->videoPosition = target;
  p->seeking = true;
  p->seekTarget = target;
}

void VideoPlayer_SetVolume(double volume) {
  VideoPlayer* p = g_video.player.get();
  if (p == nullptr || volume == p->appliedVolume) return;
  p->requestedVolume = volume;
  if (VideoAudioQueue* a = g_video.audio.get()) {
    a->gain = volume;
    if (a->sound >= 0 && Audio_SoundIsPlaying(a->sound)) Audio_SoundSetGain(a->sound, static_cast<float>(volume), 0);
  }
}

double VideoPlayer_GetVolume() {
  const VideoAudioQueue* a = g_video.audio.get();
  if (g_video.player == nullptr || a == nullptr) return 1.0;
  return a->sound >= 0 && Audio_SoundIsPlaying(a->sound) ? a->gain : 0.0;
}

void VideoPlayer_Pause() {
  if (VideoPlayer* p = g_video.player.get()) {
    int32_t expected = kVideoStatePlaying;
    p->state.compare_exchange_strong(expected, kVideoStatePaused);
  }
}

void VideoPlayer_Resume() {
  if (VideoPlayer* p = g_video.player.get()) {
    int32_t expected = kVideoStatePaused;
    p->state.compare_exchange_strong(expected, kVideoStatePlaying);
  }
}

void VideoPlayer_Close() {
  if (VideoPlayer* p = g_video.player.get()) {
    if (p->state.load() != kVideoStateClosed) p->state.exchange(kVideoStateEnding);
  }
}

bool VideoPlayer_Exists() { return g_video.player != nullptr; }

void VideoPlayer_Shutdown() {
  Video_FreeAudioQueue();
  if (g_video.player != nullptr) HostVideo_Close(g_video.player->reader);
  g_video = VideoState{};
}
