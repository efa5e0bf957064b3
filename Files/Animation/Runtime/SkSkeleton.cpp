// SkSkeleton: memory hooks, atlases, attachments, skins, skeleton data and the posed skeleton with
// its bone transforms (see SkRuntime.h).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Animation/Runtime/SkRuntime.h"

namespace {

constexpr float kSkDegRad = 3.14159265358979323846f / 180.0f;
constexpr float kSkRadDeg = 180.0f / 3.14159265358979323846f;
// The table size must be a power of two, because the probes wrap with size - 1 as a mask. It
// starts here and doubles, which keeps that true.
constexpr size_t kSkSkinFirstIndex = 16;

// The slot index is spread by a large odd multiplier, so the same name in neighbouring slots lands
// far apart. The name must not be null, since a string view is built from it.
size_t SkSkin_Hash(int32_t slotIndex, const char* entryName) {
  return std::hash<std::string_view>{}(std::string_view(entryName)) ^
         static_cast<size_t>(static_cast<uint32_t>(slotIndex)) * 0x9E3779B97F4A7C15ull;
}

// A size of 0 asks for one byte: malloc(0) may return null, which Sk_Alloc would take for a
// failure.
void* SkDefault_Alloc(size_t size, const char*, int) { return std::malloc(size != 0 ? size : 1); }
void SkDefault_Free(void* p) { std::free(p); }
// Size 0 is raised to 1 here too, because realloc to 0 bytes may free the block and return null.
void* SkDefault_Realloc(void* p, size_t size, const char*, int) { return std::realloc(p, size != 0 ? size : 1); }

// Process-wide runtime settings: allocation hooks, page hooks, warnings and the y direction.
struct SkRuntimeState {
  SkAllocFn alloc = SkDefault_Alloc;
  SkFreeFn release = SkDefault_Free;
  SkReallocFn realloc = SkDefault_Realloc;
  // Blocks made through the allocation hooks and not yet freed. The hooks change only while it is
  // 0: a block must go back to the allocator that made it. Workers read atlases and data too.
  std::atomic<int64_t> liveBlocks{0};
  SkPageLoadFn pageLoad = nullptr;
  SkPageDisposeFn pageDispose = nullptr;
  SkWarnFn warn = nullptr;
  bool yDown = false;
};
SkRuntimeState g_SkRuntime;

// Atlas text reading: one line at a time, trimmed.
struct SkAtlasLines {
  const char* p;
  const char* end;
  // Returns false only when the text is used up; an empty line returns true with blank set. Text
  // without a final newline still yields its last line, and trimming '\r' lets files with CRLF
  // line ends read the same.
  bool Next(SkString* line, bool* blank) {
    if (p >= end) return false;
    const char* s = p;
    while (p < end && *p != '\n') ++p;
    const char* e = p;
    if (p < end) ++p;
    while (s < e && (*s == ' ' || *s == '\t' || *s == '\r')) ++s;
    while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
    line->assign(s, static_cast<size_t>(e - s));
    *blank = line->empty();
    return true;
  }
};

// Splits "key: a, b, c, d" into the key and up to four values; the count of values.
int SkAtlas_SplitValues(const SkString& line, SkString* key, SkString values[4]) {
  // A count of 0 means there is no colon, which SkAtlas_Create takes as a name line. A key with
  // nothing after its colon still returns 1, with one empty value.
  const size_t colon = line.find(':');
  if (colon == SkString::npos) return 0;
  key->assign(line, 0, colon);
  while (!key->empty() && key->back() == ' ') key->pop_back();
  int n = 0;
  size_t at = colon + 1;
  // For "xy: 2, 4" the values start at 3, the comma is at 5 and the size is 8: "2" is cut from 3
  // to 5, "4" from 6 to 8, then at becomes 9 and the loop ends with n = 2. A fifth value is
  // dropped.
  while (n < 4 && at <= line.size()) {
    size_t comma = line.find(',', at);
    if (comma == SkString::npos) comma = line.size();
    SkString v(line, at, comma - at);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    values[n++] = v;
    at = comma + 1;
  }
  return n;
}

// Reading stops at the first character that is not part of the number, so "12.7" gives 12 and text
// without digits gives 0.
int32_t SkAtlas_Int(const SkString& s) { return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)); }

// Unknown keys and lines with too few values are skipped without a warning, and the page keeps
// what it had.
void SkAtlas_PageValue(SkAtlasPage* page, const SkString& key, const SkString* v, int n) {
  if (key == "size" && n >= 2) {
    page->width = SkAtlas_Int(v[0]);
    page->height = SkAtlas_Int(v[1]);
  } else if (key == "pma" && n >= 1) {
    page->pma = v[0] == "true";
  }
}

