// VorbisHeaders: Ogg Vorbis images vetted before the decoder opens them (see the header).
#include "QnAL/src/VorbisHeaders.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Ogg page layout.
constexpr size_t kOggHeaderBytes = 27;
constexpr size_t kOggFlagsAt = 5;
constexpr size_t kOggChecksumAt = 22;
constexpr size_t kOggSegmentCountAt = 26;
constexpr uint8_t kOggContinuedFlag = 0x01;
constexpr size_t kOggMaxSegment = 255;
constexpr size_t kOggMaxPageBytes = kOggHeaderBytes + 255 + 255 * kOggMaxSegment;
// Any page that starts in the window fits in it whole.
constexpr size_t kWindowBytes = 2 * kOggMaxPageBytes;

// Vorbis header packets: a type byte (odd for headers), then "vorbis".
constexpr size_t kHeaderSignatureBytes = 7;
constexpr uint8_t kIdentificationHeader = 1;
constexpr uint8_t kSetupHeader = 5;
constexpr size_t kIdentificationChannelsAt = 11;
constexpr size_t kIdentificationRateAt = 12;
constexpr size_t kIdentificationMinBytes = 16;
constexpr uint32_t kCodebookSync = 0x564342;

// What the decoder may build for the codebooks of a whole file, in entries (and entries x
// dimensions for books with value tables): a fixed floor and a share that grows with the file.
// The largest setup header the reference encoder wrote at any rate, channel count and quality
// tried comes to about 105,000 (six channels at 48 kHz, top quality), so the floor holds twenty of
// them; a chain of many parts brings bytes of audio with each header. One entry costs the
// decoder about 8 bytes.
constexpr int64_t kCodebookEntryFloor = int64_t{1} << 21;
constexpr int64_t kCodebookEntriesPerByte = 16;
// Checksumming candidate pages may cost up to twice the bytes scanned so far plus this: a real
// page is checksummed once, and "OggS" turns up in audio data by chance only rarely, so a file
// full of false starts is refused before they cost more than the file.
constexpr int64_t kFalseStartBytes = int64_t{1} << 20;
// Vorbis streams whose headers are being put together at one time (a multiplexed file has one
// per logical stream; a chain has one at a time).
constexpr size_t kMaxOpenStreams = 32;

constexpr const char* kRefuseShortCodebooks = "Vorbis setup header ends inside its codebooks\n";
constexpr const char* kRefuseDamagedCodebook = "Vorbis setup header holds a damaged codebook\n";
constexpr const char* kRefuseLargeCodebooks = "Vorbis codebooks declare more entries than the file can hold\n";
constexpr const char* kRefuseMixedChain = "Ogg Vorbis chain changes rate or channels between its parts\n";
constexpr const char* kRefuseNestedPage = "Ogg page starts inside another page\n";
constexpr const char* kRefuseFalseStarts = "Ogg data holds too many damaged pages\n";
constexpr const char* kRefuseRestart = "Vorbis stream starts again before its headers end\n";
constexpr const char* kRefuseManyStreams = "Ogg data interleaves too many Vorbis streams\n";

// ---- Setup header codebooks ----------------------------------------------------------------------

// Bits of a packet, least significant first, as the format packs them. Every read is bounded by
// the bits the packet holds, so no count from the packet makes a loop longer than the packet.
class VorbisBits {
 public:
  VorbisBits(const uint8_t* data, size_t bytes) : m_data(data), m_bits(static_cast<int64_t>(bytes) * 8) {}
  int64_t Left() const { return m_bits - m_at; }
  bool Read(int n, uint32_t* out) {
    if (n > Left()) return false;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++m_at) v |= static_cast<uint32_t>((m_data[m_at >> 3] >> (m_at & 7)) & 1) << i;
    *out = v;
    return true;
  }
  bool Skip(int64_t n) {
    if (n < 0 || n > Left()) return false;
    m_at += n;
    return true;
  }

 private:
  const uint8_t* m_data;
  int64_t m_bits;
  int64_t m_at = 0;
};

enum CodebookResult { kCodebookOk, kCodebookShort, kCodebookDamaged };

