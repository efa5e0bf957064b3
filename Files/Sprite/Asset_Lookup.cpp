// Asset_Lookup: asset kinds, names and listings across every owner (see the header).
#include "Files/Sprite/Asset_Lookup.h"

#include <cstring>
#include <string>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Text.h"
#include "Platform/MemoryManager.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room.h"
#include "Files/Script/Script_Table.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Time/TimeLine.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/SequenceManager.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

// Indexed directly by kind number, so the order must match the kAssetKind constants. Too few
// entries would still compile and leave null pointers at the end, which AssetKind_GetName would
// hand out as names.
constexpr const char* kAssetKindNames[kAssetKindCount] = {
    "object", "sprite", "sound",    "room",     "path",            "script",          "font",
    "timeline", "shader", "sequence", "animation curve", "particle system", "unknown", "tile set",
};

// The search order of lookups by name; tile maps have no names of their own.
constexpr int32_t kAssetSearchOrder[] = {
    kAssetKindObject, kAssetKindSprite, kAssetKindSound, kAssetKindTileset, kAssetKindPath,
    kAssetKindFont,   kAssetKindTimeline, kAssetKindScript, kAssetKindRoom, kAssetKindShader,
    kAssetKindSequence, kAssetKindAnimCurve, kAssetKindParticleSystem,
};

// Names the built-in search never answers: compiled code's internal helpers.
constexpr const char kAssetInternalFunctionPrefix[] = "@@";

// ---- Types and state -------------------------------------------------------------------------

struct AssetNameTable {
  // Borrowed from the caller of Asset_SetNames: the pointer is stored and the array isn't copied,
  // so array and strings must stay alive while the table is set. Null means the kind has no table
  // and its owner is asked instead.
  const char* const* names;
  int32_t count;
};

// A table set for a kind replaces the kind's owner in all three paths: name to index, index to
// name, and listing. The two sources are not merged.
struct AssetLookupState {
  AssetNameTable tables[kAssetKindCount] = {};
  // Sound names come back by value from the audio layer; the last one is kept here so that the
  // text handed out lives until the next sound name is asked for.
  std::string soundName;
};

AssetLookupState g_AssetLookup;

// ---- File-local helpers ----------------------------------------------------------------------

bool AssetLookup_HasTable(int32_t kind) { return g_AssetLookup.tables[kind].names != nullptr; }

// A null entry inside the table is a hole and gives the same null answer as an index out of range.
const char* AssetLookup_TableName(int32_t kind, int32_t index) {
  const AssetNameTable& table = g_AssetLookup.tables[kind];
  if (table.names == nullptr || index < 0 || index >= table.count) return nullptr;
  return table.names[index];
}

// Exact, case-sensitive match. With duplicate names the lowest index wins, and an unset table has
// count 0, so the loop doesn't run.
int32_t AssetLookup_TableFind(int32_t kind, const char* name) {
  const AssetNameTable& table = g_AssetLookup.tables[kind];
  for (int32_t i = 0; i < table.count; ++i) {
    if (table.names[i] != nullptr && strcmp(table.names[i], name) == 0) return i;
  }
  return -1;
}

// The audio layer reports every call made before it started; a lookup is no such call.
bool AssetLookup_AudioUp() { return !g_AudioInterface.switchedOff && g_AudioInterface.state == 1; }

// Empty slots are skipped before their name is read, so the answer is the lowest existing slot
// with that name.
int32_t AssetLookup_BackgroundFind(const char* name) {
  for (int32_t i = 0; i < Background_Count(); ++i) {
    if (Background_Exists(i) && strcmp(Background_Name(i), name) == 0) return i;
  }
  return -1;
}

