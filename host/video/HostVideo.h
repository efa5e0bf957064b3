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
//
// Reading decodes; it does not convert. A file may hold far more frames than anyone sees (a game
// that falls behind skips them), so only the frame a caller asks pixels for is converted, into one
// block that lives as long as the reader.
//
// Times are 100-ns ticks. Every conversion into or out of ticks (milliseconds, microseconds, a
// stream's time base) saturates at the 64-bit range, so a hostile time stamp or duration reads as
// far away, never as wrapped or undefined.
//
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

// A video frame's pixels are not in the sample: HostVideo_FramePixels gives those of the last frame
// read.
struct HostVideoSample {
  int32_t kind = kHostVideoNoSample;
  int32_t stream = -1;
  int64_t time = 0;      // 100-ns units
  int64_t duration = 0;  // 100-ns units, 0 when unknown
  int32_t stride = 0;    // bytes per row of the frame's converted pixels
  int32_t packets = 0;   // packets read from the file to get this sample
  bool endOfStream = false;
  std::vector<uint8_t> data;  // sound: 16-bit interleaved PCM
};

// What readers have done since the process started; tests bound a draw's work with them.
struct HostVideoCounters {
  int64_t packetsRead = 0;
  int64_t framesDecoded = 0;    // video frames that came out of a decoder
  int64_t framesConverted = 0;  // of those, converted to 32-bit rows
  int64_t blocksAllocated = 0;  // pixel blocks made for the conversions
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
// The last video frame read, as height rows of width 32-bit pixels (bytes blue, green, red, unused)
// the sample's stride apart, and their byte count; null before the first frame or when it
// cannot be converted. The pixels stay valid until the next call or the reader's close; a seek
// keeps the frame.
const uint8_t* HostVideo_FramePixels(HostVideoReader* reader, size_t* bytes);
// Moves to the key frame at or before the time (100-ns units); false when the file cannot seek.
bool HostVideo_Seek(HostVideoReader* reader, int64_t time);
void HostVideo_Close(HostVideoReader* reader);
HostVideoCounters HostVideo_Counters();

// Saturating conversions and sums of ticks; NaN milliseconds are 0.
int64_t HostVideo_TicksFromMilliseconds(double milliseconds);
int64_t HostVideo_TicksFromMicroseconds(int64_t microseconds);
int64_t HostVideo_AddTicks(int64_t a, int64_t b);