// As with pages, an unknown key or a short line changes nothing. "bounds" stands for "xy" and
// "size" together, and "offsets" for "offset" and "orig" together.
void SkAtlas_RegionValue(SkAtlasRegion* r, const SkString& key, const SkString* v, int n) {
  if (key == "xy" && n >= 2) {
    r->x = SkAtlas_Int(v[0]);
    r->y = SkAtlas_Int(v[1]);
  } else if (key == "size" && n >= 2) {
    r->width = SkAtlas_Int(v[0]);
    r->height = SkAtlas_Int(v[1]);
  } else if (key == "bounds" && n >= 4) {
    r->x = SkAtlas_Int(v[0]);
    r->y = SkAtlas_Int(v[1]);
    r->width = SkAtlas_Int(v[2]);
    r->height = SkAtlas_Int(v[3]);
  } else if (key == "orig" && n >= 2) {
    r->originalWidth = SkAtlas_Int(v[0]);
    r->originalHeight = SkAtlas_Int(v[1]);
  } else if (key == "offset" && n >= 2) {
    r->offsetX = static_cast<float>(SkAtlas_Int(v[0]));
    r->offsetY = static_cast<float>(SkAtlas_Int(v[1]));
  } else if (key == "offsets" && n >= 4) {
    r->offsetX = static_cast<float>(SkAtlas_Int(v[0]));
    r->offsetY = static_cast<float>(SkAtlas_Int(v[1]));
    r->originalWidth = SkAtlas_Int(v[2]);
    r->originalHeight = SkAtlas_Int(v[3]);
  } else if (key == "rotate" && n >= 1) {
    // "true" and "90" give 90 and other values, 270 included, give 0. Later code tests only for
    // 90.
    r->degrees = v[0] == "true" ? 90 : v[0] == "false" ? 0 : SkAtlas_Int(v[0]) == 90 ? 90 : 0;
  }
}

// Texture coordinates once the page size is known (the page hook may have changed it).
void SkAtlas_FinishRegions(SkAtlas* atlas) {
  for (SkAtlasRegion* r = atlas->regions; r != nullptr; r = r->next) {
    // A page of unknown size divides by 1, so its coordinates stay in pixels and no division by
    // zero occurs.
    const float w = r->page->width > 0 ? static_cast<float>(r->page->width) : 1.0f;
    const float h = r->page->height > 0 ? static_cast<float>(r->page->height) : 1.0f;
    // A region turned by 90 degrees covers its height across the page and its width down it. Width
    // 30 and height 10 at (4, 8) on a 64 by 64 page give rw = 10 and rh = 30, so u = 4/64, u2 =
    // 14/64, v = 8/64 and v2 = 38/64.
    const int32_t rw = r->degrees == 90 ? r->height : r->width;
    const int32_t rh = r->degrees == 90 ? r->width : r->height;
    r->u = static_cast<float>(r->x) / w;
    r->v = static_cast<float>(r->y) / h;
    r->u2 = static_cast<float>(r->x + rw) / w;
    r->v2 = static_cast<float>(r->y + rh) / h;
    // A region without an original size counts as untrimmed. UpdateOffset divides by these values,
    // so they are filled in here from the packed size.
    if (r->originalWidth == 0) r->originalWidth = r->width;
    if (r->originalHeight == 0) r->originalHeight = r->height;
  }
}

float SkCos(float deg) { return std::cos(deg * kSkDegRad); }
float SkSin(float deg) { return std::sin(deg * kSkDegRad); }

}  // namespace

// ---- memory and settings ------------------------------------------------------------------------

