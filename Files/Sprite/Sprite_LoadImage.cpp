// Sprite_LoadImage: image loading for run-time sprites (see the header).
#include "Files/Sprite/Sprite_LoadImage.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_Http.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpTransport.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Runtime.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/Support_Base64.h"
#include "Platform/MemoryManager.h"

SpriteImageLimits g_SpriteImageLimits;

namespace {

constexpr uint32_t kSpriteBlobHeaderBytes = 13;
constexpr int32_t kSpriteBlobFormat = 17;
constexpr int32_t kSpriteStatusOk = 0;
constexpr int32_t kSpriteStatusEmptyBody = -1;
constexpr int32_t kSpriteStatusNotFound = -3;
constexpr int32_t kSpriteStatusFetchFailed = -4;
constexpr int32_t kSpriteHttpOk = 200;

// What the flags of a fetched image ask for (bit 0 precise, bit 1 remove background, bit 2 smooth).
struct SpriteFetchInfo {
  int32_t index;
  int32_t frames;
  int32_t xOrigin;
  int32_t yOrigin;
  int32_t flags;
  bool placeholder;
};

bool SpriteLoad_SizeAllowed(int64_t w, int64_t h) {
  const SpriteImageLimits& l = g_SpriteImageLimits;
  return w > 0 && h > 0 && w <= l.maxPixels && h <= l.maxPixels && w * h <= l.maxPixels;
}

bool SpriteLoad_IsUrl(const char* path) {
  return strncmp(path, "http://", 7) == 0 || strncmp(path, "https://", 8) == 0;
}

bool SpriteLoad_HasExtension(const char* path, const char* ext) {
  const char* dot = strrchr(path, '.');
  return dot != nullptr && strcasecmp(dot, ext) == 0;
}

// A malloc'd block freed on every way out.
struct SpriteLoad_Free {
  void operator()(uint8_t* block) const { free(block); }
};
using SpriteLoad_Block = std::unique_ptr<uint8_t, SpriteLoad_Free>;

// The bytes of a data URI or of a file in the save area, else the bundle; null when there are
// none. Owned by the caller (free()).
uint8_t* SpriteLoad_ReadSource(const char* path, uint32_t* size) {
  *size = 0;
  if (strncmp(path, "data:", 5) == 0) {
    const char* comma = strchr(path, ',');
    if (comma == nullptr) return nullptr;
    const int32_t n = Base64DecodedLength(comma + 1);
    if (n <= 0) return nullptr;
    auto* out = static_cast<uint8_t*>(malloc(static_cast<size_t>(n)));
    if (out == nullptr) return nullptr;
    *size = static_cast<uint32_t>(Base64Decode(comma + 1, out, static_cast<size_t>(n), false));
    return out;
  }
  uint8_t* block = nullptr;
  if (LoadSave_SaveFileExists(path)) block = LoadSave_ReadSaveFile(path, size);
  else if (LoadSave_FileExists(path)) block = LoadSave_ReadBundleFile(path, size);
  if (block == nullptr) return nullptr;
  auto* out = static_cast<uint8_t*>(malloc(std::max<uint32_t>(*size, 1)));
  if (out != nullptr) memcpy(out, block, *size);
  MemoryManager_Free(block);
  return out;
}

bool SpriteLoad_Found(const char* path) {
  if (strncmp(path, "data:", 5) == 0) return true;
  return LoadSave_SaveFileExists(path) || LoadSave_FileExists(path);
}

uint32_t SpriteLoad_U24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// Decoded texels of a PNG, GIF or JPEG whose header sizes pass the limits; null otherwise.
uint8_t* SpriteLoad_Decode(const uint8_t* bytes, uint32_t size, int32_t* w, int32_t* h) {
  const ImageKind k = Image_Kind(bytes, size);
  if (k != kImagePNG && k != kImageGIF && k != kImageJPEG) return nullptr;
  ImageInfo info;
  if (!Image_QuerySize(bytes, size, &info) || !SpriteLoad_SizeAllowed(info.width, info.height)) return nullptr;
  uint8_t* texels = Image_DecodeTexels(bytes, size, w, h, false);
  if (texels != nullptr && !SpriteLoad_SizeAllowed(*w, *h)) {
    free(texels);
    return nullptr;
  }
  return texels;
}

int32_t SpriteLoad_EventMap(const char* filename, int32_t id, int32_t httpStatus, int32_t status) {
  // Made whole before it is listed: a refused entry leaves no map behind.
  return CreateDsMap({{"filename", 0.0, filename},
                      {"id", static_cast<double>(id), nullptr},
                      {"http_status", static_cast<double>(httpStatus), nullptr},
                      {"status", static_cast<double>(status), nullptr}});
}

}  // namespace

