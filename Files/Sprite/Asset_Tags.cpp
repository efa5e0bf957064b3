// Asset_Tags: the tag manager and the "TAGS" chunk (see the header).
#include "Files/Sprite/Asset_Tags.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Utility.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Script/Script_Table.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

// Keeps the tags of assets in two maps: one turns a text into a single shared pointer, the other
// turns an asset key into its tag list. The chunk reader or the adding call fills both, and the
// query, remove and name or id calls first turn the caller's texts into shared pointers, then
// compare pointers with the lists. All of them work on the one g_Tags state, and a chunk read
// starts by resetting it. The chunk's checker has to pass before the reader runs, because the
// reader follows counts and offsets without testing them.
constexpr int32_t kTagMapInitialSlots = 8;
constexpr int32_t kTagResultInitialSlots = 256;
constexpr uint32_t kTagAssetIndexMask = 0xFFFFFF;
constexpr int kTagAssetKindShift = 24;

// ---- Types and state -------------------------------------------------------------------------

struct TagTextHash {
  size_t operator()(std::string_view text) const { return Hash_Murmur3(text.data(), text.size(), 0); }
};

// The list pointers in assets are borrowed from lists, and the views in tags borrow from the file
// image or from ownedTexts. Freeing therefore goes through lists and ownedTexts, and the two maps
// have to be emptied in the same step.
struct TagManagerState {
  // Tag text -> the shared text (the key views the shared text itself).
  std::unordered_map<std::string_view, const char*, TagTextHash> tags;
  CHashMap<int32_t, TagList*> assets{};
  std::vector<char*> ownedTexts;  // copies of tags that scripts added
  std::vector<TagList*> lists;    // every list, for the reset
};

TagManagerState g_Tags;

// ---- File-local helpers ----------------------------------------------------------------------

int32_t TagManager_Key(int32_t index, int32_t kind) {
  // The kind sits in the top byte and the index in the low 24 bits: kind 1 with index 5 gives
  // 0x01000005. Index bits above the low 24 are cut off. The file's entries carry the same key
  // ready made, so this layout must match theirs.
  return static_cast<int32_t>((static_cast<uint32_t>(kind) << kTagAssetKindShift) |
                              (static_cast<uint32_t>(index) & kTagAssetIndexMask));
}

void TagManager_EnsureMaps() {
  // The slot array is made on first use, so a lookup before any chunk has been read meets an empty
  // map and not a null one.
  if (g_Tags.assets.entries == nullptr) g_Tags.assets.Reset(kTagMapInitialSlots);
}

// A new list, owned by the reset's list from the moment it exists: the room for it there is made
// first, and a refusal after the tags' block frees it.
TagList* TagManager_NewList(int32_t capacity) {
  // The reserve comes before any other allocation, so the push_back further down cannot fail and
  // lose the list. Growth runs 0 to 8, 8 to 24, 24 to 56.
  if (g_Tags.lists.size() == g_Tags.lists.capacity()) g_Tags.lists.reserve(g_Tags.lists.size() * 2 + kTagMapInitialSlots);
  const char** tags = nullptr;
  if (capacity > 0) {
    tags = MemoryManager_Required(static_cast<const char**>(calloc(static_cast<size_t>(capacity), sizeof(const char*))));
  }
  TagList* list = nullptr;
  try {
    list = new TagList{0, capacity, tags};
  } catch (const std::bad_alloc&) {
    free(tags);
    throw;
  }
  g_Tags.lists.push_back(list);  // within the room made above
  return list;
}

TagList* TagManager_FindList(int32_t index, int32_t kind) {
  TagManager_EnsureMaps();
  // Find gives the address of the value in its slot, or null when the key is absent; callers get
  // the list pointer itself, which stays good if the map later moves its slots.
  TagList** found = g_Tags.assets.Find(TagManager_Key(index, kind));
  return found != nullptr ? *found : nullptr;
}

bool TagManager_ListHolds(const TagList* list, const char* tag) {
  // Compares pointers, not characters, so a text has to pass through TagManager_InternTags first.
  // A null entry read from the file matches nothing, since interning hands out no null.
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->tags[i] == tag) return true;
  }
  return false;
}

bool TagsCheck_Fail(std::string* why, const char* text) {
  *why = text;
  return false;
}

// A text offset of the chunk: a NUL-terminated text that starts inside the image.
bool TagsCheck_Text(const GameFileView& file, int64_t offset) {
  // The offset is taken as 64 bits wide so that a negative one read as a signed word is still
  // negative here and is refused, as is 0.
  return offset > 0 && offset < file.size && file.IsTerminatedText(static_cast<uint32_t>(offset));
}

