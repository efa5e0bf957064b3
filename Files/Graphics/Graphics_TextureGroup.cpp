// Graphics_TextureGroup: texture groups (see the header).
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Sprite/Sprite.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/TexturePages.h"

namespace {

// Keeps the table of texture groups and moves groups in and out of it. For the game file's groups,
// TextureGroup_CheckTGIN tests the offsets and TextureGroup_ReadTGIN then follows them without
// further bounds tests, after which rows are mapped to texture ids and the group index is stamped
// on the texture records. Run-time groups come from TextureGroup_Add and leave through
// TextureGroup_Delete, which recycles the index. Records live in a vector, so a pointer to one may
// dangle after a later add or reset.
constexpr uint32_t kTginLastVersion = 1;
constexpr uint32_t kTginRecordBytes = 32;
constexpr char kDefaultGroupPrefix[] = "__Qn__";

// The free list is a stack of indices ready for reuse. fileGroups counts the leading records that
// came from the game file; only those have their rows mapped again by TextureGroup_RemapTextures.
struct TextureGroupTable {
  std::vector<TextureGroupRecord> groups;
  std::vector<int32_t> freeList;
  int32_t inUse = 0;
  int32_t fileGroups = 0;
};
TextureGroupTable g_TextureGroups;
int32_t g_TextureDebugLevel = 0;

void TextureGroup_LogDevice(const char* what, int32_t id, int32_t width, int32_t height) {
  // The search by texture walks the groups' lists, so it is skipped entirely at level 0. Level 1
  // reports only textures that belong to a group, and higher levels report the rest too.
  if (g_TextureDebugLevel == 0 || id < 0) return;
  const TextureGroupRecord* group = TextureGroup_FindByTexture(id);
  if (group != nullptr) {
    g_ReleaseConsole->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                             group->name.c_str(), id, width, height);
  } else if (g_TextureDebugLevel > 1) {
    g_ReleaseConsole->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, id, width,
                             height);
  }
}

uint32_t Tgin_U32(const uint8_t* p) {
  // Copied bytewise because offsets in the file need not be aligned for a 32-bit read.
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// A zero-terminated text at an offset of the image (0: none).
bool Tgin_TextOk(const GameFileView& file, uint32_t offset) {
  if (offset == 0) return true;
  // This test must come first: with an offset past the end, the remaining length passed to memchr
  // would wrap to a huge number.
  if (offset >= file.size) return false;
  return memchr(file.image + offset, 0, file.size - offset) != nullptr;
}

bool Tgin_ListOk(const GameFileView& file, uint32_t offset) {
  if (offset == 0) return true;
  // The count word has to lie inside the image before it can be read to size the rest. The sum is
  // made in 64 bits so that an offset near the top of the 32-bit range does not wrap to a small
  // one.
  if (!file.Holds(offset, 4)) return false;
  return file.HoldsList(static_cast<uint64_t>(offset) + 4, Tgin_U32(file.image + offset), 4);
}

std::vector<int32_t> Tgin_List(const uint8_t* image, uint32_t offset) {
  std::vector<int32_t> out;
  if (offset == 0) return out;
  // The count is trusted here, so the offset must have passed Tgin_ListOk. At offset 100 with a
  // count of 3, the values are read from 104, 108 and 112.
  const uint32_t count = Tgin_U32(image + offset);
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<int32_t>(Tgin_U32(image + offset + 4 + 4 * i)));
  return out;
}

// A page name from game-file texts must not reach outside the game and save folders.
bool TextureGroup_NameStaysInside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
  size_t start = 0;
  // Each piece between slashes of either kind is compared as a whole, so "a/../b" is refused while
  // "a..b" passes. When no separator remains, start ends up one past the length, which ends the
  // loop.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// The chunk holds a version, a count and then one offset per group, each measured from the start