// ---- building a record from bytes --------------------------------------------------------------

bool CSprite::LoadFromPixels(const uint8_t* pixels, int32_t w, int32_t h, int32_t frameNumber, bool precise,
                             bool removeBackground, bool smoothOn, int32_t xOrigin, int32_t yOrigin, bool plain) {
  ClearKeepingPlace();
  const int32_t n = std::max(1, frameNumber);
  // No table is sized by the script's number beyond one frame per column.
  if (pixels == nullptr || n > w) return false;
  transparent = removeBackground;
  smooth = smoothOn;
  frameCount = n;
  width = w / n;
  height = h;
  // The loader and the image it hands out (its own copy) go on every way out, a refused
  // allocation too.
  std::unique_ptr<BitmapLoader, void (*)(BitmapLoader*)> loader(BitmapLoader_New(pixels, w, h),
                                                                [](BitmapLoader* l) { l->Destroy(); });
  std::unique_ptr<IBitmap, void (*)(IBitmap*)> image(loader != nullptr ? loader->GetBitmap(0) : nullptr,
                                                     [](IBitmap* b) { b->Destroy(); });
  if (image == nullptr) {
    g_DebugConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
    frameCount = 0;
    return false;
  }
  std::unique_ptr<CBitmap32> whole(plain ? CBitmap32::FromBitmap(image.get(), false, false, true)
                                         : CBitmap32::FromBitmap(image.get(), removeBackground, smoothOn, false));
  image.reset();
  loader.reset();
  if (!whole || !whole->IsValid()) {
    frameCount = 0;
    return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    // Owned before the list grows: a refused growth frees the frame.
    std::unique_ptr<CBitmap32> frame(CBitmap32::FromRect(whole.get(), i * width, 0, width, height));
    bitmaps.push_back(std::move(frame));
  }
  bboxMode = kBBoxModeAutomatic;
  preload = true;
  collisionKind = precise ? kCollisionKindPrecise : kCollisionKindBox;
  originX = xOrigin;
  originY = yOrigin;
  CreateTextures(false, false);
  CreateFrameEntries();
  ComputeBoundingBox();
  BuildPreciseMasks();
  return true;
}

bool CSprite::LoadFromRawBlob(const uint8_t* data, uint32_t size, int32_t w, int32_t h, int32_t format, bool dds,
                              bool precise, int32_t xOrigin, int32_t yOrigin) {
  ClearKeepingPlace();
  // Compressed frames are never read as pixels: the box is the whole frame and no mask is made.
  frameCount = 1;
  width = w;
  height = h;
  rawFormat = format;
  collisionKind = precise ? kCollisionKindPrecise : kCollisionKindBox;
  originX = xOrigin;
  originY = yOrigin;
  bboxMode = kBBoxModeFullImage;
  preload = true;
  const int32_t id = GR_Texture_CreateFromPixels(w, h, data, static_cast<int32_t>(size), format, 0x80 | (dds ? 0x100 : 0));
  textures.assign(1, id);
  const auto w16 = static_cast<int16_t>(w), h16 = static_cast<int16_t>(h);
  // Owned before the list grows, and both lists have their room first: a refusal leaves no entry
  // in one list that the other lacks.
  std::unique_ptr<uint8_t[]> entry(new uint8_t[22]);
  const int16_t v[11] = {0, 0, w16, h16, 0, 0, w16, h16, w16, h16, static_cast<int16_t>(std::clamp(id, -1, 32767))};
  memcpy(entry.get(), v, sizeof v);
  frames.reserve(frames.size() + 1);
  ownedFrames.push_back(std::move(entry));
  frames.push_back(ownedFrames.back().get());
  GR_Texture_RegisterEntry(ownedFrames.back().get());
  ownsFrames = true;
  ComputeBoundingBox();
  return true;
}

