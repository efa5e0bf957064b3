// SkeletonAsync: a skeleton sprite's ".atlas"/".json" pair loaded through a texture fetch request
// (sprite_add_ext of a ".json" file). The two texts are read (save area at once, bundle on a
// worker), a build job makes the atlas, reader and data on a worker and records the atlas pages,
// the request reads and (when asked) decodes the page files on workers, and the sprite's build on
// the main thread gives every page its texture.
//
// Owns: nothing of its own; everything in flight lives in the fetch request, and the skeleton
// record belongs to the request until the sprite takes it.
// Does not: step the request (the texture-load manager does) or build the sprite (the sprite
// loader does, calling Skeleton_CreatePageTextures).
// Threads: the completions and jobs here run on job workers (or on the thread that made an
// immediate read). Each reaches its request only by id through TextureFetchAccess, which holds
// "TextureLoadMutex"; a request may have ended (sprite deleted) between two steps, and then
// whatever a step brings is freed. The build job parses with the lock released, into records of
// its own, and hands them over under the lock only if the request is still there.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

void SkeletonImageSteps_FileRead(uint8_t* bytes, int32_t length, void* slot) { Skeleton_OnPageFileRead(bytes, length, slot); }
void SkeletonImageSteps_FilesRead(void* id) { Skeleton_OnPageFilesRead(id); }
void SkeletonImageSteps_Decoded(uint8_t* pixels, int32_t w, int32_t h, void* slot) { Skeleton_OnPageDecoded(pixels, w, h, slot); }
void SkeletonImageSteps_DecodesDone(void* id) { Skeleton_OnPagesDecoded(id); }

const TextureFetchImageSteps kSkeletonPageSteps = {SkeletonImageSteps_FileRead, SkeletonImageSteps_FilesRead,
                                                   SkeletonImageSteps_Decoded, SkeletonImageSteps_DecodesDone};

int32_t SkeletonAsync_Id(void* id) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(id)); }
void* SkeletonAsync_IdArgument(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

// Reads one text for the request: from the save area at once, else from the bundle on a worker
// (at once when that read cannot start); a file in neither counts the read down without a text.
void SkeletonAsync_StartTextRead(const std::string& path, LoadSaveReadCallback done, int32_t id) {
  uint32_t size = 0;
  if (LoadSave_SaveFileExists(path.c_str())) {
    uint8_t* bytes = LoadSave_ReadSaveFile(path.c_str(), &size);
    done(bytes, static_cast<int32_t>(size), SkeletonAsync_IdArgument(id));
  } else if (LoadSave_FileExists(path.c_str())) {
    if (LoadSave_ReadBundleFileAsync(path.c_str(), done, SkeletonAsync_IdArgument(id))) return;
    uint8_t* bytes = LoadSave_ReadBundleFile(path.c_str(), &size);
    done(bytes, static_cast<int32_t>(size), SkeletonAsync_IdArgument(id));
  } else {
    done(nullptr, 0, SkeletonAsync_IdArgument(id));
  }
}

// Stores one text in the request (the atlas's or the JSON's) and counts its read down.
void SkeletonAsync_TakeText(uint8_t* bytes, int32_t length, int32_t id, bool atlas) {
  TextureFetchAccess access(id);
  TextureFetchRequest* r = access.request;
  if (r == nullptr) {
    MemoryManager_Free(bytes);
    return;
  }
  if (bytes != nullptr && length > 0) {
    uint8_t*& text = atlas ? r->atlasText : r->jsonText;
    MemoryManager_Free(text);
    text = bytes;
    (atlas ? r->atlasLength : r->jsonLength) = static_cast<uint32_t>(length);
  } else {
    MemoryManager_Free(bytes);
  }
  r->pendingReads.fetch_sub(1);
}

// Queues a job again for a later look at its request; a job that cannot be queued ends the
// request as a failed read, so that it never waits for nothing.
void SkeletonAsync_Requeue(TextureFetchRequest* r, void (*job)(void*)) {
  if (!TextureLoadManager_QueueJob(job, SkeletonAsync_IdArgument(r->id), nullptr, 0)) r->state.store(kFetchReadFailed);
}

// What the build job made, freed on its worker when the request ended meanwhile. The atlas's
// pages have no holder yet, so disposing them frees no texture.
void SkeletonAsync_Discard(SkAtlas* atlas, SkJsonReader* reader, SkSkeletonData* data) {
  SkSkeletonData_Dispose(data);
  SkJsonReader_Dispose(reader);
  SkAtlas_Dispose(atlas);
}

}  // namespace

