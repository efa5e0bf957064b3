// Function_Asset: the asset query and asset tag built-ins (see the header).
#include "Files/Function/Function_Asset.h"

#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_ResourceResult.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Sprite/Asset_Tags.h"

// ---- File-local helpers ----------------------------------------------------------------------

namespace {

// The list of texts a tag call read from its argument, freed however the call ends.
struct TagTexts {
  // Null means the list could not be read or built, and callers stop on it. The struct also holds
  // the name list in F_TagGetAssets, since both lists are released by one Code_Free.
  const char** tags = nullptr;
  ~TagTexts() {
    if (tags != nullptr) Code_Free(tags);
  }
};

// The placeholder keeps a null name from reaching a %s in a message.
const char* AssetTags_NameOr(int32_t index, int32_t kind) {
  const char* name = Asset_GetName(index, kind);
  return name != nullptr ? name : "<undefined>";
}

// The asset argument of a one-asset tag built-in, resolved to index and kind.
struct TagAssetArg {
  // An index and kind of -1 can come with ok true: a name or reference that matches no asset is
  // still an acceptable argument. Callers pass such a pair on to the tag calls or test the index
  // themselves.
  int32_t index = -1;
  int32_t kind = -1;
  bool ok = false;  // false: a message was reported, the built-in returns its default
};

// Counts accepted: `base` arguments and `base` + 1 with the kind. `argName` names the built-in
// in the texts (the shared body of the two has_ built-ins passes its registered name).
TagAssetArg AssetTags_ReadAsset(RValue* args, int argc, int base, const char* argName) {
  TagAssetArg out;
  if (argc != base && argc != base + 1) {
    Error_Show("%s() - wrong number of arguments", argName);
    return out;
  }
  // The kind, when given, is the argument after the `base` ones: with base 2 (asset, tags) and
  // argc 3 it is args[2].
  const bool hasKind = argc == base + 1;
  const uint32_t valueKind = RValue_Kind(&args[0]);
  const bool named = valueKind == VALUE_STRING || valueKind == VALUE_REF;
  // An index number is meaningful only within one kind, so a number needs the kind beside it; a
  // name or a reference brings its own kind.
  if (!named && !hasKind) {
    Error_Show("%s() - asset type argument is required for numeric asset indexes", argName);
    return out;
  }
  if (valueKind == VALUE_STRING) {
    out.index = Asset_FindByName(QnGetString(args, 0), &out.kind);
    if (out.index < 0) out.kind = -1;
  } else if (valueKind == VALUE_REF) {
    const int64_t payload = AssetRef_GetIndexAndKind(&args[0], &out.kind);
    // A payload of -1 means the reference gave no asset. It is tested before the index is taken
    // out, because the payload is wider than the index.
    out.index = payload == -1 ? -1 : RefValue_IndexOf(payload);
  } else {
    // A numeric index is taken as given, with no check here that such an asset exists.
    out.index = QnGetInt32(args, 0);
    out.kind = QnGetInt32(args, base);
    out.ok = true;
    return out;
  }
  // For a named asset the optional kind is only a cross-check and never replaces the kind found.
  // It is skipped when nothing was found, as there is no kind to compare with.
  if (named && out.index >= 0 && hasKind) {
    const int32_t given = QnGetInt32(args, base);
    if (given != out.kind) {
      Error_Show("%s() - asset '%s' is a %s, but optional asset type argument specified a %s", argName,
                 AssetTags_NameOr(out.index, out.kind), AssetKind_GetName(out.kind), AssetKind_GetName(given));
      return out;
    }
  }
  out.ok = true;
  return out;
}

using TagEdit = bool (*)(int32_t index, int32_t kind, const char** tags, int32_t n);

// The add and remove built-ins: asset, tags, [kind]; real 1 when the list changed.
void AssetTags_Edit(RValue& result, int argc, RValue* args, const char* name, TagEdit edit) {
  // Written first, so that each refusal below answers 0: a wrong argument count, a kind that does
  // not match, or a tag list that cannot be read.
  RValue_SetReal(&result, 0);
  const TagAssetArg asset = AssetTags_ReadAsset(args, argc, 2, name);
  if (!asset.ok) return;
  int32_t n = 0;
  TagTexts texts{Resource_GetStringListArg(args, 1, name, &n)};
  if (texts.tags == nullptr) return;
  const bool changed = edit(asset.index, asset.kind, texts.tags, n);
  RValue_SetReal(&result, changed ? 1.0 : 0.0);
}

// Same path as AssetTags_Edit, but it only asks. `all` comes in true from asset_has_tags and false
// from asset_has_any_tag.
void AssetTags_Has(RValue& result, int argc, RValue* args, const char* name, bool all) {
  RValue_SetReal(&result, 0);
  const TagAssetArg asset = AssetTags_ReadAsset(args, argc, 2, name);
  if (!asset.ok) return;
  int32_t n = 0;
  TagTexts texts{Resource_GetStringListArg(args, 1, "asset_has_tag", &n)};
  if (texts.tags == nullptr) return;
  const bool has = TagManager_HasTags(asset.index, asset.kind, texts.tags, n, all);
  RValue_SetReal(&result, has ? 1.0 : 0.0);
}

}  // namespace

// ---- Asset queries ---------------------------------------------------------------------------