int32_t AssetLookup_BuiltinFind(const char* name) {
  // The prefix is an array, so sizeof counts its terminator: 3 - 1 = 2 characters are compared. A
  // name such as "@@Foo" is turned away here even if the function table has it. Making the
  // constant a pointer would break this length.
  if (strncmp(name, kAssetInternalFunctionPrefix, sizeof kAssetInternalFunctionPrefix - 1) == 0) return -1;
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(i);
    if (entry != nullptr && entry->name != nullptr && strcmp(entry->name, name) == 0) return i;
  }
  return -1;
}

// The owner's find for one kind of the search; -1 when it has no such name.
int32_t AssetLookup_FindInKind(int32_t kind, const char* name) {
  // The table's answer is final: a name it lacks gives -1 without asking the owner. Kinds with no
  // case below, such as shaders and particle systems, can be found through a table alone.
  if (AssetLookup_HasTable(kind)) return AssetLookup_TableFind(kind, name);
  switch (kind) {
    case kAssetKindObject: return Object_FindByName(name);
    case kAssetKindSprite: return Sprite_Find(name);
    case kAssetKindSound: return AssetLookup_AudioUp() ? Audio_Find(name) : -1;
    case kAssetKindTileset: return AssetLookup_BackgroundFind(name);
    case kAssetKindPath: return Path_FindByName(name);
    case kAssetKindTimeline: return TimeLine_Find(name);
    case kAssetKindFont: return Font_Find(name);
    case kAssetKindScript: {
      // Scripts are asked first, so a script hides a built-in function of the same name. Both
      // results share one number range, which AssetLookup_ScriptName splits again at
      // kAssetScriptIdBase.
      const int32_t script = Script_FindByPrefixedName(name);
      return script >= 0 ? script : AssetLookup_BuiltinFind(name);
    }
    case kAssetKindRoom: return Room_Find(name);
    case kAssetKindSequence: return Sequence_Find(name);
    case kAssetKindAnimCurve: return AnimCurve_Find(name);
    default: return -1;
  }
}

// Numbers from kAssetScriptIdBase upwards are scripts; lower ones are positions in the built-in
// function table, as AssetLookup_BuiltinFind returns them.
const char* AssetLookup_ScriptName(int32_t index) {
  if (index >= kAssetScriptIdBase) return Script_Exists(index) ? Script_GetName(index) : nullptr;
  const BuiltinFunctionEntry* entry = Function_GetEntry(index);
  return entry != nullptr ? entry->name : nullptr;
}

// The text form names asset references from the first value it prints: every owner answers
// from static tables or its own lists, so the hook needs no start-up step.
[[maybe_unused]] const bool g_assetNameHookInstalled = (g_ValueTextServices.assetName = &Asset_GetName, true);

}  // namespace

// ---- Public functions ------------------------------------------------------------------------

const char* AssetKind_GetName(int32_t kind) {
  return kind >= 0 && kind < kAssetKindCount ? kAssetKindNames[kind] : "unknown";
}

const char* Asset_GetName(int32_t index, int32_t kind) {
  // Must come before the table check, which uses kind as an array index without testing it.
  if (kind < 0 || kind >= kAssetKindCount || index < 0) return nullptr;
  if (AssetLookup_HasTable(kind)) return AssetLookup_TableName(kind, index);
  switch (kind) {
    case kAssetKindObject: return Object_Exists(index) ? Object_GetName(index) : nullptr;
    case kAssetKindSprite: return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
    case kAssetKindSound:
      // The order matters: Audio_SoundExists is not reached while audio is down, so naming a sound
      // then quietly gives null.
      if (!AssetLookup_AudioUp() || !Audio_SoundExists(index)) return nullptr;
      g_AssetLookup.soundName = Audio_SoundGetName(index);
      return g_AssetLookup.soundName.c_str();
    case kAssetKindRoom: return Room_Exists(index) ? Room_Name(index) : nullptr;
    case kAssetKindPath: return Path_Exists(index) ? Path_GetName(index) : nullptr;
    case kAssetKindScript: return AssetLookup_ScriptName(index);
    case kAssetKindTimeline: return TimeLine_Exists(index) ? TimeLine_GetName(index) : nullptr;
    case kAssetKindFont: return Font_Exists(index) ? Font_GetName(index) : nullptr;
    case kAssetKindTileset: return Background_Exists(index) ? Background_Name(index) : nullptr;
    case kAssetKindSequence: return Sequence_GetName(index);
    case kAssetKindAnimCurve: return AnimCurve_GetName(index);
    default: return nullptr;
  }
}