bool CSkeletonSprite::LoadFilesAsync(int32_t requestId, const char* name, const char* folder) {
  const std::string base = std::string(folder) + name;
  {
    TextureFetchAccess access(requestId);
    TextureFetchRequest* r = access.request;
    if (r == nullptr) return false;
    r->folder = folder;
    // Attached before the build job is queued, so the job always finds the record.
    r->skeleton = this;
    r->imageSteps = &kSkeletonPageSteps;
    r->pendingReads.store(2);
  }
  SkeletonAsync_StartTextRead(base + ".atlas", Skeleton_OnAtlasTextRead, requestId);
  SkeletonAsync_StartTextRead(base + ".json", Skeleton_OnJsonTextRead, requestId);
  if (!TextureLoadManager_QueueJob(Skeleton_BuildFromRequest, SkeletonAsync_IdArgument(requestId), nullptr, 0)) {
    TextureFetchAccess access(requestId);
    if (access.request != nullptr) access.request->state.store(kFetchReadFailed);
  }
  return true;
}

void Skeleton_OnAtlasTextRead(uint8_t* bytes, int32_t length, void* id) {
  SkeletonAsync_TakeText(bytes, length, SkeletonAsync_Id(id), true);
}

void Skeleton_OnJsonTextRead(uint8_t* bytes, int32_t length, void* id) {
  SkeletonAsync_TakeText(bytes, length, SkeletonAsync_Id(id), false);
}

void Skeleton_BuildFromRequest(void* idArgument) {
  const int32_t id = SkeletonAsync_Id(idArgument);
  uint8_t* atlasText = nullptr;
  uint8_t* jsonText = nullptr;
  uint32_t atlasLength = 0, jsonLength = 0;
  std::string folder;
  {
    TextureFetchAccess access(id);
    TextureFetchRequest* r = access.request;
    if (r == nullptr) return;
    if (r->pendingReads.load() > 0) return SkeletonAsync_Requeue(r, Skeleton_BuildFromRequest);
    if (r->atlasText == nullptr || r->jsonText == nullptr) {
      r->state.store(kFetchReadFailed);
      return;
    }
    if (r->skeleton == nullptr) {
      r->state.store(kFetchNotFound);
      return;
    }
    std::swap(atlasText, r->atlasText);
    std::swap(jsonText, r->jsonText);
    atlasLength = r->atlasLength;
    jsonLength = r->jsonLength;
    folder = r->folder;
  }
  // Parsed with the lock released: the main thread steps other requests meanwhile.
  std::vector<TextureFetchImage> pages;
  SkAtlas* atlas = SkAtlas_Create(reinterpret_cast<const char*>(atlasText), static_cast<int32_t>(atlasLength),
                                  folder.c_str(), &pages);
  SkJsonReader* reader = SkJsonReader_Create(atlas);
  SkSkeletonData* data = SkJsonReader_Read(reader, reinterpret_cast<const char*>(jsonText), jsonLength);
  if (atlas == nullptr && reader->error.empty()) reader->error = "The atlas has no page";
  MemoryManager_Free(atlasText);
  MemoryManager_Free(jsonText);

  TextureFetchAccess access(id);
  TextureFetchRequest* r = access.request;
  if (r == nullptr || r->skeleton == nullptr) return SkeletonAsync_Discard(atlas, reader, data);
  CSkeletonSprite* record = r->skeleton;
  record->atlas = atlas;
  record->reader = reader;
  record->data = data;
  r->images = std::move(pages);
  // From here the renderer object names the request the pages wait on (no longer the page list).
  if (atlas != nullptr) atlas->rendererObject = r;
  if (data != nullptr && atlas != nullptr) {
    r->state.store(kFetchReadImages);
    return;
  }
  if (g_DebugConsole != nullptr) g_DebugConsole->Output("Error: %s\n", reader->error.c_str());
  r->state.store(kFetchReadFailed);
}

