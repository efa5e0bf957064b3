// Skeleton: the per-sprite half of the skeleton glue: building CSkeletonSprite from stored texts
// or files, page textures, release and the read-only queries; the runtime hooks (see the header).
#include "Files/Animation/Skeleton.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "Files/Code/Code_Console.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Platform/Assert.h"
#include "Platform/MemoryManager.h"

// Builds the skeleton data, reader and atlas that a sprite shares, from two scrambled texts or
// from an atlas and JSON file pair, and answers read-only questions about them.
// Skeleton_InstallHooks has to run first, because page textures arrive through callbacks: creating
// an atlas leads to Skeleton_LoadPageTexture, disposing one to Skeleton_DisposePageTexture. The
// load callback is not told where images come from, so the constructors leave that in
// g_Skeleton.pending: a count above 0 means stored rows, 0 means image files. The destructor
// passes its intent the same way, through g_Skeleton.disposing. Texture queries read the holders
// that loading left on the pages.
SkeletonGlueState g_Skeleton;

namespace {

constexpr uint8_t kSkeletonScrambleSeed = 0x5A;
constexpr uint8_t kSkeletonScrambleMul = 29;
constexpr uint8_t kSkeletonScrambleAdd = 17;
constexpr uint32_t kSkeletonRawMagic = 0x20574152;    // "RAW "
constexpr uint32_t kSkeletonPngMagic = 0x474E5089;
constexpr uint32_t kSkeletonQoifMagic = 0x716F6966;   // "fioq"
constexpr uint32_t kSkeletonQoizMagic = 0x716F7A32;   // "2zoq"
constexpr uint32_t kSkeletonGifMagic = 0x38464947;    // "GIF8"
constexpr uint32_t kSkeletonAstcMagic = 0x5CA1AB13;
constexpr uint32_t kSkeletonRawHeader = 16;
constexpr int32_t kSkeletonRgba8 = 6;                 // the 8-bit RGBA surface format

// The runtime's blocks come from the memory manager, so these three hooks belong together: a block
// from one allocator must not be freed or resized by another.
void* SkeletonHook_Alloc(size_t size, const char* file, int line) { return MemoryManager_Alloc(size, file, line, false); }
void SkeletonHook_Free(void* p) { MemoryManager_Free(p); }
void* SkeletonHook_Realloc(void* p, size_t size, const char* file, int line) {
  return MemoryManager_Realloc(p, size, file, line, false);
}
void SkeletonHook_Warn(const char* text) {
  // The text goes through "%s" so that a percent sign in a warning is not taken as a format.
  // Without a console the warning is dropped.
  if (g_DebugConsole != nullptr) g_DebugConsole->Output("%s", text);
}

// A whole file from the save area, else the bundle; null when neither has it. MemoryManager block.
uint8_t* SkeletonFile_Read(const char* path, uint32_t* size) {
  *size = 0;
  // A file in the save area hides the bundle's file of the same path. Once it exists it decides
  // the result: if reading it fails, the bundle is not tried.
  if (LoadSave_SaveFileExists(path)) return LoadSave_ReadSaveFile(path, size);
  if (LoadSave_FileExists(path)) return LoadSave_ReadBundleFile(path, size);
  return nullptr;
}

// Little-endian read, byte by byte, so the pointer needs no alignment and the host's byte order
// does not matter. Bytes 52 41 57 20 give 0x20574152, the raw magic. The caller must have checked
// that four bytes are there.
uint32_t SkeletonFile_U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void SkeletonPage_SetHolder(SkAtlasPage* page, uint8_t* entry, int32_t textureId, uint8_t borrowed) {
  // A page keeps one holder for its life: a later call overwrites the fields in place, and the
  // block is freed in Skeleton_DisposePageTexture.
  auto* holder = static_cast<SkeletonPageHolder*>(page->rendererObject);
  if (holder == nullptr) {
    holder = MemoryManager_Required(static_cast<SkeletonPageHolder*>(VL_ALLOC(sizeof(SkeletonPageHolder))));
    page->rendererObject = holder;
  }
  holder->entry = entry;
  holder->textureId = textureId;
  holder->borrowed = borrowed;
}

// A page image file: its texture, or none for an image of another kind (or a damaged one).
void SkeletonPage_LoadFile(SkAtlasPage* page, const char* path) {
  uint32_t size = 0;
  uint8_t* bytes = SkeletonFile_Read(path, &size);
  if (bytes == nullptr) return;
  // A file under four bytes gets magic 0, which matches none of the constants. The three-byte JPEG
  // signature below therefore has its own size test.
  const uint32_t magic = size >= 4 ? SkeletonFile_U32(bytes) : 0;
  int32_t w = 0, h = 0;
  uint8_t* pixels = nullptr;
  bool decoded = false;
  if (magic == kSkeletonRawMagic) {
    // The header's size must agree with the bytes that follow it.
    if (size >= kSkeletonRawHeader) {
      w = static_cast<int32_t>(SkeletonFile_U32(bytes + 4));
      h = static_cast<int32_t>(SkeletonFile_U32(bytes + 8));
      // Computed in 64 bits so that large header sizes cannot wrap and pass the test. A 64 x 32
      // image needs 8192 bytes, so the file must have at least 8208 with its header; extra bytes
      // at the end are accepted.
      const uint64_t need = static_cast<uint64_t>(w > 0 ? w : 0) * static_cast<uint64_t>(h > 0 ? h : 0) * 4;
      if (w > 0 && h > 0 && need <= size - kSkeletonRawHeader) pixels = bytes + kSkeletonRawHeader;
    }
  } else if (magic == kSkeletonPngMagic || magic == kSkeletonQoifMagic || magic == kSkeletonQoizMagic ||
             magic == kSkeletonGifMagic || (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)) {
    pixels = Image_DecodeTexels(bytes, size, &w, &h, false);
    // Remembers who owns the pixels: decoded ones are a block of their own, while raw ones point
    // into the file's bytes and must not be freed separately.
    decoded = pixels != nullptr;
  } else if (magic == kSkeletonAstcMagic) {
    // No device format takes ASTC blocks here: the page stays without a texture.
    if (g_DebugConsole != nullptr) g_DebugConsole->Output("Skeleton page %s is ASTC compressed, which this device cannot show\n", path);
  }
  if (pixels != nullptr) {
    const int32_t id = GR_Texture_CreateFromPixels(w, h, pixels, w * h * 4, kSkeletonRgba8, 0);
    SkeletonPage_SetHolder(page, nullptr, id, 0);
    // The image's real size replaces whatever size the page had. When no pixels were found the
    // page gets no holder, and GetPageTexture answers -1 for it.
    page->width = w;
    page->height = h;
  }
  // Decoded pixels go back through free, the file block through the memory manager; the two must
  // not be swapped. The file block is freed only here because raw pixels lie inside it until the
  // texture is made.
  if (decoded) free(pixels);
  MemoryManager_Free(bytes);
}

void SkeletonPending_Grow(int32_t rows) {
  SkeletonPendingPages& p = g_Skeleton.pending;
  // The four columns are resized together, so the length of one stands for the others. They never
  // shrink here, so rows of an earlier sprite may remain past the current count; go by count, not
  // by the vector sizes.
  if (static_cast<int32_t>(p.entries.size()) < rows) {
    p.entries.resize(static_cast<size_t>(rows));
    p.widths.resize(static_cast<size_t>(rows));
    p.heights.resize(static_cast<size_t>(rows));
    p.thirds.resize(static_cast<size_t>(rows));
  }
}

int32_t SkeletonText_I32(const uint8_t* p) { return static_cast<int32_t>(SkeletonFile_U32(p)); }

void SkeletonList_AddString(CDS_List* list, const char* text) {
  RValue v;
  RValue_InitStringCopy(&v, text);
  list->Add(&v);
  RValue_Free(&v);
}

}  // namespace

