// Buffer_Range: the operations of byte buffers that work on a whole range at once (see Buffer.h):
// saving a range to a file and loading a file into a buffer, base64 text in and out, the MD5,
// SHA-1 and CRC-32 of a range, zlib compression into new memory, and the surface transfers.
//
// Ranges: save, base64 encode and compress measure against the used size; the digests against
// the buffer size, and on a wrapping buffer they may run past the end and continue at 0.
// Files go through the save area and bundle services of LoadSave, so every path is sandboxed.
// Threads: main thread only.
#include "Files/Buffer/Buffer.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/MemoryManager.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

constexpr char kHttpPrefix[] = "http://";
constexpr char kHttpsPrefix[] = "https://";
constexpr char kZlibVersionText[] = "1.2.3";
constexpr int32_t kInflateFirstBytes = 8192;
constexpr int32_t kMd5DigestBytes = 16;
constexpr int32_t kSha1DigestWords = 5;

}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

struct BufferRange {
  int32_t offset;
  int64_t length;
};

// A range measured against the used size; empty when the buffer holds nothing.
BufferRange Range_OfUsed(const IBuffer* b, int32_t offset, int32_t length) {
  if (b->used <= 0 || b->data == nullptr) return {0, 0};
  if (offset > b->used - 1) offset = b->used - 1;
  if (offset < 0) offset = 0;
  int64_t n = length < 0 ? b->used : length;
  if (n > b->used - offset) n = b->used - offset;
  return {offset, n};
}

// A range measured against the buffer size; on a wrapping buffer it may continue at 0.
BufferRange Range_OfSize(const IBuffer* b, int32_t offset, int32_t length) {
  int64_t n = length < 0 ? b->size : length;
  if (b->type == eBuffer_Wrap) {
    int64_t at = offset % b->size;
    if (at < 0) at += b->size;
    return {static_cast<int32_t>(at), n};
  }
  if (offset > b->size - 1) offset = b->size - 1;
  if (offset < 0) offset = 0;
  if (n > b->size - offset) n = b->size - offset;
  return {offset, n};
}

// Feeds the range to the digest piece by piece: to the end of the buffer, then from 0.
template <typename Feed>
void Range_Pieces(const IBuffer* b, BufferRange range, Feed feed) {
  int64_t at = range.offset;
  int64_t left = range.length;
  while (left > 0) {
    int64_t piece = b->size - at < left ? b->size - at : left;
    feed(b->data + at, static_cast<size_t>(piece));
    left -= piece;
    at = 0;
  }
}

bool Range_IsUrl(const char* name) {
  return strncmp(name, kHttpPrefix, sizeof kHttpPrefix - 1) == 0 || strncmp(name, kHttpsPrefix, sizeof kHttpsPrefix - 1) == 0;
}

// The surface's colour texture on the device (its own depth buffer hangs off it), made there when a
// surface that was never drawn into has none yet; null without a surface.
D3DTexture* Buffer_SurfaceTexture(int32_t surface) {
  const int32_t id = GR_Surface_Exists(surface) ? GR_Surface_GetTexture(surface) : -1;
  D3DTexture* t = id >= 0 ? GR_Texture_GetD3DTexture(id) : nullptr;
  if (t != nullptr && t->texture == nullptr) PrepareD3DTexture(t);
  return t;
}

// The device keeps every surface at four bytes a pixel.
constexpr int32_t kSurfacePixelBytes = 4;

}  // namespace

// ---- Files ----------------------------------------------------------------------------------------

bool IBuffer::Save(const char* name, int32_t offset, int32_t length) {
  if (name == nullptr) return false;
  const BufferRange range = Range_OfUsed(this, offset, length);
  return LoadSave_WriteSaveFile(name, range.length > 0 ? data + range.offset : nullptr,
                                static_cast<int32_t>(range.length));
}

int32_t IBuffer::LoadExt(const char* name, int32_t sourceOffset, int32_t length, int32_t destOffset) {
  if (name == nullptr || Range_IsUrl(name)) return 0;
  uint32_t fileLength = 0;
  uint8_t* image = nullptr;
  if (LoadSave_SaveFileExists(name)) image = LoadSave_ReadSaveFile(name, &fileLength);
  else if (LoadSave_FileExists(name)) image = LoadSave_ReadBundleFile(name, &fileLength);
  if (image == nullptr) return 0;
  // Files past what a buffer can address are cut to it; the copy bounds everything by L.
  const int32_t l = fileLength > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(fileLength);
  if (l > 0 && sourceOffset < l) {
    IBuffer_CopyMemory(this, image, l, sourceOffset < 0 ? 0 : sourceOffset, length, destOffset < 0 ? 0 : destOffset,
                       type == eBuffer_Grow, type == eBuffer_Wrap, false);
  }
  MemoryManager_Free(image);
  return 1;
}