int VorbisBits_Log(uint32_t v) {
  int n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// The values a lattice (type 1) book stores: the largest r with r^dims <= entries. dims > 0.
int64_t Codebook_LatticeValues(uint32_t entries, uint32_t dims) {
  auto fits = [&](int64_t r) {
    int64_t power = 1;
    for (uint32_t i = 0; i < dims; ++i) {
      power *= r;
      if (power > entries) return false;
      if (power == 0) return true;
    }
    return true;
  };
  int64_t r = std::llround(std::pow(static_cast<double>(entries), 1.0 / dims));
  while (r > 0 && !fits(r)) --r;
  while (fits(r + 1)) ++r;
  return r;
}

// One codebook: its lengths and value table are skipped, their sizes counted into *entries.
CodebookResult Codebook_Read(VorbisBits& bits, int64_t* entries) {
  uint32_t sync = 0, dims = 0, count = 0, ordered = 0;
  if (!bits.Read(24, &sync) || !bits.Read(16, &dims) || !bits.Read(24, &count) || !bits.Read(1, &ordered))
    return kCodebookShort;
  if (sync != kCodebookSync) return kCodebookDamaged;
  if (!ordered) {
    uint32_t sparse = 0;
    if (!bits.Read(1, &sparse)) return kCodebookShort;
    if (!sparse) {
      if (!bits.Skip(int64_t{5} * count)) return kCodebookShort;
    } else {
      // One flag bit per entry, five more for each used one.
      if (count > bits.Left()) return kCodebookShort;
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t used = 0;
        if (!bits.Read(1, &used) || (used && !bits.Skip(5))) return kCodebookShort;
      }
    }
  } else {
    // Runs of entries per length: each run reads at least one bit, so the packet bounds the loop;
    // the packet does not bound the entries, which is what the budget is for.
    uint32_t length = 0;
    if (!bits.Read(5, &length)) return kCodebookShort;
    for (uint32_t done = 0; done < count;) {
      uint32_t run = 0;
      if (!bits.Read(VorbisBits_Log(count - done), &run)) return kCodebookShort;
      if (run > count - done) return kCodebookDamaged;
      done += run;
    }
  }
  uint32_t lookup = 0;
  if (!bits.Read(4, &lookup)) return kCodebookShort;
  int64_t values = 0;
  if (lookup == 1 || lookup == 2) {
    uint32_t minimum = 0, delta = 0, valueBits = 0, sequence = 0;
    if (!bits.Read(32, &minimum) || !bits.Read(32, &delta) || !bits.Read(4, &valueBits) || !bits.Read(1, &sequence))
      return kCodebookShort;
    if (lookup == 1 && dims == 0) return kCodebookDamaged;
    values = lookup == 1 ? Codebook_LatticeValues(count, dims) : int64_t{count} * dims;
    if (!bits.Skip(values * (valueBits + 1))) return kCodebookShort;
  } else if (lookup != 0) {
    return kCodebookDamaged;
  }
  *entries += count + (lookup != 0 ? int64_t{count} * dims : 0);
  return kCodebookOk;
}

// The codebooks of a setup header packet; null when they are sound, else the refusal.
const char* Setup_CountCodebooks(const uint8_t* packet, size_t bytes, int64_t* entries) {
  VorbisBits bits(packet + kHeaderSignatureBytes, bytes - kHeaderSignatureBytes);
  uint32_t last = 0;
  if (!bits.Read(8, &last)) return kRefuseShortCodebooks;
  for (uint32_t i = 0; i <= last; ++i) {
    switch (Codebook_Read(bits, entries)) {
      case kCodebookOk: break;
      case kCodebookShort: return kRefuseShortCodebooks;
      case kCodebookDamaged: return kRefuseDamagedCodebook;
    }
  }
  return nullptr;
}

// ---- The image, through a window -----------------------------------------------------------------

// The image read front to back; bytes before the last position asked for may be dropped.
class OggWindow {
 public:
  OggWindow(VorbisHeaders_ReadFn read, void* user) : m_read(read), m_user(user), m_bytes(kWindowBytes) {}

  // Whether [at, at + n) is in the image; when it is, Data(at) reaches it until the next call.
  // `at` never goes below an earlier call's.
  bool Have(int64_t at, size_t n) {
    if (at + static_cast<int64_t>(n) <= End()) return true;
    if (m_ended) return false;
    const size_t keep = static_cast<size_t>(End() - at);
    memmove(m_bytes.data(), Data(at), keep);
    m_base = at;
    m_fill = keep;
    while (m_fill < m_bytes.size()) {
      const size_t got = m_read(m_bytes.data() + m_fill, m_bytes.size() - m_fill, m_user);
      if (got == 0) {
        m_ended = true;
        break;
      }
      m_fill += std::min(got, m_bytes.size() - m_fill);
    }
    return at + static_cast<int64_t>(n) <= End();
  }
  const uint8_t* Data(int64_t at) const { return m_bytes.data() + (at - m_base); }
  int64_t End() const { return m_base + static_cast<int64_t>(m_fill); }