// of the image and not of the chunk. In a record, words 0 to 2 point to texts, word 3 is the load
// type and needs no range test, and words 4 to 7 point to lists.
bool TextureGroup_CheckTGIN(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  const uint8_t* p = file.image + chunk.offset;
  if (chunk.size < 8) {
    *why = "texture group chunk too short";
    return false;
  }
  if (Tgin_U32(p) > kTginLastVersion) {
    *why = "texture group chunk of version " + std::to_string(Tgin_U32(p)) + " is not supported";
    return false;
  }
  const uint32_t count = Tgin_U32(p + 4);
  // Dividing the space left avoids the overflow that multiplying an untested count by 4 could
  // cause. A chunk of 20 bytes has room for 3 offsets.
  if (count > (chunk.size - 8) / 4) {
    *why = "texture group list runs past the chunk";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = Tgin_U32(p + 8 + 4 * i);
    if (!file.Holds(at, kTginRecordBytes)) {
      *why = "texture group record out of range";
      return false;
    }
    const uint8_t* r = file.image + at;
    for (uint32_t field = 0; field < 3; ++field) {
      if (!Tgin_TextOk(file, Tgin_U32(r + 4 * field))) {
        *why = "texture group text out of range";
        return false;
      }
    }
    for (uint32_t field = 4; field < 8; ++field) {
      if (!Tgin_ListOk(file, Tgin_U32(r + 4 * field))) {
        *why = "texture group list out of range";
        return false;
      }
    }
  }
  return true;
}

bool TextureGroup_ReadTGIN(const uint8_t* payload, uint32_t size, const uint8_t* image) {
  if (size < 8 || Tgin_U32(payload) > kTginLastVersion) return false;
  const uint32_t count = Tgin_U32(payload + 4);
  // The old table is dropped only after the size and version tests, so a refused chunk leaves the
  // existing groups as they were.
  TextureGroup_Reset();
  g_TextureGroups.groups.resize(count);
  g_TextureGroups.inUse = g_TextureGroups.fileGroups = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = image + Tgin_U32(payload + 8 + 4 * i);
    TextureGroupRecord& g = g_TextureGroups.groups[i];
    auto text = [&](uint32_t field) {
      const uint32_t at = Tgin_U32(r + field);
      return at != 0 ? std::string(reinterpret_cast<const char*>(image + at)) : std::string();
    };
    g.name = text(0);
    g.directory = text(4);
    g.extension = text(8);
    g.load_type = Tgin_U32(r + 12);
    g.in_use = 1;
    g.loaded = g.load_type == kTextureGroupLoadDefault ? 1 : 0;
    for (int32_t row : Tgin_List(image, Tgin_U32(r + 16))) g.rows.push_back(static_cast<uint32_t>(row));
    g.sprites = Tgin_List(image, Tgin_U32(r + 20));
    g.fonts = Tgin_List(image, Tgin_U32(r + 24));
    g.tilesets = Tgin_List(image, Tgin_U32(r + 28));
  }
  // The order matters: the first call fills each group's texture ids from its rows, and the second
  // walks those ids to mark the texture records.
  TextureGroup_RemapTextures();
  TextureGroup_AssignTextures();
  return true;
}

namespace {
void TextureGroup_ReadChunk(uint8_t* payload, uint32_t size, uint8_t* image) { TextureGroup_ReadTGIN(payload, size, image); }
}  // namespace

void TextureGroup_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("TGIN"), TextureGroup_CheckTGIN);
  ChunkDispatch_AddReader(GameFile_Tag("TGIN"), kChunkPass2, TextureGroup_ReadChunk);
}

void TextureGroup_RemapTextures() {
  const std::vector<int32_t>& pages = Texture_PageTable();
  for (int32_t i = 0; i < g_TextureGroups.fileGroups && i < static_cast<int32_t>(g_TextureGroups.groups.size()); ++i) {
    TextureGroupRecord& g = g_TextureGroups.groups[static_cast<size_t>(i)];
    // The list is rebuilt from the kept rows each time, so calling this again does not pile up
    // ids. A row inside the page table takes the id stored there, and one beyond it is used as the
    // id itself: with 3 pages, row 5 gives id 5.
    g.textures.clear();
    for (uint32_t row : g.rows) {
      g.textures.push_back(row < pages.size() ? pages[row] : static_cast<int32_t>(row));
    }
  }
}

