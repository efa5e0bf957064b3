// TextureLoadManager: page and group requests (see the header).
//
// Request states change on the main thread, except the two waits (reading, decoding), which only a
// worker's completion ends, under the lock; the state word is atomic so that the main thread sees
// either the old or the new state.
#include "Files/Graphics/TextureLoadManager.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_Map.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

struct TextureLoadRequest {
  int32_t id = 0;
  int32_t texture = -1;
  bool prepare = true;
  bool async = false;
  std::string file;
  uint8_t* data = nullptr;  // engine allocator
  uint32_t size = 0;
  uint8_t* texels = nullptr;  // malloc'd by the decoder
  int32_t width = 0, height = 0;
  std::atomic<int32_t> state{kTexReqNew};
  bool cancelled = false;
};

namespace {

enum GroupRequestState : int32_t {
  kGroupReqNew = 0,
  kGroupReqWaiting = 1,
  kGroupReqDone = 2,
  kGroupReqCancelled = 3,
  kGroupReqFinished = 4,
  kGroupReqGone = 5,
  kGroupReqFailed = 6,
};

struct GroupLoadRequest {
  int32_t id = 0;
  int32_t group = -1;
  bool prepare = true;
  int32_t state = kGroupReqNew;
  bool cancelled = false;
  std::vector<int32_t> pages;  // ids of its asynchronous page requests
};

struct TextureLoadManagerState {
  bool exists = false;
  bool implicit = true;
  bool debug = false;
  bool async = true;
  int32_t placeholder = -1;
  int32_t nextTextureId = 0;
  int32_t nextGroupId = 0;
  int32_t nextFetchId = 0;
  std::vector<TextureLoadRequest*> textures;
  std::vector<GroupLoadRequest*> groups;
  std::vector<TextureFetchRequest*> fetches;
};
TextureLoadManagerState g_TLM;

// "TextureLoadMutex": made on first use (thread-safe), so that no caller ever walks the lists
// without it, whether or not start-up made it first.
Mutex& Tlm_Mutex() {
  static Mutex mutex("TextureLoadMutex");
  return mutex;
}

struct TlmLock {
  TlmLock() { Tlm_Mutex().Lock(); }
  ~TlmLock() { Tlm_Mutex().Unlock(); }
};

int32_t Tlm_NextId(int32_t* counter) {
  const int32_t id = *counter;
  *counter = *counter == INT32_MAX ? 0 : *counter + 1;
  return id;
}

TextureLoadRequest* Tlm_FindTexture(int32_t id) {
  for (TextureLoadRequest* r : g_TLM.textures) {
    if (r->id == id) return r;
  }
  return nullptr;
}

TextureFetchRequest* Tlm_FindFetch(int32_t id) {
  for (TextureFetchRequest* r : g_TLM.fetches) {
    if (r->id == id) return r;
  }
  return nullptr;
}

// Main thread: a skeleton record still held is freed with its request (its atlas pages have no
// texture yet, or only textures that the record's release frees).
void Tlm_FreeFetch(TextureFetchRequest* r) {
  free(r->texels);
  delete r->skeleton;
  MemoryManager_Free(r->atlasText);
  MemoryManager_Free(r->jsonText);
  for (TextureFetchImage& image : r->images) {
    MemoryManager_Free(image.data);
    free(image.texels);
  }
  delete r;
}

void Tlm_PostFetchEvent(const TextureFetchRequest* r, int32_t status) {
  const int32_t map = CreateDsMap();
  DsMapAddString(map, "filename", r->path.c_str());
  DsMapAddDouble(map, "id", r->sprite);
  DsMapAddDouble(map, "http_status", r->httpStatus);
  DsMapAddDouble(map, "status", status);
  AsyncEvent_Post(map, kAsyncKindImage);
}

// The event status a fetch request ends with in a state, or 1 for a state that does not end it.
int32_t Tlm_FetchStatus(int32_t state) {
  switch (state) {
    case kFetchDone: return 0;
    case kFetchCancelled: return -2;
    case kFetchNotFound: return -3;
    case kFetchReadFailed: return -4;
    case kFetchDecodeFailed: return -5;
    case kFetchBuildFailed: return -6;
    default: return 1;
  }
}

void* Tlm_IdAsArgument(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

// State 2 (main thread, under the lock): every image file is read, from the save area at once or
// from the game's folder on a worker (at once when that read cannot start); each read ends in the
// loader's completion, and a job waits for the last of them.
void Tlm_ReadImages(TextureFetchRequest* r) {
  const TextureFetchImageSteps* steps = r->imageSteps;
  if (r->images.empty() || steps == nullptr) {
    r->state.store(kFetchNotFound);
    return;
  }
  r->pendingReads.store(static_cast<int32_t>(r->images.size()));
  r->state.store(kFetchReadingImages);
  for (size_t i = 0; i < r->images.size(); ++i) {
    const std::string path = r->images[i].path;
    auto* slot = new TextureFetchImageSlot{r->id, static_cast<int32_t>(i)};
    uint32_t size = 0;
    if (LoadSave_SaveFileExists(path.c_str())) {
      uint8_t* bytes = LoadSave_ReadSaveFile(path.c_str(), &size);
      steps->fileRead(bytes, static_cast<int32_t>(size), slot);
    } else if (!LoadSave_ReadBundleFileAsync(path.c_str(), steps->fileRead, slot)) {
      uint8_t* bytes = LoadSave_FileExists(path.c_str()) ? LoadSave_ReadBundleFile(path.c_str(), &size) : nullptr;
      steps->fileRead(bytes, static_cast<int32_t>(size), slot);
    }
  }
  if (!TextureLoadManager_QueueJob(steps->filesRead, Tlm_IdAsArgument(r->id), nullptr, 0)) {
    r->state.store(kFetchReadFailed);
  }
}

// State 4 (main thread, under the lock): a decode job per image that arrived, all under one task
// token; a job that depends on the token ends the decoding. Texels come out at the file's own
// size, which is the size of the texture later made from the same bytes: the global texture scale
// is not applied here, so that a sprite added in the background has the frames sprite_add gives.
void Tlm_DecodeImages(TextureFetchRequest* r) {
  const TextureFetchImageSteps* steps = r->imageSteps;
  const int32_t token = g_JobManager != nullptr ? g_JobManager->NewTaskToken() : -1;
  for (size_t i = 0; i < r->images.size(); ++i) {
    TextureFetchImage& image = r->images[i];
    if (image.data == nullptr || token < 0) continue;
    auto* slot = new TextureFetchImageSlot{r->id, static_cast<int32_t>(i), image.data, image.size};
    if (Image_StartDecodeJob(slot->data, slot->size, steps->decoded, slot, token, false)) {
      image.data = nullptr;
      image.size = 0;
    } else {
      delete slot;
    }
  }
  if (token >= 0) g_JobManager->ReleaseTaskToken(token);
  r->state.store(kFetchDecoding);
  if (!TextureLoadManager_QueueJob(steps->decodesDone, Tlm_IdAsArgument(r->id), token >= 0 ? &token : nullptr,
                                   token >= 0 ? 1 : 0)) {
    r->state.store(kFetchDecodeFailed);
  }
}

// One step of a fetch request (main thread, which alone removes requests). Other threads change
// only the waiting states, under the lock; a request in any other state is this thread's, so its
// sprite is built and its event posted without the lock. A request that builds is marked finished
// only after its build, which may still look it up by id.
void Tlm_StepFetch(TextureFetchRequest* r) {
  int32_t state;
  {
    TlmLock lock;
    state = r->state.load();
    if (state == kFetchFinished) return;
    if (r->cancelled) state = kFetchCancelled;
    if (state == kFetchWaiting || state == kFetchReadingImages || state == kFetchDecoding) return;
    if (state == kFetchReadImages) return Tlm_ReadImages(r);
    if (state == kFetchDecodeImages) return Tlm_DecodeImages(r);
    if (state != kFetchBuild) r->state.store(kFetchFinished);
  }
  if (state == kFetchBuild) {
    if (!Sprite_Exists(r->sprite)) state = kFetchNotFound;
    else state = r->build != nullptr && r->build(r) ? kFetchDone : kFetchBuildFailed;
    free(r->texels);
    r->texels = nullptr;
    TlmLock lock;
    r->state.store(kFetchFinished);
  }
  const int32_t status = Tlm_FetchStatus(state);
  if (status <= 0) Tlm_PostFetchEvent(r, status);
}

void Tlm_FreeRequest(TextureLoadRequest* r) {
  MemoryManager_Free(r->data);
  free(r->texels);
  delete r;
}

void Tlm_OnPageFileRead(uint8_t* block, int32_t size, void* user) {
  TlmLock lock;
  TextureLoadRequest* r = Tlm_FindTexture(static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
  if (r == nullptr) {
    MemoryManager_Free(block);
    return;
  }
  if (block != nullptr && size > 0) {
    r->data = block;
    r->size = static_cast<uint32_t>(size);
    r->state.store(r->prepare ? kTexReqDecodeStart : kTexReqMake);
  } else {
    MemoryManager_Free(block);
    r->state.store(kTexReqNoData);
  }
}

void Tlm_OnTextureDecoded(uint8_t* texels, int32_t width, int32_t height, void* user) {
  TlmLock lock;
  TextureLoadRequest* r = Tlm_FindTexture(static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
  if (r == nullptr) {
    free(texels);
    return;
  }
  if (texels != nullptr) {
    r->texels = texels;
    r->width = width;
    r->height = height;
    r->state.store(kTexReqDecoded);
  } else {
    r->state.store(kTexReqDecodeFailed);
  }
}

GR_Texture* Tlm_Record(const TextureLoadRequest* r) { return GR_Texture_Exists(r->texture); }

bool Tlm_Loaded(const GR_Texture* t) { return t->device_texture != nullptr && !t->borrowed; }

void Tlm_Failed(TextureLoadRequest* r, GR_Texture* t) {
  if (t != nullptr) t->load_failed = kTextureLoadFailed;
  r->state.store(kTexReqNoData);
}

// State 1: where the page's bytes come from, read at once or on a worker.
// A page of a run-time group given as a buffer: a copy of its bytes, or null.
uint8_t* Tlm_BufferPage(int32_t texture, uint32_t* size) {
  GR_Texture* t = GR_Texture_Exists(texture);
  TextureGroupRecord* g = t != nullptr ? TextureGroup_Get(t->group) : nullptr;
  if (g == nullptr || g->load_type != kTextureGroupLoadRuntime) return nullptr;
  for (size_t page = 0; page < g->textures.size() && page < g->pageBuffers.size(); ++page) {
    if (g->textures[page] != texture) continue;
    IBuffer* buffer = GetBuffer(g->pageBuffers[page]);
    if (buffer == nullptr || buffer->data == nullptr || buffer->size <= 0) return nullptr;
    uint8_t* copy = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(buffer->size), __FILE__, __LINE__, false));
    if (copy == nullptr) return nullptr;  // refused and reported
    memcpy(copy, buffer->data, static_cast<size_t>(buffer->size));
    *size = static_cast<uint32_t>(buffer->size);
    return copy;
  }
  return nullptr;
}

void Tlm_StepSource(TextureLoadRequest* r, GR_Texture* t) {
  uint32_t bufferSize = 0;
  if (uint8_t* bytes = Tlm_BufferPage(r->texture, &bufferSize)) {
    r->data = bytes;
    r->size = bufferSize;
    r->state.store(r->async && r->prepare ? kTexReqDecodeStart : kTexReqMake);
    return;
  }
  r->file = TextureGroup_PageFileName(r->texture);
  if (r->file.empty()) return Tlm_Failed(r, t);
  uint32_t size = 0;
  uint8_t* data = nullptr;
  if (LoadSave_SaveFileExists(r->file.c_str())) {
    data = LoadSave_ReadSaveFile(r->file.c_str(), &size);
  } else if (r->async) {
    r->state.store(kTexReqReading);
    if (!LoadSave_ReadBundleFileAsync(r->file.c_str(), Tlm_OnPageFileRead, reinterpret_cast<void*>(static_cast<intptr_t>(r->id)))) {
      Tlm_Failed(r, t);
    }
    return;
  } else {
    data = LoadSave_ReadBundleFile(r->file.c_str(), &size);
  }
  if (data == nullptr || size == 0) {
    MemoryManager_Free(data);
    return Tlm_Failed(r, t);
  }
  r->data = data;
  r->size = size;
  r->state.store(r->async && r->prepare ? kTexReqDecodeStart : kTexReqMake);
}

// Makes the page's device texture from its bytes, which the device texture then keeps.
void Tlm_MakeHere(TextureLoadRequest* r, GR_Texture* t) {
  if (g_TLM.debug) {
    g_DebugConsole->Output("Loaded texture - %s - %d(%08x)\n", r->file.c_str(), static_cast<int>(r->size), r->size);
  }
  D3DTextureSize info;
  D3DTexture* device = GR_Texture_CreateFromImageData(r->data, r->size, &info, false);
  if (device == nullptr) return Tlm_Failed(r, t);
  device->ownsBlob = true;
  r->data = nullptr;
  device->owner = r->texture;
  t->device_texture = device;
  t->borrowed = 0;
  t->load_failed = 0;
  t->width = t->page_width = static_cast<int16_t>(info.width);
  t->height = t->page_height = static_cast<int16_t>(info.height);
  t->inv_width = info.width > 0 ? 1.0f / static_cast<float>(info.width) : 1.0f;
  t->inv_height = info.height > 0 ? 1.0f / static_cast<float>(info.height) : 1.0f;
  if (t->mip_levels != 0) {
    device->flags |= kD3DFlagMipWanted;
    device->mip_count = static_cast<int32_t>(t->mip_levels);
  }
}

// One step; answers whether the request ended with the page loaded (meaningful once finished).
bool Tlm_StepTexture(TextureLoadRequest* r) {
  GR_Texture* t = Tlm_Record(r);
  const int32_t state = r->state.load();
  if (state == kTexReqReading || state == kTexReqDecoding || state == kTexReqFinished) return false;
  if (state == kTexReqNew) {
    r->state.store(t != nullptr ? kTexReqSource : kTexReqNoRecord);
    return false;
  }
  if (state >= kTexReqDone) {
    // A page whose bytes did not decode stays failed like one whose bytes could not be read.
    if (state == kTexReqDecodeFailed && t != nullptr) t->load_failed = kTextureLoadFailed;
    if (t != nullptr) TextureGroup_RefreshStatus(t->group);
    r->state.store(kTexReqFinished);
    return (state == kTexReqDone || state == kTexReqCancelled) && t != nullptr;
  }
  if (r->cancelled) {
    r->state.store(kTexReqCancelled);
    return false;
  }
  if (t == nullptr) {
    r->state.store(kTexReqNoRecord);
    return false;
  }
  if (Tlm_Loaded(t) && state != kTexReqPrepare) {
    r->state.store(r->prepare && state == kTexReqSource ? kTexReqPrepare : kTexReqDone);
    return false;
  }
  switch (state) {
    case kTexReqSource: Tlm_StepSource(r, t); break;
    case kTexReqDecodeStart:
      r->state.store(kTexReqDecoding);
      if (!Image_StartDecodeJob(r->data, r->size, Tlm_OnTextureDecoded, reinterpret_cast<void*>(static_cast<intptr_t>(r->id)),
                                -1, true)) {
        r->state.store(kTexReqMake);
      }
      break;
    case kTexReqMake:
      Tlm_MakeHere(r, t);
      if (r->state.load() == kTexReqMake) r->state.store(r->prepare ? kTexReqPrepare : kTexReqDone);
      break;
    case kTexReqDecoded: {
      Tlm_MakeHere(r, t);
      if (r->state.load() != kTexReqDecoded) break;
      if (r->texels != nullptr) PrepareD3DTextureWithTexels(t->device_texture, r->texels, r->width, r->height);
      free(r->texels);
      r->texels = nullptr;
      r->state.store(kTexReqDone);
      break;
    }
    case kTexReqPrepare:
      if (Tlm_Loaded(t)) PrepareD3DTexture(t->device_texture);
      r->state.store(kTexReqDone);
      break;
    default: break;
  }
  return false;
}

bool Tlm_RunTexture(TextureLoadRequest* r) {
  for (;;) {
    const int32_t before = r->state.load();
    const bool loaded = Tlm_StepTexture(r);
    if (before >= kTexReqDone && before != kTexReqFinished) return loaded;
    if (r->state.load() == kTexReqFinished) return loaded;
  }
}

void Tlm_StartTexture(int32_t texture, bool prepare, bool synchronous, std::vector<int32_t>* ids) {
  TextureLoadRequest* r = new TextureLoadRequest;
  r->texture = texture;
  r->prepare = prepare;
  r->async = !synchronous;
  {
    TlmLock lock;
    r->id = Tlm_NextId(&g_TLM.nextTextureId);
  }
  if (synchronous) {
    Tlm_RunTexture(r);
    Tlm_FreeRequest(r);
    return;
  }
  Tlm_StepTexture(r);
  TlmLock lock;
  g_TLM.textures.push_back(r);
  if (ids) ids->push_back(r->id);
}

bool Tlm_GroupPagesPending(const GroupLoadRequest* g) {
  TlmLock lock;
  for (int32_t id : g->pages) {
    if (Tlm_FindTexture(id) != nullptr) return true;
  }
  return false;
}

bool Tlm_StepGroup(GroupLoadRequest* g, bool async) {
  TextureGroupRecord* group = TextureGroup_Get(g->group);
  switch (g->state) {
    case kGroupReqNew:
      if (group != nullptr) {
        const std::vector<int32_t> pages = group->textures;
        for (int32_t id : pages) {
          if (GR_Texture_Exists(id) != nullptr) Tlm_StartTexture(id, g->prepare, !async, &g->pages);
        }
        TextureGroup_RefreshStatus(g->group);
      }
      g->state = group != nullptr ? kGroupReqWaiting : kGroupReqGone;
      return false;
    case kGroupReqWaiting:
      if (g->cancelled) g->state = kGroupReqCancelled;
      else if (group == nullptr) g->state = kGroupReqGone;
      else if (group->failed) g->state = kGroupReqFailed;
      else if (group->loaded && (!g->prepare || group->prepared)) g->state = kGroupReqDone;
      // Every page request has ended without loading the group: waiting longer changes nothing.
      else if (!async || !Tlm_GroupPagesPending(g)) g->state = kGroupReqGone;
      return false;
    case kGroupReqDone:
    case kGroupReqCancelled: g->state = kGroupReqFinished; return true;
    case kGroupReqGone:
    case kGroupReqFailed: g->state = kGroupReqFinished; return false;
    default: return false;
  }
}

bool Tlm_RunGroup(GroupLoadRequest* g) {
  for (;;) {
    const int32_t before = g->state;
    const bool loaded = Tlm_StepGroup(g, false);
    if (before == kGroupReqDone || before == kGroupReqCancelled || before == kGroupReqGone || before == kGroupReqFailed) {
      return loaded;
    }
  }
}

// Starts a group request; answers whether the group is loaded (synchronous) or queued.
bool Tlm_StartGroup(int32_t group, bool prepare, bool synchronous) {
  GroupLoadRequest* g = new GroupLoadRequest;
  g->group = group;
  g->prepare = prepare;
  {
    TlmLock lock;
    g->id = Tlm_NextId(&g_TLM.nextGroupId);
  }
  if (synchronous) {
    const bool loaded = Tlm_RunGroup(g);
    delete g;
    return loaded;
  }
  Tlm_StepGroup(g, true);
  TlmLock lock;
  g_TLM.groups.push_back(g);
  return true;
}

bool Tlm_TexturePending(int32_t texture) {
  TlmLock lock;
  for (TextureLoadRequest* r : g_TLM.textures) {
    if (r->texture == texture && r->prepare && r->state.load() != kTexReqFinished) return true;
  }
  return false;
}

}  // namespace

void TextureLoadManager_Init() {
  TextureLoadManager_Shutdown();
  g_TLM.exists = true;
}

void TextureLoadManager_CreateLock() { Tlm_Mutex(); }

void TextureLoadManager_Update() {
  std::vector<TextureLoadRequest*> textures;
  std::vector<GroupLoadRequest*> groups;
  {
    TlmLock lock;
    textures = g_TLM.textures;
    groups = g_TLM.groups;
  }
  for (TextureLoadRequest* r : textures) Tlm_StepTexture(r);
  {
    TlmLock lock;
    std::vector<TextureLoadRequest*> kept;
    for (TextureLoadRequest* r : g_TLM.textures) {
      if (r->state.load() == kTexReqFinished) Tlm_FreeRequest(r);
      else kept.push_back(r);
    }
    g_TLM.textures.swap(kept);
  }
  std::vector<TextureFetchRequest*> fetches;
  {
    TlmLock lock;
    fetches = g_TLM.fetches;
  }
  // Requests are removed only here, on this thread, so the copies stay valid while they step.
  for (TextureFetchRequest* r : fetches) Tlm_StepFetch(r);
  {
    TlmLock lock;
    std::vector<TextureFetchRequest*> kept;
    for (TextureFetchRequest* r : g_TLM.fetches) {
      if (r->state.load() == kFetchFinished) Tlm_FreeFetch(r);
      else kept.push_back(r);
    }
    g_TLM.fetches.swap(kept);
  }
  for (GroupLoadRequest* g : groups) Tlm_StepGroup(g, true);
  TlmLock lock;
  std::vector<GroupLoadRequest*> kept;
  for (GroupLoadRequest* g : g_TLM.groups) {
    if (g->state == kGroupReqFinished) delete g;
    else kept.push_back(g);
  }
  g_TLM.groups.swap(kept);
}

void TextureLoadManager_Shutdown() {
  {
    TlmLock lock;
    for (TextureLoadRequest* r : g_TLM.textures) Tlm_FreeRequest(r);
    for (GroupLoadRequest* g : g_TLM.groups) delete g;
    for (TextureFetchRequest* r : g_TLM.fetches) Tlm_FreeFetch(r);
    g_TLM.textures.clear();
    g_TLM.groups.clear();
    g_TLM.fetches.clear();
  }
  TlmLock lock;
  g_TLM = TextureLoadManagerState();
}

bool TextureLoadManager_IsImplicit() { return g_TLM.implicit; }
bool TextureLoadManager_IsAsync() { return g_TLM.async; }
int32_t TextureLoadManager_PlaceholderSprite() { return g_TLM.placeholder; }
bool TextureLoadManager_Exists() { return g_TLM.exists; }

void TextureLoadManager_SetMode(bool explicitMode, bool debug, int32_t sprite) {
  g_TLM.implicit = !explicitMode;
  g_TLM.debug = debug;
  if (sprite >= 0 && Sprite_Get(sprite) == nullptr) {
    g_DebugConsole->Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n", sprite);
    sprite = -1;
  }
  g_TLM.placeholder = sprite < 0 ? -1 : sprite;
}

void TextureLoadManager_SetAsync(bool async) { g_TLM.async = async; }

bool TextureLoadManager_IsDebug() { return g_TLM.debug; }

void TextureLoadManager_RequestGroup(int32_t group, bool synchronous) {
  if (TextureLoadManager_FindGroupRequest(group, true) >= 0) return;
  Tlm_StartGroup(group, true, synchronous || !g_TLM.async);
}

void TextureLoadManager_RequestTexture(int32_t id, bool synchronous) {
  if (Tlm_TexturePending(id)) return;
  Tlm_StartTexture(id, true, synchronous || !g_TLM.async, nullptr);
}

bool TextureLoadManager_LoadGroup(int32_t group, bool prepare, bool async) {
  TextureGroupRecord* g = TextureGroup_Get(group);
  if (g == nullptr) {
    g_DebugConsole->Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
    return false;
  }
  if (g->load_type == kTextureGroupLoadDefault) {
    g_DebugConsole->Output(
        "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"%s\" is of type "
        "Default\n",
        g->name.c_str());
    return true;
  }
  if (g->loaded && (!prepare || g->prepared)) return true;
  if (TextureLoadManager_FindGroupRequest(group, prepare) >= 0) return false;
  if (async) return Tlm_StartGroup(group, prepare, false);
  Tlm_StartGroup(group, prepare, true);
  g = TextureGroup_Get(group);
  return g != nullptr && g->loaded && (!prepare || g->prepared);
}

bool TextureLoadManager_UnloadGroup(int32_t group) {
  TextureGroupRecord* g = TextureGroup_Get(group);
  if (g == nullptr) {
    g_DebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
    return false;
  }
  if (g->load_type == kTextureGroupLoadDefault) {
    g_DebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                           g->name.c_str());
    return false;
  }
  TextureLoadManager_CancelGroupRequests(group, true);
  VertexBuilder_Flush();
  for (int32_t id : g->textures) {
    if (GR_Texture_Exists(id) != nullptr) GR_Texture_Unload(id);
  }
  TextureGroup_RefreshStatus(group);
  return true;
}

