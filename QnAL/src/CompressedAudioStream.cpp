// CompressedAudioStream: Ogg Vorbis and WAV streams (see the header).
#include "QnAL/src/CompressedAudioStream.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/BufferQueue.h"
#include "QnAL/src/VorbisHeaders.h"

// Holds tremor's decoder state. VorbisStream reaches it through the m_decoder pointer, so code
// that only sees that pointer does not need the tremor header.
struct VorbisDecoder {
  OggVorbis_File file;
};

namespace {

// WavHeader_Parse takes these rates alone: a file at 8000 or 96000 Hz is refused.
constexpr int32_t kWavSampleRates[] = {5512, 11025, 22050, 32000, 44100, 48000};
// The "RIFF" id, a 32-bit size and the "WAVE" id, 4 bytes each.
constexpr int kWavRiffBytes = 12;
// The PCM fields of a 'fmt' chunk. A longer chunk is accepted and its remainder skipped; a shorter
// one is refused.
constexpr int kWavFormatBytes = 16;
// Whole-sound decodes larger than this are refused: the length comes from the file.
constexpr int64_t kMaxDecodeAllBytes = int64_t{1} << 30;

// The top byte is widened to unsigned before the shift, since a value of 0x80 or more would not
// fit a signed int. Bytes 44 AC 00 00 give 0xAC44, that is 44100.
uint32_t LE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// ---- Memory reader over sourceData / sourceSize / readPos ----------------------------------------
// The reader is bounded by the image's own size, not by encodedSize: once open, encodedSize holds
// the decoder's encoded length, which leaves out the headers and would cut the sound short.

size_t MemoryRead(void* buffer, size_t size, size_t count, void* self) {
  auto* s = static_cast<CompressedAudioStream*>(self);
  const uint64_t want = static_cast<uint64_t>(size) * count;
  // The cast to unsigned relies on readPos staying within 0..sourceSize, which MemorySeek keeps by
  // clamping and this function by never copying more than is left.
  const uint64_t left = static_cast<uint64_t>(s->sourceSize - s->readPos);
  const uint64_t n = std::min(want, left);
  // An empty image may have no memory at all: nothing is read from it, not even through memcpy.
  if (n == 0) return 0;
  memcpy(buffer, static_cast<const uint8_t*>(s->sourceData) + s->readPos, n);
  // The result counts bytes, which equals fread's item count when size is 1, as MemoryReadForCheck
  // passes it.
  s->readPos += static_cast<int64_t>(n);
  return n;
}

// Out-of-range targets fail with -1 but still leave readPos at the nearer end of the image. With
// 1000 bytes, SEEK_END and -58 lands on 942. The end itself is a valid target, which the decoder
// needs when it measures the stream.
int MemorySeek(void* self, ogg_int64_t offset, int origin) {
  auto* s = static_cast<CompressedAudioStream*>(self);
  int64_t target = 0;
  switch (origin) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = s->readPos + offset; break;
    case SEEK_END: target = s->sourceSize + offset; break;
    default: return -1;
  }
  if (target > s->sourceSize) {
    s->readPos = s->sourceSize;
    return -1;
  }
  if (target < 0) {
    s->readPos = 0;
    return -1;
  }
  s->readPos = target;
  return 0;
}

// Nothing to release: the image belongs to whoever made the stream, and ov_clear calls this all
// the same.
int MemoryClose(void*) { return 0; }
long MemoryTell(void* self) { return static_cast<long>(static_cast<CompressedAudioStream*>(self)->readPos); }

constexpr ov_callbacks kMemoryCallbacks = {MemoryRead, MemorySeek, MemoryClose, MemoryTell};

