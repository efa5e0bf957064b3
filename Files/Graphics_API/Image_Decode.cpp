// Image_Decode: format dispatch, "fioq"/"2zoq", "RAW ", DDS and decode jobs (see the header).
#include "Files/Graphics_API/Image_Decode.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Platform/JobManager.h"

namespace {

// Must stay 64: both the index instruction (op & 63) and Fioq_Hash pick a slot with six bits and
// no further range check.
constexpr int32_t kFioqTableSize = 64;
constexpr uint32_t kFioqInitialPrevious = 0xFF000000u;  // (0, 0, 0, 255)
// Longest instruction: a colour instruction with all four channels, 5 bytes for one texel. A
// packed blob announcing more than that per texel is not a "fioq" the engine wrote.
constexpr uint64_t kFioqMaxBytesPerTexel = 5;
// Most texels one stream byte can make: a long run, 2 bytes for up to 31 * 256 + 255 + 33 texels.
// A stream shorter than its texels / this cannot be whole, and nothing is reserved for it.
constexpr uint64_t kFioqMaxTexelsPerByte = (31 * 256 + 255 + 33) / 2;
// First room given to a "2zoq" unpacking; it doubles as the data fills it, up to the announced size.
constexpr size_t kFioqUnpackFirstBytes = 64 * 1024;
constexpr uint32_t kRawFormatRGBA4 = 1;
constexpr uint32_t kDdsInfoBytes = 124;
constexpr uint32_t kDdsPixelFormatBytes = 32;
constexpr uint32_t kDdsFourCCFlag = 4;
// The four characters as Image_U32 reads them on a little-endian machine: 'D' (0x44) comes first
// in the blob and lands in the low byte.
constexpr uint32_t kDdsCodeDXT5 = 0x35545844;  // "DXT5"
constexpr uint32_t kDdsCodeDX10 = 0x30315844;  // "DX10"
constexpr uint32_t kDdsCodeSpecial = 0xFFFFFFFFu;
constexpr uint32_t kDxgiFormatBC7 = 98;

// Starts at 1 and cannot fall below it, since Image_SetGlobalScale is the one writer and clamps.
// Atomic, so it can be set on one thread and read on another without a lock.
std::atomic<int32_t> g_ImageGlobalScale{1};

// Copies the bytes because a field may lie at an unaligned address. They keep the machine's byte
// order, so the magic and code constants match on little-endian machines. There is no bounds
// check: callers test the blob's size first.
uint32_t Image_U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

uint16_t Image_U16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Signed value of the low `bits` bits (two's complement).
int32_t Fioq_Signed(uint32_t value, int bits) {
  // With bits = 2 the mask is 3, so value 3 has its sign bit set and gives 3 - 4 = -1, and 2 gives
  // -2. Higher bits are masked off, which lets callers pass a shifted instruction without trimming
  // it.
  const uint32_t mask = (1u << bits) - 1u;
  value &= mask;
  return (value & (1u << (bits - 1))) ? static_cast<int32_t>(value) - static_cast<int32_t>(mask + 1) : static_cast<int32_t>(value);
}

// Adds a signed step to each channel, red in the low byte and alpha in the top one. Each sum is
// cut to 8 bits before packing, so a channel wraps (255 + 1 gives 0, 0 - 1 gives 255) and never
// carries into its neighbour. The stream's deltas count on that wrap.
uint32_t Fioq_Add(uint32_t texel, int32_t dr, int32_t dg, int32_t db, int32_t da) {
  const uint32_t r = (texel + static_cast<uint32_t>(dr)) & 0xFF;
  const uint32_t g = ((texel >> 8) + static_cast<uint32_t>(dg)) & 0xFF;
  const uint32_t b = ((texel >> 16) + static_cast<uint32_t>(db)) & 0xFF;
  const uint32_t a = ((texel >> 24) + static_cast<uint32_t>(da)) & 0xFF;
  return r | (g << 8) | (b << 16) | (a << 24);
}

// Slot of a texel in the table: its four bytes XORed, low six bits kept. The starting texel
// 0xFF000000 gives 255 & 63 = 63. Streams name slots by number, so another hash would decode them
// to wrong colours.
uint32_t Fioq_Hash(uint32_t t) { return ((t & 0xFF) ^ ((t >> 8) & 0xFF) ^ ((t >> 16) & 0xFF) ^ (t >> 24)) & 63; }

// Runs the instruction stream into count texels. False when the stream ends first; a run longer
// than the texels still missing stops at the last one.
bool Fioq_Run(const uint8_t* in, size_t length, uint32_t* out, size_t count) {
  // Slots start as 0, transparent black, so an index to a slot not yet filled gives that value.
  // The starting texel itself is not entered.
  uint32_t table[kFioqTableSize] = {};
  uint32_t previous = kFioqInitialPrevious;
  size_t at = 0;
  size_t made = 0;
  while (made < count) {
    if (at >= length) return false;
    const uint32_t op = in[at];
    // 00iiiiii: takes the texel from slot i. The table is left alone here and for runs; only the
    // delta and channel instructions below reach the store at the end of the loop.
    if ((op & 0xC0) == 0x00) {
      previous = table[op & 63];
      out[made++] = previous;
      at += 1;
      continue;
    }
    // 010nnnnn repeats the previous texel n + 1 times, 1 to 32. 011nnnnn with a second byte
    // carries on from there: 0x60 0x00 gives 33, and 0x7F 0xFF gives 31 * 256 + 255 + 33 = 8224.
    if ((op & 0xE0) == 0x40 || (op & 0xE0) == 0x60) {
      size_t run = 0;
      if ((op & 0xE0) == 0x40) {
        run = (op & 0x1F) + 1u;
        at += 1;
      } else {
        if (at + 2 > length) return false;
        run = (op & 0x1F) * 256u + in[at + 1] + 33u;
        at += 2;
      }
      // Without this cut, a run in a damaged stream would write past the end of out.
      if (run > count - made) run = count - made;
      for (size_t i = 0; i < run; ++i) out[made++] = previous;
      continue;
    }
    // 10rrggbb: a step of -2 to 1 for each colour, alpha kept. 0x95 has the fields 01 01 01 and
    // adds 1 to red, green and blue.
    if ((op & 0xC0) == 0x80) {
      previous = Fioq_Add(previous, Fioq_Signed(op >> 4, 2), Fioq_Signed(op >> 2, 2), Fioq_Signed(op, 2), 0);
      at += 1;
    } else if ((op & 0xE0) == 0xC0) {
      // 110rrrrr ggggbbbb: red moves by -16 to 15, green and blue by -8 to 7, alpha kept.
      if (at + 2 > length) return false;
      const uint32_t gb = in[at + 1];
      previous = Fioq_Add(previous, Fioq_Signed(op, 5), Fioq_Signed(gb >> 4, 4), Fioq_Signed(gb, 4), 0);
      at += 2;
    } else if ((op & 0xF0) == 0xE0) {
      if (at + 3 > length) return false;
      // 1110 followed by 20 bits, five for each of red, green, blue and alpha from the top down,
      // so each moves by -16 to 15. Red straddles the first two bytes, which is why the bits are
      // joined before they are split.
      const uint32_t bits = ((op & 0x0F) << 16) | (static_cast<uint32_t>(in[at + 1]) << 8) | in[at + 2];
      previous = Fioq_Add(previous, Fioq_Signed(bits >> 15, 5), Fioq_Signed(bits >> 10, 5), Fioq_Signed(bits >> 5, 5),
                          Fioq_Signed(bits, 5));
      at += 3;
    } else {
      // 1111rgba: a flag bit for each channel that is replaced outright, its new byte following in
      // the same order. 0xF9 is followed by red and alpha, three bytes in all; 0xF0 has no bytes
      // after it and repeats the previous texel. The bounds check is made per channel because the
      // length depends on the flags.
      at += 1;
      for (int channel = 0; channel < 4; ++channel) {
        if ((op & (8u >> channel)) == 0) continue;
        if (at >= length) return false;
        const uint32_t shift = 8u * static_cast<uint32_t>(channel);
        previous = (previous & ~(0xFFu << shift)) | (static_cast<uint32_t>(in[at]) << shift);
        at += 1;
      }
    }
    // Runs after previous has its final value, so that a later index instruction finds the
    // finished texel. A texel with the same hash overwrites the older one.
    table[Fioq_Hash(previous)] = previous;
    out[made++] = previous;
  }
  return true;
}

// A "fioq" header whose sides a texture can have and whose stream can hold its texels.
bool Fioq_Holds(uint32_t width, uint32_t height, size_t streamBytes) {
  return Image_SidesAllowed(width, height) &&
         static_cast<uint64_t>(width) * height <= static_cast<uint64_t>(streamBytes) * kFioqMaxTexelsPerByte;
}

// Doubles the block (64 KB at first) up to `limit`; false (block kept) when it cannot grow.
bool Fioq_Grow(uint8_t** block, size_t* capacity, size_t limit) {
  // With a limit of 100000 the capacity goes 0, 65536, 100000, and the next call fails because it
  // can grow no further. The limit is thus also the check that a stream does not unpack to more
  // than it announced.
  const size_t grown = std::min(limit, std::max(*capacity * 2, kFioqUnpackFirstBytes));
  if (grown <= *capacity) return false;
  uint8_t* bigger = static_cast<uint8_t*>(realloc(*block, grown));
  // A failed realloc leaves the old block valid and still owned by the caller, who frees it.
  if (bigger == nullptr) return false;
  *block = bigger;
  *capacity = grown;
  return true;
}

// The unpacked "fioq" blob of a "2zoq", malloc'd; null when it does not unpack. The output grows
// as the stream unpacks, so a damaged stream fails before its announced size is ever reserved.
uint8_t* Fioq_Unpack(const uint8_t* blob, uint32_t size, uint32_t* unpackedSize) {
  // Reads the header and passes size - kFioqHeaderBytes on as the input length, so the caller must
  // have checked that the blob holds a whole header.
  const uint64_t announced = Image_U32(blob + 8);
  const uint32_t width = Image_U16(blob + 4), height = Image_U16(blob + 6);
  const uint64_t texels = static_cast<uint64_t>(width) * height;
  if (!Image_SidesAllowed(width, height)) return nullptr;
  // The announced size comes from the blob and is held against the sides before use: a 10 x 10
  // image may announce at most the header and 500 bytes.
  if (announced < kFioqHeaderBytes || announced > kFioqHeaderBytes + texels * kFioqMaxBytesPerTexel) return nullptr;
  bz_stream stream = {};
  // The last argument selects bzip2's low-memory decompression, which is slower. From here on each
  // path has to reach BZ2_bzDecompressEnd.
  if (BZ2_bzDecompressInit(&stream, 0, 1) != BZ_OK) return nullptr;
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(blob + kFioqHeaderBytes));
  stream.avail_in = size - kFioqHeaderBytes;
  uint8_t* out = nullptr;
  size_t capacity = 0;
  size_t made = 0;
  int rc = BZ_OK;
  for (;;) {
    if (made == capacity && !Fioq_Grow(&out, &capacity, static_cast<size_t>(announced))) {
      rc = BZ_OUTBUFF_FULL;  // more than announced, or no memory
      break;
    }
    // Set again on each pass, since growing may have moved the block.
    stream.next_out = reinterpret_cast<char*>(out + made);
    stream.avail_out = static_cast<unsigned int>(capacity - made);
    const unsigned int inBefore = stream.avail_in;
    rc = BZ2_bzDecompress(&stream);
    const size_t before = made;
    // The library lowers avail_out as it writes, so what is left of it at the end of the block
    // gives the total made so far.
    made = capacity - stream.avail_out;
    if (rc != BZ_OK) break;
    // Input used up with room left, or a call that moved nothing: the stream ends early.
    if ((stream.avail_in == 0 && stream.avail_out != 0) || (made == before && stream.avail_in == inBefore)) {
      rc = BZ_UNEXPECTED_EOF;
      break;
    }
  }
  BZ2_bzDecompressEnd(&stream);
  // Only a stream that reached its own end counts; a partial output is dropped even if it would
  // hold a usable header.
  if (rc != BZ_STREAM_END) {
    free(out);
    return nullptr;
  }
  *unpackedSize = static_cast<uint32_t>(made);
  return out;
}

// ---- block-compressed texels -------------------------------------------------------------------

uint32_t Blocks_Expand565(uint16_t c) {
  // Widens each field by repeating its top bits below it, so the full range is reached: 31 becomes
  // 248 | 7 = 255, and 0 stays 0. Red goes to the low byte; alpha is left 0 for the caller to set.
  const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return ((r << 3) | (r >> 2)) | (((g << 2) | (g >> 4)) << 8) | (((b << 3) | (b >> 2)) << 16);
}

// Weighted mean of each colour channel, rounded down: 255 and 0 with weights 2 and 1 of 3 give
// 170. The weights must add up to total, or a channel could pass 255 and spill into the next.
// Alpha comes out 0.
uint32_t Blocks_Mix(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb, uint32_t total) {
  uint32_t out = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t x = (a >> (8 * ch)) & 0xFF, y = (b >> (8 * ch)) & 0xFF;
    out |= ((x * wa + y * wb) / total) << (8 * ch);
  }
  return out;
}