bool TagsCheck_Entry(const GameFileView& file, uint32_t at) {
  // The eight bytes are the key and the tag count; they must be inside the file before the count
  // is read, and the count must be sound before the loop walks the offsets behind it.
  if (at == 0 || !file.Holds(at, 8)) return false;
  const int32_t n = GameFile_I32(file.image + at + 4);
  if (n < 0 || !file.HoldsList(static_cast<uint64_t>(at) + 8, static_cast<uint32_t>(n), 4)) return false;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t text = GameFile_U32(file.image + at + 8 + 4 * static_cast<uint64_t>(i));
    // An offset of 0 is allowed and becomes a null entry in the list; the chunk's own tag list has
    // no such exception.
    if (text != 0 && !TagsCheck_Text(file, text)) return false;
  }
  return true;
}

void TagManager_ChunkReader(uint8_t* payload, uint32_t, uint8_t* image) { TagManager_ReadChunk(payload, image); }

}  // namespace

// ---- Public functions ------------------------------------------------------------------------

bool TagManager_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  const uint8_t* p = file.image + chunk.offset;
  // This test also protects the subtraction of 8 further down, which would wrap for a smaller
  // payload.
  if (chunk.size < 8) return TagsCheck_Fail(why, "payload holds no version and tag count");
  // Another version is refused by the reader with its own message; its layout is not ours.
  if (GameFile_U32(p) != kTagsChunkVersion) return true;
  const int32_t tagCount = GameFile_I32(p + 4);
  const uint64_t tags = tagCount > 0 ? static_cast<uint64_t>(tagCount) : 0;
  // The division keeps a huge count from overflowing, and the second half asks for the entry count
  // word behind the list. With 20 bytes and 2 tags, 2 is within (20 - 8) / 4 = 3 and 8 + 8 + 4 =
  // 20 just fits, leaving room for no entries.
  if (tags > (chunk.size - 8) / 4 || 8 + 4 * tags + 4 > chunk.size)
    return TagsCheck_Fail(why, "tag list runs past the chunk");
  for (uint64_t i = 0; i < tags; ++i) {
    if (!TagsCheck_Text(file, GameFile_I32(p + 8 + 4 * i))) return TagsCheck_Fail(why, "a tag text lies outside the file");
  }
  const uint64_t entriesAt = 12 + 4 * tags;
  const int32_t entryCount = GameFile_I32(p + 8 + 4 * tags);
  const uint64_t entries = entryCount > 0 ? static_cast<uint64_t>(entryCount) : 0;
  // entriesAt is at most the chunk size, as the check on the tag list has shown, so this
  // subtraction cannot wrap.
  if (entries > (chunk.size - entriesAt) / 4) return TagsCheck_Fail(why, "asset entry list runs past the chunk");
  for (uint64_t i = 0; i < entries; ++i) {
    if (!TagsCheck_Entry(file, GameFile_U32(p + entriesAt + 4 * i)))
      return TagsCheck_Fail(why, "an asset entry or one of its tags lies outside the file");
  }
  return true;
}

bool TagManager_ReadChunk(const uint8_t* payload, const uint8_t* image) {
  // The reset comes before the version test, so a refused chunk also drops the tags of the
  // previous load.
  TagManager_Reset();
  const uint32_t version = GameFile_U32(payload);
  if (version != kTagsChunkVersion) {
    g_ReleaseConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int32_t>(version),
                             static_cast<int32_t>(kTagsChunkVersion));
    return false;
  }
  const int32_t tagCount = GameFile_I32(payload + 4);
  for (int32_t i = 0; i < tagCount; ++i) {
    const char* text = reinterpret_cast<const char*>(image + GameFile_I32(payload + 8 + 4 * static_cast<size_t>(i)));
    g_Tags.tags[std::string_view(text)] = text;
  }
  // A negative count is treated as 0 here and in the checker, so both find the entry count at the
  // same place: 8 bytes in without tags, 20 bytes in with three.
  const size_t listAt = 8 + 4 * static_cast<size_t>(tagCount > 0 ? tagCount : 0);
  const int32_t entryCount = GameFile_I32(payload + listAt);
  for (int32_t i = 0; i < entryCount; ++i) {
    const uint8_t* entry = image + GameFile_U32(payload + listAt + 4 + 4 * static_cast<size_t>(i));
    const int32_t key = GameFile_I32(entry);
    const int32_t n = GameFile_I32(entry + 4);
    TagList* list = TagManager_NewList(n);
    list->count = n;
    for (int32_t t = 0; t < n; ++t) {
      const uint32_t at = GameFile_U32(entry + 8 + 4 * static_cast<size_t>(t));
      // The text is taken by its offset and not looked up in the tag map. Matching by pointer thus
      // relies on the entry using the same offset as the tag list does for that text.
      list->tags[t] = at != 0 ? reinterpret_cast<const char*>(image + at) : nullptr;
    }
    g_Tags.assets.Insert(key, list);
  }
  return true;
}

