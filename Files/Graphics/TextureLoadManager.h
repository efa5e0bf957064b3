// TextureLoadManager: loads texture pages that are not in memory: single pages on first use and
// whole texture groups on request, each a request record advanced by a small state machine. A
// synchronous request runs to its end at once; an asynchronous one reads its file and decodes on the
// job manager's workers while the main thread steps every request once per frame. Images that
// scripts add as sprites (sprite_add_ext) are fetch requests on a third list: the sprite functions
// read or download and decode them, the manager builds their sprites at its step and reports each
// with the image-loaded event.
//
// Owns: the request lists, the mode flags, the placeholder sprite and the lock "TextureLoadMutex".
// Does not: read, download or decode a fetch request's image, or build its frames (the sprite
// functions do, through the request). A fetch of several images (a skeleton's atlas pages) is read
// and decoded here, one job per image, but each completion is the loader's own (its image steps).
// Threads: the lists are touched only under "TextureLoadMutex"; worker completions find their
// request by id under it and hand texels to the main thread, which alone makes device textures.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct TextureLoadRequest;
class CSkeletonSprite;
struct SkAtlasPage;

enum TextureRequestState : int32_t {
  kTexReqNew = 0,
  kTexReqSource = 1,
  kTexReqReading = 2,
  kTexReqDecodeStart = 3,
  kTexReqDecoding = 4,
  kTexReqMake = 5,
  kTexReqDecoded = 6,
  kTexReqPrepare = 7,
  kTexReqDone = 8,
  kTexReqCancelled = 9,
  kTexReqFinished = 10,
  kTexReqNoRecord = 11,
  kTexReqNoData = 12,
  kTexReqDecodeFailed = 13,
};

void TextureLoadManager_Init();
void TextureLoadManager_CreateLock();
// Steps every request once and removes the finished ones (once per frame).
void TextureLoadManager_Update();
void TextureLoadManager_Shutdown();

bool TextureLoadManager_IsImplicit();
bool TextureLoadManager_IsAsync();
int32_t TextureLoadManager_PlaceholderSprite();
// The debug display flag texturegroup_set_mode last set.
bool TextureLoadManager_IsDebug();
// texturegroup_set_mode: explicit mode, debug display, placeholder sprite (-1 for none).
void TextureLoadManager_SetMode(bool explicitMode, bool debug, int32_t sprite);
void TextureLoadManager_SetAsync(bool async);

// The on-demand loads of the texture table: a group or page request with its prepare flag set,
// unless one is pending; run to its end when synchronous.
void TextureLoadManager_RequestGroup(int32_t group, bool synchronous);
void TextureLoadManager_RequestTexture(int32_t id, bool synchronous);

bool TextureLoadManager_LoadGroup(int32_t group, bool prepare, bool async);
bool TextureLoadManager_UnloadGroup(int32_t group);
// Id of the first pending group request for the group (with the prepare flag when asked), or -1.
int32_t TextureLoadManager_FindGroupRequest(int32_t group, bool prepare);
bool TextureLoadManager_GroupRequestPending(int32_t requestId);
void TextureLoadManager_CancelGroupRequests(int32_t group, bool cascade);
void TextureLoadManager_CancelTextureRequests(int32_t id, bool cascade);
int32_t TextureLoadManager_PendingCount();
bool TextureLoadManager_Exists();

// ---- fetch requests (images added as sprites) --------------------------------------------------------

// The states of a fetch request; those from kFetchDone on end it at the next step with the event
// status in the comment, and a cancelled request ends at its next step whatever its state (the
// completions of its reads, downloads and decodes find it gone and drop what they bring).
enum TextureFetchState : int32_t {
  kFetchWaiting = 1,        // reading or downloading
  kFetchReadImages = 2,     // the image files are read at the next step
  kFetchReadingImages = 3,  // a job waits for the image reads to end
  kFetchDecodeImages = 4,   // the images' decode jobs start at the next step
  kFetchDecoding = 5,       // a decode job holds its own copy (or the only copy) of the bytes
  kFetchBuild = 6,          // decoded: the sprite is built at the next step
  kFetchDone = 7,           // 0
  kFetchCancelled = 8,      // -2
  kFetchFinished = 11,      // removed by the update
  kFetchNotFound = 12,      // -3
  kFetchReadFailed = 13,    // -4
  kFetchDecodeFailed = 14,  // -5
  kFetchBuildFailed = 15,   // -6
};