void F_AssetGetIndex(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1);
  if (RValue_Kind(&args[0]) == VALUE_REF) {
    int32_t kind = -1;
    const int64_t payload = AssetRef_GetIndexAndKind(&args[0], &kind);
    // The cast keeps the low 32 bits of the payload, so a reference argument answers a plain index
    // number, while a name below answers a typed reference.
    if (payload != -1) RValue_SetReal(&result, static_cast<double>(static_cast<uint32_t>(payload)));
    return;
  }
  int32_t kind = -1;
  const int32_t index = Asset_FindByName(QnGetString(args, 0), &kind);
  if (index >= 0) ResourceResult_MakeRef(result, kAssetRefTypeBase + kind, index);
}

// A reference is answered from the kind it carries, anything else by a name look-up; the kind
// comes back as a plain number.
void F_AssetGetType(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1);
  if (RValue_Kind(&args[0]) == VALUE_REF) {
    int32_t kind = -1;
    if (AssetRef_GetIndexAndKind(&args[0], &kind) != -1) RValue_SetReal(&result, kind);
    return;
  }
  int32_t kind = -1;
  Asset_FindByName(QnGetString(args, 0), &kind);
  RValue_SetReal(&result, kind);
}

void F_AssetGetIds(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t kind = QnGetInt32(args, 0);
  std::vector<int32_t> ids;
  Asset_CollectIds(kind, &ids);
  // The array is made before the loop, so a kind with no assets answers an empty array. The loop
  // tests i before lowering it, so the unsigned counter ends cleanly: three ids are written as 2,
  // 1, 0.
  ResourceResult_NewArray(result);
  // The last element first: the array is sized once.
  for (size_t i = ids.size(); i-- > 0;) {
    ResourceResult_SetRef(result, static_cast<int32_t>(i), kAssetRefTypeBase + kind, ids[i]);
  }
}

// ---- Asset tags ------------------------------------------------------------------------------

void F_AssetAddTags(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  AssetTags_Edit(result, argc, args, "asset_add_tags", TagManager_AddTags);
}

void F_AssetRemoveTags(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  AssetTags_Edit(result, argc, args, "asset_remove_tags", TagManager_RemoveTags);
}

void F_AssetHasTags(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  AssetTags_Has(result, argc, args, "asset_has_tags", true);
}

void F_AssetHasAnyTag(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  AssetTags_Has(result, argc, args, "asset_has_any_tag", false);
}

// Takes the asset and the optional kind only, hence base 1: a numeric asset needs two arguments, a
// name or reference one.
void F_AssetClearTags(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0);
  const TagAssetArg asset = AssetTags_ReadAsset(args, argc, 1, "asset_clear_tags");
  if (!asset.ok) return;
  RValue_SetReal(&result, TagManager_ClearTags(asset.index, asset.kind) ? 1.0 : 0.0);
}

void F_AssetGetTags(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The result is an array from the start, so a refusal answers an empty array where the edit
  // built-ins answer 0.
  ResourceResult_NewArray(result);
  const TagAssetArg asset = AssetTags_ReadAsset(args, argc, 1, "asset_get_tags");
  if (!asset.ok) return;
  const TagList* list = TagManager_GetTags(asset.index, asset.kind);
  // An asset that was not found arrives here with index -1 and answers the empty array, even if
  // the look-up gave a list.
  if (list == nullptr || asset.index < 0) return;
  for (int32_t i = 0; i < list->count; ++i) ResourceResult_SetString(result, i, list->tags[i]);
}

void F_TagGetAssets(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ResourceResult_NewArray(result);
  if (argc != 1) {
    Error_Show("tag_get_assets() - wrong number of arguments");
    return;
  }
  int32_t n = 0;
  TagTexts texts{Resource_GetStringListArg(args, 0, "tag_get_assets", &n)};
  if (texts.tags == nullptr) return;
  int32_t found = 0;
  // The second list belongs to this call too; the wrapper frees it after its texts have been set
  // into the result.
  TagTexts names{TagManager_GetAssetNames(texts.tags, n, &found)};
  for (int32_t i = 0; i < found; ++i) ResourceResult_SetString(result, i, names.tags[i]);
}

// The kind is always required here, unlike in tag_get_assets, because the answer is references and
// not names.
void F_TagGetAssetIds(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ResourceResult_NewArray(result);
  if (argc != 2) {
    Error_Show("tag_get_asset_ids() - wrong number of arguments");
    return;
  }
  int32_t n = 0;
  TagTexts texts{Resource_GetStringListArg(args, 0, "tag_get_asset_ids", &n)};
  if (texts.tags == nullptr) return;
  const int32_t kind = QnGetInt32(args, 1);
  // A reference needs the kind in its type word: a kind outside the asset kinds (-1 matches every
  // kind in the look-up) would make references that name nothing, so it answers no assets.
  if (kind < 0 || kind >= kAssetKindCount) return;
  int32_t found = 0;
  int32_t* ids = TagManager_GetAssetIds(texts.tags, kind, n, &found);
  // A local guard, so the id list is freed even when building the result array is cut short by an
  // exception.
  struct IdsFreed {
    int32_t* ids;
    ~IdsFreed() {
      if (ids != nullptr) Code_Free(ids);
    }
  } freed{ids};
  for (int32_t i = 0; i < found; ++i) ResourceResult_SetRef(result, i, kind | kAssetRefTypeBase, ids[i]);
}
