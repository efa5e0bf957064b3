// Function_Texture: the texture and texture-group built-ins (see the header).
#include "Files/Function/Function_Texture.h"

#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_ResourceResult.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Asset_Lookup.h"

// ---- Constants ---------------------------------------------------------------------

namespace {

// Answers script calls on single textures, texture groups and tile-set textures. A texture travels
// as a 64-bit value holding either a small id or the address of a page entry, and only an entry
// has its own coordinates. A string argument to the flush, ready and prefetch calls names a group,
// whose record lists the texture ids to work through; loading and unloading go to
// TextureLoadManager by group index. Many built-ins store their failure value in result first, so
// an early return reports failure.
constexpr double kTextureDefaultUVs[8] = {0, 0, 1, 1, 0, 0, 1, 1};

// ---- File-local helpers ----------------------------------------------------------------------

int16_t TextureFn_Field(const uint8_t* entry, uint32_t offset) {
  int16_t v;
  // Copying the bytes avoids any alignment or aliasing demand on the entry, which is addressed
  // here as raw bytes with an offset.
  memcpy(&v, entry + offset, sizeof v);
  return v;
}

// The texture-coordinate array of a texture value: only registered entries have one.
void TextureFn_UVs(RValue& result, int64_t value) {
  // 0 and -1 are ruled out before the lookup. With no entry, the null carries through to the
  // default coordinates below.
  const uint8_t* entry = value != 0 && value != -1 ? GR_Texture_EntryFromValue(value) : nullptr;
  const GR_Texture* t = entry != nullptr ? GR_Texture_Get(GR_Texture_EntryTexture(entry)) : nullptr;
  // The page size is a divisor below, so a zero width or height must leave here.
  if (t == nullptr || t->page_width == 0 || t->page_height == 0) {
    ResourceResult_Reals(result, kTextureDefaultUVs, 8);
    return;
  }
  const float invW = 1.0f / static_cast<float>(t->page_width);
  const float invH = 1.0f / static_cast<float>(t->page_height);
  const int16_t x = TextureFn_Field(entry, kTpeSourceX), y = TextureFn_Field(entry, kTpeSourceY);
  // The sums x + w and y + h further down are done in int, so 30000 + 10000 gives 40000 and does
  // not wrap at 16 bits.
  const int16_t w = TextureFn_Field(entry, kTpeSourceWidth), h = TextureFn_Field(entry, kTpeSourceHeight);
  const int16_t fullW = TextureFn_Field(entry, kTpeFullWidth), fullH = TextureFn_Field(entry, kTpeFullHeight);
  // Slots 0 to 3 are the left, top, right and bottom as fractions of the page: x 256 and width 128
  // on a 1024 page give 0.25 and 0.375. Slots 4 and 5 are the target offset, unscaled. Slots 6 and
  // 7 are the share of the full size that the target covers, so 96 of 128 gives 0.75, and a full
  // size of 0 gives 0.
  const double uvs[8] = {
      static_cast<float>(x) * invW,
      static_cast<float>(y) * invH,
      static_cast<float>(x + w) * invW,
      static_cast<float>(y + h) * invH,
      static_cast<double>(TextureFn_Field(entry, kTpeTargetX)),
      static_cast<double>(TextureFn_Field(entry, kTpeTargetY)),
      fullW != 0 ? static_cast<double>(TextureFn_Field(entry, kTpeTargetWidth)) / fullW : 0.0,
      fullH != 0 ? static_cast<double>(TextureFn_Field(entry, kTpeTargetHeight)) / fullH : 0.0,
  };
  ResourceResult_Reals(result, uvs, 8);
}

bool TextureFn_Ready(int32_t id) {
  // Having a device texture is not enough: its prepared flag must be set too. A borrowed texture
  // is reported as not ready.
  const GR_Texture* t = GR_Texture_Exists(id);
  return t != nullptr && !t->borrowed && t->device_texture != nullptr &&
         (t->device_texture->flags & kD3DFlagPrepared) != 0;
}

void TextureFn_Flush(int32_t id) {
  GR_Texture* t = GR_Texture_Exists(id);
  // Borrowed textures are left alone, as in TextureFn_Prefetch.
  if (t == nullptr || t->borrowed || t->device_texture == nullptr) return;
  // The records stay: the page is made again when it is next needed.
  FreeD3DTextureUnbound(t->device_texture);
}

void TextureFn_Prefetch(int32_t id) {
  // Uses GR_Texture_Get, where the flush and ready helpers only ask GR_Texture_Exists. The device
  // texture, if there is one, is prepared straight away.
  GR_Texture* t = GR_Texture_Get(id, true, true);
  if (t == nullptr || t->borrowed) return;
  if (t->device_texture != nullptr) PrepareD3DTexture(t->device_texture);
}

// The group a string argument names; the "not found" line otherwise.
TextureGroupRecord* TextureFn_Group(RValue* args, const char* notFound, int32_t* index) {
  const char* name = QnGetString(args, 0);
  // The index may be null when the caller needs only the record, as F_TextureIsReady does.
  // notFound is a format string and must hold exactly one %s, for the name.
  TextureGroupRecord* group = TextureGroup_Find(name, index);
  if (group == nullptr) g_DebugConsole->Output(notFound, name);
  return group;
}

using GroupList = std::vector<int32_t> TextureGroupRecord::*;

// The texturegroup_get_* lists: references of the asset kind, or pointers for textures.
void TextureFn_GroupList(RValue& result, int argc, RValue* args, const char* name, GroupList list, int32_t refType) {
  RValue_SetReal(&result, -1);
  if (argc != 1) {
    Error_Show("%s() - needs the name of the texture group", name);
    return;
  }
  const TextureGroupRecord* group = TextureGroup_Find(QnGetString(args, 0));
  ResourceResult_NewArray(result);
  // The array is already in place, so an unknown group gives an empty array, while a wrong
  // argument count leaves -1.
  if (group == nullptr) return;
  // The list is a pointer to member, which lets one function serve sprites, fonts, tilesets and
  // textures.
  const std::vector<int32_t>& items = group->*list;
  for (size_t i = 0; i < items.size(); ++i) {
    if (refType != 0) {
      ResourceResult_SetRef(result, static_cast<int32_t>(i), refType, items[i]);
    } else {
      RValue v{};
      // The pointer is just the texture id widened to pointer size: id 5 becomes address 5. It
      // must not be dereferenced.
      v.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(items[i]));
      v.kind = VALUE_PTR;
      ResourceResult_Set(result, static_cast<int32_t>(i), v);
    }
  }
}