// ---- hooks --------------------------------------------------------------------------------------

void Skeleton_InstallHooks() {
  VL_CHECK_MSG(Sk_SetAllocator(SkeletonHook_Alloc, SkeletonHook_Free, SkeletonHook_Realloc),
               "the skeleton runtime's allocator was replaced while blocks made by the previous one were live");
  Sk_SetPageHooks(Skeleton_LoadPageTexture, Skeleton_DisposePageTexture);
  Sk_SetWarningSink(SkeletonHook_Warn);
  // Every pose is in room coordinates, y growing downwards, from the first one on: a box or test
  // read before the first draw must not be the mirror of the one after it.
  Sk_SetYDown(true);
}

void Skeleton_Reset() {
  // Puts back the switches, owner and shader cache. The pending table, the scratch buffer and the
  // disposing flag are left as they are.
  g_Skeleton.owner = nullptr;
  g_Skeleton.eventGateOpen = true;
  g_Skeleton.eventData = -1;
  g_Skeleton.blendModes = false;
  g_Skeleton.blendOverride = true;
  g_Skeleton.lastShader = nullptr;
  g_Skeleton.tintUniform = -1;
  for (float& f : g_Skeleton.lastTint) f = 0.0f;
  Skeleton_InstallHooks();
}

// The key depends only on the byte's position, not on the data, so running the same call twice
// restores the input. The keys start 0x5A, 0x43, 0xA8: 90 * 29 + 17 = 2627, which is 67 in the low
// eight bits. A length of 0 or less changes nothing.
void Skeleton_Unscramble(uint8_t* bytes, int32_t length) {
  uint8_t key = kSkeletonScrambleSeed;
  for (int32_t i = 0; i < length; ++i) {
    bytes[i] ^= key;
    key = static_cast<uint8_t>(key * kSkeletonScrambleMul + kSkeletonScrambleAdd);
  }
}