bool CSprite::LoadFromImageData(const uint8_t* bytes, uint32_t size, int32_t frameNumber, bool precise,
                                bool removeBackground, bool smoothOn, int32_t xOrigin, int32_t yOrigin, bool plain) {
  if (bytes == nullptr || size < 4) return false;
  uint32_t magic;
  memcpy(&magic, bytes, 4);
  if (magic == kImageMagicSentinel) {
    if (size < kSpriteBlobHeaderBytes) return false;
    const int32_t w = static_cast<int32_t>(SpriteLoad_U24(bytes + 7)), h = static_cast<int32_t>(SpriteLoad_U24(bytes + 10));
    if (!SpriteLoad_SizeAllowed(w, h)) return false;
    return LoadFromRawBlob(bytes, size, w, h, kSpriteBlobFormat, false, precise, xOrigin, yOrigin);
  }
  if (magic == kImageMagicDDS) {
    int32_t w = 0, h = 0, mips = 0, format = kImageFormatBC3;
    if (size < kDdsHeaderBytes || !DDS_ReadHeader(bytes, size, &w, &h, &mips, &format)) return false;
    const uint32_t header = format == kImageFormatBC7 ? kDdsDx10HeaderBytes : kDdsHeaderBytes;
    if (size < header || !SpriteLoad_SizeAllowed(w, h)) return false;
    return LoadFromRawBlob(bytes + header, size - header, w, h, format, true, precise, xOrigin, yOrigin);
  }
  int32_t w = 0, h = 0;
  // Held by scope: building the frames may be refused.
  const SpriteLoad_Block texels(SpriteLoad_Decode(bytes, size, &w, &h));
  if (texels == nullptr) return false;
  return LoadFromPixels(texels.get(), w, h, frameNumber, precise, removeBackground, smoothOn, xOrigin, yOrigin, plain);
}

bool CSprite::LoadFromFile(const char* path, int32_t frameNumber, bool precise, bool removeBackground, bool smoothOn,
                           int32_t xOrigin, int32_t yOrigin, bool plain) {
  // A ".json" path names a skeleton (with its ".atlas" beside it); when it does not hold one, the
  // path is read as an image like any other.
  const size_t length = strlen(path);
  if (length > 4 && strcasecmp(path + length - 5, ".json") == 0) {
    std::unique_ptr<CSkeletonSprite> held(new CSkeletonSprite(path, -1));
    if (held->IsValid()) {
      ClearKeepingPlace();
      CSkeletonSprite* made = held.release();
      skeleton = made;
      frameCount = kSpriteSkeletonFrameCount;
      kind = kSpriteKindSkeleton;
      CSkeletonInstance pose(made->data);
      if (pose.skeleton != nullptr) ComputeSkeletonSize(pose.skeleton, &width, &height);
      bboxMode = kBBoxModeFullImage;
      collisionKind = kCollisionKindBox;
      ComputeBoundingBox();
      return true;
    }
  }
  uint32_t size = 0;
  const SpriteLoad_Block bytes(SpriteLoad_ReadSource(path, &size));
  if (bytes == nullptr) return false;
  return LoadFromImageData(bytes.get(), size, frameNumber, precise, removeBackground, smoothOn, xOrigin, yOrigin, plain);
}

// A ".qns" vector file from the save area or the bundle, as a kind 1 sprite.
static bool SpriteLoad_VectorFile(CSprite* s, const char* path, int32_t xOrigin, int32_t yOrigin) {
  uint32_t size = 0;
  const SpriteLoad_Block bytes(SpriteLoad_ReadSource(path, &size));
  if (bytes == nullptr) return false;
  std::string why;
  const bool ok = CSprite_LoadVectorTimeline(s, bytes.get(), size, xOrigin, yOrigin, 0, &why);
  if (!ok) g_DebugConsole->Output("%s: %s\n", path, why.c_str());
  return ok;
}

// ---- sprite_add and sprite_replace ---------------------------------------------------------------