bool Sk_SetAllocator(SkAllocFn alloc, SkFreeFn release, SkReallocFn realloc) {
  // Null restores the default for that one hook; the three are replaced separately.
  if (alloc == nullptr) alloc = SkDefault_Alloc;
  if (release == nullptr) release = SkDefault_Free;
  if (realloc == nullptr) realloc = SkDefault_Realloc;
  // Setting the hooks already in use succeeds even while blocks are live, since nothing would
  // change hands.
  const bool same = alloc == g_SkRuntime.alloc && release == g_SkRuntime.release && realloc == g_SkRuntime.realloc;
  // The acquire pairs with the release in Sk_Free: a count of 0 seen here means those frees have
  // already left the old hook.
  if (!same && g_SkRuntime.liveBlocks.load(std::memory_order_acquire) != 0) return false;
  g_SkRuntime.alloc = alloc;
  g_SkRuntime.release = release;
  g_SkRuntime.realloc = realloc;
  return true;
}
void* Sk_Alloc(size_t size, const char* file, int line) {
  void* p = g_SkRuntime.alloc(size, file, line);
  // Callers never see null. The count rises after this test, so a refused allocation is not
  // counted as live.
  if (p == nullptr) throw std::bad_alloc();
  g_SkRuntime.liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void Sk_Free(void* p) {
  if (p == nullptr) return;
  // The block goes back before the count falls. The other order would let Sk_SetAllocator swap the
  // hooks while this call still uses the old one.
  g_SkRuntime.release(p);
  g_SkRuntime.liveBlocks.fetch_sub(1, std::memory_order_release);
}
// Either hook may be null, which skips that step. The hooks are read at each call, so an atlas is
// disposed through the hook set at that moment, not the one that loaded it.
void Sk_SetPageHooks(SkPageLoadFn load, SkPageDisposeFn dispose) {
  g_SkRuntime.pageLoad = load;
  g_SkRuntime.pageDispose = dispose;
}
void Sk_SetWarningSink(SkWarnFn sink) { g_SkRuntime.warn = sink; }
void Sk_Warn(const char* format, ...) {
  // Without a sink the message is not even formatted.
  if (g_SkRuntime.warn == nullptr) return;
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 511 characters and a terminator. The buffer is on the stack, so a
  // sink that keeps the text must copy it.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_SkRuntime.warn(text);
}
// The setting is read when a root bone computes its world transform, so a change shows only after
// the next UpdateWorldTransform.
void Sk_SetYDown(bool down) { g_SkRuntime.yDown = down; }
bool Sk_IsYDown() { return g_SkRuntime.yDown; }

void SkColor::Clamp() {
  auto c = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
  r = c(r);
  g = c(g);
  b = c(b);
  a = c(a);
}

// ---- atlas --------------------------------------------------------------------------------------

SkAtlas* SkAtlas_CreateEmpty() { return Sk_New<SkAtlas>(); }

// Pages are appended through lastPage, so the list keeps the order in which they were added.
SkAtlasPage* SkAtlas_AddPage(SkAtlas* atlas, const char* name) {
  SkAtlasPage* page = Sk_New<SkAtlasPage>();
  // Linked before its name is copied: a refused copy leaves the page to the atlas's disposal.
  page->atlas = atlas;
  if (atlas->lastPage != nullptr) atlas->lastPage->next = page;
  else atlas->pages = page;
  atlas->lastPage = page;
  page->name = name;
  return page;
}

// The region is linked before its name is copied and indexed, as both can throw and disposal of
// the atlas must find it. The region only points to its page; the atlas frees the two lists
// separately.
SkAtlasRegion* SkAtlas_AddRegion(SkAtlas* atlas, const char* name, SkAtlasPage* page) {
  SkAtlasRegion* r = Sk_New<SkAtlasRegion>();
  r->page = page;
  if (atlas->lastRegion != nullptr) atlas->lastRegion->next = r;
  else atlas->regions = r;
  atlas->lastRegion = r;
  r->name = name;
  atlas->regionsByName.try_emplace(std::string_view(r->name), r);  // a later namesake is not found
  return r;
}

// A name line starts a page at the beginning and after a blank line, otherwise a region on the
// current page. Key lines go to the region if there is one, else to the page. With the lines
// "hero.png", "size: 64, 64", "arm" and "xy: 2, 4", the size goes to the page and the xy to region
// "arm". Returns null when the text is empty or names no page.
SkAtlas* SkAtlas_Create(const char* text, int32_t length, const char* folder, void* rendererObject) {
  if (text == nullptr || length <= 0) return nullptr;
  SkAtlas* atlas = SkAtlas_CreateEmpty();
  // Stored before the pages load, so a load hook can reach it through the page's atlas pointer.
  atlas->rendererObject = rendererObject;
  SkAtlasLines lines{text, text + length};
  SkString line, key, values[4];
  bool blank = false, expectPage = true;
  SkAtlasPage* page = nullptr;
  SkAtlasRegion* region = nullptr;
  try {
    while (lines.Next(&line, &blank)) {
      if (blank) {
        // A blank line only changes how the next name line is read. The current region stays, so a
        // key line that follows directly still belongs to it.
        expectPage = true;
        continue;
      }
      const int n = SkAtlas_SplitValues(line, &key, values);
      if (n == 0) {
        if (expectPage) {
          page = SkAtlas_AddPage(atlas, line.c_str());
          // Without this reset the new page's own size and pma lines would go to the last region
          // of the page before.
          region = nullptr;
          expectPage = false;
        } else if (page != nullptr) {
          region = SkAtlas_AddRegion(atlas, line.c_str(), page);
        }
        continue;
      }
      if (region != nullptr) SkAtlas_RegionValue(region, key, values, n);
      else if (page != nullptr) SkAtlas_PageValue(page, key, values, n);
    }
  } catch (...) {
    // No page has a texture yet: the half-read atlas goes whole.
    SkAtlas_Dispose(atlas);
    throw;
  }
  if (atlas->pages == nullptr) {
    SkAtlas_Dispose(atlas);
    return nullptr;
  }
  if (g_SkRuntime.pageLoad != nullptr) {
    for (SkAtlasPage* p = atlas->pages; p != nullptr; p = p->next) {
      // The folder is joined to the name as it stands, with no separator added: "ui/" and
      // "hero.png" give "ui/hero.png", so the caller supplies the slash.
      SkString path(folder != nullptr ? folder : "");
      path += p->name;
      g_SkRuntime.pageLoad(p, path.c_str());
    }
  }
  SkAtlas_FinishRegions(atlas);
  return atlas;
}

// A null atlas finds nothing, but the name must not be null.
SkAtlasRegion* SkAtlas_FindRegion(const SkAtlas* atlas, const char* name) {
  if (atlas == nullptr) return nullptr;
  const auto found = atlas->regionsByName.find(std::string_view(name));
  return found != atlas->regionsByName.end() ? found->second : nullptr;
}

void SkAtlas_Dispose(SkAtlas* atlas) {
  if (atlas == nullptr) return;
  for (SkAtlasPage* p = atlas->pages; p != nullptr;) {
    SkAtlasPage* next = p->next;
    // The hook also runs for pages whose load hook was never called, as when reading the text
    // failed halfway, so it has to cope with a page that has no texture.
    if (g_SkRuntime.pageDispose != nullptr) g_SkRuntime.pageDispose(p);
    Sk_Delete(p);
    p = next;
  }
  for (SkAtlasRegion* r = atlas->regions; r != nullptr;) {
    SkAtlasRegion* next = r->next;
    Sk_Delete(r);
    r = next;
  }
  Sk_Delete(atlas);
}

// ---- attachments --------------------------------------------------------------------------------

void SkAttachment_Dispose(SkAttachment* attachment) {
  if (attachment == nullptr) return;
  // Creation leaves one count with the caller and each skin entry adds its own. An attachment
  // placed in two skins stands at 3, and it is deleted when both skins and the creator have let
  // go.
  if (--attachment->refCount > 0) return;
  Sk_Delete(attachment);
}

SkRegionAttachment* SkRegionAttachment_Create(const char* name) {
  SkRegionAttachment* a = Sk_New<SkRegionAttachment>();
  a->type = kSkAttachmentRegion;
  a->refCount = 1;
  try {
    a->name = name;
    // The path starts out equal to the name; the attachment loader replaces it with the real one.
    a->path = name;
  } catch (...) {
    Sk_Delete(a);
    throw;
  }
  return a;
}

void SkRegionAttachment::SetUVs(float u, float v, float u2, float v2, bool rotate) {
  // The corners are bottom-left, upper-left, upper-right and bottom-right, two values each.
  // Rotation moves the same four pairs on by one corner: upper-left takes (u, v2), which
  // bottom-left has when unrotated. The order must match the one in UpdateOffset.
  if (rotate) {
    uvs[2] = u; uvs[3] = v2; uvs[4] = u; uvs[5] = v; uvs[6] = u2; uvs[7] = v; uvs[0] = u2; uvs[1] = v2;
  } else {
    uvs[0] = u; uvs[1] = v2; uvs[2] = u; uvs[3] = v; uvs[4] = u2; uvs[5] = v; uvs[6] = u2; uvs[7] = v2;
  }
}

// Works out the four corners relative to the bone. It must run again after a change of region,
// size, scale, rotation or position, because SkRegionAttachment_ComputeWorldVertices reads only
// the stored result.
void SkRegionAttachment::UpdateOffset() {
  float rw = width, rh = height, ow = width, oh = height, ox = 0, oy = 0;
  if (region != nullptr) {
    rw = static_cast<float>(region->width);
    rh = static_cast<float>(region->height);
    ow = static_cast<float>(region->originalWidth);
    oh = static_cast<float>(region->originalHeight);
    ox = region->offsetX;
    oy = region->offsetY;
  }
  // Scales from original pixels to attachment units, so trimmed borders stay empty. With width
  // 100, original width 50, region width 40, offsetX 5 and scaleX 1 the scale is 2, localX is -50
  // + 10 = -40 and localX2 is -40 + 80 = 40. An original size of 0 skips the division.
  const float regionScaleX = ow != 0 ? width / ow * scaleX : scaleX;
  const float regionScaleY = oh != 0 ? height / oh * scaleY : scaleY;
  const float localX = -width / 2 * scaleX + ox * regionScaleX;
  const float localY = -height / 2 * scaleY + oy * regionScaleY;
  const float localX2 = localX + rw * regionScaleX;
  const float localY2 = localY + rh * regionScaleY;
  const float cosv = SkCos(rotation), sinv = SkSin(rotation);
  const float lxc = localX * cosv + x, lxs = localX * sinv;
  const float lyc = localY * cosv + y, lys = localY * sinv;
  const float lx2c = localX2 * cosv + x, lx2s = localX2 * sinv;
  const float ly2c = localY2 * cosv + y, ly2s = localY2 * sinv;
  // Each corner is turned by the rotation: x cos - y sin and y cos + x sin. The attachment's own
  // position is already in the cosine terms, so it is added once per coordinate.
  offset[0] = lxc - lys; offset[1] = lyc + lxs;
  offset[2] = lxc - ly2s; offset[3] = ly2c + lxs;
  offset[4] = lx2c - ly2s; offset[5] = ly2c + lx2s;
  offset[6] = lx2c - lys; offset[7] = lyc + lx2s;
}

// Maps coordinates that run from 0 to 1 across the region onto the page. It must run again when
// the region or regionUVs change. Without a region the values pass through unchanged.
void SkMeshAttachment::UpdateUVs() {
  uvs.resize(regionUVs.size());
  float u = 0, v = 0, w = 1, h = 1;
  bool rotate = false;
  if (region != nullptr) {
    u = region->u;
    v = region->v;
    w = region->u2 - region->u;
    h = region->v2 - region->v;
    rotate = region->degrees == 90;
  }
  for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
    // In a rotated region the mesh's second coordinate runs across the page and its first runs up
    // it: (0, 0) maps to (u, v + h) and (1, 0) to (u, v).
    if (rotate) {
      uvs[i] = u + regionUVs[i + 1] * w;
      uvs[i + 1] = v + h - regionUVs[i] * h;
    } else {
      uvs[i] = u + regionUVs[i] * w;
      uvs[i + 1] = v + regionUVs[i + 1] * h;
    }
  }
}