void Skeleton_LoadPageTexture(SkAtlasPage* page, const char* path) {
  SkeletonPendingPages& p = g_Skeleton.pending;
  // An atlas made by a fetch request's build job (on a worker): its renderer object is the job's
  // own page list, and the page is read and given its texture later through the request.
  if (page->atlas != nullptr && page->atlas->rendererObject != nullptr) {
    // This test stays ahead of the pending table: a worker returns here without reading state that
    // belongs to the main thread.
    auto* recorded = static_cast<std::vector<TextureFetchImage>*>(page->atlas->rendererObject);
    recorded->push_back(TextureFetchImage{path, page});
    return;
  }
  if (p.count > 0) {
    // Rows are handed out in the order the atlas asks for its pages, not by page name. With two
    // rows and three pages, the pages get rows 0, 1 and 1.
    const auto row = static_cast<size_t>(p.nextRow);
    // The holder names a texture page entry and keeps texture id -1, so disposing the page unloads
    // no texture.
    SkeletonPage_SetHolder(page, p.entries[row], -1, 0);
    page->width = p.widths[row];
    page->height = p.heights[row];
    // The last row serves every further page.
    if (p.nextRow < p.count - 1) ++p.nextRow;
    return;
  }
  SkeletonPage_LoadFile(page, path);
}

void Skeleton_DisposePageTexture(SkAtlasPage* page) {
  // A page without a holder is checked first: atlases a build job gives up are disposed on its
  // worker, and their pages never have one.
  if (page->rendererObject == nullptr || !g_Skeleton.disposing) return;
  // Reached only while the disposing flag is up; with it down the page keeps its holder and
  // texture. Only a texture this page made itself is unloaded: entries have id -1, and borrowed
  // ones belong to somebody else. The pointer is cleared so that a second call does nothing.
  auto* holder = static_cast<SkeletonPageHolder*>(page->rendererObject);
  if (holder->textureId != -1 && holder->borrowed == 0) GR_Texture_Unload(holder->textureId);
  VL_FREE(holder);
  page->rendererObject = nullptr;
}

