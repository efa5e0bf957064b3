// Sprite_LoadImage: sprites added from image files (save area, then bundle), "data:" URIs with
// base64 content and http(s) URLs: recognising the image bytes, size checks before any pixel
// memory, splitting strips into frames, and the asynchronous paths that finish with the
// image-loaded event (kind 60).
//
// Owns: the image limits and the record of each pending sprite_add download (until its event is
// delivered). A sprite_add_ext load is a fetch request of the texture-load manager, which builds
// its sprite (with the builder here) and reports it; deleting the sprite meanwhile cancels it.
// Does not: decode image formats (Graphics_API) or speak HTTP (Networking).
// Threads: entry points and completions that touch sprite records run on the main thread; the
// reads and decodes of sprite_add_ext run on job workers and touch only their fetch request, under
// the manager's lock.
#pragma once

#include <cstdint>

// Images are outside input: the pixel count is checked before pixels are made. A side has no limit
// of its own: a long strip becomes frames, and a texture too wide for the device says so itself.
struct SpriteImageLimits {
  int64_t maxPixels = int64_t{1} << 26;
};
extern SpriteImageLimits g_SpriteImageLimits;

// Paths longer than this fail rather than being cut short.
constexpr int32_t kSpriteMaxPathBytes = 1024;

int32_t Sprite_Add(const char* path, int32_t frames, bool precise, bool removeBackground, bool smooth,
                   int32_t xOrigin, int32_t yOrigin, bool placeholderOnFailure);
bool Sprite_Replace(int32_t index, const char* path, int32_t frames, bool precise, bool removeBackground, bool smooth,
                    int32_t xOrigin, int32_t yOrigin);
int32_t Sprite_AddAsync(const char* path, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch);

struct HTTP_REQ_CONTEXT;
struct SpriteExtensionLoad;
// Completion of an image an extension library fetched into the sprite its load record names (the
// library's request went through the runner interface): decodes the image when it arrived with
// HTTP status 200, writes the image-loaded event's map and answers its kind (60).
int32_t Sprite_FinishExtensionFetch(HTTP_REQ_CONTEXT* request, const SpriteExtensionLoad& load, int32_t* map);