// The texture a tile set draws with: its page entry, else its texture id; null when missing.
bool TextureFn_TilesetTexture(RValue* args, int64_t* value) {
  const CBackground* b = Background_Data(QnGetInt32(args, 0));
  // Returning false tells both callers to leave result as it is.
  if (b == nullptr) {
    Error_Show("Trying to get texture from non-existing tileset.");
    return false;
  }
  *value = b->textureEntry != nullptr ? reinterpret_cast<intptr_t>(b->textureEntry) : b->texture;
  return true;
}

}  // namespace

// ---- Textures --------------------------------------------------------------------------------

VL_TEXTURE_BUILTIN(F_TextureGetWidth) { RValue_SetReal(&result, GR_Texture_GetUVWidth(QnGetPtrOrInt(args, 0))); }
VL_TEXTURE_BUILTIN(F_TextureGetHeight) { RValue_SetReal(&result, GR_Texture_GetUVHeight(QnGetPtrOrInt(args, 0))); }
VL_TEXTURE_BUILTIN(F_TextureGetUVs) { TextureFn_UVs(result, QnGetPtrOrInt(args, 0)); }

VL_TEXTURE_BUILTIN(F_TextureGlobalScale) {
  const int32_t n = QnGetInt32(args, 0);
  // n & (n - 1) clears the lowest set bit, so a power of two leaves 0: 8 & 7 is 0, but 6 & 5 is 4
  // and is refused. The sign test comes first because 0 would pass the bit test.
  if (n <= 0 || (n & (n - 1)) != 0) {
    Error_Show("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    return;
  }
  Image_SetGlobalScale(n);
}

VL_TEXTURE_BUILTIN(F_TexturePreload) {
  // The device needs no hint on this platform: making the page resident is all there is to do.
  const int32_t id = Texture_GetIdFromArg(args);
  // A negative id is ignored without a message.
  if (id >= 0) GR_Texture_EnsureLoaded(id, true, false, false, true);
}

VL_TEXTURE_BUILTIN(F_TextureSetPriority) {
  const int32_t id = Texture_GetIdFromArg(args);
  const int32_t priority = QnGetInt32(args, 1);
  if (id >= 0) GR_Texture_SetPriority(id, priority);
}

VL_TEXTURE_BUILTIN(F_TextureDebugMessages) {
  RValue_SetReal(&result, -1);
  TextureGroup_SetDebugLevel(QnGetInt32(args, 0));
}

VL_TEXTURE_BUILTIN(F_TextureFlush) {
  RValue_SetReal(&result, -1);
  if (RValue_Kind(&args[0]) == VALUE_STRING) {
    int32_t index = -1;
    TextureGroupRecord* group = TextureFn_Group(args, "texture_flush(): Texture group %s not found\n", &index);
    if (group == nullptr) return;
    // Requests are cancelled before the pages are freed, so that a pending load does not bring
    // them back after the flush.
    TextureLoadManager_CancelGroupRequests(index, true);
    for (int32_t id : group->textures) TextureFn_Flush(id);
    return;
  }
  const int32_t id = Texture_GetIdFromArg(args);
  TextureLoadManager_CancelTextureRequests(id, true);
  TextureFn_Flush(id);
}

VL_TEXTURE_BUILTIN(F_TextureIsReady) {
  RValue_SetReal(&result, 0);
  if (RValue_Kind(&args[0]) == VALUE_STRING) {
    TextureGroupRecord* group = TextureFn_Group(args, "texture_is_ready(): Texture group %s not found\n", nullptr);
    if (group == nullptr) return;
    // The first texture that is not ready settles the answer as 0. A group with no textures counts
    // as ready.
    for (int32_t id : group->textures) {
      if (!TextureFn_Ready(id)) return;
    }
    RValue_SetReal(&result, 1);
    return;
  }
  RValue_SetReal(&result, TextureFn_Ready(Texture_GetIdFromArg(args)) ? 1.0 : 0.0);
}

VL_TEXTURE_BUILTIN(F_TexturePrefetch) {
  RValue_SetReal(&result, -1);
  if (RValue_Kind(&args[0]) == VALUE_STRING) {
    int32_t index = -1;
    TextureGroupRecord* group = TextureFn_Group(args, "texture_prefetch(): Texture group %s not found\n", &index);
    if (group == nullptr) return;
    for (int32_t id : group->textures) TextureFn_Prefetch(id);
    // Refreshed once, after the whole group has been handled, so the status takes in the new state
    // of its textures.
    TextureGroup_RefreshStatus(index);
    return;
  }
  const int32_t id = Texture_GetIdFromArg(args);
  TextureFn_Prefetch(id);
  // The texture is looked up again because the prefetch helper returns nothing; if it does not
  // exist, there is no group to refresh.
  if (const GR_Texture* t = GR_Texture_Exists(id)) TextureGroup_RefreshStatus(t->group);
}

// ---- Texture groups --------------------------------------------------------------------------

VL_TEXTURE_BUILTIN(F_TextureGroupExists) {
  // The kind test comes first, so a value that is not a string gives false without being read as
  // one.
  RValue_SetBool(&result, RValue_Kind(&args[0]) == VALUE_STRING && TextureGroup_Find(QnGetString(args, 0)) != nullptr);
}

VL_TEXTURE_BUILTIN(F_TextureGroupGetNames) {
  int32_t existing = 0;
  for (int32_t i = 0; i < TextureGroup_Count(); ++i) {
    if (TextureGroup_Get(i) != nullptr) ++existing;
  }
  // With no groups, result is left untouched and no empty array is made.
  if (existing == 0) return;
  ResourceResult_NewArray(result);
  int32_t at = existing - 1;
  // Walks backwards while at counts down past empty slots, so slot order is kept: with slots A,
  // empty, C, C goes to 1 and A to 0. Both loops must see the same groups, or at would no longer
  // end on index 0.
  for (int32_t i = TextureGroup_Count() - 1; i >= 0; --i) {
    if (const TextureGroupRecord* g = TextureGroup_Get(i)) ResourceResult_SetString(result, at--, g->name.c_str());
  }
}

VL_TEXTURE_BUILTIN(F_TextureGroupGetSprites) {
  TextureFn_GroupList(result, argc, args, "texturegroup_get_sprites", &TextureGroupRecord::sprites, kRefTypeSprite);
}
VL_TEXTURE_BUILTIN(F_TextureGroupGetFonts) {
  TextureFn_GroupList(result, argc, args, "texturegroup_get_fonts", &TextureGroupRecord::fonts, kRefTypeFont);
}
VL_TEXTURE_BUILTIN(F_TextureGroupGetTilesets) {
  TextureFn_GroupList(result, argc, args, "texturegroup_get_tilesets", &TextureGroupRecord::tilesets, kRefTypeTileset);
}
VL_TEXTURE_BUILTIN(F_TextureGroupGetTextures) {
  TextureFn_GroupList(result, argc, args, "texturegroup_get_textures", &TextureGroupRecord::textures, 0);
}

VL_TEXTURE_BUILTIN(F_TextureGroupGetStatus) {
  RValue_SetReal(&result, -1);
  if (RValue_Kind(&args[0]) != VALUE_STRING) return;
  int32_t index = -1;
  if (TextureFn_Group(args, "texturegroup_load(): Texture group %s not found\n", &index) == nullptr) return;
  // An undetermined status is also -1, so the script sees the same number as for an unknown group;
  // only the console line differs.
  const int32_t status = TextureGroup_GetStatus(index);
  if (status == -1) {
    g_DebugConsole->Output("texturegroup_load(): Texture group %s status can't be determined\n", QnGetString(args, 0));
    return;
  }
  RValue_SetReal(&result, status);
}

VL_TEXTURE_BUILTIN(F_TextureGroupLoad) {
  RValue_SetReal(&result, -1);
  if (RValue_Kind(&args[0]) != VALUE_STRING) return;
  int32_t index = -1;
  if (TextureFn_Group(args, "texturegroup_load(): Texture group \"%s\" not found\n", &index) == nullptr) return;
  // Preparing is on unless the script passes a second argument that turns it off.
  const bool prepare = argc >= 2 ? QnGetBool(args, 1) : true;
  // 0 means the manager returned true for the load; otherwise the -1 set above stands.
  if (TextureLoadManager_LoadGroup(index, prepare, TextureLoadManager_IsAsync())) RValue_SetReal(&result, 0);
}

VL_TEXTURE_BUILTIN(F_TextureGroupUnload) {
  RValue_SetReal(&result, -1);
  if (RValue_Kind(&args[0]) != VALUE_STRING) return;
  int32_t index = -1;
  if (TextureFn_Group(args, "texturegroup_load(): Texture group %s not found\n", &index) == nullptr) return;
  if (TextureLoadManager_UnloadGroup(index)) RValue_SetReal(&result, 0);
}

VL_TEXTURE_BUILTIN(F_TextureGroupSetMode) {
  RValue_SetReal(&result, -1);
  // The current settings are read first so that omitted arguments keep them. The manager reports
  // implicit mode while the script passes explicit mode, hence the negation.
  bool explicitMode = !TextureLoadManager_IsImplicit();
  bool debug = TextureLoadManager_IsDebug();
  int32_t sprite = TextureLoadManager_PlaceholderSprite();
  if (argc >= 1) explicitMode = QnGetBool(args, 0);
  if (argc >= 2) debug = QnGetBool(args, 1);
  if (argc >= 3) sprite = QnGetInt32(args, 2);
  TextureLoadManager_SetMode(explicitMode, debug, sprite);
  // The debug display is the overlay's "Texture Groups" window.
  if (argc >= 2) {
    // Turning debug on shows the overlay as well as the window. Turning it off hides just the
    // window, since other overlay content may still be wanted.
    if (debug) g_Misc.debugOverlayFlags |= kOverlayShown | kOverlayTextureGroupsWindow;
    else g_Misc.debugOverlayFlags &= ~kOverlayTextureGroupsWindow;
  }
}

VL_TEXTURE_BUILTIN(F_TextureGroupDelete) {
  RValue_SetBool(&result, 0);
  int32_t index = -1;
  // Looks the name up directly, so an unknown group gives false with no console line.
  if (TextureGroup_Find(QnGetString(args, 0), &index) == nullptr) return;
  RValue_SetBool(&result, TextureGroup_Delete(index));
}

// ---- Tile-set textures -----------------------------------------------------------------------

VL_TEXTURE_BUILTIN(F_TilesetGetTexture) {
  int64_t value = 0;
  if (!TextureFn_TilesetTexture(args, &value)) return;
  // Release the old value before writing the fields by hand, as nothing below would free it.
  RValue_Free(&result);
  result.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(value));
  result.flags = 0;
  result.kind = VALUE_PTR;
}

VL_TEXTURE_BUILTIN(F_TilesetGetUVs) {
  int64_t value = 0;
  // A tile set without a page entry yields a plain texture id. TextureFn_UVs then answers with the
  // default coordinates unless the value maps to a registered entry.
  if (TextureFn_TilesetTexture(args, &value)) TextureFn_UVs(result, value);
}