int32_t TextureLoadManager_FindGroupRequest(int32_t group, bool prepare) {
  TlmLock lock;
  for (GroupLoadRequest* g : g_TLM.groups) {
    if (g->group == group && (!prepare || g->prepare)) return g->id;
  }
  return -1;
}

bool TextureLoadManager_GroupRequestPending(int32_t requestId) {
  TlmLock lock;
  for (GroupLoadRequest* g : g_TLM.groups) {
    if (g->id == requestId) return g->state != kGroupReqFinished;
  }
  return false;
}

void TextureLoadManager_CancelGroupRequests(int32_t group, bool cascade) {
  TlmLock lock;
  for (GroupLoadRequest* g : g_TLM.groups) {
    if (g->group == group) g->cancelled = true;
  }
  if (!cascade) return;
  for (TextureLoadRequest* r : g_TLM.textures) {
    GR_Texture* t = GR_Texture_Exists(r->texture);
    if (t != nullptr && t->group == group) r->cancelled = true;
  }
}

void TextureLoadManager_CancelTextureRequests(int32_t id, bool cascade) {
  TlmLock lock;
  int32_t group = -1;
  for (TextureLoadRequest* r : g_TLM.textures) {
    if (r->texture == id) r->cancelled = true;
  }
  GR_Texture* t = GR_Texture_Exists(id);
  if (t != nullptr) group = t->group;
  if (!cascade || group < 0) return;
  for (GroupLoadRequest* g : g_TLM.groups) {
    if (g->group == group) g->cancelled = true;
  }
}

