// TexturesM: device textures (see the header).
#include "Files/Graphics_API/DirectX11/TexturesM.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Run/Run_MessageBox.h"
#include "Platform/MemoryManager.h"
#include "host/gpu/HostGpu.h"

namespace {

// GR_D3D_GetLargestTextureSize answers with this when the device reports no texture size, so
// records can still be created and clamped before a device exists.
constexpr int32_t kLargestSideWithoutDevice = 2048;
constexpr int32_t kBlockBytes = 16;
constexpr size_t kSizeMessageBytes = 256;

// One entry of the render target stack. Null colour and depth together mean the back buffer. The
// depth pointer may name the same texture as colour[0], in which case that texture's own depth
// buffer is used.
struct RenderTargetLevel {
  D3DTexture* colour[kRenderTargetSlots];
  D3DTexture* depth;
};

// All the state this code shares. The records form a singly linked list from head, and
// levels[level] is the target set in force. Entries above level may hold old pointers:
// GR_D3D_PushRenderTarget overwrites an entry before it becomes current, so the searches below
// stop at level.
struct TexturesState {
  D3DTexture* head = nullptr;
  D3DTexture* frameTarget = nullptr;
  D3DTexture* whiteTexture = nullptr;
  // Null means that the stage has no texture of its own, and GR_D3D_BindTexture then shows the
  // white texture there.
  D3DTexture* stages[kSamplerStageCount] = {};
  RenderTargetLevel levels[kRenderTargetLevels] = {};
  int32_t level = 0;
  int64_t swaps = 0;
};
TexturesState g_Textures;

// On false, out is left untouched, so the caller presets it. The depth format has no entry here:
// depth buffers are made by Textures_MakeTargetObjects, which names its device format directly.
bool Textures_HostFormat(int32_t format, HostGpuFormat* out) {
  switch (format) {
    case 1: case 2: *out = kHostGpuFormatBC1; return true;
    case 3: case 4: *out = kHostGpuFormatBC2; return true;
    case kSurfaceFormatBC3: *out = kHostGpuFormatBC3; return true;
    case kSurfaceFormatRGBA8: *out = kHostGpuFormatRGBA8; return true;
    case kSurfaceFormatR16F: *out = kHostGpuFormatR16F; return true;
    case kSurfaceFormatR32F: *out = kHostGpuFormatR32F; return true;
    case kSurfaceFormatRGBA4: *out = kHostGpuFormatRGBA4; return true;
    case kSurfaceFormatR8: *out = kHostGpuFormatR8; return true;
    case kSurfaceFormatRG8: *out = kHostGpuFormatRG8; return true;
    case kSurfaceFormatRGBA16F: *out = kHostGpuFormatRGBA16F; return true;
    case kSurfaceFormatRGBA32F: *out = kHostGpuFormatRGBA32F; return true;
    case kSurfaceFormatBC7: *out = kHostGpuFormatBC7; return true;
    default: return false;
  }
}

// Bytes of a width x height image of the format (blocks rounded up for the block formats).
size_t Textures_ImageBytes(int32_t format, int32_t width, int32_t height) {
  // An empty or negative size needs 0 bytes. Without this test a negative side would turn into a
  // huge size_t.
  if (width <= 0 || height <= 0) return 0;
  if (D3DTexture_IsBlockFormat(format)) {
    return static_cast<size_t>((width + 3) / 4) * static_cast<size_t>((height + 3) / 4) * kBlockBytes;
  }
  // Each factor is widened before the product. 16384 x 16384 texels of 16 bytes are 2^32 bytes,
  // which a 32-bit int cannot hold.
  return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(D3DTexture_BytesPerTexel(format));
}

int32_t Textures_MipMode(int stage) {
  return static_cast<int32_t>(g_RenderStateManager.GetSamplerState(stage, kSS_MipEnable));
}

// Each new level halves the previous one: 2 x 2 blocks averaged, or pairs when the previous level
// is one texel wide or high. Uploads every level after 0.
void Textures_GenerateMips(HostGpuTexture* target, const uint8_t* base, int32_t width, int32_t height, int32_t levels) {
  // Level 1 is the largest level generated, so a buffer of its size holds any later one. Two
  // buffers are enough because a level is read only while the next one is made: odd levels go to
  // work[1], even ones to work[0].
  const size_t workTexels = static_cast<size_t>(std::max(width / 2, 1)) * static_cast<size_t>(std::max(height / 2, 1));
  std::vector<uint32_t> work[2] = {std::vector<uint32_t>(workTexels), std::vector<uint32_t>(workTexels)};
  const uint32_t* previous = reinterpret_cast<const uint32_t*>(base);
  int32_t pw = width;
  int32_t ph = height;
  // A 5 x 3 image gives 2 x 1, then 1 x 1. Halving rounds down, so level 1 reads columns 0 to 3
  // and rows 0 and 1, and the fifth column and third row are left out.
  for (int32_t level = 1; level < levels && (pw > 1 || ph > 1); ++level) {
    const int32_t w = std::max(pw / 2, 1);
    const int32_t h = std::max(ph / 2, 1);
    uint32_t* out = work[level & 1].data();
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        uint32_t texels[4];
        int count = 0;
        // Halving rounds down, so with both sides above 1 the indices 2 * x + 1 and 2 * y + 1 stay
        // inside the previous level.
        if (pw > 1 && ph > 1) {
          const uint32_t* row0 = previous + static_cast<size_t>(2 * y) * pw;
          const uint32_t* row1 = previous + static_cast<size_t>(2 * y + 1) * pw;
          texels[0] = row0[2 * x];
          texels[1] = row0[2 * x + 1];
          texels[2] = row1[2 * x];
          texels[3] = row1[2 * x + 1];
          count = 4;
        } else {
          // One side is already 1, so the texels lie in a single run whether it is a row or a
          // column, and one index serves both. At 2 x 1 the last step averages texels 0 and 1.
          const size_t i = static_cast<size_t>(pw > 1 ? x : y) * 2;
          texels[0] = previous[i];
          texels[1] = previous[i + 1];
          count = 2;
        }
        uint32_t result = 0;
        // Each 8-bit channel is summed apart, so no carry reaches its neighbour. The division
        // rounds down: 255 and 254 average to 254.
        for (int ch = 0; ch < 4; ++ch) {
          uint32_t sum = 0;
          for (int k = 0; k < count; ++k) sum += (texels[k] >> (8 * ch)) & 0xFF;
          result |= (sum / static_cast<uint32_t>(count)) << (8 * ch);
        }
        out[static_cast<size_t>(y) * w + x] = result;
      }
    }
    HostGpu_WriteTextureLevel(target, level, out, static_cast<size_t>(w) * h * 4);
    // The next pass reads the buffer just filled and writes the other one. Writing into the same
    // buffer would overwrite texels still to be read.
    previous = out;
    pw = w;
    ph = h;
  }
}