size_t FileRead(void* buffer, size_t size, size_t count, void* file) {
  return AudioFile_Read(buffer, size, count, static_cast<AudioFile*>(file));
}
int FileSeek(void* file, ogg_int64_t offset, int origin) {
  // AudioFile_Seek takes a 32-bit offset, so a larger one is refused here instead of being cut to
  // a wrong place.
  if (offset > INT32_MAX || offset < INT32_MIN) return -1;
  return AudioFile_Seek(static_cast<AudioFile*>(file), static_cast<int32_t>(offset), origin);
}
// ov_clear ends up here, so once the decoder has opened a file, clearing the decoder is what
// closes it.
int FileClose(void* file) { return AudioFile_Close(static_cast<AudioFile*>(file)); }
long FileTell(void* file) { return AudioFile_Tell(static_cast<AudioFile*>(file)); }

constexpr ov_callbacks kFileCallbacks = {FileRead, FileSeek, FileClose, FileTell};

bool ReadExact(AudioFile* file, void* out, size_t n) { return AudioFile_Read(out, 1, n, file) == n; }

// The header check reads the image through the same readers the decoder will use.
size_t MemoryReadForCheck(void* buffer, size_t bytes, void* self) { return MemoryRead(buffer, 1, bytes, self); }
size_t FileReadForCheck(void* buffer, size_t bytes, void* file) { return FileRead(buffer, 1, bytes, file); }

}  // namespace

// Maps the library's negative OV_ codes, such as -128 for OV_EREAD and -131 for OV_EINVAL. The
// results are string literals, so the pointers stay valid. Each ends in a newline because the log
// calls print the stored error without adding one.
const char* Vorbis_ErrorText(int code) {
  switch (code) {
    case -1: return "The call returned a 'false' status.\n";
    case -2: return "Reached end of file.\n";
    case -3:
      return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
             "recapture, or a corrupt page)\n";
    case -128: return "A read from media returned an error.\n";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.\n";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.\n";
    case -131: return "Invalid argument value.\n";
    case -132: return "Bitstream/page/packet is not Vorbis data.\n";
    case -133: return "Invalid Vorbis bitstream header.\n";
    case -134: return "Vorbis version mismatch.\n";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.\n";
    case -136: return "Invalid packet submitted to vorbis_synthesis.\n";
    case -137:
      return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.\n";
    case -138: return "Bitstream is not seekable.\n";
    default: return "Unknown error code.\n";
  }
}

// ---- Base ----------------------------------------------------------------------------------------