namespace {

// Decodes a fetched image into its prepared sprite when it arrived whole with status 200; false
// when it did not arrive.
bool SpriteLoad_TakeFetched(HttpTransferRecord* request, int32_t index, int32_t frames, int32_t xOrigin,
                            int32_t yOrigin, int32_t flags) {
  const bool ok = request->httpStatus == kSpriteHttpOk && request->succeeded && !request->body.empty();
  CSprite* s = Sprite_Get(index);
  if (ok && s != nullptr) {
    const bool remove = (flags & 2) != 0;
    if (!s->LoadFromImageData(reinterpret_cast<const uint8_t*>(request->body.data()),
                              static_cast<uint32_t>(request->body.size()), frames, (flags & 1) != 0, remove,
                              (flags & 4) != 0, xOrigin, yOrigin, !remove)) {
      g_DebugConsole->Output("Failed to decode data in Sprite_Add %s\n", request->url != nullptr ? request->url : "");
    }
    Sprite_Place(index);
    // Instances may have shown the slot while it was downloading; a failed decode leaves it empty.
    Sprite_MarkInstanceBBoxesDirty(index);
  }
  return ok;
}

int32_t SpriteLoad_FetchedEvent(HttpTransferRecord* request, int32_t index, int32_t* map) {
  *map = SpriteLoad_EventMap(request->url != nullptr ? request->url : "", index, request->httpStatus,
                             request->body.empty() ? kSpriteStatusEmptyBody : kSpriteStatusOk);
  return kAsyncKindImage;
}

int32_t Sprite_OnImageFetched(HTTP_REQ_CONTEXT* base, void* user, int32_t* asyncLoad) {
  auto* request = static_cast<HttpTransferRecord*>(base);
  auto* info = static_cast<SpriteFetchInfo*>(user);
  request->userData = nullptr;
  const bool ok = SpriteLoad_TakeFetched(request, info->index, info->frames, info->xOrigin, info->yOrigin, info->flags);
  if (!ok && info->placeholder) {
    Sprite_CreatePlaceholder(info->index);
    delete info;
    return 0;
  }
  const int32_t kind = SpriteLoad_FetchedEvent(request, info->index, asyncLoad);
  delete info;
  return kind;
}

void SpriteLoad_StartFetch(const char* url, const SpriteFetchInfo& info) {
  LoadSave_HttpGet(url, &Sprite_OnImageFetched, new SpriteFetchInfo(info), Http_ConnectTimeoutMs());
}

int32_t SpriteLoad_Flags(bool precise, bool removeBackground, bool smooth) {
  return (precise ? 1 : 0) | (removeBackground ? 2 : 0) | (smooth ? 4 : 0);
}

}  // namespace

int32_t Sprite_Add(const char* path, int32_t frames, bool precise, bool removeBackground, bool smooth,
                   int32_t xOrigin, int32_t yOrigin, bool placeholderOnFailure) {
  if (path == nullptr || (strlen(path) > kSpriteMaxPathBytes && strncmp(path, "data:", 5) != 0)) return -1;
  const int32_t index = Sprite_AddNew(nullptr);
  if (SpriteLoad_IsUrl(path)) {
    SpriteLoad_StartFetch(path, {index, frames, xOrigin, yOrigin, SpriteLoad_Flags(precise, removeBackground, smooth),
                                 placeholderOnFailure});
    return index;
  }
  CSprite* s = Sprite_Get(index);
  bool ok = false;
  // A refusal while the image loads drops the new slot as a failed load does.
  try {
    ok = SpriteLoad_Found(path);
    if (ok && SpriteLoad_HasExtension(path, ".qns")) ok = SpriteLoad_VectorFile(s, path, xOrigin, yOrigin);
    else if (ok) ok = s->LoadFromFile(path, frames, precise, removeBackground, smooth, xOrigin, yOrigin, !removeBackground);
  } catch (...) {
    Sprite_DropLast();
    throw;
  }
  if (!ok) {
    Sprite_DropLast();
    return -1;
  }
  Sprite_Place(index);
  return index;
}

bool Sprite_Replace(int32_t index, const char* path, int32_t frames, bool precise, bool removeBackground, bool smooth,
                    int32_t xOrigin, int32_t yOrigin) {
  if (index < 0 || index >= Sprite_Count() || path == nullptr) return false;
  if (strlen(path) > kSpriteMaxPathBytes && strncmp(path, "data:", 5) != 0) return false;
  if (SpriteLoad_IsUrl(path)) {
    Sprite_FillHole(index);
    SpriteLoad_StartFetch(path, {index, frames, xOrigin, yOrigin, SpriteLoad_Flags(precise, removeBackground, smooth), false});
    return false;
  }
  if (!SpriteLoad_Found(path)) return false;
  CSprite* s = Sprite_FillHole(index);
  const bool ok = s->LoadFromFile(path, frames, precise, removeBackground, smooth, xOrigin, yOrigin, !removeBackground);
  Sprite_Place(index);
  // Also after a failed load: the record may already have been cleared.
  Sprite_MarkInstanceBBoxesDirty(index);
  return ok;
}