  // The first capture pattern at or after `from`, or -1 when the image ends first.
  int64_t FindCapture(int64_t from) {
    for (;;) {
      if (!Have(from, 4)) return -1;
      const uint8_t* p = Data(from);
      const auto* hit = static_cast<const uint8_t*>(memmem(p, static_cast<size_t>(End() - from), "OggS", 4));
      if (hit) return from + (hit - p);
      from = End() - 3;
    }
  }

 private:
  VorbisHeaders_ReadFn m_read;
  void* m_user;
  std::vector<uint8_t> m_bytes;
  int64_t m_base = 0;
  size_t m_fill = 0;
  bool m_ended = false;
};

enum PageKind { kPageWhole, kPageBadChecksum, kPageUnfinished };

// A candidate page at `at`, as the framing library judges one: whole with a matching checksum,
// damaged, or running past the image's end (which ends the pages the library finds from there).
PageKind OggPage_Read(OggWindow& window, int64_t at, ogg_page* page, int64_t* checksummed) {
  if (!window.Have(at, kOggHeaderBytes)) return kPageUnfinished;
  const size_t segments = window.Data(at)[kOggSegmentCountAt];
  const size_t headerBytes = kOggHeaderBytes + segments;
  if (!window.Have(at, headerBytes)) return kPageUnfinished;
  size_t bodyBytes = 0;
  for (size_t i = 0; i < segments; ++i) bodyBytes += window.Data(at)[kOggHeaderBytes + i];
  if (!window.Have(at, headerBytes + bodyBytes)) return kPageUnfinished;
  const uint8_t* header = window.Data(at);
  // The library's own checksum, over a copy: it writes the sum into the header it is given.
  uint8_t copy[kOggHeaderBytes + 255];
  memcpy(copy, header, headerBytes);
  ogg_page probe{copy, static_cast<long>(headerBytes), const_cast<uint8_t*>(header + headerBytes),
                 static_cast<long>(bodyBytes)};
  ogg_page_checksum_set(&probe);
  *checksummed += static_cast<int64_t>(headerBytes + bodyBytes);
  if (memcmp(copy + kOggChecksumAt, header + kOggChecksumAt, 4) != 0) return kPageBadChecksum;
  *page = ogg_page{const_cast<uint8_t*>(header), static_cast<long>(headerBytes),
                   const_cast<uint8_t*>(header + headerBytes), static_cast<long>(bodyBytes)};
  return kPageWhole;
}

bool VorbisHeaders_IsHeader(const uint8_t* packet, size_t bytes, uint8_t type) {
  return bytes >= kHeaderSignatureBytes && packet[0] == type && memcmp(packet + 1, "vorbis", 6) == 0;
}

// Whether a stream that the decoder starts at this page begins with an identification header.
// A fresh stream drops the rest of a packet that an earlier page began.
bool OggPage_StartsVorbis(const ogg_page& page) {
  const uint8_t* lacing = page.header + kOggHeaderBytes;
  const size_t segments = static_cast<size_t>(page.header_len) - kOggHeaderBytes;
  size_t i = 0, at = 0;
  if (page.header[kOggFlagsAt] & kOggContinuedFlag) {
    while (i < segments) {
      const size_t v = lacing[i++];
      at += v;
      if (v < kOggMaxSegment) break;
    }
  }
  size_t bytes = 0;
  while (i < segments) {
    const size_t v = lacing[i++];
    bytes += v;
    if (v < kOggMaxSegment) break;
  }
  return VorbisHeaders_IsHeader(page.body + at, bytes, kIdentificationHeader);
}

// ---- Header packets of each Vorbis stream --------------------------------------------------------

// One Vorbis stream from its identification header until its first packet that is not a header,
// framed into packets by the library that frames them for the decoder.
struct HeaderWalk {
  ogg_stream_state stream{};
  int serial = 0;
  int64_t packets = 0;
  explicit HeaderWalk(int s) : serial(s) { ogg_stream_init(&stream, s); }
  ~HeaderWalk() { ogg_stream_clear(&stream); }
  HeaderWalk(const HeaderWalk&) = delete;
  HeaderWalk& operator=(const HeaderWalk&) = delete;
};

struct HeaderScan {
  VorbisHeadersReport* report = nullptr;
  std::vector<std::unique_ptr<HeaderWalk>> walks;
  bool haveFormat = false;
  uint32_t rate = 0;
  uint32_t channels = 0;
  const char* refusal = nullptr;
};