void SkRegionAttachment_ComputeWorldVertices(const SkRegionAttachment* a, const SkBone* bone, float* out, int32_t offset,
                                             int32_t stride) {
  // Needs the bone's world transform and the attachment's offsets to be up to date. It writes two
  // floats per corner, stride floats apart, so out must hold offset + 3 * stride + 2 floats.
  const float x = bone->worldX, y = bone->worldY;
  const float* o = a->offset;
  // Bottom-left, upper-left, upper-right, bottom-right.
  for (int k = 0; k < 4; ++k) {
    const float ox = o[2 * k], oy = o[2 * k + 1];
    out[offset] = ox * bone->a + oy * bone->b + x;
    out[offset + 1] = ox * bone->c + oy * bone->d + y;
    offset += stride;
  }
}

void SkVertexAttachment_ComputeWorldVertices(const SkVertexAttachment* a, const SkSlot* slot, int32_t start, int32_t count,
                                             float* out, int32_t offset, int32_t stride) {
  // Both start and count are in floats, two per vertex. A count of 8 with stride 2 and offset 0
  // gives four vertices and an end of 8.
  const int32_t end = offset + (count >> 1) * stride;
  const SkSkeleton* skeleton = slot->bone->skeleton;
  const size_t deformLength = slot->deform.size();
  const float* vertices = a->vertices.data();
  if (a->bones.empty()) {
    // Without weights the deform holds complete positions and replaces the vertices. In the
    // weighted branch below it holds differences that are added to them.
    if (deformLength > 0) vertices = slot->deform.data();
    const SkBone* bone = slot->bone;
    for (int32_t v = start, w = offset; w < end; v += 2, w += stride) {
      const float vx = vertices[v], vy = vertices[v + 1];
      out[w] = vx * bone->a + vy * bone->b + bone->worldX;
      out[w + 1] = vx * bone->c + vy * bone->d + bone->worldY;
    }
    return;
  }
  // For each vertex, bones holds a count and then that many bone indices; vertices holds x, y and
  // weight per influence, and deform holds two floats per influence. With start 4 and bones {1,0,
  // 2,0,1, 1,1} the loop ends at v = 5 and skip = 3, so reading begins at b = 9 and f = 6.
  int32_t v = 0, skip = 0;
  for (int32_t i = 0; i < start; i += 2) {
    const int32_t n = a->bones[static_cast<size_t>(v)];
    v += n + 1;
    skip += n;
  }
  const float* deform = slot->deform.data();
  for (int32_t w = offset, b = skip * 3, f = skip << 1; w < end; w += stride) {
    float wx = 0, wy = 0;
    int32_t n = a->bones[static_cast<size_t>(v++)];
    // Turns the count into the position just past this vertex's last bone index; v has already
    // moved beyond the count.
    n += v;
    for (; v < n; ++v, b += 3) {
      const SkBone* bone = skeleton->bones[static_cast<size_t>(a->bones[static_cast<size_t>(v)])];
      float vx = vertices[b], vy = vertices[b + 1];
      if (deformLength > 0) {
        vx += deform[f];
        vy += deform[f + 1];
        f += 2;
      }
      const float weight = vertices[b + 2];
      // Each influence is taken to world space by its own bone and then blended. The weights are
      // used as given, so they should add up to 1.
      wx += (vx * bone->a + vy * bone->b + bone->worldX) * weight;
      wy += (vx * bone->c + vy * bone->d + bone->worldY) * weight;
    }
    out[w] = wx;
    out[w + 1] = wy;
  }
}