// ---- Base64 ---------------------------------------------------------------------------------------

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t length) {
  const BufferRange range = Range_OfUsed(this, offset, length);
  const auto textBytes = static_cast<size_t>(4 * range.length / 3 + 4);
  char* text = static_cast<char*>(MemoryManager_Alloc(textBytes, __FILE__, __LINE__, false));
  RValue_Free(out);
  if (text == nullptr) {
    RValue_InitStringCopy(out, "");
    return;
  }
  ::Base64Encode(range.length > 0 ? data + range.offset : nullptr, static_cast<size_t>(range.length), text, textBytes);
  RValue_InitStringCopy(out, text);
  MemoryManager_Free(text);
}

int32_t IBuffer::Base64Decode(const char* text, int32_t offset, int32_t length) {
  const int32_t counted = Base64DecodedLength(text);
  if (counted <= 0) return 0;
  auto* decoded = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(counted), __FILE__, __LINE__, true));
  if (decoded == nullptr) return 0;
  // The count looks at the text's length only; the bytes actually decoded are what is copied.
  const int32_t n = ::Base64Decode(text, decoded, static_cast<size_t>(counted), false);
  if (n > 0) {
    IBuffer_CopyMemory(this, decoded, n, 0, length, offset, type == eBuffer_Grow || size == 0, type == eBuffer_Wrap,
                       false);
  }
  MemoryManager_Free(decoded);
  return n > 0 ? 1 : 0;
}

// ---- Digests --------------------------------------------------------------------------------------

void IBuffer::MD5(RValue* out, int32_t offset, int32_t length) {
  if (size <= 0 || data == nullptr) return;
  MD5Context context;
  MD5Init(&context);
  Range_Pieces(this, Range_OfSize(this, offset, length),
               [&](const uint8_t* bytes, size_t n) { MD5Update(&context, bytes, n); });
  MD5Final(&context);
  char text[2 * kMd5DigestBytes + 1];
  for (int32_t i = 0; i < kMd5DigestBytes; ++i) snprintf(text + 2 * i, 3, "%02x", context.digest[i]);
  RValue_Free(out);
  RValue_InitStringCopy(out, text);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t length) {
  SHA1Context context;
  SHA1Init(&context);
  if (size > 0 && data != nullptr) {
    Range_Pieces(this, Range_OfSize(this, offset, length),
                 [&](const uint8_t* bytes, size_t n) { SHA1Update(&context, bytes, n); });
  }
  SHA1Final(&context);
  char text[8 * kSha1DigestWords + 1];
  for (int32_t i = 0; i < kSha1DigestWords; ++i) snprintf(text + 8 * i, 9, "%08x", context.state[i]);
  RValue_Free(out);
  RValue_InitStringCopy(out, text);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  if (size > 0 && data != nullptr) {
    Range_Pieces(this, Range_OfSize(this, offset, length),
                 [&](const uint8_t* bytes, size_t n) { crc = CalcCRC32Continue(crc, bytes, n); });
  }
  RValue_Free(out);
  RValue_InitReal(out, static_cast<double>(crc));
}

// ---- Compression ----------------------------------------------------------------------------------

uint8_t* IBuffer::Compress(int32_t offset, int32_t length, int32_t* outLength) {
  const BufferRange range = Range_OfUsed(this, offset, length);
  if (range.length <= 0) return nullptr;
  const auto bound = static_cast<uLongf>(range.length / 100 + range.length + 12);
  auto* output = static_cast<uint8_t*>(MemoryManager_Alloc(bound, __FILE__, __LINE__, false));
  if (output == nullptr) return nullptr;
  uLongf produced = bound;
  if (compress(output, &produced, data + range.offset, static_cast<uLong>(range.length)) != Z_OK) {
    MemoryManager_Free(output);
    return nullptr;
  }
  auto* shrunk = static_cast<uint8_t*>(MemoryManager_Realloc(output, produced > 0 ? produced : 1, __FILE__, __LINE__, false));
  if (shrunk != nullptr) output = shrunk;
  if (outLength != nullptr) *outLength = static_cast<int32_t>(produced);
  return output;
}