void Skeleton_OnPageFileRead(uint8_t* bytes, int32_t length, void* slotArgument) {
  const TextureFetchImageSlot slot = *static_cast<TextureFetchImageSlot*>(slotArgument);
  delete static_cast<TextureFetchImageSlot*>(slotArgument);
  TextureFetchAccess access(slot.request);
  TextureFetchRequest* r = access.request;
  if (r == nullptr) {
    MemoryManager_Free(bytes);
    return;
  }
  if (bytes != nullptr && length > 0 && slot.image >= 0 && static_cast<size_t>(slot.image) < r->images.size()) {
    TextureFetchImage& image = r->images[static_cast<size_t>(slot.image)];
    MemoryManager_Free(image.data);
    image.data = bytes;
    image.size = static_cast<uint32_t>(length);
  } else {
    MemoryManager_Free(bytes);
  }
  r->pendingReads.fetch_sub(1);
}

void Skeleton_OnPageFilesRead(void* idArgument) {
  TextureFetchAccess access(SkeletonAsync_Id(idArgument));
  TextureFetchRequest* r = access.request;
  if (r == nullptr) return;
  if (r->pendingReads.load() > 0) return SkeletonAsync_Requeue(r, Skeleton_OnPageFilesRead);
  r->state.store(r->decodeOnWorkers ? kFetchDecodeImages : kFetchBuild);
}

void Skeleton_OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* slotArgument) {
  const TextureFetchImageSlot slot = *static_cast<TextureFetchImageSlot*>(slotArgument);
  delete static_cast<TextureFetchImageSlot*>(slotArgument);
  TextureFetchAccess access(slot.request);
  TextureFetchRequest* r = access.request;
  if (r == nullptr || slot.image < 0 || static_cast<size_t>(slot.image) >= r->images.size()) {
    free(pixels);
    MemoryManager_Free(slot.data);
    return;
  }
  // The job held the page's bytes while it ran; the texture is still made from them.
  TextureFetchImage& image = r->images[static_cast<size_t>(slot.image)];
  MemoryManager_Free(image.data);
  image.data = slot.data;
  image.size = slot.size;
  if (pixels != nullptr) {
    free(image.texels);
    image.texels = pixels;
    image.width = width;
    image.height = height;
  }
}

void Skeleton_OnPagesDecoded(void* idArgument) {
  TextureFetchAccess access(SkeletonAsync_Id(idArgument));
  if (access.request != nullptr) access.request->state.store(kFetchBuild);
}

bool Skeleton_CreatePageTextures(int32_t requestId) {
  TextureFetchAccess access(requestId);
  TextureFetchRequest* r = access.request;
  CSkeletonSprite* s = r != nullptr ? r->skeleton : nullptr;
  if (s == nullptr || s->atlas == nullptr || s->atlas->rendererObject != r) return false;
  for (TextureFetchImage& image : r->images) {
    if (image.page == nullptr || image.data == nullptr) continue;
    const int32_t id = GR_Texture_CreateFromImage(image.data, image.size);
    GR_Texture* t = GR_Texture_Exists(id);
    D3DTexture* device = t != nullptr ? t->device_texture : nullptr;
    // Bytes that are no image give the page no texture, like a missing file.
    if (device == nullptr) {
      if (id >= 0) GR_Texture_Unload(id);
      continue;
    }
    auto* holder = static_cast<SkeletonPageHolder*>(VL_ALLOC(sizeof(SkeletonPageHolder)));
    // Refused (and reported): the page goes without its texture, as when its file is missing.
    if (holder == nullptr) {
      GR_Texture_Unload(id);
      continue;
    }
    device->ownsBlob = true;
    image.data = nullptr;
    image.size = 0;
    *holder = SkeletonPageHolder{nullptr, id, 0};
    image.page->rendererObject = holder;
    if (r->decodeOnWorkers && image.texels != nullptr) {
      PrepareD3DTextureWithTexels(device, image.texels, image.width, image.height);
    }
    free(image.texels);
    image.texels = nullptr;
  }
  s->atlas->rendererObject = nullptr;
  return true;
}
