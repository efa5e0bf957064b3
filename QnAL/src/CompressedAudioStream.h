// CompressedAudioStream: encoded sound turned into blocks of interleaved PCM: Ogg Vorbis from
// memory or from a file (through the integer Vorbis decoder), and RIFF/WAVE PCM from a file.
// A Vorbis image is vetted whole (VorbisHeaders) before the decoder sees any of it.
//
// Owns: a stream owns its decoder state and its open file; the owner calls Close before
// destroying an open stream.
// Does not: allocate per Read: chunks come from the caller (a BufferQueue).
// Threads: one thread at a time: the decoding task's worker, or the caller of ReadInfo and
// DecodeAll with a private stream.
#pragma once

#include <cstdint>
#include <string>

class BufferChunk;
struct AudioFile;

struct StreamInfo {
  double duration = -1.0;
  int32_t rate = 0;
  int32_t channels = 0;
};

enum StreamState : int32_t {
  kStreamClosed = 0,
  kStreamOpening = 1,
  kStreamReady = 2,
  kStreamEnded = 3,
  kStreamFailed = 4,
};

class CompressedAudioStream {
 public:
  virtual ~CompressedAudioStream() = default;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void SetError(const char* text) = 0;
  virtual void Read(BufferChunk* chunk) = 0;
  virtual void Seek(double seconds) = 0;

  void SetLooping(bool on);
  void SetLoopStart(double seconds);
  void SetLoopEnd(double seconds);
  bool IsActive() const { return state == kStreamReady || state == kStreamEnded; }
  bool InLoopRegion() const { return loopStart <= position && position < loopEnd; }
  void Refresh();

  const void* sourceData = nullptr;  // memory streams: the encoded image ...
  int64_t sourceSize = 0;            // ... and its size, which bounds the memory reader
  AudioFile* sourceFile = nullptr;   // file streams once opened
  int64_t encodedSize = 0;
  int64_t length = 0;
  int64_t readPos = 0;
  int64_t position = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  bool looping = false;
  StreamInfo info;
  int32_t state = kStreamClosed;
  std::string error;

 protected:
  int64_t FramesAt(double seconds) const;
};

struct VorbisDecoder;

class VorbisStream : public CompressedAudioStream {
 public:
  VorbisStream();
  ~VorbisStream() override;
  void Close() override;
  void SetError(const char* text) override;
  void Read(BufferChunk* chunk) override;
  void Seek(double seconds) override;

 protected:
  // Reads rate, channels and lengths after the decoder opened; false (with SetError) on failure.
  bool ReadStreamInfo();
  VorbisDecoder* m_decoder;
  bool m_decoderOpen = false;
};

class VorbisMemoryStream : public VorbisStream {
 public:
  VorbisMemoryStream(const void* data, int64_t size);
  void Open() override;
  static bool ReadInfo(const void* data, int64_t size, StreamInfo* out);
  // The whole sound decoded into one chunk whose data the caller frees with Audio_Free (chunk and
  // data both); null on failure.
  static BufferChunk* DecodeAll(const void* data, int64_t size);
};

class VorbisFileStream : public VorbisStream {
 public:
  explicit VorbisFileStream(const char* path) : m_path(path ? path : "") {}
  void Open() override;
  static bool ReadInfo(const char* path, StreamInfo* out);

 private:
  static void OnOpen(AudioFile* file, void* self);
  static void OnFail(void* self);
  std::string m_path;
};

struct WavHeader {
  uint32_t riffId = 0, riffSize = 0, waveId = 0;
  uint16_t formatTag = 0, channels = 0;
  uint32_t sampleRate = 0, byteRate = 0;
  uint16_t blockAlign = 0, bitsPerSample = 0;
  uint32_t dataSize = 0;
  int32_t dataOffset = 0;
  AudioFile* file = nullptr;
  std::string error;
};

// Reads the header of an open file; false with the header's error text set.
bool WavHeader_Parse(AudioFile* file, WavHeader* header);

class WavFileStream : public CompressedAudioStream {
 public:
  explicit WavFileStream(const char* path) : m_path(path ? path : "") {}
  ~WavFileStream() override = default;
  void Open() override;
  void Close() override;
  void SetError(const char* text) override;
  void Read(BufferChunk* chunk) override;
  void Seek(double seconds) override;
  static bool ReadInfo(const char* path, StreamInfo* out);

 private:
  static void OnOpen(AudioFile* file, void* self);
  static void OnFail(void* self);
  void UpdatePosition();
  std::string m_path;
  WavHeader m_header;
};

const char* Vorbis_ErrorText(int code);