// The first kind in kAssetSearchOrder with a match wins: if a sprite and a room are both called
// "intro", the sprite is returned. On a miss the result is -1 and *kind keeps its old value, so
// check the result before reading it.
int32_t Asset_FindByName(const char* name, int32_t* kind) {
  if (name == nullptr) return -1;
  for (int32_t k : kAssetSearchOrder) {
    const int32_t index = AssetLookup_FindInKind(k, name);
    if (index >= 0) {
      if (kind != nullptr) *kind = k;
      return index;
    }
  }
  return -1;
}

void Asset_CollectIds(int32_t kind, std::vector<int32_t>* ids) {
  // Tile maps are refused before the table check, so they list nothing even when a name table is
  // set for them.
  if (kind < 0 || kind >= kAssetKindCount || kind == kAssetKindTilemap) return;
  if (AssetLookup_HasTable(kind)) {
    for (int32_t i = 0; i < g_AssetLookup.tables[kind].count; ++i) {
      // Holes are left out but numbering is kept: names {"a", null, "b"} append 0 and 2. Ids
      // already in the list stay.
      if (g_AssetLookup.tables[kind].names[i] != nullptr) ids->push_back(i);
    }
    return;
  }
  switch (kind) {
    case kAssetKindObject: Object_CollectIds(ids); break;
    case kAssetKindSprite:
      for (int32_t i = 0; i < Sprite_Count(); ++i) {
        if (Sprite_Exists(i)) ids->push_back(i);
      }
      break;
    case kAssetKindSound:
      if (AssetLookup_AudioUp()) Audio_SoundList(ids);
      break;
    case kAssetKindRoom: Room_ListIDs(ids); break;
    case kAssetKindPath: Path_CollectIds(*ids); break;
    case kAssetKindScript: Script_ListIds(ids); break;
    case kAssetKindTimeline: TimeLine_CollectIndices(*ids); break;
    case kAssetKindFont: Font_GetIndices(ids); break;
    case kAssetKindSequence: Sequence_GetIds(ids); break;
    case kAssetKindAnimCurve: AnimCurve_GetIds(ids); break;
    case kAssetKindTileset:
      for (int32_t i = 0; i < Background_Count(); ++i) {
        if (Background_Exists(i)) ids->push_back(i);
      }
      break;
    default: break;
  }
}

void Asset_SetNames(int32_t kind, const char* const* names, int32_t count) {
  if (kind < 0 || kind >= kAssetKindCount) return;
  // A null array or a count of 0 or less clears both fields together, which hands the kind back to
  // its owner. Lookups rely on names and count agreeing.
  g_AssetLookup.tables[kind] = count > 0 && names != nullptr ? AssetNameTable{names, count} : AssetNameTable{nullptr, 0};
}

// Returns the whole reference value, type bits included, rather than the bare index; the kind goes
// to the out parameter. Anything that isn't an asset reference gives -1 and leaves *kind
// untouched.
int64_t AssetRef_GetIndexAndKind(const RValue* value, int32_t* kind) {
  if (RValue_Kind(value) != VALUE_REF) return -1;
  const int32_t type = RefValue_TypeOf(value->v64);
  if (type < kAssetRefTypeBase || type > kAssetRefTypeBase + kAssetKindTileset) return -1;
  // AssetRef_Make adds the kind to kAssetRefTypeBase, so the low byte gives the kind back as long
  // as the base's own low byte is zero.
  if (kind != nullptr) *kind = type & 0xFF;
  return value->v64;
}