uint8_t* IBuffer::Decompress(int32_t* outLength) {
  if (outLength != nullptr) *outLength = 0;
  if (data == nullptr || used <= 0) return nullptr;
  z_stream stream{};
  stream.next_in = data;
  stream.avail_in = static_cast<uInt>(used);
  int status = inflateInit_(&stream, kZlibVersionText, static_cast<int>(sizeof(z_stream)));
  if (status != Z_OK) {
    g_DebugConsole->Output("inflateInit failed with error:%d\n", status);
    return nullptr;
  }
  // The first block is twice the input (at least kInflateFirstBytes), and each growth doubles it:
  // a stream that inflates a thousandfold then costs a few reallocations, which the allocator
  // mostly does in place, instead of hundreds of copies of everything inflated so far. The longest
  // result is the largest multiple of the first size that a buffer can address; a stream that
  // fills that and still has output fails.
  int64_t first = 2 * static_cast<int64_t>(used) > kInflateFirstBytes ? 2 * static_cast<int64_t>(used) : kInflateFirstBytes;
  if (first > INT32_MAX) first = INT32_MAX;  // the result's length must fit a buffer
  const int64_t limit = first * (INT32_MAX / first);
  int64_t capacityBytes = first;
  auto* output = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(capacityBytes), __FILE__, __LINE__, false));
  stream.next_out = output;
  stream.avail_out = static_cast<uInt>(capacityBytes);
  while (output != nullptr) {
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK) break;
    if (stream.avail_out != 0) continue;
    if (capacityBytes >= limit) {
      status = Z_MEM_ERROR;
      break;
    }
    const int64_t grownBytes = capacityBytes < limit - capacityBytes ? 2 * capacityBytes : limit;
    auto* grown = static_cast<uint8_t*>(
        MemoryManager_Realloc(output, static_cast<size_t>(grownBytes), __FILE__, __LINE__, false));
    if (grown == nullptr) {
      status = Z_MEM_ERROR;
      break;
    }
    output = grown;
    stream.next_out = output + capacityBytes;
    stream.avail_out = static_cast<uInt>(grownBytes - capacityBytes);
    capacityBytes = grownBytes;
  }
  if (status != Z_STREAM_END) {
    g_DebugConsole->Output("inflate failed with error:%d %s\n", status, stream.msg != nullptr ? stream.msg : "");
    inflateEnd(&stream);
    MemoryManager_Free(output);
    return nullptr;
  }
  inflateEnd(&stream);
  // A grown block may be up to twice the result, and the buffer made over it keeps it for its
  // life, so it is cut to the result. A grown block holds more than its first size: never cut to 0.
  if (capacityBytes > first && static_cast<int64_t>(stream.total_out) < capacityBytes) {
    auto* cut = static_cast<uint8_t*>(MemoryManager_Realloc(output, stream.total_out, __FILE__, __LINE__, false));
    if (cut != nullptr) output = cut;
  }
  if (outLength != nullptr) *outLength = static_cast<int32_t>(stream.total_out);
  return output;
}

// ---- Surfaces ------------------------------------------------------------------------------------

void IBuffer::GetSurface(int32_t surface) {
  D3DTexture* t = Buffer_SurfaceTexture(surface);
  if (t == nullptr) return;
  const int32_t w = GR_Surface_GetWidth(surface), h = GR_Surface_GetHeight(surface);
  // Freed however the copy ends, a refused growth of the buffer among them.
  const std::unique_ptr<uint8_t, decltype(&free)> pixels(GR_Texture_ReadPixels(t, 0, 0, w, h), &free);
  if (pixels == nullptr) return;
  const int64_t rowBytes = static_cast<int64_t>(w) * kSurfacePixelBytes;
  for (int32_t row = 0; row < h; ++row) {
    // A row that does not fit a buffer that cannot grow ends the copy.
    if (type != eBuffer_Grow && position + rowBytes > size) break;
    WriteArray(eBuffer_U8, pixels.get() + row * rowBytes, static_cast<int32_t>(rowBytes));
  }
}

bool IBuffer::GetSurfaceDepth(int32_t surface) {
  D3DTexture* t = Buffer_SurfaceTexture(surface);
  if (t == nullptr) return false;
  const std::unique_ptr<float, decltype(&free)> depth(GR_Texture_ReadDepth(t), &free);
  if (depth == nullptr) return false;
  const int64_t bytes = static_cast<int64_t>(t->width) * t->height * static_cast<int64_t>(sizeof(float));
  const bool fits = type == eBuffer_Grow || position + bytes <= size;
  if (fits) WriteArray(eBuffer_U8, reinterpret_cast<const uint8_t*>(depth.get()), static_cast<int32_t>(bytes));
  return fits;
}

void IBuffer::SetSurface(int32_t surface, int32_t offset) {
  D3DTexture* t = Buffer_SurfaceTexture(surface);
  if (t == nullptr || offset < 0) return;
  const int32_t w = GR_Surface_GetWidth(surface), h = GR_Surface_GetHeight(surface);
  const int64_t required = offset + static_cast<int64_t>(w) * h * kSurfacePixelBytes;
  if (required > size) return;
  GR_Texture_WritePixels(data + offset, t, 0, 0, w, h);
}

bool IBuffer::SetSurfaceDepth(int32_t surface, int32_t offset) {
  D3DTexture* t = Buffer_SurfaceTexture(surface);
  if (t == nullptr || offset < 0) return false;
  const int64_t required = offset + static_cast<int64_t>(t->width) * t->height * static_cast<int64_t>(sizeof(float));
  if (required > size) return false;
  std::vector<float> depth(static_cast<size_t>(t->width) * static_cast<size_t>(t->height));
  memcpy(depth.data(), data + offset, depth.size() * sizeof(float));
  return GR_Texture_WriteDepth(depth.data(), t);
}