// ---- skins and data -----------------------------------------------------------------------------

SkSkin::~SkSkin() {
  for (SkSkinEntry& e : entries) SkAttachment_Dispose(e.attachment);
}

// Probes from the hashed place until it meets the entry or a free place. The search ends because
// Index keeps at least half the table free.
int32_t SkSkin::Find(int32_t slotIndex, const char* entryName) const {
  // Before the first entry there is no table, and size - 1 would wrap around to a huge mask.
  if (index_.empty()) return -1;
  const size_t mask = index_.size() - 1;
  for (size_t at = SkSkin_Hash(slotIndex, entryName) & mask;; at = (at + 1) & mask) {
    const int32_t position = index_[at];
    if (position < 0) return -1;
    const SkSkinEntry& e = entries[static_cast<size_t>(position)];
    if (e.slotIndex == slotIndex && e.name == entryName) return position;
  }
}

// The position must be that of the newest entry: on growth only the entries before it are placed
// again, and then it is placed itself.
void SkSkin::Index(int32_t position) {
  const auto place = [this](int32_t p) {
    const size_t mask = index_.size() - 1;
    const SkSkinEntry& e = entries[static_cast<size_t>(p)];
    size_t at = SkSkin_Hash(e.slotIndex, e.name.c_str()) & mask;
    while (index_[at] >= 0) at = (at + 1) & mask;
    index_[at] = p;
  };
  // In a table of 16, position 7 still fits as 8 * 2 = 16, while position 8 needs 18 and grows the
  // table to 32.
  if ((static_cast<size_t>(position) + 1) * 2 > index_.size()) {
    // Grown to stay at most half full: every entry is placed again.
    index_.assign(std::max(kSkSkinFirstIndex, index_.size() * 2), -1);
    for (int32_t p = 0; p < position; ++p) place(p);
  }
  place(position);
}