// ---- building -----------------------------------------------------------------------------------

namespace {

// The buffer holds the JSON text first and the atlas text right behind it: with lengths 100 and 40
// the atlas starts at byte 100. Both are unscrambled in place, so the buffer must be writable and
// must not be parsed twice. The caller keeps ownership of it.
void SkeletonSprite_Parse(CSkeletonSprite* s, uint8_t* texts, int32_t jsonLength, int32_t atlasLength,
                          const char* folder) {
  Skeleton_Unscramble(texts, jsonLength);
  // A separate call because the key starts again from the seed for the second text; one pass over
  // both would garble the atlas.
  Skeleton_Unscramble(texts + jsonLength, atlasLength);
  // The atlas comes first because the reader is created against it. The page hook runs inside this
  // call, so the pending rows must be filled in before it.
  s->atlas = SkAtlas_Create(reinterpret_cast<const char*>(texts + jsonLength), atlasLength, folder, nullptr);
  s->reader = SkJsonReader_Create(s->atlas);
  s->data = SkJsonReader_Read(s->reader, reinterpret_cast<const char*>(texts), static_cast<size_t>(jsonLength));
  // Gives LastError something to report when the atlas failed but the reader had no complaint; an
  // error from the reader itself is kept.
  if (s->atlas == nullptr && s->reader->error.empty()) s->reader->error = "The atlas has no page";
}

}  // namespace

CSkeletonSprite::CSkeletonSprite(uint8_t* texts, int32_t jsonLength, int32_t atlasLength, int32_t page0, int32_t page1,
                                 int32_t page2) {
  SkeletonPending_Grow(1);
  SkeletonPendingPages& p = g_Skeleton.pending;
  p.entries[0] = nullptr;
  // The integers come in another order than in the page table: here the third value is first, then
  // width and height.
  p.thirds[0] = page0;
  p.widths[0] = page1;
  p.heights[0] = page2;
  p.count = 1;
  p.nextRow = 0;
  SkeletonSprite_Parse(this, texts, jsonLength, atlasLength, "");
  // Back to 0 once parsing ends, or the next skeleton loaded from files would take its pages from
  // these stale rows.
  p.count = 0;
}

CSkeletonSprite::CSkeletonSprite(uint8_t* texts, int32_t jsonLength, int32_t atlasLength, int32_t pageCount,
                                 const uint8_t* pages, CSprite* owner) {
  SkeletonPendingPages& p = g_Skeleton.pending;
  SkeletonPending_Grow(pageCount);
  for (int32_t i = 0; i < pageCount; ++i) {
    // Records are 12 bytes, so page 2 starts at byte 24 with its width, then height at 28 and the
    // third value at 32.
    const uint8_t* r = pages + 12 * static_cast<size_t>(i);
    p.widths[static_cast<size_t>(i)] = SkeletonText_I32(r);
    p.heights[static_cast<size_t>(i)] = SkeletonText_I32(r + 4);
    p.thirds[static_cast<size_t>(i)] = SkeletonText_I32(r + 8);
    // The owner's frames must be in place before this constructor runs. A page without a matching
    // frame gets a null entry, and GetPageTexture then answers -1.
    p.entries[static_cast<size_t>(i)] =
        owner != nullptr && static_cast<size_t>(i) < owner->frames.size() ? owner->frames[static_cast<size_t>(i)] : nullptr;
  }
  p.count = pageCount;
  p.nextRow = 0;
  SkeletonSprite_Parse(this, texts, jsonLength, atlasLength, "");
  p.count = 0;
}