// The kind isn't checked here; one above kAssetKindTileset makes a reference that
// AssetRef_GetIndexAndKind refuses.
int64_t AssetRef_Make(int32_t kind, int32_t index) { return RefValue_Make(kAssetRefTypeBase + kind, index); }

// Null means a bad argument, already reported on the console. A list with *count 0 is a valid
// array that held no strings, so callers must tell the two apart. The index n is zero-based, while
// messages show n + 1.
const char** Resource_GetStringListArg(RValue* args, int n, const char* name, int32_t* count) {
  *count = 0;
  RValue* v = &args[n];
  if (RValue_Kind(v) == VALUE_STRING) {
    auto** list = MemoryManager_Required(static_cast<const char**>(Code_Alloc(sizeof(const char*))));
    list[0] = RValue_StringOrEmpty(v);
    *count = 1;
    return list;
  }
  if (RValue_Kind(v) == VALUE_ARRAY) {
    RefArray* array = v->pRefArray;
    if (array == nullptr || array->items == nullptr) {
      g_DebugConsole->Output("%s: array parameter %d invalid\n", name, n + 1);
      return nullptr;
    }
    // Room for every item, since the number of strings isn't known yet. An empty array still asks
    // for one slot, so it yields a real list instead of a zero-sized request.
    auto** list = MemoryManager_Required(
        static_cast<const char**>(Code_Alloc(sizeof(const char*) * (array->length > 0 ? array->length : 1))));
    for (int32_t i = 0; i < array->length; ++i) {
      // Other values are dropped without a message and the strings close up: ["a", 5, "b"] gives
      // "a", "b" and a count of 2, so list positions may differ from array positions.
      if (RValue_Kind(&array->items[i]) == VALUE_STRING) list[(*count)++] = RValue_StringOrEmpty(&array->items[i]);
    }
    return list;
  }
  g_DebugConsole->Output("%s: parameter %d should be string or array of strings\n", name, n + 1);
  return nullptr;
}

int32_t Texture_GetIdFromArg(RValue* args) {
  if (args == nullptr) return -1;
  const int64_t value = QnGetPtrOrInt(args, 0);
  // Handled before the count test because with no textures 0 >= 0 would be true, and 0 would be
  // looked up as an entry value.
  if (value == 0 || value == -1) return static_cast<int32_t>(value);
  // With 40 textures, 7 is returned as the id itself, while 40 or more is taken as an entry value
  // and resolved to that entry's texture.
  if (value >= GR_Texture_Count()) {
    const uint8_t* entry = GR_Texture_EntryFromValue(value);
    // A number no entry lives at names no texture; it never becomes an address.
    return entry != nullptr ? GR_Texture_EntryTexture(entry) : -1;
  }
  return static_cast<int32_t>(value);
}

// Counts slots that hold a room, so the result can be lower than Room_Count().
int32_t Room_CountLoaded() {
  int32_t n = 0;
  for (int32_t i = 0; i < Room_Count(); ++i) {
    if (Room_Get(i) != nullptr) ++n;
  }
  return n;
}

void Sprite_MarkInstanceBBoxesDirty(int32_t sprite) {
  if (CurrentRoom == nullptr) return;
  // Deactivated instances are marked too, so their boxes aren't left stale for when they return.
  // Both lists are linked through next_active.
  for (CInstance* list : {CurrentRoom->activeFirst, CurrentRoom->deactivatedFirst}) {
    for (CInstance* i = list; i != nullptr; i = i->next_active) {
      // A mask of 0 or more replaces the sprite for collisions. An instance with sprite 5 and mask
      // 8 is skipped when sprite 5 changes and marked when sprite 8 does.
      const int32_t collides = i->mask_index >= 0 ? i->mask_index : i->sprite_index;
      if (collides != sprite) continue;
      // Set before the tree update, so that the update finds the box already marked as out of
      // date.
      i->instFlags |= kInstanceBoxDirty;
      i->UpdateInCollisionTree();
    }
  }
}