void SkSkin::SetAttachment(int32_t slotIndex, const char* entryName, SkAttachment* attachment) {
  const int32_t position = Find(slotIndex, entryName);
  if (position >= 0) {
    SkSkinEntry& e = entries[static_cast<size_t>(position)];
    // Counted up before the old one is let go, so setting the same attachment again cannot drop it
    // to zero and delete it.
    if (attachment != nullptr) ++attachment->refCount;
    SkAttachment_Dispose(e.attachment);
    e.attachment = attachment;
    return;
  }
  SkSkinEntry e;
  e.slotIndex = slotIndex;
  e.name = entryName;
  e.attachment = attachment;
  entries.push_back(static_cast<SkSkinEntry&&>(e));
  try {
    Index(static_cast<int32_t>(entries.size()) - 1);
  } catch (...) {
    // A refused index leaves no entry it cannot find, and the attachment's count as it was.
    entries.back().attachment = nullptr;
    entries.pop_back();
    throw;
  }
  // Counted only once the entry is whole: the skin's end gives back exactly what it took.
  if (attachment != nullptr) ++attachment->refCount;
}

SkAttachment* SkSkin::GetAttachment(int32_t slotIndex, const char* entryName) const {
  const int32_t position = Find(slotIndex, entryName);
  // An entry that holds null looks the same to the caller as a missing one.
  return position >= 0 ? entries[static_cast<size_t>(position)].attachment : nullptr;
}

// Entries with the same slot and name are replaced by those of the other skin. Attachments are
// shared, not copied, and each gains a count.
void SkSkin::AddSkin(const SkSkin* other) {
  if (other == nullptr) return;
  for (const SkSkinEntry& e : other->entries) SetAttachment(e.slotIndex, e.name.c_str(), e.attachment);
}

// Skeletons keep pointers to this data and its bones and slots, so it must outlive their use.
// Skins only give back their counts here, so an attachment held elsewhere lives on.
SkSkeletonData::~SkSkeletonData() {
  for (SkAnimation* a : animations) Sk_Delete(a);
  for (SkSkin* s : skins) Sk_Delete(s);
  for (SkEventData* e : events) Sk_Delete(e);
  for (SkSlotData* s : slots) Sk_Delete(s);
  for (SkBoneData* b : bones) Sk_Delete(b);
}

// A linear search: the first match wins, and a null name finds nothing.
SkBoneData* SkSkeletonData::FindBone(const char* name) const {
  for (SkBoneData* b : bones) if (name != nullptr && b->name == name) return b;
  return nullptr;
}
SkSlotData* SkSkeletonData::FindSlot(const char* name) const {
  for (SkSlotData* s : slots) if (name != nullptr && s->name == name) return s;
  return nullptr;
}
int32_t SkSkeletonData::FindSlotIndex(const char* name) const {
  const SkSlotData* s = FindSlot(name);
  return s != nullptr ? s->index : -1;
}
SkSkin* SkSkeletonData::FindSkin(const char* name) const {
  for (SkSkin* s : skins) if (name != nullptr && s->name == name) return s;
  return nullptr;
}
SkAnimation* SkSkeletonData::FindAnimation(const char* name) const {
  for (SkAnimation* a : animations) if (name != nullptr && a->name == name) return a;
  return nullptr;
}
SkEventData* SkSkeletonData::FindEvent(const char* name) const {
  for (SkEventData* e : events) if (name != nullptr && e->name == name) return e;
  return nullptr;
}
void SkSkeletonData_Dispose(SkSkeletonData* data) { Sk_Delete(data); }

// ---- bones --------------------------------------------------------------------------------------

void SkBone::SetToSetupPose() {
  // Only the local pose is reset; the world values stay as they were until UpdateWorldTransform
  // runs.
  x = data->x;
  y = data->y;
  rotation = data->rotation;
  scaleX = data->scaleX;
  scaleY = data->scaleY;
  shearX = data->shearX;
  shearY = data->shearY;
}

// Builds the world matrix, with (a, c) as the X axis and (b, d) as the Y axis. The parent must
// have been updated first, because its world values are used as they are.
void SkBone::UpdateWorldTransform() {
  appliedRotation = rotation;
  // The Y axis stands 90 degrees ahead of the X axis unless shear moves it. With no rotation or
  // shear and scale 1, la and ld are 1 and lb and lc are about 0, the identity.
  const float rotationY = rotation + 90 + shearY;
  const float la = SkCos(rotation + shearX) * scaleX, lb = SkCos(rotationY) * scaleY;
  const float lc = SkSin(rotation + shearX) * scaleX, ld = SkSin(rotationY) * scaleY;
  if (parent == nullptr) {
    const float sx = skeleton->scaleX;
    // The y flip is applied to root bones only. Children inherit it through the parent matrix, so
    // applying it again would cancel it.
    const float sy = skeleton->scaleY * (g_SkRuntime.yDown ? -1.0f : 1.0f);
    a = la * sx;
    b = lb * sx;
    c = lc * sy;
    d = ld * sy;
    worldX = x * sx + skeleton->x;
    worldY = y * sy + skeleton->y;
    return;
  }
  const float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
  worldX = pa * x + pb * y + parent->worldX;
  worldY = pc * x + pd * y + parent->worldY;
  a = pa * la + pb * lc;
  b = pa * lb + pb * ld;
  c = pc * la + pd * lc;
  d = pc * lb + pd * ld;
}