int64_t CompressedAudioStream::FramesAt(double seconds) const {
  // Converting an out-of-range double to an integer is undefined, so NaN and huge values are
  // caught before the cast; 9.2e18 lies just below 2^63. The cast drops the fraction: 0.5 s at
  // 11025 Hz is 5512.5 and gives frame 5512.
  const double frames = info.rate * seconds;
  if (std::isnan(frames)) return 0;
  if (frames >= 9.2e18) return INT64_MAX;
  if (frames <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(frames);
}

void CompressedAudioStream::SetLooping(bool on) {
  looping = on;
  Refresh();
}

// Keeps loopStart below both length and the current loopEnd, so the order of calls matters when
// both ends move. With a loop of 0..500, asking for start 600 before the end has been raised gives
// 499.
void CompressedAudioStream::SetLoopStart(double seconds) {
  int64_t v = FramesAt(seconds);
  if (v >= length) v = std::max<int64_t>(length - 1, 0);
  if (v < 0) v = 0;
  if (v >= loopEnd) v = std::max<int64_t>(loopEnd - 1, 0);
  loopStart = v;
  Refresh();
}

void CompressedAudioStream::SetLoopEnd(double seconds) {
  int64_t v = FramesAt(seconds);
  // Zero means no explicit end, so the loop runs to the end of the stream.
  if (v == 0 || v > length) v = length;
  if (v < 0) v = 1;
  // Leaves the loop at least one frame long: with loopStart 400 and a requested end of 300, the
  // end becomes 401. The min keeps it from passing the stream's length.
  if (v <= loopStart) v = std::min(loopStart + 1, length);
  loopEnd = v;
  Refresh();
}

// Brings an ended stream back to ready once a seek or a loop change gives it something to play.
// Closed and failed streams are left alone, so this cannot hide an error.
void CompressedAudioStream::Refresh() {
  if (state == kStreamEnded && (position < length || (looping && InLoopRegion()))) state = kStreamReady;
}

// ---- Vorbis --------------------------------------------------------------------------------------

VorbisStream::VorbisStream() : m_decoder(new VorbisDecoder()) {}

VorbisStream::~VorbisStream() {
  // ov_clear may only run on a decoder that was opened; m_decoderOpen records that, and Close
  // resets it so the decoder is not cleared twice.
  if (m_decoderOpen) ov_clear(&m_decoder->file);
  delete m_decoder;
}

void VorbisStream::Close() {
  if (m_decoderOpen) {
    ov_clear(&m_decoder->file);
    m_decoderOpen = false;
    // For a file stream, ov_clear has just closed this file through FileClose, so the pointer is
    // dropped without another close.
    sourceFile = nullptr;
  }
  state = kStreamClosed;
}

// Close sets the state to closed, so the failed state must be stored after it.
void VorbisStream::SetError(const char* text) {
  Close();
  state = kStreamFailed;
  error = text;
}

// Runs after the decoder is open and the state is ready. A refusal goes through SetError, which
// clears the decoder and replaces ready with failed, so callers look at the state afterwards.
bool VorbisStream::ReadStreamInfo() {
  vorbis_info* vi = ov_info(&m_decoder->file, -1);
  if (!vi) return SetError("Failed to retrieve vorbis info\n"), false;
  if (vi->rate <= 0) return SetError("Sample rate was invalid\n"), false;
  if (vi->channels <= 0) return SetError("Number of channels was invalid\n"), false;
  const ogg_int64_t encoded = ov_raw_total(&m_decoder->file, -1);
  if (encoded == OV_EINVAL) return SetError("Failed to read the length of the encoded stream\n"), false;
  if (encoded <= 0) return SetError("Encoded stream contained no data\n"), false;
  const ogg_int64_t decoded = ov_pcm_total(&m_decoder->file, -1);
  if (decoded == OV_EINVAL) return SetError("Failed to read the length of the decoded stream\n"), false;
  if (decoded <= 0) return SetError("Decoded stream contained no data\n"), false;
  info = {static_cast<double>(decoded) / vi->rate, static_cast<int32_t>(vi->rate), vi->channels};
  encodedSize = encoded;
  // The default loop end is the whole stream; this replaces a loopEnd set before opening.
  length = loopEnd = decoded;
  return true;
}

// Fills the chunk until it is full, the stream ends or an error occurs. One marker records where
// the chunk starts in the stream, and each wrap to loopStart adds another, so a frame in the chunk
// can be traced back to its stream position.
void VorbisStream::Read(BufferChunk* chunk) {
  // tremor's ov_read delivers 16-bit samples, hence 2 bytes each.
  chunk->SetFormat(info.rate, info.channels, 2);
  const int64_t f = 2 * static_cast<int64_t>(info.channels);
  if (f <= 0) return;
  chunk->PushMarker(chunk->Used() / f, position);
  for (;;) {
    const int64_t free = chunk->FreeBytes();
    if (free <= 0) break;
    int64_t request = free;
    // A read that starts before the loop stops at its end too, or a loop shorter than a chunk
    // would be played past its end once.
    if (looping && position < loopEnd) request = std::min(free / f, loopEnd - position) * f;
    // ov_read takes its length as an int. It may also return less than asked, which is why the
    // outer loop goes on until the chunk is full.
    request = std::min<int64_t>(request, INT32_MAX);
    int bitstream = 0;
    const long got = ov_read(&m_decoder->file, reinterpret_cast<char*>(chunk->WritePosition()),
                             static_cast<int>(request), &bitstream);
    if (got == 0) {
      state = kStreamEnded;
      break;
    }
    // Every negative code fails the stream, an interruption in the data (-3) included. Bytes
    // already added to the chunk stay there.
    if (got < 0) {
      SetError(Vorbis_ErrorText(static_cast<int>(got)));
      break;
    }
    chunk->Advance(got);
    const int64_t before = position;
    position = ov_pcm_tell(&m_decoder->file);
    // Wraps only when this read crossed the loop end, so a stream placed at or past loopEnd plays
    // on to its real end. In stereo, with 1000 frames left to loopEnd and an empty chunk, the
    // request is 4000 bytes; after the seek the marker says that chunk frame 1000 continues at
    // loopStart.
    if (looping && before < loopEnd && position >= loopEnd) {
      const int rc = ov_pcm_seek(&m_decoder->file, loopStart);
      if (rc != 0) {
        SetError(Vorbis_ErrorText(rc));
        break;
      }
      position = ov_pcm_tell(&m_decoder->file);
      chunk->PushMarker(chunk->Used() / f, position);
    }
  }
}

// Does nothing when already at the target or when no decoder is open. Otherwise the target is
// clamped to 0..length, and the position is read back from the decoder. 1.5 s at 44100 Hz asks for
// frame 66150.
void VorbisStream::Seek(double seconds) {
  const int64_t target = FramesAt(seconds);
  if (target == position || !m_decoderOpen) return;
  const int rc = ov_pcm_seek(&m_decoder->file, std::clamp<int64_t>(target, 0, length));
  if (rc != 0) return SetError(Vorbis_ErrorText(rc));
  position = ov_pcm_tell(&m_decoder->file);
  Refresh();
}

// Keeps the pointer without copying the bytes, so the caller must keep the image alive while the
// stream is in use. A negative size is read as an empty image.
VorbisMemoryStream::VorbisMemoryStream(const void* data, int64_t size) {
  sourceData = data;
  sourceSize = size > 0 ? size : 0;
  encodedSize = size;
}

void VorbisMemoryStream::Open() {
  state = kStreamOpening;
  readPos = 0;
  VorbisHeadersReport report;
  if (!VorbisHeaders_Check(MemoryReadForCheck, this, &report)) return SetError(report.refusal.c_str());
  // The header check advanced readPos; the decoder has to start from the first byte again.
  readPos = 0;
  const int rc = ov_open_callbacks(this, &m_decoder->file, nullptr, 0, kMemoryCallbacks);
  if (rc != 0) return SetError(Vorbis_ErrorText(rc));
  // Must be set before ReadStreamInfo, because a refusal there clears the decoder only if this
  // flag is on.
  m_decoderOpen = true;
  state = kStreamReady;
  ReadStreamInfo();
}

bool VorbisMemoryStream::ReadInfo(const void* data, int64_t size, StreamInfo* out) {
  VorbisMemoryStream stream(data, size);
  stream.Open();
  if (stream.state != kStreamReady) {
    AudioLog(kQnALLogError, "%s", stream.error.c_str());
    return false;
  }
  if (out) *out = stream.info;
  stream.Close();
  return true;
}

// Decodes a whole image into one chunk, or logs and returns null. The chunk does not own its
// samples: the caller must pass Data() to Audio_Free as well as delete the chunk.
BufferChunk* VorbisMemoryStream::DecodeAll(const void* data, int64_t size) {
  VorbisMemoryStream stream(data, size);
  stream.Open();
  if (stream.state != kStreamReady) {
    AudioLog(kQnALLogError, "%s", stream.error.c_str());
    return nullptr;
  }
  const int64_t frames = stream.length;
  const int64_t channels = stream.info.channels;
  // Dividing the limit avoids overflow in frames * channels * 2, as the frame count comes from the
  // file. For stereo the limit is 268435456 frames.
  if (frames <= 0 || channels <= 0 || frames > kMaxDecodeAllBytes / (2 * channels)) {
    AudioLog(kQnALLogError, "Error: Decoded sound would need more than %lld bytes; not decoded\n",
             static_cast<long long>(kMaxDecodeAllBytes));
    stream.Close();
    return nullptr;
  }
  const int64_t bytes = frames * channels * 2;
  auto* samples = static_cast<uint8_t*>(Audio_Alloc(static_cast<size_t>(bytes)));
  auto* chunk = new BufferChunk();
  chunk->Init(samples, bytes, -1);
  stream.Read(chunk);
  if (stream.state == kStreamFailed) {
    AudioLog(kQnALLogError, "%s", stream.error.c_str());
    delete chunk;
    Audio_Free(samples);
    return nullptr;
  }
  // Read stops without an end mark once the chunk is exactly full, so free space or a position
  // short of length means fewer frames came than announced. The chunk is still returned, and
  // Used() tells how much is real.
  if (chunk->FreeBytes() > 0 || stream.position != stream.length)
    AudioLog(kQnALLogWarning, "Warning: Memory stream did not finish where expected\n");
  stream.Close();
  return chunk;
}

void VorbisFileStream::Open() {
  state = kStreamOpening;
  // The outcome arrives through OnOpen or OnFail with this stream as self. ReadInfo looks at the
  // state right after Open, so it counts on one of them having run by then.
  AudioFile_Open(m_path.c_str(), this, OnOpen, OnFail);
}

void VorbisFileStream::OnOpen(AudioFile* file, void* self) {
  auto* s = static_cast<VorbisFileStream*>(self);
  // The file is ours until the decoder holds it: a refused allocation in the check closes it.
  VorbisHeadersReport report;
  bool valid = false;
  try {
    valid = VorbisHeaders_Check(FileReadForCheck, file, &report);
  } catch (const std::bad_alloc&) {
    AudioFile_Close(file);
    throw;
  }
  if (!valid) {
    AudioFile_Close(file);
    return s->SetError(report.refusal.c_str());
  }
  // The check consumed the headers, and the decoder must read them again from the start.
  if (AudioFile_Seek(file, 0, SEEK_SET) != 0) {
    AudioFile_Close(file);
    return s->SetError(Vorbis_ErrorText(OV_EREAD));
  }
  const int rc = ov_open_callbacks(file, &s->m_decoder->file, nullptr, 0, kFileCallbacks);
  if (rc != 0) {
    // A failed ov_open_callbacks leaves the data source with the caller, so the file is closed
    // here. m_decoderOpen is still false, so SetError does not touch it.
    AudioFile_Close(file);
    return s->SetError(Vorbis_ErrorText(rc));
  }
  s->m_decoderOpen = true;
  s->sourceFile = file;
  s->state = kStreamReady;
  s->ReadStreamInfo();
}

void VorbisFileStream::OnFail(void* self) { static_cast<VorbisFileStream*>(self)->SetError("Failed to open file stream\n"); }

bool VorbisFileStream::ReadInfo(const char* path, StreamInfo* out) {
  VorbisFileStream stream(path);
  stream.Open();
  if (stream.state != kStreamReady) {
    // Must match the text OnFail sets. The comparison keeps the log from printing the same
    // sentence twice; other errors are appended as detail.
    if (stream.error == "Failed to open file stream\n")
      AudioLog(kQnALLogError, "Error: Failed to open file stream\n");
    else
      AudioLog(kQnALLogError, "Error: Failed to open file stream: %s\n", stream.error.c_str());
    return false;
  }
  if (out) *out = stream.info;
  stream.Close();
  return true;
}

// ---- WAV -----------------------------------------------------------------------------------------

bool WavHeader_Parse(AudioFile* file, WavHeader* h) {
  h->file = file;
  auto fail = [h](const char* text) {
    h->error = text;
    h->file = nullptr;
    return false;
  };
  uint8_t riff[kWavRiffBytes];
  if (!ReadExact(file, riff, sizeof riff)) return fail("Failed to read RIFF header\n");
  h->riffId = LE32(riff);
  h->riffSize = LE32(riff + 4);
  h->waveId = LE32(riff + 8);
  if (memcmp(riff, "RIFF", 4) != 0) return fail("File is not of RIFF format\n");
  // The size counts what follows its own field, so it must cover at least the 4-byte "WAVE" id.
  if (h->riffSize < 4) return fail("RIFF chunk size is invalid\n");
  if (memcmp(riff + 8, "WAVE", 4) != 0) return fail("File is not of WAV format\n");
  bool haveFormat = false, haveData = false;
  while (!(haveFormat && haveData)) {
    uint8_t header[8];
    if (!ReadExact(file, header, sizeof header)) break;
    const uint32_t size = LE32(header + 4);
    // Chunks of odd size are followed by one pad byte.
    const int64_t skip = static_cast<int64_t>(size) + (size & 1);
    // Three bytes are compared; the fourth, normally a space, is not checked.
    if (memcmp(header, "fmt", 3) == 0) {
      uint8_t fmt[kWavFormatBytes];
      if (size < kWavFormatBytes || !ReadExact(file, fmt, sizeof fmt)) return fail("Failed to read 'fmt' subchunk\n");
      // Skips what follows the 16 known bytes: a chunk of size 18 leaves 2 to pass over.
      if (skip > kWavFormatBytes && AudioFile_Seek(file, static_cast<int32_t>(skip - kWavFormatBytes), 1) != 0)
        return fail("Failed to read 'fmt' subchunk\n");
      h->formatTag = LE16(fmt);
      h->channels = LE16(fmt + 2);
      h->sampleRate = LE32(fmt + 4);
      h->byteRate = LE32(fmt + 8);
      h->blockAlign = LE16(fmt + 12);
      h->bitsPerSample = LE16(fmt + 14);
      if (h->formatTag != 1) return fail("Invalid 'fmt' subchunk: Format is not uncompressed PCM\n");
      if (h->channels != 1 && h->channels != 2) return fail("Invalid 'fmt' subchunk: Number of channels is not supported\n");
      if (std::find(std::begin(kWavSampleRates), std::end(kWavSampleRates), static_cast<int32_t>(h->sampleRate)) ==
          std::end(kWavSampleRates))
        return fail("Invalid 'fmt' subchunk: Sample rate is not supported\n");
      if (h->bitsPerSample != 8 && h->bitsPerSample != 16) return fail("Invalid 'fmt' subchunk: Bit depth is not supported\n");
      // The derived fields must agree with the basic ones: 44100 Hz, 2 channels and 16 bits need a
      // byte rate of 176400 and a block align of 4. Later code divides by blockAlign, which this
      // makes nonzero.
      if (h->byteRate != h->sampleRate * h->channels * h->bitsPerSample / 8u)
        return fail("Invalid 'fmt' subchunk: Byte rate is invalid\n");
      if (h->blockAlign != h->channels * h->bitsPerSample / 8) return fail("Invalid 'fmt' subchunk: Block align is invalid\n");
      haveFormat = true;
    } else if (memcmp(header, "data", 4) == 0) {
      h->dataSize = size;
      h->dataOffset = AudioFile_Tell(file);
      haveData = true;
    } else {
      // Leaving the loop here reports whichever chunk has not been found yet.
      if (skip > INT32_MAX || AudioFile_Seek(file, static_cast<int32_t>(skip), 1) != 0) break;
    }
  }
  if (!haveFormat) return fail("Failed to find 'fmt' subchunk\n");
  if (!haveData) return fail("Failed to find 'data' subchunk\n");
  return true;
}

void WavFileStream::Open() {
  state = kStreamOpening;
  AudioFile_Open(m_path.c_str(), this, OnOpen, OnFail);
}

void WavFileStream::OnOpen(AudioFile* file, void* self) {
  auto* s = static_cast<WavFileStream*>(self);
  if (!WavHeader_Parse(file, &s->m_header)) {
    AudioFile_Close(file);
    // SetError closes the stream first, and Close replaces m_header, so the message is copied out
    // before that.
    const std::string text = s->m_header.error;
    return s->SetError(text.c_str());
  }
  s->sourceFile = file;
  s->state = kStreamReady;
  const WavHeader& h = s->m_header;
  // Duration is bytes over bytes per second: 176400 bytes of 16-bit stereo at 44100 Hz last 1 s
  // and hold 44100 frames. A data chunk of size 0 is accepted, and the first Read then ends the
  // stream.
  s->info = {static_cast<double>(h.dataSize) / (static_cast<double>(h.blockAlign) * h.sampleRate),
             static_cast<int32_t>(h.sampleRate), h.channels};
  s->length = s->encodedSize = s->loopEnd = h.dataSize / h.blockAlign;
}

void WavFileStream::OnFail(void* self) { static_cast<WavFileStream*>(self)->SetError("Failed to open file stream\n"); }

void WavFileStream::Close() {
  if (sourceFile) AudioFile_Close(sourceFile);
  // Read and Seek return early on a null sourceFile, so a closed stream ignores both.
  sourceFile = nullptr;
  m_header = WavHeader{};
  state = kStreamClosed;
}

void WavFileStream::SetError(const char* text) {
  Close();
  state = kStreamFailed;
  error = text;
}

void WavFileStream::UpdatePosition() {
  // Turns the file's byte offset into a frame: with data at 44, offset 4044 and 4-byte frames, the
  // position is 1000. Callers make sure a file is open.
  position = (AudioFile_Tell(sourceFile) - m_header.dataOffset) / m_header.blockAlign;
}

// Works as the Vorbis Read does, with the same markers and loop wrap, but takes the position from
// the file offset.
void WavFileStream::Read(BufferChunk* chunk) {
  const int64_t align = m_header.blockAlign;
  if (!sourceFile || align <= 0) return;
  chunk->SetFormat(info.rate, info.channels, m_header.bitsPerSample / 8);
  chunk->PushMarker(chunk->Used() / align, position);
  for (;;) {
    const int64_t free = chunk->FreeBytes();
    if (free <= 0) break;
    int64_t request = free;
    if (looping && position < loopEnd) request = align * std::min(free / align, loopEnd - position);
    // Limits reading to the data chunk, so chunks stored after it are not played as samples. At
    // its end the request is 0, which counts as nothing read and ends the stream; a file cut short
    // ends the same way.
    const int64_t left = static_cast<int64_t>(m_header.dataSize) - (AudioFile_Tell(sourceFile) - m_header.dataOffset);
    request = std::min(request, left);
    const size_t got = request > 0 ? AudioFile_Read(chunk->WritePosition(), 1, static_cast<size_t>(request), sourceFile) : 0;
    if (got == 0) {
      state = kStreamEnded;
      break;
    }
    chunk->Advance(static_cast<int64_t>(got));
    const int64_t before = position;
    UpdatePosition();
    if (looping && before < loopEnd && position >= loopEnd) {
      // Frame loopStart sits at dataOffset + align * loopStart: with data at 44 and 4-byte frames,
      // frame 500 is at byte 2044.
      AudioFile_Seek(sourceFile, static_cast<int32_t>(m_header.dataOffset + align * loopStart), 0);
      UpdatePosition();
      chunk->PushMarker(chunk->Used() / align, position);
    }
  }
}

void WavFileStream::Seek(double seconds) {
  if (!sourceFile) return;
  // Kept inside the data chunk: bytes after it are never samples.
  const int64_t target = std::clamp<int64_t>(FramesAt(seconds), 0, length);
  AudioFile_Seek(sourceFile, static_cast<int32_t>(m_header.dataOffset + target * m_header.blockAlign), 0);
  UpdatePosition();
  // After the new position is known, an ended stream may become ready again; a seek to the very
  // end leaves it ended unless the loop covers that place.
  Refresh();
}

bool WavFileStream::ReadInfo(const char* path, StreamInfo* out) {
  WavFileStream stream(path);
  stream.Open();
  if (stream.state != kStreamReady) {
    // Tied to the text in OnFail, as in VorbisFileStream::ReadInfo. On failure, out is left
    // untouched.
    if (stream.error == "Failed to open file stream\n")
      AudioLog(kQnALLogError, "Error: Failed to open file stream\n");
    else
      AudioLog(kQnALLogError, "Error: Failed to open file stream: %s\n", stream.error.c_str());
    return false;
  }
  if (out) *out = stream.info;
  stream.Close();
  return true;
}