int32_t Sprite_FinishExtensionFetch(HTTP_REQ_CONTEXT* base, const SpriteExtensionLoad& load, int32_t* map) {
  auto* request = static_cast<HttpTransferRecord*>(base);
  SpriteLoad_TakeFetched(request, load.index, load.frames, load.xOrigin, load.yOrigin, load.flags);
  return SpriteLoad_FetchedEvent(request, load.index, map);
}

// ---- sprite_add_ext -------------------------------------------------------------------------------

namespace {

// The bytes a decode job reads, owned by the job (its request may end while it runs); freed by
// its completion.
struct SpriteDecodeJob {
  int32_t request;
  std::vector<uint8_t> bytes;
};

// Builds the sprite from the decoded strip (main thread, at the manager's step): one texture of
// the whole image, each frame an entry cropped to its visible pixels.
bool SpriteAsync_Build(TextureFetchRequest* r) {
  CSprite* s = Sprite_Get(r->sprite);
  if (s == nullptr || r->texels == nullptr) return false;
  const int32_t n = std::max(1, r->frames);
  const int32_t w = r->width, h = r->height;
  if (n > w) return false;
  const int32_t fw = w / n;
  s->ClearKeepingPlace();
  s->transparent = false;
  s->smooth = false;
  s->frameCount = n;
  s->width = fw;
  s->height = h;
  s->bboxMode = kBBoxModeAutomatic;
  s->preload = true;
  s->collisionKind = kCollisionKindBox;
  s->originX = r->xOrigin;
  s->originY = r->yOrigin;
  const int32_t id = GR_Texture_CreateFromPixels(w, h, r->texels, w * h * 4, kImageFormatRGBA8, 0);
  s->textures.assign(1, id);
  const auto* px = reinterpret_cast<const uint32_t*>(r->texels);
  int32_t bl = fw, bt = h, br = -1, bb = -1;
  for (int32_t i = 0; i < n; ++i) {
    int32_t minX = fw, maxX = -1, minY = h, maxY = -1;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < fw; ++x) {
        if ((px[static_cast<size_t>(y) * w + i * fw + x] >> 24) == 0) continue;
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    }
    // A frame with no visible pixel keeps its whole cell.
    if (maxX < 0) minX = 0, maxX = fw - 1, minY = 0, maxY = h - 1;
    else bl = std::min(bl, minX), br = std::max(br, maxX), bt = std::min(bt, minY), bb = std::max(bb, maxY);
    const auto c = [](int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); };
    const int16_t v[11] = {c(i * fw + minX), c(minY), c(maxX - minX + 1), c(maxY - minY + 1), c(minX), c(minY),
                           c(maxX - minX + 1), c(maxY - minY + 1), c(fw), c(h), c(id)};
    std::unique_ptr<uint8_t[]> entry(new uint8_t[22]);
    memcpy(entry.get(), v, sizeof v);
    if (s->frames.size() == s->frames.capacity()) s->frames.reserve(s->frames.size() * 2 + 4);
    s->ownedFrames.push_back(std::move(entry));
    s->frames.push_back(s->ownedFrames.back().get());
    GR_Texture_RegisterEntry(s->ownedFrames.back().get());
  }
  s->ownsFrames = true;
  s->ComputeCullRadius();
  s->bbox = br < 0 ? SpriteBox() : SpriteBox{static_cast<float>(bl), static_cast<float>(bt), static_cast<float>(br), static_cast<float>(bb)};
  if (r->prefetch && id >= 0) GR_Texture_Prefetch(id);
  return true;
}

// On the decoding worker: the texels go to the request when it is still there.
void SpriteAsync_Decoded(uint8_t* texels, int32_t width, int32_t height, void* user) {
  auto* job = static_cast<SpriteDecodeJob*>(user);
  TextureFetchAccess access(job->request);
  delete job;
  TextureFetchRequest* r = access.request;
  if (texels != nullptr && (r == nullptr || !SpriteLoad_SizeAllowed(width, height))) {
    free(texels);
    texels = nullptr;
  }
  if (r == nullptr) return;
  r->texels = texels;
  r->width = width;
  r->height = height;
  r->state.store(texels != nullptr ? kFetchBuild : kFetchDecodeFailed);
}