void TagManager_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("TAGS"), TagManager_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("TAGS"), kChunkPass2, TagManager_ChunkReader);
}

void TagManager_Reset() {
  // Walking lists and not the map also frees a list whose key was entered a second time by a later
  // entry.
  for (TagList* list : g_Tags.lists) {
    free(list->tags);
    delete list;
  }
  for (char* text : g_Tags.ownedTexts) free(text);
  g_Tags.lists.clear();
  g_Tags.ownedTexts.clear();
  g_Tags.tags.clear();
  if (g_Tags.assets.entries != nullptr) g_Tags.assets.Release();
  g_Tags.assets.Reset(kTagMapInitialSlots);
}

int32_t TagManager_InternTags(const char** tags, int32_t n, bool create) {
  int32_t known = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char* text = tags[i];
    // Null texts are skipped and the known ones move forward. As known is at most i, a write
    // cannot overtake a text still to be read: {x, null, y} with x and y known becomes {x, y, y}
    // and returns 2.
    if (text == nullptr) continue;
    auto it = g_Tags.tags.find(std::string_view(text));
    const char* shared = it != g_Tags.tags.end() ? it->second : nullptr;
    if (shared == nullptr && create && text[0] != '\0') {
      char* copy = MemoryManager_Required(strdup(text));
      try {
        // The copy gets its owner before the map learns of it. The map key views the copied
        // characters, which stay where they are when ownedTexts grows.
        g_Tags.ownedTexts.push_back(copy);
      } catch (...) {
        free(copy);
        throw;
      }
      // A copy the tag table could not take is no tag: it goes again.
      try {
        g_Tags.tags[std::string_view(copy)] = copy;
      } catch (...) {
        g_Tags.ownedTexts.pop_back();
        free(copy);
        throw;
      }
      shared = copy;
    }
    if (shared != nullptr) tags[known++] = shared;
  }
  return known;
}

bool TagManager_AddTags(int32_t index, int32_t kind, const char** tags, int32_t n) {
  if (index < 0) return false;
  TagList* list = TagManager_FindList(index, kind);
  if (list == nullptr) {
    // The empty list is entered before any text is interned, so an asset given only null or empty
    // texts still ends up with a list of no tags.
    g_Tags.assets.Insert(TagManager_Key(index, kind), TagManager_NewList(0));
    list = TagManager_FindList(index, kind);
    if (list == nullptr) return false;
  }
  // Room for every text given, before any is made a tag: a refused growth changes nothing.
  if (list->capacity < list->count + n) {
    const int32_t capacity = list->count + n;
    auto* grown =
        MemoryManager_Required(static_cast<const char**>(calloc(static_cast<size_t>(capacity), sizeof(const char*))));
    if (list->count > 0) memcpy(grown, list->tags, sizeof(const char*) * static_cast<size_t>(list->count));
    free(list->tags);
    list->tags = grown;
    list->capacity = capacity;
  }
  const int32_t known = TagManager_InternTags(tags, n, true);
  const int32_t before = list->count;
  for (int32_t i = 0; i < known; ++i) {
    // Testing against the growing list also drops a text given twice in the same call. The result
    // is true only if the count rose, so adding tags already held gives false.
    if (!TagManager_ListHolds(list, tags[i])) list->tags[list->count++] = tags[i];
  }
  return list->count > before;
}

bool TagManager_RemoveTags(int32_t index, int32_t kind, const char** tags, int32_t n) {
  if (index < 0) return false;
  TagList* list = TagManager_FindList(index, kind);
  if (list == nullptr) return false;
  const int32_t known = TagManager_InternTags(tags, n, false);
  bool removed = false;
  for (int32_t i = 0; i < known; ++i) {
    for (int32_t j = 0; j < list->count; ++j) {
      if (list->tags[j] != tags[i]) continue;
      // The last tag fills the hole: order is kept only up to removals.
      list->tags[j] = list->tags[--list->count];
      removed = true;
      break;
    }
  }
  return removed;
}

