// HostVideo: our stand-in for the media source reader the video player reads from: a local video
// file opened and decoded sample by sample, video frames as 32-bit rows (bytes blue, green, red,
// unused) and sound as 16-bit interleaved PCM, with the file's duration, whether it can seek, and
// seeking. Built on Debian's libavformat, libavcodec, libswscale and libswresample.
//
// The libraries' own diagnostics go through one sink, at most kHostVideoLogLines of them per
// opened file: a damaged stream makes the decoder complain about every packet, and a looping
// video reads its packets again and again.
//
// Only local files open (no network protocols, no playlists or concatenations), of a short list of
// containers and codecs; frame sides must lie in 1..16384.
// Threads: one reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostVideoReader;

struct HostVideoInfo {
  int32_t width = 0;
  int32_t height = 0;
  int64_t duration = 0;  // 100-ns units
  bool seekable = false;
  int32_t videoStream = -1;
  int32_t audioStream = -1;
  int32_t sampleRate = 0;
  int32_t channels = 0;  // 1 or 2 after conversion
};

enum HostVideoSampleKind : int32_t { kHostVideoNoSample = 0, kHostVideoFrame = 1, kHostVideoAudio = 2 };

struct HostVideoSample {
  int32_t kind = kHostVideoNoSample;
  int32_t stream = -1;
  int64_t time = 0;      // 100-ns units
  int64_t duration = 0;  // 100-ns units, 0 when unknown
  int32_t stride = 0;    // bytes per frame row
  bool endOfStream = false;
  std::vector<uint8_t> data;
};

constexpr int32_t kHostVideoMaxSide = 16384;
constexpr int32_t kHostVideoLogLines = 20;
// Packets one read may take without any sample coming out before it answers "no sample yet", so
// that a file whose packets all fail to decode is read over several steps, not in one.
constexpr int32_t kHostVideoPacketsPerRead = 256;

// Where the libraries' diagnostics go once a file has been opened; null writes them to standard
// error. The sink may be called from the decoders' threads.
using HostVideoLogSink = void (*)(const char* line);
void HostVideo_SetLogSink(HostVideoLogSink sink);

// The reader for a local file, or null with the reason.
HostVideoReader* HostVideo_Open(const char* path, std::string* error);
const HostVideoInfo& HostVideo_Info(const HostVideoReader* reader);
// The next decoded sample of either stream; at the end a sample with endOfStream and no data; a
// sample of kind kHostVideoNoSample when kHostVideoPacketsPerRead packets gave nothing. False when
// reading failed.
bool HostVideo_ReadSample(HostVideoReader* reader, HostVideoSample* out);
// Moves to the time (100-ns units); false when the file cannot seek there.
bool HostVideo_Seek(HostVideoReader* reader, int64_t time);
void HostVideo_Close(HostVideoReader* reader);
