// Ogg Vorbis images vetted before the decoder opens them: setup headers whose codebooks the file
// cannot hold are refused after one read of the file (the decoder never runs on them), as are
// chains whose parts differ in rate or channels and pages hidden inside other pages; the
// encoder's own files, chains of one format among them, still open and play whole.
#include <ogg/ogg.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "AudioTestKit.h"
#include "QnAL/src/BufferQueue.h"
#include "QnAL/src/CompressedAudioStream.h"
#include "QnAL/src/VorbisHeaders.h"

namespace audio_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes HeadersTest_ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Bits least significant first, as Vorbis packs them.
struct HeadersTest_Bits {
  Bytes bytes;
  int used = 8;
  void Put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i, ++used) {
      if (used == 8) bytes.push_back(0), used = 0;
      bytes.back() |= static_cast<uint8_t>(((v >> i) & 1) << used);
    }
  }
};

int HeadersTest_Log(uint32_t v) {
  int n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

Bytes HeadersTest_Identification(uint8_t channels, uint32_t rate) {
  Bytes p = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, channels};
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(rate >> (8 * i)));
  p.resize(28, 0);
  p.push_back(0xB8);  // block sizes 256 and 2048
  p.push_back(1);
  return p;
}

Bytes HeadersTest_Comment() { return {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1}; }

// Codebook shapes: each writes its sync, dimensions and entries, then what its case needs. The
// writer stops after the codebooks, as the hostile files do.
enum BookShape { kOrderedHuge, kListedShort, kSparseShort, kLatticeWide, kValuesShort, kBadSync };

void HeadersTest_PutBook(HeadersTest_Bits& b, BookShape shape) {
  const uint32_t entries = shape == kOrderedHuge ? 8388607 : shape == kLatticeWide ? 16777215 : 1000000;
  const uint32_t dims = shape == kLatticeWide ? 65535 : 1;
  b.Put(shape == kBadSync ? 0x123456 : 0x564342, 24);
  b.Put(dims, 16);
  b.Put(entries, 24);
  if (shape == kListedShort || shape == kSparseShort) {
    b.Put(0, 1);  // listed lengths ...
    b.Put(shape == kSparseShort, 1);
    for (int i = 0; i < 64; ++i) b.Put(shape == kSparseShort ? 0x3F : 9, shape == kSparseShort ? 6 : 5);
    return;  // ... far fewer than the entries declared
  }
  // Ordered lengths: one entry of length 22, all the rest of length 23 (a complete code).
  b.Put(1, 1);
  b.Put(21, 5);
  b.Put(1, HeadersTest_Log(entries));
  b.Put(entries - 1, HeadersTest_Log(entries - 1));
  if (shape == kOrderedHuge || shape == kBadSync) {
    b.Put(0, 4);
    return;
  }
  b.Put(shape == kLatticeWide ? 1 : 2, 4);
  b.Put(0, 32), b.Put(0, 32), b.Put(7, 4), b.Put(0, 1);  // 8-bit values
  if (shape == kLatticeWide) b.Put(1, 8);  // the one value a lattice of 65535 dimensions stores
}

Bytes HeadersTest_Setup(int books, BookShape shape) {
  HeadersTest_Bits b;
  for (char c : std::string("\x05vorbis")) b.Put(static_cast<uint8_t>(c), 8);
  b.Put(static_cast<uint32_t>(books - 1), 8);
  for (int i = 0; i < books; ++i) HeadersTest_PutBook(b, shape);
  return b.bytes;
}

// A logical stream of the given packets: the first on a page of its own, the rest on pages of
// about `pageBytes` bytes.
Bytes HeadersTest_Stream(int serial, const std::vector<Bytes>& packets, int pageBytes = 4096) {
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  Bytes out;
  ogg_page page;
  auto take = [&](bool first) {
    while (first ? ogg_stream_flush(&os, &page) : ogg_stream_flush_fill(&os, &page, pageBytes)) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  };
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet p{};
    p.packet = const_cast<uint8_t*>(packets[i].data());
    p.bytes = static_cast<long>(packets[i].size());
    p.b_o_s = i == 0;
    p.e_o_s = i + 1 == packets.size();
    p.packetno = static_cast<ogg_int64_t>(i);
    ogg_stream_packetin(&os, &p);
    if (i == 0) take(true);
  }
  take(false);
  ogg_stream_clear(&os);
  return out;
}

Bytes HeadersTest_HostileStream(int books, BookShape shape, int serial = 1, uint8_t channels = 1,
                                uint32_t rate = 44100, int pageBytes = 4096) {
  return HeadersTest_Stream(serial, {HeadersTest_Identification(channels, rate), HeadersTest_Comment(),
                                     HeadersTest_Setup(books, shape)},
                            pageBytes);
}