// The 16 colours of a colour block (alpha 255, or 0 for the transparent entry of BC1's 3-colour mode).
void Blocks_Colours(const uint8_t* block, bool allowTransparent, uint32_t out[16]) {
  const uint16_t c0 = Image_U16(block), c1 = Image_U16(block + 2);
  const uint32_t e0 = Blocks_Expand565(c0), e1 = Blocks_Expand565(c1);
  uint32_t palette[4] = {e0 | 0xFF000000u, e1 | 0xFF000000u, 0, 0};
  // The order of the two stored colours selects the mode. Blocks with separate alpha pass
  // allowTransparent = false and get four opaque colours in either order.
  if (c0 > c1 || !allowTransparent) {
    palette[2] = Blocks_Mix(e0, e1, 2, 1, 3) | 0xFF000000u;
    palette[3] = Blocks_Mix(e0, e1, 1, 2, 3) | 0xFF000000u;
  } else {
    palette[2] = Blocks_Mix(e0, e1, 1, 1, 2) | 0xFF000000u;
    palette[3] = 0;
  }
  // Two bits per texel, the lowest pair for the top left one, then along each row. Texel 5, the
  // second of the second row, uses bits 10 and 11.
  const uint32_t indices = Image_U32(block + 4);
  for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

// Expands the 8-byte alpha block: two end values, then sixteen 3-bit indices into a palette built
// from them.
void Blocks_Alpha3(const uint8_t* block, uint8_t out[16]) {
  const uint32_t a0 = block[0], a1 = block[1];
  uint32_t palette[8] = {a0, a1};
  // A larger first value gives six steps between the ends: 255 and 0 give (6 * 255) / 7 = 218 as
  // the first. Otherwise there are four steps, and the last two entries are fixed at 0 and 255: 0
  // and 255 give 255 / 5 = 51 as the first.
  if (a0 > a1) {
    for (uint32_t i = 1; i < 7; ++i) palette[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (uint32_t i = 1; i < 5; ++i) palette[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
  // The six index bytes are joined first because an index can cross a byte: texel 2 uses bits 6 to
  // 8.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(palette[(bits >> (3 * i)) & 7]);
}

// ---- decode jobs ---------------------------------------------------------------------------------

struct ImageDecodeJob {
  // Borrowed, not copied: the blob must stay valid and unchanged until the completion has been
  // called.
  const uint8_t* blob;
  uint32_t size;
  ImageDecodeCompletion completion;
  void* user;
  bool flag;
};

// Runs one queued job and deletes its record. The completion is called on failure too, with null
// texels, and nothing here frees the texels, so they are the completion's to release.
void ImageDecode_RunJob(void* argument) {
  ImageDecodeJob* job = static_cast<ImageDecodeJob*>(argument);
  int32_t width = -1;
  int32_t height = -1;
  uint8_t* texels = Image_DecodeTexels(job->blob, job->size, &width, &height, job->flag);
  // A decoder may have written the sides before it failed; the completion then still gets -1 for
  // both.
  if (texels == nullptr) width = height = -1;
  job->completion(texels, width, height, job->user);
  delete job;
}

// True means the record now belongs to ImageDecode_RunJob, which calls the completion. False means
// nothing was queued and the completion will not be called, so the caller cleans up itself.
bool ImageDecode_Queue(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user, int32_t token,
                       bool flag) {
  if (blob == nullptr || size == 0 || completion == nullptr || g_JobManager == nullptr) return false;
  ImageDecodeJob* job = new ImageDecodeJob{blob, size, completion, user, flag};
  if (g_JobManager->AddJob(ImageDecode_RunJob, 0, job, token, nullptr, 0, false) < 0) {
    delete job;
    return false;
  }
  return true;
}

}  // namespace

ImageKind Image_Kind(const uint8_t* blob, uint32_t size) {
  // Four bytes cover both the JPEG test and the magic word. JPEG is tested on three bytes because
  // its fourth varies between files.
  if (blob == nullptr || size < 4) return kImageNone;
  if (blob[0] == 0xFF && blob[1] == 0xD8 && blob[2] == 0xFF) return kImageJPEG;
  switch (Image_U32(blob)) {
    case kImageMagicRaw: return kImageRaw;
    case kImageMagicPNG: return kImagePNG;
    case kImageMagicGIF: return kImageGIF;
    case kImageMagicFIOQ:
    case kImageMagic2ZOQ: return kImageFIOQ;
    case kImageMagicDDS: return kImageDDS;
    default: return kImageNone;
  }
}

bool Image_QuerySize(const uint8_t* blob, uint32_t size, ImageInfo* info) {
  // Filled locally and copied out at the end, so a failed query leaves the caller's record as it
  // was.
  ImageInfo out;
  bool ok = false;
  switch (Image_Kind(blob, size)) {
    case kImageRaw: ok = RAW_Texels(blob, size, &out.width, &out.height, &out.format) != nullptr; break;
    case kImagePNG: ok = PNG_GetSize(blob, size, &out.width, &out.height); break;
    case kImageGIF: ok = GIF_GetSize(blob, size, &out.width, &out.height); break;
    case kImageFIOQ: ok = FIOQ_GetSize(blob, size, &out.width, &out.height); break;
    case kImageJPEG: ok = JPEG_GetSize(blob, size, &out.width, &out.height); break;
    case kImageDDS: ok = DDS_ReadHeader(blob, size, &out.width, &out.height, &out.mipCount, &out.format); break;
    case kImageNone: break;
  }
  if (!ok) return false;
  out.bitsPerTexel = out.format == kImageFormatRGBA8 ? 32 : 16;
  *info = out;
  return true;
}

// Only PNG takes the scaled argument; the others ignore it. Raw and DDS blobs give null here:
// their data is reached through RAW_Texels and DDS_CopyPayload.
uint8_t* Image_DecodeTexels(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, bool scaled) {
  switch (Image_Kind(blob, size)) {
    case kImagePNG: return PNG_DecodeToBlock(blob, size, width, height, scaled);
    case kImageGIF: return ReadGIF(blob, size, width, height, 0, true);
    case kImageFIOQ: return DecodeFIOQ(blob, size, width, height);
    case kImageJPEG: return ReadJPEG(blob, size, width, height);
    default: return nullptr;
  }
}

void Image_SetGlobalScale(int32_t scale) { g_ImageGlobalScale.store(scale < 1 ? 1 : scale); }
int32_t Image_GetGlobalScale() { return g_ImageGlobalScale.load(); }

// Returns a malloc'd block of 4 bytes per texel that the caller frees, or null with the sides left
// unwritten. A "2zoq" is unpacked first and then takes the same path as a plain "fioq".
uint8_t* DecodeFIOQ(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height) {
  if (blob == nullptr || size < kFioqHeaderBytes) return nullptr;
  const uint32_t magic = Image_U32(blob);
  if (magic != kImageMagicFIOQ && magic != kImageMagic2ZOQ) return nullptr;
  uint8_t* unpacked = nullptr;
  if (magic == kImageMagic2ZOQ) {
    uint32_t unpackedSize = 0;
    unpacked = Fioq_Unpack(blob, size, &unpackedSize);
    if (unpacked == nullptr) return nullptr;
    // From here blob and size describe the unpacked data, so the sides used are those of the inner
    // header, not of the outer one.
    blob = unpacked;
    size = unpackedSize;
  }
  const uint32_t w = size >= kFioqHeaderBytes ? Image_U16(blob + 4) : 0;
  const uint32_t h = size >= kFioqHeaderBytes ? Image_U16(blob + 6) : 0;
  if (Image_U32(blob) != kImageMagicFIOQ || !Fioq_Holds(w, h, size - kFioqHeaderBytes)) {
    free(unpacked);
    return nullptr;
  }
  const size_t count = static_cast<size_t>(w) * h;
  uint32_t* texels = static_cast<uint32_t*>(malloc(count * 4));
  const bool ok = texels != nullptr && Fioq_Run(blob + kFioqHeaderBytes, size - kFioqHeaderBytes, texels, count);
  // The instructions have been run, so the unpacked copy can go on success and failure alike; for
  // a plain "fioq" this is free(nullptr), which does nothing.
  free(unpacked);
  if (!ok) {
    free(texels);
    return nullptr;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return reinterpret_cast<uint8_t*>(texels);
}

// Reads the header alone and runs no instructions, so a blob can report a size here and still fail
// in DecodeFIOQ.
bool FIOQ_GetSize(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height) {
  if (blob == nullptr || size < kFioqHeaderBytes) return false;
  const uint32_t w = Image_U16(blob + 4), h = Image_U16(blob + 6);
  // A packed stream's size says nothing of what it unpacks to; its sides still must fit.
  const bool packed = Image_U32(blob) == kImageMagic2ZOQ;
  if (packed ? !Image_SidesAllowed(w, h) : !Fioq_Holds(w, h, size - kFioqHeaderBytes)) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

// Returns a pointer into the blob, not a copy: it must not be freed and lasts only as long as the
// blob.
const uint8_t* RAW_Texels(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, int32_t* format) {
  if (blob == nullptr || size < kRawHeaderBytes || Image_U32(blob) != kImageMagicRaw) return nullptr;
  const uint32_t w = Image_U32(blob + 4);
  const uint32_t h = Image_U32(blob + 8);
  const bool rgba4 = Image_U32(blob + 12) == kRawFormatRGBA4;
  // Two bytes per texel for RGBA4 and four for any other format code, so 4 x 4 needs 32 or 64
  // bytes. Unchecked 32-bit sides could wrap even this 64-bit product, so the side limits below
  // belong to the same test.
  const uint64_t needed = static_cast<uint64_t>(w) * h * (rgba4 ? 2u : 4u);
  if (w > kImageLargestSide || h > kImageLargestSide || needed > size - kRawHeaderBytes) return nullptr;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  *format = rgba4 ? kImageFormatRGBA4 : kImageFormatRGBA8;
  return blob + kRawHeaderBytes;
}

// The outputs count only when the result is true, since *format is written before the sides are
// checked. Offsets are from the start of the blob, its four magic bytes included.
bool DDS_ReadHeader(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, int32_t* mipCount,
                    int32_t* format, uint32_t* reserved1, uint32_t* reserved2) {
  if (blob == nullptr || size < kDdsHeaderBytes) return false;
  if (Image_U32(blob + 4) != kDdsInfoBytes || Image_U32(blob + 76) != kDdsPixelFormatBytes ||
      Image_U32(blob + 80) != kDdsFourCCFlag) {
    return false;
  }
  const uint32_t code = Image_U32(blob + 84);
  if (code == kDdsCodeDXT5) {
    *format = kImageFormatBC3;
  } else if (code == kDdsCodeSpecial) {
    *format = kImageFormatDdsSpecial;
    // Both pointers may be null, and they are filled for this code alone.
    if (reserved1) *reserved1 = Image_U32(blob + 32);
    if (reserved2) *reserved2 = Image_U32(blob + 36);
  } else if (code == kDdsCodeDX10) {
    // The DX10 code adds a second header after the first, so the blob must be longer before the
    // format at offset 128 can be read.
    if (size < kDdsDx10HeaderBytes) return false;
    if (Image_U32(blob + 128) == kDxgiFormatBC7) *format = kImageFormatBC7;
  } else {
    return false;
  }
  // Height is stored before width, at offsets 12 and 16.
  const uint32_t w = Image_U32(blob + 16);
  const uint32_t h = Image_U32(blob + 12);
  if (w > kImageLargestSide || h > kImageLargestSide) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  *mipCount = static_cast<int32_t>(Image_U32(blob + 28) & 0x7FFFFFFF);
  return true;
}

// Copies everything after the header as one malloc'd block, which the caller frees. A blob with a
// header and nothing behind it gives null, not an empty block.
uint8_t* DDS_CopyPayload(const uint8_t* blob, uint32_t size, uint32_t* payloadSize) {
  if (blob == nullptr || size < kDdsHeaderBytes) return nullptr;
  const uint32_t header = Image_U32(blob + 84) == kDdsCodeDX10 ? kDdsDx10HeaderBytes : kDdsHeaderBytes;
  if (size <= header) return nullptr;
  const uint32_t length = size - header;
  uint8_t* out = static_cast<uint8_t*>(malloc(length));
  if (out == nullptr) return nullptr;
  memcpy(out, blob + header, length);
  if (payloadSize) *payloadSize = length;
  return out;
}

// Decodes 4 x 4 blocks into a malloc'd RGBA image that the caller frees. Formats 1 and 2 have
// 8-byte colour blocks; the others have 16 bytes, 8 of alpha and then 8 of colour.
uint8_t* Image_DecodeBlocks(int32_t format, const uint8_t* data, size_t size, int32_t width, int32_t height) {
  if (data == nullptr || width <= 0 || height <= 0 || format < 1 || format > kImageFormatBC3) return nullptr;
  const bool bc1 = format <= 2;
  const size_t blockBytes = bc1 ? 8 : 16;
  // Rounded up, as a partly used block is stored whole: 5 x 5 texels take 2 x 2 blocks, 32 bytes
  // in formats 1 and 2 and 64 in the rest.
  const size_t across = (static_cast<size_t>(width) + 3) / 4, down = (static_cast<size_t>(height) + 3) / 4;
  if (size / blockBytes < across * down) return nullptr;
  uint32_t* texels = static_cast<uint32_t*>(malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
  if (texels == nullptr) return nullptr;
  for (size_t by = 0; by < down; ++by) {
    for (size_t bx = 0; bx < across; ++bx) {
      const uint8_t* block = data + (by * across + bx) * blockBytes;
      uint32_t colours[16];
      Blocks_Colours(bc1 ? block : block + 8, bc1, colours);
      if (format == 3 || format == 4) {
        for (int i = 0; i < 16; ++i) {
          // Four bits of alpha per texel, the even one in the low half of its byte; times 17
          // spreads 0 to 15 over 0 to 255.
          const uint32_t a = (block[i / 2] >> (4 * (i & 1))) & 0xF;
          colours[i] = (colours[i] & 0xFFFFFF) | ((a * 17) << 24);
        }
      } else if (format == kImageFormatBC3) {
        uint8_t alpha[16];
        Blocks_Alpha3(block, alpha);
        for (int i = 0; i < 16; ++i) colours[i] = (colours[i] & 0xFFFFFF) | (static_cast<uint32_t>(alpha[i]) << 24);
      }
      for (int i = 0; i < 16; ++i) {
        const size_t x = bx * 4 + static_cast<size_t>(i % 4), y = by * 4 + static_cast<size_t>(i / 4);
        // Blocks at the right and bottom edges may reach past the image. With a width of 5 the
        // second block supplies column 4 only, and its other columns are dropped.
        if (x < static_cast<size_t>(width) && y < static_cast<size_t>(height)) texels[y * static_cast<size_t>(width) + x] = colours[i];
      }
    }
  }
  return reinterpret_cast<uint8_t*>(texels);
}

// The kind is tested before queueing, so a blob of another format returns false at once instead of
// failing later through the completion. The three starters below work the same way.
bool PNG_StartDecodeJob(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user,
                        int32_t token, bool scaled) {
  return Image_Kind(blob, size) == kImagePNG && ImageDecode_Queue(blob, size, completion, user, token, scaled);
}

bool FIOQ_StartDecodeJob(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user,
                         int32_t token, bool flag) {
  return Image_Kind(blob, size) == kImageFIOQ && ImageDecode_Queue(blob, size, completion, user, token, flag);
}

bool GIF_StartDecodeJob(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user,
                        int32_t token, bool flag) {
  return Image_Kind(blob, size) == kImageGIF && ImageDecode_Queue(blob, size, completion, user, token, flag);
}

bool JPEG_StartDecodeJob(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user,
                         int32_t token, bool flag) {
  return Image_Kind(blob, size) == kImageJPEG && ImageDecode_Queue(blob, size, completion, user, token, flag);
}

bool Image_StartDecodeJob(const uint8_t* blob, uint32_t size, ImageDecodeCompletion completion, void* user,
                          int32_t token, bool scaled) {
  // Lists the kinds Image_DecodeTexels can decode, and the two must stay in step: a kind added
  // only here would queue jobs that end with null texels.
  switch (Image_Kind(blob, size)) {
    case kImagePNG:
    case kImageGIF:
    case kImageFIOQ:
    case kImageJPEG: return ImageDecode_Queue(blob, size, completion, user, token, scaled);
    default: return false;
  }
}
