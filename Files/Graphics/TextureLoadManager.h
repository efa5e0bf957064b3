// TextureLoadManager: loads texture pages that are not in memory: single pages on first use and
// whole texture groups on request, each a request record advanced by a small state machine. A
// synchronous request runs to its end at once; an asynchronous one reads its file and decodes on the
// job manager's workers while the main thread steps every request once per frame.
//
// Owns: the request lists, the mode flags, the placeholder sprite and the lock "TextureLoadMutex".
// Does not: fetch images for sprites added from files (the sprite functions' requests come with
// them).
// Threads: the lists are touched only under "TextureLoadMutex"; worker completions find their
// request by id under it and hand texels to the main thread, which alone makes device textures.
#pragma once

#include <cstdint>

struct TextureLoadRequest;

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