void TextureGroup_AssignTextures() {
  for (size_t i = 0; i < g_TextureGroups.groups.size(); ++i) {
    TextureGroupRecord& g = g_TextureGroups.groups[i];
    if (!g.in_use) continue;
    // The terminator is left out of the length, so this asks whether the name begins with the
    // prefix, matching case. When two groups list the same texture, the later group's index is the
    // one that stays on the record.
    const bool isDefault = g.name.compare(0, sizeof kDefaultGroupPrefix - 1, kDefaultGroupPrefix) == 0;
    for (int32_t id : g.textures) {
      GR_Texture* t = GR_Texture_Exists(id);
      if (t == nullptr) continue;
      t->group = static_cast<int32_t>(i);
      t->default_group = isDefault ? 1 : 0;
    }
  }
}

TextureGroupRecord* TextureGroup_Find(const char* name, int32_t* index) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < g_TextureGroups.groups.size(); ++i) {
    TextureGroupRecord& g = g_TextureGroups.groups[i];
    // Names match without regard to case and the lowest matching index wins. The index output is
    // left untouched when nothing matches.
    if (g.in_use && strcasecmp(g.name.c_str(), name) == 0) {
      if (index) *index = static_cast<int32_t>(i);
      return &g;
    }
  }
  return nullptr;
}

TextureGroupRecord* TextureGroup_Get(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= g_TextureGroups.groups.size()) return nullptr;
  TextureGroupRecord& g = g_TextureGroups.groups[static_cast<size_t>(index)];
  return g.in_use ? &g : nullptr;
}

TextureGroupRecord* TextureGroup_FindByTexture(int32_t id) {
  for (TextureGroupRecord& g : g_TextureGroups.groups) {
    if (!g.in_use) continue;
    for (int32_t t : g.textures) {
      if (t == id) return &g;
    }
  }
  return nullptr;
}

void TextureGroup_RefreshStatus(int32_t index) {
  TextureGroupRecord* g = TextureGroup_Get(index);
  if (g == nullptr) return;
  // Starts from the best answer and lets each texture disprove it, so a group with no textures
  // counts as loaded and prepared.
  g->loaded = g->prepared = 1;
  g->failed = 0;
  for (int32_t id : g->textures) {
    GR_Texture* t = GR_Texture_Exists(id);
    if (t == nullptr) {
      g->loaded = g->prepared = 0;
      break;
    }
    // Failure is noted before the device texture is tested, because that test leaves the loop. A
    // borrowed device texture counts as not loaded, since it is not the page's own.
    if (t->load_failed) g->failed = 1;
    if (t->device_texture == nullptr || t->borrowed) {
      g->loaded = g->prepared = 0;
      break;
    }
    if (!(t->device_texture->flags & kD3DFlagPrepared)) g->prepared = 0;
  }
}

// Answers 3 for prepared, 2 for loaded, 1 while a request is pending, 0 for none of these, and -1
// when there is no such group or no load manager to ask. It reads the stored flags, so they are
// only as fresh as the last TextureGroup_RefreshStatus.
int32_t TextureGroup_GetStatus(int32_t index) {
  TextureGroupRecord* g = TextureGroup_Get(index);
  if (g == nullptr) return -1;
  if (g->prepared) return 3;
  if (!TextureLoadManager_Exists()) return -1;
  const int32_t request = TextureLoadManager_FindGroupRequest(index, false);
  if (request < 0) return g->loaded ? 2 : 0;
  if (TextureLoadManager_GroupRequestPending(request)) return g->loaded ? 2 : 1;
  return 0;
}

TextureGroupRecord* TextureGroup_Add(int32_t* index) {
  TextureGroupTable& table = g_TextureGroups;
  if (table.freeList.empty()) {
    const int32_t first = static_cast<int32_t>(table.groups.size());
    // Growing may move the records, which invalidates group pointers obtained earlier. With 10
    // groups and a growth of 4, the list receives 13, 12, 11, 10, and 10 is handed out first.
    table.groups.resize(table.groups.size() + kTextureGroupGrowth);
    // Handed out lowest first, so the indices pop from the back.
    for (int32_t i = kTextureGroupGrowth - 1; i >= 0; --i) table.freeList.push_back(first + i);
  }
  const int32_t at = table.freeList.back();
  table.freeList.pop_back();
  TextureGroupRecord& g = table.groups[static_cast<size_t>(at)];
  if (g.in_use) g_DebugConsole->Output("Trying to reuse texture group ID %d which is still in use!\n", at);
  ++table.inUse;
  // The record is replaced whole before it is marked in use, so nothing from an earlier holder of
  // the index carries over.
  g = TextureGroupRecord();
  g.in_use = 1;
  if (index) *index = at;
  return &g;
}