// Starts the decode job of the bytes (the caller holds the request's access).
void SpriteAsync_StartDecode(TextureFetchRequest* r, const uint8_t* data, uint32_t size) {
  ImageInfo info;
  const ImageKind kind = Image_Kind(data, size);
  const bool allowed = (kind == kImagePNG || kind == kImageGIF || kind == kImageJPEG || kind == kImageFIOQ) &&
                       Image_QuerySize(data, size, &info) && SpriteLoad_SizeAllowed(info.width, info.height);
  if (allowed) {
    // Held until the decoder has taken it: a refused start frees it.
    std::unique_ptr<SpriteDecodeJob> job(new SpriteDecodeJob{r->id, std::vector<uint8_t>(data, data + size)});
    r->state.store(kFetchDecoding);
    if (Image_StartDecodeJob(job->bytes.data(), size, &SpriteAsync_Decoded, job.get(), -1, false)) {
      job.release();
      return;
    }
    job.reset();
    const char* name = kind == kImagePNG ? "PNG" : kind == kImageGIF ? "GIF" : kind == kImageJPEG ? "JPEG" : "QIOF";
    g_DebugConsole->Output("sprite_add_ext() - couldn't decompress %s\n", name);
  }
  r->state.store(kFetchDecodeFailed);
}

// The bundle file has been read on a job worker: its decode starts there.
void SpriteAsync_FileRead(uint8_t* block, int32_t size, void* user) {
  const std::unique_ptr<uint8_t, void (*)(uint8_t*)> held(block, [](uint8_t* b) { MemoryManager_Free(b); });
  TextureFetchAccess access(static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
  TextureFetchRequest* r = access.request;
  if (r != nullptr && block != nullptr && size > 0) SpriteAsync_StartDecode(r, block, static_cast<uint32_t>(size));
  else if (r != nullptr) r->state.store(kFetchReadFailed);
}

TextureFetchRequest* SpriteAsync_NewRequest(const char* path, int32_t index, int32_t frames, int32_t x, int32_t y,
                                            bool prefetch) {
  std::unique_ptr<TextureFetchRequest> held(new TextureFetchRequest);
  TextureFetchRequest* r = held.get();
  r->path = path;
  r->sprite = index;
  r->frames = std::max(1, frames);
  r->xOrigin = x;
  r->yOrigin = y;
  r->prefetch = prefetch;
  r->build = &SpriteAsync_Build;
  return held.release();
}

// The download has ended: the body is decoded on a job worker like a file's; the HTTP layer makes
// no event of its own (the manager reports the request).
int32_t SpriteAsync_Fetched(HTTP_REQ_CONTEXT* base, void* user, int32_t*) {
  auto* request = static_cast<HttpTransferRecord*>(base);
  request->userData = nullptr;
  TextureFetchAccess access(static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
  TextureFetchRequest* r = access.request;
  if (r == nullptr) return 0;
  r->httpStatus = request->httpStatus;
  if (request->httpStatus == kSpriteHttpOk && request->succeeded && !request->body.empty() && Sprite_Exists(r->sprite)) {
    SpriteAsync_StartDecode(r, reinterpret_cast<const uint8_t*>(request->body.data()),
                            static_cast<uint32_t>(request->body.size()));
  } else {
    r->state.store(kFetchReadFailed);
  }
  return 0;
}

void* SpriteAsync_IdAsUser(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

bool SpriteAsync_IsSkeletonPath(const char* path) {
  const size_t length = strlen(path);
  return length > 4 && strcasecmp(path + length - 5, ".json") == 0 && strncmp(path, "data:", 5) != 0;
}

// Builds a skeleton sprite from its request (main thread, at the manager's step): the atlas pages
// get their textures, and the sprite takes the record from the request.
bool SpriteAsync_BuildSkeleton(TextureFetchRequest* r) {
  CSprite* s = Sprite_Get(r->sprite);
  if (s == nullptr || !Skeleton_CreatePageTextures(r->id)) return false;
  CSkeletonSprite* made = r->skeleton;
  if (made == nullptr || !made->IsValid()) return false;
  s->ClearKeepingPlace();
  r->skeleton = nullptr;
  s->skeleton = made;
  s->frameCount = kSpriteSkeletonFrameCount;
  s->kind = kSpriteKindSkeleton;
  {
    CSkeletonInstance pose(made->data);
    if (pose.skeleton != nullptr) CSprite::ComputeSkeletonSize(pose.skeleton, &s->width, &s->height);
  }
  s->bboxMode = kBBoxModeFullImage;
  s->collisionKind = kCollisionKindBox;
  s->ComputeBoundingBox();
  Sprite_MarkInstanceBBoxesDirty(r->sprite);
  return true;
}

// A ".json" file: the skeleton record reads its pair and pages through the request; decoding on
// workers (and uploading the decoded pages) is what prefetch asks for.
void SpriteAsync_StartSkeleton(const char* path, int32_t index, int32_t frames, int32_t x, int32_t y, bool prefetch) {
  TextureFetchRequest* request = SpriteAsync_NewRequest(path, index, frames, x, y, prefetch);
  request->build = &SpriteAsync_BuildSkeleton;
  request->decodeOnWorkers = prefetch;
  const int32_t id = TextureLoadManager_AddFetch(request);
  auto* made = new CSkeletonSprite(path, id);
  TextureFetchAccess access(id);
  // The record attached itself to its request; one that could not is not kept.
  if (access.request == nullptr || access.request->skeleton != made) delete made;
}

}  // namespace

int32_t Sprite_AddAsync(const char* path, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch) {
  if (path == nullptr) return -1;
  const bool tooLong = strlen(path) > kSpriteMaxPathBytes && strncmp(path, "data:", 5) != 0;
  const bool url = SpriteLoad_IsUrl(path) && !tooLong;
  // A path that names nothing gets no slot at all.
  if (!url && (tooLong || !SpriteLoad_Found(path))) {
    AsyncEvent_Post(SpriteLoad_EventMap(path, -1, 0, kSpriteStatusNotFound), kAsyncKindImage);
    return -1;
  }
  const int32_t index = Sprite_AddNew(nullptr);
  // The new slot goes again when the call fails, a refusal included, until a request that names it
  // is listed.
  struct SlotUntilHandedOut {
    bool held = true;
    ~SlotUntilHandedOut() {
      if (held) Sprite_DropLast();
    }
    void Drop() {
      held = false;
      Sprite_DropLast();
    }
  } slot;
  if (url) {
    const int32_t id =
        TextureLoadManager_AddFetch(SpriteAsync_NewRequest(path, index, frames, xOrigin, yOrigin, prefetch));
    slot.held = false;
    LoadSave_HttpGet(path, &SpriteAsync_Fetched, SpriteAsync_IdAsUser(id), Http_ConnectTimeoutMs());
    return index;
  }
  if (SpriteLoad_HasExtension(path, ".qns")) {
    if (SpriteLoad_VectorFile(Sprite_Get(index), path, xOrigin, yOrigin)) {
      slot.held = false;
      return index;
    }
    slot.Drop();
    AsyncEvent_Post(SpriteLoad_EventMap(path, -1, 0, kSpriteStatusFetchFailed), kAsyncKindImage);
    return -1;
  }
  if (SpriteAsync_IsSkeletonPath(path)) {
    slot.held = false;
    SpriteAsync_StartSkeleton(path, index, frames, xOrigin, yOrigin, prefetch);
    return index;
  }
  // Bundle files are read on a job worker; a read that cannot start is made at once instead.
  if (!LoadSave_SaveFileExists(path) && strncmp(path, "data:", 5) != 0) {
    const int32_t id =
        TextureLoadManager_AddFetch(SpriteAsync_NewRequest(path, index, frames, xOrigin, yOrigin, prefetch));
    slot.held = false;
    if (LoadSave_ReadBundleFileAsync(path, &SpriteAsync_FileRead, SpriteAsync_IdAsUser(id))) return index;
    uint32_t size = 0;
    SpriteAsync_FileRead(LoadSave_ReadBundleFile(path, &size), static_cast<int32_t>(size), SpriteAsync_IdAsUser(id));
    return index;
  }
  uint32_t size = 0;
  const SpriteLoad_Block bytes(SpriteLoad_ReadSource(path, &size));
  if (bytes == nullptr) {
    slot.Drop();
    AsyncEvent_Post(SpriteLoad_EventMap(path, -1, 0, kSpriteStatusFetchFailed), kAsyncKindImage);
    return -1;
  }
  const int32_t id =
      TextureLoadManager_AddFetch(SpriteAsync_NewRequest(path, index, frames, xOrigin, yOrigin, prefetch));
  slot.held = false;
  {
    TextureFetchAccess access(id);
    if (access.request != nullptr) SpriteAsync_StartDecode(access.request, bytes.get(), size);
  }
  return index;
}