struct TextureFetchRequest;
// Builds the request's sprite from its decoded image (main thread); false when it cannot.
using TextureFetchBuild = bool (*)(TextureFetchRequest* request);

// One image of a fetch that reads several files: its path, the atlas page it is for, the file's
// bytes (engine allocator) and its decoded texels (malloc'd), each null until it has arrived.
struct TextureFetchImage {
  std::string path;
  SkAtlasPage* page = nullptr;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint8_t* texels = nullptr;
  int32_t width = 0, height = 0;
};

// Which image of which request a read or decode completion is for; allocated per read or decode
// and freed by its completion. A decode holds the image's bytes while it runs, so that a request
// ended meanwhile frees nothing the job still reads; its completion hands them back.
struct TextureFetchImageSlot {
  int32_t request;
  int32_t image;
  uint8_t* data = nullptr;
  uint32_t size = 0;
};

// The loader's completions of a fetch that reads several images: a file read (user: a slot), the
// job that waits for all reads (argument: the request id), a decode (user: a slot) and the job
// that runs once every decode of the request has ended (argument: the request id).
struct TextureFetchImageSteps {
  void (*fileRead)(uint8_t* bytes, int32_t size, void* slot);
  void (*filesRead)(void* id);
  void (*decoded)(uint8_t* texels, int32_t width, int32_t height, void* slot);
  void (*decodesDone)(void* id);
};

struct TextureFetchRequest {
  int32_t id = -1;
  int32_t sprite = -1;
  std::string path;  // file name or address, as the event reports it
  int32_t httpStatus = 200;
  bool cancelled = false;
  std::atomic<int32_t> state{kFetchWaiting};
  TextureFetchBuild build = nullptr;
  // What the sprite functions keep while they load it.
  int32_t frames = 1;
  int32_t xOrigin = 0, yOrigin = 0;
  bool prefetch = false;
  uint8_t* texels = nullptr;    // malloc'd by the decoder; freed with the request
  int32_t width = 0, height = 0;
  // A skeleton added from a ".json" file. The record is the request's until the sprite takes it;
  // the texts (engine allocator) until its build job takes them. Touched under the lock while a
  // read, decode or job may reach the request; in the build state by the main thread alone.
  CSkeletonSprite* skeleton = nullptr;
  std::string folder;
  uint8_t* atlasText = nullptr;
  uint32_t atlasLength = 0;
  uint8_t* jsonText = nullptr;
  uint32_t jsonLength = 0;
  std::vector<TextureFetchImage> images;
  std::atomic<int32_t> pendingReads{0};
  bool decodeOnWorkers = false;
  const TextureFetchImageSteps* imageSteps = nullptr;
};

// Queues a job on the job manager's workers, or runs it now when there is no job manager (every
// read was then made at once, so nothing is left to wait for). Dependencies are task tokens.
bool TextureLoadManager_QueueJob(void (*job)(void*), void* argument, const int32_t* dependencies,
                                 int32_t dependencyCount);

// Lists the request, which the manager owns from now on, and answers its id.
int32_t TextureLoadManager_AddFetch(TextureFetchRequest* request);
// Marks every fetch request of the sprite cancelled (the sprite is being deleted).
void TextureLoadManager_CancelFetchRequests(int32_t sprite);

// Holds "TextureLoadMutex" for its life and finds the fetch request of an id (null when it has
// ended): completions on other threads touch a request only through one of these.
class TextureFetchAccess {
 public:
  explicit TextureFetchAccess(int32_t id);
  ~TextureFetchAccess();
  TextureFetchAccess(const TextureFetchAccess&) = delete;
  TextureFetchAccess& operator=(const TextureFetchAccess&) = delete;
  TextureFetchRequest* request = nullptr;
};