int32_t TextureLoadManager_PendingCount() {
  TlmLock lock;
  return static_cast<int32_t>(g_TLM.textures.size() + g_TLM.groups.size() + g_TLM.fetches.size());
}

int32_t TextureLoadManager_AddFetch(TextureFetchRequest* request) {
  // Owned from the call on: a request the list refuses is freed, after the lock is let go.
  std::unique_ptr<TextureFetchRequest, void (*)(TextureFetchRequest*)> held(request, &Tlm_FreeFetch);
  TlmLock lock;
  g_TLM.fetches.push_back(request);
  held.release();
  request->id = Tlm_NextId(&g_TLM.nextFetchId);
  return request->id;
}

void TextureLoadManager_CancelFetchRequests(int32_t sprite) {
  TlmLock lock;
  for (TextureFetchRequest* r : g_TLM.fetches) {
    if (r->sprite == sprite) r->cancelled = true;
  }
}

bool TextureLoadManager_QueueJob(void (*job)(void*), void* argument, const int32_t* dependencies,
                                 int32_t dependencyCount) {
  if (job == nullptr) return false;
  if (g_JobManager == nullptr) {
    job(argument);
    return true;
  }
  return g_JobManager->AddJob(job, 0, argument, -1, dependencies, dependencyCount, false) >= 0;
}

TextureFetchAccess::TextureFetchAccess(int32_t id) {
  Tlm_Mutex().Lock();
  // A request that has ended waits only for its removal: late completions find it gone.
  request = Tlm_FindFetch(id);
  if (request != nullptr && request->state.load() == kFetchFinished) request = nullptr;
}

TextureFetchAccess::~TextureFetchAccess() { Tlm_Mutex().Unlock(); }