CSkeletonSprite::CSkeletonSprite(const char* path, int32_t requestId) {
  // Picks whichever separator comes later, since a path may mix both kinds.
  const char* slash = std::max(std::strrchr(path, '/'), std::strrchr(path, '\\'));
  const char* nameStart = slash != nullptr ? slash + 1 : path;
  // The search starts after the folder, so a dot in a folder name is not taken for the extension:
  // "art/v1.2/hero.json" gives folder "art/v1.2/" and name "hero". The folder keeps its separator
  // because LoadFiles joins the parts directly.
  const char* dot = std::strrchr(nameStart, '.');
  const std::string folder(path, static_cast<size_t>(nameStart - path));
  const std::string name(nameStart, dot != nullptr ? static_cast<size_t>(dot - nameStart) : std::strlen(nameStart));
  g_Skeleton.pending.count = 0;
  // The result is not passed on; a caller finds out through IsValid.
  if (requestId < 0) LoadFiles(name.c_str(), folder.c_str());
  else LoadFilesAsync(requestId, name.c_str(), folder.c_str());
}

// Meant for a sprite that has nothing loaded: atlas, reader and data are overwritten without
// disposing what they held. If either file cannot be read, the three stay untouched and LastError
// has no new text.
bool CSkeletonSprite::LoadFiles(const char* name, const char* folder) {
  const std::string atlasPath = std::string(folder) + name + ".atlas";
  const std::string jsonPath = std::string(folder) + name + ".json";
  uint32_t atlasSize = 0, jsonSize = 0;
  uint8_t* atlasText = SkeletonFile_Read(atlasPath.c_str(), &atlasSize);
  uint8_t* jsonText = SkeletonFile_Read(jsonPath.c_str(), &jsonSize);
  bool ok = false;
  if (atlasText != nullptr && jsonText != nullptr) {
    atlas = SkAtlas_Create(reinterpret_cast<const char*>(atlasText), static_cast<int32_t>(atlasSize), folder, nullptr);
    if (atlas != nullptr && g_DebugConsole != nullptr) {
      if (atlas->regions != nullptr) {
        g_DebugConsole->Output("First region name: %s, x: %d, y: %d\n", atlas->regions->name.c_str(), atlas->regions->x,
                               atlas->regions->y);
      }
      g_DebugConsole->Output("First page name: %s, size: %d, %d\n", atlas->pages->name.c_str(), atlas->pages->width,
                             atlas->pages->height);
    }
    reader = SkJsonReader_Create(atlas);
    data = SkJsonReader_Read(reader, reinterpret_cast<const char*>(jsonText), jsonSize);
    if (data != nullptr) {
      if (g_DebugConsole != nullptr) {
        g_DebugConsole->Output("Default skin name: %s\n", data->defaultSkin != nullptr ? data->defaultSkin->name.c_str() : "");
      }
      // Data can be read even when the atlas failed, so success needs both.
      ok = atlas != nullptr;
    } else if (g_DebugConsole != nullptr) {
      g_DebugConsole->Output("Error: %s\n", reader->error.c_str());
    }
  }
  if (atlasText != nullptr) MemoryManager_Free(atlasText);
  if (jsonText != nullptr) MemoryManager_Free(jsonText);
  return ok;
}

CSkeletonSprite::~CSkeletonSprite() {
  // Data and reader were made against the atlas, so they go before it. Instances keep a plain
  // pointer to this data and must not use it afterwards.
  SkSkeletonData_Dispose(data);
  SkJsonReader_Dispose(reader);
  SkClipper_Dispose(clipper);
  // Raised only around the atlas, so that the page hook releases holders and textures for this
  // disposal; lowered again straight after.
  g_Skeleton.disposing = true;
  SkAtlas_Dispose(atlas);
  g_Skeleton.disposing = false;
}

// An empty text does not prove success: it is also the answer when no reader was made. The pointer
// refers to the reader's own string and ends with the reader.
const char* CSkeletonSprite::LastError() const { return reader != nullptr ? reader->error.c_str() : ""; }