// Uploads level 0 and the chain of a texture that has its texels; false when the data falls short
// of level 0 (a blob that promises more than it holds).
bool Textures_Upload(D3DTexture* t, int32_t format, HostGpuTexture* gpu, const uint8_t* data, size_t dataBytes,
                     int32_t width, int32_t height, int32_t levels) {
  const size_t base = Textures_ImageBytes(format, width, height);
  // Level 0 must be complete. On false the caller still owns gpu and releases it, and t has not
  // been changed.
  if (dataBytes < base || !HostGpu_WriteTextureLevel(gpu, 0, data, base)) return false;
  // Blocks that were decoded for the device arrive with one level and leave here, so the file's
  // chain is not walked with the wrong format.
  if (levels <= 1) return true;
  if (t->flags & kD3DFlagFileMips) {
    // The levels in the file follow each other without gaps, starting right after level 0.
    size_t at = base;
    int32_t w = width;
    int32_t h = height;
    for (int32_t level = 1; level < levels; ++level) {
      w = std::max(w / 2, 1);
      h = std::max(h / 2, 1);
      const size_t bytes = Textures_ImageBytes(format, w, h);
      // at never exceeds dataBytes, so the unsigned subtraction cannot wrap. The first level that
      // does not fit ends the walk before anything is read past the data, and the upload still
      // counts as done.
      if (dataBytes - at < bytes) break;
      HostGpu_WriteTextureLevel(gpu, level, data + at, bytes);
      at += bytes;
    }
  } else {
    Textures_GenerateMips(gpu, data, width, height, levels);
  }
  t->flags |= kD3DFlagMipPresent;
  return true;
}

// Level 0 is included in the result. A chain from the file is taken at its stated length whatever
// the mode. Otherwise mode 1 asks for a chain on every RGBA8 texture, and mode 2 only on those
// created with the wish for one.
int32_t Textures_LevelCount(const D3DTexture* t, int32_t mipMode, int32_t width, int32_t height) {
  if (t->flags & kD3DFlagFileMips) return std::max(t->mip_count, 1);
  // Only RGBA8 texels can be averaged into a generated chain.
  const bool wanted = (t->flags & kD3DFlagRGBA8Texels) &&
                      (mipMode == 1 || (mipMode == 2 && (t->flags & kD3DFlagMipWanted)));
  if (!wanted) return 1;
  int32_t levels = 1;
  // Counts halvings of the longer side: 64 x 16 passes 64, 32, 16, 8, 4 and 2, which gives 7
  // levels.
  for (int32_t side = std::max(width, height); side > 1; side /= 2) ++levels;
  // For generated chains mip_count limits the levels below level 0, hence the + 1: a count of 3
  // cuts 7 levels to 4. Zero means no limit.
  if (t->mip_count > 0) levels = std::min(levels, t->mip_count + 1);
  return levels;
}

bool Textures_IsBoundTarget(const D3DTexture* t, bool depthToo) {
  for (int32_t level = 0; level <= g_Textures.level; ++level) {
    const RenderTargetLevel& l = g_Textures.levels[level];
    for (D3DTexture* colour : l.colour) {
      if (colour == t) return true;
    }
    if (depthToo && l.depth == t) return true;
  }
  return false;
}

// Changes only the records of what is bound. The device keeps its targets until
// GR_D3D_ApplyRenderTargets runs, which is left to the caller.
void Textures_ClearFromSlots(const D3DTexture* t) {
  for (int32_t level = 0; level <= g_Textures.level; ++level) {
    RenderTargetLevel& l = g_Textures.levels[level];
    for (D3DTexture*& colour : l.colour) {
      if (colour == t) colour = nullptr;
    }
    if (l.depth == t) l.depth = nullptr;
  }
}

void Textures_Unlink(D3DTexture* t) {
  // Walks the links rather than the records, so removing the head needs no case of its own. A
  // record that is not in the list leaves it unchanged.
  for (D3DTexture** at = &g_Textures.head; *at != nullptr; at = &(*at)->next) {
    if (*at == t) {
      *at = t->next;
      return;
    }
  }
}

// The list owns the record from here on. FreeD3DTexture and Textures_Reset are the places that
// delete it.
D3DTexture* Textures_NewRecord() {
  D3DTexture* t = new D3DTexture;
  t->next = g_Textures.head;
  g_Textures.head = t;
  return t;
}

// The blob's texels for the device: decoded now, or in place ("RAW ", DDS). owned says whether the
// caller frees them (PNG's stay with the shared reader until PNG_ReleaseDecoder).
const uint8_t* Textures_DecodeBlob(D3DTexture* t, int32_t* width, int32_t* height, size_t* bytes, bool* owned,
                                   bool* sharedPng) {
  const uint8_t* blob = t->source_blob;
  const uint32_t size = t->source_size;
  *owned = false;
  *sharedPng = false;
  switch (Image_Kind(blob, size)) {
    case kImageRaw: {
      int32_t format = kSurfaceFormatRGBA8;
      const uint8_t* texels = RAW_Texels(blob, size, width, height, &format);
      // The result may point into the blob, so bytes covers only what follows the header.
      // SetupD3DTexture compares that with the size the image claims.
      if (texels != nullptr) *bytes = size - kRawHeaderBytes;
      return texels;
    }
    case kImageDDS: {
      int32_t mips = 0;
      int32_t format = kSurfaceFormatRGBA8;
      if (!DDS_ReadHeader(blob, size, width, height, &mips, &format)) return nullptr;
      // A "DX10" mark at byte 84 means a longer header, so the texels start later. The size is
      // tested first, so that the comparison cannot read past a short blob.
      const uint32_t header = size >= kDdsDx10HeaderBytes && memcmp(blob + 84, "DX10", 4) == 0 ? kDdsDx10HeaderBytes
                                                                                               : kDdsHeaderBytes;
      // A blob that ends with its header has no texels. The test also keeps size - header from
      // wrapping below zero.
      if (size <= header) return nullptr;
      *bytes = size - header;
      return blob + header;
    }
    case kImagePNG: {
      // The texels stay with the shared reader, so they must be uploaded before PNG_ReleaseDecoder
      // is called and must not be freed by the caller.
      uint8_t* texels = DecodePNG(blob, size, width, height, (t->flags & kD3DFlagNotScalable) == 0);
      *sharedPng = texels != nullptr;
      if (texels != nullptr) *bytes = static_cast<size_t>(*width) * static_cast<size_t>(*height) * 4;
      return texels;
    }
    case kImageGIF:
    case kImageJPEG:
    case kImageFIOQ: {
      // These decoders hand over a buffer of 4 bytes per texel that the caller must free, which
      // owned reports.
      uint8_t* texels = Image_DecodeTexels(blob, size, width, height, false);
      *owned = texels != nullptr;
      if (texels != nullptr) *bytes = static_cast<size_t>(*width) * static_cast<size_t>(*height) * 4;
      return texels;
    }
    case kImageNone: return nullptr;
  }
  return nullptr;
}