bool TagManager_ClearTags(int32_t index, int32_t kind) {
  if (index < 0) return false;
  TagList* list = TagManager_FindList(index, kind);
  if (list == nullptr) return false;
  list->count = 0;
  return true;
}

const TagList* TagManager_GetTags(int32_t index, int32_t kind) { return TagManager_FindList(index, kind); }

bool TagManager_HasTags(int32_t index, int32_t kind, const char** tags, int32_t n, bool all) {
  const TagList* list = TagManager_FindList(index, kind);
  if (list == nullptr) return false;
  const int32_t known = TagManager_InternTags(tags, n, false);
  // A text that is no tag at all cannot be carried.
  if (all && known < n) return false;
  // Reached with all set only when n is 0: an asset that has a list then carries all of no tags,
  // while asking for any of none gives false.
  if (known == 0) return all;
  for (int32_t i = 0; i < known; ++i) {
    const bool held = TagManager_ListHolds(list, tags[i]);
    if (all && !held) return false;
    if (!all && held) return true;
  }
  return all;
}

const char** TagManager_GetAssetNames(const char** tags, int32_t n, int32_t* count) {
  *count = 0;
  TagManager_EnsureMaps();
  const int32_t known = TagManager_InternTags(tags, n, false);
  if (known == 0) return nullptr;
  int32_t capacity = kTagResultInitialSlots;
  // Allocated with Code_Alloc because the caller releases it with Code_Free. Once a tag is known
  // the result is a list, even if no asset carries the tag and the count stays 0.
  auto* names = MemoryManager_Required(static_cast<const char**>(Code_Alloc(sizeof(const char*) * capacity)));
  for (int32_t s = 0; s < g_Tags.assets.capacity; ++s) {
    const auto& slot = g_Tags.assets.entries[s];
    // A hash of 0 marks an empty slot, whose key and value must not be used.
    if (slot.hash == 0) continue;
    const TagList* list = slot.value;
    const uint32_t key = static_cast<uint32_t>(slot.key);
    for (int32_t k = 0; k < known; ++k) {
      if (!TagManager_ListHolds(list, tags[k])) continue;
      const char* name = Asset_GetName(static_cast<int32_t>(key & kTagAssetIndexMask),
                                       static_cast<int32_t>(key >> kTagAssetKindShift));
      if (name == nullptr) continue;
      if (*count == capacity) {
        capacity *= 2;
        auto* grown = static_cast<const char**>(Code_Realloc(names, sizeof(const char*) * capacity));
        if (grown == nullptr) {
          Code_Free(names);
          throw std::bad_alloc();
        }
        names = grown;
      }
      names[(*count)++] = name;
      // One matching tag is enough; leaving the loop keeps an asset that carries several of the
      // tags from being listed twice.
      break;
    }
  }
  return names;
}

int32_t* TagManager_GetAssetIds(const char** tags, int32_t kind, int32_t n, int32_t* count) {
  *count = 0;
  TagManager_EnsureMaps();
  const int32_t known = TagManager_InternTags(tags, n, false);
  if (known == 0) return nullptr;
  int32_t capacity = kTagResultInitialSlots;
  auto* ids = MemoryManager_Required(static_cast<int32_t*>(Code_Alloc(sizeof(int32_t) * capacity)));
  for (int32_t s = 0; s < g_Tags.assets.capacity; ++s) {
    const auto& slot = g_Tags.assets.entries[s];
    if (slot.hash == 0) continue;
    const uint32_t key = static_cast<uint32_t>(slot.key);
    const auto assetKind = static_cast<int32_t>(key >> kTagAssetKindShift);
    // The kind is read back from the key's top byte, so assets of other kinds are passed over
    // before their tag lists are searched.
    if (kind != -1 && assetKind != kind) continue;
    for (int32_t k = 0; k < known; ++k) {
      if (!TagManager_ListHolds(slot.value, tags[k])) continue;
      int32_t index = static_cast<int32_t>(key & kTagAssetIndexMask);
      // Scripts are tagged under their row; scripts find them by the id their name resolves to.
      if (kind == kAssetKindScript) index = Asset_FindByName(Script_GetName(index), nullptr);
      if (*count == capacity) {
        capacity *= 2;
        auto* grown = static_cast<int32_t*>(Code_Realloc(ids, sizeof(int32_t) * capacity));
        // A failed regrowth leaves the old block alive, so it is freed here before the exception
        // goes out.
        if (grown == nullptr) {
          Code_Free(ids);
          throw std::bad_alloc();
        }
        ids = grown;
      }
      ids[(*count)++] = index;
      break;
    }
  }
  return ids;
}