bool TextureGroup_Delete(int32_t index) {
  TextureGroupRecord* g = TextureGroup_Get(index);
  if (g == nullptr || g->load_type != kTextureGroupLoadRuntime) return false;
  // Requests are cancelled and the batch is flushed before any page is unloaded, because queued
  // loads and batched vertices may still refer to these textures.
  TextureLoadManager_CancelGroupRequests(index, true);
  VertexBuilder_Flush();
  for (int32_t id : g->textures) {
    GR_Texture_Unload(id);
    GR_Texture* t = GR_Texture_Exists(id);
    // Only a slot made for a page of a run-time group is given up; other textures the group lists
    // are unloaded but keep their slot.
    if (t != nullptr && t->file_index == kTextureFileIndexRuntimeGroup) t->in_use = 0;
  }
  // A page buffer freed meanwhile is held until this release.
  for (int32_t index : g->pageBuffers) Buffer_ReleaseLoadUse(index);
  g->pageBuffers.clear();
  g->pageFiles.clear();
  TextureGroup_RefreshStatus(index);
  --g_TextureGroups.inUse;
  // The group's fonts go back to the game file's, or go when the game file has none of that index.
  for (int32_t font : g->fonts) {
    if (font < Font_FileFontCount()) Font_RestoreFileFont(font);
    else Font_Delete(font);
  }
  // The group's run-time sprites go with it (sprites of the game file are never replaced by a
  // group, so there is nothing to put back).
  for (int32_t sprite : g->sprites) {
    if (sprite >= Sprite_FileCount()) Sprite_Delete(sprite);
  }
  // Tile sets, like fonts: the game file's come back, the group's own go.
  for (int32_t tileset : g->tilesets) {
    if (tileset < Background_FileCount()) Background_Restore(tileset);
    else Background_Remove(tileset);
  }
  *g = TextureGroupRecord();
  // The index goes back on top of the stack, so the next TextureGroup_Add reuses it. An index kept
  // by a caller past this point can therefore come to name a different group.
  g_TextureGroups.freeList.push_back(index);
  return true;
}

int32_t TextureGroup_Count() { return static_cast<int32_t>(g_TextureGroups.groups.size()); }

std::string TextureGroup_PageFileName(int32_t textureId) {
  GR_Texture* t = GR_Texture_Exists(textureId);
  if (t == nullptr) return std::string();
  TextureGroupRecord* g = TextureGroup_Get(t->group);
  // A texture without a group is named by its file index alone. An empty string, returned
  // elsewhere in this function, means that no name could be formed.
  if (g == nullptr) return "texture_" + std::to_string(t->file_index) + ".qntex";
  if (g->load_type == kTextureGroupLoadRuntime) {
    // The two lists run in parallel, so the position of the texture picks the file. The loop stops
    // at the shorter list, which leaves a page without a file name unnamed.
    for (size_t page = 0; page < g->textures.size() && page < g->pageFiles.size(); ++page) {
      if (g->textures[page] == textureId) return g->pageFiles[page];
    }
    return std::string();
  }
  // Built whole: a name cut to a fixed length would load another group's page.
  std::string out = g->name + "_" + std::to_string(t->group_page) + g->extension;
  if (!g->directory.empty()) out = g->directory + "/" + out;
  // The check is made on the joined path, so the directory, name and extension are tested
  // together. Directory "maps", name "level", page 2 and extension ".png" give "maps/level_2.png".
  return TextureGroup_NameStaysInside(out) ? out : std::string();
}

// Texture records are not touched, so they keep their old group index until
// TextureGroup_AssignTextures writes a new one.
void TextureGroup_Reset() { g_TextureGroups = TextureGroupTable(); }

void TextureGroup_SetDebugLevel(int32_t level) { g_TextureDebugLevel = level; }
int32_t TextureGroup_DebugLevel() { return g_TextureDebugLevel; }
void TextureGroup_LogUnpack(int32_t id, int32_t width, int32_t height) {
  TextureGroup_LogDevice("unpacked", id, width, height);
}
void TextureGroup_LogFlush(int32_t id, int32_t width, int32_t height) {
  TextureGroup_LogDevice("flushed", id, width, height);
}