float SkBone::WorldRotationX() const { return std::atan2(c, a) * kSkRadDeg; }
float SkBone::WorldRotationY() const { return std::atan2(d, b) * kSkRadDeg; }
// The length of the X axis, so it is never negative; a negative scale shows up in the world
// rotation instead.
float SkBone::WorldScaleX() const { return std::sqrt(a * a + c * c); }
float SkBone::WorldScaleY() const { return std::sqrt(b * b + d * d); }

void SkBone::WorldToLocal(float wx, float wy, float* lx, float* ly) const {
  const float det = a * d - b * c;
  // A matrix flattened to zero area has no inverse, and the result is then (0, 0). With a = d = 2,
  // b = c = 0 and the bone at (10, 0), point (14, 6) has inv = 1/4 and gives (2, 3).
  const float inv = det != 0.0f ? 1.0f / det : 0.0f;
  const float px = wx - worldX, py = wy - worldY;
  *lx = px * d * inv - py * b * inv;
  *ly = py * a * inv - px * c * inv;
}

// ---- slots --------------------------------------------------------------------------------------

void SkSlot::SetAttachment(SkAttachment* a) {
  // Setting the attachment already shown keeps its deform and its start time.
  if (attachment == a) return;
  // The slot takes no count on the attachment, so a skin or another holder must keep it alive
  // while it is shown.
  attachment = a;
  attachmentTime = bone != nullptr && bone->skeleton != nullptr ? bone->skeleton->time : 0.0f;
  // The deform was made for the old attachment's vertices and would be read against the new one's.
  deform.clear();
}

void SkSlot::SetToSetupPose() {
  color = data->color;
  darkColor = data->darkColor;
  if (data->attachmentName.empty()) {
    SetAttachment(nullptr);
  } else {
    // Cleared first, because SetAttachment returns early for an attachment already shown and would
    // leave its old deform and time in place.
    attachment = nullptr;
    SetAttachment(bone->skeleton->GetAttachment(data->index, data->attachmentName.c_str()));
  }
}

// ---- skeleton -----------------------------------------------------------------------------------

SkSkeleton* SkSkeleton_Create(SkSkeletonData* data) {
  if (data == nullptr) return nullptr;
  SkSkeleton* s = Sk_New<SkSkeleton>();
  s->data = data;
  s->bones.reserve(data->bones.size());
  for (SkBoneData* bd : data->bones) {
    SkBone* b = Sk_New<SkBone>();
    b->data = bd;
    b->skeleton = s;
    // Parents must come before their children in the data, and each index must equal the bone's
    // position in the list; otherwise this reads a bone not made yet.
    b->parent = bd->parent != nullptr ? s->bones[static_cast<size_t>(bd->parent->index)] : nullptr;
    b->SetToSetupPose();
    s->bones.push_back(b);
  }
  for (SkSlotData* sd : data->slots) {
    SkSlot* slot = Sk_New<SkSlot>();
    slot->data = sd;
    slot->bone = s->bones[static_cast<size_t>(sd->boneData->index)];
    slot->hasDark = sd->hasDark;
    s->slots.push_back(slot);
  }
  s->drawOrder = s->slots;
  // Needs the slots linked to their bones, since the attachment lookup goes through the bone's
  // skeleton. World transforms are not computed here: call UpdateWorldTransform before asking for
  // vertices.
  s->SetSlotsToSetupPose();
  return s;
}

void SkSkeleton_Dispose(SkSkeleton* skeleton) { Sk_Delete(skeleton); }

// The skeleton owns its bones and slots only; the data and the skin belong to others.
SkSkeleton::~SkSkeleton() {
  for (SkSlot* s : slots) Sk_Delete(s);
  for (SkBone* b : bones) Sk_Delete(b);
}

void SkSkeleton::UpdateWorldTransform() {
  // Bones are stored parents first, so one pass in order is enough.
  for (SkBone* b : bones) b->UpdateWorldTransform();
}

void SkSkeleton::SetBonesToSetupPose() {
  for (SkBone* b : bones) b->SetToSetupPose();
}

void SkSkeleton::SetSlotsToSetupPose() {
  // The draw order holds the same slot pointers in another order, so resetting it is a plain copy
  // of the list.
  drawOrder = slots;
  for (SkSlot* s : slots) s->SetToSetupPose();
}

void SkSkeleton::SetToSetupPose() {
  SetBonesToSetupPose();
  SetSlotsToSetupPose();
}

SkBone* SkSkeleton::FindBone(const char* name) const {
  for (SkBone* b : bones) if (name != nullptr && b->data->name == name) return b;
  return nullptr;
}

SkSlot* SkSkeleton::FindSlot(const char* name) const {
  for (SkSlot* s : slots) if (name != nullptr && s->data->name == name) return s;
  return nullptr;
}