// The display's sample count for new targets: 1 unless it antialiases at a count the device can
// render colour and depth with.
int32_t Textures_TargetSamples() {
  const int32_t count = g_Display.antialias;
  // supportedAA is tested as a bit mask in which a count is its own bit. With antialias at 4, a
  // mask of 6 allows it (4 & 6 is 4), while a mask of 2 gives 1 sample.
  return count > 1 && (static_cast<uint32_t>(count) & g_Display.supportedAA) != 0 ? count : 1;
}

// Every texture drawn into together shares one sample count: a multisampled colour target gets a
// multisampled depth buffer, and depth buffers follow the display's count.
void Textures_MakeTargetObjects(D3DTexture* t, HostGpuDevice* device) {
  const int32_t samples = Textures_TargetSamples();
  t->samples = 1;
  t->multisampledDrawn = false;
  // A depth texture keeps its buffer in texture, not in depth. This is why code that looks for a
  // depth view tests kD3DFlagDepth first.
  if (t->flags & kD3DFlagDepth) {
    t->texture = HostGpu_CreateTexture(device, t->width, t->height, kHostGpuFormatDepth24Stencil8, samples, nullptr);
    if (t->texture == nullptr) GR_D3D_ReportHResult(kHResultFail, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
    else t->samples = samples;
  } else {
    // Colour targets render as RGBA8 on this device, whatever format they were asked for.
    t->texture = HostGpu_CreateTexture(device, t->width, t->height, kHostGpuFormatRGBA8, 1, nullptr);
    if (t->texture == nullptr) GR_D3D_ReportHResult(kHResultFail, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
    if (samples > 1) {
      t->multisampled = HostGpu_CreateTexture(device, t->width, t->height, kHostGpuFormatRGBA8, samples, nullptr);
      if (t->multisampled == nullptr) GR_D3D_ReportHResult(kHResultFail, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
      else t->samples = samples;
    }
    // Uses t->samples, not samples: if the multisampled texture could not be made, the count is
    // still 1 and the depth buffer matches the plain colour texture.
    t->depth = HostGpu_CreateTexture(device, t->width, t->height, kHostGpuFormatDepth24Stencil8, t->samples, nullptr);
    if (t->depth == nullptr) GR_D3D_ReportHResult(kHResultFail, "GR_D3D_Device->CreateDepthStencilView", __FILE__, __LINE__);
  }
  t->levels = 1;
}

bool Textures_IsCurrentColourTarget(const D3DTexture* t) {
  for (const D3DTexture* colour : g_Textures.levels[g_Textures.level].colour) {
    if (colour == t) return true;
  }
  return false;
}

// Clears a target's objects just made, to transparent black and the far depth.
void Textures_ClearNewTarget(D3DTexture* t, HostGpuDevice* device) {
  if (t->flags & kD3DFlagDepth) {
    if (t->texture != nullptr) HostGpu_ClearDepthStencil(device, t->texture, 3, 1.0f, 0);
    return;
  }
  const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (t->texture != nullptr) HostGpu_ClearColour(device, t->texture, zero);
  if (t->multisampled != nullptr) HostGpu_ClearColour(device, t->multisampled, zero);
  if (t->depth != nullptr) HostGpu_ClearDepthStencil(device, t->depth, 3, 1.0f, 0);
}

}  // namespace

int32_t D3DTexture_BytesPerTexel(int32_t format) {
  switch (format) {
    case kSurfaceFormatRGBA8:
    case kSurfaceFormatDepth:
    case kSurfaceFormatR32F: return 4;
    case kSurfaceFormatR16F:
    case kSurfaceFormatRGBA4:
    case kSurfaceFormatRG8: return 2;
    case kSurfaceFormatRGBA16F: return 8;
    case kSurfaceFormatRGBA32F: return 16;
    // Block formats also end up here, so sizes in bytes must come from Textures_ImageBytes, which
    // asks for block formats first.
    default: return 1;
  }
}

bool D3DTexture_IsBlockFormat(int32_t format) { return (format >= 1 && format <= 5) || format == kSurfaceFormatBC7; }

// The result is what both the device and kLargestTextureSide allow.
int32_t GR_D3D_GetLargestTextureSize() {
  const int32_t largest = GR_D3D_GetMaxTextureSize();
  return largest > 0 ? std::min(largest, kLargestTextureSide) : kLargestSideWithoutDevice;
}

// Makes only the record. Device objects follow at the first D3DTexture_EnsureCurrent or
// SetupD3DTexture, so this works without a device. The result is never null: a width or height of
// zero or less gives an empty record, which still has to be freed.
D3DTexture* D3DTexture_Create(int32_t width, int32_t height, int32_t mips, uint32_t creationFlags, int32_t format) {
  D3DTexture* t = Textures_NewRecord();
  t->format = format;
  if (width <= 0 || height <= 0) return t;
  if (creationFlags & kTextureCreateMips) t->flags |= kD3DFlagMipWanted;
  if (creationFlags & kTextureCreateKeep) t->flags |= kD3DFlagKeepOnReset;
  const bool target = (creationFlags & kTextureCreateRenderTarget) != 0;
  // The render target flag wins over the depth flag. The frame target passes both and becomes a
  // colour target, which gets a depth buffer of its own anyway.
  const bool depth = !target && (creationFlags & kTextureCreateDepth) != 0;
  if (depth) t->flags |= kD3DFlagDepth;
  t->mip_count = mips;
  // Targets keep no texels. SetupD3DTexture recognises a target by its having neither texels nor a
  // blob.
  if (target || depth) {
    t->width = width;
    t->height = height;
    t->mip_count = 0;
    return t;
  }
  // A smaller device's largest size clamps the record; a side beyond any device's stays as asked,
  // so that making the objects reports the size and the texture draws nothing.
  const int32_t largest = GR_D3D_GetLargestTextureSize();
  t->width = width > kLargestTextureSide ? width : std::min(width, largest);
  t->height = height > kLargestTextureSide ? height : std::min(height, largest);
  // Sized from the width and height asked for, not the clamped ones, so it is never smaller than
  // the record's own size needs.
  t->texelBytes = Textures_ImageBytes(format, width, height);
  // alloc-checked: every reader tests texels; a record refused them uploads nothing.
  t->texels = static_cast<uint8_t*>(calloc(t->texelBytes, 1));
  return t;
}

D3DTexture* GR_D3D_CreateTextureFromPixels(const void* texels, int32_t byteSize, int32_t width, int32_t height,
                                           D3DTextureSize* out, int32_t format, uint32_t creationFlags) {
  // out reports the clamped size, which can be smaller than the size passed in.
  const int32_t largest = GR_D3D_GetLargestTextureSize();
  if (out != nullptr) {
    out->width = std::min(width, largest);
    out->height = std::min(height, largest);
    out->format = format;
    out->bitsPerTexel = D3DTexture_BytesPerTexel(format) * 8;
  }
  D3DTexture* t = D3DTexture_Create(width, height, 0, creationFlags, format);
  if (texels == nullptr || t->texels == nullptr) return t;
  // Raw data is copied byte for byte, already in the texture's layout, and no further than the
  // shorter of the two buffers. A negative byteSize copies nothing. Block formats need this path,
  // because Graphics::CopySurface refuses them.
  if (creationFlags & kTextureCreateRaw) {
    memcpy(t->texels, texels, std::min(t->texelBytes, static_cast<size_t>(std::max(byteSize, 0))));
  } else {
    Graphics::CopySurface(t, width, height, texels, byteSize, format);
  }
  return t;
}

// Reads only the image's size and format. Decoding waits until SetupD3DTexture needs the texels.
// Null is returned for an unknown kind or an unreadable size, and no record is made then.
D3DTexture* GR_Texture_CreateFromImageData(const uint8_t* blob, uint32_t size, D3DTextureSize* out, bool scalable) {
  if (Image_Kind(blob, size) == kImageNone) return nullptr;
  ImageInfo info;
  if (!Image_QuerySize(blob, size, &info)) {
    g_DebugConsole->Output("an error occured");
    return nullptr;
  }
  D3DTexture* t = Textures_NewRecord();
  t->format = info.format;
  t->width = info.width;
  t->height = info.height;
  // The record keeps the pointer, not a copy. The blob must stay valid as long as the texture
  // does, since its texels are decoded again each time the device objects are rebuilt.
  t->source_blob = blob;
  t->source_size = size;
  if (!scalable) t->flags |= kD3DFlagNotScalable;
  if (Image_Kind(blob, size) == kImageDDS && info.mipCount > 1) {
    t->mip_count = info.mipCount;
    t->flags |= kD3DFlagFileMips;
  }
  if (out != nullptr) {
    out->width = info.width;
    out->height = info.height;
    out->format = info.format;
    out->bitsPerTexel = info.bitsPerTexel;
  }
  return t;
}

// Makes the device objects from the first source that applies: the kept texels, the texels given
// by the caller, or the decoded blob. It assigns over texture, depth and multisampled without
// releasing them, so a texture that already has objects must go through D3DTexture_EnsureCurrent,
// which releases them first.
void SetupD3DTexture(D3DTexture* t, int32_t mipMode, const uint8_t* givenTexels, int32_t givenWidth, int32_t givenHeight) {
  HostGpuDevice* device = GR_D3D_Device();
  if (t == nullptr || device == nullptr) return;
  // Textures_Upload sets the flag again if the new texture gets a chain.
  t->flags &= ~kD3DFlagMipPresent;
  const uint8_t* data = nullptr;
  size_t dataBytes = 0;
  int32_t width = t->width;
  int32_t height = t->height;
  bool owned = false;
  bool sharedPng = false;
  // Without a blob the record's own texels are used and givenTexels is ignored. For a target both
  // data and dataBytes are empty here.
  if (t->source_blob == nullptr) {
    data = t->texels;
    dataBytes = t->texelBytes;
  } else if (givenTexels != nullptr) {
    // Given texels replace the decoding of the blob and count as 4 bytes each. Their size may
    // differ from the record's, so width and height follow them.
    data = givenTexels;
    width = givenWidth;
    height = givenHeight;
    dataBytes = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 4;
  } else {
    data = Textures_DecodeBlob(t, &width, &height, &dataBytes, &owned, &sharedPng);
  }
  // Every way out after this point has to call release. It captures by reference, so it acts on
  // whatever data, owned and sharedPng hold at the time of the call.
  auto release = [&] {
    if (owned) free(const_cast<uint8_t*>(data));
    if (sharedPng) PNG_ReleaseDecoder();
  };
  // An image that will not make objects now never will: its failure was reported, and trying
  // again on every bind would decode it (and report it) on every frame. A device that could not
  // make the texture may manage later, so that alone is not a failure of the image.
  auto markFailed = [&] {
    if (t->source_blob != nullptr) t->flags |= kD3DFlagFailed;
  };
  if (width > kLargestTextureSide || height > kLargestTextureSide) {
    char text[kSizeMessageBytes];
    snprintf(text, sizeof text,
             "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the maximum "
             "allowable dimension (%d)\n",
             t->width, t->height, kLargestTextureSide);
    g_DebugConsole->Output("%s", text);
    ShowErrorMessageBox(text);
    release();
    // An image's size never changes: it is reported once, not again on every bind. A target may
    // still be resized, so it is asked again.
    if (t->source_blob != nullptr || t->texels != nullptr) t->flags |= kD3DFlagFailed;
    return;
  }
  // An empty record ends here without objects. It is not marked as failed unless it came from a
  // blob.
  if (width <= 0 || height <= 0) {
    release();
    markFailed();
    return;
  }
  const bool target = t->source_blob == nullptr && t->texels == nullptr;
  bool imageBad = !target && data == nullptr;
  if (target) {
    // Made, a target is cleared at once: whatever reads it first (a draw into it, a sampler, a
    // read back) sees transparent black of its own size.
    Textures_MakeTargetObjects(t, device);
    Textures_ClearNewTarget(t, device);
  } else if (data != nullptr) {
    // Set from the record's own format, before the levels are counted, because Textures_LevelCount
    // gives a generated chain only to textures that carry this flag.
    if (t->format == kSurfaceFormatRGBA8) t->flags |= kD3DFlagRGBA8Texels;
    HostGpuFormat format = kHostGpuFormatRGBA8;
    int32_t levels = Textures_LevelCount(t, mipMode, width, height);
    const bool known = Textures_HostFormat(t->format, &format);
    if (known && D3DTexture_IsBlockFormat(t->format) && !HostGpu_IsFormatSupported(device, format)) {
      // A device without the block formats samples the blocks decoded here, at full size only.
      uint8_t* decoded = Image_DecodeBlocks(t->format, data, dataBytes, width, height);
      if (decoded != nullptr) {
        // The old data is released before data is replaced. Afterwards release would free the
        // decoded texels instead, and the earlier buffer would be lost.
        release();
        data = decoded;
        owned = true;
        sharedPng = false;
        dataBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        format = kHostGpuFormatRGBA8;
        // The chain in the file is still in blocks and does not fit the decoded format, so only
        // level 0 is made.
        levels = 1;
      }
    }
    // Decoded blocks are now RGBA8 while t->format still names the block format. Size checks and
    // the upload must go by what data really holds.
    const int32_t uploadFormat = format == kHostGpuFormatRGBA8 ? kSurfaceFormatRGBA8 : t->format;
    if (!known) {
      g_DebugConsole->Output("SetupD3DTexture: surface format %d has no device format\n", t->format);
      imageBad = true;
    } else if (dataBytes < Textures_ImageBytes(uploadFormat, width, height)) {
      // Checked before the device texture is made: a few bytes of DDS or RAW payload under a header
      // of 16384 x 16384 would otherwise reserve the whole texture first.
      g_DebugConsole->Output("SetupD3DTexture: the image holds fewer texels than its size needs\n");
      imageBad = true;
    } else {
      HostGpuTexture* gpu = HostGpu_CreateTextureLevels(device, width, height, format, levels);
      if (gpu == nullptr) {
        GR_D3D_ReportHResult(kHResultFail, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
      } else if (!Textures_Upload(t, uploadFormat, gpu, data, dataBytes, width, height, levels)) {
        g_DebugConsole->Output("SetupD3DTexture: the image holds fewer texels than its size needs\n");
        HostGpu_ReleaseTexture(gpu);
        imageBad = true;
      } else {
        // The record takes the texture over only after a complete upload, so t->texture never
        // names one whose level 0 failed.
        t->texture = gpu;
        t->levels = levels;
      }
    }
  }
  release();
  if (imageBad) markFailed();
  // Nothing was made, so the texture stays unprepared and its owner is not told. Unless it was
  // marked as failed, the next D3DTexture_EnsureCurrent tries again.
  if (t->texture == nullptr && t->depth == nullptr) return;
  // The flag is set before the owner is notified, so the notification finds the new state.
  // D3DTexture_ReleaseObjects keeps the same order when it clears the flag.
  t->flags |= kD3DFlagPrepared;
  if (t->owner >= 0) GR_Texture_NotifyPrepared(t->owner);
}

void D3DTexture_Resolve(D3DTexture* t) {
  // Does nothing unless something may have been drawn since the last resolve, so repeated reads of
  // an unbound target cost one copy.
  if (t == nullptr || t->multisampled == nullptr || t->texture == nullptr || !t->multisampledDrawn) return;
  HostGpu_ResolveTexture(t->texture, t->multisampled);
  // A target still bound may be drawn into again before it is next read.
  if (!Textures_IsCurrentColourTarget(t)) t->multisampledDrawn = false;
}

// The gate before any use of a texture: it resolves pending multisampled drawing and rebuilds the
// objects if they are gone or their chain does not suit the mip mode. A failed image returns at
// once and is not decoded again.
void D3DTexture_EnsureCurrent(D3DTexture* t, bool resolve, int32_t mipMode, const uint8_t* texels, int32_t width,
                              int32_t height) {
  if (t == nullptr || (t->flags & kD3DFlagFailed)) return;
  if (resolve) D3DTexture_Resolve(t);
  // A colour target may have a depth buffer although its colour texture could not be made, so both
  // are tested.
  bool stale = t->texture == nullptr && t->depth == nullptr;
  const uint32_t f = t->flags;
  if (mipMode == 0) stale = stale || (f & kD3DFlagMipPresent);
  // kD3DFlagRGBA8Texels is first set in SetupD3DTexture. A texture not yet built is already stale
  // through its missing objects, so the late flag does no harm.
  if (mipMode == 1) stale = stale || ((f & kD3DFlagRGBA8Texels) && !(f & kD3DFlagMipPresent));
  if (mipMode == 2) {
    // Mode 2 follows the texture's own wish: a wanted chain that is absent is built, and a
    // generated one that is not wanted is dropped. A chain from the file is left alone.
    stale = stale || ((f & kD3DFlagMipWanted) && !(f & kD3DFlagMipPresent) && (f & kD3DFlagRGBA8Texels)) ||
            ((f & kD3DFlagMipPresent) && !(f & kD3DFlagMipWanted) && !(f & kD3DFlagFileMips));
  }
  if (!stale) return;
  D3DTexture_ReleaseObjects(t);
  SetupD3DTexture(t, mipMode, texels, width, height);
}

bool D3DTexture_HasFailed(const D3DTexture* t) { return t != nullptr && (t->flags & kD3DFlagFailed) != 0; }

void PrepareD3DTexture(D3DTexture* t) { D3DTexture_EnsureCurrent(t, true, Textures_MipMode(0), nullptr, 0, 0); }

void PrepareD3DTextureWithTexels(D3DTexture* t, const uint8_t* texels, int32_t width, int32_t height) {
  D3DTexture_EnsureCurrent(t, true, Textures_MipMode(0), texels, width, height);
}

bool Graphics::CopySurface(D3DTexture* t, int32_t w, int32_t h, const void* data, int32_t length, int32_t format) {
  // Nothing to copy counts as success. False is kept for copies that were refused.
  if (t == nullptr || t->width == 0 || t->height == 0 || w <= 0 || h <= 0) return true;
  if (format != t->format) {
    g_DebugConsole->Output("Graphics::CopySurface - source buffer does not match format of destination texture\n");
    return false;
  }
  if (t->texels == nullptr || data == nullptr || D3DTexture_IsBlockFormat(format)) return false;
  const int32_t b = D3DTexture_BytesPerTexel(format);
  const int32_t W = t->width;
  const int32_t H = t->height;
  const int32_t rows = std::min(H, h);
  // Source rows are w texels apart even when the texture is narrower, so the full source pitch is
  // required for each row copied. The 64-bit product keeps large sizes from overflowing.
  if (static_cast<int64_t>(length) < static_cast<int64_t>(b) * rows * w) {
    g_DebugConsole->Output("Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
    return false;
  }
  const int32_t columns = std::min(W, w);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint8_t* out = t->texels;
  const size_t outPitch = static_cast<size_t>(W) * b;
  const size_t inPitch = static_cast<size_t>(w) * b;
  for (int32_t y = 0; y < rows; ++y) {
    // A 5 x 3 source in an 8 x 8 texture fills columns 0 to 4 of rows 0 to 2, and column 5 then
    // repeats column 4. Columns 6 and 7 keep what they had.
    memcpy(out + y * outPitch, in + y * inPitch, static_cast<size_t>(columns) * b);
    // The spare column repeats the last one, so filtering at the edge does not pull in zeros.
    if (w < W) memcpy(out + y * outPitch + static_cast<size_t>(w) * b, in + y * inPitch + static_cast<size_t>(w - 1) * b, b);
  }
  if (h < H) {
    // The spare row below repeats the last one for the same reason, one texel wider so that the
    // corner is covered too. In the 5 x 3 example, row 3 receives 6 texels from row 2.
    memcpy(out + static_cast<size_t>(h) * outPitch, out + static_cast<size_t>(h - 1) * outPitch,
           static_cast<size_t>(std::min(W, w + 1)) * b);
  }
  // A texture without objects needs no upload, because SetupD3DTexture will read the changed
  // texels when it makes them.
  if (t->texture != nullptr && t->format != kSurfaceFormatDepth) {
    HostGpu_WriteTextureLevel(t->texture, 0, t->texels, Textures_ImageBytes(t->format, W, H));
  }
  return true;
}

// Sends an area of the kept texels to the device after a caller has changed them in place. An area
// wholly outside the texture is a success with nothing to do.
bool D3DTexture_UpdateRect(D3DTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (t == nullptr || t->texels == nullptr) return false;
  // The texels already hold the change and go up whole when the objects are made.
  if (t->texture == nullptr) return true;
  const int32_t left = std::max(x, 0);
  const int32_t top = std::max(y, 0);
  // The ends are worked out from the original x and y, so clipping moves an edge without shifting
  // the area: x = -4 with w = 10 becomes 0 to 6, not 0 to 10.
  const int32_t right = std::min(x + w, t->width);
  const int32_t bottom = std::min(y + h, t->height);
  if (right <= left || bottom <= top) return true;
  if (t->format != kSurfaceFormatRGBA8) {
    // Other formats go up as a whole level; the kept texels hold the rest of it unchanged.
    return HostGpu_WriteTextureLevel(t->texture, 0, t->texels, Textures_ImageBytes(t->format, t->width, t->height));
  }
  const int32_t boxWidth = right - left;
  const int32_t boxHeight = bottom - top;
  // The rows of the area lie a full texture width apart in texels, so they are packed together
  // first for the write.
  std::vector<uint32_t> box(static_cast<size_t>(boxWidth) * static_cast<size_t>(boxHeight));
  const uint32_t* texels = reinterpret_cast<const uint32_t*>(t->texels);
  for (int32_t row = 0; row < boxHeight; ++row) {
    memcpy(box.data() + static_cast<size_t>(row) * boxWidth, texels + static_cast<size_t>(top + row) * t->width + left,
           static_cast<size_t>(boxWidth) * 4);
  }
  HostGpu_WriteTexture(t->texture, left, top, boxWidth, boxHeight, box.data());
  return true;
}

void D3DTexture_ReleaseObjects(D3DTexture* t) {
  if (t == nullptr) return;
  if (t->flags & kD3DFlagPrepared) {
    t->flags &= ~kD3DFlagPrepared;
    if (t->owner >= 0) GR_Texture_NotifyPrepared(t->owner);
  }
  HostGpu_ReleaseTexture(t->texture);
  HostGpu_ReleaseTexture(t->depth);
  HostGpu_ReleaseTexture(t->multisampled);
  t->texture = nullptr;
  t->depth = nullptr;
  t->multisampled = nullptr;
  t->multisampledDrawn = false;
  // Back to the state of a texture without objects. The record, its flags other than
  // kD3DFlagPrepared, and its texels or blob stay, so D3DTexture_EnsureCurrent can build it again.
  t->samples = 1;
  t->levels = 0;
}

// Drops the device objects but keeps the record alive and in the list.
// D3DTexture_ReleaseAllObjects relies on that when it reads t->next afterwards.
void FreeD3DTextureUnbound(D3DTexture* t) {
  if (t == nullptr) return;
  VertexBuilder_ForgetTexture(t);
  Textures_ClearFromSlots(t);
  D3DTexture_ReleaseObjects(t);
}

void FreeD3DTexture(D3DTexture* t) {
  if (t == nullptr) return;
  g_RenderStateManager.ForgetTexture(t);
  VertexBuilder_ForgetTexture(t);
  // Scripts may not free a colour target that is in use on any level of the stack: the call
  // reports it and leaves the record alive. The two built-in textures are exempt while g_Textures
  // still names them.
  if (t != g_Textures.frameTarget && t != g_Textures.whiteTexture) {
    for (int32_t level = 0; level <= g_Textures.level; ++level) {
      for (D3DTexture* colour : g_Textures.levels[level].colour) {
        if (colour == t) {
          Error_Show("Cannot free this surface - call surface_reset_target before calling surface_free\n");
          return;
        }
      }
    }
  }
  // Asked before the slots are cleared, since the answer would be false afterwards. Past the check
  // above it can still be true for a depth target.
  const bool wasTarget = Textures_IsBoundTarget(t, true);
  Textures_ClearFromSlots(t);
  for (int stage = 0; stage < kSamplerStageCount; ++stage) {
    if (g_Textures.stages[stage] == t) {
      // Both the remembered state and the device binding are reset, so that no stage keeps a
      // pointer to the deleted record. The bind is forced because it must go through whatever is
      // bound.
      g_RenderStateManager.SetStageTexture(stage, nullptr);
      GR_D3D_BindTexture(stage, nullptr, true);
    }
  }
  D3DTexture_ReleaseObjects(t);
  // Runs after the slots are cleared, so the device is given targets that no longer include this
  // texture.
  if (wasTarget) GR_D3D_ApplyRenderTargets();
  free(t->texels);
  if (t->ownsBlob) MemoryManager_Free(const_cast<uint8_t*>(t->source_blob));
  Textures_Unlink(t);
  delete t;
}

void D3DTexture_ReleaseAllObjects(bool all) {
  for (D3DTexture* t = g_Textures.head; t != nullptr; t = t->next) {
    if (all || !(t->flags & kD3DFlagKeepOnReset)) FreeD3DTextureUnbound(t);
  }
}

D3DTexture* D3DTexture_ListHead() { return g_Textures.head; }

// Compares addresses only and never reads through the argument, so it may be asked about a pointer
// whose record is gone. A newer record at the same address also counts as live.
bool D3DTexture_IsLive(const D3DTexture* texture) {
  for (const D3DTexture* t = g_Textures.head; t != nullptr; t = t->next) {
    if (t == texture) return true;
  }
  return false;
}

D3DTexture* GR_D3D_GetFrameTarget() { return g_Textures.frameTarget; }
D3DTexture* GR_D3D_GetWhiteTexture() { return g_Textures.whiteTexture; }

void GR_D3D_CreateWhiteTexture() {
  const std::vector<uint32_t> white(kWhiteTextureSize * kWhiteTextureSize, 0xFFFFFFFFu);
  g_Textures.whiteTexture = D3DTexture_Create(kWhiteTextureSize, kWhiteTextureSize, 1, 0, kSurfaceFormatRGBA8);
  // The texels are filled before SetupD3DTexture, so the first upload is already white. Without a
  // device the setup returns early, and GR_D3D_BindTexture makes the objects later.
  Graphics::CopySurface(g_Textures.whiteTexture, kWhiteTextureSize, kWhiteTextureSize, white.data(),
                        static_cast<int32_t>(white.size() * 4), kSurfaceFormatRGBA8);
  SetupD3DTexture(g_Textures.whiteTexture, kMipModeNone, nullptr, 0, 0);
}

void GR_D3D_CreateFrameTarget() {
  int32_t width = 0;
  int32_t height = 0;
  GR_D3D_GetDisplaySize(&width, &height);
  // Each side is at least 1, because D3DTexture_Create would turn a display size of 0 into an
  // empty record that is not a target.
  g_Textures.frameTarget = D3DTexture_Create(std::max(width, 1), std::max(height, 1), 0,
                                             kTextureCreateRenderTarget | kTextureCreateKeep | kTextureCreateDepth,
                                             kSurfaceFormatRGBA8);
  D3DTexture_EnsureCurrent(g_Textures.frameTarget, true, kMipModeNone, nullptr, 0, 0);
}

void GR_D3D_RecreateFrameTarget() {
  D3DTexture* old = g_Textures.frameTarget;
  bool bound[kRenderTargetLevels] = {};
  for (int32_t level = 0; level < kRenderTargetLevels; ++level) {
    // Remembers the levels that draw into the frame target, as clearing the slots below erases
    // that.
    bound[level] = old != nullptr && g_Textures.levels[level].colour[0] == old;
  }
  g_Textures.frameTarget = nullptr;
  // The frame target may be freed while bound: it is bound again below, or the display closes.
  Textures_ClearFromSlots(old);
  FreeD3DTexture(old);
  GR_D3D_CreateFrameTarget();
  for (int32_t level = 0; level < kRenderTargetLevels; ++level) {
    if (!bound[level]) continue;
    g_Textures.levels[level].colour[0] = g_Textures.frameTarget;
    g_Textures.levels[level].depth = g_Textures.frameTarget;
  }
  GR_D3D_ApplyRenderTargets();
}

void GR_D3D_RecreateBuiltinTextures() {
  D3DTexture* white = g_Textures.whiteTexture;
  // Cleared before the free, so that a stage rebound inside FreeD3DTexture does not fall back to
  // the texture being deleted.
  g_Textures.whiteTexture = nullptr;
  FreeD3DTexture(white);
  GR_D3D_CreateWhiteTexture();
  GR_D3D_RecreateFrameTarget();
}

void GR_D3D_FreeBuiltinTextures() {
  D3DTexture* white = g_Textures.whiteTexture;
  D3DTexture* frame = g_Textures.frameTarget;
  // Both pointers go first for the same reason: no bind during the frees can pick up a built-in
  // texture that is about to be deleted.
  g_Textures.whiteTexture = nullptr;
  g_Textures.frameTarget = nullptr;
  Textures_ClearFromSlots(frame);
  FreeD3DTexture(white);
  FreeD3DTexture(frame);
}

// Puts a texture on a stage, or the white texture if there is none to show. force skips both the
// shortcut for an unchanged stage and the target checks; it is used when unbinding, where the
// device must be updated in any case.
void GR_D3D_BindTexture(int stage, D3DTexture* t, bool force) {
  if (stage < 0 || stage >= kSamplerStageCount) return;
  if (!force) {
    if (g_Textures.stages[stage] == t) return;
    if (g_Textures.level > 0 && t != nullptr) {
      const RenderTargetLevel& l = g_Textures.levels[g_Textures.level];
      // A texture that is both colour[0] and depth is left to the loop below, so it is reported as
      // a surface rather than as a depth buffer.
      if (l.depth == t && l.colour[0] != t) {
        g_DebugConsole->Output("Trying to set texture that is also bound as depth buffer - bailing...\n");
        return;
      }
      for (D3DTexture* colour : l.colour) {
        if (colour == t) {
          g_DebugConsole->Output("Trying to set texture that is also bound as surface - bailing...\n");
          return;
        }
      }
    }
  }
  HostGpuDevice* device = GR_D3D_Device();
  if (device == nullptr) return;
  if (t != nullptr && g_Textures.stages[stage] == nullptr) g_StateManager.dirty |= kStateDirtySamplerBase << stage;
  if (t != nullptr) {
    D3DTexture_EnsureCurrent(t, true, Textures_MipMode(stage), nullptr, 0, 0);
    // What cannot be sampled is recorded as null and shows white. As the stage does not hold the
    // texture, the next bind gets past the shortcut above and tries again.
    if (t->texture == nullptr || (t->flags & kD3DFlagDepth)) t = nullptr;
  }
  g_Textures.stages[stage] = t;
  D3DTexture* shown = t != nullptr ? t : g_Textures.whiteTexture;
  // The white texture can lose its objects through D3DTexture_ReleaseAllObjects, so it is rebuilt
  // here when needed.
  if (shown != nullptr && shown->texture == nullptr) D3DTexture_EnsureCurrent(shown, true, kMipModeNone, nullptr, 0, 0);
  HostGpu_SetTexture(device, stage, shown != nullptr ? shown->texture : nullptr);
  ++g_Textures.swaps;
}

void GR_D3D_SetTexture(int stage, D3DTexture* texture) {
  if (stage < 0 || stage >= kSamplerStageCount) return;
  // The state manager records the texture asked for even if the bind below refuses it or shows
  // white instead.
  g_RenderStateManager.SetStageTexture(stage, texture);
  GR_D3D_BindTexture(stage, texture, false);
}

// Null for a stage out of range, and also for a stage that is showing the white texture.
D3DTexture* GR_D3D_GetStageTexture(int stage) {
  return stage >= 0 && stage < kSamplerStageCount ? g_Textures.stages[stage] : nullptr;
}

void GR_D3D_ResetTextureStages() {
  for (int stage = 0; stage < kSamplerStageCount; ++stage) {
    g_RenderStateManager.SetStageTexture(stage, nullptr);
    GR_D3D_BindTexture(stage, nullptr, true);
  }
}

int64_t GR_D3D_TextureSwapCount() { return g_Textures.swaps; }

bool GR_D3D_SetRenderTarget(int32_t slot, D3DTexture* target, D3DTexture* depth) {
  // Flushed before the slots change, while the targets that the pending vertices were meant for
  // are still in place.
  if (GR_D3D_Device() != nullptr) VertexBuilder_Flush();
  if (slot < 0 || slot >= kRenderTargetSlots) return false;
  RenderTargetLevel& l = g_Textures.levels[g_Textures.level];
  l.colour[slot] = target;
  // Slot 0 also decides the depth: without a separate depth texture the target supplies its own.
  // The other slots leave it alone. A null target and a null depth return to the back buffer.
  if (slot == 0) l.depth = depth != nullptr ? depth : target;
  GR_D3D_ApplyRenderTargets();
  return true;
}

void GR_D3D_SetRenderTarget(D3DTexture* target) { GR_D3D_SetRenderTarget(0, target, nullptr); }

D3DTexture* GR_D3D_GetRenderTarget() { return g_Textures.levels[g_Textures.level].colour[0]; }

D3DTexture* GR_D3D_GetRenderTargetSlot(int32_t slot) {
  return slot >= 0 && slot < kRenderTargetSlots ? g_Textures.levels[g_Textures.level].colour[slot] : nullptr;
}

bool GR_D3D_PushRenderTarget() {
  // The stack is full at kRenderTargetLevels - 1, the last valid index. On false nothing was
  // pushed, so the caller must not pop for it.
  if (g_Textures.level >= kRenderTargetLevels - 1) return false;
  // The new level starts as a copy, so the device already has the right targets and nothing needs
  // applying.
  g_Textures.levels[g_Textures.level + 1] = g_Textures.levels[g_Textures.level];
  ++g_Textures.level;
  return true;
}

bool GR_D3D_PopRenderTarget() {
  if (GR_D3D_Device() != nullptr) VertexBuilder_Flush();
  // Popping at level 0 keeps that level and simply applies it again.
  if (g_Textures.level > 0) --g_Textures.level;
  GR_D3D_ApplyRenderTargets();
  return true;
}

void GR_D3D_ResetRenderTargets() {
  if (GR_D3D_Device() != nullptr) VertexBuilder_Flush();
  for (int32_t level = 1; level < kRenderTargetLevels; ++level) g_Textures.levels[level] = RenderTargetLevel{};
  // Level 0 keeps its colour[0] and depth, so drawing returns to the base target, not necessarily
  // to the back buffer.
  for (int32_t slot = 1; slot < kRenderTargetSlots; ++slot) g_Textures.levels[0].colour[slot] = nullptr;
  g_Textures.level = 0;
  GR_D3D_ApplyRenderTargets();
}

int32_t GR_D3D_RenderTargetLevel() { return g_Textures.level; }

// Gives the texture that drawing really goes to, in the same order of choice as
// GR_D3D_ApplyRenderTargets: multisampled, then plain, then the back buffer.
HostGpuTexture* GR_D3D_BoundColourTarget() {
  D3DTexture* colour = g_Textures.levels[g_Textures.level].colour[0];
  if (colour != nullptr && colour->multisampled != nullptr) return colour->multisampled;
  if (colour != nullptr && colour->texture != nullptr) return colour->texture;
  D3DTexture* depth = g_Textures.levels[g_Textures.level].depth;
  // With only a depth target in use there is no colour target, and the back buffer must not be
  // reported as one.
  if (depth != nullptr && GR_D3D_BoundDepthTarget() != nullptr) return nullptr;
  return GR_D3D_SwapChain() != nullptr ? HostGpu_GetBackBuffer(GR_D3D_SwapChain()) : nullptr;
}

HostGpuTexture* GR_D3D_BoundDepthTarget() {
  const RenderTargetLevel& l = g_Textures.levels[g_Textures.level];
  D3DTexture* depth = l.depth;
  if (depth != nullptr) return (depth->flags & kD3DFlagDepth) ? depth->texture : depth->depth;
  // The back buffer's depth belongs with the back buffer only. A colour target without a depth
  // texture gets null.
  return l.colour[0] == nullptr ? GR_D3D_BackBufferDepth() : nullptr;
}

// Hands the current level to the device, making missing objects on the way. Every change to the
// current level's slots has to end here to take effect.
void GR_D3D_ApplyRenderTargets() {
  HostGpuDevice* device = GR_D3D_Device();
  if (device == nullptr) return;
  RenderTargetLevel& l = g_Textures.levels[g_Textures.level];
  // Indexed by slot, so kRenderTargetSlots must not exceed kHostGpuColourTargets.
  HostGpuTexture* colourViews[kHostGpuColourTargets] = {};
  bool anyColour = false;
  for (int slot = 0; slot < kRenderTargetSlots; ++slot) {
    D3DTexture* colour = l.colour[slot];
    if (colour == nullptr) continue;
    // No resolve is asked for, as the target is about to be drawn into and not read.
    D3DTexture_EnsureCurrent(colour, false, kMipModeNone, nullptr, 0, 0);
    // A texture cannot be sampled while it is drawn into.
    for (int stage = 0; stage < kSamplerStageCount; ++stage) {
      if (g_Textures.stages[stage] == colour) GR_D3D_BindTexture(stage, nullptr, true);
    }
    colourViews[slot] = colour->multisampled != nullptr ? colour->multisampled : colour->texture;
    // Marked on binding, not on each draw, so a later read resolves even if nothing was drawn.
    colour->multisampledDrawn = colour->multisampled != nullptr;
    anyColour = anyColour || colourViews[slot] != nullptr;
  }
  // When depth is the same texture as colour[0], the loop above has already prepared it.
  if (l.depth != nullptr && l.depth != l.colour[0]) {
    D3DTexture_EnsureCurrent(l.depth, false, kMipModeNone, nullptr, 0, 0);
  }
  HostGpuTexture* depthView = nullptr;
  if (l.depth != nullptr) depthView = (l.depth->flags & kD3DFlagDepth) ? l.depth->texture : l.depth->depth;
  // Also reached when targets are set but none of their objects could be made; drawing then goes
  // to the back buffer.
  if (!anyColour && depthView == nullptr) {
    colourViews[0] = GR_D3D_SwapChain() != nullptr ? HostGpu_GetBackBuffer(GR_D3D_SwapChain()) : nullptr;
    depthView = GR_D3D_BackBufferDepth();
  }
  HostGpu_SetRenderTargetsMulti(device, colourViews, depthView);
}

void Textures_Reset() {
  while (g_Textures.head != nullptr) {
    D3DTexture* t = g_Textures.head;
    // The head moves on before the record is deleted, because next cannot be read afterwards.
    g_Textures.head = t->next;
    HostGpu_ReleaseTexture(t->texture);
    HostGpu_ReleaseTexture(t->depth);
    free(t->texels);
    if (t->ownsBlob) MemoryManager_Free(const_cast<uint8_t*>(t->source_blob));
    delete t;
  }
  // Also clears the stages, the target levels and the built-in textures, whose pointers would
  // otherwise name deleted records.
  g_Textures = TexturesState();
}