float CSkeletonSprite::FirstAnimationDuration() const {
  if (data == nullptr || data->animations.empty() || data->animations[0] == nullptr) return 0.0f;
  return data->animations[0]->duration;
}

// ---- queries ------------------------------------------------------------------------------------

int32_t CSkeletonSprite::GetPageCount() const {
  int32_t n = 0;
  for (const SkAtlasPage* p = atlas != nullptr ? atlas->pages : nullptr; p != nullptr; p = p->next) ++n;
  return n;
}

int32_t CSkeletonSprite::GetPageTexture(int32_t n) const {
  const SkAtlasPage* page = atlas != nullptr ? atlas->pages : nullptr;
  if (page == nullptr) return -1;
  // An index out of range falls back to the first page: with three pages, 2 gives the last one,
  // while 5 or -1 give page 0.
  if (n > 0 && n < GetPageCount()) {
    for (int32_t i = 0; i < n; ++i) page = page->next;
  }
  const auto* holder = static_cast<const SkeletonPageHolder*>(page->rendererObject);
  if (holder == nullptr) return -1;
  // An entry wins over the id, because pages from stored rows carry an entry and leave the id at
  // -1.
  return holder->entry != nullptr ? GR_Texture_EntryTexture(holder->entry) : holder->textureId;
}

std::vector<std::string> CSkeletonSprite::GetSlotAttachmentNames(const char* slotName) const {
  // The set drops repeats and sorts by name: an attachment that two skins define for this slot is
  // returned once. An unknown slot gives an empty result.
  std::set<std::string> names;
  const SkSlotData* slot = data != nullptr ? data->FindSlot(slotName) : nullptr;
  if (slot == nullptr) return {};
  for (const SkSkin* skin : data->skins) {
    for (const SkSkinEntry& e : skin->entries) {
      if (e.slotIndex == slot->index) names.insert(e.name.c_str());
    }
  }
  return {names.begin(), names.end()};
}

// Like the other list queries, appends in the data's own order and does not clear the list first.
// In a list that was empty, item 0 is the animation FirstAnimationDuration measures.
void CSkeletonSprite::ListAnimations(CDS_List* list) const {
  if (data == nullptr || list == nullptr) return;
  for (const SkAnimation* a : data->animations) SkeletonList_AddString(list, a->name.c_str());
}
void CSkeletonSprite::ListBones(CDS_List* list) const {
  if (data == nullptr || list == nullptr) return;
  for (const SkBoneData* b : data->bones) SkeletonList_AddString(list, b->name.c_str());
}
void CSkeletonSprite::ListSkins(CDS_List* list) const {
  if (data == nullptr || list == nullptr) return;
  for (const SkSkin* s : data->skins) SkeletonList_AddString(list, s->name.c_str());
}
void CSkeletonSprite::ListSlots(CDS_List* list) const {
  if (data == nullptr || list == nullptr) return;
  for (const SkSlotData* s : data->slots) SkeletonList_AddString(list, s->name.c_str());
}

void CSkeletonSprite::FillSlotDataMaps(CDS_List* list) const {
  if (data == nullptr || list == nullptr) return;
  for (const SkSlotData* s : data->slots) {
    // Makes a new map for each slot, and nothing here destroys them; whoever receives the list has
    // to. A slot without a setup attachment is reported as "(none)".
    const int32_t map = CreateDsMap({{"name", 0.0, s->name.c_str()},
                                     {"bone", 0.0, s->boneData->name.c_str()},
                                     {"attachment", 0.0, s->attachmentName.empty() ? "(none)" : s->attachmentName.c_str()}});
    RValue v;
    // The list receives the map's index as a plain number, which owns no memory and so needs no
    // RValue_Free, unlike the strings in SkeletonList_AddString.
    RValue_InitReal(&v, map);
    list->Add(&v);
  }
}