// A null skin is only stored, and slots keep what they show. The skin is not counted, so it must
// outlive its use here.
void SkSkeleton::SetSkin(SkSkin* newSkin) {
  if (newSkin == skin) return;
  if (newSkin != nullptr && skin == nullptr) {
    // From no skin: slots show the new skin's setup attachments.
    for (SkSlot* slot : slots) {
      if (slot->data->attachmentName.empty()) continue;
      SkAttachment* a = newSkin->GetAttachment(slot->data->index, slot->data->attachmentName.c_str());
      if (a != nullptr) slot->SetAttachment(a);
    }
  } else if (newSkin != nullptr) {
    // Slots that show an attachment of the old skin show the new skin's attachment of that name.
    for (const SkSkinEntry& e : skin->entries) {
      SkSlot* slot = slots[static_cast<size_t>(e.slotIndex)];
      // A slot that an animation or the caller has switched to something else is left alone. One
      // whose name the new skin lacks also keeps its old attachment.
      if (slot->attachment != e.attachment) continue;
      SkAttachment* a = newSkin->GetAttachment(e.slotIndex, e.name.c_str());
      if (a != nullptr) slot->SetAttachment(a);
    }
  }
  skin = newSkin;
}

bool SkSkeleton::SetSkinByName(const char* name) {
  SkSkin* s = data->FindSkin(name);
  // An unknown name leaves the current skin in place.
  if (s == nullptr) return false;
  SetSkin(s);
  return true;
}

SkAttachment* SkSkeleton::GetAttachment(int32_t slotIndex, const char* name) const {
  if (name == nullptr) return nullptr;
  if (skin != nullptr) {
    // A missing or null entry in the current skin falls through to the default skin.
    if (SkAttachment* a = skin->GetAttachment(slotIndex, name)) return a;
  }
  return data->defaultSkin != nullptr ? data->defaultSkin->GetAttachment(slotIndex, name) : nullptr;
}

// ---- attachment loader --------------------------------------------------------------------------

SkAttachmentLoader* SkAttachmentLoader_Create(SkAtlas* atlas) {
  SkAttachmentLoader* l = Sk_New<SkAttachmentLoader>();
  // The atlas is borrowed. It must outlive the loader and the attachments made from it, which keep
  // pointers to its regions.
  l->atlas = atlas;
  return l;
}
void SkAttachmentLoader_Dispose(SkAttachmentLoader* loader) { Sk_Delete(loader); }

// Returns an attachment with a count of 1 that belongs to the caller. Null means an unknown type
// or a missing region, and only the missing region sets error.
SkAttachment* SkAttachmentLoader::CreateAttachment(SkSkin*, SkAttachmentType type, const char* name, const char* path) {
  auto fail = [this](const char* what, const char* p) -> SkAttachment* {
    char text[256];
    snprintf(text, sizeof text, "Region not found in atlas: %s (%s attachment)", p, what);
    // The extra 1 copies the terminator as well, so the stored characters can be read as a C
    // string.
    error.assign(text, text + std::strlen(text) + 1);
    return nullptr;
  };
  SkAttachment* made = nullptr;
  switch (type) {
    case kSkAttachmentRegion: {
      // The region is looked up by path, not by name, so several attachments can show the same
      // region.
      SkAtlasRegion* region = SkAtlas_FindRegion(atlas, path);
      if (region == nullptr) return fail("region", path);
      SkRegionAttachment* a = SkRegionAttachment_Create(name);
      try {
        a->path = path;
      } catch (...) {
        SkAttachment_Dispose(a);
        throw;
      }
      a->region = region;
      // The coordinates are copied now. The offsets are not: UpdateOffset has to run once the size
      // and placement are filled in.
      a->SetUVs(region->u, region->v, region->u2, region->v2, region->degrees == 90);
      return a;
    }
    case kSkAttachmentMesh:
    case kSkAttachmentLinkedMesh: {
      SkAtlasRegion* region = SkAtlas_FindRegion(atlas, path);
      if (region == nullptr) return fail("mesh", path);
      // The mesh has no vertices or regionUVs yet, so UpdateUVs must be called after they are
      // filled in.
      SkMeshAttachment* a = Sk_New<SkMeshAttachment>();
      a->type = kSkAttachmentMesh;
      a->region = region;
      made = a;
      break;
    }
    case kSkAttachmentBoundingBox: made = Sk_New<SkBoundingBoxAttachment>(); break;
    case kSkAttachmentClipping: made = Sk_New<SkClippingAttachment>(); break;
    case kSkAttachmentPoint: made = Sk_New<SkPointAttachment>(); break;
    default: return nullptr;
  }
  // A linked mesh is handed out as an ordinary mesh, so later code has one mesh type to deal with.
  made->type = type == kSkAttachmentLinkedMesh ? kSkAttachmentMesh : type;
  // Set before the strings are copied, because the catch below relies on a count of 1 for
  // SkAttachment_Dispose to delete the attachment.
  made->refCount = 1;
  try {
    made->name = name;
    made->path = path;
  } catch (...) {
    SkAttachment_Dispose(made);
    throw;
  }
  return made;
}