struct HeadersTest_Reader {
  const Bytes* image;
  size_t at = 0;
  static size_t Read(void* buffer, size_t bytes, void* self) {
    auto* r = static_cast<HeadersTest_Reader*>(self);
    const size_t n = std::min(bytes, r->image->size() - r->at);
    memcpy(buffer, r->image->data() + r->at, n);
    r->at += n;
    return n;
  }
};

VorbisHeadersReport HeadersTest_Check(const Bytes& image) {
  HeadersTest_Reader reader{&image};
  VorbisHeadersReport report;
  VorbisHeaders_Check(HeadersTest_Reader::Read, &reader, &report);
  return report;
}

constexpr const char* kShort = "Vorbis setup header ends inside its codebooks\n";
constexpr const char* kDamaged = "Vorbis setup header holds a damaged codebook\n";
constexpr const char* kLarge = "Vorbis codebooks declare more entries than the file can hold\n";
constexpr const char* kMixed = "Ogg Vorbis chain changes rate or channels between its parts\n";

using VorbisHeaders = AudioLibraryTest;

// Each image is refused after one read of it, before the decoder runs: the memory stream fails
// with the check's text (the decoder's texts would differ), and decoding a whole sound logs it.
TEST_F(VorbisHeaders, CodebooksTheFileCannotHoldAreRefusedBeforeTheDecoder) {
  struct Case {
    const char* name;
    Bytes image;
    const char* refusal;
    int64_t minEntries;
  };
  const Case cases[] = {
      {"8 ordered books of 8388607 entries (433 bytes)",
       HeadersTest_ReadFile(VORLANE_TEST_AUDIO_ASSETS "/ogg-codebooks-8.ogg"), kLarge, 8 * 8388607LL},
      {"32 such books", HeadersTest_HostileStream(32, kOrderedHuge), kLarge, 32 * 8388607LL},
      {"256 such books", HeadersTest_HostileStream(256, kOrderedHuge), kLarge, 256 * 8388607LL},
      {"256 such books over pages of 100 bytes", HeadersTest_HostileStream(256, kOrderedHuge, 7, 1, 44100, 100),
       kLarge, 256 * 8388607LL},
      {"a lattice book of 65535 dimensions", HeadersTest_HostileStream(1, kLatticeWide), kLarge, 65535LL * 16777215},
      {"listed lengths past the header's end", HeadersTest_HostileStream(3, kListedShort), kShort, 0},
      {"sparse lengths past the header's end", HeadersTest_HostileStream(3, kSparseShort), kShort, 0},
      {"values past the header's end", HeadersTest_HostileStream(1, kValuesShort), kShort, 0},
      {"a book without its sync pattern", HeadersTest_HostileStream(2, kBadSync), kDamaged, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VorbisHeadersReport report = HeadersTest_Check(c.image);
    EXPECT_EQ(report.refusal, c.refusal);
    EXPECT_EQ(report.bytesRead, static_cast<int64_t>(c.image.size()));
    EXPECT_EQ(report.setupHeaders, 1);
    EXPECT_GE(report.codebookEntries, c.minEntries);
    VorbisMemoryStream stream(c.image.data(), static_cast<int64_t>(c.image.size()));
    stream.Open();
    EXPECT_EQ(stream.state, kStreamFailed);
    EXPECT_EQ(stream.error, c.refusal);
    EXPECT_EQ(VorbisMemoryStream::DecodeAll(c.image.data(), static_cast<int64_t>(c.image.size())), nullptr);
    EXPECT_EQ(AudioLogCapture::Take(), std::string("2:") + c.refusal);
  }
}

// Framing that would let the decoder meet header packets other than those counted, or that
// would make counting them cost more than the file.
TEST_F(VorbisHeaders, FramingThatCouldMisleadTheDecoderIsRefused) {
  const Bytes hostile = HeadersTest_HostileStream(8, kOrderedHuge, 2);
  // A packet carrying the hostile file's pages whole: read from the start they are data, but a
  // decoder that seeks into the packet finds them as pages.
  Bytes carrier = {'d', 'a', 't', 'a'};
  carrier.insert(carrier.end(), hostile.begin(), hostile.end());
  // Candidate pages of 65 KB each, 300 bytes apart, none with a matching checksum.
  Bytes falseStarts(100000, 0);
  for (size_t at = 0; at < 30000; at += 300) {
    memcpy(&falseStarts[at], "OggS", 4);
    falseStarts[at + 26] = 255;
    memset(&falseStarts[at + 27], 255, 255);
  }
  Bytes manyStreams;
  for (int serial = 1; serial <= 33; ++serial) {
    const Bytes part = HeadersTest_Stream(serial, {HeadersTest_Identification(1, 44100)});
    manyStreams.insert(manyStreams.end(), part.begin(), part.end());
  }
  const struct {
    const char* name;
    Bytes image;
    const char* refusal;
  } cases[] = {
      {"pages inside a page", HeadersTest_Stream(5, {carrier}), "Ogg page starts inside another page\n"},
      {"an identification header again before the setup",
       HeadersTest_Stream(3, {HeadersTest_Identification(1, 44100), HeadersTest_Identification(1, 44100),
                              HeadersTest_Comment(), HeadersTest_Setup(1, kOrderedHuge)}),
       "Vorbis stream starts again before its headers end\n"},
      {"33 streams waiting for their headers", manyStreams, "Ogg data interleaves too many Vorbis streams\n"},
      {"false page starts", falseStarts, "Ogg data holds too many damaged pages\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeadersTest_Check(c.image).refusal, c.refusal);
    VorbisMemoryStream stream(c.image.data(), static_cast<int64_t>(c.image.size()));
    stream.Open();
    EXPECT_EQ(stream.error, c.refusal);
  }
  // The hostile pages after a page with a broken checksum are pages of their own: the framing
  // library skips the broken one, and so does the check.
  Bytes broken = HeadersTest_Stream(5, {Bytes(200, 'x')});
  broken[30] ^= 1;
  broken.insert(broken.end(), hostile.begin(), hostile.end());
  const VorbisHeadersReport report = HeadersTest_Check(broken);
  EXPECT_EQ(report.refusal, kLarge);
  EXPECT_EQ(report.pages, 2);
}

#ifdef VORLANE_TEST_OGG_DIR

std::string HeadersTest_Sound(const char* name) { return std::string(VORLANE_TEST_OGG_DIR) + "/" + name; }

// The encoder's files open as before, whatever their setup header's size, and a chain of one
// format is as long as its parts together.
TEST_F(VorbisHeaders, EncoderFilesAndChainsOfOneFormatOpenWhole) {
  struct Case {
    const char* file;
    int32_t rate, channels;
    int64_t frames;
    int64_t parts;
  };
  const Case cases[] = {
      {"audio_tone.ogg", 44100, 2, 3 * 44100, 1},
      {"audio_mono8k.ogg", 8000, 1, 4000, 1},
      {"audio_six48k.ogg", 48000, 6, 24000, 1},
      {"audio_chain_same.ogg", 44100, 2, 3 * 44100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes image = HeadersTest_ReadFile(HeadersTest_Sound(c.file));
    const VorbisHeadersReport report = HeadersTest_Check(image);
    EXPECT_EQ(report.refusal, "");
    EXPECT_EQ(report.bytesRead, static_cast<int64_t>(image.size()));
    EXPECT_EQ(report.vorbisStreams, c.parts);
    EXPECT_EQ(report.setupHeaders, c.parts);
    EXPECT_GT(report.codebookEntries, 0);
    VorbisFileStream stream(HeadersTest_Sound(c.file).c_str());
    stream.Open();
    ASSERT_EQ(stream.state, kStreamReady) << stream.error;
    EXPECT_EQ(stream.info.rate, c.rate);
    EXPECT_EQ(stream.info.channels, c.channels);
    EXPECT_EQ(stream.length, c.frames);
    EXPECT_DOUBLE_EQ(stream.info.duration, static_cast<double>(c.frames) / c.rate);
    stream.Close();
    BufferChunk* chunk = VorbisMemoryStream::DecodeAll(image.data(), static_cast<int64_t>(image.size()));
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->Used(), c.frames * c.channels * 2);
    Audio_Free(chunk->Data());
    delete chunk;
  }
  EXPECT_EQ(AudioLogCapture::Take(), "");
}

TEST_F(VorbisHeaders, ChainsOfTwoFormatsAndHostilePartsAreRefused) {
  VorbisFileStream mixed(HeadersTest_Sound("audio_chain_mixed.ogg").c_str());
  mixed.Open();
  EXPECT_EQ(mixed.state, kStreamFailed);
  EXPECT_EQ(mixed.error, kMixed);
  EXPECT_FALSE(VorbisFileStream::ReadInfo(HeadersTest_Sound("audio_chain_mixed.ogg").c_str(), nullptr));
  EXPECT_EQ(AudioLogCapture::Take(), std::string("2:Error: Failed to open file stream: ") + kMixed + "\n");
  // A hostile part after a good one, in the good one's format, on small pages: every part's
  // setup header is counted.
  Bytes image = HeadersTest_ReadFile(VORLANE_TEST_OGG);
  const Bytes hostile = HeadersTest_HostileStream(8, kOrderedHuge, 9, 2, 44100, 64);
  image.insert(image.end(), hostile.begin(), hostile.end());
  const VorbisHeadersReport report = HeadersTest_Check(image);
  EXPECT_EQ(report.refusal, kLarge);
  EXPECT_EQ(report.vorbisStreams, 2);
  EXPECT_EQ(report.setupHeaders, 2);
}

#endif

}  // namespace
}  // namespace audio_test