uint32_t LE32At(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One packet of a walk; false when the walk is over.
bool HeaderScan_Packet(HeaderScan& scan, HeaderWalk& walk, const ogg_packet& packet) {
  const uint8_t* data = packet.packet;
  const size_t bytes = static_cast<size_t>(packet.bytes);
  if (walk.packets++ == 0) {
    if (!VorbisHeaders_IsHeader(data, bytes, kIdentificationHeader)) return false;
    ++scan.report->vorbisStreams;
    if (bytes < kIdentificationMinBytes) return false;  // the decoder refuses it
    const uint32_t channels = data[kIdentificationChannelsAt], rate = LE32At(data + kIdentificationRateAt);
    if (!scan.haveFormat) {
      scan.haveFormat = true;
      scan.rate = rate;
      scan.channels = channels;
    } else if (rate != scan.rate || channels != scan.channels) {
      scan.refusal = kRefuseMixedChain;
    }
    return true;
  }
  if (bytes < kHeaderSignatureBytes || (data[0] & 1) == 0 || memcmp(data + 1, "vorbis", 6) != 0) return false;
  if (data[0] == kSetupHeader) {
    ++scan.report->setupHeaders;
    if (const char* why = Setup_CountCodebooks(data, bytes, &scan.report->codebookEntries)) scan.refusal = why;
  }
  return true;
}

void HeaderScan_Drain(HeaderScan& scan, size_t index) {
  HeaderWalk& walk = *scan.walks[index];
  ogg_packet packet;
  for (;;) {
    const int got = ogg_stream_packetout(&walk.stream, &packet);
    if (got == 0) return;
    if (got < 0) continue;  // a gap: the packets after it still reach the decoder
    if (!HeaderScan_Packet(scan, walk, packet) || scan.refusal) break;
  }
  scan.walks.erase(scan.walks.begin() + static_cast<std::ptrdiff_t>(index));
}

// A page that follows the one before it from the image's start: given to the walk of its stream,
// or the start of a new walk.
void HeaderScan_Page(HeaderScan& scan, ogg_page& page) {
  const int serial = ogg_page_serialno(&page);
  const bool starts = OggPage_StartsVorbis(page);
  auto it = std::find_if(scan.walks.begin(), scan.walks.end(),
                         [serial](const std::unique_ptr<HeaderWalk>& w) { return w->serial == serial; });
  if (it != scan.walks.end()) {
    // Two ways into the same stream would frame its packets differently.
    if (starts) {
      scan.refusal = kRefuseRestart;
      return;
    }
  } else {
    if (!starts) return;
    if (scan.walks.size() >= kMaxOpenStreams) {
      scan.refusal = kRefuseManyStreams;
      return;
    }
    scan.walks.push_back(std::make_unique<HeaderWalk>(serial));
    it = scan.walks.end() - 1;
  }
  ogg_stream_pagein(&(*it)->stream, &page);
  HeaderScan_Drain(scan, static_cast<size_t>(it - scan.walks.begin()));
}

}  // namespace

bool VorbisHeaders_Check(VorbisHeaders_ReadFn read, void* user, VorbisHeadersReport* report) {
  *report = VorbisHeadersReport{};
  OggWindow window(read, user);
  HeaderScan scan;
  scan.report = report;
  // Every candidate page is judged, not only those that follow one another: the decoder also
  // reads from offsets it seeks to, and from inside a page it would find a page hidden there.
  // So no whole page may start inside another, and the pages it meets from any offset are then
  // those of the one sequence read here.
  int64_t chainEnd = 0;
  int64_t checksummed = 0;
  for (int64_t from = 0;;) {
    const int64_t at = window.FindCapture(from);
    if (at < 0) break;
    from = at + 1;
    ogg_page page;
    const PageKind kind = OggPage_Read(window, at, &page, &checksummed);
    if (checksummed > 2 * at + kFalseStartBytes) {
      scan.refusal = kRefuseFalseStarts;
      break;
    }
    if (kind == kPageBadChecksum) continue;
    if (at < chainEnd) {
      if (kind == kPageWhole) {
        scan.refusal = kRefuseNestedPage;
        break;
      }
      continue;
    }
    if (kind == kPageUnfinished) {
      chainEnd = INT64_MAX;
      continue;
    }
    chainEnd = at + page.header_len + page.body_len;
    ++report->pages;
    HeaderScan_Page(scan, page);
    if (scan.refusal) break;
  }
  report->bytesRead = window.End();
  if (!scan.refusal && report->codebookEntries > kCodebookEntryFloor + kCodebookEntriesPerByte * report->bytesRead)
    scan.refusal = kRefuseLargeCodebooks;
  scan.walks.clear();
  if (scan.refusal) report->refusal = scan.refusal;
  return !scan.refusal;
}
